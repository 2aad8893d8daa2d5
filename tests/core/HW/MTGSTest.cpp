// The core's GS thread and its ring, over a recording GS front (and, where the test says so, the
// real one with the null renderer).

#include "ImGuiTestSupport.h"
#include "LogCapture.h"
#include "MTGSRecorder.h"
#include "NullDeviceScope.h"
#include "ThreadProbe.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace
{
	class MTGSTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig.GS;
			MTGSRecorder::Instance().Reset();
			MTGS::SetGSFrontForTest(MTGSRecorder::Front());
			EEGSPrivRegs = {};
			ASSERT_TRUE(MTGS::StartThread());
		}

		void TearDown() override
		{
			MTGSRecorder::Instance().Release();
			MTGS::CloseThread();
			MTGS::SetGSFrontForTest(nullptr);
			CurrentConfig.GS = m_savedConfig;
		}

		// A unit that does nothing but release no bytes.
		static void PostEmptyPacket() { MTGS::PostCommand(MTGS::Command::GifPacket, MTGS::NoPacketData, 0, 0); }

		OlvixConfig::GraphicsOptions m_savedConfig;
	};

	// Runs f on another thread and returns once that thread is blocked in a wait.
	std::thread RunUntilBlocked(std::function<void()> f)
	{
		std::atomic<pid_t> tid{0};
		std::thread thread([&tid, f = std::move(f)] {
			tid = ThreadProbe::CurrentThreadId();
			f();
		});
		while (tid == 0)
			std::this_thread::yield();
		ThreadProbe::WaitUntilSleeping(tid);
		return thread;
	}
} // namespace

TEST_F(MTGSTest, AVsyncWhoseRegistersCrossTheRingEndArrivesWhole)
{
	// Move the write position to ten units before the ring end.
	while (MTGS::RingWriteIndexForTest() != MTGS::RingUnits - 10)
		PostEmptyPacket();
	MTGS::WaitGS();

	auto* block = reinterpret_cast<std::uint8_t*>(&EEGSPrivRegs);
	for (std::uint32_t i = 0; i < 0xF0; i++)
		block[i] = static_cast<std::uint8_t>(i * 7 + 1);
	EEGSPrivRegs.CSR.value = GSCsr::Field | 0x551B4000;
	EEGSPrivRegs.IMR.value = 0x7F00;
	EEGSPrivRegs.SIGLBLID.value = 0x1122334455667788ull;
	MTGS::PostVsync(true);
	MTGS::WaitGS(false);

	const auto events = MTGSRecorder::Instance().Events();
	ASSERT_EQ(events.size(), 2u); // open, vsync
	const auto& vsync = events.back();
	EXPECT_EQ(vsync.kind, "vsync");
	EXPECT_EQ(vsync.a, 0u) << "CSR.FIELD set gives field 0";
	EXPECT_EQ(vsync.b, 1u);
	EXPECT_EQ(std::memcmp(vsync.bytes.data(), block, 0xF0), 0);
	std::uint32_t csr, imr;
	std::uint64_t siglblid;
	std::memcpy(&csr, vsync.bytes.data() + 0xF0, 4);
	std::memcpy(&imr, vsync.bytes.data() + 0xF4, 4);
	std::memcpy(&siglblid, vsync.bytes.data() + 0xF8, 8);
	EXPECT_EQ(csr, GSCsr::Field | 0x551B4000u);
	EXPECT_EQ(imr, 0x7F00u);
	EXPECT_EQ(siglblid, 0x1122334455667788ull);
	EXPECT_EQ(MTGS::RingWriteIndexForTest(), 8u) << "18 units from ten before the end";
	EXPECT_EQ(MTGS::GetQueuedVsyncCount(), 0);
}

