/*
 * Takes a PS2 ELF or a PS-X EXE from a host file or a disc into memory and answers questions about
 * its entry point, checksum and headers. Both open methods check the size, read the whole image
 * and hand it to TakeImage, whose Validate records where the program and section tables start if
 * they begin inside the image. Later queries decode the headers from the bytes again, through
 * readers that give 0 outside the image. A PS-X EXE has no such tables, so the table queries
 * return early for it.
 */
#include "core/EE/ElfObject.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "core/CDVD/IsoReader.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/TraceLog.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace
{
	// An ELF larger than this is refused; so is one no longer than its header.
	constexpr std::int64_t kMaxElfSize = 0x80000000;

	constexpr char kPsxExeMagic[] = "PS-X EXE";
	// Byte offsets in the PS-X EXE header, which fills the first 2048 bytes of the file; the text
	// follows it.
	constexpr std::size_t kPsxExeInitialPcOffset = 16;
	constexpr std::size_t kPsxExeTextSizeOffset = 28;
	constexpr std::size_t kPsxExeHeaderSize = 2048;
	// A PS-X EXE is its header and a text that fits the PS1's 2 MB of memory; anything larger is
	// no executable the console could run, and is refused before it is read.
	constexpr std::int64_t kMaxPsxExeSize = kPsxExeHeaderSize + IOP_RAM_SIZE_DEFAULT;
	constexpr const char* kPsxExeTooLarge = "Illegal PS-X EXE file size over 2MB!";

	constexpr std::uint32_t kProgramTypeLoad = 1;
	// Names of e_shstrndx 0xFFFF come from section 0.
	constexpr std::uint16_t kSectionIndexEscape = 0xFFFF;

	// Used for the trace only; null makes the caller print the raw number instead.
	const char* FileTypeName(std::uint16_t type)
	{
		switch (type)
		{
			case 0:
				return "no file type";
			case 1:
				return "relocatable";
			case 2:
				return "executable";
			default:
				return nullptr;
		}
	}

	const char* MachineName(std::uint16_t machine)
	{
		switch (machine)
		{
			case 1:
				return "AT&T WE 32100";
			case 2:
				return "SPARC";
			case 3:
				return "Intel 80386";
			case 4:
				return "Motorola 68000";
			case 5:
				return "Motorola 88000";
			case 7:
				return "Intel 80860";
			case 8:
				return "mips_rs3000";
			default:
				return nullptr;
		}
	}

	// The gaps are deliberate input to the trace: a type not listed, such as 5, gives null and is
	// logged as a hexadecimal number.
	const char* SectionTypeName(std::uint32_t type)
	{
		switch (type)
		{
			case 0:
				return "null";
			case 1:
				return "progbits";
			case 2:
				return "symtab";
			case 3:
				return "strtab";
			case 4:
				return "rela";
			case 8:
				return "no bits";
			case 9:
				return "rel";
			default:
				return nullptr;
		}
	}

	const TraceLogSource& ElfChannel()
	{
		return ConsoleLogging.ELF;
	}
} // namespace

// Holds the header from byte 16 on, without the identification bytes. ReadHeader fills it by
// position, so the order of the fields must match its initialiser list; swapping two fields of the
// same width would compile and silently exchange their values.
struct ElfObject::ElfHeader
{
	std::uint16_t Type;
	std::uint16_t Machine;
	std::uint32_t Version;
	std::uint32_t Entry;
	std::uint32_t ProgramHeaderOffset;
	std::uint32_t SectionHeaderOffset;
	std::uint32_t Flags;
	std::uint16_t HeaderSize;
	std::uint16_t ProgramHeaderEntrySize;
	std::uint16_t ProgramHeaderCount;
	std::uint16_t SectionHeaderEntrySize;
	std::uint16_t SectionHeaderCount;
	std::uint16_t SectionNameTableIndex;
};

// Eight 32-bit words, 32 bytes in the file, filled by position in ReadProgramHeader; keep the
// order.
struct ElfObject::ProgramHeader
{
	std::uint32_t Type;
	std::uint32_t Offset;
	std::uint32_t VirtualAddress;
	std::uint32_t PhysicalAddress;
	std::uint32_t FileSize;
	// Can exceed FileSize, as a segment may end in zero-filled memory that the file does not
	// store. The entry segment search uses this size.
	std::uint32_t MemorySize;
	std::uint32_t Flags;
	std::uint32_t Align;
};

