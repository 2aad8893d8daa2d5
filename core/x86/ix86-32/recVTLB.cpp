// Recompiled EE memory accesses: the dispatcher stubs, the slow path through the virtual map, the
// fast-memory forms with their backpatch records, and the accesses at addresses known while
// compiling.

#include "core/x86/ix86-32/recVTLB.h"

#include "common/Assertions.h"
#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900.h"

#include <bit>
#include <cstring>

using namespace x86Emitter;

std::uint8_t* vtlbDispatcherArea = nullptr;
RecBackpatchCallRecord RecBackpatchCalls = {};

namespace
{
	// A JMP rel32 must fit over every fast-memory access.
	constexpr std::uint32_t FASTMEM_ACCESS_SIZE = 5;
	constexpr std::uint32_t DIRECTION_STRIDE = 256;
	constexpr std::uint32_t SIZE_STRIDE = 32;
	constexpr std::uint32_t SIGNED_OFFSET = 160;
	// Home area plus the realignment of a stub entered by CALL; a 128-bit write adds the 16-byte
	// slot that carries its value by address (a by-value vector argument is passed by reference).
	constexpr std::int32_t STUB_FRAME = 40;
	constexpr std::int32_t STUB_FRAME_QUAD_WRITE = 56;
	constexpr std::int32_t HOME_AREA = 32;
	// The frame of a direct 128-bit write call from compiled code, whose rsp is 16-byte aligned.
	constexpr std::int32_t QUAD_WRITE_CALL_FRAME = 48;
	constexpr std::uint8_t INT3 = 0xCC;
	constexpr int LAST_CALLER_SAVED_XMM = 5;

	// MOV eax, eax: the register move the emitter leaves out as a no-op.
	void EmitZeroExtendEax()
	{
		constexpr std::uint8_t MOV_RM32_R32 = 0x89;
		constexpr std::uint8_t MODRM_EAX_EAX = 0xC0;
		EmitByte(MOV_RM32_R32);
		EmitByte(MODRM_EAX_EAX);
	}

	// Rows of the handler table by access size: log2(bits) - 3.
	std::uint32_t SizeIndex(std::uint32_t bits)
	{
		return static_cast<std::uint32_t>(std::countr_zero(bits)) - 3;
	}

	const std::uint8_t* DispatcherFor(std::uint32_t bits, bool is_signed, bool load)
	{
		const std::uint32_t direction = load ? VTLB_READ : VTLB_WRITE;
		std::uint32_t offset = direction * DIRECTION_STRIDE + SizeIndex(bits) * SIZE_STRIDE;
		if (load && is_signed && bits < 64)
			offset += SIGNED_OFFSET;
		return vtlbDispatcherArea + offset;
	}

	// The guest pc of the instruction being compiled (a delay slot does not move eeRecPc first).
	std::uint32_t CurrentPc()
	{
		return recInDelaySlot ? eeRecPc : eeRecPc - 4;
	}

	RegisterOperand Sized(int reg, std::uint32_t bits)
	{
		return Detail::Resized(X86Register64(reg), bits / 8);
	}

