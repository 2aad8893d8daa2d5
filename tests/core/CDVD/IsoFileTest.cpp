// The open disc image: reader by extension, the layout probe over every layout the builder
// writes, the read modes of collected reads, and the plain image reader's chunks and precaching.

#include "DiscImageBuilder.h"
#include "LogCapture.h"
#include "ProcessRun.h"
#include "ProgressRecorder.h"
#include "TempDir.h"

#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/images/FlatFileReader.h"
#include "core/CDVD/images/IsoFile.h"
#include "core/Config/HostSettings.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	constexpr std::uint32_t kFileSector = 0;

	// Every file is small but not aligned: 5000 bytes take three sectors, and 3 * 2048 + 17 = 6161
	// bytes take four, so the third sector of BIG.BIN is full of pattern and the fourth holds only
	// 17 bytes of it. The size of the root directory is the caller's choice because the type probe
	// turns on it: the tests below expect one root sector to open as a CD and two as a DVD.
	DiscImage SmallDisc(std::uint32_t rootSectors = 1)
	{
		return DiscImageBuilder()
			.RootSectors(rootSectors)
			.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVER = 1.00\nVMODE = NTSC\n")
			.AddFile("SLUS_000.01", DiscFilePattern(5000, 1))
			.AddFile("DATA/BIG.BIN", DiscFilePattern(3 * 2048 + 17, 2))
			.Build();
	}

	// Reads one block in the raw-sector view and cuts out its user data. The buffer is zeroed and
	// the check on the result does not stop the test, so after a failed read the caller still gets
	// 2048 bytes, which then differ from any sector that is not all zero.
	std::vector<std::uint8_t> ReadUserData(IsoFile& iso, std::uint32_t lsn)
	{
		std::vector<std::uint8_t> raw(IsoFile::MaxBlockBytes, 0);
		EXPECT_GT(iso.ReadBlock(raw, lsn), 0);
		// Every probe layout puts the 2048 user-data bytes of a mode-2 form-1 sector at raw 24.
		return std::vector<std::uint8_t>(raw.begin() + 24, raw.begin() + 24 + 2048);
	}

	// Copies the builder's own bytes for the sector into a vector, so that a comparison with
	// ReadUserData checks length and content at once.
	std::vector<std::uint8_t> UserData(const DiscImage& disc, std::uint32_t lsn)
	{
		const auto sector = disc.SectorData(lsn);
		return std::vector<std::uint8_t>(sector.begin(), sector.end());
	}
} // namespace

// Crosses both root directory sizes with each probe layout. The geometry must come back exactly as
// the layout wrote it, and the same two sectors must read alike whatever the layout, which shows
// that the offsets are applied and not just reported.
TEST(IsoFile, EveryProbeLayoutOpensWithItsGeometryAndType)
{
	TempDir dir;
	for (const bool dvd : {false, true})
	{
		const DiscImage disc = SmallDisc(dvd ? 2 : 1);
		for (const DiscLayout& layout : kProbeLayouts)
		{
			SCOPED_TRACE(std::string(layout.name) + (dvd ? " DVD" : " CD"));
			// The name depends on the layout alone, so the DVD round writes to the same paths as
			// the CD round. The IsoFile of an earlier round is gone by then, as it lives inside
			// the loop body.
			const std::string path = dir.file(std::string("probe_") + layout.name + ".iso");
			disc.Write(path, layout);
			IsoFile iso;
			Error error;
			ASSERT_TRUE(iso.Open(path, &error)) << error.GetDescription();
			EXPECT_EQ(iso.GetBlockSize(), layout.blockSize);
			EXPECT_EQ(iso.GetByteOffset(), static_cast<std::int32_t>(layout.byteOffset));
			EXPECT_EQ(iso.GetBlockOffset(), static_cast<std::int32_t>(layout.blockOffset));
			EXPECT_EQ(iso.GetType(), dvd ? IsoImageType::DVD : IsoImageType::CD);
			EXPECT_EQ(iso.GetBlockCount(), disc.SectorCount());
			// Sector 2 of the file, counted from 0, covers its bytes 4096 to 6143 of 6161, so all
			// 2048 compared bytes are pattern and none is padding. An offset that is wrong by even
			// one byte shows up here.
			const std::uint32_t fileSector = disc.Find("DATA/BIG.BIN").extent + 2;
			EXPECT_EQ(ReadUserData(iso, fileSector), UserData(disc, fileSector));
			// Sector 16 is where the volume descriptors start and what the probe looks at, so it
			// has to read back through the geometry just found.
			EXPECT_EQ(ReadUserData(iso, 16), UserData(disc, 16));
		}
	}
}

