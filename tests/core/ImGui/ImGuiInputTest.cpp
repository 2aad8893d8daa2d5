// Input forwarding, software cursors and save-state stepping on the core's GS thread, which owns
// ImGui as on the virtual-machine path: events are offered on the test thread (the input thread)
// and applied through the ring.

#include "GSThreadFixture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/Input/InputTypes.h"
#include "core/VMManager/VMManager.h"

#include <imgui.h>

#include <array>
#include <cstdio>
#include <utility>

using namespace kvex::test;

namespace
{
	using GIB = GenericInputBinding;

	// Only the data field is set and the rest stays zero-initialised. The pointer tests use data
	// as the button or axis number.
	InputBindingKey KeyWithData(std::uint32_t data)
	{
		InputBindingKey key = {};
		key.data = data;
		return key;
	}

	// Each test offers events from the test thread and reads the result back through NavInputs(),
	// which runs on the GS thread and so sees the events queued before it.
	class ImGuiInputTest : public GSThreadTest
	{
	protected:
		void TearDown() override
		{
			// The style decides whether triangle or square goes to Input or Menu, so a test that
			// stopped while style 1 was set must not hand it on.
			OnGSThread([] { ImGuiManager::SetButtonGlyphStyle(0); });
			GSThreadTest::TearDown();
		}

		// io.NavInputs after everything queued so far has been applied.
		static std::array<float, ImGuiNavInput_COUNT> NavInputs()
		{
			std::array<float, ImGuiNavInput_COUNT> inputs = {};
			// ImGui belongs to the GS thread, so the array is copied there. The local is captured
			// by reference, which relies on OnGSThread returning only after the function has run.
			OnGSThread([&inputs] { std::copy(std::begin(ImGui::GetIO().NavInputs), std::end(ImGui::GetIO().NavInputs), inputs.begin()); });
			return inputs;
		}

		// The pad of each test is its own, so earlier tests leave no held directions behind.
		static std::uint32_t FreshPad()
		{
			// Static, so the count goes on across the tests of one process: the first caller gets
			// 100, the next 101.
			static std::uint32_t next = 100;
			return next++;
		}
	};
} // namespace

// The steps build on each other, because an axis that is not moved keeps its last value. They
// bound the thresholds without naming them: 0.3 does not press but 0.6 does, and 0.3 still holds a
// pressed direction while 0.1 lets it go.
TEST_F(ImGuiInputTest, StickAxesNavigateByTheDominantAxisWithHysteresis)
{
	const std::uint32_t pad = FreshPad();
	const auto stickX = [pad](float v) { ImGuiManager::TranslateAxisToNav(GIB::LeftStickLeft, GIB::LeftStickRight, 0, v, pad); };
	const auto stickY = [pad](float v) { ImGuiManager::TranslateAxisToNav(GIB::LeftStickUp, GIB::LeftStickDown, 0, v, pad); };
	const struct
	{
		bool isX;
		float value;
		// Down has no column here; it is checked after the loop, once the last step has pressed
		// it.
		float left, right, up;
	} steps[] = {
		{false, -0.3f, 0, 0, 0}, // below the press threshold
		{true, -0.6f, 1, 0, 0}, // X dominates and passes it
		{false, -0.3f, 1, 0, 0}, // Y is weaker: nothing for up
		{true, -0.3f, 1, 0, 0}, // still above the release threshold
		{true, -0.1f, 0, 0, 0}, // released (and weaker than Y)
		{false, -0.6f, 0, 0, 1},
		{false, 0.6f, 0, 0, 0}, // up released, down pressed
	};
	for (const auto& step : steps)
	{
		// One axis moves per step. In the fourth step X falls to -0.3 while Y still stands at
		// -0.3, so the two are equal and left stays held; at -0.1 X is the weaker one and left is
		// released.
		step.isX ? stickX(step.value) : stickY(step.value);
		const auto nav = NavInputs();
		SCOPED_TRACE(testing::Message() << (step.isX ? "X " : "Y ") << step.value);
		EXPECT_EQ(nav[ImGuiNavInput_DpadLeft], step.left);
		EXPECT_EQ(nav[ImGuiNavInput_DpadRight], step.right);
		EXPECT_EQ(nav[ImGuiNavInput_DpadUp], step.up);
	}
	// The last step swung Y from -0.6 to 0.6 in one event, which had to release up and press down
	// together.
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadDown], 1.0f);
	stickY(0.0f);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadDown], 0.0f);
}

