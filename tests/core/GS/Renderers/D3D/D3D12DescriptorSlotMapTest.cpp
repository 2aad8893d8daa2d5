// The free-slot map of the fixed descriptor heaps: lowest slot first, slots given back reused
// first, counts that are not a multiple of the block size, and indices past the count.

#include "core/GS/Renderers/DX12/D3D12DescriptorSlotMap.h"

#include <gtest/gtest.h>

TEST(D3D12DescriptorSlotMap, HandsOutEverySlotOnceLowestFirst)
{
	for (const uint32_t count : {1u, 63u, 64u, 1000u, 1024u, 1500u, 2048u})
	{
		SCOPED_TRACE(count);
		D3D12DescriptorSlotMap map;
		map.Reset(count);
		for (uint32_t i = 0; i < count; i++)
			ASSERT_EQ(map.Take(), i);
		// Bits past the count in the last block are taken: nothing outside the heap comes out.
		EXPECT_EQ(map.Take(), std::nullopt);
		EXPECT_FALSE(map.IsFree(count));
	}
}

TEST(D3D12DescriptorSlotMap, SlotsGivenBackAreTakenFirst)
{
	D3D12DescriptorSlotMap map;
	map.Reset(4096);
	for (uint32_t i = 0; i < 2000; i++)
		ASSERT_TRUE(map.Take());
	map.Give(5);
	map.Give(1500);
	EXPECT_TRUE(map.IsFree(5));
	EXPECT_EQ(map.Take(), 5u);
	EXPECT_EQ(map.Take(), 1500u);
	EXPECT_EQ(map.Take(), 2000u);

	// An index past the count was never handed out: giving it back changes nothing.
	D3D12DescriptorSlotMap small;
	small.Reset(10);
	for (uint32_t i = 0; i < 10; i++)
		ASSERT_TRUE(small.Take());
	small.Give(10);
	small.Give(1023);
	small.Give(0xFFFFFFFFu);
	EXPECT_EQ(small.Take(), std::nullopt);

	// A reset frees everything again; a cleared map has nothing.
	small.Reset(10);
	EXPECT_EQ(small.Take(), 0u);
	small.Clear();
	EXPECT_EQ(small.Take(), std::nullopt);
	EXPECT_EQ(small.Count(), 0u);
}
