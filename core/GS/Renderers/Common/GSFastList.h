#pragma once

#include "common/Assertions.h"
#include "common/Logging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// A doubly linked list kept in one array and addressed by 16-bit indices, for the lists that are
// walked, reordered and trimmed on every draw (the texture pool, the texture cache's lists).
//
// Node 0 is the sentinel: the list is circular through it, so linking never tests for null and
// index 0 never names an element (InsertFront answers 0 for "not inserted"). Free indices wait on a
// stack held behind the nodes in the same 64-byte aligned block. The capacity starts at 4 and
// doubles, to 65,535 once it has reached 32,768, so a list holds at most 65,534 elements. Indices
// stay valid while the list grows; elements are copied bytewise when it does.
template <typename T>
class FastList
{
	static_assert(std::is_trivially_copyable_v<T>, "FastList moves its elements with memcpy");

	struct Node
	{
		T value;
		uint16_t next;
		uint16_t prev;
	};

public:
	static constexpr uint16_t InitialCapacity = 4;
	static constexpr uint16_t MaxCapacity = 65535;
	static constexpr uint16_t MaxSize = MaxCapacity - 1;

	// Walks the elements from the front; Index() names the current node.
	template <bool Const>
	class BasicIterator
	{
	public:
		using List = std::conditional_t<Const, const FastList, FastList>;
		using Reference = std::conditional_t<Const, const T&, T&>;

		BasicIterator(List* list, uint16_t index)
			: m_list(list)
			, m_index(index)
		{
		}

		Reference operator*() const { return (*m_list)[m_index]; }
		BasicIterator& operator++()
		{
			m_index = m_list->Next(m_index);
			return *this;
		}
		bool operator==(const BasicIterator& other) const { return m_index == other.m_index; }
		uint16_t Index() const { return m_index; }

	private:
		List* m_list;
		uint16_t m_index;
	};
	using Iterator = BasicIterator<false>;
	using ConstIterator = BasicIterator<true>;

	FastList() { Allocate(InitialCapacity); }
	~FastList() { std::free(m_block); }

	FastList(const FastList&) = delete;
	FastList& operator=(const FastList&) = delete;

	uint16_t Size() const { return m_count; }
	uint16_t Capacity() const { return m_capacity; }
	bool Empty() const { return m_count == 0; }

	// Links a copy of value in at the front and answers its index. Answers 0 and changes nothing
	// when the list cannot grow: at 65,534 elements (a programming error, reported as an
	// assertion) or when memory runs out.
	uint16_t InsertFront(const T& value)
	{
		if (m_count + 1 >= m_capacity && !Grow())
			return 0;
		const uint16_t index = m_free[m_count++];
		Node& node = m_nodes[index];
		std::memcpy(static_cast<void*>(&node.value), &value, sizeof(T));
		LinkAfterSentinel(index);
		return index;
	}

	// Unlinks the element at index and frees the index.
	void Erase(uint16_t index)
	{
		Unlink(index);
		m_free[--m_count] = index;
	}

	// Iterator form: answers the iterator of the element that followed.
	Iterator Erase(Iterator it)
	{
		const uint16_t next = Next(it.Index());
		Erase(it.Index());
		return Iterator(this, next);
	}

	void MoveToFront(uint16_t index)
	{
		Unlink(index);
		LinkAfterSentinel(index);
	}

	// An empty list of capacity 4 in fresh storage, as after construction.
	void Reset()
	{
		std::free(m_block);
		m_block = nullptr;
		Allocate(InitialCapacity);
	}

	T& operator[](uint16_t index) { return m_nodes[index].value; }
	const T& operator[](uint16_t index) const { return m_nodes[index].value; }

