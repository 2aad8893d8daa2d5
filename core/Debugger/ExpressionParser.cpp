/*
 * Turns infix text into postfix items and runs them on a stack of 64-bit words. The compiler is an
 * operator-precedence parser: values go straight to the output, while operators wait on a stack
 * until a later operator of equal or lower priority, a closing bracket or the end of the text
 * releases them. Names are resolved while compiling, but register contents and memory are read
 * during evaluation, so one compiled expression can be run again on changed state. Both halves
 * rely on the operator table, and the order in which operators are emitted lets the evaluator
 * recognise sized reads and conditionals.
 */
#include "core/Debugger/ExpressionParser.h"

#include "core/Config/TranslationCache.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <bit>
#include <cstdlib>

// Rows stand in the order of the operator ids and hold text, priority, text length, operand count
// and whether the row is a sign. A higher priority binds tighter. ":" ranks above "?" so that "a ?
// b : c" comes out as a b c : ?, with the two operators adjacent as the evaluator requires.
const std::array<ExpressionOperator, EXOP_COUNT> ExpressionOperatorTable = {{
	{"(", 25, 1, 0, false},
	{")", 25, 1, 0, false},
	{"[", 4, 1, 0, false},
	{"]", 4, 1, 0, false},
	{",", 5, 1, 2, false},
	{"+", 22, 1, 1, true},
	{"-", 22, 1, 1, true},
	{"~", 22, 1, 1, false},
	{"!", 22, 1, 1, false},
	{"*", 21, 1, 2, false},
	{"/", 21, 1, 2, false},
	{"%", 21, 1, 2, false},
	{"+", 20, 1, 2, false},
	{"-", 20, 1, 2, false},
	{"<<", 19, 2, 2, false},
	{">>", 19, 2, 2, false},
	{">=", 18, 2, 2, false},
	{">", 18, 1, 2, false},
	{"<=", 18, 2, 2, false},
	{"<", 18, 1, 2, false},
	{"==", 17, 2, 2, false},
	{"!=", 17, 2, 2, false},
	{"&", 16, 1, 2, false},
	{"^", 15, 1, 2, false},
	{"|", 14, 1, 2, false},
	{"&&", 13, 2, 2, false},
	{"||", 12, 2, 2, false},
	{"?", 10, 1, 0, false},
	{":", 11, 1, 3, false},
	{"", 0, 0, 0, false},
	{"[]", 0, 0, 1, false},
	{"", 0, 0, 0, false},
}};

namespace
{
	// Reaching this length is already an error, so the longest accepted token has 254 characters.
	constexpr std::size_t MAX_TOKEN_LENGTH = 255;
	// Rows the tokenizer may match; the rest are emitted by the compiler only.
	constexpr std::uint32_t LAST_MATCHABLE_OPERATOR = EXOP_TERTELSE;

	const char* Translated(std::string_view message)
	{
		return Host::TranslatedCText("ExpressionParser", message);
	}

	bool Fail(std::string& error, std::string_view message)
	{
		error = Translated(message);
		return false;
	}

	// The message is a printf format, and a translation must keep its %s for the offending text to
	// be shown.
	bool FailWith(std::string& error, std::string_view message, std::string_view argument)
	{
		error = fmt::sprintf(Translated(message), std::string(argument));
		return false;
	}

	bool IsAsciiLetter(char c)
	{
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}

