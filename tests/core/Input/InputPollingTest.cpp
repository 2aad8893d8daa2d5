// The sources made, started, updated and stopped from the settings; the poll's order; pointer 0's
// movement turned into axis values and handed raw to its listeners; the queued pointer-mode
// refresh; device arrival and removal.

#include "HostServiceRecorder.h"
#include "InputRuntimeFixture.h"
#include "LogCapture.h"

#include "core/USB/USB.h"
#include "core/VMManager/VMManager.h"

#include <cmath>
#include <limits>

using namespace kvex::test;

namespace
{
	using Strings = std::vector<std::string>;
	using Call = HostServiceRecorder::Call;

	// The sources the factories made, and the order they went in.
	std::array<FakeInputSource*, 3> s_made = {};
	// Counted per slot, so a test can tell a source that was reused from one that was made again.
	std::array<int, 3> s_made_count = {};
	// Read only at the moment a fake is made. To change a source that already exists, call
	// FailInitialize on the object itself.
	bool s_fail_sdl = false;
	std::vector<std::string> s_destroyed;

	template <InputSourceType Type>
	std::unique_ptr<InputSource> MakeFake()
	{
		// The slot is the distance from SDL in the enum: SDL is 0, DInput 1 and XInput 2. The
		// arrays of three rely on these types being consecutive.
		constexpr std::size_t slot = static_cast<std::size_t>(Type) - static_cast<std::size_t>(InputSourceType::SDL);
		auto source = std::make_unique<FakeInputSource>(Type, InputManager::SourceTypeKey(Type));
		source->FailInitialize(Type == InputSourceType::SDL && s_fail_sdl);
		// The name is copied into the callback because it runs while the source is being
		// destroyed.
		source->OnDestroy([name = source->Prefix()] { s_destroyed.push_back(name); });
		// A non-owning pointer, taken before ownership goes to the caller. It dangles once
		// DestroyOwnedSources has run.
		s_made[slot] = source.get();
		s_made_count[slot]++;
		return source;
	}

	class InputPollingTest : public InputRuntimeTest
	{
	protected:
		void ApplySources()
		{
			// The lock must be held on entry. ApplySourceSettings gets it by reference because it
			// lets go of it around a source's Shutdown, and it has to be locked again before
			// returning.
			std::unique_lock lock = Host::LockSettings();
			InputManager::ApplySourceSettings(Host::LayeredSettings(), lock);
			EXPECT_TRUE(lock.owns_lock()) << "the settings lock is held again on return";
		}

		// The values an axis binding of pointer 0 hears in one poll, signed: X+ minus X-.
		struct AxisRecorder
		{
			std::vector<float> values;
		};
		void BindPointerX(AxisRecorder& recorder)
		{
			// The binding map's write lock covers both additions, so the two halves of the axis go
			// in together.
			const auto lock = InputManager::Internal::LockBindingMapForWrite();
			InputManager::AddBinding({"Pointer-0/X+"}, InputManager::InputAxisHandler([&recorder](InputBindingKey, float v) {
				// Zeros are left out, so a poll without movement leaves the list empty and a poll
				// with movement leaves just the half that moved.
				if (v != 0.0f)
					recorder.values.push_back(v);
			}), InputBindingInfo::Type::HalfAxis, m_profile, "Pad1", "LRight", true);
			// Each half reports a positive amount. Negating this one makes leftward movement
			// negative, so a move of -1 pixel is recorded as -0.216.
			InputManager::AddBinding({"Pointer-0/X-"}, InputManager::InputAxisHandler([&recorder](InputBindingKey, float v) {
				if (v != 0.0f)
					recorder.values.push_back(-v);
			}), InputBindingInfo::Type::HalfAxis, m_profile, "Pad1", "LLeft", true);
		}
	};
} // namespace

