/*
 * Chooses host processors for the emulator's threads, and pins or releases those threads when the
 * setting or the VM's state calls for a change. The host's layout is read once and reduced to one
 * processor per core, fastest first. ApplyThreadPinning deals that list out from the front to the
 * EE, VU and GS threads and offers the rest of the GS thread's cluster to software-renderer
 * workers. The workers' list crosses threads and so has a mutex, while the ordered list is fixed
 * after its single build and is read without one.
 */
#include "core/VMManager/VMManager.h"

#include "common/Logging.h"
#include "common/Threading.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/MTGS.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VU/VUThread.h"

#include <cpuinfo.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace
{
	// Replaces the cpuinfo reading when set. It has to be set before the first BuildProcessorList
	// call, because the list is not built a second time.
	std::optional<VMManager::HostTopology> s_testTopology;
	std::once_flag s_listOnce;
	std::vector<std::uint32_t> s_orderedProcessors;
	// The cluster of each entry of the ordered list.
	std::vector<std::uint32_t> s_orderedClusters;
	// Written by the pinning on the CPU thread, read by the software renderer on the GS thread.
	std::mutex s_softwareRendererMutex;
	std::vector<std::uint32_t> s_softwareRendererProcessors;
	bool s_pinningActive = false;
	// The CPU thread, as pinning last found it; every pinning call comes from it.
	Threading::ThreadRef s_cpuThread;

	VMManager::HostTopology ReadHostTopology()
	{
		VMManager::HostTopology topology = {};
		if (!cpuinfo_initialize())
			return topology;
		topology.initialized = true;
		topology.cores = cpuinfo_get_cores_count();
		topology.clusters = cpuinfo_get_clusters_count();
		const std::uint32_t count = cpuinfo_get_processors_count();
		for (std::uint32_t i = 0; i < count; i++)
		{
			const cpuinfo_processor* processor = cpuinfo_get_processor(i);
			if (!processor)
				continue;
			topology.processors.push_back({static_cast<std::uint32_t>(processor->linux_id), processor->smt_id,
				processor->cluster ? processor->cluster->cluster_id : 0,
				processor->core ? processor->core->frequency : 0});
		}
		return topology;
	}

	void BuildOrderedList()
	{
		const VMManager::HostTopology topology = s_testTopology ? *s_testTopology : ReadHostTopology();
		if (!topology.initialized)
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "cpuinfo_initialize() failed");
			return;
		}
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "Processor count: {} cores, {} processors, {} clusters",
			topology.cores, topology.processors.size(), topology.clusters);

		std::vector<VMManager::HostProcessor> cores;
		for (const VMManager::HostProcessor& processor : topology.processors)
		{
			// Taking SMT sibling 0 alone leaves one entry per physical core, so two pinned threads
			// do not end up sharing a core.
			if (processor.smt_id == 0)
				cores.push_back(processor);
		}
		// Fastest first, with ties left in topology order: processors 0-3 at 1.8 GHz, 4-6 at 2.4
		// and 7 at 3.0 come out as 7, 4, 5, 6, 0, 1, 2, 3.
		std::stable_sort(cores.begin(), cores.end(),
			[](const VMManager::HostProcessor& a, const VMManager::HostProcessor& b) { return a.frequency > b.frequency; });

		std::string text = "Ordered processor list: ";
		for (std::size_t i = 0; i < cores.size(); i++)
		{
			s_orderedProcessors.push_back(cores[i].linux_id);
			s_orderedClusters.push_back(cores[i].cluster);
			text += fmt::format("{}{}", i ? ", " : "", cores[i].linux_id);
		}
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "{}", text);
	}

	void Unpin(const Threading::ThreadRef& thread)
	{
		if (!thread.IsEmpty())
			thread.SetAffinity(0);
	}

	void UnpinAll()
	{
		Unpin(MTGS::GetThreadRef());
		Unpin(vu1Thread.GetThreadRef());
		Unpin(s_cpuThread);
		std::lock_guard lock(s_softwareRendererMutex);
		s_softwareRendererProcessors.clear();
	}

	// The logged mask has one bit set, so processor 5 gives 0x20. From 64 up it is 0, since
	// shifting a 64-bit value that far is undefined.
	void Pin(const Threading::ThreadRef& thread, const char* name, std::uint32_t processor)
	{
		if (!thread.IsEmpty())
			thread.PinToProcessor(processor);
		// The mask form of the line, for processors a 64-bit mask can name.
		const std::uint64_t mask = processor < 64 ? (std::uint64_t{1} << processor) : 0;
		Logging::WriteFormatted(
			LogLevel::Info, ConsoleColour::Default, "  {} thread is on processor {} (0x{:x})", name, processor, mask);
	}
} // namespace

