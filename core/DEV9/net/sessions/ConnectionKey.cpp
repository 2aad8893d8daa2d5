/*
 * Hashes each field of a connection key with FNV-1a and folds the results together in a fixed
 * order, so equal keys hash alike.
 */
#include "core/DEV9/net/sessions/ConnectionKey.h"

namespace Sessions
{
	namespace
	{
		constexpr std::uint64_t FnvOffsetBasis = 14695981039346656037ull;
		constexpr std::uint64_t FnvPrime = 1099511628211ull;

		std::uint64_t Fnv1a(const std::uint8_t* bytes, int count)
		{
			std::uint64_t hash = FnvOffsetBasis;
			// Unsigned overflow wraps modulo 2^64, as the hash requires.
			for (int i = 0; i < count; i++)
				hash = (hash ^ bytes[i]) * FnvPrime;
			return hash;
		}

		std::uint64_t Fnv1aPort(std::uint16_t port)
		{
			// Shifts make the byte order the same on every host: 0x1234 gives 0x34, then 0x12.
			const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)};
			return Fnv1a(bytes, 2);
		}
	} // namespace

	std::size_t ConnectionKeyHash::operator()(const ConnectionKey& key) const
	{
		std::uint64_t hash = 17;
		for (std::uint8_t byte : key.address)
			hash = hash * 23 + Fnv1a(&byte, 1);
		hash = hash * 23 + Fnv1a(&key.protocol, 1);
		hash = hash * 23 + Fnv1aPort(key.sourcePort);
		hash = hash * 23 + Fnv1aPort(key.destinationPort);
		return static_cast<std::size_t>(hash);
	}
} // namespace Sessions
