/*
 * Checks how ElfObject opens ELF and PS-X EXE images from host files and from a disc, and what it
 * then reports: CRC, entry point, entry segment, header findings and header dump. Images are built
 * as byte strings, pass through a temporary file or an in-memory disc into an ElfObject, and the
 * results are compared with fixed values or text files. LogCapture collects the log, so the point
 * where one is created decides which messages a test sees. The fixture holds the temporary folder
 * and guards the program-wide ELF channel, which has to be on before the step whose output is
 * wanted.
 */
#include "core/EE/ElfObject.h"

#include "common/Error.h"
#include "common/Path.h"
#include "core/CDVD/IsoReader.h"
#include "core/VMManager/TraceLog.h"

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using kvex::test::ElfBuilder;
using kvex::test::ElfSection;
using kvex::test::ElfSegment;
using kvex::test::LogCapture;
using kvex::test::PsxExeImage;
using kvex::test::TempDir;

namespace
{
	constexpr std::uint32_t kSectionProgbits = 1;
	constexpr std::uint32_t kSectionStrtab = 3;

	// A disc with a few files. A file's entry may claim another size than the bytes it holds,
	// the way a damaged disc would.
	class FakeDisc final : public ISOReader
	{
	public:
		// Without a claimed size the entry states the real one. A new path can shift the positions
		// of files already added, so an entry located before another Add may lead to the wrong
		// file.
		void Add(const std::string& path, const std::string& bytes, std::optional<std::uint32_t> claimedSize = {})
		{
			m_files[path] = File{bytes, claimedSize.value_or(static_cast<std::uint32_t>(bytes.size()))};
		}
		// Lookups go on working afterwards; the switch then holds for the life of the disc.
		void FailReads() { m_failReads = true; }

		std::optional<IsoDirectoryEntry> LocateFile(std::string_view path, Error* error) override
		{
			const auto it = m_files.find(std::string(path));
			if (it == m_files.end())
			{
				Error::StoreText(error, "Path component 'MISSING' not found");
				return std::nullopt;
			}
			IsoDirectoryEntry entry;
			// The file's position in the sorted map serves as its extent, and ReadFileData counts
			// the same steps to find it again. With files "A" and "B", "B" gets extent 1.
			const std::uint32_t extent = static_cast<std::uint32_t>(std::distance(m_files.begin(), it));
			// An ISO 9660 directory record has the extent at byte 2 and the size at byte 10, low
			// byte first: a size of 0x200801 is stored as 01 08 20 00.
			for (int i = 0; i < 4; i++)
			{
				entry.Record[2 + i] = static_cast<std::uint8_t>(extent >> (8 * i));
				entry.Record[10 + i] = static_cast<std::uint8_t>(it->second.ClaimedSize >> (8 * i));
			}
			return entry;
		}

		// Hands over the real bytes whatever size the entry claims, so a test can claim almost 2
		// GB with a tiny image. An extent past the last file fails like a bad sector, as std::next
		// would otherwise leave the map.
		bool ReadFileData(const IsoDirectoryEntry& entry, std::vector<std::uint8_t>& data, Error* error) override
		{
			if (m_failReads || entry.ExtentSector() >= m_files.size())
			{
				Error::StoreText(error, "Failed to read sector LSN #20");
				return false;
			}
			const std::string& bytes = std::next(m_files.begin(), entry.ExtentSector())->second.Bytes;
			data.assign(bytes.begin(), bytes.end());
			return true;
		}

	private:
		struct File
		{
			std::string Bytes;
			std::uint32_t ClaimedSize;
		};
		std::map<std::string, File> m_files;
		bool m_failReads = false;
	};

	// Two loadable segments: 0x1000 bytes of memory at 0x00100000, and 0x400 at 0x00200000 of
	// which the file provides 0x100. The default entry point is 8 bytes into the first. The
	// expected text files describe this image, so a change here has to be made there too.
	std::string SampleElf(std::uint32_t entry = 0x00100008)
	{
		ElfBuilder builder;
		builder.Entry(entry)
			.Segment({1, 0x1000, 0x00100000, 0x00100000, 0x800, 0x1000, 5, 0x1000})
			.Segment({1, 0x2000, 0x00200000, 0x00200000, 0x100, 0x400, 6, 0x1000})
			.Section({})
			.Section({".text", kSectionProgbits, 6, 0x00100000, 0x1000, 0x800, 0, 0, 8, 0})
			.Section({".data", kSectionProgbits, 3, 0x00200000, 0x2000, 0x100, 0, 0, 16, 0})
			.Section({.Name = ".shstrtab", .Type = kSectionStrtab, .AddressAlign = 1, .HoldsNames = true})
			.Body(std::string(64, '\x42'));
		return builder.Build();
	}

