/*
 * Assigns host registers to VU registers while micro code is compiled, and emits the loads and
 * stores that this calls for. AllocVfReg and AllocViReg return a register marked needed, which
 * cannot be evicted until clearNeeded is called on it. Written values stay in host registers until
 * eviction, a flush or a partial-write rule sends them to the unit's record. In macro mode the
 * registers are shared with the EE allocator: it picks the slots, and the Mirror functions copy
 * each change into its tables so that both sides agree.
 */
#include "core/x86/microVU/microVU_RegAlloc.h"

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/microVU/microVU.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <cstring>

using namespace x86Emitter;

namespace
{
	constexpr std::int32_t VF_ACC = 32;
	constexpr std::int32_t VF_I = 33;
	constexpr std::int32_t VI_I_REG = 21;
	constexpr std::int32_t ALL_FIELDS = 15;
	constexpr int RSP_ID = 4;
	constexpr int RBX_ID = 3;
	constexpr int RBP_ID = 5;

	RegisterOperand Xmm(int slot)
	{
		return RegisterOperand{16, slot};
	}

	RegisterOperand Gpr32(int slot)
	{
		return RegisterOperand{4, slot};
	}

	RegisterOperand Gpr16(int slot)
	{
		return RegisterOperand{2, slot};
	}

	bool IsSingleField(std::int32_t mask)
	{
		return mask == 8 || mask == 4 || mask == 2 || mask == 1;
	}

	// PSHUFD immediate that brings the one written field to lane 0.
	int FieldToLaneZero(std::int32_t mask)
	{
		// Mask bit 8 is x, already in lane 0, so it needs no shuffle; neither does a mask of
		// several fields, which keep their own lanes. Mask 2 is z and gives 2, copying lane 2 to
		// lane 0.
		switch (mask)
		{
			case 1: return 3;
			case 2: return 2;
			case 4: return 1;
			default: return -1;
		}
	}

	[[noreturn]] void NoRegisterLeft(const char* function)
	{
		recAllocatorFailure(__FILE__, __LINE__, function, "microVU: every host register is needed by the instruction");
	}
} // namespace

MicroRegAllocator::MicroRegAllocator(std::int32_t vuIndex)
	: xmmSlots{}
	, gprSlots{}
	, counter(0)
	, cachedVu(vuIndex)
	, eeXmmSlots(nullptr)
	, macroMode(0)
{
	Reset();
}

void MicroRegAllocator::Reset()
{
	for (int i = 0; i < XMM_SLOTS; i++)
		ForgetXmmSlot(i);
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		MicroGprSlot& slot = gprSlots[i];
		slot = {-1, 0, 0, 0, 0, 0};
		// eax and ecx are the generators' temporaries, r12-r15 the status-flag instances.
		const bool fixed = i == 0 || i == 1 || i == RSP_ID || i >= 12;
		slot.usable = !fixed;
	}
	// rbx is the base register whenever the emitter has a base address.
	gprSlots[RBX_ID].usable = GetBaseRegisterAddress() == 0;
	gprSlots[RBP_ID].usable = 1;
	counter = 0;
	macroMode = 0;
	eeXmmSlots = nullptr;
}

void MicroRegAllocator::ForgetXmmSlot(int slot)
{
	xmmSlots[slot] = {-1, 0, 0, 0, 0};
}

void MicroRegAllocator::ForgetGprSlot(int slot)
{
	// Unlike the xmm version, this carries over usable, which Reset decides and which must outlast
	// the register's contents.
	gprSlots[slot] = {-1, 0, 0, 0, 0, gprSlots[slot].usable};
}

namespace
{
	// The EE slot takes what one of the allocator's holds, and whether it must go home; a slot the
	// allocator neither uses nor mirrors yet is left to the EE.
	template <typename EeSlot>
	bool Mirror(EeSlot& ee, std::uint8_t type, std::int32_t reg, bool dirty, std::uint8_t needed)
	{
		if (reg < 0 && !needed && !(ee.inuse && ee.type == type))
			return false;
		ee.inuse = 1;
		ee.type = type;
		ee.reg = static_cast<std::int8_t>(reg);
		ee.mode = static_cast<std::uint8_t>(dirty ? ACCESS_READ | ACCESS_WRITE : ACCESS_READ);
		ee.needed = needed;
		return true;
	}
} // namespace

