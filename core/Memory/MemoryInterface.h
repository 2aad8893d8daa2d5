#pragma once

#include <cstdint>
#include <immintrin.h>

// Typed access to one guest address space, for the debugger, patches and cheats. Reads report
// through the optional valid flag whether the width is served; writes and byte ranges return
// whether they were done. One implementation per address space (the EE's, the IOP's).
class MemoryInterface
{
public:
	virtual ~MemoryInterface() = default;

	virtual std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) = 0;
	virtual std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) = 0;
	virtual std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) = 0;
	virtual std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) = 0;
	virtual __m128i Read128(std::uint32_t address, bool* valid = nullptr) = 0;
	virtual bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) = 0;
	virtual bool Write8(std::uint32_t address, std::uint8_t value) = 0;
	virtual bool Write16(std::uint32_t address, std::uint16_t value) = 0;
	virtual bool Write32(std::uint32_t address, std::uint32_t value) = 0;
	virtual bool Write64(std::uint32_t address, std::uint64_t value) = 0;
	virtual bool Write128(std::uint32_t address, __m128i value) = 0;
	virtual bool WriteBytes(std::uint32_t address, const void* source, std::uint32_t size) = 0;
	// True when every byte compared equal.
	virtual bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) = 0;

	// Write only where memory differs from the value, so an unchanged location sees no write. The
	// value forms return false without writing when the read reports the address invalid; every
	// form otherwise returns true when the value was already there, else what the write returns.
	bool WriteIfDifferent8(std::uint32_t address, std::uint8_t value);
	bool WriteIfDifferent16(std::uint32_t address, std::uint16_t value);
	bool WriteIfDifferent32(std::uint32_t address, std::uint32_t value);
	bool WriteIfDifferent64(std::uint32_t address, std::uint64_t value);
	bool WriteBytesIfDifferent(std::uint32_t address, const void* source, std::uint32_t size);
};
