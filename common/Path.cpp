/*
 * Takes paths apart, joins them and rewrites them purely as text, without asking the file system.
 * Both slashes count as separators on input. Functions that build a path through
 * AppendNormalisedPath or JoinComponents write '/', while those that only cut at the last
 * separator or dot keep the text as it stands. Returned string views point into the caller's text,
 * which must outlive them. The last part replaces characters unfit for file names and handles
 * percent-encoded text and file URLs.
 */
#include "common/Path.h"

#include "common/Assertions.h"
#include "common/TextUtil.h"

namespace
{
	constexpr char Separator = '/';

	bool IsSeparator(char c)
	{
		return c == '/' || c == '\\';
	}

	size_t LastSeparator(std::string_view path)
	{
		return path.find_last_of("/\\");
	}

	// Trailing separators go, but a lone "/" is the root and stays: removing it would turn an
	// absolute path into a relative one.
	void TrimTrailingSeparators(std::string& path)
	{
		// Looks for '/' alone, so path must already have gone through AppendNormalisedPath, where
		// a trailing backslash becomes one.
		while (path.size() > 1 && path.back() == Separator)
			path.pop_back();
	}

	void AppendSeparatorUnlessPresent(std::string& path)
	{
		if (!path.empty() && path.back() != Separator)
			path.push_back(Separator);
	}

	std::string Normalised(std::string_view path)
	{
		std::string result;
		result.reserve(path.size());
		Path::AppendNormalisedPath(result, path);
		return result;
	}

	bool IsAsciiAlnum(unsigned char c)
	{
		return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}

	bool IsInvalidFileNameCodePoint(uint32_t cp, bool slashesInvalid)
	{
		if (cp < 32)
			return true;
		switch (cp)
		{
			case '/':
			case '\\':
				return slashesInvalid;
			case '"':
			case '*':
			case ':':
			case '<':
			case '>':
			case '?':
			case '|':
				return true;
			default:
				return false;
		}
	}
} // namespace

bool Path::IsRootedPath(std::string_view path)
{
	return !path.empty() && IsSeparator(path.front());
}

// Looks at the end of dest, not just at path, so a run of separators collapses even across two
// calls: "a/" followed by "/b" gives "a/b". The result is true when the last character this call
// added is a separator.
bool Path::AppendNormalisedPath(std::string& dest, std::string_view path)
{
	bool lastWasSeparator = false;
	for (const char c : path)
	{
		if (IsSeparator(c))
		{
			if (!dest.empty() && dest.back() == Separator)
				continue;
			dest.push_back(Separator);
			lastWasSeparator = true;
		}
		else
		{
			dest.push_back(c);
			lastWasSeparator = false;
		}
	}
	return lastWasSeparator;
}

// For "/a/" and "/b/" the result is first trimmed to "/a", then gets its slash back; the leading
// slash of b is dropped against that one, and the last trim leaves "/a/b".
std::string Path::JoinPath(std::string_view a, std::string_view b)
{
	std::string result;
	result.reserve(a.size() + b.size() + 1);
	AppendNormalisedPath(result, a);
	TrimTrailingSeparators(result);
	// Nothing goes in front of b when a is empty: "/b" would be absolute.
	AppendSeparatorUnlessPresent(result);
	AppendNormalisedPath(result, b);
	TrimTrailingSeparators(result);
	return result;
}

std::string Path::ToBackslashPath(std::string_view path)
{
	std::string result = Normalised(path);
	TrimTrailingSeparators(result);
	return result;
}

