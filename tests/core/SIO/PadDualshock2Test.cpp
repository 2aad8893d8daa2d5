#include "LogCapture.h"
#include "PadModelsCommon.h"
#include "PadProtocol.h"

#include "core/ImGui/OnScreenMessages.h"
#include "core/Input/InputManager.h"
#include "core/SIO/Pad/PadDualshock2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kvex::test;
using kvex::test::PadModelsCommon::Poll8;

namespace
{
	using Bytes = std::vector<std::uint8_t>;
	using Acks = std::vector<std::uint32_t>;

	// Puts the pad into config mode, runs the body's transfer, and leaves it again.
	void EnterConfig(PadBase& pad)
	{
		RunPadTransfer(pad, {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
		ASSERT_TRUE(pad.IsInConfigMode());
	}
	void LeaveConfig(PadBase& pad)
	{
		RunPadTransfer(pad, {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
	}
} // namespace

TEST(PadDualshock2Protocol, FreshPollAndConfig)
{
	PadDualshock2 pad(0, 0);
	PadTransfer poll = RunPadTransfer(pad, Poll8);
	// The poll answers by byte alone: a digital pad still sends its resting sticks.
	EXPECT_EQ(poll.answers, (Bytes{0x41, 0x5A, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}));
	// The device byte of a full transfer answers 0.
	EXPECT_EQ(pad.GetCommandBytesReceived(), 9u);
	EXPECT_EQ(poll.ack_dropped, (Acks{4, 8}));

	LogCapture log;
	EnterConfig(pad);
	PadTransfer lock = RunPadTransfer(pad, {0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(lock.answers[0], 0xF3);
	EXPECT_EQ(lock.ack_dropped, (Acks{8}));
	EXPECT_TRUE(pad.IsAnalogLightOn());
	EXPECT_TRUE(pad.IsAnalogLocked());
	EXPECT_EQ(pad.GetCurrentMode(), 0x73);
	// A command other than a poll or config switch in config mode is not warned about.
	EXPECT_FALSE(log.contains("Config-only command"));
	// In mode 0x73 the config switch ends at byte 8.
	PadTransfer leave = RunPadTransfer(pad, {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(leave.ack_dropped, Acks{});
	EXPECT_FALSE(pad.IsInConfigMode());
	EXPECT_TRUE(log.contains("Pad: DS2 Config Finished - P1/S1 - AL: On - AB: Locked - VS: Disabled - VL: Disabled - RB: D (0x00000000)"))
		<< log.text();
	EXPECT_EQ(RunPadTransfer(pad, Poll8).answers[0], 0x73);

	// Leaving twice and entering twice are logged and change nothing.
	LeaveConfig(pad);
	EXPECT_TRUE(log.contains("PadDualshock2::Config(00) Unexpected exit while not in config mode"));
	EnterConfig(pad);
	EnterConfig(pad);
	EXPECT_TRUE(log.contains("PadDualshock2::Config(01) Unexpected enter while already in config mode"));
	EXPECT_TRUE(pad.IsInConfigMode());
}

TEST(PadDualshock2Protocol, SummaryTexts)
{
	struct Case
	{
		Bytes mask;
		std::uint8_t small_map;
		std::uint8_t large_map;
		const char* summary;
	};
	const Case cases[] = {
		{{0xFF, 0xFF, 0x03}, 0x00, 0x01, "AL: On - AB: Usable - VS: Normal - VL: Normal - RB: D+A+P (0x0003FFFF)"},
		{{0x3F, 0x00, 0x00}, 0x01, 0x00, "AL: On - AB: Usable - VS: Inverted - VL: Inverted - RB: D+A (0x0000003F)"},
		{{0x01, 0x00, 0x00}, 0x05, 0x07, "AL: Off - AB: Usable - VS: Undefined - VL: Undefined - RB: U (0x00000001)"},
	};
	for (const Case& c : cases)
	{
		PadDualshock2 pad(5, 0);
		LogCapture log;
		EnterConfig(pad);
		RunPadTransfer(pad, {0x4F, 0x00, c.mask[0], c.mask[1], c.mask[2], 0x00, 0x00, 0x00});
		RunPadTransfer(pad, {0x4D, 0x00, c.small_map, c.large_map, 0xFF, 0xFF, 0xFF, 0xFF});
		LeaveConfig(pad);
		// Unified index 5 is port 2, slot 2.
		EXPECT_TRUE(log.contains(std::string("Pad: DS2 Config Finished - P2/S2 - ") + c.summary)) << log.text();
	}
}

TEST(PadDualshock2Protocol, CommandTable)
{
	struct Case
	{
		const char* what;
		Bytes setup;
		Bytes bytes;
		Bytes answers;
		Acks acks;
	};
	const Bytes lightOn = {0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
	const Case cases[] = {
		{"0x40", {}, {0x40, 0, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x02, 0, 0, 0x5A, 0}, {}},
		{"0x41 digital", {}, {0x41, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {8}},
		{"0x41 analog", lightOn, {0x41, 0, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0, 0, 0x5A, 0}, {8}},
		{"0x45 light off", {}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}, {8}},
		{"0x45 light on", lightOn, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}, {8}},
		{"0x46 page 0", {}, {0x46, 0, 0x00, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}, {8}},
		{"0x46 page 1", {}, {0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}, {8}},
		{"0x47", {}, {0x47, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x02, 0, 0x01, 0x00}, {8}},
		{"0x4C page 0", {}, {0x4C, 0, 0x00, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0x04, 0, 0}, {8}},
		{"0x4C page 1", {}, {0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0x07, 0, 0}, {8}},
		{"0x4D fresh", {}, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8}},
		{"0x4D again", {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}, {0x4D, 0, 0xFF, 0xFF, 0, 0, 0, 0},
			{0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {8}},
		{"0x4F", {}, {0x4F, 0, 0xFF, 0xFF, 0x03, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0x5A, 0}, {}},
		{"unknown 0x48", {}, {0x48, 0, 1, 2, 3, 4, 5, 6}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
		{"unknown 0x3F", {}, {0x3F, 0, 1, 2, 3, 4, 5, 6}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
		{"unknown 0x50", {}, {0x50, 0, 1, 2, 3, 4, 5, 6}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		PadDualshock2 pad(0, 0);
		EnterConfig(pad);
		if (!c.setup.empty())
			RunPadTransfer(pad, c.setup);
		const PadTransfer t = RunPadTransfer(pad, c.bytes);
		EXPECT_EQ(t.answers, c.answers);
		EXPECT_EQ(t.ack_dropped, c.acks);
	}

	// 0x4F with the full mask: mode 0x79, light on, and twelve pressure bytes after the sticks.
	PadDualshock2 pad(0, 0);
	EnterConfig(pad);
	RunPadTransfer(pad, {0x4F, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00});
	LeaveConfig(pad);
	EXPECT_EQ(pad.GetCurrentMode(), 0x79);
	EXPECT_TRUE(pad.IsAnalogLightOn());
	pad.Set(PadDualshock2::Right, 0.5f);
	pad.Set(PadDualshock2::Cross, 1.0f);
	pad.Set(PadDualshock2::R2, 0.2f);
	Bytes poll(21, 0);
	poll[0] = 0x42;
	const PadTransfer t = RunPadTransfer(pad, poll);
	EXPECT_EQ(t.answers[0], 0x79);
	// Right (bit 13) and Cross (bit 6) and R2 (bit 1) pressed.
	EXPECT_EQ(t.answers[2], 0xDF);
	EXPECT_EQ(t.answers[3], 0xBD);
	EXPECT_EQ(Bytes(t.answers.begin() + 8, t.answers.begin() + 20), (Bytes{127, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 51}));
	EXPECT_EQ(t.ack_dropped, (Acks{8}));

	// The mask 0x3F gives mode 0x73; another value turns the light off and goes digital.
	EnterConfig(pad);
	RunPadTransfer(pad, {0x4F, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(pad.GetCurrentMode(), 0x73);
	RunPadTransfer(pad, {0x4F, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(pad.GetCurrentMode(), 0x41);
	EXPECT_FALSE(pad.IsAnalogLightOn());
}

TEST(PadDualshock2Protocol, WarningsOutsideConfig)
{
	PadDualshock2 pad(0, 0);
	LogCapture log;
	// Obeyed all the same: 0x44 turns the light on outside config mode.
	const PadTransfer t = RunPadTransfer(pad, {0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(t.answers[0], 0x41);
	EXPECT_TRUE(log.contains("virtual PadDualshock2::SendCommandByte(44) Config-only command was sent to a pad outside of config mode!"))
		<< log.text();
	EXPECT_TRUE(pad.IsAnalogLightOn());
	// Outside config mode the config switch answers nothing and ends nowhere.
	const PadTransfer sw = RunPadTransfer(pad, {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
	EXPECT_EQ(sw.answers, (Bytes{0x73, 0x5A, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(sw.ack_dropped, Acks{});

	// A 22-byte poll: byte 21 is past the report.
	Bytes poll(21, 0);
	poll[0] = 0x42;
	poll[20] = 0xAB;
	const PadTransfer p = RunPadTransfer(pad, poll);
	EXPECT_EQ(p.answers[20], 0);
	EXPECT_TRUE(log.contains("PadDualshock2::Poll(AB) Did not reach a valid return path! Returning zero as a failsafe!"));
	// In mode 0x73 the poll ends at byte 8 only.
	EXPECT_EQ(p.ack_dropped, (Acks{8}));
}

TEST(PadDualshock2Protocol, Motors)
{
	struct Case
	{
		std::uint8_t small_map;
		std::uint8_t large_map;
		float large_scale;
		float small_scale;
		std::uint8_t byte3;
		std::uint8_t byte4;
		float large;
		float small;
	};
	const Case cases[] = {
		// Unmapped motors stay off whatever the game sends.
		{0xFF, 0xFF, 1.0f, 1.0f, 0xFF, 0xFF, 0.0f, 0.0f},
		// Small on byte 3 (bit 0), large on byte 4.
		{0x00, 0x01, 1.0f, 1.0f, 0x01, 0x80, 128.0f / 255.0f, 1.0f},
		{0x00, 0x01, 1.0f, 1.0f, 0x02, 0xFF, 1.0f, 0.0f},
		// The other way round, with scales; the scaled level stops at 1.
		{0x01, 0x00, 0.5f, 0.25f, 0xFF, 0x01, 0.5f, 0.25f},
		{0x01, 0x00, 2.0f, 2.0f, 0xC0, 0x01, 1.0f, 1.0f},
		// A NaN scale reads as off.
		{0x00, 0x00, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0x40, 0x00, 0.0f, 0.0f},
	};
	for (const Case& c : cases)
	{
		PadDualshock2 pad(2, 0);
		EnterConfig(pad);
		RunPadTransfer(pad, {0x4D, 0x00, c.small_map, c.large_map, 0xFF, 0xFF, 0xFF, 0xFF});
		LeaveConfig(pad);
		pad.SetVibrationScale(0, c.large_scale);
		pad.SetVibrationScale(1, c.small_scale);
		InputManager::SetPadMotorIntensity(2, 0.123f, 0.456f);
		RunPadTransfer(pad, {0x42, 0x00, c.byte3, c.byte4, 0x00, 0x00, 0x00, 0x00});
		const InputManager::MotorIntensity m = InputManager::GetPadMotorIntensity(2);
		EXPECT_FLOAT_EQ(m.large, c.large) << int(c.small_map) << "/" << int(c.large_map);
		EXPECT_FLOAT_EQ(m.small, c.small) << int(c.small_map) << "/" << int(c.large_map);
	}
	InputManager::SetPadMotorIntensity(2, 0.0f, 0.0f);
}

TEST(PadDualshock2Input, TriggersAndButtons)
{
	PadDualshock2 pad(0, 0);
	pad.Set(PadDualshock2::L2, 1.5f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::L2), 255);
	EXPECT_EQ(pad.GetButtons() & 1u, 0u);
	// Triggers ignore the pressure modifier.
	pad.Set(PadDualshock2::Pressure, 1.0f);
	pad.Set(PadDualshock2::R2, 1.0f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::R2), 255);
	pad.Set(PadDualshock2::Pressure, 0.0f);

	// The button deadzone: below it the button is released.
	pad.SetButtonDeadzone(0.3f);
	pad.Set(PadDualshock2::L2, 0.2f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::L2), 0);
	EXPECT_NE(pad.GetButtons() & 1u, 0u);
	pad.Set(PadDualshock2::Cross, 0.2f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::Cross), 0);
	EXPECT_NE(pad.GetButtons() & (1u << 6), 0u);
	pad.Set(PadDualshock2::Cross, 0.4f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::Cross), 102);
	EXPECT_EQ(pad.GetButtons() & (1u << 6), 0u);

	// The pressure modifier held, then released.
	PadDualshock2 held(0, 0);
	held.Set(PadDualshock2::Pressure, 1.0f);
	held.Set(PadDualshock2::Cross, 1.0f);
	EXPECT_EQ(held.GetRawInput(PadDualshock2::Cross), 127);
	held.Set(PadDualshock2::Pressure, 0.0f);
	EXPECT_EQ(held.GetRawInput(PadDualshock2::Cross), 255);
	// Held over a button already pressed, it scales that button down.
	held.Set(PadDualshock2::Pressure, 1.0f);
	EXPECT_EQ(held.GetRawInput(PadDualshock2::Cross), 127);
	// Bits 16 and 17 never reach the report.
	const PadTransfer t = RunPadTransfer(held, Poll8);
	EXPECT_EQ(t.answers[2], 0xFF);
	EXPECT_EQ(t.answers[3], 0xBF);
	EXPECT_EQ(held.GetButtons() & (1u << 17), 0u);
}

TEST(PadDualshock2Input, PressureModifierFromSettings)
{
	// The modifier arrives unchecked from the settings: 0 divides by zero on release, NaN parses.
	struct Case
	{
		float modifier;
		std::uint8_t held;
		std::uint8_t released;
	};
	const Case cases[] = {
		{0.0f, 0, 0},
		{std::numeric_limits<float>::quiet_NaN(), 0, 0},
		{std::numeric_limits<float>::infinity(), 255, 0},
		{-1.0f, 0, 0},
	};
	for (const Case& c : cases)
	{
		PadDualshock2 pad(0, 0);
		pad.SetPressureModifier(c.modifier);
		pad.Set(PadDualshock2::Circle, 1.0f);
		pad.Set(PadDualshock2::Pressure, 1.0f);
		EXPECT_EQ(pad.GetRawInput(PadDualshock2::Circle), c.held) << c.modifier;
		pad.Set(PadDualshock2::Pressure, 0.0f);
		EXPECT_EQ(pad.GetRawInput(PadDualshock2::Circle), c.released) << c.modifier;
		// A fresh press while the modifier is held takes it as the factor.
		pad.Set(PadDualshock2::Pressure, 1.0f);
		pad.Set(PadDualshock2::Square, 1.0f);
		EXPECT_EQ(pad.GetRawInput(PadDualshock2::Square), c.held) << c.modifier;
	}
	// A NaN stick value and a NaN scale read as 0.
	PadDualshock2 pad(0, 0);
	pad.Set(PadDualshock2::LeftRight, std::numeric_limits<float>::quiet_NaN());
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::LeftRight), 0);
	pad.SetAxisScale(0.0f, std::numeric_limits<float>::infinity());
	pad.Set(PadDualshock2::LeftRight, 0.5f);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::LeftRight), 255);
}

TEST(PadDualshock2Input, AnalogButton)
{
	PadDualshock2 pad(2, 0);
	ImGuiManager::TakePendingOSDMessages();
	pad.Set(PadDualshock2::Analog, 1.0f);
	EXPECT_TRUE(pad.IsAnalogLightOn());
	EXPECT_EQ(pad.GetCurrentMode(), 0x73);
	std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(messages.size(), 1u);
	// Unified index 2 is slot 2 of port 1 (0-based port 0, slot 1).
	EXPECT_EQ(messages[0].key, "PadAnalogButtonChange01");
	EXPECT_EQ(messages[0].text, "Analog light is now on for port 1 / slot 2");
	EXPECT_EQ(messages[0].duration, 5.0f);
	pad.Set(PadDualshock2::Analog, 0.0f);
	pad.Set(PadDualshock2::Analog, 1.0f);
	EXPECT_FALSE(pad.IsAnalogLightOn());
	EXPECT_EQ(pad.GetCurrentMode(), 0x41);
	messages = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].text, "Analog light is now off for port 1 / slot 2");
	pad.Set(PadDualshock2::Analog, 0.0f);

	// Locked by the game: no toggle and no message.
	EnterConfig(pad);
	RunPadTransfer(pad, {0x44, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
	LeaveConfig(pad);
	ASSERT_TRUE(pad.IsAnalogLocked());
	pad.Set(PadDualshock2::Analog, 1.0f);
	EXPECT_FALSE(pad.IsAnalogLightOn());
	EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
}

TEST(PadDualshock2Input, Sticks)
{
	struct Case
	{
		const char* what;
		bool invert_x;
		bool invert_y;
		std::vector<std::pair<std::uint32_t, float>> inputs;
		std::uint8_t x;
		std::uint8_t y;
	};
	using P = PadDualshock2;
	const Case cases[] = {
		{"released", false, false, {}, 127, 127},
		{"right", false, false, {{P::LeftRight, 1.0f}}, 255, 127},
		{"left", false, false, {{P::LeftLeft, 1.0f}}, 0, 127},
		{"right released", false, false, {{P::LeftRight, 1.0f}, {P::LeftRight, 0.0f}}, 127, 127},
		{"half right", false, false, {{P::LeftRight, 0.5f}}, 191, 127},
		{"half left", false, false, {{P::LeftLeft, 0.5f}}, 64, 127},
		{"down", false, false, {{P::LeftDown, 1.0f}}, 127, 255},
		{"up", false, false, {{P::LeftUp, 1.0f}}, 127, 0},
		{"right inverted", true, false, {{P::LeftRight, 1.0f}}, 0, 127},
		{"left inverted", true, false, {{P::LeftLeft, 1.0f}}, 255, 127},
		{"up inverted", false, true, {{P::LeftUp, 1.0f}}, 127, 255},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		PadDualshock2 pad(0, 0);
		pad.SetAnalogInvertL(c.invert_x, c.invert_y);
		pad.SetAnalogInvertR(c.invert_x, c.invert_y);
		for (const auto& [index, value] : c.inputs)
		{
			pad.Set(index, value);
			pad.Set(index + 4, value);
		}
		EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{c.y, c.x}));
		EXPECT_EQ(pad.GetRawRightAnalog(), (PadBase::AnalogPair{c.y, c.x}));
		EXPECT_EQ(pad.GetReportedInput(P::LeftRight), c.x);
		EXPECT_EQ(pad.GetReportedInput(P::LeftUp), c.y);
		EXPECT_EQ(pad.GetReportedInput(P::RightLeft), c.x);
		EXPECT_EQ(pad.GetReportedInput(P::RightDown), c.y);
		const PadTransfer t = RunPadTransfer(pad, Poll8);
		EXPECT_EQ(Bytes(t.answers.begin() + 4, t.answers.end()), (Bytes{c.x, c.y, c.x, c.y}));
	}

	// Diagonal correction: a full stick at 45 degrees (length 1 on a round gate, raw 181 on both
	// axes) reports the corner.
	const float diagonal = 181.5f / 255.0f;
	PadDualshock2 pad(0, 0);
	pad.SetDiagonalScaleCorrection(true);
	pad.Set(P::LeftRight, diagonal);
	pad.Set(P::LeftUp, diagonal);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0, 255}));
	// Without it the same stick stops short of the corner.
	PadDualshock2 plain(0, 0);
	plain.Set(P::LeftRight, diagonal);
	plain.Set(P::LeftUp, diagonal);
	EXPECT_EQ(plain.GetRawLeftAnalog(), (PadBase::AnalogPair{37, 218}));
}

TEST(PadDualshock2Input, RoundDeadzone)
{
	struct Case
	{
		std::uint32_t index;
		float value;
		bool recentred;
	};
	using P = PadDualshock2;
	const Case cases[] = {
		{P::LeftRight, 0.1f, true},
		{P::LeftRight, 0.3f, false},
		{P::LeftUp, 0.1f, true},
		{P::LeftUp, 0.3f, false},
		{P::RightLeft, 0.1f, true},
		{P::RightDown, 0.19f, true},
		{P::RightDown, 0.25f, false},
	};
	for (const Case& c : cases)
	{
		PadDualshock2 pad(0, 0);
		pad.SetAxisScale(0.2f, 1.0f);
		pad.Set(c.index, c.value);
		const PadBase::AnalogPair stick = (c.index < P::RightUp) ? pad.GetRawLeftAnalog() : pad.GetRawRightAnalog();
		if (c.recentred)
			EXPECT_EQ(stick, (PadBase::AnalogPair{0x7F, 0x7F})) << c.index << " " << c.value;
		else
			EXPECT_NE(stick, (PadBase::AnalogPair{0x7F, 0x7F})) << c.index << " " << c.value;
	}
	// Round, not square: 0.16 on both axes is inside a square of 0.2 but outside the circle.
	PadDualshock2 pad(0, 0);
	pad.SetAxisScale(0.2f, 1.0f);
	pad.Set(P::LeftRight, 0.16f);
	pad.Set(P::LeftDown, 0.16f);
	EXPECT_NE(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
	pad.Set(P::LeftRight, 0.1f);
	pad.Set(P::LeftDown, 0.1f);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
}

TEST(PadDualshock2Input, EffectiveAndReportedInput)
{
	using P = PadDualshock2;
	PadDualshock2 pad(0, 0);
	pad.Set(P::LeftRight, 1.0f);
	pad.Set(P::LeftUp, 1.0f);
	pad.Set(P::RightLeft, 0.5f);
	pad.Set(P::Triangle, 0.5f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::LeftRight), 1.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::LeftLeft), 0.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::LeftUp), -1.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::LeftDown), 0.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::RightLeft), -63.0f / 127.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(P::Triangle), 127.0f);
	EXPECT_EQ(pad.GetReportedInput(P::Triangle), 127);
	EXPECT_EQ(pad.GetReportedInput(P::LeftLeft), 255);
	EXPECT_EQ(pad.GetReportedInput(P::RightRight), 64);
	// Indexes from recordings and the overlay: 32 and past touch nothing and answer 0.
	for (std::uint32_t index : {32u, 33u, 1000u, 0xFFFFFFFFu})
	{
		pad.SetRawPressureButton(index, {200, true});
		EXPECT_EQ(pad.GetRawInput(index), 0);
		EXPECT_EQ(pad.GetReportedInput(index), 0);
		EXPECT_EQ(pad.GetEffectiveInput(index), 0.0f);
		pad.Set(index, 1.0f);
	}
	// A raw button from a recording sets its value and its bit.
	pad.SetRawPressureButton(P::Start, {200, true});
	EXPECT_EQ(pad.GetRawInput(P::Start), 200);
	EXPECT_EQ(pad.GetButtons() & (1u << 11), 0u);
	pad.SetRawPressureButton(P::Start, {0, false});
	EXPECT_NE(pad.GetButtons() & (1u << 11), 0u);
	pad.SetRawAnalogs({1, 2}, {3, 4});
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{1, 2}));
	EXPECT_EQ(pad.GetRawRightAnalog(), (PadBase::AnalogPair{3, 4}));
	EXPECT_EQ(pad.GetReportedInput(P::LeftUp), 1);
	EXPECT_EQ(pad.GetReportedInput(P::LeftRight), 2);
}
