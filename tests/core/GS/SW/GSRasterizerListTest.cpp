// The rasterizer lists and their worker threads: the single rasterizer, band routing, thread names
// and pinning, sync counting, stopping with draws queued, and random draw streams that must leave
// the same memory whatever the number of workers and the band height. The thread-sanitizer build
// runs this program too.
#include "FreshProcess.h"
#include "GSRasterizerLevels.h"
#include "GSRasterizerTestUtil.h"
#include "LogCapture.h"
#include "ThreadProbe.h"

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSRasterizerWorkers.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sched.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace kvex::test;

namespace
{
	// Restores the options the tests change.
	class ConfigGuard
	{
	public:
		ConfigGuard()
			: m_height(CurrentConfig.GS.extrathreads_height)
			, m_pinning(CurrentConfig.EnableThreadPinning)
		{
		}
		~ConfigGuard()
		{
			CurrentConfig.GS.extrathreads_height = m_height;
			CurrentConfig.EnableThreadPinning = m_pinning;
		}

	private:
		uint16_t m_height;
		bool m_pinning;
	};

	// The processors a thread (0: the calling one) may run on.
	std::set<int> AffinityOf(pid_t tid)
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		std::set<int> cpus;
		if (sched_getaffinity(tid, sizeof(set), &set) != 0)
			return cpus;
		for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		{
			if (CPU_ISSET(cpu, &set))
				cpus.insert(cpu);
		}
		return cpus;
	}

	// The draws each worker processed, in order: (worker, draw counter).
	struct ProcessLog
	{
		std::mutex mutex;
		std::vector<std::pair<int, uint32_t>> entries;
	};
	ProcessLog s_processed;
	int s_workerIds[GSRasterizerWorkers::MaxWorkers];

	void RecordProcess(void* context, GSRasterizerData& data)
	{
		std::lock_guard lock(s_processed.mutex);
		s_processed.entries.push_back({*static_cast<int*>(context), data.counter});
	}

	// Holds its worker until opened.
	struct Gate
	{
		std::mutex mutex;
		std::condition_variable changed;
		bool entered = false;
		bool open = false;
		std::atomic<int> processed{0};
	};
	Gate s_gate;

	void HoldAtGate()
	{
		std::unique_lock lock(s_gate.mutex);
		s_gate.entered = true;
		s_gate.changed.notify_all();
		s_gate.changed.wait(lock, [] { return s_gate.open; });
		s_gate.processed++;
	}

	void BlockingProcess(void*, GSRasterizerData&)
	{
		HoldAtGate();
	}

	// Functions of a draw that holds its worker at the gate.
	void GS_SCANLINE_ABI NoSetup(const GSVertexSW*, const uint16_t*, const GSVertexSW&, GSScanlineLocalData&)
	{
	}
	void GS_SCANLINE_ABI BlockingScanline(int, int, int, const GSVertexSW&, GSScanlineLocalData&)
	{
		HoldAtGate();
	}

	std::unique_ptr<GSRasterizerWorkers> RecordingWorkers(int count, int bandShift)
	{
		void* contexts[GSRasterizerWorkers::MaxWorkers];
		for (int j = 0; j < count; j++)
		{
			s_workerIds[j] = j;
			contexts[j] = &s_workerIds[j];
		}
		return std::unique_ptr<GSRasterizerWorkers>(GSRasterizerWorkers::Create(count, bandShift, &RecordProcess, contexts, nullptr));
	}

	GSRingHeap::SharedPtr<GSRasterizerData> BoxRecord(GSRingHeap& heap, int top, int bottom)
	{
		auto record = GSRasterizerData::Create(heap);
		record->scissor = GSRect{0, 0, 2048, 2048};
		record->bbox = GSRect{0, top, 64, bottom};
		return record;
	}

	// A random stream of draws over harness globals, with vertices for the rasterizer. All draws
	// share one frame and one depth buffer, apart from each other: rows of different workers then
	// never share memory, which is what the renderer guarantees before it queues a draw.
	class DrawStream
	{
	public:
		DrawStream(uint32_t seed, int draws, bool textured = true)
			: m_maker(seed)
			, m_rng(seed)
		{
			const uint32_t framePsms[] = {0x00, 0x01, 0x02, 0x0A};
			const uint32_t depthPsms[] = {0x30, 0x31, 0x32, 0x3A};
			GSScanlineDrawOptions options;
			options.textured = textured;
			options.framePsm = framePsms[m_rng() % 4];
			options.depthPsm = depthPsms[m_rng() % 4];
			m_frame.PSM = options.framePsm;
			m_frame.FBP = 0;
			m_frame.FBW = 10;
			m_depth.PSM = options.depthPsm;
			m_depth.ZBP = 256;
			m_offsets = GSFrameDepthOffsets::Build(m_frame, m_depth);
			for (int n = 0; n < draws; n++)
				m_sources.push_back(m_maker.Make(options));
		}

		// The draws as records drawing into memory.
		std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> Records(GSRingHeap& heap, uint8_t* memory)
		{
			std::mt19937 rng(1234);
			std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> records;
			for (GSScanlineDraw& source : m_sources)
				records.push_back(Record(heap, memory, source, rng));
			return records;
		}

	private:
		static float Uniform(std::mt19937& rng, float lo, float hi)
		{
			return lo + (hi - lo) * static_cast<float>(rng() % 65536) / 65536.0f;
		}

		GSRingHeap::SharedPtr<GSRasterizerData> Record(GSRingHeap& heap, uint8_t* memory, GSScanlineDraw& source, std::mt19937& rng)
		{
			GSScanlineGlobals g = *source.globals;
			g.selector.notest = 0; // the spans of these primitives do not keep to the step grid
			g.selector.edge = 0;
			g.local_memory = memory;
			g.pixel_rows = m_offsets->rows;
			g.pixel_columns = m_offsets->columns;
			g.frame_layout = GSOffset(m_frame.Block(), static_cast<uint32_t>(m_frame.FBW), static_cast<uint32_t>(m_frame.PSM));
			g.depth_layout = GSOffset(m_depth.Block(), static_cast<uint32_t>(m_frame.FBW), static_cast<uint32_t>(m_depth.PSM));
			const uint32_t prim = static_cast<uint32_t>(g.selector.prim);
			static constexpr uint32_t PerPrimitive[4] = {1, 2, 3, 2};
			const uint32_t count = PerPrimitive[prim] * (1 + rng() % 3);

			auto record = GSRasterizerData::Create(heap);
			EXPECT_TRUE(record->AllocateVertices(heap, count, 0));
			record->indices = nullptr;
			record->primclass = prim;
			record->global = g;
			record->pixel_offsets = m_offsets;
			record->scanmask = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : 0);
			const int sl = static_cast<int>(rng() % 64), st = static_cast<int>(rng() % 64);
			record->scissor = GSRect{sl, st, sl + 64 + static_cast<int>(rng() % 400), st + 64 + static_cast<int>(rng() % 300)};

			const float ox = Uniform(rng, -20.0f, 300.0f), oy = Uniform(rng, -20.0f, 300.0f);
			const double zLimit = g.selector.zoverflow ? 4294967295.0 : 2147483647.0;
			const uint32_t zMax = 0xFFFFFFFFu >> (8 * (g.selector.zpsm & 3));
			float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
			for (uint32_t i = 0; i < count; i++)
			{
				GSVertexSW& v = record->vertices[i];
				v = GSVertexSW{};
				v.p[0] = std::floor(Uniform(rng, ox, ox + 180.0f) * 16.0f) / 16.0f;
				v.p[1] = std::floor(Uniform(rng, oy, oy + 150.0f) * 16.0f) / 16.0f;
				for (float& c : v.c)
					c = Uniform(rng, 0.0f, 32640.0f);
				v.t[0] = Uniform(rng, -2.0f, 40.0f) * 65536.0f;
				v.t[1] = Uniform(rng, -2.0f, 40.0f) * 65536.0f;
				v.t[2] = Uniform(rng, 0.5f, 2.0f);
				if (prim == GSPrimClass::Sprite)
				{
					v.p[3] = Uniform(rng, 0.0f, 32640.0f);
					v.SetSpriteDepth(static_cast<uint32_t>(rng()) & zMax);
				}
				else
				{
					v.t[3] = Uniform(rng, 0.0f, 32640.0f);
					v.SetDepth(static_cast<double>(rng() % 1000000) / 1000000.0 * zLimit);
				}
				minX = std::min(minX, v.p[0]), maxX = std::max(maxX, v.p[0]);
				minY = std::min(minY, v.p[1]), maxY = std::max(maxY, v.p[1]);
			}
			record->bbox = GSRect{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
				static_cast<int>(std::ceil(maxX)) + 1, static_cast<int>(std::ceil(maxY)) + 1};
			return record;
		}

		GSScanlineDrawMaker m_maker;
		std::mt19937 m_rng;
		GIFRegFRAME m_frame{};
		GIFRegZBUF m_depth{};
		std::shared_ptr<const GSFrameDepthOffsets> m_offsets;
		std::vector<GSScanlineDraw> m_sources;
	};

	template <typename L>
	class GSRasterizerListTest : public ::testing::Test
	{
	protected:
		void SetUp() override { KVEX_SKIP_UNLESS_RUNNABLE(L); }

		ConfigGuard m_config;
	};
	TYPED_TEST_SUITE(GSRasterizerListTest, RasterizerLevels);

	class GSRasterizerWorkersTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::lock_guard lock(s_processed.mutex);
			s_processed.entries.clear();
		}

		static std::vector<int> WorkersOf(uint32_t counter)
		{
			std::lock_guard lock(s_processed.mutex);
			std::vector<int> workers;
			for (const auto& [worker, drawn] : s_processed.entries)
				if (drawn == counter)
					workers.push_back(worker);
			return workers;
		}

		ConfigGuard m_config;
	};
} // namespace

