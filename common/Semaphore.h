#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>

struct SemaphoreTestAccess;

namespace Threading
{
	// A kernel semaphore, count 0 at creation.
	class OsSemaphore
	{
	public:
		OsSemaphore();
		~OsSemaphore();

		OsSemaphore(const OsSemaphore&) = delete;
		OsSemaphore& operator=(const OsSemaphore&) = delete;

		void Release();
		void Acquire();

	private:
		friend struct ::SemaphoreTestAccess;

		sem_t m_sem;
	};

	// A semaphore that enters the kernel only when a thread has to block or be woken.
	class CountingSemaphore
	{
	public:
		void Post();
		void Wait();
		// Takes a post when one is there; never blocks.
		bool TryWait();

	private:
		friend struct ::SemaphoreTestAccess;

		OsSemaphore m_sem;
		// Positive: posts not yet taken; negative: minus the threads blocked or about to block.
		std::atomic<std::int32_t> m_count{0};
	};
} // namespace Threading
