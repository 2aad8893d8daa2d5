// CHD images through their reader: builder discs as CD images (2448-byte units, track records)
// and DVD-like ones mounted through the open image and equal to the plain image; the size from
// the track records and its fallback; parents found in the folder and in the cache, and the
// failures of the search; precaching a chain; damaged hunks.

#include "ChdTestSupport.h"
#include "CompressedImageChecks.h"
#include "DiscImageBuilder.h"
#include "LogCapture.h"
#include "ProgressRecorder.h"
#include "TempDir.h"

#include "core/CDVD/images/ChdCoreFile.h"
#include "core/CDVD/images/ChdFileReader.h"
#include "core/CDVD/images/ChdTracks.h"
#include "core/CDVD/images/IsoFile.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace kvex::test;
using kvex::test::chd::MakeData;

namespace
{
	constexpr std::uint32_t kCdUnit = 2448;
	constexpr std::uint32_t kCdHunk = 8 * kCdUnit;
	constexpr std::uint32_t kDvdUnit = 2048;
	constexpr std::uint32_t kDvdHunk = 8 * kDvdUnit;

	std::string TrackText(std::uint64_t frames, std::uint32_t track = 1, std::uint32_t pregap = 0)
	{
		return "TRACK:" + std::to_string(track) + " TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
			   " PREGAP:" + std::to_string(pregap) + " PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
	}

	DiscImage SmallDisc(std::uint32_t rootSectors)
	{
		return DiscImageBuilder()
			.RootSectors(rootSectors)
			.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVER = 1.00\nVMODE = NTSC\n")
			.AddFile("SLUS_000.01", DiscFilePattern(90000, 3))
			.AddFile("DATA/B.BIN", DiscFilePattern(40000, 4))
			.SectorCount(150)
			.Build();
	}

	ChdImage CdChd(const DiscImage& disc)
	{
		return ChdWriter(kCdHunk, kCdUnit)
			.Codecs({ChdTag("cdzl"), ChdTag("cdlz"), 0, 0})
			.Data(disc.Bytes(kLayout2448))
			.MetadataText(ChdFormat::MetaCdTrack2, TrackText(disc.SectorCount()))
			.Build();
	}

	// A CD image of this many units with these track records.
	ChdImage UnitsWithTracks(std::uint32_t units, const std::vector<std::pair<std::uint32_t, std::string>>& records)
	{
		ChdWriter writer(kCdHunk, kCdUnit);
		// Zero units: only the size matters here, and they compress at once.
		writer.Data(std::vector<std::uint8_t>(std::size_t{units} * kCdUnit, 0));
		for (const auto& [tag, text] : records)
			writer.MetadataText(tag, text);
		return writer.Build();
	}

	struct FreeMemoryForTest
	{
		FreeMemoryForTest() { ThreadedFileReader::SetFreeMemoryForTest(std::uint64_t{64} << 30); }
		~FreeMemoryForTest() { ThreadedFileReader::SetFreeMemoryForTest(0); }
	};
} // namespace

