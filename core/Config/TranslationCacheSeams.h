#pragma once

#include <string_view>

// A seam through which tests give the translation cache answers of their own, as a host with
// translations would.
namespace Host::Internal
{
	// From now on the cache answers text for (context, message); texts handed out before stay
	// readable.
	void StoreTranslationForTest(std::string_view context, std::string_view message, std::string_view text);
} // namespace Host::Internal