void MicroRegAllocator::ClearXmmSlot(int slot)
{
	// In macro mode every VU0 register in the EE xmm table is one of the allocator's slots.
	if (macroMode && HoldsVu0Register(eeXmmSlots[slot]))
	{
		// The EE entry is released first, while it can still be recognised as one of VU0's.
		XmmSlot& ee = eeXmmSlots[slot];
		ee.inuse = 0;
		ee.mode = 0;
		ee.needed = 0;
	}
	ForgetXmmSlot(slot);
}

void MicroRegAllocator::ClearGprSlot(int slot)
{
	// The EE allocator's discard comes back through the release hook, which forgets the slot.
	if (macroMode && HoldsVu0Register(x86Slots[slot]))
		_discardX86reg(slot);
	ForgetGprSlot(slot);
}

void MicroRegAllocator::MirrorXmm(int slot)
{
	const MicroXmmSlot& s = xmmSlots[slot];
	// Only a register of its own with unstored fields is dirty: VF0 and temporaries never go home.
	if (macroMode)
		Mirror(eeXmmSlots[slot], XMMT_VF, s.vfReg, s.vfReg > 0 && s.writeMask != 0, s.needed);
}

void MicroRegAllocator::MirrorAllXmm()
{
	for (int i = 0; i < XMM_SLOTS; i++)
		MirrorXmm(i);
}

void MicroRegAllocator::MirrorGpr(int slot)
{
	const MicroGprSlot& s = gprSlots[slot];
	// The stamp is copied too, so the EE allocator ages this register alongside its own.
	if (macroMode && Mirror(x86Slots[slot], X86T_VI, s.viReg, s.dirty && s.viReg >= 0 && s.viReg < 16, s.needed))
		x86Slots[slot].counter = static_cast<std::uint16_t>(s.lastUse);
}

void MicroRegAllocator::LoadI(RegisterOperand reg, std::int32_t fieldMask)
{
	const VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
	int held = -1;
	for (int i = 0; i < GPR_SLOTS && held < 0; i++)
	{
		if (gprSlots[i].viReg == VI_I_REG)
			held = i;
	}
	if (held >= 0)
		EmitMovdToXmm(reg, Gpr32(held));
	else
		EmitMovssLoad(reg, RecHomes::At(&vu.VI[VI_I], 4));
	// A single field is expected in lane 0, where the load has put it; for several fields the
	// value is copied to all four lanes.
	if (!IsSingleField(fieldMask))
		EmitShufps(reg, reg, reg, 0x00);
}

