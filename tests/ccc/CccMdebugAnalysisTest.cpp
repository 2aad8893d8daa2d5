/*
 * Feeds hand-made debug symbols to two stages of the importer and checks what comes out. The first
 * stage joins and parses one file's raw symbols into records, and the tests read back the record
 * kinds, the marks on them, the flags and the warnings. The second is a state machine that turns
 * records into functions, variables and data types; AnalyserRig holds the database, type map and
 * records it works on. Calls to it follow the order of a symbol table: a function opens, its
 * parameters, locals and blocks come next, then its text end, with finish_analysis last.
 */
#include "ccc/mdebug_analysis.h"
#include "ccc/mdebug_symbols.h"

#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CccWarningCapture;
	using kvex::test::MessageOf;

	// The stab code travels inside the index, as an offset from STABS_INDEX_BASE. Symbol type and
	// storage class keep their defaults, so a test that needs those must set them itself.
	ccc::MdebugSymbol StabSymbol(ccc::StabsCode code, const char* text, std::int32_t value = 0)
	{
		ccc::MdebugSymbol symbol;
		symbol.index = ccc::STABS_INDEX_BASE + code;
		symbol.string = text;
		symbol.value = value;
		return symbol;
	}

	// Leaves the index at its default, which is what makes the collector report a PLAIN record
	// where StabSymbol would give a stab.
	ccc::MdebugSymbol Plain(std::uint32_t symbol_type, const char* text, std::int32_t value = 0)
	{
		ccc::MdebugSymbol symbol;
		symbol.symbol_type = symbol_type;
		symbol.storage_class = ccc::SC_TEXT;
		symbol.string = text;
		symbol.value = value;
		return symbol;
	}

	// The records' raw pointers point into this file's symbols, so a test that looks at raw must
	// keep the returned file in a variable for as long as it uses the records.
	ccc::MdebugFile FileOf(std::vector<ccc::MdebugSymbol> symbols)
	{
		ccc::MdebugFile file;
		file.symbols = std::move(symbols);
		return file;
	}

	// The enum value is the index into the table, so the names must stay in the enum's order, and
	// a new kind needs its name at the matching position.
	const char* KindName(ccc::ParsedSymbolKind kind)
	{
		static const char* const NAMES[] = {"STABS", "SO", "SOL", "LBRAC", "RBRAC", "FUNCTION_END", "PLAIN"};
		return NAMES[static_cast<int>(kind)];
	}

	// Turning kinds into strings lets one comparison check both their number and their order, and
	// a failure prints names instead of enum values.
	std::vector<std::string> Kinds(const std::vector<ccc::ParsedSymbol>& records)
	{
		std::vector<std::string> kinds;
		for (const ccc::ParsedSymbol& record : records)
			kinds.push_back(KindName(record.kind));
		return kinds;
	}
} // namespace

TEST(CccMdebugSymbols, ContinuedTextsJoinIntoOneRecord)
{
	// The first text ends in one backslash, so it waits for more. The N_SLINE between the halves
	// does not break the wait, and the second N_LSYM completes it to
	// "foo:t(0,1)=s4x:(0,2),0,32;;". Of the fifteen symbols seven give records: the empty N_GSYM,
	// N_OPT, N_BINCL, N_EINCL and N_STAB vanish silently, while N_SLINE and N_LENG vanish with a
	// warning.
	const ccc::MdebugFile file = FileOf({StabSymbol(ccc::N_LSYM, "foo:t(0,1)=s4x:(0,2),0,32;\\"), StabSymbol(ccc::N_SLINE, "line"),
		StabSymbol(ccc::N_LSYM, ";"), StabSymbol(ccc::N_FUN, ""), StabSymbol(ccc::N_GSYM, ""), Plain(ccc::SYMBOL_TYPE_PROC, "f"),
		StabSymbol(ccc::N_SO, "a.c"), StabSymbol(ccc::N_SOL, "b.h"), StabSymbol(ccc::N_LBRAC, ""), StabSymbol(ccc::N_RBRAC, ""),
		StabSymbol(ccc::N_OPT, "gcc2_compiled."), StabSymbol(ccc::N_BINCL, "x.h"), StabSymbol(ccc::N_EINCL, ""), StabSymbol(ccc::N_STAB, "@stabs"),
		StabSymbol(ccc::N_LENG, "len")});
	CccWarningCapture warnings;
	std::uint32_t flags = 0;
	ccc::Outcome<std::vector<ccc::ParsedSymbol>> records = ccc::collect_parsed_symbols(file, flags);
	ASSERT_TRUE(records.success()) << MessageOf(records);
	EXPECT_EQ(Kinds(*records),
		(std::vector<std::string>{"STABS", "FUNCTION_END", "PLAIN", "SO", "SOL", "LBRAC", "RBRAC"}));
	const ccc::ParsedSymbol& joined = (*records)[0];
	// A joined record points at the symbol that completed the text, here index 2, not at index 0
	// where the text began.
	EXPECT_EQ(joined.raw, &file.symbols[2]);
	EXPECT_EQ(joined.stabs.name, "foo");
	EXPECT_EQ(joined.stabs.descriptor, 't');
	const auto& s = joined.stabs.type->as<ccc::StabsStructType>();
	ASSERT_EQ(s.fields.size(), 1u);
	EXPECT_EQ(s.fields[0].name, "x");
	// With nothing pending, an empty N_FUN is the mark of a function's end rather than a
	// definition.
	EXPECT_EQ((*records)[1].raw, &file.symbols[3]);
	EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{"Unhandled N_SLINE symbol: line", "Unhandled N_LENG symbol: len"}));

	// The same empty symbols that are harmless above become errors while a text waits for its
	// second half.
	for (const ccc::StabsCode code : {ccc::N_FUN, ccc::N_GSYM})
	{
		const ccc::MdebugFile pending = FileOf({StabSymbol(ccc::N_LSYM, "a:t1=\\"), StabSymbol(code, "")});
		EXPECT_EQ(MessageOf(ccc::collect_parsed_symbols(pending, flags)), "Invalid STABS continuation.");
	}
	// A continuation still pending at the end is dropped.
	const ccc::MdebugFile dangling = FileOf({StabSymbol(ccc::N_LSYM, "a:t1=\\")});
	EXPECT_TRUE(ccc::collect_parsed_symbols(dangling, flags)->empty());
}