	std::string ExpectedTextPath(const char* name)
	{
		// Without the variable the path is relative, which works when the tests run from the
		// source root.
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		return Path::JoinPath(source ? source : ".", std::string("tests/core/EE/data/") + name);
	}

	// The ELF channel is program-wide: each test starts with it off and puts it back.
	class ElfObjectTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedChannel = ConsoleLogging.ELF.Enabled;
			ConsoleLogging.ELF.Enabled = false;
		}
		// gtest calls this after a failed ASSERT as well, so a test that stops early cannot leave
		// the channel on for the next one.
		void TearDown() override { ConsoleLogging.ELF.Enabled = m_savedChannel; }

		std::string Write(const std::string& name, const std::string& bytes)
		{
			const std::string path = m_dir.file(name);
			kvex::test::WriteFile(path, bytes);
			return path;
		}

		// A file of the size with no data behind it, for the 2 GB limit.
		std::string Sparse(const std::string& name, std::uintmax_t size)
		{
			// resize_file needs an existing file, hence the empty one first.
			const std::string path = Write(name, "");
			std::filesystem::resize_file(path, size);
			return path;
		}

		TempDir m_dir;

	private:
		bool m_savedChannel = false;
	};
} // namespace

// The limits of an ELF from a host file: longer than its 52-byte header, shorter than 2 GB.
TEST_F(ElfObjectTest, HostFileSizeLimits)
{
	const struct
	{
		std::uintmax_t Size;
		bool Psx;
		// Null means that the file has to open.
		const char* Error;
	} cases[] = {
		{0, false, "Unexpected end of ELF file."},
		{52, false, "Unexpected end of ELF file."},
		{53, false, nullptr},
		{0x80000000, false, "Illegal ELF file size over 2GB!"},
		{0x80000001, false, "Illegal ELF file size over 2GB!"},
		// A PS-X EXE is no longer than its 2 KB header and the PS1's 2 MB of memory.
		{0, true, nullptr},
		{52, true, nullptr},
		{0x200800, true, nullptr},
		{0x200801, true, "Illegal PS-X EXE file size over 2MB!"},
		{0x80000001, true, "Illegal PS-X EXE file size over 2MB!"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.Size) + (c.Psx ? " psx" : " elf"));
		std::string path;
		// The sizes above 2 MB + 2 KB are all refused ones, so their content does not matter and a
		// sparse file spares building gigabytes in memory.
		if (c.Size > 0x200800)
		{
			path = Sparse("big.elf", c.Size);
		}
		else
		{
			std::string bytes = SampleElf();
			// At 53 bytes the header and a single further byte remain. The tables it points to are
			// cut off, and opening must succeed all the same.
			bytes.resize(c.Size, '\0');
			path = Write("file.elf", bytes);
		}
		ElfObject elf;
		Error error;
		const bool opened = elf.OpenFile(path, c.Psx, &error);
		if (c.Error)
		{
			EXPECT_FALSE(opened);
			EXPECT_EQ(error.GetDescription(), c.Error);
		}
		else
		{
			ASSERT_TRUE(opened) << error.GetDescription();
			EXPECT_EQ(elf.GetData().size(), c.Size);
			EXPECT_EQ(elf.GetFileName(), path);
			EXPECT_EQ(elf.IsPsxExe(), c.Psx);
		}
	}
}

TEST_F(ElfObjectTest, MissingHostFileCannotBeRead)
{
	ElfObject elf;
	Error error;
	const std::string path = m_dir.file("missing.elf");
	EXPECT_FALSE(elf.OpenFile(path, false, &error));
	EXPECT_EQ(error.GetDescription(), "Failed to read ELF from '" + path + "'");
}

