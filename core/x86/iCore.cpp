/*
 * Decides, while a block is being compiled, which host register holds which guest value, and emits
 * the loads and stores that this needs. An allocation first looks for a slot that already holds
 * the value; otherwise _getFreeXMMreg supplies a free or evicted one, which the caller fills in.
 * The write bit in a slot's mode means that memory is out of date, so it decides whether leaving
 * the register costs a store. Slots marked as needed can't be evicted until _clearNeededXMMregs
 * runs, so that call has to separate one instruction's allocations from the next. The
 * per-instruction register records steer both eviction and the optional allocations.
 */
#include "core/x86/iCore.h"

#include "common/Assertions.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/microVU_Macro.h"

#include <cstdlib>
#include <cstring>

using namespace x86Emitter;

XmmSlot xmmSlots[XMM_SLOTS];
std::uint16_t xmmAllocCounter;
InstRegInfo* curInstRegInfo;

namespace
{
	constexpr std::uint8_t DATA_KIND_INTEGER = 0;
	constexpr std::uint8_t DATA_KIND_FLOAT = 1;
	// The stamp no slot is ever chosen by: the search starts from it.
	constexpr std::uint16_t NO_VICTIM_STAMP = 0xFFFF;
	// xmm15 is left to microVU (Q and P) and never holds a VU0 register of the EE allocator.
	constexpr std::uint32_t VF_MAX_XMM = 15;

	// What a delete request does with one slot: write a dirty value back and keep the slot
	// (flush), write back and free (release), or free without writing (drop).
	template <typename Flush, typename Release, typename Drop>
	void ApplyDeleteKind(int kind, Flush&& flush, Release&& release, Drop&& drop)
	{
		// A kind outside these four does nothing. Flush-and-free ends in the drop step, so a
		// caller's drop must be enough to free a slot that has just been written back.
		switch (kind)
		{
			case DELETE_FLUSH:
				flush();
				break;
			case DELETE_FLUSH_AND_FREE:
				flush();
				drop();
				break;
			case DELETE_FREE:
				release();
				break;
			case DELETE_DROP:
				drop();
				break;
			default:
				break;
		}
	}

	void Stamp(XmmSlot& slot)
	{
		// A higher stamp means more recent use, so the eviction search takes the lowest.
		slot.counter = xmmAllocCounter++;
	}

	bool IsDirty(const XmmSlot& slot)
	{
		return slot.inuse && (slot.mode & ACCESS_WRITE) != 0;
	}

	int FindXmm(int type, int reg)
	{
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			const XmmSlot& slot = xmmSlots[i];
			if (slot.inuse && slot.type == type && slot.reg == reg)
				return i;
		}
		return -1;
	}

	int FindXmmOfType(int type)
	{
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			if (xmmSlots[i].inuse && xmmSlots[i].type == type)
				return i;
		}
		return -1;
	}

	int FindX86(int type, int reg)
	{
		for (int i = 0; i < X86_SLOTS; i++)
		{
			const X86Slot& slot = x86Slots[i];
			if (slot.inuse && slot.type == type && slot.reg == reg)
				return i;
		}
		return -1;
	}

	// The first eviction pass keeps registers whose value the block reads again.
	bool ReadAgainLater(const XmmSlot& slot)
	{
		// A negative register is a VU0 temporary of a macro instruction.
		if (curInstRegInfo == nullptr || slot.reg < 0)
			return false;
		switch (slot.type)
		{
			case XMMT_VF:
				return RegUsedAgain(curInstRegInfo->vf[slot.reg]);
			case XMMT_FPR:
				return RegUsedAgain(curInstRegInfo->fpr[slot.reg]);
			case XMMT_GPR:
				return RegUsedAgain(curInstRegInfo->gpr[slot.reg]);
			default:
				return false;
		}
	}

	void NotifyReleased(int xmm, std::uint8_t type)
	{
		if (type == XMMT_VF)
			mVUmacroReleaseXMMHook(xmm);
	}

	void EmitLoadVf(int xmm, int vf)
	{
		if (vf == 33)
			EmitMovssLoad(XmmRegister(xmm), RecHomes::Vu0Vector(vf));
		else
			EmitMovXmmLoad(MOVAPS, XmmRegister(xmm), RecHomes::Vu0Vector(vf));
	}

	void ClearConstBit(int gpr)
	{
		// Register 0 keeps its constant bit. HI (32) and LO (33) have none, and shifting a 32-bit
		// mask by their numbers would be undefined.
		if (gpr > 0 && gpr < 32)
			eeConstMask &= ~(1u << gpr);
	}
} // namespace

