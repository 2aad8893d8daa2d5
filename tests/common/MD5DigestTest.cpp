/*
 * Checks Md5Hasher against fixed digests and against itself. Each table message is hashed in one
 * feed, then in equal pieces, then through one hasher that is restarted between messages. A larger
 * generated message has no fixed digest, so its whole-feed result serves as the reference for a
 * feed in uneven pieces. Digests are compared as lower-case hex text.
 */
#include "common/MD5Digest.h"

#include <gtest/gtest.h>

#include <array>
#include <fmt/format.h>
#include <string>

namespace
{
	using Digest = std::array<std::uint8_t, 16>;

	// Two digits per byte keep leading zeros, so 0x0c becomes "0c" and 16 bytes always give 32
	// characters.
	std::string Hex(const Digest& digest)
	{
		std::string s;
		for (std::uint8_t b : digest)
			s += fmt::format("{:02x}", b);
		return s;
	}

	std::string HashWhole(const std::string& message)
	{
		Md5Hasher hasher;
		hasher.Feed(message.data(), static_cast<std::uint32_t>(message.size()));
		Digest digest;
		hasher.Finish(digest);
		return Hex(digest);
	}

	std::string HashInPieces(const std::string& message, std::size_t piece)
	{
		Md5Hasher hasher;
		// An empty message skips the loop, so Finish runs with no Feed at all, whereas HashWhole
		// feeds zero bytes.
		for (std::size_t pos = 0; pos < message.size(); pos += piece)
		{
			const std::size_t n = std::min(piece, message.size() - pos);
			hasher.Feed(message.data() + pos, static_cast<std::uint32_t>(n));
		}
		Digest digest;
		hasher.Finish(digest);
		return Hex(digest);
	}

	struct Vector
	{
		std::string message;
		const char* digest;
	};

	// The test suite of RFC 1321, then messages around the padding boundaries.
	const Vector kVectors[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57edf4a22be3c955ac49da2e2107b67a"},
		{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
		{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
		{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
		{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
		{std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
		{std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
	};
} // namespace

TEST(Md5Hasher, KnownDigestsWholeAndInPieces)
{
	// MD5 pads with one 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block,
	// while 56 bytes need a second.
	for (const Vector& v : kVectors)
	{
		EXPECT_EQ(HashWhole(v.message), v.digest) << "length " << v.message.size();
		for (std::size_t piece : {1u, 3u, 63u, 64u, 65u})
			EXPECT_EQ(HashInPieces(v.message, piece), v.digest) << "length " << v.message.size() << " piece " << piece;
	}
}

TEST(Md5Hasher, RestartHashesTheNextMessageAfresh)
{
	Md5Hasher hasher;
	Digest digest;
	for (const Vector& v : kVectors)
	{
		// Runs before the first message too, so Restart must work on a new hasher as well as after
		// Finish.
		hasher.Restart();
		hasher.Feed(v.message.data(), static_cast<std::uint32_t>(v.message.size()));
		hasher.Finish(digest);
		EXPECT_EQ(Hex(digest), v.digest) << "length " << v.message.size();
	}
}

TEST(Md5Hasher, LargeMessageInUnevenPieces)
{
	// One MiB of a repeating pattern fed in pieces that straddle block edges in every way; the
	// whole feed is the reference.
	std::string message(1 << 20, '\0');
	for (std::size_t i = 0; i < message.size(); i++)
		message[i] = static_cast<char>((i * 131) ^ (i >> 7));
	const std::string whole = HashWhole(message);

	Md5Hasher hasher;
	std::size_t pos = 0;
	// Sizes go 1, 8, 15 up to 204, then 204 % 200 + 7 = 11 starts another climb with different
	// sizes.
	for (std::size_t piece = 1; pos < message.size(); piece = piece % 200 + 7)
	{
		const std::size_t n = std::min(piece, message.size() - pos);
		hasher.Feed(message.data() + pos, static_cast<std::uint32_t>(n));
		pos += n;
	}
	Digest digest;
	hasher.Finish(digest);
	EXPECT_EQ(Hex(digest), whole);
}
