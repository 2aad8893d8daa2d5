// DynamicHeapArray: aligned storage, contents kept across resizes, a refused allocation reported.

#include "AssertionCapture.h"

#include "common/HeapArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{
	TEST(DynamicHeapArray, ResizeKeepsWhatFitsZeroesTheRestAndStaysAligned)
	{
		DynamicHeapArray<std::uint64_t, 4096> array;
		EXPECT_TRUE(array.empty());
		// Grows, grows far, shrinks, then grows again. In the last step, from 2 to 9, elements 2
		// to 8 must read 0 and not values left from earlier sizes.
		for (const std::size_t count : {std::size_t{3}, std::size_t{5000}, std::size_t{2}, std::size_t{9}})
		{
			SCOPED_TRACE(count);
			const std::size_t before = array.size();
			// The offset of 100 keeps each written value apart from the zero expected in new
			// elements.
			for (std::size_t i = 0; i < before; i++)
				array[i] = i + 100;
			array.resize(count);
			ASSERT_EQ(array.size(), count);
			EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 4096, 0u);
			for (std::size_t i = 0; i < count; i++)
				ASSERT_EQ(array[i], i < before ? i + 100 : 0u) << i;
		}
		array.deallocate();
		EXPECT_EQ(array.data(), nullptr);
		EXPECT_EQ(array.size(), 0u);
	}

	TEST(DynamicHeapArray, ARefusedAllocationIsReportedAndChangesNothing)
	{
#if defined(__SANITIZE_ADDRESS__)
		GTEST_SKIP() << "the address sanitizer ends the process at an allocation too large instead of refusing it";
#endif
		kvex::test::AssertionCapture capture;
		DynamicHeapArray<unsigned char, 4096> array;
		array.resize(16);
		array[3] = 7;
		// With one-byte elements the count is also the byte count, so the request is too large for
		// any allocator without a multiplication overflowing first.
		array.resize(std::numeric_limits<std::size_t>::max() - 4096);
		ASSERT_EQ(capture.count(), 1u);
		EXPECT_EQ(capture.records()[0].message, "Memory allocation failed.");
		EXPECT_EQ(capture.records()[0].function, "DynamicHeapArray<unsigned char, 4096>::internal_resize");
		// The old block must still be in use, with its size and contents.
		EXPECT_EQ(array.size(), 16u);
		EXPECT_EQ(array[3], 7);
	}
} // namespace
