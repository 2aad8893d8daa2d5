#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

class Error;

// The one way into the YAML library. It reports malformed text by throwing; this front turns that
// into an absent tree and a message, so no parser error ever travels further. Anchors and aliases
// are resolved while the tree is built: an alias is the anchored node itself.
//
// The fileName only names the text in the error message, which reads
// "<fileName>:<line>:<column>: <what went wrong>" (line and column counted from 1).
std::optional<YAML::Node> ParseYAMLFromString(std::string_view text, std::string_view fileName, Error* error);

// Reads of a parsed tree that never throw and never change it (the library's non-const
// subscript inserts the key it is asked for). A missing child, a node of the wrong kind or a
// number that does not convert gives no value; callers decide what that means.
namespace YamlRead
{
	// The value under the first key of a mapping whose text is key; none for other nodes.
	std::optional<YAML::Node> Child(const YAML::Node& node, std::string_view key);

	// Whether a mapping or sequence has at least one child.
	bool HasChildren(const YAML::Node& node);

	// A scalar's text. An empty, "~" or "null" value is the library's null node and reads as
	// empty text. No value for mappings, sequences and missing nodes.
	std::optional<std::string> Text(const YAML::Node& node);

	// Text() or, when there is none, an empty string.
	std::string TextOrEmpty(const YAML::Node& node);

	// Every child in file order with the text of its key: (key, value) for a mapping, ("", item)
	// for a sequence, nothing for other nodes. A key that is no scalar reads as empty text.
	void ForEachChild(const YAML::Node& node, const std::function<void(const std::string& key, const YAML::Node& value)>& visit);

	// An integer written in decimal, or with a 0x, 0b or 0o prefix (either case), after an
	// optional "-". Nothing else may follow; a leading zero does not make it octal. No value
	// for text without digits or a number outside the signed 64-bit range.
	std::optional<std::int64_t> ParseInteger(std::string_view text);

	// ParseInteger of a scalar's text, kept within the range of T.
	template <typename T>
	std::optional<T> Integer(const YAML::Node& node)
	{
		static_assert(std::numeric_limits<T>::is_integer && sizeof(T) < sizeof(std::int64_t));
		const std::optional<std::string> text = Text(node);
		if (!text.has_value())
			return std::nullopt;
		const std::optional<std::int64_t> value = ParseInteger(*text);
		if (!value.has_value())
			return std::nullopt;
		if (*value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
			*value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
			return std::nullopt;
		return static_cast<T>(*value);
	}
} // namespace YamlRead