// A CD image mounts with 2448-byte records (the raw sector of each, without the sub-channel) and
// reads back the plain raw image; a DVD-like one its 2048-byte image. From the file and precached.
TEST(ChdImage, FixturesMountAndEqualThePlainImage)
{
	TempDir dir;
	FreeMemoryForTest memory;
	for (const bool dvd : {false, true})
	{
		const DiscImage disc = SmallDisc(dvd ? 2 : 1);
		const DiscLayout& layout = dvd ? kLayout2048 : kLayout2448;
		// The plain image from the same bytes (the builder writes raw sectors past the last file
		// sparsely, without their headers).
		const std::vector<std::uint8_t> bytes = disc.Bytes(layout);
		const std::string plainPath = dir.file(dvd ? "dvd.iso" : "cd.bin");
		WriteFile(plainPath, std::string(bytes.begin(), bytes.end()));
		const ChdImage image =
			dvd ? ChdWriter(kDvdHunk, kDvdUnit).Codecs({ChdTag("zstd"), ChdTag("zlib"), 0, 0}).Data(bytes).Build() : CdChd(disc);
		const std::string path = dir.file(dvd ? "dvd.chd" : "cd.chd");
		image.WriteTo(path);

		for (const bool precache : {false, true})
		{
			SCOPED_TRACE(std::string(dvd ? "dvd" : "cd") + (precache ? " precached" : ""));
			IsoFile plain;
			ASSERT_TRUE(plain.Open(plainPath, nullptr));
			LogCapture log;
			IsoFile chd;
			Error error;
			ASSERT_TRUE(chd.Open(path, &error)) << error.GetDescription();
			EXPECT_EQ(log.contains("Failed to parse CHD TOC, file size may be incorrect."), dvd);
			if (precache)
			{
				ASSERT_TRUE(chd.GetReader()->Precache(nullptr, &error)) << error.GetDescription();
			}
			EXPECT_EQ(chd.GetType(), dvd ? IsoImageType::DVD : IsoImageType::CD);
			EXPECT_EQ(chd.GetBlockSize(), dvd ? 2048u : 2352u);
			EXPECT_EQ(chd.GetBlockCount(), disc.SectorCount());
			ExpectSameImage(plain, chd, precache ? 21 : 22);
		}
	}
}

