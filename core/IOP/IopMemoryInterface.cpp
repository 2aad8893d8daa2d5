/*
 * Adapts the IOP access functions to the MemoryInterface calls. Single accesses of 8 to 32 bits
 * report success whatever the address, even where nothing is mapped. Byte ranges take the
 * page-table path instead, so they can fail part way through.
 */
#include "core/IOP/IopMemoryInterface.h"

#include "core/IOP/IopMemory.h"

namespace
{
	// The valid pointer defaults to null, so the flag is stored just for callers that pass one.
	void SetValid(bool* valid, bool value)
	{
		if (valid)
			*valid = value;
	}
} // namespace

std::uint8_t IOPMemoryInterface::Read8(std::uint32_t address, bool* valid)
{
	SetValid(valid, true);
	return IopMemory::Read8(address);
}

std::uint16_t IOPMemoryInterface::Read16(std::uint32_t address, bool* valid)
{
	SetValid(valid, true);
	return IopMemory::Read16(address);
}

std::uint32_t IOPMemoryInterface::Read32(std::uint32_t address, bool* valid)
{
	SetValid(valid, true);
	return IopMemory::Read32(address);
}

std::uint64_t IOPMemoryInterface::Read64(std::uint32_t, bool* valid)
{
	SetValid(valid, false);
	return 0;
}

__m128i IOPMemoryInterface::Read128(std::uint32_t, bool* valid)
{
	SetValid(valid, false);
	return _mm_setzero_si128();
}

bool IOPMemoryInterface::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	return IopMemory::CopyFromMemory(address, destination, size);
}

bool IOPMemoryInterface::Write8(std::uint32_t address, std::uint8_t value)
{
	IopMemory::Write8(address, value);
	return true;
}

bool IOPMemoryInterface::Write16(std::uint32_t address, std::uint16_t value)
{
	IopMemory::Write16(address, value);
	return true;
}

bool IOPMemoryInterface::Write32(std::uint32_t address, std::uint32_t value)
{
	IopMemory::Write32(address, value);
	return true;
}

bool IOPMemoryInterface::Write64(std::uint32_t, std::uint64_t)
{
	return false;
}

bool IOPMemoryInterface::Write128(std::uint32_t, __m128i)
{
	return false;
}

bool IOPMemoryInterface::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return IopMemory::CopyToMemory(address, source, size);
}

// The -1 that stands for an unmapped page is non-zero too, so a range that cannot be read compares
// as different, the same answer as for unequal bytes.
bool IOPMemoryInterface::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return IopMemory::CompareBytes(address, source, size) == 0;
}