TEST_F(MTGSTest, TheThirdVsyncWaitsWhileTwoAreQueued)
{
	CurrentConfig.GS.VsyncQueueSize = 2;
	MTGSRecorder& r = MTGSRecorder::Instance();
	r.holdVsync = true;
	MTGS::PostVsync(false);
	r.AwaitHeld();
	MTGS::PostVsync(false);
	EXPECT_EQ(MTGS::GetQueuedVsyncCount(), 2);

	std::atomic<bool> returned{false};
	std::thread third = RunUntilBlocked([&] {
		MTGS::PostVsync(false);
		returned = true;
	});
	EXPECT_FALSE(returned) << "the producer must wait for the thread";
	EXPECT_EQ(r.Count("vsync"), 0u);
	r.Release();
	third.join();
	EXPECT_TRUE(returned);
	MTGS::WaitGS();
	EXPECT_EQ(r.Count("vsync"), 3u);
	EXPECT_EQ(MTGS::GetQueuedVsyncCount(), 0);
}

TEST_F(MTGSTest, AHardResetDropsWhatIsQueuedAndASoftOneKeepsIt)
{
	MTGSRecorder& r = MTGSRecorder::Instance();
	GifPath& path = gifUnit.paths[2];
	std::memset(path.Data(), 0x3C, 64);
	path.pendingBytes = 0;

	// The thread is held inside a vsync while packets queue behind it.
	r.holdVsync = true;
	MTGS::PostVsync(false);
	r.AwaitHeld();
	MTGS::PostCommand(MTGS::Command::GifPacket, 0, 32, 2);
	MTGS::PostCommand(MTGS::Command::GifPacket, 32, 32, 2);
	MTGS::ResetGS(true);
	r.Release();
	MTGS::WaitGS();
	auto events = r.Events();
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[1].kind, "vsync") << "the unit being run finishes";
	EXPECT_EQ(events[2].kind, "reset");
	EXPECT_EQ(events[2].a, 1u);
	EXPECT_EQ(r.Count("gif"), 0u);

	MTGS::PostCommand(MTGS::Command::GifPacket, 0, 16, 2);
	MTGS::ResetGS(false);
	MTGS::WaitGS();
	events = r.Events();
	ASSERT_EQ(events.size(), 5u);
	EXPECT_EQ(events[3].kind, "gif");
	EXPECT_EQ(events[4].kind, "reset");
	EXPECT_EQ(events[4].a, 0u);
	path.pendingBytes = 0;
}

TEST_F(MTGSTest, GifPacketsTransferTheirBytesAndReleaseThem)
{
	GifPath& path = gifUnit.paths[1];
	for (std::size_t i = 0; i < 96; i++)
		path.Data()[i] = static_cast<std::uint8_t>(i);
	path.pendingBytes = 96 + 48;

	MTGS::PostCommand(MTGS::Command::GifPacket, 32, 64, 1);
	MTGS::PostCommand(MTGS::Command::GifPacket, MTGS::NoPacketData, 48, 1);
	MTGS::WaitGS();

	const auto events = MTGSRecorder::Instance().Events();
	ASSERT_EQ(MTGSRecorder::Instance().Count("gif"), 1u) << "an all-ones offset only releases bytes";
	const auto& gif = events.back();
	EXPECT_EQ(gif.a, 4u);
	EXPECT_EQ(std::vector<std::uint8_t>(path.Data() + 32, path.Data() + 96), gif.bytes);
	EXPECT_EQ(path.pendingBytes.load(), 96 - 64);
	path.pendingBytes = 0;
}

TEST_F(MTGSTest, FunctionsFreezesAndFifoReadsRunInOrderOnTheGSThread)
{
	std::vector<int> order;
	for (int i = 0; i < 1000; i++)
		MTGS::PostToGSThread([&order, i] { order.push_back(i); });

	std::uint8_t state[32] = {};
	GSFreezeData data = {static_cast<std::int32_t>(sizeof(state)), state};
	MTGS::FreezeRecord record = {&data, -1};
	MTGS::Freeze(GSFreezeMode::Save, record);
	EXPECT_EQ(record.result, 7);

	std::uint8_t fifo[64] = {};
	MTGS::ReadGSFifo(fifo, 4);
	EXPECT_EQ(fifo[63], 0xA5);

	ASSERT_EQ(order.size(), 1000u);
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(order[i], i);
	const auto events = MTGSRecorder::Instance().Events();
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[1].kind, "freeze");
	EXPECT_EQ(events[1].a, static_cast<std::uint32_t>(GSFreezeMode::Save));
	EXPECT_EQ(events[1].b, sizeof(state));
	EXPECT_EQ(events[2].kind, "fifo");
	EXPECT_EQ(events[2].a, 4u);
}

