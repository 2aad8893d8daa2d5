#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The program's global operator new and delete, counting each call. Every unaligned form is
// replaced here: under the address sanitizer a form left out would come from the sanitizer and
// not pair with the others (stable_sort's nothrow buffer freed through the plain delete, say).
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

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
	s_count++;
	return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size)
{
	return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
	return operator new(size, tag);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
	operator delete(p);
}

void operator delete[](void* p) noexcept
{
	operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
	operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
	operator delete(p);
}