[[noreturn]] void recAllocatorFailure(const char* file, int line, const char* function, const char* message)
{
	ReportAssertionFailure(file, line, function, message);
	std::abort();
}

void _resetXMMregSlots()
{
	std::memset(xmmSlots, 0, sizeof(xmmSlots));
	xmmAllocCounter = 0;
}

// Only slots below maxreg are considered. The slot comes back with inuse at 0, so the caller must
// claim it before asking for another, or the same index is returned again.
int _getFreeXMMreg(std::uint32_t maxreg)
{
	const int count = static_cast<int>(maxreg < XMM_SLOTS ? maxreg : XMM_SLOTS);
	for (int i = 0; i < count; i++)
	{
		if (!xmmSlots[i].inuse)
			return i;
	}

	int victim = -1;
	// The first pass spares values that are read again; the second runs only if that left no
	// candidate. Needed slots are skipped in both. With stamps 7, 3 and 5, and the slot stamped 3
	// needed, the one stamped 5 is evicted.
	for (int pass = 0; pass < 2 && victim < 0; pass++)
	{
		std::uint16_t best = NO_VICTIM_STAMP;
		for (int i = 0; i < count; i++)
		{
			const XmmSlot& slot = xmmSlots[i];
			if (slot.needed || (pass == 0 && ReadAgainLater(slot)))
				continue;
			if (slot.counter < best)
			{
				best = slot.counter;
				victim = i;
			}
		}
	}
	if (victim < 0)
		recAllocatorFailure(__FILE__, __LINE__, "_getFreeXMMreg", "*OLVIX*: XMM Reg Allocation Error in _getFreeXMMreg()!");

	XmmSlot& slot = xmmSlots[victim];
	// The store has to be emitted while type and reg still name the old owner, because they select
	// its home in memory.
	if (IsDirty(slot))
		_writebackXMMreg(victim);
	const std::uint8_t type = slot.type;
	slot.mode = 0;
	slot.inuse = 0;
	NotifyReleased(victim, type);
	return victim;
}

// Hands out a register with no guest value behind it. Its mode is 0, so eviction stores nothing,
// and the needed mark is what keeps it through the current instruction.
int _allocScratchXMMreg(int kind)
{
	const int xmm = _getFreeXMMreg(XMM_SLOTS);
	XmmSlot& slot = xmmSlots[xmm];
	slot.inuse = 1;
	slot.type = XMMT_TEMP;
	slot.reg = 0;
	slot.mode = 0;
	slot.needed = 1;
	Stamp(slot);
	XmmDataKinds()[xmm] = kind == 1 ? DATA_KIND_FLOAT : DATA_KIND_INTEGER;
	return xmm;
}