// On the disc both limits apply to either kind, on the size the directory entry claims.
TEST_F(ElfObjectTest, DiscFileSizeLimits)
{
	// 0xFFFFFFFF for a PS-X EXE breaks both upper limits and gets the 2 GB message, so that check
	// comes first here; a host file of 0x80000001 bytes gets the 2 MB one. Sizes from 0x80000000
	// up would turn negative in a signed 32-bit value.
	const struct
	{
		std::uint32_t Claimed;
		bool Psx;
		const char* Error;
	} cases[] = {
		{52, false, "Unexpected end of ELF file."},
		{52, true, "Unexpected end of ELF file."},
		{0, true, "Unexpected end of ELF file."},
		{53, false, nullptr},
		{53, true, nullptr},
		{0x7FFFFFFF, false, nullptr},
		{0x80000000, false, "Illegal ELF file size over 2GB!"},
		{0xFFFFFFFF, true, "Illegal ELF file size over 2GB!"},
		{0x200800, true, nullptr},
		{0x200801, true, "Illegal PS-X EXE file size over 2MB!"},
		{0x7FFFFFFF, true, "Illegal PS-X EXE file size over 2MB!"},
	};
	const std::string image = SampleElf();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.Claimed) + (c.Psx ? " psx" : " elf"));
		FakeDisc disc;
		disc.Add("SLUS_219.64;1", image, c.Claimed);
		ElfObject elf;
		Error error;
		const bool opened = elf.OpenFromDisc("SLUS_219.64;1", disc, c.Psx, &error);
		if (c.Error)
		{
			EXPECT_FALSE(opened);
			EXPECT_EQ(error.GetDescription(), c.Error);
		}
		else
		{
			ASSERT_TRUE(opened) << error.GetDescription();
			// The data has the length the reader delivered, not the claimed one.
			EXPECT_EQ(elf.GetData().size(), image.size());
			EXPECT_EQ(elf.GetFileName(), "SLUS_219.64;1");
		}
	}
}

TEST_F(ElfObjectTest, DiscFailuresKeepTheReadersErrorAndTheEarlierImage)
{
	FakeDisc disc;
	disc.Add("GOOD.ELF", SampleElf());
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFromDisc("GOOD.ELF", disc, false, nullptr));
	const std::uint32_t crc = elf.GetCRC();

	Error missing;
	EXPECT_FALSE(elf.OpenFromDisc("NONE.ELF", disc, false, &missing));
	EXPECT_EQ(missing.GetDescription(), "Path component 'MISSING' not found");

	disc.FailReads();
	Error unreadable;
	EXPECT_FALSE(elf.OpenFromDisc("GOOD.ELF", disc, false, &unreadable));
	EXPECT_EQ(unreadable.GetDescription(), "Failed to read sector LSN #20");

	// The third failure is a size limit, and it takes a host file because the disc can no longer
	// read after FailReads.
	Error tooShort;
	EXPECT_FALSE(elf.OpenFile(Write("short.elf", std::string(10, 'x')), false, &tooShort));
	EXPECT_EQ(elf.GetFileName(), "GOOD.ELF");
	EXPECT_EQ(elf.GetCRC(), crc);
}

// The CRC is the same loop for both kinds: whole words only, 0 below 4 bytes.
TEST_F(ElfObjectTest, CrcXorsWholeWords)
{
	// Words are little-endian: the first case is 1 ^ 2 = 3 with the odd FF dropped, the last
	// 0x12345678 ^ 0x80000000 = 0x92345678. The lengths are spelled out because a string made from
	// a bare literal would stop at the first zero byte.
	const struct
	{
		std::string Bytes;
		std::uint32_t Crc;
	} cases[] = {
		{std::string("\x01\x00\x00\x00\x02\x00\x00\x00\xFF", 9), 3},
		{std::string("\x01\x02\x03", 3), 0},
		{std::string(), 0},
		{std::string("\x78\x56\x34\x12\x00\x00\x00\x80", 8), 0x92345678},
	};
	for (const auto& c : cases)
	{
		for (const bool psx : {true, false})
		{
			SCOPED_TRACE(c.Bytes.size());
			// Through the disc, where a short image passes once its entry claims enough.
			FakeDisc disc;
			disc.Add("A", c.Bytes, 100);
			ElfObject elf;
			ASSERT_TRUE(elf.OpenFromDisc("A", disc, psx, nullptr));
			EXPECT_EQ(elf.GetCRC(), c.Crc);
		}
	}

	// A host PS-X EXE has no minimum size, so these 9 bytes open without the disc; as an ELF they
	// would be refused.
	ElfObject psx;
	ASSERT_TRUE(psx.OpenFile(Write("crc.exe", cases[0].Bytes), true, nullptr));
	EXPECT_EQ(psx.GetCRC(), 3u);
}