TYPED_TEST(GSRasterizerListTest, ZeroOrFewerThreadsDrawOnTheCallingThread)
{
	ScopedCodeRegion region;
	for (int threads : {0, -1})
	{
		std::unique_ptr<IRasterizer> r(TypeParam::List::Create(threads));
		ASSERT_NE(r, nullptr);
		ASSERT_NE(dynamic_cast<typename TypeParam::Single*>(r.get()), nullptr) << threads;
		EXPECT_TRUE(r->IsSynced());

		auto memory = std::make_unique<GSScanlineMemory>();
		memory->Fill(1);
		auto before = std::make_unique<GSScanlineMemory>();
		before->CopyFrom(*memory);
		GSRingHeap heap;
		DrawStream stream(11, 6);
		for (const auto& record : stream.Records(heap, memory->data()))
			r->Queue(record);
		// Drawn inside Queue: no Sync needed, and none waits.
		EXPECT_TRUE(r->IsSynced());
		EXPECT_NE(std::memcmp(memory->data(), before->data(), 4 * 1024 * 1024), 0);
		EXPECT_GT(r->GetPixels(true), 0);
		r->Sync();
	}
}

TYPED_TEST(GSRasterizerListTest, RandomStreamsLeaveTheSameMemoryForEveryWorkerCountAndBandHeight)
{
	ScopedCodeRegion region;
	for (uint32_t seed : {35u, 36u})
	{
	DrawStream stream(seed, 24);
	auto expected = std::make_unique<GSScanlineMemory>();
	expected->Fill(9);
	int expectedPixels;
	{
		std::unique_ptr<IRasterizer> single(TypeParam::List::Create(0));
		GSRingHeap heap;
		for (const auto& record : stream.Records(heap, expected->data()))
			single->Queue(record);
		expectedPixels = single->GetPixels(true);
	}

	auto memory = std::make_unique<GSScanlineMemory>();
	for (int workers : {1, 3, 7})
	{
		for (int shift = 1; shift <= 8; shift++)
		{
			CurrentConfig.GS.extrathreads_height = static_cast<uint16_t>(shift);
			memory->Fill(9);
			std::unique_ptr<IRasterizer> list(TypeParam::List::Create(workers));
			ASSERT_NE(list, nullptr);
			{
				GSRingHeap heap;
				for (const auto& record : stream.Records(heap, memory->data()))
					list->Queue(record);
				list->Sync();
				EXPECT_TRUE(list->IsSynced());
				EXPECT_EQ(list->GetPixels(true), expectedPixels) << workers << " workers, band shift " << shift;
			}
			ASSERT_EQ(std::memcmp(memory->data(), expected->data(), 4 * 1024 * 1024), 0)
				<< "seed " << seed << ", " << workers << " workers, band shift " << shift;
		}
	}
	}
}

