/*
 * Builds the conditional writes from the virtual reads, writes and compares, so implementations
 * inherit them ready made.
 */
#include "core/Memory/MemoryInterface.h"

// The read comes first: an unchanged location sees no write, and so none of a write's side effects.
bool MemoryInterface::WriteIfDifferent8(std::uint32_t address, std::uint8_t value)
{
	// Starts false, so a read that leaves the flag untouched counts as failed.
	bool valid = false;
	const std::uint8_t current = Read8(address, &valid);
	if (!valid)
		return false;
	return current == value || Write8(address, value);
}

bool MemoryInterface::WriteIfDifferent16(std::uint32_t address, std::uint16_t value)
{
	bool valid = false;
	const std::uint16_t current = Read16(address, &valid);
	if (!valid)
		return false;
	return current == value || Write16(address, value);
}

bool MemoryInterface::WriteIfDifferent32(std::uint32_t address, std::uint32_t value)
{
	bool valid = false;
	const std::uint32_t current = Read32(address, &valid);
	if (!valid)
		return false;
	return current == value || Write32(address, value);
}

bool MemoryInterface::WriteIfDifferent64(std::uint32_t address, std::uint64_t value)
{
	bool valid = false;
	const std::uint64_t current = Read64(address, &valid);
	if (!valid)
		return false;
	// Compared and written at full width: 0x100000005 in memory against a value of 5 passes all
	// eight bytes to Write64.
	return current == value || Write64(address, value);
}

bool MemoryInterface::WriteBytesIfDifferent(std::uint32_t address, const void* source, std::uint32_t size)
{
	// No valid flag here: a false from CompareBytes, whatever its cause, leads to WriteBytes over
	// the whole range.
	return CompareBytes(address, source, size) || WriteBytes(address, source, size);
}