	bool IsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}

	bool IsTokenCharacter(char c)
	{
		return IsAsciiLetter(c) || IsDigit(c) || c == '$' || c == '.' || c == '@' || c == '_';
	}

	char Lower(char c)
	{
		return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
	}

	// Digits followed by exactly one "." and more digits around it: a float literal.
	bool IsFloatLiteral(std::string_view token)
	{
		std::size_t dots = 0;
		for (const char c : token)
		{
			if (c == '.')
				dots++;
			else if (!IsDigit(c))
				return false;
		}
		// Plain digits have no dot and go to the integer parser, where "10" is read as
		// hexadecimal. "1.5" is a float, and "1.2.3" is neither and ends as an invalid number.
		return dots == 1;
	}

	// The value is written only on success. An empty digit string gives 0, and a number too large
	// for 64 bits wraps, keeping its low 64 bits.
	bool ParseDigits(std::string_view digits, std::uint32_t base, std::uint64_t& value)
	{
		std::uint64_t result = 0;
		for (const char raw : digits)
		{
			const char c = Lower(raw);
			std::uint32_t digit;
			if (IsDigit(c))
				digit = static_cast<std::uint32_t>(c - '0');
			else if (c >= 'a' && c <= 'f')
				digit = static_cast<std::uint32_t>(c - 'a' + 10);
			else
				return false;
			if (digit >= base)
				return false;
			result = result * base + digit;
		}
		value = result;
		return true;
	}

	// Reinterprets bits and converts nothing: 0x3F800000 becomes 1.0, and the upper half of the
	// word is dropped.
	float AsFloat(std::uint64_t word)
	{
		return std::bit_cast<float>(static_cast<std::uint32_t>(word));
	}

	std::uint64_t FromFloat(float value)
	{
		return std::bit_cast<std::uint32_t>(value);
	}

	bool NextIsOperator(const PostfixExpression& expression, std::size_t i, std::uint32_t op)
	{
		return i + 1 < expression.size() && expression[i + 1].kind == PostfixItemKind::Operator && expression[i + 1].value == op;
	}

	void Emit(PostfixExpression& out, std::uint32_t op)
	{
		out.push_back({PostfixItemKind::Operator, op});
	}
} // namespace

// Prefixes are tried before suffixes, and the default base comes last: "$1F" and "0x1F" are 31,
// "17o" is 15 and "10h" is 16.
bool ParseNumberToken(std::string_view token, std::int32_t defaultBase, std::uint64_t& value, std::size_t length)
{
	if (length != 0 && length < token.size())
		token = token.substr(0, length);
	if (!token.empty() && token[0] == '$')
		return ParseDigits(token.substr(1), 16, value);
	if (token.size() >= 2 && token[0] == '0' && (Lower(token[1]) == 'x' || Lower(token[1]) == 'o'))
		return ParseDigits(token.substr(2), Lower(token[1]) == 'x' ? 16 : 8, value);
	if (!token.empty())
	{
		const char last = Lower(token.back());
		const std::string_view before = token.substr(0, token.size() - 1);
		// In base 16 a final b is a digit, so "1b" is 27 there but binary 1 in the other bases.
		if (last == 'b' && defaultBase != 16)
			return ParseDigits(before, 2, value);
		if (last == 'h')
			return ParseDigits(before, 16, value);
		if (last == 'o')
			return ParseDigits(before, 8, value);
	}
	if (defaultBase != 2 && defaultBase != 8 && defaultBase != 10 && defaultBase != 16)
		return false;
	return ParseDigits(token, static_cast<std::uint32_t>(defaultBase), value);
}

