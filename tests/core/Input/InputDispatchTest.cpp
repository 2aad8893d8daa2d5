// Event dispatch without a user interface: values after modifiers and inversion, chords against
// shorter bindings in every order, keyboard listeners, the hook's four results, and a dispatch
// that allocates nothing.

#include "AllocationCounter.h"
#include "HostKeyNames.h"
#include "InputTestFixture.h"

#include <cmath>
#include <limits>

using namespace kvex::test;

namespace
{
	using Type = InputBindingInfo::Type;
	using Result = InputInterceptHook::CallbackResult;

	// Uses an expectation because gtest's fatal assertions only work in functions returning void.
	// A part that fails to parse marks the test as failed and yields a zeroed key, so the empty
	// optional is never dereferenced.
	InputBindingKey Key(std::string_view part)
	{
		const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(part);
		EXPECT_TRUE(key.has_value()) << part;
		return key.value_or(InputBindingKey{});
	}

	class InputDispatchTest : public InputManagerTest
	{
	protected:
		// The handler keeps a reference to the vector, so the vector must outlive every event that
		// can reach the binding. The loops below therefore clear the bindings before each round
		// declares a new vector.
		InputManager::InputButtonHandler Recorder(std::vector<int>& states)
		{
			return [&states](std::int32_t state) { states.push_back(state); };
		}
		InputManager::InputAxisHandler ValueRecorder(std::vector<float>& values)
		{
			return [&values](InputBindingKey, float value) { values.push_back(value); };
		}

		// A member, so that it exists for the whole test body, where Key parses names such as
		// Keyboard/F1.
		HostKeyNames m_keys;
	};
} // namespace

TEST_F(InputDispatchTest, EachStringOfAListIsABindingOfItsOwn)
{
	std::vector<float> values;
	// Two strings make two alternatives that share one handler, unlike a chord joined with &, so
	// each of the three bound events below delivers its own value.
	Bind({"XInput-0/Button0", "XInput-0/Button1"}, ValueRecorder(values));
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	InputManager::InvokeEvents(Key("XInput-0/Button1"), 1.0f);
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 0.0f);
	EXPECT_EQ(values, (std::vector<float>{1.0f, 1.0f, 0.0f}));
	// The result tells whether anything is bound to the key: false for Button2, but true for a
	// mere release of Button1.
	EXPECT_FALSE(InputManager::InvokeEvents(Key("XInput-0/Button2"), 1.0f));
	EXPECT_TRUE(InputManager::InvokeEvents(Key("XInput-0/Button1"), 0.0f));
}

TEST_F(InputDispatchTest, ValueHandlersIgnoreTheChordState)
{
	std::vector<float> values;
	std::vector<InputBindingKey> keys;
	Bind({"XInput-0/Button0 & XInput-0/Button1"}, InputManager::InputAxisHandler([&](InputBindingKey key, float value) {
		keys.push_back(key);
		values.push_back(value);
	}));
	// Button1 is never pressed, so the chord stays incomplete throughout, and the value handler
	// still hears both the press and the release of Button0.
	const InputBindingKey a = Key("XInput-0/Button0");
	InputManager::InvokeEvents(a, 1.0f);
	InputManager::InvokeEvents(a, 0.0f);
	EXPECT_EQ(values, (std::vector<float>{1.0f, 0.0f}));
	// The handler hears the event's key as it came.
	InputBindingKey sent = a;
	// The invert bit must not keep the event from finding its binding, and it must still be set in
	// the key that the handler receives.
	sent.invert = 1;
	InputManager::ProcessEvent(sent, 0.5f, false);
	ASSERT_EQ(keys.size(), 3u);
	EXPECT_EQ(keys[2].bits, sent.bits);
}