TEST(CccMdebugSymbols, ParseProblems)
{
	const std::string truncated = ccc::STABS_TRUNCATED_ERROR_MESSAGE;
	{
		SCOPED_TRACE("leftovers");
		// The type number 2 ends at the first letter, so "y" parses completely and "junk" is left
		// over. That is a problem the flags decide about, not a parse failure.
		const ccc::MdebugFile file = FileOf({StabSymbol(ccc::N_LSYM, "y:t1=2junk")});
		// The flags need a variable of their own because the collector may change them, as the
		// truncation case below shows.
		std::uint32_t strict = ccc::FAIL_ON_PARSE_PROBLEMS;
		EXPECT_EQ(MessageOf(ccc::collect_parsed_symbols(file, strict)), "Unknown data 'junk' at the end of the 'y' stab.");
		CccWarningCapture warnings;
		std::uint32_t lenient = 0;
		ccc::Outcome<std::vector<ccc::ParsedSymbol>> records = ccc::collect_parsed_symbols(file, lenient);
		ASSERT_TRUE(records.success());
		EXPECT_EQ(records->size(), 1u);
		EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{"Unknown data 'junk' at the end of the 'y' stab."}));
	}
	{
		SCOPED_TRACE("truncation clears the strict flag for the rest of the file");
		// "x" has no colon and so counts as cut off. It gives a warning and no record, and it
		// clears FAIL_ON_PARSE_PROBLEMS; the leftovers in "y", which would have failed the strict
		// run above, then merely warn.
		const ccc::MdebugFile file = FileOf({StabSymbol(ccc::N_LSYM, "x"), StabSymbol(ccc::N_LSYM, "y:t1=2junk")});
		CccWarningCapture warnings;
		std::uint32_t flags = ccc::FAIL_ON_PARSE_PROBLEMS | ccc::DROP_ADDRESSLESS_FUNCTIONS;
		ccc::Outcome<std::vector<ccc::ParsedSymbol>> records = ccc::collect_parsed_symbols(file, flags);
		ASSERT_TRUE(records.success()) << MessageOf(records);
		EXPECT_EQ(records->size(), 1u);
		// The strict bit alone is cleared. The other import flag must survive, since the caller
		// goes on using the same variable.
		EXPECT_EQ(flags, static_cast<std::uint32_t>(ccc::DROP_ADDRESSLESS_FUNCTIONS));
		EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{truncated + " Symbol string: x",
										   "Unknown data 'junk' at the end of the 'y' stab."}));
		// The next file starts from the import's own flags again.
		std::uint32_t next = ccc::FAIL_ON_PARSE_PROBLEMS;
		EXPECT_FALSE(ccc::collect_parsed_symbols(FileOf({StabSymbol(ccc::N_LSYM, "y:t1=2junk")}), next).success());
	}
	{
		SCOPED_TRACE("other parse failures");
		std::uint32_t flags = 0;
		// Failures other than truncation and leftovers stop the collection even with no flags set.
		EXPECT_EQ(MessageOf(ccc::collect_parsed_symbols(FileOf({StabSymbol(ccc::N_LSYM, "x:Q1")}), flags)),
			"Invalid symbol descriptor 'Q'. Symbol string: x:Q1");
		// The message quotes the joined text "a:t1=Y", not the half that failed, and gives the
		// character's code in hexadecimal: 'Y' is 0x59.
		EXPECT_EQ(MessageOf(ccc::collect_parsed_symbols(FileOf({StabSymbol(ccc::N_LSYM, "a:t1=\\"), StabSymbol(ccc::N_LSYM, "Y")}), flags)),
			"Invalid type descriptor 'Y' (59). Symbol string: a:t1=Y");
	}
}

