// Gzip images: the index file's name templates, the index built, saved, loaded and refused, the
// live decompressor between spans and the restart at an access point, the scan's progress, and
// gzip files made by zlib, gzip and pigz read back through the open image equal to the plain image.

#include "CompressedImageChecks.h"
#include "DiscImageBuilder.h"
#include "FdCapture.h"
#include "GzipFixtures.h"
#include "LogCapture.h"
#include "ProcessRun.h"
#include "TempDir.h"

#include "core/CDVD/images/GzipIndex.h"
#include "core/CDVD/images/GzippedFileReader.h"
#include "core/CDVD/images/IsoFile.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/TextUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	constexpr std::uint32_t kSpan = GzipIndex::Span;
	constexpr std::size_t kPointBytes = GzipIndex::PointBytes;
	constexpr std::size_t kCountAt = 20;
	constexpr std::size_t kSpanAt = 36;
	constexpr std::size_t kPointsAt = GzipIndex::HeaderBytes;

	std::string GzipBytes(const std::vector<std::uint8_t>& data, int level)
	{
		return DeflateStream(data, level);
	}

	std::uint32_t Load32(const std::string& bytes, std::size_t at)
	{
		std::uint32_t value;
		std::memcpy(&value, bytes.data() + at, 4);
		return value;
	}

	std::uint64_t Load64(const std::string& bytes, std::size_t at)
	{
		std::uint64_t value;
		std::memcpy(&value, bytes.data() + at, 8);
		return value;
	}

	template <typename T>
	void Store(std::string& bytes, std::size_t at, T value)
	{
		std::memcpy(bytes.data() + at, &value, sizeof(value));
	}

	void SetModificationTime(const std::string& path, std::time_t seconds)
	{
		const timespec times[2] = {{seconds, 0}, {seconds, 0}};
		ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
	}

	// The data root and the base settings are program-wide: each test sets its own and puts them
	// back.
	class GzipImage : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_dir = new TempDir();
			// 20 MiB, mostly zero, with noise sectors spread over every span.
			DiscImage disc = DiscImageBuilder()
								 .AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\nVER = 1.00\nVMODE = NTSC\n")
								 .AddFile("SLUS_000.01", DiscFilePattern(300000, 1))
								 .SectorCount(10240)
								 .Build();
			for (std::uint32_t lsn = 300; lsn < disc.SectorCount(); lsn += 97)
			{
				const std::vector<std::uint8_t> noise = DiscFilePattern(2048, lsn);
				std::memcpy(disc.Sector(lsn).data(), noise.data(), noise.size());
			}
			s_plain = new std::vector<std::uint8_t>(disc.Bytes(kLayout2048));
			s_plainPath = new std::string(s_dir->file("plain.iso"));
			disc.Write(*s_plainPath, kLayout2048);
			s_zlibGzip = new std::string(GzipBytes(*s_plain, Z_DEFAULT_COMPRESSION));
			s_smallGzip = new std::string(GzipBytes(std::vector<std::uint8_t>(s_plain->begin(), s_plain->begin() + (10u << 20)), 1));
		}

		static void TearDownTestSuite()
		{
			delete s_smallGzip;
			delete s_zlibGzip;
			delete s_plainPath;
			delete s_plain;
			delete s_dir;
		}

		void SetUp() override
		{
			m_savedDataRoot = DataFolders::DataRoot;
			DataFolders::DataRoot = m_dir.file("data");
			std::filesystem::create_directories(DataFolders::DataRoot);
			Host::Internal::SetBaseSettingsLayer(&m_base);
		}

		void TearDown() override
		{
			Host::Internal::SetBaseSettingsLayer(nullptr);
			DataFolders::DataRoot = m_savedDataRoot;
		}

		std::string WriteZlibFixture(const std::string& name) const
		{
			const std::string path = m_dir.file(name);
			WriteFile(path, *s_zlibGzip);
			return path;
		}

		void ExpectEqualToPlain(const std::string& path, std::uint32_t seed)
		{
			IsoFile plain;
			ASSERT_TRUE(plain.Open(*s_plainPath, nullptr));
			IsoFile gz;
			Error error;
			ASSERT_TRUE(gz.Open(path, &error)) << error.GetDescription();
			// The plain image's blocks in order, read once.
			static const std::vector<std::uint8_t> sequential = ReadSequentially(plain);
			// Every random read restarts at a point and the worker reads the next span ahead: a few
			// cover every span.
			ExpectSameImage(plain, gz, seed, 12, &sequential);
		}

		// Cheaper: the same type, size and a few random blocks (the whole image is compared by the
		// fixture test).
		void ExpectSpotChecksEqualPlain(const std::string& path, std::uint32_t seed)
		{
			IsoFile plain;
			ASSERT_TRUE(plain.Open(*s_plainPath, nullptr));
			IsoFile gz;
			Error error;
			ASSERT_TRUE(gz.Open(path, &error)) << error.GetDescription();
			EXPECT_EQ(gz.GetType(), plain.GetType());
			ExpectSameRandomReads(plain, gz, seed, 6);
		}

		static TempDir* s_dir;
		static std::vector<std::uint8_t>* s_plain;
		static std::string* s_plainPath;
		static std::string* s_zlibGzip;
		// The first 10 MiB of the image: a stream with a few points, quick to scan again.
		static std::string* s_smallGzip;

		TempDir m_dir;
		MemorySettingsInterface m_base;
		std::string m_savedDataRoot;
	};

	TempDir* GzipImage::s_dir = nullptr;
	std::vector<std::uint8_t>* GzipImage::s_plain = nullptr;
	std::string* GzipImage::s_plainPath = nullptr;
	std::string* GzipImage::s_zlibGzip = nullptr;
	std::string* GzipImage::s_smallGzip = nullptr;

	// Spans fetched one at a time on the test's thread: no worker reads ahead in between.
	class SpanReader final : public GzippedFileReader
	{
	public:
		using GzippedFileReader::FetchChunk;
	};
} // namespace

