// Event dispatch with the user interface running on the core's GS thread: what it takes reaches
// button handlers as cancellations, keyboard listeners only hear what it declines, and controller
// events reach its navigation with their generic meaning, layout and device id; wheel movement it
// takes goes no further, and pointer 0's software cursor reaches the host's pointer mode.

#include "FakeInputSource.h"
#include "GSThreadFixture.h"
#include "HostKeyNames.h"
#include "HostServiceRecorder.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/HostSettings.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/Input/InputManager.h"

#include <imgui.h>

#include <array>

using namespace kvex::test;

namespace
{
	using GIB = GenericInputBinding;
	using Type = InputBindingInfo::Type;

	class InputDispatchUiTest : public GSThreadTest
	{
	protected:
		void SetUp() override
		{
			GSThreadTest::SetUp();
			Host::Internal::SetBaseSettingsLayer(&m_base);
			ClearBindings();
			m_sdl.Place();
			m_sdl.SetStarted(true);
			m_sdl.AddDevice(0, "Pad Zero", InputLayout::Nintendo);
			m_sdl.AddDevice(1, "Pad One", InputLayout::Xbox);
		}

		void TearDown() override
		{
			Capture(false, false);
			ClearBindings();
			Host::Internal::SetBaseSettingsLayer(nullptr);
			GSThreadTest::TearDown();
		}

		static void ClearBindings()
		{
			const auto lock = InputManager::Internal::LockBindingMapForWrite();
			InputManager::Internal::ClearBindingTables();
		}

		// Makes the user interface want (or stop wanting) the keyboard and the pointer from the
		// next frame on, and starts that frame.
		static void Capture(bool keyboard, bool pointer)
		{
			OnGSThread([keyboard, pointer] {
				ImGui::CaptureKeyboardFromApp(keyboard);
				ImGui::CaptureMouseFromApp(pointer);
				ImGuiManager::SkipImGuiFrame();
			});
			ASSERT_EQ(ImGuiManager::WantsKeyboardInput(), keyboard);
			ASSERT_EQ(ImGuiManager::WantsMouseInput(), pointer);
		}

		static std::array<float, ImGuiNavInput_COUNT> NavInputs()
		{
			std::array<float, ImGuiNavInput_COUNT> inputs = {};
			OnGSThread([&inputs] { std::copy(std::begin(ImGui::GetIO().NavInputs), std::end(ImGui::GetIO().NavInputs), inputs.begin()); });
			return inputs;
		}

		void Bind(const char* binding, const InputManager::InputEventHandler& handler)
		{
			InputManager::AddBinding({binding}, handler, Type::Button, m_profile, "Pad1", "Cross", true);
		}

		static InputBindingKey Key(std::string_view part) { return InputManager::ParseBindingKey(part).value_or(InputBindingKey{}); }

		static InputManager::InputButtonHandler Recorder(std::vector<int>& states)
		{
			return [&states](std::int32_t state) { states.push_back(state); };
		}

		// Before the GS thread starts, so that the user interface maps the keys.
		HostKeyNames m_keys;
		MemorySettingsInterface m_base;
		MemorySettingsInterface m_profile;
		FakeInputSource m_sdl{InputSourceType::SDL, "SDL"};
	};
} // namespace

TEST_F(InputDispatchUiTest, KeysTheUserInterfaceTakesCancelButtonsAndSkipListeners)
{
	std::vector<int> states;
	std::vector<float> values;
	int heard = 0;
	Bind("Keyboard/A", Recorder(states));
	InputManager::AddBinding({"Keyboard/A"}, InputManager::InputAxisHandler([&values](InputBindingKey, float v) {
		values.push_back(v);
	}), Type::Axis, m_profile, "Pad1", "LeftX", true);
	InputManager::Internal::AddKeyboardListener([&heard](InputBindingKey, float) { heard++; });

	Capture(true, false);
	EXPECT_TRUE(InputManager::InvokeEvents(Key("Keyboard/A"), 1.0f));
	EXPECT_EQ(states, (std::vector<int>{-1}));
	// Value handlers hear only the release while the user interface has the keys.
	EXPECT_TRUE(values.empty());
	EXPECT_EQ(heard, 0);
	InputManager::InvokeEvents(Key("Keyboard/A"), 0.0f);
	EXPECT_EQ(values, (std::vector<float>{0.0f}));

	Capture(false, false);
	states.clear();
	InputManager::InvokeEvents(Key("Keyboard/A"), 1.0f);
	InputManager::InvokeEvents(Key("Keyboard/A"), 0.0f);
	EXPECT_EQ(states, (std::vector<int>{1, 0}));
	EXPECT_EQ(heard, 2);
}