	// An absolute host operand when rip or rbx reaches it (the code region lies within rip reach
	// of guest memory), else through `scratch`.
	MemoryOperand HostOperand(std::int64_t host, RegisterOperand scratch)
	{
		const std::int64_t here = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(GetOutputPointer()));
		// An instruction is at most 15 bytes: measure from both of its possible ends.
		const std::int64_t base = static_cast<std::int64_t>(GetBaseRegisterAddress());
		if ((FitsInt32(host - here) && FitsInt32(host - here - 16)) || (base != 0 && FitsInt32(host - base)))
			return MakeIndirect(static_cast<std::uint64_t>(host));
		EmitMovRegImm64(scratch, host);
		return MakeIndirectFromParts(scratch, noReg, 0, 0);
	}

	// The instruction of a load into dest from mem (general: extended to 64 bits as asked).
	void EmitLoadInstruction(std::uint32_t bits, bool is_signed, bool floating, int dest, const MemoryOperand& mem)
	{
		if (bits == 128)
		{
			EmitMovXmmLoad(MOVAPS, XmmRegister(dest), mem);
			return;
		}
		if (floating)
		{
			EmitMovssLoad(XmmRegister(dest), mem);
			return;
		}
		const RegisterOperand dest64 = X86Register64(dest);
		const RegisterOperand dest32 = X86Register32(dest);
		switch (bits)
		{
			case 8: EmitMovExtend8Load(is_signed ? MOVSX : MOVZX, is_signed ? dest64 : dest32, mem); break;
			case 16: EmitMovExtend16Load(is_signed ? MOVSX : MOVZX, is_signed ? dest64 : dest32, mem); break;
			case 32:
				if (is_signed)
					EmitMovsxdLoad(dest64, mem);
				else
					EmitMovLoad(dest32, mem);
				break;
			default: EmitMovLoad(dest64, mem); break;
		}
	}

	void EmitStoreInstruction(std::uint32_t bits, bool floating, int value, const MemoryOperand& mem)
	{
		if (bits == 128)
			EmitMovXmmStore(MOVAPS, mem, XmmRegister(value));
		else if (floating)
			EmitMovssStore(mem, XmmRegister(value));
		else
			EmitMovStore(mem, Sized(value, bits));
	}

	// The value of an 8 to 64-bit result in rax (xmm0 for 128 bits) into dest, extended as asked.
	void EmitMoveResult(std::uint32_t bits, bool is_signed, bool floating, int dest)
	{
		if (bits == 128)
		{
			EmitMovXmmXmm(MOVAPS, XmmRegister(dest), xmm0);
			return;
		}
		if (floating)
		{
			EmitMovdToXmm(XmmRegister(dest), eax);
			return;
		}
		const RegisterOperand dest64 = X86Register64(dest);
		const RegisterOperand dest32 = X86Register32(dest);
		switch (bits)
		{
			case 8: EmitMovExtend8RegReg(is_signed ? MOVSX : MOVZX, is_signed ? dest64 : dest32, al); break;
			case 16: EmitMovExtend16RegReg(is_signed ? MOVSX : MOVZX, is_signed ? dest64 : dest32, ax); break;
			case 32:
				if (is_signed)
					EmitMovsxdRegReg(dest64, eax);
				else
					EmitMovRegReg(dest32, eax);
				break;
			default: EmitMovRegReg(dest64, rax); break;
		}
	}

	int DefaultDestination(std::uint32_t bits, bool floating)
	{
		return (bits == 128 || floating) ? xmm0.id : rax.id;
	}

	int ChooseDestination(std::uint32_t bits, bool floating, VtlbDestination destination)
	{
		if (destination)
			return destination();
		if (bits == 128 || floating)
			_releaseXMMreg(xmm0.id);
		else
			_releaseX86regOperand(rax);
		return DefaultDestination(bits, floating);
	}

	// With the address in rcx (and a store's value in rdx or xmm1): the virtual-map lookup, the
	// direct access on a direct page, else the dispatcher of the page's handler. The result of a
	// load is in rax or xmm0, zero- or sign-extended to 64 bits as asked.
	void EmitLookupAndAccess(std::uint32_t bits, bool is_signed, bool load)
	{
		EmitMovRegReg(eax, ecx);
		EmitShiftRegImm(SHR, eax, VTLB_PAGE_BITS);
		const AddressOperand entry = MakeHostAddressOperand(r8, vtlbdata.vmap, AddressOperand{noReg, rax, 8, 0});
		EmitMovLoad(rax, MakeIndirectFromParts(entry.base, entry.index, entry.factor, entry.displacement));
		EmitAluRegReg(ADD, rcx, rax);
		const ForwardJump toHandler(1, Condition::S);

		const MemoryOperand direct = MakeIndirectFromParts(rcx, noReg, 0, 0);
		// Index 0 is rax, or xmm0 for 128 bits.
		if (load)
			EmitLoadInstruction(bits, is_signed, false, rax.id, direct);
		else
			EmitStoreInstruction(bits, false, bits == 128 ? xmm1.id : rdx.id, direct);
		const ForwardJump done(1, Condition::Always);

		toHandler.SetTarget(1);
		EmitRelativeCallOrJump(CALL, DispatcherFor(bits, is_signed, load));
		done.SetTarget(1);
	}

	// Puts the value of a store where the handlers take it: xmm1 for 128 bits, else rdx.
	void EmitPlaceStoreValue(std::uint32_t bits, bool floating, int value)
	{
		if (bits == 128)
		{
			_releaseXMMreg(xmm1.id);
			EmitMovXmmXmm(MOVAPS, xmm1, XmmRegister(value));
		}
		else if (floating)
		{
			_releaseX86regOperand(rdx);
			EmitMovdFromXmm(edx, XmmRegister(value));
		}
		else
		{
			_releaseX86regOperand(rdx);
			EmitMovRegReg(rdx, X86Register64(value));
		}
	}

	// The access through the virtual map; the address in `address` (zero-extended).
	void EmitSlowAccess(std::uint32_t bits, bool is_signed, bool floating, RegisterOperand address, bool load, int value)
	{
		recFlushRegistersForCall(FLUSH_NONE);
		_releaseX86regOperand(rcx);
		EmitMovRegReg(ecx, RegisterOperand{4, address.id});
		if (!load)
			EmitPlaceStoreValue(bits, floating, value);
		EmitLookupAndAccess(bits, is_signed, load);
	}

	std::uint32_t InUseMask(bool xmm)
	{
		std::uint32_t mask = 0;
		for (int i = 0; i < 16; i++)
		{
			if (xmm ? xmmSlots[i].inuse : x86Slots[i].inuse)
				mask |= 1u << i;
		}
		return mask;
	}

	// Pads the access that starts at `start` to the size of a JMP rel32 and records it.
	void FinishFastmemAccess(std::uint8_t* start, std::uint32_t bits, bool is_signed, bool load, bool floating,
		int address, int data)
	{
		while (GetOutputPointer() - start < static_cast<std::ptrdiff_t>(FASTMEM_ACCESS_SIZE))
			EmitNop();
		const bool dataInXmm = floating || bits == 128;
		std::uint32_t gprs = InUseMask(false);
		std::uint32_t xmms = InUseMask(true);
		// The value of a store lives on past the access even where no slot holds it.
		if (!load)
			(dataInXmm ? xmms : gprs) |= 1u << data;
		vtlb_AddBackpatchRecord(reinterpret_cast<std::uintptr_t>(start), static_cast<std::uint32_t>(GetOutputPointer() - start),
			CurrentPc(), gprs, xmms, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data),
			static_cast<std::uint8_t>(bits), is_signed, load, dataInXmm);
	}

	struct ConstTarget
	{
		bool direct;
		std::int64_t host;
		std::uint32_t handler;
		std::uint32_t physical;
	};

	ConstTarget Resolve(std::uint32_t address)
	{
		const std::int64_t entry = vtlbdata.vmap[address >> VTLB_PAGE_BITS];
		const std::int64_t host = static_cast<std::int64_t>(static_cast<std::uint64_t>(entry) + address);
		if (host >= 0)
			return {true, host, 0, 0};
		const std::uint32_t id = static_cast<std::uint32_t>(entry) & 0xFF;
		return {false, host, id, static_cast<std::uint32_t>(host) - id};
	}

	const void* HandlerOf(std::uint32_t bits, bool load, std::uint32_t id)
	{
		return vtlbdata.handlers[SizeIndex(bits)][load ? VTLB_READ : VTLB_WRITE][id];
	}

	// Compiled code runs with rsp 16-byte aligned: the slot above the home area is too.
	void EmitQuadWriteCall(const void* function)
	{
		EmitAluRegImm(SUB, rsp, QUAD_WRITE_CALL_FRAME);
		EmitMovXmmStore(MOVAPS, MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA), xmm1);
		EmitLea(rdx, MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA), true);
		EmitHostCall(function);
		EmitAluRegImm(ADD, rsp, QUAD_WRITE_CALL_FRAME);
	}

	int EmitLoadAtConst(std::uint32_t bits, bool is_signed, bool floating, std::uint32_t address, VtlbDestination destination)
	{
		ConstTarget target = Resolve(address);
		// INTC_STAT is polled in tight loops; unless the speed-up that watches those polls is on,
		// the word is read in place instead of through its handler.
		if (!target.direct && bits == 32 && target.physical == INTC_STAT && !CurrentConfig.Speedhacks.IntcStat)
		{
			target.direct = true;
			target.host = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&EEHardwareRegisters[INTC_STAT & (EE_HW_SIZE - 1)]));
		}
		if (target.direct)
		{
			const int dest = ChooseDestination(bits, floating, destination);
			EmitLoadInstruction(bits, is_signed, floating, dest, HostOperand(target.host, rax));
			return dest;
		}
		recFlushRegistersForCall(FLUSH_NONE);
		EmitHostCallImmArg(HandlerOf(bits, true, target.handler), target.physical);
		const int dest = ChooseDestination(bits, floating, destination);
		EmitMoveResult(bits, is_signed, floating, dest);
		return dest;
	}
} // namespace

