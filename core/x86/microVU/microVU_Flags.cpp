// The four instances of each flag kind: which instance every pair writes and reads (assigned after
// the analysis pass), their rotation into a fixed order where a block hands over to another, and
// their write-back into VI16-VI18 and the saved arrays when compiled code is left.

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

using namespace x86Emitter;

namespace
{
	// Follows flag values through a block by the cycle at which each instance becomes visible.
	// After analysis, the setup walks the pairs, gives each its read and write instances and
	// leaves a cycle table; a stop in mid-block rebuilds that table for the pairs up to it. The
	// table then drives the code for a block link, which reorders the instances so that number i
	// is the value visible i cycles after the block's end, the layout that an exact entry assumes.
	// Status instances live in these four registers, MAC and clip instances in arrays of the unit.
	constexpr RegisterOperand STATUS_FLAG_REGS[4] = {r12d, r13d, r14d, r15d};
	// Every status write of the pairs this close to the block end is a full one when the next
	// block needs exact status.
	constexpr std::int32_t LAST_PAIRS_DISTANCE = 3;
	constexpr std::int32_t FLAG_LATENCY = 4;

	// Status normalisation: any bit of a nibble of the internal layout sets one VI16 bit.
	struct NibbleToBit
	{
		std::int32_t mask;
		std::int32_t bit;
	};
	// Bits 0, 1, 6 and 7 of VI16 come from here; the write-back shifts the remaining ones down
	// from the upper half.
	constexpr NibbleToBit STATUS_NIBBLES[] = {{0x0F00, 0x0001}, {0xF000, 0x0002}, {0x000F, 0x0040}, {0x00F0, 0x0080}};

	// Emits nothing when an instance is already in place.
	void MoveStatus(RegisterOperand to, RegisterOperand from)
	{
		if (to.id != from.id)
			EmitMovRegReg(to, from);
	}

	// Two bits per lane, lane 0 lowest: {1, 2, 3, 0} gives 0x39, and the identity gives 0xE4.
	std::uint8_t ShuffleImmediate(const std::uint32_t b[4])
	{
		return static_cast<std::uint8_t>(b[0] | (b[1] << 2) | (b[2] << 4) | (b[3] << 6));
	}
} // namespace

// Picks the newest write that has become visible by the cycle asked for. Entries of -1 are unused,
// a tie goes to the lower index, and with no candidate the answer is 0. With {4, -1, 2, 3}, cycle
// 3 finds instance 3 and cycle 5 finds instance 0.
std::uint32_t mVUfindFlagInstance(const std::int32_t cycles[4], std::int32_t at)
{
	std::int32_t best = -1;
	std::uint32_t instance = 0;
	for (std::uint32_t i = 0; i < 4; i++)
	{
		if (cycles[i] >= 0 && cycles[i] <= at && cycles[i] > best)
		{
			best = cycles[i];
			instance = i;
		}
	}
	return instance;
}

// Looks four cycles ahead, which is enough: a write in the last pair becomes visible 3 cycles
// after the block's end. With {5, 2, -1, -1} at cycle 3, b is {1, 1, 0, 0} and n is 2. Visibility
// only moves forward, so equal entries are neighbours and n also counts the distinct instances.
std::uint32_t mVUsortFlagInstances(const std::int32_t cycles[4], std::int32_t at, std::uint32_t b[4])
{
	std::uint32_t n = 1;
	for (std::int32_t i = 0; i < 4; i++)
	{
		b[i] = mVUfindFlagInstance(cycles, at + i);
		if (i > 0 && b[i] != b[i - 1])
			n++;
	}
	return n;
}