// A loadReg of -1 loads nothing, a writeReg of -1 means read only, and both together give a plain
// temporary. With a write, the returned register is tagged as writeReg and fieldMask records which
// fields are not yet stored. A single written field is kept in lane 0, and the store and merge
// helpers are called on that footing.
RegisterOperand MicroRegAllocator::AllocVfReg(std::int32_t loadReg, std::int32_t writeReg, std::int32_t fieldMask, bool cloneWrite)
{
	const VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
	counter++;
	if (loadReg >= 0)
	{
		for (int s = 0; s < XMM_SLOTS; s++)
		{
			const MicroXmmSlot& cached = xmmSlots[s];
			// A slot can serve a read only if all four fields are valid: either nothing is
			// unstored or the whole register was written. A written VF0 slot is refused, since its
			// contents are not VF0's constant.
			const bool complete = cached.writeMask == 0 || (cached.writeMask == ALL_FIELDS && cached.vfReg != 0);
			if (cached.vfReg != loadReg || !complete)
				continue;

			int z = s;
			if (writeReg >= 0)
			{
				const int shuffle = FieldToLaneZero(fieldMask);
				if (cloneWrite)
				{
					z = FindFreeXmm(writeReg);
					if (z < 0)
						NoRegisterLeft("MicroRegAllocator::AllocVfReg");
					// The new slot's old value must reach memory before it is overwritten. The
					// slot may turn out to be s itself when that is the best one to evict; the
					// host register keeps its contents, so the copy is then skipped.
					writeBackReg(Xmm(z), true);
					if (shuffle >= 0)
						PSHUFD.EmitRegRegImm(Xmm(z), Xmm(s), static_cast<std::uint8_t>(shuffle));
					else if (z != s)
						EmitMovXmmXmm(MOVAPS, Xmm(z), Xmm(s));
					xmmSlots[s].lastUse = counter;
				}
				else
				{
					// Without a clone the cached register is taken over. Its unstored value must
					// be saved first, except when the same register is about to be overwritten in
					// all fields, which makes the old value dead.
					if (!(loadReg == writeReg && fieldMask == ALL_FIELDS))
						writeBackReg(Xmm(s), true);
					if (shuffle >= 0)
						PSHUFD.EmitRegRegImm(Xmm(s), Xmm(s), static_cast<std::uint8_t>(shuffle));
				}
				xmmSlots[z].vfReg = writeReg;
				xmmSlots[z].writeMask = fieldMask;
				xmmSlots[z].fromVf0 = loadReg == 0;
			}
			xmmSlots[z].lastUse = counter;
			xmmSlots[z].needed = 1;
			MirrorXmm(z);
			return Xmm(z);
		}
	}

	const int x = FindFreeXmm(writeReg >= 0 ? writeReg : loadReg);
	if (x < 0)
		NoRegisterLeft("MicroRegAllocator::AllocVfReg");
	const RegisterOperand reg = Xmm(x);
	// Whatever the chosen slot still held is stored before the register is reused.
	writeBackReg(reg, true);
	MicroXmmSlot& slot = xmmSlots[x];
	// VF0 reads as (0, 0, 0, 1), so unless w is among the written fields a zeroed register will do
	// and no load is needed.
	if (writeReg >= 0)
	{
		// Only the written fields need a value.
		if (loadReg == 0 && !(fieldMask & 1))
			PXOR.EmitRegReg(reg, reg);
		else if (loadReg == VF_I)
			LoadI(reg, fieldMask);
		else if (loadReg == VF_ACC)
			mVUemitLoadFields(reg, RecHomes::At(&vu.ACC, 16), fieldMask);
		else if (loadReg >= 0)
			mVUemitLoadFields(reg, RecHomes::At(&vu.VF[loadReg], 16), fieldMask);
		slot.vfReg = writeReg;
		slot.writeMask = fieldMask;
	}
	else
	{
		// Read only: the whole register, so that it stays cached.
		if (loadReg == VF_ACC)
			EmitMovXmmLoad(MOVAPS, reg, RecHomes::At(&vu.ACC, 16));
		else if (loadReg == VF_I)
			LoadI(reg, ALL_FIELDS);
		else if (loadReg >= 0)
			EmitMovXmmLoad(MOVAPS, reg, RecHomes::At(&vu.VF[loadReg], 16));
		slot.vfReg = loadReg;
		slot.writeMask = 0;
	}
	slot.fromVf0 = loadReg == 0;
	slot.lastUse = counter;
	slot.needed = 1;
	MirrorXmm(x);
	return reg;
}

// Stores the slot's unstored fields. With invalidateOthers, further copies of the same VF register
// are forgotten as well, apart from those still needed by the current instruction.
void MicroRegAllocator::writeBackReg(RegisterOperand reg, bool invalidateOthers)
{
	const int x = reg.id;
	MicroXmmSlot& slot = xmmSlots[x];
	if (slot.vfReg < 1)
	{
		// A temporary or VF0: nothing to store.
		if (slot.writeMask)
			ClearXmmSlot(x);
		return;
	}
	VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
	if (slot.writeMask)
	{
		if (slot.vfReg == VF_I)
			EmitMovssStore(RecHomes::At(&vu.VI[VI_I], 4), reg);
		else if (slot.vfReg == VF_ACC)
			mVUemitStoreMasked(reg, RecHomes::At(&vu.ACC, 16), slot.writeMask, true);
		else
			mVUemitStoreMasked(reg, RecHomes::At(&vu.VF[slot.vfReg], 16), slot.writeMask, true);
	}
	if (invalidateOthers)
	{
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			MicroXmmSlot& other = xmmSlots[i];
			if (i == x || other.needed || other.vfReg != slot.vfReg)
				continue;
			if (other.writeMask > 0 && other.writeMask < ALL_FIELDS)
				Logging::VerboseErrorPrintf("microVU Error: writeBackReg() [%d]", other.vfReg);
			ClearXmmSlot(i);
		}
	}
	if (slot.writeMask == ALL_FIELDS)
	{
		// Stored whole: the register stays as a clean cached copy.
		slot.lastUse = counter;
		slot.writeMask = 0;
		slot.needed = 0;
		MirrorXmm(x);
	}
	else
	{
		// A partly written register lacks a valid value in its other fields, so it cannot stay
		// cached. A register that had nothing unstored is forgotten here too.
		ClearXmmSlot(x);
	}
}

