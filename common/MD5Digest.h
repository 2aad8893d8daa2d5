#pragma once

#include <cstdint>
#include <span>

// RFC 1321 MD5 over a message fed in pieces: construct (or Restart), Feed any number of times,
// then Finish once. Finish does not reset; hash the next message after Restart.
class Md5Hasher
{
public:
	Md5Hasher();

	void Restart();
	void Feed(const void* data, std::uint32_t length);
	/// Pads the message and writes the 16-byte digest (A, B, C, D, each little-endian).
	void Finish(std::span<std::uint8_t, 16> digest);
	/// The compression function on one 64-byte block.
	void ProcessBlock(const std::uint8_t* block);

private:
	std::uint32_t m_state[4];
	std::uint32_t m_bits[2]; // bits fed so far modulo 2^64, low word first
	std::uint8_t m_block[64];
};
