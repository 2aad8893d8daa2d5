// The seed corpora of the disc image fuzzers are made by the fixture writers: this test makes them
// again and compares them with the committed files. With KVEX_WRITE_FUZZ_SEEDS=1 it writes them
// into the source tree instead.

#include "CsoWriter.h"
#include "DiscImageBuilder.h"
#include "GzipFixtures.h"
#include "TempDir.h"

#include "core/CDVD/images/GzippedFileReader.h"
#include "core/CDVD/images/OutputIsoFile.h"
#include "core/Config/HostSettings.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace kvex::test;

namespace
{
	using Seeds = std::map<std::string, std::string>;

	// A root directory of one sector makes the CD seeds and one of two sectors the DVD seeds. The
	// content is fixed, since the committed files must come out byte for byte the same on each
	// run.
	DiscImage SeedDisc(std::uint32_t rootSectors)
	{
		return DiscImageBuilder()
			.RootSectors(rootSectors)
			.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n")
			.AddFile("SLUS_000.01", DiscFilePattern(600, 1))
			.Build();
	}

	// The control byte, then the image from block 16 on.
	std::string ProbeSeed(std::uint8_t control, const DiscImage& disc, const DiscLayout& layout)
	{
		const std::vector<std::uint8_t> bytes = disc.Bytes(layout);
		// An ISO 9660 volume keeps its descriptors from sector 16 on, so the blocks before it are
		// left out to keep the seed small. With 2048-byte blocks and no byte offset the cut is 16
		// * 2048 = 32768 bytes, the same as in TreeSeed. The image must be at least that long, or
		// the range below would start past its end.
		const std::size_t skip = layout.byteOffset + std::size_t{16} * layout.blockSize;
		std::string seed(1, static_cast<char>(control));
		seed.append(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
		return seed;
	}

	// The disc from sector 16 on.
	std::string TreeSeed(const DiscImage& disc)
	{
		const std::vector<std::uint8_t> bytes = disc.Bytes(kLayout2048);
		return std::string(bytes.begin() + 16 * 2048, bytes.end());
	}

	// Writes sectors first to last, both included, through the real dump writer and returns the
	// file's bytes. Calls share one file name, so each result is read back before the next call.
	// The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
	// returns a value.
	std::string Dump(const TempDir& dir, const DiscImage& disc, const DiscLayout& layout, std::uint32_t first, std::uint32_t last)
	{
		const std::string path = dir.file("seed.dump");
		OutputIsoFile out;
		EXPECT_TRUE(out.Create(path, 2));
		// The header gets the sector count of the whole disc, though only a few of its sectors
		// follow.
		out.WriteHeader(0, layout.blockSize, disc.SectorCount());
		for (std::uint32_t lsn = first; lsn <= last; lsn++)
			out.WriteSector(disc.StoredBlock(lsn, layout), lsn);
		// Closed before reading back, so that the finished file is what gets read.
		out.Close();
		return ReadFile(path);
	}

	// The control byte, then the CSO or ZSO file.
	std::string CsoSeed(std::uint8_t control, const CsoImage& image)
	{
		return std::string(1, static_cast<char>(control)) + std::string(image.bytes.begin(), image.bytes.end());
	}

	// The index the gzip reader builds for the gzip index fuzzer's image.
	std::string BuiltGzipIndex(const TempDir& dir)
	{
		// The settings layer is a local object registered by pointer: it must be in place before
		// the reader opens and be unregistered before this function returns.
		MemorySettingsInterface base;
		Host::Internal::SetBaseSettingsLayer(&base);
		const std::string path = dir.file("indexed.iso.gz");
		WriteFile(path, DeflateStream(GzipIndexFuzzImage(), 6));
		{
			// The inner scope destroys the reader before the settings layer goes and before the
			// index beside the image is read.
			GzippedFileReader reader;
			EXPECT_TRUE(reader.Open(path, nullptr));
		}
		Host::Internal::SetBaseSettingsLayer(nullptr);
		return ReadFile(path + ".pindex.tmp");
	}

	// The outer key is the fuzzer's corpus folder, the inner one the seed's file name. Renaming
	// either moves the committed file.
	std::map<std::string, Seeds> MakeSeeds()
	{
		TempDir dir;
		const DiscImage cd = SeedDisc(1);
		const DiscImage dvd = SeedDisc(2);
		DiscImage hostile = SeedDisc(1);
		// The file holds 600 bytes, but its record now claims 4294967295.
		hostile.SetRecordDataLength("SLUS_000.01", 0xFFFFFFFFu);
		hostile.SetRecordExtent("SYSTEM.CNF", hostile.Find("").extent);

		std::map<std::string, Seeds> seeds;
		seeds["disc_image_probe"] = {
			{"cd_2048.bin", ProbeSeed(0x00, cd, kLayout2048)},
			{"cd_2336_bin_extension.bin", ProbeSeed(0x09, cd, kLayout2336)},
			{"dvd_2352.bin", ProbeSeed(0x02, dvd, kLayout2352)},
			{"cd_2448_lead_in.bin", ProbeSeed(0x07, cd, kLayout2448LeadIn)},
			{"mode1_raw_audio.bin", ProbeSeed(0x02, cd, kLayoutMode1Raw)},
			{"hostile_records.bin", ProbeSeed(0x00, hostile, kLayout2048)},
		};
		DiscImage tree = DiscImageBuilder()
							 .AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\n")
							 .AddFile("DATA/FILE.BIN", DiscFilePattern(3000, 2))
							 .AddFile("DATA/SUB/DEEP.TXT", "deep")
							 .Build();
		// Each damaged variant starts from its own copy, because the undamaged tree is a seed as
		// well.
		DiscImage selfExtent = tree;
		selfExtent.SetRecordExtent("DATA", selfExtent.Find("").extent);
		DiscImage zeroSize = tree;
		zeroSize.SetRecordDataLength("DATA/SUB", 0);
		DiscImage hugeFile = tree;
		hugeFile.SetRecordDataLength("DATA/FILE.BIN", 0xFFFFFFFFu);
		DiscImageBuilder packed;
		packed.CrossSectorRecords(true);
		// ISO 9660 records take 33 bytes plus the name, padded to an even length: at least 40
		// here. Fifty make 2000, and the two 34-byte records for the directory and its parent
		// bring that to 2068, past one 2048-byte sector.
		for (int i = 0; i < 50; i++)
			packed.AddFile("F" + std::to_string(i) + ".BIN", "");
		seeds["iso9660_tree"] = {
			{"tree.bin", TreeSeed(tree)},
			{"boot_record.bin", TreeSeed(DiscImageBuilder().BootRecord(true).AddFile("SYSTEM.CNF", "BOOT = cdrom:PSX.EXE;1\n").Build())},
			{"dvd_root.bin", TreeSeed(DiscImageBuilder().RootSectors(2).AddFile("VIDEO_TS/VIDEO_TS.IFO", "ifo").Build())},
			{"packed_records.bin", TreeSeed(packed.Build())},
			{"self_extent.bin", TreeSeed(selfExtent)},
			{"zero_size_directory.bin", TreeSeed(zeroSize)},
			{"huge_file.bin", TreeSeed(hugeFile)},
		};
		seeds["system_cnf"] = {
			{"ps2.txt", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVER = 1.00\nVMODE = NTSC\n"},
			{"crlf.txt", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\nVER = 1.00\r\nVMODE = PAL\r\n"},
			{"ps1.txt", "BOOT = cdrom:\\SLPS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"},
			{"both_keys.txt", "BOOT = cdrom:\\A.EXE;1\nBOOT2 = cdrom0:\\MAIN.ELF;1\n"},
			{"empty_last.txt", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVMODE =\n"},
			{"host.txt", "BOOT2 = host:../SLUS_000.01\n"},
		};
		seeds["block_dump"] = {
			{"dvd_2048.dump", Dump(dir, dvd, kLayout2048, 16, 20)},
			{"cd_2448.dump", Dump(dir, cd, kLayout2448, 13, 20)},
		};
		const std::vector<std::uint8_t> cdBytes = cd.Bytes(kLayout2048);
		CsoOptions zso;
		zso.zso = true;
		// A shift of 2 aligns frames to 4 bytes. With 2048-byte frames, stored frames 16 and 17
		// are sectors 16 and 17.
		zso.indexShift = 2;
		zso.storedFrames = {16, 17};
		CsoOptions large;
		large.frameSize = 8192;
		large.indexShift = 4;
		CsoImage shrinking = WriteCso(cdBytes);
		// Frame 16 ends where entry 17 points, now one unit before its own start, so its length
		// comes out negative.
		shrinking.SetIndexEntry(17, shrinking.IndexEntry(16) - 1);
		seeds["cso_image"] = {
			{"cso_2048.bin", CsoSeed(0x00, WriteCso(cdBytes))},
			{"zso_shift2_precached.bin", CsoSeed(0x07, WriteCso(dvd.Bytes(kLayout2048), zso))},
			{"cso_8192_shift4.bin", CsoSeed(0x02, WriteCso(cdBytes, large))},
			{"cso_shrinking_index.bin", CsoSeed(0x04, shrinking)},
		};
		const std::string gzip = DeflateStream(cdBytes, 6);
		seeds["gzip_stream"] = {
			{"gzip.gz", gzip},
			{"zlib.gz", DeflateStream(dvd.Bytes(kLayout2048), 9, 15)},
			{"stored.gz", DeflateStream(cdBytes, 0)},
			{"truncated.gz", gzip.substr(0, gzip.size() / 2)},
		};
		const std::string index = BuiltGzipIndex(dir);
		// The second seed keeps the first 20 bytes of the built index and adds 28 zero bytes, 48
		// in all.
		seeds["gzip_index"] = {
			{"built.idx", index},
			{"header_only.idx", index.substr(0, 20) + std::string(28, '\0')},
		};
		return seeds;
	}
} // namespace

TEST(DiscImageFuzzSeeds, AreWhatTheFixtureWritersMake)
{
	const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
	if (!source)
		GTEST_SKIP() << "KVEX_TEST_SOURCE_DIR is not set (ctest sets it)";
	// Only the variable's presence counts, not its value.
	const bool write = std::getenv("KVEX_WRITE_FUZZ_SEEDS") != nullptr;
	for (const auto& [fuzzer, seeds] : MakeSeeds())
	{
		const std::string folder = std::string(source) + "/tests/fuzz/corpus/" + fuzzer;
		if (write)
			std::filesystem::create_directories(folder);
		// Only names in the map are visited: a file left in the folder under an old name is
		// neither compared nor removed.
		for (const auto& [name, bytes] : seeds)
		{
			const std::string path = folder + "/" + name;
			if (write)
				WriteFile(path, bytes);
			else
				EXPECT_EQ(ReadFile(path), bytes) << path << " differs from what the fixture writers make";
		}
	}
}
