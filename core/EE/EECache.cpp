#include "core/EE/EECache.h"

#include "core/EE/R5900Instructions.h"

#include <cstring>

EECacheCallRecord EECacheCalls = {};

namespace
{
	void Record(std::uint32_t address, std::uint32_t bits, bool write, std::uint64_t low, std::uint64_t high)
	{
		EECacheCalls.accesses++;
		EECacheCalls.last_address = address;
		EECacheCalls.last_bits = bits;
		EECacheCalls.last_was_write = write;
		EECacheCalls.last_value[0] = low;
		EECacheCalls.last_value[1] = high;
	}

	template <typename T>
	T Read(std::uint32_t address)
	{
		Record(address, sizeof(T) * 8, false, 0, 0);
		return 0;
	}
} // namespace

std::uint8_t EECache_Read8(std::uint32_t address)
{
	return Read<std::uint8_t>(address);
}

std::uint16_t EECache_Read16(std::uint32_t address)
{
	return Read<std::uint16_t>(address);
}

std::uint32_t EECache_Read32(std::uint32_t address)
{
	return Read<std::uint32_t>(address);
}

std::uint64_t EECache_Read64(std::uint32_t address)
{
	return Read<std::uint64_t>(address);
}

__m128i EECache_Read128(std::uint32_t address)
{
	Record(address, 128, false, 0, 0);
	return _mm_setzero_si128();
}

void EECache_Write8(std::uint32_t address, std::uint8_t value)
{
	Record(address, 8, true, value, 0);
}

void EECache_Write16(std::uint32_t address, std::uint16_t value)
{
	Record(address, 16, true, value, 0);
}

void EECache_Write32(std::uint32_t address, std::uint32_t value)
{
	Record(address, 32, true, value, 0);
}

void EECache_Write64(std::uint32_t address, std::uint64_t value)
{
	Record(address, 64, true, value, 0);
}

void EECache_Write128(std::uint32_t address, __m128i value)
{
	std::uint64_t halves[2];
	std::memcpy(halves, &value, sizeof(halves));
	Record(address, 128, true, halves[0], halves[1]);
}

void EECache_WriteBackAll()
{
	EECacheCalls.write_back_all++;
}

// The CACHE instruction works on the model's lines, which do not exist yet.
#define R5900_LEAST_ROUTINE(name) \
	void R5900Interp_##name() {}
R5900_CACHE_INSTRUCTIONS(R5900_LEAST_ROUTINE)
#undef R5900_LEAST_ROUTINE
