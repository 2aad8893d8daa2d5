#include "VulkanTestEnvironment.h"

#include <cerrno>
#include <dlfcn.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The driver and the layer keep some memory of their own until the process ends; their leaks are
// not this project's. They stay loaded (see PinDriverLibraries) so that the reports can name them.
// (The renderer probe's drivers need no entry: kept loaded, their globals still reach what they
// hold at exit, so the leak check finds nothing of theirs.)
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
	return "leak:libvulkan_lvp.so\nleak:libVkLayer_khronos_validation.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Neither the loader, the driver nor the layer is built with the thread sanitizer: it sees only
// the locks they take through the C library, not their atomics, and reports their own threads'
// orderly hand-overs as races. What they do among themselves is not this project's to check.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_suppressions()
{
	return "called_from_lib:libvulkan_lvp.so\n"
		   "called_from_lib:libVkLayer_khronos_validation.so\n"
		   "race:libvulkan.so.1\nrace:libvulkan_lvp.so\nrace:libVkLayer_khronos_validation.so\n"
		   "mutex:libvulkan.so.1\nmutex:libvulkan_lvp.so\nmutex:libVkLayer_khronos_validation.so\n";
}
#endif

namespace kvex::test
{
	void PinDriverLibraries()
	{
		// The loader and EGL load these per instance or display and unload them at its end. A
		// library that is absent here is simply not loaded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
		for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
			dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
	}

