// The extended codes, one group of lines at a time over a memory that counts every access.

#include "CountingMemory.h"

#include "core/Memory/RamSize.h"
#include "core/VMManager/Patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
	using kvex::test::CountingMemory;

	// One patch line as two raw words: `a` becomes the command's address and `d` its data. The
	// default type lets a case write just `{a, d}`; the word-line case overrides it to show how
	// another type behaves inside a group.
	struct Line
	{
		std::uint32_t a;
		std::uint32_t d;
		std::uint8_t type = Patch::TYPE_EXTENDED;
	};

	// One group in one pass: one state for all its lines.
	void RunGroup(CountingMemory& memory, const std::vector<Line>& lines)
	{
		// WritePatchCommand takes both memories, so the IOP gets a counting one too. The check
		// after the loop proves that EE codes never reach it.
		CountingMemory iop;
		// The state must outlive the loop body. It carries the unfinished multi-line code and the
		// lines still to be passed over from one call to the next, so a fresh state per line would
		// run second lines as codes of their own.
		Patch::ExtendedCodeState state;
		for (const Line& line : lines)
		{
			Patch::PatchCommand command;
			command.place = Patch::PLACE_CONTINUOUSLY;
			command.cpu = Patch::CPU_EE;
			command.type = line.type;
			command.address = line.a;
			command.data = line.d;
			Patch::WritePatchCommand(command, memory, iop, state);
		}
		EXPECT_EQ(iop.counts.AllReads() + iop.counts.AllWrites(), 0u);
	}

	// A case runs in the order setup, lines, check. Setup only prepares memory; its accesses are
	// wiped from the counters before the lines run, so `check` can demand exact counts.
	struct ExtendedCase
	{
		const char* name;
		std::function<void(CountingMemory&)> setup;
		std::vector<Line> lines;
		std::function<void(const CountingMemory&)> check;
	};

	using M = const CountingMemory&;
	// Indexes into `counts.reads` and `counts.writes`, one slot per access width.
	constexpr std::size_t W8 = 0, W16 = 1, W32 = 2;

	void NoSetup(CountingMemory&) {}

	void ExpectNoAccess(M m)
	{
		EXPECT_EQ(m.counts.AllReads(), 0u);
		EXPECT_EQ(m.counts.AllWrites(), 0u);
	}

	// Three byte writes at 0x100, 0x101, 0x102 after a conditional: which of them happened.
	std::vector<Line> AfterConditional(Line conditional)
	{
		// The top digit 0 makes each of the three a byte write, so a 1 at its address shows that
		// the line ran. In a 0xD conditional such as {0xD0000A00, 0x02000005}, the data holds n =
		// 2 in the top byte, then test 0 (equal), size 0 (16 bits) and the value 5. The 0xE form
		// swaps the words: {0xE1010042, 0x10000A00} is a byte test with n = 1 and value 0x42, and
		// its data holds test 1 (differs) and the address 0xA00.
		return {conditional, {0x00000100, 1}, {0x00000101, 1}, {0x00000102, 1}};
	}
	std::function<void(M)> Written(bool a, bool b, bool c)
	{
		// The flags are captured by copy because the check runs long after this function has
		// returned. A line that was passed over is expected to leave its byte at 0, so setups must
		// not touch 0x100 to 0x102 in these cases.
		return [=](M m) {
			EXPECT_EQ(m.Peek8(0x100), a ? 1 : 0);
			EXPECT_EQ(m.Peek8(0x101), b ? 1 : 0);
			EXPECT_EQ(m.Peek8(0x102), c ? 1 : 0);
		};
	}

	const std::vector<ExtendedCase>& Cases()
	{
		static const std::vector<ExtendedCase> cases = {
			{"8-bit write", NoSetup, {{0x00000100, 0x12345678}},
				[](M m) {
					// Only the low byte of 0x12345678 is stored.
					EXPECT_EQ(m.Peek8(0x100), 0x78);
					EXPECT_EQ(m.counts.writes[W8], 1u);
				}},
			{"8-bit write of the value already there", [](CountingMemory& m) { m.Poke8(0x100, 0x78); },
				{{0x00000100, 0x12345678}}, [](M m) { EXPECT_EQ(m.counts.AllWrites(), 0u); }},
			{"16-bit write, address masked", NoSetup, {{0x10000200, 0xBEEF}},
				[](M m) {
					// The top digit 1 selects the 16-bit write and is stripped from the address,
					// which leaves 0x200.
					EXPECT_EQ(m.Peek16(0x200), 0xBEEF);
					EXPECT_EQ(m.counts.writes[W16], 1u);
				}},
			{"32-bit write", NoSetup, {{0x20000300, 0xCAFEBABE}}, [](M m) { EXPECT_EQ(m.Peek32(0x300), 0xCAFEBABEu); }},
			{"byte increment wraps", [](CountingMemory& m) { m.Poke8(0x400, 0xFE); }, {{0x30000005, 0x400}},
				[](M m) {
					// 0xFE + 5 = 0x103, cut to a byte. In the 0x3 codes the address sits in the
					// data word, and the first word holds the operation and the amount.
					EXPECT_EQ(m.Peek8(0x400), 0x03);
					EXPECT_EQ(m.counts.writes[W8], 1u);
				}},
			{"byte decrement", NoSetup, {{0x30100001, 0x400}}, [](M m) { EXPECT_EQ(m.Peek8(0x400), 0xFF); }},
			{"16-bit increment", [](CountingMemory& m) { m.Poke16(0x402, 1); }, {{0x30200100, 0x402}},
				[](M m) { EXPECT_EQ(m.Peek16(0x402), 0x101); }},
			{"16-bit decrement", [](CountingMemory& m) { m.Poke16(0x402, 0x101); }, {{0x30300001, 0x402}},
				[](M m) { EXPECT_EQ(m.Peek16(0x402), 0x100); }},
			{"32-bit add on the next line", [](CountingMemory& m) { m.Poke32(0x404, 0x41); },
				{{0x30400000, 0x404}, {0x00000001, 0}}, [](M m) {
					// The amount is the first word of the second line: 0x41 + 1 = 0x42. A single
					// write shows that the first line only stores the code as pending.
					EXPECT_EQ(m.Peek32(0x404), 0x42u);
					EXPECT_EQ(m.counts.AllWrites(), 1u);
				}},
			{"32-bit subtract on the next line", [](CountingMemory& m) { m.Poke32(0x404, 0x41); },
				{{0x30500000, 0x404}, {0x00000002, 0}}, [](M m) { EXPECT_EQ(m.Peek32(0x404), 0x3Fu); }},
			{"0x3060 does nothing and leaves nothing pending", NoSetup, {{0x30600001, 0x404}, {0x00000100, 0x55}},
				[](M m) {
					// Had 0x3060 been left pending, this line would have been swallowed as its
					// operand. It runs as a plain byte write, and the one read is that write's
					// comparison with the old value.
					EXPECT_EQ(m.Peek8(0x100), 0x55);
					EXPECT_EQ(m.counts.AllWrites(), 1u);
					EXPECT_EQ(m.counts.AllReads(), 1u);
				}},
			{"multi-write of three", NoSetup, {{0x40000500, 0x00030001}, {0x11111111, 1}},
				[](M m) {
					// 0x00030001 means three writes with a step of one word, so the addresses rise
					// by 4. The second line gives the first value and the 1 added after each
					// write.
					EXPECT_EQ(m.Peek32(0x500), 0x11111111u);
					EXPECT_EQ(m.Peek32(0x504), 0x11111112u);
					EXPECT_EQ(m.Peek32(0x508), 0x11111113u);
					EXPECT_EQ(m.counts.writes[W32], 3u);
				}},
			{"multi-write of none still takes its line", NoSetup, {{0x40000500, 0x00000001}, {0x00000100, 0x77}},
				[](M m) { EXPECT_EQ(m.counts.AllWrites(), 0u); }},
			{"copy 16 bytes where they differ",
				[](CountingMemory& m) {
					// The source holds 1 to 16, and the first four destination bytes already match
					// it.
					for (std::uint32_t i = 0; i < 16; i++)
						m.Poke8(0x600 + i, static_cast<std::uint8_t>(i + 1));
					for (std::uint32_t i = 0; i < 4; i++)
						m.Poke8(0x700 + i, static_cast<std::uint8_t>(i + 1));
				},
				{{0x50000600, 16}, {0x10000700, 0}},
				[](M m) {
					for (std::uint32_t i = 0; i < 16; i++)
						EXPECT_EQ(m.Peek8(0x700 + i), i + 1);
					// 16 bytes less the 4 that were equal beforehand.
					EXPECT_EQ(m.counts.writes[W8], 12u);
				}},
			{"pointer write of one level", [](CountingMemory& m) { m.Poke32(0x800, 0x900); },
				{{0x60000800, 0xDEADBEEF}, {0x00020001, 0x10}},
				[](M m) {
					// The word at 0x800 is 0x900, and the offset 0x10 gives 0x910. In 0x00020001
					// the upper half is the width (0 for 8 bits, 1 for 16, 2 for 32) and the lower
					// half the number of levels.
					EXPECT_EQ(m.Peek32(0x910), 0xDEADBEEFu);
					EXPECT_EQ(m.counts.writes[W32], 1u);
				}},
			{"pointer count 0 means one level, width 1", [](CountingMemory& m) { m.Poke32(0x800, 0x900); },
				{{0x60000800, 0xDEADBEEF}, {0x00010000, 0x10}}, [](M m) { EXPECT_EQ(m.Peek32(0x910), 0xBEEFu); }},
			{"a null pointer suppresses the write", NoSetup, {{0x60000800, 0xDEADBEEF}, {0x00020001, 0x10}},
				[](M m) { EXPECT_EQ(m.counts.AllWrites(), 0u); }},
			{"a pointer of width 3 writes nothing", [](CountingMemory& m) { m.Poke32(0x800, 0x900); },
				{{0x60000800, 0xDEADBEEF}, {0x00030001, 0x10}}, [](M m) { EXPECT_EQ(m.counts.AllWrites(), 0u); }},
			{"pointer chain of three levels",
				[](CountingMemory& m) {
					// The chain goes 0x800 to 0xA00, +4 to 0xB00, +8 to 0xC00, +0xC to the target
					// 0xC0C. The third line carries two offsets, one in each word.
					m.Poke32(0x800, 0xA00);
					m.Poke32(0xA04, 0xB00);
					m.Poke32(0xB08, 0xC00);
				},
				{{0x60000800, 0xDEADBEEF}, {0x00000003, 0x4}, {0x8, 0xC}},
				[](M m) {
					EXPECT_EQ(m.Peek8(0xC0C), 0xEF);
					EXPECT_EQ(m.counts.reads[W32], 3u);
					EXPECT_EQ(m.counts.writes[W8], 1u);
				}},
			{"a null pointer in the middle of a chain stops the reads",
				[](CountingMemory& m) {
					m.Poke32(0x800, 0xA00);
					// A pointer of 3 counts as null as well, so the test is not a plain comparison
					// with zero. The third read never happens.
					m.Poke32(0xA04, 0x3);
				},
				{{0x60000800, 0xDEADBEEF}, {0x00000003, 0x4}, {0x8, 0xC}},
				[](M m) {
					EXPECT_EQ(m.counts.reads[W32], 2u);
					EXPECT_EQ(m.counts.AllWrites(), 0u);
				}},
			{"a failing conditional with n = 2 passes over two lines", NoSetup,
				AfterConditional({0xD0000A00, 0x02000005}), Written(false, false, true)},
			{"a failing conditional with n = 0 passes over one line", NoSetup, AfterConditional({0xD0000A00, 0x00000005}),
				Written(false, true, true)},
			{"a holding conditional passes over nothing", [](CountingMemory& m) { m.Poke16(0xA00, 5); },
				AfterConditional({0xD0000A00, 0x02000005}), Written(true, true, true)},
			{"a word line is never passed over", NoSetup,
				{{0xD0000A00, 0x01000005}, {0x00000200, 0xAABBCCDD, Patch::TYPE_WORD}, {0x00000100, 1}, {0x00000101, 1}},
				[](M m) {
					// The word line is written and does not use up the count either: with n = 1 it
					// is still the next extended line, at 0x100, that is passed over.
					EXPECT_EQ(m.Peek32(0x200), 0xAABBCCDDu);
					EXPECT_EQ(m.Peek8(0x100), 0);
					EXPECT_EQ(m.Peek8(0x101), 1);
				}},
			{"byte tests: differs fails on an equal byte", [](CountingMemory& m) { m.Poke8(0xA00, 0x42); },
				AfterConditional({0xE1010042, 0x10000A00}), Written(false, true, true)},
			{"byte tests compare only the low byte of v", [](CountingMemory& m) { m.Poke8(0xA00, 0x42); },
				AfterConditional({0xE1010F42, 0x00000A00}), Written(true, true, true)},
			{"less than", [](CountingMemory& m) { m.Poke16(0xA00, 4); }, AfterConditional({0xD0000A00, 0x00200005}),
				Written(true, true, true)},
			{"greater than fails", [](CountingMemory& m) { m.Poke16(0xA00, 4); }, AfterConditional({0xD0000A00, 0x00300005}),
				Written(false, true, true)},
			{"and is zero", [](CountingMemory& m) { m.Poke16(0xA00, 0xF0); }, AfterConditional({0xD0000A00, 0x0040000F}),
				Written(true, true, true)},
			{"and is not zero fails", [](CountingMemory& m) { m.Poke16(0xA00, 0xF0); },
				AfterConditional({0xD0000A00, 0x0050000F}), Written(false, true, true)},
			{"or is zero", NoSetup, AfterConditional({0xD0000A00, 0x00600000}), Written(true, true, true)},
			{"or is not zero fails", NoSetup, AfterConditional({0xD0000A00, 0x00700000}), Written(false, true, true)},
			{"test 8 does nothing", NoSetup, AfterConditional({0xD0000A00, 0x00800005}), Written(true, true, true)},
			{"size 2 does nothing", NoSetup, AfterConditional({0xD0000A00, 0x00020005}), Written(true, true, true)},
			{"OR a byte", [](CountingMemory& m) { m.Poke8(0x100, 0x0F); }, {{0x70000100, 0x000000F0}},
				[](M m) { EXPECT_EQ(m.Peek8(0x100), 0xFF); }},
			{"AND a 16-bit value", [](CountingMemory& m) { m.Poke16(0x100, 0xFFFF); }, {{0x70000100, 0x00300F0F}},
				[](M m) { EXPECT_EQ(m.Peek16(0x100), 0x0F0F); }},
			{"XOR a 16-bit value", [](CountingMemory& m) { m.Poke16(0x100, 0x00FF); }, {{0x70000100, 0x0050FFFF}},
				[](M m) { EXPECT_EQ(m.Peek16(0x100), 0xFF00); }},
			{"bit operation 6 does nothing", NoSetup, {{0x70000100, 0x00600001}}, ExpectNoAccess},
			{"dead top digits", NoSetup,
				{{0x80000100, 1}, {0x90000100, 1}, {0xA0000100, 1}, {0xB0000100, 1}, {0xC0000100, 1}, {0xF0000100, 1}},
				ExpectNoAccess},
		};
		return cases;
	}

	TEST(PatchExtended, CodesOverCountingMemory)
	{
		for (const ExtendedCase& c : Cases())
		{
			// The checks are shared lambdas, so a failure could not be matched to its case without
			// this name.
			SCOPED_TRACE(c.name);
			CountingMemory memory;
			c.setup(memory);
			// Must stand between setup and the group, or the setup's accesses could upset the
			// exact counts.
			memory.ResetCounts();
			RunGroup(memory, c.lines);
			c.check(memory);
		}
	}

	// A copy of up to 4 GiB stops at the end of EE RAM.
	TEST(PatchExtended, CopyStopsAtTheEndOfRam)
	{
		CountingMemory memory;
		// Source and destination both start at 0, so the bytes are always equal and nothing needs
		// writing.
		RunGroup(memory, {{0x50000000, 0xFFFFFFFF}, {0x00000000, 0}});
		// Each byte is read twice, once from the source and once from the destination to compare
		// them. The length 0xFFFFFFFF is thus cut to the RAM size.
		EXPECT_EQ(memory.counts.reads[W8], 2 * EERamSize());
	}

	// The extended commands of the IOP do nothing.
	TEST(PatchExtended, IopExtendedCommandsDoNothing)
	{
		CountingMemory ee, iop;
		Patch::ExtendedCodeState state;
		Patch::PatchCommand command;
		command.cpu = Patch::CPU_IOP;
		command.type = Patch::TYPE_EXTENDED;
		// On the EE this pair would be a 32-bit write of 1 to 0x100, so an access would show if
		// the IOP ran it.
		command.address = 0x20000100;
		command.data = 1;
		Patch::WritePatchCommand(command, ee, iop, state);
		// The same address and data again: a double for the IOP has no effect either, though the
		// parser accepts one.
		command.type = Patch::TYPE_DOUBLE;
		Patch::WritePatchCommand(command, ee, iop, state);
		ExpectNoAccess(ee);
		ExpectNoAccess(iop);
		// Anything pending here would turn the next extended line into the second line of a code
		// that never started.
		EXPECT_EQ(state.pending, 0);
	}
} // namespace