bool vtlbUsesFastmem()
{
	const OlvixConfig::DynarecOptions& options = CurrentConfig.Cpu.Recompiler;
	return options.EnableEE && options.EnableFastmem && !vtlb_IsFaultingPc(CurrentPc());
}

void vtlbEmitDispatchers()
{
	std::uint8_t* const area = GetOutputPointer();
	std::memset(area, INT3, VTLB_DISPATCHER_AREA_SIZE);
	vtlbDispatcherArea = area;

	for (const bool load : {true, false})
	{
		for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u})
		{
			for (const bool is_signed : {false, true})
			{
				if (is_signed && (!load || bits == 64 || bits == 128))
					continue;
				const bool quadWrite = !load && bits == 128;
				const std::int32_t frame = quadWrite ? STUB_FRAME_QUAD_WRITE : STUB_FRAME;
				SetOutputPointer(const_cast<std::uint8_t*>(DispatcherFor(bits, is_signed, load)));
				EmitAluRegImm(SUB, rsp, frame);
				// The entry's low byte is the handler id; less the id, the sum is the physical address.
				EmitMovExtend8RegReg(MOVZX, eax, al);
				EmitAluRegReg(SUB, ecx, eax);
				if (quadWrite)
				{
					EmitMovXmmStore(MOVAPS, MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA), xmm1);
					EmitLea(rdx, MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA), true);
				}
				const AddressOperand table = MakeHostAddressOperand(r8, vtlbdata.handlers[SizeIndex(bits)][load ? VTLB_READ : VTLB_WRITE],
					AddressOperand{noReg, rax, 8, 0});
				CALL.EmitThroughMemory(MakeIndirectFromParts(table.base, table.index, table.factor, table.displacement));
				if (load && bits <= 32)
				{
					// A handler returning 32 bits leaves the upper half of rax undefined: the
					// unsigned form clears it too.
					if (bits == 8)
						EmitMovExtend8RegReg(is_signed ? MOVSX : MOVZX, is_signed ? rax : eax, al);
					else if (bits == 16)
						EmitMovExtend16RegReg(is_signed ? MOVSX : MOVZX, is_signed ? rax : eax, ax);
					else if (is_signed)
						EmitCdqe();
					else
						EmitZeroExtendEax();
				}
				EmitAluRegImm(ADD, rsp, frame);
				EmitRet();
			}
		}
	}
	SetOutputPointer(area + VTLB_DISPATCHER_AREA_SIZE);
}