// Ten 32-bit words, 40 bytes in the file, filled by position in ReadSectionHeader.
struct ElfObject::SectionHeader
{
	// Not text but an offset into the section that holds the names.
	std::uint32_t Name;
	std::uint32_t Type;
	std::uint32_t Flags;
	std::uint32_t Address;
	std::uint32_t Offset;
	std::uint32_t Size;
	std::uint32_t Link;
	std::uint32_t Info;
	std::uint32_t AddressAlign;
	std::uint32_t EntrySize;
};

// The members change only in TakeImage, after everything has been read, so a failed open leaves a
// previously loaded image in place.
bool ElfObject::OpenFile(std::string path, bool isPsxExe, Error* error)
{
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "rb");
	// A file that cannot be opened gets length -1, so a single test covers both a failed open and
	// a failed length query.
	const std::int64_t size = fp ? FileSystem::StreamLength(fp.get()) : -1;
	if (size < 0)
	{
		Error::StoreTextMoved(error, fmt::format("Failed to read ELF from '{}'", path));
		return false;
	}

	if (isPsxExe)
	{
		// There is no lower limit here: a short or even empty PS-X EXE is taken, and GetEntryPoint
		// then answers NoEntryPoint.
		if (size > kMaxPsxExeSize)
		{
			Error::StoreText(error, kPsxExeTooLarge);
			return false;
		}
	}
	else
	{
		if (size >= kMaxElfSize)
		{
			Error::StoreText(error, "Illegal ELF file size over 2GB!");
			return false;
		}
		if (size <= static_cast<std::int64_t>(HeaderSize))
		{
			Error::StoreText(error, "Unexpected end of ELF file.");
			return false;
		}
	}

	std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
	// Reading one item of the full size makes a short read count as failure. An empty file must
	// skip the call, because fread returns 0 for a zero size and that would look like an error.
	if (!data.empty() && std::fread(data.data(), data.size(), 1, fp.get()) != 1)
	{
		Error::StoreTextMoved(error, fmt::format("Failed to read ELF from '{}'", path));
		return false;
	}

	TakeImage(std::move(data), std::move(path), isPsxExe);
	return true;
}

// Like OpenFile, it keeps the old image on failure, but the size comes from the directory entry
// and is checked before any data is read.
bool ElfObject::OpenFromDisc(std::string path, ISOReader& reader, bool isPsxExe, Error* error)
{
	const std::optional<IsoDirectoryEntry> entry = reader.LocateFile(path, error);
	if (!entry)
		return false;

	// The disc stores the size in 32 bits; as a signed number anything from 2 GB up is negative.
	const std::int32_t size = static_cast<std::int32_t>(entry->DataLength());
	if (size < 0)
	{
		Error::StoreText(error, "Illegal ELF file size over 2GB!");
		return false;
	}
	// Applies to both kinds of executable, unlike in OpenFile, so a PS-X EXE this short is refused
	// here as well.
	if (size <= static_cast<std::int32_t>(HeaderSize))
	{
		Error::StoreText(error, "Unexpected end of ELF file.");
		return false;
	}
	if (isPsxExe && size > kMaxPsxExeSize)
	{
		Error::StoreText(error, kPsxExeTooLarge);
		return false;
	}

	std::vector<std::uint8_t> data;
	if (!reader.ReadFileData(*entry, data, error))
		return false;

	TakeImage(std::move(data), std::move(path), isPsxExe);
	return true;
}

// Validate comes last because it reads both the new bytes and the kind of executable.
void ElfObject::TakeImage(std::vector<std::uint8_t> data, std::string path, bool isPsxExe)
{
	m_data = std::move(data);
	m_filename = std::move(path);
	m_isPsxExe = isPsxExe;
	Validate();
}