// The data size is the unit size times track 1's frames with its gaps; records that cannot be
// used fall back to the unit count with the warning.
TEST(ChdImage, DataSizeFromTrackRecords)
{
	TempDir dir;
	const std::uint32_t v1 = ChdFormat::MetaCdTrack;
	const std::uint32_t v2 = ChdFormat::MetaCdTrack2;
	struct Case
	{
		const char* name;
		std::uint32_t units;
		std::vector<std::pair<std::uint32_t, std::string>> records;
		std::uint64_t frames;
		const char* logged;
	};
	// Images of 60 units, but for the worked example of 1000 frames after a pregap of 150.
	const Case cases[] = {
		{"pregap", 1200, {{v2, TrackText(1000, 1, 150)}}, 1150, nullptr},
		{"two_tracks", 60, {{v2, TrackText(45)}, {v2, TrackText(10, 2)}}, 45, "  Ignoring track 2 in CHD."},
		{"v1", 60, {{v1, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:50"}}, 50, nullptr},
		{"v1_spaces", 60, {{v1, "TRACK: 1  TYPE: MODE1 SUBTYPE:NONE\tFRAMES: 50"}}, 50, nullptr},
		{"v1_no_frames", 60, {{v1, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE"}}, 60,
			"Invalid track metadata: 'TRACK:1 TYPE:MODE1 SUBTYPE:NONE'"},
		{"v2_short", 60, {{v2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10"}}, 60,
			"Invalid track v2 metadata: 'TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10'"},
		{"negative", 60, {{v2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:-5 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"}}, 60, nullptr},
		{"negative_gap", 60, {{v2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:5 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:-9"}}, 60, nullptr},
		{"beyond_data", 60, {{v2, TrackText(61)}}, 60, nullptr},
		{"huge", 60, {{v2, TrackText(99999999999ull)}}, 60, "Invalid track v2 metadata"},
		{"long_field", 60, {{v1, "TRACK:1 TYPE:" + std::string(40, 'M') + " SUBTYPE:NONE FRAMES:10"}}, 60, "Invalid track metadata"},
		{"only_track_2", 60, {{v2, TrackText(10, 2)}}, 60, "  Ignoring track 2 in CHD."},
		{"none", 60, {}, 60, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(std::string(c.name) + ".chd");
		UnitsWithTracks(c.units, c.records).WriteTo(path);
		LogCapture log;
		ChdFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path, &error)) << error.GetDescription();
		EXPECT_EQ(reader.GetDataSize(), c.frames * kCdUnit);
		EXPECT_EQ(reader.CountBlocks(), c.frames);
		EXPECT_EQ(log.contains("Failed to parse CHD TOC, file size may be incorrect."), c.frames == c.units) << log.text();
		if (c.logged)
		{
			EXPECT_TRUE(log.contains(c.logged)) << log.text();
		}
	}

	ChdTrack track;
	ASSERT_TRUE(ChdTrack::Parse(TrackText(1000, 1, 150), true, &track));
	EXPECT_EQ(track.pregap, 150);
	EXPECT_EQ(track.pregapSubtype, "RW");
	EXPECT_FALSE(ChdTrack::Parse("TRACK:1", false, &track));
}

// Parents: found by scanning the folder, then from the cache for a second delta; never from
// another folder; an all-zero SHA-1 matches; a chain deeper than 32 parents is refused.
TEST(ChdImage, ParentsInTheFolderAndTheCache)
{
	TempDir dir;
	const std::vector<std::uint8_t> parentData = MakeData(std::size_t{kDvdHunk} * 4, 51);
	const ChdImage parent = ChdWriter(kDvdHunk, kDvdUnit).Data(parentData).Build();
	auto delta = [&](std::uint32_t seed, const std::array<std::uint8_t, 20>& sha1) {
		std::vector<std::uint8_t> data = MakeData(std::size_t{kDvdHunk} * 4, seed);
		std::copy(parentData.begin() + kDvdHunk, parentData.begin() + 3 * kDvdHunk, data.begin() + kDvdHunk);
		ChdWriter writer(kDvdHunk, kDvdUnit);
		writer.Data(data).ParentSha1(sha1).Hunk(1, ChdHunkPlan::Parent(8)).Hunk(2, ChdHunkPlan::Parent(16));
		return std::make_pair(writer.Build(), data);
	};
	auto readAll = [](ChdFileReader& reader, std::size_t bytes) {
		std::vector<std::uint8_t> out(bytes);
		reader.SetBlockLength(kDvdUnit);
		EXPECT_EQ(reader.ReadBlocks(out.data(), 0, static_cast<std::uint32_t>(bytes / kDvdUnit)), static_cast<int>(bytes));
		return out;
	};

	const std::string folder = dir.file("games");
	std::filesystem::create_directories(folder);
	// An image whose checksum is not the parent's lies beside it and is passed over.
	ChdWriter(kDvdHunk, kDvdUnit).Data(MakeData(kDvdHunk, 9)).Build().WriteTo(folder + "/.other.CHD");
	parent.WriteTo(folder + "/parent.Chd");
	const auto [first, firstData] = delta(52, parent.sha1);
	const auto [second, secondData] = delta(53, parent.sha1);
	first.WriteTo(folder + "/first.chd");
	second.WriteTo(folder + "/second.chd");
	{
		LogCapture log;
		ChdFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(folder + "/first.chd", &error)) << error.GetDescription();
		EXPECT_TRUE(log.contains("Using parent CHD 'parent.Chd' for 'first.chd'.")) << log.text();
		EXPECT_EQ(readAll(reader, firstData.size()), firstData);
	}
	{
		LogCapture log;
		ChdFileReader reader;
		ASSERT_TRUE(reader.Open(folder + "/second.chd", nullptr));
		EXPECT_TRUE(log.contains("Using parent CHD 'parent.Chd' from cache for 'second.chd'.")) << log.text();
		EXPECT_EQ(readAll(reader, secondData.size()), secondData);
	}

	// The parent in another folder is not found.
	const std::string lonely = dir.file("lonely");
	std::filesystem::create_directories(lonely);
	first.WriteTo(lonely + "/first.chd");
	{
		LogCapture log;
		ChdFileReader reader;
		Error error;
		EXPECT_FALSE(reader.Open(lonely + "/first.chd", &error));
		EXPECT_EQ(error.GetDescription(), "Failed to find parent CHD, it must be in the same directory.");
		EXPECT_TRUE(log.contains("Failed to open CHD '" + lonely + "/first.chd': Failed to find parent CHD, it must be in the same directory."));
	}

	// A parent without a SHA-1 matches a child that names one.
	const std::string blank = dir.file("blank");
	std::filesystem::create_directories(blank);
	ChdImage unsigned_ = parent;
	std::fill(unsigned_.bytes.begin() + ChdFormat::Sha1Offset, unsigned_.bytes.begin() + ChdFormat::Sha1Offset + 20, 0);
	unsigned_.WriteTo(blank + "/parent.chd");
	first.WriteTo(blank + "/first.chd");
	{
		ChdFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(blank + "/first.chd", &error)) << error.GetDescription();
		EXPECT_EQ(readAll(reader, firstData.size()), firstData);
	}
}

// 32 parents below the image open; 33 are refused at the 33rd with "Too many parent files".
TEST(ChdImage, ParentChainDepth)
{
	TempDir dir;
	for (const std::uint32_t deltas : {32u, 33u})
	{
		SCOPED_TRACE(deltas);
		const std::string folder = dir.file("chain" + std::to_string(deltas));
		std::filesystem::create_directories(folder);
		ChdImage below = ChdWriter(kDvdUnit, kDvdUnit).Data(MakeData(kDvdUnit, 1000)).Build();
		below.WriteTo(folder + "/root.chd");
		for (std::uint32_t level = 0; level < deltas; level++)
		{
			ChdImage image = ChdWriter(kDvdUnit, kDvdUnit).Data(MakeData(kDvdUnit, 2000 + level)).ParentSha1(below.sha1).Build();
			image.WriteTo(folder + "/level" + std::to_string(level) + ".chd");
			below = std::move(image);
		}
		const std::string top = folder + "/level" + std::to_string(deltas - 1) + ".chd";
		LogCapture log;
		ChdFileReader reader;
		Error error;
		EXPECT_EQ(reader.Open(top, &error), deltas == 32) << error.GetDescription();
		EXPECT_EQ(log.contains("': Too many parent files"), deltas == 33) << log.text();
	}
}

// Precaching loads the image and its parent with one progress range over both, then reads from
// memory: rewriting the files afterwards changes nothing.
TEST(ChdImage, PrecacheLoadsTheChain)
{
	TempDir dir;
	FreeMemoryForTest memory;
	const std::vector<std::uint8_t> parentData = MakeData(std::size_t{kDvdHunk} * 6, 61);
	const ChdImage parent = ChdWriter(kDvdHunk, kDvdUnit).Data(parentData).Build();
	std::vector<std::uint8_t> childData = MakeData(std::size_t{kDvdHunk} * 6, 62);
	std::copy(parentData.begin(), parentData.begin() + kDvdHunk, childData.begin() + 2 * kDvdHunk);
	ChdWriter writer(kDvdHunk, kDvdUnit);
	const ChdImage child = writer.Data(childData).ParentSha1(parent.sha1).Hunk(2, ChdHunkPlan::Parent(0)).Build();
	parent.WriteTo(dir.file("parent.chd"));
	child.WriteTo(dir.file("child.chd"));

	ChdFileReader reader;
	ASSERT_TRUE(reader.Open(dir.file("child.chd"), nullptr));
	ProgressRecorder progress;
	Error error;
	ASSERT_TRUE(reader.Precache(&progress, &error)) << error.GetDescription();
	EXPECT_EQ(progress.range, 100u);
	ASSERT_FALSE(progress.positions.empty());
	const std::uint32_t split = static_cast<std::uint32_t>(child.bytes.size() * 100 / (child.bytes.size() + parent.bytes.size()));
	std::uint32_t last = 0;
	bool reachedSplit = false;
	for (const auto& [range, position] : progress.positions)
	{
		EXPECT_GE(position, last);
		EXPECT_LE(position, 100u);
		reachedSplit = reachedSplit || position == split;
		last = position;
	}
	EXPECT_EQ(progress.positions.front().second, 0u);
	EXPECT_TRUE(reachedSplit) << "no position at the start of the parent's share";

	WriteFile(dir.file("child.chd"), std::string(child.bytes.size(), '\0'));
	WriteFile(dir.file("parent.chd"), std::string(parent.bytes.size(), '\0'));
	std::vector<std::uint8_t> out(childData.size());
	reader.SetBlockLength(kDvdUnit);
	ASSERT_EQ(reader.ReadBlocks(out.data(), 0, static_cast<std::uint32_t>(out.size() / kDvdUnit)), static_cast<int>(out.size()));
	EXPECT_EQ(out, childData);
}

// A hunk that fails its check is logged and gives a short read; the hunks around it read.
TEST(ChdImage, DamagedHunkGivesAShortRead)
{
	TempDir dir;
	const std::vector<std::uint8_t> data = MakeData(std::size_t{kDvdHunk} * 4, 71);
	ChdWriter(kDvdHunk, kDvdUnit).Data(data).Hunk(2, ChdHunkPlan::Codec(0).WithCrcXor(1)).Build().WriteTo(dir.file("bad.chd"));
	ChdFileReader reader;
	ASSERT_TRUE(reader.Open(dir.file("bad.chd"), nullptr));
	reader.SetBlockLength(kDvdUnit);
	LogCapture log;
	std::vector<std::uint8_t> out(std::size_t{kDvdHunk} * 2);
	EXPECT_EQ(reader.ReadBlocks(out.data(), 8, 16), static_cast<int>(kDvdHunk));
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + kDvdHunk, data.begin() + kDvdHunk));
	EXPECT_TRUE(log.contains("CDVD: chd_read returned error: decompression error in hunk 2")) << log.text();
	ASSERT_EQ(reader.ReadBlocks(out.data(), 24, 8), static_cast<int>(kDvdHunk));
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + kDvdHunk, data.begin() + 3 * kDvdHunk));
}

TEST(ChdImage, OpenFailures)
{
	TempDir dir;
	WriteFile(dir.file("plain.chd"), std::string(50000, 'x'));
	LogCapture log;
	ChdFileReader reader;
	Error error;
	EXPECT_FALSE(reader.Open(dir.file("plain.chd"), &error));
	EXPECT_EQ(error.GetDescription(), "not a CHD file");
	EXPECT_TRUE(log.contains("Failed to open CHD '" + dir.file("plain.chd") + "': not a CHD file"));
	EXPECT_FALSE(reader.Open(dir.file("missing.chd"), &error));
	EXPECT_TRUE(error.IsValid());
}

// A precached file keeps its read position within the copy: seeks outside it fail and move
// nothing, and reads give whole elements only.
TEST(ChdImage, MemoryCopySeeksStayInside)
{
	TempDir dir;
	WriteFile(dir.file("ten.bin"), "0123456789");
	std::FILE* file = std::fopen(dir.file("ten.bin").c_str(), "rb");
	ASSERT_NE(file, nullptr);
	ChdCoreFile stream(file, true);
	auto copy = std::make_unique<std::uint8_t[]>(10);
	std::memcpy(copy.get(), "0123456789", 10);
	stream.UseMemory(std::move(copy), 10);
	EXPECT_EQ(stream.GetFile(), nullptr);
	EXPECT_EQ(stream.Size(), 10u);

	char out[8] = {};
	EXPECT_EQ(stream.Seek(-1, SEEK_SET), -1);
	EXPECT_EQ(stream.Seek(11, SEEK_SET), -1);
	EXPECT_EQ(stream.Seek(1, SEEK_END), -1);
	EXPECT_EQ(stream.Seek(INT64_MIN, SEEK_END), -1);
	EXPECT_EQ(stream.Seek(0, 7), -1);
	EXPECT_EQ(stream.Read(out, 1, 2), 2u);
	EXPECT_EQ(std::string(out, 2), "01");
	EXPECT_EQ(stream.Seek(-3, SEEK_END), 0);
	EXPECT_EQ(stream.Read(out, 2, 4), 1u);
	EXPECT_EQ(std::string(out, 2), "78");
	EXPECT_EQ(stream.Seek(0, SEEK_END), 0);
	EXPECT_EQ(stream.Read(out, 1, 1), 0u);
	EXPECT_EQ(stream.Seek(-10, SEEK_CUR), 0);
	EXPECT_EQ(stream.Read(out, 5, 1), 1u);
	EXPECT_EQ(std::string(out, 5), "01234");
}
