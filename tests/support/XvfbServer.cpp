#include "XvfbServer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvex::test
{
	namespace
	{
		// Descriptor number the server writes its display number to.
		constexpr int kDisplayFd = 3;
		constexpr int kStartTimeoutMs = 20000;

		void SetError(std::string* error, std::string text)
		{
			if (error)
				*error = std::move(text);
		}
	} // namespace

	XvfbServer::~XvfbServer()
	{
		stop();
	}

	bool XvfbServer::start(std::string* error, const std::string& screen)
	{
		stop();

		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
		{
			SetError(error, std::string("pipe2() failed: ") + std::strerror(errno));
			return false;
		}

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// The write end reaches the server on the agreed number without close-on-exec (glibc
		// clears the flag also when the pipe end already sits on that number).
		posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

		const std::string fdText = std::to_string(kDisplayFd);
		const char* argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
			"tcp", "-noreset", nullptr};
		pid_t pid = -1;
		const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		if (rc != 0)
		{
			close(fds[0]);
			SetError(error, std::string("posix_spawnp() failed for Xvfb: ") + std::strerror(rc));
			return false;
		}
		m_pid = pid;

		// The server writes "N\n" once it accepts connections.
		std::string number;
		for (;;)
		{
			pollfd pfd = {fds[0], POLLIN, 0};
			const int ready = poll(&pfd, 1, kStartTimeoutMs);
			if (ready <= 0)
				break;
			char c;
			const ssize_t got = read(fds[0], &c, 1);
			if (got <= 0 || c == '\n')
				break;
			number.push_back(c);
		}
		close(fds[0]);

		if (number.empty())
		{
			stop();
			SetError(error, "Xvfb did not report a display");
			return false;
		}
		m_display = ":" + number;
		return true;
	}

	void XvfbServer::stop()
	{
		if (m_pid <= 0)
			return;
		kill(m_pid, SIGTERM);
		int status = 0;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
		{
		}
		m_pid = -1;
		m_display.clear();
	}
} // namespace kvex::test
