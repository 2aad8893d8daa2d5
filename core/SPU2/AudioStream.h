#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

class SettingsWrapper;

// Host audio output back ends, stored in the settings by key.
enum class AudioBackend : std::uint8_t
{
	Null = 0,
	Cubeb = 1,
	SDL = 2,
};

// Channel layouts the stereo output can be upmixed to, stored in the settings by key.
enum class AudioExpansionMode : std::uint8_t
{
	Disabled = 0,
	StereoLFE = 1,
	Quadraphonic = 2,
	QuadraphonicLFE = 3,
	Surround51 = 4,
	Surround71 = 5,
};

// Parameters of an audio output stream: buffering, time stretching and surround upmixing. Part
// of the SPU2 options; every stream keeps its own copy.
struct AudioStreamSettings
{
	AudioExpansionMode ExpansionMode = AudioExpansionMode::Disabled;
	bool OutputLatencyMinimal = false;
	std::uint16_t BufferMS = 50;
	std::uint16_t OutputLatencyMS = 20;
	std::uint16_t StretchSequenceLengthMS = 30;
	std::uint16_t StretchSeekWindowMS = 20;
	std::uint16_t StretchOverlapMS = 10;
	bool StretchUseQuickSeek = false;
	bool StretchUseAAFilter = false;
	float ExpandCircularWrap = 90.0f;
	float ExpandShift = 0.0f;
	float ExpandDepth = 1.0f;
	float ExpandFocus = 0.0f;
	float ExpandCenterImage = 1.0f;
	float ExpandFrontSeparation = 1.0f;
	float ExpandRearSeparation = 1.0f;
	std::uint16_t ExpandBlockSize = 2048;
	std::uint8_t ExpandLowCutoff = 40;
	std::uint8_t ExpandHighCutoff = 90;

	// Loads, saves or clears the keys in section, each with the default above. Loading then
	// pulls every value into the range the stream can work with.
	void Load(SettingsWrapper& wrap, const char* section);

	// Floats compare as numbers, so a NaN is never equal.
	bool operator==(const AudioStreamSettings& other) const;
};

// The audio output stream. So far it holds the setting names of its back ends and layouts.
class AudioStream
{
public:
	// Empty for a value that is no back end.
	static const char* BackendKey(AudioBackend backend);
	// Exact, case-sensitive match of a key.
	static std::optional<AudioBackend> BackendFromKey(std::string_view key);

	// Empty for a value above the last mode.
	static const char* ExpansionModeKey(AudioExpansionMode mode);
	static std::optional<AudioExpansionMode> ExpansionModeFromKey(std::string_view key);
};