// An EE register can be known in three places: 128 bits in an XMM register, the low 64 bits in a
// general register, and a compile-time constant. This method merges the newest low half into the
// XMM copy on a read, and on a write retires the other two so that they can't be used as current.
int _allocGPRtoXMMreg(int gpr, int mode)
{
	const int x86reg = _checkX86reg(X86T_GPR, gpr, ACCESS_READ);

	const int existing = FindXmm(XMMT_GPR, gpr);
	if (existing >= 0)
	{
		XmmSlot& slot = xmmSlots[existing];
		if ((mode & ACCESS_READ) && !(slot.mode & (ACCESS_READ | ACCESS_WRITE)))
			ReportAssertionFailure(__FILE__, __LINE__, "_allocGPRtoXMMreg", "Somehow ended up with an allocated register without mode");
		// A write through the XMM register makes the general copy and the known constant stale, so
		// both go even though the slot itself is reused.
		if (mode & ACCESS_WRITE)
		{
			if (x86reg >= 0)
				_discardX86reg(x86reg);
			ClearConstBit(gpr);
		}
		Stamp(slot);
		slot.needed = 1;
		slot.mode |= static_cast<std::uint8_t>(mode);
		return existing;
	}

	const int xmm = _getFreeXMMreg(XMM_SLOTS);
	XmmSlot& slot = xmmSlots[xmm];
	slot.inuse = 1;
	slot.type = XMMT_GPR;
	slot.reg = static_cast<std::int8_t>(gpr);
	slot.mode = static_cast<std::uint8_t>(mode);
	slot.needed = 1;
	Stamp(slot);
	XmmDataKinds()[xmm] = DATA_KIND_INTEGER;

	if (mode & ACCESS_READ)
	{
		const RegisterOperand reg = XmmRegister(xmm);
		if (gpr == 0)
		{
			PXOR.EmitRegRegReg(reg, reg, reg);
		}
		else if (eeIsConstGPR(gpr))
		{
			// The upper half comes from memory, the low half is the constant; the slot is dirty so
			// that the constant reaches memory with the next write-back.
			EmitMovXmmLoad(MOVDQA, reg, RecHomes::EeGpr(gpr, 16));
			// rax is free to carry the constant because _isX86regAllocatable never offers it to a
			// slot. Only the low 64 bits are replaced: memory holding {H, L} and the constant 5
			// give {H, 5}.
			EmitMovRegImm64(rax, static_cast<std::int64_t>(eeConstRegs[gpr]));
			EmitPinsr(reg, rax, 0);
			slot.mode |= ACCESS_WRITE;
			eeConstStoredMask |= 1u << gpr;
			if (x86reg >= 0)
				x86Slots[x86reg].inuse = 0;
		}
		else
		{
			EmitMovXmmLoad(MOVDQA, reg, RecHomes::EeGpr(gpr, 16));
			if (x86reg >= 0 && (x86Slots[x86reg].mode & ACCESS_WRITE))
			{
				// The general register holds a newer low half.
				EmitPinsr(reg, X86Register64(x86reg), 0);
				_discardX86reg(x86reg);
				slot.mode |= ACCESS_WRITE;
			}
		}
	}

	// This follows the read because the read path tests the constant bit; clearing it earlier
	// would load an old low half from memory for a read-and-write request.
	if (mode & ACCESS_WRITE)
	{
		ClearConstBit(gpr);
		// The read path may already have given this general register up, so its owner is checked
		// again before it is discarded.
		if (x86reg >= 0 && x86Slots[x86reg].inuse && x86Slots[x86reg].type == X86T_GPR && x86Slots[x86reg].reg == gpr)
			_discardX86reg(x86reg);
	}
	return xmm;
}

