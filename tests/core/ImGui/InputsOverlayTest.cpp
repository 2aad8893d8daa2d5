/*
 * Checks the lines of text that show controller and USB device inputs in the bottom left corner.
 * The fixture switches the performance overlay off and the input overlay on, so that the drawn
 * texts can be compared whole. A test puts a pad in a slot or a device in a USB port, sets values
 * by binding index, lets a refresh interval pass and compares the lines. Motor levels go through
 * InputManager instead, under a pad number.
 */
#include "StatusOverlayFixture.h"

#include "core/SIO/Pad/PadNotConnected.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	using Type = InputBindingInfo::Type;

	// A controller type of five bindings: a stick axis, a half axis with a glyph, a button, the
	// large motor and the small one.
	const InputBindingInfo kPadBindings[] = {
		{"LeftX", "Left Stick X", nullptr, Type::Axis, 0},
		{"L2", "L2", "\u2196", Type::HalfAxis, 1},
		{"Cross", "Cross", nullptr, Type::Button, 2},
		{"LargeMotor", "Large Motor", nullptr, Type::Motor, 0},
		{"SmallMotor", "Small Motor", nullptr, Type::Motor, 1},
	};
	const ControllerTypeInfo kPadType = {ControllerType::DualShock2, "DualShock2", "DualShock 2", "\u219F", kPadBindings, 5};

	// An empty place's model that claims a type of its own and shows set values.
	class TestPad : public PadNotConnected
	{
	public:
		// The info is kept by reference, so it must outlive the pad; kPadType has static storage,
		// and a local one must be declared before its pad.
		explicit TestPad(const ControllerTypeInfo& info = kPadType)
			: PadNotConnected(0, 0)
			, m_info(info)
		{
		}
		ControllerType GetType() const override { return m_info.type; }
		const ControllerTypeInfo& GetInfo() const override { return m_info; }
		// The index is a binding's last number, not its place in the table. Indexes past the array
		// read as 0.
		float GetEffectiveInput(std::uint32_t index) const override { return index < 5 ? values[index] : 0.0f; }

		float values[5] = {};

	private:
		const ControllerTypeInfo& m_info;
	};

	// The indexes differ from the table order on purpose of the lookup: Horn is listed third but
	// reads value 0, while Wheel reads value 3.
	const InputBindingInfo kUsbBindings[] = {
		{"Wheel", "Wheel", nullptr, Type::Axis, 3},
		{"Pedal", "Pedal", nullptr, Type::HalfAxis, 4},
		{"Horn", "Horn", nullptr, Type::Button, 0},
		{"Rumble", "Rumble", nullptr, Type::Motor, 0},
	};

	class InputsOverlay : public StatusOverlayTest
	{
	protected:
		void SetUp() override
		{
			StatusOverlayTest::SetUp();
			OlvixConfig::GraphicsOptions& options = EditOptions();
			options.OsdPerformancePos = 0;
			options.OsdShowInputs = true;
			ApplyOptions();
			// With -1 a port has no device and adds no line; the tests give a port 0 or 1 to make
			// its line appear.
			CurrentConfig.USB[0].DeviceType = CurrentConfig.USB[1].DeviceType = -1;
		}

		std::vector<std::string> Lines() { return TextsOf(TextsAfter(RefreshInterval)); }

		// The first line's top for n lines: the block's bottom sits at the margin.
		static float Top(int lines)
		{
			constexpr float step = LineHeight + Spacing;
			// Three lines take three steps less the last gap, that is 3 * LineHeight + 2 *
			// Spacing. The result is rounded up to a whole pixel.
			return std::ceil(720.0f - Margin - (static_cast<float>(lines) * step - Spacing));
		}
	};
} // namespace

TEST_F(InputsOverlay, NothingWithoutControllersOrUsbDevices)
{
	EXPECT_TRUE(DrawAfter(RefreshInterval).empty());
}

TEST_F(InputsOverlay, LinesGrowUpwardsInTheBottomLeftCorner)
{
	TestPad first;
	TestPad second;
	// Slots count from 0 and the text from 1: slot 2 reads "3" and, further down, USB port 1 reads
	// "2".
	PadInsertForTest(2, &first);
	const std::vector<OverlayDrawing::Record> one = DrawAfter(RefreshInterval);
	// A line is two records, the shadow first so that the white text lies over it.
	ASSERT_EQ(one.size(), 2u);
	EXPECT_EQ(one[1].text, "\uF11B 3 \u2022 \u219F |");
	EXPECT_EQ(one[1].position, ImVec2(Margin, Top(1)));
	EXPECT_EQ(one[1].font, ImGuiManager::StandardFont());
	EXPECT_EQ(one[1].size, FontSize);
	EXPECT_EQ(one[1].colour, White);
	EXPECT_EQ(one[0].position, ImVec2(Margin + 1.0f, Top(1) + 1.0f));
	EXPECT_EQ(one[0].colour, Shadow);
	for (const OverlayDrawing::Record& record : one)
	{
		ASSERT_TRUE(record.clipped);
		EXPECT_EQ(record.clip.x, Margin);
		EXPECT_EQ(record.clip.y, Top(1));
		// The clip rectangle stops at the right margin but runs to the display's bottom edge, past
		// the bottom margin.
		EXPECT_EQ(record.clip.z, 1280.0f - Margin);
		EXPECT_EQ(record.clip.w, 720.0f);
	}

	// A second controller and a USB device: the first line moves up by a step each.
	PadInsertForTest(5, &second);
	CurrentConfig.USB[1].DeviceType = 0;
	const std::vector<OverlayDrawing::Record> texts = TextsAfter(RefreshInterval);
	ASSERT_EQ(texts.size(), 3u);
	EXPECT_EQ(TextsOf(texts),
		(std::vector<std::string>{"\uF11B 3 \u2022 \u219F |", "\uF11B 6 \u2022 \u219F |", "\u235A 2 \u2022 \uF071 | "}))
		<< "a USB port without a device icon shows the warning glyph; its line ends in a blank";
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(texts[i].position, ImVec2(Margin, Top(3) + static_cast<float>(i) * (LineHeight + Spacing)));

	FullscreenUI::SetWindowShownForTest(true);
	EXPECT_TRUE(DrawAfter(RefreshInterval).empty());
}

