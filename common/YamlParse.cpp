/*
 * Turns YAML text into the library's node tree and reads values out of it without letting a parse
 * error escape as an exception. ParseYAMLFromString builds the tree. The YamlRead functions then
 * walk it by iterator and compare keys as text through Text, so a null key counts as an empty one.
 * ParseInteger works on plain text and needs no tree.
 */
#include "common/YamlParse.h"

#include "common/Error.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

std::optional<YAML::Node> ParseYAMLFromString(std::string_view text, std::string_view fileName, Error* error)
{
	try
	{
		// Text holding no document loads as a null node, so it gives a value and not an error.
		return YAML::Load(std::string(text));
	}
	catch (const YAML::Exception& e)
	{
		if (e.mark.is_null())
			Error::StoreTextMoved(error, fmt::format("{}: {}", fileName, e.msg));
		else
			Error::StoreTextMoved(error, fmt::format("{}:{}:{}: {}", fileName, e.mark.line + 1, e.mark.column + 1, e.msg));
		return std::nullopt;
	}
}

std::optional<YAML::Node> YamlRead::Child(const YAML::Node& node, std::string_view key)
{
	// IsDefined has to come first: the library throws when the kind of an invalid node is asked
	// for.
	if (!node.IsDefined() || !node.IsMap())
		return std::nullopt;
	for (auto it = node.begin(); it != node.end(); ++it)
	{
		// Text rather than TextOrEmpty, so that a key which is itself a mapping or sequence is
		// skipped and cannot match an empty key.
		const std::optional<std::string> text = Text(it->first);
		if (text.has_value() && *text == key)
			return YAML::Node(it->second);
	}
	return std::nullopt;
}

bool YamlRead::HasChildren(const YAML::Node& node)
{
	return node.IsDefined() && (node.IsMap() || node.IsSequence()) && node.size() > 0;
}

std::optional<std::string> YamlRead::Text(const YAML::Node& node)
{
	if (!node.IsDefined())
		return std::nullopt;
	if (node.IsNull())
		return std::string();
	if (node.IsScalar())
		return node.Scalar();
	return std::nullopt;
}

std::string YamlRead::TextOrEmpty(const YAML::Node& node)
{
	std::optional<std::string> text = Text(node);
	return text.has_value() ? std::move(*text) : std::string();
}

void YamlRead::ForEachChild(const YAML::Node& node, const std::function<void(const std::string& key, const YAML::Node& value)>& visit)
{
	if (!node.IsDefined())
		return;
	if (node.IsMap())
	{
		for (auto it = node.begin(); it != node.end(); ++it)
			visit(TextOrEmpty(it->first), it->second);
	}
	else if (node.IsSequence())
	{
		const std::string noKey;
		for (auto it = node.begin(); it != node.end(); ++it)
			visit(noKey, *it);
	}
}

std::optional<std::int64_t> YamlRead::ParseInteger(std::string_view text)
{
	bool negative = false;
	if (!text.empty() && text.front() == '-')
	{
		negative = true;
		text.remove_prefix(1);
	}

	std::uint32_t base = 10;
	// A bare "0b" is too short to be a prefix and stays decimal, where 'b' is then refused as a
	// digit.
	if (text.size() > 2 && text[0] == '0')
	{
		switch (text[1])
		{
			case 'x': case 'X': base = 16; break;
			case 'b': case 'B': base = 2; break;
			case 'o': case 'O': base = 8; break;
			default: break;
		}
		if (base != 10)
			text.remove_prefix(2);
	}
	if (text.empty())
		return std::nullopt;

	// Accumulate the magnitude unsigned so that the most negative value still fits.
	constexpr std::uint64_t limitPositive = static_cast<std::uint64_t>(INT64_MAX);
	const std::uint64_t limit = negative ? limitPositive + 1 : limitPositive;
	std::uint64_t magnitude = 0;
	for (const char c : text)
	{
		const int value = TextUtil::HexDigitValue(c);
		if (value < 0)
			return std::nullopt;
		const auto digit = static_cast<std::uint32_t>(value);
		if (digit >= base)
			return std::nullopt;
		// Tests before multiplying, so magnitude cannot overflow: with base 10, digit 8 and the
		// positive limit, 922337203685477580 exceeds (limit - 8) / 10 and is refused.
		if (magnitude > (limit - digit) / base)
			return std::nullopt;
		magnitude = magnitude * base + digit;
	}

	if (!negative)
		return static_cast<std::int64_t>(magnitude);
	// Only a negative number can have 2^63 here, and negating that as a signed value would
	// overflow.
	if (magnitude == limit)
		return INT64_MIN;
	return -static_cast<std::int64_t>(magnitude);
}
