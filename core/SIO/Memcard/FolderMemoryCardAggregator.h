#pragma once

#include "core/SIO/Memcard/FolderMemoryCard.h"
#include "core/SIO/Memcard/MemcardTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The folder cards of the eight slots (unified index 0-7), as the card API reaches them. Opens
// and closes them together from the settings, keeps the filter settings across re-opens, counts
// down to each card's flush and tells the user when a card was written. The forwarding calls do
// not check that the slot's card is open. Runs on the thread that drives the emulation.
class FolderMemoryCardAggregator
{
public:
	FolderMemoryCardAggregator();
	virtual ~FolderMemoryCardAggregator();

	void Open();
	void Close();
	void SetFiltering(bool enabled) { m_enableFiltering = enabled; }
	bool IsPresent(std::uint32_t slot) const;
	void GetSizeInfo(std::uint32_t slot, MemcardSizeInfo& info) const;
	bool IsPSX(std::uint32_t slot) const;
	bool Read(std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length);
	bool Save(std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length);
	bool EraseBlock(std::uint32_t slot, std::uint32_t offset);
	std::uint64_t GetCRC(std::uint32_t slot) const;
	void NextFrame(std::uint32_t slot);
	// Re-indexes an open card; the settings are stored for later opens either way.
	bool ReIndex(std::uint32_t slot, bool enable_filtering, std::string_view filter);

	FolderMemoryCard& Card(std::uint32_t slot) { return m_cards[slot]; }

	// The clock that spaces the "saved to storage" notices, in 100-nanosecond units; tests swap it.
	using NoticeClock = std::function<std::uint64_t()>;
	static void SetNoticeClock(NoticeClock clock);

private:
	std::array<FolderMemoryCard, 8> m_cards;
	bool m_enableFiltering = true;
	std::string m_lastKnownFilter;
};

extern FolderMemoryCardAggregator g_FolderMemoryCards;

// The file that marks a folder as a card folder.
inline constexpr std::string_view FolderMemoryCardSuperblockName = FolderCardFiles::Superblock;
