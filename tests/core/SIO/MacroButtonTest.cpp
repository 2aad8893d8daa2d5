// Macro buttons: loading from a controller's section, held and toggle triggers, pulsing at a
// frame frequency, trigger chords, and what the per-frame update leaves alone.

#include "HostKeyNames.h"
#include "LogCapture.h"
#include "RecordingPad.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/Input/InputManager.h"
#include "core/SIO/MacroButton.h"

#include <gtest/gtest.h>

using namespace kvex::test;

namespace
{
	using Set = RecordingPad::SetCall;
	using Sets = std::vector<Set>;
	constexpr std::uint32_t kCross = 6;
	constexpr std::uint32_t kSquare = 7;

	class MacroButtonTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Host::Internal::SetBaseSettingsLayer(&m_base);
			PadInsertForTest(0, &m_pad);
			PadInsertForTest(2, &m_other);
			PadResetMacroButtons();
		}

		void TearDown() override
		{
			PadResetMacroButtons();
			PadInsertForTest(0, nullptr);
			PadInsertForTest(2, nullptr);
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}

		// Macro 1 of pad 0 triggered by the bindings, driving the inputs.
		void Configure(const char* trigger, const char* binds, bool toggle = false, std::uint32_t frequency = 0)
		{
			m_base.SetStringValue("Pad1", "Macro1", trigger);
			m_base.SetStringValue("Pad1", "Macro1Binds", binds);
			m_base.SetBoolValue("Pad1", "Macro1Toggle", toggle);
			m_base.SetUIntValue("Pad1", "Macro1Frequency", frequency);
			Load();
		}

		void Load()
		{
			PadResetMacroButtons();
			PadLoadMacroButtonConfig(m_base, 0, *ControllerTypeInfoByType(1));
		}

		static void Report(const char* part, bool pressed, std::uint32_t macro = 0)
		{
			InputBindingKey key = InputManager::ParseBindingKey(part).value_or(InputBindingKey{});
			ASSERT_NE(key.bits, 0u) << part;
			PadSetMacroButtonState(key, 0, macro, pressed);
		}

		Sets Take()
		{
			Sets sets = m_pad.RecordedSets();
			m_pad.ClearRecordedSets();
			return sets;
		}

		HostKeyNames m_keys;
		MemorySettingsInterface m_base;
		RecordingPad m_pad;
		RecordingPad m_other;
	};
} // namespace

TEST_F(MacroButtonTest, AHeldTriggerDrivesItsInputsWhileHeld)
{
	Configure("Keyboard/Q", "Cross & Square");
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}, {kSquare, 1.0f}}));
	Report("Keyboard/Q", true);
	EXPECT_TRUE(Take().empty()) << "a repeated press changes nothing";
	Report("Keyboard/Q", false);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}, {kSquare, 0.0f}}));

	// The pressure is what the inputs get; repeats are kept.
	m_base.SetFloatValue("Pad1", "Macro1Pressure", 0.5f);
	m_base.SetStringValue("Pad1", "Macro1Binds", "Cross&Cross");
	Load();
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.5f}, {kCross, 0.5f}}));
}

TEST_F(MacroButtonTest, AToggleFlipsOnEachPress)
{
	Configure("Keyboard/Q", "Cross & Square", true);
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}, {kSquare, 1.0f}}));
	Report("Keyboard/Q", false);
	EXPECT_TRUE(Take().empty());
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}, {kSquare, 0.0f}}));
}

TEST_F(MacroButtonTest, AFrequencyPulsesTheInputsWhileTheTriggerIsOn)
{
	Configure("Keyboard/Q", "Cross", false, 10);
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}}));

	// Each frame's output, from the first update after the press.
	std::vector<bool> on;
	bool current = true;
	for (int frame = 0; frame < 40; frame++)
	{
		PadUpdateMacroButtons();
		for (const Set& set : Take())
			current = set.value != 0.0f;
		on.push_back(current);
	}
	for (int frame = 0; frame < 40; frame++)
	{
		// On for 10 frames (the press and 9 updates), off for the next 10, and so on.
		const bool expected = ((frame + 1) / 10) % 2 == 0;
		EXPECT_EQ(on[frame], expected) << "frame " << frame;
	}

	// Releasing turns the output off at once, wherever the pulse was.
	for (int frame = 0; frame < 5; frame++)
		PadUpdateMacroButtons();
	Take();
	Report("Keyboard/Q", false);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}}));
	PadUpdateMacroButtons();
	EXPECT_TRUE(Take().empty());
}

