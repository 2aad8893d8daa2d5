#pragma once

#include "core/SIO/Memcard/MemcardTypes.h"

#include <cstdint>
#include <string_view>

// The folder cards of the eight slots. Folder cards are not served yet: no folder card ever
// opens, so every slot of type Folder answers as an absent card.
class FolderMemoryCardAggregator
{
public:
	void Open() {}
	void Close() {}
	void SetFiltering(bool enabled) { m_filtering = enabled; }
	bool IsPresent(std::uint32_t) const { return false; }
	void GetSizeInfo(std::uint32_t, MemcardSizeInfo&) const {}
	bool Read(std::uint32_t, std::uint8_t*, std::uint32_t, int) { return false; }
	bool Save(std::uint32_t, const std::uint8_t*, std::uint32_t, int) { return false; }
	bool EraseBlock(std::uint32_t, std::uint32_t) { return false; }
	std::uint64_t GetCRC(std::uint32_t) const { return 0; }
	void NextFrame(std::uint32_t) {}
	bool ReIndex(std::uint32_t, bool, std::string_view) { return false; }

private:
	bool m_filtering = false;
};

extern FolderMemoryCardAggregator g_FolderMemoryCards;

// The file that marks a folder as a card folder.
inline constexpr std::string_view FolderMemoryCardSuperblockName = "_olvix_superblock";
