/*
 * Checks the controller models by the bytes they answer. Inputs go in through Set or the raw
 * setters, RunPadTransfer sends a command to the pad, and the returned answers, dropped
 * acknowledges and getters are compared with literal values. Config commands need an order: Enter
 * first, then the command, then Leave, all on one pad, because the mode stays with the pad between
 * transfers. Log lines are read through LogCapture, and motor output through the InputManager,
 * which is shared by the tests and so is set back to zero after use.
 */
#include "LogCapture.h"
#include "PadModelsCommon.h"
#include "PadProtocol.h"

#include "core/Input/InputManager.h"
#include "core/SIO/Pad/PadGuitar.h"
#include "core/SIO/Pad/PadJogcon.h"
#include "core/SIO/Pad/PadNegcon.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/SIO/Pad/PadPopn.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;
using kvex::test::PadModelsCommon::Enter;
using kvex::test::PadModelsCommon::Make;
using kvex::test::PadModelsCommon::Poll8;

namespace
{
	using Bytes = std::vector<std::uint8_t>;
	using Acks = std::vector<std::uint32_t>;
	// The same 0x43 command as Enter, with 0 instead of 1 in the third byte.
	const Bytes Leave = {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

	// Both ends are inclusive and count from 1, so Slice(t, 5, 8) copies answers[4] to answers[7],
	// four bytes. The transfer must hold at least "to" answers, as nothing here checks the range.
	Bytes Slice(const PadTransfer& t, std::size_t from, std::size_t to)
	{
		// Byte numbers of the transfer, command byte = 1.
		return Bytes(t.answers.begin() + (from - 1), t.answers.begin() + to);
	}
} // namespace

TEST(PadModels, TypesAndRecords)
{
	// The position in this list is the numeric controller type. Type 0 reaches the empty port's
	// pad through the default branch of Make.
	const char* names[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
	for (std::uint8_t type = 0; type < 6; type++)
	{
		const auto pad = Make(static_cast<ControllerType>(type));
		EXPECT_EQ(static_cast<std::uint8_t>(pad->GetType()), type);
		EXPECT_STREQ(pad->GetInfo().name, names[type]);
	}
}

TEST(PadModels, Guitar)
{
	PadGuitar pad(0, 0);
	PadTransfer rest = RunPadTransfer(pad, Poll8);
	// The Left bit reads pressed at rest.
	EXPECT_EQ(rest.answers, (Bytes{0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}));
	EXPECT_EQ(rest.ack_dropped, Acks{});

	// One whammy reading: the axis settings, the input and the byte expected from both the getter
	// and the poll.
	struct Case
	{
		float deadzone;
		float value;
		std::uint8_t whammy;
	};
	// The expected bytes follow 127 - 255 * value, cut to a whole number and held at 0: 0.05 gives
	// 114.25, so 114; 0.25 gives 63.25, so 63; 0.5 is already at the end of the travel. An input
	// below the deadzone, or a negative one, leaves the rest value 0x7F. Above the deadzone the
	// value is not rescaled: 0.25 gives 63 with a deadzone of 0.2 as well as with none.
	const Case cases[] = {
		{0.0f, 0.0f, 0x7F}, {0.0f, 0.5f, 0x00}, {0.0f, 1.0f, 0x00}, {0.0f, 0.25f, 63},
		{0.2f, 0.25f, 63}, {0.2f, 0.05f, 0x7F}, {0.0f, 0.05f, 114}, {0.0f, -1.0f, 0x7F},
	};
	for (const Case& c : cases)
	{
		// A new guitar for each case, so that neither the deadzone nor the whammy position carries
		// over.
		PadGuitar g(0, 0);
		g.SetAxisScale(c.deadzone, 1.0f);
		g.Set(PadGuitar::Whammy, c.value);
		EXPECT_EQ(g.GetReportedInput(PadGuitar::Whammy), c.whammy) << c.deadzone << " " << c.value;
		EXPECT_EQ(RunPadTransfer(g, Poll8).answers[7], c.whammy);
	}

	// Frets and the button deadzone; Green drives bit 1, Strum Up bit 12.
	pad.SetButtonDeadzone(0.5f);
	// Button bits are 0 while pressed. 0.4 lies under the deadzone of 0.5, so bit 1 must still be
	// set; 0.6 passes it.
	pad.Set(4, 0.4f);
	EXPECT_EQ(pad.GetButtons() & 2u, 2u);
	pad.Set(4, 0.6f);
	pad.Set(0, 1.0f);
	// The input is held as a byte, 0.6 * 255 = 153, and the effective value is that byte over 255.
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(4), 153.0f / 255.0f);
	const PadTransfer t = RunPadTransfer(pad, Poll8);
	// The third answer is the high byte of the button word. 0x6F has bit 7 clear, the Left bit
	// that is clear at rest, and bit 4 clear, which is bit 12 of the word, Strum Up.
	EXPECT_EQ(t.answers[2], 0x6F);
	EXPECT_EQ(t.answers[3], 0xFD);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x7F, 0x7F}));
}

