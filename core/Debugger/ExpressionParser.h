#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The debugger's small integer expressions (breakpoint conditions, log formats, importer ranges):
// text is compiled once into postfix items and evaluated as often as needed. The outside world
// (registers, symbols, memory) is reached only through IExpressionFunctions.

enum class PostfixItemKind : std::uint32_t
{
	Number = 0,
	// IEEE single-precision bits in the low 32 bits.
	FloatNumber = 1,
	Reference = 2,
	Operator = 3,
};

struct PostfixItem
{
	PostfixItemKind kind;
	std::uint64_t value;

	bool operator==(const PostfixItem&) const = default;
};

using PostfixExpression = std::vector<PostfixItem>;

// What a register reference holds.
enum class ExpressionType : std::uint32_t
{
	Int = 0,
	Float = 2,
};

// Operator ids: rows of ExpressionOperatorTable.
enum ExpressionOperatorId : std::uint32_t
{
	EXOP_BRACKETL = 0,
	EXOP_BRACKETR = 1,
	EXOP_MEML = 2,
	EXOP_MEMR = 3,
	EXOP_MEMSIZE = 4,
	EXOP_SIGNPLUS = 5,
	EXOP_SIGNMINUS = 6,
	EXOP_BITNOT = 7,
	EXOP_LOGNOT = 8,
	EXOP_MUL = 9,
	EXOP_DIV = 10,
	EXOP_MOD = 11,
	EXOP_ADD = 12,
	EXOP_SUB = 13,
	EXOP_SHL = 14,
	EXOP_SHR = 15,
	EXOP_GREATEREQUAL = 16,
	EXOP_GREATER = 17,
	EXOP_LOWEREQUAL = 18,
	EXOP_LOWER = 19,
	EXOP_EQUAL = 20,
	EXOP_NOTEQUAL = 21,
	EXOP_BITAND = 22,
	EXOP_XOR = 23,
	EXOP_BITOR = 24,
	EXOP_LOGAND = 25,
	EXOP_LOGOR = 26,
	EXOP_TERTIF = 27,
	EXOP_TERTELSE = 28,
	EXOP_NUMBER = 29,
	EXOP_MEM = 30,
	EXOP_NONE = 31,
	EXOP_COUNT = 32,
};

struct ExpressionOperator
{
	const char* text;
	std::uint8_t priority;
	std::uint8_t length;
	std::uint8_t arguments;
	bool sign;
};

extern const std::array<ExpressionOperator, EXOP_COUNT> ExpressionOperatorTable;

// The expression's view of a CPU. No virtual destructor: implementations live on the stack of the
// call that compiles or evaluates.
class IExpressionFunctions
{
public:
	virtual bool ParseRegisterName(std::string_view name, std::uint64_t& reference) = 0;
	virtual bool parseSymbol(std::string_view name, std::uint64_t& value) = 0;
	virtual std::uint64_t ReferenceValue(std::uint64_t reference) = 0;
	virtual ExpressionType ReferenceKind(std::uint64_t reference) = 0;
	virtual bool ReadMemoryValue(std::uint32_t address, std::int32_t size, std::uint64_t& value, std::string& error) = 0;

protected:
	~IExpressionFunctions() = default;
};

// A number in the debugger's notation: "$" or "0x" hexadecimal, "0o" octal, a "h", "o" or (outside
// base 16) "b" suffix, else the default base. A length of 0 means the whole token.
bool ParseNumberToken(std::string_view token, std::int32_t defaultBase, std::uint64_t& value, std::size_t length = 0);

// Every failure writes a translated message to `error` and returns false.
bool CompileInfixToPostfix(std::string_view text, IExpressionFunctions& functions, PostfixExpression& out, std::string& error);
bool EvaluatePostfix(const PostfixExpression& expression, IExpressionFunctions& functions, std::uint64_t& result,
	std::string& error);
bool EvaluateExpressionString(std::string_view text, IExpressionFunctions& functions, std::uint64_t& result,
	std::string& error);
