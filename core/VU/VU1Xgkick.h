#pragma once

#include <cstdint>

class GifUnit;

// VU1's XGKICK transfer from data memory to GIF PATH1, which proceeds as VU1 runs. The XGKICK
// instruction only records where the packet starts (and sets VPU-STAT bit 12); the pipeline's
// retire step continues the transfer with the cycles that passed, two cycles per quadword, and
// the end of a program (or the next XGKICK) completes it with flush. The transfer ends after the
// packet that carries EOP, clearing VPU-STAT bit 12 and waking a VIF1 that waits for the GIF.
void Vu1XgkickTransfer(std::uint32_t cycles, bool flush);

// Bit 31 of a packet size: the walk ended at a tag with EOP.
inline constexpr std::uint32_t GIF_PACKET_SIZE_EOP = 0x80000000;
// The path index of PATH1, whose tags are read within VU1's 16 KB data memory.
inline constexpr std::uint32_t GIF_PATH1_INDEX = 0;

// The byte size of the GS packet whose first GIF tag is at memory + offset: each tag adds 16
// bytes plus its data (NLOOP x NREG quadwords for PACKED, half that rounded up for REGLIST,
// NLOOP quadwords for IMAGE; NREG 0 means 16). One tag or all tags up to the EOP tag, by
// wholePacket and the XgKickHack and EnableVU1 options; bit 31 reports an EOP tag. For PATH1
// (path index 0) tag reads wrap at 16 KB and a packet that does not fit the memory fails: the
// error "Gif Unit - GS packet size exceeded VU memory size!" is logged and 0 returned. When the
// running sum reaches the limit, the limit is returned; for other paths the limit is what keeps
// the walk inside the memory, so it must be no more than the bytes readable from the offset.
std::uint32_t GifPath1PacketSize(GifUnit& unit, std::uint32_t path, const std::uint8_t* memory, std::uint32_t offset,
	std::uint32_t limit, bool whole_packet);