// On failure `out` may hold the items emitted so far. Success does not prove the expression
// complete: "1+" compiles, and its missing operand is found only by the evaluator.
bool CompileInfixToPostfix(std::string_view text, IExpressionFunctions& functions, PostfixExpression& out, std::string& error)
{
	out.clear();
	std::vector<std::uint32_t> stack;
	// The previous token: a value, an operator id, or nothing yet.
	constexpr std::uint32_t PREVIOUS_NONE = EXOP_NONE;
	// Both marker ids lie above the last matchable operator, so neither can be confused with an
	// operator that was just read.
	constexpr std::uint32_t PREVIOUS_VALUE = EXOP_NUMBER;
	std::uint32_t previous = PREVIOUS_NONE;

	std::size_t pos = 0;
	while (pos < text.size())
	{
		const char first = text[pos];
		if (first == ' ' || first == '\t')
		{
			pos++;
			continue;
		}

		const bool number = IsDigit(first) || first == '$';
		if (number || IsAsciiLetter(first) || first == '_' || first == '@')
		{
			std::size_t end = pos + 1;
			while (end < text.size() && IsTokenCharacter(text[end]))
				end++;
			const std::string_view token = text.substr(pos, end - pos);
			if (token.size() >= MAX_TOKEN_LENGTH)
				return Fail(error, "Token too long.");
			pos = end;

			std::uint64_t value = 0;
			if (number)
			{
				if (IsFloatLiteral(token))
				{
					// strtod needs a terminated string, which a view into the text is not.
					const std::string copy(token);
					const float f = static_cast<float>(std::strtod(copy.c_str(), nullptr));
					out.push_back({PostfixItemKind::FloatNumber, FromFloat(f)});
				}
				else if (ParseNumberToken(token, 16, value))
				{
					out.push_back({PostfixItemKind::Number, value});
				}
				else
				{
					return FailWith(error, "Invalid number \"%s\".", token);
				}
			}
			else if (functions.ParseRegisterName(token, value))
			{
				// The item stores the reference, not the register's contents; the evaluator
				// fetches those on each run.
				out.push_back({PostfixItemKind::Reference, value});
			}
			else if (functions.parseSymbol(token, value) || ParseNumberToken(token, 16, value))
			{
				// Symbols are tried before hexadecimal, so "add" means 0xADD only when neither a
				// register nor a symbol has that name.
				out.push_back({PostfixItemKind::Number, value});
			}
			else
			{
				return FailWith(error, "Invalid symbol \"%s\".", token);
			}
			previous = PREVIOUS_VALUE;
			continue;
		}

		// An operator: the longest matching row, the lower id among equally long ones; the sign
		// rows only where no value or ")" precedes.
		const bool afterValue = previous == PREVIOUS_VALUE || previous == EXOP_BRACKETR;
		std::uint32_t op = EXOP_NONE;
		std::size_t opLength = 0;
		for (std::uint32_t id = 0; id <= LAST_MATCHABLE_OPERATOR; id++)
		{
			const ExpressionOperator& row = ExpressionOperatorTable[id];
			if (row.sign && afterValue)
				continue;
			// In "a>=-1" the first operator is ">=" (id 16), because it is longer than ">". The
			// "-" after it is the sign (id 6): the binary minus (id 13) has the same length, and a
			// later row must be longer to replace an earlier one.
			if (row.length > opLength && text.substr(pos, row.length) == std::string_view(row.text, row.length))
			{
				op = id;
				opLength = row.length;
			}
		}
		if (op == EXOP_NONE)
			return FailWith(error, "Invalid operator at \"%s\".", text.substr(pos));
		pos += opLength;

		switch (op)
		{
			case EXOP_BRACKETL:
			// An opening bracket waits on the stack as a barrier, so operators inside it cannot
			// release those before it.
			case EXOP_MEML:
				stack.push_back(op);
				break;

			case EXOP_BRACKETR:
				for (;;)
				{
					if (stack.empty())
						return Fail(error, "Closing parenthesis without opening one.");
					const std::uint32_t top = stack.back();
					stack.pop_back();
					if (top == EXOP_BRACKETL)
						break;
					Emit(out, top);
				}
				break;

			case EXOP_MEMR:
				// Operators inside the brackets come out first, then the read itself. "[x,2]"
				// becomes x 2 , [] with the size operator directly before the read, while "[x]"
				// becomes x [].
				for (;;)
				{
					if (stack.empty())
						return Fail(error, "Closing bracket without opening one.");
					const std::uint32_t top = stack.back();
					stack.pop_back();
					if (top == EXOP_MEML)
						break;
					Emit(out, top);
				}
				Emit(out, EXOP_MEM);
				break;

			default:
			{
				const std::uint8_t priority = ExpressionOperatorTable[op].priority;
				// Equal priority also releases, which groups binary operators from the left:
				// "8-2-1" becomes 8 2 - 1 - and gives 5. In "1+2*3" the waiting "+" (20) is weaker
				// than "*" (21) and stays, giving 1 2 3 * +.
				while (!stack.empty())
				{
					const std::uint32_t top = stack.back();
					if (top == EXOP_BRACKETL || top == EXOP_MEML || ExpressionOperatorTable[top].priority < priority)
						break;
					Emit(out, top);
					stack.pop_back();
				}
				stack.push_back(op);
				break;
			}
		}
		// A finished memory read counts as a value, so the minus in "[x]-1" subtracts instead of
		// being taken as a sign.
		previous = op == EXOP_MEMR ? PREVIOUS_VALUE : op;
	}

	while (!stack.empty())
	{
		const std::uint32_t top = stack.back();
		stack.pop_back();
		if (top == EXOP_BRACKETL)
			return Fail(error, "Parenthesis not closed.");
		Emit(out, top);
	}
	return true;
}

