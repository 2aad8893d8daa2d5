#pragma once

#include "common/emitter/Registers.h"

#include <cstdint>

struct XmmSlot;

// Caches VU registers in host registers while one block is compiled: VF registers, ACC (32) and
// I (33) in xmm0-xmm14, VI registers in general registers. Generators ask for registers by VU
// register number, emit on them and release them; the allocator emits the loads, stores,
// shuffles and merges that keep the unit's record consistent. A generator obtains every register
// of one instruction, emits, then calls clearNeeded on each xmm register: a needed slot is never
// evicted.
//
// In COP2 macro mode (microVU_Macro.h) the allocator works on top of the EE allocators: free
// registers come from them, and every slot it owns is mirrored into their slot tables, so that
// an EE allocation between two of its requests sees what each host register holds.

struct MicroXmmSlot
{
	// -1 free or temporary, 0-31 VF, 32 ACC, 33 I.
	std::int32_t vfReg;
	// Fields written and not yet stored (x = 8 ... w = 1); 0 the whole register, unchanged.
	std::int32_t writeMask;
	std::int32_t lastUse;
	std::uint8_t needed;
	std::uint8_t fromVf0;
};

struct MicroGprSlot
{
	// -1 none, 0-15 VI; 21 (the I register) may be placed here too.
	std::int32_t viReg;
	std::int32_t lastUse;
	std::uint8_t needed;
	std::uint8_t dirty;
	// Bits 16-31 of the host register are zero.
	std::uint8_t zeroExtended;
	std::uint8_t usable;
};

class MicroRegAllocator
{
public:
	static constexpr int XMM_SLOTS = 15;
	static constexpr int GPR_SLOTS = 16;

	explicit MicroRegAllocator(std::int32_t vuIndex);

	// All slots free, counter 0, out of macro mode; rbx may hold VI values only while the emitter
	// has no base address. Nothing is mirrored: the EE slot tables are left as they are.
	void Reset();

	// loadReg: the register read (-1 none); writeReg: the one written (-1 none); fieldMask: the
	// fields written. A single written field is moved to lane 0.
	x86Emitter::RegisterOperand AllocVfReg(std::int32_t loadReg = -1, std::int32_t writeReg = -1, std::int32_t fieldMask = 0,
		bool cloneWrite = true);
	// The instruction no longer needs the register. For an xmm register a partial write is
	// merged into another copy of the same register, or stored; a general register keeps its
	// cached VI value.
	void clearNeeded(x86Emitter::RegisterOperand reg);
	// Stores a written register to its home.
	void writeBackReg(x86Emitter::RegisterOperand reg, bool invalidateOthers = true);
	int FindFreeXmm(std::int32_t vfReg);
	// Among the slots not needed, the least recently used (ties to the higher slot); -1 none.
	int FindLruXmm(std::int32_t from) const;

	// A 32-bit host register with VI loadReg, or for VI writeReg. backup: the old value of
	// writeReg goes to the unit's viBackupValue first. zeroExtend: bits 16-31 are zero.
	x86Emitter::RegisterOperand AllocViReg(std::int32_t loadReg, std::int32_t writeReg = -1, bool backup = false, bool zeroExtend = true);
	int FindFreeGpr(std::int32_t viReg);
	int FindLruGpr(std::int32_t from) const;
	// Forgets a cached VI register that is about to be overwritten, without storing it; with
	// backup its value goes to viBackupValue first (backup is then cleared).
	void DropViReg(std::int32_t viReg, bool& backup);

	// Before a host call: pending writes in xmm0-xmm5 are stored (a partial one frees its slot)
	// and the slots the instruction does not need are freed; modified VI registers in rax, rcx,
	// rdx and r8-r11 are stored and those not needed freed. What stays mapped is clean and is
	// saved around the call; the callee-saved registers are left as they are.
	void FlushCallerSaved();

	MicroXmmSlot xmmSlots[XMM_SLOTS];
	MicroGprSlot gprSlots[GPR_SLOTS];
	std::int32_t counter;
	std::int32_t cachedVu;
	// The EE xmm allocator's slot table in macro mode, else null.
	XmmSlot* eeXmmSlots;
	std::uint8_t macroMode;

	// Frees a slot without touching the EE slot tables.
	void ForgetXmmSlot(int slot);
	void ForgetGprSlot(int slot);

private:
	// Frees a slot; in macro mode the EE slot it owned is marked free.
	void ClearXmmSlot(int slot);
	void ClearGprSlot(int slot);
	// In macro mode: the EE slot of a host register the allocator owns takes its content.
	void MirrorXmm(int slot);
	void MirrorGpr(int slot);
	void MirrorAllXmm();
	void EvictGpr(int slot);
	void StoreBackup(x86Emitter::RegisterOperand reg);
	void LoadI(x86Emitter::RegisterOperand reg, std::int32_t fieldMask);
};
