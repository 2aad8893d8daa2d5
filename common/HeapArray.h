#pragma once

#include "common/Assertions.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// The element type's name in the report of a failed allocation; a type that is reported on
// names itself with a specialisation.
template <typename T>
inline constexpr const char* HeapArrayElementName = "T";
template <>
inline constexpr const char* HeapArrayElementName<unsigned char> = "unsigned char";

// A heap array of trivially copyable elements whose storage starts at a multiple of
// `Alignment`. Resizing keeps the elements as far as they fit; new ones are zero. A failed
// allocation is reported as an assertion failure and leaves the array as it was.
template <typename T, std::size_t Alignment>
class DynamicHeapArray
{
	static_assert(std::is_trivially_copyable_v<T>);
	static_assert(Alignment >= alignof(T) && (Alignment & (Alignment - 1)) == 0);

public:
	DynamicHeapArray() = default;
	~DynamicHeapArray() { deallocate(); }
	DynamicHeapArray(const DynamicHeapArray&) = delete;
	DynamicHeapArray& operator=(const DynamicHeapArray&) = delete;

	T* data() { return m_data; }
	const T* data() const { return m_data; }
	std::size_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	T* begin() { return m_data; }
	T* end() { return m_data + m_size; }
	T& operator[](std::size_t i) { return m_data[i]; }
	const T& operator[](std::size_t i) const { return m_data[i]; }

	void resize(std::size_t count) { internal_resize(count); }

	void deallocate()
	{
		std::free(m_data);
		m_data = nullptr;
		m_size = 0;
	}

private:
	void internal_resize(std::size_t count)
	{
		if (count == m_size)
			return;
		if (count == 0)
		{
			deallocate();
			return;
		}
		const std::size_t bytes = count * sizeof(T);
		T* const fresh = bytes / sizeof(T) == count
							 ? static_cast<T*>(std::aligned_alloc(Alignment, (bytes + Alignment - 1) & ~(Alignment - 1)))
							 : nullptr;
		if (!fresh)
		{
			const std::string function =
				std::string("DynamicHeapArray<") + HeapArrayElementName<T> + ", " + std::to_string(Alignment) + ">::internal_resize";
			ReportAssertionFailure(__FILE__, __LINE__, function.c_str(), "Memory allocation failed.");
			return;
		}
		const std::size_t kept = std::min(count, m_size);
		if (kept)
			std::memcpy(fresh, m_data, kept * sizeof(T));
		std::memset(static_cast<void*>(fresh + kept), 0, (count - kept) * sizeof(T));
		std::free(m_data);
		m_data = fresh;
		m_size = count;
	}

	T* m_data = nullptr;
	std::size_t m_size = 0;
};
