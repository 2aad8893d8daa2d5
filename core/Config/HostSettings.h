#pragma once

#include "common/SmallString.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class LayeredSettingsInterface;
class SettingsInterface;

// How the core reaches its settings: one program-wide layered view over the stores that the
// library front and the VM manager install, and accessors that read through it or read and
// write the base store alone.
//
// Each accessor holds the settings lock for its one store call; callers that need several
// consistent reads take the lock themselves. The layer installers do not lock: the library
// front installs the base layer before it starts any other thread, and the VM manager holds
// the settings lock while it swaps the game and input-profile layers.
namespace Host
{
	LayeredSettingsInterface& LayeredSettings();

	std::unique_lock<std::mutex> LockSettings();
	// Serialises the achievements login and logout, which read and save the credentials layer.
	std::unique_lock<std::mutex> LockCredentialsSettings();

	// The base accessors need the base layer; without one they report an assertion, read the
	// default and write nothing.
	std::string ReadBaseString(const char* section, const char* key, const char* default_value = "");
	SmallString<256> ReadBaseSmallString(const char* section, const char* key, const char* default_value = "");
	SmallString<64> ReadBaseShortString(const char* section, const char* key, const char* default_value = "");
	bool ReadBaseBool(const char* section, const char* key, bool default_value = false);
	std::int32_t ReadBaseInt(const char* section, const char* key, std::int32_t default_value = 0);
	float ReadBaseFloat(const char* section, const char* key, float default_value = 0.0f);
	std::vector<std::string> ReadBaseStringList(const char* section, const char* key);
	void WriteBaseBool(const char* section, const char* key, bool value);
	void WriteBaseString(const char* section, const char* key, const char* value);
	bool BaseHasValue(const char* section, const char* key);
	void EraseBaseValue(const char* section, const char* key);

	// The effective value: the first layer that has the key answers.
	SmallString<256> ReadEffectiveSmallString(const char* section, const char* key, const char* default_value = "");
	std::string ReadEffectiveString(const char* section, const char* key, const char* default_value = "");
	bool ReadEffectiveBool(const char* section, const char* key, bool default_value = false);
	std::int32_t ReadEffectiveInt(const char* section, const char* key, std::int32_t default_value = 0);
	// The first layer with a non-empty list answers.
	std::vector<std::string> ReadEffectiveStringList(const char* section, const char* key);

	// Formats the message and reports it through the host's error report.
	void ReportErrorAsyncPrintf(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));
	// "OLVIX <version> (<operating system>)": the user agent of the program's HTTP requests.
	std::string HttpAgentString();

	// Installing the stores. The view does not own them: an installer keeps its store alive
	// until it removes it again.
	namespace Internal
	{
		// Installing a store over an installed one is a programming error (reported, then the
		// new store replaces the old); null removes the base layer.
		void SetBaseSettingsLayer(SettingsInterface* si);
		// Null removes the layer.
		void AssignGameSettingsLayer(SettingsInterface* si);
		void AssignInputProfileSettingsLayer(SettingsInterface* si);

		SettingsInterface* BaseSettingsLayer();
		// Nothing in this library fills the credentials layer.
		SettingsInterface* CredentialsSettingsLayer();
		SettingsInterface* InputProfileSettingsLayer();
	} // namespace Internal
} // namespace Host