	// The first and last elements' indices, 0 when the list is empty.
	uint16_t First() const { return m_nodes ? m_nodes[0].next : 0; }
	uint16_t Last() const { return m_nodes ? m_nodes[0].prev : 0; }
	// The neighbours of an element, 0 past either end.
	uint16_t Next(uint16_t index) const { return m_nodes[index].next; }
	uint16_t Prev(uint16_t index) const { return m_nodes[index].prev; }

	T& Front() { return m_nodes[First()].value; }
	T& Back() { return m_nodes[Last()].value; }

	Iterator begin() { return Iterator(this, First()); }
	Iterator end() { return Iterator(this, 0); }
	ConstIterator begin() const { return ConstIterator(this, First()); }
	ConstIterator end() const { return ConstIterator(this, 0); }

private:
	static constexpr size_t BlockAlignment = 64;

	static size_t BlockBytes(uint32_t capacity)
	{
		const size_t bytes = capacity * sizeof(Node) + (capacity - 1) * sizeof(uint16_t);
		return (bytes + BlockAlignment - 1) & ~(BlockAlignment - 1);
	}

	// Takes a block of the given capacity for an empty list. Without memory the list stays empty
	// with capacity 0 and the next insertion tries again.
	void Allocate(uint16_t capacity)
	{
		m_count = 0;
		m_capacity = 0;
		m_nodes = nullptr;
		m_free = nullptr;
		void* block = std::aligned_alloc(BlockAlignment, BlockBytes(capacity));
		if (!block)
		{
			Logging::InfoErrorPrintf("FastList: no memory for %u nodes.", capacity);
			return;
		}
		Adopt(block, capacity);
		std::memset(static_cast<void*>(&m_nodes[0]), 0, sizeof(Node));
		for (uint16_t i = 1; i < capacity; i++)
			m_free[i - 1] = i;
	}

	void Adopt(void* block, uint16_t capacity)
	{
		m_block = block;
		m_capacity = capacity;
		m_nodes = static_cast<Node*>(block);
		m_free = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + capacity * sizeof(Node));
	}

	bool Grow()
	{
		if (!m_nodes)
		{
			Allocate(InitialCapacity);
			return m_nodes != nullptr;
		}
		if (m_capacity == MaxCapacity)
		{
			ReportAssertionFailure(__FILE__, __LINE__, __PRETTY_FUNCTION__,
				"FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore.");
			return false;
		}
		const uint16_t oldCapacity = m_capacity;
		const uint16_t newCapacity = oldCapacity >= 32768 ? MaxCapacity : static_cast<uint16_t>(oldCapacity * 2);
		void* block = std::aligned_alloc(BlockAlignment, BlockBytes(newCapacity));
		if (!block)
		{
			Logging::InfoErrorPrintf("FastList: no memory to grow to %u nodes.", newCapacity);
			return false;
		}
		Node* oldNodes = m_nodes;
		uint16_t* oldFree = m_free;
		void* oldBlock = m_block;
		Adopt(block, newCapacity);
		std::memcpy(static_cast<void*>(m_nodes), oldNodes, oldCapacity * sizeof(Node));
		std::memcpy(m_free, oldFree, (oldCapacity - 1) * sizeof(uint16_t));
		for (uint32_t i = oldCapacity; i < newCapacity; i++)
			m_free[i - 1] = static_cast<uint16_t>(i);
		std::free(oldBlock);
		return true;
	}

	void LinkAfterSentinel(uint16_t index)
	{
		Node& node = m_nodes[index];
		const uint16_t first = m_nodes[0].next;
		node.prev = 0;
		node.next = first;
		m_nodes[first].prev = index;
		m_nodes[0].next = index;
	}

	void Unlink(uint16_t index)
	{
		Node& node = m_nodes[index];
		m_nodes[node.prev].next = node.next;
		m_nodes[node.next].prev = node.prev;
	}

	void* m_block = nullptr;
	Node* m_nodes = nullptr;
	uint16_t* m_free = nullptr;
	uint16_t m_capacity = 0;
	uint16_t m_count = 0;
};
