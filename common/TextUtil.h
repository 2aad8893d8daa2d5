#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Byte-string helpers shared across the library. Text is UTF-8; every case and white-space rule
// works byte by byte on ASCII, whatever the process locale is.
namespace TextUtil
{
	/// printf-style formatting into a new string; a formatting error gives an empty string.
	std::string FormatPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
	std::string FormatVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

	/// "?" matches any one character, "*" any run (also empty). The empty pattern matches only
	/// the empty subject.
	bool WildcardMatch(const char* subject, const char* pattern, bool caseInsensitive = false);

	/// Copies at most size - 1 bytes and always terminates (nothing is written when size is 0).
	/// Returns the full source length: a result of size or more means the text was cut.
	std::size_t CopyBounded(char* dest, const char* src, std::size_t size);
	std::size_t CopyBoundedView(char* dest, std::string_view src, std::size_t size);

	/// The value of one hexadecimal digit of either case, or -1.
	int HexDigitValue(char c);
	/// Pairs of hexadecimal digits to bytes. No value when a pair does not start with a digit; an
	/// odd last character is ignored.
	std::optional<std::vector<std::uint8_t>> HexToBytes(std::string_view text);

	std::string LowerCased(std::string_view text);
	std::string UpperCased(std::string_view text);
	bool EqualsIgnoringCase(std::string_view a, std::string_view b);
	bool StartsWith(std::string_view text, const char* prefix);

	/// Leading and trailing white space removed; a text of only white space gives a null view.
	std::string_view TrimmedView(std::string_view text);
	void TrimInPlace(std::string& text);

	/// Trimmed items between delimiters. A delimiter at the very end adds no trailing item.
	std::vector<std::string_view> SplitOn(std::string_view text, char delimiter, bool skipEmpty);

	/// Replaces each occurrence; text brought in by a replacement is never searched again. An empty
	/// search text leaves the string unchanged.
	void ReplaceEvery(std::string& text, std::string_view search, std::string_view replacement);

	/// Splits at the first "=" into trimmed views of the line; false (and null views) without one.
	bool SplitKeyValue(std::string_view line, std::string_view* key, std::string_view* value);

	/// Cuts a longer text so that text plus suffix is exactly maxLength bytes (byte-wise, may cut a
	/// UTF-8 sequence). When the suffix alone is longer than maxLength, the result is the suffix
	/// cut to maxLength.
	std::string ShortenWithSuffix(std::string_view text, std::uint32_t maxLength, const char* suffix);

	/// "0x{:08X}.{:08X}.{:08X}.{:08X}", the word at the lowest address first.
	std::string Format128Bits(std::span<const std::uint32_t, 4> words);

	// Setting-value parsers. Each reads from the first character, never skips blanks and ignores
	// whatever follows the number.

	/// Optional "-", then decimal digits; no value without a digit or outside the 32-bit range.
	std::optional<std::int32_t> ParseInt32(std::string_view text);
	/// Decimal digits only, no sign; no value without a leading digit or above 4294967295.
	std::optional<std::uint32_t> ParseUInt32(std::string_view text);
	/// The longest leading decimal number in fixed or scientific notation, "." as decimal point.
	std::optional<float> ParseFloat(std::string_view text);
	std::optional<double> ParseDouble(std::string_view text);
	/// The shortest text that ParseFloat (ParseDouble) reads back as the same value: fixed or
	/// scientific notation, whichever is shorter ("1", "0.5", "1e-07"). Every settings store
	/// writes numbers this way, so a value reads back as the same text whichever store held it.
	std::string FloatText(float value);
	std::string FloatText(double value);
	/// Compared without case over the text's own length with "true", "yes", "on", "1", "enabled",
	/// then "false", "no", "off", "0", "disabled": the first word the text is a leading part of
	/// decides, so "" and "o" read as true and "truex" as nothing.
	std::optional<bool> ParseBoolText(std::string_view text);

	// UTF-8 code points.

	/// Above 0x10FFFF writes U+FFFD. Surrogate values are encoded like any other.
	void AppendCodePoint(std::string& out, std::uint32_t codePoint);
	void AppendCodePointBMP(std::string& out, std::uint16_t codePoint);

	/// Code point of the sequence at str and the number of bytes it takes (1-4). A byte that cannot
	/// start a sequence, or a sequence cut by the end, gives 0xFFFFFFFF and 1, so a caller stepping
	/// by the result always advances. Continuation bytes are not checked. remaining must be at least 1.
	std::size_t DecodeCodePoint(const char* str, std::size_t remaining, std::uint32_t* codePoint);
	std::size_t DecodeCodePointAt(std::string_view text, std::size_t offset, std::uint32_t* codePoint);

	// UTF-8 and UTF-16. Malformed input is no error: each ill-formed sequence (and each unpaired
	// surrogate) becomes U+FFFD.

	std::u16string ToWide(std::string_view utf8);
	bool ToWideInto(std::u16string& out, std::string_view utf8);
	std::string FromWide(std::u16string_view utf16);
	bool FromWideInto(std::string& out, std::u16string_view utf16);
} // namespace TextUtil

// Shift-JIS (JIS X 0201 and JIS X 0208) to UTF-8, for the emulated console's program output.
// Unassigned two-byte cells give U+FFFD; a lead byte without a trail byte before the end is dropped.
std::string ShiftJisToUtf8(const char* sjis);
/// Stops at a NUL byte or after length bytes; a length of 0 or less gives an empty string.
std::string ShiftJisToUtf8Span(const char* sjis, std::int32_t length);