TEST(CccMdebugSymbols, DuplicateAndTypedefMarking)
{
	// A definition is a duplicate when it repeats a known type under the same name: the second foo
	// is one, while other:t(1,5) has the same number but another name and is not. The nameless
	// struct (0,3) takes the name of the typedef that follows it, which turns point into its
	// duplicate. The later typedef also marks same:T(0,7) as a typedef, although T by itself does
	// not, as s shows.
	const ccc::MdebugFile file = FileOf({
		StabSymbol(ccc::N_LSYM, "foo:t(1,5)=s4;;"),
		StabSymbol(ccc::N_LSYM, "foo:t(1,5)"),
		StabSymbol(ccc::N_LSYM, " :T(0,3)=s4x:(0,1),0,32;;"),
		StabSymbol(ccc::N_LSYM, "point:t(0,4)=(0,3)"),
		StabSymbol(ccc::N_LSYM, "e:t2=eA:0,;"),
		StabSymbol(ccc::N_LSYM, "s:T3=s4;;"),
		StabSymbol(ccc::N_LSYM, "i:t4=r4;0;1;"),
		StabSymbol(ccc::N_LSYM, "other:t(1,5)"),
		StabSymbol(ccc::N_LSYM, "same:T(0,7)=s4;;"),
		StabSymbol(ccc::N_LSYM, "same:t(0,8)=(0,7)"),
		StabSymbol(ccc::N_GSYM, "g:G(1,5)"),
		// Declared forward by a global before its definition: the definition is the type's.
		StabSymbol(ccc::N_GSYM, "v:G(2,1)=xsVec:"),
		StabSymbol(ccc::N_LSYM, "Vec:T(2,1)=s4;;"),
		StabSymbol(ccc::N_LSYM, "Vec:t(2,1)"),
	});
	std::uint32_t flags = 0;
	ccc::Outcome<std::vector<ccc::ParsedSymbol>> records = ccc::collect_parsed_symbols(file, flags);
	ASSERT_TRUE(records.success()) << MessageOf(records);
	struct Expected
	{
		const char* name;
		bool duplicate;
		bool as_typedef;
	};
	// One row for each input, in input order: duplicates are marked and stay in the list. The
	// third row reads "point" although its text had a blank name. The enum e is no typedef despite
	// its t descriptor, while the struct foo and the range i are.
	const Expected expected[] = {{"foo", false, true}, {"foo", true, true}, {"point", false, true}, {"point", true, true},
		{"e", false, false}, {"s", false, false}, {"i", false, true}, {"other", false, true}, {"same", false, true},
		{"same", true, true}, {"g", false, false}, {"v", false, false}, {"Vec", false, false}, {"Vec", true, true}};
	// The loop below indexes the records by the size of the expected table, so a shorter result
	// has to stop the test here.
	ASSERT_EQ(records->size(), std::size(expected));
	for (std::size_t i = 0; i < std::size(expected); i++)
	{
		EXPECT_EQ((*records)[i].stabs.name, expected[i].name) << i;
		EXPECT_EQ((*records)[i].duplicate, expected[i].duplicate) << i;
		EXPECT_EQ((*records)[i].as_typedef, expected[i].as_typedef) << i;
	}
}

namespace
{
	// An analyser over a database with one source file at 0x1000; types are parsed from texts
	// and entered into the file's map as the importer does.
	class AnalyserRig
	{
	public:
		explicit AnalyserRig(std::uint32_t flags = 0)
			: m_build(m_database, "MIPS Debug Symbol Table")
		{
			// A null layout means function addresses are not checked against an ELF, so tests
			// built this way may place functions anywhere.
			Start(flags, nullptr);
		}
		// With the ELF's text layout, and, as an ELF import has it, in a module without an address.
		explicit AnalyserRig(const ccc::ElfTextLayout& layout)
			: m_build(m_database, "MIPS Debug Symbol Table")
		{
			// The module has to be set before Start, because Start takes the origin from the
			// builder.
			m_build.InModule(m_build.Module("game.elf"));
			Start(0, &layout);
		}

		ccc::LocalSymbolTableAnalyser& Analyser() { return *m_analyser; }
		ccc::SymbolDatabase& Database() { return m_database; }
		// Start adds the source file before a test can add another, so it is the one at index 0.
		ccc::SourceFile& File() { return m_database.source_files.symbol_at(0); }

