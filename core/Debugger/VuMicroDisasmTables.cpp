// The dispatch tables of the VU micro disassembler: every slot of the lower and upper tables of
// both instances, with the formatter each instruction's description makes.

#include "core/Debugger/VuMicroDisasm.h"
#include "core/Debugger/VuMicroDisasmForms.h"

namespace
{
	using namespace VuMicroDisasm;
	using O = Operand;

	// Names for MakeForm's bool argument: whether bits 21-24 are printed as a dest suffix.
	constexpr bool SUFFIX = true;
	constexpr bool PLAIN = false;

	// Both instances get the same slots and descriptions; only the Vu argument of the functions
	// differs, and with it the registers and the line style.
	template <int Vu>
	constexpr std::array<VuDisasmFn, BLOCK_SIZE> BuildBlock()
	{
		std::array<VuDisasmFn, BLOCK_SIZE> t{};
		// Must come before the PUTs. The dispatchers call entries without a null test, so every
		// slot not listed below has to hold a callable function.
		t.fill(&BadOp<Vu>);
// The description becomes a template argument, so it is built at compile time. MakeForm keeps at
// most 11 characters of a mnemonic and cuts the rest silently, and takes up to four operands. A
// second PUT to the same slot replaces the first.
#define PUT(table, slot, ...) t[(table) + (slot)] = &Format<Vu, MakeForm(__VA_ARGS__)>

		// Lower word, by bits 25-31.
		PUT(LOWER, 0x00, "LQ", SUFFIX, O::VFt, O::ISs, O::Imm11);
		// A store keeps its data register in fs, so the base moves to it; LQ has data in ft and
		// base in is.
		PUT(LOWER, 0x01, "SQ", SUFFIX, O::VFs, O::ITt, O::Imm11);
		PUT(LOWER, 0x04, "ILW", SUFFIX, O::ITt, O::Imm11, O::ISs);
		PUT(LOWER, 0x05, "ISW", SUFFIX, O::ITt, O::Imm11, O::ISs);
		// PLAIN because bits 21-24, where a suffix would be read, hold the top four bits of Imm15.
		PUT(LOWER, 0x08, "IADDIU", PLAIN, O::ITt, O::ISs, O::Imm15);
		PUT(LOWER, 0x09, "ISUBIU", PLAIN, O::ITt, O::ISs, O::Imm15);
		// FCEQ, FCAND and FCOR print vi01 as a fixed operand: no field of the word selects it.
		PUT(LOWER, 0x10, "FCEQ", PLAIN, O::Vi01, O::ClipFlag);
		// Six digits here and eight for FCAND, from the same 24-bit field: 0x123456 prints as
		// "123456" or as "00123456".
		PUT(LOWER, 0x11, "FCSET", PLAIN, O::ClipFlag, O::Hex24Six);
		PUT(LOWER, 0x12, "FCAND", PLAIN, O::Vi01, O::Hex24Eight);
		PUT(LOWER, 0x13, "FCOR", PLAIN, O::Vi01, O::ClipFlag);
		PUT(LOWER, 0x14, "FSEQ", PLAIN, O::ITt, O::Status, O::Hex12);
		PUT(LOWER, 0x15, "FSSET", PLAIN, O::Status);
		PUT(LOWER, 0x16, "FSAND", PLAIN, O::ITt, O::Status, O::Hex12);
		PUT(LOWER, 0x17, "FSOR", PLAIN, O::ITt, O::Status, O::Hex12);
		PUT(LOWER, 0x18, "FMEQ", PLAIN, O::ITt, O::MacFlag, O::ISs);
		PUT(LOWER, 0x1a, "FMAND", PLAIN, O::ITt, O::MacFlag, O::ISs);
		PUT(LOWER, 0x1b, "FMOR", PLAIN, O::ITt, O::MacFlag, O::ISs);
		PUT(LOWER, 0x1c, "FCGET", PLAIN, O::ITt, O::ClipFlag);
		// Branches print the displacement field as encoded, not the target address. VU0 does not
		// sign-extend it, so a backward branch shows there as a large positive number.
		PUT(LOWER, 0x20, "B", PLAIN, O::Imm11);
		PUT(LOWER, 0x21, "BAL", PLAIN, O::Imm11, O::ITt);
		PUT(LOWER, 0x24, "JR", PLAIN, O::ISs);
		PUT(LOWER, 0x25, "JALR", PLAIN, O::ITt, O::ISs);
		PUT(LOWER, 0x28, "IBEQ", PLAIN, O::Imm11, O::ITt, O::ISs);
		PUT(LOWER, 0x29, "IBNE", PLAIN, O::Imm11, O::ITt, O::ISs);
		PUT(LOWER, 0x2c, "IBLTZ", PLAIN, O::Imm11, O::ITt, O::ISs);
		PUT(LOWER, 0x2d, "IBGTZ", PLAIN, O::Imm11, O::ITt, O::ISs);
		PUT(LOWER, 0x2e, "IBLEZ", PLAIN, O::Imm11, O::ITt, O::ISs);
		PUT(LOWER, 0x2f, "IBGEZ", PLAIN, O::Imm11, O::ITt, O::ISs);
		// A dispatcher rather than a formatter, so it is stored directly instead of through PUT.
		t[LOWER + 0x40] = &LowerOp40<Vu>;

		// Lower word with bits 25-31 = 0x40, by bits 0-5.
		PUT(LOWER_OP40, 0x30, "IADD", PLAIN, O::IDd, O::ISs, O::ITt);
		PUT(LOWER_OP40, 0x31, "ISUB", PLAIN, O::IDd, O::ISs, O::ITt);
		// The immediate occupies bits 6-10, where IADD has id, so the destination is it.
		PUT(LOWER_OP40, 0x32, "IADDI", PLAIN, O::ITt, O::ISs, O::Imm5);
		PUT(LOWER_OP40, 0x34, "IAND", PLAIN, O::IDd, O::ISs, O::ITt);
		PUT(LOWER_OP40, 0x35, "IOR", PLAIN, O::IDd, O::ISs, O::ITt);
		// Bits 0-1 choose among the four sub-tables and bits 6-10 the slot inside. For example,
		// 0x800006fc has 0x40 on top, 0x3c in its low six bits and 0x1b in bits 6-10, which leads
		// to XGKICK.
		t[LOWER_OP40 + 0x3c] = &LowerSub<Vu, LOWER_SUB_3C>;
		t[LOWER_OP40 + 0x3d] = &LowerSub<Vu, LOWER_SUB_3D>;
		t[LOWER_OP40 + 0x3e] = &LowerSub<Vu, LOWER_SUB_3E>;
		t[LOWER_OP40 + 0x3f] = &LowerSub<Vu, LOWER_SUB_3F>;

		// The four lower sub-tables, by bits 6-10.
		PUT(LOWER_SUB_3C, 0x0c, "MOVE", SUFFIX, O::VFt, O::VFs, O::None, O::None, Special::MoveOrNop);
		PUT(LOWER_SUB_3C, 0x0d, "LQI", SUFFIX, O::VFt, O::ISs);
		// PLAIN because fsf and ftf take up bits 21-24, the ones a suffix would be read from.
		PUT(LOWER_SUB_3C, 0x0e, "DIV", PLAIN, O::FieldFs, O::FieldFt);
		PUT(LOWER_SUB_3C, 0x0f, "MTIR", SUFFIX, O::ITt, O::FieldFs);
		PUT(LOWER_SUB_3C, 0x10, "RNEXT", SUFFIX, O::R, O::VFt);
		PUT(LOWER_SUB_3C, 0x19, "MFP", SUFFIX, O::VFt, O::P);
		PUT(LOWER_SUB_3C, 0x1a, "XTOP", PLAIN, O::ITt);
		PUT(LOWER_SUB_3C, 0x1b, "XGKICK", PLAIN, O::ISs);
		// From here to slot 0x1f only the source is listed: a whole vector for ESADD and EATANxy,
		// a single component picked by fsf for ESQRT and ESIN.
		PUT(LOWER_SUB_3C, 0x1c, "ESADD", PLAIN, O::VFs);
		PUT(LOWER_SUB_3C, 0x1d, "EATANxy", PLAIN, O::VFs);
		PUT(LOWER_SUB_3C, 0x1e, "ESQRT", PLAIN, O::FieldFs);
		PUT(LOWER_SUB_3C, 0x1f, "ESIN", PLAIN, O::FieldFs);

		PUT(LOWER_SUB_3D, 0x0c, "MR32", SUFFIX, O::VFt, O::VFs);
		PUT(LOWER_SUB_3D, 0x0d, "SQI", SUFFIX, O::VFs, O::ITt);
		// The source is in ft and ftf, unlike ESQRT, which takes it from fs and fsf.
		PUT(LOWER_SUB_3D, 0x0e, "SQRT", PLAIN, O::FieldFt);
		PUT(LOWER_SUB_3D, 0x0f, "MFIR", SUFFIX, O::VFt, O::ISs);
		PUT(LOWER_SUB_3D, 0x10, "RGET", SUFFIX, O::R, O::VFt);
		PUT(LOWER_SUB_3D, 0x1a, "XITOP", PLAIN, O::ITt);
		PUT(LOWER_SUB_3D, 0x1c, "ERSADD", PLAIN, O::VFs);
		PUT(LOWER_SUB_3D, 0x1d, "EATANxz", PLAIN, O::VFs);
		PUT(LOWER_SUB_3D, 0x1e, "ERSQRT", PLAIN, O::FieldFs);
		PUT(LOWER_SUB_3D, 0x1f, "EATAN", PLAIN, O::FieldFs);

		PUT(LOWER_SUB_3E, 0x0d, "LQD", SUFFIX, O::VFt, O::ISs);
		PUT(LOWER_SUB_3E, 0x0e, "RSQRT", PLAIN, O::FieldFs, O::FieldFt);
		PUT(LOWER_SUB_3E, 0x0f, "ILWR", SUFFIX, O::ITt, O::ISs);
		PUT(LOWER_SUB_3E, 0x10, "RINIT", SUFFIX, O::R, O::FieldFs);
		PUT(LOWER_SUB_3E, 0x1c, "ELENG", PLAIN, O::VFs);
		PUT(LOWER_SUB_3E, 0x1d, "ESUM", PLAIN, O::VFs);
		PUT(LOWER_SUB_3E, 0x1e, "ERCPR", PLAIN, O::FieldFs);
		PUT(LOWER_SUB_3E, 0x1f, "EEXP", PLAIN, O::FieldFs);

		PUT(LOWER_SUB_3F, 0x0d, "SQD", SUFFIX, O::VFs, O::ITt);
		// With no operands the line ends after the mnemonic column.
		PUT(LOWER_SUB_3F, 0x0e, "WAITQ", PLAIN);
		PUT(LOWER_SUB_3F, 0x0f, "ISWR", SUFFIX, O::ITt, O::ISs);
		PUT(LOWER_SUB_3F, 0x10, "RXOR", SUFFIX, O::R, O::FieldFs);
		PUT(LOWER_SUB_3F, 0x1c, "ERLENG", PLAIN, O::VFs);
		PUT(LOWER_SUB_3F, 0x1e, "WAITP", PLAIN);

		// Upper word, by bits 0-5. The broadcast component follows the slot.
#define BROADCAST(slot, name, ...) \
	PUT(UPPER, (slot) + 0, name "x", SUFFIX, __VA_ARGS__, O::BroadcastX); \
	PUT(UPPER, (slot) + 1, name "y", SUFFIX, __VA_ARGS__, O::BroadcastY); \
	PUT(UPPER, (slot) + 2, name "z", SUFFIX, __VA_ARGS__, O::BroadcastZ); \
	PUT(UPPER, (slot) + 3, name "w", SUFFIX, __VA_ARGS__, O::BroadcastW)
		// The low two bits of the slot are the component, so each group must start at a multiple
		// of four: 0x0a is 0x08 + 2, MADDz. The name must be a string literal, because the macro
		// joins the letter to it by literal concatenation.
		BROADCAST(0x00, "ADD", O::VFd, O::VFs);
		BROADCAST(0x04, "SUB", O::VFd, O::VFs);
		// The accumulator is listed as a source, which with the broadcast operand fills all four
		// operand places.
		BROADCAST(0x08, "MADD", O::VFd, O::Acc, O::VFs);
		BROADCAST(0x0c, "MSUB", O::VFd, O::Acc, O::VFs);
		BROADCAST(0x10, "MAX", O::VFd, O::VFs);
		BROADCAST(0x14, "MINI", O::VFd, O::VFs);
		BROADCAST(0x18, "MUL", O::VFd, O::VFs);
#undef BROADCAST
		// Slots 0x1c-0x27 take a scalar instead of a component of ft; the last letter of the
		// mnemonic, q or i, must agree with ScalarQ or ScalarI.
		PUT(UPPER, 0x1c, "MULq", SUFFIX, O::VFd, O::VFs, O::ScalarQ);
		PUT(UPPER, 0x1d, "MAXi", SUFFIX, O::VFd, O::VFs, O::ScalarI);
		PUT(UPPER, 0x1e, "MULi", SUFFIX, O::VFd, O::VFs, O::ScalarI);
		PUT(UPPER, 0x1f, "MINIi", SUFFIX, O::VFd, O::VFs, O::ScalarI);
		PUT(UPPER, 0x20, "ADDq", SUFFIX, O::VFd, O::VFs, O::ScalarQ);
		PUT(UPPER, 0x21, "MADDq", SUFFIX, O::VFd, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER, 0x22, "ADDi", SUFFIX, O::VFd, O::VFs, O::ScalarI);
		PUT(UPPER, 0x23, "MADDi", SUFFIX, O::VFd, O::Acc, O::VFs, O::ScalarI);
		PUT(UPPER, 0x24, "SUBq", SUFFIX, O::VFd, O::VFs, O::ScalarQ);
		PUT(UPPER, 0x25, "MSUBq", SUFFIX, O::VFd, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER, 0x26, "SUBi", SUFFIX, O::VFd, O::VFs, O::ScalarI);
		PUT(UPPER, 0x27, "MSUBi", SUFFIX, O::VFd, O::Acc, O::VFs, O::ScalarI);
		// Slots 0x28-0x2f use the whole of ft as the second source, so their mnemonics carry no
		// letter.
		PUT(UPPER, 0x28, "ADD", SUFFIX, O::VFd, O::VFs, O::VFt);
		PUT(UPPER, 0x29, "MADD", SUFFIX, O::VFd, O::Acc, O::VFs, O::VFt);
		PUT(UPPER, 0x2a, "MUL", SUFFIX, O::VFd, O::VFs, O::VFt);
		PUT(UPPER, 0x2b, "MAX", SUFFIX, O::VFd, O::VFs, O::VFt);
		PUT(UPPER, 0x2c, "SUB", SUFFIX, O::VFd, O::VFs, O::VFt);
		PUT(UPPER, 0x2d, "MSUB", SUFFIX, O::VFd, O::Acc, O::VFs, O::VFt);
		PUT(UPPER, 0x2e, "OPMSUB", SUFFIX, O::VFd, O::VFs, O::VFt);
		PUT(UPPER, 0x2f, "MINI", SUFFIX, O::VFd, O::VFs, O::VFt);
		// Slots 0x30-0x3b are left as bad opcodes. Behind these four, bits 6-10 select the slot
		// and cannot name fd, so the sub-table forms never use VFd; those with a destination list
		// ACC or VFt.
		t[UPPER + 0x3c] = &UpperSub<Vu, UPPER_SUB_3C>;
		t[UPPER + 0x3d] = &UpperSub<Vu, UPPER_SUB_3D>;
		t[UPPER + 0x3e] = &UpperSub<Vu, UPPER_SUB_3E>;
		t[UPPER + 0x3f] = &UpperSub<Vu, UPPER_SUB_3F>;

		// The upper sub-tables, by bits 6-10: slots 0-6 hold one family across the four tables,
		// the broadcast component (or the conversion's fraction bits) chosen by the table.
#define ACROSS(slot, name3c, name3d, name3e, name3f, ...) \
	PUT(UPPER_SUB_3C, slot, name3c, SUFFIX, __VA_ARGS__); \
	PUT(UPPER_SUB_3D, slot, name3d, SUFFIX, __VA_ARGS__); \
	PUT(UPPER_SUB_3E, slot, name3e, SUFFIX, __VA_ARGS__); \
	PUT(UPPER_SUB_3F, slot, name3f, SUFFIX, __VA_ARGS__)
// Here the table gives the component and the slot stays the same: slot 0x00 of UPPER_SUB_3E is
// ADDAz. In the main table neighbouring slots do this instead.
#define ACCUMULATE_BROADCAST(slot, name) \
	PUT(UPPER_SUB_3C, slot, name "x", SUFFIX, O::Acc, O::VFs, O::BroadcastX); \
	PUT(UPPER_SUB_3D, slot, name "y", SUFFIX, O::Acc, O::VFs, O::BroadcastY); \
	PUT(UPPER_SUB_3E, slot, name "z", SUFFIX, O::Acc, O::VFs, O::BroadcastZ); \
	PUT(UPPER_SUB_3F, slot, name "w", SUFFIX, O::Acc, O::VFs, O::BroadcastW)
		ACCUMULATE_BROADCAST(0x00, "ADDA");
		ACCUMULATE_BROADCAST(0x01, "SUBA");
		ACCUMULATE_BROADCAST(0x02, "MADDA");
		ACCUMULATE_BROADCAST(0x03, "MSUBA");
		// The conversions share their operands but not a name pattern with letters, so all four
		// mnemonics are spelled out.
		ACROSS(0x04, "ITOF0", "ITOF4", "ITOF12", "ITOF15", O::VFt, O::VFs);
		ACROSS(0x05, "FTOI0", "FTOI4", "FTOI12", "FTOI15", O::VFt, O::VFs);
		ACCUMULATE_BROADCAST(0x06, "MULA");
#undef ACCUMULATE_BROADCAST
#undef ACROSS
		// From slot 0x07 on the four tables no longer hold one family, so each entry is placed by
		// itself.
		PUT(UPPER_SUB_3C, 0x07, "MULAq", SUFFIX, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER_SUB_3D, 0x07, "ABS", SUFFIX, O::VFt, O::VFs);
		PUT(UPPER_SUB_3E, 0x07, "MULAi", SUFFIX, O::Acc, O::VFs, O::ScalarI);
		// The clip test compares against the w component of ft, so it borrows the broadcast
		// operand. The mnemonic has no letter, and names mode shows only the register.
		PUT(UPPER_SUB_3F, 0x07, "CLIP", SUFFIX, O::VFs, O::BroadcastW);
		PUT(UPPER_SUB_3C, 0x08, "ADDAq", SUFFIX, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER_SUB_3D, 0x08, "MADDAq", SUFFIX, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER_SUB_3E, 0x08, "ADDAi", SUFFIX, O::Acc, O::VFs, O::ScalarI);
		PUT(UPPER_SUB_3F, 0x08, "MADDAi", SUFFIX, O::Acc, O::VFs, O::ScalarI);
		PUT(UPPER_SUB_3C, 0x09, "SUBAq", SUFFIX, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER_SUB_3D, 0x09, "MSUBAq", SUFFIX, O::Acc, O::VFs, O::ScalarQ);
		PUT(UPPER_SUB_3E, 0x09, "SUBAi", SUFFIX, O::Acc, O::VFs, O::ScalarI);
		PUT(UPPER_SUB_3F, 0x09, "MSUBAi", SUFFIX, O::Acc, O::VFs, O::ScalarI);
		// UPPER_SUB_3F has no entry at slot 0x0a, so it keeps the bad-opcode line from the fill.
		PUT(UPPER_SUB_3C, 0x0a, "ADDA", SUFFIX, O::Acc, O::VFs, O::VFt);
		PUT(UPPER_SUB_3D, 0x0a, "MADDA", SUFFIX, O::Acc, O::VFs, O::VFt);
		PUT(UPPER_SUB_3E, 0x0a, "MULA", SUFFIX, O::Acc, O::VFs, O::VFt);
		PUT(UPPER_SUB_3C, 0x0b, "SUBA", SUFFIX, O::Acc, O::VFs, O::VFt);
		PUT(UPPER_SUB_3D, 0x0b, "MSUBA", SUFFIX, O::Acc, O::VFs, O::VFt);
		PUT(UPPER_SUB_3E, 0x0b, "OPMULA", SUFFIX, O::Acc, O::VFs, O::VFt);
		// A real entry with its own mnemonic, unlike the lower NOP, which FormatLine derives from
		// MOVE. An upper word of 0x2ff gets here: low six bits 0x3f, bits 6-10 0x0b.
		PUT(UPPER_SUB_3F, 0x0b, "NOP", PLAIN);
#undef PUT
		return t;
	}

	// Joins the two blocks in the order the dispatchers expect, since they find an instance at Vu
	// * BLOCK_SIZE.
	constexpr std::array<VuDisasmFn, 2 * BLOCK_SIZE> BuildTables()
	{
		std::array<VuDisasmFn, 2 * BLOCK_SIZE> tables{};
		const std::array<VuDisasmFn, BLOCK_SIZE> vu0 = BuildBlock<0>();
		const std::array<VuDisasmFn, BLOCK_SIZE> vu1 = BuildBlock<1>();
		for (std::size_t i = 0; i < BLOCK_SIZE; i++)
		{
			tables[i] = vu0[i];
			// The same slot lies 512 entries further on for VU1: the first LOWER entry is 192 for
			// VU0 and 704 for VU1.
			tables[BLOCK_SIZE + i] = vu1[i];
		}
		return tables;
	}
} // namespace

// A const object at namespace scope would be local to this source file; the extern declaration in
// the header is what lets the dispatchers link to it.
const std::array<VuDisasmFn, 2 * BLOCK_SIZE> VuMicroDisasm::VuDisasmTables = BuildTables();
