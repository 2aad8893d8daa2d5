// The x86 general-register allocator, shared by the EE and IOP recompilers and COP2 macro code.

#include "core/x86/iCore.h"

#include "common/Assertions.h"
#include "common/emitter/x86Emitter.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/microVU_Macro.h"

#include <cstring>

using namespace x86Emitter;

// One record per host register. An ACCESS_WRITE bit in mode means the register is newer than its
// memory home, needed pins it against eviction for the current instruction, and counter orders the
// slots by last use. Code that changes a slot must keep these in step with the instructions
// already emitted.
X86Slot x86Slots[X86_SLOTS];
std::uint16_t x86AllocCounter;
// Where the next search for a free register begins.
std::uint32_t x86NextProbe;

namespace
{
	// Restricts which register may be chosen but says nothing about its contents, so it is
	// stripped before a mode is stored in a slot.
	constexpr int REQUEST_ONLY_BITS = ACCESS_CALLEE_SAVED;
	// The highest xmm register that is caller-saved under the calling convention of generated code.
	constexpr int LAST_CALLER_SAVED_XMM = 5;

	bool Usable(int r, int mode)
	{
		if (!_isX86regAllocatable(r))
			return false;
		if ((mode & ACCESS_CALLEE_SAVED) && _isX86regCallerSaved(r))
			return false;
		if ((mode & ACCESS_NO_VU_RESERVED) && mVUisReservedX86reg(r))
			return false;
		return true;
	}

	int FindSlot(int type, int reg)
	{
		for (int i = 0; i < X86_SLOTS; i++)
		{
			if (x86Slots[i].inuse && x86Slots[i].type == type && x86Slots[i].reg == reg)
				return i;
		}
		return -1;
	}

	// Only VI slots are reported to the macro-mode code, and the callers do so after marking the
	// slot free.
	void NotifyReleased(int x86reg, std::uint8_t type)
	{
		if (type == X86T_VI)
			mVUmacroReleaseX86Hook(x86reg);
	}

	void ClearEeConst(int reg)
	{
		// Register 0 stays a known constant for good. The upper bound keeps indices from 32 on out
		// of the 32-bit mask.
		if (reg > 0 && reg < 32)
			eeConstMask &= ~(1u << reg);
	}

	void ClearIopConst(int reg)
	{
		if (reg > 0 && reg < 32)
			iopConstRegMask &= ~(1u << reg);
	}

	void Touch(X86Slot& slot, int mode)
	{
		// Modes accumulate, so a register claimed for reading and later for writing ends up with
		// both bits.
		slot.mode |= static_cast<std::uint8_t>(mode & ~REQUEST_ONLY_BITS);
		slot.counter = x86AllocCounter++;
		slot.needed = 1;
	}
} // namespace

// Forgets the cached values without emitting stores, so anything dirty must have been written back
// beforehand.
void _resetX86regSlots()
{
	std::memset(x86Slots, 0, sizeof(x86Slots));
	x86AllocCounter = 0;
	x86NextProbe = 0;
}

int _getFreeX86reg(int mode)
{
	// The search resumes after the last register handed out, which spreads allocations and leaves
	// recently freed registers alone for longer.
	for (int k = 0; k < X86_SLOTS; k++)
	{
		const int r = static_cast<int>((x86NextProbe + k) & 15);
		if (x86Slots[r].inuse || !Usable(r, mode))
			continue;
		x86NextProbe = static_cast<std::uint32_t>((r + 1) & 15);
		return r;
	}

	// No usable register is free, so one is evicted: a temporary if there is one, otherwise the
	// least recently used that is not pinned. With counters 12, 9 and 15, the slot with 9 goes.
	int victim = -1;
	for (int r = 0; r < X86_SLOTS; r++)
	{
		const X86Slot& slot = x86Slots[r];
		if (!Usable(r, mode) || slot.needed)
			continue;
		// A temporary costs nothing to give up.
		if (slot.type == X86T_TEMP)
		{
			victim = r;
			break;
		}
		if (victim < 0 || slot.counter < x86Slots[victim].counter)
			victim = r;
	}
	// Reached when every usable register is pinned. The code below indexes with victim, so it
	// relies on this call not returning.
	if (victim < 0)
		recAllocatorFailure(__FILE__, __LINE__, "_getFreeX86reg", "x86 register allocation error");

	X86Slot& slot = x86Slots[victim];
	if (slot.inuse && (slot.mode & ACCESS_WRITE))
	{
		_writebackX86reg(victim);
		slot.mode &= ~ACCESS_WRITE;
	}
	slot.inuse = 0;
	NotifyReleased(victim, slot.type);
	return victim;
}