// Each level's generated functions (eight-pixel code at AVX2, four-pixel code below) against the
// same level's reference route, through the single rasterizer and three workers.
TYPED_TEST(GSRasterizerListTest, StreamsLeaveTheSameMemoryAsOnTheReferenceRoute)
{
	ScopedCodeRegion region;
	struct RouteReset
	{
		~RouteReset() { GSCodeGenerators::SetReferenceRouteForTest(false); }
	} routeReset;

	const auto draw = [](DrawStream& stream, int workers, bool route, GSScanlineMemory& memory) {
		GSCodeGenerators::SetReferenceRouteForTest(route);
		memory.Fill(48);
		std::unique_ptr<IRasterizer> list(TypeParam::List::Create(workers));
		GSRingHeap heap;
		for (const auto& record : stream.Records(heap, memory.data()))
			list->Queue(record);
		list->Sync();
		return list->GetPixels(true);
	};

	auto onRoute = std::make_unique<GSScanlineMemory>();
	auto generated = std::make_unique<GSScanlineMemory>();
	auto untouched = std::make_unique<GSScanlineMemory>();
	untouched->Fill(48);
	for (uint32_t seed : {48u, 49u, 50u})
	{
		DrawStream stream(seed, 24, seed != 50);
		for (int workers : {0, 3})
		{
			const int routePixels = draw(stream, workers, true, *onRoute);
			const int generatedPixels = draw(stream, workers, false, *generated);
			EXPECT_EQ(generatedPixels, routePixels);
			EXPECT_NE(std::memcmp(onRoute->data(), untouched->data(), 4 * 1024 * 1024), 0) << "the stream drew nothing";
			ASSERT_EQ(std::memcmp(onRoute->data(), generated->data(), 4 * 1024 * 1024), 0)
				<< "seed " << seed << ", " << workers << " workers";
		}
	}
}