namespace
{
	// Serves FPU registers and the accumulator alike: a hit is reused, a miss takes a new slot,
	// and the value is loaded only when the mode asks for a read.
	int AllocFpuValue(XmmSlotType type, int reg, int mode)
	{
		// There is one accumulator: its slot is found by type alone.
		const int existing = type == XMMT_FPACC ? FindXmmOfType(XMMT_FPACC) : FindXmm(type, reg);
		const MemoryOperand home = type == XMMT_FPACC ? RecHomes::FpuAcc() : RecHomes::Fpr(reg);
		if (existing >= 0)
		{
			XmmSlot& slot = xmmSlots[existing];
			// A slot taken for writing alone doesn't count as readable until _clearNeededXMMregs
			// adds the read bit. A read requested before then loads the memory value into the
			// register.
			if ((mode & ACCESS_READ) && !(slot.mode & ACCESS_READ))
			{
				EmitMovssLoad(XmmRegister(existing), home);
				slot.mode |= ACCESS_READ;
			}
			Stamp(slot);
			slot.needed = 1;
			slot.mode |= static_cast<std::uint8_t>(mode);
			return existing;
		}

		const int xmm = _getFreeXMMreg(XMM_SLOTS);
		XmmSlot& slot = xmmSlots[xmm];
		slot.inuse = 1;
		slot.type = type;
		slot.reg = static_cast<std::int8_t>(type == XMMT_FPACC ? 0 : reg);
		slot.mode = static_cast<std::uint8_t>(mode);
		slot.needed = 1;
		Stamp(slot);
		XmmDataKinds()[xmm] = DATA_KIND_FLOAT;
		if (mode & ACCESS_READ)
			EmitMovssLoad(XmmRegister(xmm), home);
		return xmm;
	}
} // namespace

int _allocFPRtoXMMreg(int fpr, int mode)
{
	return AllocFpuValue(XMMT_FPR, fpr, mode);
}

int _allocFPACCtoXMMreg(int mode)
{
	return AllocFpuValue(XMMT_FPACC, 0, mode);
}

int _allocVFtoXMMreg(int vf, int mode)
{
	// Mode 0 skips the search, so each such request gets a fresh slot even when the same number is
	// already held; nothing is loaded and nothing will be stored.
	if (mode != 0)
	{
		const int existing = FindXmm(XMMT_VF, vf);
		if (existing >= 0)
		{
			Stamp(xmmSlots[existing]);
			xmmSlots[existing].mode |= static_cast<std::uint8_t>(mode);
			return existing;
		}
	}

	const int xmm = _getFreeXMMreg(VF_MAX_XMM);
	XmmSlot& slot = xmmSlots[xmm];
	slot.inuse = 1;
	slot.type = XMMT_VF;
	Stamp(slot);
	slot.needed = 1;
	slot.reg = static_cast<std::int8_t>(vf);
	slot.mode = static_cast<std::uint8_t>(mode);
	XmmDataKinds()[xmm] = DATA_KIND_FLOAT;
	if (mode & ACCESS_READ)
		EmitLoadVf(xmm, vf);
	return xmm;
}

// Binds a particular register without emitting a load and without a new stamp. When freeFirst is
// false the previous owner is overwritten with no write-back, so any dirty value must have been
// dealt with beforehand.
void _assignXMMreg(int xmm, int type, int reg, int mode, bool freeFirst)
{
	XmmSlot& slot = xmmSlots[xmm];
	if (freeFirst && slot.inuse)
		_releaseXMMreg(xmm);
	slot.inuse = 1;
	slot.type = static_cast<std::uint8_t>(type);
	slot.reg = static_cast<std::int8_t>(reg);
	slot.mode = static_cast<std::uint8_t>(mode);
	slot.needed = 1;
}

int _checkXMMreg(int type, int reg, int mode)
{
	const int xmm = FindXmm(type, reg);
	if (xmm < 0)
		return -1;
	XmmSlot& slot = xmmSlots[xmm];
	if (type == XMMT_GPR)
	{
		if ((mode & ACCESS_READ) && !(slot.mode & (ACCESS_READ | ACCESS_WRITE)))
			ReportAssertionFailure(__FILE__, __LINE__, "_checkXMMreg", "Somehow ended up with an allocated xmm without mode");
		// A write to an EE register takes the full allocation path, which finds this same slot and
		// also drops the general copy and the constant bit.
		if (mode & ACCESS_WRITE)
			return _allocGPRtoXMMreg(reg, mode);
	}
	slot.mode |= static_cast<std::uint8_t>(mode);
	Stamp(slot);
	slot.needed = 1;
	return xmm;
}

