// The debugger's expressions: one table of text to value or message over a fake CPU, symbols by
// their effective name through a database pointer and through the guardian, the memory-access
// references and float mode.

#include "FakeDebugInterface.h"
#include "MipsAssembler.h"

#include "core/Debugger/ExpressionParser.h"
#include "core/Debugger/MipsExpressionFunctions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t STACK = 0x1000;
		// Wider than 32 bits, so a register value cut to one word would be noticed.
		constexpr std::uint64_t A0_VALUE = 0x1234567890ull;
		// 2.5 and the operands used with it are exact in binary, which allows results to be
		// compared bit for bit.
		constexpr float F5_VALUE = 2.5f;

		std::uint64_t FloatBits(float f)
		{
			// The 32 bits are widened with zeros, the form in which the evaluator returns a float
			// result.
			return std::bit_cast<std::uint32_t>(f);
		}

		// Gives sp, a0 and f5 known values and puts two words at the stack. Read as 8 bytes, those
		// words are 0xAABBCCDD11223344, the second one forming the upper half.
		void SetUpCpu(FakeDebugInterface& cpu)
		{
			cpu.SetGpr(29, STACK);
			cpu.SetGpr(4, A0_VALUE);
			cpu.SetFpr(5, F5_VALUE);
			cpu.Poke32(STACK, 0x11223344);
			cpu.Poke32(STACK + 4, 0xAABBCCDD);
		}

		using Expected = std::variant<std::uint64_t, std::string>;
		struct Case
		{
			std::string text;
			// A number means evaluation must succeed with that value. A string means it must fail
			// with that message.
			Expected expected;
		};

		// Preloaded into the error text. A case that expects it must fail without writing any
		// message, as "1 ? 2" does.
		constexpr const char* UNTOUCHED = "untouched";

		TEST(ExpressionParser, TextGivesItsValueOrItsMessage)
		{
			// 254 characters is the longest token accepted, and one more gives "Token too long."
			const std::string token254(254, 'a');
			const std::string token255(255, 'a');
			// Overflowing digits drop off the top modulo 2^64, so the value ends up as sixteen
			// hexadecimal a digits. The parser must wrap in the same way and not report an error.
			std::uint64_t hex254 = 0;
			for (int i = 0; i < 254; i++)
				hex254 = hex254 * 16 + 10;

			// Digits are hexadecimal unless marked otherwise, which explains several results: "11
			// / 4" is 17 / 4 = 4, "[sp, 16]" reports size 22, and "101b" is 0x101B because b is
			// itself a digit. "1 << 41" shifts by 65, which is reduced modulo 64 to 1 and gives 2.
			// "-1 > 1" is true because integers compare as unsigned. "[20000]" succeeds with all
			// ones although nothing was stored there.
			const Case cases[] = {
				// Numbers: hexadecimal by default, prefixes and suffixes, float literals.
				{"10", 0x10ull},
				{"0x10", 0x10ull},
				{"0X10", 0x10ull},
				{"$10", 0x10ull},
				{"10h", 0x10ull},
				{"17o", 15ull},
				{"0o17", 15ull},
				{"101b", 0x101Bull},
				{"abc", 0xABCull},
				{"1.5", FloatBits(1.5f)},
				{"1.2.3", std::string("Invalid number \"1.2.3\".")},
				{"12g", std::string("Invalid number \"12g\".")},
				{"ffffffffffffffff1", 0xFFFFFFFFFFFFFFF1ull},
				// Signs and precedence.
				{"-1", ~0ull},
				{"3 - -1", 4ull},
				{"+5", 5ull},
				{"2+3*4", 14ull},
				{"(2+3)*4", 20ull},
				{"8-2-1", 5ull},
				{"1<<4|1", 0x11ull},
				{"1 << 41", 2ull},
				{"80 >> 4", 8ull},
				{"~0", ~0ull},
				{"!0", 1ull},
				{"!5", 0ull},
				{"-1 > 1", 1ull},
				{"2 >= 3", 0ull},
				{"2 <= 2", 1ull},
				{"2 < 2", 0ull},
				{"1 == 1", 1ull},
				{"1 != 1", 0ull},
				{"6 & 3", 2ull},
				{"6 ^ 3", 5ull},
				{"6 | 3", 7ull},
				{"7 && 0", 0ull},
				{"7 || 0", 1ull},
				{"1 + 2 == 3 && 4", 1ull},
				{"11 % 4", 1ull},
				{"11 / 4", 4ull},
				// The conditional.
				{"1 ? 2 : 3", 2ull},
				{"0 ? 2 : 3", 3ull},
				{"1 : 2", std::string("Invalid tertiary operator.")},
				{"1 ? 2", std::string(UNTOUCHED)},
				// Memory reads with and without a size.
				{"[sp]", 0x11223344ull},
				{"[sp+4, 2]", 0xCCDDull},
				{"[sp+4, 1]", 0xDDull},
				{"[sp, 8]", 0xAABBCCDD11223344ull},
				{"[sp, 3]", std::string("Invalid memory access size 3.")},
				{"[sp, 16]", std::string("Invalid memory access size 22.")},
				{"[1, 4]", std::string("Invalid memory access (unaligned).")},
				{"[20000]", 0xFFFFFFFFull},
				{"1, 2", std::string("Invalid memsize operator.")},
				// Every other message.
				{"5/0", std::string("Division by zero.")},
				{"5%0", std::string("Modulo by zero.")},
				{"(1", std::string("Parenthesis not closed.")},
				{"1)", std::string("Closing parenthesis without opening one.")},
				{"1]", std::string("Closing bracket without opening one.")},
				{"1 2", std::string("Invalid expression (Too many constants?)")},
				{"", std::string("Invalid expression (Too many constants?)")},
				{"#", std::string("Invalid operator at \"#\".")},
				{"1 + #x", std::string("Invalid operator at \"#x\".")},
				{"*", std::string("Not enough arguments.")},
				{"nosuch_symbol", std::string("Invalid symbol \"nosuch_symbol\".")},
				{token254, hex254},
				{token255, std::string("Token too long.")},
				// Registers in either case.
				{"R4", A0_VALUE},
				{"r4", A0_VALUE},
				{"a0", A0_VALUE},
				{"A0", A0_VALUE},
				{"sp", STACK},
				{"zero", 0ull},
				// "f5" is a float register and turns float mode on; "f05" is a plain number.
				{"f5", FloatBits(F5_VALUE)},
				{"f05", 0xF05ull},
				{"f5 * 2.0", FloatBits(5.0f)},
				{"f5 + 1.5", FloatBits(4.0f)},
				{"f5 - 0.5", FloatBits(2.0f)},
				{"f5 / 2.0", FloatBits(1.25f)},
				{"-f5", FloatBits(-F5_VALUE)},
				{"-1.5", FloatBits(-1.5f)},
				{"f5 > 1.0", 1ull},
				{"f5 < 1.0", 0ull},
				{"f5 == 2.5", 1ull},
				{"f5 != 2.5", 0ull},
				{"1.0 >= 1.0", 1ull},
				{"1.0 <= 0.5", 0ull},
				{"f5 > 1.0 && a0", 1ull},
				// The bitwise operators work on the raw words in float mode.
				{"1.0 | 1", FloatBits(1.0f) | 1},
				{"2.0 / 0", std::string("Division by zero.")},
				{"2.0 / 0.0", std::string("Division by zero.")},
			};

			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.text);
				// The CPU and the functions object are rebuilt for each case, so nothing carries
				// over from an earlier expression.
				FakeDebugInterface cpu;
				SetUpCpu(cpu);
				MipsExpressionFunctions functions(cpu, nullptr, true);
				std::uint64_t value = 0;
				std::string error = UNTOUCHED;
				const bool ok = EvaluateExpressionString(c.text, functions, value, error);
				if (std::holds_alternative<std::uint64_t>(c.expected))
				{
					EXPECT_TRUE(ok) << error;
					EXPECT_EQ(value, std::get<std::uint64_t>(c.expected));
				}
				else
				{
					EXPECT_FALSE(ok);
					EXPECT_EQ(error, std::get<std::string>(c.expected));
				}
			}
		}

		TEST(ExpressionParser, CompiledItemsAndRegisterNames)
		{
			FakeDebugInterface cpu;
			MipsExpressionFunctions functions(cpu, nullptr, false);
			// Starts with a stale item to show that compiling replaces the list and does not
			// append to it.
			PostfixExpression out = {{PostfixItemKind::Number, 99}};
			std::string error;
			ASSERT_TRUE(CompileInfixToPostfix("[sp+4, 2]", functions, out, error)) << error;
			// Operands come before their operators: sp and 4 are added to form the address, then 2
			// is attached as the size, and the read comes last. The register stays a reference, to
			// be looked up at evaluation.
			const PostfixExpression expected = {{PostfixItemKind::Reference, 29}, {PostfixItemKind::Number, 4},
				{PostfixItemKind::Operator, EXOP_ADD}, {PostfixItemKind::Number, 2}, {PostfixItemKind::Operator, EXOP_MEMSIZE},
				{PostfixItemKind::Operator, EXOP_MEM}};
			EXPECT_EQ(out, expected);
			// Empty text compiles to an empty list without an error. It is evaluation that rejects
			// it, as the table in the previous test shows.
			ASSERT_TRUE(CompileInfixToPostfix("", functions, out, error));
			EXPECT_TRUE(out.empty());

			struct NameCase
			{
				const char* name;
				// Empty when the name must not be taken as a register.
				std::optional<std::uint64_t> reference;
			};
			// General registers use 0 to 31, with pc, hi and lo after them, and float registers
			// start at 0x4000, so "f31" is 0x401F. A leading zero is refused, which leaves "f05"
			// to be read as a number.
			const NameCase names[] = {{"r31", 31}, {"RA", 31}, {"f31", 0x4000 + 31}, {"F0", 0x4000}, {"f05", std::nullopt},
				{"r32", std::nullopt}, {"PC", 32}, {"hi", 33}, {"Lo", 34}, {"target", 0x800}, {"LOAD", 0x2000},
				{"store", 0x1000}, {"fp", 30}, {"s8", std::nullopt}};
			for (const NameCase& n : names)
			{
				SCOPED_TRACE(n.name);
				std::uint64_t reference = 0;
				EXPECT_EQ(functions.ParseRegisterName(n.name, reference), n.reference.has_value());
				if (n.reference)
				{
					EXPECT_EQ(reference, *n.reference);
				}
			}
			EXPECT_EQ(functions.ReferenceKind(0x4005), ExpressionType::Float);
			EXPECT_EQ(functions.ReferenceKind(5), ExpressionType::Int);
			// A reference that matches no register reads as all ones.
			EXPECT_EQ(functions.ReferenceValue(0x7777), ~0ull);
		}

		// Functions, globals and labels of one database; "_Z3fooi" is only the raw name of "foo".
		void FillSymbols(ccc::SymbolDatabase& db)
		{
			const ccc::SymbolHandle<ccc::SymbolSource> source = *db.source_for_name("Test");
			// A failed ASSERT returns from this helper only, and the calling test carries on.
			ASSERT_TRUE(db.functions.add("main", 0x100, source, nullptr).success());
			ccc::Function* foo = *db.functions.add("foo", 0x140, source, nullptr);
			foo->raw_name = "_Z3fooi";
			// Two functions share this name. The lookup is expected to give 0x200, which is both
			// the first added and the lower address.
			ASSERT_TRUE(db.functions.add("twice", 0x200, source, nullptr).success());
			ASSERT_TRUE(db.functions.add("twice", 0x300, source, nullptr).success());
			// A function without an address must not hide the global variable of the same name, so
			// "floating" resolves to 0x400.
			ASSERT_TRUE(db.functions.add("floating", ccc::NO_ADDRESS, source, nullptr).success());
			ASSERT_TRUE(db.global_variables.add("floating", 0x400, source, nullptr).success());
			ASSERT_TRUE(db.global_variables.add("counter", 0x500, source, nullptr).success());
			ASSERT_TRUE(db.labels.add("loop", 0x600, source, nullptr).success());
			// The only symbol of this name has no address, so looking it up must fail as if it did
			// not exist.
			ASSERT_TRUE(db.labels.add("nowhere", ccc::NO_ADDRESS, source, nullptr).success());
		}

		// Each text is evaluated twice, once with a database passed in and once through the CPU's
		// guardian, and both routes must agree.
		TEST(ExpressionParser, SymbolsResolveByEffectiveNameWithAndWithoutADatabasePointer)
		{
			struct SymbolCase
			{
				const char* text;
				std::optional<std::uint64_t> value;
			};
			const SymbolCase cases[] = {
				{"main", 0x100},
				{"main + 8", 0x108},
				{"_Z3fooi", 0x140},
				{"foo", 0x140},
				{"twice", 0x200},
				{"floating", 0x400},
				{"counter", 0x500},
				{"loop", 0x600},
				{"nowhere", std::nullopt},
			};

			FakeDebugInterface cpu;
			ccc::SymbolDatabase db;
			FillSymbols(db);
			// The guardian owns a separate database, so it needs the same symbols, added while
			// exclusive access is held.
			cpu.GetSymbolGuardian().WithExclusiveAccess([](ccc::SymbolDatabase& guarded) { FillSymbols(guarded); });

			for (const SymbolCase& c : cases)
			{
				SCOPED_TRACE(c.text);
				std::uint64_t direct = 0;
				std::string error;
				MipsExpressionFunctions withDatabase(cpu, &db, true);
				const bool directOk = EvaluateExpressionString(c.text, withDatabase, direct, error);

				PostfixExpression compiled;
				std::uint64_t guarded = 0;
				// Only the CPU is passed here, so the symbols have to come from its guardian. If
				// compiling fails, evaluation is skipped and the compile error is kept.
				const bool guardedOk = DebugInterface::CompileExpression(cpu, c.text, compiled, error) &&
									   DebugInterface::EvaluateCompiledExpression(cpu, compiled, guarded, error);
				EXPECT_EQ(directOk, c.value.has_value());
				EXPECT_EQ(guardedOk, c.value.has_value());
				if (c.value)
				{
					EXPECT_EQ(direct, *c.value);
					EXPECT_EQ(guarded, *c.value);
				}
				else
				{
					// Both routes share this string, and the guarded one runs last.
					EXPECT_EQ(error, "Invalid symbol \"" + std::string(c.text) + "\".");
				}
			}
		}

		// "target" is the address accessed by the instruction at the pc, "load" is that address
		// only for a load, and "store" only for a store. Whatever does not apply is 0.
		TEST(ExpressionParser, TargetLoadAndStoreFollowTheInstructionAtThePc)
		{
			constexpr std::uint32_t CODE = 0x2000;
			MipsAssembler a(CODE);
			// One load, one store and one instruction without a memory access, at CODE, CODE + 4
			// and CODE + 8.
			a.lw(t0, 8, sp);
			a.sw(t0, -4, sp);
			a.addiu(t0, t0, 1);
			const MipsProgram program = a.Finish();

			FakeDebugInterface cpu;
			SetUpCpu(cpu);
			const std::vector<std::uint8_t>& bytes = program.segments[0].bytes;
			// The words must be in the fake CPU's memory at the address they were assembled for,
			// because the references decode whatever the pc points to.
			ASSERT_TRUE(cpu.WriteBytes(CODE, bytes.data(), static_cast<std::uint32_t>(bytes.size())));

			struct AccessCase
			{
				std::uint32_t pc;
				std::uint64_t target;
				std::uint64_t load;
				std::uint64_t store;
			};
			// With sp at 0x1000, the load reaches 0x1008 and the store, with its negative offset,
			// 0xFFC.
			const AccessCase cases[] = {
				{CODE, STACK + 8, STACK + 8, 0},
				{CODE + 4, STACK - 4, 0, STACK - 4},
				{CODE + 8, 0, 0, 0},
			};
			for (const AccessCase& c : cases)
			{
				SCOPED_TRACE(c.pc);
				cpu.SetPC(c.pc);
				MipsExpressionFunctions functions(cpu, nullptr, false);
				std::uint64_t value = 0;
				std::string error;
				ASSERT_TRUE(EvaluateExpressionString("target", functions, value, error));
				EXPECT_EQ(value, c.target);
				ASSERT_TRUE(EvaluateExpressionString("load", functions, value, error));
				EXPECT_EQ(value, c.load);
				ASSERT_TRUE(EvaluateExpressionString("store", functions, value, error));
				EXPECT_EQ(value, c.store);
			}
		}

		TEST(ExpressionParser, NumberTokensInEveryBase)
		{
			struct NumberCase
			{
				const char* token;
				// The base used when the token has no prefix or suffix of its own.
				std::int32_t base;
				std::optional<std::uint64_t> value;
			};
			// In base 10 the b of "101b" is no digit, so it acts as the binary suffix and gives 5.
			// A bare "$" or "0x" counts as zero. "12" fails in base 7 although its digits would
			// fit, and "8" and "0o8" fail because 8 is not an octal digit.
			const NumberCase cases[] = {
				{"101b", 10, 5},
				{"101", 2, 5},
				{"777", 8, 0x1FF},
				{"99", 10, 99},
				{"12", 7, std::nullopt},
				{"8", 8, std::nullopt},
				{"$", 16, 0},
				{"0x", 10, 0},
				{"0o8", 16, std::nullopt},
				{"FFh", 10, 0xFF},
			};
			for (const NumberCase& c : cases)
			{
				SCOPED_TRACE(c.token);
				std::uint64_t value = 0;
				EXPECT_EQ(ParseNumberToken(c.token, c.base, value), c.value.has_value());
				if (c.value)
				{
					EXPECT_EQ(value, *c.value);
				}
			}
			std::uint64_t value = 0;
			// The last argument limits parsing to the first two characters, so the invalid "zz" is
			// not reached.
			ASSERT_TRUE(ParseNumberToken("12zz", 16, value, 2));
			EXPECT_EQ(value, 0x12u);
		}
	} // namespace
} // namespace kvex::test