TYPED_TEST(GSRasterizerListTest, WorkersAreNamedClampedAndGone)
{
	LogCapture log;
	{
		std::unique_ptr<IRasterizer> list(TypeParam::List::Create(3));
		ASSERT_NE(list, nullptr);
		// A worker names itself when it starts: wait until all three have gone idle once.
		list->Sync();
		std::map<std::string, pid_t> threads;
		for (int tries = 0; tries < 100000; tries++)
		{
			threads = ThreadProbe::ThreadsByName();
			if (threads.count("GS-SW-0") && threads.count("GS-SW-1") && threads.count("GS-SW-2"))
				break;
			sched_yield();
		}
		EXPECT_TRUE(threads.count("GS-SW-0") && threads.count("GS-SW-1") && threads.count("GS-SW-2"));
		EXPECT_FALSE(threads.count("GS-SW-3"));
	}
	EXPECT_FALSE(ThreadProbe::ThreadsByName().count("GS-SW-0")) << "a worker outlived its list";

	std::unique_ptr<IRasterizer> many(TypeParam::List::Create(GSRasterizerWorkers::MaxWorkers + 1));
	ASSERT_NE(many, nullptr);
	EXPECT_EQ(static_cast<typename TypeParam::List&>(*many).Workers().Count(), GSRasterizerWorkers::MaxWorkers);
	EXPECT_TRUE(log.contains("65 software renderer threads asked for; using 64."));
}