TEST_F(InputPollingTest, SourcesAreMadeOnceStartedStoppedAndDestroyedInOrder)
{
	// The fixture's own fakes are taken out of their places first; a factory is used only for a
	// place that is empty.
	for (FakeInputSource* source : Sources())
		InputManager::Internal::PlaceSourceForTest(source->Type(), nullptr);
	InputManager::Internal::SetSourceFactory(InputSourceType::SDL, &MakeFake<InputSourceType::SDL>);
	InputManager::Internal::SetSourceFactory(InputSourceType::DInput, &MakeFake<InputSourceType::DInput>);
	InputManager::Internal::SetSourceFactory(InputSourceType::XInput, &MakeFake<InputSourceType::XInput>);
	// These statics outlive a test, so counts and names from an earlier one have to go.
	s_made_count = {};
	s_destroyed.clear();

	// Nothing set: SDL is on, DInput and XInput are made, started once and stopped at once.
	ApplySources();
	ASSERT_EQ(s_made_count, (std::array<int, 3>{1, 1, 1}));
	EXPECT_EQ(s_made[0]->Calls(), (Strings{"Initialize", "UpdateSettings"}));
	EXPECT_EQ(s_made[1]->Calls(), (Strings{"Initialize", "Shutdown"}));
	EXPECT_EQ(s_made[2]->Calls(), (Strings{"Initialize", "Shutdown"}));
	EXPECT_EQ(InputManager::GetInputSource(InputSourceType::XInput), s_made[2]);

	// Later applications use the same objects.
	for (FakeInputSource* source : s_made)
		source->ClearCalls();
	// The two switches change in opposite directions. SDL gets a Shutdown, XInput gets an
	// Initialize without an UpdateSettings after it, and DInput, already stopped, gets no second
	// Shutdown.
	m_base.SetBoolValue("InputSources", "SDL", false);
	m_base.SetBoolValue("InputSources", "XInput", true);
	ApplySources();
	EXPECT_EQ(s_made_count, (std::array<int, 3>{1, 1, 1}));
	EXPECT_EQ(s_made[0]->Calls(), (Strings{"Shutdown"}));
	EXPECT_TRUE(s_made[1]->Calls().empty());
	EXPECT_EQ(s_made[2]->Calls(), (Strings{"Initialize"}));

	// At the end they go XInput first, without another Shutdown.
	for (FakeInputSource* source : s_made)
		source->ClearCalls();
	FakeInputSource* xinput = s_made[2];
	// This takes the place of the callback set by MakeFake, so it has to record the name itself.
	// Running during destruction, it can still look at the call list and see that no Shutdown came
	// first.
	xinput->OnDestroy([xinput] {
		s_destroyed.push_back("XInput");
		EXPECT_TRUE(xinput->Calls().empty());
	});
	InputManager::Internal::DestroyOwnedSources();
	EXPECT_EQ(s_destroyed, (Strings{"XInput", "DInput", "SDL"}));
	EXPECT_EQ(InputManager::GetInputSource(InputSourceType::SDL), nullptr);
	// The factories are global as well; left in place, they would make fakes for later tests.
	for (const InputSourceType type : {InputSourceType::SDL, InputSourceType::DInput, InputSourceType::XInput})
		InputManager::Internal::SetSourceFactory(type, nullptr);
}

TEST_F(InputPollingTest, AFailedSourceIsLoggedAndTriedAgainWhileEnabled)
{
	for (FakeInputSource* source : Sources())
		InputManager::Internal::PlaceSourceForTest(source->Type(), nullptr);
	InputManager::Internal::SetSourceFactory(InputSourceType::SDL, &MakeFake<InputSourceType::SDL>);
	s_fail_sdl = true;
	{
		LogCapture log;
		ApplySources();
		// Once when it was made, once more as an enabled source that is not started.
		EXPECT_EQ(s_made[0]->Calls(), (Strings{"Initialize", "Initialize"}));
		EXPECT_TRUE(log.contains("(InputManager) Source 'SDL' failed to initialize."));
	}
	// The failed source is kept in its place, not thrown away, so this pointer stays valid and the
	// next application tries the same object again.
	FakeInputSource* sdl = s_made[0];
	sdl->ClearCalls();
	ApplySources();
	// One attempt this time, not two: the source already exists, so only the retry of an enabled
	// source that is not started is left.
	EXPECT_EQ(sdl->Calls(), (Strings{"Initialize"}));
	// A failed source is passed over by the poll.
	sdl->ClearCalls();
	InputManager::PollAllSources();
	EXPECT_TRUE(sdl->Calls().empty());

	sdl->FailInitialize(false);
	ApplySources();
	EXPECT_EQ(sdl->Calls(), (Strings{"Initialize"}));
	EXPECT_TRUE(sdl->IsInitialized());
	// Disabled, it is no longer tried.
	sdl->FailInitialize(true);
	// This marks the fake as stopped without going through Shutdown. With the source both disabled
	// and stopped, neither Initialize nor Shutdown is due.
	sdl->SetStarted(false);
	m_base.SetBoolValue("InputSources", "SDL", false);
	sdl->ClearCalls();
	ApplySources();
	EXPECT_TRUE(sdl->Calls().empty());

	// The flag is static and would make the SDL fake of a later test fail too.
	s_fail_sdl = false;
	InputManager::Internal::DestroyOwnedSources();
	InputManager::Internal::SetSourceFactory(InputSourceType::SDL, nullptr);
}

