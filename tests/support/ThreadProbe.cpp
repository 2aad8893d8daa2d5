/*
 * Reads the ids, names and states of this process's threads from /proc/self/task. Each call reads
 * afresh, so an answer may be out of date once it is returned.
 */
#include "ThreadProbe.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

pid_t ThreadProbe::CurrentThreadId()
{
	return static_cast<pid_t>(syscall(SYS_gettid));
}

char ThreadProbe::State(pid_t tid)
{
	std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
	const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	// The state follows the name, which is in parentheses and may hold spaces.
	const std::size_t close = text.rfind(')');
	// Skips the parenthesis and a space: "12 (a) b) S 1" gives 'S'.
	return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

void ThreadProbe::WaitUntilSleeping(pid_t tid)
{
	// The thread must be one that will sleep; '?' keeps the loop going too.
	while (State(tid) != 'S')
		std::this_thread::yield();
}

std::map<std::string, pid_t> ThreadProbe::ThreadsByName()
{
	std::map<std::string, pid_t> threads;
	DIR* dir = opendir("/proc/self/task");
	if (!dir)
		return threads;
	while (dirent* entry = readdir(dir))
	{
		if (entry->d_name[0] == '.')
			continue;
		std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
		std::string name;
		std::getline(comm, name);
		// Of threads sharing a name, the one listed last remains.
		threads[name] = static_cast<pid_t>(std::stoi(entry->d_name));
	}
	closedir(dir);
	return threads;
}