// The workers take the processors the thread pinning left to the software renderer, by Linux CPU
// id, and read their affinity back. The pinning's processor list is built once per process, so
// this runs in a fresh process over a topology the test describes.
TYPED_TEST(GSRasterizerListTest, ThreadPinning)
{
	KVEX_TEST_IN_FRESH_PROCESS({});
	const std::set<int> host = AffinityOf(0);
	if (host.size() < 4)
		GTEST_SKIP() << "needs four processors: the EE and GS threads take two, the workers the rest";
	const std::vector<int> ids(host.begin(), host.end());

	// One cluster, the host's processors fastest first in ascending order: the EE and GS threads
	// (no VU thread) take the first two, the software renderer the rest.
	VMManager::HostTopology topology = {true, static_cast<uint32_t>(ids.size()), 1, {}};
	for (size_t i = 0; i < ids.size(); i++)
		topology.processors.push_back({static_cast<uint32_t>(ids[i]), 0, 0, 4'000'000'000ull - i});
	VMManager::SetHostTopologyForTest(topology);
	ConfigGuard guard;
	const bool vuThread = CurrentConfig.Speedhacks.vuThread;
	CurrentConfig.EnableThreadPinning = true;
	CurrentConfig.Speedhacks.vuThread = false;

	// The affinity of each worker GS-SW-j, once they match what is expected (a worker names itself
	// first and sets its affinity after), or as they are when the wait gives up.
	const auto workerAffinities = [](const std::vector<std::set<int>>& expected) {
		std::vector<std::set<int>> affinities;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		do
		{
			affinities.clear();
			const std::map<std::string, pid_t> threads = ThreadProbe::ThreadsByName();
			for (size_t j = 0; j < expected.size(); j++)
			{
				auto it = threads.find("GS-SW-" + std::to_string(j));
				affinities.push_back(it != threads.end() ? AffinityOf(it->second) : std::set<int>{});
			}
			if (affinities == expected)
				break;
			sched_yield();
		} while (std::chrono::steady_clock::now() < deadline);
		return affinities;
	};
	const auto notPinnedWarnings = [](LogCapture& log, int workers, size_t have) {
		size_t warnings = 0;
		for (const std::string& line : log.lines())
			warnings += line.find("Not pinning SW threads, we need " + std::to_string(workers) + " processors, but only have " +
								  std::to_string(have)) != std::string::npos;
		return warnings;
	};

	{
		// No machine, nothing pinned: the list is empty and the workers may run anywhere.
		EXPECT_TRUE(VMManager::SoftwareRendererProcessors().empty());
		LogCapture log;
		std::unique_ptr<IRasterizer> list(TypeParam::List::Create(1));
		ASSERT_NE(list, nullptr);
		list->Sync();
		EXPECT_EQ(notPinnedWarnings(log, 1, 0), 1u) << log.text();
		EXPECT_EQ(workerAffinities({host}), std::vector<std::set<int>>{host});
	}

	VMManager::RunStateForTest().state = VMState::Running;
	VMManager::ApplyThreadPinning();
	// The test's thread stands for the CPU thread and is now pinned to the first processor.
	ASSERT_EQ(AffinityOf(0), std::set<int>{ids[0]});
	const std::vector<uint32_t> processors = VMManager::SoftwareRendererProcessors();
	ASSERT_EQ(processors.size(), ids.size() - 2);
	for (size_t j = 0; j < processors.size(); j++)
		EXPECT_EQ(processors[j], static_cast<uint32_t>(ids[j + 2]));

	{
		// More workers than processors left: warned once, and no worker inherits the pinned
		// thread's single processor.
		LogCapture log;
		const int workers = static_cast<int>(processors.size()) + 1;
		std::unique_ptr<IRasterizer> list(TypeParam::List::Create(workers));
		ASSERT_NE(list, nullptr);
		list->Sync();
		EXPECT_EQ(notPinnedWarnings(log, workers, processors.size()), 1u) << log.text();
		const std::vector<std::set<int>> everywhere(static_cast<size_t>(workers), host);
		EXPECT_EQ(workerAffinities(everywhere), everywhere);
		EXPECT_FALSE(log.contains("Pinning GS thread"));
	}
	{
		// Two workers on the first two processors left, each on its own.
		LogCapture log;
		std::unique_ptr<IRasterizer> list(TypeParam::List::Create(2));
		ASSERT_NE(list, nullptr);
		list->Sync();
		const std::vector<std::set<int>> own = {{static_cast<int>(processors[0])}, {static_cast<int>(processors[1])}};
		EXPECT_EQ(workerAffinities(own), own);
		for (int j = 0; j < 2; j++)
		{
			// Logged before the worker pins itself.
			const uint32_t cpu = processors[static_cast<size_t>(j)];
			const std::string line = "Pinning GS thread " + std::to_string(j) + " to CPU " + std::to_string(cpu) + " (0x" +
									 fmt::format("{:x}", uint64_t{1} << cpu) + ")";
			EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
		}
	}

	VMManager::RunStateForTest().state = VMState::Shutdown;
	VMManager::ApplyThreadPinning();
	EXPECT_EQ(AffinityOf(0), host);
	EXPECT_TRUE(VMManager::SoftwareRendererProcessors().empty());
	VMManager::RunStateForTest() = {};
	CurrentConfig.Speedhacks.vuThread = vuThread;
}

TEST_F(GSRasterizerWorkersTest, DrawsGoToTheOwnersOfTheirBands)
{
	GSRingHeap heap;
	auto workers = RecordingWorkers(3, 4);
	ASSERT_NE(workers, nullptr);
	struct Case
	{
		const char* name;
		int top, bottom;
		std::vector<int> workers;
	};
	const Case cases[] = {
		{"rows 0-15", 0, 16, {0}},
		{"rows 10-40", 10, 41, {0, 1, 2}},
		{"rows 0-2047", 0, 2048, {0, 1, 2}},
		{"rows 40-79: bands 2-4", 40, 80, {2, 0, 1}},
		{"no rows, top on a band boundary", 32, 32, {}},
		{"no rows, top inside a band", 37, 37, {2}},
		{"below the scissor", 3000, 3100, {}},
	};
	for (const Case& c : cases)
	{
		auto record = BoxRecord(heap, c.top, c.bottom);
		workers->Queue(record);
		workers->Sync();
		std::vector<int> got = WorkersOf(record->counter);
		std::vector<int> want = c.workers;
		std::sort(got.begin(), got.end());
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << c.name;
	}
}

TEST_F(GSRasterizerWorkersTest, SyncCountsOnlyWhenItWaits)
{
	GSRingHeap heap;
	auto workers = RecordingWorkers(2, 4);
	ASSERT_NE(workers, nullptr);
	const double before = GSLivePerfCounters[GSPerfCounters::SyncPoint];
	workers->Sync();
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::SyncPoint], before) << "nothing was queued";

	// Worker 0 holds the draw until the gate opens, so the rings are not empty when Sync starts.
	s_gate.open = false;
	s_gate.entered = false;
	void* contexts[1] = {nullptr};
	std::unique_ptr<GSRasterizerWorkers> blocked(GSRasterizerWorkers::Create(1, 4, &BlockingProcess, contexts, nullptr));
	ASSERT_NE(blocked, nullptr);
	blocked->Queue(BoxRecord(heap, 0, 8));
	{
		std::unique_lock lock(s_gate.mutex);
		s_gate.changed.wait(lock, [] { return s_gate.entered; });
	}
	EXPECT_FALSE(blocked->IsSynced());
	// The gate opens only once Sync sleeps in its wait: opened earlier, the draw could finish
	// before Sync looks, and Sync would rightly count nothing.
	std::atomic<pid_t> syncerTid = 0;
	std::thread syncer([&] {
		syncerTid = ThreadProbe::CurrentThreadId();
		blocked->Sync();
	});
	while (syncerTid == 0)
		std::this_thread::yield();
	ThreadProbe::WaitUntilSleeping(syncerTid);
	{
		std::lock_guard lock(s_gate.mutex);
		s_gate.open = true;
		s_gate.changed.notify_all();
	}
	syncer.join();
	EXPECT_TRUE(blocked->IsSynced());
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::SyncPoint], before + 1.0);
}