TEST_F(InputDispatchTest, ModifiersAndInversionShapeTheValue)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct
	{
		const char* binding;
		float value;
		// Half axes drop the other side: -0.7 on +Axis0 gives 0. FullAxis maps -1..1 to 0..1, so
		// 0.5 becomes 0.75, and inversion then makes it 0.25. A result that is negative or NaN is
		// not delivered: 2.0 inverted would be 1 - 2 = -1. NaN on a half axis ends as 0 and is
		// delivered, while on FullAxis it stays NaN.
		std::optional<float> passed; // none: the handler is not called
	} cases[] = {
		{"SDL-0/+Axis0", 0.7f, 0.7f},
		{"SDL-0/+Axis0", -0.7f, 0.0f},
		{"SDL-0/-Axis0", 0.7f, 0.0f},
		{"SDL-0/-Axis0", -0.7f, 0.7f},
		{"SDL-0/FullAxis0", -1.0f, 0.0f},
		{"SDL-0/FullAxis0", 0.0f, 0.5f},
		{"SDL-0/FullAxis0", 1.0f, 1.0f},
		{"SDL-0/+Axis0~", 0.0f, 1.0f},
		{"SDL-0/+Axis0~", 1.0f, 0.0f},
		{"SDL-0/-Axis0~", -0.25f, 0.75f},
		{"SDL-0/FullAxis0~", 0.5f, 0.25f},
		{"SDL-0/*Axis0", 1.0f, 0.0f},
		{"SDL-0/*Axis0", -1.0f, 0.0f},
		{"SDL-0/FullAxis0", nan, std::nullopt},
		{"SDL-0/+Axis0", nan, 0.0f},
		{"SDL-0/+Axis0~", 2.0f, std::nullopt},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.binding << " " << c.value);
		ClearBindings();
		std::vector<float> values;
		Bind({c.binding}, ValueRecorder(values));
		// True even in the rows where the handler is not called, since the result reports that a
		// binding exists and not that a value was passed on.
		EXPECT_TRUE(InputManager::InvokeEvents(Key(c.binding), c.value));
		if (c.passed)
			EXPECT_EQ(values, (std::vector<float>{*c.passed}));
		else
			EXPECT_TRUE(values.empty());
	}
}

TEST_F(InputDispatchTest, ButtonsPressByTheirHalfOfAnAxis)
{
	const struct
	{
		const char* binding;
		float value;
		// An empty list means no call at all: moving the axis the other way does not send a
		// release for a button that was never pressed.
		std::vector<int> states;
	} cases[] = {
		{"SDL-0/-Axis0", -0.7f, {1}},
		{"SDL-0/-Axis0", 0.7f, {}},
		{"SDL-0/+Axis0", 0.7f, {1}},
		// Inversion changes the value, not what counts as pressed: the handler hears 0.
		{"SDL-0/+Axis0~", 1.0f, {0}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.binding << " " << c.value);
		ClearBindings();
		std::vector<int> states;
		Bind({c.binding}, Recorder(states));
		InputManager::InvokeEvents(Key(c.binding), c.value);
		EXPECT_EQ(states, c.states);
	}
}

TEST_F(InputDispatchTest, AChordTakesOverFromTheShorterBindingInEveryOrder)
{
	const InputBindingKey shift = Key("Keyboard/Shift");
	const InputBindingKey f1 = Key("Keyboard/F1");
	for (const bool chordFirst : {false, true})
	{
		for (const bool shiftFirst : {false, true})
		{
			// The three loops give eight combinations. Each must end with the same states for B,
			// whichever binding was inserted first and whichever key went down or came up first.
			for (const bool releaseShiftFirst : {false, true})
			{
				SCOPED_TRACE(testing::Message() << "chord inserted first " << chordFirst << ", shift pressed first "
												<< shiftFirst << ", shift released first " << releaseShiftFirst);
				// The previous round's handlers refer to vectors that no longer exist, so they
				// have to go before any new event.
				ClearBindings();
				std::vector<int> a, b;
				if (chordFirst)
					InputManager::AddBinding({"Keyboard/Shift & Keyboard/F1"}, Recorder(b), Type::Button, m_profile, "Hotkeys", "B", true);
				InputManager::AddBinding({"Keyboard/F1"}, Recorder(a), Type::Button, m_profile, "Hotkeys", "A", true);
				if (!chordFirst)
					InputManager::AddBinding({"Keyboard/Shift & Keyboard/F1"}, Recorder(b), Type::Button, m_profile, "Hotkeys", "B", true);

				InputManager::InvokeEvents(shiftFirst ? shift : f1, 1.0f);
				InputManager::InvokeEvents(shiftFirst ? f1 : shift, 1.0f);
				// One press, sent when the second key goes down. The first key alone leaves B
				// silent.
				EXPECT_EQ(b, (std::vector<int>{1}));
				// Releasing either key ends the chord. The other key's release must then add
				// nothing, which is why the same two states are expected twice.
				InputManager::InvokeEvents(releaseShiftFirst ? shift : f1, 0.0f);
				EXPECT_EQ(b, (std::vector<int>{1, 0}));
				InputManager::InvokeEvents(releaseShiftFirst ? f1 : shift, 0.0f);
				EXPECT_EQ(b, (std::vector<int>{1, 0}));
				// F1 alone first presses A, which the chord then cancels; with Shift first A sees
				// nothing or, by map order, the same press and cancel. Never a release.
				if (!shiftFirst)
					EXPECT_EQ(a, (std::vector<int>{1, -1}));
				else
					EXPECT_TRUE(a.empty() || a == (std::vector<int>{1, -1})) << testing::PrintToString(a);

				// Afterwards F1 alone works again.
				a.clear();
				// With both keys up, nothing of the earlier cancellation may remain: F1 has to
				// give A an ordinary press and release.
				InputManager::InvokeEvents(f1, 1.0f);
				InputManager::InvokeEvents(f1, 0.0f);
				EXPECT_EQ(a, (std::vector<int>{1, 0}));
			}
		}
	}
}