TEST(IsoFile, BootRecordAndSparseGrowthStillProbe)
{
	TempDir dir;
	// A block count far above what the one-byte file needs makes the image 100000 * 2048 =
	// 204800000 bytes long. The count has to come from the file's length, not from the files on
	// the disc.
	const DiscImage disc = DiscImageBuilder().BootRecord(true).SectorCount(100000).AddFile("A.BIN", "a").Build();
	const std::string path = dir.file("boot.iso");
	disc.Write(path, kLayout2048);
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));
	// The probe looks at sector 16, the boot record, which carries the identifier too.
	EXPECT_EQ(iso.GetBlockSize(), 2048u);
	EXPECT_EQ(iso.GetBlockCount(), 100000u);
	// With a boot record in sector 16 the primary descriptor sits further on, so its sector is
	// asked of the builder instead of being written here as 16.
	EXPECT_EQ(ReadUserData(iso, disc.PvdSector()), UserData(disc, disc.PvdSector()));
}

// An image that matches no data layout but is accepted falls back to audio with 2448-byte blocks
// and no offsets.
TEST(IsoFile, RawModeOneImageOpensAsAnAudioCd)
{
	TempDir dir;
	const DiscImage disc = SmallDisc();
	const std::string path = dir.file("mode1.bin");
	disc.Write(path, kLayoutMode1Raw);
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));
	EXPECT_EQ(iso.GetType(), IsoImageType::AudioCD);
	EXPECT_EQ(iso.GetBlockSize(), 2448u);
	EXPECT_EQ(iso.GetBlockOffset(), 0);
	EXPECT_EQ(iso.GetByteOffset(), 0);
	// The file holds 2352 bytes per sector but is counted in blocks of 2448, and the division
	// drops a partial block at the end. For 51 sectors it would be 51 * 2352 / 2448 = 49 blocks.
	EXPECT_EQ(iso.GetBlockCount(), disc.SectorCount() * 2352 / 2448);
}

TEST(IsoFile, OpenFailures)
{
	TempDir dir;
	const std::string small = dir.file("small.iso");
	// Sixteen sectors are numbers 0 to 15, so the file ends right where the descriptor at sector
	// 16 would begin.
	WriteFile(small, std::string(16 * 2048, 'x'));
	const std::string empty = dir.file("empty.iso");
	WriteFile(empty, "");
	const std::string plain = dir.file("plain.bin");
	SmallDisc().Write(plain, kLayout2048);

	struct Case
	{
		std::string path;
		// Null means that the wording is not compared, only that some error was set. A missing
		// file is such a case.
		const char* error;
	};
	const Case cases[] = {
		{small, "Unable to identify the ISO image type for 'small.iso'"},
		{empty, "Failed to determine file size."},
		{dir.file("missing.iso"), nullptr},
	};
	for (const Case& c : cases)
	{
		IsoFile iso;
		Error error;
		EXPECT_FALSE(iso.Open(c.path, &error)) << c.path;
		// A failed open must leave the object closed, so a caller can tell its state without
		// keeping the result of Open.
		EXPECT_FALSE(iso.IsOpen());
		if (c.error)
			EXPECT_EQ(error.GetDescription(), c.error);
		else
			EXPECT_TRUE(error.IsValid());
	}
}

