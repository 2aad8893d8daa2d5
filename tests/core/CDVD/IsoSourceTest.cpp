// The image source: reads counted from the end, sub-channel Q, the layer search, the tables of
// contents and the synchronous read windows, over builder images.

#include "CdvdTestFixture.h"
#include "FreshProcess.h"
#include "LogCapture.h"
#include "ProgressRecorder.h"

#include "core/CDVD/images/ThreadedFileReader.h"

#include <array>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	using IsoSourceTest = CdvdFixture;

	// The buffer starts as 0xEE, so a byte ReadToc leaves alone can be told from a zero it wrote;
	// the CD table test depends on this. The return code is checked with EXPECT because ASSERT
	// cannot be used in a function that returns a value.
	std::vector<std::uint8_t> Toc(std::size_t size = 2048)
	{
		std::vector<std::uint8_t> toc(size, 0xEE);
		EXPECT_EQ(IsoSource.ReadToc(toc.data()), 0);
		return toc;
	}

	// Nothing checks the range, so at + size must not exceed bytes.size().
	std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size)
	{
		return std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + size);
	}
} // namespace

TEST_F(IsoSourceTest, OpenWithoutAPathFails)
{
	Error error;
	EXPECT_FALSE(IsoSource.Open("", &error));
	EXPECT_EQ(error.GetDescription(), "No filename specified.");
}

TEST_F(IsoSourceTest, NegativeSectorsCountFromTheEnd)
{
	DiscImage disc = DiscImageBuilder().SectorCount(40).AddFile("A.BIN", "a").Build();
	// The last two sectors get different fill bytes, so a count that is off by one shows up as the
	// wrong value.
	std::fill(disc.Sector(39).begin(), disc.Sector(39).end(), 0x39);
	std::fill(disc.Sector(38).begin(), disc.Sector(38).end(), 0x38);
	MountImage(disc);

	std::vector<std::uint8_t> out(2048);
	// The sector number is unsigned, so -1 travels as 0xFFFFFFFF. With 40 sectors it has to land
	// on 40 - 1 = 39, and -2 on 38.
	EXPECT_EQ(IsoSource.BeginRead(static_cast<std::uint32_t>(-1), CDVD_MODE_2048), 0);
	EXPECT_EQ(IsoSource.FinishRead(out.data()), 0);
	EXPECT_EQ(out, std::vector<std::uint8_t>(2048, 0x39));
	EXPECT_EQ(IsoSource.ReadSectorNow(out.data(), static_cast<std::uint32_t>(-2), CDVD_MODE_2048), 0);
	EXPECT_EQ(out, std::vector<std::uint8_t>(2048, 0x38));
	// Sector 40 is the first one past the end. The synchronous read reports it with -1, while the
	// BeginRead and FinishRead pair further down returns 0 for the same sector and only logs.
	EXPECT_EQ(IsoSource.ReadSectorNow(out.data(), 40, CDVD_MODE_2048), -1);

	CdvdTrackStart start;
	// Track 0 answers with the end of the disc, here the sector count of 40; track 1 is the only
	// real track.
	EXPECT_EQ(IsoSource.GetTrackStart(0, &start), 0);
	EXPECT_EQ(start.sector, 40u);
	EXPECT_EQ(IsoSource.GetTrackStart(1, &start), 0);
	EXPECT_EQ(start.sector, 0u);
	EXPECT_EQ(start.type, CDVD_TRACK_MODE1);
	CdvdTrackRange range;
	EXPECT_EQ(IsoSource.GetTrackRange(&range), 0);
	EXPECT_EQ(range.first, 1);
	EXPECT_EQ(range.last, 1);

	// Past the end: the read is logged and delivers nothing.
	LogCapture log;
	// The buffer still holds sector 38, so it is refilled to make an untouched buffer
	// recognisable.
	std::fill(out.begin(), out.end(), 0xEE);
	EXPECT_EQ(IsoSource.BeginRead(40, CDVD_MODE_2048), 0);
	EXPECT_EQ(IsoSource.FinishRead(out.data()), 0);
	EXPECT_EQ(out, std::vector<std::uint8_t>(2048, 0xEE));
	EXPECT_TRUE(log.contains("isoFile error: Block index is past the end of file! (40 >= 40).")) << log.text();
}

