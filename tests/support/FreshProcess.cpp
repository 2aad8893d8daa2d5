#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvex::test
{
	namespace
	{
		// Set in the child, so that the same test body knows it is the one to run.
		constexpr const char* kChildMarker = "KVEX_TEST_FRESH_PROCESS";
	} // namespace

	FreshProcessOutcome RunInFreshProcess(const std::vector<std::pair<std::string, std::string>>& environment)
	{
		if (const char* marker = std::getenv(kChildMarker); marker && std::strcmp(marker, "1") == 0)
			return FreshProcessOutcome::Child;

		const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
		const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

		// The parent's environment with the given variables replaced.
		std::vector<std::string> variables;
		for (char** entry = environ; *entry; entry++)
		{
			const std::string text = *entry;
			const std::string name = text.substr(0, text.find('='));
			bool replaced = name == kChildMarker;
			for (const auto& [key, value] : environment)
				replaced = replaced || name == key;
			if (!replaced)
				variables.push_back(text);
		}
		for (const auto& [key, value] : environment)
			variables.push_back(key + "=" + value);
		variables.push_back(std::string(kChildMarker) + "=1");
		std::vector<char*> envp;
		for (std::string& variable : variables)
			envp.push_back(variable.data());
		envp.push_back(nullptr);

		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
		{
			ADD_FAILURE() << "pipe2() failed: " << std::strerror(errno);
			return FreshProcessOutcome::Failed;
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
		char program[] = "/proc/self/exe";
		std::string filterArgument = filter;
		char* argv[] = {program, filterArgument.data(), nullptr};
		pid_t pid = -1;
		const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		if (rc != 0)
		{
			close(fds[0]);
			ADD_FAILURE() << "posix_spawn() failed: " << std::strerror(rc);
			return FreshProcessOutcome::Failed;
		}

		std::string output;
		char buffer[4096];
		for (;;)
		{
			const ssize_t got = read(fds[0], buffer, sizeof(buffer));
			if (got > 0)
				output.append(buffer, static_cast<size_t>(got));
			else if (got == 0 || errno != EINTR)
				break;
		}
		close(fds[0]);
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		{
		}

		const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
		if (exitedCleanly && output.find("[  SKIPPED ] 1 test") != std::string::npos)
			return FreshProcessOutcome::Skipped;
		if (exitedCleanly && output.find("[  PASSED  ] 1 test.") != std::string::npos)
			return FreshProcessOutcome::Passed;
		ADD_FAILURE() << "the test failed in its fresh process (" << filter << "):\n" << output;
		return FreshProcessOutcome::Failed;
	}
} // namespace kvex::test
