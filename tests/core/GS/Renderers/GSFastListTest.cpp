/*
 * Tests FastList, a doubly linked list whose elements are named by 16-bit node indices, with node
 * 0 as the sentinel that ends every walk. The tests cover index reuse, growth up to the 16-bit
 * limit, refusal beyond it, and a long random run against std::list. What they rely on throughout
 * is that an element keeps its index while others are inserted, moved or erased and while the
 * storage grows.
 */
#include "core/GS/Renderers/Common/GSFastList.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <vector>

using kvex::test::AssertionCapture;

namespace
{
	// The elements front to back, walked both ways; a broken link shows as a difference.
	template <typename T>
	std::vector<T> Elements(const FastList<T>& list)
	{
		std::vector<T> forward;
		for (const T& value : list)
			forward.push_back(value);
		std::vector<T> backward;
		// Index 0 is the sentinel and ends the walk. Inserting at the beginning turns the backward
		// order round, so both vectors must be equal.
		for (uint16_t i = list.Last(); i != 0; i = list.Prev(i))
			backward.insert(backward.begin(), list[i]);
		EXPECT_EQ(forward, backward);
		EXPECT_EQ(forward.size(), list.Size());
		return forward;
	}
} // namespace

TEST(FastList, EmptyListIsTheSentinelAlone)
{
	FastList<int> list;
	EXPECT_EQ(list.Size(), 0);
	EXPECT_TRUE(list.Empty());
	// The capacity counts the sentinel's node, which leaves room for three elements.
	EXPECT_EQ(list.Capacity(), 4);
	EXPECT_EQ(list.First(), 0);
	EXPECT_EQ(list.Last(), 0);
	EXPECT_EQ(list.begin(), list.end());
	// Node 0 starts the block, which is 64-byte aligned.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(&list[0]) % 64, 0u);
}

TEST(FastList, InsertsAtTheFrontAndTakesIndicesFromTheStack)
{
	FastList<int> list;
	EXPECT_EQ(list.InsertFront(10), 1);
	EXPECT_EQ(list.InsertFront(20), 2);
	EXPECT_EQ(list.InsertFront(30), 3);
	EXPECT_EQ(Elements(list), (std::vector<int>{30, 20, 10}));
	// Three elements and the sentinel fill the four nodes exactly, so nothing has grown yet.
	EXPECT_EQ(list.Capacity(), 4);

	// A freed index is the next one handed out.
	list.Erase(2);
	EXPECT_EQ(Elements(list), (std::vector<int>{30, 10}));
	EXPECT_EQ(list.InsertFront(40), 2);
	list.MoveToFront(1);
	EXPECT_EQ(Elements(list), (std::vector<int>{10, 40, 30}));
	EXPECT_EQ(list.Front(), 10);
	EXPECT_EQ(list.Back(), 30);

	auto it = list.begin();
	++it;
	// Erase returns the iterator after the removed element: 40 goes from 10, 40, 30 and the
	// iterator stands on 30.
	it = list.Erase(it);
	EXPECT_EQ(*it, 30);
	EXPECT_EQ(Elements(list), (std::vector<int>{10, 30}));

	list.Reset();
	EXPECT_TRUE(list.Empty());
	EXPECT_EQ(list.Capacity(), 4);
	// Reset also restores the order of free indices, so numbering starts at 1 again.
	EXPECT_EQ(list.InsertFront(5), 1);
}

TEST(FastList, GrowsByDoublingTo65535AndKeepsIndices)
{
	FastList<uint32_t> list;
	std::vector<uint16_t> indices;
	std::map<uint32_t, uint16_t> capacityAtSize; // size before the insertion -> capacity after it
	uint16_t lastCapacity = list.Capacity();
	for (uint32_t i = 0; i < FastList<uint32_t>::MaxSize; i++)
	{
		// The value is derived from the insertion number, so each index can be checked against its
		// element after all the growth.
		const uint16_t index = list.InsertFront(i * 7);
		ASSERT_NE(index, 0) << "insertion " << i;
		indices.push_back(index);
		if (list.Capacity() != lastCapacity)
		{
			capacityAtSize[i] = list.Capacity();
			lastCapacity = list.Capacity();
		}
	}
	// Growth comes when an insertion would use the last free node: at size capacity - 1.
	const std::map<uint32_t, uint16_t> expected = {{3, 8}, {7, 16}, {15, 32}, {31, 64}, {63, 128}, {127, 256},
		{255, 512}, {511, 1024}, {1023, 2048}, {2047, 4096}, {4095, 8192}, {8191, 16384}, {16383, 32768},
		{32767, 65535}};
	EXPECT_EQ(capacityAtSize, expected);
	// The last step cannot double, as 65536 does not fit in 16 bits. It stops at 65535 nodes, one
	// of them the sentinel.
	EXPECT_EQ(list.Size(), 65534);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(&list[0]) % 64, 0u);
	// Every index still names the element it was given for.
	for (uint32_t i = 0; i < indices.size(); i++)
		ASSERT_EQ(list[indices[i]], i * 7) << "index " << indices[i];
	// Front to back is newest to oldest.
	EXPECT_EQ(list.Front(), (FastList<uint32_t>::MaxSize - 1) * 7u);
	EXPECT_EQ(list.Back(), 0u);
}