// The reader follows the text after the last point, without case.
TEST(IsoFile, ReaderByLastExtension)
{
	TempDir dir;
	// The same plain image goes under every name. A reader for a packed format refuses it with its
	// own message, so the message tells which reader was chosen, while the plain reader opens it.
	const DiscImage disc = SmallDisc();
	// The gzip reader takes its index file's name from the base settings.
	MemorySettingsInterface base;
	// The layer is a pointer to a local object, so it has to be taken out again before this
	// function returns. The loop uses checks that do not leave the function, which keeps the reset
	// at the end reachable after a mismatch.
	Host::Internal::SetBaseSettingsLayer(&base);
	struct Case
	{
		const char* name;
		// Empty means that Open must succeed and leave the error without a description; the loop
		// takes both expectations from this one field.
		std::string error;
	};
	const Case cases[] = {
		{"game.ISO.CSO", "File is not a CSO or ZSO."},
		{"game.zso", "File is not a CSO or ZSO."},
		{"game.iso.gz", "ERROR (-3): Index could not be generated for file '" + dir.file("game.iso.gz") + "'"},
		{"game.Chd", "not a CHD file"},
		{"game.iso.DUMP", "Block dump signature is invalid."},
		{"game.bin", ""},
		{"game.dump.iso", ""},
		{"game", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(c.name);
		disc.Write(path, kLayout2048);
		IsoFile iso;
		Error error;
		EXPECT_EQ(iso.Open(path, &error), c.error.empty());
		EXPECT_EQ(error.GetDescription(), c.error);
	}
	Host::Internal::SetBaseSettingsLayer(nullptr);
}

// Each mode's window of a raw sector; what the image does not store before the window's data is
// zero (with a made-up header on CD images that store user data only), what it lacks after is not
// written. Mode 4 and above deliver mode 0's window.
TEST(IsoFile, CollectReadWindowsPerMode)
{
	TempDir dir;
	// Any sector past the descriptor at 16 would do, but the header bytes further down are worked
	// out for this number and have to change with it.
	const std::uint32_t kSector = 20;
	for (const bool dvd : {false, true})
	{
		const DiscImage disc = SmallDisc(dvd ? 2 : 1);
		for (const DiscLayout& layout : {kLayout2048, kLayout2352, kLayout2448})
		{
			const std::string path = dir.file(std::string("modes_") + layout.name + ".iso");
			disc.Write(path, layout);
			IsoFile iso;
			ASSERT_TRUE(iso.Open(path, nullptr));

			// The raw sector as the drive would see it: the stored block at its block offset.
			std::vector<std::uint8_t> raw(2448, 0);
			// The expected bytes are built from the builder's stored block and not from a
			// ReadBlock call, so the reader is not compared with itself.
			const auto stored = disc.StoredBlock(kSector, layout);
			std::copy(stored.begin(), stored.end(), raw.begin() + layout.blockOffset);
			if (layout.blockSize == 2048 && !dvd)
			{
				// Sector 20 + 150 = 170 frames: 00:02:20.
				raw[12] = 0x00;
				// Header times are binary-coded decimal at 75 frames a second: 170 frames are 2
				// seconds and 20 frames, and frame 20 is written as 0x20, not as 20.
				raw[13] = 0x02;
				raw[14] = 0x20;
				raw[15] = 2;
			}
			// First raw position the image has no bytes for. User data only, placed at 24, ends at
			// 24 + 2048 = 2072.
			const std::uint32_t storedEnd = layout.blockOffset + layout.blockSize;

			// The values 4, 7 and -1 lie outside the four named windows and check that an unknown
			// mode still gives a usable window and no error.
			for (const int mode : {0, 1, 2, 3, 4, 7, -1})
			{
				SCOPED_TRACE(std::string(layout.name) + (dvd ? " DVD" : " CD") + " mode " + std::to_string(mode));
				const CdvdSectorWindow window = CdvdWindowOfMode(mode);
				// The buffer is larger than a whole 2448-byte raw sector and filled with a marker,
				// so a byte written past the window's end is seen.
				std::vector<std::uint8_t> out(2500, 0xEE);
				iso.StartRead(kSector);
				ASSERT_EQ(iso.CollectRead(out, mode), 0);
				// The window is cut where the stored data ends. For a window from 0 to 2352 over a
				// block ending at 2072, 2072 bytes are delivered and the marker must survive from
				// there on.
				const std::uint32_t written = std::min(window.start + window.length, storedEnd) - window.start;
				EXPECT_TRUE(std::equal(out.begin(), out.begin() + written, raw.begin() + window.start));
				EXPECT_TRUE(std::all_of(out.begin() + written, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
			}
		}
	}
}

// The size check comes before the first byte is copied, so a refused read leaves the destination
// as it was.
TEST(IsoFile, CollectReadIntoTooSmallADestinationWritesNothing)
{
	TempDir dir;
	const std::string path = dir.file("small_dest.iso");
	SmallDisc().Write(path, kLayout2352);
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));
	// One byte short of the 2352 that the mode asks for, the nearest size that has to be refused.
	std::vector<std::uint8_t> out(2351, 0xEE);
	iso.StartRead(20);
	EXPECT_EQ(iso.CollectRead(out, CDVD_MODE_2352), -1);
	EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
	// The read itself stays collected: a mode that fits delivers it.
	EXPECT_EQ(iso.CollectRead(out, CDVD_MODE_2048), 0);

	// ReadBlock has the same rule for the whole stored block, here 2352 bytes, though it takes no
	// mode.
	std::vector<std::uint8_t> block(2351, 0xEE);
	EXPECT_EQ(iso.ReadBlock(block, 20), -1);
	EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST(IsoFile, BlocksPastTheEndAreLoggedAndDeliverNothing)
{
	TempDir dir;
	const std::string path = dir.file("end.iso");
	const DiscImage disc = SmallDisc();
	disc.Write(path, kLayout2048);
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));
	// Blocks run from 0 to count - 1, so count itself is the first index past the end and tests
	// the exact boundary.
	const std::uint32_t count = iso.GetBlockCount();

	LogCapture log;
	std::vector<std::uint8_t> out(2352, 0xEE);
	iso.StartRead(count);
	// The two ways of reading differ here: a started read past the end is collected with 0
	// although nothing is delivered, while ReadBlock returns -1. A caller of CollectRead cannot
	// tell the case from the result.
	EXPECT_EQ(iso.CollectRead(out, CDVD_MODE_2048), 0);
	EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
	EXPECT_EQ(iso.ReadBlock(out, count), -1);
	const std::string line = "isoFile error: Block index is past the end of file! (" + std::to_string(count) + " >= " +
							 std::to_string(count) + ").";
	const auto lines = log.lines();
	// Two lines, one from the started read and one from ReadBlock: the StartRead and CollectRead
	// pair together logs the error once.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << log.text();
}