int _claimX86reg(int type, int reg, int mode)
{
	int xmm = -1;
	// An EE register may also be cached in an xmm register, which can be newer than memory.
	if (type == X86T_GPR)
		xmm = _checkXMMreg(XMMT_GPR, reg, 0);

	// Temporaries and VI requests with a negative index have no identity to match, so they get a
	// fresh slot.
	const bool shared = type != X86T_TEMP && !(type == X86T_VI && reg < 0);
	const int existing = shared ? FindSlot(type, reg) : -1;
	if (existing >= 0)
	{
		// A write makes the recorded constant and the xmm copy stale, so both are given up. A hit
		// emits no load, since the value is already in the register.
		if (type == X86T_GPR && (mode & ACCESS_WRITE))
		{
			ClearEeConst(reg);
			if (xmm >= 0)
				_releaseXMMreg(xmm);
		}
		else if (type == X86T_IOPGPR && (mode & ACCESS_WRITE))
		{
			ClearIopConst(reg);
		}
		Touch(x86Slots[existing], mode);
		return existing;
	}

	const int x86reg = _getFreeX86reg(mode);
	X86Slot& slot = x86Slots[x86reg];
	slot.type = static_cast<std::uint8_t>(type);
	slot.reg = static_cast<std::int8_t>(reg);
	slot.mode = static_cast<std::uint8_t>(mode & ~REQUEST_ONLY_BITS);
	slot.counter = x86AllocCounter++;
	slot.needed = 1;
	slot.inuse = 1;

	if (mode & ACCESS_READ)
	{
		const RegisterOperand reg64 = X86Register64(x86reg);
		const RegisterOperand reg32 = X86Register32(x86reg);
		switch (type)
		{
			case X86T_GPR:
				if (reg == 0)
				{
					EmitAluRegReg(XOR, reg32, reg32);
				}
				else if (xmm >= 0)
				{
					// The low 64 bits come from the xmm copy. If that copy is dirty it is then
					// released, so that two caches do not both claim the newest value.
					EmitMovdFromXmm(reg64, XmmRegister(xmm));
					if (xmmSlots[xmm].mode & ACCESS_WRITE)
						_releaseXMMreg(xmm);
				}
				else if (eeIsConstGPR(reg))
				{
					// The register now carries the constant to memory.
					EmitMovRegImm64(reg64, static_cast<std::int64_t>(eeConstRegs[reg]));
					// The constant counts as stored because the slot is now marked dirty and its
					// later write-back puts the value in memory.
					eeConstStoredMask |= 1u << reg;
					slot.mode |= ACCESS_WRITE;
				}
				else
				{
					EmitMovLoad(reg64, RecHomes::EeGpr(reg, 8));
				}
				break;
			case X86T_FPRC:
				EmitMovLoad(reg32, RecHomes::FpuControl(reg));
				break;
			case X86T_VI:
				EmitMovExtend16Load(MOVZX, reg32, RecHomes::Vu0Integer(reg));
				break;
			case X86T_IOPGPR:
				if (reg == 0)
				{
					EmitAluRegReg(XOR, reg32, reg32);
				}
				else if (reg < 32 && (iopConstRegMask & (1u << reg)))
				{
					EmitMovRegImm(reg32, static_cast<std::int32_t>(iopConstRegValues[reg]));
					// Same hand-over as for EE constants: the dirty slot takes on the duty of
					// writing the value.
					iopConstFlushedMask |= 1u << reg;
					slot.mode |= ACCESS_WRITE;
				}
				else
				{
					EmitMovLoad(reg32, RecHomes::IopGpr(reg));
				}
				break;
			default:
				recAllocatorFailure(__FILE__, __LINE__, "_claimX86reg", "x86 register slot of this type cannot be read");
		}
	}

	// This must follow the load. A claim for both reading and writing still needs the old constant
	// or xmm copy to fill the register.
	if (type == X86T_GPR && (mode & ACCESS_WRITE))
	{
		ClearEeConst(reg);
		if (xmm >= 0)
			_releaseXMMreg(xmm);
	}
	else if (type == X86T_IOPGPR && (mode & ACCESS_WRITE))
	{
		ClearIopConst(reg);
	}
	return x86reg;
}

