#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

// The state of the eight memory-card places that the card protocol works on, the countdown that
// makes a card look removed for a second after it changed, and the busy counter that marks the
// frames after every card write. Everything runs on the VM's CPU thread except MemcardIsBusy.
struct MemcardSlotState
{
	std::uint8_t terminator = 0;
	bool sectorChecksumOk = false;
	std::uint32_t sector = 0;
	std::uint32_t transferAddress = 0;
	std::uint8_t ps1Flag = 0;
	std::uint8_t port = 0;
	std::uint8_t slot = 0;
	// Frames for which the card still counts as removed; 0 is inserted.
	std::uint64_t ejectCountdown = 0;
};

inline constexpr std::uint8_t MemcardResetTerminator = 0x55;
inline constexpr std::uint8_t MemcardEjectTerminator = 0x66;
inline constexpr std::uint8_t MemcardResetPS1Flag = 0x08;
inline constexpr std::uint64_t MemcardEjectFrames = 60;
inline constexpr std::uint32_t MemcardBusyFrames = 300;
// Two hours at 60 frames a second.
inline constexpr std::uint32_t MemcardReminderFrames = 432000;

// [port][multitap slot].
extern std::array<std::array<MemcardSlotState, 4>, 2> g_MemcardSlots;
extern MemcardSlotState* g_CurrentMemcardSlot;
extern std::atomic<std::uint32_t> g_MemcardBusyCounter;
extern std::uint32_t g_MemcardLastWriteFrame;

// The boot reset of both serial controllers: terminators, PS1 flags, positions and countdowns.
void MemcardResetSlotTable();

void MemcardStartAutoEject(std::uint32_t port, std::uint32_t slot);
void MemcardForceEjectAll();
void MemcardStopAutoEjectAll();
// Once per frame: one countdown step of every row, one notice when cards came back.
void MemcardAutoEjectVsync();
// Re-indexes every row's folder card and hides the cards that answered non-zero.
void MemcardReIndexAll(std::string_view filter);
// Once per frame: the folder cards' flush delays.
void MemcardTickAllSlots();

void MemcardMarkBusy();
void MemcardBusyTick();
bool MemcardIsBusy();
void MemcardClearBusy();
// After a state save or load: a reminder when the guest has not written a card for too long.
void MemcardWarnIfNotSavedRecently();
