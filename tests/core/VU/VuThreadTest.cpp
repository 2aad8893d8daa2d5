// The VU1 thread: its ring (order, the wrap, the room a writer keeps behind the reader), the
// charge of a program start, the events VU1 hands back, the save section, its lifecycle, and VIF1
// streams that leave the same VU1 state with the thread on and off. Every test runs with the
// microVU recompiler as VU1's engine on the thread, and again with the interpreter.

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifDma.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VU1Xgkick.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"
#include "common/FPControl.h"
#include "common/WorkerWakeup.h"
#include "common/emitter/GeneratedCode.h"
#include "core/x86/microVU/microVU.h"

#include "AssertionCapture.h"
#include "GifPathBytes.h"
#include "LogCapture.h"
#include "VifStreamBuilder.h"
#include "VifTestAccess.h"
#include "VuDifferential.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <time.h>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;

	constexpr std::uint32_t QUADWORD = 16;
	// A data write of the whole 16 KB: the command, offset, count and 4096 words.
	constexpr std::uint32_t FULL_WRITE_WORDS = 3 + VU1_MEMORY_SIZE / 4;

	enum class Engine
	{
		MicroVU,
		Interpreter,
	};

	BaseVUmicroCPU& EngineOf(Engine engine)
	{
		if (engine == Engine::MicroVU)
			return CpuMicroVU1;
		return CpuIntVU1;
	}

	// The thread on or off, as the VM sets it up: the thread opened and VU1's engine reset for
	// the mode before anything is queued.
	void SetVuThread(bool on, Engine engine)
	{
		CurrentConfig.Cpu.Recompiler.EnableVU1 = on;
		CurrentConfig.Speedhacks.vuThread = on;
		if (on)
			vu1Thread.Open();
		BaseVUmicroCPU& vu1 = EngineOf(engine);
		vu1.Reset();
		CpuVU1 = &vu1;
	}

	// VU1's engine whose first run waits until the test opens the gate: the reader then stays on
	// the program's command while the test writes.
	class GatedVu1 final : public BaseVUmicroCPU
	{
	public:
		explicit GatedVu1(BaseVUmicroCPU& engine) : BaseVUmicroCPU(1, true), m_engine(engine) {}
		const char* GetShortName() const override { return "gatedVU1"; }
		const char* GetLongName() const override { return "Gated VU1"; }
		void Reset() override {}
		void Step() override { m_engine.Step(); }
		void Execute(std::uint32_t cycles) override
		{
			std::unique_lock lock(m_mutex);
			m_entered = true;
			m_changed.notify_all();
			m_changed.wait(lock, [this] { return m_open; });
			char name[16] = {};
			pthread_getname_np(pthread_self(), name, sizeof(name));
			m_ranOn = name;
			lock.unlock();
			m_engine.Execute(cycles);
		}

		void AwaitEntered()
		{
			std::unique_lock lock(m_mutex);
			m_changed.wait(lock, [this] { return m_entered; });
		}
		void Open()
		{
			std::lock_guard lock(m_mutex);
			m_open = true;
			m_changed.notify_all();
		}
		// The name of the thread the last program ran on.
		std::string RanOn()
		{
			std::lock_guard lock(m_mutex);
			return m_ranOn;
		}

	private:
		BaseVUmicroCPU& m_engine;
		std::mutex m_mutex;
		std::condition_variable m_changed;
		bool m_entered = false;
		bool m_open = false;
		std::string m_ranOn;
	};

	// Names of the process's threads and its open descriptors, from /proc.
	std::vector<std::string> ThreadNames()
	{
		std::vector<std::string> names;
		for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task"))
		{
			std::ifstream comm(task.path() / "comm");
			std::string name;
			std::getline(comm, name);
			names.push_back(name);
		}
		return names;
	}

	std::size_t OpenDescriptors()
	{
		const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
		return static_cast<std::size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)));
	}

	class VuThreadFixture : public testing::Test
	{
	protected:
		explicit VuThreadFixture(Engine engine) : m_engine(engine) {}

		void SetUp() override
		{
			rig.Reset();
			UseVuThread(true);
			CurrentConfig.Speedhacks.EECycleSkip = 1;
			std::memset(&EEGSPrivRegs, 0, sizeof(EEGSPrivRegs));
			gifUnit.signal = {};
			gifUnit.finishPending = false;
			gifUnit.finishRaised = false;
			ResetVif1State();
		}

		void TearDown() override
		{
			vu1Thread.WaitUntilIdle();
			vu1Thread.Close();
			UseVuThread(false);
			vu1Thread.Reset();
		}

		// The thread on with this run's engine.
		void UseVuThread(bool on) { SetVuThread(on, m_engine); }
		BaseVUmicroCPU& Vu1Engine() { return EngineOf(m_engine); }

		static void Load(const std::function<void(VuAssembler&)>& body, std::uint32_t start_pair = 0)
		{
			VuAssembler a;
			body(a);
			VuProgram program = a.Finish();
			program.start_pair = start_pair;
			program.Place(vu1Regs.microMem, VU1_MEMORY_SIZE);
		}

		// 16 KB of one byte: the data write the ring tests fill it with.
		static void WriteFull(std::uint8_t pattern)
		{
			static std::vector<std::uint8_t> bytes(VU1_MEMORY_SIZE);
			std::memset(bytes.data(), pattern, bytes.size());
			vu1Thread.WriteDataMem(0, bytes.data(), VU1_MEMORY_SIZE);
		}

		static bool DataMemoryIs(std::uint8_t pattern)
		{
			for (std::uint32_t i = 0; i < VU1_MEMORY_SIZE; i++)
			{
				if (vu1Regs.dataMem[i] != pattern)
					return false;
			}
			return true;
		}

		static std::uint32_t DataWord(std::uint32_t quadword, std::uint32_t lane)
		{
			std::uint32_t v;
			std::memcpy(&v, vu1Regs.dataMem + quadword * QUADWORD + lane * 4, 4);
			return v;
		}

		VuTestRig rig;

	private:
		Engine m_engine;
	};

	// Every engine on the thread.
	class VuThread : public VuThreadFixture, public testing::WithParamInterface<Engine>
	{
	protected:
		VuThread() : VuThreadFixture(GetParam()) {}
	};

	// What microVU does in VU-thread mode.
	class MicroVuOnTheVuThread : public VuThreadFixture
	{
	protected:
		MicroVuOnTheVuThread() : VuThreadFixture(Engine::MicroVU) {}
	};

	// Data writes, program starts, micro writes, ROW/COL hand-overs and unpacks take effect in the
	// order they were queued.
	TEST_P(VuThread, CommandsRunInTheOrderTheyWereQueued)
	{
		// VI1 = the x word of quadword 0; VI2 counts the runs; quadword 0x10 + VI2 gets VI1.
		Load([](VuAssembler& a) {
			a.Pair(NOP(), ILW(X, vi(1), vi(0), 0));
			a.Pair(NOP(), IADDIU(vi(2), vi(2), 1));
			a.Pair(NOP());
			a.Pair(NOP(), ISW(X, vi(1), vi(2), 0x10));
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		for (std::uint32_t k = 0; k < 4; k++)
		{
			const std::uint32_t value[4] = {0x100 + k, 0, 0, 0};
			vu1Thread.WriteDataMem(0, value, sizeof(value));
			vu1Thread.RunProgram(0, 0, 0, 0);
		}
		// A new program in micro memory: VI3 = 0x77.
		VuAssembler replacement;
		replacement.Pair(NOP(), IADDIU(vi(3), vi(0), 0x77));
		replacement.Pair(NOP().E());
		replacement.Pair(NOP());
		const std::vector<std::uint32_t> words = replacement.Finish().words;
		vu1Thread.WriteMicroMem(0, words.data(), static_cast<std::uint32_t>(words.size() * 4));
		vu1Thread.RunProgram(0, 0, 0, 0);

		// Two unpacks of one V4-32 vector with MODE 1 (offset by ROW), each after its own ROW.
		VifState state = {};
		std::uint8_t registers[VIF_PAGE_SIZE] = {};
		const std::uint32_t cycle = 0x0101, mode = 1, num = 1;
		std::memcpy(registers + VIF_REG_CYCLE, &cycle, 4);
		std::memcpy(registers + VIF_REG_MODE, &mode, 4);
		const std::uint32_t data[4] = {1, 2, 3, 4};
		for (std::uint32_t k = 0; k < 2; k++)
		{
			VifState rows = {};
			for (std::uint32_t j = 0; j < 4; j++)
				rows.row[j] = 0x1000 * (k + 1) + j;
			vu1Thread.WriteRow(rows);
			state.command = 0x6c;
			state.cmdAddress = (0x100 + k) * QUADWORD;
			std::memcpy(registers + VIF_REG_NUM, &num, 4);
			vu1Thread.ExecuteVifUnpack(state, registers, reinterpret_cast<const std::uint8_t*>(data), sizeof(data));
		}
		VifState cols = {};
		cols.col[2] = 0xc0c0;
		vu1Thread.WriteCol(cols);

		vu1Thread.WaitUntilIdle();
		for (std::uint32_t k = 0; k < 4; k++)
			EXPECT_EQ(DataWord(0x11 + k, 0), 0x100 + k) << "run " << k;
		EXPECT_EQ(vu1Regs.VI[3].US[0], 0x77u);
		for (std::uint32_t k = 0; k < 2; k++)
		{
			for (std::uint32_t j = 0; j < 4; j++)
				EXPECT_EQ(DataWord(0x100 + k, j), data[j] + 0x1000 * (k + 1) + j) << "unpack " << k << " lane " << j;
		}
		EXPECT_EQ(vu1Thread.vifState.col[2], 0xc0c0u);
		EXPECT_EQ(vu1Thread.VifRegister(VIF_REG_NUM), num) << "the compiled unpack leaves NUM to the data phase";
	}

	// A command that would reach word 0x400000 starts over at word 0 behind a wrap command, and
	// the reader follows it.
	TEST_P(VuThread, ACommandAtTheRingEndWrapsToWordZero)
	{
		std::uint8_t pattern = 0;
		std::int32_t before = 0;
		bool wrapped = false;
		while (!wrapped)
		{
			before = vu1Thread.WritePosForTest();
			WriteFull(++pattern);
			wrapped = vu1Thread.WritePosForTest() < before;
		}
		EXPECT_GE(static_cast<std::uint32_t>(before) + FULL_WRITE_WORDS, VU_Thread::RING_WORDS);
		EXPECT_EQ(vu1Thread.WritePosForTest(), static_cast<std::int32_t>(FULL_WRITE_WORDS));
		WriteFull(++pattern);
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Thread.ReadPosForTest(), vu1Thread.WritePosForTest());
		EXPECT_TRUE(DataMemoryIs(pattern));
	}

	// With the reader behind the writer nothing waits; a writer that would start over at word 0
	// while the reader has not left it waits, instead of taking the reader's unread lap for free
	// room.
	TEST_P(VuThread, AWrapWaitsWhileTheReaderIsStillAtWordZero)
	{
		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		vu1Thread.RunProgram(0, 0, 0, 0);
		gated.AwaitEntered();
		ASSERT_EQ(vu1Thread.ReadPosForTest(), 0);
		const std::uint32_t waits = vu1Thread.RoomWaitsForTest();

		std::uint8_t pattern = 0;
		while (static_cast<std::uint32_t>(vu1Thread.WritePosForTest()) + FULL_WRITE_WORDS < VU_Thread::RING_WORDS)
			WriteFull(++pattern);
		EXPECT_EQ(vu1Thread.RoomWaitsForTest(), waits) << "the reader is behind the writer";

		std::atomic<bool> written{false};
		const std::uint8_t last = ++pattern;
		std::thread writer([&] {
			WriteFull(last);
			written.store(true);
		});
		while (vu1Thread.RoomWaitsForTest() == waits)
			std::this_thread::yield();
		EXPECT_FALSE(written.load());
		gated.Open();
		writer.join();
		vu1Thread.WaitUntilIdle();
		EXPECT_TRUE(DataMemoryIs(last)) << "every write of the lap ran, the last one last";
	}

	// After a wrap, the writer waits only while its reservation ends at most 0x1000 words before
	// the reader.
	TEST_P(VuThread, TheWriterKeepsTheMarginBehindTheReader)
	{
		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		std::uint8_t pattern = 0;
		while (static_cast<std::uint32_t>(vu1Thread.WritePosForTest()) + FULL_WRITE_WORDS + 5 < VU_Thread::RING_WORDS)
			WriteFull(++pattern);
		const std::int32_t reader = vu1Thread.WritePosForTest();
		vu1Thread.RunProgram(0, 0, 0, 0);
		gated.AwaitEntered();
		ASSERT_EQ(vu1Thread.ReadPosForTest(), reader);
		const std::uint32_t waits = vu1Thread.RoomWaitsForTest();

		// Whole writes while they end well before the reader, then one sized to end 0x1003
		// words before it: none waits.
		WriteFull(++pattern);
		ASSERT_LT(vu1Thread.WritePosForTest(), reader) << "wrapped";
		while (vu1Thread.WritePosForTest() + static_cast<std::int32_t>(2 * FULL_WRITE_WORDS + VU_Thread::RING_MARGIN) < reader)
			WriteFull(++pattern);
		const std::int32_t gap = reader - vu1Thread.WritePosForTest() - static_cast<std::int32_t>(VU_Thread::RING_MARGIN + 3);
		ASSERT_GE(gap, 3);
		const std::vector<std::uint8_t> filler(static_cast<std::size_t>(gap - 3) * 4, 0xee);
		vu1Thread.WriteDataMem(0, filler.data(), static_cast<std::uint32_t>(filler.size()));
		EXPECT_EQ(reader - vu1Thread.WritePosForTest(), static_cast<std::int32_t>(VU_Thread::RING_MARGIN + 3));
		EXPECT_EQ(vu1Thread.RoomWaitsForTest(), waits);

		// A command of 3 words would end exactly 0x1000 words before the reader: it waits.
		std::atomic<bool> written{false};
		std::thread writer([&] {
			vu1Thread.WriteDataMem(0, nullptr, 0);
			WriteFull(0x5a);
			written.store(true);
		});
		while (vu1Thread.RoomWaitsForTest() == waits)
			std::this_thread::yield();
		EXPECT_FALSE(written.load());
		gated.Open();
		writer.join();
		vu1Thread.WaitUntilIdle();
		EXPECT_TRUE(DataMemoryIs(0x5a));
	}

	// The charge of a start: the average of the last four programs' cycles (4 below 5), at most
	// 3000 times EECycleSkip; event 20 is due after the average.
	TEST_P(VuThread, AStartChargesTheAverageOfTheLastFourPrograms)
	{
		struct Case
		{
			const char* name;
			std::uint32_t loops;
		};
		// Straight code of 100 pairs, and a loop running past 3000 cycles.
		for (const Case& c : {Case{"100 cycles", 0}, Case{"a long loop", 1000}})
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			UseVuThread(true);
			CurrentConfig.Speedhacks.EECycleSkip = 3;
			Load([&](VuAssembler& a) {
				if (c.loops == 0)
				{
					for (int i = 0; i < 98; i++)
						a.Pair(NOP());
				}
				else
				{
					EmitVuCountdown(a, vi(1), c.loops);
				}
				a.Pair(NOP().E());
				a.Pair(NOP());
			});

			// The first program waits at the gate, so that it cannot reach the history before the
			// start has charged.
			GatedVu1 gated(Vu1Engine());
			CpuVU1 = &gated;
			std::uint64_t ee = cpuRegs.cycle;
			vu1Thread.RunProgram(0, 0, 0, 0);
			EXPECT_EQ(cpuRegs.cycle - ee, 4u * 3) << "the empty history";
			EXPECT_EQ(EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD), 4);
			EXPECT_NE(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
			gated.Open();
			for (int i = 0; i < 3; i++)
				vu1Thread.RunProgram(0, 0, 0, 0);
			vu1Thread.WaitUntilIdle();
			const std::uint32_t cycles = vu1Thread.HistoryForTest(0);
			for (std::uint32_t i = 1; i < 4; i++)
				EXPECT_EQ(vu1Thread.HistoryForTest(i), cycles);
			if (c.loops == 0)
				EXPECT_EQ(cycles, 100u);
			else
				EXPECT_GT(cycles, 3000u);

			ee = cpuRegs.cycle;
			vu1Thread.RunProgram(0, 0, 0, 0);
			EXPECT_EQ(cpuRegs.cycle - ee, std::min(cycles, 3000u) * 3);
			EXPECT_EQ(EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD), static_cast<std::int32_t>(cycles));
			vu1Thread.WaitUntilIdle();
			CpuVU1 = &Vu1Engine();
		}

		// vu1Instant: nothing marks VU1 running and no event is due for it.
		rig.Reset();
		UseVuThread(true);
		CurrentConfig.Speedhacks.vu1Instant = true;
		cpuRegs.pendingEvents = 0;
		Load([](VuAssembler& a) {
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		vu1Thread.RunProgram(0, 0, 0, 0);
		EXPECT_EQ(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
		EXPECT_EQ(cpuRegs.pendingEvents & (1u << EE_EVENT_VU1_THREAD), 0u);
	}

	// A GIF packet of A+D writes that VU1 kicks on the thread; data and mask words per register.
	struct AdWrite
	{
		std::uint32_t reg;
		std::uint32_t data;
		std::uint32_t mask;
	};

	void PutAdPacket(const std::vector<AdWrite>& writes)
	{
		constexpr std::uint64_t EOP = 1ull << 15;
		constexpr std::uint64_t NREG_1 = 1ull << 60;
		const std::uint64_t tag[2] = {writes.size() | EOP | NREG_1, 0x0e};
		std::memcpy(vu1Regs.dataMem, tag, QUADWORD);
		for (std::size_t i = 0; i < writes.size(); i++)
		{
			const std::uint64_t q[2] = {writes[i].data | (static_cast<std::uint64_t>(writes[i].mask) << 32), writes[i].reg};
			std::memcpy(vu1Regs.dataMem + (i + 1) * QUADWORD, q, QUADWORD);
		}
	}

	// The GS events of VU1's kicks reach the EE when it applies them, as the EE's own would.
	TEST_P(VuThread, KickedRegisterWritesBecomeEventsTheEeApplies)
	{
		constexpr std::uint32_t SIGNAL = 0x60, FINISH = 0x61, LABEL = 0x62;
		constexpr std::uint64_t SIGLBLID = 0xaaaa5555'0000ff00ull;
		struct Case
		{
			const char* name;
			std::vector<AdWrite> writes;
			std::uint64_t csr, imr;
			std::uint64_t expect_siglblid;
			std::uint64_t expect_csr;
			bool expect_gs_interrupt;
			bool expect_queued_signal;
			const char* message;
			std::uint32_t gif_stat = 0;
			bool expect_finish_pending = false;
		};
		const Case cases[] = {
			{"SIGNAL", {{SIGNAL, 0x12345678, 0x0000ffff}}, 0, 0, 0xaaaa5555'00005678ull, GSCsr::Signal, true, false, nullptr},
			{"SIGNAL masked", {{SIGNAL, 0x12345678, 0xffff0000}}, 0, GSImr::SigMsk, 0xaaaa5555'1234ff00ull, GSCsr::Signal, false, false,
				nullptr},
			{"SIGNAL while CSR.SIGNAL is set", {{SIGNAL, 0x1, 0xffffffff}}, GSCsr::Signal, 0, SIGLBLID, GSCsr::Signal, false, true, nullptr},
			{"two SIGNALs", {{SIGNAL, 0x1, 0xffffffff}, {SIGNAL, 0x2, 0xffffffff}}, 0, 0, 0xaaaa5555'00000002ull, GSCsr::Signal, true,
				false, "GIF Handler MTVU - Double SIGNAL Not Handled"},
			{"LABEL of the low half", {{LABEL, 0x12345678, 0x0000ffff}}, 0, 0, 0xaaaa5678'0000ff00ull, 0, false, false, nullptr},
			{"two LABELs merge", {{LABEL, 0x00001111, 0x0000ffff}, {LABEL, 0x22220000, 0xffff0000}}, 0, 0, 0x22221111'0000ff00ull, 0, false,
				false, nullptr},
			{"FINISH", {{FINISH, 0, 0}}, 0, 0, SIGLBLID, GSCsr::Finish, true, false, nullptr},
			{"FINISH masked", {{FINISH, 0, 0}}, 0, GSImr::FinishMsk, SIGLBLID, GSCsr::Finish, false, false, nullptr},
			// Held until PATH3 has run its queued transfer.
			{"FINISH while PATH3 waits", {{FINISH, 0, 0}}, 0, 0, SIGLBLID, 0, false, false, nullptr, GIF_STAT_P3Q, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			UseVuThread(true);
			gifUnit.signal = {};
			gifUnit.finishRaised = false;
			gifUnit.finishPending = false;
			EEGSPrivRegs.CSR.value = c.csr;
			EEGSPrivRegs.IMR.value = c.imr;
			EEGSPrivRegs.SIGLBLID.value = SIGLBLID;
			EEHwWrite32(INTC_STAT, 0);
			EEHwWrite32(GIF_STAT, c.gif_stat);
			PutAdPacket(c.writes);
			Load([](VuAssembler& a) {
				a.Pair(NOP(), XGKICK(vi(0)));
				a.Pair(NOP().E());
				a.Pair(NOP());
			});
			LogCapture log;
			// The program waits at the gate until the start has returned: the start applies the
			// events already raised, and a SIGNAL applied between the two kicks would be queued
			// rather than reported as the double it is here.
			GatedVu1 gated(Vu1Engine());
			CpuVU1 = &gated;
			vu1Thread.RunProgram(0, 0, 0, 0);
			gated.Open();
			vu1Thread.WaitUntilIdle();
			CpuVU1 = &Vu1Engine();
			vu1Thread.ApplyPendingGsEvents();
			EXPECT_EQ(EEGSPrivRegs.SIGLBLID.value, c.expect_siglblid);
			EXPECT_EQ(EEGSPrivRegs.CSR.value, c.expect_csr);
			EXPECT_EQ((EEHwRead32(INTC_STAT) & (1u << INTC_GS)) != 0, c.expect_gs_interrupt);
			EXPECT_EQ(gifUnit.signal.waiting, c.expect_queued_signal);
			EXPECT_EQ(gifUnit.finishPending, c.expect_finish_pending);
			if (c.expect_queued_signal)
			{
				EXPECT_EQ(gifUnit.signal.data, c.writes[0].data);
				EXPECT_EQ(gifUnit.signal.mask, c.writes[0].mask);
			}
			if (c.message)
			{
				EXPECT_TRUE(log.contains(c.message));
			}
			EXPECT_EQ(vu1Thread.PendingEventsForTest() & ~VU_Thread::EVENT_VU1_END, 0u);
			// The kicked packet is queued for the GS thread at the program's end.
			const GifUnit::VuThreadPath1& path1 = gifUnit.vuThreadPath1;
			ASSERT_EQ(path1.writeIndex.load(), 1u);
			EXPECT_EQ(path1.queue[0].size, (c.writes.size() + 1) * QUADWORD);
			EXPECT_EQ(path1.placeholderCount, 0u) << "the unit takes the placeholder at the program's start";
		}
	}

	// VU1's interrupt leaves its VPU-STAT byte at exactly 4 and raises INTC 7; its end clears the
	// byte with vu1Instant only. A T bit on the thread raises the interrupt; a second one before the
	// first was applied is logged.
	TEST_P(VuThread, TheInterruptAndTheEndOfVu1)
	{
		VpuStat() = VPU_STAT_VU0_RUNNING | VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_D_STOP;
		EEHwWrite32(INTC_STAT, 0);
		vu1Thread.RaiseVu1Interrupt();
		vu1Thread.ApplyPendingGsEvents();
		EXPECT_EQ(VpuStat(), VPU_STAT_VU0_RUNNING | (4u << 8));
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_VU1), 0u);

		for (const bool instant : {false, true})
		{
			SCOPED_TRACE(instant ? "vu1Instant" : "estimated");
			CurrentConfig.Speedhacks.vu1Instant = instant;
			VpuStat() = VPU_STAT_VU1_RUNNING;
			EEHwWrite32(INTC_STAT, 0);
			vu1Thread.RaiseVu1End();
			vu1Thread.ApplyPendingGsEvents();
			EXPECT_EQ(VpuStat(), instant ? 0u : VPU_STAT_VU1_RUNNING);
			EXPECT_EQ(EEHwRead32(INTC_STAT), 0u);
		}
		CurrentConfig.Speedhacks.vu1Instant = false;

		// A T bit with its enable in the FBRST handed over with the start.
		vu0Regs.VI[VI_FBRST].UL = FBRST_VU1_T_ENABLE;
		Load([](VuAssembler& a) {
			a.Pair(NOP().T());
			a.Pair(NOP());
		});
		EEHwWrite32(INTC_STAT, 0);
		vu1StartMicroProgram(0);
		vu1Thread.WaitUntilIdle();
		vu1Thread.ApplyPendingGsEvents();
		EXPECT_NE(VpuStat() & (4u << 8), 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_VU1), 0u);

		// A second T bit before the EE side applied the first is merged into it and logged. The
		// programs wait at the gate until both are queued, so that no start applies the first.
		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		LogCapture log;
		vu1StartMicroProgram(0);
		vu1StartMicroProgram(0);
		EXPECT_FALSE(log.contains("Old TBit not registered"));
		gated.Open();
		vu1Thread.WaitUntilIdle();
		EXPECT_TRUE(log.contains("Old TBit not registered"));
		EXPECT_NE(vu1Thread.PendingEventsForTest() & VU_Thread::EVENT_VU1_INTERRUPT, 0u);
		vu1Thread.ApplyPendingGsEvents();
		EXPECT_EQ(vu1Thread.PendingEventsForTest(), 0u);
		CpuVU1 = &Vu1Engine();
	}

	// VU0's window onto VU1's registers reads them once the thread has run what was queued.
	TEST_P(VuThread, Vu0ReadsOfVu1RegistersWaitForTheThread)
	{
		Load([](VuAssembler& a) {
			EmitVuCountdown(a, vi(1), 500);
			a.Pair(NOP(), IADDIU(vi(5), vi(0), 0x1234));
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		vu1Thread.RunProgram(0, 0, 0, 0);
		// VI5 of VU1: row 32 + 5 of the window at quadword 0x400.
		vu0Regs.VI[7].UL = 0x400 + 32 + 5;
		VuTestRig::ExecLower(0, ILW(X, vi(6), vi(7), 0));
		EXPECT_EQ(vu0Regs.VI[6].US[0], 0x1234u);
	}

	// "MTVU" round-trips the history and the pending events; a load hands the thread VIF1's COL
	// and ROW and VU1's memories and first registers; a wrong tag fails.
	TEST_P(VuThread, TheSaveSectionRoundTripsAndALoadHandsOverVu1)
	{
		Load([](VuAssembler& a) {
			for (int i = 0; i < 8; i++)
				a.Pair(NOP());
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		vu1Thread.RunProgram(0, 0, 0, 0);
		vu1Thread.RunProgram(0, 0, 0, 0);
		vu1Thread.WaitUntilIdle();
		vu1Thread.MergeLabel(0x1234, 0xffff);
		std::vector<std::uint8_t> saved;
		{
			memSavingState save(saved);
			ASSERT_TRUE(FreezeVuThread(save));
		}
		const std::uint32_t events = vu1Thread.PendingEventsForTest();

		vu1Thread.Reset();
		for (std::uint32_t j = 0; j < 4; j++)
		{
			vif1State.row[j] = 0x10 + j;
			vif1State.col[j] = 0x20 + j;
		}
		memLoadingState load(saved);
		ASSERT_TRUE(FreezeVuThread(load));
		EXPECT_EQ(vu1Thread.HistoryForTest(0), 10u);
		EXPECT_EQ(vu1Thread.HistoryForTest(1), 10u);
		EXPECT_EQ(vu1Thread.HistoryForTest(2), 0u);
		EXPECT_EQ(vu1Thread.PendingEventsForTest(), events);
		EEGSPrivRegs.SIGLBLID.value = 0;
		vu1Thread.ApplyPendingGsEvents();
		EXPECT_EQ(EEGSPrivRegs.SIGLBLID.value, 0x1234ull << 32) << "the pending LABEL came back";
		vu1Thread.WaitUntilIdle();
		for (std::uint32_t j = 0; j < 4; j++)
		{
			EXPECT_EQ(vu1Thread.vifState.row[j], 0x10 + j);
			EXPECT_EQ(vu1Thread.vifState.col[j], 0x20 + j);
		}
		// The next program goes to the third slot.
		vu1Thread.RunProgram(0, 0, 0, 0);
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Thread.HistoryForTest(2), 10u);

		std::vector<std::uint8_t> other;
		{
			memSavingState save(other);
			save.MatchSectionTag("VU1dma");
			std::uint32_t words[8] = {};
			save.FreezeMem(words, sizeof(words));
		}
		memLoadingState wrong(other);
		EXPECT_FALSE(FreezeVuThread(wrong));
	}

	// WaitUntilIdle returns at once on an empty ring and after the thread has ended. A command
	// queued with no thread is an internal error and is dropped; a new thread starts from an
	// empty ring at word 0.
	TEST_P(VuThread, WaitUntilIdleReturnsWhenEmptyAndAfterShutdown)
	{
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Thread.ReadPosForTest(), vu1Thread.WritePosForTest());
		const std::uint32_t value[4] = {0xabc, 0, 0, 0};
		vu1Thread.WriteDataMem(0, value, sizeof(value));
		vu1Thread.Close();
		EXPECT_FALSE(vu1Thread.IsOpen());
		EXPECT_EQ(DataWord(0, 0), 0xabcu) << "what was queued ran before the thread ended";
		vu1Thread.WaitUntilIdle();

		const std::uint32_t next[4] = {0xdef, 0, 0, 0};
		const std::int32_t before = vu1Thread.WritePosForTest();
		{
			AssertionCapture capture;
			vu1Thread.WriteDataMem(0, next, sizeof(next));
			EXPECT_EQ(capture.messages(), std::vector<std::string>{"MTVU: a command was queued with no VU thread"});
		}
		EXPECT_FALSE(vu1Thread.IsOpen());
		EXPECT_EQ(vu1Thread.WritePosForTest(), before) << "nothing reached the ring";

		ASSERT_TRUE(vu1Thread.Open());
		EXPECT_EQ(vu1Thread.WritePosForTest(), 0);
		EXPECT_EQ(vu1Thread.ReadPosForTest(), 0);
		vu1Thread.WriteDataMem(0, next, sizeof(next));
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(DataWord(0, 0), 0xdefu);
	}

	// A VIF1 stream of every command that reaches VU1 leaves the same VU1 memory, ROW and COL,
	// registers and STAT with the VU thread on and off, fed whole, a word at a time or through
	// the FIFO window.
	TEST_P(VuThread, Vif1StreamsLeaveTheSameStateWithTheThreadOnAndOff)
	{
		VifStreamBuilder s;
		VuAssembler program(0x10);
		program.Pair(NOP(), IADDIU(vi(1), vi(0), 5));
		program.Pair(NOP(), XTOP(vi(4)));
		program.Pair(NOP(), ISW(X, vi(1), vi(0), 0x300));
		program.Pair(NOP().E());
		program.Pair(NOP());
		const std::vector<std::uint32_t> code = program.Finish().words;
		s.Code(vifcmd::MPG, 0x10, static_cast<std::uint32_t>(code.size() / 2)).Words(code);
		s.Code(vifcmd::STCYCL, 0x0404).Code(vifcmd::STMOD, 0);
		s.Code(vifcmd::STROW).Words({1, 2, 3, 4}).Code(vifcmd::STCOL).Words({5, 6, 7, 8});
		s.Code(vifcmd::STMASK).Words({0xe4e4e4e4});
		s.Unpack({static_cast<std::uint32_t>(VifFormat::V4_32), 0, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
		s.Code(vifcmd::STMOD, 2);
		s.Unpack({static_cast<std::uint32_t>(VifFormat::S8), 16, 7, false, false, true}, {1, 0xff, 3, 4, 0x80, 6, 7});
		s.Code(vifcmd::STCYCL, 0x0402).Code(vifcmd::STMOD, 1);
		// Masked: the mask protects W, which a V3 vector fills from the bytes after it (past the
		// data they depend on how the data was buffered).
		s.Unpack({static_cast<std::uint32_t>(VifFormat::V3_16), 32, 6, false, false, true}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
		s.Code(vifcmd::BASE, 0x40).Code(vifcmd::OFFSET, 0x20);
		s.Code(vifcmd::STMOD, 3).Code(vifcmd::STCYCL, 0x0101);
		s.Unpack({static_cast<std::uint32_t>(VifFormat::V2_16), 48, 2}, {7, 8, 9, 10});
		s.Code(vifcmd::ITOP, 0x12).Code(vifcmd::MSCAL, 0x10).Code(vifcmd::FLUSHE);
		s.Unpack({static_cast<std::uint32_t>(VifFormat::S32), 64, 2}, {0xaaaa, 0xbbbb});
		s.Code(vifcmd::MSCNT).Code(vifcmd::FLUSHE).Code(vifcmd::NOP);
		s.PadToQuadword();
		const std::vector<std::uint32_t> words = s.words();

		struct Result
		{
			std::vector<std::uint8_t> data, micro;
			std::uint32_t row[4], col[4];
			std::vector<std::uint32_t> registers;
		};
		enum class Feed
		{
			Whole,
			EveryWord,
			Fifo,
		};
		auto run = [&](bool thread, Feed feed) {
			rig.Reset();
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			ResetVif1State();
			vif1PendingCycles = 0;
			UseVuThread(thread);
			VifState& vif = vif1State;
			const std::uint32_t total = static_cast<std::uint32_t>(words.size());
			std::uint32_t at = 0;
			if (feed == Feed::Fifo)
			{
				// Quadword by quadword through the FIFO window, with no DMA running.
				for (; at < total; at += 4)
					Vif1FifoWrite(words.data() + at);
				EXPECT_EQ(VifFifoHeldWords(1), 0u);
			}
			else
			{
				EEHwWrite32(DMA_VIF1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
				EEHwWrite32(DMA_VIF1_BASE + DMA_QWC, (total + 3) / 4);
			}
			std::uint32_t rounds = 0;
			while (at < total && rounds++ < 10 * total)
			{
				const std::uint32_t count = feed == Feed::EveryWord ? 1 : total - at;
				Vif1TransferData(words.data() + at, static_cast<std::int32_t>(count), false);
				at += count - vif.wordsLeft;
				if (vif.waitingForVu)
				{
					if (thread)
					{
						vu1Thread.WaitUntilIdle();
						ClearVu1RunningByte();
					}
					else
					{
						for (int n = 0; n < 64 && (VpuStat() & VPU_STAT_VU1_RUNNING); n++)
							CpuVU1->Execute(VU_FORCE_STOP_CYCLES);
						EXPECT_EQ(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
					}
					vif.waitingForVu = 0;
				}
				vif.stalled = 0;
			}
			EXPECT_EQ(at, total);
			vu1Thread.WaitUntilIdle();
			Result r;
			r.data.assign(vu1Regs.dataMem, vu1Regs.dataMem + VU1_MEMORY_SIZE);
			r.micro.assign(vu1Regs.microMem, vu1Regs.microMem + VU1_MEMORY_SIZE);
			for (std::uint32_t j = 0; j < 4; j++)
			{
				r.row[j] = VifEeRead(1, VIF_REG_R0 + 16 * j);
				r.col[j] = VifEeRead(1, VIF_REG_C0 + 16 * j);
			}
			for (std::uint32_t reg = VIF_REG_CYCLE; reg <= VIF_REG_MSKPATH3; reg += 16)
			{
				if (reg != VIF_REG_CODE && reg != VIF_REG_NUM)
					r.registers.push_back(EEHwRead32(VIF1_PAGE + reg));
			}
			r.registers.push_back(EEHwRead32(VIF1_PAGE + VIF_REG_STAT) & ~(VIF_STAT_VPS_MASK | VIF_STAT_VEW));
			for (std::uint32_t i = 0; i < 32; i++)
				r.registers.push_back(vu1Regs.VI[i].UL);
			return r;
		};

		const Result off = run(false, Feed::Whole);
		EXPECT_EQ(off.data[0x300 * QUADWORD], 5u) << "the micro program ran";
		for (const Feed feed : {Feed::Whole, Feed::EveryWord, Feed::Fifo})
		{
			SCOPED_TRACE(feed == Feed::Whole ? "whole" : feed == Feed::EveryWord ? "a word at a time" : "through the FIFO window");
			const Result on = run(true, feed);
			const auto first = std::mismatch(on.data.begin(), on.data.end(), off.data.begin());
			EXPECT_EQ(first.first, on.data.end()) << "data byte " << (first.first - on.data.begin());
			EXPECT_EQ(on.micro, off.micro);
			for (std::uint32_t j = 0; j < 4; j++)
			{
				EXPECT_EQ(on.row[j], off.row[j]) << "row " << j;
				EXPECT_EQ(on.col[j], off.col[j]) << "col " << j;
			}
			EXPECT_EQ(on.registers, off.registers);
		}
	}

	// A start queues command 0, and the program runs on the thread named "MTVU", the one such
	// thread of the process.
	TEST_P(VuThread, AProgramStartRunsOnTheThreadNamedMtvu)
	{
		Load([](VuAssembler& a) {
			a.Pair(NOP(), IADDIU(vi(3), vi(0), 0x33));
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		gated.Open();
		vu1StartMicroProgram(0);
		EXPECT_EQ(vu1Thread.RingWordForTest(0), static_cast<std::uint32_t>(VU_Thread::CMD_RUN_PROGRAM));
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(gated.RanOn(), "MTVU");
		EXPECT_EQ(vu1Regs.VI[3].US[0], 0x33u);
		const std::vector<std::string> names = ThreadNames();
		EXPECT_EQ(std::count(names.begin(), names.end(), "MTVU"), 1);
		CpuVU1 = &Vu1Engine();
	}

	// Closing sets the shutdown mark, wakes the thread and joins it: a hundred opens and closes
	// leave as many threads and descriptors as there were.
	TEST_P(VuThread, OpeningAndClosingLeavesNoThreadsOrDescriptorsBehind)
	{
		vu1Thread.Close();
		const std::size_t threads = ThreadNames().size();
		const std::size_t descriptors = OpenDescriptors();
		for (int i = 0; i < 100; i++)
		{
			ASSERT_TRUE(vu1Thread.Open());
			if (i % 10 == 0)
			{
				const std::uint32_t value[4] = {static_cast<std::uint32_t>(i), 0, 0, 0};
				vu1Thread.WriteDataMem(0, value, sizeof(value));
			}
			vu1Thread.Close();
		}
		EXPECT_EQ(DataWord(0, 0), 90u);
		EXPECT_EQ(ThreadNames().size(), threads);
		EXPECT_EQ(OpenDescriptors(), descriptors);
		vu1Thread.WaitUntilIdle();
		EXPECT_TRUE(vu1Thread.Open());
	}

	// A writer waiting for room spins only for the spin budget, then sleeps until the thread has
	// drained the ring: with the reader held for 50 ms its CPU time stays far below the time it
	// waited.
	TEST_P(VuThread, AWriterWaitingForRoomSleepsInsteadOfSpinning)
	{
		// The first spin calibrates the pause instruction; not the writer's cost.
		Threading::SpinBriefly();
		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		vu1Thread.RunProgram(0, 0, 0, 0);
		gated.AwaitEntered();
		std::uint8_t pattern = 0;
		while (static_cast<std::uint32_t>(vu1Thread.WritePosForTest()) + FULL_WRITE_WORDS < VU_Thread::RING_WORDS)
			WriteFull(++pattern);
		const std::uint32_t waits = vu1Thread.RoomWaitsForTest();

		std::mutex mutex;
		std::condition_variable done;
		bool written = false;
		std::chrono::nanoseconds cpu{}, wall{};
		const std::uint8_t last = ++pattern;
		std::thread writer([&] {
			clockid_t clock;
			ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
			const auto now = [clock] {
				timespec ts;
				clock_gettime(clock, &ts);
				return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
			};
			const auto cpuStart = now();
			const auto wallStart = std::chrono::steady_clock::now();
			WriteFull(last);
			const auto cpuEnd = now();
			const auto wallEnd = std::chrono::steady_clock::now();
			std::lock_guard lock(mutex);
			cpu = cpuEnd - cpuStart;
			wall = wallEnd - wallStart;
			written = true;
			done.notify_all();
		});
		while (vu1Thread.RoomWaitsForTest() == waits)
			std::this_thread::yield();
		{
			std::unique_lock lock(mutex);
			EXPECT_FALSE(done.wait_for(lock, std::chrono::milliseconds(50), [&] { return written; })) << "the reader is held";
		}
		gated.Open();
		writer.join();
		vu1Thread.WaitUntilIdle();
		EXPECT_TRUE(DataMemoryIs(last));
		EXPECT_GE(wall, std::chrono::milliseconds(50));
		EXPECT_LT(cpu * 4, wall) << "CPU " << cpu.count() << " ns of " << wall.count() << " ns waited";
		CpuVU1 = &Vu1Engine();
	}

	// A load hands VU1's state to a running thread as commands 5, 6, 1, 2, 3 and 4, in that order;
	// with VU1 off the thread or the thread closed it queues nothing, so a thread opened later
	// cannot overwrite VU1 with the loaded contents.
	TEST_P(VuThread, ASaveStateLoadHandsVu1OverOnlyToARunningThread)
	{
		std::vector<std::uint8_t> saved;
		{
			memSavingState save(saved);
			ASSERT_TRUE(FreezeVuThread(save));
		}
		for (std::uint32_t i = 0; i < VU1_MEMORY_SIZE; i++)
		{
			vu1Regs.dataMem[i] = static_cast<std::uint8_t>(i * 7);
			vu1Regs.microMem[i] = static_cast<std::uint8_t>(i * 3);
		}
		for (std::uint32_t j = 0; j < 4; j++)
		{
			vif1State.row[j] = 0x10 + j;
			vif1State.col[j] = 0x20 + j;
		}
		std::uint8_t vi[8], vf[32];
		std::memcpy(vi, vu1Regs.VI, sizeof(vi));
		std::memcpy(vf, vu1Regs.VF, sizeof(vf));

		{
			memLoadingState load(saved);
			ASSERT_TRUE(FreezeVuThread(load));
		}
		// The commands and the words each one takes.
		const std::pair<std::uint32_t, std::uint32_t> expected[] = {{VU_Thread::CMD_COLUMN, 5}, {VU_Thread::CMD_ROW, 5},
			{VU_Thread::CMD_MICRO_WRITE, 3 + VU1_MEMORY_SIZE / 4}, {VU_Thread::CMD_DATA_WRITE, 3 + VU1_MEMORY_SIZE / 4},
			{VU_Thread::CMD_VI_COPY, 3}, {VU_Thread::CMD_VF_COPY, 9}};
		std::uint32_t pos = 0;
		for (const auto& [command, words] : expected)
		{
			EXPECT_EQ(vu1Thread.RingWordForTest(pos), command) << "at word " << pos;
			pos += words;
		}
		EXPECT_EQ(vu1Thread.WritePosForTest(), static_cast<std::int32_t>(pos));
		vu1Thread.WaitUntilIdle();
		for (std::uint32_t j = 0; j < 4; j++)
		{
			EXPECT_EQ(vu1Thread.vifState.row[j], 0x10 + j);
			EXPECT_EQ(vu1Thread.vifState.col[j], 0x20 + j);
		}
		EXPECT_EQ(std::memcmp(vu1Regs.VI, vi, sizeof(vi)), 0);
		EXPECT_EQ(std::memcmp(vu1Regs.VF, vf, sizeof(vf)), 0);

		// Open with VU1 off the thread: nothing is queued.
		UseVuThread(false);
		{
			memLoadingState load(saved);
			ASSERT_TRUE(FreezeVuThread(load));
		}
		EXPECT_EQ(vu1Thread.WritePosForTest(), 0);
		UseVuThread(true);

		// Closed: nothing is queued, and no command is attempted either.
		vu1Thread.Close();
		{
			AssertionCapture capture;
			memLoadingState load(saved);
			ASSERT_TRUE(FreezeVuThread(load));
			EXPECT_EQ(capture.count(), 0u);
		}
		EXPECT_EQ(vu1Thread.WritePosForTest(), 0);
		vu1Regs.dataMem[0] = 0x5c;
		ASSERT_TRUE(vu1Thread.Open());
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(vu1Regs.dataMem[0], 0x5c) << "nothing ran when the thread started";
	}

	// In VU-thread mode compiled code tests the T enable of the FBRST handed over with the start,
	// reads TOP and ITOP from the thread's copies, reports a T-bit stop and an end through bits 4
	// and 3 of the event word, and leaves VPU-STAT and the run flags to the EE side.
	TEST_F(MicroVuOnTheVuThread, StopsAndEndsComeBackThroughTheEventWord)
	{
		struct Case
		{
			const char* name;
			std::uint32_t startFbrst;
			std::uint32_t vu0Fbrst;
			std::uint32_t events;
			std::uint32_t tpc;
			std::uint32_t vi7;
		};
		const Case cases[] = {
			{"T enabled at the start", FBRST_VU1_T_ENABLE, 0, VU_Thread::EVENT_VU1_INTERRUPT, 3, 0},
			{"T enabled in VU0's FBRST only", 0, FBRST_VU1_T_ENABLE, VU_Thread::EVENT_VU1_END, 6, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			UseVuThread(true);
			EEHwWrite32(VIF1_TOP, 0x111);
			EEHwWrite32(VIF1_ITOP, 0x122);
			vu0Regs.VI[VI_FBRST].UL = c.vu0Fbrst;
			Load([](VuAssembler& a) {
				a.Pair(NOP(), XTOP(vi(4)));
				a.Pair(NOP(), XITOP(vi(5)));
				a.Pair(NOP().T(), IADDIU(vi(6), vi(0), 1));
				a.Pair(NOP(), IADDIU(vi(7), vi(0), 1));
				a.Pair(NOP().E());
				a.Pair(NOP());
			});
			constexpr std::uint32_t STAT = VPU_STAT_VU0_RUNNING | VPU_STAT_VU1_RUNNING;
			VpuStat() = STAT;
			// Held until the start has applied what it applies, so that the events wait for the
			// test.
			GatedVu1 gated(Vu1Engine());
			CpuVU1 = &gated;
			vu1Thread.RunProgram(0, 0x2ab, 0x155, c.startFbrst);
			gated.Open();
			vu1Thread.WaitUntilIdle();
			EXPECT_EQ(vu1Thread.PendingEventsForTest(), c.events);
			EXPECT_EQ(VpuStat(), STAT);
			EXPECT_EQ(vu1Regs.runFlags, 0u);
			EXPECT_EQ(vu1Regs.VI[VI_TPC].UL, c.tpc);
			EXPECT_EQ(vu1Regs.VI[4].US[0], 0x2abu);
			EXPECT_EQ(vu1Regs.VI[5].US[0], 0x155u);
			EXPECT_EQ(vu1Regs.VI[6].US[0], 1u);
			EXPECT_EQ(vu1Regs.VI[7].US[0], c.vi7);
			CpuVU1 = &Vu1Engine();
		}
	}

	GatedVu1* s_heldVu1 = nullptr;
	std::atomic<int> s_vu0Waits{0};
	// The VU-thread wait of VU0's compiled code: lets the held VU1 program go, then waits.
	KVEX_MS_ABI void ReleaseVu1AndWait() noexcept
	{
		s_vu0Waits++;
		s_heldVu1->Open();
		vu1Thread.WaitUntilIdle();
	}

	// A VU0 store into VU1's register window while VU1's program runs waits for the thread: it
	// lands after the program's own write of that register.
	TEST_F(MicroVuOnTheVuThread, AVu0StoreIntoVu1sRegistersLandsAfterTheProgram)
	{
		CpuMicroVU0.ResetRecompiler();
		VuAssembler vu1Program;
		vu1Program.Pair(ADD(XYZW, vf(5), vf(0), vf(0)));
		EmitVuProgramEnd(vu1Program);
		rig.Load(1, vu1Program.Finish());
		VuAssembler vu0Program;
		vu0Program.Pair(NOP(), SQ(XYZW, vf(1), vi(2), 0));
		vu0Program.Pair(NOP().E());
		vu0Program.Pair(NOP());
		rig.Load(0, vu0Program.Finish());
		// VF5 of VU1: quadword 5 of the window at 0x400.
		vu0Regs.VI[2].UL = 0x405;
		const std::uint32_t stored[4] = {0x3f800000, 0x40000000, 0x40400000, 0x40800000};
		std::memcpy(vu0Regs.VF[1].UL, stored, sizeof(stored));

		GatedVu1 gated(Vu1Engine());
		CpuVU1 = &gated;
		s_heldVu1 = &gated;
		s_vu0Waits = 0;
		mVUwaitCallTargetForTest = reinterpret_cast<const void*>(&ReleaseVu1AndWait);
		vu1Thread.RunProgram(0, 0, 0, 0);
		gated.AwaitEntered();
		EXPECT_TRUE(VuDifferential::RunRecompiler(0));
		mVUwaitCallTargetForTest = nullptr;
		EXPECT_EQ(s_vu0Waits.load(), 1);
		vu1Thread.WaitUntilIdle();
		EXPECT_EQ(std::vector<std::uint32_t>(vu1Regs.VF[5].UL, vu1Regs.VF[5].UL + 4), std::vector<std::uint32_t>(stored, stored + 4));
		CpuVU1 = &Vu1Engine();
	}

	// Reset, shutdown and saving of VU1's recompiler wait for the thread first; a reset with VU1
	// marked running runs it to its end, then clears the mark.
	TEST_F(MicroVuOnTheVuThread, ResetShutdownAndSavingWaitForTheThread)
	{
		struct Case
		{
			const char* name;
			std::function<void()> operation;
		};
		const Case cases[] = {
			{"reset", [] { CpuMicroVU1.ResetRecompiler(); }},
			{"shutdown", [] { CpuMicroVU1.Shutdown(); }},
			{"saving the pipeline states",
				[] {
					std::vector<std::uint8_t> buffer;
					memSavingState save(buffer);
					EXPECT_TRUE(save.FreezeMicroVUPipeline());
				}},
		};
		CurrentConfig.Speedhacks.vu1Instant = true;
		Load([](VuAssembler& a) {
			EmitVuCountdown(a, vi(1), 30000);
			a.Pair(NOP().E());
			a.Pair(NOP());
		});
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CpuMicroVU1.ResetRecompiler();
			vu1Thread.RunProgram(0, 0, 0, 0);
			c.operation();
			EXPECT_EQ(vu1Thread.ReadPosForTest(), vu1Thread.WritePosForTest());
			EXPECT_EQ(vu1Regs.VI[1].US[0], 0u) << "the loop ran out";
			vu1Thread.WaitUntilIdle();
		}

		CpuMicroVU1.ResetRecompiler();
		Load(
			[](VuAssembler& a) {
				a.Pair(NOP(), IADDIU(vi(3), vi(0), 0x55));
				a.Pair(NOP().E());
				a.Pair(NOP());
			},
			0x40);
		vu1Regs.VI[VI_TPC].UL = 0x40;
		VpuStat() = VPU_STAT_VU1_RUNNING;
		CpuMicroVU1.ResetRecompiler();
		EXPECT_EQ(vu1Regs.VI[3].US[0], 0x55u);
		EXPECT_EQ(VpuStat() & VPU_STAT_VU1_RUNNING, 0u);
		vu1Thread.ApplyPendingGsEvents();
	}

	// Generated programs with a kick at their start, whole or timed, leave the same registers,
	// memory and PATH1 bytes with VU1 on the thread (a timed kick's pieces appended there, the
	// unit run at the last) as on the EE thread; the cycle counter aside, as the thread starts
	// every program at 0.
	TEST_F(MicroVuOnTheVuThread, GeneratedProgramsLeaveTheSameStateAsOnTheEeThread)
	{
		constexpr int PROGRAMS = 500;
		constexpr std::uint64_t SEED_BASE = 0x98000;
		// An IMAGE packet of 24 quadwords at address 0: 400 bytes, kicked in pieces of 8 bytes a
		// cycle while the program runs.
		constexpr std::uint64_t KICK_TAG = 24 | (1ull << 15) | (2ull << 58);
		VuDifferential differential(rig);
		bool onThread = false;
		bool timedKick = false;
		differential.setup = [&](int) {
			const std::uint64_t tag[2] = {KICK_TAG, 0};
			std::memcpy(vu1Regs.dataMem, tag, sizeof(tag));
			UseVuThread(onThread);
			CurrentConfig.Speedhacks.vu1Instant = true;
			// Timed kicks send the packet in pieces as cycles pass; otherwise it goes whole.
			CurrentConfig.Gamefixes.XgKickHack = timedKick;
			onThread = !onThread;
		};
		// The EE thread runs under the EE FPU's control word, which VU1's dispatchers keep when
		// it equals VU1's; the VU thread's dispatchers always load VU1's.
		FPControlGuard guard;
		const auto onEeThread = [] {
			_mm_setcsr(CurrentConfig.Cpu.FpuControlWord);
			vu1StartMicroProgram(0);
			return (VpuStat() & VPU_STAT_VU1_RUNNING) == 0;
		};
		const auto onVuThread = [] {
			vu1StartMicroProgram(0);
			vu1Thread.WaitUntilIdle();
			vu1Thread.ApplyPendingGsEvents();
			return true;
		};
		// Straight programs touch no data memory, so their packet stays whole until it has been
		// kicked; branching ones store and load anywhere, the packet included.
		const VuProgramWeights everything = VuProgramWeights::AllLowerClasses();
		VuProgramWeights noMemory = everything;
		noMemory.memory = 0;
		for (int n = 0; n < PROGRAMS; n++)
		{
			const std::uint64_t seed = SEED_BASE + static_cast<std::uint64_t>(n);
			const bool straight = n % 2 == 0;
			timedKick = n % 4 < 2;
			VuAssembler kick;
			kick.Pair(NOP(), XGKICK(vi(0)));
			VuProgram program = kick.Finish();
			const VuProgram body =
				straight ? GenerateVuProgram(1, seed, 8 + seed % 32, noMemory) : GenerateVuBranchProgram(1, seed, 2 + seed % 3, everything);
			program.words.insert(program.words.end(), body.words.begin(), body.words.end());
			std::string failure;
			onThread = false;
			ASSERT_EQ(differential.CompareRecompilerRuns(1, program, seed, onEeThread, onVuThread, failure, "EE thread against VU thread"),
				VuDifferential::Outcome::Same)
				<< failure;
			if (straight)
			{
				// The program's packet record for the GS thread holds the whole packet, pieces
				// included.
				ASSERT_EQ(GifPathBytes(GIF_PATH1_INDEX).size(), 25 * QUADWORD) << "the whole packet reached PATH1; seed " << seed;
				const GifUnit::VuThreadPath1& path1 = gifUnit.vuThreadPath1;
				ASSERT_EQ(path1.writeIndex.load(), 1u) << "seed " << seed;
				ASSERT_EQ(path1.queue[0].size, 25 * QUADWORD) << "seed " << seed;
			}
		}
	}

	INSTANTIATE_TEST_SUITE_P(Engines, VuThread, testing::Values(Engine::MicroVU, Engine::Interpreter),
		[](const testing::TestParamInfo<Engine>& info) { return info.param == Engine::MicroVU ? "MicroVU" : "Interpreter"; });
} // namespace
