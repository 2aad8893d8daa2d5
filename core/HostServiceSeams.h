#pragma once

#include "core/Host.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Seams through which tests watch and feed the host services of core/Host.h. With no observer and
// no key table installed, which is the library's own state, the services behave as Host.h says.
namespace Host::Internal
{
	// One call of a host service that a user would notice: the service's name ("ReportErrorAsync",
	// "AskVMToStop", "FullscreenUI::RefreshGlyphStyle", ...) and its arguments as text, flags as
	// "true" or "false".
	struct ServiceCall
	{
		std::string service;
		std::vector<std::string> args;

		bool operator==(const ServiceCall&) const = default;
	};

	// While an observer is installed, the reports, the stop request, the input-device notices, the
	// mouse mode and the full-screen front end's glyph refresh are handed to it in the order they
	// happen, and still do what they do. Calls may come from any thread; the observer runs under a
	// lock and must not call those services itself. Null removes it.
	using ServiceObserver = std::function<void(const ServiceCall& call)>;
	void SetServiceObserver(ServiceObserver observer);
	// Hands one call to the observer, when there is one.
	void NotifyServiceObserver(std::string_view service, std::initializer_list<std::string_view> args = {});

	// While a runner is installed, Host::RunOnCPUThread hands it the work (and the wait flag)
	// instead of dropping it: a test plays the CPU thread. Null removes it.
	using CPUThreadRunner = std::function<void(std::function<void()> work, bool block)>;
	void SetCPUThreadRunner(CPUThreadRunner runner);

	// One host key: its name, its code and its icon glyph (null without one).
	struct KeyNameRow
	{
		std::string_view name;
		std::uint32_t code;
		const char* icon;
	};
	// While a table is installed, KeyboardCodeFromName, KeyCodeToName and KeyCodeToIcon answer
	// from it; the rows must outlive the installation. An empty table removes it.
	void SetKeyNameTable(std::span<const KeyNameRow> rows);

	// While one is installed the host has selection dialogs of its own: HasNativeFileSelector
	// answers true and DeclineFileSelection hands its request to it. Null removes it.
	using NativeFileSelector = std::function<void(std::string_view title, bool selectFolder,
		FileSelectionCallback callback, FileSelectionFilters filters, std::string_view initialDirectory)>;
	void SetNativeFileSelector(NativeFileSelector selector);

	// What IsBigPictureOnly answers (the library's own host: false).
	void SetBigPictureOnly(bool bigPictureOnly);
} // namespace Host::Internal