// Returns -1 when the value is not cached and loads nothing in that case. A write to an EE
// register goes through _claimX86reg, which also drops the constant and the xmm copy.
int _checkX86reg(int type, int reg, int mode)
{
	const int x86reg = FindSlot(type, reg);
	if (x86reg < 0)
		return -1;
	X86Slot& slot = x86Slots[x86reg];
	if ((type == X86T_GPR || type == X86T_IOPGPR) && (mode & ACCESS_READ) && !(slot.mode & ACCESS_READ))
		ReportAssertionFailure(__FILE__, __LINE__, "_checkX86reg", "Somehow ended up with an allocated x86 without mode");
	if (mode & ACCESS_WRITE)
	{
		if (type == X86T_GPR)
			return _claimX86reg(X86T_GPR, reg, mode);
		if (type == X86T_IOPGPR)
			ClearIopConst(reg);
	}
	Touch(slot, mode);
	return x86reg;
}

bool _isX86regHeldWithMode(int type, int reg, int mode)
{
	const int x86reg = FindSlot(type, reg);
	// Every requested mode bit must be present, so asking for read and write fails on a slot that
	// is only read.
	return x86reg >= 0 && (x86Slots[x86reg].mode & mode) == mode;
}

// Pins a cached register and refreshes its age without changing its mode; it does nothing if the
// value is not cached.
void _addNeededX86reg(int type, int reg)
{
	for (X86Slot& slot : x86Slots)
	{
		if (slot.inuse && slot.type == type && slot.reg == reg)
		{
			slot.counter = x86AllocCounter++;
			slot.needed = 1;
		}
	}
}

void _clearX86regsNeeded()
{
	for (X86Slot& slot : x86Slots)
	{
		// A register written by the finished instruction now holds a valid value, so later
		// instructions may read it. This has to happen before needed is cleared, because that flag
		// selects the slots.
		if (slot.needed && slot.inuse && (slot.mode & ACCESS_WRITE))
			slot.mode |= ACCESS_READ;
		slot.needed = 0;
	}
}

void _releaseX86reg(int x86reg)
{
	X86Slot& slot = x86Slots[x86reg];
	if (!slot.inuse)
		return;
	// The store is emitted while the slot still describes its guest register; the slot is freed
	// afterwards.
	if (slot.mode & ACCESS_WRITE)
	{
		_writebackX86reg(x86reg);
		slot.mode &= ~ACCESS_WRITE;
	}
	slot.inuse = 0;
	NotifyReleased(x86reg, slot.type);
}

void _releaseX86regOperand(RegisterOperand reg)
{
	// Operands without a valid host register number are ignored.
	if (reg.id >= 0 && reg.id < X86_SLOTS)
		_releaseX86reg(reg.id);
}

// Frees the register without a store, so a dirty value is lost. Suited to temporaries and to
// values about to be replaced.
void _discardX86reg(int x86reg)
{
	X86Slot& slot = x86Slots[x86reg];
	if (!slot.inuse)
		return;
	slot.inuse = 0;
	NotifyReleased(x86reg, slot.type);
}