TEST(PadModels, Jogcon)
{
	PadJogcon pad(0, 0);
	EXPECT_EQ(RunPadTransfer(pad, Poll8).answers[0], 0xE3);
	pad.Set(PadJogcon::DialRight, 1.0f);
	// The pair is a signed 16-bit dial value, low byte first: full right is 255, so 0xFF, 0x00.
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0xFF, 0x00}));
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadJogcon::DialRight), 1.0f);
	// Byte 7 tells the direction of a change since the poll before: 1 for right. The second,
	// identical poll finds the dial unmoved and answers 0 there, so these two lines must stay
	// separate transfers in this order.
	EXPECT_EQ(Slice(RunPadTransfer(pad, Poll8), 5, 8), (Bytes{0xFF, 0x00, 0x01, 0x00}));
	EXPECT_EQ(Slice(RunPadTransfer(pad, Poll8), 5, 8), (Bytes{0xFF, 0x00, 0x00, 0x00}));
	pad.Set(PadJogcon::DialRight, 0.0f);
	pad.Set(PadJogcon::DialLeft, 1.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadJogcon::DialLeft), 1.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadJogcon::DialRight), 0.0f);
	const PadTransfer left = RunPadTransfer(pad, Poll8);
	// Full left is -255, which is 0xFF01 in 16 bits and goes out as 0x01, 0xFF. Byte 7 is 2 for a
	// move to the left.
	EXPECT_EQ(Slice(left, 5, 8), (Bytes{0x01, 0xFF, 0x02, 0x00}));
	EXPECT_EQ(left.ack_dropped, Acks{});

	// The dial deadzone and sensitivity.
	pad.SetAxisScale(0.3f, 0.5f);
	pad.Set(PadJogcon::DialLeft, 0.2f);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0, 0}));
	pad.Set(PadJogcon::DialLeft, 1.0f);
	// Sensitivity 0.5 halves the full push to 127, and -127 is 0xFF81.
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0x81, 0xFF}));
	// A recording's dial, low byte first.
	pad.SetRawAnalogs({0x34, 0x12}, {0, 0});
	EXPECT_EQ(Slice(RunPadTransfer(pad, Poll8), 5, 6), (Bytes{0x34, 0x12}));
	// Buttons as the DualShock 2's: Cross is bit 6; L2 is a plain button here.
	pad.Set(6, 1.0f);
	pad.Set(11, 1.0f);
	// 0xBE has bits 6 and 0 clear: Cross and L2.
	EXPECT_EQ(RunPadTransfer(pad, Poll8).answers[3], 0xBE);
}