void ElfObject::Validate()
{
	// Cleared first, so that offsets from an earlier image cannot outlive it. An empty offset
	// tells the later methods that there is no usable table.
	m_programHeaders.reset();
	m_sectionHeaders.reset();
	if (m_isPsxExe)
		return;

	Logging::VerbosePrintf("Initializing Elf: %zu bytes", m_data.size());

	const ElfHeader header = ReadHeader();
	const std::uint64_t size = m_data.size();
	if (header.ProgramHeaderCount != 0)
	{
		// Added in 64 bits: an offset of 0xFFFFFFF0 plus 32 would wrap to 0x10 in 32 bits and
		// pass. Only the first entry has to fit; EntriesInImage limits the rest when the table is
		// walked.
		if (size < static_cast<std::uint64_t>(header.ProgramHeaderOffset) + ProgramHeaderSize)
		{
			Logging::InfoErrorPrintf("(ELF) Program header offset %u is larger than file size %zu",
				header.ProgramHeaderOffset, m_data.size());
		}
		else
		{
			m_programHeaders = header.ProgramHeaderOffset;
		}
	}

	if (header.SectionHeaderCount != 0)
	{
		if (size < static_cast<std::uint64_t>(header.SectionHeaderOffset) + SectionHeaderSize)
		{
			Logging::InfoErrorPrintf("(ELF) Section header offset %u is larger than file size %zu",
				header.SectionHeaderOffset, m_data.size());
		}
		else
		{
			m_sectionHeaders = header.SectionHeaderOffset;
		}
		// An odd entry size is only logged; the table walks step by the standard size regardless.
		if (header.SectionHeaderEntrySize != SectionHeaderSize)
			Logging::InfoErrorPrintf("(ELF) Size of section headers is not standard");
	}

	if (header.ProgramHeaderCount != 0 && header.ProgramHeaderEntrySize != ProgramHeaderSize)
		Logging::InfoErrorPrintf("(ELF) Size of program headers is not standard");

	// Everything from here on is trace output, so the table offsets must be settled before this
	// early return.
	const TraceLogSource& channel = ElfChannel();
	if (!channel.Enabled)
		return;

	if (const char* type = FileTypeName(header.Type))
		channel.WriteLine("type:      %s", type);
	else
		channel.WriteLine("type:      unknown = %x", header.Type);
	if (const char* machine = MachineName(header.Machine))
		channel.WriteLine("machine:  %s", machine);
	else
		channel.WriteLine("machine:  unknown = %x", header.Machine);
	channel.WriteLine("version:   %d", static_cast<int>(header.Version));
	channel.WriteLine("entry:\t    %08x", header.Entry);
	channel.WriteLine("flags:     %08x", header.Flags);
	channel.WriteLine("eh size:   %08x", header.HeaderSize);
	channel.WriteLine("ph off:    %08x", header.ProgramHeaderOffset);
	channel.WriteLine("ph entsiz: %08x", header.ProgramHeaderEntrySize);
	channel.WriteLine("ph num:    %08x", header.ProgramHeaderCount);
	channel.WriteLine("sh off:    %08x", header.SectionHeaderOffset);
	channel.WriteLine("sh entsiz: %08x", header.SectionHeaderEntrySize);
	channel.WriteLine("sh num:    %08x", header.SectionHeaderCount);
	channel.WriteLine("sh strndx: %08x", header.SectionNameTableIndex);
	channel.WriteLine("\n");
}

// Not a polynomial CRC but the XOR of all little-endian 32-bit words. One to three bytes left at
// the end are ignored: 01 00 00 00 03 00 00 00 FF gives 1 ^ 3 = 2. An empty image gives 0.
std::uint32_t ElfObject::GetCRC() const
{
	std::uint32_t crc = 0;
	for (std::size_t i = 0; i + 4 <= m_data.size(); i += 4)
		crc ^= ReadU32(i);
	return crc;
}

std::uint32_t ElfObject::GetEntryPoint() const
{
	if (!m_isPsxExe)
		return ReadHeader().Entry;

	// Compares the eight characters without the terminating zero. The size test also keeps the
	// subtraction in the warning below from wrapping.
	if (m_data.size() < PsxExeHeaderSize || std::memcmp(m_data.data(), kPsxExeMagic, 8) != 0)
		return NoEntryPoint;

	const std::uint32_t textSize = ReadU32(kPsxExeTextSizeOffset);
	// A text longer than the file only causes a warning; the entry point is still returned.
	if (m_data.size() < static_cast<std::uint64_t>(textSize) + PsxExeHeaderSize)
	{
		Logging::InfoWarningPrintf("Incorrect file size in PS-EXE header: %u bytes should not be greater than %u bytes",
			textSize, static_cast<unsigned>(m_data.size() - PsxExeHeaderSize));
	}
	return ReadU32(kPsxExeInitialPcOffset);
}