int vtlbEmitLoad(std::uint32_t bits, bool is_signed, bool floating, RegisterOperand address, VtlbDestination destination)
{
	if (vtlbUsesFastmem())
	{
		const int dest = ChooseDestination(bits, floating, destination);
		std::uint8_t* const start = GetOutputPointer();
		EmitLoadInstruction(bits, is_signed, floating, dest, MakeIndirectFromParts(rbp, X86Register64(address.id), 1, 0));
		FinishFastmemAccess(start, bits, is_signed, true, floating, address.id, dest);
		return dest;
	}
	EmitSlowAccess(bits, is_signed, floating, address, true, -1);
	const int dest = ChooseDestination(bits, floating, destination);
	if (floating)
		EmitMovdToXmm(XmmRegister(dest), eax);
	else
		EmitMovRegReg(X86Register64(dest), rax);
	return dest;
}

int vtlbEmitLoadConst(std::uint32_t bits, bool is_signed, bool floating, std::uint32_t address, VtlbDestination destination)
{
	return EmitLoadAtConst(bits, is_signed, floating, address, destination);
}

int vtlbEmitLoadQuad(VtlbDestination destination)
{
	if (vtlbUsesFastmem())
	{
		const int dest = ChooseDestination(128, true, destination);
		std::uint8_t* const start = GetOutputPointer();
		EmitLoadInstruction(128, false, true, dest, MakeIndirectFromParts(rbp, rcx, 1, 0));
		FinishFastmemAccess(start, 128, false, true, true, rcx.id, dest);
		return dest;
	}
	EmitSlowAccess(128, false, true, rcx, true, -1);
	const int dest = ChooseDestination(128, true, destination);
	EmitMovXmmXmm(MOVAPS, XmmRegister(dest), xmm0);
	return dest;
}

