// The block list and its jump map: binary searches, equal starts, and the rel32 displacements
// written into generated code as blocks come and go.

#include "core/x86/BaseblockEx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
	// A small stand-in for a code area: jumps point into it, blocks start in it.
	struct CodeArea
	{
		std::array<std::uint8_t, 256> bytes{};

		std::uint64_t At(std::size_t offset) const { return reinterpret_cast<std::uint64_t>(bytes.data() + offset); }
		std::int32_t Displacement(std::size_t offset) const
		{
			std::int32_t value;
			std::memcpy(&value, bytes.data() + offset, sizeof(value));
			return value;
		}
		// Where the rel32 field at `offset` leads.
		std::uint64_t Target(std::size_t offset) const { return At(offset) + 4 + static_cast<std::int64_t>(Displacement(offset)); }
	};

	TEST(BaseBlockIndex, FindLastIndexSearchesForTheLastStartAtOrBelowPc)
	{
		BaseBlockIndex index;
		EXPECT_EQ(index.FindLastIndex(0x100), -1);
		index.AddBlock(0x100, 0x1000);
		for (const std::uint32_t pc : {0x0u, 0x100u, 0xFFFFFFFFu})
			EXPECT_EQ(index.FindLastIndex(pc), 0) << std::hex << pc;
		index.AddBlock(0x200, 0x2000);
		const std::pair<std::uint32_t, int> cases[] = {{0x50, 0}, {0x1FC, 0}, {0x200, 1}, {0x300, 1}};
		for (const auto& [pc, expected] : cases)
			EXPECT_EQ(index.FindLastIndex(pc), expected) << std::hex << pc;
	}

	TEST(BaseBlockIndex, EqualStartsKeepBothNewerLast)
	{
		BaseBlockIndex index;
		index.AddBlock(0x300, 0x3000);
		index.AddBlock(0x100, 0x1000);
		index.AddBlock(0x100, 0x1111);
		index.AddBlock(0x200, 0x2000);
		ASSERT_EQ(index.blocks.Count(), 4);
		const std::uint64_t order[] = {0x1000, 0x1111, 0x2000, 0x3000};
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(index.blocks[i].fnptr, order[i]) << i;
		EXPECT_EQ(index.FindLastIndex(0x100), 1);
		EXPECT_EQ(index.blocks[1].size, 0u);
		EXPECT_EQ(index.blocks[1].x86size, 0u);
	}

	TEST(BaseBlockIndex, JumpGoesToStubThenBlockThenStubAgain)
	{
		CodeArea code;
		BaseBlockIndex index;
		index.recompiler = code.At(200);
		const std::size_t jump = 10;

		index.LinkJump(0x400, code.At(jump));
		EXPECT_EQ(code.Target(jump), code.At(200));
		// The displacement is counted from the end of the field.
		EXPECT_EQ(code.Displacement(jump), 200 - static_cast<std::int32_t>(jump + 4));

		index.AddBlock(0x400, code.At(64));
		EXPECT_EQ(code.Target(jump), code.At(64));

		// A second jump to an existing block is linked straight to it.
		index.LinkJump(0x400, code.At(30));
		EXPECT_EQ(code.Target(30), code.At(64));

		index.RemoveRange(0, 0);
		EXPECT_EQ(index.blocks.Count(), 0);
		EXPECT_EQ(code.Target(jump), code.At(200));
		EXPECT_EQ(code.Target(30), code.At(200));
		// The entries stay until reset, so a new block for the address repairs them again.
		EXPECT_EQ(index.links.count(0x400), 2u);
		index.AddBlock(0x400, code.At(96));
		EXPECT_EQ(code.Target(jump), code.At(96));

		index.Reset();
		EXPECT_TRUE(index.links.empty());
		EXPECT_EQ(index.blocks.Count(), 0);
	}

	TEST(BaseBlockIndex, JumpInsideABlockGoesToTheStub)
	{
		CodeArea code;
		BaseBlockIndex index;
		index.recompiler = code.At(200);
		index.AddBlock(0x1000, code.At(64));
		index.LinkJump(0x1008, code.At(20));
		EXPECT_EQ(code.Target(20), code.At(200));
	}

	TEST(BaseBlockIndex, RemoveRangeMovesLaterRecordsDownAndOnlyRepointsRemovedStarts)
	{
		CodeArea code;
		BaseBlockIndex index;
		index.recompiler = code.At(200);
		for (std::uint32_t i = 0; i < 5; i++)
			index.AddBlock(0x100 * (i + 1), code.At(100 + i * 8));
		index.LinkJump(0x200, code.At(0));
		index.LinkJump(0x400, code.At(4));
		index.LinkJump(0x500, code.At(8));
		index.RemoveRange(1, 3);
		ASSERT_EQ(index.blocks.Count(), 2);
		EXPECT_EQ(index.blocks[0].startpc, 0x100u);
		EXPECT_EQ(index.blocks[1].startpc, 0x500u);
		EXPECT_EQ(code.Target(0), code.At(200));
		EXPECT_EQ(code.Target(4), code.At(200));
		EXPECT_EQ(code.Target(8), code.At(132));
	}

	TEST(BaseBlockIndex, StartsWithRoomForTheBootBurstAndGrowsAtCountPlusOne)
	{
		BaseBlockIndex index;
		EXPECT_EQ(index.blocks.Capacity(), BaseBlockIndex::INITIAL_RESERVE);
		const std::int32_t reserve = BaseBlockIndex::INITIAL_RESERVE;
		for (std::int32_t i = 0; i < reserve - 1; i++)
			index.AddBlock(static_cast<std::uint32_t>(i) * 4, i);
		EXPECT_EQ(index.blocks.Capacity(), reserve);
		// count + 1 >= capacity: this insertion grows first.
		index.AddBlock(0, 0xABC);
		EXPECT_EQ(index.blocks.Capacity(), reserve + BaseBlockInfoArray::GROWTH);
		EXPECT_EQ(index.blocks.Count(), reserve);
		EXPECT_EQ(index.blocks[0].fnptr, 0u);
		EXPECT_EQ(index.blocks[1].fnptr, 0xABCu);
		EXPECT_EQ(index.blocks[reserve - 1].startpc, static_cast<std::uint32_t>(reserve - 2) * 4);

		// From empty, the first insertion allocates one growth step.
		BaseBlockIndex empty(0);
		empty.AddBlock(0x10, 1);
		EXPECT_EQ(empty.blocks.Capacity(), BaseBlockInfoArray::GROWTH);
		BaseBlockIndex small(BaseBlockInfoArray::GROWTH);
		for (std::int32_t i = 0; i < BaseBlockInfoArray::GROWTH - 1; i++)
			small.AddBlock(static_cast<std::uint32_t>(i), i);
		EXPECT_EQ(small.blocks.Capacity(), BaseBlockInfoArray::GROWTH);
		small.AddBlock(0xFFFF0, 1);
		EXPECT_EQ(small.blocks.Capacity(), 2 * BaseBlockInfoArray::GROWTH);
	}
} // namespace