TEST(PadModels, Negcon)
{
	struct Case
	{
		std::uint32_t index;
		float value;
		std::uint8_t twist;
	};
	// Each direction has its own centre: right gives 128 + 127 * value and left 127 - 127 * value,
	// with the product cut to a whole number. At 0.004 the product is 0.508 and drops to 0, so
	// left reads 127 and right 128.
	const Case cases[] = {
		{PadNegcon::TwistRight, 0.0f, 128},
		{PadNegcon::TwistRight, 1.0f, 255},
		{PadNegcon::TwistLeft, 1.0f, 0},
		{PadNegcon::TwistLeft, 0.004f, 127},
		{PadNegcon::TwistRight, 0.004f, 128},
	};
	for (const Case& c : cases)
	{
		PadNegcon pad(0, 0);
		pad.Set(c.index, c.value);
		EXPECT_EQ(pad.GetRawRightAnalog().first, c.twist) << c.index << " " << c.value;
		EXPECT_EQ(RunPadTransfer(pad, Poll8).answers[4], c.twist);
	}

	PadNegcon pad(0, 0);
	pad.Set(PadNegcon::ButtonI, 0.5f);
	pad.Set(PadNegcon::ButtonII, 1.0f);
	pad.Set(PadNegcon::ButtonL, 0.2f);
	pad.Set(PadNegcon::TwistLeft, 0.5f);
	const PadTransfer t = RunPadTransfer(pad, Poll8);
	// 0x3B has three bits clear, one for each of the three buttons held. The last four bytes are
	// the twist, 127 - 63 = 64, then the pressures of I, II and L: 127, 255 and 0.2 * 255 = 51.
	EXPECT_EQ(t.answers, (Bytes{0x23, 0x5A, 0xFF, 0x3B, 64, 127, 255, 51}));
	EXPECT_EQ(t.ack_dropped, Acks{});
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadNegcon::ButtonI), 127.0f);
	EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadNegcon::TwistLeft), 63.0f / 127.0f);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{255, 127}));

	// 0x23 whatever its mode: the light on through 0x44 changes nothing of it.
	RunPadTransfer(pad, Enter);
	RunPadTransfer(pad, {0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
	RunPadTransfer(pad, Leave);
	EXPECT_TRUE(pad.IsAnalogLightOn());
	EXPECT_EQ(RunPadTransfer(pad, Poll8).answers[0], 0x23);
}

TEST(PadModels, Popn)
{
	PadPopn pad(0, 0);
	// Bits 13 to 15 are clear with nothing pressed, which is the 0x1F in the poll's third byte.
	EXPECT_EQ(pad.GetButtons(), 0xFFFF1FFFu);
	LogCapture log;
	PadTransfer t = RunPadTransfer(pad, Poll8);
	EXPECT_EQ(t.answers, (Bytes{0x41, 0x5A, 0x1F, 0xFF, 0, 0, 0, 0}));
	// In mode 0x41 the poll is over at byte 4, so the acknowledge drops there. The test sends on
	// regardless, and the bytes past the end are answered with 0 and logged.
	EXPECT_EQ(t.ack_dropped, (Acks{4, 8}));
	EXPECT_TRUE(log.contains("PadPopn::Poll(00) Did not reach a valid return path! Returning zero as a failsafe!"));

	struct Case
	{
		std::uint32_t index;
		std::uint8_t byte3;
		std::uint8_t byte4;
	};
	// Every row clears one bit against the rest bytes 0x1F and 0xFF: index 1 takes 0x10 out of the
	// first, giving 0x0F.
	const Case cases[] = {
		{0, 0x1F, 0xDF}, {1, 0x0F, 0xFF}, {2, 0x1F, 0xBF}, {3, 0x1F, 0x7F}, {4, 0x1F, 0xEF}, {5, 0x1F, 0xFE},
		{6, 0x1F, 0xF7}, {7, 0x1F, 0xFD}, {8, 0x1F, 0xFB}, {9, 0x17, 0xFF}, {10, 0x1E, 0xFF},
	};
	for (const Case& c : cases)
	{
		PadPopn p(0, 0);
		p.Set(c.index, 0.5f);
		EXPECT_EQ(p.GetRawInput(c.index), 127);
		EXPECT_FLOAT_EQ(p.GetEffectiveInput(c.index), 127.0f / 255.0f);
		const PadTransfer poll = RunPadTransfer(p, Poll8);
		EXPECT_EQ(poll.answers[2], c.byte3) << c.index;
		EXPECT_EQ(poll.answers[3], c.byte4) << c.index;
		p.Set(c.index, 0.0f);
		EXPECT_EQ(p.GetButtons(), 0xFFFF1FFFu);
	}

	// No motors: 0x4D keeps nothing.
	RunPadTransfer(pad, Enter);
	// Sent twice because 0x4D answers the map held before it: a pad that had kept the first one
	// would answer 0x00, 0x01 the second time.
	EXPECT_EQ(Slice(RunPadTransfer(pad, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}), 3, 8), Bytes(6, 0xFF));
	EXPECT_EQ(Slice(RunPadTransfer(pad, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}), 3, 8), Bytes(6, 0xFF));
	// The full mask: mode 0x79, ending the poll at byte 8.
	RunPadTransfer(pad, {0x4F, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00});
	RunPadTransfer(pad, Leave);
	EXPECT_EQ(pad.GetCurrentMode(), 0x79);
	t = RunPadTransfer(pad, Poll8);
	EXPECT_EQ(t.answers[0], 0x79);
	EXPECT_EQ(t.ack_dropped, (Acks{8}));
}