TEST_F(InputsOverlay, ControllerInputs)
{
	TestPad pad;
	PadInsertForTest(0, &pad);
	const std::string head = "\uF11B 1 \u2022 \u219F |";
	struct Row
	{
		const char* what;
		float axis, halfAxis, button;
		float largeMotor, smallMotor;
		std::string line;
	};
	// Axis values run to 1 and button values to 255. An axis is full from 254/255, whatever its
	// sign, and then shows its label alone; just below that it still prints as 1.00, because two
	// decimals round it up. The lower limit of 1/255 is included.
	const Row rows[] = {
		{"nothing active", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, head},
		{"full axes and button show their labels alone", 1.0f, 0.99607843f, 254.0f, 0.0f, 0.0f, head + " LeftX \u2196 Cross"},
		{"a stick pushed fully left counts as full", -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, head + " LeftX"},
		{"just below full shows the value", 0.9960784f, 0.0f, 0.0f, 0.0f, 0.0f, head + " LeftX: 1.00"},
		{"half pressed", -0.5f, 0.25f, 128.0f, 0.0f, 0.0f, head + " LeftX: -0.50 \u2196: 0.25 Cross: 128"},
		{"from 1/255 on an axis shows", 0.0039215689f, -0.0039215689f, 0.0f, 0.0f, 0.0f, head + " LeftX: 0.00 \u2196: -0.00"},
		{"below 1/255 it does not", 0.0039215684f, 0.0f, 0.0f, 0.0f, 0.0f, head},
		{"motors only above 0", 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, head + " \u221A"},
		{"the small motor", 0.0f, 0.0f, 0.0f, 0.0f, 0.01f, head + " \u244C"},
		{"a negative level shows nothing", 0.0f, 0.0f, 0.0f, -1.0f, -1.0f, head},
	};
	for (const Row& row : rows)
	{
		pad.values[0] = row.axis;
		pad.values[1] = row.halfAxis;
		pad.values[2] = row.button;
		// Each row sets the three values and both motors, so nothing carries over from the row
		// before.
		InputManager::SetPadMotorIntensity(0, row.largeMotor, row.smallMotor);
		EXPECT_EQ(Lines(), std::vector<std::string>{row.line}) << row.what;
	}

	// A type without an icon shows the warning glyph after the bullet.
	const ControllerTypeInfo plain = {ControllerType::Guitar, "Guitar", "Guitar", nullptr, nullptr, 0};
	TestPad guitar(plain);
	// This takes over slot 0 from the pad above. The type has no bindings, so the line ends at the
	// bar.
	PadInsertForTest(0, &guitar);
	EXPECT_EQ(Lines(), std::vector<std::string>{"\uF11B 1 \u2022 \uF071 |"});
}

TEST_F(InputsOverlay, UsbInputs)
{
	CurrentConfig.USB[0].DeviceType = 1;
	UsbPortDeviceForTest device;
	device.icon_name = "\u2605";
	device.bindings = kUsbBindings;
	UsbSetPortDeviceForTest(0, &device);
	const std::string head = "\u235A 1 \u2022 \u2605 | ";
	struct Row
	{
		const char* what;
		float wheel, pedal, horn;
		float largeMotor;
		std::string line;
	};
	// Unlike a controller's, these axes show only positive values, and 1/255 itself is still too
	// little. Horn at 0.5 becomes 0.5 * 255 = 127.5 and prints as 128.
	const Row rows[] = {
		{"nothing active", 0.0f, 0.0f, 0.0f, 0.0f, head},
		{"full", 0.99607843f, 1.0f, 1.0f, 0.0f, head + " Wheel Pedal Horn"},
		{"a negative axis shows nothing", -1.0f, -0.5f, 0.0f, 0.0f, head},
		{"partial; buttons are scaled to 255", 0.5f, 0.25f, 0.5f, 0.0f, head + " Wheel: 0.50 Pedal: 0.25 Horn: 128"},
		{"exactly 1/255 on an axis is not enough", 0.0039215689f, 0.0f, 0.0f, 0.0f, head},
		{"the port's motors are pad 8's", 0.0f, 0.0f, 0.0f, 1.0f, head + " \u221A"},
	};
	for (const Row& row : rows)
	{
		// Placed by binding index: 0 is Horn, 3 is Wheel and 4 is Pedal; 1 and 2 belong to no
		// binding.
		device.values = {row.horn, 0.0f, 0.0f, row.wheel, row.pedal};
		InputManager::SetPadMotorIntensity(8, row.largeMotor, 0.0f);
		EXPECT_EQ(Lines(), std::vector<std::string>{row.line}) << row.what;
	}
}
