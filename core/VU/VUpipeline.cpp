/*
 * Decides when the results of a pair become visible and how long a later one must wait for them.
 * Each result in flight has a start cycle and a latency, and a stall is a jump of vu.cycle. FMAC
 * and integer entries sit in rings, oldest first; the divider and the EFU have one slot each. The
 * interpreter tests stalls, retires what is due, executes both halves, then fills new entries. VF
 * values are written at execution, so an FMAC entry delays only the flags and names its registers
 * for stall tests.
 */
#include "core/VU/VUpipeline.h"

#include "core/VU/VU1Xgkick.h"
#include "core/VU/VUflags.h"

namespace
{
	constexpr std::uint32_t FLAG_STATUS = VuRegMask(VU_REG_STATUS);
	constexpr std::uint32_t FLAG_CLIP = VuRegMask(VU_REG_CLIP);
	constexpr std::uint32_t FLAG_Q = VuRegMask(VU_REG_Q);
	constexpr std::uint32_t FLAG_P = VuRegMask(VU_REG_P);
	// The integer registers, the only bits a branch compares with pending integer loads.
	constexpr std::uint32_t INTEGER_REGISTERS = 0xffff;

	// Retiring a result copies STATUS bits 0-3 and ORs them into the sticky bits 6-9; an
	// instruction that set the status flag itself (FSSET) replaces all but I and D.
	constexpr std::uint32_t STATUS_CURRENT = 0xf;
	constexpr std::uint32_t STATUS_KEPT_BY_FMAC = 0xff0;
	constexpr std::uint32_t STATUS_DIVIDER = 0x30;
	constexpr std::uint32_t STATUS_SET_BY_FSSET = 0xfcf;
	// The divider's I and D replace the current ones; IS and DS are ORed into the sticky ones.
	constexpr std::uint32_t STATUS_KEPT_BY_FDIV = 0xfcf;
	constexpr std::uint32_t STATUS_FROM_FDIV = 0xc30;

	bool IsComplete(const VURegisters& vu, std::uint64_t start, std::uint32_t latency)
	{
		return vu.cycle - start >= latency;
	}

	std::int32_t NextIndex(std::int32_t index)
	{
		return (index + 1) & static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE - 1);
	}

	void StallUntil(VURegisters& vu, std::uint64_t start, std::uint32_t latency)
	{
		if (start + latency > vu.cycle)
			vu.cycle = start + latency;
	}

	void StallOnSource(VURegisters& vu, std::uint32_t reg, std::uint32_t mask)
	{
		// VF0 never stalls.
		if (reg == 0)
			return;
		std::int32_t index = vu.fmacRead;
		// The whole ring is checked because several entries can write the register; the latest
		// finish wins, as StallUntil never moves the cycle back. Only shared fields count: a
		// pending x does not hold up a read of y.
		for (std::int32_t i = 0; i < vu.fmacCount; i++, index = NextIndex(index))
		{
			const VuFmacEntry& e = vu.fmacRing[index];
			if (IsComplete(vu, e.start, e.latency))
				continue;
			if ((e.upperReg == reg && (e.upperXyzw & mask) != 0) || (e.lowerReg == reg && (e.lowerXyzw & mask) != 0))
				StallUntil(vu, e.start, e.latency);
		}
	}

	void StallOnSources(VURegisters& vu, const VuOpAnalysis& op)
	{
		StallOnSource(vu, op.vfRead0, op.vfRead0Mask);
		StallOnSource(vu, op.vfRead1, op.vfRead1Mask);
	}

	void RetireFmac(VURegisters& vu, const VuFmacEntry& e)
	{
		if (e.flagMask & FLAG_CLIP)
			vu.VI[VI_CLIP].UL = e.clip;
		std::uint32_t& status = vu.VI[VI_STATUS].UL;
		if (e.flagMask & FLAG_STATUS)
		{
			status = (status & STATUS_DIVIDER) | (e.status & STATUS_SET_BY_FSSET);
		}
		else
		{
			const std::uint32_t current = e.status & STATUS_CURRENT;
			// STATUS 0x082 retiring an entry with status 0x1 becomes 0x0c1: bit 1 goes, sticky bit
			// 7 stays, and bits 0 and 6 are set.
			status = (status & STATUS_KEPT_BY_FMAC) | current | (current << VU_STATUS_STICKY_SHIFT);
		}
		// MAC needs no mask test, since an entry whose instruction left MAC alone carries the
		// value in force at its issue.
		vu.VI[VI_MAC].UL = e.mac;
	}

	void RetireFdiv(VURegisters& vu)
	{
		vu.VI[VI_Q].UL = vu.fdivPending.value;
		std::uint32_t& status = vu.VI[VI_STATUS].UL;
		// With 0x410 in STATUS and 0x820 pending, the result is 0xc20: bit 4 is dropped, bit 10 is
		// kept, and bits 5 and 11 come in.
		status = (status & STATUS_KEPT_BY_FDIV) | (vu.fdivPending.status & STATUS_FROM_FDIV);
		vu.fdivPending.active = 0;
	}

	void RetireEfu(VURegisters& vu)
	{
		vu.VI[VI_P].UL = vu.efuPending.value;
		vu.efuPending.active = 0;
	}

	void RetireOldestFmac(VURegisters& vu)
	{
		RetireFmac(vu, vu.fmacRing[vu.fmacRead]);
		vu.fmacRead = NextIndex(vu.fmacRead);
		vu.fmacCount--;
	}

	void RetireOldestIalu(VURegisters& vu)
	{
		// There is no value to deliver: integer entries exist only so that a branch can wait for
		// them.
		vu.ialuRead = NextIndex(vu.ialuRead);
		vu.ialuCount--;
	}

	void SnapshotFlags(const VURegisters& vu, VuFmacEntry& e)
	{
		e.mac = vu.macFlag;
		e.status = vu.statusFlag;
		e.clip = vu.clipFlag;
	}
} // namespace

