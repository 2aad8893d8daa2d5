// CSO and ZSO images: the header's open errors, chunks at frame ends and the image's end, stored
// frames, damaged frames and indexes, precaching, and every written form of one builder image
// read back through the open image equal to the plain image.

#include "CompressedImageChecks.h"
#include "CsoWriter.h"
#include "DiscImageBuilder.h"
#include "LogCapture.h"
#include "ProgressRecorder.h"
#include "TempDir.h"

#include "core/CDVD/images/CsoFileReader.h"
#include "core/CDVD/images/IsoFile.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

using namespace kvex::test;

namespace
{
	DiscImage CsoDisc()
	{
		// Files of noise between stretches of zero sectors: frames that compress and frames that
		// do not.
		return DiscImageBuilder()
			.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVER = 1.00\nVMODE = NTSC\n")
			.AddFile("SLUS_000.01", DiscFilePattern(70000, 1))
			.AddFile("DATA/A.BIN", std::vector<std::uint8_t>(50000, 0x5A))
			.AddFile("DATA/B.BIN", DiscFilePattern(33000, 2))
			.SectorCount(200)
			.Build();
	}

	std::vector<std::uint8_t> Ramp(std::size_t size)
	{
		std::vector<std::uint8_t> bytes(size);
		for (std::size_t i = 0; i < size; i++)
			bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
		return bytes;
	}

	// Bytes of the image through the reader with one-byte blocks.
	int ReadBytes(CsoFileReader& reader, std::uint32_t offset, std::uint32_t count, std::vector<std::uint8_t>* out)
	{
		reader.SetBlockLength(1);
		out->assign(count, 0);
		return reader.ReadBlocks(out->data(), offset, count);
	}

	struct FreeMemoryForTest
	{
		FreeMemoryForTest() { ThreadedFileReader::SetFreeMemoryForTest(std::uint64_t{64} << 30); }
		~FreeMemoryForTest() { ThreadedFileReader::SetFreeMemoryForTest(0); }
	};
} // namespace

