// The controller set: controllers made and replaced to match the configuration, their settings
// and macro buttons, release of inputs, the save-state section with a controller of another type
// than the one stored, and the empty set.

#include "common/MemorySettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/MacroButton.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/StateWrapper.h"
#include "core/VMManager/VMManager.h"

#include "LogCapture.h"
#include "PadProtocol.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
	using kvex::test::LogCapture;
	using Bytes = std::vector<std::uint8_t>;
	// The configuration and the type lookup take the raw byte, hence the casts.
	constexpr std::uint8_t kDualShock2 = static_cast<std::uint8_t>(ControllerType::DualShock2);
	constexpr std::uint8_t kGuitar = static_cast<std::uint8_t>(ControllerType::Guitar);

	// The controller set, the macro buttons, the pad configuration, the machine state and the
	// on-screen messages are all global. Each test therefore starts from eight DualShock 2
	// entries, no multitap, a machine that is shut down and an empty message queue, and puts these
	// back afterwards.
	class PadSetTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// A full copy, written back in TearDown, so changes a test makes to the types or
			// multitaps do not reach other tests.
			m_saved = CurrentConfig.Pad;
			CurrentConfig.Pad.ControllerTypes.fill(kDualShock2);
			CurrentConfig.Pad.MultitapPort1 = false;
			CurrentConfig.Pad.MultitapPort2 = false;
			VMManager::RunStateForTest().state = VMState::Shutdown;
			// Taking the messages empties the queue. Tests that count messages or expect none rely
			// on this.
			ImGuiManager::TakePendingOSDMessages();
		}

		void TearDown() override
		{
			PadShutdownAll();
			PadResetMacroButtons();
			CurrentConfig.Pad = m_saved;
			VMManager::RunStateForTest().state = VMState::Shutdown;
			ImGuiManager::TakePendingOSDMessages();
		}

		// Settings stay in m_si between calls, so a second Apply within one test sees the earlier
		// keys unless they are deleted or overwritten.
		void Apply() { PadApplySettings(m_si); }

		// A snapshot used to tell by address whether a controller was kept or replaced. After an
		// Apply that replaces one, the old pointer must only be compared, not followed.
		std::array<PadBase*, 8> Places() const
		{
			std::array<PadBase*, 8> places;
			for (std::uint32_t i = 0; i < 8; i++)
				places[i] = PadAtIndex(i);
			return places;
		}

		// Writes the section for the whole set, not for a single pad.
		static Bytes Save()
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write);
			EXPECT_TRUE(PadFreezeAll(sw));
			return stream.GetBuffer();
		}

		// Hands back the result instead of checking it, since some tests expect a refusal.
		static bool Load(const Bytes& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read);
			return PadFreezeAll(sw);
		}

		MemorySettingsInterface m_si;
		OlvixConfig::PadOptions m_saved;
	};

	TEST_F(PadSetTest, TheSetIsEmptyBeforeTheFirstApplyAndAfterShutdown)
	{
		// The first round meets the set before any Apply, the second after the shutdown that ends
		// the first; both must find it empty.
		for (int round = 0; round < 2; round++)
		{
			for (std::uint32_t i = 0; i < 8; i++)
			{
				EXPECT_EQ(PadAtIndex(i), nullptr);
				EXPECT_FALSE(PadIsConnectedAt(i));
			}
			// Empty places are passed over; a transfer meets a not-connected stand-in.
			PadDispatchInput(0, PadDualshock2::Cross, 1.0f);
			PadReleaseAllInputs();
			EXPECT_EQ(PadForTransfer(0, 0).GetType(), ControllerType::NotConnected);
			Apply();
			EXPECT_NE(PadAtIndex(0), nullptr);
			PadShutdownAll();
		}
		// Indexes run from 0 to 7; 8 gives null instead of a controller.
		EXPECT_EQ(PadAtIndex(8), nullptr);
	}

	TEST_F(PadSetTest, MultitapSlotsHoldNobodyWithoutTheMultitapAndItsChangeReplugsThePort)
	{
		Apply();
		for (std::uint32_t i = 0; i < 8; i++)
		{
			ASSERT_NE(PadAtIndex(i), nullptr) << i;
			// All eight places hold an object, but without multitaps only 0 and 1, the first slot
			// of each port, count as connected.
			EXPECT_EQ(PadIsConnectedAt(i), i < 2) << i;
		}
		EXPECT_FALSE(PadIsConnectedAt(8));
		PadDispatchInput(8, 0, 1.0f);

		const std::array<PadBase*, 8> before = Places();
		Apply();
		EXPECT_EQ(Places(), before) << "an apply without changes keeps every controller";

		CurrentConfig.Pad.ControllerTypes[6] = kGuitar;
		CurrentConfig.Pad.MultitapPort2 = true;
		Apply();
		// Port 1 owns indexes 0, 2, 3 and 4, and port 2 owns 1, 5, 6 and 7. Turning on the
		// multitap of port 2 replaces all four of its controllers, even index 1, whose type stays
		// the same, and leaves port 1 untouched.
		const std::array<PadBase*, 8> after = Places();
		for (const std::uint32_t kept : {0u, 2u, 3u, 4u})
			EXPECT_EQ(after[kept], before[kept]) << kept;
		for (const std::uint32_t replaced : {1u, 5u, 6u, 7u})
			EXPECT_NE(after[replaced], before[replaced]) << replaced;
		EXPECT_EQ(PadAtIndex(1)->GetType(), ControllerType::DualShock2);
		EXPECT_EQ(PadAtIndex(5)->GetType(), ControllerType::DualShock2);
		EXPECT_EQ(PadAtIndex(6)->GetType(), ControllerType::Guitar);
		// Port and slot count from 0 here: slots 1 to 3 of the second port are indexes 5 to 7, so
		// slot 2 is index 6.
		EXPECT_EQ(PadAt(1, 2), PadAtIndex(6));
		EXPECT_FALSE(PadIsConnectedAt(2));
	}

	TEST_F(PadSetTest, ControllersMadeWhileAMachineExistsStartUnplugged)
	{
		Apply();
		EXPECT_EQ(PadAtIndex(0)->GetEjectTicks(), 0u);
		// Same type change as in a stopped machine, but now the new controller starts with 50
		// eject ticks, while one made during shutdown starts with 0.
		VMManager::RunStateForTest().state = VMState::Running;
		CurrentConfig.Pad.ControllerTypes[0] = kGuitar;
		Apply();
		EXPECT_EQ(PadAtIndex(0)->GetEjectTicks(), 50u);
		EXPECT_EQ(PadAtIndex(1)->GetEjectTicks(), 0u) << "a controller that stays keeps its state";
	}

	TEST_F(PadSetTest, SettingsTakeTheSetsDefaultsAndTheInversionBits)
	{
		// Every key at the value an empty section stands for.
		m_si.SetFloatValue("Pad2", "Deadzone", 0.0f);
		m_si.SetFloatValue("Pad2", "AxisScale", 1.33f);
		m_si.SetBoolValue("Pad2", "UseDiagonalScaleCorrection", false);
		m_si.SetFloatValue("Pad2", "ButtonDeadzone", 0.0f);
		m_si.SetFloatValue("Pad2", "PressureModifier", 1.0f);
		Apply();
		// Pad1 has no keys at all and Pad2 has the same values written out, so equal stick
		// readings show which defaults the apply uses for missing keys.
		PadBase& empty = *PadAtIndex(0);
		PadBase& explicit_defaults = *PadAtIndex(1);
		// A missing key means 1.0 here, although the DualShock 2's setting record lists 0.50 as
		// its default.
		EXPECT_EQ(empty.GetPressureModifier(), 1.0f);
		EXPECT_EQ(empty.GetVibrationScale(0), 1.0f);
		EXPECT_EQ(empty.GetVibrationScale(1), 1.0f);
		// Neither value reaches full travel at a scale of 1.33 (0.7 gives 0.931), so a different
		// scale or deadzone would change the reading instead of being hidden by the limit.
		for (const float value : {0.3f, 0.7f})
		{
			for (PadBase* pad : {&empty, &explicit_defaults})
			{
				pad->Set(PadDualshock2::LeftRight, value);
				pad->Set(PadDualshock2::LeftDown, value / 2);
			}
			EXPECT_EQ(empty.GetRawLeftAnalog(), explicit_defaults.GetRawLeftAnalog()) << value;
		}

		struct Case
		{
			int invert;
			bool x_inverted;
			bool y_inverted;
		};
		// Bit 0 of the setting inverts left/right and bit 1 inverts up/down, so 3 inverts both.
		for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true}})
		{
			m_si.SetIntValue("Pad1", "InvertL", c.invert);
			m_si.SetIntValue("Pad1", "InvertR", c.invert);
			Apply();
			PadBase& pad = *PadAtIndex(0);
			for (const std::uint32_t input : {PadDualshock2::LeftRight, PadDualshock2::LeftDown, PadDualshock2::RightRight,
					 PadDualshock2::RightDown})
				pad.Set(input, 1.0f);
			// Pairs are (vertical, horizontal); an inverted push goes the other way.
			for (const PadBase::AnalogPair stick : {pad.GetRawLeftAnalog(), pad.GetRawRightAnalog()})
			{
				EXPECT_EQ(stick.second < 0x7F, c.x_inverted) << c.invert;
				EXPECT_EQ(stick.first < 0x7F, c.y_inverted) << c.invert;
			}
			// The controller is kept across applies, so the inputs go back to rest before the next
			// case.
			for (const std::uint32_t input : {PadDualshock2::LeftRight, PadDualshock2::LeftDown, PadDualshock2::RightRight,
					 PadDualshock2::RightDown})
				pad.Set(input, 0.0f);
		}
	}

	TEST_F(PadSetTest, EveryApplyResetsAndReloadsTheMacroButtons)
	{
		m_si.SetStringValue("Pad1", "Macro1Binds", "Cross & Circle");
		Apply();
		ASSERT_NE(PadMacroButtonAt(0, 0), nullptr);
		// The text is split at the ampersand into input indexes, kept in the written order.
		EXPECT_EQ(PadMacroButtonAt(0, 0)->inputs, (std::vector<std::uint32_t>{PadDualshock2::Cross, PadDualshock2::Circle}));
		// Set by hand, to show that the next Apply clears a held macro as well as its inputs. The
		// button is fetched again after that Apply.
		PadMacroButtonAt(0, 0)->active = true;
		m_si.DeleteValue("Pad1", "Macro1Binds");
		Apply();
		EXPECT_TRUE(PadMacroButtonAt(0, 0)->inputs.empty());
		EXPECT_FALSE(PadMacroButtonAt(0, 0)->active);
	}

	TEST_F(PadSetTest, ReleasingInputsRecentresSticksOfConnectedControllersOnly)
	{
		Apply();
		PadBase& pad = *PadAtIndex(0);
		pad.Set(PadDualshock2::Cross, 1.0f);
		pad.Set(PadDualshock2::LeftUp, 1.0f);
		pad.Set(PadDualshock2::RightLeft, 1.0f);
		ASSERT_NE(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
		PadReleaseAllInputs();
		EXPECT_EQ(pad.GetRawInput(PadDualshock2::Cross), 0);
		EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
		EXPECT_EQ(pad.GetRawRightAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
		// Only the low 16 bits are compared; all of them set means nothing is pressed.
		EXPECT_EQ(pad.GetButtons() & 0xFFFF, 0xFFFFu);
	}

	TEST_F(PadSetTest, SaveStatesRoundTripAndAWrongMarkerChangesNothing)
	{
		// Index 3 is a multitap slot of port 1, so it is connected only with this on.
		CurrentConfig.Pad.MultitapPort1 = true;
		Apply();
		PadAtIndex(3)->Set(PadDualshock2::Cross, 1.0f);
		PadAtIndex(3)->SetEjectTicks(7);
		const Bytes saved = Save();

		// Nothing in the configuration changed, so the controllers stay and the load below has to
		// put the state into the same objects.
		Apply();
		PadAtIndex(3)->Set(PadDualshock2::Cross, 0.0f);
		const std::array<PadBase*, 8> places = Places();
		ASSERT_TRUE(Load(saved));
		EXPECT_EQ(Places(), places) << "controllers of the stored types load in place";
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());

		Bytes wrong = saved;
		wrong[4] ^= 0x20; // the marker's first letter ("PAD" after its length)
		LogCapture log;
		EXPECT_FALSE(Load(wrong));
		EXPECT_TRUE(log.contains("PAD state is invalid! Leaving the current state in place."));
		EXPECT_EQ(Places(), places);
	}

	TEST_F(PadSetTest, AStoredControllerOfAnotherTypeIsReadThenTheConfiguredOneIsReplugged)
	{
		Apply();
		// The second controller is saved in config mode.
		kvex::test::RunPadTransfer(*PadAtIndex(1), {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
		ASSERT_TRUE(PadAtIndex(1)->IsInConfigMode());
		const Bytes saved = Save();

		CurrentConfig.Pad.ControllerTypes[0] = kGuitar;
		Apply();
		// Takes the second controller out of config mode, so that finding it there again after the
		// load proves its block was read.
		kvex::test::RunPadTransfer(*PadAtIndex(1), {0x43, 0x00, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A});
		ASSERT_FALSE(PadAtIndex(1)->IsInConfigMode());
		const PadBase* second = PadAtIndex(1);
		// A type mismatch is not a failed load: the stored block is read through to keep the
		// stream in step for the controllers after it, and the configured guitar stays.
		ASSERT_TRUE(Load(saved));

		EXPECT_EQ(PadAtIndex(0)->GetType(), ControllerType::Guitar);
		// The machine is shut down here, so these ticks come from the load and not from the apply.
		EXPECT_EQ(PadAtIndex(0)->GetEjectTicks(), 50u);
		// The later controllers read their own blocks.
		EXPECT_EQ(PadAtIndex(1), second);
		EXPECT_TRUE(PadAtIndex(1)->IsInConfigMode());

		const std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "UnfreezePad0Changed");
		const std::string& text = messages[0].text;
		EXPECT_NE(text.find(ControllerTypeInfoByType(kGuitar)->LocalizedName()), std::string::npos) << text;
		EXPECT_NE(text.find(ControllerTypeInfoByType(kDualShock2)->LocalizedName()), std::string::npos) << text;
		// Both names occur, so comparing positions settles their order.
		EXPECT_LT(text.find(ControllerTypeInfoByType(kGuitar)->LocalizedName()),
			text.find(ControllerTypeInfoByType(kDualShock2)->LocalizedName()))
			<< "the connected controller is named first";
	}

	TEST_F(PadSetTest, AStoredTypeWithoutARecordIsNamedUnknown)
	{
		Apply();
		Bytes saved = Save();
		// Index 0's type byte follows the marker (a u32 length and "PAD").
		ASSERT_EQ(saved[7], kDualShock2);
		// The types with a record are 0 to 5, so 9 has no name to show.
		saved[7] = 9;
		// A block no model reads as its own: the load stops there and says so, but the notice names
		// the stored type.
		Load(saved);
		const std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
		ASSERT_FALSE(messages.empty());
		EXPECT_NE(messages[0].text.find("UNKNOWN"), std::string::npos) << messages[0].text;
		// The unknown type does not displace the configured controller.
		EXPECT_EQ(PadAtIndex(0)->GetType(), ControllerType::DualShock2);
	}
} // namespace