TEST_F(ImGuiInputTest, DpadDiagonalsAreNotPassedOnButReleasesAlwaysAre)
{
	const std::uint32_t pad = FreshPad();
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadRight, 0, 1.0f, pad);
	// Right is still held, so this press across it is refused and the false answer says so.
	EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GIB::DPadUp, 0, 1.0f, pad));
	auto nav = NavInputs();
	EXPECT_EQ(nav[ImGuiNavInput_DpadRight], 1.0f);
	EXPECT_EQ(nav[ImGuiNavInput_DpadUp], 0.0f);

	ImGuiManager::ProcessGenericInputEvent(GIB::DPadRight, 0, 0.0f, pad);
	// This press was never passed on, yet its release is offered all the same, as a real pad would
	// send it.
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadUp, 0, 0.0f, pad);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadRight], 0.0f);

	// With nothing held across, a press goes through.
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadUp, 0, 1.0f, pad);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadUp], 1.0f);
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadUp, 0, 0.0f, pad);
}

TEST_F(ImGuiInputTest, BindingsReachTheirNavigationInputs)
{
	// Each row is pressed and released in turn on one pad. The rows with -1 include Count and 200,
	// which are no real bindings and must leave the inputs untouched.
	const struct
	{
		GIB binding;
		std::uint8_t glyphStyle;
		int input; // -1: nothing may change
	} cases[] = {
		{GIB::Cross, 0, ImGuiNavInput_Activate},
		{GIB::Circle, 0, ImGuiNavInput_Cancel},
		{GIB::Triangle, 0, ImGuiNavInput_Input},
		{GIB::Square, 0, ImGuiNavInput_Menu},
		// The alternative layout swaps triangle and square.
		{GIB::Triangle, 1, ImGuiNavInput_Menu},
		{GIB::Square, 1, ImGuiNavInput_Input},
		{GIB::L1, 0, ImGuiNavInput_FocusPrev},
		{GIB::R2, 0, ImGuiNavInput_TweakFast},
		{GIB::Unknown, 0, -1},
		{GIB::System, 0, -1},
		{GIB::Count, 0, -1},
		{static_cast<GIB>(200), 0, -1},
	};
	const std::uint32_t pad = FreshPad();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "binding " << static_cast<int>(c.binding) << " style " << int(c.glyphStyle));
		// The style is set before the event is offered, since the triangle and square rows depend
		// on it.
		OnGSThread([style = c.glyphStyle] { ImGuiManager::SetButtonGlyphStyle(style); });
		const bool answer = ImGuiManager::ProcessGenericInputEvent(c.binding, 7, 0.75f, pad);
		const auto nav = NavInputs();
		// The whole array is compared, so a binding that also reached a second input would fail.
		// The value 0.75 shows that the pressure arrives as given and is not rounded to 1.
		for (int i = 0; i < ImGuiNavInput_COUNT; i++)
			EXPECT_EQ(nav[i], i == c.input ? 0.75f : 0.0f) << "input " << i;
		if (c.input < 0)
		{
			EXPECT_FALSE(answer);
			continue;
		}
		// The release brings the input back to zero; otherwise the next row would find it still
		// set.
		ImGuiManager::ProcessGenericInputEvent(c.binding, 7, 0.0f, pad);
		EXPECT_EQ(NavInputs()[c.input], 0.0f);
	}
	// The 7 given with each event ends up here, apart from the glyph style, which the last row set
	// to 0.
	EXPECT_EQ(ImGuiFullscreen::PromptStyle(), 7);
}