TEST_F(InputDispatchTest, KeyboardListenersSeeKeysTheUserInterfaceDeclines)
{
	std::vector<std::string> order;
	// Records the key's data in hexadecimal, so Q shows as 51 and W as 57 in the expected list.
	// The shared vector also proves the order: listeners in the order they were added, then the
	// binding.
	InputManager::Internal::AddKeyboardListener([&order](InputBindingKey key, float value) {
		order.push_back(fmt::format("first {:x} {}", key.data, value));
	});
	InputManager::Internal::AddKeyboardListener([&order](InputBindingKey, float) { order.push_back("second"); });
	Bind({"Keyboard/Q"}, InputManager::InputButtonHandler([&order](std::int32_t state) {
		order.push_back(fmt::format("binding {}", state));
	}));
	// No user interface runs here, so it declines every key.
	EXPECT_TRUE(InputManager::InvokeEvents(Key("Keyboard/Q"), 1.0f));
	// Both listeners hear W, yet the result is false: listening to a key does not count as
	// handling it.
	EXPECT_FALSE(InputManager::InvokeEvents(Key("Keyboard/W"), 1.0f));
	EXPECT_EQ(order, (std::vector<std::string>{"first 51 1", "second", "binding 1", "first 57 1", "second"}));
	// Pointer and controller events are not keyboard events.
	order.clear();
	InputManager::InvokeEvents(Key("Pointer-0/LeftButton"), 1.0f);
	InputManager::InvokeEvents(Key("SDL-0/Button0"), 1.0f);
	EXPECT_TRUE(order.empty());
}