TEST_F(MTGSTest, TheThreadIsNamedGSAndRunsWithTheDefaultSseControlWord)
{
	std::string name;
	std::uint32_t mxcsr = 0;
	MTGS::PostToGSThread([&] {
		char buffer[32] = {};
		pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
		name = buffer;
		mxcsr = _mm_getcsr();
	});
	MTGS::WaitGS();
	EXPECT_EQ(name, "GS");
	EXPECT_EQ(mxcsr & 0xFFC0u, 0x1F80u) << "the flag bits 0-5 may be set by work";
}

// The writer never catches the reader: a write waits until more units are free than it uses.
TEST_F(MTGSTest, AWriteNeedsMoreFreeUnitsThanItUses)
{
	MTGSRecorder& r = MTGSRecorder::Instance();
	// Hold the thread on the first unit, at the current read position.
	r.holdVsync = true;
	MTGS::PostVsync(false);
	r.AwaitHeld();
	const std::uint32_t readIndex = (MTGS::RingWriteIndexForTest() - 18) & (MTGS::RingUnits - 1);
	const auto freeUnits = [&] {
		std::int32_t free = static_cast<std::int32_t>(readIndex) - static_cast<std::int32_t>(MTGS::RingWriteIndexForTest());
		return free <= 0 ? free + static_cast<std::int32_t>(MTGS::RingUnits) : free;
	};
	while (freeUnits() > 19)
		PostEmptyPacket();
	ASSERT_EQ(freeUnits(), 19);
	MTGS::PostVsync(false); // 19 free, 18 used: no wait
	ASSERT_EQ(freeUnits(), 1);

	std::atomic<bool> returned{false};
	std::thread writer = RunUntilBlocked([&] {
		PostEmptyPacket(); // 1 free, 1 used: waits
		returned = true;
	});
	EXPECT_FALSE(returned);
	r.Release();
	writer.join();
	EXPECT_TRUE(returned);
	MTGS::WaitGS();
	EXPECT_EQ(r.Count("vsync"), 2u);
}

// One producer posts a seeded random mix; the thread must run each item exactly once, in order.
TEST_F(MTGSTest, ARandomMixArrivesWholeAndInOrder)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	CurrentConfig.GS.VsyncQueueSize = 2;
	GifPath& path = gifUnit.paths[0];
	constexpr std::size_t bufferBytes = 1 << 16;
	for (std::size_t i = 0; i < bufferBytes; i++)
		path.Data()[i] = static_cast<std::uint8_t>(i * 31);
	path.pendingBytes = 0;

	std::vector<std::uint32_t> ran;
	std::vector<std::uint32_t> expected;
	std::uint32_t expectedVsyncs = 0;
	std::uint32_t expectedPackets = 0;

	auto producer = std::async(std::launch::async, [&] {
		for (std::uint32_t item = 0; item < 60000; item++)
		{
			switch (random() % 8)
			{
				case 0:
					MTGS::PostVsync(false);
					expectedVsyncs++;
					break;
				case 1:
				case 2:
				{
					const std::uint32_t qwords = 1 + random() % 64;
					const std::uint32_t offset = (random() % ((bufferBytes - qwords * 16) / 16)) * 16;
					path.pendingBytes += static_cast<std::int32_t>(qwords * 16);
					MTGS::PostCommand(MTGS::Command::GifPacket, offset, qwords * 16, 0);
					expectedPackets++;
					break;
				}
				default:
					expected.push_back(item);
					MTGS::PostToGSThread([&ran, item] { ran.push_back(item); });
					break;
			}
		}
		MTGS::WaitGS();
	});
	// A hung ring fails the run instead of stalling it.
	if (producer.wait_for(std::chrono::minutes(3)) != std::future_status::ready)
	{
		std::fprintf(stderr, "MTGSTest: the ring hung (seed %u)\n", seed);
		std::_Exit(1);
	}
	producer.get();
	EXPECT_EQ(ran, expected);
	EXPECT_EQ(MTGSRecorder::Instance().Count("vsync"), expectedVsyncs);
	EXPECT_EQ(MTGSRecorder::Instance().Count("gif"), expectedPackets);
	EXPECT_EQ(path.pendingBytes.load(), 0);
	EXPECT_EQ(MTGS::GetQueuedVsyncCount(), 0);
}