TEST_F(ImGuiInputTest, PointerEventsBecomeButtonsAndWheelSteps)
{
	// Three events that are refused: a wheel axis that did not move, an axis that is not a wheel,
	// and button 5, one past the five that ImGui keeps.
	EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(KeyWithData(3), 0.0f));
	EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(KeyWithData(0), 5.0f));
	EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(KeyWithData(5), 1.0f));
	// No keyboard is mapped here, so no key is taken.
	EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(KeyWithData(65), 1.0f));

	ImGuiManager::ProcessPointerButtonEvent(KeyWithData(1), 1.0f);
	ImGuiManager::ProcessPointerAxisEvent(KeyWithData(2), 1.5f);
	// Axes 3 and 4 both feed the vertical wheel and add up: -2 and -1 give -3. Axis 2 feeds the
	// horizontal wheel alone.
	ImGuiManager::ProcessPointerAxisEvent(KeyWithData(3), -2.0f);
	ImGuiManager::ProcessPointerAxisEvent(KeyWithData(4), -1.0f);
	// The wheel is read before another frame is presented, because ImGui clears its wheel values
	// when a frame ends.
	OnGSThread([] {
		const ImGuiIO& io = ImGui::GetIO();
		EXPECT_TRUE(io.MouseDown[1]);
		EXPECT_FALSE(io.MouseDown[0]);
		EXPECT_EQ(io.MouseWheelH, 1.5f);
		EXPECT_EQ(io.MouseWheel, -3.0f);
	});
	ImGuiManager::ProcessPointerButtonEvent(KeyWithData(1), 0.0f);
	OnGSThread([] { EXPECT_FALSE(ImGui::GetIO().MouseDown[1]); });
}

TEST_F(ImGuiInputTest, WithoutAContextNoEventIsTaken)
{
	// Closing the thread takes the ImGui context with it, so the calls below have nothing to
	// deliver to.
	MTGS::CloseThread();
	EXPECT_FALSE(ImGuiManager::AcceptsInputEvents());
	EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(KeyWithData(0), 1.0f));
	EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(KeyWithData(3), 1.0f));
	EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GIB::Cross, 0, 1.0f, FreshPad()));
	// The fixture's TearDown runs a function on the GS thread, so the thread has to be running
	// again by the end of the test.
	ASSERT_TRUE(MTGS::StartThread());
	EXPECT_TRUE(ImGuiManager::AcceptsInputEvents());
}

namespace
{
	class SoftwareCursorTest : public GSThreadTest
	{
	protected:
		void TearDown() override
		{
			// Every slot is reset, whichever ones the test used, and the wait below lets the
			// queued changes take effect before the base class tears down.
			for (std::uint32_t i = 0; i < ImGuiManager::SoftwareCursorCount; i++)
				ImGuiManager::SetSoftwareCursor(i, "", 1.0f, 0);
			MTGS::WaitGS();
			GSThreadTest::TearDown();
		}

		// The quads the cursors add to the foreground list: top-left, bottom-right and colour.
		struct Quad
		{
			ImVec2 min, max;
			ImU32 colour;
		};
		static std::vector<Quad> DrawnCursors()
		{
			std::vector<Quad> quads;
			OnGSThread([&quads] {
				ImDrawList* list = ImGui::GetForegroundDrawList();
				// The list may already hold vertices, from this frame or an earlier call, so only
				// those added after this point are counted.
				const int first = list->VtxBuffer.Size;
				ImGuiManager::DrawSoftwareCursors();
				// A quad is four vertices, with the first and third at opposite corners. Two
				// cursors add eight, read at first and first + 4.
				for (int v = first; v + 3 < list->VtxBuffer.Size; v += 4)
					quads.push_back({list->VtxBuffer[v].pos, list->VtxBuffer[v + 2].pos, list->VtxBuffer[v].col});
			});
			return quads;
		}

		std::string WriteImage(const std::string& name, std::uint32_t width, std::uint32_t height)
		{
			const std::string path = m_dir.file(name);
			const RGBA8Image image(width, height, std::vector<std::uint32_t>(std::size_t{width} * height, 0xFFFFFFFFu));
			EXPECT_TRUE(image.WriteFile(path.c_str(), 100));
			return path;
		}

		// As a member it outlives TearDown, so the image paths stay usable for the whole test,
		// including a restart of the GS thread.
		TempDir m_dir;
	};
} // namespace