TEST(CsoImage, OpenErrors)
{
	TempDir dir;
	const std::vector<std::uint8_t> image = Ramp(5000);
	struct Case
	{
		const char* name;
		void (*damage)(CsoImage&);
		const char* error;
	};
	const Case cases[] = {
		{"valid", [](CsoImage&) {}, nullptr},
		{"version0", [](CsoImage& c) { c.SetVersion(0); }, nullptr},
		{"version2", [](CsoImage& c) { c.SetVersion(2); }, "Only CSOv1 files are supported."},
		{"magic", [](CsoImage& c) { c.SetMagic("CISX"); }, "File is not a CSO or ZSO."},
		{"magic_letter", [](CsoImage& c) { c.SetMagic("DISO"); }, "File is not a CSO or ZSO."},
		{"frame3000", [](CsoImage& c) { c.SetFrameSize(3000); }, "CSO frame size must be a power of two."},
		{"frame1024", [](CsoImage& c) { c.SetFrameSize(1024); }, "CSO frame size must be at least one sector."},
		{"frame0", [](CsoImage& c) { c.SetFrameSize(0); }, "CSO frame size must be at least one sector."},
		{"frame2M", [](CsoImage& c) { c.SetFrameSize(2u << 20); }, "CSO frame size or index shift is out of range."},
		{"shift17", [](CsoImage& c) { c.SetIndexShift(17); }, "CSO frame size or index shift is out of range."},
		{"shift255", [](CsoImage& c) { c.SetIndexShift(255); }, "CSO frame size or index shift is out of range."},
		// An index of 2^52 entries would be allocated before the read fails.
		{"huge_size", [](CsoImage& c) { c.SetUncompressedSize(~0ull); }, "Unable to read index data from CSO."},
		{"index_past_file", [](CsoImage& c) { c.bytes.resize(CsoImage::IndexOffset + 8); }, "Unable to read index data from CSO."},
		{"short_header", [](CsoImage& c) { c.bytes.resize(20); }, "Failed to read CSO file header."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		CsoImage cso = WriteCso(image);
		c.damage(cso);
		const std::string path = dir.file(std::string(c.name) + ".cso");
		cso.WriteTo(path);
		CsoFileReader reader;
		Error error;
		EXPECT_EQ(reader.Open(path, &error), c.error == nullptr);
		EXPECT_EQ(error.GetDescription(), c.error ? c.error : "");
	}

	CsoFileReader reader;
	Error error;
	EXPECT_FALSE(reader.Open(dir.file("missing.cso"), &error));
	EXPECT_TRUE(error.IsValid());
}

// 5000 bytes in 2048-byte frames: three frames, four index entries; the chunk of the last byte is
// frame 2 at 4096, and nothing lies at 5000.
TEST(CsoImage, ChunksAtFrameEndsAndTheImageEnd)
{
	TempDir dir;
	const std::vector<std::uint8_t> image = Ramp(5000);
	for (const bool zso : {false, true})
	{
		SCOPED_TRACE(zso ? "zso" : "cso");
		CsoOptions options;
		options.zso = zso;
		const CsoImage cso = WriteCso(image, options);
		ASSERT_EQ(cso.frameCount, 3u);
		ASSERT_EQ(cso.bytes.size() >= CsoImage::IndexOffset + 4 * 4, true);
		const std::string path = dir.file(zso ? "ends.zso" : "ends.cso");
		cso.WriteTo(path);

		CsoFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		std::vector<std::uint8_t> out;
		reader.SetBlockLength(1);
		EXPECT_EQ(reader.CountBlocks(), 5000u);
		for (const std::uint32_t offset : {0u, 2047u, 2048u, 4095u, 4096u, 4999u})
		{
			ASSERT_EQ(ReadBytes(reader, offset, 1, &out), 1) << offset;
			EXPECT_EQ(out[0], image[offset]) << offset;
		}
		// Across frame ends, and up to the last byte.
		ASSERT_EQ(ReadBytes(reader, 2040, 4960 - 2040, &out), 4960 - 2040);
		EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 2040));
		EXPECT_EQ(ReadBytes(reader, 4990, 10, &out), 10);
		reader.SetBlockLength(2048);
		EXPECT_EQ(reader.CountBlocks(), 2u);

		// No chunk holds the byte at the image's end (a reader that has not buffered the padded
		// last frame finds nothing there).
		CsoFileReader fresh;
		ASSERT_TRUE(fresh.Open(path, nullptr));
		EXPECT_EQ(ReadBytes(fresh, 5000, 1, &out), 0);
		EXPECT_EQ(ReadBytes(fresh, 6000, 1, &out), 0);
	}
}

// Every form of one image mounts through the open image and equals the plain image: deflate and
// LZ4 frames, frame sizes, index shifts 0-4 (frames aligned, lengths with padding), frames stored
// as they are; read in order and at random, from the file and after precaching.
TEST(CsoImage, EveryFormReadsBackThePlainImage)
{
	TempDir dir;
	FreeMemoryForTest memory;
	const DiscImage disc = CsoDisc();
	const std::vector<std::uint8_t> plainBytes = disc.Bytes(kLayout2048);
	const std::string plainPath = dir.file("plain.iso");
	disc.Write(plainPath, kLayout2048);
	IsoFile plain;
	ASSERT_TRUE(plain.Open(plainPath, nullptr));
	const std::vector<std::uint8_t> sequential = ReadSequentially(plain);

	struct Form
	{
		bool zso;
		std::uint32_t frameSize;
		std::uint8_t shift;
		std::set<std::uint32_t> stored;
	};
	const Form forms[] = {
		{false, 2048, 0, {}},
		{true, 2048, 0, {}},
		{false, 2048, 1, {0, 5}},
		{true, 4096, 2, {3}},
		{false, 16384, 3, {1}},
		{true, 8192, 4, {0, 2}},
		{false, 65536, 4, {}},
	};
	std::uint32_t seed = 1;
	for (const Form& form : forms)
	{
		for (const bool precache : {false, true})
		{
			const std::string name = std::string(form.zso ? "zso" : "cso") + "_" + std::to_string(form.frameSize) + "_" +
									 std::to_string(form.shift) + (precache ? "_precached" : "");
			SCOPED_TRACE(name);
			CsoOptions options;
			options.zso = form.zso;
			options.frameSize = form.frameSize;
			options.indexShift = form.shift;
			options.storedFrames = form.stored;
			const CsoImage cso = WriteCso(plainBytes, options);
			bool anyStored = false;
			bool anyCompressed = false;
			for (std::uint32_t i = 0; i < cso.frameCount; i++)
			{
				EXPECT_EQ(cso.FramePosition(i) % (1u << form.shift), 0u);
				if (cso.FrameStored(i))
					anyStored = true;
				else
					anyCompressed = true;
			}
			EXPECT_TRUE(anyStored || form.stored.empty());
			EXPECT_TRUE(anyCompressed);
			const std::string path = dir.file(name + (form.zso ? ".zso" : ".cso"));
			cso.WriteTo(path);

			IsoFile iso;
			Error error;
			ASSERT_TRUE(iso.Open(path, &error)) << error.GetDescription();
			if (precache)
			{
				ASSERT_TRUE(iso.GetReader()->Precache(nullptr, &error)) << error.GetDescription();
			}
			ExpectSameImage(plain, iso, seed++, 40, &sequential);
		}
	}
}