int vtlbEmitLoadQuadConst(std::uint32_t address, VtlbDestination destination)
{
	return EmitLoadAtConst(128, false, true, address, destination);
}

void vtlbEmitStore(std::uint32_t bits, bool floating, RegisterOperand address, int value)
{
	if (vtlbUsesFastmem())
	{
		std::uint8_t* const start = GetOutputPointer();
		EmitStoreInstruction(bits, floating, value, MakeIndirectFromParts(rbp, X86Register64(address.id), 1, 0));
		FinishFastmemAccess(start, bits, false, false, floating, address.id, value);
		return;
	}
	EmitSlowAccess(bits, false, floating, address, false, value);
}

void vtlbEmitStoreConst(std::uint32_t bits, bool floating, std::uint32_t address, int value)
{
	const ConstTarget target = Resolve(address);
	if (target.direct)
	{
		EmitStoreInstruction(bits, floating, value, HostOperand(target.host, rax));
		return;
	}
	recFlushRegistersForCall(FLUSH_NONE);
	_releaseX86regOperand(rcx);
	EmitMovRegImm(ecx, static_cast<std::int32_t>(target.physical));
	EmitPlaceStoreValue(bits, floating, value);
	if (bits == 128)
		EmitQuadWriteCall(HandlerOf(bits, false, target.handler));
	else
		EmitHostCall(HandlerOf(bits, false, target.handler));
}

