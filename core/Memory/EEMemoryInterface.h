#pragma once

#include "core/Memory/MemoryInterface.h"

// Typed access to EE memory on EE virtual addresses, for patches, cheats and the debugger: reads
// and writes go through the virtual TLB (device windows included); the byte ranges touch direct
// memory only and stop at the first page that is not.
class EEMemoryInterface final : public MemoryInterface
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
