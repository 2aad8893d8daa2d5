#pragma once

#include "core/Input/InputTypes.h"

#include "common/SmallString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class InputSource;
class SettingsInterface;
struct HotkeyEntry;

// The binding-capture hook: sees every input event before anything else does.
namespace InputInterceptHook
{
	enum class CallbackResult : std::uint8_t
	{
		// The event goes no further.
		StopProcessing = 0,
		ContinueProcessing = 1,
		RemoveHookAndStop = 2,
		RemoveHookAndContinue = 3,
	};
	using Callback = std::function<CallbackResult(InputBindingKey key, float value)>;
} // namespace InputInterceptHook

// Host input: turns host key, pointer and controller events into calls of the handlers bound to
// them in the settings (pad inputs, macro buttons, hotkeys, USB devices). Bindings are stored as
// text ("Keyboard/Shift & Keyboard/F1", "Pointer-0/LeftButton", "XInput-0/+LeftX"): chords of
// one to four parts, each a device text, "/" and an input text. The keyboard and pointer forms are
// handled here; the other devices belong to their input source.
//
// Events, dispatch and binding changes run on the CPU thread and read the binding map without a
// lock; the hook may be installed and removed from any thread.
namespace InputManager
{
	// Value handlers get 0..1 after the key's modifier and inversion.
	using InputAxisHandler = std::function<void(InputBindingKey key, float value)>;
	// 1 pressed, 0 released, -1 cancelled (a longer chord took over, or the user interface took the
	// press).
	using InputButtonHandler = std::function<void(std::int32_t state)>;
	using InputEventHandler = std::variant<InputAxisHandler, InputButtonHandler>;
	// Sees every keyboard event the user interface declines.
	using KeyboardListener = std::function<void(InputBindingKey key, float value)>;
	// Sees the raw movement of one pointer's axes.
	using PointerListener = std::function<void(InputBindingKey key, float value)>;

	inline constexpr std::uint32_t MaxChordParts = 4;

	// The key of a source type in section "InputSources" ("Keyboard", "Mouse", "SDL", "DInput",
	// "XInput"); null past the last type.
	const char* SourceTypeKey(InputSourceType type);
	// The keyboard, the pointers and SDL are on out of the box.
	bool SourceEnabledByDefault(InputSourceType type);
	// The source object of a controller family; null for the keyboard and pointers and for a slot
	// no source fills.
	InputSource* GetInputSource(InputSourceType type);

	// Binding texts.
	//
	// The trimmed, non-empty parts between the "&" of a binding, in order.
	std::vector<std::string_view> SplitChordParts(std::string_view binding);
	// The key one part names. Keyboard parts need the host's key names; pointer parts are read
	// here; any other device goes to the started sources (SDL, DInput, XInput), first answer wins.
	std::optional<InputBindingKey> ParseBindingKey(std::string_view part);
	// The key of a pointer part: device "Pointer-{index}", input "X+", "WheelY-", "LeftButton",
	// "Button{n}", ...
	std::optional<InputBindingKey> ParsePointerKey(std::string_view device, std::string_view binding);
	// "Keyboard/{name}", or "Keyboard {name}" for display; empty when the key is not a keyboard key
	// or the host has no name for it.
	SmallString<64> KeyboardKeyToString(InputBindingKey key, bool display);
	// "Pointer-{index}/{input}", or "Pointer-{index} {input}" for display, where buttons from the
	// fourth on count from 1; empty when the key is not a pointer button or axis.
	SmallString<64> PointerKeyToString(InputBindingKey key, bool display);
	// The text of one part. Pointer and Device bindings name only the device.
	std::string KeyToString(InputBindingInfo::Type type, InputBindingKey key, bool migration);
	// The text of a whole binding, parts joined with " & "; empty when any key has no text.
	std::string KeysToBindingString(InputBindingInfo::Type type, const InputBindingKey* keys, std::size_t count,
		bool migration);
	// Rewrites a binding for the user interface ("Shift + F1", glyphs when use_icons is set); the
	// text is replaced only when at least one part was converted, which the result says.
	bool FormatBindingForDisplay(SmallStringBase& binding, bool use_icons);
	// Appends the display form of one part, or the part unchanged when it converts to nothing;
	// sets changed when it converted.
	void FormatBindingPartForDisplay(std::string_view part, SmallStringBase& out, bool& changed, bool use_icons);