// Empty parts vanish, so "/a//b/" gives a and b. The leading separator leaves no trace, which is
// why callers that need it test IsRootedPath themselves.
std::vector<std::string_view> Path::SplitComponents(std::string_view path)
{
	std::vector<std::string_view> components;
	size_t start = 0;
	while (start < path.size())
	{
		size_t end = start;
		while (end < path.size() && !IsSeparator(path[end]))
			end++;
		if (end > start)
			components.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return components;
}

std::string Path::JoinComponents(const std::vector<std::string_view>& components)
{
	std::string result;
	for (size_t i = 0; i < components.size(); i++)
	{
		if (i > 0)
			result.push_back(Separator);
		result.append(components[i]);
	}
	return result;
}

// Uses kept as a stack: "/a/./b/../c" pushes a and b, pops b and pushes c, giving "/a/c". Symbolic
// links are not followed, so the result can name another place than the file system would reach.
// "a/.." comes out empty.
std::string Path::ResolveDotSegments(std::string_view path)
{
	const bool rooted = IsRootedPath(path);
	const std::vector<std::string_view> components = SplitComponents(path);
	std::vector<std::string_view> kept;
	kept.reserve(components.size());
	for (const std::string_view component : components)
	{
		if (component == ".")
		{
			// A path that is just "." stays as it is instead of becoming empty; in "./x" the dot
			// goes.
			if (components.size() == 1 && !rooted)
				kept.push_back(component);
			continue;
		}
		if (component == "..")
		{
			// ".." cancels the component before it, but not another "..": "../../x" climbs
			// twice. Above the root there is only the root.
			if (!kept.empty() && kept.back() != "..")
				kept.pop_back();
			else if (!rooted)
				kept.push_back(component);
			continue;
		}
		kept.push_back(component);
	}
	std::string result = rooted ? std::string(1, Separator) : std::string();
	result.append(JoinComponents(kept));
	return result;
}

// Skips the leading components both paths share, climbs out of the rest of base and goes down the
// rest of path: "/a/b/c" against "/a/d/e" gives "../../b/c". Equal paths give an empty string.
// base counts as a directory, and dot segments are compared as plain names, so resolve them
// beforehand.
std::string Path::RelativeTo(std::string_view path, std::string_view base)
{
	const std::vector<std::string_view> pathComponents = SplitComponents(path);
	if (!IsRootedPath(path) || !IsRootedPath(base))
		return (IsRootedPath(path) ? std::string(1, Separator) : std::string()) + JoinComponents(pathComponents);

	// Two rooted paths always share the root, so the result is always relative.
	const std::vector<std::string_view> baseComponents = SplitComponents(base);
	size_t common = 0;
	while (common < pathComponents.size() && common < baseComponents.size() &&
		   pathComponents[common] == baseComponents[common])
	{
		common++;
	}

	std::vector<std::string_view> result;
	result.reserve(baseComponents.size() - common + pathComponents.size() - common);
	for (size_t i = common; i < baseComponents.size(); i++)
		result.push_back("..");
	for (size_t i = common; i < pathComponents.size(); i++)
		result.push_back(pathComponents[i]);
	return JoinComponents(result);
}

std::string_view Path::DirectoryOf(std::string_view path)
{
	const size_t pos = LastSeparator(path);
	if (pos == std::string_view::npos)
		return {};
	// The directory of "/f" is the root, not the empty (current) directory.
	if (pos == 0)
		return path.substr(0, 1);
	return path.substr(0, pos);
}

std::string_view Path::FileNameOf(std::string_view path)
{
	const size_t pos = LastSeparator(path);
	return (pos == std::string_view::npos) ? path : path.substr(pos + 1);
}

std::string_view Path::FileTitleOf(std::string_view path)
{
	const std::string_view name = FileNameOf(path);
	const size_t dot = name.rfind('.');
	return (dot == std::string_view::npos) ? name : name.substr(0, dot);
}

std::string_view Path::ExtensionOf(std::string_view path)
{
	// Only the file name is searched: folders such as ".config" hold no extension.
	const std::string_view name = FileNameOf(path);
	const size_t dot = name.rfind('.');
	return (dot == std::string_view::npos) ? std::string_view() : name.substr(dot + 1);
}

std::string Path::WithNewExtension(std::string_view path, std::string_view extension)
{
	const size_t sep = LastSeparator(path);
	const size_t nameStart = (sep == std::string_view::npos) ? 0 : sep + 1;
	const size_t dot = path.rfind('.');
	// A dot before nameStart belongs to a folder, as in "x.d/file". A name without a dot is
	// returned unchanged; no extension is added.
	if (dot == std::string_view::npos || dot < nameStart)
		return std::string(path);

	std::string result;
	result.reserve(dot + 1 + extension.size());
	result.append(path.substr(0, dot + 1));
	result.append(extension);
	return result;
}

std::string Path::InSameDirectory(std::string_view path, std::string_view newFileName)
{
	const size_t pos = LastSeparator(path);
	if (pos == std::string_view::npos)
		return std::string(newFileName);

	std::string result;
	result.reserve(pos + 1 + newFileName.size());
	result.append(path.substr(0, pos + 1));
	result.append(newFileName);
	return result;
}

// "a/b/f" with "d" gives "a/b/d/f". A path ending in a separator has no file name, so "a/b/" gives
// "a/b/d".
std::string Path::InsertDirectoryBeforeFileName(std::string_view path, std::string_view directory)
{
	if (directory.empty())
		return Normalised(path);

	std::string result;
	result.reserve(path.size() + directory.size() + 2);
	const size_t pos = LastSeparator(path);
	std::string_view fileName = path;
	if (pos != std::string_view::npos)
	{
		AppendNormalisedPath(result, path.substr(0, pos + 1));
		TrimTrailingSeparators(result);
		AppendSeparatorUnlessPresent(result);
		fileName = path.substr(pos + 1);
	}
	AppendNormalisedPath(result, directory);
	if (!fileName.empty())
	{
		AppendSeparatorUnlessPresent(result);
		AppendNormalisedPath(result, fileName);
	}
	return result;
}

std::string Path::WithInvalidFileNameCharsReplaced(std::string_view name, bool replaceSlashes)
{
	std::string result;
	result.reserve(name.size());
	size_t pos = 0;
	while (pos < name.size())
	{
		uint32_t cp;
		// Stepping by code point keeps multi-byte characters whole. DecodeCodePoint must return at
		// least 1 here, or the loop would not end.
		pos += TextUtil::DecodeCodePoint(name.data() + pos, name.size() - pos, &cp);
		if (IsInvalidFileNameCodePoint(cp, replaceSlashes))
			result.push_back('_');
		else
			TextUtil::AppendCodePoint(result, cp);
	}
	if (!result.empty() && result.back() == '.')
		result.back() = '_';
	return result;
}

void Path::ReplaceInvalidFileNameChars(std::string& name, bool replaceSlashes)
{
	name = WithInvalidFileNameCharsReplaced(name, replaceSlashes);
}

// Applies the same tests as WithInvalidFileNameCharsReplaced, but the slash flag has the opposite
// sense. An empty name passes.
bool Path::HasOnlyValidFileNameChars(std::string_view name, bool allowSlashes)
{
	size_t pos = 0;
	while (pos < name.size())
	{
		uint32_t cp;
		pos += TextUtil::DecodeCodePoint(name.data() + pos, name.size() - pos, &cp);
		if (IsInvalidFileNameCodePoint(cp, !allowSlashes))
			return false;
	}
	return name.empty() || name.back() != '.';
}

std::string Path::PercentEncode(std::string_view text)
{
	static constexpr char hex[] = "0123456789abcdef";
	std::string result;
	result.reserve(text.size() + ((text.size() + 3) / 4) * 3);
	for (const char ch : text)
	{
		// Through unsigned char, so that bytes from 0x80 up give a first digit index from 8 to 15
		// rather than a negative one.
		const unsigned char c = static_cast<unsigned char>(ch);
		if (IsAsciiAlnum(c) || std::string_view("!'()*-._~").find(ch) != std::string_view::npos)
		{
			result.push_back(ch);
		}
		else
		{
			result.push_back('%');
			result.push_back(hex[c >> 4]);
			result.push_back(hex[c & 0xF]);
		}
	}
	return result;
}

std::string Path::PercentDecode(std::string_view text)
{
	std::string result;
	result.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++)
	{
		// An escape needs three characters; a lone "%" or "%zz" falls through and is copied as it
		// is. Each escape is decoded once: "%2541" gives "%41".
		if (text[i] == '%' && text.size() - i >= 3)
		{
			const int hi = TextUtil::HexDigitValue(text[i + 1]);
			const int lo = TextUtil::HexDigitValue(text[i + 2]);
			if (hi >= 0 && lo >= 0)
			{
				result.push_back(static_cast<char>((hi << 4) | lo));
				i += 2;
				continue;
			}
		}
		result.push_back(text[i]);
	}
	return result;
}

std::string Path::CreateFileURL(std::string_view path)
{
	const std::vector<std::string_view> components = SplitComponents(path);
	std::string url = "file://";
	if (components.empty())
	{
		KVEX_FAIL_MSG("Trying to create a URL from an empty path.");
		return url;
	}
	for (const std::string_view component : components)
	{
		url.push_back('/');
		url.append(PercentEncode(component));
	}
	return url;
}