TEST_F(InputDispatchUiTest, PointerButtonsTheUserInterfaceTakesAreCancelled)
{
	std::vector<int> states;
	Bind("Pointer-0/RightButton", Recorder(states));
	Capture(false, true);
	InputManager::InvokeEvents(Key("Pointer-0/RightButton"), 1.0f);
	EXPECT_EQ(states, (std::vector<int>{-1}));
	Capture(false, false);
	InputManager::InvokeEvents(Key("Pointer-0/RightButton"), 0.0f);
	InputManager::InvokeEvents(Key("Pointer-0/RightButton"), 1.0f);
	EXPECT_EQ(states, (std::vector<int>{-1, 0, 1}));
}

TEST_F(InputDispatchUiTest, ATakenControllerPressIsCancelledAndItsReleaseStillArrives)
{
	const InputBindingKey cross = Key("SDL-0/Button0");
	const InputBindingKey mapped = Key("SDL-0/Button1");
	const InputBindingKey plain = Key("SDL-0/Button2");
	std::vector<int> fromEvent, fromMap, unmapped;
	Bind("SDL-0/Button0", Recorder(fromEvent));
	Bind("SDL-0/Button1", Recorder(fromMap));
	Bind("SDL-0/Button2", Recorder(unmapped));
	InputManager::Internal::AddButtonGenericMapping(mapped, GIB::Square);
	// The first mapping of a key stays.
	InputManager::Internal::AddButtonGenericMapping(mapped, GIB::Unknown);

	Capture(true, false);
	InputManager::InvokeEvents(cross, 1.0f, GIB::Cross);
	InputManager::InvokeEvents(cross, 0.0f, GIB::Cross);
	InputManager::InvokeEvents(mapped, 1.0f);
	InputManager::InvokeEvents(mapped, 0.0f);
	InputManager::InvokeEvents(plain, 1.0f);
	EXPECT_EQ(fromEvent, (std::vector<int>{-1, 0}));
	EXPECT_EQ(fromMap, (std::vector<int>{-1, 0}));
	EXPECT_EQ(unmapped, (std::vector<int>{1}));
	// The motors are no navigation: the user interface refuses them and the press goes through.
	std::vector<int> motor;
	Bind("SDL-0/Button5", Recorder(motor));
	InputManager::InvokeEvents(Key("SDL-0/Button5"), 1.0f, GIB::SmallMotor);
	InputManager::InvokeEvents(Key("SDL-0/Button5"), 0.0f, GIB::LargeMotor);
	EXPECT_EQ(motor, (std::vector<int>{1, 0}));
	EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GIB::SmallMotor, 0, 1.0f, 0));
	EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GIB::LargeMotor, 0, 1.0f, 0));
	EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GIB::Count, 0, 1.0f, 0));
}

TEST_F(InputDispatchUiTest, NavigationGetsTheSourcesLayoutAndDeviceId)
{
	InputManager::InvokeEvents(Key("SDL-0/Button0"), 1.0f, GIB::Cross);
	MTGS::WaitGS();
	EXPECT_EQ(ImGuiFullscreen::PromptStyle(), static_cast<std::uint8_t>(InputLayout::Nintendo));
	InputManager::InvokeEvents(Key("SDL-0/Button0"), 0.0f, GIB::Cross);
	InputManager::InvokeEvents(Key("SDL-1/Button0"), 1.0f, GIB::Cross);
	MTGS::WaitGS();
	EXPECT_EQ(ImGuiFullscreen::PromptStyle(), static_cast<std::uint8_t>(InputLayout::Xbox));
	InputManager::InvokeEvents(Key("SDL-1/Button0"), 0.0f, GIB::Cross);

	// The user interface keeps the D-pad of each device id apart: a right held on id 2 × 256 + 1
	// stops an up from SDL-1, not one from SDL-0.
	const std::uint32_t sdl1 = (2u << 8) | 1u;
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadRight, 0, 1.0f, sdl1);
	InputManager::InvokeEvents(Key("SDL-1/Button12"), 1.0f, GIB::DPadUp);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadUp], 0.0f);
	InputManager::InvokeEvents(Key("SDL-0/Button12"), 1.0f, GIB::DPadUp);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadUp], 1.0f);
	InputManager::InvokeEvents(Key("SDL-0/Button12"), 0.0f, GIB::DPadUp);
	ImGuiManager::ProcessGenericInputEvent(GIB::DPadRight, 0, 0.0f, sdl1);
}

