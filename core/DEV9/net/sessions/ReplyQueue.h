#pragma once

#include "common/Logging.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

// The lock-free queue through which the internal servers and the sessions hand replies to the
// thread that delivers them: any thread may push, exactly one thread pops. It is a singly linked
// list that always ends in one empty node. A push takes the tail with one atomic exchange (which
// orders the producers), fills the node it took and links it, and only then sets the node's ready
// flag; a pop takes the head node only once it is ready, so a pop that meets a half-done push
// finds the queue empty.
template <typename T>
class ReplyQueue
{
public:
	ReplyQueue()
		: m_head(new Node())
		, m_tail(m_head)
	{
	}

	// Frees what is left, after saying so: owners are expected to drain their queue first.
	~ReplyQueue()
	{
		if (m_head != m_tail.load(std::memory_order_acquire))
			Logging::InfoErrorPrintf("DEV9: Queue not empty");
		while (m_head != m_tail.load(std::memory_order_acquire))
		{
			if (!Pop())
				std::this_thread::yield();
		}
		delete m_head;
	}

	ReplyQueue(const ReplyQueue&) = delete;
	ReplyQueue& operator=(const ReplyQueue&) = delete;

	void Push(T value)
	{
		Node* empty = new Node();
		Node* node = m_tail.exchange(empty, std::memory_order_acq_rel);
		node->value = std::move(value);
		node->next = empty;
		if (m_pushHook)
			m_pushHook();
		node->ready.store(true, std::memory_order_release);
	}

	// The oldest element whose push is complete, or nothing.
	std::optional<T> Pop()
	{
		Node* node = m_head;
		if (!node->ready.load(std::memory_order_acquire))
			return std::nullopt;
		std::optional<T> value(std::move(node->value));
		m_head = node->next;
		delete node;
		return value;
	}

	// Runs inside every later push, between linking its node and setting the ready flag: tests
	// hold a push half done with it. Set it before any push.
	void SetPushHookForTest(std::function<void()> hook) { m_pushHook = std::move(hook); }

private:
	struct Node
	{
		std::atomic<bool> ready{false};
		Node* next = nullptr;
		T value{};
	};

	// Only the consuming thread moves the head.
	Node* m_head;
	std::atomic<Node*> m_tail;
	std::function<void()> m_pushHook;
};