TEST_F(SoftwareCursorTest, CursorsDrawCentredAtHalfTheirScaledSizeInOpaqueColour)
{
	const std::string path = WriteImage("cursor.png", 8, 6);
	// Cursor 0 takes its place from pointer 0, while cursor 2 is placed by
	// SetSoftwareCursorPosition below.
	InputManager::SetPointerPosition(0, 300.0f, 200.0f);
	ImGuiManager::SetSoftwareCursor(0, path, 1.0f, 0x000000FFu);
	ImGuiManager::SetSoftwareCursor(2, path, 2.5f, 0x0000FF00u);
	ImGuiManager::SetSoftwareCursorPosition(2, 100.0f, 50.0f);
	MTGS::WaitGS();
	EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(0));
	EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(2));
	EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(1));
	EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(5));

	const std::vector<Quad> quads = DrawnCursors();
	ASSERT_EQ(quads.size(), 2u);
	// 8 x 6 at scale 1: half size (4, 3) around pointer 0.
	EXPECT_EQ(quads[0].min.x, 296.0f);
	EXPECT_EQ(quads[0].min.y, 197.0f);
	EXPECT_EQ(quads[0].max.x, 304.0f);
	EXPECT_EQ(quads[0].max.y, 203.0f);
	// The colour was given as 0x000000FF with no alpha; it is drawn with the alpha byte filled in.
	EXPECT_EQ(quads[0].colour, 0xFF0000FFu);
	// 8 x 6 at scale 2.5: ceil(20) x ceil(15), half (10, 7.5) around its own position.
	EXPECT_EQ(quads[1].min.x, 90.0f);
	EXPECT_EQ(quads[1].min.y, 42.5f);
	EXPECT_EQ(quads[1].max.x, 110.0f);
	EXPECT_EQ(quads[1].max.y, 57.5f);
	EXPECT_EQ(quads[1].colour, 0xFF00FF00u);
}

TEST_F(SoftwareCursorTest, AnUnreadableImageIsLoggedAndDrawsNothing)
{
	// The capture starts before the cursor is set, and the wait below ensures the load has been
	// tried before the log is searched.
	LogCapture log;
	ImGuiManager::SetSoftwareCursor(3, m_dir.file("missing.png"), 1.0f, 0);
	MTGS::WaitGS();
	EXPECT_TRUE(log.contains("Failed to load software cursor 3 image '" + m_dir.file("missing.png") + "'"));
	EXPECT_TRUE(DrawnCursors().empty());
}

TEST_F(SoftwareCursorTest, CursorTexturesGoWithTheirDeviceAndComeBackWithTheNext)
{
	// Every cursor texture must be released before its device goes: a texture kept past the
	// close would be released into the new device when the image is set again.
	const std::string path = WriteImage("large.png", 4, 4);
	ImGuiManager::SetSoftwareCursor(1, path, 1.0f, 0);
	ImGuiManager::SetSoftwareCursorPosition(1, 10.0f, 10.0f);
	MTGS::WaitGS();
	ASSERT_EQ(DrawnCursors().size(), 1u);

	MTGS::CloseThread();
	ASSERT_TRUE(MTGS::StartThread());
	// The cursor was not set again after the restart: its image and position were kept, and only
	// the texture was made anew.
	EXPECT_EQ(DrawnCursors().size(), 1u);
	ImGuiManager::SetSoftwareCursor(1, WriteImage("small.png", 2, 2), 1.0f, 0);
	MTGS::WaitGS();
	const std::vector<Quad> quads = DrawnCursors();
	ASSERT_EQ(quads.size(), 1u);
	// The old image was 4 pixels wide, so a width of 2 shows that the new one replaced it.
	EXPECT_EQ(quads[0].max.x - quads[0].min.x, 2.0f);
}

namespace
{
	// Slot files go to a temporary folder under a made-up game, so the selector sees just the
	// saves a test creates. Slots are counted from 0 in the code, but from 1 in file names and
	// messages.
	class SaveStateSteppingTest : public GSThreadTest
	{
	protected:
		void SetUp() override
		{
			GSThreadTest::SetUp();
			m_savedFolder = std::exchange(DataFolders::Savestates, m_dir.path());
			// The serial and number must match those the tests pass to SlotFileName, or the
			// selector would look for other files.
			VMManager::SetGameInfoForTest({"SLUS-01234", "Game", "Game", 0x1234ABCDu});
		}

		void TearDown() override
		{
			// The textures are destroyed on the GS thread while it is still running, before the
			// entries are cleared and the folder is put back.
			OnGSThread([] { SaveStateSelectorUI::DestroyTextures(); });
			SaveStateSelectorUI::Clear();
			MTGS::WaitGS();
			VMManager::SetGameInfoForTest({});
			DataFolders::Savestates = m_savedFolder;
			GSThreadTest::TearDown();
		}