TEST_F(GSRasterizerWorkersTest, StoppingLeavesQueuedDrawsUndrawnAndReleased)
{
	GSRingHeap heap;
	s_gate.open = false;
	s_gate.entered = false;
	s_gate.processed = 0;
	auto queue = GSRasterizerJobQueue::Create(0, GSRasterizerJobQueue::NotPinned, &BlockingProcess, nullptr, nullptr);
	ASSERT_NE(queue, nullptr);
	std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> records;
	for (int n = 0; n < 10; n++)
	{
		records.push_back(BoxRecord(heap, 0, 8));
		queue->Push(records.back());
	}
	{
		std::unique_lock lock(s_gate.mutex);
		s_gate.changed.wait(lock, [] { return s_gate.entered; });
	}
	queue->RequestStop();
	{
		std::lock_guard lock(s_gate.mutex);
		s_gate.open = true;
		s_gate.changed.notify_all();
	}
	queue.reset();
	EXPECT_EQ(s_gate.processed.load(), 1);
	for (const auto& record : records)
		EXPECT_EQ(record.use_count(), 1u) << "the ring kept a reference";
}

TYPED_TEST(GSRasterizerListTest, AFullCodeRegionIsResetOnlyAfterTheWait)
{
	ScopedCodeRegion region;
	typename TypeParam::Drawer drawer;
	auto memory = std::make_unique<GSScanlineMemory>();
	GSRingHeap heap;
	DrawStream stream(78, 2);
	auto records = stream.Records(heap, memory->data());

	struct WaitLog
	{
		LogCapture* log;
		int calls = 0;
		bool resetBeforeWait = false;
	};
	const auto wait = [](void* context) {
		auto& w = *static_cast<WaitLog*>(context);
		w.calls++;
		w.resetBeforeWait |= w.log->contains("GS Software JIT cache overflow, resetting.");
	};

	LogCapture log;
	WaitLog waits{&log};
	ASSERT_TRUE(TypeParam::List::PrepareOrReset(drawer, *records[0], wait, &waits));
	EXPECT_EQ(waits.calls, 0) << "a region with room needs no wait";

	GSCodeBuffer::SetBytesLeftForTest(0);
	const uint64_t rewinds = GSCodeBuffer::Rewinds();
	ASSERT_TRUE(TypeParam::List::PrepareOrReset(drawer, *records[1], wait, &waits));
	EXPECT_EQ(waits.calls, 1);
	EXPECT_FALSE(waits.resetBeforeWait) << "the region was reset before the workers were waited for";
	EXPECT_EQ(GSCodeBuffer::Rewinds(), rewinds + 1);
	EXPECT_TRUE(log.contains("GS Software JIT cache overflow, resetting."));
	EXPECT_NE(records[1]->global.scanline_function, nullptr);
	EXPECT_NE(records[1]->global.setup_function, nullptr);
}