// Returns start address and memory size of the first segment that contains the entry point, or {0,
// 0} when there is none. With a segment at 0x100000 of 0x5000 bytes, entry 0x100008 lies below the
// end 0x105000, so the result is {0x100000, 0x5000}. The segment type is not looked at, and a
// segment of size 0 cannot match.
std::pair<std::uint32_t, std::uint32_t> ElfObject::GetEntrySegmentRange() const
{
	if (m_isPsxExe || !m_programHeaders)
		return {0, 0};

	const ElfHeader header = ReadHeader();
	const std::size_t count = EntriesInImage(*m_programHeaders, header.ProgramHeaderCount, ProgramHeaderSize);
	for (std::size_t i = 0; i < count; i++)
	{
		const ProgramHeader ph = ReadProgramHeader(*m_programHeaders + i * ProgramHeaderSize);
		// 32-bit arithmetic, as the console's address space wraps.
		if (header.Entry >= ph.VirtualAddress && header.Entry < static_cast<std::uint32_t>(ph.VirtualAddress + ph.MemorySize))
			return {ph.VirtualAddress, ph.MemorySize};
	}
	return {0, 0};
}

// Checks the channel first, so that no header is decoded when nothing would be printed.
void ElfObject::LogHeaders() const
{
	if (m_isPsxExe || !ElfChannel().Enabled)
		return;

	const ElfHeader header = ReadHeader();
	if (m_programHeaders)
		LogProgramHeaders(header);
	if (m_sectionHeaders && m_data.size() >= header.SectionHeaderOffset)
		LogSectionHeaders(header);
}

void ElfObject::LogProgramHeaders(const ElfHeader& header) const
{
	const TraceLogSource& channel = ElfChannel();
	// The header's count is cut to the entries that lie wholly in the image, so a damaged count
	// cannot produce rows of zeros.
	const std::size_t count = EntriesInImage(*m_programHeaders, header.ProgramHeaderCount, ProgramHeaderSize);
	for (std::size_t i = 0; i < count; i++)
	{
		const ProgramHeader ph = ReadProgramHeader(*m_programHeaders + i * ProgramHeaderSize);
		channel.WriteLine("Elf32 Program Header");
		channel.WriteLine("type:      ");
		if (ph.Type == kProgramTypeLoad)
			channel.WriteLine("load");
		else
			channel.WriteLine("unknown %x", ph.Type);
		channel.WriteLine("\n");
		channel.WriteLine("offset:    %08x", ph.Offset);
		channel.WriteLine("vaddr:     %08x", ph.VirtualAddress);
		channel.WriteLine("paddr:     %08x", ph.PhysicalAddress);
		channel.WriteLine("file size: %08x", ph.FileSize);
		channel.WriteLine("mem size:  %08x", ph.MemorySize);
		channel.WriteLine("flags:     %08x", ph.Flags);
		channel.WriteLine("palign:    %08x", ph.Align);
		channel.WriteLine("\n");
	}
}

void ElfObject::LogSectionHeaders(const ElfHeader& header) const
{
	const TraceLogSource& channel = ElfChannel();
	const std::size_t tableOffset = *m_sectionHeaders;
	const std::size_t count = EntriesInImage(tableOffset, header.SectionHeaderCount, SectionHeaderSize);

	// The section that holds the names; a table index outside the image leaves every name empty.
	const std::uint16_t nameTableIndex =
		(header.SectionNameTableIndex == kSectionIndexEscape) ? 0 : header.SectionNameTableIndex;
	// Calculated in 64 bits and checked against the image before the header is read, since the
	// index comes straight from the file and need not be below the section count.
	const std::uint64_t nameTableHeader = tableOffset + static_cast<std::uint64_t>(nameTableIndex) * SectionHeaderSize;
	const std::optional<std::uint32_t> namesOffset = (nameTableHeader + SectionHeaderSize <= m_data.size()) ?
		std::optional(ReadSectionHeader(static_cast<std::size_t>(nameTableHeader)).Offset) : std::nullopt;

	for (std::size_t i = 0; i < count; i++)
	{
		const SectionHeader sh = ReadSectionHeader(tableOffset + i * SectionHeaderSize);
		// Both parts of the sum come from the file, so it is widened to 64 bits; ReadName returns
		// an empty string if it lands outside the image.
		const std::string name = namesOffset ? ReadName(static_cast<std::uint64_t>(*namesOffset) + sh.Name) : std::string();
		channel.WriteLine("ELF32 Section Header [%x] %s", static_cast<unsigned>(i), name.c_str());
		channel.WriteLine("\n");
		if (const char* type = SectionTypeName(sh.Type))
			channel.WriteLine("type:      %s", type);
		else
			channel.WriteLine("type:      unknown %08x", sh.Type);
		channel.WriteLine("flags:     %08x", sh.Flags);
		channel.WriteLine("addr:      %08x", sh.Address);
		channel.WriteLine("offset:    %08x", sh.Offset);
		channel.WriteLine("size:      %08x", sh.Size);
		channel.WriteLine("link:      %08x", sh.Link);
		channel.WriteLine("info:      %08x", sh.Info);
		channel.WriteLine("addralign: %08x", sh.AddressAlign);
		channel.WriteLine("entsize:   %08x", sh.EntrySize);
	}
}

