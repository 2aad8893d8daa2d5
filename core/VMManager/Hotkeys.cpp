/*
 * Carries out the program's common hotkeys: g_common_hotkeys ties each binding name to a handler,
 * and the handlers pass the work on to the VM manager, the host, the sound unit or the full-screen
 * interface. All handlers but HoldTurbo act on release alone, most after checking that a machine
 * exists. Three pieces of state outlive a key event: the limiter mode HoldTurbo must restore, the
 * time of the last pause hardcore mode allowed, and the tick source that time is read from. Slot,
 * speed, volume and pause work sits in functions that can also be called without a key event.
 */
#include "core/VMManager/Hotkeys.h"

#include "common/Error.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SPU2/Spu2.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
	// Icon glyphs of the OSD's icon font.
	constexpr const char* IconClock = "\xef\x80\x97"; // U+F017
	constexpr const char* IconVolumeOff = "\xef\x80\xa6"; // U+F026
	constexpr const char* IconVolumeLow = "\xef\x80\xa7"; // U+F027
	constexpr const char* IconVolumeHigh = "\xef\x80\xa8"; // U+F028
	constexpr const char* IconVolumeMuted = "\xef\x9a\xa9"; // U+F6A9
	constexpr const char* IconWarning = "\xef\x81\xb1"; // U+F071

	// Hardcore mode holds a new pause back this long after the last one it allowed.
	constexpr float PauseCooldownSeconds = 3.0f;
	constexpr float CooldownMessageSeconds = 2.5f;
	constexpr float SpeedMessageSeconds = 2.5f;
	constexpr float VolumeMessageSeconds = 2.0f;
	constexpr float EmptySlotMessageSeconds = 5.0f;
	constexpr float ReloadPatchesMessageSeconds = 2.0f;

	// Speeds are fractions of full speed: the lowest is 10 %, or 100 % in hardcore mode, where the
	// speed hotkeys cannot slow the game down.
	constexpr float NormalSpeedFloor = 0.1f;
	constexpr float HardcoreSpeedFloor = 1.0f;
	constexpr double SpeedStep = 0.1;
	constexpr std::int32_t VolumeStep = 5;
	constexpr std::int32_t MaximumVolume = 200;
	constexpr std::int32_t FullVolume = 100;

	// Binding states the input manager hands the handlers.
	constexpr std::int32_t Pressed = 1;
	constexpr std::int32_t Released = 0;

	using LimiterMode = VMManager::LimiterModeType;

	// The mode HoldTurbo returns to on release; empty while it is not held.
	std::optional<LimiterMode> s_holdTurboMemory;
	// Ticks of the last pause the cooldown allowed.
	std::uint64_t s_lastPauseTicks = 0;
	std::uint64_t (*s_ticks)() = &Stopwatch::NowTicks;

	// Whether a release of the binding that needs a machine should act.
	bool ReleasedWithVM(std::int32_t state)
	{
		return state == Released && VMManager::HasActiveVM();
	}

	// The mode, or nominal speed when it is on already.
	void ToggleLimiterMode(LimiterMode mode)
	{
		// The mode replaced is not remembered: slow motion pressed during turbo goes to slow
		// motion, and pressed again to nominal speed, not back to turbo.
		VMManager::SwitchLimiterMode(VMManager::LimiterMode() == mode ? LimiterMode::Nominal : mode);
	}

	void ShowVolume(std::string_view icon, std::string_view text)
	{
		Host::QueueIconOSDMessage("VolumeChanged", icon, text, VolumeMessageSeconds);
	}

	void ShowMutedInSettings()
	{
		ShowVolume(IconVolumeMuted, Host::TranslatedView("Hotkeys_Volume", "Volume: Muted in Settings"));
	}

	std::int32_t StreamVolume()
	{
		return static_cast<std::int32_t>(Spu2CurrentStreamVolume());
	}

	void ToggleFullscreen(std::int32_t state)
	{
		if (state == Released)
			Host::SetFullscreen(!Host::IsFullscreen());
	}

	// The order of the two tests matters: HotkeyCanPause may start the cooldown or show its
	// message, so it must not run on a press.
	void OpenPauseMenu(std::int32_t state)
	{
		if (ReleasedWithVM(state) && HotkeyCanPause())
			FullscreenUI::OpenPauseMenu();
	}

	// No machine is asked for here, but in hardcore mode opening the list uses up the same
	// cooldown as a pause.
	void OpenAchievementsList(std::int32_t state)
	{
		if (state == Released && HotkeyCanPause())
			FullscreenUI::OpenAchievementsWindow();
	}

	void OpenLeaderboardsList(std::int32_t state)
	{
		if (state == Released && HotkeyCanPause())
			FullscreenUI::OpenLeaderboardsWindow();
	}

	void TogglePause(std::int32_t state)
	{
		// Any state but paused asks for a pause; a paused machine is resumed, which HotkeyCanPause
		// lets through.
		if (ReleasedWithVM(state) && HotkeyCanPause())
			VMManager::PauseOrResume(VMManager::CurrentState() != VMState::Paused);
	}

	void FrameAdvance(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			VMManager::StepOneFrame(1);
	}

	void ToggleFrameLimit(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			ToggleLimiterMode(LimiterMode::Unlimited);
	}

	void ToggleTurbo(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			ToggleLimiterMode(LimiterMode::Turbo);
	}

	// Turbo while held: from turbo itself, nominal speed while held; the release restores the mode
	// the press found.
	void HoldTurbo(std::int32_t state)
	{
		if (state < Released || !VMManager::HasActiveVM())
			return;
		if (state >= Pressed && !s_holdTurboMemory)
		{
			// Read before the switch, or the release would return to the held mode. Pressed in
			// slow motion, it stores slow motion, runs turbo, and goes back on release.
			const LimiterMode current = VMManager::LimiterMode();
			s_holdTurboMemory = current;
			VMManager::SwitchLimiterMode(current == LimiterMode::Turbo ? LimiterMode::Nominal : LimiterMode::Turbo);
			return;
		}
		// Empty when the hold was reset in between; the release then changes nothing.
		if (s_holdTurboMemory)
		{
			VMManager::SwitchLimiterMode(*s_holdTurboMemory);
			s_holdTurboMemory.reset();
		}
	}

	void ToggleSlowMotion(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			ToggleLimiterMode(LimiterMode::Slomo);
	}

	void IncreaseSpeed(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			HotkeyAdjustTargetSpeed(SpeedStep);
	}

	void DecreaseSpeed(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			HotkeyAdjustTargetSpeed(-SpeedStep);
	}

	void ShutdownVM(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			Host::AskVMToStop(true, true, CurrentConfig.SaveStateOnShutdown);
	}

	void ResetVM(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			VMManager::ResetIfSafe();
	}

	void ReloadPatches(std::int32_t state)
	{
		if (!ReleasedWithVM(state))
			return;
		// The reload runs on the CPU thread, not in the key handler, and the notice is queued
		// there just before it.
		Host::RunOnCPUThread([]() {
			Host::QueueKeyedOSDMessage("ReloadPatchHotkey", "Reloading Patches...", ReloadPatchesMessageSeconds);
			VMManager::ReloadPatchesForGame(true, false, true, true);
		});
	}

	void SwapMemCards(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			Host::RunOnCPUThread(&MemcardSwapSlots);
	}

	void InputRecToggleMode(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			g_InputRecording.Controls().ToggleRecordReplay();
	}

	void PreviousSaveStateSlot(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			SaveStateSelectorUI::SelectPreviousSlot(CurrentConfig.UseSavestateSelector);
	}

	void NextSaveStateSlot(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			SaveStateSelectorUI::SelectNextSlot(CurrentConfig.UseSavestateSelector);
	}

	void SaveStateToSelectedSlot(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			SaveStateSelectorUI::SaveCurrentSlot();
	}

	void LoadStateFromSelectedSlot(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			SaveStateSelectorUI::LoadCurrentSlot();
	}

	void LoadBackupStateFromSelectedSlot(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			SaveStateSelectorUI::LoadCurrentBackupSlot();
	}

	void SaveStateAndSelectNextSlot(std::int32_t state)
	{
		if (!ReleasedWithVM(state))
			return;
		// The order picks the slot written: with slot 3 selected this saves to 3 and moves to 4,
		// while SelectNextSlotAndSaveState moves to 4 and saves there.
		SaveStateSelectorUI::SaveCurrentSlot();
		SaveStateSelectorUI::SelectNextSlot(false);
	}

	void SelectNextSlotAndSaveState(std::int32_t state)
	{
		if (!ReleasedWithVM(state))
			return;
		SaveStateSelectorUI::SelectNextSlot(false);
		SaveStateSelectorUI::SaveCurrentSlot();
	}

	// The numbered slot rows need no machine: the VM manager refuses what it cannot do.
	template <std::int32_t Slot>
	void SaveStateToNumberedSlot(std::int32_t state)
	{
		// The table holds plain function pointers, which cannot carry a slot number, so each slot
		// gets its own instance of the template.
		if (state == Released)
			HotkeySaveStateSlot(Slot);
	}

	template <std::int32_t Slot>
	void LoadStateFromNumberedSlot(std::int32_t state)
	{
		if (state == Released)
			HotkeyLoadStateSlot(Slot);
	}

	void Mute(std::int32_t state)
	{
		if (!ReleasedWithVM(state))
			return;
		// A false result is reported as muted in the settings; after a true one the mute state is
		// read again rather than assumed.
		if (!Spu2ApplyMute(!Spu2IsMutedNow()))
		{
			ShowMutedInSettings();
			return;
		}
		if (Spu2IsMutedNow())
		{
			ShowVolume(IconVolumeMuted, Host::TranslatedView("Hotkeys_Volume", "Volume: Muted"));
			return;
		}
		const std::int32_t volume = StreamVolume();
		// 100 or more shows the loud icon, 1 to 99 the low one and 0 the off one, as unmuting does
		// not raise a volume of 0.
		const char* const icon = volume >= FullVolume ? IconVolumeHigh : volume > 0 ? IconVolumeLow : IconVolumeOff;
		ShowVolume(icon, fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys_Volume", "Volume: Unmuted to {}%")), volume));
	}

	void IncreaseVolume(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			HotkeyAdjustVolume(VolumeStep);
	}

	void DecreaseVolume(std::int32_t state)
	{
		if (ReleasedWithVM(state))
			HotkeyAdjustVolume(-VolumeStep);
	}

	void ToggleMouseLock(std::int32_t state)
	{
		if (state == Released)
			Host::SetMouseLock(!Host::ReadEffectiveBool("EmuCore", "EnableMouseLock", false));
	}

// SLOT_ROWS(3) makes the rows SaveStateToSlot3 and LoadStateFromSlot3, pointing at the instances
// for slot 3. Bindings are stored under these names, so changing the pattern would orphan those
// users have saved. The last comma is left to the table.
#define SLOT_ROWS(n) \
	{"SaveStateToSlot" #n, "Save States", "Save State To Slot " #n, &SaveStateToNumberedSlot<n>}, \
		{"LoadStateFromSlot" #n, "Save States", "Load State From Slot " #n, &LoadStateFromNumberedSlot<n>}
} // namespace

// The hotkeys page starts a heading whenever the category changes from the row before, so the
// order of the rows is the order of the page.
const HotkeyEntry g_common_hotkeys[] = {
	{"ToggleFullscreen", "Navigation", "Toggle Fullscreen", &ToggleFullscreen},
	{"OpenPauseMenu", "Navigation", "Open Pause Menu", &OpenPauseMenu},
	{"OpenAchievementsList", "Navigation", "Open Achievements List", &OpenAchievementsList},
	{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List", &OpenLeaderboardsList},
	{"TogglePause", "Speed", "Toggle Pause", &TogglePause},
	{"FrameAdvance", "Speed", "Frame Advance", &FrameAdvance},
	{"ToggleFrameLimit", "Speed", "Toggle Frame Limit", &ToggleFrameLimit},
	{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward", &ToggleTurbo},
	{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)", &HoldTurbo},
	{"ToggleSlowMotion", "Speed", "Toggle Slow Motion", &ToggleSlowMotion},
	{"IncreaseSpeed", "Speed", "Increase Target Speed", &IncreaseSpeed},
	{"DecreaseSpeed", "Speed", "Decrease Target Speed", &DecreaseSpeed},
	{"ShutdownVM", "System", "Shut Down Virtual Machine", &ShutdownVM},
	{"ResetVM", "System", "Reset Virtual Machine", &ResetVM},
	{"ReloadPatches", "System", "Reload Patches", &ReloadPatches},
	{"SwapMemCards", "System", "Swap Memory Cards", &SwapMemCards},
	{"InputRecToggleMode", "System", "Toggle Input Recording Mode", &InputRecToggleMode},
	{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot", &PreviousSaveStateSlot},
	{"NextSaveStateSlot", "Save States", "Select Next Save Slot", &NextSaveStateSlot},
	{"SaveStateToSlot", "Save States", "Save State To Selected Slot", &SaveStateToSelectedSlot},
	{"LoadStateFromSlot", "Save States", "Load State From Selected Slot", &LoadStateFromSelectedSlot},
	{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot", &LoadBackupStateFromSelectedSlot},
	{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot", &SaveStateAndSelectNextSlot},
	{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State", &SelectNextSlotAndSaveState},
	SLOT_ROWS(1),
	SLOT_ROWS(2),
	SLOT_ROWS(3),
	SLOT_ROWS(4),
	SLOT_ROWS(5),
	SLOT_ROWS(6),
	SLOT_ROWS(7),
	SLOT_ROWS(8),
	SLOT_ROWS(9),
	SLOT_ROWS(10),
	{"Mute", "Audio", "Toggle Mute", &Mute},
	{"IncreaseVolume", "Audio", "Increase Volume", &IncreaseVolume},
	{"DecreaseVolume", "Audio", "Decrease Volume", &DecreaseVolume},
	{"ToggleMouseLock", "System", "Toggle Mouse Lock", &ToggleMouseLock},
	{nullptr, nullptr, nullptr, nullptr},
};

#undef SLOT_ROWS

void HotkeyResetHoldTurbo()
{
	// Forgets the mode without switching to it, so a release that comes later has nothing to
	// restore.
	s_holdTurboMemory.reset();
}

// Besides answering, a true result in hardcore mode starts a new cooldown, so ask only when the
// pause will follow at once. Outside hardcore mode, or while paused, the mark is left alone.
bool HotkeyCanPause()
{
	// Resuming is never held back.
	if (!Achievements::HardcoreActive() || VMManager::CurrentState() == VMState::Paused)
		return true;
	const std::uint64_t now = s_ticks();
	const float elapsed = static_cast<float>(Stopwatch::TicksToSeconds(now - s_lastPauseTicks));
	if (elapsed < PauseCooldownSeconds)
	{
		// Rounded up, so the text never says 0: 1.2 seconds after the last pause, 1.8 remain and
		// it says 2.
		const std::int32_t remaining = static_cast<std::int32_t>(std::ceil(PauseCooldownSeconds - elapsed));
		Host::QueueIconOSDMessage("PauseCooldown", IconClock,
			Host::FormatPluralCount("Hotkeys", "You cannot pause until another %n second(s) have passed.", "", remaining),
			CooldownMessageSeconds);
		return false;
	}
	Host::DropKeyedOnScreenMessage("PauseCooldown");
	s_lastPauseTicks = now;
	return true;
}

void HotkeyAdjustTargetSpeed(double step)
{
	const float floor = Achievements::HardcoreActive() ? HardcoreSpeedFloor : NormalSpeedFloor;
	// A reference into the live configuration: the change is made there and is not written to a
	// settings file here.
	float& scalar = CurrentConfig.EmulationSpeed.NominalScalar;
	// 1.0 lowered by 0.1 gives 0.9, but stays at 1.0 in hardcore mode; 0.15 lowered gives 0.1, the
	// normal floor.
	scalar = std::max(static_cast<float>(scalar + step), floor);
	// SwitchLimiterMode updates the pacing itself but returns early when the mode is unchanged, so
	// nominal mode needs the direct call for the new speed to apply.
	if (VMManager::LimiterMode() != LimiterMode::Nominal)
		VMManager::SwitchLimiterMode(LimiterMode::Nominal);
	else
		VMManager::UpdateFramePacing();
	Host::QueueIconOSDMessage("SpeedChanged", IconClock,
		fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys", "Target speed set to {:.0f}%.")),
			std::round(static_cast<double>(scalar) * 100.0)),
		SpeedMessageSeconds);
}

void HotkeyAdjustVolume(std::int32_t step)
{
	if (!VMManager::HasActiveVM())
		return;
	// Changing the volume also unmutes; if that fails the volume is left as it was.
	if (!Spu2ApplyMute(false))
	{
		ShowMutedInSettings();
		return;
	}
	const std::int32_t current = StreamVolume();
	// 198 raised by 5 gives 203, stored as 200 and reported as the maximum; 3 lowered by 5 gives
	// -2, stored as 0 and reported as the minimum.
	const std::int32_t sum = current + step;
	const std::int32_t volume = std::clamp(sum, 0, MaximumVolume);
	// At a limit there is nothing to store, but the message below still appears.
	if (volume != current)
		Spu2StoreOutputVolume(static_cast<std::uint32_t>(volume));

	if (volume > 0 && volume < MaximumVolume)
	{
		const std::string_view word =
			step < 0 ? Host::TranslatedView("Hotkeys_Volume", "Decreased") : Host::TranslatedView("Hotkeys_Volume", "Increased");
		ShowVolume(sum < FullVolume ? IconVolumeLow : IconVolumeHigh,
			fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys_Volume", "Volume: {} to {}%")), word, volume));
		return;
	}
	const std::string_view word =
		step < 0 ? Host::TranslatedView("Hotkeys_Volume", "Minimum") : Host::TranslatedView("Hotkeys_Volume", "Maximum");
	ShowVolume(step < 0 ? IconVolumeOff : IconVolumeHigh,
		fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys_Volume", "Volume: {} {}% Reached")), word, volume));
}

void HotkeySaveStateSlot(std::int32_t slot)
{
	// The slot is captured by value because the callback may run after this function has returned.
	VMManager::SaveStateToSlot(slot, true, [slot](const std::string& error) { FullscreenUI::ReportStateSaveError(error, slot); });
}

void HotkeyLoadStateSlot(std::int32_t slot)
{
	Host::RunOnCPUThread([slot]() {
		// Read on the CPU thread when the load runs, not at the key press, so they belong to the
		// disc in the machine at that moment.
		const std::uint32_t crc = VMManager::DiscCrc();
		const std::string serial = VMManager::CopyDiscSerial();
		if (!VMManager::SlotHasState(serial, crc, slot))
		{
			Host::QueueIconOSDMessage("LoadStateFromSlot", IconWarning,
				fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys", "No save state found in slot {}.")), slot),
				EmptySlotMessageSeconds);
			return;
		}
		Error error;
		if (!VMManager::LoadStateSlot(slot, false, &error))
			FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, false);
	});
}

void HotkeySetTickSourceForTest(std::uint64_t (*ticks)())
{
	// s_lastPauseTicks keeps its value from the old source. The subtraction in HotkeyCanPause is
	// unsigned, so a new source that starts lower gives a huge elapsed time and the pause is
	// allowed.
	s_ticks = ticks ? ticks : &Stopwatch::NowTicks;
}