		// A parsed record kept alive for the rig's life.
		const ccc::ParsedSymbol& Record(const char* text, bool as_typedef = false)
		{
			// Parses the text inside a record already in the deque, then enters the numbered types
			// it defines into the map. Texts must therefore be given in order of dependence:
			// "int:t(0,1)=..." before "f:F(0,1)", which refers to that number.
			ccc::ParsedSymbol& record = m_records.emplace_back();
			record.kind = ccc::ParsedSymbolKind::STABS_DEFINITION;
			const char* cursor = text;
			ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
			EXPECT_TRUE(symbol.success()) << text;
			record.stabs = std::move(*symbol);
			record.as_typedef = as_typedef;
			record.stabs.type->enumerate_numbered_types(m_types);
			return record;
		}
		// The returned reference stays good for the rig's life, because the record that owns the
		// type is never removed.
		const ccc::StabsType& Type(const char* text) { return *Record(text).stabs.type; }

		// Gives the first function of that name, or null. Tests with two functions of one name
		// cannot tell them apart with it.
		const ccc::Function* Function(const char* name)
		{
			for (const ccc::Function& function : m_database.functions)
			{
				if (function.name() == name)
					return &function;
			}
			return nullptr;
		}
		template <typename Kind>
		const Kind* Named(const ccc::SymbolKindList<Kind>& list, const char* name)
		{
			for (const Kind& symbol : list)
			{
				if (symbol.name() == name)
					return &symbol;
			}
			return nullptr;
		}

	private:
		void Start(std::uint32_t flags, const ccc::ElfTextLayout* layout)
		{
			// The full path is what error texts quote, while recorded_path is the shorter form a
			// compiler wrote. The address 0x1000 is the base that block offsets are added to.
			ccc::SourceFile* file = *m_database.source_files.add("/src/a.c", 0x1000, m_build.Source(), nullptr);
			file->recorded_path = "a.c";
			// Origin and state are filled in before the analyser is made, since it receives both
			// in its constructor.
			m_origin = m_build.Origin();
			m_state.file_handle = file->handle();
			m_state.stabs_types = &m_types;
			m_state.importer_flags = flags;
			m_analyser = std::make_unique<ccc::LocalSymbolTableAnalyser>(m_database, m_origin, flags, m_demangler, m_state,
				*file, layout);
		}

		// The order of the members matters. m_build is constructed from m_database and so must
		// follow it, and m_analyser comes last so that it is destroyed before the database, types
		// and records it was given.
		ccc::SymbolDatabase m_database;
		kvex::test::CccDatabaseBuilder m_build;
		ccc::SymbolOrigin m_origin;
		ccc::DemanglerFunctions m_demangler;
		ccc::StabsTypeMap m_types;
		ccc::StabsToAstState m_state;
		// A deque keeps references to its elements valid when more are added at the end. With a
		// vector, a type handed out earlier could dangle after the next Record call.
		std::deque<ccc::ParsedSymbol> m_records;
		std::unique_ptr<ccc::LocalSymbolTableAnalyser> m_analyser;
	};

	// Sets the frame size and leaves the other fields of the descriptor at their defaults.
	ccc::MdebugProcedureDescriptor Frame(std::int32_t size)
	{
		ccc::MdebugProcedureDescriptor pd;
		pd.frame_size = size;
		return pd;
	}
} // namespace

