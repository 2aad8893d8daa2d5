#include "FifoBait.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvex::test
{
	FifoBait::FifoBait(std::string path, std::string bytes) : m_path(std::move(path)), m_bytes(std::move(bytes))
	{
		m_made = mkfifo(m_path.c_str(), 0600) == 0;
		if (!m_made)
			return;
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
	}

	bool FifoBait::Untouched()
	{
		if (!m_writer.joinable())
			return false;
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
		return got == m_bytes;
	}
} // namespace kvex::test