// Emits the store at the width of the guest register: 64 bits for EE registers, 16 for VI, 32 for
// the others. The dirty bit is left set for the caller to clear.
void _writebackX86reg(int x86reg)
{
	const X86Slot& slot = x86Slots[x86reg];
	switch (slot.type)
	{
		case X86T_GPR:
			EmitMovStore(RecHomes::EeGpr(slot.reg, 8), X86Register64(x86reg));
			break;
		case X86T_FPRC:
			EmitMovStore(RecHomes::FpuControl(slot.reg), X86Register32(x86reg));
			break;
		case X86T_VI:
			EmitMovStore(RecHomes::Vu0Integer(slot.reg), RegisterOperand{2, x86reg});
			break;
		case X86T_PC:
			EmitMovStore(RecHomes::EePcWriteback(), X86Register32(x86reg));
			break;
		case X86T_IOPGPR:
			EmitMovStore(RecHomes::IopGpr(slot.reg), X86Register32(x86reg));
			break;
		case X86T_IOPPC:
			EmitMovStore(RecHomes::IopPcWriteback(), X86Register32(x86reg));
			break;
		// Temporaries have no memory home, so one claimed with ACCESS_WRITE must be given up
		// through _discardX86reg, not released.
		default:
			recAllocatorFailure(__FILE__, __LINE__, "_writebackX86reg", "x86 register slot of this type cannot be written back");
	}
}

void _writebackAllX86regs()
{
	for (int i = 0; i < X86_SLOTS; i++)
	{
		X86Slot& slot = x86Slots[i];
		if (slot.inuse && (slot.mode & ACCESS_WRITE))
		{
			_writebackX86reg(i);
			// The register now matches memory, so it stays cached as a clean, readable copy.
			slot.mode = ACCESS_READ;
		}
	}
}

void recFlushRegistersForCall(std::uint32_t flags)
{
	for (int i = 0; i < X86_SLOTS; i++)
	{
		const X86Slot& slot = x86Slots[i];
		if (!slot.inuse)
			continue;
		// Caller-saved registers are freed whatever the flags say, because the callee may
		// overwrite them. The flags extend this to registers that would survive the call.
		if (_isX86regCallerSaved(i) || ((flags & FLUSH_FREE_VU0) && slot.type == X86T_VI) ||
			((flags & FLUSH_FREE_NONTEMP_X86) && slot.type != X86T_TEMP) || ((flags & FLUSH_FREE_TEMP_X86) && slot.type == X86T_TEMP))
		{
			_releaseX86reg(i);
		}
	}

	for (int i = 0; i < XMM_SLOTS; i++)
	{
		const XmmSlot& slot = xmmSlots[i];
		if (!slot.inuse)
			continue;
		if (i <= LAST_CALLER_SAVED_XMM || (flags & FLUSH_FREE_XMM) || ((flags & FLUSH_FREE_VU0) && slot.type == XMMT_VF))
			_releaseXMMreg(i);
	}

	// Runs after the releases, so it covers just the registers that stay allocated, bringing
	// memory up to date for a callee that reads guest state.
	if (flags & FLUSH_FLUSH_ALLOCATED)
		_writebackAllX86regs();
	if (flags & FLUSH_FLUSH_XMM)
		_flushAllXMMregs();
	if (flags & FLUSH_CONSTANT_REGS)
		_flushAllConstGPRs(true);

	// recPcStored keeps a second call from emitting the same store again. The value is fixed at
	// compile time, so an immediate is enough.
	if ((flags & FLUSH_PC) && !recPcStored)
	{
		MemoryOperand pc = MakeIndirect(&cpuRegs.pc);
		pc.operandSize = 4;
		EmitMovStoreImm(pc, static_cast<std::int32_t>(eeRecPc));
		recPcStored = true;
	}
	if ((flags & FLUSH_CODE) && !recCodeStored)
	{
		MemoryOperand code = MakeIndirect(&cpuRegs.code);
		code.operandSize = 4;
		EmitMovStoreImm(code, static_cast<std::int32_t>(cpuRegs.code));
		recCodeStored = true;
	}
}

// Writes back registers and constants while leaving the x86 slots allocated, so later code can go
// on using them as clean copies.
void recFlushAllRegisters()
{
	_flushAllXMMregs();
	_writebackAllX86regs();
	_flushAllConstGPRs(false);
}
