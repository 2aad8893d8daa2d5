#include "common/Threading.h"

#include "common/Assertions.h"

#include <memory>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace
{
	using ThreadFunction = std::function<void()>;

	// The processors the process was started on (all of them unless it was launched restricted,
	// by taskset or a cgroup), taken before main, when no thread has been pinned yet. Releasing a
	// pinned thread gives it back this set: widening it to every processor of the machine would
	// undo the restriction the process was launched with.
	const cpu_set_t s_start_affinity = [] {
		cpu_set_t set;
		if (sched_getaffinity(0, sizeof(set), &set) != 0)
		{
			for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
				CPU_SET(cpu, &set);
		}
		return set;
	}();
} // namespace

Threading::Thread::Thread() = default;

Threading::Thread::~Thread()
{
	if (m_started)
	{
		KVEX_FAIL_MSG("Thread should be detached or joined at destruction");
		// Let it run to its end and release itself; never take the process down with it.
		pthread_detach(m_thread);
	}
}

bool Threading::Thread::Start(std::function<void()> func)
{
	if (m_started)
	{
		KVEX_FAIL_MSG("Can't start an already-started thread");
		// Going on would lose the only handle of the running thread: let it release itself.
		pthread_detach(m_thread);
		m_started = false;
	}

	// The new thread owns the box once it exists; until then (and on failure) it is ours.
	auto box = std::make_unique<ThreadFunction>(std::move(func));

	pthread_attr_t attr;
	if (pthread_attr_init(&attr) != 0)
		return false;
	if (m_stack_size != 0)
		pthread_attr_setstacksize(&attr, m_stack_size);
	const int result = pthread_create(&m_thread, &attr, &EntryTrampoline, box.get());
	pthread_attr_destroy(&attr);
	if (result != 0)
		return false;

	box.release();
	m_started = true;
	return true;
}

void* Threading::Thread::EntryTrampoline(void* arg)
{
	std::unique_ptr<ThreadFunction> box(static_cast<ThreadFunction*>(arg));
	(*box)();
	return nullptr;
}

void Threading::Thread::Join()
{
	if (!m_started)
	{
		KVEX_FAIL_MSG("Can't join without a thread");
		return;
	}

	if (pthread_join(m_thread, nullptr) != 0)
		KVEX_FAIL_MSG("pthread_join() for thread join failed");

	m_started = false;
}

Threading::ThreadRef::ThreadRef(ThreadRef&& other) noexcept
	: m_tid(other.m_tid)
	, m_cpu_clock(other.m_cpu_clock)
{
	other.m_tid = 0;
	other.m_cpu_clock = 0;
}

Threading::ThreadRef& Threading::ThreadRef::operator=(ThreadRef&& other) noexcept
{
	return Reset(std::move(other));
}

Threading::ThreadRef Threading::ThreadRef::TakeFrom(ThreadRef& other)
{
	return ThreadRef(std::move(other));
}

Threading::ThreadRef& Threading::ThreadRef::Reset(ThreadRef&& other)
{
	if (this != &other)
	{
		m_tid = other.m_tid;
		m_cpu_clock = other.m_cpu_clock;
		other.m_tid = 0;
		other.m_cpu_clock = 0;
	}
	return *this;
}

Threading::ThreadRef Threading::ThreadRef::ForCallingThread()
{
	// The CPU clock is taken now, while the thread certainly exists; it names the kernel thread,
	// so reading it after the thread has ended fails instead of touching freed thread data.
	ThreadRef ref;
	clockid_t clock;
	if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
		return ref;

	ref.m_tid = gettid();
	ref.m_cpu_clock = clock;
	return ref;
}

std::uint64_t Threading::ThreadRef::CpuTimeTicks() const
{
	if (IsEmpty())
		return 0;

	timespec ts;
	if (clock_gettime(m_cpu_clock, &ts) != 0)
		return 0;

	return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool Threading::ThreadRef::SetAffinity(std::uint64_t processor_mask) const
{
	if (IsEmpty())
		return false;

	cpu_set_t set;
	CPU_ZERO(&set);
	if (processor_mask == 0)
	{
		// Every processor the process may use, including those past the 64 a mask can name.
		set = s_start_affinity;
	}
	else
	{
		for (int cpu = 0; cpu < 64; cpu++)
		{
			if (processor_mask & (std::uint64_t{1} << cpu))
				CPU_SET(cpu, &set);
		}
	}

	// By kernel thread id rather than pthread_t: the referenced thread may have ended.
	return sched_setaffinity(m_tid, sizeof(set), &set) == 0;
}

bool Threading::ThreadRef::PinToProcessor(std::uint32_t processor) const
{
	if (IsEmpty() || processor >= CPU_SETSIZE)
		return false;
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(processor, &set);
	return sched_setaffinity(m_tid, sizeof(set), &set) == 0;
}

void Threading::NameCurrentThread(std::string_view name)
{
	// The kernel keeps 15 bytes and refuses anything longer; cut before a UTF-8 continuation
	// byte so the stored name stays valid text.
	constexpr std::size_t MAX_LENGTH = 15;
	std::size_t length = name.size();
	if (length > MAX_LENGTH)
	{
		length = MAX_LENGTH;
		while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
			length--;
	}

	const std::string truncated(name.substr(0, length));
	pthread_setname_np(pthread_self(), truncated.c_str());
}

std::uint64_t Threading::CycleCounterFrequency()
{
	return 1000000000ull;
}
