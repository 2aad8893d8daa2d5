#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The program's global operator new and delete, counting each call. The array, sized and
// nothrow forms reach these through the standard library's defaults.
namespace
{
	std::atomic<std::size_t> s_count{0};
} // namespace

std::size_t kvex::test::AllocationCount()
{
	return s_count.load();
}

void* operator new(std::size_t size)
{
	s_count++;
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
	if (p)
		s_count++;
	std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	operator delete(p);
}
