// The VM manager's state changes, read back from its ordered record of neighbour calls, and the
// game information it hands out.

#include "core/VMManager/VMManager.h"

#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/Input/InputManager.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// Has to live outside the fixture because the provider table holds plain functions, which
	// cannot carry a pointer to the test. SetUp puts it back to zero.
	int s_exitCalls = 0;
	void CountExit()
	{
		s_exitCalls++;
	}
	// Fills the provider slots these tests do not count, since a call through a null slot would be
	// undefined.
	void Nothing() {}
	void NothingAt(std::uint32_t, std::uint32_t) {}
	// An EE engine that only counts requests to leave its loop.
	const CpuProvider kCountingProvider = {Nothing, Nothing, Nothing, Nothing, Nothing, CountExit, Nothing, NothingAt};

	using Calls = std::vector<IopNeighbourCall>;

	// Gives each test a zeroed run state, an empty call record and the counting engine, and puts
	// the global configuration and engine back afterwards. Tests may therefore change
	// CurrentConfig freely.
	class VMStateChanges : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig;
			m_savedProvider = ActiveEECpuProvider;
			ActiveEECpuProvider = &kCountingProvider;
			s_exitCalls = 0;
			// Also clears the resume stamp and the running time, which the check of the first
			// resume depends on.
			VMManager::RunStateForTest() = {};
			VMNeighbourCalls.Clear();
		}
		void TearDown() override
		{
			VMManager::RunStateForTest() = {};
			VMNeighbourCalls.Clear();
			// One test leaves the host refusing; without this the answer would carry over to the
			// tests after it.
			SystemInfo::SetKeepDisplayAwakeAnswerForTest(true);
			ActiveEECpuProvider = m_savedProvider;
			CurrentConfig = m_savedConfig;
		}
		// Moves to a state by a plain store, as the boot path does, and forgets the calls so far.
		static void Store(VMState state)
		{
			// Bypasses ChangeState, so none of the effects of entering the state take place and
			// the next change starts from a known point.
			VMManager::RunStateForTest().state = state;
			VMNeighbourCalls.Clear();
		}
		// Copies the record and then empties it, so each result holds only the calls made since
		// the last Take or Store.
		static Calls Take()
		{
			Calls calls = VMNeighbourCalls.calls;
			VMNeighbourCalls.Clear();
			return calls;
		}

	private:
		OlvixConfig m_savedConfig;
		const CpuProvider* m_savedProvider = nullptr;
	};

	// The four combinations show that either switch alone is not enough: the wait heads the list
	// when both are on, and the other four calls follow in the same order in all cases.
	TEST_F(VMStateChanges, APauseWaitsForTheVu1ThreadOnlyWithBothSwitches)
	{
		struct Case
		{
			bool vu1_recompiler;
			bool vu1_thread;
		};
		for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}})
		{
			SCOPED_TRACE(testing::Message() << "EnableVU1 " << c.vu1_recompiler << " vuThread " << c.vu1_thread);
			CurrentConfig.Cpu.Recompiler.EnableVU1 = c.vu1_recompiler;
			CurrentConfig.Speedhacks.vuThread = c.vu1_thread;
			// Keeps the screen-saver call out of the expected list; the resume test covers it.
			CurrentConfig.InhibitScreensaver = false;
			// Comes before Store, which clears the record, so nothing noted here can reach the
			// comparison.
			InputManager::SetPadMotorIntensity(3, 0.5f, 0.25f);
			Store(VMState::Running);
			VMManager::ChangeState(VMState::Paused);

			Calls expected;
			if (c.vu1_recompiler && c.vu1_thread)
				expected.push_back({"VU_Thread::WaitUntilIdle", {0, 0, 0}});
			expected.insert(expected.end(), {
												{"MTGS::WaitGS", {0, 0, 0}},
												{"InputManager::StopAllMotors", {0, 0, 0}},
												{"Spu2SetStreamPaused", {1, 0, 0}},
												{"Achievements::NotifyPaused", {1, 0, 0}},
											});
			// Compares names, arguments and order. The order matters because the processor and
			// graphics threads have to be idle before the sound is paused and the pause is
			// announced.
			EXPECT_EQ(Take(), expected);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
			// The motors are silenced, not forgotten: the levels stay for the restart on resume.
			EXPECT_EQ(InputManager::GetPadMotorIntensity(3).large, 0.5f);
			EXPECT_TRUE(Achievements::IsPausedForTest());
			EXPECT_FALSE(VMManager::RunStateForTest().timer_raised);
		}
	}

	TEST_F(VMStateChanges, AResumeRestartsTheMetricsAndInhibitsTheScreenSaverWhenAsked)
	{
		CurrentConfig.InhibitScreensaver = true;
		Store(VMState::Paused);
		// Taken just before the change, as a lower bound for the frame pacer's new base.
		const std::uint64_t before = SystemInfo::CounterNow();
		VMManager::ChangeState(VMState::Running);
		const Calls resume = {
			{"PerfMetrics::Restart", {0, 0, 0}},
			{"Spu2SetStreamPaused", {0, 0, 0}},
			{"Achievements::NotifyPaused", {0, 0, 0}},
			{"SystemInfo::KeepDisplayAwake", {1, 0, 0}},
			{"FullscreenUI::OnVMResumed", {0, 0, 0}},
		};
		EXPECT_EQ(Take(), resume);
		// A reference to the live state, so the later checks through it see what each following
		// change did.
		const VMManager::RunState& run = VMManager::RunStateForTest();
		EXPECT_TRUE(run.timer_raised);
		EXPECT_TRUE(run.screen_saver_inhibited);
		EXPECT_GE(run.frame_pacer_base, before);
		// The first resume after a boot only takes the stamp.
		EXPECT_EQ(run.running_ticks, 0u);
		EXPECT_NE(run.resume_stamp, 0u);

		// The pause allows the screen saver again and adds the span since the resume.
		const std::uint64_t stamp = run.resume_stamp;
		// The loop ends once the clock is past stamp + 1000, so the pause after it measures a span
		// of at least 1001 ticks. That is what makes the strict comparison with 1000 below hold.
		const std::uint64_t waitUntil = stamp + 1000;
		while (Stopwatch::NowTicks() <= waitUntil)
		{
		}
		VMManager::ChangeState(VMState::Paused);
		const Calls pause = Take();
		// Stops the test here if the list is empty, since calling back() on an empty vector is
		// undefined.
		ASSERT_FALSE(pause.empty());
		EXPECT_EQ(pause.back(), (IopNeighbourCall{"SystemInfo::KeepDisplayAwake", {0, 0, 0}}));
		EXPECT_FALSE(run.screen_saver_inhibited);
		EXPECT_FALSE(run.timer_raised);
		EXPECT_GT(run.running_ticks, 1000u);

		// Pausing again adds no time a second time.
		const std::uint64_t played = run.running_ticks;
		VMManager::ChangeState(VMState::Paused);
		EXPECT_EQ(run.running_ticks, played);

		// With the setting off nothing is asked of the host.
		CurrentConfig.InhibitScreensaver = false;
		// A full round trip, so neither the resume nor the pause may call the host.
		VMManager::ChangeState(VMState::Running);
		VMManager::ChangeState(VMState::Paused);
		for (const IopNeighbourCall& call : Take())
			EXPECT_NE(call.name, "SystemInfo::KeepDisplayAwake");
	}

	TEST_F(VMStateChanges, ARefusedInhibitionIsWarnedAboutAndNotRemembered)
	{
		CurrentConfig.InhibitScreensaver = true;
		SystemInfo::SetKeepDisplayAwakeAnswerForTest(false);
		Store(VMState::Paused);
		kvex::test::LogCapture log;
		VMManager::ChangeState(VMState::Running);
		EXPECT_TRUE(log.contains("Failed to inhibit screen saver.")) << log.text();
		EXPECT_FALSE(VMManager::RunStateForTest().screen_saver_inhibited);
		// A refused release is not warned about.
		SystemInfo::SetKeepDisplayAwakeAnswerForTest(true);
		// The inhibition has to be granted first, otherwise there would be nothing to release and
		// the refusal could not show.
		VMManager::SetScreenSaverInhibit(true);
		EXPECT_TRUE(VMManager::RunStateForTest().screen_saver_inhibited);
		SystemInfo::SetKeepDisplayAwakeAnswerForTest(false);
		// A second capture, because the first one already holds the warning from the refused
		// inhibition.
		kvex::test::LogCapture quiet;
		VMManager::SetScreenSaverInhibit(false);
		// The flag stays set after a refused release, so the run state still says that the host is
		// holding the display awake.
		EXPECT_TRUE(VMManager::RunStateForTest().screen_saver_inhibited);
		EXPECT_FALSE(quiet.contains("Failed to inhibit")) << quiet.text();
	}

	TEST_F(VMStateChanges, AStopLeavesTheExecutionLoopOnlyFromRunning)
	{
		Store(VMState::Running);
		VMManager::ChangeState(VMState::Stopping);
		EXPECT_EQ(s_exitCalls, 1);
		EXPECT_EQ(Take(), (Calls{{"CpuProvider::ExitExecution", {0, 0, 0}}}));
		EXPECT_FALSE(VMManager::RunStateForTest().timer_raised);
		EXPECT_FALSE(VMManager::HasActiveVM());

		// From Paused the pause's effects stay: no sound, motor or screen-saver call.
		Store(VMState::Paused);
		VMManager::ChangeState(VMState::Stopping);
		// The counter is not reset in between, so 1 still means that the stop from Paused added no
		// request.
		EXPECT_EQ(s_exitCalls, 1);
		EXPECT_TRUE(Take().empty());

		// Running to Resetting and back touch nothing but the state.
		Store(VMState::Running);
		// Entering Running from Resetting must skip the resume effects, which the
		// paused-to-running test expects: no metrics restart, sound or achievements call.
		VMManager::ChangeState(VMState::Resetting);
		VMManager::ChangeState(VMState::Running);
		EXPECT_TRUE(Take().empty());
		EXPECT_TRUE(VMManager::RunStateForTest().timer_raised);
	}

	// Game information and boot state are global, so they are emptied after each test. Each test
	// sets what it needs, so no SetUp is required.
	class VMInformation : public testing::Test
	{
	protected:
		void TearDown() override
		{
			VMManager::SetGameInfoForTest({});
			VMManager::BootStateForTest() = {};
		}
	};

	TEST_F(VMInformation, TheEnglishTitleReplacesTheFirstOccurrenceOnly)
	{
		struct Case
		{
			const char* title;
			const char* search;
			const char* replacement;
			const char* english;
		};
		// Besides the repeated word, the rows cover a search that is empty, longer than the title,
		// or absent, each of which returns the title unchanged, and a replacement longer than the
		// text it replaces.
		const Case cases[] = {
			{"Hoshi no Hoshi", "Hoshi", "Star", "Star no Hoshi"},
			{"Hoshi", "", "Star", "Hoshi"},
			{"Hoshi", "Hoshi no", "Star", "Hoshi"},
			{"Hoshi", "Tsuki", "Moon", "Hoshi"},
			{"Hoshi", "Hoshi", "Star of the Night", "Star of the Night"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.title);
			VMManager::GameInfo info{"SLPS-00001", c.title, c.search, 1};
			info.english_title_replacement = c.replacement;
			VMManager::SetGameInfoForTest(info);
			// True asks for the English form, false for the stored title. The second check shows
			// that the replacement is worked out for the copy and does not alter the stored text.
			EXPECT_EQ(VMManager::CopyGameTitle(true), c.english);
			EXPECT_EQ(VMManager::CopyGameTitle(false), c.title);
		}
	}

	TEST_F(VMInformation, ABootElfOverrideHidesTheSerialFromTheGameSettings)
	{
		VMManager::GameInfo info{"SLUS-21964", "Ostravelle", "", 0xCAFE};
		info.elf_name = "SLUS_219.64";
		info.version = "1.01";
		VMManager::SetGameInfoForTest(info);
		EXPECT_EQ(VMManager::SerialForGameSettings(), "SLUS-21964");
		EXPECT_EQ(VMManager::CopyDiscElfName(), "SLUS_219.64");
		EXPECT_EQ(VMManager::CopyDiscVersion(), "1.01");
		// Only the serial used to look up game settings reacts to the override; the disc serial
		// checked last stays readable.
		VMManager::BootStateForTest().elf_override = "/games/homebrew.elf";
		EXPECT_EQ(VMManager::SerialForGameSettings(), "");
		EXPECT_EQ(VMManager::CopyDiscSerial(), "SLUS-21964");
	}

	TEST(VMHostCheck, TheSse41MessageHasThreeParagraphs)
	{
		// A marker text shows that a passing check does not write to the message at all, not even
		// to clear it.
		std::string message = "untouched";
		HostCpuReport cpu;
		cpu.sse41 = true;
		EXPECT_TRUE(VMManager::CheckHostCpuFeatures(cpu, &message));
		EXPECT_EQ(message, "untouched");
		cpu.sse41 = false;
		ASSERT_FALSE(VMManager::CheckHostCpuFeatures(cpu, &message));
		const std::size_t first = message.find("\n\n");
		// Has to stop the test on failure: npos + 2 wraps round to 1, and the next search would
		// start near the beginning and give a misleading result.
		ASSERT_NE(first, std::string::npos);
		const std::size_t second = message.find("\n\n", first + 2);
		ASSERT_NE(second, std::string::npos);
		EXPECT_EQ(message.substr(0, first), "OLVIX requires the Streaming SIMD 4.1 Extensions instruction set, "
											 "which your CPU does not support.");
		EXPECT_EQ(message.substr(first + 2, second - first - 2),
			"SSE4.1 is now a minimum requirement for OLVIX. You should either upgrade your CPU, or use an older build "
			"such as 1.6.0.");
		// Searching backwards from position 0 can only match at the start, so this checks how the
		// paragraph begins and leaves the rest open.
		EXPECT_EQ(message.substr(second + 2).rfind("OLVIX builds can be downloaded from ", 0), 0u);
		// No further blank line may follow, which is what limits the message to three paragraphs.
		EXPECT_EQ(message.find("\n\n", second + 2), std::string::npos);
	}
} // namespace