// A program started on the VU thread hands its PATH1 packet to the GS thread through command 8,
// which waits for the program, transfers the packet and releases its bytes; a command 8 without a
// queued packet says so and transfers nothing.
TEST_F(MTGSTest, VuThreadPacketsReachTheGSThreadAfterTheirProgram)
{
	BaseVUmicroCPU* const savedEngine = CpuVU1;
	CpuVU1 = nullptr;
	CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
	CurrentConfig.Speedhacks.vuThread = true;
	vu1Thread.Reset();
	vu1Thread.Open();
	gifUnit.ClearVuThreadPath1();
	EEHwWrite32(GIF_STAT, 0);
	gifUnit.signal = {};

	// A GIF tag of three IMAGE quadwords and its data, as a kick leaves them in PATH1's buffer.
	gifUnit.Reset(false);
	GifPath& path = gifUnit.paths[0];
	std::vector<std::uint8_t> kick(64);
	for (std::size_t i = 0; i < kick.size(); i++)
		kick[i] = static_cast<std::uint8_t>(0x80 + i);
	const std::uint64_t tag[2] = {3 | (2ull << 58), 0};
	std::memcpy(kick.data(), tag, sizeof(tag));
	gifUnit.TransferVuThreadPath1(kick.data(), 64);

	kvex::test::LogCapture log;
	vu1Thread.RunProgram(0, 0, 0, 0);
	MTGS::WaitGS();
	vu1Thread.WaitUntilIdle();
	EXPECT_FALSE(log.contains("Expected gsPackQueue"));
	ASSERT_EQ(MTGSRecorder::Instance().Count("gif"), 1u);
	const auto events = MTGSRecorder::Instance().Events();
	EXPECT_EQ(events.back().a, 4u);
	EXPECT_EQ(events.back().bytes, kick);
	EXPECT_EQ(path.pendingBytes.load(), 0);
	EXPECT_EQ(gifUnit.vuThreadPath1.readIndex.load(), 1u);
	EXPECT_EQ(gifUnit.vuThreadPath1.placeholderCount, 0u);

	// A finished program whose packet is not in the queue.
	vu1Thread.programDone.Post();
	MTGS::PostVuThreadPath1(0);
	MTGS::WaitGS();
	EXPECT_TRUE(log.contains("MTVU: Expected gsPackQueue to have elements!"));
	EXPECT_EQ(MTGSRecorder::Instance().Count("gif"), 1u);

	gifUnit.ClearVuThreadPath1();
	CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
	CurrentConfig.Speedhacks.vuThread = false;
	CpuVU1 = savedEngine;
}