// Must run after the analysis has set the update marks and stalls, and before code that uses the
// instance numbers is emitted. It first settles which writes are needed, then numbers them in one
// forward walk. In exactMatch, bit 0 stands for status, bit 1 for MAC and bit 2 for clip.
void mVUsetupFlagInstances(MicroVUState& mVU, VUFlagCycles& fc)
{
	VUCompileState& cs = mVU.compile;
	VUPipelineState& state = cs.block.state;
	const VUPipelineState& entry = cs.currentBlock->state;
	const std::int32_t count = static_cast<std::int32_t>(cs.count);
	const std::uint32_t firstPair = cs.startPc / 2;
	const std::uint32_t pairMask = mVU.programWordMask / 2;
	// The compiler's pc counts words, two to a pair; the mask wraps a block that runs past the end
	// of program memory.
	const auto pairAt = [&](std::int32_t i) -> VUPairInfo& { return cs.pairs[(firstPair + static_cast<std::uint32_t>(i)) & pairMask]; };

	// Last-pairs rule, walking back from the block's own last pair (never from records left by
	// earlier compiles).
	std::int32_t walk = count;
	for (std::int32_t d = 0; d < count; d++)
	{
		VUPairInfo& pair = pairAt(count - 1 - d);
		if (!pair.sFlag.update)
			continue;
		if (state.exactMatch & 2)
			pair.mFlag.update = 1;
		if (state.exactMatch & 1)
			pair.sFlag.fullUpdate = 1;
		// A write 3 pairs from the end is visible when the block ends, so it is the oldest the
		// successor can read. It is still marked before the walk stops; writes before it need
		// nothing.
		if (d >= LAST_PAIRS_DISTANCE)
		{
			walk = d;
			break;
		}
	}

	// A T-bit stop leaves the block in the middle: the flag writes before it must be complete
	// there as at the block's end.
	for (std::int32_t t = 0; t < count - 1; t++)
	{
		if (!pairAt(t).upper.tBit)
			continue;
		for (std::int32_t d = 0; d <= t; d++)
		{
			// Same reach as at the block's end, counted back from the stopping pair, but MAC and
			// full status are forced whatever the successors read.
			VUPairInfo& pair = pairAt(t - d);
			if (!pair.sFlag.update)
				continue;
			pair.mFlag.update = 1;
			pair.sFlag.fullUpdate = 1;
			if (d >= LAST_PAIRS_DISTANCE)
				break;
		}
	}

	// An exact entry gets its instances sorted, one becoming visible per cycle, with number 0 the
	// oldest and the first to be overwritten.
	for (std::int32_t i = 0; i < 4; i++)
	{
		fc.statusCycles[i] = i;
		fc.macCycles[i] = i;
		fc.clipCycles[i] = i;
	}
	std::uint32_t xS = 0;
	std::uint32_t xM = 0;
	std::uint32_t xC = 0;
	if (!(entry.exactMatch & 1))
	{
		// Otherwise the entry state holds the next write number, and only the instance before it
		// is live, visible from cycle 0. A stored 0 therefore means instance 3.
		const std::uint32_t s = (entry.flagInstanceInfo >> 2) & 3;
		for (std::int32_t& c : fc.statusCycles)
			c = -1;
		fc.statusCycles[(s - 1) & 3] = 0;
		xS = s;
	}
	// With every entry at -1, MAC reads resolve to instance 0 until a write of this block becomes
	// visible.
	if (!(entry.exactMatch & 2))
	{
		for (std::int32_t& c : fc.macCycles)
			c = -1;
	}
	if (!(entry.exactMatch & 4))
	{
		const std::uint32_t k = (entry.flagInstanceInfo >> 6) & 3;
		for (std::int32_t& c : fc.clipCycles)
			c = -1;
		fc.clipCycles[(k - 1) & 3] = 0;
		xC = k;
	}
	fc.cycles = 0;

	for (std::int32_t i = 0; i < count; i++)
	{
		VUPairInfo& pair = pairAt(i);
		// When the successor needs exact status, this applies only at or before the pair where the
		// walk above stopped, so the writes it marked full at the block's end are kept.
		if (pair.lower.isFsset && (!(state.exactMatch & 1) || count - i > walk))
		{
			std::int32_t from = -1;
			if (pair.sFlag.update)
			{
				pair.sFlag.fullUpdate = 1;
				from = i;
			}
			else
			{
				// Without a status write of its own, the pair relies on the nearest earlier one.
				// That one is made full, unless a full write is met first, in which case nothing
				// changes.
				for (std::int32_t j = i - 1; j >= 0; j--)
				{
					VUPairInfo& before = pairAt(j);
					if (before.sFlag.fullUpdate)
						break;
					if (before.sFlag.update)
					{
						before.sFlag.fullUpdate = 1;
						from = j;
						break;
					}
				}
			}
			if (from >= 0)
			{
				// Partial writes older than the full one are dropped, back to the previous full
				// write, which stays.
				for (std::int32_t j = from - 1; j >= 0 && !pairAt(j).sFlag.fullUpdate; j--)
					pairAt(j).sFlag.update = 0;
				Logging::VerboseColourPrintf(ConsoleColour::Green, "microVU%d: FSSET Optimization", static_cast<int>(mVU.vuIndex));
			}
		}
		// The order inside a pair matters: the stall passes first, reads see only what is visible
		// by then, and the pair's own write is entered last. Without stalls, a write in pair 0 is
		// first read by pair 4.
		fc.cycles += pair.stallCycles;
		pair.sFlag.readInstance = static_cast<std::uint8_t>(mVUfindFlagInstance(fc.statusCycles, fc.cycles));
		pair.mFlag.readInstance = static_cast<std::uint8_t>(mVUfindFlagInstance(fc.macCycles, fc.cycles));
		pair.cFlag.readInstance = static_cast<std::uint8_t>(mVUfindFlagInstance(fc.clipCycles, fc.cycles));
		pair.sFlag.writeInstance = static_cast<std::uint8_t>(xS);
		pair.mFlag.writeInstance = static_cast<std::uint8_t>(xM);
		pair.cFlag.writeInstance = static_cast<std::uint8_t>(xC);
		// The newest instance written, visible or not; the wrap makes it 3 when the next write
		// goes to 0.
		pair.sFlag.lastWriteInstance = static_cast<std::uint8_t>((xS - 1) & 3);
		pair.mFlag.lastWriteInstance = static_cast<std::uint8_t>((xM - 1) & 3);
		pair.cFlag.lastWriteInstance = static_cast<std::uint8_t>((xC - 1) & 3);
		if (cs.statusFlagHack && !pair.sFlag.fullUpdate)
			pair.sFlag.update = 0;
		// FSSET and a division result reaching the flags also take up a status instance, even if
		// the pair's arithmetic writes none.
		if (pair.sFlag.update || pair.lower.isFsset || pair.divFlagNow)
		{
			fc.statusCycles[xS] = fc.cycles + FLAG_LATENCY;
			xS = (xS + 1) & 3;
		}
		if (pair.mFlag.update)
		{
			fc.macCycles[xM] = fc.cycles + FLAG_LATENCY;
			xM = (xM + 1) & 3;
		}
		if (pair.cFlag.update)
		{
			fc.clipCycles[xC] = fc.cycles + FLAG_LATENCY;
			xC = (xC + 1) & 3;
		}
		fc.cycles += 1;
	}

	// The next write numbers are packed for the following block: status in bits 2-3, MAC in 4-5,
	// clip in 6-7. They are only ORed in, so these fields must be clear beforehand. Status 1, MAC
	// 2 and clip 3 give 0xE4.
	state.flagInstanceInfo = static_cast<std::uint8_t>(state.flagInstanceInfo | (xM << 4));
	if (!(state.exactMatch & 1))
		state.flagInstanceInfo = static_cast<std::uint8_t>(state.flagInstanceInfo | (xS << 2));
	if (!(state.exactMatch & 4))
		state.flagInstanceInfo = static_cast<std::uint8_t>(state.flagInstanceInfo | (xC << 6));
}