		// Draws the window once as if deltaSeconds had passed since the last frame; whether it is
		// still shown.
		static bool DrawAfter(float deltaSeconds)
		{
			bool shown = false;
			OnGSThread([&shown, deltaSeconds] {
				// The frame time is written by hand, so seconds pass without waiting. Setting it,
				// drawing and reading the result in one function keeps any other frame from coming
				// between.
				ImGui::GetIO().DeltaTime = deltaSeconds;
				SaveStateSelectorUI::Draw();
				shown = SaveStateSelectorUI::IsShown();
			});
			return shown;
		}

		TempDir m_dir;
		std::string m_savedFolder;
	};
} // namespace

TEST_F(SaveStateSteppingTest, SteppingWrapsAndNamesTheSlotInAMessage)
{
	// Stepping back from slot 0 wraps to 9, which the message calls slot 10. The false argument
	// gives the message without opening the window.
	SaveStateSelectorUI::SelectPreviousSlot(false);
	EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), 9);
	EXPECT_EQ(MessageWithKey("ShowSlotOSDMessage"), "\uF002  Save slot 10 selected (no save yet).");
	SaveStateSelectorUI::SelectNextSlot(false);
	EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), 0);

	// An empty file is enough to count as a save here. File slot 2 is index 1, the next one
	// stepped to.
	std::FILE* file = std::fopen(VMManager::SlotFileName("SLUS-01234", 0x1234ABCDu, 2, false).c_str(), "wb");
	ASSERT_NE(file, nullptr);
	std::fclose(file);
	SaveStateSelectorUI::SelectNextSlot(false);
	EXPECT_EQ(MessageWithKey("ShowSlotOSDMessage"), "\uF002  Save slot 2 selected (Saved just now).");
	EXPECT_FALSE(SaveStateSelectorUI::IsShown());
}

TEST_F(SaveStateSteppingTest, AStepKeepsAnOpenWindowForFiveMoreSecondsWithoutReloadingIt)
{
	SaveStateSelectorUI::SelectNextSlot(true);
	MTGS::WaitGS();
	ASSERT_TRUE(SaveStateSelectorUI::IsShown());
	EXPECT_TRUE(DrawAfter(4.0f));

	// A state saved meanwhile does not show until the window opens again.
	std::FILE* file = std::fopen(VMManager::SlotFileName("SLUS-01234", 0x1234ABCDu, 3, false).c_str(), "wb");
	ASSERT_NE(file, nullptr);
	std::fclose(file);
	// This step restarts the five seconds. The window has now seen 4 seconds, and the next 4 would
	// close it without the restart; one more second then reaches 5 and hides it.
	SaveStateSelectorUI::SelectNextSlot(true);
	MTGS::WaitGS();
	EXPECT_EQ(SaveStateSelectorUI::SelectedSlot(), 2);
	EXPECT_TRUE(DrawAfter(4.0f));
	EXPECT_FALSE(DrawAfter(1.0f));

	std::string summary;
	// Index 2 is the slot whose file was just created. It still reads as empty because the entries
	// were loaded when the window opened.
	OnGSThread([&summary] { summary = SaveStateSelectorUI::EntryForTest(2).summary; });
	EXPECT_EQ(summary, "No save present in this slot");
}

TEST_F(SaveStateSteppingTest, ANewStepAfterClosingReopensWithFreshEntries)
{
	std::FILE* file = std::fopen(VMManager::SlotFileName("SLUS-01234", 0x1234ABCDu, 1, false).c_str(), "wb");
	ASSERT_NE(file, nullptr);
	std::fclose(file);
	// The window opens on index 9, but the entries of all slots can be read, so index 0 shows the
	// file made above.
	SaveStateSelectorUI::SelectPreviousSlot(true);
	MTGS::WaitGS();
	ASSERT_TRUE(SaveStateSelectorUI::IsShown());
	std::string summary;
	OnGSThread([&summary] { summary = SaveStateSelectorUI::EntryForTest(0).summary; });
	EXPECT_EQ(summary, "Saved just now");

	// Dismissing is followed by a wait because the GS thread has to take it in before the state is
	// read.
	SaveStateSelectorUI::Dismiss();
	MTGS::WaitGS();
	EXPECT_FALSE(SaveStateSelectorUI::IsShown());
}
