/*
 * Runs a child process to its end and collects its output and wait status. RunProcess spawns the
 * child with both output streams on one pipe, reads that pipe to its end and only then reaps the
 * child. The order matters: a child that fills the pipe while nobody reads would block and never
 * exit.
 */
#include "ProcessRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvex::test
{
	bool ProcessRun::ExitedWith(int code) const
	{
		// WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal matches
		// no code.
		return started && WIFEXITED(status) && WEXITSTATUS(status) == code;
	}

	ProcessRun RunProcess(const std::vector<std::string>& arguments, const std::vector<std::string>* environment)
	{
		ProcessRun run;
		if (arguments.empty())
		{
			run.error = "no program given";
			return run;
		}

		// posix_spawn takes char* arrays ended by a null pointer, so the strings are copied to
		// writable storage that outlives the spawn call.
		std::vector<std::string> argumentCopies = arguments;
		std::vector<char*> argv;
		for (std::string& argument : argumentCopies)
			argv.push_back(argument.data());
		argv.push_back(nullptr);
		std::vector<std::string> environmentCopies;
		std::vector<char*> envp;
		if (environment)
		{
			environmentCopies = *environment;
			for (std::string& variable : environmentCopies)
				envp.push_back(variable.data());
			envp.push_back(nullptr);
		}

		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
		{
			run.error = std::string("pipe2() failed: ") + std::strerror(errno);
			return run;
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
		pid_t pid = -1;
		const bool searchPath = arguments[0].find('/') == std::string::npos;
		char** const env = environment ? envp.data() : environ;
		const int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env) :
									posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env);
		posix_spawn_file_actions_destroy(&actions);
		// The parent's write end must be closed before reading, or read() would never report the
		// end of the output.
		close(fds[1]);
		if (rc != 0)
		{
			close(fds[0]);
			run.error = std::string("posix_spawn() failed: ") + std::strerror(rc);
			return run;
		}
		run.started = true;

		char buffer[4096];
		for (;;)
		{
			const ssize_t got = read(fds[0], buffer, sizeof(buffer));
			if (got > 0)
				run.output.append(buffer, static_cast<size_t>(got));
			else if (got == 0 || errno != EINTR)
				break;
		}
		close(fds[0]);
		while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR)
		{
		}
		return run;
	}
} // namespace kvex::test