TEST_F(GzipImage, IndexFileNamesFromTemplates)
{
	struct Case
	{
		const char* nameTemplate;
		std::string expected;
	};
	const Case cases[] = {
		{"$(f).pindex.tmp", "/games/x.iso.gz.pindex.tmp"},
		{"  $(f).pindex.tmp\t", "/games/x.iso.gz.pindex.tmp"},
		{"idx/$(f).tmp", DataFolders::DataRoot + "/idx/x.iso.gz.tmp"},
		{"/var/idx/$(f).idx", "/var/idx/x.iso.gz.idx"},
		{"x$(f)", ""},
		{"$(f)$(f).a", ""},
		{"abc", ""},
		{"$(f)", ""},
		{"", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.nameTemplate);
		std::string name;
		Error error;
		const bool valid = GzipIndex::FileNameFor("/games/x.iso.gz", c.nameTemplate, &name, &error);
		EXPECT_EQ(valid, !c.expected.empty());
		if (valid)
		{
			EXPECT_EQ(name, c.expected);
		}
		else
		{
			EXPECT_EQ(error.GetDescription(),
				"Invalid gzip index template '" + std::string(TextUtil::TrimmedView(c.nameTemplate)) +
					"'.\nTemplate must contain exactly one '%s' and must not end with it. Aborting.");
		}
	}
}

TEST_F(GzipImage, InvalidTemplatesFailTheOpen)
{
	const std::string path = WriteZlibFixture("x.iso.gz");
	for (const char* nameTemplate : {"x$(f)", "$(f)$(f).a", "abc"})
	{
		m_base.SetStringValue(GzippedFileReader::TemplateSection, GzippedFileReader::TemplateKey, nameTemplate);
		IsoFile iso;
		Error error;
		EXPECT_FALSE(iso.Open(path, &error));
		EXPECT_EQ(error.GetDescription(), std::string("Invalid gzip index template '") + nameTemplate +
											  "'.\nTemplate must contain exactly one '%s' and must not end with it. Aborting.");
	}
	// A template under the data root puts the index there, by the image's file name.
	std::filesystem::create_directories(DataFolders::DataRoot + "/idx");
	m_base.SetStringValue(GzippedFileReader::TemplateSection, GzippedFileReader::TemplateKey, "idx/$(f).tmp");
	IsoFile iso;
	ASSERT_TRUE(iso.Open(path, nullptr));
	EXPECT_TRUE(FileSystem::IsFile(DataFolders::DataRoot + "/idx/x.iso.gz.tmp"));
}