// A frame whose entry has bit 31 set is copied as it is, even when it would compress.
TEST(CsoImage, StoredFramesAreCopied)
{
	TempDir dir;
	const std::vector<std::uint8_t> image(4 * 2048, 0x11);
	CsoOptions options;
	options.storedFrames = {1, 2};
	const CsoImage cso = WriteCso(image, options);
	EXPECT_EQ(cso.FrameLength(1), 2048u);
	EXPECT_TRUE(cso.FrameStored(1));
	EXPECT_FALSE(cso.FrameStored(0));
	const std::string path = dir.file("stored.cso");
	cso.WriteTo(path);
	CsoFileReader reader;
	ASSERT_TRUE(reader.Open(path, nullptr));
	std::vector<std::uint8_t> out;
	ASSERT_EQ(ReadBytes(reader, 0, 4 * 2048, &out), 4 * 2048);
	EXPECT_EQ(out, image);
}

// A damaged compressed frame is logged with its codec and gives a short read; the reader stays
// usable and the next frame decodes.
TEST(CsoImage, CorruptedFrameFailsAndTheNextDecodes)
{
	TempDir dir;
	const std::vector<std::uint8_t> image = Ramp(6 * 2048);
	for (const bool zso : {false, true})
	{
		SCOPED_TRACE(zso ? "zso" : "cso");
		CsoOptions options;
		options.zso = zso;
		CsoImage cso = WriteCso(image, options);
		ASSERT_FALSE(cso.FrameStored(2));
		// 0xFF: an invalid deflate block type; LZ4 literals that run past the input.
		for (std::uint64_t at = cso.FramePosition(2); at < cso.FramePosition(3); at++)
			cso.bytes[at] = 0xFF;
		const std::string path = dir.file(zso ? "corrupt.zso" : "corrupt.cso");
		cso.WriteTo(path);

		CsoFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		LogCapture log;
		std::vector<std::uint8_t> out;
		reader.SetBlockLength(2048);
		out.assign(3 * 2048, 0);
		EXPECT_EQ(reader.ReadBlocks(out.data(), 1, 3), 2048);
		EXPECT_TRUE(log.contains(zso ? "Unable to decompress CSO frame using lz4" : "Unable to decompress CSO frame using zlib"))
			<< log.text();
		ASSERT_EQ(reader.ReadBlocks(out.data(), 3, 1), 2048);
		EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, image.begin() + 3 * 2048));
		ASSERT_EQ(reader.ReadBlocks(out.data(), 1, 1), 2048);
		EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, image.begin() + 2048));
	}
}