TEST(CccMdebugAnalysis, AFunctionFromProcToItsEnd)
{
	AnalyserRig rig;
	// Type (0,1) must be in the map before the function's F text names it as the return type.
	rig.Type("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	auto& a = rig.Analyser();
	// The procedure symbol opens the function and brings the address and the frame size; the F
	// definition that follows adds the return type to the same function.
	ASSERT_TRUE(a.on_procedure("f", 0x100, Frame(32), false).success());
	EXPECT_EQ(a.state(), ccc::LocalSymbolTableAnalyser::State::INSIDE_FUNCTION);
	ASSERT_TRUE(a.on_function("f", rig.Type("f:F(0,1)"), 0x100).success());
	// For a text end the value is the size of the function, not an address: 0x40 bytes from 0x100.
	ASSERT_TRUE(a.on_text_end("f", 0x40).success());
	EXPECT_EQ(a.state(), ccc::LocalSymbolTableAnalyser::State::AFTER_TEXT_END);
	ASSERT_TRUE(a.on_function_end().success());
	EXPECT_EQ(a.state(), ccc::LocalSymbolTableAnalyser::State::OUTSIDE_FUNCTION);
	ASSERT_TRUE(a.finish_analysis().success());

	ASSERT_EQ(rig.Database().functions.size(), 1);
	const ccc::Function& f = rig.Database().functions.symbol_at(0);
	EXPECT_EQ(f.address(), 0x100u);
	EXPECT_EQ(f.size(), 0x40u);
	EXPECT_EQ(f.frame_size, 32);
	ASSERT_NE(f.type(), nullptr);
	// The return type stays a reference by name to int; the definition is not copied into the
	// function.
	EXPECT_EQ(f.type()->descriptor, ccc::ast::TYPE_NAME);
	// The lists exist although they are empty, which tells a function known to have no parameters
	// from one whose parameters are unknown.
	EXPECT_TRUE(f.parameters.has_value());
	EXPECT_TRUE(f.locals.has_value());
	EXPECT_EQ(f.source_file, rig.File().handle());
	EXPECT_EQ(rig.File().function_handles, (std::vector{f.handle()}));
}

TEST(CccMdebugAnalysis, AStaticProcOfAnotherNameClosesTheFirst)
{
	AnalyserRig rig;
	auto& a = rig.Analyser();
	// Without a procedure descriptor the frame size stays at -1, as checked below, so an unknown
	// frame differs from a frame of 0.
	ASSERT_TRUE(a.on_procedure("f", 0x100, std::nullopt, false).success());
	ASSERT_TRUE(a.on_parameter("p", rig.Type("p:p1=r1;0;255;"), true, 8, false).success());
	// A procedure of another name closes f although f never had a text end. The parameter read so
	// far must still be attached to f, not lost or moved to g.
	ASSERT_TRUE(a.on_procedure("g", 0x200, Frame(16), true).success());
	const ccc::Function* f = rig.Function("f");
	const ccc::Function* g = rig.Function("g");
	ASSERT_TRUE(f && g);
	ASSERT_TRUE(f->parameters.has_value());
	EXPECT_EQ(f->parameters->size(), 1u);
	EXPECT_EQ(f->frame_size, -1);
	EXPECT_EQ(f->storage_class, 0u);
	// The static argument of on_procedure ends up as storage class 3 on the function, against 0
	// for f.
	EXPECT_EQ(g->storage_class, 3u);
	EXPECT_EQ(g->frame_size, 16);
	// The same name again does not make a second function.
	ASSERT_TRUE(a.on_procedure("g", 0x200, std::nullopt, false).success());
	EXPECT_EQ(rig.Database().functions.size(), 2);
	// g never reached its END symbol.
	EXPECT_EQ(MessageOf(a.finish_analysis()), "Unexpected end of symbol table for '/src/a.c'.");
}

TEST(CccMdebugAnalysis, NoFunctionWhereTheElfPlacesNone)
{
	// Code from 0x100000 to 0x100200; .symtab has inlined at 0x100100 and two static functions
	// named twice at 0x100040 and 0x100080.
	ccc::ElfTextLayout layout;
	// Two checks are set up here. An address must lie in the range, and a name listed below must
	// also be at one of its listed addresses.
	layout.executable_sections = {{0x100000, 0x100200}};
	layout.function_addresses = {{"inlined", 0x100100}, {"twice", 0x100040}, {"twice", 0x100080}};
	AnalyserRig rig(layout);
	const ccc::StabsType& type = rig.Type("int:t1=r1;-2147483648;2147483647;");
	auto& a = rig.Analyser();
	CccWarningCapture capture;

	// A COMDAT function as the linker leaves it: its F value in the data, its PROC at the start
	// of the file's code. Neither makes a function, and what belongs to it is passed over.
	ASSERT_TRUE(a.on_function("inlined", rig.Type("inlined:F1"), 0x110200).success());
	// With the function refused, these calls succeed and leave nothing behind. Outside a function
	// on_parameter would be an error, so the analyser has to remember that it is passing over one.
	ASSERT_TRUE(a.on_parameter("value", type, false, 4, false).success());
	ASSERT_TRUE(a.on_lbrac(0).success());
	ASSERT_TRUE(a.local_variable("x", type, 8, '_', ccc::SC_NIL).success());
	ASSERT_TRUE(a.on_rbrac(8).success());
	// 0x100000 lies inside the code, so the range check lets it through, but the ELF lists inlined
	// at 0x100100. This is the second of the two notes expected below, with its own wording.
	ASSERT_TRUE(a.on_procedure("inlined", 0x100000, Frame(8), false).success());
	ASSERT_TRUE(a.on_label("$LM1", 0x100004, 3).success());
	ASSERT_TRUE(a.on_text_end("inlined", 0x20).success());
	ASSERT_TRUE(a.on_function_end().success());
	EXPECT_EQ(rig.Database().functions.size(), 0);
	EXPECT_EQ(rig.Database().parameter_variables.size(), 0);
	EXPECT_EQ(rig.Database().local_variables.size(), 0);
	EXPECT_EQ(capture.Notes(),
		(std::vector<std::string>{
			"Made no function 'inlined' at 0x00110200: the address lies outside the executable sections.",
			"Made no function 'inlined' at 0x00100000: the address is not where the ELF symbol table places the function."}));
	// A refused function is expected in linked programs, so it is told as a note and must not show
	// up as a warning or an error.
	EXPECT_TRUE(capture.Warnings().empty());
	EXPECT_TRUE(capture.Errors().empty());

	// Either of the places .symtab gives a name will do; so will a place inside the code for a
	// name .symtab does not have. A later value that the layout refuses does not move it.
	ASSERT_TRUE(a.on_procedure("twice", 0x100080, std::nullopt, true).success());
	// The function is already open at 0x100080, so the value 0x110200, outside the code, neither
	// moves it nor adds a note. The type and the parameter after it still belong to twice.
	ASSERT_TRUE(a.on_function("twice", rig.Type("twice:f1"), 0x110200).success());
	ASSERT_TRUE(a.on_parameter("count", type, false, 4, false).success());
	ASSERT_TRUE(a.on_text_end("twice", 0x10).success());
	// A new name closes twice, as in the test above. The layout has no entry for local, so lying
	// within 0x100000 to 0x100200 is enough.
	ASSERT_TRUE(a.on_function("local", rig.Type("local:f1"), 0x100180).success());
	ASSERT_TRUE(a.on_text_end("local", 0x40).success());
	// The text end of local is enough for a good finish; the empty function-end symbol need not
	// follow.
	ASSERT_TRUE(a.finish_analysis().success());
	const ccc::Function* twice = rig.Function("twice");
	const ccc::Function* local = rig.Function("local");
	ASSERT_TRUE(twice && local);
	EXPECT_EQ(rig.Database().functions.size(), 2);
	EXPECT_EQ(twice->address(), 0x100080u);
	EXPECT_EQ(twice->size(), 0x10u);
	ASSERT_TRUE(twice->parameters.has_value());
	EXPECT_EQ(twice->parameters->size(), 1u);
	EXPECT_EQ(local->address(), 0x100180u);
	// Still the two notes from inlined: nothing about twice or local added one.
	EXPECT_EQ(capture.Notes().size(), 2u);
}

TEST(CccMdebugAnalysis, ParametersAndLocalsNeedAFunction)
{
	AnalyserRig rig;
	auto& a = rig.Analyser();
	const ccc::StabsType& type = rig.Type("c:t1=r1;0;255;");
	// The two calls differ on purpose: a parameter outside a function is an error, while a local
	// is dropped and reported as success.
	EXPECT_EQ(MessageOf(a.on_parameter("p", type, false, 4, false)), "Parameter symbol before first func/proc symbol.");
	EXPECT_TRUE(a.local_variable("x", type, 4, '_', ccc::SC_NIL).success());
	EXPECT_EQ(rig.Database().local_variables.size(), 0);
	EXPECT_EQ(rig.Database().parameter_variables.size(), 0);
	// END and labels outside a function are dropped too.
	EXPECT_TRUE(a.on_text_end("f", 8).success());
	EXPECT_TRUE(a.on_label("$L1", 0x10, 3).success());
	EXPECT_TRUE(a.finish_analysis().success());
}

TEST(CccMdebugAnalysis, BlocksGiveLiveRanges)
{
	AnalyserRig rig;
	auto& a = rig.Analyser();
	const ccc::StabsType& type = rig.Type("c:t1=r1;0;255;");
	ASSERT_TRUE(a.on_procedure("f", 0x1000, std::nullopt, false).success());
	// Locals come before the LBRAC of their block, so x and y wait for the block opened at 8 and z
	// for the one opened at 12.
	ASSERT_TRUE(a.local_variable("x", type, 4, '_', ccc::SC_NIL).success());
	ASSERT_TRUE(a.local_variable("y", type, 5, 'r', ccc::SC_NIL).success());
	ASSERT_TRUE(a.on_lbrac(8).success());
	ASSERT_TRUE(a.local_variable("z", type, 8, '_', ccc::SC_NIL).success());
	ASSERT_TRUE(a.on_lbrac(12).success());
	// An RBRAC closes the innermost open block, so 20 ends z's block and 30 ends the one of x and
	// y.
	ASSERT_TRUE(a.on_rbrac(20).success());
	ASSERT_TRUE(a.on_rbrac(30).success());
	// Both blocks are closed by now, so a third RBRAC has no partner. The error leaves the
	// analyser usable, and the function can still be ended below.
	EXPECT_EQ(MessageOf(a.on_rbrac(40)), "RBRAC symbol without a matching LBRAC symbol.");
	// An unmatched LBRAC is dropped at the function's end.
	ASSERT_TRUE(a.on_lbrac(44).success());
	ASSERT_TRUE(a.on_text_end("f", 0x50).success());
	ASSERT_TRUE(a.on_function_end().success());

	const auto& locals = rig.Database().local_variables;
	struct Range
	{
		const char* name;
		std::uint32_t start;
		std::uint32_t end;
	};
	// Offsets are added to the file's address 0x1000. The outer block, 8 to 30, gives 0x1008 to
	// 0x101E, and the inner one, 12 to 20, gives 0x100C to 0x1014.
	for (const Range& r : {Range{"x", 0x1008, 0x101E}, Range{"y", 0x1008, 0x101E}, Range{"z", 0x100C, 0x1014}})
	{
		const ccc::LocalVariable* local = rig.Named(locals, r.name);
		ASSERT_NE(local, nullptr) << r.name;
		EXPECT_EQ(local->live_start, r.start) << r.name;
		EXPECT_EQ(local->live_end, r.end) << r.name;
		EXPECT_EQ(local->function, rig.Function("f")->handle());
	}
	// The descriptor decides what the value means: 4 is a stack offset under '_', and 5 is a
	// register number under 'r'.
	EXPECT_EQ(std::get<ccc::StackStorage>(rig.Named(locals, "x")->storage).stack_offset, 4);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(rig.Named(locals, "y")->storage).register_number, 5);
	EXPECT_EQ(rig.Function("f")->locals->size(), 3u);
}