void MicroRegAllocator::clearNeeded(RegisterOperand reg)
{
	if (reg.size != 16)
	{
		if (reg.id >= 0 && reg.id < GPR_SLOTS)
		{
			// A dirty VI register is not stored at this point; it stays cached until it is evicted
			// or flushed.
			gprSlots[reg.id].needed = 0;
			MirrorGpr(reg.id);
		}
		return;
	}
	const int x = reg.id;
	if (x < 0 || x >= XMM_SLOTS)
		return;
	MicroXmmSlot& slot = xmmSlots[x];
	slot.needed = 0;
	if (slot.writeMask == 0)
	{
		// A temporary of a macro instruction gives its host register back to the EE.
		if (macroMode && slot.vfReg < 0)
			ClearXmmSlot(x);
		else
			MirrorXmm(x);
		return;
	}
	if (slot.vfReg <= 0)
	{
		// Results written to a temporary or to VF0 are dropped.
		ClearXmmSlot(x);
		return;
	}
	// Settles a write so that one current copy is left. If xmm2 holds a new y (mask 4) of VF5 and
	// xmm6 the older whole VF5, y is merged into xmm6, which becomes fully dirty, and xmm2 is
	// freed. With no other copy the field goes to memory. A full write stays where it is and the
	// older copies are forgotten.
	const bool merge = slot.writeMask < ALL_FIELDS;
	bool merged = false;
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		MicroXmmSlot& other = xmmSlots[i];
		if (i == x || other.vfReg != slot.vfReg)
			continue;
		if (other.writeMask > 0 && other.writeMask < ALL_FIELDS)
			Logging::VerboseErrorPrintf("microVU Error: clearNeeded() [%d]", other.vfReg);
		if (merge && !merged)
		{
			// The partial write joins the other copy, which then holds the newest whole value.
			mVUemitMergeMasked(Xmm(i), reg, slot.writeMask, true);
			other.writeMask = ALL_FIELDS;
			other.lastUse = counter;
			merged = true;
		}
		else
		{
			ClearXmmSlot(i);
		}
	}
	if (merged)
		ClearXmmSlot(x);
	else if (merge)
		writeBackReg(reg, true);
	MirrorAllXmm();
}

int MicroRegAllocator::FindFreeXmm(std::int32_t vfReg)
{
	// The EE allocator picks (evicting what it must; the release hook forgets evicted slots).
	if (macroMode)
		return _allocVFtoXMMreg(vfReg, 0);
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		if (!xmmSlots[i].needed && xmmSlots[i].vfReg < 0)
			return i;
	}
	return FindLruXmm(0);
}

// Returns the least recently used slot that is not needed, or -1 when each one is needed, which
// AllocVfReg treats as a fatal error.
int MicroRegAllocator::FindLruXmm(std::int32_t from) const
{
	int best = -1;
	for (int i = from; i < XMM_SLOTS; i++)
	{
		if (xmmSlots[i].needed)
			continue;
		// <= sends ties to the higher slot.
		if (best < 0 || xmmSlots[i].lastUse <= xmmSlots[best].lastUse)
			best = i;
	}
	return best;
}

// Prepares for a host call that may overwrite these registers: dirty values go to memory and the
// slots are forgotten, except those still needed.
void MicroRegAllocator::FlushCallerSaved()
{
	constexpr int CALLER_SAVED_XMMS = 6;
	for (int i = 0; i < CALLER_SAVED_XMMS; i++)
	{
		if (xmmSlots[i].writeMask)
			writeBackReg(Xmm(i), true);
		if (!xmmSlots[i].needed)
			ClearXmmSlot(i);
		else
			MirrorXmm(i);
	}
	// These are eax, ecx, edx and r8 to r11 by host register number.
	constexpr int CALLER_SAVED_GPRS[] = {0, 1, 2, 8, 9, 10, 11};
	const VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
	for (const int id : CALLER_SAVED_GPRS)
	{
		MicroGprSlot& slot = gprSlots[id];
		if (slot.dirty)
		{
			if (slot.viReg >= 0 && slot.viReg < 16)
				EmitMovStore(RecHomes::At(&vu.VI[slot.viReg], 2), Gpr16(id));
			slot.dirty = 0;
		}
		if (!slot.needed)
			ClearGprSlot(id);
		else
			MirrorGpr(id);
	}
}

