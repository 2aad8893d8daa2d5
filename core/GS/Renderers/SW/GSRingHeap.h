#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// The allocator of the software renderer's draw records and their buffers. One thread allocates,
// in first-in order; any thread frees, in any order. Memory comes from a ring buffer split into
// four quarters: a quarter is reused only when every allocation that touched it has been freed,
// and the heap moves to a new, usually larger, buffer when the way ahead is still busy or a
// request is too big. An old buffer is freed by whoever releases its last allocation.
//
// Every allocation is an 8-byte back pointer to its buffer, then the caller's prefix, then the
// object. Releasing takes the prefix's address and the object's size plus the prefix size, which
// the caller keeps in its prefix.
class GSRingHeap
{
public:
	// Where buffers come from; tests inject failures through it. allocate returns memory aligned
	// to 64 bytes, or null.
	struct BufferAllocator
	{
		void* (*allocate)(size_t size);
		void (*free)(void* buffer, size_t size);
	};
	static const BufferAllocator DefaultAllocator;

	static constexpr uint32_t FirstShift = 14; // quarters of 16 KB, a 64 KB buffer
	// The heap stops doubling at 64 MB buffers: beyond that a busy ring gets a fresh buffer of the
	// same size.
	static constexpr uint32_t LargestDoublingShift = 24;
	static constexpr uint32_t MaxShift = 40;

	// Makes the first buffer. When it cannot be allocated, the next Reserve tries again.
	explicit GSRingHeap(const BufferAllocator& allocator = DefaultAllocator);
	~GSRingHeap();

	GSRingHeap(const GSRingHeap&) = delete;
	GSRingHeap& operator=(const GSRingHeap&) = delete;

	// Makes a fresh current buffer of the first size, dropping the hold on the old one. False when
	// it cannot be allocated; the heap then keeps what it had.
	bool CreateBuffer();

	// Room for size bytes at the given alignment (a mask: alignment - 1) after prefix bytes of the
	// caller's own. Returns the prefix's address, the object following it; null when no buffer
	// could be allocated, in which case the heap keeps its current buffer and stays usable.
	void* Reserve(size_t size, size_t alignMask, size_t prefix);

	// Frees an allocation from any thread: prefix as Reserve returned it, sizeWithPrefix the
	// object's size plus the prefix size.
	static void Release(void* prefix, size_t sizeWithPrefix);

	// Drops the heap's hold on its current buffer, which is freed when nothing else lives in it.
	void ReleaseBuffer();

	// A block with no bookkeeping of its own: its 8-byte prefix holds its size plus 8.
	void* ReserveBlock(size_t size, size_t alignMask);
	static void ReleaseBlock(void* block);

	// A reference-counted object in the heap. Its 8-byte prefix holds the object's size plus 8 and
	// the reference count. The holder that drops the last reference runs the destructor and
	// returns the memory; copies and drops may happen on any thread.
	template <typename T>
	class SharedPtr
	{
	public:
		SharedPtr() = default;
		SharedPtr(const SharedPtr& other)
			: m_object(other.m_object)
		{
			AddReference();
		}
		SharedPtr(SharedPtr&& other) noexcept
			: m_object(std::exchange(other.m_object, nullptr))
		{
		}
		// From a pointer to a derived record.
		template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
		SharedPtr(const SharedPtr<U>& other)
			: m_object(other.get())
		{
			AddReference();
		}
		~SharedPtr() { reset(); }

		SharedPtr& operator=(SharedPtr other) noexcept
		{
			std::swap(m_object, other.m_object);
			return *this;
		}

		void reset()
		{
			T* object = std::exchange(m_object, nullptr);
			if (!object)
				return;
			Prefix* prefix = PrefixOf(object);
			if (prefix->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
				return;
			const uint32_t size = prefix->sizeWithPrefix;
			object->~T();
			prefix->~Prefix();
			GSRingHeap::Release(prefix, size);
		}

		T* get() const { return m_object; }
		T* operator->() const { return m_object; }
		T& operator*() const { return *m_object; }
		explicit operator bool() const { return m_object != nullptr; }

		uint32_t use_count() const { return m_object ? PrefixOf(m_object)->references.load(std::memory_order_relaxed) : 0; }

	private:
		friend class GSRingHeap;

		struct Prefix
		{
			uint32_t sizeWithPrefix;
			std::atomic<uint32_t> references;
		};
		static_assert(sizeof(Prefix) == 8);

		explicit SharedPtr(T* adopted)
			: m_object(adopted)
		{
		}

		void AddReference()
		{
			if (m_object)
				PrefixOf(m_object)->references.fetch_add(1, std::memory_order_relaxed);
		}

		// The prefix lies in front of the whole object, which a base-class pointer may not point at.
		static Prefix* PrefixOf(T* object)
		{
			void* whole;
			if constexpr (std::is_polymorphic_v<T>)
				whole = dynamic_cast<void*>(object);
			else
				whole = object;
			return reinterpret_cast<Prefix*>(static_cast<uint8_t*>(whole) - sizeof(Prefix));
		}

		T* m_object = nullptr;
	};

	// Builds a T in the heap with a reference count of 1, 32-byte aligned at least. Empty when the
	// heap could not allocate.
	template <typename T, typename... Args>
	SharedPtr<T> MakeShared(Args&&... args)
	{
		using Prefix = typename SharedPtr<T>::Prefix;
		constexpr size_t alignment = alignof(T) > 32 ? alignof(T) : 32;
		void* memory = Reserve(sizeof(T), alignment - 1, sizeof(Prefix));
		if (!memory)
			return {};
		new (memory) Prefix{static_cast<uint32_t>(sizeof(T) + sizeof(Prefix)), 1};
		T* object = new (static_cast<uint8_t*>(memory) + sizeof(Prefix)) T(std::forward<Args>(args)...);
		return SharedPtr<T>(object);
	}

	// Inspection, for tests and statistics: the current buffer's size in bytes (0 without one)
	// and the live-allocation count of quarter q.
	size_t BufferSize() const;
	uint32_t QuarterCount(uint32_t q) const;

private:
	struct Buffer;

	Buffer* NewBuffer(uint32_t shift);
	static void DropHold(Buffer* buffer);
	void* Grow(size_t size, size_t alignMask, size_t prefix);
	static void* Commit(Buffer* buffer, size_t objectOffset, size_t size, size_t prefix, uint64_t quarters);

	Buffer* m_buffer = nullptr;
	const BufferAllocator* m_allocator;
};
