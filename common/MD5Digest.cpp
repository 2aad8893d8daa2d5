/*
 * Computes MD5 digests of data that arrives in pieces. Feed counts the bits, collects bytes in
 * m_block and hands each full 64-byte block to ProcessBlock, which folds it into m_state. Finish
 * pads what is left, appends the bit count and writes m_state out as the digest. The bit count
 * doubles as the fill level of m_block, so there is no separate counter.
 */
#include "common/MD5Digest.h"

#include <algorithm>
#include <cstring>

namespace
{
	// n must lie between 1 and 31, because a shift by 32 is undefined; the amounts in kShift run
	// from 4 to 23.
	constexpr std::uint32_t RotateLeft(std::uint32_t x, unsigned n)
	{
		return (x << n) | (x >> (32 - n));
	}

	// Builds the word from single bytes, so neither the host's byte order nor the alignment of p
	// matters: 01 02 03 04 gives 0x04030201.
	std::uint32_t LoadLE32(const std::uint8_t* p)
	{
		return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
			   (std::uint32_t(p[3]) << 24);
	}

	void StoreLE32(std::uint8_t* p, std::uint32_t v)
	{
		p[0] = static_cast<std::uint8_t>(v);
		p[1] = static_cast<std::uint8_t>(v >> 8);
		p[2] = static_cast<std::uint8_t>(v >> 16);
		p[3] = static_cast<std::uint8_t>(v >> 24);
	}

	// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
	constexpr std::uint32_t kSine[64] = {
		0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
		0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
		0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
		0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
		0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
		0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
		0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
		0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
	};

	// Rotation amounts, four per round.
	constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
} // namespace

Md5Hasher::Md5Hasher()
{
	Restart();
}

void Md5Hasher::Restart()
{
	m_state[0] = 0x67452301;
	m_state[1] = 0xefcdab89;
	m_state[2] = 0x98badcfe;
	m_state[3] = 0x10325476;
	m_bits[0] = 0;
	m_bits[1] = 0;
	std::memset(m_block, 0, sizeof(m_block));
}

void Md5Hasher::Feed(const void* data, std::uint32_t length)
{
	const auto* input = static_cast<const std::uint8_t*>(data);
	// Bytes already waiting in m_block, read before the count below moves on. After 100 bytes
	// m_bits[0] is 800; 800 / 8 = 100, and its low six bits are 36.
	std::uint32_t used = (m_bits[0] >> 3) & 63;

	const std::uint64_t bits = (std::uint64_t(m_bits[1]) << 32 | m_bits[0]) + std::uint64_t(length) * 8;
	m_bits[0] = static_cast<std::uint32_t>(bits);
	m_bits[1] = static_cast<std::uint32_t>(bits >> 32);

	if (used > 0)
	{
		const std::uint32_t take = std::min<std::uint32_t>(64 - used, length);
		std::memcpy(m_block + used, input, take);
		used += take;
		input += take;
		length -= take;
		if (used < 64)
			return;
		ProcessBlock(m_block);
	}
	for (; length >= 64; input += 64, length -= 64)
	{
		std::memcpy(m_block, input, 64);
		ProcessBlock(m_block);
	}
	std::memcpy(m_block, input, length);
}

void Md5Hasher::Finish(std::span<std::uint8_t, 16> digest)
{
	std::uint32_t used = (m_bits[0] >> 3) & 63;
	// used is at most 63 before this, since Feed processes every block it fills, so the marker
	// byte fits. A 55-byte message still ends in one block; a 56-byte one needs a second.
	m_block[used++] = 0x80;
	// The bit count takes the last 8 bytes of a block; with too little room left, pad out this block
	// and put it in the next.
	if (used > 56)
	{
		std::memset(m_block + used, 0, 64 - used);
		ProcessBlock(m_block);
		used = 0;
	}
	std::memset(m_block + used, 0, 56 - used);
	StoreLE32(m_block + 56, m_bits[0]);
	StoreLE32(m_block + 60, m_bits[1]);
	ProcessBlock(m_block);

	for (int i = 0; i < 4; i++)
		StoreLE32(digest.data() + i * 4, m_state[i]);
}

void Md5Hasher::ProcessBlock(const std::uint8_t* block)
{
	std::uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = LoadLE32(block + i * 4);

	std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
	for (unsigned i = 0; i < 64; i++)
	{
		const unsigned round = i / 16;
		std::uint32_t f;
		unsigned k;
		switch (round)
		{
			case 0:
				f = (b & c) | (~b & d);
				k = i;
				break;
			case 1:
				f = (b & d) | (c & ~d);
				// The odd multipliers make each round read all 16 words once, in a different
				// order: here i = 16, 17, 18 gives 1, 6, 11.
				k = (5 * i + 1) & 15;
				break;
			case 2:
				f = b ^ c ^ d;
				k = (3 * i + 5) & 15;
				break;
			default:
				f = c ^ (b | ~d);
				k = (7 * i) & 15;
				break;
		}
		const std::uint32_t rotated = RotateLeft(a + f + kSine[i] + x[k], kShift[round][i & 3]);
		a = d;
		d = c;
		c = b;
		b += rotated;
	}
	m_state[0] += a;
	m_state[1] += b;
	m_state[2] += c;
	m_state[3] += d;
}
