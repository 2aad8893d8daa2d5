// Files that announce sizes they do not have. Each is read in a child process whose address space
// may grow by only a few hundred MiB: trusting any of the announced sizes would fail the
// allocation there and end the child.

#include "GSDumpTestUtil.h"

#include "TempDir.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <lzma.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr std::uint64_t kAddressSpaceAllowance = 512ull * 1024 * 1024;

	// One XZ stream with one block holding data as LZMA2, whose block header and index
	// announce what the caller asks for instead of the truth.
	std::string CraftXz(const std::string& data, std::uint32_t announcedDictionary, std::uint64_t announcedSize)
	{
		lzma_options_lzma real;
		lzma_lzma_preset(&real, 0);
		real.dict_size = 64 * 1024;
		lzma_filter realFilters[] = {{LZMA_FILTER_LZMA2, &real}, {LZMA_VLI_UNKNOWN, nullptr}};
		std::string compressed(data.size() + 1024, '\0');
		std::size_t compressedSize = 0;
		EXPECT_EQ(lzma_raw_buffer_encode(realFilters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
					  data.size(), reinterpret_cast<std::uint8_t*>(compressed.data()), &compressedSize, compressed.size()),
			LZMA_OK);
		compressed.resize(compressedSize);

		lzma_options_lzma announced = real;
		announced.dict_size = announcedDictionary;
		lzma_filter announcedFilters[] = {{LZMA_FILTER_LZMA2, &announced}, {LZMA_VLI_UNKNOWN, nullptr}};
		lzma_block block = {};
		block.version = 0;
		block.check = LZMA_CHECK_NONE;
		block.filters = announcedFilters;
		block.compressed_size = LZMA_VLI_UNKNOWN;
		block.uncompressed_size = LZMA_VLI_UNKNOWN;
		EXPECT_EQ(lzma_block_header_size(&block), LZMA_OK);
		std::string blockHeader(block.header_size, '\0');
		EXPECT_EQ(lzma_block_header_encode(&block, reinterpret_cast<std::uint8_t*>(blockHeader.data())), LZMA_OK);
		const std::uint64_t unpadded = blockHeader.size() + compressed.size();
		const std::string padding((4 - unpadded % 4) % 4, '\0');

		lzma_index* index = lzma_index_init(nullptr);
		EXPECT_EQ(lzma_index_append(index, nullptr, unpadded, announcedSize), LZMA_OK);
		std::string indexBytes(lzma_index_size(index), '\0');
		std::size_t indexPos = 0;
		EXPECT_EQ(lzma_index_buffer_encode(
					  index, reinterpret_cast<std::uint8_t*>(indexBytes.data()), &indexPos, indexBytes.size()),
			LZMA_OK);

		lzma_stream_flags flags = {};
		flags.version = 0;
		flags.check = LZMA_CHECK_NONE;
		flags.backward_size = lzma_index_size(index);
		lzma_index_end(index, nullptr);
		std::string streamHeader(LZMA_STREAM_HEADER_SIZE, '\0');
		std::string streamFooter(LZMA_STREAM_HEADER_SIZE, '\0');
		EXPECT_EQ(lzma_stream_header_encode(&flags, reinterpret_cast<std::uint8_t*>(streamHeader.data())), LZMA_OK);
		EXPECT_EQ(lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(streamFooter.data())), LZMA_OK);
		return streamHeader + blockHeader + compressed + padding + indexBytes + streamFooter;
	}

	// A Zstandard frame of one raw block, with the given descriptor byte and the header bytes
	// that follow it (window descriptor and/or content size).
	std::string CraftZstFrame(std::uint8_t descriptor, const std::string& headerRest, const std::string& data)
	{
		const std::uint32_t blockHeader = 1 | static_cast<std::uint32_t>(data.size()) << 3; // last, raw
		return ByteWriter()
			.U32(0xFD2FB528)
			.U8(descriptor)
			.Bytes(headerRest)
			.U8(static_cast<std::uint8_t>(blockHeader))
			.U8(static_cast<std::uint8_t>(blockHeader >> 8))
			.U8(static_cast<std::uint8_t>(blockHeader >> 16))
			.Bytes(data)
			.str();
	}

	// A Zstandard frame (2 MiB window, no content size) of raw blocks and run-length blocks. A run
	// costs four bytes per 128 KiB, so a file of some KiB unpacks to as much as the caller asks.
	class ZstRuns
	{
	public:
		ZstRuns& Raw(const std::string& bytes)
		{
			m_blocks.push_back({0, static_cast<std::uint32_t>(bytes.size()), bytes});
			return *this;
		}

		ZstRuns& Zeros(std::uint64_t count)
		{
			constexpr std::uint64_t kMaxBlock = 128 * 1024;
			for (; count > 0; count -= std::min(count, kMaxBlock))
				m_blocks.push_back({1, static_cast<std::uint32_t>(std::min(count, kMaxBlock)), std::string(1, '\0')});
			return *this;
		}

		std::string str() const
		{
			ByteWriter out;
			out.U32(0xFD2FB528).U8(0x00).U8(0x58);
			for (size_t i = 0; i < m_blocks.size(); i++)
			{
				const Block& b = m_blocks[i];
				const std::uint32_t header = (i + 1 == m_blocks.size() ? 1u : 0u) | b.type << 1 | b.size << 3;
				out.U8(static_cast<std::uint8_t>(header)).U8(static_cast<std::uint8_t>(header >> 8)).U8(static_cast<std::uint8_t>(header >> 16));
				out.Bytes(b.content);
			}
			return out.str();
		}

	private:
		struct Block
		{
			std::uint32_t type; // 0 raw, 1 run of the content's one byte
			std::uint32_t size; // bytes the block unpacks to
			std::string content;
		};
		std::vector<Block> m_blocks;
	};

	std::string TransferHeader(std::uint32_t size)
	{
		return ByteWriter().U8(0).U8(1).U32(size).str();
	}

	struct HostileCase
	{
		const char* name;
		const char* extension;
		std::string bytes;
		bool parses;
	};

	std::vector<HostileCase> HostileCases()
	{
		const std::string dump = MinimalDump();
		const std::string regs(8192, '\0');
		std::vector<HostileCase> cases = {
			{"state size 4 GiB", ".gs",
				ByteWriter().U32(0xFFFFFFFF).U32(36).U32(9).U32(0xFFFFFFFF).Fill(28, 0).Bytes(regs).str(), false},
			{"header block 4 GiB", ".gs", ByteWriter().U32(0xFFFFFFFF).U32(0xFFFFFFFF).Fill(64, 0).str(), false},
			{"old-form state 4 GiB", ".gs", ByteWriter().U32(0).U32(0xFFFFFFFF).Bytes(regs).str(), false},
			{"transfer of 4 GiB", ".gs", dump + ByteWriter().U8(0).U8(1).U32(0xFFFFFFFF).str(), true},
			// The crafted container itself is sound: with true sizes it reads.
			{"xz as announced", ".gs.xz", CraftXz(dump, 64 * 1024, dump.size()), true},
			{"xz index claims 4 EiB", ".gs.xz", CraftXz(dump, 64 * 1024, std::uint64_t{1} << 62), false},
			{"xz index claims 4 GiB", ".gs.xz", CraftXz(dump, 64 * 1024, std::uint64_t{1} << 32), false},
			{"xz block asks for a 1.5 GiB dictionary", ".gs.xz", CraftXz(dump, 1536u * 1024 * 1024, dump.size()),
				false},
			{"zstd as announced", ".gs.zst", CraftZstFrame(0x00, ByteWriter().U8(0x58).str(), dump), true}, // 2 MiB window
			{"zstd window 2 GiB", ".gs.zst", CraftZstFrame(0x00, ByteWriter().U8(0xA8).str(), dump), false},
			{"zstd single segment of 1 TiB", ".gs.zst",
				CraftZstFrame(0xE0, ByteWriter().U32(0).U32(0x100).str(), dump), false},
			// Small files that really unpack to what their packets announce: a compressed dump is
			// read up to GSDumpFile::MaxUnpackedSize and no further.
			{"zstd transfer of 64 MiB", ".gs.zst", ZstRuns().Raw(dump + TransferHeader(64 << 20)).Zeros(64 << 20).str(), true},
			{"zstd transfer of 1 GiB", ".gs.zst", ZstRuns().Raw(dump + TransferHeader(1u << 30)).Zeros(1u << 30).str(), false},
			{"zstd transfers of 160 MiB each", ".gs.zst",
				ZstRuns()
					.Raw(dump + TransferHeader(160 << 20))
					.Zeros(160 << 20)
					.Raw(TransferHeader(160 << 20))
					.Zeros(160 << 20)
					.str(),
				false},
		};
		return cases;
	}

	std::uint64_t AddressSpaceInUse()
	{
		std::ifstream statm("/proc/self/statm");
		std::uint64_t pages = 0;
		statm >> pages;
		return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
	}

	[[noreturn]] void ReadUnderAddressSpaceLimit(const HostileCase& c)
	{
		std::string problems;
		{
			TempDir dir;
			const std::string path = dir.file(std::string("hostile") + c.extension);
			WriteFile(path, c.bytes);

			const rlim_t limit = AddressSpaceInUse() + kAddressSpaceAllowance;
			const rlimit asLimit = {limit, limit};
			setrlimit(RLIMIT_AS, &asLimit);

			Error error;
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(path, &error);
			const bool parsed = dump && dump->ParseAll(&error);
			if (parsed != c.parses)
				problems = "parse result " + std::to_string(parsed) + ", error '" + error.GetDescription() + "'\n";
			else if (!parsed && error.GetDescription().empty())
				problems = "failed without a reason\n";
		}
		std::fputs(problems.c_str(), stderr);
		std::fflush(stderr);
		std::_Exit(problems.empty() ? 0 : 1);
	}
} // namespace

TEST(GSDumpReader, HostileSizesFailCleanlyWithoutLargeAllocations)
{
	for (const HostileCase& c : HostileCases())
		EXPECT_EXIT(ReadUnderAddressSpaceLimit(c), testing::ExitedWithCode(0), "") << c.name;
}
