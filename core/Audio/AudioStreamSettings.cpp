/*
 * Carries the stream settings between the settings store and AudioStreamSettings, and turns back
 * ends and expansion modes into stored keys and translated labels. Load passes each field through
 * a SettingsWrapper, which reads, writes or clears it, and narrows the results only when values
 * are being read. The expansion mode travels as text through the same key functions that other
 * callers use. Those functions index constant tables by enum value, so each table has to keep the
 * order of its enum.
 */
#include "core/Audio/AudioStream.h"

#include "common/SettingsWrapper.h"
#include "core/Config/TranslationCache.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace
{
	// The position in each table is the enum's numeric value, so SDL = 2 is the third entry. The
	// keys are what the settings store holds: renaming one makes values stored under the old name
	// unrecognised.
	constexpr std::array<const char*, 3> BackendKeys = {"Null", "Cubeb", "SDL"};
	constexpr std::array<const char*, 3> BackendLabels = {"Null (No Output)", "Cubeb", "SDL"};
	constexpr std::array<const char*, 6> ExpansionModeKeys = {
		"Disabled", "StereoLFE", "Quadraphonic", "QuadraphonicLFE", "Surround51", "Surround71"};
	constexpr std::array<const char*, 6> ExpansionModeLabels = {"Disabled (Stereo)", "Stereo with LFE",
		"Quadraphonic", "Quadraphonic with LFE", "5.1 Surround", "7.1 Surround"};
	constexpr const char* TranslationContext = "AudioStream";

	// Narrow integer keys are clipped to the field's width rather than wrapped, so that a
	// negative value gives 0.
	template <typename T>
	T SyncClipped(SettingsWrapper& wrap, const char* section, const char* key, T value, T default_value)
	{
		// The value stays 32 bits wide until it is clipped. For a 16-bit field a stored 70000
		// gives 65535, where a plain cast would wrap to 4464.
		const std::int32_t stored = wrap.SyncBitField(section, key, value, default_value);
		return static_cast<T>(std::clamp<std::int32_t>(stored, 0, std::numeric_limits<T>::max()));
	}

	// The upmixer works on power-of-two blocks of 128 to 8192 frames.
	std::uint16_t ValidBlockSize(std::uint32_t size)
	{
		// Rounds up to the next power of two within the limits: 0 gives 128, 1000 gives 1024, 2048
		// stays, and 9000 stops at 8192.
		std::uint32_t power = 128;
		while (power < size && power < 8192)
			power <<= 1;
		return static_cast<std::uint16_t>(power);
	}
} // namespace

