/*
 * Hands a failure's kind and text to the caller's optional outputs.
 */
#include "core/CDVD/images/chd/ChdError.h"

#include "common/Error.h"

bool Chd::Fail(Error* error, ChdError* code, ChdError kind, std::string_view text)
{
	if (code)
		*code = kind;
	Error::StoreText(error, text);
	return false;
}
