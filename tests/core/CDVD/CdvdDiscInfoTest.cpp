// Boot-file discovery: executables by device path from the disc and from the host root, and what
// SYSTEM.CNF of the current disc says (boot path, kind, version, region, serial, CRC).

#include "CdvdTestFixture.h"
#include "ElfBuilder.h"
#include "LogCapture.h"

#include "core/CDVD/CdvdDiscInfo.h"
#include "core/CDVD/IsoReader.h"
#include "core/EE/ElfObject.h"
#include "core/IOP/IopHostFs.h"

#include <filesystem>

using namespace kvex::test;

namespace
{
	using CdvdDiscInfo = CdvdFixture;

	// Mounts small built disc images and checks what the boot lookup makes of them: loading an
	// executable by device path, and reading the boot details out of SYSTEM.CNF. SampleElf
	// supplies an executable whose body is one repeated byte, and WordXor works out independently
	// the CRC that the loader should report for it. The disc-info tests mount an image, call
	// ReadInfo and compare its fields and the captured log lines with the expected ones. The
	// mounted source, the host root and CurrentConfig are global, so a setting left behind can
	// reach a later test.
	std::string SampleElf(std::uint8_t fill)
	{
		ElfBuilder builder;
		builder.Entry(0x00100008)
			.Segment({1, 0x1000, 0x00100000, 0x00100000, 0x800, 0x1000, 5, 0x1000})
			.Section({})
			.Section({".text", 1, 6, 0x00100000, 0x1000, 0x800, 0, 0, 8, 0})
			.Section({.Name = ".shstrtab", .Type = 3, .AddressAlign = 1, .HoldsNames = true})
			.Body(std::string(0x1800, static_cast<char>(fill)));
		return builder.Build();
	}

	// The CRC of an executable: the XOR of its little-endian words.
	std::uint32_t WordXor(const std::string& bytes)
	{
		// Input shorter than four bytes gives 0. With 10 bytes, the words at offsets 0 and 4 are
		// folded in and the last two bytes are left out.
		std::uint32_t crc = 0;
		for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
		{
			std::uint32_t word;
			// Copying avoids an unaligned 32-bit read from the string's buffer. The word takes the
			// host's byte order, so the result matches the rule above on a little-endian host.
			std::memcpy(&word, bytes.data() + i, 4);
			crc ^= word;
		}
		return crc;
	}

	// The expected values in SystemCnfEntries are positional brace lists, so the field order
	// matters: swapping two of the strings would still compile.
	struct DiscInfo
	{
		std::string serial;
		std::string bootPath;
		std::string version;
		std::string region;
		std::uint32_t crc = 0;
		int kind = -1;
	};

	DiscInfo ReadInfo()
	{
		DiscInfo info;
		// Junk goes in first so that an output the call fails to write shows up as a mismatch
		// instead of passing as empty or zero.
		info.serial = info.bootPath = info.version = info.region = "stale";
		info.crc = 0xDEAD;
		CdvdReadDiscInfo(&info.serial, &info.bootPath, &info.version, &info.region, &info.crc, &info.kind);
		return info;
	}
} // namespace