TEST_F(ElfObjectTest, PsxExeEntryPoint)
{
	// 100 bytes cannot hold the 2 KB header, so there is no entry point to read and the segment
	// range is empty, although the file opens.
	ElfObject tiny;
	ASSERT_TRUE(tiny.OpenFile(Write("tiny.exe", PsxExeImage(0x80010000, 0, 100)), true, nullptr));
	EXPECT_EQ(tiny.GetEntryPoint(), ElfObject::NoEntryPoint);
	EXPECT_EQ(tiny.GetEntrySegmentRange(), std::make_pair(0u, 0u));

	std::string wrongMagic = PsxExeImage(0x80010000, 0, 4096);
	// The size is ample here, so the one wrong byte of the magic decides.
	wrongMagic[3] = 'Y';
	ElfObject other;
	ASSERT_TRUE(other.OpenFile(Write("other.exe", wrongMagic), true, nullptr));
	EXPECT_EQ(other.GetEntryPoint(), ElfObject::NoEntryPoint);

	ElfObject exact;
	ASSERT_TRUE(exact.OpenFile(Write("exact.exe", PsxExeImage(0x80010000, 0x1000, 2048 + 0x1000)), true, nullptr));
	// Created after OpenFile, so that it holds only what GetEntryPoint logs.
	LogCapture quiet;
	EXPECT_EQ(exact.GetEntryPoint(), 0x80010000u);
	EXPECT_TRUE(quiet.lines().empty());

	// One byte short of its text: a warning, and the entry point all the same.
	ElfObject shortText;
	ASSERT_TRUE(shortText.OpenFile(Write("short.exe", PsxExeImage(0x80020000, 0x1000, 2048 + 0xFFF)), true, nullptr));
	LogCapture log;
	EXPECT_EQ(shortText.GetEntryPoint(), 0x80020000u);
	// Behind the 2048-byte header 4095 bytes are left, against the 4096 the header declares.
	EXPECT_EQ(log.lines(),
		std::vector<std::string>{"Incorrect file size in PS-EXE header: 4096 bytes should not be greater than 4095 bytes"});
}

TEST_F(ElfObjectTest, EntrySegmentRange)
{
	// A range is a start and a length, measured by the size in memory: 0x00200100 is past the
	// second segment's 0x100 file bytes but inside its 0x400 bytes of memory.
	const struct
	{
		std::uint32_t Entry;
		std::pair<std::uint32_t, std::uint32_t> Range;
	} cases[] = {
		{0x00100008, {0x00100000, 0x1000}},
		{0x00100000, {0x00100000, 0x1000}},
		{0x00100FFF, {0x00100000, 0x1000}},
		{0x00200100, {0x00200000, 0x400}},
		// p_vaddr + p_memsz is past the segment.
		{0x00101000, {0, 0}},
		{0x00300000, {0, 0}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.Entry);
		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(Write("range.elf", SampleElf(c.Entry)), false, nullptr));
		EXPECT_EQ(elf.GetEntryPoint(), c.Entry);
		EXPECT_EQ(elf.GetEntrySegmentRange(), c.Range);
	}

	// Overlapping segments: the first in table order.
	ElfBuilder overlap;
	// 0x1100 lies in both 0x1000-0x17FF and 0x1080-0x117F. The first wins although the second is
	// the tighter fit.
	overlap.Entry(0x1100).Segment({1, 0, 0x1000, 0, 0, 0x800}).Segment({1, 0, 0x1080, 0, 0, 0x100});
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("overlap.elf", overlap.Build()), false, nullptr));
	EXPECT_EQ(elf.GetEntrySegmentRange(), std::make_pair(0x1000u, 0x800u));
}

