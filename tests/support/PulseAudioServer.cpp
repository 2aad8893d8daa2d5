/*
 * Starts a PulseAudio daemon inside a temporary folder, waits until it is usable and takes it down
 * again. start() spawns the daemon, polls its socket, publishes the address in PULSE_SERVER, then
 * spawns a silent pacat client and polls the sink's latency through pactl(). m_pid and m_keepAlive
 * hold the two children, -1 meaning none, and stop() signals and reaps whichever are set. Because
 * PULSE_SERVER belongs to the whole process, two servers alive at once would compete for it.
 */
#include "PulseAudioServer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kvex::test
{
	namespace
	{
		constexpr auto StartTimeout = std::chrono::seconds(20);
		constexpr auto PollInterval = std::chrono::milliseconds(10);
		constexpr auto SettlePollInterval = std::chrono::milliseconds(50);
		// The sink's latency once it works in short steps.
		constexpr long long MaxSettledLatencyUs = 50000;

		void SetError(std::string* error, std::string text)
		{
			if (error)
				*error = std::move(text);
		}

		// Makes a real connection instead of looking for the socket file, because the file appears
		// at bind time, before the server listens.
		bool Accepts(const std::string& path)
		{
			const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
			if (fd < 0)
				return false;
			// Zeroed first, so the path stays terminated even when strncpy fills all the bytes it
			// is given.
			sockaddr_un address = {};
			address.sun_family = AF_UNIX;
			std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
			const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
			close(fd);
			return ok;
		}
	} // namespace

	PulseAudioServer::~PulseAudioServer()
	{
		stop();
	}

	std::string PulseAudioServer::Binary()
	{
		for (const char* path : {"/usr/bin/pulseaudio", "/bin/pulseaudio"})
		{
			if (access(path, X_OK) == 0)
				return path;
		}
		return {};
	}

	bool PulseAudioServer::start(std::string* error)
	{
		// A second start() replaces the running server, so no child is left without its pid being
		// kept.
		stop();
		const std::string binary = Binary();
		if (binary.empty())
		{
			SetError(error, "pulseaudio is not installed (Debian package pulseaudio)");
			return false;
		}

		const std::string runtime = m_dir.file("runtime");
		const std::string config = m_dir.file("config");
		mkdir(runtime.c_str(), 0700);
		mkdir(config.c_str(), 0700);
		const std::string socketPath = m_dir.file("native");

		// Our environment with the server's folders moved into the temporary one, so that it reads
		// and writes nothing of the user's.
		std::vector<std::string> env;
		for (char** e = environ; *e; e++)
		{
			const std::string entry = *e;
			// rfind(..., 0) == 0 is a prefix test. The old entries must go and not just be
			// followed by new ones, since a lookup in an environment with duplicates usually finds
			// the first.
			if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
				entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("PULSE_", 0) == 0)
				continue;
			env.push_back(entry);
		}
		env.push_back("HOME=" + m_dir.path());
		env.push_back("XDG_RUNTIME_DIR=" + runtime);
		env.push_back("XDG_CONFIG_HOME=" + config);
		std::vector<char*> envp;
		for (std::string& entry : env)
			envp.push_back(entry.data());
		envp.push_back(nullptr);

		const std::string nullSink = "module-null-sink sink_name=nul";
		const std::string native = "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1";
		const std::string logPath = m_dir.file("pulseaudio.log");
		const char* argv[] = {binary.c_str(), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
			"--disable-shm=yes", "--log-target=stderr", "-L", nullSink.c_str(), "-L", native.c_str(), nullptr};

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
		// File actions run in the order they were added: stdout is opened on the log first, then
		// stderr is made a copy of it, so both share one file offset.
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
		pid_t pid = -1;
		const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0)
		{
			SetError(error, std::string("posix_spawn() failed for pulseaudio: ") + std::strerror(rc));
			return false;
		}
		m_pid = pid;

		// One deadline covers both waits below, for the socket and for the sink, so start() polls
		// for about 20 seconds in total and not for 20 seconds each.
		const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
		while (!Accepts(socketPath))
		{
			int status = 0;
			// WNOHANG makes this a check without waiting. A match has also reaped the child, so
			// m_pid is reset at once; otherwise stop() would signal a pid that may by then belong
			// to another process.
			if (waitpid(m_pid, &status, WNOHANG) == m_pid)
			{
				m_pid = -1;
				SetError(error, "pulseaudio exited during start-up; see " + logPath);
				return false;
			}
			if (std::chrono::steady_clock::now() > deadline)
			{
				stop();
				SetError(error, "pulseaudio did not accept connections in time");
				return false;
			}
			std::this_thread::sleep_for(PollInterval);
		}
		// Must be set before the steps below: pacat inherits PULSE_SERVER through environ, and
		// pactl() builds its command from m_server.
		m_server = "unix:" + socketPath;
		setenv("PULSE_SERVER", m_server.c_str(), 1);

		// The null sink renders far ahead while nobody asks for a short latency, and a new stream
		// waits until that is played out. A client that keeps asking for 5 ms, connected for the
		// server's life, keeps the sink's steps short; its start-up render is waited out here once.
		const char* keepArgv[] = {"pacat", "--latency-msec=5", "--format=s16le", "--rate=48000", "--channels=2", nullptr};
		posix_spawn_file_actions_t keepActions;
		posix_spawn_file_actions_init(&keepActions);
		posix_spawn_file_actions_addopen(&keepActions, STDIN_FILENO, "/dev/zero", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&keepActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&keepActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		const int keepRc = posix_spawnp(&m_keepAlive, "pacat", &keepActions, nullptr, const_cast<char**>(keepArgv), environ);
		posix_spawn_file_actions_destroy(&keepActions);
		if (keepRc != 0)
		{
			// The pid is not dependable after a failed spawn, so it is reset before stop() looks
			// at it.
			m_keepAlive = -1;
			stop();
			SetError(error, std::string("posix_spawnp() failed for pacat: ") + std::strerror(keepRc));
			return false;
		}
		// A negative latency means that pactl gave no readable answer, which counts as not settled
		// yet and is tried again until the deadline.
		for (long long latency = SinkLatencyMicroseconds(); latency < 0 || latency > MaxSettledLatencyUs;
			 latency = SinkLatencyMicroseconds())
		{
			if (std::chrono::steady_clock::now() > deadline)
			{
				stop();
				SetError(error, "the null sink did not settle in time");
				return false;
			}
			std::this_thread::sleep_for(SettlePollInterval);
		}
		return true;
	}

	long long PulseAudioServer::SinkLatencyMicroseconds() const
	{
		const std::string sinks = pactl("list sinks");
		const std::size_t at = sinks.find("\tLatency: ");
		if (at == std::string::npos)
			return -1;
		// The 10 skips the searched text itself, a tab plus "Latency: ". atoll then reads the
		// digits and stops at the first other character.
		return std::atoll(sinks.c_str() + at + 10);
	}

	void PulseAudioServer::stop()
	{
		// The client ends before the server it is connected to. This block stands ahead of the
		// m_pid check so that pacat is reaped even when no server pid is held.
		if (m_keepAlive > 0)
		{
			kill(m_keepAlive, SIGTERM);
			int status = 0;
			while (waitpid(m_keepAlive, &status, 0) < 0 && errno == EINTR)
			{
			}
			m_keepAlive = -1;
		}
		if (m_pid <= 0)
			return;
		kill(m_pid, SIGTERM);
		int status = 0;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
		{
		}
		m_pid = -1;
		// Removes the variable only while it still names this server, so a value set by someone
		// else since then survives. The comparison needs m_server, which is therefore cleared
		// last.
		if (const char* current = std::getenv("PULSE_SERVER"); current && m_server == current)
			unsetenv("PULSE_SERVER");
		m_server.clear();
	}

	std::string PulseAudioServer::pactl(const std::string& arguments) const
	{
		// The command goes through a shell, so arguments may hold several words and are split
		// there.
		const std::string command = "PULSE_SERVER='" + m_server + "' pactl " + arguments + " 2>/dev/null";
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return {};
		std::string out;
		char buffer[4096];
		size_t got;
		while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			out.append(buffer, got);
		pclose(pipe);
		return out;
	}
} // namespace kvex::test