TEST_F(IsoSourceTest, SubchannelQ)
{
	struct Case
	{
		std::uint32_t sector;
		std::array<std::uint8_t, 10> q;
	};
	// After three fixed bytes come two BCD times with a zero byte between them: sector + 150
	// frames, then sector + 300. Sector 4350 gives 4500 frames, 01:00:00, and 4650 frames,
	// 01:02:00. In the last row the minute is exactly 256, whose low 8 bits are 0, so the times
	// read 00:00:00 and 00:02:00.
	const Case cases[] = {
		{0, {0x14, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00}},
		{74, {0x14, 0x01, 0x01, 0x00, 0x02, 0x74, 0x00, 0x00, 0x04, 0x74}},
		{4350, {0x14, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}},
		// 99:59:74 and 100:00:00: a minute of 100 or more is coded from its low 8 bits.
		{449849, {0x14, 0x01, 0x01, 0x99, 0x59, 0x74, 0x00, 0xA0, 0x01, 0x74}},
		{449850, {0x14, 0x01, 0x01, 0xA0, 0x00, 0x00, 0x00, 0xA0, 0x02, 0x00}},
		{256 * 4500 - 150, {0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
	};
	for (const Case& c : cases)
	{
		CdvdSubchannelQ q;
		ASSERT_EQ(IsoSource.ReadSubchannelQ(c.sector, &q), 0);
		std::array<std::uint8_t, 10> bytes;
		// The copy takes its length from the struct, which therefore has to stay at the 10 bytes
		// of the array.
		std::memcpy(bytes.data(), &q, sizeof(q));
		EXPECT_EQ(bytes, c.q) << c.sector;
	}
}

TEST_F(IsoSourceTest, LayerSearchAndDvdTablesOfContents)
{
	// A null logged means the search must log nothing at all. The start is where layer 1 begins,
	// or the sector count when there is one layer. head, layout and tocSector are compared at
	// bytes 0, 12 and 20 of the table.
	struct Case
	{
		const char* name;
		std::function<DiscImage()> disc;
		std::int32_t kind;
		std::uint32_t start;
		const char* logged;
		std::vector<std::uint8_t> head;
		std::vector<std::uint8_t> layout;
		std::uint32_t tocSector;
	};
	// The sector at byte 20 is the last one of layer 0, counted from 0x30000 and stored high byte
	// first. For 3000 sectors that is 0x30000 + 2999 = 0x30BB7, for a break at 1234 it is 0x304D1.
	const Case cases[] = {
		{"single", [] { return DiscImageBuilder().RootSectors(2).SectorCount(3000).Build(); }, 0, 3000, nullptr,
			{0x04, 0x02, 0xF2, 0x00, 0x86, 0x72}, {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00}, 3000 + 0x2FFFF},
		{"dual", [] { return DiscImageBuilder().RootSectors(2).SecondLayerAt(1234).SectorCount(3000).Build(); }, 1, 1234,
			"isoFile: second layer found at sector 0x000004d2", {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95},
			{0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00}, 1234 + 0x2FFFF},
		{"invalid layer 1",
			[] {
				DiscImage disc = DiscImageBuilder().RootSectors(2).SectorCount(3000).Build();
				// The volume now claims 2000 of the 3000 sectors without a second volume behind
				// it. The search logs this and falls back to one layer that covers the whole
				// image.
				disc.SetVolumeSpaceSize(2000);
				return disc;
			},
			0, 3000, "isoFile: Invalid layer1 Primary Volume Descriptor", {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72},
			{0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00}, 3000 + 0x2FFFF},
		{"boot record at 16",
			[] { return DiscImageBuilder().RootSectors(2).BootRecord(true).SectorCount(3000).Build(); }, 0, 3000,
			"isoFile: Invalid layer0 Primary Volume Descriptor", {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72},
			{0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00}, 3000 + 0x2FFFF},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MountImage(c.disc(), kLayout2048, std::string(c.name) + ".iso");
		ASSERT_EQ(IsoSource.GetMediaType(), CDVD_TYPE_PS2DVD);
		// The capture starts after mounting, so messages from the open cannot upset the check for
		// an empty log.
		LogCapture log;
		std::int32_t kind = -1;
		std::uint32_t start = 0;
		EXPECT_EQ(IsoSource.GetLayerInfo(&kind, &start), 0);
		EXPECT_EQ(kind, c.kind);
		EXPECT_EQ(start, c.start);
		const auto toc = Toc();
		EXPECT_EQ(Slice(toc, 0, 6), c.head);
		EXPECT_EQ(Slice(toc, 12, 8), c.layout);
		EXPECT_EQ(Slice(toc, 20, 4), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.tocSector >> 24),
										  static_cast<std::uint8_t>(c.tocSector >> 16),
										  static_cast<std::uint8_t>(c.tocSector >> 8), static_cast<std::uint8_t>(c.tocSector)}));
		EXPECT_EQ(Slice(toc, 24, 2024), std::vector<std::uint8_t>(2024, 0));
		// The search runs once per open.
		const auto lines = log.lines();
		// Both GetLayerInfo and ReadToc depend on the layer result, so a second search would make
		// this count 2.
		if (c.logged)
			EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logged), 1) << log.text();
		else
			EXPECT_TRUE(lines.empty()) << log.text();
		CdvdCloseSource();
	}
}