// Validate's findings are logged and leave the table out; the image stays usable.
TEST_F(ElfObjectTest, ValidateMessages)
{
	// Overrides() gives access to the header fields and not to the builder, so each case comes
	// from a lambda called on the spot. The file sizes in the messages are 52 + 32 = 84 with one
	// program header and 52 + 40 + 1 = 93 with one section.
	const struct
	{
		const char* What;
		ElfBuilder Builder;
		const char* Message;
		bool ProgramHeaders;
		bool SectionHeaders;
	} cases[] = {
		{"program table past the end",
			[] {
				ElfBuilder b;
				b.Entry(0x100008).Segment({1, 0, 0x100000, 0, 0, 0x1000}).Overrides().ProgramHeaderOffset = 4096;
				return b;
			}(),
			"(ELF) Program header offset 4096 is larger than file size 84", false, false},
		{"section table past the end",
			[] {
				ElfBuilder b;
				// Offset 80 is still inside the 93 bytes, but a 40-byte entry there would end at
				// 120.
				b.Section({}).Overrides().SectionHeaderOffset = 80;
				return b;
			}(),
			"(ELF) Section header offset 80 is larger than file size 93", false, false},
		{"section entry size",
			[] {
				ElfBuilder b;
				// An odd entry size is reported and nothing more: the table stays in use.
				b.Section({}).Overrides().SectionHeaderEntrySize = 44;
				return b;
			}(),
			"(ELF) Size of section headers is not standard", false, true},
		{"program entry size",
			[] {
				ElfBuilder b;
				b.Segment({}).Overrides().ProgramHeaderEntrySize = 56;
				return b;
			}(),
			"(ELF) Size of program headers is not standard", true, false},
		// Offsets near 2^32: offset + size wraps in 32 bits.
		{"program table offset near 2^32",
			[] {
				ElfBuilder b;
				// 0xFFFFFFF0 + 32 becomes 0x10 in 32 bits, so a plain 32-bit sum would let this
				// table through.
				b.Segment({}).Overrides().ProgramHeaderOffset = 0xFFFFFFF0;
				return b;
			}(),
			"(ELF) Program header offset 4294967280 is larger than file size 84", false, false},
		{"section table offset near 2^32",
			[] {
				ElfBuilder b;
				b.Section({}).Overrides().SectionHeaderOffset = 0xFFFFFFE0;
				return b;
			}(),
			"(ELF) Section header offset 4294967264 is larger than file size 93", false, false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.What);
		const std::string image = c.Builder.Build();
		// Validate runs inside OpenFile, so the capture has to exist before it. The fixture has
		// switched the channel off, which shows that the findings are logged without it.
		LogCapture log;
		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(Write("v.elf", image), false, nullptr));
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 2u);
		EXPECT_EQ(lines[0], "Initializing Elf: " + std::to_string(image.size()) + " bytes");
		EXPECT_EQ(lines[1], c.Message);
		EXPECT_EQ(elf.HasProgramHeaders(), c.ProgramHeaders);
		EXPECT_EQ(elf.HasSectionHeaders(), c.SectionHeaders);
		if (!c.ProgramHeaders)
		{
			EXPECT_EQ(elf.GetEntrySegmentRange(), std::make_pair(0u, 0u));
		}
	}

	// The edge case of the entry point with its program table past the end.
	LogCapture log;
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("e.elf", cases[0].Builder.Build()), false, nullptr));
	EXPECT_EQ(elf.GetEntryPoint(), 0x100008u);
	EXPECT_FALSE(elf.HasProgramHeaders());
	EXPECT_NE(elf.GetCRC(), 0u);
}

// With the channel on, Validate describes the header through it.
TEST_F(ElfObjectTest, ValidateDescribesTheHeaderOnTheChannel)
{
	ConsoleLogging.ELF.Enabled = true;
	LogCapture log;
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("s.elf", SampleElf()), false, nullptr));
	EXPECT_EQ(kvex::test::ReadFile(ExpectedTextPath("ElfValidate.txt")), log.text());

	ElfBuilder odd;
	odd.Overrides().Type = 7;
	odd.Overrides().Machine = 6;
	LogCapture oddLog;
	// With no tables the image is the bare 52-byte header, which is refused as too short; the
	// extra byte lifts it over the limit.
	ASSERT_TRUE(elf.OpenFile(Write("o.elf", odd.Build() + "x"), false, nullptr));
	EXPECT_TRUE(oddLog.contains("ELF     : type:      unknown = 7"));
	EXPECT_TRUE(oddLog.contains("ELF     : machine:  unknown = 6"));
}

// The dump of a two-segment, four-section image, line for line.
TEST_F(ElfObjectTest, LogHeadersMatchesTheExpectedDump)
{
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("s.elf", SampleElf()), false, nullptr));

	// Switched on only after opening, which keeps Validate's description out of the dump.
	ConsoleLogging.ELF.Enabled = true;
	LogCapture log;
	elf.LogHeaders();
	EXPECT_EQ(kvex::test::ReadFile(ExpectedTextPath("ElfLogHeaders.txt")), log.text());
}

