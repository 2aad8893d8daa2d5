// XGKICK: VU1 hands a GS packet in its data memory to GIF PATH1. By default the kick stores its
// address and the whole packet goes at the pair where the pipeline model makes the transfer due
// (normally the next one). With the XgKickHack game fix the transfer is timed instead: it sends
// 8 bytes per cycle as the program runs, advanced before every pair that writes VU memory and
// finished by the next kick or the end of the program.

#include "core/x86/microVU/microVU_Xgkick.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Jumps.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/GifUnit.h"
#include "core/VU/VU.h"
#include "core/VU/VU1Xgkick.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_Lower.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <algorithm>

using namespace x86Emitter;
using namespace mVUlowerField;

namespace
{
	constexpr std::uint32_t VU1_DATA_BYTES = 0x4000;
	constexpr std::uint32_t VU1_DATA_MASK = 0x3fff;
	constexpr std::uint32_t KICK_ADDRESS_MASK = 0x3ff0;
	constexpr std::uint32_t VU1_QUADWORD_MASK = 0x3ff;
	constexpr std::uint32_t PACKET_SIZE_MASK = 0xffff;
	constexpr std::uint32_t BYTES_PER_CYCLE = 8;
	constexpr std::uint32_t MIN_TIMED_CYCLES = 2;
	// The cycles a flushing sync charges: the transfer may take the rest of the packet at once.
	constexpr std::uint32_t FLUSH_CYCLES = 99;

	MemoryOperand Vu1Field(const void* field)
	{
		return RecHomes::At(field, 4);
	}

	bool XgKickHack()
	{
		return CurrentConfig.Gamefixes.XgKickHack;
	}
} // namespace

void mVUxgkickDelayedTransfer(std::uint32_t viValue)
{
	VURegisters& vu = vu1Regs;
	const std::uint32_t address = (viValue << 4) & KICK_ADDRESS_MASK;
	const std::uint32_t toEnd = VU1_DATA_BYTES - address;
	const std::uint32_t size = GifPath1PacketSize(gifUnit, GIF_PATH1_INDEX, vu.dataMem, address, 0xffffffff, true) & PACKET_SIZE_MASK;
	if (size > toEnd)
	{
		// The packet wraps past the end of the memory: its tail comes from the start.
		gifUnit.paths[GIF_PATH1_INDEX].AppendData(vu.dataMem + address, toEnd);
		gifUnit.TransferData(GIF_TRANSFER_XGKICK, vu.dataMem, size - toEnd);
	}
	else
	{
		gifUnit.TransferData(GIF_TRANSFER_XGKICK, vu.dataMem + address, size);
	}
}

void mVUxgkickTimedTransfer(bool flush)
{
	VURegisters& vu = vu1Regs;
	if (!vu.xgkickActive)
		return;
	for (;;)
	{
		if (!flush && vu.xgkickCycles < MIN_TIMED_CYCLES)
			return;
		if (vu.xgkickSizeLeft == 0)
		{
			const std::uint32_t r = GifPath1PacketSize(gifUnit, GIF_PATH1_INDEX, vu.dataMem, vu.xgkickAddr, 0xffffffff, flush);
			vu.xgkickSizeLeft = r & PACKET_SIZE_MASK;
			vu.xgkickLastPacket = r >> 31;
			vu.xgkickBytesToEnd = VU1_DATA_BYTES - vu.xgkickAddr;
			if (vu.xgkickSizeLeft == 0)
			{
				vu.xgkickActive = 0;
				return;
			}
		}
		std::uint32_t n = vu.xgkickSizeLeft;
		if (!flush)
			n = std::min(BYTES_PER_CYCLE * vu.xgkickCycles, n);
		n = std::min(n, vu.xgkickBytesToEnd);
		if (mVUvu1OnThread() && n < vu.xgkickSizeLeft)
			gifUnit.paths[GIF_PATH1_INDEX].AppendData(vu.dataMem + vu.xgkickAddr, n);
		else
			gifUnit.TransferData(GIF_TRANSFER_XGKICK, vu.dataMem + vu.xgkickAddr, n);
		if (flush)
			vu.cycle += n / BYTES_PER_CYCLE;
		vu.xgkickCycles -= std::min(vu.xgkickCycles, n / BYTES_PER_CYCLE);
		const std::uint32_t old = vu.xgkickSizeLeft;
		vu.xgkickAddr = (vu.xgkickAddr + n) & VU1_DATA_MASK;
		vu.xgkickSizeLeft = old - n;
		vu.xgkickBytesToEnd = VU1_DATA_BYTES - vu.xgkickAddr;
		if (vu.xgkickLastPacket && n == old)
		{
			vu.xgkickActive = 0;
			return;
		}
		if (!vu.xgkickActive)
			return;
	}
}