// Every bit in mode must be set, so asking for read and write fails on a slot that has only one of
// them. The query neither stamps the slot nor marks it as needed.
bool _isXMMregHeldWithMode(int type, int reg, int mode)
{
	const int xmm = FindXmm(type, reg);
	return xmm >= 0 && (xmmSlots[xmm].mode & mode) == mode;
}

namespace
{
	void SetNeededXmm(int xmm)
	{
		if (xmm < 0)
			return;
		Stamp(xmmSlots[xmm]);
		xmmSlots[xmm].needed = 1;
	}
} // namespace

void _setNeededGPRinXMMreg(int gpr)
{
	SetNeededXmm(FindXmm(XMMT_GPR, gpr));
}

void _setNeededFPRinXMMreg(int fpr)
{
	SetNeededXmm(FindXmm(XMMT_FPR, fpr));
}

void _setNeededFPACCinXMMreg()
{
	SetNeededXmm(FindXmmOfType(XMMT_FPACC));
}

void _clearNeededXMMregs()
{
	for (XmmSlot& slot : xmmSlots)
	{
		slot.needed = 0;
		// Once the instruction is done, a written register holds the current value. Without the
		// read bit, the next read through AllocFpuValue would load the older memory value over it.
		if (slot.inuse && (slot.mode & ACCESS_WRITE))
			slot.mode |= ACCESS_READ;
	}
}

// Emits the store alone and leaves the slot's mode untouched; callers clear the write bit or free
// the slot. Scratch slots have no home, so they fall through to the default.
void _writebackXMMreg(int xmm)
{
	const XmmSlot& slot = xmmSlots[xmm];
	const RegisterOperand reg = XmmRegister(xmm);
	switch (slot.type)
	{
		case XMMT_GPR:
			EmitMovXmmStore(MOVDQA, RecHomes::EeGpr(slot.reg, 16), reg);
			break;
		case XMMT_FPR:
			EmitMovssStore(RecHomes::Fpr(slot.reg), reg);
			break;
		case XMMT_FPACC:
			EmitMovssStore(RecHomes::FpuAcc(), reg);
			break;
		case XMMT_VF:
			// VF0 is constant: nothing to store.
			if (slot.reg == 33)
				EmitMovssStore(RecHomes::Vu0Vector(33), reg);
			else if (slot.reg != 0)
				EmitMovXmmStore(MOVAPS, RecHomes::Vu0Vector(slot.reg), reg);
			break;
		default:
			break;
	}
}

void _flushXMMreg(int xmm)
{
	XmmSlot& slot = xmmSlots[xmm];
	if (!IsDirty(slot))
		return;
	_writebackXMMreg(xmm);
	// The register stays assigned and readable, but with the write bit gone a later release or
	// eviction won't store it a second time.
	slot.mode = static_cast<std::uint8_t>((slot.mode & ~(ACCESS_READ | ACCESS_WRITE)) | ACCESS_READ);
}

void _flushAllXMMregs()
{
	for (int i = 0; i < XMM_SLOTS; i++)
		_flushXMMreg(i);
}

// Stores a dirty value and then frees the slot, whereas _discardXMMreg frees it with no store and
// so loses whatever memory doesn't have yet.
void _releaseXMMreg(int xmm)
{
	XmmSlot& slot = xmmSlots[xmm];
	if (!slot.inuse)
		return;
	if (slot.mode & ACCESS_WRITE)
		_writebackXMMreg(xmm);
	slot.mode = 0;
	slot.inuse = 0;
	NotifyReleased(xmm, slot.type);
}

void _discardXMMreg(int xmm)
{
	XmmSlot& slot = xmmSlots[xmm];
	if (!slot.inuse)
		return;
	slot.mode = 0;
	slot.inuse = 0;
	NotifyReleased(xmm, slot.type);
}

void _releaseAllVFXMMregs()
{
	for (int i = 0; i < XMM_SLOTS; i++)
	{
		if (HoldsVu0Register(xmmSlots[i]))
			_releaseXMMreg(i);
	}
}

