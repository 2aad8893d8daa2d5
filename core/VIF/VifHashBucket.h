#pragma once

#include <cstddef>
#include <cstdint>

// The compiled unpack routines of one VIF unit, found by the shape of their UNPACK: 65,536 chains
// indexed by NUM's low byte and the unpack type, each an array of blocks told apart by two more
// key words. Chains only grow; the whole cache is emptied at once, together with the unit's code
// area, by HashBucket::reset.

// One compiled routine. The first eight bytes and the second key word are the routine's shape.
struct VifUnpackBlock
{
	// NUM as its low byte (256 is 0).
	std::uint8_t num;
	// The command's format and mask bit (command & 0x1f), plus 0x20 for unsigned elements.
	std::uint8_t unpackType;
	// Bytes of VU data memory the routine spans from its destination, at most 0xffff.
	std::uint16_t span;
	// MASK when the UNPACK is masked or fills, else 0: the first key word.
	std::uint32_t mask;
	// The second key word, byte by byte.
	std::uint8_t mode;
	// startWord for V3-16, its parity for every other format.
	std::uint8_t startKey;
	std::uint8_t cl;
	// WL as stored (0 stays 0).
	std::uint8_t wl;
	// Entry of the routine; null ends a chain.
	const std::uint8_t* code;

	std::uint16_t HashKey() const { return static_cast<std::uint16_t>(num | (unpackType << 8)); }
	std::uint32_t SecondKeyWord() const
	{
		return static_cast<std::uint32_t>(mode) | (static_cast<std::uint32_t>(startKey) << 8) | (static_cast<std::uint32_t>(cl) << 16) |
			(static_cast<std::uint32_t>(wl) << 24);
	}
	bool SameKeyWords(const VifUnpackBlock& other) const { return mask == other.mask && SecondKeyWord() == other.SecondKeyWord(); }
};
static_assert(sizeof(VifUnpackBlock) == 24);
static_assert(offsetof(VifUnpackBlock, mode) == 8 && offsetof(VifUnpackBlock, wl) == 11 && offsetof(VifUnpackBlock, code) == 16);

class HashBucket
{
public:
	static constexpr std::uint32_t KEY_COUNT = 0x10000;
	// The fourth routine of one chain and every later one is worth a warning.
	static constexpr std::uint32_t CROWDED_CHAIN = 4;
	// Each unit's code area; past the limit the next compilation starts over, so the rest is room
	// for the routine being written when the pointer crosses it (no routine comes near that size).
	static constexpr std::size_t CODE_AREA_SIZE = 0x800000;
	static constexpr std::size_t CODE_AREA_LIMIT = 0x7c0000;

	HashBucket() = default;
	~HashBucket() { clear(); }
	HashBucket(const HashBucket&) = delete;
	HashBucket& operator=(const HashBucket&) = delete;

	// The routine of the shape's hash key whose key words equal the shape's, or null.
	const VifUnpackBlock* find(const VifUnpackBlock& shape) const;
	// Appends the block to its key's chain. False (after an assertion report) when the longer
	// chain could not be allocated; the chain then stays as it was.
	bool add(const VifUnpackBlock& block);
	// Routines in the key's chain.
	std::uint32_t chainLength(std::uint16_t key) const;
	// Frees every chain.
	void clear();

	// Empties the unit's cache and rewinds its code area. For VIF1 it first lets the VU thread
	// finish what it has queued, since the thread may be running one of the routines.
	static void reset(int unit);

	// Tests: makes every later chain allocation fail, until called with false.
	static void FailAllocationsForTest(bool fail);

private:
	// Null: no routine yet, the same as a chain holding only its end marker.
	VifUnpackBlock* m_chains[KEY_COUNT] = {};
};
