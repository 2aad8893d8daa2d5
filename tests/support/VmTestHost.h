#pragma once

#include "PostedCpuWork.h"

#include "core/VMManager/VMManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvex::test
{
	class FullscreenHarness;

	// The host a full front end would give the core, played by the test: work handed to
	// Host::RunOnCPUThread waits on a "CPU thread" queue that the test drains, and work posted with
	// MTGS::PostToGSThread waits on a "GS thread" queue that runs at the start of the next frame of
	// an attached harness (or when the test drains it; MTGS::WaitGS drains it too). The library's
	// own host keeps dropping CPU-thread work while none lives. One at a time.
	class VmTestHost
	{
	public:
		VmTestHost();
		~VmTestHost();
		VmTestHost(const VmTestHost&) = delete;
		VmTestHost& operator=(const VmTestHost&) = delete;

		std::size_t CpuTaskCount() { return m_cpu.Count(); }
		// Runs the CPU-thread work that waits, oldest first (work it posts waits for the next call).
		void RunCpuTasks() { m_cpu.RunAll(); }

		std::size_t GsTaskCount();
		// Runs the GS-thread work that waits, and what that work posts, until none is left.
		void RunGsTasks();

		// Front-end frames on the harness, each running the queued GS-thread work first; detached
		// again with the host.
		void Attach(FullscreenHarness& harness);

		// Runs on the posting thread each time GS-thread work is queued, before it waits (null: none):
		// where a test looks at what the poster holds.
		void OnGsPost(std::function<void()> observer) { m_onGsPost = std::move(observer); }

	private:
		PostedCpuWork m_cpu;
		std::mutex m_mutex;
		std::vector<std::function<void()>> m_gs;
		FullscreenHarness* m_harness = nullptr;
		std::function<void()> m_onGsPost;
	};
	// Stands in for the machine's boot while it lives: records every request and answers with the
	// queued answers in order, then with a failure carrying the error text.
	struct BootRecorder
	{
		std::vector<VMManager::VMBootParameters> requests;
		std::vector<std::int32_t> answers;
		std::string error = "No BIOS image was found.";

		BootRecorder();
		~BootRecorder();
		BootRecorder(const BootRecorder&) = delete;
		BootRecorder& operator=(const BootRecorder&) = delete;
	};
} // namespace kvex::test