TEST(CccMdebugAnalysis, StaticLocalsAndParameterStorage)
{
	AnalyserRig rig;
	auto& a = rig.Analyser();
	const ccc::StabsType& type = rig.Type("c:t1=r1;0;255;");
	ASSERT_TRUE(a.on_procedure("f", 0x1000, std::nullopt, false).success());
	// A static local needs a storage class that holds data; TEXT is refused, and the failed call
	// does not close the function.
	EXPECT_EQ(MessageOf(a.local_variable("t", type, 0x2000, 'V', ccc::SC_TEXT)), "Invalid static local variable location TEXT.");
	// For 'V' the value is an address and the storage class names the section. The variable's type
	// is marked static as well.
	ASSERT_TRUE(a.local_variable("s", type, 0x3000, 'V', ccc::SC_SBSS).success());
	const ccc::LocalVariable* s = rig.Named(rig.Database().local_variables, "s");
	EXPECT_EQ(s->address(), 0x3000u);
	EXPECT_EQ(std::get<ccc::GlobalStorage>(s->storage).location, ccc::SBSS);
	EXPECT_EQ(s->type()->storage_class, ccc::ast::SC_STATIC);
	EXPECT_EQ(MessageOf(a.local_variable("q", type, 0, 'G', ccc::SC_NIL)),
		"LocalSymbolTableAnalyser::local_variable() called with bad symbol descriptor.");

	// The third argument chooses between stack and register, the fourth is the stack offset or
	// register number, and the last says whether the parameter is passed by reference.
	ASSERT_TRUE(a.on_parameter("stack", type, true, 16, false).success());
	ASSERT_TRUE(a.on_parameter("reg", type, false, 4, false).success());
	ASSERT_TRUE(a.on_parameter("ref", type, false, 5, true).success());
	const auto& parameters = rig.Database().parameter_variables;
	EXPECT_EQ(std::get<ccc::StackStorage>(rig.Named(parameters, "stack")->storage).stack_offset, 16);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(rig.Named(parameters, "reg")->storage), (ccc::RegisterStorage{4, false}));
	EXPECT_EQ(std::get<ccc::RegisterStorage>(rig.Named(parameters, "ref")->storage), (ccc::RegisterStorage{5, true}));
}

