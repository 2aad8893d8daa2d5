#pragma once

#include <cstdint>
#include <functional>

// What the debugger evaluates on behalf of the processors. So far the conditions of breakpoints
// and memory checks: a compiled expression is a function that yields its value, or false when it
// cannot be evaluated (the debugger's expression compiler comes later and produces these).
namespace DebugInterface
{
	using CompiledExpression = std::function<bool(std::uint64_t& value)>;

	// Evaluates the expression into `value`; false when there is none or it fails.
	bool EvaluateCompiledExpression(const CompiledExpression& expression, std::uint64_t& value);
} // namespace DebugInterface