	void PinProbedDriverLibraries()
	{
		PinDriverLibraries();
#if defined(__SANITIZE_ADDRESS__)
		// Without VK_ICD_FILENAMES (a program that is no VulkanTest) the loader tries every
		// installed driver and implicit layer; EGL brings Mesa's software driver.
		for (const char* name : {"libvulkan.so.1", "libvulkan_intel.so", "libvulkan_intel_hasvk.so",
				 "libvulkan_radeon.so", "libVkLayer_MESA_device_select.so", "libEGL.so.1", "libEGL_mesa.so.0",
				 "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
			dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
	}

	namespace
	{
		// How long a sync marker may take to come round the log pipe. It takes microseconds; only
		// a dead reader runs into this.
		constexpr auto kSyncTimeout = std::chrono::seconds(30);
		constexpr char kMarkerStart = '\x1e';
		constexpr const char* kStopMarker = "\x1estop\n";

		// The process-wide part: the environment variables, the private folder and the log pipe.
		//
		// The layer opens its log file with truncation at every vkCreateInstance, so a plain file
		// would lose what an earlier instance of the same test reported. The log is therefore a
		// named pipe that a thread of ours drains into memory. To know that everything written
		// before a point has arrived, a marker line is written into the same pipe and awaited.
		class Environment
		{
		public:
			static Environment& Get()
			{
				static Environment environment;
				return environment;
			}

			// Empty when ready; otherwise why not.
			const std::string& Failure() const { return m_failure; }
			const std::string& LogFolder() const { return m_logFolder; }

			// Everything the layer wrote before this call and not taken yet.
			std::string Take()
			{
				std::unique_lock lock(m_mutex);
				const uint64_t marker = ++m_markersSent;
				// Written unlocked: a full pipe waits for the reader, which needs the lock.
				lock.unlock();
				const std::string line = kMarkerStart + std::to_string(marker) + "\n";
				if (write(m_pipe, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
					return "validation watch: writing a marker into the log pipe failed: " + std::string(std::strerror(errno));
				lock.lock();
				if (!m_arrived.wait_for(lock, kSyncTimeout, [&] { return m_markersSeen >= marker; }))
					return "validation watch: the log pipe's reader did not answer";
				std::string text = std::move(m_pending);
				m_pending.clear();
				return text;
			}

		private:
			Environment()
			{
				if (access(kLavapipeIcdFile, R_OK) != 0)
				{
					m_failure = "skip";
					return;
				}
				if (access(kValidationLayerManifest, R_OK) != 0)
				{
					m_failure = std::string("the Khronos validation layer (") + kValidationLayerManifest +
								") is missing; install vulkan-validationlayers";
					return;
				}

				const char* base = std::getenv("TMPDIR");
				std::string folder = std::string((base && *base) ? base : "/tmp") + "/kvex-vulkan-XXXXXX";
				// mkdtemp makes the folder 0700, which XDG_RUNTIME_DIR must be.
				if (!mkdtemp(folder.data()) || chmod(folder.c_str(), 0700) != 0)
				{
					m_failure = "cannot make the private runtime folder under " + folder;
					return;
				}
				m_folder = folder;
				m_logFolder = folder + "/logs";
				std::filesystem::create_directory(m_logFolder);

				const std::string pipePath = folder + "/validation.pipe";
				// Read and write: the pipe then always has a writer, so reads never see its end,
				// and the markers go in through the same descriptor.
				if (mkfifo(pipePath.c_str(), 0600) != 0 || (m_pipe = open(pipePath.c_str(), O_RDWR | O_CLOEXEC)) < 0)
				{
					m_failure = "cannot make the validation log pipe " + pipePath + ": " + std::strerror(errno);
					return;
				}

				const std::string settingsPath = folder + "/vk_layer_settings.txt";
				std::ofstream settings(settingsPath);
				settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
						 << "khronos_validation.log_filename = " << pipePath << "\n"
						 << "khronos_validation.report_flags = error,warn,perf\n";
				settings.close();
				if (!settings)
				{
					m_failure = "cannot write " + settingsPath;
					return;
				}

				setenv("VK_ICD_FILENAMES", kLavapipeIcdFile, 1);
				setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
				setenv("VK_LAYER_SETTINGS_PATH", settingsPath.c_str(), 1);
				setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);

				PinDriverLibraries();
				m_reader = std::thread([this] { ReadPipe(); });
			}

			~Environment()
			{
				if (m_reader.joinable())
				{
					if (write(m_pipe, kStopMarker, std::strlen(kStopMarker)) > 0)
						m_reader.join();
					else
						m_reader.detach();
				}
				// The descriptor stays open: an instance still alive at exit may yet write, and a
				// pipe without a reader would raise SIGPIPE.
				if (!m_folder.empty())
				{
					std::error_code ec;
					std::filesystem::remove_all(m_folder, ec);
				}
			}

			// Appends what arrives to the pending text, removing markers and counting them.
			void ReadPipe()
			{
				std::string partial;
				char buffer[4096];
				for (;;)
				{
					const ssize_t got = read(m_pipe, buffer, sizeof(buffer));
					if (got < 0 && errno == EINTR)
						continue;
					if (got <= 0)
						return;
					partial.append(buffer, static_cast<size_t>(got));

					std::lock_guard lock(m_mutex);
					size_t start = 0;
					for (;;)
					{
						const size_t marker = partial.find(kMarkerStart, start);
						if (marker == std::string::npos)
						{
							m_pending.append(partial, start);
							partial.clear();
							break;
						}
						const size_t end = partial.find('\n', marker);
						if (end == std::string::npos)
						{
							// The rest of the marker is still on its way.
							m_pending.append(partial, start, marker - start);
							partial.erase(0, marker);
							break;
						}
						m_pending.append(partial, start, marker - start);
						const std::string body = partial.substr(marker + 1, end - marker - 1);
						if (body == "stop")
							return;
						m_markersSeen = std::max<uint64_t>(m_markersSeen, std::strtoull(body.c_str(), nullptr, 10));
						m_arrived.notify_all();
						start = end + 1;
					}
				}
			}

			std::string m_failure;
			std::string m_folder;
			std::string m_logFolder;
			int m_pipe = -1;
			std::thread m_reader;

			std::mutex m_mutex;
			std::condition_variable m_arrived;
			std::string m_pending;
			uint64_t m_markersSent = 0;
			uint64_t m_markersSeen = 0;
		};
	} // namespace

	void VulkanTest::SetUp()
	{
		Environment& environment = Environment::Get();
		if (environment.Failure() == "skip")
			GTEST_SKIP() << "lavapipe's ICD file " << kLavapipeIcdFile << " is missing; install mesa-vulkan-drivers";
		ASSERT_TRUE(environment.Failure().empty()) << environment.Failure();

		const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string(info->test_suite_name()) + "." + info->name();
		for (char& c : name)
		{
			if (c == '/')
				c = '_';
		}
		m_logPath = environment.LogFolder() + "/" + name + ".log";
		std::ofstream(m_logPath, std::ios::trunc);

		// What earlier tests of this process left behind is theirs, not this test's.
		environment.Take();
		m_watching = true;
	}

	void VulkanTest::TearDown()
	{
		if (!m_watching)
			return;
		const std::string messages = TakeValidationMessages();
		if (!messages.empty())
			ADD_FAILURE() << "The validation layer reported (" << m_logPath << "):\n" << messages;
		m_watching = false;
	}

	std::string VulkanTest::TakeValidationMessages()
	{
		if (!m_watching)
			return std::string();
		std::string messages = Environment::Get().Take();
		if (!messages.empty())
			std::ofstream(m_logPath, std::ios::app) << messages;
		return messages;
	}
} // namespace kvex::test