TEST_F(MacroButtonTest, AllTriggerKeysActAsOneChord)
{
	Configure("Keyboard/Shift & Keyboard/Q", "Cross");
	Report("Keyboard/Shift", true);
	EXPECT_TRUE(Take().empty()) << "one key of two seen";
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}}));
	Report("Keyboard/Shift", false);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}}));
	// Q still held: pressing Shift again completes the chord again.
	Report("Keyboard/Shift", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}}));
	Report("Keyboard/Q", false);
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}}));

	// Two trigger bindings count together: Q alone is one key of two.
	m_base.SetStringList("Pad1", "Macro1", {"Keyboard/Q", "Keyboard/W"});
	Load();
	Report("Keyboard/Q", true);
	EXPECT_TRUE(Take().empty());
}

TEST_F(MacroButtonTest, LoadingSkipsUnknownNamesAndKeepsTheFrequencyInRange)
{
	LogCapture log;
	Configure("Keyboard/Q", "Cross & Nope & triangle", false, 70000);
	EXPECT_TRUE(log.contains("Invalid bind 'Nope' in macro button 0 for pad 0"));
	EXPECT_TRUE(log.contains("Invalid bind 'triangle' in macro button 0 for pad 0"));
	const MacroButton* macro = PadMacroButtonAt(0, 0);
	ASSERT_NE(macro, nullptr);
	EXPECT_EQ(macro->inputs, (std::vector<std::uint32_t>{kCross}));
	EXPECT_EQ(macro->toggleFrequency, 65535);
	EXPECT_EQ(macro->pressure, 1.0f);
	Report("Keyboard/Q", true);
	EXPECT_EQ(Take(), (Sets{{kCross, 1.0f}}));

	// No valid name: the macro stays empty and ignores its trigger.
	m_base.SetStringValue("Pad1", "Macro1Binds", "Nope");
	Load();
	EXPECT_TRUE(PadMacroButtonAt(0, 0)->inputs.empty());
	Report("Keyboard/Q", false);
	EXPECT_TRUE(Take().empty());
}

TEST_F(MacroButtonTest, EveryLoadStartsFromEmptyMacros)
{
	Configure("Keyboard/Q", "Cross");
	m_base.SetStringValue("Pad3", "Macro1Binds", "Square");
	PadLoadMacroButtonConfig(m_base, 2, *ControllerTypeInfoByType(1));
	Report("Keyboard/Q", true);
	ASSERT_TRUE(PadMacroButtonAt(0, 0)->triggerState);
	EXPECT_FALSE(PadMacroButtonAt(2, 0)->inputs.empty());

	// Pad 0 only: pad 2's macros and pad 0's state are gone too.
	Load();
	EXPECT_TRUE(PadMacroButtonAt(2, 0)->inputs.empty());
	for (std::uint32_t pad = 0; pad < PadMacroControllerCount; pad++)
	{
		for (std::uint32_t m = 0; m < PadMacroButtonCount; m++)
		{
			const MacroButton& macro = *PadMacroButtonAt(pad, m);
			EXPECT_TRUE(macro.triggerKeys.empty() && !macro.triggerState && !macro.active) << pad << " " << m;
		}
	}
	EXPECT_EQ(PadMacroButtonAt(8, 0), nullptr);
	EXPECT_EQ(PadMacroButtonAt(0, 16), nullptr);
}

TEST_F(MacroButtonTest, TheFrameUpdateFlipsOnlyTriggeredMacros)
{
	m_base.SetStringValue("Pad1", "Macro1", "Keyboard/Q");
	m_base.SetStringValue("Pad1", "Macro1Binds", "Cross");
	m_base.SetUIntValue("Pad1", "Macro1Frequency", 1);
	m_base.SetStringValue("Pad1", "Macro2", "Keyboard/W");
	m_base.SetStringValue("Pad1", "Macro2Binds", "Square");
	m_base.SetUIntValue("Pad1", "Macro2Frequency", 1);
	Load();
	Report("Keyboard/Q", true, 0);
	Take();
	PadUpdateMacroButtons();
	PadUpdateMacroButtons();
	EXPECT_EQ(Take(), (Sets{{kCross, 0.0f}, {kCross, 1.0f}}));

	// Out of range or a key of 0: ignored.
	InputBindingKey none = {};
	PadSetMacroButtonState(none, 0, 1, true);
	InputBindingKey w = InputManager::ParseBindingKey("Keyboard/W").value_or(InputBindingKey{});
	PadSetMacroButtonState(w, 8, 1, true);
	PadSetMacroButtonState(w, 0, 16, true);
	EXPECT_FALSE(PadMacroButtonAt(0, 1)->triggerState);
	EXPECT_TRUE(Take().empty());
}
