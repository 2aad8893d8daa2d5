// Block dumps: the writer's records and plain placement, the reader's index and open errors, dumps
// mounted as disc images, and a write failure reported to the host.

#include "DiscImageBuilder.h"
#include "HostServiceRecorder.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/CDVD/images/BlockdumpFileReader.h"
#include "core/CDVD/images/IsoFile.h"
#include "core/CDVD/images/OutputIsoFile.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	std::uint32_t LE32(const std::string& bytes, std::size_t at)
	{
		return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8) |
			   (static_cast<std::uint8_t>(bytes[at + 2]) << 16) |
			   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24);
	}

	std::string Header(std::uint32_t blockSize, std::uint32_t blockCount, std::uint32_t blockOffset = 0)
	{
		std::string header = "BDV2";
		for (const std::uint32_t value : {blockSize, blockCount, blockOffset})
			for (int i = 0; i < 4; i++)
				header.push_back(static_cast<char>(value >> (8 * i)));
		return header;
	}

	std::string Record(std::uint32_t sector, std::uint32_t blockSize, char fill)
	{
		std::string record;
		for (int i = 0; i < 4; i++)
			record.push_back(static_cast<char>(sector >> (8 * i)));
		record.append(blockSize, fill);
		return record;
	}

	// A dump reader with its block reads in view.
	std::unique_ptr<BlockdumpFileReader> OpenDump(const std::string& path, Error* error = nullptr)
	{
		auto reader = std::make_unique<BlockdumpFileReader>();
		if (!reader->Open(path, error))
			return nullptr;
		return reader;
	}
} // namespace

TEST(OutputIsoFile, RecordsEachSectorOnce)
{
	TempDir dir;
	for (const std::uint32_t blockSize : {2048u, 2448u})
	{
		SCOPED_TRACE(blockSize);
		const std::string path = dir.file("once.dump");
		OutputIsoFile out;
		ASSERT_TRUE(out.Create(path, 2));
		out.WriteHeader(0, blockSize, 1000);
		std::vector<std::uint8_t> a(blockSize, 'a'), b(blockSize, 'b'), c(blockSize, 'c');
		out.WriteSector(a, 16);
		out.WriteSector(b, 17);
		out.WriteSector(c, 16);
		out.Close();

		const std::string bytes = ReadFile(path);
		ASSERT_EQ(bytes.size(), 16 + 2 * (blockSize + 4));
		EXPECT_EQ(bytes.substr(0, 16), Header(blockSize, 1000));
		EXPECT_EQ(LE32(bytes, 16), 16u);
		EXPECT_EQ(bytes.substr(20, blockSize), std::string(blockSize, 'a'));
		EXPECT_EQ(LE32(bytes, 20 + blockSize), 17u);
		EXPECT_EQ(bytes.substr(24 + blockSize, blockSize), std::string(blockSize, 'b'));
	}
}

// Version 1 writes a plain image; the block offset (24 after Create) picks the bytes written.
TEST(OutputIsoFile, PlainModePlacesSectorsAtTheirOffsets)
{
	TempDir dir;
	const std::string path = dir.file("plain.iso");
	OutputIsoFile out;
	ASSERT_TRUE(out.Create(path, 1));
	std::vector<std::uint8_t> raw(2352);
	for (std::size_t i = 0; i < raw.size(); i++)
		raw[i] = static_cast<std::uint8_t>(i);
	out.WriteSector(raw, 5);
	out.Close();

	const std::string bytes = ReadFile(path);
	ASSERT_EQ(bytes.size(), 10240u + 2048);
	EXPECT_EQ(bytes.substr(0, 10240), std::string(10240, '\0'));
	EXPECT_EQ(std::memcmp(bytes.data() + 10240, raw.data() + 24, 2048), 0);
}

// A source shorter than the block leaves the rest of the record zero, never reading past it.
TEST(OutputIsoFile, ShortSourceIsPaddedWithZeros)
{
	TempDir dir;
	const std::string path = dir.file("short.dump");
	OutputIsoFile out;
	ASSERT_TRUE(out.Create(path, 2));
	out.WriteHeader(0, 2448, 100);
	std::vector<std::uint8_t> raw(2352, 0x5A);
	out.WriteSector(raw, 3);
	out.Close();
	const std::string bytes = ReadFile(path);
	ASSERT_EQ(bytes.size(), 16u + 4 + 2448);
	EXPECT_EQ(bytes.substr(20, 2352), std::string(2352, '\x5A'));
	EXPECT_EQ(bytes.substr(20 + 2352), std::string(96, '\0'));
}

TEST(OutputIsoFile, CreateFailureIsLogged)
{
	TempDir dir;
	LogCapture log;
	OutputIsoFile out;
	const std::string path = dir.file("missing/x.dump");
	EXPECT_FALSE(out.Create(path, 2));
	EXPECT_FALSE(out.IsOpen());
	EXPECT_EQ(out.BlockSize(), 0u);
	EXPECT_TRUE(log.contains("(OutputIsoFile::Create) Unable to open the file '" + path + "' for writing: " +
							 std::to_string(ENOENT)))
		<< log.text();
}

