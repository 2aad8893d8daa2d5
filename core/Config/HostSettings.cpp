/*
 * Shares one settings view across the program and guards it with one mutex. Every read, write or
 * erase call takes that mutex, makes its store call and hands back a copy, so results stay usable
 * after the lock is gone. Base calls fetch their store through BaseLayerOrReport; effective reads
 * ask the view, which walks its layers. The mutex is not recursive, so code that holds
 * LockSettings() must use LayeredSettings() or a layer pointer directly rather than call these
 * accessors. The layer functions at the end take no lock.
 */
#include "core/Config/HostSettings.h"

#include "common/Assertions.h"
#include "common/TextUtil.h"
#include "common/Timer.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/VersionText.h"
#include "core/Host.h"

#include <cstdarg>
#include <fmt/format.h>

namespace
{
	std::mutex s_settingsMutex;
	// Independent of the settings mutex: holding it keeps out other holders of this lock but stops
	// no settings access, since no accessor below takes it.
	std::mutex s_credentialsMutex;

	// The local static is built on the first call, and C++ runs that construction once even when
	// threads race to it.
	LayeredSettingsInterface& View()
	{
		static LayeredSettingsInterface view;
		return view;
	}

	// Needs the settings lock.
	SettingsInterface* BaseLayerOrReport(const char* function)
	{
		SettingsInterface* const base = View().GetLayer(SettingsLayer::Base);
		if (!base) [[unlikely]]
			ReportAssertionFailure(__FILE__, __LINE__, function, "The base settings layer is not installed");
		// Null is passed on after the report, so callers still have to test for it.
		return base;
	}

	// A null store and a missing key both end in the default. In an INI store a key with empty
	// text counts as found, so the result is then empty, not the default.
	template <std::uint32_t N>
	SmallString<N> LookupSmall(const SettingsInterface* si, const char* section, const char* key, const char* default_value)
	{
		SmallString<N> value;
		if (!si || !si->LookupSmallStringValue(section, key, &value))
			value.set_cstr(default_value);
		return value;
	}
} // namespace

LayeredSettingsInterface& Host::LayeredSettings()
{
	return View();
}

// The mutex is held for as long as the returned object lives; dropping the result unlocks it at
// once.
std::unique_lock<std::mutex> Host::LockSettings()
{
	return std::unique_lock<std::mutex>(s_settingsMutex);
}

std::unique_lock<std::mutex> Host::LockCredentialsSettings()
{
	return std::unique_lock<std::mutex>(s_credentialsMutex);
}

std::string Host::ReadBaseString(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settingsMutex);
	std::string value;
	const SettingsInterface* const base = BaseLayerOrReport(__func__);
	if (!base || !base->LookupStringValue(section, key, &value))
		value = default_value;
	return value;
}

SmallString<256> Host::ReadBaseSmallString(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settingsMutex);
	return LookupSmall<256>(BaseLayerOrReport(__func__), section, key, default_value);
}

SmallString<64> Host::ReadBaseShortString(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settingsMutex);
	return LookupSmall<64>(BaseLayerOrReport(__func__), section, key, default_value);
}

bool Host::ReadBaseBool(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settingsMutex);
	// The default goes in first and the lookup's result is ignored, which needs a store that
	// leaves the target alone on failure, as INISettingsInterface does. With a default of true and
	// stored text that does not parse as a bool, the answer is true. The int and float readers
	// work the same way.
	bool value = default_value;
	if (const SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->LookupBoolValue(section, key, &value);
	return value;
}