void _releaseAllVU0regs()
{
	_releaseAllVFXMMregs();
	// COP2 macro instructions leave VI registers in general registers too.
	for (int i = 0; i < X86_SLOTS; i++)
	{
		if (HoldsVu0Register(x86Slots[i]))
			_releaseX86reg(i);
	}
}

// Dropping clears inuse alone, so a dirty value is abandoned. Skipping the release hook changes
// nothing here, since NotifyReleased acts only on VU0 vector slots.
void _deleteGPRinXMMreg(int gpr, int kind)
{
	const int xmm = FindXmm(XMMT_GPR, gpr);
	if (xmm < 0)
		return;
	ApplyDeleteKind(
		kind, [&] { _flushXMMreg(xmm); }, [&] { _releaseXMMreg(xmm); }, [&] { xmmSlots[xmm].inuse = 0; });
}

void _deleteFPRinXMMreg(int fpr, int kind)
{
	const int xmm = FindXmm(XMMT_FPR, fpr);
	if (xmm < 0)
		return;
	// A flush-and-free of an FPU register is its release: the slot leaves without a mode.
	const int effective = kind == DELETE_FLUSH_AND_FREE ? DELETE_FREE : kind;
	ApplyDeleteKind(
		effective, [&] { _flushXMMreg(xmm); }, [&] { _releaseXMMreg(xmm); }, [&] { xmmSlots[xmm].inuse = 0; });
}

namespace
{
	// The general-register counterpart for both the EE and the IOP; the type keeps their equal
	// register numbers apart. A flush leaves the slot readable, with every other mode bit cleared.
	void DeleteInX86(int type, int gpr, int kind)
	{
		const int x86reg = FindX86(type, gpr);
		if (x86reg < 0)
			return;
		X86Slot& slot = x86Slots[x86reg];
		const auto flush = [&] {
			if (slot.mode & ACCESS_WRITE)
			{
				_writebackX86reg(x86reg);
				slot.mode = ACCESS_READ;
			}
		};
		ApplyDeleteKind(kind, flush, [&] { _releaseX86reg(x86reg); }, [&] { slot.inuse = 0; });
	}

	void SetNeededX86(int type, int gpr)
	{
		const int x86reg = FindX86(type, gpr);
		if (x86reg < 0)
			return;
		x86Slots[x86reg].counter = x86AllocCounter++;
		x86Slots[x86reg].needed = 1;
	}
} // namespace

void _setNeededGPRinX86reg(int gpr)
{
	SetNeededX86(X86T_GPR, gpr);
}

void _setNeededIopGPRinX86reg(int gpr)
{
	SetNeededX86(X86T_IOPGPR, gpr);
}

void _deleteGPRinX86reg(int gpr, int kind)
{
	DeleteInX86(X86T_GPR, gpr, kind);
}

void _deleteIopGPRinX86reg(int gpr, int kind)
{
	DeleteInX86(X86T_IOPGPR, gpr, kind);
}

// A value already in a register is used as it is; a new slot is claimed only when the current
// instruction's record favours one. Otherwise -1 reports that no register was assigned.
int _tryAllocGPRinXMMreg(int gpr, int mode)
{
	const int xmm = _checkXMMreg(XMMT_GPR, gpr, mode);
	if (xmm >= 0)
		return xmm;
	if (curInstRegInfo != nullptr && RegPrefersXmm(curInstRegInfo->gpr[gpr]))
		return _allocGPRtoXMMreg(gpr, mode);
	return -1;
}

int _tryAllocFPRinXMMreg(int fpr, int mode)
{
	const int xmm = _checkXMMreg(XMMT_FPR, fpr, mode);
	if (xmm >= 0)
		return xmm;
	if (curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->fpr[fpr]))
		return _allocFPRtoXMMreg(fpr, mode);
	return -1;
}

