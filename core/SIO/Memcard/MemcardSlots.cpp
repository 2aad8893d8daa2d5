/*
 * Keeps the protocol state of the eight card rows and two timers counted in frames. A forced
 * eject, a request for one slot or a re-index starts a row's eject countdown, and the vsync step
 * lowers it until the card counts as inserted again. Card writes refill the busy counter, which
 * has its own tick, and record the frame that the reminder about missing in-game saves is measured
 * from.
 */
#include "core/SIO/Memcard/MemcardSlots.h"

#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/HW/EECounters.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardApi.h"

std::array<std::array<MemcardSlotState, 4>, 2> g_MemcardSlots{};
MemcardSlotState* g_CurrentMemcardSlot = &g_MemcardSlots[0][0];
std::atomic<std::uint32_t> g_MemcardBusyCounter{0};
std::uint32_t g_MemcardLastWriteFrame = 0;

namespace
{
	constexpr const char* kContext = "MemoryCard";
	constexpr const char* kCardIcon = "\u2364";
	constexpr float kNoticeSeconds = 5.0f;

	// A countdown already running is left alone, so a second request at frame 30 does not extend
	// the 60 frames. The eject terminator outlasts the countdown: reaching 0 does not put the
	// reset value back.
	void StartCountdown(MemcardSlotState& row)
	{
		if (row.ejectCountdown != 0)
			return;
		row.ejectCountdown = MemcardEjectFrames;
		row.terminator = MemcardEjectTerminator;
	}

	template <typename F>
	void ForEachRow(F&& f)
	{
		for (auto& port : g_MemcardSlots)
			for (auto& row : port)
				f(row);
	}
} // namespace

void MemcardResetSlotTable()
{
	for (std::uint8_t p = 0; p < 2; p++)
	{
		for (std::uint8_t s = 0; s < 4; s++)
		{
			MemcardSlotState& row = g_MemcardSlots[p][s];
			row.terminator = MemcardResetTerminator;
			row.ps1Flag = MemcardResetPS1Flag;
			row.port = p;
			row.slot = s;
			row.ejectCountdown = 0;
		}
	}
	g_CurrentMemcardSlot = &g_MemcardSlots[0][0];
}

void MemcardStartAutoEject(std::uint32_t port, std::uint32_t slot)
{
	StartCountdown(g_MemcardSlots[port][slot]);
}

void MemcardForceEjectAll()
{
	Host::QueueIconOSDMessage("AutoEjectAllSet", kCardIcon,
		Host::TranslatedView(kContext, "Force ejecting all Memory Cards. Reinserting in 1 second."), kNoticeSeconds);
	ForEachRow(StartCountdown);
}

void MemcardStopAutoEjectAll()
{
	// Going straight to 0 skips the vsync step from 1 to 0, so no reinsertion notice follows.
	ForEachRow([](MemcardSlotState& row) { row.ejectCountdown = 0; });
}

void MemcardAutoEjectVsync()
{
	bool reinserted = false;
	for (std::uint32_t p = 0; p < 2; p++)
	{
		for (std::uint32_t s = 0; s < 4; s++)
		{
			MemcardSlotState& row = g_MemcardSlots[p][s];
			if (row.ejectCountdown == 0)
				continue;
			row.ejectCountdown--;
			// Only the step from 1 to 0 counts, and a disabled slot finishes silently. One flag
			// for the whole pass gives a single notice even when several cards return in the same
			// frame.
			if (row.ejectCountdown == 0 && CurrentConfig.Mcd[PortAndSlotToPadIndex(p, s)].Enabled)
				reinserted = true;
		}
	}
	if (reinserted)
	{
		Host::QueueIconOSDMessage("AutoEjectAllSet", kCardIcon,
			Host::TranslatedView(kContext, "Memory Cards reinserted."), kNoticeSeconds);
	}
}

void MemcardReIndexAll(std::string_view filter)
{
	for (std::uint32_t p = 0; p < 2; p++)
	{
		for (std::uint32_t s = 0; s < 4; s++)
		{
			// Non-zero on purpose: a card that was not re-indexed (-1) is hidden too, a re-indexed
			// card at index 0 is not.
			if (MemcardReIndex(p, s, filter) != 0)
				StartCountdown(g_MemcardSlots[p][s]);
		}
	}
}

void MemcardTickAllSlots()
{
	for (std::uint32_t p = 0; p < 2; p++)
		for (std::uint32_t s = 0; s < 4; s++)
			MemcardTickSlot(p, s);
}

void MemcardMarkBusy()
{
	// Stored, not added: a write with 120 frames left brings the counter back to 300, not to 420.
	g_MemcardBusyCounter.store(MemcardBusyFrames);
	g_MemcardLastWriteFrame = EEFrameCount;
}

void MemcardBusyTick()
{
	// Only this thread lowers the counter; other threads only read it.
	if (g_MemcardBusyCounter.load() != 0)
		g_MemcardBusyCounter.fetch_sub(1);
}

bool MemcardIsBusy()
{
	return g_MemcardBusyCounter.load() != 0;
}

// With the last write set to frame 0, the reminder counts from the start of the frame counter.
void MemcardClearBusy()
{
	g_MemcardBusyCounter.store(0);
	g_MemcardLastWriteFrame = 0;
}

void MemcardWarnIfNotSavedRecently()
{
	const std::uint32_t frames = EEFrameCount - g_MemcardLastWriteFrame;
	if (frames <= MemcardReminderFrames)
		return;
	Host::QueueIconOSDMessage("MemcardBusy", kCardIcon,
		Host::TranslatedView(kContext,
			"The virtual console hasn't saved to your memory card in a long time.\nSavestates should not be used in place of in-game saves."),
		kNoticeSeconds);
}
