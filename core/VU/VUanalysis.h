#pragma once

#include <cstdint>

// The description of one half of a VU instruction pair that the interpreters work from before
// executing it: the pipeline it uses, the VF register and lanes it writes, the VF registers and
// lanes it reads, the integer, flag and special registers it writes and reads, and the latency
// of its result. The stall and retire model (VUpipeline.h) and the upper/lower conflict rule of
// the step read only these records. The records depend on the instruction word alone, so both
// units share one set of tables.

enum class VuPipe : std::uint8_t
{
	None = 0,
	Fmac = 1,
	Fdiv = 2,
	Efu = 3,
	Ialu = 4,
	// Branches, which wait for pending integer loads.
	Branch = 5,
	Xgkick = 6,
};

// Bit numbers of the register masks: 0-15 are VI0-VI15.
enum VuRegIndex : std::uint32_t
{
	VU_REG_STATUS = 16,
	VU_REG_MAC = 17,
	VU_REG_CLIP = 18,
	// The accumulator, and the mark that a VF source is VF0: recorded for the recompiler's use;
	// the interpreters' pipeline model reads neither.
	VU_REG_ACC = 19,
	VU_REG_R = 20,
	VU_REG_I = 21,
	VU_REG_Q = 22,
	VU_REG_P = 23,
	VU_REG_VF0 = 24,
};

constexpr std::uint32_t VuRegMask(std::uint32_t index)
{
	return 1u << index;
}

// Lane masks: x 8, y 4, z 2, w 1.
inline constexpr std::uint8_t VU_MASK_X = 8;
inline constexpr std::uint8_t VU_MASK_Y = 4;
inline constexpr std::uint8_t VU_MASK_Z = 2;
inline constexpr std::uint8_t VU_MASK_W = 1;
inline constexpr std::uint8_t VU_MASK_XYZ = 14;
inline constexpr std::uint8_t VU_MASK_XYZW = 15;

struct VuOpAnalysis
{
	VuPipe pipe;
	// 0: none (VF0 is never a real destination).
	std::uint8_t vfWrite;
	std::uint8_t vfWriteMask;
	std::uint8_t vfRead0Mask;
	std::uint8_t vfRead1Mask;
	std::uint8_t vfRead0;
	std::uint8_t vfRead1;
	std::uint32_t viWrite;
	std::uint32_t viRead;
	// Latency of an FDIV, EFU or IALU result.
	std::int32_t cycles;
};

// Fill the record from an upper or a lower word. An encoding that names no instruction gives an
// empty record: pipe none, no registers, 0 cycles.
void VuAnalyseUpper(std::uint32_t code, VuOpAnalysis& out);
void VuAnalyseLower(std::uint32_t code, VuOpAnalysis& out);
