/*
 * Turns the optional texts of a SettingSpec into typed values and copies single settings between
 * stores. The typed accessors all go through ParsedOr, which supplies the fallback. TransferValue
 * picks the lookup and setter pair that fits the setting's type.
 */
#include "core/Config/SettingSpec.h"

#include "common/SettingsInterface.h"
#include "common/TextUtil.h"

#include <limits>
#include <string>

namespace
{
	template <typename T, typename Parser>
	T ParsedOr(const char* text, T fallback, Parser parse)
	{
		// Absent texts stop here, so the parser is never handed a null pointer.
		if (!text)
			return fallback;
		return parse(text).value_or(fallback);
	}

	// Reads a typed value from src and writes it to dest, or deletes it from dest when src has
	// none.
	template <typename T, typename Lookup, typename Set>
	void Transfer(SettingsInterface* dest, const SettingsInterface* src, const char* section, const char* key,
		Lookup lookup, Set set)
	{
		// Only a successful lookup lets this value reach dest. Deleting the key otherwise keeps an
		// old value in dest from outliving its absence in src.
		T value{};
		if ((src->*lookup)(section, key, &value))
			(dest->*set)(section, key, value);
		else
			dest->DeleteValue(section, key);
	}
} // namespace

const char* SettingSpec::DefaultText() const
{
	return default_value ? default_value : "";
}

bool SettingSpec::DefaultBool() const
{
	return ParsedOr(default_value, false, TextUtil::ParseBoolText);
}

std::int32_t SettingSpec::DefaultInt() const
{
	return ParsedOr<std::int32_t>(default_value, 0, TextUtil::ParseInt32);
}

std::int32_t SettingSpec::MinimumInt() const
{
	return ParsedOr(min_value, std::numeric_limits<std::int32_t>::min(), TextUtil::ParseInt32);
}

std::int32_t SettingSpec::MaximumInt() const
{
	return ParsedOr(max_value, std::numeric_limits<std::int32_t>::max(), TextUtil::ParseInt32);
}

float SettingSpec::DefaultFloat() const
{
	return ParsedOr(default_value, 0.0f, TextUtil::ParseFloat);
}

float SettingSpec::MinimumFloat() const
{
	return ParsedOr(min_value, std::numeric_limits<float>::min(), TextUtil::ParseFloat);
}

float SettingSpec::MaximumFloat() const
{
	return ParsedOr(max_value, std::numeric_limits<float>::max(), TextUtil::ParseFloat);
}

float SettingSpec::StepFloat() const
{
	return ParsedOr(step_value, 0.1f, TextUtil::ParseFloat);
}

void SettingSpec::TransferValue(SettingsInterface* dest, const SettingsInterface* src, const char* section, const char* key) const
{
	switch (type)
	{
		case Type::Boolean:
			Transfer<bool>(dest, src, section, key, &SettingsInterface::LookupBoolValue, &SettingsInterface::SetBoolValue);
			break;

		case Type::Integer:
		// List settings of this kind are stored as plain integers, so they share the integer path.
		case Type::IntegerList:
			Transfer<std::int32_t>(dest, src, section, key, &SettingsInterface::LookupIntValue, &SettingsInterface::SetIntValue);
			break;

		case Type::Float:
			Transfer<float>(dest, src, section, key, &SettingsInterface::LookupFloatValue, &SettingsInterface::SetFloatValue);
			break;

		case Type::String:
		case Type::StringList:
		// Written out instead of using Transfer, because the lookup fills a std::string while the
		// setter is given a C string. The braces limit the string's scope; without them the jump
		// to default would cross its initialisation and not compile.
		case Type::Path:
		{
			std::string value;
			if (src->LookupStringValue(section, key, &value))
				dest->SetStringValue(section, key, value.c_str());
			else
				dest->DeleteValue(section, key);
			break;
		}

		// Neither copies nor deletes, so dest keeps whatever it had.
		default:
			break;
	}
}