TEST(OutputIsoFile, WriteFailureIsReportedAndClosesTheDump)
{
	if (::access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full on this machine";
	for (const std::uint32_t version : {2u, 1u})
	{
		SCOPED_TRACE(version);
		HostServiceRecorder host;
		OutputIsoFile out;
		ASSERT_TRUE(out.Create("/dev/full", version));
		out.WriteHeader(0, 2048, 100);
		std::vector<std::uint8_t> sector(2048, 1);
		out.WriteSector(sector, 0);
		EXPECT_FALSE(out.IsOpen());
		out.WriteSector(sector, 1);

		const std::size_t bytes = version == 2 ? 16 : 2048;
		const auto calls = host.Calls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].service, "ReportErrorAsync");
		EXPECT_EQ(calls[0].args, (std::vector<std::string>{"Write Error",
									 "errno " + std::to_string(ENOSPC) + " when trying to write " + std::to_string(bytes) +
										 " bytes to block dump file.\n\nClosing file."}));
	}
}

TEST(BlockdumpFileReader, OpenErrors)
{
	TempDir dir;
	struct Case
	{
		const char* name;
		std::string bytes;
		const char* error;
	};
	const Case cases[] = {
		{"magic", "BDV1" + Header(2048, 20).substr(4), "Block dump signature is invalid."},
		{"tiny", "BD", "Block dump signature is invalid."},
		{"short_header", Header(2048, 20).substr(0, 13), "Failed to read block dump information."},
		{"zero_block", Header(0, 20), "Block dump block size 0 is not supported."},
		{"wrapping_block", Header(0xFFFFFFFCu, 20), "Block dump block size 4294967292 is not supported."},
		{"odd_block", Header(2336, 20) + Record(16, 2336, 'x'), "Block dump block size 2336 is not supported."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(std::string(c.name) + ".dump");
		WriteFile(path, c.bytes);
		Error error;
		EXPECT_EQ(OpenDump(path, &error), nullptr);
		EXPECT_EQ(error.GetDescription(), c.error);
	}
}

// A pipe delivers the header but cannot seek back to the records.
TEST(BlockdumpFileReader, UnseekableFileFailsToReachTheRecords)
{
	TempDir dir;
	const std::string path = dir.file("pipe.dump");
	ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
	std::thread writer([&]() {
		const int fd = ::open(path.c_str(), O_WRONLY);
		if (fd < 0)
			return;
		const std::string header = Header(2048, 20);
		[[maybe_unused]] const ssize_t written = ::write(fd, header.data(), header.size());
		::close(fd);
	});
	Error error;
	EXPECT_EQ(OpenDump(path, &error), nullptr);
	writer.join();
	EXPECT_EQ(error.GetDescription(), "Failed to seek to block dump data.");
}

TEST(BlockdumpFileReader, IndexIgnoresTrailingBytesAndMissingSectorsReadShort)
{
	TempDir dir;
	const std::string path = dir.file("trailing.dump");
	// Three records of 2448 bytes, then 100 bytes that start like a record of sector 9.
	WriteFile(path, Header(2448, 20) + Record(4, 2448, 'a') + Record(7, 2448, 'b') + Record(2, 2448, 'c') +
						Record(9, 2448, 'd').substr(0, 100));
	auto reader = OpenDump(path);
	ASSERT_NE(reader, nullptr);
	EXPECT_EQ(reader->CountBlocks(), 20u);
	std::vector<std::uint8_t> out(2448 * 2);
	for (const auto& [sector, fill] : {std::pair{4u, 'a'}, std::pair{7u, 'b'}, std::pair{2u, 'c'}})
	{
		ASSERT_EQ(reader->ReadBlocks(out.data(), sector, 1), 2448);
		EXPECT_EQ(std::string(out.begin(), out.begin() + 2448), std::string(2448, fill));
	}
	EXPECT_EQ(reader->ReadBlocks(out.data(), 9, 1), 0);
	EXPECT_EQ(reader->ReadBlocks(out.data(), 5, 1), 0);
	EXPECT_EQ(reader->ReadBlocks(out.data(), 7, 2), 2448);
	reader->Close();
}

// A record beyond 4 GiB of a sparse dump is read from its true position. The index is built by
// reading the whole file, holes included: in memory (tmpfs) that takes a fraction of a second.
TEST(BlockdumpFileReader, RecordPast4GiB)
{
	std::string base = "/dev/shm/kvex-dump-XXXXXX";
	if (::access("/dev/shm", W_OK) != 0 || !::mkdtemp(base.data()))
		GTEST_SKIP() << "no writable /dev/shm for a sparse 4 GiB file";
	struct Remove
	{
		std::string path;
		~Remove() { std::filesystem::remove_all(path); }
	} remove{base};
	const std::string path = base + "/large.dump";
	constexpr std::uint64_t kRecord = 2052;
	constexpr std::uint64_t kFarRecord = ((4ull << 30) + (1 << 20)) / kRecord;
	WriteFile(path, Header(2048, 4000000) + Record(100, 2048, 'n'));
	{
		const int fd = ::open(path.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		const std::string far = Record(3000000, 2048, 'f');
		const off_t at = static_cast<off_t>(16 + kFarRecord * kRecord);
		ASSERT_EQ(::pwrite(fd, far.data(), far.size(), at), static_cast<ssize_t>(far.size()));
		::close(fd);
	}
	auto reader = OpenDump(path);
	ASSERT_NE(reader, nullptr);
	std::vector<std::uint8_t> out(2048);
	ASSERT_EQ(reader->ReadBlocks(out.data(), 3000000, 1), 2048);
	EXPECT_EQ(std::string(out.begin(), out.end()), std::string(2048, 'f'));
	ASSERT_EQ(reader->ReadBlocks(out.data(), 100, 1), 2048);
	EXPECT_EQ(std::string(out.begin(), out.end()), std::string(2048, 'n'));
	reader->Close();
}

// Dumps as the CDVD access layer writes them (block offset 0): raw sectors with sub-channel for a
// CD, user data for a DVD; both mount through the image and give back what was written.
TEST(BlockdumpFileReader, DumpsMountAsDiscImages)
{
	TempDir dir;
	struct Case
	{
		const char* name;
		std::uint32_t rootSectors;
		DiscLayout layout;
		IsoImageType type;
	};
	const Case cases[] = {
		{"cd", 1, kLayout2448, IsoImageType::CD},
		{"dvd", 2, kLayout2048, IsoImageType::DVD},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const DiscImage disc = DiscImageBuilder()
								   .RootSectors(c.rootSectors)
								   .SectorCount(60)
								   .AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n")
								   .AddFile("A.ELF", DiscFilePattern(20000, 8))
								   .Build();
		const std::string path = dir.file(std::string(c.name) + ".dump");
		OutputIsoFile out;
		ASSERT_TRUE(out.Create(path, 2));
		out.WriteHeader(0, c.layout.blockSize, disc.SectorCount());
		// Every sector up to the file's middle, in order, then one read twice.
		const std::uint32_t last = disc.Find("A.ELF").extent + 4;
		for (std::uint32_t lsn = 0; lsn <= last; lsn++)
			out.WriteSector(disc.StoredBlock(lsn, c.layout), lsn);
		out.WriteSector(disc.StoredBlock(16, c.layout), 16);
		out.Close();

		IsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(path, &error)) << error.GetDescription();
		EXPECT_EQ(iso.GetType(), c.type);
		EXPECT_EQ(iso.GetBlockSize(), c.layout.blockSize);
		EXPECT_EQ(iso.GetBlockOffset(), c.layout.blockSize == 2048 ? 24 : 0);
		EXPECT_EQ(iso.GetBlockCount(), disc.SectorCount());
		std::vector<std::uint8_t> raw(IsoFile::MaxBlockBytes);
		for (std::uint32_t lsn = 0; lsn <= last; lsn++)
		{
			ASSERT_EQ(iso.ReadBlock(raw, lsn), static_cast<int>(c.layout.blockSize)) << lsn;
			const auto stored = disc.StoredBlock(lsn, c.layout);
			EXPECT_TRUE(std::equal(stored.begin(), stored.end(), raw.begin() + iso.GetBlockOffset())) << lsn;
		}
		EXPECT_LT(iso.ReadBlock(raw, last + 1), static_cast<int>(c.layout.blockSize));
	}
}

// A dump's chunks depend on the block length its records are read with: what a probe with another
// length buffered must not be served once the dump's own length is set.
TEST(BlockdumpFileReader, ANewBlockLengthDropsBufferedChunks)
{
	TempDir dir;
	const std::string path = dir.file("stale.dump");
	std::string bytes = Header(2448, 40);
	for (std::uint32_t sector = 0; sector < 30; sector++)
		bytes += Record(sector, 2448, static_cast<char>('A' + sector % 26));
	WriteFile(path, bytes);
	auto reader = OpenDump(path);
	ASSERT_NE(reader, nullptr);

	std::vector<std::uint8_t> out(2448);
	reader->SetBlockLength(2352);
	// Block 16 at 2352 bytes lies inside the chunk of sector 15, read at the wrong record stride.
	reader->ReadBlocks(out.data(), 16, 1);
	reader->SetBlockLength(2448);
	ASSERT_EQ(reader->ReadBlocks(out.data(), 15, 1), 2448);
	EXPECT_EQ(std::string(out.begin(), out.end()), std::string(2448, 'A' + 15));
	reader->Close();
}
