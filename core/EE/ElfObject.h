#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Error;
class ISOReader;

// One executable image held whole in memory: a PS2 ELF (32-bit, little-endian, MIPS) or a PS1
// PS-X EXE, read from a host file or from the mounted disc. Every read of the image is bounded
// by its size, so a damaged or hostile file gives zeros and shortened dumps, never a read past
// the end. Used by one thread at a time.
class ElfObject
{
public:
	static constexpr std::size_t HeaderSize = 52;
	static constexpr std::size_t ProgramHeaderSize = 32;
	static constexpr std::size_t SectionHeaderSize = 40;
	static constexpr std::size_t PsxExeHeaderSize = 2048;
	// What GetEntryPoint answers for a PS-X EXE without its header.
	static constexpr std::uint32_t NoEntryPoint = 0xFFFFFFFF;

	// Reads the whole file. An ELF must be longer than its 52-byte header and shorter than
	// 2 GB; a PS-X EXE is not checked. On failure the object keeps what it held.
	bool OpenFile(std::string path, bool isPsxExe, Error* error);
	// The same for a file on the disc; both size limits apply to either kind here.
	bool OpenFromDisc(std::string path, ISOReader& reader, bool isPsxExe, Error* error);

	const std::vector<std::uint8_t>& GetData() const { return m_data; }
	const std::string& GetFileName() const { return m_filename; }
	bool IsPsxExe() const { return m_isPsxExe; }
	bool HasProgramHeaders() const { return m_programHeaders.has_value(); }
	bool HasSectionHeaders() const { return m_sectionHeaders.has_value(); }

	// XOR of every whole little-endian 32-bit word of the image; trailing bytes are ignored.
	std::uint32_t GetCRC() const;
	// e_entry for an ELF; the initial pc for a PS-X EXE (NoEntryPoint without its header).
	std::uint32_t GetEntryPoint() const;
	// (p_vaddr, p_memsz) of the first program header whose range holds the entry point, or
	// (0, 0).
	std::pair<std::uint32_t, std::uint32_t> GetEntrySegmentRange() const;
	// Dumps the program and section headers to the ELF log channel while it is on.
	void LogHeaders() const;

private:
	struct ElfHeader;
	struct ProgramHeader;
	struct SectionHeader;

	// Locates the header tables and reports what is wrong with them; never fails the open.
	void Validate();
	void TakeImage(std::vector<std::uint8_t> data, std::string path, bool isPsxExe);

	ElfHeader ReadHeader() const;
	ProgramHeader ReadProgramHeader(std::size_t offset) const;
	SectionHeader ReadSectionHeader(std::size_t offset) const;
	std::uint32_t ReadU32(std::uint64_t offset) const;
	std::uint16_t ReadU16(std::uint64_t offset) const;
	// Entries of a table that lie wholly inside the image, at most count.
	std::size_t EntriesInImage(std::size_t tableOffset, std::uint32_t count, std::size_t entrySize) const;
	// The NUL-terminated text at offset, cut at the end of the image.
	std::string ReadName(std::uint64_t offset) const;

	void LogProgramHeaders(const ElfHeader& header) const;
	void LogSectionHeaders(const ElfHeader& header) const;

	std::vector<std::uint8_t> m_data;
	// Offsets of the header tables inside m_data.
	std::optional<std::size_t> m_programHeaders;
	std::optional<std::size_t> m_sectionHeaders;
	std::string m_filename;
	bool m_isPsxExe = false;
};
