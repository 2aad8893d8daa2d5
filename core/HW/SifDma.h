#pragma once

#include <cstdint>

// The SIF DMA channels between the EE's and the IOP's DMA controllers: SIF0 (IOP to EE, EE
// channel 5, IOP channel 9), SIF1 (EE to IOP, EE channel 6, IOP channel 10) and SIF2 (the PS1 GPU
// port, IOP channel 2). So far each channel's IOP-side state, the IOP-side completions, and the
// ends the transfers start from; the FIFOs and the transfer loops are not built yet: the starts,
// SIF2's event, the EE-side starts and completions, the reset and the EE's SIF2 pop record
// their calls.
struct SifChannel
{
	struct Side
	{
		bool finished;
		bool active;
	};
	Side iop;
};
extern SifChannel sif0;
extern SifChannel sif1;
extern SifChannel sif2;

// The EE-side completions (EE events 5 and 6).
void Sif0EEComplete();
void Sif1EEComplete();

// IOP DMA 9 and 10 marked their side active and not finished; the transfer runs.
void Sif0StartFromIop();
void Sif1StartFromIop();

// The IOP-side completions (IOP events 2 and 3): IOP channel 9 or 10 is no longer busy, and
// DICR2 index 2 or 3 is raised.
void Sif0IopComplete();
void Sif1IopComplete();
// IOP event 0: continues or completes the SIF2 transfer on the IOP side.
void Sif2Transfer();

// CHCR.STR of EE channel 5, 6 or 7 was set while the DMAC runs.
void Sif0StartFromEE();
void Sif1StartFromEE();
void Sif2StartFromEE();
// The SIF part of the EE hardware reset.
void ResetSif();
// Pops one word of the SIF2 FIFO into the EE register at 0x1000F3E0, where the EE's wide reads
// of that address take it from.
void Sif2FifoPopForEE();