void mVUemitDelayedXgkick(MicroVUState& mVU)
{
	MicroRegAllocator& ra = *mVU.regAlloc;
	ra.FlushCallerSaved();
	mVUsaveHostCallRegs(ra);
	EmitHostCallMemArg(&HostThunk<&mVUxgkickDelayedTransfer>::Call, RecHomes::At(&mVU.viXgkickValue, 4));
	mVUrestoreHostCallRegs(ra);
}

void mVUemitXgkickSync(MicroVUState& mVU, bool flush)
{
	VURegisters& vu = vu1Regs;
	MicroRegAllocator& ra = *mVU.regAlloc;
	ra.FlushCallerSaved();
	EmitTestMemImm(Vu1Field(&vu.xgkickActive), 1);
	std::uint8_t* const skip = EmitJzRel32();
	const auto charged = static_cast<std::int32_t>(mVUcurrentPair(mVU).lower.xgkickCyclesHere) - 1;
	EmitAluMemImm(ADD, Vu1Field(&vu.xgkickCycles), charged);
	EmitAluMemImm(CMP, Vu1Field(&vu.xgkickCycles), static_cast<std::int32_t>(MIN_TIMED_CYCLES));
	std::uint8_t* const wait = EmitJlRel32();
	mVUsaveHostCallRegs(ra);
	EmitHostCallImmArg(&HostThunk<&mVUxgkickTimedTransfer>::Call, flush ? 1u : 0u);
	mVUrestoreHostCallRegs(ra);
	SetJump32Target(wait);
	EmitAluMemImm(ADD, Vu1Field(&vu.xgkickCycles), 1);
	SetJump32Target(skip);
}

void mVUemitFlushXgkickSync(MicroVUState& mVU)
{
	VUPairInfo& pair = mVUcurrentPair(mVU);
	pair.lower.xgkickCyclesHere = FLUSH_CYCLES;
	mVUemitXgkickSync(mVU, true);
	pair.lower.xgkickCyclesHere = 0;
}

void mVU_XGKICK(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	VUPairInfo& pair = mVUcurrentPair(mVU);
	if (mVU.vuIndex == 0)
	{
		if (pass == MICRO_PASS_ANALYSE)
			pair.lower.lowerNop = true;
		return;
	}
	if (pass == MICRO_PASS_ANALYSE)
	{
		VUPipelineState& state = mVU.compile.block.state;
		pair.lower.isXgkick = true;
		state.xgkickCycles = 0;
		pair.lower.xgkickCyclesHere = 0;
		if (Is(word) != 0)
		{
			pair.stallCycles = std::max(pair.stallCycles, state.viCycles[Is(word)]);
			pair.lower.viRead[0] = {static_cast<std::uint8_t>(Is(word)), 1};
		}
		if (!XgKickHack())
		{
			// A kick in flight goes first; this one's transfer starts at the next pair.
			pair.stallCycles = std::max(pair.stallCycles, state.xgkickDelay);
			mVU.compile.temp.xgkickDelay = 1;
		}
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	if (XgKickHack())
		mVUemitFlushXgkickSync(mVU);
	if (pair.xgkickNow)
	{
		mVUemitDelayedXgkick(mVU);
		pair.xgkickNow = false;
	}
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(Is(word)), -1, false, true);
	if (!XgKickHack())
	{
		EmitMovStore(RecHomes::At(&mVU.viXgkickValue, 4), r);
	}
	else
	{
		VURegisters& vu = vu1Regs;
		EmitMovStoreImm(Vu1Field(&vu.xgkickActive), 1);
		EmitMovStoreImm(Vu1Field(&vu.xgkickLastPacket), 0);
		EmitMovStoreImm(Vu1Field(&vu.xgkickSizeLeft), 0);
		EmitMovStoreImm(Vu1Field(&vu.xgkickCycles), 0);
		// The 64-bit cycle of the kick: both halves are written, so that an engine reading the
		// whole field never sees a stale upper half.
		EmitMovLoad(ecx, RecHomes::At(&mVU.totalCycles, 4));
		EmitAluRegMem(SUB, ecx, RecHomes::At(&mVU.cyclesLeft, 4));
		EmitAluRegMem(ADD, rcx, RecHomes::At(&vu.cycle, 8));
		EmitMovStore(RecHomes::At(&vu.xgkickLastCycle, 8), rcx);
		EmitMovRegReg(eax, r);
		EmitAluRegImm(AND, eax, static_cast<std::int32_t>(VU1_QUADWORD_MASK));
		EmitShiftRegImm(SHL, eax, 4);
		EmitMovStore(Vu1Field(&vu.xgkickAddr), eax);
	}
	ra.clearNeeded(r);
}