TEST(PadModels, NotConnected)
{
	PadNotConnected pad(3, 0);
	const PadTransfer t = RunPadTransfer(pad, {0x01, 0x42, 0x00, 0x00, 0x00});
	EXPECT_EQ(t.answers, Bytes(5, 0xFF));
	// The byte counter stands at 1 even after five bytes.
	EXPECT_EQ(pad.GetCommandBytesReceived(), 1u);
	pad.Set(0, 1.0f);
	EXPECT_EQ(pad.GetButtons(), 0u);
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{0, 0}));
	EXPECT_EQ(pad.GetEffectiveInput(0), 0.0f);
}

TEST(PadModels, ConfigCommandsAcrossModels)
{
	struct Case
	{
		ControllerType type;
		Bytes bytes;
		Bytes answers;
	};
	using T = ControllerType;
	const Bytes page0 = {0x46, 0, 0x00, 0, 0, 0, 0, 0};
	const Bytes page1 = {0x46, 0, 0x01, 0, 0, 0, 0, 0};
	const Bytes info = {0x45, 0, 0, 0, 0, 0, 0, 0};
	const Bytes query = {0x41, 0, 0, 0, 0, 0, 0, 0};
	// Rows with nine command bytes also fix the answer past the usual eight, 0xFF.
	const Case cases[] = {
		// The page byte of 0x46 runs the other way round on the guitar, Jogcon and NeGcon.
		{T::DualShock2, page0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}},
		{T::Popn, page0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}},
		{T::Guitar, page0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x14}},
		{T::Jogcon, page0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x14}},
		{T::Negcon, page0, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x14}},
		{T::DualShock2, page1, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}},
		{T::Guitar, page1, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x0A}},
		{T::Guitar, info, {0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
		{T::Jogcon, info, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}},
		{T::Negcon, info, {0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}},
		{T::Guitar, query, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}},
		{T::Negcon, {0x4F, 0, 0xFF, 0xFF, 0x03, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
		{T::Guitar, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
		{T::Jogcon, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
	};
	for (const Case& c : cases)
	{
		const auto pad = Make(c.type);
		RunPadTransfer(*pad, Enter);
		const PadTransfer t = RunPadTransfer(*pad, c.bytes);
		EXPECT_EQ(t.answers, c.answers) << pad->GetInfo().name << " " << int(c.bytes[0]);
		if (c.type == T::Guitar || c.type == T::Jogcon || c.type == T::Negcon)
		{
			EXPECT_EQ(t.ack_dropped, Acks{}) << pad->GetInfo().name;
		}
	}
	// The Jogcon's motor maps answer back as the DualShock 2's.
	PadJogcon jog(0, 0);
	RunPadTransfer(jog, Enter);
	RunPadTransfer(jog, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0});
	// The second 0x4D returns what the first one stored.
	EXPECT_EQ(Slice(RunPadTransfer(jog, {0x4D, 0, 0xFF, 0xFF, 0, 0, 0, 0}), 3, 4), (Bytes{0x00, 0x01}));
	// The guitar's and Jogcon's 0x44 sets the report mode, the NeGcon's does not.
	RunPadTransfer(jog, {0x44, 0, 0x01, 0x03, 0, 0, 0, 0});
	// Read while the pad is still in config mode: this is the report mode, not the 0xF3 that heads
	// config answers.
	EXPECT_EQ(jog.GetCurrentMode(), 0x73);
	EXPECT_TRUE(jog.IsAnalogLocked());
}

TEST(PadModels, ConfigSummaries)
{
	struct Case
	{
		ControllerType type;
		const char* who;
		const char* line;
	};
	// Unified index 1 is slot 1 of port 2.
	const Case cases[] = {
		{ControllerType::Guitar, "PadGuitar", "Pad: Guitar Config Finished - P2/S1 - AL: On - AB: Locked"},
		{ControllerType::Jogcon, "PadJogcon", "Pad: Jogcon Config Finished - P2/S1 - AL: On - AB: Locked"},
		{ControllerType::Negcon, "PadNegcon", "Pad: NeGcon Config Finished - P2/S1 - AL: On - AB: Locked"},
		{ControllerType::Popn, "PadPopn", "Pad: Pop'n Config Finished - P2/S1 - AL: On - AB: Locked - RB: D (0x00000000)"},
	};
	for (const Case& c : cases)
	{
		const auto pad = Make(c.type, 1);
		LogCapture log;
		RunPadTransfer(*pad, Enter);
		RunPadTransfer(*pad, {0x44, 0, 0x01, 0x03, 0, 0, 0, 0});
		RunPadTransfer(*pad, Leave);
		EXPECT_TRUE(log.contains(c.line)) << log.text();
		// A second exit, now outside config mode, must be logged instead of giving another
		// summary.
		RunPadTransfer(*pad, Leave);
		EXPECT_TRUE(log.contains(std::string(c.who) + "::Config(00) Unexpected exit while not in config mode"))
			<< log.text();
		RunPadTransfer(*pad, {0x45, 0, 0, 0, 0, 0, 0, 0});
		EXPECT_TRUE(log.contains(std::string("virtual ") + c.who +
			"::SendCommandByte(45) Config-only command was sent to a pad outside of config mode!"));
	}
}

TEST(PadModels, MotorsOnlyOnJogconAndNegcon)
{
	for (std::uint8_t type = 1; type < 6; type++)
	{
		const auto pad = Make(static_cast<ControllerType>(type), 6);
		pad->SetVibrationScale(0, 1.0f);
		pad->SetVibrationScale(1, 0.5f);
		RunPadTransfer(*pad, Enter);
		// Map byte 3 set to 0 binds the small motor to the poll's third byte, and byte 4 set to 1
		// binds the large motor to the fourth.
		RunPadTransfer(*pad, {0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
		RunPadTransfer(*pad, Leave);
		// 0.125 is a marker value. A pad without motors must leave it alone, while one with motors
		// overwrites it with 1.0 for large and 1 * 0.5 for small.
		InputManager::SetPadMotorIntensity(6, 0.125f, 0.125f);
		RunPadTransfer(*pad, {0x42, 0x00, 0x01, 0xFF, 0, 0, 0, 0});
		const InputManager::MotorIntensity m = InputManager::GetPadMotorIntensity(6);
		const bool motors = pad->GetInfo().vibration_caps != 0;
		EXPECT_FLOAT_EQ(m.large, motors ? 1.0f : 0.125f) << pad->GetInfo().name;
		EXPECT_FLOAT_EQ(m.small, motors ? 0.5f : 0.125f) << pad->GetInfo().name;
		EXPECT_EQ(pad->GetVibrationScale(1), motors ? 0.5f : 0.0f);
	}
	// The intensities live outside the pad, so they are cleared for the tests that follow.
	InputManager::SetPadMotorIntensity(6, 0.0f, 0.0f);
}

TEST(PadModels, OutOfRangeIndexes)
{
	for (std::uint8_t type = 0; type < 6; type++)
	{
		const auto pad = Make(static_cast<ControllerType>(type));
		// 32 is the first index past a 32-bit button word, and 0xFFFFFFFF would wrap to 0 if 1
		// were added to it. Both setters run first, so a stored value would show up in the
		// getters.
		for (std::uint32_t index : {32u, 40u, 0xFFFFFFFFu})
		{
			pad->SetRawPressureButton(index, {99, true});
			pad->Set(index, 1.0f);
			EXPECT_EQ(pad->GetRawInput(index), 0);
			EXPECT_EQ(pad->GetReportedInput(index), 0);
			EXPECT_EQ(pad->GetEffectiveInput(index), 0.0f);
		}
	}
}