std::int32_t Host::ReadBaseInt(const char* section, const char* key, std::int32_t default_value)
{
	std::unique_lock lock(s_settingsMutex);
	std::int32_t value = default_value;
	if (const SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->LookupIntValue(section, key, &value);
	return value;
}

float Host::ReadBaseFloat(const char* section, const char* key, float default_value)
{
	std::unique_lock lock(s_settingsMutex);
	float value = default_value;
	if (const SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->LookupFloatValue(section, key, &value);
	return value;
}

std::vector<std::string> Host::ReadBaseStringList(const char* section, const char* key)
{
	std::unique_lock lock(s_settingsMutex);
	const SettingsInterface* const base = BaseLayerOrReport(__func__);
	return base ? base->LookupStringList(section, key) : std::vector<std::string>();
}

// Changes the store in memory and calls no Save. An INI store marks itself dirty and writes its
// file on an explicit Save or when it is destroyed.
void Host::WriteBaseBool(const char* section, const char* key, bool value)
{
	std::unique_lock lock(s_settingsMutex);
	if (SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->SetBoolValue(section, key, value);
}

void Host::WriteBaseString(const char* section, const char* key, const char* value)
{
	std::unique_lock lock(s_settingsMutex);
	if (SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->SetStringValue(section, key, value);
}

bool Host::BaseHasValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settingsMutex);
	const SettingsInterface* const base = BaseLayerOrReport(__func__);
	return base && base->HasValue(section, key);
}

// Other layers keep their value for the key, so an effective read may still find one afterwards.
void Host::EraseBaseValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settingsMutex);
	if (SettingsInterface* const base = BaseLayerOrReport(__func__))
		base->DeleteValue(section, key);
}

SmallString<256> Host::ReadEffectiveSmallString(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settingsMutex);
	return LookupSmall<256>(&View(), section, key, default_value);
}

std::string Host::ReadEffectiveString(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settingsMutex);
	std::string value;
	if (!View().LookupStringValue(section, key, &value))
		value = default_value;
	return value;
}

bool Host::ReadEffectiveBool(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settingsMutex);
	bool value = default_value;
	View().LookupBoolValue(section, key, &value);
	return value;
}

std::int32_t Host::ReadEffectiveInt(const char* section, const char* key, std::int32_t default_value)
{
	std::unique_lock lock(s_settingsMutex);
	// The default survives only when every layer fails. With INI stores, text that does not parse
	// is a miss and the search goes on: if the first layer holds such text and the next holds 3,
	// the answer is 3.
	std::int32_t value = default_value;
	View().LookupIntValue(section, key, &value);
	return value;
}

std::vector<std::string> Host::ReadEffectiveStringList(const char* section, const char* key)
{
	std::unique_lock lock(s_settingsMutex);
	return View().LookupStringList(section, key);
}

void Host::ReportErrorAsyncPrintf(const char* title, const char* format, ...)
{
	std::va_list args;
	va_start(args, format);
	// The text is complete before va_end, so the report never touches the argument list. The title
	// is passed on as it is, without formatting.
	const std::string message = TextUtil::FormatVPrintf(format, args);
	va_end(args);
	ReportErrorAsync(title, message);
}

std::string Host::HttpAgentString()
{
	return fmt::format("OLVIX {} ({})", VersionText, SystemInfo::OsDescription());
}

void Host::Internal::SetBaseSettingsLayer(SettingsInterface* si)
{
	// Null skips the report, so replacing a store cleanly takes two calls: set A, set null, set B
	// reports nothing, while set A, set B reports at the second call.
	if (si && View().GetLayer(SettingsLayer::Base))
		ReportAssertionFailure(__FILE__, __LINE__, "Host::Internal::SetBaseSettingsLayer", "Base layer has already been set");
	View().SetLayer(SettingsLayer::Base, si);
}

void Host::Internal::AssignGameSettingsLayer(SettingsInterface* si)
{
	// Unlike the base installer, this reports nothing when it replaces a store, so one may
	// directly follow another.
	View().SetLayer(SettingsLayer::Game, si);
}

void Host::Internal::AssignInputProfileSettingsLayer(SettingsInterface* si)
{
	View().SetLayer(SettingsLayer::InputProfile, si);
}

SettingsInterface* Host::Internal::BaseSettingsLayer()
{
	// Returns null without a report when no base is installed, unlike the accessors above, so
	// callers must check.
	return View().GetLayer(SettingsLayer::Base);
}

SettingsInterface* Host::Internal::CredentialsSettingsLayer()
{
	return View().GetLayer(SettingsLayer::Credentials);
}

SettingsInterface* Host::Internal::InputProfileSettingsLayer()
{
	return View().GetLayer(SettingsLayer::InputProfile);
}
