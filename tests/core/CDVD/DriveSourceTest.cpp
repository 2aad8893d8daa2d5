// The physical disc source over the fake host drive: the track table and disc type, the
// table-of-contents forms, sub-channel Q, layer answers, the cache with its read-ahead and
// evictions, the read windows by mode, failed reads, media changes with their callback, the IO
// and keep-alive threads on a manual clock, and the cache's memory.

#include "DiscImageBuilder.h"
#include "FakeOpticalDrive.h"
#include "FdCapture.h"
#include "LogCapture.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdSource.h"
#include "core/CDVD/drive/DriveSectorCache.h"
#include "core/CDVD/drive/DriveSource.h"
#include "core/Config/OlvixConfig.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace kvex::test;
using namespace std::chrono_literals;

namespace
{
	constexpr std::uint32_t kDvdStart = 0x30000;

	std::mutex s_callbackMutex;
	std::condition_variable s_callbackChanged;
	int s_callbacks = 0;
	// What a test wants done inside the media-change callback (on the IO thread).
	std::function<void()> s_inCallback;

	void CountCallback()
	{
		if (s_inCallback)
			s_inCallback();
		std::lock_guard lock(s_callbackMutex);
		s_callbacks++;
		s_callbackChanged.notify_all();
	}

	int Callbacks()
	{
		std::lock_guard lock(s_callbackMutex);
		return s_callbacks;
	}

	class DriveSourceTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			SetOpticalDriveHostForTest(&m_host);
			DriveSourceSetClockForTest(&m_clock);
			s_callbacks = 0;
			s_inCallback = nullptr;
			DriveSource.SetMediaChangeCallback(CountCallback);
		}

		void TearDown() override
		{
			DriveSource.Close();
			DriveSource.SetMediaChangeCallback(nullptr);
			DriveSourceSetClockForTest(nullptr);
			SetOpticalDriveHostForTest(nullptr);
		}

		// Opens the source on the medium (or none); what the source prints is returned.
		std::string Open(std::optional<FakeMedium> medium)
		{
			if (medium)
				m_host.Insert(*medium);
			FdCapture out(STDOUT_FILENO);
			Error error;
			const bool opened = DriveSource.Open("/dev/sr0", &error);
			const std::string printed = out.finish();
			EXPECT_TRUE(opened) << error.GetDescription();
			return printed;
		}

		static FakeMedium Dvd(std::uint32_t sectors) { return FakeMedium::SingleLayerDvd(kDvdStart, kDvdStart + sectors - 1); }

		// The first sectors of the 2048-byte reads from the given read on.
		static std::vector<std::uint32_t> UserReadsFrom(const std::vector<FakeDriveRead>& reads, std::size_t from)
		{
			std::vector<std::uint32_t> firsts;
			for (std::size_t i = from; i < reads.size(); i++)
				if (!reads[i].raw)
					firsts.push_back(reads[i].first);
			return firsts;
		}

		// Waits until the 2048-byte reads from the given read on hold this many.
		std::vector<std::uint32_t> WaitForUserReads(std::size_t from, std::size_t count)
		{
			EXPECT_TRUE(m_host.WaitForReads([&](const auto& reads) { return UserReadsFrom(reads, from).size() >= count; }));
			return UserReadsFrom(m_host.Reads(), from);
		}

		// The IO thread looks at the medium at the top of its loop: once more means that what it
		// was doing (a read) is finished and stored.
		void WaitForIoThreadToLookAgain()
		{
			ASSERT_TRUE(m_host.WaitForMediumChecks(m_host.MediumChecks() + 1));
		}

		static bool WaitForCallbacks(int count)
		{
			std::unique_lock lock(s_callbackMutex);
			return s_callbackChanged.wait_for(lock, 10s, [&] { return s_callbacks >= count; });
		}

		FakeOpticalDriveHost m_host;
		ManualKeepAliveClock m_clock;
	};

	std::vector<std::uint8_t> Range(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length)
	{
		return std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + length);
	}
} // namespace