// A started block stays in the read buffer: starting it again reads nothing. A failed read is
// forgotten, so starting it again reads again.
TEST(IsoFile, RepeatedStartsReuseTheReadBufferAndFailuresAreForgotten)
{
	TempDir dir;
	const std::string path = dir.file("reuse.iso");
	// Twelve chunks of 128 KiB.
	const DiscImage disc = DiscImageBuilder().SectorCount(12 * 64).AddFile("A.BIN", DiscFilePattern(12 * 64 * 2048 - 40960, 3)).Build();
	disc.Write(path, kLayout2048);
	const std::string whole = ReadFile(path);
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));

	// Block 3 of chunk 5, that is block 323 at byte 661504. The truncation below keeps chunks 0 to
	// 2, which end at byte 393216, so this block loses its data while the open image still counts
	// it.
	const std::uint32_t far = 5 * 64 + 3;
	std::vector<std::uint8_t> out(2048);
	ASSERT_EQ(::truncate(path.c_str(), 3 * 131072), 0);
	iso.StartRead(far);
	EXPECT_EQ(iso.CollectRead(out, CDVD_MODE_2048), -1);

	// Puts the same bytes back under the reader, which stays open. If the failed block were
	// remembered as started, the next StartRead would do nothing and the collect could not deliver
	// the data.
	WriteFile(path, whole);
	iso.StartRead(far);
	ASSERT_EQ(iso.CollectRead(out, CDVD_MODE_2048), 0);
	EXPECT_EQ(out, UserData(disc, far));

	// Push the block's chunk out of the reader's buffers, then take the file away again.
	std::vector<std::uint8_t> raw(2448);
	EXPECT_GT(iso.ReadBlock(raw, 9 * 64), 0);
	EXPECT_GT(iso.ReadBlock(raw, 10 * 64), 0);
	// With the file cut short again and chunk 5 pushed out, the only place left for the block is
	// the read buffer of the IsoFile. The ReadBlock calls in between must therefore not disturb a
	// started block.
	ASSERT_EQ(::truncate(path.c_str(), 3 * 131072), 0);
	// Clears the result of the earlier collect, or a call that delivers nothing would still pass
	// the comparison.
	std::fill(out.begin(), out.end(), 0);
	iso.StartRead(far);
	ASSERT_EQ(iso.CollectRead(out, CDVD_MODE_2048), 0);
	EXPECT_EQ(out, UserData(disc, far));
}

