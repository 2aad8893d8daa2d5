// Debugger expressions are typed by the user (breakpoint conditions, log formats, importer
// ranges): any text is compiled and evaluated against a fake CPU and a small symbol database,
// once with the database handed over and once through the CPU's symbol guardian, and expanded as
// a log format. Besides running clean under the sanitizers, the two paths must agree and the
// results must be repeatable.
#include "FakeDebugInterface.h"

#include "core/Debugger/Breakpoints.h"
#include "core/Debugger/ExpressionParser.h"
#include "core/Debugger/MipsExpressionFunctions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_expression: broken promise: %s\n", what);
			std::abort();
		}
	}

	// Fills both the fake CPU's guardian and the standalone database, so the two paths resolve the
	// same names to the same addresses. A symbol added to only one of them would break the
	// comparisons between the paths.
	void FillSymbols(ccc::SymbolDatabase& db)
	{
		const ccc::SymbolHandle<ccc::SymbolSource> source = *db.source_for_name("Fuzz");
		(void)db.functions.add("main", 0x100, source, nullptr);
		(void)db.global_variables.add("counter", 0x204, source, nullptr);
		(void)db.labels.add("loop", 0x300, source, nullptr);
	}

	kvex::test::FakeDebugInterface& Cpu()
	{
		// Built on the first call and kept for the whole run, so each input meets the same
		// registers, memory and symbols.
		static kvex::test::FakeDebugInterface* cpu = [] {
			auto* fake = new kvex::test::FakeDebugInterface;
			fake->SetGpr(29, 0x1000);
			fake->SetGpr(4, 7);
			fake->SetFpr(5, 2.5f);
			// This word sits at the address held by both register 29 and the PC, so a text that
			// reads memory through either finds a known value.
			fake->Poke32(0x1000, 0x8FA80008);
			fake->SetPC(0x1000);
			fake->MarkInvalid(0x8000, 0x9000);
			fake->GetSymbolGuardian().WithExclusiveAccess([](ccc::SymbolDatabase& db) { FillSymbols(db); });
			return fake;
		}();
		return *cpu;
	}

	const ccc::SymbolDatabase& Database()
	{
		static ccc::SymbolDatabase* db = [] {
			auto* database = new ccc::SymbolDatabase;
			FillSymbols(*database);
			return database;
		}();
		return *db;
	}

	// What one run leaves behind; error is shared by both steps, since evaluation follows only a
	// successful compile.
	struct Outcome
	{
		bool compiled;
		bool evaluated;
		std::uint64_t value;
		std::string error;
		PostfixExpression expression;
	};

	Outcome Run(std::string_view text, IExpressionFunctions& functions)
	{
		// The fixed start values matter: when compilation fails, value stays 0 and evaluated stays
		// false, so two failed runs still compare equal.
		Outcome o{false, false, 0, {}, {}};
		o.compiled = CompileInfixToPostfix(text, functions, o.expression, o.error);
		if (o.compiled)
			o.evaluated = EvaluatePostfix(o.expression, functions, o.value, o.error);
		return o;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// An empty input may come with a null pointer, so the view then points at a literal. The text
	// has no terminator; only its length bounds it.
	const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);
	kvex::test::FakeDebugInterface& cpu = Cpu();

	MipsExpressionFunctions direct(cpu, &Database(), true);
	const Outcome first = Run(text, direct);
	// Reuses the same functions object, so state left over from the first run would show up as a
	// difference.
	const Outcome again = Run(text, direct);
	Require(first.compiled == again.compiled && first.evaluated == again.evaluated && first.value == again.value &&
				first.error == again.error,
		"the same text gives the same result");
	if (!first.compiled)
		Require(!first.error.empty(), "a failed compile says why");

	PostfixExpression guarded;
	std::string error;
	const bool compiled = DebugInterface::CompileExpression(cpu, text, guarded, error);
	Require(compiled == first.compiled, "the database and the guardian compile alike");
	if (compiled)
	{
		// Equal items mean that a later difference in value comes from evaluation, not from
		// compilation.
		Require(guarded == first.expression, "the database and the guardian give the same items");
		std::uint64_t value = 0;
		const bool evaluated = DebugInterface::EvaluateCompiledExpression(cpu, guarded, value, error);
		Require(evaluated == first.evaluated, "both evaluations succeed alike");
		// After a failed evaluation the value is not compared, only the failure itself.
		if (evaluated)
			Require(value == first.value, "both evaluations give one value");
	}

	// The raw text is expanded even when it did not compile as an expression, because a log format
	// is a different syntax around expressions.
	const std::string line = Breakpoints::ExpandLogFormat(cpu, text);
	Require(line == Breakpoints::ExpandLogFormat(cpu, text), "a log format expands the same way twice");
	return 0;
}