void vtlb_DynBackpatchLoadStore(std::uintptr_t code_address, std::uint32_t code_size, std::uint32_t guest_pc,
	std::uint32_t guest_addr, std::uint32_t gpr_bitmask, std::uint32_t fpr_bitmask, std::uint8_t address_register,
	std::uint8_t data_register, std::uint8_t size_in_bits, bool is_signed, bool is_load, bool is_fpr)
{
	// Plain stores only: this runs inside a signal handler.
	RecBackpatchCallRecord& r = RecBackpatchCalls;
	r.count++;
	r.code_address = code_address;
	r.code_size = code_size;
	r.guest_pc = guest_pc;
	r.guest_addr = guest_addr;
	r.gpr_bitmask = gpr_bitmask;
	r.fpr_bitmask = fpr_bitmask;
	r.address_register = address_register;
	r.data_register = data_register;
	r.size_in_bits = size_in_bits;
	r.is_signed = is_signed;
	r.is_load = is_load;
	r.is_fpr = is_fpr;

	// Only code of the EE code area is rewritten, and only while the area is there.
	const std::uintptr_t areaStart = reinterpret_cast<std::uintptr_t>(MemCodeRegionOffsetToPtr(0));
	if (!recCodeEnd || code_address < areaStart ||
		code_address + code_size > reinterpret_cast<std::uintptr_t>(recCodeEnd) + EE_CODE_HEADROOM)
		return;

	// The fault may interrupt compiled code only, never the compiler; the emitter state is kept
	// all the same.
	std::uint8_t* const savedOutput = GetOutputPointer();
	std::uint8_t* const savedEnd = GetOutputEndPointer();
	const std::uint64_t savedBase = GetBaseRegisterAddress();

	std::uint8_t* const thunk = recBeginThunk();
	SetOutputEndPointer(nullptr);

	// The caller-saved registers that hold something, but for the one a load writes.
	RegisterOperand keepGpr[16];
	RegisterOperand keepXmm[16];
	int gprCount = 0;
	int xmmCount = 0;
	for (int n = 0; n <= LAST_CALLER_SAVED_XMM; n++)
	{
		if ((fpr_bitmask & (1u << n)) && !(is_load && is_fpr && n == data_register))
			keepXmm[xmmCount++] = XmmRegister(n);
	}
	for (const RegisterOperand reg : {rax, rcx, rdx, r8, r9, r10, r11})
	{
		if ((gpr_bitmask & (1u << reg.id)) && !(is_load && !is_fpr && reg.id == data_register))
			keepGpr[gprCount++] = reg;
	}
	const std::int32_t frame = HOME_AREA + 16 * xmmCount + 8 * (gprCount + (gprCount & 1));
	const auto xmmSlot = [](int i) { return MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA + 16 * i); };
	const auto gprSlot = [&](int i) { return MakeIndirectFromParts(rsp, noReg, 0, HOME_AREA + 16 * xmmCount + 8 * i); };

	EmitAluRegImm(SUB, rsp, frame);
	for (int i = 0; i < xmmCount; i++)
		EmitMovXmmStore(MOVAPS, xmmSlot(i), keepXmm[i]);
	for (int i = 0; i < gprCount; i++)
		EmitMovStore(gprSlot(i), keepGpr[i]);

	const std::uint32_t bits = size_in_bits;
	if (is_load)
	{
		EmitMovRegReg(ecx, RegisterOperand{4, address_register});
		EmitLookupAndAccess(bits, is_signed, true);
		if (bits == 128)
			EmitMovXmmXmm(MOVAPS, XmmRegister(data_register), xmm0);
		else if (is_fpr)
			EmitMovdToXmm(XmmRegister(data_register), rax);
		else
			EmitMovRegReg(X86Register64(data_register), rax);
	}
	else
	{
		EmitMovRegReg(ecx, RegisterOperand{4, address_register});
		if (bits == 128)
			EmitMovXmmXmm(MOVAPS, xmm1, XmmRegister(data_register));
		else if (is_fpr)
			EmitMovdFromXmm(rdx, XmmRegister(data_register));
		else
			EmitMovRegReg(rdx, X86Register64(data_register));
		EmitLookupAndAccess(bits, false, false);
	}

	for (int i = 0; i < xmmCount; i++)
		EmitMovXmmLoad(MOVAPS, keepXmm[i], xmmSlot(i));
	for (int i = 0; i < gprCount; i++)
		EmitMovLoad(keepGpr[i], gprSlot(i));
	EmitAluRegImm(ADD, rsp, frame);
	EmitRelativeCallOrJump(JMP, reinterpret_cast<const void*>(code_address + code_size));
	recEndThunk();

	SetOutputPointer(reinterpret_cast<std::uint8_t*>(code_address));
	EmitJmpRel32(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(thunk) - static_cast<std::intptr_t>(code_address + 5)));
	const std::uintptr_t written = reinterpret_cast<std::uintptr_t>(GetOutputPointer()) - code_address;
	if (written > code_size)
		ReportAssertionFailure("x86/ix86-32/recVTLB", __LINE__, "vtlb_DynBackpatchLoadStore", "Overflowed when backpatching");
	while (reinterpret_cast<std::uintptr_t>(GetOutputPointer()) < code_address + code_size)
		EmitNop();

	SetOutputPointer(savedOutput);
	SetOutputEndPointer(savedEnd);
	SetBaseRegisterAddress(savedBase);
}

void vtlbEmitVirtToPhys()
{
	const std::uint32_t* const table = vtlb_VirtToPhysTable();
	KVEX_ASSERT_MSG(table, "virtual-to-physical table does not exist");
	EmitMovRegReg(eax, ecx);
	EmitAluRegImm(AND, ecx, VTLB_PAGE_MASK);
	EmitShiftRegImm(SHR, eax, VTLB_PAGE_BITS);
	const AddressOperand entry = MakeHostAddressOperand(rdx, table, AddressOperand{noReg, rax, 4, 0});
	EmitMovLoad(eax, MakeIndirectFromParts(entry.base, entry.index, entry.factor, entry.displacement));
	EmitAluRegReg(OR, eax, ecx);
}
