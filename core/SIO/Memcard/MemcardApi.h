#pragma once

#include "core/SIO/Memcard/MemcardTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The single entry to the eight memory-card slots, addressed by (port 0-1, multitap slot 0-3).
// Each call goes by the slot's type to the file cards or the folder cards; a slot of type None
// answers false (-1, 0, nothing). Runs on the thread that drives the emulation.
bool MemcardIsPresent(std::uint32_t port, std::uint32_t slot);
void MemcardGetSizeInfo(std::uint32_t port, std::uint32_t slot, MemcardSizeInfo& info);
bool MemcardIsPSX(std::uint32_t port, std::uint32_t slot);
bool MemcardRead(std::uint32_t port, std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length);
bool MemcardSave(std::uint32_t port, std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length);
bool MemcardEraseBlock(std::uint32_t port, std::uint32_t slot, std::uint32_t offset);
std::uint64_t MemcardGetChecksum(std::uint32_t port, std::uint32_t slot);
void MemcardTickSlot(std::uint32_t port, std::uint32_t slot);
// The unified index when the slot's folder card was re-indexed, else -1.
int MemcardReIndex(std::uint32_t port, std::uint32_t slot, std::string_view filter);

// Card management, on the CPU thread.
// Closes the cards, derives every slot's type from the configuration, re-indexes and opens them.
void MemcardReopenAll(std::string_view filter);
void MemcardShutdownFiles();
// Exchanges the cards of slots 1 and 2 unless a card is busy or ejected or a slot is empty.
void MemcardSwapSlots();
bool MemcardsAreOpen();

// For the settings pages; these never touch the open cards.
// Card files and folders in the memory-card folder, sorted by name.
std::vector<MemcardCardInfo> MemcardEnumerateCards(bool include_in_use);
std::optional<MemcardCardInfo> MemcardQueryCard(std::string_view name);
// A new, unformatted card; refuses an existing name and names that are not a plain file name.
bool MemcardCreateNew(std::string_view name, MemcardSlotType type, MemcardFileKind kind);
