// Thread pinning on real threads, read back with pthread_getaffinity_np, over a processor
// topology the test describes. The ordered list is built once per process, so each test runs in a
// fresh process of its own.

#include "common/Threading.h"
#include "core/Config/OlvixConfig.h"
#include "core/VMManager/VMManager.h"

#include "FreshProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <fmt/format.h>

#include <set>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	std::set<int> Affinity(pthread_t thread)
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		std::set<int> cpus;
		if (pthread_getaffinity_np(thread, sizeof(set), &set) != 0)
			return cpus;
		for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		{
			if (CPU_ISSET(cpu, &set))
				cpus.insert(cpu);
		}
		return cpus;
	}

	std::set<int> HostProcessors()
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		sched_getaffinity(0, sizeof(set), &set);
		std::set<int> cpus;
		for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		{
			if (CPU_ISSET(cpu, &set))
				cpus.insert(cpu);
		}
		return cpus;
	}

	TEST(ThreadPinning, OrderedListAssignmentClustersAndUnpinning)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		const std::set<int> host = HostProcessors();
		if (host.size() < 3)
			GTEST_SKIP() << "needs three processors to pin to";
		std::vector<int> ids(host.begin(), host.end());

		// Two clusters: the fast one holds the first two host processors (and their SMT siblings,
		// which the list leaves out), the slow one the rest.
		VMManager::HostTopology topology = {true, 0, 2, {}};
		for (std::size_t i = 0; i < ids.size(); i++)
		{
			const bool fast = i < 2;
			topology.processors.push_back({static_cast<std::uint32_t>(ids[i]), 0, fast ? 0u : 1u,
				fast ? 4'000'000'000ull - i : 2'000'000'000ull - i});
		}
		topology.processors.push_back({4000, 1, 0, 4'000'000'000ull});
		topology.cores = static_cast<std::uint32_t>(ids.size());
		VMManager::SetHostTopologyForTest(topology);

		const OlvixConfig saved = CurrentConfig;
		LogCapture log;
		const std::vector<std::uint32_t>& list = VMManager::BuildProcessorList();
		ASSERT_EQ(list.size(), ids.size());
		for (std::size_t i = 0; i < ids.size(); i++)
			EXPECT_EQ(list[i], static_cast<std::uint32_t>(ids[i]));
		EXPECT_TRUE(log.contains(fmt::format("Processor count: {} cores, {} processors, 2 clusters", ids.size(), ids.size() + 1)))
			<< log.text();
		EXPECT_TRUE(log.contains(fmt::format("Ordered processor list: {}, {}, {}", ids[0], ids[1], ids[2]))) << log.text();
		// Built once: the same list object, no second log.
		EXPECT_EQ(&VMManager::BuildProcessorList(), &list);

		// With the VU thread: EE, VU and GS on the first three.
		VMManager::RunStateForTest().state = VMState::Running;
		CurrentConfig.EnableThreadPinning = true;
		CurrentConfig.Speedhacks.vuThread = true;
		{
			LogCapture withVu;
			VMManager::ApplyThreadPinning();
			EXPECT_TRUE(withVu.contains(
				fmt::format("Processor order assignment: EE={}, VU={}, GS={}", ids[0], ids[1], ids[2])))
				<< withVu.text();
			EXPECT_EQ(Affinity(pthread_self()), std::set<int>{ids[0]});
		}
		VMManager::RunStateForTest().state = VMState::Shutdown;
		VMManager::ApplyThreadPinning();
		EXPECT_EQ(Affinity(pthread_self()), host);
		EXPECT_TRUE(VMManager::SoftwareRendererProcessors().empty());

		// Without the VU thread: EE and GS on the fast cluster, the slow cluster left out of the
		// software renderer's list with the warning.
		VMManager::RunStateForTest().state = VMState::Running;
		CurrentConfig.Speedhacks.vuThread = false;
		LogCapture pinned;
		VMManager::ApplyThreadPinning();
		EXPECT_TRUE(VMManager::IsThreadPinningActive());
		EXPECT_TRUE(pinned.contains(fmt::format("Processor order assignment: EE={}, VU={}, GS={}", ids[0], ids[1], ids[1])))
			<< pinned.text();
		EXPECT_TRUE(pinned.contains(fmt::format("  EE thread is on processor {} (0x{:x})", ids[0], 1ull << ids[0])));
		EXPECT_EQ(Affinity(pthread_self()), std::set<int>{ids[0]});
		EXPECT_TRUE(VMManager::SoftwareRendererProcessors().empty());
		EXPECT_TRUE(pinned.contains(fmt::format(
			"  Only using 0 SW threads, processor {} is in cluster 1, but the GS thread is in cluster 0", ids[2])))
			<< pinned.text();

		// Unpinning without a machine.
		VMManager::RunStateForTest().state = VMState::Shutdown;
		VMManager::ApplyThreadPinning();
		EXPECT_FALSE(VMManager::IsThreadPinningActive());
		EXPECT_EQ(Affinity(pthread_self()), host);
		CurrentConfig = saved;
		VMManager::RunStateForTest() = {};
	}

	TEST(ThreadPinning, TwoCoresAreTooFewWithTheVuThread)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		const std::set<int> host = HostProcessors();
		std::vector<int> ids(host.begin(), host.end());
		// Two cores, each with an SMT sibling the list leaves out.
		VMManager::HostTopology topology = {true, 2, 1, {}};
		topology.processors = {{static_cast<std::uint32_t>(ids[0]), 0, 0, 3'000'000'000ull},
			{1001, 1, 0, 3'000'000'000ull}, {static_cast<std::uint32_t>(ids.back()), 0, 0, 3'500'000'000ull},
			{1003, 1, 0, 3'500'000'000ull}};
		VMManager::SetHostTopologyForTest(topology);
		const OlvixConfig saved = CurrentConfig;
		VMManager::RunStateForTest().state = VMState::Running;
		CurrentConfig.EnableThreadPinning = true;
		CurrentConfig.Speedhacks.vuThread = true;
		LogCapture log;
		VMManager::ApplyThreadPinning();
		EXPECT_TRUE(log.contains(fmt::format("Ordered processor list: {}, {}", ids.back(), ids[0]))) << log.text();
		EXPECT_TRUE(log.contains("Insufficient processors for thread pinning.")) << log.text();
		EXPECT_FALSE(log.contains("Processor order assignment"));
		EXPECT_EQ(Affinity(pthread_self()), host);
		EXPECT_TRUE(VMManager::SoftwareRendererProcessors().empty());
		CurrentConfig = saved;
		VMManager::RunStateForTest() = {};
	}

	TEST(ThreadPinning, NoTopologyLeavesTheListEmptyAndPinsNothing)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		VMManager::SetHostTopologyForTest({false, 0, 0, {}});
		const std::set<int> host = HostProcessors();
		LogCapture log;
		EXPECT_TRUE(VMManager::BuildProcessorList().empty());
		EXPECT_TRUE(log.contains("cpuinfo_initialize() failed"));
		const OlvixConfig saved = CurrentConfig;
		VMManager::RunStateForTest().state = VMState::Running;
		CurrentConfig.EnableThreadPinning = true;
		VMManager::ApplyThreadPinning();
		EXPECT_EQ(Affinity(pthread_self()), host);
		CurrentConfig = saved;
		VMManager::RunStateForTest() = {};
	}
} // namespace