void VuPipeline_TestFmacStall(VURegisters& vu, const VuOpAnalysis& upper)
{
	if (upper.pipe == VuPipe::Fmac)
		StallOnSources(vu, upper);
}

void VuPipeline_TestStallByType(VURegisters& vu, const VuOpAnalysis& lower)
{
	switch (lower.pipe)
	{
		case VuPipe::Fmac:
			StallOnSources(vu, lower);
			break;
		case VuPipe::Fdiv:
			StallOnSources(vu, lower);
			// The stall lets the retire that follows empty the single slot before this instruction
			// fills it again.
			if (vu.fdivPending.active)
				StallUntil(vu, vu.fdivPending.start, vu.fdivPending.latency);
			break;
		case VuPipe::Efu:
			StallOnSources(vu, lower);
			if (vu.efuPending.active)
			{
				// The next EFU instruction goes ahead one cycle early: start 100 and latency 10
				// wait until 109. The stored latency is lowered too, or the retire at 109 would
				// find the slot incomplete and the new result would replace one that never reached
				// P.
				vu.efuPending.latency--;
				StallUntil(vu, vu.efuPending.start, vu.efuPending.latency);
			}
			break;
		case VuPipe::Branch:
		{
			std::int32_t index = vu.ialuRead;
			for (std::int32_t i = 0; i < vu.ialuCount; i++, index = NextIndex(index))
			{
				const VuIaluEntry& e = vu.ialuRing[index];
				if (!IsComplete(vu, e.start, e.latency) && (e.regMask & lower.viRead & INTEGER_REGISTERS) != 0)
					StallUntil(vu, e.start, e.latency);
			}
			break;
		}
		case VuPipe::None:
		case VuPipe::Ialu:
		case VuPipe::Xgkick:
			break;
	}
}

void VuPipeline_RetireCompleted(VURegisters& vu)
{
	bool retired = true;
	while (retired)
	{
		retired = false;
		while (vu.fmacCount > 0)
		{
			// Only the oldest entry is looked at, so a finished one behind it waits and results
			// leave in issue order.
			const VuFmacEntry& e = vu.fmacRing[vu.fmacRead];
			if (!IsComplete(vu, e.start, e.latency))
				break;
			RetireOldestFmac(vu);
			retired = true;
		}
		if (vu.fdivPending.active && IsComplete(vu, vu.fdivPending.start, vu.fdivPending.latency))
		{
			RetireFdiv(vu);
			retired = true;
		}
		if (vu.efuPending.active && IsComplete(vu, vu.efuPending.start, vu.efuPending.latency))
		{
			RetireEfu(vu);
			retired = true;
		}
		while (vu.ialuCount > 0)
		{
			const VuIaluEntry& e = vu.ialuRing[vu.ialuRead];
			if (!IsComplete(vu, e.start, e.latency))
				break;
			RetireOldestIalu(vu);
			retired = true;
		}
	}
}

void VuPipeline_RetireDue(VURegisters& vu)
{
	VuPipeline_RetireCompleted(vu);
	// Only VU1 has a transfer to advance. It gets the cycles since the last one, without the
	// current cycle: 120 against 110 gives 9.
	if (&vu == &vu1Regs && vu.xgkickActive)
		Vu1XgkickTransfer(static_cast<std::uint32_t>(vu.cycle - vu.xgkickLastCycle - 1), false);
}