TEST_F(DriveSourceTest, CdTracksTypesAndDiscType)
{
	struct Case
	{
		const char* name;
		bool mode2;
		std::uint8_t dataType;
	};
	for (const Case& c : {Case{"mode 1", false, kDriveTrackMode1}, Case{"mode 2", true, kDriveTrackMode2}})
	{
		SCOPED_TRACE(c.name);
		const std::string printed = Open(FakeMedium::Cd({{1, 0, true, c.mode2}, {2, 1000, false}}, 2000));
		EXPECT_NE(printed.find(" * CDVD: Disk Type: CD-ROM\n"), std::string::npos) << printed;
		CdvdTrackRange range;
		ASSERT_EQ(DriveSource.GetTrackRange(&range), 0);
		EXPECT_EQ(range.first, 1);
		EXPECT_EQ(range.last, 2);
		CdvdTrackStart start;
		ASSERT_EQ(DriveSource.GetTrackStart(1, &start), 0);
		EXPECT_EQ(start.sector, 0u);
		EXPECT_EQ(start.type, c.dataType);
		ASSERT_EQ(DriveSource.GetTrackStart(2, &start), 0);
		EXPECT_EQ(start.sector, 1000u);
		EXPECT_EQ(start.type, kDriveTrackAudio);
		ASSERT_EQ(DriveSource.GetTrackStart(0, &start), 0);
		EXPECT_EQ(start.sector, 2000u);
		EXPECT_EQ(start.type, 0);
		EXPECT_EQ(DriveSource.GetTrackStart(3, &start), -1);
		EXPECT_EQ(DriveSource.GetMediaType(), CDVD_TYPE_DETCT_CD);
		EXPECT_EQ(DriveSource.GetTrayState(), 0);
		std::int32_t kind;
		std::uint32_t layer1;
		EXPECT_EQ(DriveSource.GetLayerInfo(&kind, &layer1), -1);
		DriveSource.Close();
	}

	// A track numbered 0 in the drive's table is logged and left out.
	LogCapture log;
	Open(FakeMedium::Cd({{0, 0, true}, {1, 150, true}}, 500));
	EXPECT_TRUE(log.contains("CDVD: Invalid track index 0, ignoring")) << log.text();
	CdvdTrackRange range;
	DriveSource.GetTrackRange(&range);
	EXPECT_EQ(range.first, 1);
	EXPECT_EQ(range.last, 1);
}