void MicroRegAllocator::EvictGpr(int slot)
{
	MicroGprSlot& gpr = gprSlots[slot];
	if (gpr.dirty && gpr.viReg >= 0 && gpr.viReg < 16)
	{
		const VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
		EmitMovStore(RecHomes::At(&vu.VI[gpr.viReg], 2), Gpr16(slot));
	}
	// The slot keeps its VI tag; the caller retags it, and AllocViReg still reads the old tag in
	// between.
	gpr.dirty = 0;
}

void MicroRegAllocator::StoreBackup(RegisterOperand reg)
{
	EmitMovStore(RecHomes::At(&mVUstate(static_cast<std::uint32_t>(cachedVu)).viBackupValue, 4), reg);
}

// With backup set, the value writeReg had before this instruction is saved to viBackupValue.
// Several paths can do that, depending on where the old value is, and backup is cleared after an
// early save so that a later one does not replace it with something else.
RegisterOperand MicroRegAllocator::AllocViReg(std::int32_t loadReg, std::int32_t writeReg, bool backup, bool zeroExtend)
{
	const VURegisters& vu = cachedVu ? vu1Regs : vu0Regs;
	// In macro mode the slots are stamped like the EE allocator's own.
	const std::int32_t stamp = macroMode ? x86AllocCounter++ : ++counter;

	if (writeReg == 0)
	{
		// Writes to VI0 are discarded: a zeroed register that is never stored.
		const int s = FindFreeGpr(-1);
		if (s < 0)
			NoRegisterLeft("MicroRegAllocator::AllocViReg");
		EvictGpr(s);
		EmitAluRegReg(XOR, Gpr32(s), Gpr32(s));
		// The -1 tag makes this a temporary, so no later flush can store it to VI0.
		gprSlots[s] = {-1, stamp, 1, 0, 1, gprSlots[s].usable};
		MirrorGpr(s);
		return Gpr32(s);
	}

	int cached = -1;
	if (loadReg >= 0)
	{
		for (int i = 0; i < GPR_SLOTS && cached < 0; i++)
		{
			if (gprSlots[i].viReg == loadReg)
				cached = i;
		}
	}

	int result;
	if (cached >= 0)
	{
		MicroGprSlot& s = gprSlots[cached];
		s.lastUse = stamp;
		if (writeReg < 0)
		{
			// The upper 16 bits may be left over from earlier arithmetic, so they are cleared only
			// when asked for, and the slot remembers that it was done.
			if (zeroExtend && !s.zeroExtended)
			{
				EmitMovExtend16RegReg(MOVZX, Gpr32(cached), Gpr16(cached));
				s.zeroExtended = 1;
			}
			result = cached;
		}
		else if (writeReg == loadReg)
		{
			// The instruction will overwrite the register in place, so nothing can be promised
			// about its upper bits.
			s.zeroExtended = 0;
			s.dirty = 1;
			result = cached;
		}
		else
		{
			// The old copy of writeReg has to go first, or two slots would claim the same VI
			// register.
			DropViReg(writeReg, backup);
			const int h = FindFreeGpr(writeReg);
			if (h < 0)
				NoRegisterLeft("MicroRegAllocator::AllocViReg");
			EvictGpr(h);
			// No host register held the old value, so it is fetched from memory. The destination
			// serves as scratch for this, which works only because the new value is moved in
			// afterwards.
			if (backup && gprSlots[h].viReg != writeReg)
			{
				EmitMovExtend16Load(MOVZX, Gpr32(h), RecHomes::At(&vu.VI[writeReg], 2));
				StoreBackup(Gpr32(h));
				backup = false;
			}
			if (zeroExtend)
				EmitMovExtend16RegReg(MOVZX, Gpr32(h), Gpr16(cached));
			else
				EmitMovRegReg(Gpr32(h), Gpr32(cached));
			gprSlots[h].zeroExtended = zeroExtend;
			gprSlots[h].viReg = writeReg;
			gprSlots[h].dirty = 1;
			result = h;
		}
		// For a register updated in place the instruction has not run yet, so it still holds the
		// old value to back up.
		if (backup)
			StoreBackup(Gpr32(result));
	}
	else
	{
		if (writeReg >= 0)
			DropViReg(writeReg, backup);
		const int s = FindFreeGpr(loadReg);
		if (s < 0)
			NoRegisterLeft("MicroRegAllocator::AllocViReg");
		EvictGpr(s);
		// As above, the old writeReg passes through s on its way to the backup before s receives
		// loadReg.
		if (writeReg > 0 && loadReg >= 0 && loadReg != writeReg && backup)
		{
			EmitMovExtend16Load(MOVZX, Gpr32(s), RecHomes::At(&vu.VI[writeReg], 2));
			StoreBackup(Gpr32(s));
			backup = false;
		}
		if (loadReg > 0)
			EmitMovExtend16Load(MOVZX, Gpr32(s), RecHomes::At(&vu.VI[loadReg], 2));
		else if (loadReg == 0)
			EmitAluRegReg(XOR, Gpr32(s), Gpr32(s));
		MicroGprSlot& slot = gprSlots[s];
		slot.viReg = loadReg;
		slot.zeroExtended = 1;
		if (writeReg >= 0)
		{
			slot.viReg = writeReg;
			slot.dirty = 1;
			slot.zeroExtended = 0;
		}
		// Here loadReg is either writeReg itself, whose old value is already in s, or absent, in
		// which case the old value must be loaded first. For VI0 the load is skipped.
		if (backup && writeReg >= 0)
		{
			if (loadReg < 0 && writeReg > 0)
				EmitMovExtend16Load(MOVZX, Gpr32(s), RecHomes::At(&vu.VI[writeReg], 2));
			StoreBackup(Gpr32(s));
		}
		result = s;
	}

	gprSlots[result].lastUse = stamp;
	gprSlots[result].needed = 1;
	MirrorGpr(result);
	return Gpr32(result);
}