TEST_F(ElfObjectTest, ChannelOffLogsNothing)
{
	LogCapture log;
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("s.elf", SampleElf()), false, nullptr));
	elf.LogHeaders();
	EXPECT_EQ(log.lines(), std::vector<std::string>{"Initializing Elf: " + std::to_string(SampleElf().size()) + " bytes"});

	// A PS-X EXE has no headers to dump, even with the channel on.
	ConsoleLogging.ELF.Enabled = true;
	ElfObject psx;
	ASSERT_TRUE(psx.OpenFile(Write("p.exe", PsxExeImage(0x80010000, 0, 4096)), true, nullptr));
	LogCapture psxLog;
	psx.LogHeaders();
	EXPECT_TRUE(psxLog.lines().empty());
}

namespace
{
	// Compares whole lines, trailing space included; that is how an empty section name is told
	// from a printed one.
	std::size_t CountLines(const LogCapture& log, const std::string& text)
	{
		const std::vector<std::string> lines = log.lines();
		return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
	}
} // namespace

// Counts in the thousands: every walk stops at the end of the data.
TEST_F(ElfObjectTest, HugeCountsStopAtTheEndOfTheData)
{
	// The entry point lies in no segment, so the search cannot end early. 5000 program headers
	// would need 160000 bytes; the walk reads whatever follows the real one as further entries
	// until the data ends.
	ElfBuilder builder;
	builder.Entry(0xF0000000)
		.Segment({1, 0, 0x1000, 0, 0, 0x10})
		.Section({})
		.Section({.Name = ".shstrtab", .Type = kSectionStrtab, .HoldsNames = true});
	builder.Overrides().ProgramHeaderCount = 5000;
	builder.Overrides().SectionHeaderCount = 4000;
	const std::string image = builder.Build() + std::string(100, '\0');

	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("h.elf", image), false, nullptr));
	EXPECT_EQ(elf.GetEntrySegmentRange(), std::make_pair(0u, 0u));

	ConsoleLogging.ELF.Enabled = true;
	LogCapture log;
	elf.LogHeaders();
	// The tables start at 52 and 84: whole entries up to the end of the data.
	EXPECT_EQ(CountLines(log, "ELF     : Elf32 Program Header"), (image.size() - 52) / 32);
	std::size_t sections = 0;
	// These lines end in an index and a name, so only their start is compared: rfind from position
	// 0 can match nowhere else.
	for (const std::string& line : log.lines())
		sections += line.rfind("ELF     : ELF32 Section Header [", 0) == 0;
	EXPECT_EQ(sections, (image.size() - 84) / 40);
}

// Names outside the data print empty; a name that runs off the end prints up to the end.
TEST_F(ElfObjectTest, SectionNamesAreBoundedByTheData)
{
	ElfBuilder builder;
	builder.Section({})
		.Section({.Name = ".text", .Type = kSectionProgbits, .NameOffset = 0xFFFFFFF0})
		.Section({.Name = ".last", .Type = kSectionProgbits})
		.Section({.Name = ".shstrtab", .Type = kSectionStrtab, .HoldsNames = true});
	// The names end with ".shstrtab\0": cut its last four bytes so that it runs off the end.
	std::string image = builder.Build();
	// ".shstrtab" and its zero are ten bytes; six remain, which is ".shstr" with no terminator
	// before the end of the data.
	image.resize(image.size() - 4);

	ConsoleLogging.ELF.Enabled = true;
	ElfObject elf;
	ASSERT_TRUE(elf.OpenFile(Write("n.elf", image), false, nullptr));
	LogCapture log;
	elf.LogHeaders();
	EXPECT_EQ(CountLines(log, "ELF     : ELF32 Section Header [1] "), 1u);
	EXPECT_EQ(CountLines(log, "ELF     : ELF32 Section Header [2] .last"), 1u);
	EXPECT_EQ(CountLines(log, "ELF     : ELF32 Section Header [3] .shstr"), 1u);

	// A name table index outside the table and the data: every name empty.
	ElfBuilder escaped = builder;
	// Entry 3000 would start 120000 bytes into the section table. The image is not cut this time,
	// so the names are there and only the index keeps them out of reach.
	escaped.Overrides().SectionNameTableIndex = 3000;
	ElfObject far;
	ASSERT_TRUE(far.OpenFile(Write("f.elf", escaped.Build()), false, nullptr));
	LogCapture farLog;
	far.LogHeaders();
	EXPECT_EQ(CountLines(farLog, "ELF     : ELF32 Section Header [2] "), 1u);
}
