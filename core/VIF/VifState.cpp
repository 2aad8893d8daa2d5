/*
 * Holds the state of both VIF units and resets, saves and restores it, and starts the microprogram
 * a unit has queued. Loading works on local copies that replace the live state only after every
 * read and check has passed, so a failed load leaves the unit as it was.
 */
#include "core/VIF/Vif.h"

#include "core/HW/GifUnit.h"
#include "core/VIF/VifDma.h"
#include "core/VIF/VifUnpack.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <cstring>

VifState vif0State = {};
VifState vif1State = {};
std::uint32_t vif0PendingCycles = 0;
std::uint32_t vif1PendingCycles = 0;

namespace
{
	constexpr std::uint32_t MAX_WORD_OFFSET = 3;
	constexpr std::uint32_t MAX_PHASE = 1;
	constexpr std::uint32_t UNPACK_COMMANDS = 0x60;
	constexpr std::uint32_t GIF_PATH1 = 0;
	constexpr std::uint32_t GIF_PATH2 = 1;

	template <int Unit>
	void ResetUnit()
	{
		// The held FIFO words and the unpack cache lie outside VifState, so they need resets of
		// their own.
		VifStateOf<Unit>() = {};
		std::memset(&EEHardwareRegisters[(Unit == 0 ? VIF0_PAGE : VIF1_PAGE) - EE_HW_BASE], 0, VIF_PAGE_RESET_BYTES);
		VifUnpackCacheReset(Unit);
		VifFifoReset(Unit);
	}

	// What a loaded section must hold before anything of it is taken: a buffered UNPACK within
	// the buffer, with room for the words it still expects, a word offset inside a quadword and a
	// known phase.
	bool IsSoundState(const VifState& vif, std::uint32_t partial_bytes)
	{
		if (partial_bytes > VIF_PARTIAL_BUFFER_BYTES || vif.wordOffset > MAX_WORD_OFFSET || vif.phase > MAX_PHASE)
			return false;
		// Both bits of 0x60 must be set: 0x6c counts as an UNPACK, 0x50 does not.
		const bool unpack_open = (vif.command & UNPACK_COMMANDS) == UNPACK_COMMANDS && vif.phase == 1;
		// Summed in 64 bits, since 0x40000000 words times 4 would wrap to 0 in 32 bits and pass.
		if (unpack_open && static_cast<std::uint64_t>(partial_bytes) + 4ull * vif.cmdWordsLeft > VIF_PARTIAL_BUFFER_BYTES)
			return false;
		return true;
	}

	template <int Unit>
	bool Freeze(SaveStateBase& state, const char* tag)
	{
		if (!state.MatchSectionTag(tag))
			return false;
		std::uint32_t& pending = Unit == 0 ? vif0PendingCycles : vif1PendingCycles;
		VifState& vif = VifStateOf<Unit>();
		VifUnpackCache& cache = VifUnpackCacheOf(Unit);

		if (state.IsSaving())
		{
			// The load below reads in this same order; the byte count comes first because it gives
			// the buffer's length.
			state.Freeze(pending);
			state.Freeze(vif);
			state.Freeze(cache.partialBytes);
			state.FreezeMem(cache.partialBuffer, static_cast<std::int32_t>(cache.partialBytes));
			return !state.HasError();
		}

		std::uint32_t loaded_pending = 0;
		VifState loaded = {};
		std::uint32_t partial_bytes = 0;
		state.Freeze(loaded_pending);
		state.Freeze(loaded);
		state.Freeze(partial_bytes);
		// The count must be checked before it sizes the read into the fixed local buffer.
		if (state.HasError() || !IsSoundState(loaded, partial_bytes))
			return false;
		std::uint8_t partial[VIF_PARTIAL_BUFFER_BYTES];
		state.FreezeMem(partial, static_cast<std::int32_t>(partial_bytes));
		if (state.HasError())
			return false;

		pending = loaded_pending;
		vif = loaded;
		cache.partialBytes = partial_bytes;
		std::memcpy(cache.partialBuffer, partial, partial_bytes);
		return true;
	}
} // namespace

void ResetVif0State()
{
	ResetUnit<0>();
}

void ResetVif1State()
{
	ResetUnit<1>();
}

bool FreezeVif0Dma(SaveStateBase& state)
{
	return Freeze<0>(state, "VIF0dma");
}

bool FreezeVif1Dma(SaveStateBase& state)
{
	return Freeze<1>(state, "VIF1dma");
}

void VifRunQueuedProgram(int unit)
{
	VifState& vif = unit == 0 ? vif0State : vif1State;
	const std::uint32_t running = unit == 0 ? VPU_STAT_VU0_RUNNING : VPU_STAT_VU1_RUNNING;
	// When the VU is busy, or the GIF paths the program needs are, the program stays queued.
	// TransferData calls this after each block, which gives it another chance.
	if (!vif.programQueued || (VpuStat() & running))
		return;
	if (vif.queuedNeedsGifIdle && !(gifUnit.IsPathIdle(GIF_PATH1) && gifUnit.IsPathIdle(GIF_PATH2)))
		return;
	// Cleared before the start, so entering this function again cannot start the same program
	// twice.
	vif.programQueued = 0;
	// All ones: continue where the last program stopped.
	const std::int32_t start = static_cast<std::int32_t>(vif.queuedStartPc);
	if (unit == 0)
		vu0ExecMicro(start);
	else
		vu1StartMicroProgram(start);
}
