#pragma once

#include "core/Memory/MemoryInterface.h"

// The IOP's address space as a MemoryInterface: 8- to 32-bit reads and writes through the IOP's
// access functions (device handlers included); 64- and 128-bit accesses are not served (reads
// give 0 and report invalid, writes do nothing and give false); byte ranges through the page
// tables only, as IopMemory's copies and comparison.
class IOPMemoryInterface final : public MemoryInterface
{
public:
	std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) override;
	std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) override;
	std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) override;
	std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) override;
	__m128i Read128(std::uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) override;
	bool Write8(std::uint32_t address, std::uint8_t value) override;
	bool Write16(std::uint32_t address, std::uint16_t value) override;
	bool Write32(std::uint32_t address, std::uint32_t value) override;
	bool Write64(std::uint32_t address, std::uint64_t value) override;
	bool Write128(std::uint32_t address, __m128i value) override;
	bool WriteBytes(std::uint32_t address, const void* source, std::uint32_t size) override;
	bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) override;
};