TEST_F(InputPollingTest, TheSettingsLockIsFreeOnlyWhileASourceShutsDown)
{
	bool lock_was_free = false;
	// With nothing stored in the settings DInput is off, while the fixture's fake is started, so
	// applying them shuts it down and runs this callback.
	m_dinput.OnShutdown([&lock_was_free] {
		// Would never return if the lock were still held here.
		const std::unique_lock lock = Host::LockSettings();
		lock_was_free = true;
	});
	m_xinput.OnShutdown([] {});
	ApplySources();
	EXPECT_TRUE(lock_was_free);
	// SDL is on by default and already started, so it is only told to read its settings again.
	EXPECT_EQ(m_sdl.Calls(), (Strings{"UpdateSettings"}));
	EXPECT_EQ(m_dinput.Calls(), (Strings{"Shutdown"}));
}

TEST_F(InputPollingTest, StartedSourcesArePolledInOrderAndTheirEventsDispatched)
{
	Strings order;
	int presses = 0;
	for (FakeInputSource* source : Sources())
		source->OnPoll([&order, source] { order.push_back(source->Prefix()); });
	// This replaces the callback the loop just gave XInput, so it records the name again. It also
	// raises an event from inside the poll, as a real source would.
	m_xinput.OnPoll([&order, this] {
		order.push_back("XInput");
		InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	});
	Bind({"XInput-0/Button0"}, InputManager::InputButtonHandler([&presses](std::int32_t state) { presses += state; }));
	// A stopped source is skipped, which is why DInput is missing from the expected order.
	m_dinput.SetStarted(false);
	InputManager::PollAllSources();
	EXPECT_EQ(order, (Strings{"SDL", "XInput"}));
	EXPECT_EQ(presses, 1);
}

TEST_F(InputPollingTest, PointerMovementFollowsSpeedDeadZoneAndInertia)
{
	Rebuild();
	AxisRecorder x;
	BindPointerX(x);
	// Polling once before the table takes any pending movement out of the way, so the first row
	// starts from rest.
	InputManager::PollAllSources();

	// The defaults: speed 0.02, dead zone 0.2, inertia 0.1. Each row is one poll.
	const struct
	{
		float pixels;
		// With d = pixels × 0.02, cut to 1, a movement gives d × 0.8 + 0.2 with its sign kept: 1
		// pixel gives 0.02 × 0.8 + 0.2 = 0.216. After the 150 pixel row the carried 0.2 gives 0.2
		// × 0.8 + 0.2 = 0.36; that is within the range, so nothing carries into the poll after it.
		// The rows depend on each other and must keep their order.
		float value;
	} polls[] = {
		{1.0f, 0.216f},
		{0.0f, 0.0f},
		{-1.0f, -0.216f},
		{0.0f, 0.0f},
		// d = 3: full, and 0.2 of the 2 past the range carries on.
		{150.0f, 1.0f},
		{0.0f, 0.36f},
		{0.0f, 0.0f},
		// A fraction of a pixel survives the 16.16 fixed point.
		{0.5f, 0.208f},
	};
	for (const auto& poll : polls)
	{
		x.values.clear();
		InputManager::AddPointerRelativeDelta(0, PointerAxis::X, poll.pixels);
		InputManager::PollAllSources();
		// A row that expects 0 looks for an empty list because the recorder drops zeros.
		if (poll.value == 0.0f)
			EXPECT_TRUE(x.values.empty()) << poll.pixels;
		else
		{
			ASSERT_EQ(x.values.size(), 1u) << poll.pixels;
			EXPECT_NEAR(x.values[0], poll.value, 1e-5f) << poll.pixels;
		}
	}

	// A rebuild resets the carried remainder.
	InputManager::AddPointerRelativeDelta(0, PointerAxis::X, 150.0f);
	// This poll uses up the 150 pixels and leaves 0.2 to carry. If the rebuild kept it, the last
	// poll would record 0.36.
	InputManager::PollAllSources();
	Rebuild();
	// The rebuild clears the binding tables, so the recorder is bound again; without that the
	// empty list at the end would prove nothing.
	BindPointerX(x);
	x.values.clear();
	InputManager::PollAllSources();
	EXPECT_TRUE(x.values.empty());
}

