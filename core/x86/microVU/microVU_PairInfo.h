#pragma once

#include <cstdint>

// What the block compiler's analysis pass learns about each instruction pair, and the records the
// flag-instance setup works with. The generators fill them in pass 0; the code pass, the flag
// setup and the block exits read them.

// Pairs in the larger micro memory (VU1: 16 KB / 8).
inline constexpr std::uint32_t MICRO_MAX_PAIRS = 2048;

// A VF operand: the register and, per field, nonzero when read (1) or written (the latency).
struct VUVecOperand
{
	std::uint8_t reg;
	std::uint8_t x;
	std::uint8_t y;
	std::uint8_t z;
	std::uint8_t w;
};

struct VUIntOperand
{
	std::uint8_t reg;
	std::uint8_t used;
};

// A VI value known at compile time.
struct VUConstInfo
{
	std::uint8_t known;
	std::uint32_t value;
};

// One flag kind's use by a pair: which of the four instances it writes and reads.
struct VUFlagInstance
{
	std::uint8_t update;
	// Status only: the non-sticky bits are written too.
	std::uint8_t fullUpdate;
	std::uint8_t writeInstance;
	std::uint8_t lastWriteInstance;
	std::uint8_t readInstance;
};

struct VUUpperInfo
{
	bool eBit;
	bool iBit;
	bool mBit;
	bool tBit;
	bool dBit;
	VUVecOperand vfWrite;
	VUVecOperand vfRead[2];
};

// Branch kinds of lower.branchKind.
enum VUBranchKind : std::uint32_t
{
	VU_BRANCH_NONE = 0,
	VU_BRANCH_B = 1,
	VU_BRANCH_BAL = 2,
	VU_BRANCH_IBEQ = 3,
	VU_BRANCH_IBGEZ = 4,
	VU_BRANCH_IBGTZ = 5,
	VU_BRANCH_IBLEZ = 6,
	VU_BRANCH_IBLTZ = 7,
	VU_BRANCH_IBNE = 8,
	VU_BRANCH_JR = 9,
	VU_BRANCH_JALR = 10,
};

struct VULowerInfo
{
	VUVecOperand vfWrite;
	VUVecOperand vfRead[2];
	VUIntOperand viWrite;
	VUIntOperand viRead[2];
	// JR/JALR target when known.
	VUConstInfo constJump;
	std::uint32_t branchKind;
	// Cycles charged to this pair's XGKICK.
	std::uint32_t xgkickCyclesHere;
	// Another branch sits in this branch's delay slot.
	bool delaySlotBranch;
	// This branch sits in a branch delay slot.
	bool evilBranch;
	bool lowerNop;
	bool isFsset;
	// The lower result is not written to its VF register.
	bool dropVfWrite;
	bool backupVi;
	bool isFromBackup;
	bool itFromBackup;
	bool readsFlags;
	bool writesMemory;
	bool isXgkick;
};

struct VUPairInfo
{
	std::uint8_t stallCycles;
	// An illegal instruction is in the pair.
	bool badOpcode;
	bool endOfBlock;
	// The pair is the delay slot of the branch that ends the block.
	bool inBranchDelay;
	// The lower instruction is emitted before the upper one.
	bool swapOrder;
	// The lower instruction's destination is saved and restored around the upper one.
	bool backupVfWrite;
	bool xgkickNow;
	std::uint32_t xgkickPc;
	// The division flags move into the status flag at this pair.
	bool divFlagNow;
	std::int32_t qReadInstance;
	std::int32_t qWriteInstance;
	std::int32_t pReadInstance;
	std::int32_t pWriteInstance;
	VUFlagInstance sFlag;
	VUFlagInstance mFlag;
	VUFlagInstance cFlag;
	VUUpperInfo upper;
	VULowerInfo lower;
};

// What the pair being analysed writes, merged into the pipeline state after its stall. Index 0
// the upper, 1 the lower instruction; VF counters in the nibble layout of the pipeline state.
struct VUTempPipeInfo
{
	std::uint8_t vfCycles[2][2];
	std::uint8_t vfReg[2];
	std::uint8_t viCycles;
	std::uint8_t viReg;
	std::uint8_t qCycles;
	std::uint8_t pCycles;
	std::uint8_t rCycles;
	std::uint8_t xgkickDelay;
};

// Per flag kind the cycle from which each instance's latest value is visible (-1 none), and the
// block's cycle count.
struct VUFlagCycles
{
	std::int32_t statusCycles[4];
	std::int32_t macCycles[4];
	std::int32_t clipCycles[4];
	std::int32_t cycles;
};