TEST_F(IsoSourceTest, CdTableOfContents)
{
	struct Case
	{
		const char* name;
		DiscLayout layout;
		int type;
	};
	// The same disc is stored in two layouts that yield different media types, yet both must
	// produce the same kind of table.
	for (const Case& c : {Case{"cd", kLayout2048, CDVD_TYPE_PS2CD}, Case{"audio", kLayoutMode1Raw, CDVD_TYPE_CDDA}})
	{
		SCOPED_TRACE(c.name);
		MountImage(DiscImageBuilder().SectorCount(4425).Build(), c.layout, std::string(c.name) + ".iso");
		EXPECT_EQ(IsoSource.GetMediaType(), c.type);
		CdvdTrackStart end;
		IsoSource.GetTrackStart(0, &end);
		// Lead-out at the block count + 150 frames.
		const std::uint32_t leadOut = end.sector + 150;
		// Adding 6 for each full ten turns a number below 100 into BCD: 59 + 30 = 89 = 0x59.
		auto bcd = [](std::uint32_t x) { return static_cast<std::uint8_t>(x + 6 * (x / 10)); };
		// Entries are 10 bytes apart, with the point at offset 2 and a time at offsets 7 to 9. A0
		// and A1 carry the first and last track, A2 the lead-out: 4425 + 150 = 4575 frames is
		// 01:01:00. The entry at 30 stays zero, and track 1 at 40 starts at 00:02:00.
		std::vector<std::uint8_t> expected(1024, 0);
		expected[0] = 0x41;
		expected[2] = 0xA0;
		expected[7] = 1;
		expected[12] = 0xA1;
		expected[17] = 1;
		expected[22] = 0xA2;
		expected[27] = bcd(leadOut / 4500);
		expected[28] = bcd(leadOut / 75 % 60);
		expected[29] = bcd(leadOut % 75);
		expected[40] = 0x41;
		expected[42] = 1;
		expected[48] = 0x02;
		const auto toc = Toc();
		EXPECT_EQ(Slice(toc, 0, 1024), expected);
		// A CD table fills only the first 1024 bytes; the rest must keep the caller's contents.
		EXPECT_EQ(Slice(toc, 1024, 1024), std::vector<std::uint8_t>(1024, 0xEE));
		CdvdCloseSource();
	}
}

TEST(IsoSourceFirstUse, NoTableOfContentsBeforeAnyImage)
{
	// The state before the first open exists once per process, and another test run earlier in
	// this one could already have mounted an image.
	KVEX_TEST_IN_FRESH_PROCESS({});
	std::vector<std::uint8_t> toc(2048, 0xEE);
	EXPECT_EQ(IsoSource.GetMediaType(), 0);
	EXPECT_EQ(IsoSource.ReadToc(toc.data()), -1);
	EXPECT_EQ(toc, std::vector<std::uint8_t>(2048, 0xEE));
}

