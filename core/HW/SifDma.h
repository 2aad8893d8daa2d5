#pragma once

#include <cstdint>

class SaveStateBase;

// The SIF DMA channels between the EE's and the IOP's DMA controllers: SIF0 (IOP to EE, EE
// channel 5, IOP channel 9), SIF1 (EE to IOP, EE channel 6, IOP channel 10) and SIF2 (the PS1 GPU
// port, EE channel 7, IOP channel 2). Each passes its data through a FIFO of 128 words; either
// side may start a transfer, and both then run in one loop until neither makes progress. EE
// thread only (the IOP is stepped from the EE's event test).

inline constexpr std::int32_t SIF_FIFO_WORDS = 128;

struct SifFifo
{
	std::uint32_t data[SIF_FIFO_WORDS];
	// Filler staging.
	std::uint32_t scratch[4];
	std::int32_t head;
	std::int32_t tail;
	std::int32_t count;

	std::int32_t Free() const { return SIF_FIFO_WORDS - count; }
	// Copies n words in (n no more than Free()) or out (n no more than count).
	void Write(const std::uint32_t* words, std::int32_t n);
	void Read(std::uint32_t* words, std::int32_t n);
};

struct SifIopTag
{
	// The IOP address in bits 0-23; bits 30 and 31 end the transfer.
	std::uint32_t data;
	std::uint32_t words;
	std::uint32_t extra[2];
};

struct SifChannel
{
	SifFifo fifo;
	struct EESide
	{
		bool finished;
		bool active;
		std::int32_t cycles;
	} ee;
	struct IopSide
	{
		bool finished;
		bool active;
		std::int32_t cycles;
		// Filler words still owed after a block that is not a whole number of quadwords.
		std::int32_t fillerOwed;
		std::int32_t wordsLeft;
		SifIopTag tag;
	} iop;
};
static_assert(sizeof(SifChannel) == 580);
extern SifChannel sif0;
extern SifChannel sif1;
extern SifChannel sif2;
// SIF1's EE side waits on DMA stall control.
extern bool sif1StallWait;

// CHCR.STR of EE channel 5, 6 or 7 was set while the DMAC runs.
void Sif0StartFromEE();
void Sif1StartFromEE();
void Sif2StartFromEE();
// IOP DMA 9 and 10 marked their side active and not finished.
void Sif0StartFromIop();
void Sif1StartFromIop();

// The EE-side completions (EE events 5, 6 and 7): DMAC interrupt 5, 6 or 7, CHCR.STR cleared.
void Sif0EEComplete();
void Sif1EEComplete();
void Sif2EEComplete();
// The IOP-side completions (IOP events 2 and 3): IOP channel 9 or 10 is no longer busy, and
// DICR2 index 2 or 3 is raised.
void Sif0IopComplete();
void Sif1IopComplete();
// IOP event 0: completes the SIF2 transfer on the IOP side, or goes on with it.
void Sif2Transfer();

// The SIF part of the EE hardware reset.
void ResetSif();
// Pops one word of the SIF2 FIFO into the EE register at 0x1000F3E0, where the EE's wide reads
// of that address take it from.
void Sif2FifoPopForEE();
// The section "SIFdma"; false on a stream error or a damaged record.
bool FreezeSifDma(SaveStateBase& state);