// Replays the numbering without changing a pair, so the setup must have run: it starts from the
// same entry rules and takes the write instances recorded there.
void mVUflagCyclesUpTo(MicroVUState& mVU, std::uint32_t lastPair, VUFlagCycles& fc)
{
	VUCompileState& cs = mVU.compile;
	const VUPipelineState& entry = cs.currentBlock->state;
	const std::uint32_t firstPair = cs.startPc / 2;
	const std::uint32_t pairMask = mVU.programWordMask / 2;
	for (std::int32_t i = 0; i < 4; i++)
	{
		fc.statusCycles[i] = (entry.exactMatch & 1) ? i : -1;
		fc.macCycles[i] = (entry.exactMatch & 2) ? i : -1;
		fc.clipCycles[i] = (entry.exactMatch & 4) ? i : -1;
	}
	if (!(entry.exactMatch & 1))
		fc.statusCycles[(((entry.flagInstanceInfo >> 2) & 3) - 1) & 3] = 0;
	if (!(entry.exactMatch & 4))
		fc.clipCycles[(((entry.flagInstanceInfo >> 6) & 3) - 1) & 3] = 0;
	fc.cycles = 0;
	// The masked difference also holds for a wrapped block: with a mask of 2047, first pair 2046
	// and last pair 1 give 4 pairs.
	const std::uint32_t count = ((lastPair - firstPair) & pairMask) + 1;
	for (std::uint32_t i = 0; i < count && i < cs.count; i++)
	{
		const VUPairInfo& pair = cs.pairs[(firstPair + i) & pairMask];
		fc.cycles += pair.stallCycles;
		// These conditions must match those of the setup, or the table would disagree with the
		// instances the emitted code really wrote.
		if (pair.sFlag.update || pair.lower.isFsset || pair.divFlagNow)
			fc.statusCycles[pair.sFlag.writeInstance & 3] = fc.cycles + FLAG_LATENCY;
		if (pair.mFlag.update)
			fc.macCycles[pair.mFlag.writeInstance & 3] = fc.cycles + FLAG_LATENCY;
		if (pair.cFlag.update)
			fc.clipCycles[pair.cFlag.writeInstance & 3] = fc.cycles + FLAG_LATENCY;
		fc.cycles += 1;
	}
}