// The offsets are those of the 32-bit ELF header, whose first 16 bytes are the identification; the
// last field ends at byte 52. A field beyond the image reads as 0.
ElfObject::ElfHeader ElfObject::ReadHeader() const
{
	return ElfHeader{
		ReadU16(16),
		ReadU16(18),
		ReadU32(20),
		ReadU32(24),
		ReadU32(28),
		ReadU32(32),
		ReadU32(36),
		ReadU16(40),
		ReadU16(42),
		ReadU16(44),
		ReadU16(46),
		ReadU16(48),
		ReadU16(50),
	};
}

ElfObject::ProgramHeader ElfObject::ReadProgramHeader(std::size_t offset) const
{
	return ProgramHeader{
		ReadU32(offset),
		ReadU32(offset + 4),
		ReadU32(offset + 8),
		ReadU32(offset + 12),
		ReadU32(offset + 16),
		ReadU32(offset + 20),
		ReadU32(offset + 24),
		ReadU32(offset + 28),
	};
}

ElfObject::SectionHeader ElfObject::ReadSectionHeader(std::size_t offset) const
{
	return SectionHeader{
		ReadU32(offset),
		ReadU32(offset + 4),
		ReadU32(offset + 8),
		ReadU32(offset + 12),
		ReadU32(offset + 16),
		ReadU32(offset + 20),
		ReadU32(offset + 24),
		ReadU32(offset + 28),
		ReadU32(offset + 32),
		ReadU32(offset + 36),
	};
}

// Builds the value byte by byte, so neither the alignment of the offset nor the byte order of the
// host matters.
std::uint32_t ElfObject::ReadU32(std::uint64_t offset) const
{
	// The first test keeps the subtraction from wrapping. In a 10-byte image offset 6 is the last
	// that can be read; at offset 7 only 3 bytes remain and the result is 0.
	if (offset > m_data.size() || m_data.size() - offset < 4)
		return 0;
	const std::uint8_t* p = m_data.data() + offset;
	return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
		   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t ElfObject::ReadU16(std::uint64_t offset) const
{
	if (offset > m_data.size() || m_data.size() - offset < 2)
		return 0;
	const std::uint8_t* p = m_data.data() + offset;
	// The shift is done in int, hence the cast back: bytes 34 12 give 0x1234.
	return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// How many of count entries lie completely in the image. In 1000 bytes, a table at 900 with
// 32-byte entries has room for 100 / 32 = 3, so a count of 5 becomes 3 and a count of 2 stays 2.
std::size_t ElfObject::EntriesInImage(std::size_t tableOffset, std::uint32_t count, std::size_t entrySize) const
{
	// 64 bits throughout: offset + count x size wraps in 32.
	if (tableOffset >= m_data.size())
		return 0;
	const std::uint64_t fit = (m_data.size() - tableOffset) / entrySize;
	return static_cast<std::size_t>(std::min<std::uint64_t>(count, fit));
}

std::string ElfObject::ReadName(std::uint64_t offset) const
{
	if (offset >= m_data.size())
		return {};
	const char* start = reinterpret_cast<const char*>(m_data.data() + offset);
	// The length is bounded by the end of the image, so a name without a terminating zero stops
	// there.
	return std::string(start, strnlen(start, m_data.size() - static_cast<std::size_t>(offset)));
}