TEST_F(InputPollingTest, AQuietPointerDispatchesNothingAfterReachingZero)
{
	Rebuild();
	int dispatches = 0;
	for (const char* binding : {"Pointer-0/X+", "Pointer-0/Y-", "Pointer-0/WheelX+", "Pointer-0/WheelY-"})
	{
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::AddBinding({binding}, InputManager::InputAxisHandler([&dispatches](InputBindingKey, float) { dispatches++; }),
			InputBindingInfo::Type::HalfAxis, m_profile, "Pad1", "LRight", true);
	}
	InputManager::AddPointerRelativeDelta(0, PointerAxis::WheelY, -2.0f);
	InputManager::PollAllSources();
	EXPECT_GT(dispatches, 0);
	// The poll after a movement may still dispatch the return to zero. The count is therefore
	// reset only after this one, and the two polls that follow must be silent.
	InputManager::PollAllSources();
	dispatches = 0;
	InputManager::PollAllSources();
	InputManager::PollAllSources();
	EXPECT_EQ(dispatches, 0);
}

TEST_F(InputPollingTest, ListenersHearTheRawMovementOfPointerZero)
{
	Rebuild();
	std::vector<std::pair<std::uint32_t, float>> heard;
	std::vector<std::pair<std::uint32_t, float>> other;
	{
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::Internal::AddPointerListener(0, [&heard](InputBindingKey key, float value) { heard.emplace_back(key.data, value); });
		InputManager::Internal::AddPointerListener(1, [&other](InputBindingKey key, float value) { other.emplace_back(key.data, value); });
	}
	// Movement adds up between polls, so these two calls reach the listener as one value of 2.75,
	// without speed or dead zone applied. Both amounts are exact in 16.16 fixed point, so the test
	// can compare for equality.
	InputManager::AddPointerRelativeDelta(0, PointerAxis::X, 2.5f);
	InputManager::AddPointerRelativeDelta(0, PointerAxis::X, 0.25f);
	InputManager::AddPointerRelativeDelta(0, PointerAxis::WheelY, -7.0f);
	// Only pointer 0 moves anything; movement that is no number is dropped.
	InputManager::AddPointerRelativeDelta(1, PointerAxis::Y, 4.0f);
	InputManager::AddPointerRelativeDelta(0, PointerAxis::Y, std::numeric_limits<float>::quiet_NaN());
	InputManager::PollAllSources();
	// Only axes that moved are reported, by axis number: 0 is X and 3 is WheelY. Y is absent
	// because its only movement was not a number.
	EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, float>>{{0, 2.75f}, {3, -7.0f}}));
	EXPECT_TRUE(other.empty());
	heard.clear();
	// The earlier poll consumed the movement, so a second one has nothing to hand out.
	InputManager::PollAllSources();
	EXPECT_TRUE(heard.empty());
}