// A hard reset of the GIF unit while a VU-thread packet waits in the GS ring (command 8 behind a
// held vertical sync) lets the GS thread take it first instead of clearing its queue entry.
TEST_F(MTGSTest, AHardResetLetsQueuedVuThreadPacketsReachTheGS)
{
	BaseVUmicroCPU* const savedEngine = CpuVU1;
	CpuVU1 = nullptr;
	CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
	CurrentConfig.Speedhacks.vuThread = true;
	vu1Thread.Reset();
	vu1Thread.Open();
	gifUnit.ClearVuThreadPath1();
	EEHwWrite32(GIF_STAT, 0);
	gifUnit.signal = {};
	gifUnit.Reset(false);

	std::vector<std::uint8_t> kick(64, 0x5a);
	const std::uint64_t tag[2] = {3 | (1ull << 15) | (2ull << 58), 0};
	std::memcpy(kick.data(), tag, sizeof(tag));
	gifUnit.TransferVuThreadPath1(kick.data(), 64);

	MTGSRecorder::Instance().holdVsync = true;
	MTGS::PostVsync(false);
	MTGSRecorder::Instance().AwaitHeld();
	kvex::test::LogCapture log;
	vu1Thread.RunProgram(0, 0, 0, 0);
	// The vertical sync is released once this thread sleeps: inside the reset when it waits for
	// the GS thread, or in the join after a reset that did not wait.
	const pid_t self = ThreadProbe::CurrentThreadId();
	std::thread releaser([self] {
		ThreadProbe::WaitUntilSleeping(self);
		MTGSRecorder::Instance().Release();
	});
	gifUnit.Reset(false);
	releaser.join();
	MTGS::WaitGS();
	EXPECT_FALSE(log.contains("Expected gsPackQueue")) << log.text();
	ASSERT_EQ(MTGSRecorder::Instance().Count("gif"), 1u) << "the packet was dropped";
	EXPECT_EQ(MTGSRecorder::Instance().Events().back().bytes, kick);

	gifUnit.ClearVuThreadPath1();
	CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
	CurrentConfig.Speedhacks.vuThread = false;
	CpuVU1 = savedEngine;
}

namespace
{
	// The performance metrics' clock in the test below: nanoseconds moved by hand.
	std::uint64_t s_metricsNow = 0;
	std::uint64_t MetricsClock()
	{
		return s_metricsNow;
	}

	// Thirty vertical syncs over half a second: one interval of the metrics.
	void RunMetricsInterval()
	{
		const std::uint64_t begin = s_metricsNow;
		for (std::uint64_t i = 1; i <= 30; i++)
		{
			s_metricsNow = begin + 500'000'000 * i / 30;
			PerfMetrics::OnFrame(true, false, false);
		}
	}
} // namespace

// The overlay's GS and VU rows read the processor time of the core's GS thread and of the VU1
// thread (the latter only while VU1 programs run on it).
TEST_F(MTGSTest, PerformanceMetricsMeasureTheGSAndVuThreads)
{
	ASSERT_EQ(Threading::CycleCounterFrequency(), 1'000'000'000u);
	s_metricsNow = 1000'000'000'000;
	PerfMetrics::SetClockForTest(&MetricsClock);
	CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
	CurrentConfig.Speedhacks.vuThread = true;
	vu1Thread.Reset();
	ASSERT_TRUE(vu1Thread.Open());
	PerfMetrics::Reset();

	// Two milliseconds of processor time on the GS thread, a command's worth on the VU thread.
	constexpr std::uint64_t Burn = 2'000'000;
	MTGS::PostToGSThread([] {
		const Threading::ThreadRef self = Threading::ThreadRef::ForCallingThread();
		const std::uint64_t end = self.CpuTimeTicks() + Burn;
		volatile std::uint64_t sink = 0;
		while (self.CpuTimeTicks() < end)
			sink = sink + 1;
	});
	MTGS::WaitGS();
	vu1Thread.WriteCol(VifState{});
	vu1Thread.WaitUntilIdle();
	RunMetricsInterval();
	EXPECT_GE(PerfMetrics::GsThreadTimeMs() * 30.0f, 2.0f - 1e-3f);
	EXPECT_GT(PerfMetrics::GsThreadUsage(), 0.0f);
	EXPECT_GT(PerfMetrics::VuThreadTimeMs(), 0.0f);
	EXPECT_GT(PerfMetrics::VuThreadUsage(), 0.0f);

	// With VU1 off its thread: the VU row reads 0.
	CurrentConfig.Speedhacks.vuThread = false;
	vu1Thread.WriteCol(VifState{});
	vu1Thread.WaitUntilIdle();
	RunMetricsInterval();
	EXPECT_EQ(PerfMetrics::VuThreadUsage(), 0.0f);
	EXPECT_EQ(PerfMetrics::VuThreadTimeMs(), 0.0f);

	vu1Thread.Close();
	CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
	PerfMetrics::Reset();
	PerfMetrics::SetClockForTest(nullptr);
}

// The weak wait for the VU thread returns once the GS thread has taken one more of the queued
// packets, without waiting for the rest of the ring.
TEST_F(MTGSTest, TheWeakWaitReturnsOnceAPacketIsTaken)
{
	gifUnit.ClearVuThreadPath1();
	GifUnit::VuThreadPath1& queue = gifUnit.vuThreadPath1;
	// Two finished programs with empty packets.
	for (int i = 0; i < 2; i++)
	{
		queue.queue[i] = {};
		vu1Thread.programDone.Post();
	}
	queue.writeIndex.store(2);

	// Nothing queued in the GS ring: the weak wait waits for a count that changes only when the
	// thread takes a packet, so one command 8 goes first, held behind a vertical sync.
	MTGSRecorder::Instance().holdVsync = true;
	MTGS::PostVsync(false);
	MTGSRecorder::Instance().AwaitHeld();
	MTGS::PostVuThreadPath1(0);
	// The waiter has noted the count and waits for the held thread before it is released.
	std::atomic<bool> returned{false};
	std::thread waiter = RunUntilBlocked([&returned] {
		MTGS::WaitGSWeak(true);
		returned.store(true);
	});
	EXPECT_FALSE(returned.load());
	MTGSRecorder::Instance().Release();
	waiter.join();
	EXPECT_EQ(queue.readIndex.load(), 1u);
	MTGS::PostVuThreadPath1(0);
	MTGS::WaitGS();
	EXPECT_EQ(queue.readIndex.load(), 2u);
	gifUnit.ClearVuThreadPath1();
}

// Opening and closing with the real GS front: the null renderer on the null device.
class MTGSRealFrontTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_savedConfig = CurrentConfig.GS;
		CurrentConfig.GS.Renderer = GSRendererType::Null;
		EEGSPrivRegs = {};
		ImGuiManager::SetFonts(kvex::test::StagedResources::StandardFontList());
	}
	void TearDown() override
	{
		MTGS::CloseThread();
		CurrentConfig.GS = m_savedConfig;
	}
	OlvixConfig::GraphicsOptions m_savedConfig;
	kvex::test::StagedResources m_resources;
	kvex::test::NullDeviceScope m_nullDevice;
};