// Mode 0 writes the stored block at its raw position; modes 1 to 3 their window; any other mode
// reads as mode 0.
TEST_F(IsoSourceTest, ReadSectorNowWindows)
{
	const DiscImage disc = DiscImageBuilder().SectorCount(30).AddFile("A.BIN", DiscFilePattern(4096, 9)).Build();
	const std::uint32_t sector = disc.Find("A.BIN").extent;
	for (const DiscLayout& layout : {kLayout2352, kLayout2448, kLayout2048})
	{
		MountImage(disc, layout, std::string("now_") + layout.name + ".iso");
		// This models a full 2448-byte sector, with the stored block at its raw offset and zeros
		// wherever the layout stores nothing.
		std::vector<std::uint8_t> raw(2448, 0);
		const auto stored = disc.StoredBlock(sector, layout);
		std::copy(stored.begin(), stored.end(), raw.begin() + layout.blockOffset);
		for (const int mode : {0, 1, 2, 3, 4, 9})
		{
			SCOPED_TRACE(std::string(layout.name) + " mode " + std::to_string(mode));
			// Eight extra bytes behind the largest sector reveal a write past its end.
			std::vector<std::uint8_t> out(2448 + 8, 0xEE);
			ASSERT_EQ(IsoSource.ReadSectorNow(out.data(), sector, mode), 0);
			if (mode >= 1 && mode <= 3)
			{
				const CdvdSectorWindow window = CdvdWindowOfMode(mode);
				// What the image does not store reads as zero (raw holds zeros there).
				EXPECT_TRUE(std::equal(out.begin(), out.begin() + window.length, raw.begin() + window.start));
				EXPECT_TRUE(std::all_of(out.begin() + window.length, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
			}
			else
			{
				// The block goes to its raw offset in the output, not to the front. The bytes
				// ahead of that offset are not checked.
				EXPECT_TRUE(std::equal(out.begin() + layout.blockOffset, out.begin() + layout.blockOffset + layout.blockSize,
					raw.begin() + layout.blockOffset));
				EXPECT_TRUE(std::all_of(out.begin() + layout.blockOffset + layout.blockSize, out.end(),
					[](std::uint8_t b) { return b == 0xEE; }));
			}
		}
		CdvdCloseSource();
	}
}

// Precaching goes to the image's reader; afterwards the image file is no longer read.
TEST_F(IsoSourceTest, PrecacheThroughTheAccessLayer)
{
	const DiscImage disc = DiscImageBuilder().SectorCount(200).AddFile("A.BIN", DiscFilePattern(9000, 7)).Build();
	MountImage(disc, kLayout2048, "precache.iso");
	// The 9000 bytes take up five sectors, so the third one is filled entirely with file data.
	const std::uint32_t sector = disc.Find("A.BIN").extent + 2;

	// 2 GiB is far more than the 409600 bytes of this image and is still refused, so fitting the
	// image alone is not enough.
	ThreadedFileReader::SetFreeMemoryForTest(2ull << 30);
	Error refused;
	EXPECT_FALSE(CdvdPrecacheSource(nullptr, &refused));
	EXPECT_EQ(refused.GetDescription().rfind("Not enough memory available for precaching", 0), 0u) << refused.GetDescription();

	ThreadedFileReader::SetFreeMemoryForTest(64ull << 30);
	ProgressRecorder progress;
	Error error;
	ASSERT_TRUE(CdvdPrecacheSource(&progress, &error)) << error.GetDescription();
	ThreadedFileReader::SetFreeMemoryForTest(0);
	// With the file cut to nothing, correct data can only come from the copy in memory.
	ASSERT_EQ(::truncate(m_dir.file("precache.iso").c_str(), 0), 0);
	std::vector<std::uint8_t> out(2048);
	ASSERT_EQ(CdvdReadSectorSync(out.data(), sector, CDVD_MODE_2048), 0);
	const auto user = disc.SectorData(sector);
	EXPECT_TRUE(std::equal(user.begin(), user.end(), out.begin()));

	// The empty drive has nothing to load.
	CdvdCloseSource();
	CdvdSelectSource(CdvdSourceType::NoDisc);
	EXPECT_TRUE(CdvdPrecacheSource(nullptr, nullptr));
}
