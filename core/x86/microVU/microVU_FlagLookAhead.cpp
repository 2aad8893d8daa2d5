// Which flag kinds the blocks after a block end read: the following pairs are walked through the
// generators in their flag-scan pass (no code), and the kinds read before the fourth pair after
// the first flag write make the successors' search and compile use exact flag instances.

#include "core/x86/microVU/microVU_Branch.h"

#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_Compile.h"

#include <algorithm>

namespace
{
	constexpr std::uint32_t ALL_FLAG_KINDS = 7;
	// Set by a generator in the flag scan when its instruction writes the flags.
	constexpr std::uint32_t FLAG_WRITE_SCRATCH = 8;
	constexpr std::uint32_t LOOK_AHEAD_PAIRS = 4;

	// How the walked path goes on after a pair.
	enum Flow : std::uint32_t
	{
		FLOW_ON = 0,
		FLOW_E_BIT = 1,
		FLOW_E_DELAY = 2,
		FLOW_UNCONDITIONAL = 3,
		FLOW_CONDITIONAL = 4,
		FLOW_REGISTER_JUMP = 5,
		FLOW_T_BIT = 6,
	};

	std::uint32_t TargetOf(const MicroVUState& mVU, std::uint32_t lowerPc, std::uint32_t word)
	{
		return mVUbranchTargetWord(mVU, lowerPc, word) * 4;
	}

	void Step(MicroVUState& mVU, std::int32_t words)
	{
		mVUstepPc(mVU, words);
	}

	std::uint32_t Exact(const MicroVUState& mVU)
	{
		return mVU.compile.block.state.exactMatch;
	}

	void SetExact(MicroVUState& mVU, std::uint32_t value)
	{
		mVU.compile.block.state.exactMatch = static_cast<std::uint8_t>(value);
	}
} // namespace

void mVUflagLookAhead(MicroVUState& mVU, std::uint32_t startPc, std::uint32_t count, std::uint32_t found,
	std::vector<std::uint32_t>& visited)
{
	if (std::find(visited.begin(), visited.end(), startPc) != visited.end())
		return;
	visited.push_back(startPc);

	VUCompileState& cs = mVU.compile;
	const std::uint32_t savedPc = cs.pc;
	const std::uint8_t savedBranch = cs.pendingBranch;
	cs.pendingBranch = 0;
	std::uint32_t e = Exact(mVU);
	if (count < LOOK_AHEAD_PAIRS)
	{
		cs.pc = (startPc / 4) & mVU.programWordMask;
		std::uint32_t flow = FLOW_ON;
		std::uint32_t target = 0;
		do
		{
			SetExact(mVU, e & ALL_FLAG_KINDS);
			Step(mVU, 1);
			const std::uint32_t upper = mVU.codeWord;
			mVUcallUpper(mVU, MICRO_PASS_FLAG_SCAN);
			const std::uint32_t m = Exact(mVU);
			SetExact(mVU, m & ~FLAG_WRITE_SCRATCH);
			if (upper & VU_UPPER_E_BIT)
				flow = FLOW_E_BIT;
			if (upper & VU_UPPER_T_BIT)
				flow = FLOW_T_BIT;
			if (!(upper & VU_UPPER_I_BIT))
			{
				Step(mVU, -1);
				mVUcallLower(mVU, MICRO_PASS_FLAG_SCAN);
				Step(mVU, 1);
			}
			found |= (m & FLAG_WRITE_SCRATCH) ? 1u : 0u;
			// A branch in a branch's delay slot: one pair runs at the first destination, then
			// the second branch goes where only the run knows, so what follows reads any flag.
			if ((flow == FLOW_UNCONDITIONAL || flow == FLOW_CONDITIONAL) && cs.pendingBranch)
				flow = FLOW_REGISTER_JUMP;

			bool leave = false;
			switch (flow)
			{
				case FLOW_ON: break;
				case FLOW_E_BIT: flow = FLOW_E_DELAY; break;
				case FLOW_UNCONDITIONAL:
				case FLOW_CONDITIONAL:
					mVUflagLookAhead(mVU, target, count + found, found, visited);
					if (flow == FLOW_UNCONDITIONAL)
					{
						e = Exact(mVU);
						leave = true;
					}
					else
					{
						flow = FLOW_ON;
					}
					break;
				default:
					// A register jump goes anywhere. A program end or stop inside the window
					// leaves the flags behind as they are: the writes before it must be whole.
					e = count + found < LOOK_AHEAD_PAIRS ? Exact(mVU) | ALL_FLAG_KINDS : Exact(mVU);
					leave = true;
					break;
			}
			if (leave)
				break;

			if (cs.pendingBranch)
			{
				const std::uint32_t kind = cs.pendingBranch;
				flow = kind >= VU_BRANCH_JR ? FLOW_REGISTER_JUMP : kind <= VU_BRANCH_BAL ? FLOW_UNCONDITIONAL : FLOW_CONDITIONAL;
				const std::uint32_t lowerPc = (cs.pc - 1) & mVU.programWordMask;
				const std::uint32_t* micro = reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem);
				target = TargetOf(mVU, lowerPc, micro[lowerPc]);
				cs.pendingBranch = 0;
			}
			Step(mVU, 1);
			e = Exact(mVU);
			if ((e & ALL_FLAG_KINDS) == ALL_FLAG_KINDS)
				break;
			count += found;
		} while (count < LOOK_AHEAD_PAIRS);
	}
	cs.pc = savedPc;
	cs.pendingBranch = savedBranch;
	SetExact(mVU, e & ALL_FLAG_KINDS);
	mVUloadCodeWord(mVU);
}

void mVUflagLookAheadAtBlockEnd(MicroVUState& mVU)
{
	VUCompileState& cs = mVU.compile;
	const std::uint32_t kind = cs.pendingBranch;
	const std::uint32_t* micro = reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem);
	if (kind >= VU_BRANCH_JR)
	{
		SetExact(mVU, ALL_FLAG_KINDS);
		return;
	}
	Step(mVU, -1);
	{
		std::vector<std::uint32_t> visited;
		mVUflagLookAhead(mVU, TargetOf(mVU, cs.pc, micro[cs.pc]), 0, 0, visited);
	}
	if (kind <= VU_BRANCH_BAL)
	{
		Step(mVU, 1);
		SetExact(mVU, Exact(mVU) & ALL_FLAG_KINDS);
		return;
	}
	const std::uint32_t taken = Exact(mVU);
	SetExact(mVU, 0);
	Step(mVU, 4);
	{
		std::vector<std::uint32_t> visited;
		mVUflagLookAhead(mVU, (cs.pc * 4) & ~7u, 0, 0, visited);
	}
	Step(mVU, -3);
	SetExact(mVU, (taken | Exact(mVU)) & ALL_FLAG_KINDS);
}
