// Vibration: pad levels sent to the motors bound to them only when they change, one call for a
// pad's two motors on one device, the larger level for one motor bound to both, levels kept within
// 0..1, the half-second refresh while the VM runs, and the stop on pause with the restart after.

#include "InputRuntimeFixture.h"

#include "common/Timer.h"
#include "core/VMManager/VMManager.h"

#include <limits>

using namespace kvex::test;

namespace
{
	using Strings = std::vector<std::string>;

	std::uint64_t s_now = 0;
	std::uint64_t Now()
	{
		return s_now;
	}
	void SetSeconds(double seconds)
	{
		s_now = Stopwatch::SecondsToTicks(seconds);
	}

	class InputVibrationTest : public InputRuntimeTest
	{
	protected:
		void SetUp() override
		{
			InputRuntimeTest::SetUp();
			m_saved_state = VMManager::RunStateForTest().state;
			InputManager::Internal::SetTickSourceForTest(&Now);
			SetSeconds(100.0);
			Connect(0);
		}

		void TearDown() override
		{
			VMManager::RunStateForTest().state = m_saved_state;
			InputManager::SetPadMotorIntensity(0, 0.0f, 0.0f);
			InputRuntimeTest::TearDown();
		}

		void BindMotors(const char* large, const char* small)
		{
			m_base.SetStringValue("Pad1", "LargeMotor", large);
			m_base.SetStringValue("Pad1", "SmallMotor", small);
			Rebuild();
			for (FakeInputSource* source : Sources())
				source->ClearCalls();
		}

		static void SetState(VMState state) { VMManager::RunStateForTest().state = state; }

		VMState m_saved_state = VMState::Shutdown;
	};
} // namespace

TEST_F(InputVibrationTest, LevelsAreSentOnlyWhenTheyChange)
{
	BindMotors("XInput-0/LargeMotor", "SDL-0/SmallMotor");
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.5f);
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.5f);
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotor XInput-0/LargeMotor 0.5"}));
	EXPECT_EQ(m_sdl.Calls(), (Strings{"SetMotor SDL-0/SmallMotor 0.5"}));

	// Two devices: only the motor whose level changed hears of it.
	m_xinput.ClearCalls();
	m_sdl.ClearCalls();
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.25f);
	EXPECT_TRUE(m_xinput.Calls().empty());
	EXPECT_EQ(m_sdl.Calls(), (Strings{"SetMotor SDL-0/SmallMotor 0.25"}));

	// Levels are kept within 0..1 before they are sent; NaN is 0.
	m_xinput.ClearCalls();
	m_sdl.ClearCalls();
	InputManager::SetPadMotorIntensity(0, 1.5f, std::numeric_limits<float>::quiet_NaN());
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotor XInput-0/LargeMotor 1"}));
	EXPECT_EQ(m_sdl.Calls(), (Strings{"SetMotor SDL-0/SmallMotor 0"}));
	EXPECT_EQ(InputManager::GetPadMotorIntensity(0).large, 1.0f);
	EXPECT_EQ(InputManager::GetPadMotorIntensity(10).large, 0.0f);

	// Other pads' levels go nowhere.
	m_xinput.ClearCalls();
	InputManager::SetPadMotorIntensity(1, 0.75f, 0.75f);
	EXPECT_TRUE(m_xinput.Calls().empty());
}

TEST_F(InputVibrationTest, BothMotorsOfOneDeviceGoInOneCall)
{
	m_xinput.UseOwnMotorPair(true);
	BindMotors("XInput-0/LargeMotor", "XInput-0/SmallMotor");
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.25f);
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotorPair XInput-0/LargeMotor XInput-0/SmallMotor 0.5 0.25"}));
}

TEST_F(InputVibrationTest, OneMotorForBothGetsTheLargerLevel)
{
	BindMotors("XInput-0/LargeMotor", "XInput-0/LargeMotor");
	InputManager::SetPadMotorIntensity(0, 0.25f, 0.75f);
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.75f);
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotor XInput-0/LargeMotor 0.75", "SetMotor XInput-0/LargeMotor 0.75"}));

	// Refreshed with the larger level too.
	m_xinput.ClearCalls();
	SetState(VMState::Running);
	SetSeconds(100.5);
	InputManager::PollAllSources();
	EXPECT_EQ(m_xinput.Calls(), (Strings{"PollEvents", "SetMotor XInput-0/LargeMotor 0.75"}));
}

TEST_F(InputVibrationTest, RunningMotorsAreRefreshedEveryHalfSecondWhileTheVmRuns)
{
	BindMotors("XInput-0/LargeMotor", "SDL-0/SmallMotor");
	SetState(VMState::Running);
	InputManager::SetPadMotorIntensity(0, 0.5f, 0.0f);
	m_xinput.ClearCalls();
	m_sdl.ClearCalls();

	const auto motor_calls = [this] {
		Strings calls;
		for (FakeInputSource* source : Sources())
		{
			for (std::string& call : source->Calls())
			{
				if (call.starts_with("SetMotor"))
					calls.push_back(std::move(call));
			}
			source->ClearCalls();
		}
		return calls;
	};
	const auto poll_at = [&motor_calls](double seconds) {
		SetSeconds(seconds);
		InputManager::PollAllSources();
		return motor_calls();
	};

	EXPECT_TRUE(poll_at(100.4).empty());
	// The small motor is at 0: only the large one is kept alive.
	EXPECT_EQ(poll_at(100.5), (Strings{"SetMotor XInput-0/LargeMotor 0.5"}));
	EXPECT_TRUE(poll_at(100.9).empty());
	EXPECT_EQ(poll_at(101.0), (Strings{"SetMotor XInput-0/LargeMotor 0.5"}));

	// Paused: stopped at once, never refreshed.
	SetState(VMState::Paused);
	InputManager::StopAllMotors();
	EXPECT_EQ(motor_calls(), (Strings{"SetMotor XInput-0/LargeMotor 0"}));
	EXPECT_TRUE(poll_at(102.0).empty());
	EXPECT_TRUE(poll_at(103.0).empty());

	// Running again: the first poll restarts the motor at its last level.
	SetState(VMState::Running);
	EXPECT_EQ(poll_at(103.1), (Strings{"SetMotor XInput-0/LargeMotor 0.5"}));
	EXPECT_TRUE(poll_at(103.2).empty());

	// A level of 0 is never refreshed.
	InputManager::SetPadMotorIntensity(0, 0.0f, 0.0f);
	motor_calls();
	EXPECT_TRUE(poll_at(110.0).empty());
}