void AudioStreamSettings::Load(SettingsWrapper& wrap, const char* section)
{
	const AudioStreamSettings defaults;

	// Starts as the key of the current mode, so that a save has the right text to write. After a
	// load, a key that matches no mode leaves ExpansionMode as it was.
	std::string mode_key = AudioStream::ExpansionModeKey(ExpansionMode);
	wrap.SyncString(section, "ExpansionMode", mode_key, AudioStream::ExpansionModeKey(defaults.ExpansionMode));
	if (const std::optional<AudioExpansionMode> mode = AudioStream::ExpansionModeFromKey(mode_key))
		ExpansionMode = *mode;

	wrap.SyncBool(section, "OutputLatencyMinimal", OutputLatencyMinimal, defaults.OutputLatencyMinimal);
	// Integer fields are assigned from the returned value, while bools and floats are updated in
	// place. BufferMS and OutputLatencyMS are limited only by their 16-bit width, as no narrower
	// range follows below.
	BufferMS = SyncClipped(wrap, section, "BufferMS", BufferMS, defaults.BufferMS);
	OutputLatencyMS = SyncClipped(wrap, section, "OutputLatencyMS", OutputLatencyMS, defaults.OutputLatencyMS);
	StretchSequenceLengthMS = SyncClipped(wrap, section, "StretchSequenceLengthMS", StretchSequenceLengthMS, defaults.StretchSequenceLengthMS);
	StretchSeekWindowMS = SyncClipped(wrap, section, "StretchSeekWindowMS", StretchSeekWindowMS, defaults.StretchSeekWindowMS);
	StretchOverlapMS = SyncClipped(wrap, section, "StretchOverlapMS", StretchOverlapMS, defaults.StretchOverlapMS);
	wrap.SyncBool(section, "StretchUseQuickSeek", StretchUseQuickSeek, defaults.StretchUseQuickSeek);
	wrap.SyncBool(section, "StretchUseAAFilter", StretchUseAAFilter, defaults.StretchUseAAFilter);
	wrap.SyncFloat(section, "ExpandCircularWrap", ExpandCircularWrap, defaults.ExpandCircularWrap);
	wrap.SyncFloat(section, "ExpandShift", ExpandShift, defaults.ExpandShift);
	wrap.SyncFloat(section, "ExpandDepth", ExpandDepth, defaults.ExpandDepth);
	wrap.SyncFloat(section, "ExpandFocus", ExpandFocus, defaults.ExpandFocus);
	wrap.SyncFloat(section, "ExpandCenterImage", ExpandCenterImage, defaults.ExpandCenterImage);
	wrap.SyncFloat(section, "ExpandFrontSeparation", ExpandFrontSeparation, defaults.ExpandFrontSeparation);
	wrap.SyncFloat(section, "ExpandRearSeparation", ExpandRearSeparation, defaults.ExpandRearSeparation);
	ExpandBlockSize = SyncClipped(wrap, section, "ExpandBlockSize", ExpandBlockSize, defaults.ExpandBlockSize);
	ExpandLowCutoff = SyncClipped(wrap, section, "ExpandLowCutoff", ExpandLowCutoff, defaults.ExpandLowCutoff);
	ExpandHighCutoff = SyncClipped(wrap, section, "ExpandHighCutoff", ExpandHighCutoff, defaults.ExpandHighCutoff);

	// Saving and clearing end here, so the ranges below never alter the settings of a caller that
	// is only writing them.
	if (!wrap.LoadsValues())
		return;

	// A stored -5 has already become 0 in SyncClipped and ends as 20 here; 400 ends as 100.
	StretchSequenceLengthMS = std::clamp<std::uint16_t>(StretchSequenceLengthMS, 20, 100);
	StretchSeekWindowMS = std::clamp<std::uint16_t>(StretchSeekWindowMS, 10, 30);
	StretchOverlapMS = std::clamp<std::uint16_t>(StretchOverlapMS, 5, 15);
	ExpandCircularWrap = std::clamp(ExpandCircularWrap, 0.0f, 360.0f);
	ExpandShift = std::clamp(ExpandShift, -1.0f, 1.0f);
	ExpandDepth = std::clamp(ExpandDepth, 0.0f, 5.0f);
	ExpandFocus = std::clamp(ExpandFocus, -1.0f, 1.0f);
	ExpandCenterImage = std::clamp(ExpandCenterImage, 0.0f, 1.0f);
	ExpandFrontSeparation = std::clamp(ExpandFrontSeparation, 0.0f, 10.0f);
	ExpandRearSeparation = std::clamp(ExpandRearSeparation, 0.0f, 10.0f);
	ExpandBlockSize = ValidBlockSize(ExpandBlockSize);
	ExpandLowCutoff = std::clamp<std::uint8_t>(ExpandLowCutoff, 0, 100);
	ExpandHighCutoff = std::clamp<std::uint8_t>(ExpandHighCutoff, 0, 100);
}

// Compares member by member, so a field added to the struct takes part without a change here,
// though it still needs its own line in Load.
bool AudioStreamSettings::operator==(const AudioStreamSettings& other) const = default;

const char* AudioStream::BackendKey(AudioBackend backend)
{
	// The enum's underlying type can hold numbers without an enumerator, so the index is checked
	// before it reaches the table.
	const std::size_t index = static_cast<std::size_t>(backend);
	return (index < BackendKeys.size()) ? BackendKeys[index] : "";
}

const char* AudioStream::BackendLabel(AudioBackend backend)
{
	const std::size_t index = static_cast<std::size_t>(backend);
	// The table holds the untranslated text, and the translation is looked up on each call.
	return (index < BackendLabels.size()) ? Host::TranslatedCText(TranslationContext, BackendLabels[index]) : "";
}

std::optional<AudioBackend> AudioStream::BackendFromKey(std::string_view key)
{
	for (std::size_t i = 0; i < BackendKeys.size(); i++)
	{
		// Compares the characters, not the pointers. The matching index is cast straight to the
		// enum, which relies on the table's order.
		if (key == BackendKeys[i])
			return static_cast<AudioBackend>(i);
	}
	return std::nullopt;
}

const char* AudioStream::ExpansionModeKey(AudioExpansionMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	return (index < ExpansionModeKeys.size()) ? ExpansionModeKeys[index] : "";
}

const char* AudioStream::ExpansionModeLabel(AudioExpansionMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	return (index < ExpansionModeLabels.size()) ? Host::TranslatedCText(TranslationContext, ExpansionModeLabels[index]) : "";
}

std::optional<AudioExpansionMode> AudioStream::ExpansionModeFromKey(std::string_view key)
{
	for (std::size_t i = 0; i < ExpansionModeKeys.size(); i++)
	{
		if (key == ExpansionModeKeys[i])
			return static_cast<AudioExpansionMode>(i);
	}
	// Load relies on this empty result to tell an unknown key from Disabled, which is a valid mode
	// with value 0.
	return std::nullopt;
}