TEST(FastList, AFullListReportsAndRefusesTheInsertion)
{
	FastList<uint16_t> list;
	for (uint32_t i = 0; i < FastList<uint16_t>::MaxSize; i++)
		ASSERT_NE(list.InsertFront(static_cast<uint16_t>(i)), 0);

	AssertionCapture capture;
	// 0 is the sentinel's index, never an element's, so it can stand for a refused insertion.
	EXPECT_EQ(list.InsertFront(0xBEEF), 0);
	ASSERT_EQ(capture.count(), 1u);
	EXPECT_EQ(capture.messages()[0], "FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore.");
	EXPECT_NE(capture.records()[0].function.find("Grow"), std::string::npos);

	// Nothing changed, and the list still works: after one removal there is room again.
	EXPECT_EQ(list.Size(), 65534);
	EXPECT_EQ(list.Capacity(), 65535);
	EXPECT_EQ(list.Front(), 65533);
	EXPECT_EQ(list.Back(), 0);
	// The last element is the oldest, and its freed node is all the next insertion needs, so no
	// second report appears.
	list.Erase(list.Last());
	EXPECT_NE(list.InsertFront(0xBEEF), 0);
	EXPECT_EQ(list.Front(), 0xBEEF);
	EXPECT_EQ(capture.count(), 1u);
}

TEST(FastList, RandomOperationsMatchStdList)
{
	const uint32_t seed = std::random_device{}();
	// The seed differs on each run and is printed with a failure, so that the sequence can be
	// repeated.
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	FastList<uint64_t> list;
	std::list<uint64_t> reference;
	std::map<uint64_t, uint16_t> indexOf; // value -> node index
	std::map<uint64_t, std::list<uint64_t>::iterator> positionOf;
	std::vector<uint64_t> values; // live values, for picking one at random
	uint64_t next = 1;

	for (int step = 0; step < 40000; step++)
	{
		const uint32_t op = rng() % 10;
		// About half of the steps insert, three in ten erase and two in ten move. Even 40000
		// insertions would stay below the 65534 limit, so an index of 0 is an error here.
		if (values.empty() || op < 5)
		{
			const uint64_t value = next++;
			const uint16_t index = list.InsertFront(value);
			ASSERT_NE(index, 0);
			reference.push_front(value);
			indexOf[value] = index;
			positionOf[value] = reference.begin();
			values.push_back(value);
		}
		else
		{
			const size_t pick = rng() % values.size();
			const uint64_t value = values[pick];
			if (op < 8)
			{
				list.Erase(indexOf[value]);
				reference.erase(positionOf[value]);
				indexOf.erase(value);
				positionOf.erase(value);
				// The last value fills the gap, which avoids shifting the vector. Its order does
				// not matter, since it only serves random picks.
				values[pick] = values.back();
				values.pop_back();
			}
			else
			{
				list.MoveToFront(indexOf[value]);
				// Splicing moves the node without invalidating its iterator, so positionOf stays
				// right, just as indexOf does for the FastList.
				reference.splice(reference.begin(), reference, positionOf[value]);
			}
		}
		// Comparing walks the whole list both ways, so it is done only now and then, and once more
		// after the loop.
		if (step % 997 == 0)
		{
			ASSERT_EQ(Elements(list), std::vector<uint64_t>(reference.begin(), reference.end())) << "step " << step;
		}
	}
	ASSERT_EQ(Elements(list), std::vector<uint64_t>(reference.begin(), reference.end()));
	for (const auto& [value, index] : indexOf)
		ASSERT_EQ(list[index], value);
}
