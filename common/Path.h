#pragma once

#include <string>
#include <string_view>
#include <vector>

// String operations on file-system paths. Nothing here touches the disk except
// ResolveFinalPath. Paths are UTF-8; both '/' and '\' separate components on input, and every
// path built here uses '/'. A rooted path starts with a separator, and every operation keeps
// that leading '/', so a rooted path never turns into a relative one and a relative one never
// turns absolute. Views returned point into the argument.
namespace Path
{
	bool IsRootedPath(std::string_view path);

	// a and b with exactly one separator between them and none at the end. An empty a gives b
	// alone, never "/b".
	std::string JoinPath(std::string_view a, std::string_view b);

	// The normalised form: separators unified to '/', runs collapsed, trailing separators
	// removed (a lone "/" stays).
	std::string ToBackslashPath(std::string_view path);

	// Appends path to dest with separators unified and runs collapsed, also across the joint.
	// Returns true when the last byte appended was a separator.
	bool AppendNormalisedPath(std::string& dest, std::string_view path);

	// The runs between separators; empty runs are no components.
	std::vector<std::string_view> SplitComponents(std::string_view path);
	std::string JoinComponents(const std::vector<std::string_view>& components);

	// Drops "." and resolves ".." textually. A leading '/' is kept and ".." at the root is
	// dropped; leading ".." of a relative path are kept.
	std::string ResolveDotSegments(std::string_view path);

	// path relative to the directory base when both are rooted; otherwise path normalised.
	std::string RelativeTo(std::string_view path, std::string_view base);

	// Before the last separator; "/" for a path whose only separator is the leading one; empty
	// without separator.
	std::string_view DirectoryOf(std::string_view path);
	std::string_view FileNameOf(std::string_view path);
	// The file name up to its last point.
	std::string_view FileTitleOf(std::string_view path);
	// The text after the last point of the file name; empty when the name has none.
	std::string_view ExtensionOf(std::string_view path);

	// Replaces the file name's extension (given without the point); a name without one is left
	// unchanged.
	std::string WithNewExtension(std::string_view path, std::string_view extension);
	std::string InSameDirectory(std::string_view path, std::string_view newFileName);
	// "d/f" with "x" gives "d/x/f".
	std::string InsertDirectoryBeforeFileName(std::string_view path, std::string_view directory);

	// File names that work on every file system the data may travel to: control characters,
	// the characters " * : < > ? | and (when asked) slashes become '_', undecodable bytes
	// U+FFFD, and a final point '_'.
	std::string WithInvalidFileNameCharsReplaced(std::string_view name, bool replaceSlashes);
	void ReplaceInvalidFileNameChars(std::string& name, bool replaceSlashes);
	bool HasOnlyValidFileNameChars(std::string_view name, bool allowSlashes);

	std::string PercentEncode(std::string_view text);
	// A '%' without two hexadecimal digits after it is kept as it is.
	std::string PercentDecode(std::string_view text);
	// "file://" followed by each component as "/" and its percent-encoded form.
	std::string CreateFileURL(std::string_view path);

	// The absolute path with links resolved as far as the path exists; components that do not
	// exist are appended as they are.
	std::string ResolveFinalPath(std::string_view path);
} // namespace Path