// gzip files made by zlib, by Debian's gzip and by pigz: every one reads back the plain image, in
// order and at random.
TEST_F(GzipImage, EveryFixtureReadsBackThePlainImage)
{
	ExpectEqualToPlain(WriteZlibFixture("zlib.iso.gz"), 11);

	struct Tool
	{
		const char* program;
		const char* package;
	};
	for (const Tool& tool : {Tool{"gzip", "gzip"}, Tool{"pigz", "pigz"}})
	{
		SCOPED_TRACE(tool.program);
		const std::string path = m_dir.file(std::string(tool.program) + ".iso.gz");
		const ProcessRun run = RunProcess({"sh", "-c", std::string(tool.program) + " -c '" + *s_plainPath + "' > '" + path + "'"});
		if (!run.ExitedWith(0) || !FileSystem::IsFile(path) || FileSystem::FileSizeOfPath(path) == 0)
		{
			std::printf("%s is missing (package %s): %s\n", tool.program, tool.package, run.output.c_str());
			continue;
		}
		ExpectEqualToPlain(path, 12);
	}
}

// The first open builds and saves the index; the next loads it instead of scanning.
TEST_F(GzipImage, BuiltIndexIsSavedAndReused)
{
	const std::string path = WriteZlibFixture("x.iso.gz");
	const std::string indexPath = path + ".pindex.tmp";
	{
		LogCapture log;
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		EXPECT_TRUE(log.contains("Scanning compressed file to generate a quick access index..."));
		EXPECT_TRUE(log.contains("Gzip quick access index file saved to disk: '" + indexPath + "'")) << log.text();
	}
	const std::string saved = ReadFile(indexPath);
	ASSERT_GE(saved.size(), kPointsAt + kPointBytes);
	const std::uint32_t count = Load32(saved, kCountAt);
	EXPECT_EQ(saved.size(), kPointsAt + count * kPointBytes);
	EXPECT_EQ(saved.substr(0, 20), "OLVIX.index.gzip.v1|");
	EXPECT_EQ(Load32(saved, 24), count);
	EXPECT_EQ(Load64(saved, 28), 0u);
	EXPECT_EQ(Load32(saved, kSpanAt), kSpan);
	EXPECT_EQ(Load64(saved, 40), s_plain->size());
	// A point at the stream's start, then one every 4 MiB of output or more.
	EXPECT_EQ(Load64(saved, kPointsAt), 0u);
	EXPECT_GE(count, 2u);

	LogCapture log;
	ExpectSpotChecksEqualPlain(path, 13);
	EXPECT_TRUE(log.contains("Gzip quick access index read from disk: '" + indexPath + "'")) << log.text();
	EXPECT_FALSE(log.contains("Scanning"));
}

// An index file that cannot be used is logged with its reason and built again; the image reads
// back right afterwards.
TEST_F(GzipImage, UnusableIndexFilesAreRebuilt)
{
	const std::string path = m_dir.file("small.gz");
	WriteFile(path, *s_smallGzip);
	const std::string indexPath = path + ".pindex.tmp";
	{
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
	}
	const std::string good = ReadFile(indexPath);
	const std::uint32_t count = Load32(good, kCountAt);
	ASSERT_GE(count, 2u);

	struct Case
	{
		const char* name;
		std::string (*damage)(std::string);
		std::string message;
	};
	const std::string quoted = "'" + indexPath + "'";
	const Case cases[] = {
		{"empty", [](std::string) { return std::string(); }, "Invalid gzip index size: 0"},
		{"magic", [](std::string s) { s[0] = 'X'; return s; }, "Incompatible gzip index: " + quoted},
		{"short", [](std::string s) { return s.substr(0, 10); }, "Incompatible gzip index: " + quoted},
		{"one_more", [](std::string s) { return s + "x"; }, "Unexpected size of gzip index: " + quoted + "."},
		{"count", [](std::string s) { Store<std::uint32_t>(s, kCountAt, 0x10000001u); return s; },
			"Unexpected size of gzip index: " + quoted + "."},
		{"no_points", [](std::string s) { Store<std::uint32_t>(s, kCountAt, 0); return s.substr(0, kPointsAt); },
			"Gzip index does not match the image: " + quoted},
		{"span0", [](std::string s) { Store<std::uint32_t>(s, kSpanAt, 0); return s; }, "Gzip index does not match the image: " + quoted},
		{"bits8", [](std::string s) { Store<std::uint32_t>(s, kPointsAt + kPointBytes + 16, 8); return s; },
			"Gzip index does not match the image: " + quoted},
		{"unsorted", [](std::string s) { Store<std::uint64_t>(s, kPointsAt + kPointBytes, 0); return s; },
			"Gzip index does not match the image: " + quoted},
		{"first_not_zero", [](std::string s) { Store<std::uint64_t>(s, kPointsAt, 5); return s; },
			"Gzip index does not match the image: " + quoted},
		{"past_image", [](std::string s) { Store<std::uint64_t>(s, kPointsAt + kPointBytes + 8, 1ull << 40); return s; },
			"Gzip index does not match the image: " + quoted},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteFile(indexPath, c.damage(good));
		LogCapture log;
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		EXPECT_TRUE(log.contains(c.message)) << log.text();
		EXPECT_TRUE(log.contains("Gzip quick access index file saved to disk: '" + indexPath + "'"));
		EXPECT_EQ(ReadFile(indexPath), good);
		std::vector<std::uint8_t> out(2048);
		ASSERT_EQ(reader.ReadBlocks(out.data(), 4000, 1), 2048);
		EXPECT_TRUE(std::equal(out.begin(), out.end(), s_plain->begin() + 4000 * 2048));
	}

	// An index older than its image was left by another image.
	const std::string image = WriteZlibFixture("x.iso.gz");
	const std::string imageIndex = image + ".pindex.tmp";
	{
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(image, nullptr));
	}
	SetModificationTime(imageIndex, 1000000000);
	SetModificationTime(image, 1000000100);
	const std::string imageQuoted = "'" + imageIndex + "'";
	LogCapture log;
	ExpectSpotChecksEqualPlain(image, 14);
	EXPECT_TRUE(log.contains("Gzip index does not match the image: " + imageQuoted)) << log.text();
	EXPECT_TRUE(log.contains("saved to disk"));
}