TEST_F(InputDispatchTest, TheHookDecidesWhereAnEventGoes)
{
	const struct
	{
		// The hook's answer makes two independent choices: whether the event goes on to the
		// bindings, and whether the hook is kept for the next event.
		Result result;
		bool bindingSees;
		bool hookStays;
	} cases[] = {
		{Result::StopProcessing, false, true},
		{Result::ContinueProcessing, true, true},
		{Result::RemoveHookAndStop, false, false},
		{Result::RemoveHookAndContinue, true, false},
	};
	const InputBindingKey a = Key("SDL-0/Button0");
	const InputBindingKey unbound = Key("SDL-0/Button9");
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.result));
		ClearBindings();
		std::vector<int> states;
		Bind({"SDL-0/Button0"}, Recorder(states));
		std::vector<std::uint64_t> hooked;
		InputManager::InstallBindingHook([&hooked, &c](InputBindingKey key, float) {
			hooked.push_back(key.bits);
			return c.result;
		});
		const bool stops = !c.bindingSees;
		// True for all four answers, for different reasons: either the hook stopped the event or
		// the binding took it.
		EXPECT_TRUE(InputManager::InvokeEvents(a, 1.0f));
		EXPECT_EQ(states.size(), c.bindingSees ? 1u : 0u);
		// A second event: the hook sees it only when it stayed.
		EXPECT_EQ(InputManager::InvokeEvents(unbound, 1.0f), c.hookStays && stops);
		// Tells a removed hook from one that stayed but let the event through. The result for the
		// unbound key is false in both cases, so only this count separates them.
		EXPECT_EQ(hooked.size(), c.hookStays ? 2u : 1u);
		EXPECT_EQ(hooked[0], a.bits);
		// The hook refers to this round's locals, so one that stayed must be taken out before they
		// go out of scope.
		InputManager::RemoveBindingHook();
	}

	// A later install replaces the hook.
	int first = 0, second = 0;
	// Both hooks answer StopProcessing for a reason: the last round's binding is still in the map
	// and refers to a vector that is gone, so this event must not get as far as the bindings.
	InputManager::InstallBindingHook([&first](InputBindingKey, float) { first++; return Result::StopProcessing; });
	InputManager::InstallBindingHook([&second](InputBindingKey, float) { second++; return Result::StopProcessing; });
	InputManager::InvokeEvents(a, 1.0f);
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 1);
}

TEST_F(InputDispatchTest, DispatchAllocatesNothing)
{
	int presses = 0;
	float sum = 0.0f;
	// Adds up the states, so a press counts 1, a release 0, and a cancellation would take 1 away.
	const InputManager::InputButtonHandler button = [&presses](std::int32_t state) { presses += state; };
	const InputManager::InputAxisHandler axis = [&sum](InputBindingKey, float value) { sum += value; };
	Bind({"Keyboard/F1"}, button);
	Bind({"Keyboard/Shift & Keyboard/F2 & Keyboard/F3"}, button);
	Bind({"SDL-0/-Axis1", "SDL-0/+Axis1"}, axis);
	Bind({"SDL-0/Button3 & SDL-0/Button4"}, axis);
	InputManager::Internal::AddKeyboardListener([&sum](InputBindingKey, float value) { sum += value; });
	// The keys are parsed before the counter is read, so that only the dispatch itself is
	// measured.
	const InputBindingKey f1 = Key("Keyboard/F1"), shift = Key("Keyboard/Shift"), f2 = Key("Keyboard/F2"),
						  f3 = Key("Keyboard/F3"), stick = Key("SDL-0/+Axis1"), b3 = Key("SDL-0/Button3"),
						  unbound = Key("SDL-1/Button0");

	const std::size_t before = AllocationCount();
	for (int round = 0; round < 3; round++)
	{
		InputManager::InvokeEvents(f1, 1.0f);
		InputManager::InvokeEvents(f1, 0.0f);
		// One axis event reaches both half-axis bindings: -0.5 arrives as 0.5 through -Axis1 and
		// as 0 through +Axis1.
		InputManager::InvokeEvents(stick, -0.5f);
		InputManager::InvokeEvents(stick, 0.5f);
		InputManager::InvokeEvents(b3, 1.0f);
		InputManager::InvokeEvents(b3, 0.0f);
		InputManager::InvokeEvents(unbound, 1.0f);
		// Parts of a chord that do not complete it.
		InputManager::InvokeEvents(shift, 1.0f);
		// Shift and F2 are down but F3 is not, so the chord must stay silent here. A false
		// completion would also raise the total checked at the end.
		InputManager::InvokeEvents(f2, 1.0f);
		InputManager::InvokeEvents(f2, 0.0f);
		InputManager::InvokeEvents(shift, 0.0f);
	}
	EXPECT_EQ(AllocationCount(), before);
	// The three-key chord completes and releases.
	InputManager::InvokeEvents(shift, 1.0f);
	InputManager::InvokeEvents(f2, 1.0f);
	InputManager::InvokeEvents(f3, 1.0f);
	InputManager::InvokeEvents(f3, 0.0f);
	// Three rounds of F1 give 3 and the completed chord gives 1. This shows that the handlers
	// really ran during the measured loop, which would otherwise pass by doing nothing.
	EXPECT_EQ(presses, 3 + 1);
	EXPECT_GT(sum, 0.0f);
}