	// Bindings and events.
	//
	// Binds every text of the list to the handler. Texts that do not parse are logged and
	// skipped. When a source read an older form, the list is written back in the current form:
	// to si itself when plain_settings is set (a single settings file), otherwise to every layer
	// of the layered settings whose own list is the list read.
	void AddBinding(const std::vector<std::string>& bindings, const InputEventHandler& handler,
		InputBindingInfo::Type type, SettingsInterface& si, const char* section, const char* key,
		bool plain_settings);
	// The entry of every source event: the hook first, then the user interface, then the bound
	// handlers. generic names a button, negative and positive the two halves of an axis, where
	// the source knows them. True when the hook took the event or something is bound to the key.
	bool InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic = GenericInputBinding::Unknown,
		GenericInputBinding negative = GenericInputBinding::Unknown,
		GenericInputBinding positive = GenericInputBinding::Unknown);
	// Runs the handlers bound to the key; button handlers hear only cancellations when
	// skip_button_handlers is set. False when nothing is bound to the key.
	bool ProcessEvent(InputBindingKey key, float value, bool skip_button_handlers);

	// Replaces any installed hook. The hook runs under a lock that install and remove take: it
	// must end itself through its result, never by installing or removing hooks.
	void InstallBindingHook(InputInterceptHook::Callback callback);
	void RemoveBindingHook();

	// Rebuild from the settings.
	//
	// Silences the motors, drops every binding and fills the tables again: hotkeys from hotkey_si,
	// the connected controllers' inputs, macro buttons and motors and the USB ports' devices from
	// binding_si, the pointer settings from si. The plain flags say whether binding_si and
	// hotkey_si are single settings files (input profiles), where rewritten binding texts go. The
	// generic mappings the user interface reacts to come from the base settings whatever store
	// holds the bindings. CPU thread, with the settings lock held.
	void RebuildAllBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si,
		bool binding_si_is_plain, bool hotkey_si_is_plain);
	// Every hotkey row: the VM manager's, the GS's, then the host's.
	std::vector<const HotkeyEntry*> CollectHotkeyList();

	// Sources and polling.
	//
	// Makes the controller sources on first use and starts, updates or stops each after its key in
	// "InputSources". The settings lock is held on entry and on return; it is let go only while a
	// source shuts down, so a source may take it then.
	void ApplySourceSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);
	// Once per frame on the CPU thread: the started sources deliver their events, pointer 0's
	// movement becomes axis events, running motors are kept alive.
	void PollAllSources();
	// Adds host pointer movement (pixels) for the next poll; any thread. Only pointer 0 moves
	// bindings.
	void AddPointerRelativeDelta(std::uint32_t pointer, PointerAxis axis, float delta);
	// Pointer 0's software cursor came or went: the next poll tells the host the pointer mode.
	void QueueHostMouseModeUpdate();

	// Devices.
	//
	// ("Keyboard", "Keyboard"), ("Mouse", "Mouse"), then the devices of the started sources (SDL,
	// DInput, XInput): what automatic binding offers.
	std::vector<std::pair<std::string, std::string>> ListDevicesForAutoBinding();
	// The automatic mapping of a device: a fixed table for "Keyboard", otherwise the first started
	// source that knows the device answers; empty when none does.
	std::vector<std::pair<GenericInputBinding, std::string>> GenericMappingForDevice(std::string_view device);
	// The motor a binding text names and the started source that drives it; false when no source
	// parses it (the keyboard and pointers have no motors).
	bool ParseMotorBinding(std::string_view binding, InputBindingKey* key, InputSource** source);
	// Tells the host to switch to relative pointer motion when something listens to a pointer or a
	// binding is on a pointer's X or Y axis, and to hide the cursor then or while pointer 0 has a
	// software cursor.
	void UpdateHostMouseMode();
	// A source's device arrived or left: the USB devices hear it while a VM exists, the host
	// always; a machine that runs hears of a device that left (it may pause).
	void NotifyDeviceConnected(std::string_view identifier, std::string_view display_name);
	void NotifyDeviceDisconnected(InputBindingKey key, std::string_view identifier);
	// Whether some binding takes an input of the device the key belongs to (its source type and
	// index); on the CPU thread, like dispatch.
	bool HasBindingsForDevice(InputBindingKey key);
	// The controller glyph style the user interface picked (0 auto, 1 Xbox, 2 PlayStation,
	// 3 Nintendo, 4 generic); any thread.
	void SetPromptGlyphStyle(std::uint8_t style);
	std::uint8_t PromptGlyphStyle();

	// Pads 0 to 7 are the controller places, 8 and 9 the two USB ports.
	inline constexpr std::uint32_t MotorPadCount = 10;

	struct MotorIntensity
	{
		float large = 0.0f;
		float small = 0.0f;
	};

	// The levels last asked for a pad; 0 and 0 past the last pad.
	MotorIntensity GetPadMotorIntensity(std::uint32_t pad);
	// The levels a controller asks its motors for (large is also the level of a single motor),
	// each clamped to 0..1 with NaN as 0; stored and sent to the motors bound to the pad when they
	// changed. Ignored past the last pad.
	void SetPadMotorIntensity(std::uint32_t pad, float large, float small);
	// Sends 0 to every running motor (the VM paused); the next refresh while it runs restarts them.
	void StopAllMotors();

	// Pointers 0 to 7; a position is in display pixels.
	inline constexpr std::uint32_t PointerCount = 8;
	struct PointerPositionXY
	{
		float x = 0.0f;
		float y = 0.0f;
	};
	// The last absolute position of a pointer; (0, 0) past the last pointer.
	PointerPositionXY PointerPosition(std::uint32_t index);
	// Where a pointer source puts a pointer; ignored past the last pointer.
	void SetPointerPosition(std::uint32_t index, float x, float y);

	// What the binding rebuild fills, and the seam through which tests place sources.
	namespace Internal
	{
		// The rebuild's write lock: held while the tables are emptied and refilled.
		std::unique_lock<std::mutex> LockBindingMapForWrite();
		// Drops every binding (chord states start again), listener and generic mapping.
		void ClearBindingTables();
		void AddKeyboardListener(KeyboardListener listener);
		void AddPointerListener(std::uint32_t pointer, PointerListener listener);
		// A source button's generic meaning; the first mapping of a key stays.
		void AddButtonGenericMapping(InputBindingKey key, GenericInputBinding generic);
		// A source axis's two halves; a later mapping replaces an earlier one.
		void SetAxisGenericMapping(InputBindingKey key, GenericInputBinding negative, GenericInputBinding positive);
		// Puts a source into the slot of its type (SDL, DInput or XInput), null empties it. The
		// caller keeps the source alive while it is placed.
		void PlaceSourceForTest(InputSourceType type, InputSource* source);
		// What ApplySourceSettings makes for an empty slot (SDL, DInput or XInput); without one the
		// slot stays empty.
		using SourceFactory = std::unique_ptr<InputSource> (*)();
		void SetSourceFactory(InputSourceType type, SourceFactory factory);
		// Destroys the sources ApplySourceSettings made, XInput first, without Shutdown: what
		// happens at program end.
		void DestroyOwnedSources();
		// What the rebuild's generic maps hold for a source input (Unknown when nothing).
		GenericInputBinding ButtonGenericMappingOf(InputBindingKey key);
		std::pair<GenericInputBinding, GenericInputBinding> AxisGenericMappingOf(InputBindingKey key);
		// The host's hotkey table, the last CollectHotkeyList walks (ended by a null-named row);
		// null is the library host's, which has none.
		void SetHostHotkeysForTest(const HotkeyEntry* table);
		// The clock of the motor refresh, in timer ticks; null is the monotonic clock.
		void SetTickSourceForTest(std::uint64_t (*ticks)());
	} // namespace Internal
} // namespace InputManager
