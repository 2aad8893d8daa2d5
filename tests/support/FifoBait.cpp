#include "FifoBait.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvex::test
{
	FifoBait::FifoBait(std::string path, std::string bytes) : m_path(std::move(path)), m_bytes(std::move(bytes))
	{
		m_made = mkfifo(m_path.c_str(), 0600) == 0;
		if (!m_made)
			return;
		// The events are queued by the thread that opens or closes, before its call returns, so
		// whatever the code under test did is in the queue when it is back in the test.
		m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (m_watch < 0 || inotify_add_watch(m_watch, m_path.c_str(), IN_OPEN | IN_CLOSE) < 0)
		{
			m_made = false;
			return;
		}
		// The open waits for the first reader. The bytes fit the pipe's buffer, so the writes never
		// wait; a reader that already left makes them fail instead of raising SIGPIPE.
		m_writer = std::thread([this]() {
			sigset_t pipe;
			sigemptyset(&pipe);
			sigaddset(&pipe, SIGPIPE);
			pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
			const int fd = open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
			if (fd < 0)
				return;
			for (std::size_t at = 0; at < m_bytes.size();)
			{
				const ssize_t n = write(fd, m_bytes.data() + at, m_bytes.size() - at);
				if (n <= 0)
					break;
				at += static_cast<std::size_t>(n);
			}
			close(fd);
		});
	}

	FifoBait::~FifoBait()
	{
		if (m_writer.joinable())
			Untouched();
		if (m_watch >= 0)
			close(m_watch);
	}

	bool FifoBait::Untouched()
	{
		if (!m_writer.joinable())
			return false;
		// The writer's own open only ends once a reader came, so any event yet was another reader.
		alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
		const bool seen = read(m_watch, events, sizeof(events)) > 0;
		// Opened without waiting for a writer: the writer may be gone already, after another
		// reader took its bytes. With this reader there, a writer still waiting gets through, so
		// the join ends either way.
		const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		m_writer.join();
		if (fd < 0)
			return false;
		std::string got;
		char buffer[256];
		for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
			got.append(buffer, static_cast<std::size_t>(n));
		close(fd);
		return !seen && got == m_bytes;
	}
} // namespace kvex::test