// Damaged indexes fail the frames they touch as read errors, never copying past a buffer: an
// index that goes backwards, entries past the end of the file, a stored frame longer than a frame,
// and a compressed one longer than the read buffer.
TEST(CsoImage, DamagedIndexEntriesFailTheirFrames)
{
	TempDir dir;
	FreeMemoryForTest memory;
	const std::vector<std::uint8_t> image = Ramp(8 * 2048);
	struct Case
	{
		const char* name;
		void (*damage)(CsoImage&);
		std::uint32_t frame;
	};
	const Case cases[] = {
		{"shrinks", [](CsoImage& c) { c.SetIndexEntry(3, c.IndexEntry(2) - 1); }, 2},
		{"past_file", [](CsoImage& c) { c.SetIndexEntry(4, 0x7FFFFF00u); c.SetIndexEntry(5, 0x7FFFFFF0u); }, 4},
		{"stored_long", [](CsoImage& c) { c.SetIndexEntry(5, 0x80000000u | c.IndexEntry(5)); c.SetIndexEntry(6, c.IndexEntry(6) + 4000); }, 5},
		{"over_buffer", [](CsoImage& c) { c.SetIndexEntry(7, c.IndexEntry(6) + 300000); }, 6},
	};
	for (const Case& c : cases)
	{
		for (const bool precache : {false, true})
		{
			SCOPED_TRACE(std::string(c.name) + (precache ? " precached" : ""));
			CsoImage cso = WriteCso(image);
			c.damage(cso);
			const std::string path = dir.file(std::string(c.name) + ".cso");
			cso.WriteTo(path);
			CsoFileReader reader;
			ASSERT_TRUE(reader.Open(path, nullptr));
			if (precache)
			{
				ASSERT_TRUE(reader.Precache(nullptr, nullptr));
			}
			reader.SetBlockLength(2048);
			std::vector<std::uint8_t> out(2048, 0);
			const int got = reader.ReadBlocks(out.data(), c.frame, 1);
			// At most one frame is copied of a stored frame whose entry claims more.
			if (std::string(c.name) == "stored_long")
			{
				EXPECT_LE(got, 2048);
			}
			else
			{
				EXPECT_EQ(got, 0);
			}
			// The first frame is untouched by every damage and still reads.
			ASSERT_EQ(reader.ReadBlocks(out.data(), 0, 1), 2048);
			EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin()));
		}
	}
}

// Precaching reads the whole file into memory with progress and closes it: reads then come from
// memory, so rewriting the file afterwards changes nothing.
TEST(CsoImage, PrecacheThenReadsFromMemory)
{
	TempDir dir;
	FreeMemoryForTest memory;
	const std::vector<std::uint8_t> image = Ramp(40 * 2048);
	for (const bool zso : {false, true})
	{
		CsoOptions options;
		options.zso = zso;
		const CsoImage cso = WriteCso(image, options);
		const std::string path = dir.file(zso ? "cached.zso" : "cached.cso");
		cso.WriteTo(path);
		CsoFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		ProgressRecorder progress;
		Error error;
		ASSERT_TRUE(reader.Precache(&progress, &error)) << error.GetDescription();
		EXPECT_FALSE(progress.positions.empty());

		// Same size, other bytes: frames decoded from the file would now fail.
		WriteFile(path, std::string(cso.bytes.size(), '\xFF'));
		std::vector<std::uint8_t> out;
		ASSERT_EQ(ReadBytes(reader, 0, static_cast<std::uint32_t>(image.size()), &out), static_cast<int>(image.size()));
		EXPECT_EQ(out, image);
	}

	// Without the memory for it, precaching is refused and the reader keeps reading its file.
	ThreadedFileReader::SetFreeMemoryForTest(1024);
	const CsoImage cso = WriteCso(image);
	const std::string path = dir.file("refused.cso");
	cso.WriteTo(path);
	CsoFileReader reader;
	ASSERT_TRUE(reader.Open(path, nullptr));
	Error error;
	EXPECT_FALSE(reader.Precache(nullptr, &error));
	EXPECT_TRUE(error.IsValid());
	std::vector<std::uint8_t> out;
	ASSERT_EQ(ReadBytes(reader, 100, 5000, &out), 5000);
	EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 100));
}
