#pragma once

#include <cstddef>

namespace kvex::test
{
	// Allocations and frees through the global operator new and delete of this test program so
	// far, together: a difference around a call shows that it allocated or freed memory.
	std::size_t AllocationCount();
} // namespace kvex::test
