#include "common/Semaphore.h"

#include "common/Assertions.h"

#include <cerrno>

Threading::OsSemaphore::OsSemaphore()
{
	// A process-private semaphore starting at 0 is within every limit; should the system still
	// refuse it, waits on it would return at once, so it must not pass unnoticed.
	if (sem_init(&m_sem, 0, 0) != 0)
		KVEX_FAIL_MSG("Failed to create semaphore");
}

Threading::OsSemaphore::~OsSemaphore()
{
	sem_destroy(&m_sem);
}

void Threading::OsSemaphore::Release()
{
	sem_post(&m_sem);
}

void Threading::OsSemaphore::Acquire()
{
	// A signal delivered to the waiting thread interrupts the wait; it has not been released.
	while (sem_wait(&m_sem) != 0 && errno == EINTR)
	{
	}
}

void Threading::CountingSemaphore::Post()
{
	if (m_count.fetch_add(1) + 1 <= 0)
		m_sem.Release();
}

void Threading::CountingSemaphore::Wait()
{
	if (m_count.fetch_sub(1) <= 0)
		m_sem.Acquire();
}

bool Threading::CountingSemaphore::TryWait()
{
	std::int32_t count = m_count.load();
	while (count > 0)
	{
		if (m_count.compare_exchange_weak(count, count - 1))
			return true;
	}
	return false;
}
