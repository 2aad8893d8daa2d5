#include "core/Debugger/DebugInterface.h"

bool DebugInterface::EvaluateCompiledExpression(const CompiledExpression& expression, std::uint64_t& value)
{
	return expression && expression(value);
}
