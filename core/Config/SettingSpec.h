#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SettingsInterface;

// One setting of a device's option list, described in a constant table by its owner. The
// editors draw a control from it, new stores get its default, and device settings are copied
// between stores through it. Default, range and step are optional texts; the typed accessors
// give a fixed value when a text is absent or does not parse.
struct SettingSpec
{
	enum class Type : std::uint32_t
	{
		Boolean = 0,
		Integer = 1,
		IntegerList = 2,
		Float = 3,
		String = 4,
		StringList = 5,
		Path = 6,
	};

	using OptionsFunction = void (*)(std::vector<std::pair<std::string, std::string>>* options);

	Type type;
	const char* name;
	const char* display_name;
	const char* description;
	const char* default_value;
	const char* min_value;
	const char* max_value;
	const char* step_value;
	const char* format;
	// Option texts ending with a null entry, or null.
	const char* const* options;
	// Fills (value, label) pairs when the options are only known at run time; may be null.
	OptionsFunction get_options;
	float multiplier;

	// "" when absent.
	const char* DefaultText() const;
	// False when absent or not a switch word.
	bool DefaultBool() const;
	// 0 when absent or unparsable.
	std::int32_t DefaultInt() const;
	// The lowest 32-bit integer when absent or unparsable.
	std::int32_t MinimumInt() const;
	// The highest 32-bit integer when absent or unparsable.
	std::int32_t MaximumInt() const;
	// 0 when absent or unparsable.
	float DefaultFloat() const;
	// The smallest positive normal float when absent or unparsable, not the most negative one.
	float MinimumFloat() const;
	// The largest float when absent or unparsable.
	float MaximumFloat() const;
	// 0.1 when absent or unparsable.
	float StepFloat() const;

	// Copies this setting's value from src to dest by the setting's type; when src has no
	// readable value the key is deleted from dest. Types beyond Path are not settings and copy
	// nothing.
	void TransferValue(SettingsInterface* dest, const SettingsInterface* src, const char* section, const char* key) const;
};