TEST_F(CdvdDiscInfo, ExecutablesFromTheDiscByDevicePath)
{
	const std::string elf = SampleElf(0x11);
	MountImage(DiscImageBuilder().AddFile("ABCD_123.45", elf).AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\ABCD_123.45;1\n").Build());

	LogCapture log;
	// Once the C++ escapes are resolved, the first path has two backslashes and a version suffix,
	// the second no separator at all, and the third a forward slash and lower-case letters. They
	// must all reach the same file.
	for (const char* path : {"cdrom0:\\\\ABCD_123.45;1", "cdrom:ABCD_123.45", "cdrom:/abcd_123.45"})
	{
		ElfObject loaded;
		Error error;
		ASSERT_TRUE(cdvdLoadElf(loaded, path, false, &error)) << path << ": " << error.GetDescription();
		EXPECT_EQ(std::string(loaded.GetData().begin(), loaded.GetData().end()), elf) << path;
		EXPECT_EQ(loaded.GetCRC(), WordXor(elf));
	}
	EXPECT_TRUE(log.contains("cdvdLoadElf(): 'cdrom0:\\\\ABCD_123.45;1' -> 'ABCD_123.45' in ISO.")) << log.text();

	ElfObject loaded;
	Error error;
	// With the device prefix and the version suffix taken off, nothing is left to look up, which
	// is an error of its own.
	EXPECT_FALSE(cdvdLoadElf(loaded, "cdrom0:;1", false, &error));
	EXPECT_EQ(error.GetDescription(), "ISO filename is empty.");

	Error unknown;
	// An unknown device is reported by the return value and the log only, so the Error object must
	// stay unset.
	EXPECT_FALSE(cdvdLoadElf(loaded, "cdrom1:\\ABCD_123.45;1", false, &unknown));
	EXPECT_FALSE(unknown.IsValid());
	EXPECT_TRUE(log.contains("cdvdLoadElf(): Unknown device in ELF path 'cdrom1:\\ABCD_123.45;1'")) << log.text();

	// A reader given a path of another device loads nothing.
	ISOReader iso;
	ASSERT_TRUE(iso.Open(nullptr));
	EXPECT_FALSE(CdvdLoadElfFromIso(loaded, iso, "host:ABCD_123.45", false, nullptr));
	// This path is shorter than the device name it resembles, so the prefix check must also cope
	// with a path that ends early.
	EXPECT_FALSE(CdvdLoadElfFromIso(loaded, iso, "cdro", false, nullptr));
}

TEST_F(CdvdDiscInfo, HostPathsStayInsideTheHostRoot)
{
	const std::string root = m_dir.file("root");
	std::filesystem::create_directory(root);
	const std::string inside = SampleElf(0x22);
	const std::string outside = SampleElf(0x33);
	WriteFile(root + "/game.elf", inside);
	WriteFile(m_dir.file("outside.elf"), outside);
	const bool hostFs = CurrentConfig.HostFs;
	CurrentConfig.HostFs = true;
	// The image file itself is never created: the host root is the directory part of this path,
	// which is why game.elf is found next to it.
	SetHleHostRootPath(root + "/image.iso");

	ElfObject elf;
	Error error;
	EXPECT_TRUE(cdvdLoadElf(elf, "host:game.elf", false, &error)) << error.GetDescription();
	EXPECT_EQ(elf.GetCRC(), WordXor(inside));
	ElfObject escaped;
	// outside.elf was written one level above the root and is a valid executable, so this failure
	// comes from the path leaving the root and not from a missing file.
	EXPECT_FALSE(cdvdLoadElf(escaped, "host:../outside.elf", false, nullptr));
	EXPECT_TRUE(escaped.GetData().empty());

	// This call takes a plain file path without a device prefix, and answers 0 when the file
	// cannot be read.
	EXPECT_EQ(CdvdElfCrcForPath(root + "/game.elf"), WordXor(inside));
	EXPECT_EQ(CdvdElfCrcForPath(m_dir.file("missing.elf")), 0u);

	ClearHleHostRootPath();
	CurrentConfig.HostFs = hostFs;
}

TEST_F(CdvdDiscInfo, SystemCnfEntries)
{
	const std::string elf = SampleElf(0x44);
	struct Case
	{
		const char* name;
		std::string systemCnf;
		DiscInfo expected;
		// Whole log lines that must appear, in any order; an empty list checks nothing about the
		// log.
		std::vector<std::string> logged;
	};
	// BOOT2 wins even when BOOT comes first. The serial is built from the file name, so
	// abcd_000.01 gives ABCD-00001 although the image has no such file and the CRC stays 0, while
	// MAIN.ELF gives no serial but keeps its boot path. An entry with an empty value is logged and
	// skipped without losing the boot entry before it.
	const Case cases[] = {
		{"boot then boot2", "BOOT = cdrom:\\SLPS_000.01;1\nBOOT2 = cdrom0:\\ABCD_123.45;1\nVER = 1.00\n",
			{"ABCD-12345", "cdrom0:\\ABCD_123.45;1", "1.00", "", WordXor(elf), CDVD_DISC_TYPE_PS2_ELF},
			{"(SYSTEM.CNF) Detected PS2 Disc = cdrom0:\\ABCD_123.45;1"}},
		{"crlf", "BOOT2 = cdrom0:\\ABCD_123.45;1\r\nVER = 1.02\r\nVMODE = PAL\r\n",
			{"ABCD-12345", "cdrom0:\\ABCD_123.45;1", "1.02", "PAL", WordXor(elf), CDVD_DISC_TYPE_PS2_ELF},
			{"(SYSTEM.CNF) Software version = 1.02", "(SYSTEM.CNF) Disc region type = PAL"}},
		{"lower-case name", "BOOT2 = cdrom0:\\abcd_000.01;1\n",
			{"ABCD-00001", "cdrom0:\\abcd_000.01;1", "", "", 0, CDVD_DISC_TYPE_PS2_ELF},
			{"Failed to load ELF info for cdrom0:\\abcd_000.01;1: Path component 'abcd_000.01' not found"}},
		{"dash form", "BOOT2 = cdrom0:\\ABCD-123.45;1\n", {"ABCD-12345", "cdrom0:\\ABCD-123.45;1", "", "", 0, 2}, {}},
		{"no serial", "BOOT2 = cdrom0:\\MAIN.ELF;1\n", {"", "cdrom0:\\MAIN.ELF;1", "", "", 0, CDVD_DISC_TYPE_PS2_ELF}, {}},
		{"ps1", "BOOT = cdrom:SLPS_000.01;1\n", {"SLPS-00001", "cdrom:SLPS_000.01;1", "", "", 0, CDVD_DISC_TYPE_PS1_EXE},
			{"(SYSTEM.CNF) Detected PSX/PSone Disc = cdrom:SLPS_000.01;1"}},
		{"empty last value", "BOOT2 = cdrom0:\\ABCD_123.45;1\nVMODE =\n",
			{"ABCD-12345", "cdrom0:\\ABCD_123.45;1", "", "", WordXor(elf), CDVD_DISC_TYPE_PS2_ELF},
			{"(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:", "  VMODE ="}},
		{"keys keep their case", "boot2 = cdrom0:\\ABCD_123.45;1\nLine without equals\n", {"", "", "", "", 0, 0},
			{"Failed to get ELF name: Disc image is *not* a PlayStation or PS2 game"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// ABCD-123.45 exists but holds plain text, so the dash-form case gets its serial and boot
		// path with a CRC of 0.
		MountImage(DiscImageBuilder().AddFile("ABCD_123.45", elf).AddFile("ABCD-123.45", "no elf").AddFile("SYSTEM.CNF", c.systemCnf).Build());
		LogCapture log;
		const DiscInfo info = ReadInfo();
		EXPECT_EQ(info.serial, c.expected.serial);
		EXPECT_EQ(info.bootPath, c.expected.bootPath);
		EXPECT_EQ(info.version, c.expected.version);
		EXPECT_EQ(info.region, c.expected.region);
		EXPECT_EQ(info.crc, c.expected.crc);
		EXPECT_EQ(info.kind, c.expected.kind);
		const auto lines = log.lines();
		for (const std::string& line : c.logged)
			EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << log.text();
		CdvdCloseSource();
	}
}

TEST_F(CdvdDiscInfo, NothingToReadLeavesEmptyOutputs)
{
	MountImage(DiscImageBuilder().AddFile("OTHER.TXT", "x").Build());
	LogCapture log;
	// The disc is readable but has no SYSTEM.CNF, so the junk from ReadInfo must be replaced by
	// empty strings and zeros.
	const DiscInfo info = ReadInfo();
	EXPECT_EQ(info.serial, "");
	EXPECT_EQ(info.bootPath, "");
	EXPECT_EQ(info.version, "");
	EXPECT_EQ(info.region, "");
	EXPECT_EQ(info.crc, 0u);
	EXPECT_EQ(info.kind, 0);
	EXPECT_TRUE(log.contains("Failed to get ELF name: Path component 'SYSTEM.CNF' not found")) << log.text();

	// The empty drive: no file system at all.
	CdvdCloseSource();
	// The same log capture is still running, but the message differs: here the lookup already
	// stops at sector 16, where an ISO 9660 volume's descriptors begin.
	CdvdSelectSource(CdvdSourceType::NoDisc);
	const DiscInfo none = ReadInfo();
	EXPECT_EQ(none.kind, 0);
	EXPECT_EQ(none.bootPath, "");
	EXPECT_TRUE(log.contains("Failed to get ELF name: Failed to read sector LSN #16")) << log.text();

	// Every output is optional.
	CdvdReadDiscInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