// Moving the cycle to each finish charges the program for the remaining latency. EndProgram relies
// on this to leave nothing pending for the next program.
void VuPipeline_FlushAll(VURegisters& vu)
{
	if (vu.fdivPending.active)
	{
		StallUntil(vu, vu.fdivPending.start, vu.fdivPending.latency);
		RetireFdiv(vu);
	}
	if (vu.efuPending.active)
	{
		StallUntil(vu, vu.efuPending.start, vu.efuPending.latency);
		RetireEfu(vu);
	}
	while (vu.fmacCount > 0)
	{
		const VuFmacEntry& e = vu.fmacRing[vu.fmacRead];
		StallUntil(vu, e.start, e.latency);
		RetireOldestFmac(vu);
	}
	while (vu.ialuCount > 0)
	{
		const VuIaluEntry& e = vu.ialuRing[vu.ialuRead];
		StallUntil(vu, e.start, e.latency);
		RetireOldestIalu(vu);
	}
}

void VuPipeline_OpenFmacEntry(VURegisters& vu)
{
	// One entry per cycle and 4 cycles to complete keep the ring from filling up; only a loaded
	// state can have it full, and then the unit waits for the oldest result to leave.
	if (vu.fmacCount >= static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE))
	{
		const VuFmacEntry& oldest = vu.fmacRing[vu.fmacRead];
		StallUntil(vu, oldest.start, oldest.latency);
		RetireOldestFmac(vu);
	}
	// Clearing removes old registers and flag masks, which would otherwise survive in a half that
	// this pair does not fill. The caller advances fmacWrite only at the end of the pair, so both
	// halves land in this entry.
	vu.fmacRing[vu.fmacWrite] = {};
	vu.fmacCount++;
}

void VuPipeline_AddFmac(VURegisters& vu, const VuOpAnalysis& upper)
{
	if (upper.pipe != VuPipe::Fmac)
		return;
	VuFmacEntry& e = vu.fmacRing[vu.fmacWrite];
	e.start = vu.cycle;
	e.latency = VU_FMAC_LATENCY;
	e.upperReg = upper.vfWrite;
	e.upperXyzw = upper.vfWriteMask;
	e.flagMask = upper.viWrite;
	SnapshotFlags(vu, e);
}

void VuPipeline_AddByType(VURegisters& vu, const VuOpAnalysis& lower)
{
	switch (lower.pipe)
	{
		case VuPipe::Fmac:
		{
			VuFmacEntry& e = vu.fmacRing[vu.fmacWrite];
			e.start = vu.cycle;
			e.latency = VU_FMAC_LATENCY;
			e.lowerReg = lower.vfWrite;
			e.lowerXyzw = lower.vfWriteMask;
			e.flagMask |= lower.viWrite;
			SnapshotFlags(vu, e);
			break;
		}
		case VuPipe::Fdiv:
			// An instruction that does not write Q has only waited in the stall test and starts
			// nothing.
			if (lower.viWrite & FLAG_Q)
			{
				vu.fdivPending.active = 1;
				vu.fdivPending.value = vu.pendingQ.UL;
				vu.fdivPending.start = vu.cycle;
				vu.fdivPending.latency = static_cast<std::uint32_t>(lower.cycles);
				vu.fdivPending.status = vu.statusFlag;
			}
			break;
		case VuPipe::Efu:
			if (lower.viWrite & FLAG_P)
			{
				vu.efuPending.active = 1;
				vu.efuPending.value = vu.pendingP.UL;
				vu.efuPending.start = vu.cycle;
				vu.efuPending.latency = static_cast<std::uint32_t>(lower.cycles);
			}
			break;
		case VuPipe::Ialu:
			if (lower.cycles != 0)
			{
				// As for the FMAC ring: full only in a loaded state, and then the oldest leaves first.
				if (vu.ialuCount >= static_cast<std::int32_t>(VU_PIPELINE_RING_SIZE))
				{
					const VuIaluEntry& oldest = vu.ialuRing[vu.ialuRead];
					StallUntil(vu, oldest.start, oldest.latency);
					RetireOldestIalu(vu);
				}
				VuIaluEntry& e = vu.ialuRing[vu.ialuWrite];
				e.regMask = lower.viWrite;
				e.start = vu.cycle;
				e.latency = static_cast<std::uint32_t>(lower.cycles);
				// Unlike fmacWrite, this index advances here, since only the lower half uses the
				// ring.
				vu.ialuWrite = NextIndex(vu.ialuWrite);
				vu.ialuCount++;
			}
			break;
		case VuPipe::None:
		case VuPipe::Branch:
		case VuPipe::Xgkick:
			break;
	}
}