int _tryAllocGPRinX86reg(int gpr, int mode)
{
	const int x86reg = _checkX86reg(X86T_GPR, gpr, mode);
	if (x86reg >= 0)
		return x86reg;
	if (curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->gpr[gpr]))
		return _claimX86reg(X86T_GPR, gpr, mode);
	return -1;
}

int _tryAllocVIinX86reg(int vi, int mode)
{
	const int x86reg = _checkX86reg(X86T_VI, vi, mode);
	if (x86reg >= 0)
		return x86reg;
	// The extra flag goes only to a new claim; a register that already holds this VI is accepted
	// wherever it sits.
	if (curInstRegInfo != nullptr && RegUsedAgain(curInstRegInfo->vi[vi]))
		return _claimX86reg(X86T_VI, vi, mode | ACCESS_NO_VU_RESERVED);
	return -1;
}

bool _isX86regCallerSaved(int r)
{
	// These are the volatile general registers of the Windows x64 convention: a value left in one
	// of them doesn't survive a host call, while rsi and rdi do.
	return r == rax.id || r == rcx.id || r == rdx.id || (r >= r8.id && r <= r11.id);
}

bool _isX86regAllocatable(int r)
{
	// rax, rcx and rdx are scratch of generated code; rcx and rdx also carry the first two
	// arguments of host calls.
	if (r == rax.id || r == rcx.id || r == rdx.id || r == argReg1.id || r == argReg2.id || r == rsp.id)
		return false;
	// Fast memory counts only when the EE recompiler is on as well. Exactly one of rbp and the
	// third argument register is ruled out by it, so the answer changes with the configuration.
	const OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;
	const bool fastmem = options.EnableEE && options.EnableFastmem;
	// With fast memory rbp holds the fast-memory base and the third argument register is free.
	if (r == argReg3.id && !fastmem)
		return false;
	if (r == rbp.id && fastmem)
		return false;
	if (r == rbx.id && GetBaseRegisterAddress() != 0)
		return false;
	return r >= 0 && r < X86_SLOTS;
}

void _clearInstRegInfo(InstRegInfo* info)
{
	// The overall clear has to come first, or it would wipe the live marks. It also sets each
	// access type to 0, which _addInstRegAccess takes as an empty entry.
	std::memset(info, 0, sizeof(*info));
	std::memset(info->gpr, REG_LIVE, sizeof(info->gpr));
	std::memset(info->fpr, REG_LIVE, sizeof(info->fpr));
	std::memset(info->vf, REG_LIVE, sizeof(info->vf));
	std::memset(info->vi, REG_LIVE, sizeof(info->vi));
}

// The result is a distance counted from 1, which leaves 0 free to mean no access: a match in
// first[0] gives 1, one in first[2] gives 3. Reads and writes count alike.
int _findInstRegAccess(const InstRegInfo* first, int count, int type, int reg)
{
	for (int i = 0; i < count; i++)
	{
		const InstRegInfo& info = first[i];
		for (int w = 0; w < 3; w++)
		{
			if (info.writeType[w] == type && info.writeReg[w] == reg)
				return i + 1;
		}
		for (int r = 0; r < 4; r++)
		{
			if (info.readType[r] == type && info.readReg[r] == reg)
				return i + 1;
		}
	}
	return 0;
}

// Takes the first empty entry and doesn't merge duplicates. There is room for three writes and
// four reads; an access beyond that leaves the record unchanged.
void _addInstRegAccess(InstRegInfo* info, std::uint8_t type, std::uint8_t reg, bool isWrite)
{
	std::uint8_t* const types = isWrite ? info->writeType : info->readType;
	std::uint8_t* const regs = isWrite ? info->writeReg : info->readReg;
	const int entries = isWrite ? 3 : 4;
	for (int i = 0; i < entries; i++)
	{
		if (types[i] == 0)
		{
			types[i] = type;
			regs[i] = reg;
			return;
		}
	}
}