// The decompressor of a span stays live for the next one; any other span restarts at the access
// point at or before it. A point whose dictionary is spoiled shows which happened: the live
// decompressor reads through it correctly, a restart there decodes wrong bytes.
TEST_F(GzipImage, NextSpanContinuesAndAJumpRestartsAtThePoint)
{
	// 24 MiB that repeat every 4000 bytes: every span begins with matches into the dictionary.
	std::vector<std::uint8_t> data(24u << 20);
	const std::vector<std::uint8_t> period = DiscFilePattern(4000, 5);
	for (std::size_t i = 0; i < data.size(); i += period.size())
		std::memcpy(data.data() + i, period.data(), std::min(period.size(), data.size() - i));
	const std::string path = m_dir.file("repeat.gz");
	WriteFile(path, GzipBytes(data, 6));
	const std::string indexPath = path + ".pindex.tmp";
	{
		GzippedFileReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
	}
	std::string index = ReadFile(indexPath);
	const std::uint32_t count = Load32(index, kCountAt);
	std::vector<std::uint64_t> points;
	for (std::uint32_t i = 0; i < count; i++)
		points.push_back(Load64(index, kPointsAt + i * kPointBytes));
	auto pointFor = [&](std::uint64_t offset) {
		std::size_t found = 0;
		for (std::size_t i = 0; i < points.size(); i++)
			if (points[i] <= offset)
				found = i;
		return found;
	};
	// A span whose point differs from the previous span's.
	std::uint32_t span = 0;
	for (std::uint32_t s = 2; s < 5 && span == 0; s++)
		if (pointFor(std::uint64_t{s} * kSpan) != pointFor(std::uint64_t{s - 1} * kSpan))
			span = s;
	ASSERT_NE(span, 0u) << "no span starts from a point of its own";
	const std::size_t spoiled = pointFor(std::uint64_t{span} * kSpan);
	std::memset(index.data() + kPointsAt + spoiled * kPointBytes + 20, 0xAB, GzipAccessPoint::WindowBytes);
	WriteFile(indexPath, index);

	std::vector<std::uint8_t> out(kSpan);
	auto readSpan = [&](SpanReader& reader, std::uint32_t s) {
		std::fill(out.begin(), out.end(), std::uint8_t{0});
		EXPECT_EQ(reader.FetchChunk(out.data(), out.size(), s), static_cast<int>(kSpan));
		return std::equal(out.begin(), out.end(), data.begin() + std::uint64_t{s} * kSpan);
	};
	{
		SpanReader reader;
		LogCapture log;
		ASSERT_TRUE(reader.Open(path, nullptr));
		ASSERT_TRUE(log.contains("read from disk")) << log.text();
		EXPECT_TRUE(readSpan(reader, span - 1));
		EXPECT_TRUE(readSpan(reader, span)) << "the span after the last one was not read on from the live decompressor";
		EXPECT_TRUE(readSpan(reader, span + 1));
	}
	{
		SpanReader reader;
		ASSERT_TRUE(reader.Open(path, nullptr));
		EXPECT_FALSE(readSpan(reader, span)) << "a first read did not start at the point at or before its span";
		// Back from a later span: a restart at the same point; and from an earlier point again.
		EXPECT_TRUE(readSpan(reader, span + 2) || pointFor(std::uint64_t{span + 2} * kSpan) == spoiled);
		EXPECT_FALSE(readSpan(reader, span));
		EXPECT_TRUE(readSpan(reader, span - 1));
		// Past the image's end there is nothing to decompress.
		EXPECT_EQ(reader.FetchChunk(out.data(), out.size(), 6), 0);
		EXPECT_EQ(reader.FetchChunk(out.data(), out.size(), -1), -1);
	}
}