int MicroRegAllocator::FindFreeGpr(std::int32_t viReg)
{
	// The EE allocator picks, never a register the macro code keeps pinned.
	if (macroMode)
		return _claimX86reg(X86T_VI, viReg, ACCESS_NO_VU_RESERVED);
	for (int i = 0; i < GPR_SLOTS; i++)
	{
		const MicroGprSlot& slot = gprSlots[i];
		if (slot.usable && !slot.needed && slot.viReg < 0)
			return i;
	}
	return FindLruGpr(0);
}

int MicroRegAllocator::FindLruGpr(std::int32_t from) const
{
	// Same choice as FindLruXmm, but fixed registers such as rsp are passed over as well.
	int best = -1;
	for (int i = from; i < GPR_SLOTS; i++)
	{
		const MicroGprSlot& slot = gprSlots[i];
		if (!slot.usable || slot.needed)
			continue;
		if (best < 0 || slot.lastUse <= gprSlots[best].lastUse)
			best = i;
	}
	return best;
}

// Forgets the cached copy of a VI register that is about to be overwritten. Nothing is written to
// its home, since the value is dead apart from the backup, which is taken here if still due;
// clearing the caller's flag tells it so.
void MicroRegAllocator::DropViReg(std::int32_t viReg, bool& backup)
{
	int held = -1;
	for (int i = 0; i < GPR_SLOTS && held < 0; i++)
	{
		if (gprSlots[i].viReg == viReg)
			held = i;
	}
	if (held < 0)
		return;
	if (backup)
	{
		StoreBackup(Gpr32(held));
		backup = false;
	}
	MicroGprSlot& slot = gprSlots[held];
	if (slot.needed)
	{
		// An operand of the current instruction is still using this host register, so only the VI
		// tag is removed and the slot stays reserved.
		slot.viReg = -1;
		slot.dirty = 0;
		slot.zeroExtended = 0;
		MirrorGpr(held);
	}
	else
	{
		ClearGprSlot(held);
	}
}