bool EvaluatePostfix(const PostfixExpression& expression, IExpressionFunctions& functions, std::uint64_t& result,
	std::string& error)
{
	std::vector<std::uint64_t> stack;
	// Once a float enters, the arithmetic and comparisons work on IEEE singles in the low 32 bits
	// of each word for the rest of the evaluation.
	bool floatMode = false;

	for (std::size_t i = 0; i < expression.size(); i++)
	{
		const PostfixItem& item = expression[i];
		switch (item.kind)
		{
			case PostfixItemKind::Number:
				stack.push_back(item.value);
				continue;
			case PostfixItemKind::FloatNumber:
				stack.push_back(item.value);
				floatMode = true;
				continue;
			case PostfixItemKind::Reference:
				if (!floatMode && functions.ReferenceKind(item.value) == ExpressionType::Float)
					floatMode = true;
				stack.push_back(functions.ReferenceValue(item.value));
				continue;
			case PostfixItemKind::Operator:
				break;
		}

		const std::uint64_t op = item.value;
		// Has to come before the id is used as a row number, since the table ends at EXOP_COUNT.
		if (op >= EXOP_COUNT)
			return Fail(error, "Invalid expression (Too many constants?)");
		// A ":" is only ever followed by its "?" in compiled order; anything else is a malformed
		// conditional however many values are stacked.
		if (op == EXOP_TERTELSE && !NextIsOperator(expression, i, EXOP_TERTIF))
			return Fail(error, "Invalid tertiary operator.");
		// Covers the pops below: no branch takes more values than the operand count in its
		// operator's row.
		if (stack.size() < ExpressionOperatorTable[op].arguments)
			return Fail(error, "Not enough arguments.");

		switch (op)
		{
			case EXOP_BRACKETL:
			case EXOP_BRACKETR:
			case EXOP_MEML:
			case EXOP_MEMR:
			case EXOP_NUMBER:
			case EXOP_NONE:
				continue;
			case EXOP_TERTIF:
				// A "?" without its ":": the error text stays as the caller had it.
				return false;
			default:
				break;
		}

		if (op == EXOP_SIGNPLUS || op == EXOP_SIGNMINUS || op == EXOP_BITNOT || op == EXOP_LOGNOT || op == EXOP_MEM)
		{
			const std::uint64_t value = stack.back();
			stack.pop_back();
			switch (op)
			{
				case EXOP_SIGNPLUS:
					stack.push_back(value);
					break;
				case EXOP_SIGNMINUS:
					stack.push_back(floatMode ? FromFloat(-AsFloat(value)) : 0 - value);
					break;
				case EXOP_BITNOT:
					stack.push_back(~value);
					break;
				case EXOP_LOGNOT:
					stack.push_back(value == 0 ? 1 : 0);
					break;
				default:
				{
					// A read without a size operator takes four bytes. The address is the low 32
					// bits of the value.
					std::uint64_t read = 0;
					if (!functions.ReadMemoryValue(static_cast<std::uint32_t>(value), 4, read, error))
						return false;
					stack.push_back(read);
					break;
				}
			}
			continue;
		}

		if (op == EXOP_TERTELSE)
		{
			// Both alternatives have been evaluated by now, so a failing memory read in the one
			// not chosen still fails the whole expression. For 1 5 7 : ? the result is 5, and the
			// extra increment steps over the "?".
			const std::uint64_t right = stack.back();
			stack.pop_back();
			const std::uint64_t middle = stack.back();
			stack.pop_back();
			const std::uint64_t condition = stack.back();
			stack.pop_back();
			stack.push_back(condition != 0 ? middle : right);
			i++;
			continue;
		}

		const std::uint64_t right = stack.back();
		stack.pop_back();
		const std::uint64_t left = stack.back();
		stack.pop_back();

		if (op == EXOP_MEMSIZE)
		{
			// A comma has a meaning only inside memory brackets, so "1,2" alone fails here. The
			// read is made at once with the given size, and the read operator that follows is
			// skipped so that it does not run a second time.
			if (!NextIsOperator(expression, i, EXOP_MEM))
				return Fail(error, "Invalid memsize operator.");
			std::uint64_t read = 0;
			if (!functions.ReadMemoryValue(static_cast<std::uint32_t>(left), static_cast<std::int32_t>(static_cast<std::uint32_t>(right)), read, error))
				return false;
			stack.push_back(read);
			i++;
			continue;
		}

		// Tests the raw word before either kind of arithmetic. This keeps undefined integer
		// division from happening, and a float 0.0, whose bits are all zero, is refused as well.
		if ((op == EXOP_DIV || op == EXOP_MOD) && right == 0)
			return Fail(error, op == EXOP_DIV ? "Division by zero." : "Modulo by zero.");

		if (floatMode)
		{
			const float l = AsFloat(left);
			const float r = AsFloat(right);
			bool handled = true;
			std::uint64_t value = 0;
			switch (op)
			{
				case EXOP_MUL: value = FromFloat(l * r); break;
				case EXOP_DIV: value = FromFloat(l / r); break;
				case EXOP_ADD: value = FromFloat(l + r); break;
				case EXOP_SUB: value = FromFloat(l - r); break;
				// Comparisons give the integer 0 or 1: conditions test the word for nonzero.
				case EXOP_GREATEREQUAL: value = l >= r; break;
				case EXOP_GREATER: value = l > r; break;
				case EXOP_LOWEREQUAL: value = l <= r; break;
				case EXOP_LOWER: value = l < r; break;
				case EXOP_EQUAL: value = l == r; break;
				case EXOP_NOTEQUAL: value = l != r; break;
				default: handled = false; break;
			}
			// Operators without a float case, such as "&", "%" and "&&", go on to the integer
			// switch with the raw words.
			if (handled)
			{
				stack.push_back(value);
				continue;
			}
		}

		std::uint64_t value = 0;
		switch (op)
		{
			case EXOP_MUL: value = left * right; break;
			case EXOP_DIV: value = left / right; break;
			case EXOP_MOD: value = left % right; break;
			case EXOP_ADD: value = left + right; break;
			case EXOP_SUB: value = left - right; break;
			// Shifting a 64-bit value by 64 or more is undefined in C++, so the count is taken
			// modulo 64: a count of 65 shifts by 1.
			case EXOP_SHL: value = left << (right & 63); break;
			case EXOP_SHR: value = left >> (right & 63); break;
			// The words are unsigned, so a negated 1 is held as the largest 64-bit value and
			// compares greater than 1.
			case EXOP_GREATEREQUAL: value = left >= right; break;
			case EXOP_GREATER: value = left > right; break;
			case EXOP_LOWEREQUAL: value = left <= right; break;
			case EXOP_LOWER: value = left < right; break;
			case EXOP_EQUAL: value = left == right; break;
			case EXOP_NOTEQUAL: value = left != right; break;
			case EXOP_BITAND: value = left & right; break;
			case EXOP_XOR: value = left ^ right; break;
			case EXOP_BITOR: value = left | right; break;
			// There is no short circuit: both operands, with their memory reads, were computed
			// before this operator was reached.
			case EXOP_LOGAND: value = (left != 0 && right != 0) ? 1 : 0; break;
			case EXOP_LOGOR: value = (left != 0 || right != 0) ? 1 : 0; break;
			default: break;
		}
		stack.push_back(value);
	}

	// Catches values with no operator between them, as in "1 2", and an empty expression, which
	// leaves nothing on the stack.
	if (stack.size() != 1)
		return Fail(error, "Invalid expression (Too many constants?)");
	result = stack.back();
	return true;
}

bool EvaluateExpressionString(std::string_view text, IExpressionFunctions& functions, std::uint64_t& result,
	std::string& error)
{
	PostfixExpression expression;
	// Evaluation runs only after a successful compile, so a message in `error` belongs to the
	// first stage that failed.
	return CompileInfixToPostfix(text, functions, expression, error) && EvaluatePostfix(expression, functions, result, error);
}
