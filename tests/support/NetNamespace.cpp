/*
 * Puts a test process into a network namespace of its own and builds interfaces there by running
 * the ip program. Unavailable probes once whether that can work, Enter moves the calling process,
 * and the helpers then act on whatever namespace the process is in, so they belong after Enter.
 * They go through IpOrFail, which turns an ip error into a test failure.
 */
#include "NetNamespace.h"

#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kvex::test::NetNamespace
{
	std::optional<std::string> Unavailable()
	{
		// The static runs the probe on the first call and keeps its answer for the process. The
		// attempt happens in a forked child because unshare would move the caller itself.
		static const std::optional<std::string> reason = []() -> std::optional<std::string> {
			int pipeFds[2];
			if (pipe2(pipeFds, O_CLOEXEC) != 0)
				return std::string("pipe: ") + std::strerror(errno);
			const pid_t child = fork();
			if (child < 0)
			{
				close(pipeFds[0]);
				close(pipeFds[1]);
				return std::string("fork: ") + std::strerror(errno);
			}
			if (child == 0)
			{
				const int result = unshare(CLONE_NEWNET) == 0 ? 0 : errno;
				[[maybe_unused]] const ssize_t written = write(pipeFds[1], &result, sizeof(result));
				// _exit skips the exit handlers and stdio buffers the child inherited from the
				// parent.
				_exit(0);
			}
			// With the parent's write end closed, a child that dies before writing gives end of
			// file here instead of a read that waits forever.
			close(pipeFds[1]);
			int result = -1;
			const ssize_t got = read(pipeFds[0], &result, sizeof(result));
			close(pipeFds[0]);
			int status = 0;
			waitpid(child, &status, 0);
			if (got != sizeof(result))
				return std::string("the probe process did not answer");
			if (result != 0)
				return std::string("unshare(CLONE_NEWNET): ") + std::strerror(result);
			const ProcessRun ip = RunProcess({"ip", "-V"});
			if (!ip.started || !ip.ExitedWith(0))
				return std::string("the ip program (Debian's iproute2) cannot be run: ") + (ip.started ? ip.output : ip.error);
			return std::nullopt;
		}();
		return reason;
	}

	// error must not be null. A failure can leave the process already in the new namespace.
	bool Enter(const Options& options, std::string* error)
	{
		if (unshare(CLONE_NEWNET) != 0)
		{
			*error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
			return false;
		}
		if (!Ip({"link", "set", "lo", "up"}, error))
			return false;
		if (options.ownSysfs)
		{
			// The mounts are made private first, so the new /sys does not spread to the host. It
			// has to follow the network unshare, since sysfs shows the network namespace of the
			// process that mounts it.
			if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
				mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
			{
				*error = std::string("a sysfs of the namespace's own: ") + std::strerror(errno);
				return false;
			}
		}
		if (options.openPingGroupRange)
		{
			std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
			range << "0 2147483647\n";
			// The text may reach the kernel only when close flushes it, so the stream is checked
			// afterwards.
			range.close();
			if (!range)
			{
				*error = "cannot open net.ipv4.ping_group_range in the namespace";
				return false;
			}
		}
		return true;
	}

	bool Ip(const std::vector<std::string>& arguments, std::string* error)
	{
		std::vector<std::string> command{"ip"};
		command.insert(command.end(), arguments.begin(), arguments.end());
		const ProcessRun run = RunProcess(command);
		if (run.started && run.ExitedWith(0))
			return true;
		if (error)
		{
			*error = "ip";
			for (const std::string& argument : arguments)
				*error += " " + argument;
			*error += ": " + (run.started ? run.output : run.error);
		}
		return false;
	}

	namespace
	{
		// ADD_FAILURE does not end the test, so callers still have to look at the result.
		bool IpOrFail(const std::vector<std::string>& arguments)
		{
			std::string error;
			if (Ip(arguments, &error))
				return true;
			ADD_FAILURE() << error;
			return false;
		}
	} // namespace

	bool MakeVethPair(const std::string& name, const std::string& peer)
	{
		return IpOrFail({"link", "add", name, "type", "veth", "peer", "name", peer}) && SetUp(name) && SetUp(peer);
	}

	// The interface is left down; SetUp or AddAddress brings it up.
	bool MakeTap(const std::string& name)
	{
		return IpOrFail({"tuntap", "add", "dev", name, "mode", "tap"});
	}

	bool MakeBridge(const std::string& name)
	{
		return IpOrFail({"link", "add", name, "type", "bridge"}) && SetUp(name);
	}

	bool AddAddress(const std::string& interfaceName, const std::string& address)
	{
		return IpOrFail({"addr", "add", address, "dev", interfaceName}) && SetUp(interfaceName);
	}

	bool SetUp(const std::string& interfaceName)
	{
		return IpOrFail({"link", "set", interfaceName, "up"});
	}

	bool AddDefaultRoute(const std::string& gateway, const std::string& interfaceName)
	{
		return IpOrFail({"route", "add", "default", "via", gateway, "dev", interfaceName});
	}
} // namespace kvex::test::NetNamespace