void VMManager::SetHostTopologyForTest(HostTopology topology)
{
	s_testTopology = std::move(topology);
}

const std::vector<std::uint32_t>& VMManager::BuildProcessorList()
{
	// A failed topology read uses up the one run too: the list then stays empty and later calls
	// return it as it is.
	std::call_once(s_listOnce, BuildOrderedList);
	return s_orderedProcessors;
}

// Hands out a copy made under the lock, so a later pinning change cannot alter the list a caller
// is walking.
std::vector<std::uint32_t> VMManager::SoftwareRendererProcessors()
{
	BuildProcessorList();
	std::lock_guard lock(s_softwareRendererMutex);
	return s_softwareRendererProcessors;
}

bool VMManager::IsThreadPinningActive()
{
	return s_pinningActive;
}

void VMManager::ApplyThreadPinning()
{
	RecordVMNeighbourCall("VMManager::ApplyThreadPinning", CurrentConfig.EnableThreadPinning);
	const bool want = CurrentState() != VMState::Shutdown && CurrentConfig.EnableThreadPinning;
	if (want == s_pinningActive)
		return;
	s_pinningActive = want;

	const std::vector<std::uint32_t>& list = BuildProcessorList();
	if (list.empty())
		return;
	if (!want)
	{
		UnpinAll();
		return;
	}

	s_cpuThread = Threading::ThreadRef::ForCallingThread();
	const bool vuThread = CurrentConfig.Speedhacks.vuThread;
	const std::size_t needed = vuThread ? 3 : 2;
	if (list.size() < needed)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Insufficient processors for thread pinning.");
		UnpinAll();
		return;
	}

	const std::uint32_t ee = list[0];
	const std::uint32_t vu = list[1];
	// Without a VU thread the GS thread moves up to the second core. For the order 7, 4, 5, 6 it
	// gets 5 with a VU thread and 4 without; in the second case the line below prints 4 for VU as
	// well.
	const std::size_t gsIndex = vuThread ? 2 : 1;
	const std::uint32_t gs = list[gsIndex];
	Logging::WriteFormatted(
		LogLevel::Info, ConsoleColour::White, "Processor order assignment: EE={}, VU={}, GS={}", ee, vu, gs);
	Pin(s_cpuThread, "EE", ee);
	if (vuThread)
		Pin(vu1Thread.GetThreadRef(), "VU", vu);
	else
		Unpin(vu1Thread.GetThreadRef());
	Pin(MTGS::GetThreadRef(), "GS", gs);

	// Software-renderer workers stay next to the GS thread: a worker in another cluster would
	// wait on memory the GS thread's cluster holds.
	std::vector<std::uint32_t> softwareRenderer;
	const std::uint32_t gsCluster = s_orderedClusters[gsIndex];
	for (std::size_t i = needed; i < list.size(); i++)
	{
		// The search ends at the first processor of another cluster. With the GS thread on 5 and
		// 4-6 forming one cluster, 6 is kept and the next entry, 0, stops the loop.
		if (s_orderedClusters[i] != gsCluster)
		{
			if (Logging::HighestActiveLevel() >= LogLevel::Warning)
			{
				Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
					"  Only using {} SW threads, processor {} is in cluster {}, but the GS thread is in cluster {}",
					softwareRenderer.size(), list[i], s_orderedClusters[i], gsCluster);
			}
			break;
		}
		softwareRenderer.push_back(list[i]);
	}
	// Locked just for the move: the list is built beforehand so that a reader does not wait on the
	// logging above.
	std::lock_guard lock(s_softwareRendererMutex);
	s_softwareRendererProcessors = std::move(softwareRenderer);
}