TEST_F(MTGSRealFrontTest, StartCloseAndStartAgain)
{
	for (int round = 0; round < 2; round++)
	{
		kvex::test::LogCapture log;
		ASSERT_TRUE(MTGS::StartThread()) << log.text();
		EXPECT_TRUE(MTGS::IsOpen());
		bool hasRenderer = false;
		MTGS::PostToGSThread([&] { hasRenderer = GSActiveRenderer != nullptr; });
		MTGS::WaitGS();
		EXPECT_TRUE(hasRenderer);
		MTGS::CloseThread();
		EXPECT_FALSE(MTGS::IsOpen());
	}
	EXPECT_EQ(GSActiveRenderer, nullptr) << "closing the thread closes the GS";
}

TEST_F(MTGSRealFrontTest, AFailedOpenIsReportedAndLeavesTheThreadClosed)
{
	// Direct3D does not exist on this platform.
	CurrentConfig.GS.Renderer = GSRendererType::DX11;
	kvex::test::LogCapture log;
	EXPECT_FALSE(MTGS::StartThread());
	EXPECT_FALSE(MTGS::IsOpen());
	EXPECT_TRUE(log.contains("GS failed to open."));
	CurrentConfig.GS.Renderer = GSRendererType::Null;
	EXPECT_TRUE(MTGS::StartThread());
}

TEST_F(MTGSRealFrontTest, SettingsAndTheSoftwareSwitchReachTheGSFront)
{
	ASSERT_TRUE(MTGS::StartThread());
	CurrentConfig.GS.OsdScale = 150.0f;
	MTGS::ApplySettings();
	MTGS::WaitGS();
	EXPECT_EQ(GSActiveOptions.OsdScale, 150.0f);

	kvex::test::LogCapture log;
	MTGS::SetSoftwareRendering(true, 0, true);
	MTGS::WaitGS();
	EXPECT_EQ(GSRunningRendererType(), GSRendererType::SW);
	EXPECT_TRUE(log.contains("Switching to Software Renderer..."));
}