void mVUemitBlockLinkSetup(MicroVUState& mVU, const VUFlagCycles& fc)
{
	const VUPipelineState& state = mVU.compile.block.state;
	// The allocator's registers are emptied first because the code below uses eax, ecx, xmm0 and
	// xmm1 without asking for them.
	mVUflushAllRegs(*mVU.regAlloc, true);

	if (state.exactMatch & 1)
	{
		std::uint32_t b[4];
		const std::uint32_t n = mVUsortFlagInstances(fc.statusCycles, fc.cycles, b);
		const auto F = [](std::uint32_t i) { return STATUS_FLAG_REGS[i]; };
		const RegisterOperand t1 = eax;
		const RegisterOperand t2 = ecx;
		switch (n)
		{
			// All four entries name one register, which its own move leaves alone, so no temporary
			// is needed.
			case 1:
				for (std::uint32_t i = 0; i < 4; i++)
					MoveStatus(F(i), F(b[i]));
				break;
			case 2:
				// The later value is saved before register 0 is overwritten, as it may live there.
				// The earlier one can be read in place, because its register isn't given another
				// value while a later move still needs it.
				EmitMovRegReg(t1, F(b[3]));
				MoveStatus(F(0), F(b[0]));
				MoveStatus(F(1), b[1] == b[0] ? F(b[0]) : t1);
				MoveStatus(F(2), b[2] == b[0] ? F(b[0]) : t1);
				MoveStatus(F(3), t1);
				break;
			case 3:
			{
				// g is the middle of the three runs: b of {2, 2, 3, 0} gives 3, and {2, 3, 3, 0}
				// gives 3 as well. Middle and last values are saved, the first is read in place.
				const std::uint32_t g = b[0] == b[1] ? b[2] : b[1];
				EmitMovRegReg(t1, F(g));
				EmitMovRegReg(t2, F(b[3]));
				MoveStatus(F(0), F(b[0]));
				MoveStatus(F(1), g == b[1] ? t1 : F(b[1]));
				MoveStatus(F(2), g == b[2] ? t1 : t2);
				MoveStatus(F(3), t2);
				break;
			}
			default:
			{
				// Four distinct sources form a permutation that may be a cycle, so three values
				// are saved. Register 3 must be written first, since its source is the one without
				// a copy.
				const RegisterOperand r = mVU.regAlloc->AllocViReg(-1, -1, false, false);
				EmitMovRegReg(t1, F(b[0]));
				EmitMovRegReg(t2, F(b[1]));
				EmitMovRegReg(r, F(b[2]));
				MoveStatus(F(3), F(b[3]));
				MoveStatus(F(0), t1);
				MoveStatus(F(1), t2);
				MoveStatus(F(2), r);
				mVU.regAlloc->clearNeeded(r);
				break;
			}
		}
	}
	if (state.exactMatch & 2)
	{
		std::uint32_t b[4];
		mVUsortFlagInstances(fc.macCycles, fc.cycles, b);
		EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(mVU.macFlagInstances, 16));
		// With the same register as both sources, SHUFPS can place any lane anywhere, so the array
		// is reordered in one step.
		EmitShufps(xmm0, xmm0, xmm0, ShuffleImmediate(b));
		EmitMovXmmStore(MOVAPS, RecHomes::At(mVU.macFlagInstances, 16), xmm0);
	}
	if (state.exactMatch & 4)
	{
		std::uint32_t b[4];
		mVUsortFlagInstances(fc.clipCycles, fc.cycles, b);
		EmitMovXmmLoad(MOVAPS, xmm1, RecHomes::At(mVU.clipFlagInstances, 16));
		EmitShufps(xmm1, xmm1, xmm1, ShuffleImmediate(b));
		EmitMovXmmStore(MOVAPS, RecHomes::At(mVU.clipFlagInstances, 16), xmm1);
	}
	if (mVU.pInstance || mVU.qInstance)
	{
		// Current P and Q instances are brought to their first lanes, 2 and 0, where the next
		// block expects them. Each half of the immediate either swaps its two lanes or keeps them;
		// both swapped is 0xB1. The compile-time numbers are then reset to match.
		const std::uint8_t imm = static_cast<std::uint8_t>((mVU.pInstance ? 0xB0 : 0xE0) | (mVU.qInstance ? 0x01 : 0x04));
		PSHUFD.EmitRegRegImm(xmm15, xmm15, imm);
		mVU.pInstance = 0;
		mVU.qInstance = 0;
	}
}

