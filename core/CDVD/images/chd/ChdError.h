#pragma once

#include <cstdint>
#include <string_view>

class Error;

// What kind of failure a CHD operation met. The Error beside it carries the text; the kind lets a
// caller act on a failure, above all on an image that needs its parent.
enum class ChdError : std::uint8_t
{
	None,
	InvalidFile,
	UnsupportedVersion,
	UnsupportedCodec,
	RequiresParent,
	InvalidParent,
	ReadError,
	HunkOutOfRange,
	DecompressionError,
	MetadataNotFound,
	InvalidMetadata,
	InvalidParameter,
};

namespace Chd
{
	// Records a failure: the kind into code and the text into error, either of which may be null.
	// Returns false, so failing paths can end with it.
	bool Fail(Error* error, ChdError* code, ChdError kind, std::string_view text);
} // namespace Chd