// The builder's tree and the same tree imaged by xorriso probe alike.
TEST(IsoFile, XorrisoImageProbesAsTheBuildersImage)
{
	TempDir dir;
	const std::map<std::string, std::vector<std::uint8_t>> files = {
		{"SYSTEM.CNF", std::vector<std::uint8_t>{'B', 'O', 'O', 'T', '2', '\n'}},
		{"DATA/BIG.BIN", DiscFilePattern(70000, 4)},
		{"DATA/SUB/SMALL.TXT", DiscFilePattern(10, 5)},
	};
	WriteDiscTree(dir.file("tree"), files);
	const std::string made = dir.file("xorriso.iso");
	const ProcessRun run = RunProcess({"xorriso", "-as", "mkisofs", "-quiet", "-o", made, dir.file("tree")});
	// Only a tool that cannot be started skips the test. One that starts and then fails is a
	// failure, checked on the next line.
	if (!run.started)
		GTEST_SKIP() << "xorriso is not installed (Debian package xorriso): " << run.error;
	ASSERT_TRUE(run.ExitedWith(0)) << run.output;

	DiscImageBuilder builder;
	for (const auto& [name, data] : files)
		builder.AddFile(name, data);
	const std::string built = dir.file("builder.iso");
	builder.Build().Write(built, kLayout2048);

	IsoFile fromXorriso;
	IsoFile fromBuilder;
	ASSERT_TRUE(fromXorriso.Open(made, nullptr));
	ASSERT_TRUE(fromBuilder.Open(built, nullptr));
	EXPECT_EQ(fromXorriso.GetType(), fromBuilder.GetType());
	// Comparing the two images alone would pass if both were probed wrongly in the same way, so
	// the type is also held to a fixed value.
	EXPECT_EQ(fromXorriso.GetType(), IsoImageType::CD);
	EXPECT_EQ(fromXorriso.GetBlockSize(), fromBuilder.GetBlockSize());
	EXPECT_EQ(fromXorriso.GetBlockOffset(), fromBuilder.GetBlockOffset());
	EXPECT_EQ(fromXorriso.GetByteOffset(), fromBuilder.GetByteOffset());
}

namespace
{
	// The plain reader with its chunk lookup in view.
	class VisibleFlatFileReader : public FlatFileReader
	{
	public:
		using FlatFileReader::LocateChunk;
	};
} // namespace

TEST(FlatFileReader, ChunksAre128KiBWithAShortLastOne)
{
	TempDir dir;
	const std::string path = dir.file("plain.img");
	// 200000 bytes are one full chunk of 131072 and a rest of 68928, which gives the numbers
	// expected below. Offset 150000 falls in the rest, and offset 200000 is the first one past the
	// end, with id -1.
	const auto bytes = DiscFilePattern(200000, 6);
	WriteFile(path, std::string(bytes.begin(), bytes.end()));

	VisibleFlatFileReader reader;
	ASSERT_TRUE(reader.Open(path, nullptr));
	const auto chunk = reader.LocateChunk(150000);
	EXPECT_EQ(chunk.id, 1);
	EXPECT_EQ(chunk.offset, 131072u);
	EXPECT_EQ(chunk.length, 68928u);
	EXPECT_EQ(reader.LocateChunk(0).length, 131072u);
	EXPECT_EQ(reader.LocateChunk(200000).id, -1);

	// A block length that does not divide the chunk size shows that blocks and chunks are
	// independent: 200000 / 10000 = 20 blocks, and block 15 starts at byte 150000.
	reader.SetBlockLength(10000);
	EXPECT_EQ(reader.CountBlocks(), 20u);
	std::vector<std::uint8_t> out(20000, 0xEE);
	EXPECT_EQ(reader.ReadBlocks(out.data(), 15, 1), 10000);
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10000, bytes.begin() + 150000));
	// Two blocks are asked for but only block 19 is left. The result is the number of bytes
	// delivered, so a read that runs over the end comes back short and not as an error.
	EXPECT_EQ(reader.ReadBlocks(out.data(), 19, 2), 10000);
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10000, bytes.begin() + 190000));
	reader.Close();
}

