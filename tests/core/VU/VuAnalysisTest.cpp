// The instruction analysis over every index of the upper, upper special, lower, lower special
// and special-2 tables: each instruction, encoded by the test assembler with random fields, gets
// the record its description gives; every other index gets the empty record.

#include "core/VU/VUanalysis.h"

#include "VuAssembler.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;

	// Bits 0 to 15 of viRead and viWrite stand for the integer registers, as ViBit builds them.
	// The masks from here on take the bits above, so one word can name both kinds of resource
	// without overlap.
	constexpr std::uint32_t M_STATUS = 1u << 16;
	constexpr std::uint32_t M_MAC = 1u << 17;
	constexpr std::uint32_t M_CLIP = 1u << 18;
	constexpr std::uint32_t M_ACC = 1u << 19;
	constexpr std::uint32_t M_R = 1u << 20;
	constexpr std::uint32_t M_I = 1u << 21;
	constexpr std::uint32_t M_Q = 1u << 22;
	constexpr std::uint32_t M_P = 1u << 23;
	// Expected in viRead only, by the rows whose source is vector register 0. Which rows set it,
	// and under what condition, differs between the tables.
	constexpr std::uint32_t M_VF0 = 1u << 24;

	// One random set of operands. Encoder and expectation of a row get the same set, so they agree
	// on the registers; a field the instruction does not have is ignored by both.
	struct Fields
	{
		std::uint8_t ft, fs, fd, it, is, id;
		Dest dest;
		Lane bc, fsf, ftf;
	};

	// Turns a lane number into its bit in a lane mask, where x is the highest bit: lane 0 gives 8,
	// lane 1 gives 4 and lane 3 gives 1.
	std::uint8_t LaneMask(Lane lane)
	{
		return static_cast<std::uint8_t>(8 >> static_cast<unsigned>(lane));
	}

	// Register 3 gives 8. Register 0 has a bit like the others, so rows expect it to be recorded
	// too.
	std::uint32_t ViBit(std::uint8_t n)
	{
		return 1u << n;
	}

	std::uint32_t Vf0If(bool b)
	{
		return b ? M_VF0 : 0;
	}

	// The expected record, built by chained setters.
	struct Expect
	{
		// Only the pipe is set here. A field whose setter a row leaves out keeps its empty value,
		// so an extra read or write reported by the analysis fails the row.
		explicit Expect(VuPipe pipe) { a.pipe = pipe; }
		// The setters return the object itself so they can be chained. Each one overwrites its
		// field, so sources that share a mask have to be combined in a single call.
		Expect& W(std::uint8_t reg, std::uint8_t mask)
		{
			a.vfWrite = reg;
			a.vfWriteMask = mask;
			return *this;
		}
		Expect& R0(std::uint8_t reg, std::uint8_t mask)
		{
			a.vfRead0 = reg;
			a.vfRead0Mask = mask;
			return *this;
		}
		Expect& R1(std::uint8_t reg, std::uint8_t mask)
		{
			a.vfRead1 = reg;
			a.vfRead1Mask = mask;
			return *this;
		}
		Expect& ViW(std::uint32_t mask)
		{
			a.viWrite = mask;
			return *this;
		}
		Expect& ViR(std::uint32_t mask)
		{
			a.viRead = mask;
			return *this;
		}
		// Most rows leave this out and so expect the empty record's count.
		Expect& Cycles(std::int32_t c)
		{
			a.cycles = c;
			return *this;
		}
		// Lets a row's function return the finished chain directly where a VuOpAnalysis is wanted.
		operator VuOpAnalysis() const { return a; }

		VuOpAnalysis a = {};
	};

	// The dispatch tables of the two instruction words. IndexOf reads an index out of a word and
	// WordAt builds a word for an index, so a new value needs a case in both.
	enum class Table
	{
		Upper,
		UpperSpecial,
		Lower,
		LowerSpecial,
		LowerSpecial2,
	};

	// One instruction: how to encode it from a set of fields, and the record expected for those
	// same fields.
	struct Row
	{
		std::string name;
		Table table;
		std::function<std::uint32_t(const Fields&)> encode;
		std::function<VuOpAnalysis(const Fields&)> expect;
	};

	using UpperFn = VuUpper (*)(Dest, Vf, Vf, Vf);
	using UpperBcFn = VuUpper (*)(Dest, Vf, Vf, Vf, Lane);
	using UpperScalarFn = VuUpper (*)(Dest, Vf, Vf);
	using AccBcFn = VuUpper (*)(Dest, Vf, Vf, Lane);
	using AccScalarFn = VuUpper (*)(Dest, Vf);
	using AccFn = VuUpper (*)(Dest, Vf, Vf);
	using ConvertFn = VuUpper (*)(Dest, Vf, Vf);

	// A write to fewer than four lanes keeps the others, so the old accumulator counts as read:
	// XYZW gives 0, XZ gives M_ACC.
	std::uint32_t AccUnlessWhole(const Fields& f)
	{
		return f.dest != XYZW ? M_ACC : 0;
	}

	std::vector<Row> Rows()
	{
		std::vector<Row> rows;
		// Wraps an encoder so that the row returns the bare word. The encoder is copied into the
		// stored function, because the rows are used after this function has returned.
		const auto upper = [&](std::string name, Table table, auto encode, auto expect) {
			rows.push_back({std::move(name), table, [encode](const Fields& f) { return encode(f).word; }, expect});
		};
		// Does the same as upper. The table argument, not the choice of helper, later decides
		// which analyser gets the word.
		const auto lower = [&](std::string name, Table table, auto encode, auto expect) {
			rows.push_back({std::move(name), table, [encode](const Fields& f) { return encode(f).word; }, expect});
		};

		// Upper, main table.
		for (const auto& [name, fn] : {std::pair<const char*, UpperBcFn>{"ADDbc", &ADDbc}, {"SUBbc", &SUBbc},
				 {"MADDbc", &MADDbc}, {"MSUBbc", &MSUBbc}, {"MAXbc", &MAXbc}, {"MINIbc", &MINIbc}, {"MULbc", &MULbc}})
		{
			// The function pointer is captured by value since the braced list it comes from lasts
			// only as long as the loop. The last operand is a single lane, so the second read
			// covers one lane: lane 2 gives mask 2. Neither M_ACC nor M_VF0 is expected from these
			// forms.
			upper(name, Table::Upper, [fn](const Fields& f) { return fn(f.dest, vf(f.fd), vf(f.fs), vf(f.ft), f.bc); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.fd, f.dest).R0(f.fs, f.dest).R1(f.ft, LaneMask(f.bc)); });
		}
		for (const auto& [name, fn, special] : {std::tuple<const char*, UpperScalarFn, std::uint32_t>{"MULq", &MULq, M_Q},
				 {"ADDq", &ADDq, M_Q}, {"MADDq", &MADDq, M_Q}, {"SUBq", &SUBq, M_Q}, {"MSUBq", &MSUBq, M_Q}, {"MAXi", &MAXi, M_I},
				 {"MULi", &MULi, M_I}, {"MINIi", &MINIi, M_I}, {"ADDi", &ADDi, M_I}, {"MADDi", &MADDi, M_I}, {"SUBi", &SUBi, M_I},
				 {"MSUBi", &MSUBi, M_I}})
		{
			// The second operand is Q or I, not a vector register, so it appears in viRead and the
			// second read slot stays empty.
			upper(name, Table::Upper, [fn](const Fields& f) { return fn(f.dest, vf(f.fd), vf(f.fs)); },
				[special](const Fields& f) { return Expect(VuPipe::Fmac).W(f.fd, f.dest).R0(f.fs, f.dest).ViR(special); });
		}
		for (const auto& [name, fn] : {std::pair<const char*, UpperFn>{"ADD", &ADD}, {"MADD", &MADD}, {"MUL", &MUL},
				 {"MAX", &MAX}, {"SUB", &SUB}, {"MSUB", &MSUB}, {"MINI", &MINI}})
		{
			upper(name, Table::Upper, [fn](const Fields& f) { return fn(f.dest, vf(f.fd), vf(f.fs), vf(f.ft)); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.fd, f.dest).R0(f.fs, f.dest).R1(f.ft, f.dest); });
		}
		// The expected lanes are fixed at XYZ while the encoder gets a random dest, so the
		// analysis must not take the lanes from the dest field.
		upper("OPMSUB", Table::Upper, [](const Fields& f) { return OPMSUB(vf(f.fd), vf(f.fs), vf(f.ft), f.dest); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.fd, XYZ).R0(f.fs, XYZ).R1(f.ft, XYZ); });

		// Upper, special table: the accumulator forms write M_ACC with the dest lanes, no VF register.
		for (const auto& [name, fn, accumulates] : {std::tuple<const char*, AccBcFn, bool>{"ADDAbc", &ADDAbc, false},
				 {"SUBAbc", &SUBAbc, false}, {"MADDAbc", &MADDAbc, true}, {"MSUBAbc", &MSUBAbc, true}})
		{
			// The accumulating forms always read the old accumulator, the others only when some
			// lanes are kept. ADDAbc with dest XYZW, fs 4 and ft 5 expects a viRead of 0; with
			// dest XZ it expects M_ACC, and MADDAbc expects M_ACC for both.
			upper(name, Table::UpperSpecial, [fn](const Fields& f) { return fn(f.dest, vf(f.fs), vf(f.ft), f.bc); },
				[accumulates](const Fields& f) {
					return Expect(VuPipe::Fmac).W(0, f.dest).R0(f.fs, f.dest).R1(f.ft, LaneMask(f.bc)).ViW(M_ACC).ViR(
						(accumulates ? M_ACC : AccUnlessWhole(f)) | Vf0If(f.fs == 0 || f.ft == 0));
				});
		}
		// Kept apart from the loop above because only fs counts for M_VF0 here: register 0 as ft
		// adds nothing.
		upper("MULAbc", Table::UpperSpecial, [](const Fields& f) { return MULAbc(f.dest, vf(f.fs), vf(f.ft), f.bc); },
			[](const Fields& f) {
				return Expect(VuPipe::Fmac).W(0, f.dest).R0(f.fs, f.dest).R1(f.ft, LaneMask(f.bc)).ViW(M_ACC).ViR(
					AccUnlessWhole(f) | Vf0If(f.fs == 0));
			});
		for (const auto& [name, fn, special, accumulates] :
			{std::tuple<const char*, AccScalarFn, std::uint32_t, bool>{"MULAq", &MULAq, M_Q, false}, {"MULAi", &MULAi, M_I, false},
				{"ADDAq", &ADDAq, M_Q, false}, {"MADDAq", &MADDAq, M_Q, true}, {"ADDAi", &ADDAi, M_I, false},
				{"MADDAi", &MADDAi, M_I, true}, {"SUBAq", &SUBAq, M_Q, false}, {"MSUBAq", &MSUBAq, M_Q, true},
				{"SUBAi", &SUBAi, M_I, false}, {"MSUBAi", &MSUBAi, M_I, true}})
		{
			// viRead collects up to three sources: Q or I, the old accumulator, and register 0 as
			// fs. MADDAq with fs 0 expects M_Q, M_ACC and M_VF0 together.
			upper(name, Table::UpperSpecial, [fn](const Fields& f) { return fn(f.dest, vf(f.fs)); },
				[special, accumulates](const Fields& f) {
					return Expect(VuPipe::Fmac).W(0, f.dest).R0(f.fs, f.dest).ViW(M_ACC).ViR(
						special | (accumulates ? M_ACC : AccUnlessWhole(f)) | Vf0If(f.fs == 0));
				});
		}
		for (const auto& [name, fn, accumulates] : {std::tuple<const char*, AccFn, bool>{"ADDA", &ADDA, false},
				 {"MADDA", &MADDA, true}, {"MULA", &MULA, false}, {"SUBA", &SUBA, false}, {"MSUBA", &MSUBA, true}})
		{
			// Here register 0 in either source sets M_VF0, and that includes MULA, unlike its
			// single-lane form MULAbc.
			upper(name, Table::UpperSpecial, [fn](const Fields& f) { return fn(f.dest, vf(f.fs), vf(f.ft)); },
				[accumulates](const Fields& f) {
					return Expect(VuPipe::Fmac).W(0, f.dest).R0(f.fs, f.dest).R1(f.ft, f.dest).ViW(M_ACC).ViR(
						(accumulates ? M_ACC : AccUnlessWhole(f)) | Vf0If(f.fs == 0 || f.ft == 0));
				});
		}
		// Writes three lanes whatever the dest field says, so the accumulator is never replaced
		// whole and M_ACC is read in every case.
		upper("OPMULA", Table::UpperSpecial, [](const Fields& f) { return OPMULA(vf(f.fs), vf(f.ft), f.dest); },
			[](const Fields& f) {
				return Expect(VuPipe::Fmac).W(0, XYZ).R0(f.fs, XYZ).R1(f.ft, XYZ).ViW(M_ACC).ViR(M_ACC | Vf0If(f.fs == 0 || f.ft == 0));
			});
		for (const auto& [name, fn] : {std::pair<const char*, ConvertFn>{"ITOF0", &ITOF0}, {"ITOF4", &ITOF4},
				 {"ITOF12", &ITOF12}, {"ITOF15", &ITOF15}, {"FTOI0", &FTOI0}, {"FTOI4", &FTOI4}, {"FTOI12", &FTOI12},
				 {"FTOI15", &FTOI15}, {"ABS", &ABS}})
		{
			// The target of these forms is ft and the source is fs, so the write comes from a
			// different field than in the main table.
			upper(name, Table::UpperSpecial, [fn](const Fields& f) { return fn(f.dest, vf(f.ft), vf(f.fs)); },
				[](const Fields& f) {
					// M_VF0 is expected only if the result goes somewhere: with fs 0 and ft 5 it
					// is set, with both 0 it is not.
					return Expect(VuPipe::Fmac).W(f.ft, f.dest).R0(f.fs, f.dest).ViR(Vf0If(f.ft != 0 && f.fs == 0));
				});
		}
		// Writes no vector register. The new result is shifted into the older clip flags, so
		// M_CLIP is read as well as written. The lanes are fixed: x, y and z of fs against w of
		// ft.
		upper("CLIP", Table::UpperSpecial, [](const Fields& f) { return CLIP(vf(f.fs), vf(f.ft), f.dest); },
			[](const Fields& f) {
				return Expect(VuPipe::Fmac).R0(f.fs, XYZ).R1(f.ft, W).ViW(M_CLIP).ViR(M_CLIP | Vf0If(f.fs == 0 || f.ft == 0));
			});
		upper("NOP", Table::UpperSpecial, [](const Fields&) { return NOP(); }, [](const Fields&) { return Expect(VuPipe::None); });

		// Lower, main table.
		lower("LQ", Table::Lower, [](const Fields& f) { return LQ(f.dest, vf(f.ft), vi(f.is), -3); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViR(ViBit(f.is)); });
		// A store takes its address from it, where a load takes it from is.
		lower("SQ", Table::Lower, [](const Fields& f) { return SQ(f.dest, vf(f.fs), vi(f.it), 5); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).R0(f.fs, f.dest).ViR(ViBit(f.it)); });
		// The load carries a count of 4 cycles; the store after it carries none.
		lower("ILW", Table::Lower, [](const Fields& f) { return ILW(f.dest, vi(f.it), vi(f.is), 7); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)).ViR(ViBit(f.is)).Cycles(4); });
		lower("ISW", Table::Lower, [](const Fields& f) { return ISW(f.dest, vi(f.it), vi(f.is), -7); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViR(ViBit(f.is) | ViBit(f.it)); });
		// The wide immediate reaches into bits that other instructions use for the dest lanes, and
		// the record must show no trace of them.
		lower("IADDIU", Table::Lower, [](const Fields& f) { return IADDIU(vi(f.it), vi(f.is), 0x7abc); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)).ViR(ViBit(f.is)); });
		lower("ISUBIU", Table::Lower, [](const Fields& f) { return ISUBIU(vi(f.it), vi(f.is), 0x1234); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)).ViR(ViBit(f.is)); });
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(std::uint32_t)>{"FCEQ", &FCEQ}, {"FCAND", &FCAND},
				 {"FCOR", &FCOR}})
		{
			// These have no target field: the result always goes to integer register 1, so the
			// expected write is the constant 2.
			lower(name, Table::Lower, [fn](const Fields&) { return fn(0xabcdef); },
				[](const Fields&) { return Expect(VuPipe::Fmac).ViW(ViBit(1)).ViR(M_CLIP); });
		}
		// Replaces the flags outright, so unlike CLIP it expects no read of M_CLIP.
		lower("FCSET", Table::Lower, [](const Fields&) { return FCSET(0x123456); },
			[](const Fields&) { return Expect(VuPipe::Fmac).ViW(M_CLIP); });
		lower("FCGET", Table::Lower, [](const Fields& f) { return FCGET(vi(f.it)); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).ViW(ViBit(f.it)).ViR(M_CLIP); });
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi, std::uint32_t)>{"FSEQ", &FSEQ},
				 {"FSAND", &FSAND}, {"FSOR", &FSOR}})
		{
			// The status flags are compared with an immediate, so only M_STATUS is read; the FM
			// forms below take their operand from a register and read that too.
			lower(name, Table::Lower, [fn](const Fields& f) { return fn(vi(f.it), 0xfff); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).ViW(ViBit(f.it)).ViR(M_STATUS); });
		}
		lower("FSSET", Table::Lower, [](const Fields&) { return FSSET(0xfc0); },
			[](const Fields&) { return Expect(VuPipe::Fmac).ViW(M_STATUS); });
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi, Vi)>{"FMEQ", &FMEQ}, {"FMAND", &FMAND},
				 {"FMOR", &FMOR}})
		{
			lower(name, Table::Lower, [fn](const Fields& f) { return fn(vi(f.it), vi(f.is)); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).ViW(ViBit(f.it)).ViR(ViBit(f.is) | M_MAC); });
		}
		// The branch encoders yield a larger word, from which LowerWord takes the half under test.
		// The target is fixed because the distance is not part of the record.
		lower("B", Table::Lower, [](const Fields&) { return LowerWord(B(VuTarget::Pair(0)).word); },
			[](const Fields&) { return Expect(VuPipe::Branch); });
		// The link register is a write, which a plain B does not have.
		lower("BAL", Table::Lower, [](const Fields& f) { return LowerWord(BAL(vi(f.it), VuTarget::Pair(0)).word); },
			[](const Fields& f) { return Expect(VuPipe::Branch).ViW(ViBit(f.it)); });
		lower("JR", Table::Lower, [](const Fields& f) { return JR(vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Branch).ViR(ViBit(f.is)); });
		lower("JALR", Table::Lower, [](const Fields& f) { return JALR(vi(f.it), vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Branch).ViW(ViBit(f.it)).ViR(ViBit(f.is)); });
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi, Vi, VuTarget)>{"IBEQ", &IBEQ}, {"IBNE", &IBNE}})
		{
			// Both compared registers are read; the forms in the next loop compare with zero and
			// read only is.
			lower(name, Table::Lower, [fn](const Fields& f) { return LowerWord(fn(vi(f.it), vi(f.is), VuTarget::Pair(0)).word); },
				[](const Fields& f) { return Expect(VuPipe::Branch).ViR(ViBit(f.is) | ViBit(f.it)); });
		}
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi, VuTarget)>{"IBLTZ", &IBLTZ},
				 {"IBGTZ", &IBGTZ}, {"IBLEZ", &IBLEZ}, {"IBGEZ", &IBGEZ}})
		{
			lower(name, Table::Lower, [fn](const Fields& f) { return LowerWord(fn(vi(f.is), VuTarget::Pair(0)).word); },
				[](const Fields& f) { return Expect(VuPipe::Branch).ViR(ViBit(f.is)); });
		}

		// Lower, special table.
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi, Vi, Vi)>{"IADD", &IADD}, {"ISUB", &ISUB},
				 {"IAND", &IAND}, {"IOR", &IOR}})
		{
			// The result goes to id, and both sources share one mask: is 1 and it 2 give 6, while
			// the same register used twice gives a single bit.
			lower(name, Table::LowerSpecial, [fn](const Fields& f) { return fn(vi(f.id), vi(f.is), vi(f.it)); },
				[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.id)).ViR(ViBit(f.is) | ViBit(f.it)); });
		}
		// The immediate form writes it, not id as the three-register forms above do.
		lower("IADDI", Table::LowerSpecial, [](const Fields& f) { return IADDI(vi(f.it), vi(f.is), -16); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)).ViR(ViBit(f.is)); });

		// Lower, special-2 table.
		lower("MOVE", Table::LowerSpecial2, [](const Fields& f) { return MOVE(f.dest, vf(f.ft), vf(f.fs)); },
			[](const Fields& f) {
				// With target 0 the pipe becomes None, yet the registers and lanes are still
				// recorded: ft 0 and fs 3 expect a write of 0 and a read of 3. M_VF0 again needs a
				// target other than 0.
				return Expect(f.ft != 0 ? VuPipe::Fmac : VuPipe::None).W(f.ft, f.dest).R0(f.fs, f.dest).ViR(Vf0If(f.fs == 0 && f.ft != 0));
			});
		lower("MR32", Table::LowerSpecial2, [](const Fields& f) { return MR32(f.dest, vf(f.ft), vf(f.fs)); },
			[](const Fields& f) {
				// Writing x reads y, y reads z, z reads w, w reads x.
				std::uint8_t reads = 0;
				// Bit 0 stands for w and bit 3 for x, so each written lane reads the bit just
				// below it, and w wraps round to x. For dest XZ, which is 10, bit 1 adds 1 and bit
				// 3 adds 4, giving 5, the lanes y and w.
				for (std::uint8_t bit = 0; bit < 4; bit++)
				{
					if (f.dest & (1 << bit))
						reads |= static_cast<std::uint8_t>(bit == 0 ? 8 : 1 << (bit - 1));
				}
				return Expect(VuPipe::Fmac).W(f.ft, f.dest).R0(f.fs, reads).ViR(Vf0If(f.fs == 0 && f.ft != 0));
			});
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Dest, Vf, Vi)>{"LQI", &LQI}, {"LQD", &LQD}})
		{
			// The address register is stepped by the instruction, so it is both read and written,
			// besides the vector write.
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(f.dest, vf(f.ft), vi(f.is)); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViW(ViBit(f.is)).ViR(ViBit(f.is)); });
		}
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Dest, Vf, Vi)>{"SQI", &SQI}, {"SQD", &SQD}})
		{
			// As with SQ, the address register is it, and here it is written back as well.
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(f.dest, vf(f.fs), vi(f.it)); },
				[](const Fields& f) { return Expect(VuPipe::Fmac).R0(f.fs, f.dest).ViW(ViBit(f.it)).ViR(ViBit(f.it)); });
		}
		for (const auto& [name, fn, cycles] : {std::tuple<const char*, VuLower (*)(Vf, Lane, Vf, Lane), int>{"DIV", &DIV, 7},
				 {"RSQRT", &RSQRT, 13}})
		{
			// Each source contributes one lane, chosen by its own selector, and the two selectors
			// are random independently of each other.
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(vf(f.fs), f.fsf, vf(f.ft), f.ftf); },
				[cycles](const Fields& f) {
					return Expect(VuPipe::Fdiv).R0(f.fs, LaneMask(f.fsf)).R1(f.ft, LaneMask(f.ftf)).ViW(M_Q).ViR(
						Vf0If(f.fs == 0 || f.ft == 0)).Cycles(cycles);
				});
		}
		// The only operand is in ft, so it is expected in the second read slot and the first one
		// stays empty.
		lower("SQRT", Table::LowerSpecial2, [](const Fields& f) { return SQRT(vf(f.ft), f.ftf); },
			[](const Fields& f) { return Expect(VuPipe::Fdiv).R1(f.ft, LaneMask(f.ftf)).ViW(M_Q).ViR(Vf0If(f.ft == 0)).Cycles(7); });
		// Belongs to the divide pipe but reads and writes nothing and has no cycle count of its
		// own. WAITP below is the same for the Efu pipe.
		lower("WAITQ", Table::LowerSpecial2, [](const Fields&) { return WAITQ(); }, [](const Fields&) { return Expect(VuPipe::Fdiv); });
		// Moves one lane of a vector register into an integer register, so the read is a vector
		// read and the write an integer one.
		lower("MTIR", Table::LowerSpecial2, [](const Fields& f) { return MTIR(vi(f.it), vf(f.fs), f.fsf); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).R0(f.fs, LaneMask(f.fsf)).ViW(ViBit(f.it)).ViR(Vf0If(f.fs == 0)); });
		lower("MFIR", Table::LowerSpecial2, [](const Fields& f) { return MFIR(f.dest, vf(f.ft), vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViR(ViBit(f.is)); });
		lower("ILWR", Table::LowerSpecial2, [](const Fields& f) { return ILWR(f.dest, vi(f.it), vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)).ViR(ViBit(f.is)).Cycles(4); });
		lower("ISWR", Table::LowerSpecial2, [](const Fields& f) { return ISWR(f.dest, vi(f.it), vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Ialu).ViR(ViBit(f.is) | ViBit(f.it)); });
		// Advances the random register and so both reads and writes M_R, whereas RGET after it
		// only reads.
		lower("RNEXT", Table::LowerSpecial2, [](const Fields& f) { return RNEXT(f.dest, vf(f.ft)); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViW(M_R).ViR(M_R); });
		lower("RGET", Table::LowerSpecial2, [](const Fields& f) { return RGET(f.dest, vf(f.ft)); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViR(M_R); });
		lower("RINIT", Table::LowerSpecial2, [](const Fields& f) { return RINIT(vf(f.fs), f.fsf); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).R0(f.fs, LaneMask(f.fsf)).ViW(M_R).ViR(Vf0If(f.fs == 0)); });
		// Combines the operand with the old value, so M_R is read too; RINIT above overwrites it
		// and reads none.
		lower("RXOR", Table::LowerSpecial2, [](const Fields& f) { return RXOR(vf(f.fs), f.fsf); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).R0(f.fs, LaneMask(f.fsf)).ViW(M_R).ViR(M_R | Vf0If(f.fs == 0)); });
		lower("MFP", Table::LowerSpecial2, [](const Fields& f) { return MFP(f.dest, vf(f.ft)); },
			[](const Fields& f) { return Expect(VuPipe::Fmac).W(f.ft, f.dest).ViR(M_P); });
		for (const auto& [name, fn] : {std::pair<const char*, VuLower (*)(Vi)>{"XTOP", &XTOP}, {"XITOP", &XITOP}})
		{
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(vi(f.it)); },
				[](const Fields& f) { return Expect(VuPipe::Ialu).ViW(ViBit(f.it)); });
		}
		// Has a pipe of its own and reads just the register that holds the address.
		lower("XGKICK", Table::LowerSpecial2, [](const Fields& f) { return XGKICK(vi(f.is)); },
			[](const Fields& f) { return Expect(VuPipe::Xgkick).ViR(ViBit(f.is)); });
		for (const auto& [name, fn, cycles] : {std::tuple<const char*, VuLower (*)(Vf, Dest), int>{"ESADD", &ESADD, 11},
				 {"ERSADD", &ERSADD, 18}, {"ELENG", &ELENG, 18}, {"ERLENG", &ERLENG, 24}, {"EATANxy", &EATANxy, 54},
				 {"EATANxz", &EATANxz, 54}, {"ESUM", &ESUM, 12}})
		{
			// These read the lanes named by dest, and the result goes to M_P instead of a vector
			// register. The next loop has the same shape but reads the one lane its selector
			// picks.
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(vf(f.fs), f.dest); },
				[cycles](const Fields& f) { return Expect(VuPipe::Efu).R0(f.fs, f.dest).ViW(M_P).ViR(Vf0If(f.fs == 0)).Cycles(cycles); });
		}
		for (const auto& [name, fn, cycles] : {std::tuple<const char*, VuLower (*)(Vf, Lane), int>{"ESQRT", &ESQRT, 12},
				 {"ERSQRT", &ERSQRT, 18}, {"ERCPR", &ERCPR, 12}, {"ESIN", &ESIN, 29}, {"EATAN", &EATAN, 54},
				 {"EEXP", &EEXP, 44}})
		{
			lower(name, Table::LowerSpecial2, [fn](const Fields& f) { return fn(vf(f.fs), f.fsf); },
				[cycles](const Fields& f) {
					return Expect(VuPipe::Efu).R0(f.fs, LaneMask(f.fsf)).ViW(M_P).ViR(Vf0If(f.fs == 0)).Cycles(cycles);
				});
		}
		lower("WAITP", Table::LowerSpecial2, [](const Fields&) { return WAITP(); }, [](const Fields&) { return Expect(VuPipe::Efu); });
		return rows;
	}

	// The index an encoded word selects in its table.
	std::uint32_t IndexOf(Table table, std::uint32_t word)
	{
		// The upper and lower special tables use the low six bits, the lower main table the top
		// seven. It is applied to words from the assembler, to note which slots have been tested.
		switch (table)
		{
			case Table::Upper: return word & 63;
			case Table::Lower: return word >> 25;
			case Table::LowerSpecial: return word & 63;
			case Table::UpperSpecial:
			// Five bits from bit 6 up and the two lowest bits form the index: 5 in the field and 2
			// at the bottom give 5 * 4 + 2 = 22.
			case Table::LowerSpecial2: return ((word >> 6) & 31) * 4 + (word & 3);
		}
		return 0;
	}

	// A word with random fields that selects an index of a table.
	std::uint32_t WordAt(Table table, std::uint32_t index, std::uint32_t noise)
	{
		// The inverse of IndexOf. In each case the random bits are masked so that they cannot
		// touch the bits that select the table or the index.
		switch (table)
		{
			// Also clears the top five bits of the word, which hold flags and no part of the
			// operation.
			case Table::Upper: return (noise & ~63u & 0x7ffffff) | index;
			// The 0x3c sends the main table to one of its last four entries, which lead here.
			// Index 22 gives 5 << 6 | 0x3c | 2 = 0x17e, from which IndexOf gets 22 again.
			case Table::UpperSpecial: return (noise & 0x07fff800) | ((index >> 2) << 6) | 0x3c | (index & 3);
			case Table::Lower: return (noise & 0x1ffffff) | (index << 25);
			case Table::LowerSpecial: return (noise & 0x1ffffc0) | (0x40u << 25) | index;
			// Takes two steps down: 0x40 in the top seven bits selects the special table, and 0x3c
			// in the low six leads on from there.
			case Table::LowerSpecial2: return (noise & 0x1fff800) | (0x40u << 25) | ((index >> 2) << 6) | 0x3c | (index & 3);
		}
		return 0;
	}

	// Used in failure messages only. Vector entries are printed as register/lanes, the lanes in
	// hexadecimal.
	std::string Describe(const VuOpAnalysis& a)
	{
		return fmt::format("pipe {} vfWrite {}/{:x} read0 {}/{:x} read1 {}/{:x} viWrite {:#x} viRead {:#x} cycles {}",
			static_cast<int>(a.pipe), a.vfWrite, a.vfWriteMask, a.vfRead0, a.vfRead0Mask, a.vfRead1, a.vfRead1Mask,
			a.viWrite, a.viRead, a.cycles);
	}

	bool Same(const VuOpAnalysis& a, const VuOpAnalysis& b)
	{
		// Compares field by field, so a field added to the record has to be added here and in
		// Describe, or the tests would not notice a difference in it.
		return a.pipe == b.pipe && a.vfWrite == b.vfWrite && a.vfWriteMask == b.vfWriteMask && a.vfRead0 == b.vfRead0 &&
			   a.vfRead0Mask == b.vfRead0Mask && a.vfRead1 == b.vfRead1 && a.vfRead1Mask == b.vfRead1Mask &&
			   a.viWrite == b.viWrite && a.viRead == b.viRead && a.cycles == b.cycles;
	}

	VuOpAnalysis Analyse(Table table, std::uint32_t word)
	{
		VuOpAnalysis a;
		// The special tables have no entry point of their own; they are reached through the
		// dispatch entries of the main ones, so two analysers serve all five.
		if (table == Table::Upper || table == Table::UpperSpecial)
			VuAnalyseUpper(word, a);
		else
			VuAnalyseLower(word, a);
		return a;
	}

	// Works in two passes. The first runs every row and notes the slots its words select; the
	// second visits the slots that were not noted and expects nothing there.
	TEST(VuAnalysis, EveryIndexOfEveryTableGetsItsRecord)
	{
		// The fixed seed makes every run use the same words, so a failure can be repeated.
		std::mt19937 random(83);
		const auto pick = [&](std::uint32_t n) { return static_cast<std::uint8_t>(random() % n); };
		// Register 0 often enough to reach the M_VF0 rules.
		const auto vf_field = [&] { return static_cast<std::uint8_t>((random() & 3) == 0 ? 0 : random() % 32); };

		const std::vector<Row> rows = Rows();
		std::set<std::pair<Table, std::uint32_t>> covered;
		for (const Row& row : rows)
		{
			// A single-lane form takes a slot for each of its four lanes, so a row needs enough
			// trials for all four to turn up; otherwise the count below would fall short.
			for (int trial = 0; trial < 64; trial++)
			{
				Fields f;
				f.ft = vf_field();
				f.fs = vf_field();
				f.fd = vf_field();
				f.it = pick(16);
				f.is = pick(16);
				f.id = pick(16);
				// The first two trials force all lanes and no lanes, so both edges, above all the
				// whole-accumulator case, are reached without relying on chance.
				f.dest = static_cast<Dest>(trial == 0 ? 15 : trial == 1 ? 0 : pick(16));
				f.bc = static_cast<Lane>(pick(4));
				f.fsf = static_cast<Lane>(pick(4));
				f.ftf = static_cast<Lane>(pick(4));
				const std::uint32_t word = row.encode(f);
				covered.insert({row.table, IndexOf(row.table, word)});
				const VuOpAnalysis got = Analyse(row.table, word);
				const VuOpAnalysis want = row.expect(f);
				EXPECT_TRUE(Same(got, want)) << row.name << fmt::format(" {:08x}", word) << "\n  got  " << Describe(got)
											 << "\n  want " << Describe(want);
			}
		}
		// One term for each table in enum order. The upper main table has seven single-lane forms
		// with four slots each, twelve scalar forms, seven vector forms and OPMSUB: 28 + 12 + 7 +
		// 1 = 48. A new row changes its term.
		EXPECT_EQ(covered.size(), 48u + 47u + 28u + 5u + 36u);

		// Every index no instruction uses gives the empty record; the sub-dispatch entries of the
		// main tables lead on, so they are not empty slots.
		const struct
		{
			// Each size follows from the index bits that IndexOf extracts: six bits give 64 slots,
			// seven give 128.
			Table table;
			std::uint32_t size;
		} tables[] = {{Table::Upper, 64}, {Table::UpperSpecial, 128}, {Table::Lower, 128}, {Table::LowerSpecial, 64},
			{Table::LowerSpecial2, 128}};
		for (const auto& t : tables)
		{
			for (std::uint32_t index = 0; index < t.size; index++)
			{
				if (covered.count({t.table, index}))
					continue;
				// The last four entries lead to the upper special table, so a word built for one
				// of them would be decoded there and might be an instruction.
				if (t.table == Table::Upper && index >= 0x3c)
					continue;
				if (t.table == Table::Lower && index == 0x40)
					continue;
				if (t.table == Table::LowerSpecial && index >= 0x3c)
					continue;
				// The operand bits are random, because an unused slot has to give the empty record
				// whatever they hold.
				const std::uint32_t word = WordAt(t.table, index, static_cast<std::uint32_t>(random()));
				const VuOpAnalysis got = Analyse(t.table, word);
				EXPECT_TRUE(Same(got, VuOpAnalysis{})) << fmt::format("table {} index {:#x} word {:08x}: ",
															  static_cast<int>(t.table), index, word)
													   << Describe(got);
			}
		}
	}

	// The worked cases: MOVE to M_VF0 opens no FMAC entry, DIV reads single lanes, MR32's rotated
	// reads, IADD's integer write, M_CLIP's reads and ADDAx writing no VF register.
	TEST(VuAnalysis, WorkedCases)
	{
		// The one record is used for all the calls below, so every analysis has to replace what
		// the one before left in it.
		VuOpAnalysis a;
		VuAnalyseLower(MOVE(XYZW, vf(0), vf(3)).word, a);
		EXPECT_EQ(a.pipe, VuPipe::None);
		VuAnalyseLower(MOVE(XZ, vf(5), vf(3)).word, a);
		EXPECT_EQ(a.pipe, VuPipe::Fmac);
		EXPECT_EQ(a.vfWrite, 5);
		EXPECT_EQ(a.vfWriteMask, XZ);

		VuAnalyseLower(DIV(vf(1), Lane::y, vf(2), Lane::w).word, a);
		EXPECT_EQ(a.vfRead0Mask, Y);
		EXPECT_EQ(a.vfRead1Mask, W);

		VuAnalyseLower(MR32(X, vf(1), vf(2)).word, a);
		EXPECT_EQ(a.vfRead0Mask, Y);
		// The wrap-around case: w is the last lane, so its source is x.
		VuAnalyseLower(MR32(W, vf(1), vf(2)).word, a);
		EXPECT_EQ(a.vfRead0Mask, X);

		VuAnalyseLower(IADD(vi(3), vi(1), vi(2)).word, a);
		EXPECT_EQ(a.viWrite, 1u << 3);
		EXPECT_EQ(a.viRead, (1u << 1) | (1u << 2));
		// DIV went through this same record earlier with a count of 7, so a zero here also shows
		// that the count is not carried over.
		EXPECT_EQ(a.cycles, 0);

		VuAnalyseUpper(CLIP(vf(1), vf(2)).word, a);
		EXPECT_EQ(a.vfRead0Mask, XYZ);
		EXPECT_EQ(a.vfRead1Mask, W);
		EXPECT_EQ(a.viWrite, M_CLIP);
		EXPECT_EQ(a.viRead, M_CLIP);

		VuAnalyseUpper(ADDAbc(XYZW, vf(1), vf(2), Lane::x).word, a);
		// Register 0 stands for no vector target here; the accumulator write shows up as M_ACC in
		// viWrite.
		EXPECT_EQ(a.vfWrite, 0);
	}
} // namespace