TEST(CccMdebugAnalysis, DataTypesLabelsAndPaths)
{
	{
		AnalyserRig rig;
		auto& a = rig.Analyser();
		// A name of one blank means the type has no name, and it must be stored as an empty string
		// on both the symbol and its type node.
		ASSERT_TRUE(a.on_data_type(rig.Record(" :T1=s4x:5=r5;0;127;,0,32;;")).success());
		ASSERT_TRUE(a.on_data_type(rig.Record("e:T2=eA:0,;")).success());
		// The typedef mark comes from the record, not from the text. Here the test sets it by
		// hand, as the collector would.
		ASSERT_TRUE(a.on_data_type(rig.Record("u:t3=u4;;", true)).success());
		const auto& types = rig.Database().data_types;
		ASSERT_EQ(types.size(), 3);
		EXPECT_EQ(types.symbol_at(0).name(), "");
		EXPECT_EQ(types.symbol_at(0).type()->name, "");
		EXPECT_EQ(types.symbol_at(0).type()->storage_class, ccc::ast::SC_NONE);
		EXPECT_EQ(types.symbol_at(1).type()->storage_class, ccc::ast::SC_NONE);
		EXPECT_EQ(types.symbol_at(2).type()->storage_class, ccc::ast::SC_TYPEDEF);
		// A type number written without a file part, such as 2, is filed under -1 as its file, so
		// the key is {-1, 2}.
		EXPECT_EQ(rig.File().type_numbers.at({-1, 2}), types.symbol_at(1).handle());
	}
	{
		// The first two flags turn the T definitions of e and s into typedefs, which they are not
		// in the block above. The third keeps the two equal structs named s as separate types,
		// hence three types in all.
		AnalyserRig rig(ccc::ENUMS_AS_TYPEDEFS | ccc::STRUCTS_AS_TYPEDEFS | ccc::NEVER_MERGE_DATA_TYPES);
		auto& a = rig.Analyser();
		ASSERT_TRUE(a.on_data_type(rig.Record("e:T2=eA:0,;")).success());
		ASSERT_TRUE(a.on_data_type(rig.Record("s:T3=s4;;")).success());
		ASSERT_TRUE(a.on_data_type(rig.Record("s:T4=s4;;")).success());
		const auto& types = rig.Database().data_types;
		ASSERT_EQ(types.size(), 3);
		EXPECT_EQ(types.symbol_at(0).type()->storage_class, ccc::ast::SC_TYPEDEF);
		EXPECT_EQ(types.symbol_at(1).type()->storage_class, ccc::ast::SC_TYPEDEF);
		EXPECT_EQ(types.symbol_at(2).defining_files, (std::vector{rig.File().handle()}));
	}
	{
		AnalyserRig rig;
		auto& a = rig.Analyser();
		// An included file outside a function names the file of the functions that follow.
		ASSERT_TRUE(a.on_source_file("a.c", 0x1000).success());
		ASSERT_TRUE(a.on_procedure("f", 0x1000, std::nullopt, false).success());
		ASSERT_TRUE(a.on_label("$L12", 0x1008, 57).success());
		ASSERT_TRUE(a.on_label("L12", 0x100C, 58).success());
		// Inside f this adds an entry to its subfiles and leaves its own path alone. The same call
		// after f's end, for other.h, sets the path of g instead.
		ASSERT_TRUE(a.on_sub_source_file("inline.h", 0x1010).success());
		ASSERT_TRUE(a.on_text_end("f", 0x20).success());
		ASSERT_TRUE(a.on_function_end().success());
		ASSERT_TRUE(a.on_sub_source_file("other.h", 0x1020).success());
		ASSERT_TRUE(a.on_procedure("g", 0x1020, std::nullopt, false).success());
		ASSERT_TRUE(a.on_text_end("g", 0x8).success());
		ASSERT_TRUE(a.finish_analysis().success());
		const ccc::Function* f = rig.Function("f");
		ASSERT_EQ(f->line_table.size(), 1u);
		EXPECT_EQ(f->line_table[0].address, 0x1008u);
		EXPECT_EQ(f->line_table[0].line, 57);
		ASSERT_EQ(f->subfiles.size(), 1u);
		EXPECT_EQ(f->subfiles[0].address, 0x1010u);
		EXPECT_EQ(f->subfiles[0].path, "inline.h");
		EXPECT_EQ(f->subfile_path, "a.c");
		EXPECT_EQ(rig.Function("g")->subfile_path, "other.h");
		EXPECT_TRUE(rig.Function("g")->subfiles.empty());
	}
}

TEST(CccMdebugAnalysis, GlobalLocations)
{
	struct Case
	{
		std::uint32_t storage_class;
		std::optional<ccc::GlobalLocation> location;
	};
	// An empty optional means the class cannot place a global at all, which differs from SC_NIL,
	// where the answer is the location NIL. The last row uses a bare number to try a value without
	// a named class.
	const Case cases[] = {{ccc::SC_NIL, ccc::NIL}, {ccc::SC_TEXT, std::nullopt}, {ccc::SC_DATA, ccc::DATA},
		{ccc::SC_BSS, ccc::BSS}, {ccc::SC_ABS, ccc::ABS}, {ccc::SC_SDATA, ccc::SDATA}, {ccc::SC_SBSS, ccc::SBSS},
		{ccc::SC_RDATA, ccc::RDATA}, {ccc::SC_COMMON, ccc::COMMON}, {ccc::SC_SCOMMON, ccc::SCOMMON},
		{ccc::SC_SUNDEFINED, ccc::SUNDEFINED}, {ccc::SC_INFO, std::nullopt}, {31, std::nullopt}};
	for (const Case& c : cases)
		EXPECT_EQ(ccc::global_location_for(c.storage_class), c.location) << c.storage_class;
}
