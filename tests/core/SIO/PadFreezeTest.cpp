#include "PadModelsCommon.h"
#include "PadProtocol.h"

#include "core/SIO/Pad/PadDualshock2.h"
#include "core/SIO/Pad/PadGuitar.h"
#include "core/SIO/Pad/PadJogcon.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/VMManager/StateWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;
using kvex::test::PadModelsCommon::Enter;
using kvex::test::PadModelsCommon::Make;

namespace
{
	using Bytes = std::vector<std::uint8_t>;
	Bytes Save(PadBase& pad)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		EXPECT_TRUE(pad.Freeze(sw));
		return stream.GetBuffer();
	}

	bool Load(PadBase& pad, const Bytes& bytes)
	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		return pad.Freeze(sw);
	}

	// Leaves a pad mid-way through config: light on and locked, page 1, motor maps, and half a
	// transfer.
	void Busy(PadBase& pad)
	{
		RunPadTransfer(pad, Enter);
		RunPadTransfer(pad, {0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
		RunPadTransfer(pad, {0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
		RunPadTransfer(pad, {0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
		RunPadTransfer(pad, {0x4F, 0x00, 0x3F, 0x00, 0x00});
		RunPadTransfer(pad, {0x42, 0x00, 0x12, 0x34});
	}
} // namespace

TEST(PadFreeze, RoundTripEveryModel)
{
	for (std::uint8_t type = 0; type < 6; type++)
	{
		const auto pad = Make(static_cast<ControllerType>(type), 3);
		SCOPED_TRACE(pad->GetInfo().name);
		Busy(*pad);
		const Bytes saved = Save(*pad);
		const auto loaded = Make(static_cast<ControllerType>(type), 3);
		ASSERT_TRUE(Load(*loaded, saved));
		EXPECT_EQ(Save(*loaded), saved);
		EXPECT_EQ(loaded->IsInConfigMode(), pad->IsInConfigMode());
		EXPECT_EQ(loaded->GetCurrentMode(), pad->GetCurrentMode());
		EXPECT_EQ(loaded->GetCommandBytesReceived(), pad->GetCommandBytesReceived());
		EXPECT_EQ(loaded->IsAnalogLightOn(), pad->IsAnalogLightOn());
		EXPECT_EQ(loaded->IsAnalogLocked(), pad->IsAnalogLocked());
		// Both answer the next transfer alike (the page and the motor maps come back).
		for (const Bytes& bytes : {Bytes{0x46, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x4D, 0, 0xFF, 0xFF, 0, 0, 0, 0}})
		{
			const auto a = RunPadTransfer(*pad, bytes);
			const auto b = RunPadTransfer(*loaded, bytes);
			EXPECT_EQ(a.answers, b.answers);
		}
	}
}

TEST(PadFreeze, Layouts)
{
	// PadBase: marker, slot, config, mode, command, byte counter (u64).
	PadNotConnected empty(2, 0);
	const Bytes base = {7, 0, 0, 0, 'P', 'a', 'd', 'B', 'a', 's', 'e', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(Save(empty), base);

	PadDualshock2 ds2(2, 0);
	Bytes expected = base;
	expected[13] = 0x41;
	const std::string marker = "PadDualshock2";
	expected.insert(expected.end(), {13, 0, 0, 0});
	expected.insert(expected.end(), marker.begin(), marker.end());
	// Light, lock, pressed, page, mask (u32), vibration bytes, small map, large map.
	expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
	EXPECT_EQ(Save(ds2), expected);
}

TEST(PadFreeze, RefusedBlocks)
{
	for (std::uint8_t type = 1; type < 6; type++)
	{
		const auto pad = Make(static_cast<ControllerType>(type), 1);
		SCOPED_TRACE(pad->GetInfo().name);
		Busy(*pad);
		const Bytes saved = Save(*pad);

		// The model's marker changed.
		Bytes wrongMarker = saved;
		wrongMarker[23 + 4] ^= 0x20;
		EXPECT_FALSE(Load(*Make(static_cast<ControllerType>(type), 1), wrongMarker));
		// Another model's block.
		const auto other = Make(static_cast<ControllerType>(type == 1 ? 2 : 1), 1);
		EXPECT_FALSE(Load(*other, saved));

		// A truncated block answers false and reads zeros past the cut: the base block is whole,
		// the motor maps (DualShock 2, Jogcon, NeGcon) come back as 0.
		Bytes cut(saved.begin(), saved.end() - 2);
		const auto truncated = Make(static_cast<ControllerType>(type), 1);
		EXPECT_FALSE(Load(*truncated, cut));
		EXPECT_TRUE(truncated->IsInConfigMode());
		if (type == 1 || type == 3 || type == 4)
		{
			const auto t = RunPadTransfer(*truncated, {0x4D, 0, 0xFF, 0xFF, 0, 0, 0, 0});
			EXPECT_EQ(t.answers[2], 0);
			EXPECT_EQ(t.answers[3], 0);
		}

		// A block cut inside the base block: the mode reads 0.
		Bytes shortBase(saved.begin(), saved.begin() + 13);
		const auto broken = Make(static_cast<ControllerType>(type), 1);
		EXPECT_FALSE(Load(*broken, shortBase));
		EXPECT_EQ(broken->GetCurrentMode(), 0);

		// A state of another controller place is not taken: the slot stays and the block is refused.
		const auto elsewhere = Make(static_cast<ControllerType>(type), 4);
		EXPECT_FALSE(Load(*elsewhere, saved));
		EXPECT_EQ(elsewhere->GetUnifiedSlot(), 4);
	}
}

TEST(PadFreeze, OnlyTheGuitarRestoresSettings)
{
	PadGuitar guitar(0, 0);
	guitar.SetAxisScale(0.0f, 0.5f);
	const Bytes saved = Save(guitar);
	PadGuitar loaded(0, 0);
	ASSERT_TRUE(Load(loaded, saved));
	// Sensitivity 0.5 came back with the state: full whammy reaches half travel.
	loaded.Set(PadGuitar::Whammy, 1.0f);
	EXPECT_EQ(loaded.GetReportedInput(PadGuitar::Whammy), 0);
	loaded.Set(PadGuitar::Whammy, 0.5f);
	EXPECT_EQ(loaded.GetReportedInput(PadGuitar::Whammy), 63);

	PadDualshock2 ds2(0, 0);
	ds2.SetAxisScale(0.0f, 0.5f);
	ds2.SetPressureModifier(0.25f);
	PadDualshock2 fresh(0, 0);
	ASSERT_TRUE(Load(fresh, Save(ds2)));
	fresh.Set(PadDualshock2::LeftRight, 1.0f);
	EXPECT_EQ(fresh.GetRawLeftAnalog().second, 255);
	EXPECT_EQ(fresh.GetPressureModifier(), 0.5f);

	PadJogcon jog(0, 0);
	jog.SetAxisScale(0.0f, 0.5f);
	PadJogcon jogFresh(0, 0);
	ASSERT_TRUE(Load(jogFresh, Save(jog)));
	jogFresh.Set(PadJogcon::DialRight, 1.0f);
	EXPECT_EQ(jogFresh.GetRawLeftAnalog().first, 255);
}