void mVUemitFlagWriteBack(MicroVUState& mVU, std::uint32_t fS, std::uint32_t fM, std::uint32_t fC, bool finalForm)
{
	VURegisters& vu = mVUrecord(mVU);
	// eax collects the VI16 value while ecx keeps the internal one for the tests; both are
	// overwritten, as is xmm0 further down.
	EmitAluRegReg(XOR, eax, eax);
	EmitMovRegReg(ecx, STATUS_FLAG_REGS[fS & 3]);
	for (const NibbleToBit& nibble : STATUS_NIBBLES)
	{
		EmitTestRegImm(ecx, nibble.mask);
		std::uint8_t* const skip = EmitJzRel8();
		EmitAluRegImm(OR, eax, nibble.bit);
		SetJump8Target(skip);
	}
	// Only after the nibble tests may the low half go. Bits 16-19 land on bits 2-5: 0x00040010
	// gives 0x80 from its nibble and 0x10 from the shift, together 0x90.
	EmitAluRegImm(AND, ecx, static_cast<std::int32_t>(0xFFFF0000u));
	EmitShiftRegImm(SHR, ecx, 14);
	EmitAluRegReg(OR, eax, ecx);
	EmitMovStore(RecHomes::At(&vu.VI[VI_STATUS], 4), eax);

	EmitMovExtend16Load(MOVZX, eax, RecHomes::At(&mVU.macFlagInstances[fM & 3], 2));
	EmitMovLoad(ecx, RecHomes::At(&mVU.clipFlagInstances[fC & 3], 4));
	EmitMovStore(RecHomes::At(&vu.VI[VI_MAC], 4), eax);
	EmitMovStore(RecHomes::At(&vu.VI[VI_CLIP], 4), ecx);

	if (!finalForm)
	{
		// The saved form copies the instances in their present order, so that a resumed block
		// finds each under its old number.
		EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(mVU.macFlagInstances, 16));
		EmitMovXmmStore(MOVAPS, RecHomes::At(vu.microMacCopies, 16), xmm0);
		EmitMovXmmLoad(MOVAPS, xmm0, RecHomes::At(mVU.clipFlagInstances, 16));
		EmitMovXmmStore(MOVAPS, RecHomes::At(vu.microClipCopies, 16), xmm0);
		for (std::uint32_t i = 0; i < 4; i++)
			EmitMovStore(RecHomes::At(&vu.microStatusCopies[i], 4), STATUS_FLAG_REGS[i]);
		return;
	}
	// The final form repeats one value over all four instances, so a later read gets the same
	// flags whichever instance it uses.
	EmitMovdLoad(xmm0, RecHomes::At(&vu.VI[VI_CLIP], 4));
	EmitShufps(xmm0, xmm0, xmm0, 0);
	EmitMovXmmStore(MOVAPS, RecHomes::At(vu.microClipCopies, 16), xmm0);
	EmitMovdLoad(xmm0, RecHomes::At(&vu.VI[VI_MAC], 4));
	EmitShufps(xmm0, xmm0, xmm0, 0);
	EmitMovXmmStore(MOVAPS, RecHomes::At(vu.microMacCopies, 16), xmm0);
	// The status copies keep the internal layout, not the VI16 form, so the value is taken from
	// its register again.
	EmitMovdToXmm(xmm0, STATUS_FLAG_REGS[fS & 3]);
	EmitShufps(xmm0, xmm0, xmm0, 0);
	EmitMovXmmStore(MOVAPS, RecHomes::At(vu.microStatusCopies, 16), xmm0);
}
