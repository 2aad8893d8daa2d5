/*
 * Passes typed reads and writes straight to the vtlb's virtual accessors, and byte ranges to its
 * copy and compare functions. Nothing is kept between calls. The typed calls report success
 * whatever the address, whereas the range calls pass on the vtlb's own result, so a caller that
 * must know whether memory was there needs the range calls.
 */
#include "core/Memory/EEMemoryInterface.h"

#include "core/Memory/vtlb.h"

namespace
{
	template <typename T>
	T Valid(T value, bool* valid)
	{
		// Callers may pass null when they do not want the flag. The read has already happened by
		// now, as its result is this function's argument.
		if (valid)
			*valid = true;
		return value;
	}
} // namespace

std::uint8_t EEMemoryInterface::Read8(std::uint32_t address, bool* valid)
{
	return Valid(vtlb_ReadVirtual8(address), valid);
}

std::uint16_t EEMemoryInterface::Read16(std::uint32_t address, bool* valid)
{
	return Valid(vtlb_ReadVirtual16(address), valid);
}

std::uint32_t EEMemoryInterface::Read32(std::uint32_t address, bool* valid)
{
	return Valid(vtlb_ReadVirtual32(address), valid);
}

std::uint64_t EEMemoryInterface::Read64(std::uint32_t address, bool* valid)
{
	return Valid(vtlb_ReadVirtual64(address), valid);
}

__m128i EEMemoryInterface::Read128(std::uint32_t address, bool* valid)
{
	return Valid(vtlb_ReadVirtual128(address), valid);
}

bool EEMemoryInterface::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	return vtlb_CopyFromRam(address, destination, size);
}

bool EEMemoryInterface::Write8(std::uint32_t address, std::uint8_t value)
{
	vtlb_WriteVirtual8(address, value);
	return true;
}

bool EEMemoryInterface::Write16(std::uint32_t address, std::uint16_t value)
{
	vtlb_WriteVirtual16(address, value);
	return true;
}

bool EEMemoryInterface::Write32(std::uint32_t address, std::uint32_t value)
{
	vtlb_WriteVirtual32(address, value);
	return true;
}

bool EEMemoryInterface::Write64(std::uint32_t address, std::uint64_t value)
{
	vtlb_WriteVirtual64(address, value);
	return true;
}

bool EEMemoryInterface::Write128(std::uint32_t address, __m128i value)
{
	vtlb_WriteVirtual128(address, value);
	return true;
}

bool EEMemoryInterface::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return vtlb_CopyToRam(address, source, size);
}

bool EEMemoryInterface::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	// The compare function gives 0 for equal ranges, which becomes true here.
	return vtlb_CompareRamBytes(address, source, size) == 0;
}
