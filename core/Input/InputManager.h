#pragma once

#include "core/Input/InputTypes.h"

#include "common/SmallString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class InputSource;
class SettingsInterface;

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

	// Devices.
	//
	// ("Keyboard", "Keyboard"), ("Mouse", "Mouse"), then the devices of the started sources (SDL,
	// DInput, XInput): what automatic binding offers.
	std::vector<std::pair<std::string, std::string>> ListDevicesForAutoBinding();
	// The automatic mapping of a device: a fixed table for "Keyboard", otherwise the first started
	// source that knows the device answers; empty when none does.
	std::vector<std::pair<GenericInputBinding, std::string>> KeyboardGenericMapping(std::string_view device);
	// The motor a binding text names and the started source that drives it; false when no source
	// parses it (the keyboard and pointers have no motors).
	bool ParseMotorBinding(std::string_view binding, InputBindingKey* key, InputSource** source);
	// Tells the host to switch to relative pointer motion when something listens to a pointer or a
	// binding is on a pointer's X or Y axis, and to hide the cursor then or while pointer 0 has a
	// software cursor.
	void UpdateHostMouseMode();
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
	// Stores the levels a controller asks its motors for (large is also the level of a single
	// motor), each clamped to 0..1 with NaN as 0; ignored past the last pad.
	void SetPadMotorIntensity(std::uint32_t pad, float large, float small);
	// Stops every motor: each pad's levels go back to 0 (the machine paused).
	void StopAllMotors();

	// Takes the "InputSources" switches of a store (the caller holds the settings lock). The host
	// sources are placed by their owners so far: nothing is opened or closed here yet.
	void ApplySourceSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settingsLock);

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
	} // namespace Internal
} // namespace InputManager