// The progress is the share read before each 16 MiB piece.
TEST(FlatFileReader, PrecacheReadsIn16MiBStepsThenServesFromMemory)
{
	// Precaching depends on free memory, so the amount is fixed here at 64 GiB to make the result
	// independent of the machine. The setting is static and outlives the readers, hence the reset
	// to 0 at the end.
	ThreadedFileReader::SetFreeMemoryForTest(64ull << 30);
	TempDir dir;
	const std::string path = dir.file("precache.img");
	constexpr std::uint64_t kSize = 40ull << 20;
	WriteFile(path, "");
	// Growing by truncation makes a 40 MiB file of zeros without writing them. Only the start of
	// the last 2048-byte block gets a mark, so finding it proves that the very end of the file was
	// reached.
	ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
	{
		FILE* f = std::fopen(path.c_str(), "r+b");
		ASSERT_NE(f, nullptr);
		std::fseek(f, static_cast<long>(kSize - 2048), SEEK_SET);
		std::fwrite("tail", 1, 4, f);
		std::fclose(f);
	}

	{
		FlatFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		ProgressRecorder progress;
		// A cancelled precache returns false but must leave the reader usable: the last block
		// still has to come back.
		progress.cancel = true;
		EXPECT_FALSE(reader.Precache(&progress, nullptr));
		std::vector<std::uint8_t> out(2048);
		EXPECT_EQ(reader.ReadBlocks(out.data(), kSize / 2048 - 1, 1), 2048);
		EXPECT_EQ(std::memcmp(out.data(), "tail", 4), 0);
		reader.Close();
	}

	FlatFileReader reader;
	ASSERT_TRUE(reader.Open(path, nullptr));
	ProgressRecorder progress;
	Error error;
	ASSERT_TRUE(reader.Precache(&progress, &error)) << error.GetDescription();
	EXPECT_EQ(progress.range, 100u);
	std::vector<std::uint32_t> percents;
	for (const auto& [range, position] : progress.positions)
		percents.push_back(position);
	// 40 MiB go in pieces of 16, 16 and 8. Before them 0, 16 and 32 MiB have been read, which is
	// 0, 40 and 80 percent; a position of 100 is not reported.
	EXPECT_EQ(percents, (std::vector<std::uint32_t>{0, 40, 80}));

	// The file is no longer read.
	ASSERT_EQ(::truncate(path.c_str(), 0), 0);
	// The file is empty by now, so the mark can only come from the copy in memory.
	std::vector<std::uint8_t> out(2048);
	EXPECT_EQ(reader.ReadBlocks(out.data(), kSize / 2048 - 1, 1), 2048);
	EXPECT_EQ(std::memcmp(out.data(), "tail", 4), 0);
	reader.Close();
	ThreadedFileReader::SetFreeMemoryForTest(0);
}

TEST(FlatFileReader, PrecacheRefusedForLackOfMemory)
{
	// The file has 1 MiB and 2 GiB are free, yet precaching is refused, so the requirement covers
	// more than the file's own size. The expected message depends on both numbers.
	ThreadedFileReader::SetFreeMemoryForTest(2ull << 30);
	TempDir dir;
	const std::string path = dir.file("refused.img");
	WriteFile(path, std::string(1 << 20, 'r'));
	FlatFileReader reader;
	ASSERT_TRUE(reader.Open(path, nullptr));
	Error error;
	// Precache takes a null progress, and the refusal is told through the error alone.
	EXPECT_FALSE(reader.Precache(nullptr, &error));
	EXPECT_EQ(error.GetDescription(), "Not enough memory available for precaching (2.00 GB required).");
	reader.Close();
	ThreadedFileReader::SetFreeMemoryForTest(0);
}