TEST_F(DriveSourceTest, DvdLayersAndTheirTablesOfContents)
{
	struct Case
	{
		const char* name;
		FakeMedium medium;
		std::int32_t discType;
		std::int32_t kind;
		std::uint32_t layer1Start;
		std::size_t valueAt;
		std::uint32_t value;
		std::uint8_t header[6];
		std::uint8_t layout[8];
	};
	const std::uint32_t layerBreak = 0x1FFFFF - kDvdStart;
	const std::vector<Case> cases = {
		{"single", Dvd(5000), CDVD_TYPE_DETCT_DVDS, 0, 0, 20, 5000 + 0x2FFFF, {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72},
			{0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00}},
		{"parallel", FakeMedium::ParallelDvd(kDvdStart, 0x1FFFFF), CDVD_TYPE_DETCT_DVDD, 1, layerBreak + 1, 20, layerBreak + 0x30000,
			{0x24, 0x02, 0xF2, 0x00, 0x41, 0x95}, {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00}},
		{"opposite", FakeMedium::OppositeDvd(kDvdStart, 0x1FFFFF, ~kDvdStart & 0xFFFFFF), CDVD_TYPE_DETCT_DVDD, 2, layerBreak + 1, 24,
			layerBreak + 0x30000, {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95}, {0x01, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Open(c.medium);
		EXPECT_EQ(DriveSource.GetMediaType(), c.discType);
		CdvdTrackRange range;
		DriveSource.GetTrackRange(&range);
		EXPECT_EQ(range.first, 1);
		EXPECT_EQ(range.last, 1);
		CdvdTrackStart start;
		ASSERT_EQ(DriveSource.GetTrackStart(1, &start), 0);
		EXPECT_EQ(start.type, kDriveTrackMode1);
		std::int32_t kind = -1;
		std::uint32_t layer1 = 1;
		ASSERT_EQ(DriveSource.GetLayerInfo(&kind, &layer1), 0);
		EXPECT_EQ(kind, c.kind);
		EXPECT_EQ(layer1, c.layer1Start);

		std::vector<std::uint8_t> toc(2048, 0xEE);
		ASSERT_EQ(DriveSource.ReadToc(toc.data()), 0);
		std::vector<std::uint8_t> expected(2048, 0);
		std::memcpy(expected.data(), c.header, 6);
		std::memcpy(expected.data() + 12, c.layout, 8);
		for (int i = 0; i < 4; i++)
			expected[c.valueAt + i] = static_cast<std::uint8_t>(c.value >> (24 - 8 * i));
		EXPECT_EQ(toc, expected);
		DriveSource.Close();
	}
}

TEST_F(DriveSourceTest, CdTableOfContentsWithItsLines)
{
	Open(FakeMedium::Cd({{1, 0, true}, {2, 1000, false}}, 2000));
	std::vector<std::uint8_t> toc(1024, 0xEE);
	FdCapture err(STDERR_FILENO);
	ASSERT_EQ(DriveSource.ReadToc(toc.data()), 0);
	EXPECT_EQ(err.finish(), "Track 0: 0 mins 28 secs 50 frames\n"
							"Track 1: 0 mins 2 secs 0 frames\n"
							"Track 2: 0 mins 15 secs 25 frames\n");
	std::vector<std::uint8_t> expected(1024, 0);
	expected[0] = 0x41;
	expected[2] = 0xA0;
	expected[7] = 0x01;
	expected[12] = 0xA1;
	expected[17] = 0x02;
	expected[22] = 0xA2;
	expected[27] = 0x00;
	expected[28] = 0x28;
	expected[29] = 0x50;
	expected[30] = kDriveTrackMode1;
	expected[32] = 0x01;
	expected[38] = 0x02;
	expected[40] = kDriveTrackAudio;
	expected[42] = 0x02;
	expected[48] = 0x15;
	expected[49] = 0x25;
	EXPECT_EQ(toc, expected);
}

TEST_F(DriveSourceTest, SubchannelQ)
{
	Open(FakeMedium::Cd({{1, 0, true}, {2, 1000, false}}, 2000));
	CdvdSubchannelQ q;
	m_host.SetQPosition(OpticalQPosition{1, 4, 0x01, 0x01});
	ASSERT_EQ(DriveSource.ReadSubchannelQ(0, &q), 0);
	const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(&q);
	EXPECT_EQ(std::vector(b, b + 10), (std::vector<std::uint8_t>{0x11, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));

	// In the audio track, with the drive's position unreadable: made-up track, index and ADR.
	m_host.SetQPosition(std::nullopt);
	LogCapture log;
	ASSERT_EQ(DriveSource.ReadSubchannelQ(1100, &q), 0);
	EXPECT_EQ(std::vector(b, b + 10), (std::vector<std::uint8_t>{0x11, 0x02, 0x01, 0x00, 0x01, 0x25, 0x00, 0x00, 0x16, 0x50}));
	EXPECT_EQ(DriveSource.ReadSubchannelQ(2000, &q), -1);
}

TEST_F(DriveSourceTest, NoMediumThenInsertionAndRemoval)
{
	const std::string printed = Open(std::nullopt);
	EXPECT_NE(printed.find(" * CDVD: Disk Type: No Disc\n"), std::string::npos) << printed;
	EXPECT_EQ(DriveSource.GetMediaType(), CDVD_TYPE_NODISC);
	std::vector<std::uint8_t> toc(2048);
	EXPECT_EQ(DriveSource.ReadToc(toc.data()), -1);
	CdvdTrackRange range;
	DriveSource.GetTrackRange(&range);
	EXPECT_GT(range.first, range.last);
	std::vector<std::uint8_t> sector(2448);
	EXPECT_EQ(DriveSource.ReadSectorNow(sector.data(), 0, CDVD_MODE_2048), -1);

	// The IO thread notices the empty drive once: the tray opens.
	ASSERT_TRUE(WaitForCallbacks(1));
	EXPECT_EQ(DriveSource.GetTrayState(), 1);

	// Inside the callback of the insertion, BeginRead reads synchronously.
	std::int32_t beginResult = 1;
	std::int32_t pastEndResult = 1;
	std::vector<std::uint8_t> delivered(2352);
	s_inCallback = [&] {
		if (DriveSource.GetMediaType() == CDVD_TYPE_NODISC)
			return;
		pastEndResult = DriveSource.BeginRead(5000, CDVD_MODE_2048);
		beginResult = DriveSource.BeginRead(7, CDVD_MODE_2048);
		const std::size_t reads = m_host.ReadCount();
		EXPECT_EQ(DriveSource.FinishRead(delivered.data()), 0);
		EXPECT_EQ(m_host.ReadCount(), reads);
		// Started in the callback and never finished: a later request must not deliver it.
		DriveSource.BeginRead(9, CDVD_MODE_2048);
	};
	m_host.Insert(Dvd(1000));
	ASSERT_TRUE(WaitForCallbacks(2));
	s_inCallback = nullptr;
	EXPECT_EQ(beginResult, 0);
	EXPECT_EQ(pastEndResult, -1);
	EXPECT_EQ(Range(delivered, 0, 2048), FakeUserSector(7));
	EXPECT_EQ(DriveSource.GetMediaType(), CDVD_TYPE_DETCT_DVDS);
	EXPECT_EQ(DriveSource.GetTrayState(), 0);

	// One callback only: a request served after it shows the IO thread went on.
	const std::size_t from = m_host.ReadCount();
	DriveSource.BeginRead(500, CDVD_MODE_2048);
	WaitForUserReads(from, 1);
	EXPECT_EQ(Callbacks(), 2);
	ASSERT_EQ(DriveSource.FinishRead(delivered.data()), 0);
	EXPECT_EQ(Range(delivered, 0, 2048), FakeUserSector(500));

	m_host.Remove();
	ASSERT_TRUE(WaitForCallbacks(3));
	EXPECT_EQ(DriveSource.GetMediaType(), CDVD_TYPE_NODISC);
	EXPECT_EQ(DriveSource.GetTrayState(), 1);
}

TEST_F(DriveSourceTest, ReadAheadFollowsARequestUpToTheEndOfTheDisc)
{
	struct Case
	{
		std::uint32_t sectors;
		std::vector<std::uint32_t> blocks;
	};
	std::vector<std::uint32_t> full;
	for (std::uint32_t block = 32; block <= 32 + 16 * 16; block += 16)
		full.push_back(block);
	for (const Case& c : {Case{1000, full}, Case{100, {32, 48, 64, 80, 96}}})
	{
		SCOPED_TRACE(c.sectors);
		Open(Dvd(c.sectors));
		const std::size_t from = m_host.ReadCount();
		ASSERT_EQ(DriveSource.BeginRead(37, CDVD_MODE_2048), 0);
		EXPECT_EQ(WaitForUserReads(from, c.blocks.size()), c.blocks);
		WaitForIoThreadToLookAgain();
		// The last block of the short disc holds only what is left of it.
		const std::vector<FakeDriveRead> reads = m_host.Reads();
		EXPECT_EQ(reads.back().count, std::min<std::uint32_t>(16, c.sectors - c.blocks.back()));

		// Every block now comes from the cache.
		std::vector<std::uint8_t> sector(2352);
		const std::uint32_t lastCached = c.blocks.back() + std::min<std::uint32_t>(16, c.sectors - c.blocks.back()) - 1;
		for (std::uint32_t s : {37u, c.blocks.back(), lastCached})
		{
			ASSERT_EQ(DriveSource.BeginRead(s, CDVD_MODE_2048), 0);
			ASSERT_EQ(DriveSource.FinishRead(sector.data()), 0);
			EXPECT_EQ(Range(sector, 0, 2048), FakeUserSector(s));
		}
		EXPECT_EQ(m_host.ReadCount(), reads.size());
		DriveSource.Close();
	}
}

TEST_F(DriveSourceTest, ANewRequestGoesBeforeTheRestOfTheReadAhead)
{
	Open(Dvd(2000));
	const std::size_t from = m_host.ReadCount();
	m_host.HoldReads(true);
	DriveSource.BeginRead(37, CDVD_MODE_2048);
	WaitForUserReads(from, 1);
	DriveSource.BeginRead(1000, CDVD_MODE_2048);
	m_host.HoldReads(false);
	std::vector<std::uint32_t> expected = {32};
	for (std::uint32_t block = 992; block <= 992 + 16 * 16; block += 16)
		expected.push_back(block);
	EXPECT_EQ(WaitForUserReads(from, expected.size()), expected);
}

TEST_F(DriveSourceTest, AFailedBlockDeliversNothingAndStopsTheReadAhead)
{
	Open(Dvd(2000));
	m_host.FailSector(40);
	std::vector<std::uint8_t> sector(2352, 0xAA);
	const std::vector<std::uint8_t> untouched = sector;
	std::size_t from = m_host.ReadCount();
	LogCapture log;
	EXPECT_EQ(DriveSource.ReadSectorNow(sector.data(), 41, CDVD_MODE_2048), -1);
	EXPECT_EQ(sector, untouched);
	// Tried twice.
	EXPECT_EQ(UserReadsFrom(m_host.Reads(), from), (std::vector<std::uint32_t>{32, 32}));

	// FinishRead reads the block itself when the IO thread has not cached it; it fails alike.
	EXPECT_EQ(DriveSource.BeginRead(41, CDVD_MODE_2048), 0);
	EXPECT_EQ(DriveSource.FinishRead(sector.data()), -1);
	EXPECT_EQ(sector, untouched);
	// The IO thread's own two tries of the requested block.
	WaitForUserReads(from, 6);

	// The IO thread drops its read-ahead at the failing block and serves the next request.
	from = m_host.ReadCount();
	m_host.FailSector(100);
	DriveSource.BeginRead(50, CDVD_MODE_2048);
	const std::vector<std::uint32_t> firsts = WaitForUserReads(from, 5);
	ASSERT_GE(firsts.size(), 5u);
	EXPECT_EQ(std::vector(firsts.begin(), firsts.begin() + 5), (std::vector<std::uint32_t>{48, 64, 80, 96, 96}));
	DriveSource.BeginRead(1500, CDVD_MODE_2048);
	const std::vector<std::uint32_t> next = WaitForUserReads(from, 6);
	EXPECT_EQ(next[5], 1488u);
}

TEST_F(DriveSourceTest, BlocksSharingAnEntryEvictEachOther)
{
	constexpr std::uint32_t kOther = 0x10010;
	static_assert(DriveSectorCache::IndexOf(0) == DriveSectorCache::IndexOf(kOther));
	Open(Dvd(0x11000));
	std::vector<std::uint8_t> sector(2352);
	const auto readAndCount = [&](std::uint32_t s) {
		const std::size_t before = m_host.ReadCount();
		EXPECT_EQ(DriveSource.ReadSectorNow(sector.data(), s, CDVD_MODE_2048), 0);
		EXPECT_EQ(Range(sector, 0, 2048), FakeUserSector(s));
		return m_host.ReadCount() - before;
	};
	EXPECT_EQ(readAndCount(3), 1u);
	EXPECT_EQ(readAndCount(15), 0u);
	EXPECT_EQ(readAndCount(kOther + 2), 1u);
	EXPECT_EQ(readAndCount(kOther), 0u);
	EXPECT_EQ(readAndCount(3), 1u);
	EXPECT_EQ(readAndCount(kOther + 15), 1u);
}

TEST_F(DriveSourceTest, ReadWindowsByMode)
{
	struct Case
	{
		int mode;
		std::size_t finishLength;
		// Where the bytes start in the raw sector, for a mode-1 and a mode-2 sector.
		std::size_t mode1At;
		std::size_t mode2At;
	};
	const std::vector<Case> cases = {
		{CDVD_MODE_2352, 2352, 0, 0},
		{CDVD_MODE_2340, 2340, 12, 12},
		{CDVD_MODE_2328, 2328, 24, 24},
		{CDVD_MODE_2048, 2048, 16, 24},
		{CDVD_MODE_2368, 2352, 0, 0},
	};
	const FakeMedium cd = FakeMedium::Cd({{1, 0, true, false}, {2, 300, true, true}}, 600);
	Open(cd);
	for (const Case& c : cases)
	{
		for (std::uint32_t s : {37u, 333u})
		{
			SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sector " << s);
			const std::vector<std::uint8_t> raw = FakeRawSector(cd, s);
			const std::size_t at = cd.Mode2At(s) ? c.mode2At : c.mode1At;
			std::vector<std::uint8_t> out(2448, 0xEE);
			ASSERT_EQ(DriveSource.BeginRead(s, c.mode), 0);
			ASSERT_EQ(DriveSource.FinishRead(out.data()), 0);
			EXPECT_EQ(Range(out, 0, c.finishLength), Range(raw, at, c.finishLength));
			EXPECT_EQ(out[c.finishLength], 0xEE);
			std::fill(out.begin(), out.end(), 0xEE);
			ASSERT_EQ(DriveSource.ReadSectorNow(out.data(), s, c.mode), 0);
			EXPECT_EQ(Range(out, 0, c.finishLength), Range(raw, at, c.finishLength));
			EXPECT_EQ(out[c.finishLength], 0xEE);
		}
	}
	DriveSource.Close();

	// A DVD: FinishRead takes the mode's length from the sector on, ReadSectorNow the sector.
	Open(Dvd(100));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mode);
		std::vector<std::uint8_t> expected = FakeUserSector(37);
		const std::vector<std::uint8_t> next = FakeUserSector(38);
		expected.insert(expected.end(), next.begin(), next.end());
		std::vector<std::uint8_t> out(2448, 0xEE);
		ASSERT_EQ(DriveSource.BeginRead(37, c.mode), 0);
		ASSERT_EQ(DriveSource.FinishRead(out.data()), 0);
		EXPECT_EQ(Range(out, 0, c.finishLength), Range(expected, 0, c.finishLength));
		std::fill(out.begin(), out.end(), 0xEE);
		ASSERT_EQ(DriveSource.ReadSectorNow(out.data(), 37, c.mode), 0);
		EXPECT_EQ(Range(out, 0, 2048), FakeUserSector(37));
		EXPECT_EQ(out[2048], 0xEE);
	}
	// Past the end: FinishRead writes nothing and reports success, ReadSectorNow fails.
	std::vector<std::uint8_t> out(2448, 0xEE);
	DriveSource.BeginRead(100, CDVD_MODE_2048);
	EXPECT_EQ(DriveSource.FinishRead(out.data()), 0);
	EXPECT_EQ(out, std::vector<std::uint8_t>(2448, 0xEE));
	EXPECT_EQ(DriveSource.ReadSectorNow(out.data(), 100, CDVD_MODE_2048), -1);
}

TEST_F(DriveSourceTest, ThreadsStartWithOpenAndEndWithClose)
{
	m_host.Insert(Dvd(100));
	FdCapture out(STDOUT_FILENO);
	ASSERT_TRUE(DriveSource.Open("/dev/sr0", nullptr));
	// Both threads are running: the keep-alive one waits on its clock, the IO one serves a read.
	const bool sleeping = m_clock.WaitForSleepAt(0s);
	const std::size_t from = m_host.ReadCount();
	DriveSource.BeginRead(50, CDVD_MODE_2048);
	const std::vector<std::uint32_t> served = WaitForUserReads(from, 1);
	DriveSource.Close();
	// Joined: each thread's last line is out before Close returns.
	const std::string printed = out.finish();
	EXPECT_TRUE(sleeping);
	ASSERT_FALSE(served.empty());
	EXPECT_EQ(served.front(), 48u);
	for (const char* line : {" * CDVD: Opening drive '/dev/sr0'...\n", " * CDVD: IO thread started...\n",
			 " * CDVD: KeepAlive thread started...\n", " * CDVD: IO thread finished.\n", " * CDVD: KeepAlive thread finished.\n"})
		EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
	EXPECT_FALSE(m_host.BackendOpen());
	EXPECT_EQ(m_host.Speeds().back(), kMaximumSpindleSpeed);

	// Closed: the answers that need a drive fail.
	CdvdTrackStart start;
	EXPECT_EQ(DriveSource.GetTrackStart(0, &start), -1);
	std::int32_t kind;
	std::uint32_t layer1;
	EXPECT_EQ(DriveSource.GetLayerInfo(&kind, &layer1), -1);
	std::vector<std::uint8_t> sector(2448);
	EXPECT_EQ(DriveSource.ReadSectorNow(sector.data(), 0, CDVD_MODE_2048), -1);
}

TEST_F(DriveSourceTest, KeepAliveReadsEveryThirtySecondsOfItsClockAndNeverAfterClose)
{
	Open(Dvd(100));
	ASSERT_TRUE(m_clock.WaitForSleepAt(0s));
	const std::size_t from = m_host.ReadCount();

	m_clock.Advance(29s);
	ASSERT_TRUE(m_clock.WaitForSleepAt(29s));
	EXPECT_EQ(m_host.ReadCount(), from);

	m_clock.Advance(1s);
	ASSERT_TRUE(m_clock.WaitForSleepAt(30s));
	std::vector<FakeDriveRead> reads = m_host.Reads();
	ASSERT_EQ(reads.size(), from + 1);
	EXPECT_EQ(reads.back().first, 0u);
	EXPECT_EQ(reads.back().count, 1u);

	// At the IO thread's last block.
	DriveSource.BeginRead(40, CDVD_MODE_2048);
	WaitForUserReads(from + 1, 5);
	WaitForIoThreadToLookAgain();
	m_clock.Advance(30s);
	ASSERT_TRUE(m_clock.WaitForSleepAt(60s));
	reads = m_host.Reads();
	EXPECT_EQ(reads.back().first, 96u);
	EXPECT_EQ(reads.back().count, 1u);

	FdCapture out(STDOUT_FILENO);
	DriveSource.Close();
	out.finish();
	const std::size_t closed = m_host.ReadCount();
	m_clock.Advance(300s);
	EXPECT_EQ(m_host.ReadCount(), closed);
}

TEST_F(DriveSourceTest, TheCacheTakesItsMemoryOnFirstUseAndGivesItBackAtClose)
{
	EXPECT_FALSE(DriveSourceCacheAllocatedForTest());
	Open(Dvd(100));
	EXPECT_FALSE(DriveSourceCacheAllocatedForTest());
	std::vector<std::uint8_t> sector(2448);
	ASSERT_EQ(DriveSource.ReadSectorNow(sector.data(), 5, CDVD_MODE_2048), 0);
	EXPECT_TRUE(DriveSourceCacheAllocatedForTest());
	DriveSource.Close();
	EXPECT_FALSE(DriveSourceCacheAllocatedForTest());
}

TEST_F(DriveSourceTest, OpenFailures)
{
	m_host.SetDrives({});
	Error error;
	EXPECT_FALSE(DriveSource.Open("/dev/sdz", &error));
	EXPECT_EQ(error.GetDescription(), "Failed to get drive for /dev/sdz");

	m_host.SetDrives({"/dev/sr0"});
	m_host.SetOpenError(EACCES);
	FdCapture out(STDOUT_FILENO);
	EXPECT_FALSE(DriveSource.Open("/dev/sr0", &error));
	out.finish();
	EXPECT_NE(error.GetDescription().find("Permission denied"), std::string::npos) << error.GetDescription();
	CdvdTrackStart start;
	EXPECT_EQ(DriveSource.GetTrackStart(0, &start), -1);

	EXPECT_FALSE(DriveSource.Precache(nullptr, &error));
	EXPECT_EQ(error.GetDescription(), "Precaching is not supported for discs.");
}

// Reads from the emulation thread, the read-ahead and the keep-alive thread, all at once, with
// the cache evicting: every sector delivered whole and right.
TEST_F(DriveSourceTest, ReadsReadAheadAndKeepAliveTogether)
{
	Open(Dvd(0x11000));
	std::atomic<bool> done{false};
	std::thread ticker([&] {
		for (int i = 1; i <= 20 && !done; i++)
		{
			m_clock.Advance(30s);
			m_clock.WaitForSleepAt(std::chrono::seconds(30 * i));
		}
	});
	std::vector<std::uint8_t> sector(2448);
	std::uint32_t s = 7;
	for (int i = 0; i < 150; i++)
	{
		s = (s * 1103515245u + 12345u) % 0x11000;
		// Neighbours of earlier requests, far sectors, and the blocks sharing an entry.
		const std::uint32_t at = (i % 3 == 0) ? (s & 0xFF) : (i % 3 == 1) ? s : (0x10010 + (s & 0xF));
		ASSERT_EQ(DriveSource.BeginRead(at, CDVD_MODE_2048), 0);
		ASSERT_EQ(DriveSource.FinishRead(sector.data()), 0);
		ASSERT_EQ(Range(sector, 0, 2048), FakeUserSector(at)) << at;
	}
	done = true;
	ticker.join();
}

// The access layer takes the source for discs in a drive, and detects a PS2 disc on it: the
// detection's sector reads, layer answer and file system all come through the source.
TEST_F(DriveSourceTest, TheAccessLayerDetectsADiscInTheDrive)
{
	CurrentConfig.CdvdDumpBlocks = false;
	CdvdSetRemovableQueryForTest([](std::string_view) { return std::optional<bool>(); });
	CdvdSetSourcePath(CdvdSourceType::Disc, "/dev/sr0");
	struct Case
	{
		const char* name;
		FakeMedium medium;
		int discType;
	};
	const std::string systemCnf = "BOOT2 = cdrom0:\\ABCD_123.45;1\n";
	// A DVD's volume descriptor differs in bytes 166 and 171, which a CD's repeat.
	DiscImage dvd = DiscImageBuilder().AddFile("SYSTEM.CNF", systemCnf).Build();
	dvd.Sector(dvd.PvdSector())[171] ^= 0x01;
	const std::vector<Case> cases = {
		{"dvd", FakeMedium::DvdOf(dvd), CDVD_TYPE_PS2DVD},
		{"cd", FakeMedium::CdOf(DiscImageBuilder().AddFile("SYSTEM.CNF", systemCnf).Build()), CDVD_TYPE_PS2CD},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		m_host.Insert(c.medium);
		FdCapture out(STDOUT_FILENO);
		const CdvdSourceOps* selected = CdvdSelectSource(CdvdSourceType::Disc);
		Error error;
		const bool opened = CdvdOpenCurrentSource(&error);
		const int detected = CdvdDetectDiscType();
		CdvdCloseSource();
		CdvdSelectSource(CdvdSourceType::NoDisc);
		const std::string printed = out.finish();
		EXPECT_EQ(selected, &DriveSource);
		EXPECT_TRUE(opened) << error.GetDescription();
		EXPECT_EQ(detected, c.discType) << printed;
	}
	CdvdClearSourcePaths();
	CdvdSetRemovableQueryForTest(nullptr);
}

// Opening again without a close: the threads stop before the drive they use is replaced, and run
// again on the new one.
TEST_F(DriveSourceTest, OpeningAgainReplacesTheDriveUnderStoppedThreads)
{
	FdCapture out(STDOUT_FILENO);
	m_host.Insert(Dvd(100));
	ASSERT_TRUE(DriveSource.Open("/dev/sr0", nullptr));
	DriveSource.BeginRead(20, CDVD_MODE_2048);
	m_host.Insert(FakeMedium::Cd({{1, 0, true, true}}, 300));
	ASSERT_TRUE(DriveSource.Open("/dev/sr0", nullptr));
	EXPECT_EQ(DriveSource.GetMediaType(), CDVD_TYPE_DETCT_CD);
	std::vector<std::uint8_t> sector(2448);
	ASSERT_EQ(DriveSource.BeginRead(150, CDVD_MODE_2048), 0);
	ASSERT_EQ(DriveSource.FinishRead(sector.data()), 0);
	const FakeMedium cd = FakeMedium::Cd({{1, 0, true, true}}, 300);
	EXPECT_EQ(Range(sector, 0, 2048), Range(FakeRawSector(cd, 150), 24, 2048));
	DriveSource.Close();
	const std::string printed = out.finish();
	std::size_t started = 0;
	for (std::size_t at = printed.find("IO thread started"); at != std::string::npos; at = printed.find("IO thread started", at + 1))
		started++;
	EXPECT_EQ(started, 2u) << printed;
}
