// The function scanner over code from MipsAssembler in a fake CPU's memory: function ends at
// return jumps with their delay slots and alignment, branches to themselves, known functions,
// labels, hashes and the no-return flag, and forward jumps that come back.

#include "FakeDebugInterface.h"
#include "MipsAssembler.h"

#include "core/Debugger/Analysis/MIPSAnalyst.h"
#include "core/Debugger/SymbolGuardian.h"

#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		void LoadInto(FakeDebugInterface& cpu, MipsAssembler& a)
		{
			const MipsProgram program = a.Finish();
			for (const MipsSegment& segment : program.segments)
				ASSERT_TRUE(cpu.WriteBytes(segment.address, segment.bytes.data(), static_cast<std::uint32_t>(segment.bytes.size())));
		}

		struct Found
		{
			std::string name;
			std::uint32_t address;
			std::uint32_t size;
			bool never_returns;
			bool operator==(const Found&) const = default;
		};

		std::ostream& operator<<(std::ostream& out, const Found& f)
		{
			return out << f.name << "@" << std::hex << f.address << "+" << f.size << (f.never_returns ? " noreturn" : "");
		}

		std::vector<Found> Functions(const ccc::SymbolDatabase& database)
		{
			std::vector<Found> found;
			for (const ccc::Function& f : database.functions)
				found.push_back({f.name(), f.address(), f.size(), f.never_returns});
			std::sort(found.begin(), found.end(), [](const Found& l, const Found& r) { return l.address < r.address; });
			return found;
		}

		ccc::Function* AddFunction(ccc::SymbolDatabase& database, const char* name, std::uint32_t address, std::uint32_t size)
		{
			ccc::Function* function = *database.functions.add(name, address, *database.source_for_name("Known"), nullptr);
			function->set_size(size);
			return function;
		}

		// Two functions ending in jr ra: the first padded to 16 bytes with a zero word.
		void EmitTwoReturns(MipsAssembler& a)
		{
			a.org(0x1000);
			a.addiu(v0, zero, 1);
			a.jr(ra);
			a.nop();
			a.word(0);
			a.addiu(v0, v0, 1);
			a.jr(ra);
			a.addiu(v1, v1, 1);
		}

		TEST(MIPSAnalyst, ReturnJumpsDelaySlotsAndAlignment)
		{
			FakeDebugInterface cpu;
			MipsAssembler a;
			EmitTwoReturns(a);
			LoadInto(cpu, a);
			ccc::SymbolDatabase database;
			MIPSAnalyst::FindFunctions(database, cpu, 0x1000, 0x101C, false);
			// The scan ends with the open function after the range, as 8 bytes.
			const std::vector<Found> expected = {{"z_un_00001000", 0x1000, 0x10, false}, {"z_un_00001010", 0x1010, 0x10, false},
				{"z_un_00001020", 0x1020, 8, false}};
			EXPECT_EQ(Functions(database), expected);
			EXPECT_TRUE(database.symbol_sources.size() == 1);
			EXPECT_EQ(database.symbol_sources.symbol_at(0).name(), "Function Scanner");
		}

		TEST(MIPSAnalyst, BranchToItselfEndsANoReturnFunction)
		{
			FakeDebugInterface cpu;
			MipsAssembler a(0x2000);
			a.addiu(sp, sp, -16);
			a.word(0x1000FFFF);
			a.nop();
			a.addiu(v0, zero, 2);
			a.jr(ra);
			a.nop();
			LoadInto(cpu, a);
			ccc::SymbolDatabase database;
			MIPSAnalyst::FindFunctions(database, cpu, 0x2000, 0x2018, false);
			const std::vector<Found> found = Functions(database);
			ASSERT_GE(found.size(), 2u);
			EXPECT_EQ(found[0], (Found{"z_un_00002000", 0x2000, 0xC, true}));
			// Its padding up to the next 16-byte boundary is its own.
			EXPECT_EQ(found[1], (Found{"z_un_0000200c", 0x200C, 0x14, false}));

			// A pending forward branch keeps the function open past the branch to itself.
			FakeDebugInterface cpu2;
			MipsAssembler b(0x2000);
			Label later = b.NewLabel();
			b.beq(a0, zero, later);
			b.nop();
			b.word(0x1000FFFF);
			b.nop();
			b.Bind(later);
			b.jr(ra);
			b.nop();
			LoadInto(cpu2, b);
			ccc::SymbolDatabase database2;
			MIPSAnalyst::FindFunctions(database2, cpu2, 0x2000, 0x2018, false);
			EXPECT_EQ(Functions(database2)[0], (Found{"z_un_00002000", 0x2000, 0x20, false}));
		}

		TEST(MIPSAnalyst, KnownFunctionsLabelsHashesAndNoReturn)
		{
			FakeDebugInterface cpu;
			MipsAssembler a;
			EmitTwoReturns(a);
			a.org(0x2000);
			a.addiu(sp, sp, -16);
			a.word(0x1000FFFF);
			a.nop();
			LoadInto(cpu, a);

			ccc::SymbolDatabase database;
			const ccc::SymbolHandle<ccc::SymbolSource> elf = *database.source_for_name("ELF");
			// A compiler marker does not name a function; the next label does.
			(*database.labels.add("gcc2_compiled.", 0x1000, elf, nullptr))->compiler_marker = true;
			(void)database.labels.add("loop_body", 0x1010, elf, nullptr);
			// An existing function without a size: kept, sized and unhashed.
			ccc::Function* existing = *database.functions.add("spin", 0x2000, elf, nullptr);
			MIPSAnalyst::FindFunctions(database, cpu, 0x1000, 0x101C, true);
			MIPSAnalyst::FindFunctions(database, cpu, 0x2000, 0x200C, true);

			const std::vector<Found> found = Functions(database);
			ASSERT_EQ(found.size(), 5u);
			EXPECT_EQ(found[0], (Found{"z_un_00001000", 0x1000, 0x10, false}));
			EXPECT_EQ(found[1], (Found{"loop_body", 0x1010, 0x10, false}));
			EXPECT_EQ(found[3], (Found{"spin", 0x2000, 0x10, true}));
			existing = database.functions.find_by_handle(database.functions.handle_at_start_address(0x2000));
			EXPECT_EQ(existing->code_hash, 0u);
			for (const ccc::Function& f : database.functions)
			{
				if (f.address() == 0x2000)
					continue;
				const std::optional<std::uint32_t> hash = HashFunctionCode(f, cpu);
				ASSERT_TRUE(hash.has_value()) << f.name();
				EXPECT_EQ(f.code_hash, *hash) << f.name();
			}
			EXPECT_NE(database.functions.find_by_handle(database.functions.handle_at_start_address(0x1000))->code_hash, 0u);

			// A range the database already covers: only the 8-byte function at its end is new,
			// unless one starts there.
			ccc::SymbolDatabase covered;
			AddFunction(covered, "first", 0x3000, 0x10);
			AddFunction(covered, "second", 0x3010, 0x10);
			MIPSAnalyst::FindFunctions(covered, cpu, 0x3000, 0x3020, false);
			const std::vector<Found> expected = {{"first", 0x3000, 0x10, false}, {"second", 0x3010, 0x10, false},
				{"z_un_00003020", 0x3020, 8, false}};
			EXPECT_EQ(Functions(covered), expected);
			ccc::SymbolDatabase covered_to_next;
			AddFunction(covered_to_next, "first", 0x3000, 0x20);
			AddFunction(covered_to_next, "next", 0x3020, 0x40);
			MIPSAnalyst::FindFunctions(covered_to_next, cpu, 0x3000, 0x3020, false);
			EXPECT_EQ(Functions(covered_to_next).size(), 2u);

			// An empty range gives one function of one word at its start.
			ccc::SymbolDatabase empty;
			MIPSAnalyst::FindFunctions(empty, cpu, 0x5000, 0x5000, false);
			EXPECT_EQ(Functions(empty), (std::vector<Found>{{"z_un_00005000", 0x5000, 8, false}}));
		}

		TEST(MIPSAnalyst, ForwardJumpThatComesBack)
		{
			// A loop body moved out of line: j forward, and a jump back into the function there.
			const auto emit = [](MipsAssembler& a, bool jump_back) {
				a.org(0x4000);
				a.addiu(sp, sp, -16);
				a.nop();
				a.j(0x4100);
				a.nop();
				a.addiu(sp, sp, 16);
				a.jr(ra);
				a.nop();
				a.org(0x4100);
				a.addiu(v0, v0, 1);
				if (jump_back)
					a.j(0x4004);
				else
					a.nop();
				a.nop();
			};
			for (const bool jump_back : {true, false})
			{
				SCOPED_TRACE(jump_back);
				FakeDebugInterface cpu;
				MipsAssembler a;
				emit(a, jump_back);
				LoadInto(cpu, a);
				EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(cpu, 0x4100, 0x4000, 0x4008),
					jump_back ? std::optional<std::uint32_t>(0x4104) : std::nullopt);
				ccc::SymbolDatabase database;
				MIPSAnalyst::FindFunctions(database, cpu, 0x4000, 0x4110, false);
				const std::vector<Found> found = Functions(database);
				ASSERT_FALSE(found.empty());
				EXPECT_EQ(found[0], (Found{"z_un_00004000", 0x4000, jump_back ? 0x110u : 0x10u, false}));
			}
			// Too far past the known end, or at the top of the address space: not looked for.
			FakeDebugInterface cpu;
			EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(cpu, 0x24100, 0x4000, 0x4008), std::nullopt);
			EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(cpu, 0xFFFFF000, 0x4000, 0xFFFFF000), std::nullopt);
		}

		TEST(MIPSAnalyst, InterruptStopsBetweenFunctions)
		{
			FakeDebugInterface cpu;
			MipsAssembler a;
			EmitTwoReturns(a);
			LoadInto(cpu, a);
			ccc::SymbolDatabase database;
			const std::uint8_t interrupt = ccc::INTERRUPT_REQUESTED;
			MIPSAnalyst::FindFunctions(database, cpu, 0x1000, 0x101C, false, &interrupt);
			EXPECT_EQ(Functions(database), (std::vector<Found>{{"z_un_00001000", 0x1000, 0x10, false}}));
		}
	} // namespace
} // namespace kvex::test