TEST_F(InputDispatchUiTest, AxesNavigateByTheirHalvesFromTheEventOrTheMap)
{
	const InputBindingKey stick = Key("SDL-0/+Axis0");
	std::vector<float> values;
	InputManager::AddBinding({"SDL-0/-Axis0"}, InputManager::InputAxisHandler([&values](InputBindingKey, float v) {
		values.push_back(v);
	}), Type::HalfAxis, m_profile, "Pad1", "LLeft", true);
	InputManager::Internal::SetAxisGenericMapping(stick, GIB::Unknown, GIB::Unknown);
	InputManager::Internal::SetAxisGenericMapping(stick, GIB::LeftStickLeft, GIB::LeftStickRight);

	Capture(true, false);
	InputManager::InvokeEvents(stick, -0.9f);
	auto nav = NavInputs();
	EXPECT_EQ(nav[ImGuiNavInput_DpadLeft], 1.0f);
	// Axes always reach their bindings.
	EXPECT_EQ(values, (std::vector<float>{0.9f}));
	InputManager::InvokeEvents(stick, 0.0f);
	EXPECT_EQ(NavInputs()[ImGuiNavInput_DpadLeft], 0.0f);

	// A half the event names wins over the map; the missing one comes from the map.
	InputManager::InvokeEvents(stick, 0.9f, GIB::Unknown, GIB::LeftStickUp, GIB::Unknown);
	nav = NavInputs();
	EXPECT_EQ(nav[ImGuiNavInput_DpadRight], 1.0f);
	EXPECT_EQ(nav[ImGuiNavInput_DpadDown], 0.0f);
	InputManager::InvokeEvents(stick, 0.0f, GIB::Unknown, GIB::LeftStickUp, GIB::Unknown);
}

TEST_F(InputDispatchUiTest, AWheelTheUserInterfaceTakesReachesNoBindingAndNoListener)
{
	std::vector<float> values;
	int heard = 0;
	InputManager::AddBinding({"Pointer-0/WheelY+"}, InputManager::InputAxisHandler([&values](InputBindingKey, float v) {
		values.push_back(v);
	}), Type::HalfAxis, m_profile, "Pad1", "LUp", true);
	InputManager::Internal::AddPointerListener(0, [&heard](InputBindingKey, float) { heard++; });
	// Brings the wheel's last value to 0 whatever an earlier test left.
	InputManager::PollAllSources();

	Capture(false, true);
	values.clear();
	InputManager::AddPointerRelativeDelta(0, PointerAxis::WheelY, 1.0f);
	InputManager::PollAllSources();
	EXPECT_TRUE(values.empty());
	EXPECT_EQ(heard, 0);

	Capture(false, false);
	InputManager::AddPointerRelativeDelta(0, PointerAxis::WheelY, 1.0f);
	InputManager::PollAllSources();
	EXPECT_EQ(values, (std::vector<float>{1.0f}));
	EXPECT_EQ(heard, 1);
}

TEST_F(InputDispatchUiTest, PointerZerosSoftwareCursorQueuesThePointerMode)
{
	InputManager::PollAllSources();
	HostServiceRecorder recorder;
	// Another pointer's cursor changes nothing for the host.
	ImGuiManager::SetSoftwareCursor(1, "cursor.png", 1.0f, 0);
	OnGSThread([] {});
	InputManager::PollAllSources();
	EXPECT_TRUE(recorder.Calls().empty());

	ImGuiManager::SetSoftwareCursor(0, "cursor.png", 1.0f, 0);
	OnGSThread([] {});
	EXPECT_TRUE(recorder.Calls().empty()) << "told at the next poll, on the CPU thread";
	InputManager::PollAllSources();
	EXPECT_EQ(recorder.Calls(), (std::vector<HostServiceRecorder::Call>{{"ApplyMouseMode", {"false", "true"}}}));

	recorder.Clear();
	ImGuiManager::SetSoftwareCursor(0, "", 1.0f, 0);
	ImGuiManager::SetSoftwareCursor(1, "", 1.0f, 0);
	OnGSThread([] {});
	InputManager::PollAllSources();
	EXPECT_EQ(recorder.Calls(), (std::vector<HostServiceRecorder::Call>{{"ApplyMouseMode", {"false", "false"}}}));
}
