/*
 * Passes the card calls of eight slots to one folder card each and turns the cards' integer
 * results, where 1 means success, into bool. The filter settings stored here are handed to the
 * cards by Open, so they have to be set before it. Save gives written data to a card, and
 * NextFrame counts down to the Flush that puts it on the host. The slots share one clock and one
 * time of the last notice.
 */
#include "core/SIO/Memcard/FolderMemoryCardAggregator.h"

#include "common/Path.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <chrono>
#include <fmt/format.h>
#include <sys/resource.h>

namespace
{
	// Every non-empty file of every open folder card holds an open stream.
	constexpr rlim_t kWantedOpenFiles = 1024;
	constexpr float kNoticeSeconds = 5.0f;
	constexpr std::uint64_t kTicksPerSecond = 10000000;

	std::uint64_t g_LastFolderCardSaveNotice = 0;
	FolderMemoryCardAggregator::NoticeClock s_noticeClock;

	std::uint64_t NoticeNow()
	{
		if (s_noticeClock)
			return s_noticeClock();
		// 100-nanosecond units of the system clock.
		return static_cast<std::uint64_t>(
			std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() / 100);
	}

	void RaiseOpenFileLimit()
	{
		rlimit limit{};
		// Only the soft limit is raised, and only when the hard limit leaves room for 1024;
		// otherwise the process keeps the limit it has.
		if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedOpenFiles)
			return;
		if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWantedOpenFiles)
			return;
		limit.rlim_cur = kWantedOpenFiles;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
} // namespace

void FolderMemoryCardAggregator::SetNoticeClock(NoticeClock clock)
{
	s_noticeClock = std::move(clock);
	// A time taken from the previous clock means nothing to the new one.
	g_LastFolderCardSaveNotice = 0;
}

FolderMemoryCardAggregator::FolderMemoryCardAggregator()
{
	for (std::uint32_t i = 0; i < m_cards.size(); i++)
		m_cards[i].SetSlot(i);
	RaiseOpenFileLimit();
}

FolderMemoryCardAggregator::~FolderMemoryCardAggregator() = default;

void FolderMemoryCardAggregator::Open()
{
	for (std::uint32_t i = 0; i < m_cards.size(); i++)
		m_cards[i].Open(CurrentConfig.MemoryCardFilePath(i), CurrentConfig.Mcd[i], 0, m_enableFiltering, m_lastKnownFilter);
}

void FolderMemoryCardAggregator::Close()
{
	for (FolderMemoryCard& card : m_cards)
		card.Close(true);
}

bool FolderMemoryCardAggregator::IsPresent(std::uint32_t slot) const
{
	return m_cards[slot].IsEnabled();
}

void FolderMemoryCardAggregator::GetSizeInfo(std::uint32_t slot, MemcardSizeInfo& info) const
{
	info.sectorSize = 512;
	info.eraseBlockSize = 16;
	// A cluster is two 512-byte sectors. 8192 clusters give 16384 sectors (0x4000), and the
	// checksum becomes 0x12 ^ 0x00 ^ 0x40 = 0x52.
	info.sectorCount = 2 * m_cards[slot].GetSizeInClusters();
	// 0x12 is the XOR of the bytes of the sector and block sizes.
	const std::uint32_t count = info.sectorCount;
	info.xorChecksum = static_cast<std::uint8_t>(0x12 ^ count ^ (count >> 8) ^ (count >> 16) ^ (count >> 24));
}

bool FolderMemoryCardAggregator::IsPSX(std::uint32_t) const
{
	return false;
}

bool FolderMemoryCardAggregator::Read(std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length)
{
	return m_cards[slot].Read(dest, offset, length > 0 ? static_cast<std::uint32_t>(length) : 0) == 1;
}

bool FolderMemoryCardAggregator::Save(std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length)
{
	const int result = m_cards[slot].Write(source, offset, length > 0 ? static_cast<std::uint32_t>(length) : 0);
	const std::uint64_t now = NoticeNow();
	// 60000000 ticks since the last notice are 6 seconds and bring a new one; 50000000 are exactly
	// 5 and do not. The time is shared, so a save to another slot within that span stays quiet
	// too.
	if (static_cast<float>(now - g_LastFolderCardSaveNotice) / static_cast<float>(kTicksPerSecond) > kNoticeSeconds)
	{
		Host::QueueIconOSDMessage(fmt::format("MemoryCardSave{}", slot), "\u2364",
			fmt::format(fmt::runtime(Host::TranslatedView("MemoryCard", "Memory Card '{}' was saved to storage.")),
				Path::FileNameOf(m_cards[slot].FolderName())),
			kNoticeSeconds);
		g_LastFolderCardSaveNotice = now;
	}
	return result == 1;
}

bool FolderMemoryCardAggregator::EraseBlock(std::uint32_t slot, std::uint32_t offset)
{
	return m_cards[slot].EraseBlock(offset) == 1;
}

std::uint64_t FolderMemoryCardAggregator::GetCRC(std::uint32_t slot) const
{
	// The value is the time of the last write, not a sum over the card's content.
	return m_cards[slot].GetTimeLastWritten();
}

void FolderMemoryCardAggregator::NextFrame(std::uint32_t slot)
{
	FolderMemoryCard& card = m_cards[slot];
	// Zero or less means no flush is pending. From 2, the first call stores 1, the second stores 0
	// and flushes, and later calls return here until the count is set again.
	const std::int32_t frames = card.FramesUntilFlush();
	if (frames <= 0)
		return;
	card.SetFramesUntilFlush(frames - 1);
	if (frames == 1)
		card.Flush();
}

bool FolderMemoryCardAggregator::ReIndex(std::uint32_t slot, bool enable_filtering, std::string_view filter)
{
	const bool reindexed = m_cards[slot].ReIndex(enable_filtering, std::string(filter));
	m_enableFiltering = enable_filtering;
	m_lastKnownFilter = filter;
	return reindexed;
}
