/*
 * Answers fixed-width and block reads by asking the ELF image for the file bytes behind a guest
 * address. The fixed-width reads share one template and signal a miss through a fill value and an
 * optional flag. The block operations signal it through their result alone.
 */
#include "core/Debugger/ElfMemoryReader.h"

#include "ccc/elf.h"

#include <cstring>

// A miss yields all ones, so Read8 gives 0xFF; a caller that must tell this from real data has to
// pass `valid`.
template <typename T>
T ElfMemoryReader::Read(std::uint32_t address, bool* valid)
{
	T value;
	const auto bytes = m_image->bytes_at_address(address, sizeof(T));
	if (bytes)
		std::memcpy(&value, bytes->data(), sizeof(T));
	else
		std::memset(&value, 0xFF, sizeof(T));
	if (valid)
		*valid = bytes.has_value();
	return value;
}

std::uint8_t ElfMemoryReader::Read8(std::uint32_t address, bool* valid)
{
	return Read<std::uint8_t>(address, valid);
}

std::uint16_t ElfMemoryReader::Read16(std::uint32_t address, bool* valid)
{
	return Read<std::uint16_t>(address, valid);
}

std::uint32_t ElfMemoryReader::Read32(std::uint32_t address, bool* valid)
{
	return Read<std::uint32_t>(address, valid);
}

std::uint64_t ElfMemoryReader::Read64(std::uint32_t address, bool* valid)
{
	return Read<std::uint64_t>(address, valid);
}

__m128i ElfMemoryReader::Read128(std::uint32_t address, bool* valid)
{
	return Read<__m128i>(address, valid);
}

bool ElfMemoryReader::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	const auto bytes = m_image->bytes_at_address(address, size);
	// The destination keeps its old contents on failure.
	if (!bytes)
		return false;
	std::memcpy(destination, bytes->data(), size);
	return true;
}

bool ElfMemoryReader::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	const auto bytes = m_image->bytes_at_address(address, size);
	return bytes && std::memcmp(bytes->data(), source, size) == 0;
}
