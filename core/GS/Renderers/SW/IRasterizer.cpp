#include "core/GS/Renderers/SW/IRasterizer.h"

#include "common/Error.h"

#include <string>

// Out of line, so that the interface's virtual table and everything the implementations of the
// vector ISA levels need of it is made once, here, and not in each level's units.
IRasterizer::IRasterizer() = default;

IRasterizer::~IRasterizer() = default;

void IRasterizer::StoreOutOfMemory(Error* error, const char* what)
{
	Error::StoreTextMoved(error, std::string("Out of memory for the software renderer's ") + what + ".");
}