TYPED_TEST(GSRasterizerListTest, AResetWhileAWorkerDrawsLeavesTheSameMemory)
{
	ScopedCodeRegion region;
	DrawStream stream(77, 40);
	auto expected = std::make_unique<GSScanlineMemory>();
	expected->Fill(2);
	{
		std::unique_ptr<IRasterizer> single(TypeParam::List::Create(0));
		GSRingHeap heap;
		for (const auto& record : stream.Records(heap, expected->data()))
			single->Queue(record);
	}

	std::unique_ptr<IRasterizer> list(TypeParam::List::Create(1));
	ASSERT_NE(list, nullptr);
	auto memory = std::make_unique<GSScanlineMemory>();
	memory->Fill(2);
	GSRingHeap heap;
	auto records = stream.Records(heap, memory->data());

	// Hold the worker in a draw of its own, so that the reset comes while it is busy unless the
	// list waits; the gate opens as soon as the worker is inside.
	s_gate.open = false;
	s_gate.entered = false;
	s_gate.processed = 0;
	auto blocker = GSRasterizerData::Create(heap);
	ASSERT_TRUE(blocker->AllocateVertices(heap, 1, 0));
	blocker->indices = nullptr; // a point without an index list
	blocker->vertices[0] = GSVertexSW{};
	blocker->primclass = GSPrimClass::Point;
	blocker->scissor = GSRect{0, 0, 1, 1};
	blocker->bbox = GSRect{0, 0, 1, 1};
	blocker->global.setup_function = &NoSetup;
	blocker->global.scanline_function = &BlockingScanline;
	static_cast<typename TypeParam::List&>(*list).Workers().Queue(blocker);
	std::thread opener([] {
		std::unique_lock lock(s_gate.mutex);
		s_gate.changed.wait(lock, [] { return s_gate.entered; });
		s_gate.open = true;
		s_gate.changed.notify_all();
	});

	LogCapture log;
	for (size_t i = 0; i + 1 < records.size(); i++)
		list->Queue(records[i]);
	GSCodeBuffer::SetBytesLeftForTest(0);
	list->Queue(records.back());
	list->Sync();
	opener.join();

	EXPECT_TRUE(log.contains("GS Software JIT cache overflow, resetting."));
	EXPECT_EQ(s_gate.processed.load(), 1);
	EXPECT_EQ(std::memcmp(memory->data(), expected->data(), 4 * 1024 * 1024), 0);
}
