#pragma once

#include "PadBindings.h"

#include <string>
#include <string_view>
#include <vector>

// The controls file: a Bindings set as editable text with the sections [keyboard], [controller]
// and [sticks]. Reading never fails as a whole: unusable lines are skipped with a warning and
// whatever the file does not mention keeps its default.
namespace kvex::input
{
	// The full text: every action in both sections and all six stick settings.
	std::string serialize(const Bindings& bindings);

	// Warnings read "line N: message", lines counted from 1 including blank and comment lines.
	Bindings parse(std::string_view text, std::vector<std::string>* warnings = nullptr);

	// Replaces bindings by the parsed file; false, leaving bindings untouched, when the file
	// cannot be read.
	bool loadFile(const std::string& path, Bindings& bindings, std::vector<std::string>* warnings = nullptr);

	// Writes the file by atomic replacement: a reader sees the old text or the new one, and a
	// failed save leaves the old file as it was. The folder must exist.
	bool saveFile(const std::string& path, const Bindings& bindings);
} // namespace kvex::input