// The scan prints its progress every 50 MiB of input on the standard output.
TEST_F(GzipImage, ScanPrintsProgressEveryFiftyMegabytes)
{
	// 60 MiB stored uncompressed: as much input as output. (A MiB of noise over and over, streamed
	// into the file: stored blocks do not look for repeats.)
	std::vector<std::uint8_t> noise(1u << 20);
	std::uint64_t state = 0x9E3779B97F4A7C15ull;
	for (std::size_t i = 0; i < noise.size(); i += 8)
	{
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		std::memcpy(noise.data() + i, &state, 8);
	}
	const std::string path = m_dir.file("noise.gz");
	{
		std::FILE* file = std::fopen(path.c_str(), "wb");
		ASSERT_NE(file, nullptr);
		z_stream stream = {};
		ASSERT_EQ(deflateInit2(&stream, 0, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
		std::vector<std::uint8_t> out(2u << 20);
		for (int piece = 0; piece < 60; piece++)
		{
			stream.next_in = noise.data();
			stream.avail_in = static_cast<uInt>(noise.size());
			do
			{
				stream.next_out = out.data();
				stream.avail_out = static_cast<uInt>(out.size());
				deflate(&stream, piece == 59 ? Z_FINISH : Z_NO_FLUSH);
				const std::size_t produced = out.size() - stream.avail_out;
				ASSERT_EQ(std::fwrite(out.data(), 1, produced, file), produced);
			} while (stream.avail_in != 0 || (piece == 59 && stream.avail_out == 0));
		}
		deflateEnd(&stream);
		ASSERT_EQ(std::fclose(file), 0);
	}

	FdCapture out(STDOUT_FILENO);
	GzippedFileReader reader;
	const bool opened = reader.Open(path, nullptr);
	const std::string printed = out.finish();
	ASSERT_TRUE(opened);
	EXPECT_EQ(printed, "50MB \n");
	std::vector<std::uint8_t> tail(4096);
	reader.SetBlockLength(4096);
	ASSERT_EQ(reader.ReadBlocks(tail.data(), (60u << 20) / 4096 - 1, 1), 4096);
	EXPECT_TRUE(std::equal(tail.begin(), tail.end(), noise.end() - 4096));
	EXPECT_EQ(reader.CountBlocks(), (60u << 20) / 4096);
}

TEST_F(GzipImage, TruncatedFileFailsTheOpen)
{
	const std::string path = m_dir.file("truncated.iso.gz");
	WriteFile(path, s_zlibGzip->substr(0, s_zlibGzip->size() / 2));
	IsoFile iso;
	Error error;
	EXPECT_FALSE(iso.Open(path, &error));
	EXPECT_EQ(error.GetDescription(), "ERROR (-3): Index could not be generated for file '" + path + "'");
	EXPECT_FALSE(FileSystem::IsFile(path + ".pindex.tmp"));

	// Not gzip at all: the same error.
	const std::string plain = m_dir.file("plain.iso.gz");
	WriteFile(plain, std::string(40000, 'p'));
	EXPECT_FALSE(iso.Open(plain, &error));
	EXPECT_EQ(error.GetDescription(), "ERROR (-3): Index could not be generated for file '" + plain + "'");
}

// An index that cannot be saved is only a warning: the one in memory serves.
TEST_F(GzipImage, UnsavableIndexOnlyWarns)
{
	const std::string path = WriteZlibFixture("x.iso.gz");
	m_base.SetStringValue(GzippedFileReader::TemplateSection, GzippedFileReader::TemplateKey, "missing/$(f).tmp");
	LogCapture log;
	ExpectSpotChecksEqualPlain(path, 15);
	EXPECT_TRUE(log.contains("Warning: Can't write index file to disk: '" + DataFolders::DataRoot + "/missing/x.iso.gz.tmp'"))
		<< log.text();
}