TEST_F(InputPollingTest, AQueuedPointerModeReachesTheHostAtTheNextPoll)
{
	// Whatever an earlier change queued is told first.
	InputManager::PollAllSources();
	HostServiceRecorder recorder;
	InputManager::PollAllSources();
	EXPECT_TRUE(recorder.Calls().empty());
	// The host is told from inside the poll and not by this call, so the recorder stays empty
	// until the next PollAllSources.
	InputManager::QueueHostMouseModeUpdate();
	EXPECT_TRUE(recorder.Calls().empty());
	InputManager::PollAllSources();
	EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{"ApplyMouseMode", {"false", "false"}}}));
	recorder.Clear();
	// One poll uses up the request; the host is not told again.
	InputManager::PollAllSources();
	EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(InputPollingTest, DeviceNoticesReachUsbOnlyWhileAVmExists)
{
	HostServiceRecorder recorder;
	UsbPortDeviceForTest device;
	// The port keeps the address of a local object, so it has to be cleared again before the test
	// returns.
	UsbSetPortDeviceForTest(0, &device);
	VMManager::RunState& run = VMManager::RunStateForTest();
	// The run state is shared with other tests, so the value found here is put back at the end.
	const VMState saved = run.state;

	run.state = VMState::Shutdown;
	InputManager::NotifyDeviceConnected("SDL-0", "Pad One");
	// A paused machine still exists, so its USB devices have to hear about the change just as a
	// running one's would.
	run.state = VMState::Paused;
	InputManager::NotifyDeviceConnected("SDL-1", "Pad Two");
	InputManager::NotifyDeviceDisconnected(InputSource::MakeButtonKey(InputSourceType::SDL, 1, 0), "SDL-1");
	run.state = saved;
	UsbSetPortDeviceForTest(0, nullptr);

	EXPECT_EQ(device.notifications, (Strings{"Connected SDL-1", "Disconnected SDL-1"}));
	// The host hears all three notices, including the one sent without a VM; only the USB side
	// depends on the VM state.
	EXPECT_EQ(recorder.Services(), (Strings{"InputDeviceAttached", "InputDeviceAttached", "InputDeviceDetached"}));
	EXPECT_EQ(recorder.Calls()[1], (Call{"InputDeviceAttached", {"SDL-1", "Pad Two"}}));
}

TEST_F(InputPollingTest, ARunningMachinePausesWhenADeviceWithBindingsLeavesAndTheSwitchIsOn)
{
	AxisRecorder recorder;
	BindPointerX(recorder);
	VMManager::RunState& run = VMManager::RunStateForTest();
	const VMState saved = run.state;
	// The binding is on an axis while this key is button 0. What has to match is the source type
	// and the device number, not the input on the device.
	const InputBindingKey bound = InputSource::MakeButtonKey(InputSourceType::Pointer, 0, 0);
	const InputBindingKey unbound = InputSource::MakeButtonKey(InputSourceType::Pointer, 1, 0);
	// It has the same device number as the bound pointer but another source type, so a comparison
	// of numbers alone would wrongly pause.
	const InputBindingKey pad = InputSource::MakeButtonKey(InputSourceType::SDL, 0, 0);
	struct Case
	{
		const char* what;
		bool on;
		VMState state;
		InputBindingKey key;
		bool pauses;
	};
	// The first row meets every condition for a pause, and each later row breaks exactly one of
	// them.
	const Case cases[] = {
		{"a bound device leaves a running machine", true, VMState::Running, bound, true},
		{"the switch off", false, VMState::Running, bound, false},
		{"a device nothing is bound to", true, VMState::Running, unbound, false},
		{"another source's device of the same number", true, VMState::Running, pad, false},
		{"a paused machine", true, VMState::Paused, bound, false},
		{"no machine", true, VMState::Shutdown, bound, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		m_base.SetBoolValue("UI", "PauseOnControllerDisconnection", c.on);
		// Set anew for each row, because the first row leaves the machine paused.
		run.state = c.state;
		// The request count is a running total, so each row compares against its own starting
		// value.
		const std::uint32_t before = VMManager::PauseRequests().count;
		kvex::test::LogCapture log;
		// The same name is passed in every row, even for the keys of other devices, so the
		// decision has to come from the key; the name shows up in the log message.
		InputManager::NotifyDeviceDisconnected(c.key, "Pointer-0");
		EXPECT_EQ(VMManager::PauseRequests().count, before + (c.pauses ? 1u : 0u));
		// The pause takes effect before the notice returns. In the other rows the state must be
		// left exactly as it was.
		EXPECT_EQ(VMManager::CurrentState(), c.pauses ? VMState::Paused : c.state);
		EXPECT_EQ(log.contains("(VMManager) Controller Pointer-0 with bindings was disconnected."), c.pauses) << log.text();
	}
	run.state = saved;
}
