// The EE's multimedia instructions under the interpreter: every lane family at the ends of its
// lane width, the interleaves, packs and permutations with distinct lanes, the second pipeline,
// PMFHL and PMTHL, the parallel multiplies and divides. Every row runs four times: with rd
// distinct, with rd = 0 (only the register write is skipped) and with rd equal to each source
// (every member reads before it writes).

#include "core/EE/R5900.h"

#include "EeTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <initializer_list>
#include <optional>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;
	using A = MipsAssembler;

	// Register roles of the rows: rs = a0, rt = a1, rd = a2.
	constexpr Gpr RS = a0, RT = a1, RD = a2;

	// 128-bit values by lanes, lowest lane first; each value is cut to the lane width.
	template <typename T>
	GprRegister Lanes(std::initializer_list<std::int64_t> values)
	{
		// Starts zeroed, so a list with too few values still gives a defined register: its missing
		// upper lanes read as zero.
		GprRegister r{};
		// The list must fill the 16 bytes exactly: 16 values for byte lanes, 8 for halfwords, 4
		// for words. ADD_FAILURE marks the test as failed but does not return, so the loop below
		// still runs on a list of the wrong length.
		if (values.size() * sizeof(T) != sizeof(r))
			ADD_FAILURE() << "a value needs " << sizeof(r) / sizeof(T) << " lanes";
		std::size_t i = 0;
		for (const std::int64_t v : values)
		{
			// Keeps a list that is too long from writing past the end of r. The surplus values are
			// dropped, and the count check above has already reported them.
			if (i * sizeof(T) < sizeof(r))
			{
				// Going through an unsigned lane type keeps the low bits, so signed and unsigned
				// spellings of a lane are interchangeable: as a halfword, -32768 becomes 0x8000
				// and -5 becomes 0xfffb.
				const T lane = static_cast<T>(v);
				// Lane i sits at byte offset i * sizeof(T), which puts lane 0 in the lowest bytes
				// of the register. Halfword lane 3, for example, takes bytes 6 and 7.
				std::memcpy(reinterpret_cast<std::uint8_t*>(&r) + i * sizeof(T), &lane, sizeof(T));
			}
			i++;
		}
		return r;
	}

	// These three take lanes from the low end upwards, the reverse of how a 128-bit number is
	// written: W({1, 2, 3, 4}) holds 1 in bits 0-31 and 4 in bits 96-127.
	GprRegister B(std::initializer_list<std::int64_t> v) { return Lanes<std::uint8_t>(v); }
	GprRegister H(std::initializer_list<std::int64_t> v) { return Lanes<std::uint16_t>(v); }
	GprRegister W(std::initializer_list<std::int64_t> v) { return Lanes<std::uint32_t>(v); }
	// Takes two whole doublewords, low half first. It suits results that are sign-extended to 64
	// bits, which as word lanes would need their upper halves spelled out.
	GprRegister D(std::uint64_t d0, std::uint64_t d1)
	{
		// Needs no zeroing, because the two assignments cover all 128 bits.
		GprRegister r;
		r.UD[0] = d0;
		r.UD[1] = d1;
		return r;
	}

	// Instruction words by operand form.
	std::uint32_t RdRsRt(void (A::*form)(Gpr, Gpr, Gpr))
	{
		// A fresh assembler emits the one instruction, and LastWord hands back its encoding. The
		// builders below work the same way and differ in which of RS, RT and RD they pass, and in
		// what order.
		A a;
		(a.*form)(RD, RS, RT);
		return a.LastWord();
	}

	std::uint32_t RdRtRs(void (A::*form)(Gpr, Gpr, Gpr))
	{
		// For the variable word shifts, whose mnemonics name the shifted value before the count.
		// The value therefore comes from rt and the count from rs, and passing such a member to
		// RdRsRt would swap the two.
		A a;
		(a.*form)(RD, RT, RS);
		return a.LastWord();
	}

	std::uint32_t RdRt(void (A::*form)(Gpr, Gpr))
	{
		// The rs field is not set from RS here. Rows built this way may still load a value into
		// RS, which must then have no effect on the result.
		A a;
		(a.*form)(RD, RT);
		return a.LastWord();
	}

	std::uint32_t RdRs(void (A::*form)(Gpr, Gpr))
	{
		A a;
		(a.*form)(RD, RS);
		return a.LastWord();
	}

	std::uint32_t RsRt(void (A::*form)(Gpr, Gpr))
	{
		// For divides, which name no destination because the results go to HI and LO. RunVariant
		// still overwrites bits 11-15 of the word, so rows of this form use RdPart::None to demand
		// that no general register changes.
		A a;
		(a.*form)(RS, RT);
		return a.LastWord();
	}

	std::uint32_t Rd(void (A::*form)(Gpr))
	{
		// Names neither source register, so a row of this form gets its input from the `hi` and
		// `lo` fields of MmiRow.
		A a;
		(a.*form)(RD);
		return a.LastWord();
	}

	std::uint32_t Rs(void (A::*form)(Gpr))
	{
		// For moves into HI and LO. These rows also expect no register write, whatever number
		// RunVariant puts in the rd field.
		A a;
		(a.*form)(RS);
		return a.LastWord();
	}

	std::uint32_t Shift(void (A::*form)(Gpr, Gpr, std::uint32_t), std::uint32_t sa)
	{
		// `sa` here is the immediate in the instruction word. It is unrelated to MmiRow::sa, which
		// loads the SA register.
		A a;
		(a.*form)(RD, RT, sa);
		return a.LastWord();
	}

	// The word of an MMI member with a format the assembler has no mnemonic for.
	std::uint32_t WithFormat(std::uint32_t word, std::uint32_t format)
	{
		// The format lives in bits 6-10. Those bits are cleared first, so the format of the word
		// passed in does not matter: format 5 puts 5 << 6 = 0x140 there. `format` is not masked,
		// so it must stay below 32 or it would spill into the rd field.
		return (word & ~(31u << 6)) | (format << 6);
	}

	// Which part of rd a member writes.
	enum class RdPart
	{
		// The whole 128 bits are replaced.
		All,
		// Bits 64-127 of rd must survive. Used by the multiplies and moves of a single pipeline.
		D0,
		// Covers the same 64 bits as D0, but is stated as two words because PLZCW produces a
		// separate count for each word.
		W0W1,
		// For members that change HI and LO alone, and for format values that are expected to do
		// nothing.
		None,
	};

	// The four halves of the two fills all differ, so a row that leaves HI and LO at their
	// defaults fails if an instruction swaps the halves, mixes up HI with LO, or writes one it
	// should leave alone.
	const GprRegister HI_FILL = D(0x1111222233334444ULL, 0x5555666677778888ULL);
	const GprRegister LO_FILL = D(0x99990000aaaabbbbULL, 0xccccddddeeeeffffULL);

	// One instruction with its inputs and expected results. Some tables fill this positionally and
	// others with designated initialisers, and both depend on the order of the fields: moving one
	// would shift values silently in the first kind and stop the second from compiling. New fields
	// belong at the end, with a default.
	struct MmiRow
	{
		const char* name;
		// The rd field in this word is only a placeholder, since RunVariant replaces it for each
		// variant. The rs and rt fields are used as they stand, and RunRow reads them to choose
		// the variants.
		std::uint32_t word;
		GprRegister rs{};
		GprRegister rt{};
		// The written part of rd, as `part` says; the rest of rd keeps its value.
		GprRegister rd{};
		// With anything but All, the bits of `rd` outside the part are ignored, so tables put
		// zeros there. D(17, 0) with D0 does not claim that the upper half becomes zero.
		RdPart part = RdPart::All;
		// The value HI holds before the instruction runs. Accumulating rows set it, while the
		// others inherit the fill and thereby also check that HI changes no more than `hi_out`
		// says.
		GprRegister hi = HI_FILL;
		GprRegister lo = LO_FILL;
		// HI and LO afterwards; unchanged when empty.
		std::optional<GprRegister> hi_out{};
		// Optional rather than zero by default, since an all-zero LO is a real expected result, as
		// in the row where PDIVBW divides by -1 and HI ends up zero.
		std::optional<GprRegister> lo_out{};
		// Loaded into the SA register before the run. It matters only to the funnel shift rows.
		std::uint32_t sa = 0;
	};

	std::string Hex(const GprRegister& r)
	{
		// The high doubleword comes first, so the text reads as one 128-bit number: D(1, 2) prints
		// as 0000000000000002_0000000000000001.
		return fmt::format("{:016x}_{:016x}", r.UD[1], r.UD[0]);
	}

	bool Same(const GprRegister& a, const GprRegister& b)
	{
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	// Works out what rd must hold after a partial write. `base` is passed by value, so the
	// caller's copy is untouched until it assigns the result.
	GprRegister Merge(GprRegister base, const GprRegister& written, RdPart part)
	{
		switch (part)
		{
			case RdPart::All:
				return written;
			case RdPart::D0:
				base.UD[0] = written.UD[0];
				return base;
			case RdPart::W0W1:
				// Together these two words fill the low doubleword; words 2 and 3 keep what `base`
				// had.
				base.UL[0] = written.UL[0];
				base.UL[1] = written.UL[1];
				return base;
			case RdPart::None:
				return base;
		}
		// Reached only by a value outside the enumerators, and gives the function a return on
		// every path.
		return base;
	}

	// RunRows hands each row to RunRow, which picks the destination registers, and RunVariant runs
	// the row once per destination. The rig is not reset in between, so RunVariant has to reload
	// whatever a row can depend on: the general registers, HI, LO and SA.
	class R5900MmiInstructions : public testing::Test
	{
	protected:
		// A row with rd distinct, rd = 0, rd = rs and rd = rt (when the word names them).
		void RunRow(const MmiRow& row)
		{
			// Decodes bits 21-25 and 16-20 of the word. A field of 0 means the form does not name
			// that source, and a variant for it would only repeat the one with rd = 0.
			const std::uint32_t rs_field = (row.word >> 21) & 31;
			const std::uint32_t rt_field = (row.word >> 16) & 31;
			std::vector<std::uint32_t> targets = {RD.n, 0};
			if (rs_field != 0)
				targets.push_back(rs_field);
			// When both sources are the same register, a single aliasing variant is enough.
			if (rt_field != 0 && rt_field != rs_field)
				targets.push_back(rt_field);
			for (const std::uint32_t rd : targets)
			{
				// Adds the row's name and rd number to failures reported below it, which would
				// otherwise all point at the same few lines. An ASSERT inside RunVariant leaves
				// that function alone, so the remaining variants still run.
				SCOPED_TRACE(fmt::format("{}, rd = {}", row.name, rd));
				RunVariant(row, rd);
			}
		}

		void RunVariant(const MmiRow& row, std::uint32_t rd)
		{
			// Gives the registers distinct contents, so a write to the wrong one shows. Register 6
			// gets 0x06 in each byte of its low half and the complement 0xf9 in each byte of its
			// high half. The loop starts at 1 because register 0 must stay zero.
			for (std::uint32_t r = 1; r < 32; r++)
				cpuRegs.GPR.r[r] = D(0x0101010101010101ULL * r, ~(0x0101010101010101ULL * r));
			// The operands have to be loaded after the fill, which would otherwise overwrite them.
			cpuRegs.GPR.r[RS.n] = row.rs;
			cpuRegs.GPR.r[RT.n] = row.rt;
			cpuRegs.HI = row.hi;
			cpuRegs.LO = row.lo;
			cpuRegs.SA = row.sa;
			// Puts this variant's destination into bits 11-15, in words that name no rd as well.
			const std::uint32_t word = (row.word & ~(31u << 11)) | (rd << 11);

			// The snapshot is taken after the operands are loaded, so it is right when rd is also
			// a source. For the MADD row with rs = W({1, 9, 9, 9}) and rd = rs, the merge replaces
			// the low doubleword and expects the two upper words to keep their 9s.
			GprRegister expected[32];
			std::memcpy(expected, cpuRegs.GPR.r, sizeof(expected));
			// For rd = 0 the snapshot is left alone, so register 0 must still read as zero. The HI
			// and LO checks below do not depend on rd and still apply.
			if (rd != 0)
				expected[rd] = Merge(expected[rd], row.rd, row.part);

			const EeRunResult run = rig.RunOne(word);
			// Stops this variant if the instruction raised an exception or never reached the exit,
			// because comparing registers after that would only add misleading failures.
			ASSERT_TRUE(run.exited && !run.by_exception) << EeTestRig::DumpState();
			// Compares all 32 registers rather than rd alone, to catch a changed source or a stray
			// write.
			for (std::uint32_t r = 0; r < 32; r++)
			{
				EXPECT_TRUE(Same(cpuRegs.GPR.r[r], expected[r]))
					<< fmt::format("register {}: {}, expected {}", r, Hex(cpuRegs.GPR.r[r]), Hex(expected[r]));
			}
			// With no expected value in the row, the starting value is the expectation, so an
			// unexpected change of HI or LO fails too.
			const GprRegister hi = row.hi_out.value_or(row.hi);
			const GprRegister lo = row.lo_out.value_or(row.lo);
			EXPECT_TRUE(Same(cpuRegs.HI, hi)) << "HI " << Hex(cpuRegs.HI) << ", expected " << Hex(hi);
			EXPECT_TRUE(Same(cpuRegs.LO, lo)) << "LO " << Hex(cpuRegs.LO) << ", expected " << Hex(lo);
		}

		void RunRows(const std::vector<MmiRow>& rows)
		{
			for (const MmiRow& row : rows)
				RunRow(row);
		}

		EeTestRig rig;
	};

	// The saturating rows mix lanes that overflow with lanes that land exactly on a limit. In
	// PADDSW, 0x7fffffff + 1 is clamped, whereas -1 + 0x80000001 gives exactly 0x80000000 and
	// needs no clamp. Comparisons yield all ones for true and treat lanes as signed, so 0x7fffffff
	// is greater than 0x80000000. PABSW turns 0x80000000, which has no positive counterpart, into
	// 0x7fffffff.
	TEST_F(R5900MmiInstructions, WordLanesAtBothEnds)
	{
		RunRows({
			{"paddw wraps", RdRsRt(&A::paddw), W({0x7fffffff, 0x80000000, 0xffffffff, 1}), W({1, 0xffffffff, 1, 2}),
				W({0x80000000, 0x7fffffff, 0, 3})},
			{"psubw wraps", RdRsRt(&A::psubw), W({0x80000000, 0x7fffffff, 0, 5}), W({1, 0xffffffff, 1, 2}),
				W({0x7fffffff, 0x80000000, 0xffffffff, 3})},
			{"paddsw", RdRsRt(&A::paddsw), W({0x7fffffff, 0x80000000, 0x7ffffffe, 0xffffffff}),
				W({1, 0xffffffff, 1, 0x80000001}), W({0x7fffffff, 0x80000000, 0x7fffffff, 0x80000000})},
			{"psubsw", RdRsRt(&A::psubsw), W({0x80000000, 0x7fffffff, 0x80000001, 0}), W({1, 0xffffffff, 1, 0x80000000}),
				W({0x80000000, 0x7fffffff, 0x80000000, 0x7fffffff})},
			{"padduw", RdRsRt(&A::padduw), W({0xffffffff, 0xfffffffe, 0x80000000, 0}), W({1, 1, 0x80000000, 0}),
				W({0xffffffff, 0xffffffff, 0xffffffff, 0})},
			{"psubuw", RdRsRt(&A::psubuw), W({1, 0xffffffff, 5, 0}), W({2, 0xffffffff, 4, 0xffffffff}), W({0, 0, 1, 0})},
			{"pcgtw", RdRsRt(&A::pcgtw), W({0x7fffffff, 0x80000000, 0, 0xffffffff}),
				W({0x80000000, 0x7fffffff, 0, 0xfffffffe}), W({0xffffffff, 0, 0, 0xffffffff})},
			{"pceqw", RdRsRt(&A::pceqw), W({0x80000000, 0xffffffff, 0, 1}), W({0x80000000, 0x7fffffff, 0, 2}),
				W({0xffffffff, 0, 0xffffffff, 0})},
			{"pmaxw", RdRsRt(&A::pmaxw), W({0x7fffffff, 0x80000000, 0xffffffff, 5}), W({0x80000000, 0x7fffffff, 1, 5}),
				W({0x7fffffff, 0x7fffffff, 1, 5})},
			{"pminw", RdRsRt(&A::pminw), W({0x7fffffff, 0x80000000, 0xffffffff, 5}), W({0x80000000, 0x7fffffff, 1, 5}),
				W({0x80000000, 0x80000000, 0xffffffff, 5})},
			{"pabsw", RdRt(&A::pabsw), {}, W({0x80000000, 0xffffffff, 0x7fffffff, 0x80000001}),
				W({0x7fffffff, 1, 0x7fffffff, 0x7fffffff})},
		});
	}

	// PADSBH is the odd one out: it subtracts in lanes 0-3 and adds in lanes 4-7, wrapping instead
	// of clamping. Lane 0 gives 0x8000 - 1 = 0x7fff and lane 4 gives 0x7fff + 1 = 0x8000. PABSH
	// clamps only 0x8000; 0xff00 is -256 and becomes 0x0100.
	TEST_F(R5900MmiInstructions, HalfwordLanesAtBothEnds)
	{
		RunRows({
			{"paddh wraps", RdRsRt(&A::paddh), H({0x7fff, 0x8000, 0xffff, 1, 0, 0x1234, 0xffff, 0x8000}),
				H({1, 0xffff, 1, 2, 0, 0x1111, 0xffff, 0x8000}), H({0x8000, 0x7fff, 0, 3, 0, 0x2345, 0xfffe, 0})},
			{"psubh wraps", RdRsRt(&A::psubh), H({0x8000, 0x7fff, 0, 5, 0, 0x2345, 0xfffe, 0}),
				H({1, 0xffff, 1, 2, 0, 0x1111, 0xffff, 0x8000}), H({0x7fff, 0x8000, 0xffff, 3, 0, 0x1234, 0xffff, 0x8000})},
			{"paddsh", RdRsRt(&A::paddsh), H({0x7fff, 0x8000, 0x7fff, 0x8000, 0x7ffe, 0xffff, 0x4000, 0}),
				H({1, 0xffff, 0x7fff, 0x8000, 1, 0x8001, 0x4000, 0}),
				H({0x7fff, 0x8000, 0x7fff, 0x8000, 0x7fff, 0x8000, 0x7fff, 0})},
			{"psubsh", RdRsRt(&A::psubsh), H({0x8000, 0x7fff, 0, 0xffff, 0x8001, 5, 0, 0x7fff}),
				H({1, 0xffff, 0x8000, 0x7fff, 1, 5, 0x7fff, 0x7fff}),
				H({0x8000, 0x7fff, 0x7fff, 0x8000, 0x8000, 0, 0x8001, 0})},
			{"padduh", RdRsRt(&A::padduh), H({0xffff, 0xfffe, 0x8000, 0, 1, 0x7fff, 0xffff, 0}),
				H({1, 1, 0x8000, 0, 2, 0x8000, 0xffff, 0xffff}), H({0xffff, 0xffff, 0xffff, 0, 3, 0xffff, 0xffff, 0xffff})},
			{"psubuh", RdRsRt(&A::psubuh), H({1, 0xffff, 5, 0, 0x8000, 0, 0xffff, 2}),
				H({2, 0xffff, 4, 0xffff, 0x7fff, 0, 0, 1}), H({0, 0, 1, 0, 1, 0, 0xffff, 1})},
			{"pcgth", RdRsRt(&A::pcgth), H({0x7fff, 0x8000, 0, 0xffff, 1, 0x8000, 0x7fff, 2}),
				H({0x8000, 0x7fff, 0, 0xfffe, 2, 0x8000, 0x7ffe, 0xffff}),
				H({0xffff, 0, 0, 0xffff, 0, 0, 0xffff, 0xffff})},
			{"pceqh", RdRsRt(&A::pceqh), H({0x8000, 0xffff, 0, 1, 0x7fff, 2, 3, 4}),
				H({0x8000, 0x7fff, 0, 2, 0x7fff, 2, 0xffff, 0}), H({0xffff, 0, 0xffff, 0, 0xffff, 0xffff, 0, 0})},
			{"pmaxh", RdRsRt(&A::pmaxh), H({0x7fff, 0x8000, 0xffff, 5, 0, 0x8000, 0xffff, 0x1234}),
				H({0x8000, 0x7fff, 1, 5, 0xffff, 0x8001, 0xfffe, 0x4321}),
				H({0x7fff, 0x7fff, 1, 5, 0, 0x8001, 0xffff, 0x4321})},
			{"pminh", RdRsRt(&A::pminh), H({0x7fff, 0x8000, 0xffff, 5, 0, 0x8000, 0xffff, 0x1234}),
				H({0x8000, 0x7fff, 1, 5, 0xffff, 0x8001, 0xfffe, 0x4321}),
				H({0x8000, 0x8000, 0xffff, 5, 0xffff, 0x8000, 0xfffe, 0x1234})},
			{"pabsh", RdRt(&A::pabsh), {}, H({0x8000, 0xffff, 0x7fff, 0x8001, 0, 1, 0xff00, 0x0100}),
				H({0x7fff, 1, 0x7fff, 0x7fff, 0, 1, 0x0100, 0x0100})},
			{"padsbh", RdRsRt(&A::padsbh), H({0x8000, 0, 5, 0x7fff, 0x7fff, 0xffff, 0x8000, 3}),
				H({1, 1, 5, 0xffff, 1, 1, 0x8000, 4}), H({0x7fff, 0xffff, 0, 0x8000, 0x8000, 0, 0, 7})},
		});
	}

	// The same byte pattern means different things to the signed and unsigned forms. PADDUB clamps
	// 200 + 100 to 255, while PADDSB takes 0x70 + 0x10, which is 112 + 16 = 128, down to 0x7f. In
	// the last lane of PSUBSB, -2 - 127 = -129 is clamped to 0x80. The wrapping rows also check
	// that no carry reaches the next lane: 0xff + 1 leaves 0, and its neighbour is simply 1 + 2 =
	// 3.
	TEST_F(R5900MmiInstructions, ByteLanesAtBothEnds)
	{
		RunRows({
			{"paddb wraps", RdRsRt(&A::paddb),
				B({0x7f, 0x80, 0xff, 1, 0, 0x12, 0xff, 0x80, 0x10, 0x20, 0x30, 0x40, 0xf0, 0xe0, 0xd0, 0xc0}),
				B({1, 0xff, 1, 2, 0, 0x11, 0xff, 0x80, 1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40}),
				B({0x80, 0x7f, 0, 3, 0, 0x23, 0xfe, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0})},
			{"psubb wraps", RdRsRt(&A::psubb),
				B({0x80, 0x7f, 0, 5, 0, 0x23, 0xfe, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 1}),
				B({1, 0xff, 1, 2, 0, 0x11, 0xff, 0x80, 1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40}),
				B({0x7f, 0x80, 0xff, 3, 0, 0x12, 0xff, 0x80, 0x10, 0x20, 0x30, 0x40, 0xf0, 0xe0, 0xd0, 0xc1})},
			{"paddsb", RdRsRt(&A::paddsb),
				B({0x7f, 0x80, 0x7f, 0x80, 0x7e, 0xff, 0x40, 0, 1, 0xff, 0x70, 0x90, 0x3f, 0xc0, 0, 0x80}),
				B({1, 0xff, 0x7f, 0x80, 1, 0x81, 0x40, 0, 2, 0xfe, 0x10, 0xf0, 0x40, 0xc0, 0x7f, 0x7f}),
				B({0x7f, 0x80, 0x7f, 0x80, 0x7f, 0x80, 0x7f, 0, 3, 0xfd, 0x7f, 0x80, 0x7f, 0x80, 0x7f, 0xff})},
			{"psubsb", RdRsRt(&A::psubsb),
				B({0x80, 0x7f, 0, 0xff, 0x81, 5, 0, 0x7f, 0x80, 0x10, 0xf0, 0, 0x7f, 0x80, 1, 0xfe}),
				B({1, 0xff, 0x80, 0x7f, 1, 5, 0x7f, 0x7f, 0x80, 0x20, 0x10, 1, 0x80, 0x7f, 0xff, 0x7f}),
				B({0x80, 0x7f, 0x7f, 0x80, 0x80, 0, 0x81, 0, 0, 0xf0, 0xe0, 0xff, 0x7f, 0x80, 2, 0x80})},
			{"paddub", RdRsRt(&A::paddub),
				B({200, 0xff, 0xfe, 0x80, 0, 1, 0x7f, 0xff, 10, 20, 30, 40, 0x80, 0x81, 0, 0xf0}),
				B({100, 1, 1, 0x80, 0, 2, 0x80, 0xff, 1, 2, 3, 4, 0x7f, 0x7f, 0, 0x0f}),
				B({255, 255, 255, 255, 0, 3, 255, 255, 11, 22, 33, 44, 255, 255, 0, 255})},
			{"psubub", RdRsRt(&A::psubub),
				B({1, 0xff, 5, 0, 0x80, 0, 0xff, 2, 10, 20, 30, 40, 0, 0xff, 0x80, 0x7f}),
				B({2, 0xff, 4, 0xff, 0x7f, 0, 0, 1, 1, 2, 3, 4, 1, 0, 0x81, 0x80}),
				B({0, 0, 1, 0, 1, 0, 0xff, 1, 9, 18, 27, 36, 0, 0xff, 0, 0})},
			{"pcgtb", RdRsRt(&A::pcgtb),
				B({0x7f, 0x80, 0, 0xff, 1, 0x80, 0x7f, 2, 0, 0, 0, 0, 0x10, 0xf0, 1, 0x81}),
				B({0x80, 0x7f, 0, 0xfe, 2, 0x80, 0x7e, 0xff, 0, 1, 0xff, 0x80, 0x0f, 0xf1, 1, 0x80}),
				B({0xff, 0, 0, 0xff, 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0xff})},
			{"pceqb", RdRsRt(&A::pceqb), B({0x80, 0xff, 0, 1, 0x7f, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
				B({0x80, 0x7f, 0, 2, 0x7f, 2, 0xff, 0, 5, 0, 7, 0, 9, 0, 11, 0}),
				B({0xff, 0, 0xff, 0, 0xff, 0xff, 0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0})},
		});
	}

	// Shifts by 0 and by the lane width less one; the halfword shifts use only four bits of sa,
	// the variable word shifts five bits of rs.
	TEST_F(R5900MmiInstructions, ShiftsAtZeroAndWidthLessOne)
	{
		// Has lanes with the top bit set and clear, and with the bottom bit set and clear, so a
		// shift by 15 tells logical from arithmetic: 0x8001 becomes 1 under PSRLH and 0xffff under
		// PSRAH. An immediate of 17 acts as 17 & 15 = 1, turning 0x8001 into 2.
		const GprRegister h = H({0x8001, 0x0001, 0xfffe, 0x7fff, 0xffff, 0, 0x1234, 0x8000});
		// For the immediate word shifts. The variable forms below read only words 0 and 2, so
		// their words 1 and 3 hold junk such as 99 and 0x5555. Each 32-bit result is sign-extended
		// to a doubleword, even after a logical shift: PSRLVW of 0x80000000 by 0 gives
		// 0xffffffff80000000. A count of 33 acts as 1, so 3 becomes 6.
		const GprRegister w = W({0x80000001, 0x00000001, 0xfffffffe, 0x7fffffff});
		RunRows({
			{"psllh 0", Shift(&A::psllh, 0), {}, h, h},
			{"psllh 15", Shift(&A::psllh, 15), {}, h, H({0x8000, 0x8000, 0, 0x8000, 0x8000, 0, 0, 0})},
			{"psllh 17 shifts by 1", Shift(&A::psllh, 17), {}, h, H({2, 2, 0xfffc, 0xfffe, 0xfffe, 0, 0x2468, 0})},
			{"psrlh 0", Shift(&A::psrlh, 0), {}, h, h},
			{"psrlh 15", Shift(&A::psrlh, 15), {}, h, H({1, 0, 1, 0, 1, 0, 0, 1})},
			{"psrah 0", Shift(&A::psrah, 0), {}, h, h},
			{"psrah 15", Shift(&A::psrah, 15), {}, h, H({0xffff, 0, 0xffff, 0, 0xffff, 0, 0, 0xffff})},
			{"psrah 31 shifts by 15", Shift(&A::psrah, 31), {}, h, H({0xffff, 0, 0xffff, 0, 0xffff, 0, 0, 0xffff})},
			{"psllw 0", Shift(&A::psllw, 0), {}, w, w},
			{"psllw 31", Shift(&A::psllw, 31), {}, w, W({0x80000000, 0x80000000, 0, 0x80000000})},
			{"psrlw 0", Shift(&A::psrlw, 0), {}, w, w},
			{"psrlw 31", Shift(&A::psrlw, 31), {}, w, W({1, 0, 1, 0})},
			{"psraw 0", Shift(&A::psraw, 0), {}, w, w},
			{"psraw 31", Shift(&A::psraw, 31), {}, w, W({0xffffffff, 0, 0xffffffff, 0})},
			{"psllvw 31 and 33", RdRtRs(&A::psllvw), W({31, 99, 33, 99}), W({0x80000001, 0x5555, 3, 0x6666}),
				D(0xffffffff80000000ULL, 6)},
			{"psllvw 0", RdRtRs(&A::psllvw), W({0, 1, 32, 1}), W({0x80000000, 0x5555, 0x7fffffff, 0x6666}),
				D(0xffffffff80000000ULL, 0x7fffffff)},
			{"psrlvw 31 and 0", RdRtRs(&A::psrlvw), W({31, 5, 0, 5}), W({0x80000001, 0x5555, 0xffffffff, 0x6666}),
				D(1, 0xffffffffffffffffULL)},
			{"psrlvw 0 of the sign bit", RdRtRs(&A::psrlvw), W({0, 5, 1, 5}), W({0x80000000, 0x5555, 0x80000000, 0x6666}),
				D(0xffffffff80000000ULL, 0x40000000)},
			{"psravw 31 and 32", RdRtRs(&A::psravw), W({31, 7, 32, 7}), W({0x80000000, 0x5555, 0x7fffffff, 0x6666}),
				D(0xffffffffffffffffULL, 0x7fffffff)},
			{"psravw 0", RdRtRs(&A::psravw), W({0, 7, 1, 7}), W({0x80000000, 0x5555, 0xfffffffe, 0x6666}),
				D(0xffffffff80000000ULL, 0xffffffffffffffffULL)},
		});
	}

	TEST_F(R5900MmiInstructions, LogicalOnAllBits)
	{
		// Against t, the low doubleword meets all four combinations of input bits, which pins down
		// the truth table of each operation. In the high doubleword, t is a word of ones above a
		// word of zeros, so PXOR inverts 0x01234567 to 0xfedcba98 and leaves 0x89abcdef as it is.
		const GprRegister s = D(0xff00ff00f0f0f0f0ULL, 0x0123456789abcdefULL);
		const GprRegister t = D(0x0ff00ff0ffff0000ULL, 0xffffffff00000000ULL);
		RunRows({
			{"pand", RdRsRt(&A::pand), s, t, D(0x0f000f00f0f00000ULL, 0x0123456700000000ULL)},
			{"por", RdRsRt(&A::por), s, t, D(0xfff0fff0fffff0f0ULL, 0xffffffff89abcdefULL)},
			{"pxor", RdRsRt(&A::pxor), s, t, D(0xf0f0f0f00f0ff0f0ULL, 0xfedcba9889abcdefULL)},
			{"pnor", RdRsRt(&A::pnor), s, t, D(0x000f000f00000f0fULL, 0x0000000076543210ULL)},
		});
	}

	// rt's bytes are 0x00-0x0F and rs's 0x10-0x1F, lowest first, so every lane is told apart.
	TEST_F(R5900MmiInstructions, InterleavesPacksAndPermutations)
	{
		// Declared without a value, since the loop sets all 16 bytes of both.
		GprRegister s, t;
		for (int i = 0; i < 16; i++)
		{
			t.UC[i] = static_cast<std::uint8_t>(i);
			s.UC[i] = static_cast<std::uint8_t>(0x10 + i);
		}
		// These helpers read lanes out of the finished sources, so the expected values below can
		// be read as lane maps. A wider lane joins neighbouring bytes, lowest first: th(1) is
		// bytes 2 and 3 of rt, or 0x0302, and sh(1) is 0x1312.
		auto tb = [&](int n) { return t.UC[n]; };
		auto sb = [&](int n) { return s.UC[n]; };
		auto th = [&](int n) { return t.US[n]; };
		auto sh = [&](int n) { return s.US[n]; };
		auto tw = [&](int n) { return t.UL[n]; };
		auto sw = [&](int n) { return s.UL[n]; };
		// In the two-source rows rt usually supplies the even or lower lanes; PCPYUD is the
		// exception, with rs's upper half in the low doubleword. PEXT5 widens each 5-bit field by
		// shifting it left by 3 and moves bit 15 to bit 31, so 0x8421 becomes 0x80080808. PPAC5
		// drops the low bits again, which is why 0x7f070707 packs to 0. PLZCW counts the leading
		// bits equal to the sign bit, less one: 1 has 31 leading zeros and gives 30.
		RunRows({
			{"pextlw", RdRsRt(&A::pextlw), s, t, W({tw(0), sw(0), tw(1), sw(1)})},
			{"pextuw", RdRsRt(&A::pextuw), s, t, W({tw(2), sw(2), tw(3), sw(3)})},
			{"pextlh", RdRsRt(&A::pextlh), s, t, H({th(0), sh(0), th(1), sh(1), th(2), sh(2), th(3), sh(3)})},
			{"pextuh", RdRsRt(&A::pextuh), s, t, H({th(4), sh(4), th(5), sh(5), th(6), sh(6), th(7), sh(7)})},
			{"pextlb", RdRsRt(&A::pextlb), s, t,
				B({tb(0), sb(0), tb(1), sb(1), tb(2), sb(2), tb(3), sb(3), tb(4), sb(4), tb(5), sb(5), tb(6), sb(6), tb(7),
					sb(7)})},
			{"pextub", RdRsRt(&A::pextub), s, t,
				B({tb(8), sb(8), tb(9), sb(9), tb(10), sb(10), tb(11), sb(11), tb(12), sb(12), tb(13), sb(13), tb(14),
					sb(14), tb(15), sb(15)})},
			{"ppacw", RdRsRt(&A::ppacw), s, t, W({tw(0), tw(2), sw(0), sw(2)})},
			{"ppach", RdRsRt(&A::ppach), s, t, H({th(0), th(2), th(4), th(6), sh(0), sh(2), sh(4), sh(6)})},
			{"ppacb", RdRsRt(&A::ppacb), s, t,
				B({tb(0), tb(2), tb(4), tb(6), tb(8), tb(10), tb(12), tb(14), sb(0), sb(2), sb(4), sb(6), sb(8), sb(10),
					sb(12), sb(14)})},
			{"pinth", RdRsRt(&A::pinth), s, t, H({th(0), sh(4), th(1), sh(5), th(2), sh(6), th(3), sh(7)})},
			{"pinteh", RdRsRt(&A::pinteh), s, t, H({th(0), sh(0), th(2), sh(2), th(4), sh(4), th(6), sh(6)})},
			{"pexeh", RdRt(&A::pexeh), s, t, H({th(2), th(1), th(0), th(3), th(6), th(5), th(4), th(7)})},
			{"prevh", RdRt(&A::prevh), s, t, H({th(3), th(2), th(1), th(0), th(7), th(6), th(5), th(4)})},
			{"pexch", RdRt(&A::pexch), s, t, H({th(0), th(2), th(1), th(3), th(4), th(6), th(5), th(7)})},
			{"pcpyh", RdRt(&A::pcpyh), s, t, H({th(0), th(0), th(0), th(0), th(4), th(4), th(4), th(4)})},
			{"pexew", RdRt(&A::pexew), s, t, W({tw(2), tw(1), tw(0), tw(3)})},
			{"prot3w", RdRt(&A::prot3w), s, t, W({tw(1), tw(2), tw(0), tw(3)})},
			{"pexcw", RdRt(&A::pexcw), s, t, W({tw(0), tw(2), tw(1), tw(3)})},
			{"pcpyld", RdRsRt(&A::pcpyld), s, t, D(t.UD[0], s.UD[0])},
			{"pcpyud", RdRsRt(&A::pcpyud), s, t, D(s.UD[1], t.UD[1])},
			// The 1-5-5-5 colour forms; the upper halfword of each word is ignored by PEXT5.
			{"pext5", RdRt(&A::pext5), {}, W({0x0000ffff, 0xffff0000, 0x00008421, 0x00007c00}),
				W({0x80f8f8f8, 0, 0x80080808, 0x00f80000})},
			{"ppac5", RdRt(&A::ppac5), {}, W({0x80f8f8f8, 0x7f070707, 0x80080808, 0x00f80000}),
				W({0x0000ffff, 0, 0x00008421, 0x00007c00})},
			{"plzcw", RdRs(&A::plzcw), W({1, 0xfffffffe, 5, 6}), {}, W({30, 30, 0, 0}), RdPart::W0W1},
			{"plzcw of 0 and all ones", RdRs(&A::plzcw), W({0, 0xffffffff, 5, 6}), {}, W({31, 31, 0, 0}), RdPart::W0W1},
			{"plzcw of 0x40000000 and 0x80000000", RdRs(&A::plzcw), W({0x40000000, 0x80000000, 5, 6}), {}, W({0, 0, 0, 0}),
				RdPart::W0W1},
		});
	}

	// The funnel shift of rs:rt by SA bytes; SA counts modulo 16.
	TEST_F(R5900MmiInstructions, FunnelShiftBySaBytes)
	{
		// The same numbering as in the interleave test: rt's bytes run from 0x00 to 0x0F and rs's
		// carry on from 0x10, so the 32 bytes of rs:rt count up without a gap.
		GprRegister s, t;
		for (int i = 0; i < 16; i++)
		{
			t.UC[i] = static_cast<std::uint8_t>(i);
			s.UC[i] = static_cast<std::uint8_t>(0x10 + i);
		}
		// Because of that numbering, the 16 bytes found n places up are simply n, n + 1 and so on.
		// With n = 15 they are 0x0f to 0x1e: one byte of rt followed by fifteen of rs. It holds
		// for n from 0 to 16; beyond that the window would run past rs.
		auto shifted = [&](int n) {
			GprRegister r;
			for (int i = 0; i < 16; i++)
				r.UC[i] = static_cast<std::uint8_t>(i + n); // rt's bytes continue into rs's
			return r;
		};
		// All rows share this word, as the shift amount comes from the SA register and not from
		// the instruction.
		const std::uint32_t qfsrv = RdRsRt(&A::qfsrv);
		RunRows({
			{.name = "qfsrv 0 copies rt", .word = qfsrv, .rs = s, .rt = t, .rd = t, .sa = 0},
			{.name = "qfsrv 1", .word = qfsrv, .rs = s, .rt = t, .rd = shifted(1), .sa = 1},
			{.name = "qfsrv 8", .word = qfsrv, .rs = s, .rt = t, .rd = D(t.UD[1], s.UD[0]), .sa = 8},
			{.name = "qfsrv 15", .word = qfsrv, .rs = s, .rt = t, .rd = shifted(15), .sa = 15},
			{.name = "qfsrv 16 counts as 0", .word = qfsrv, .rs = s, .rt = t, .rd = t, .sa = 16},
			{.name = "qfsrv 0xffffffff counts as 15", .word = qfsrv, .rs = s, .rt = t, .rd = shifted(15), .sa = 0xffffffff},
		});
	}

	// MADD and MADDU on pipeline 0, the pipeline-1 forms on the D1 halves; each writes only D0 of
	// rd, and HI and LO take sign-extended words.
	TEST_F(R5900MmiInstructions, PipelinesWriteTheirOwnHalves)
	{
		// Minus one as a sign-extended doubleword, which is also the quotient expected when a
		// non-negative number is divided by zero.
		const std::uint64_t ones = ~0ULL;
		// The accumulator is the low word of HI above the low word of LO. In the first row
		// 1:0xffffffff plus 1 * 1 gives 2:0, and the 0xdead and 0xbeef above those words neither
		// take part nor survive. Pipeline-1 rows repeat the starting low half in `hi_out` and
		// `lo_out` to show it is untouched. Dividing by zero leaves the dividend as the remainder;
		// the signed quotient is then 1 for -7 and -1 for 7. Even DIVU1 sign-extends its quotient,
		// so 0x80000000 by 1 gives 0xffffffff80000000.
		RunRows({
			{.name = "madd carries into HI", .word = RdRsRt(&A::madd), .rs = W({1, 9, 9, 9}), .rt = W({1, 9, 9, 9}),
				.rd = D(0, 0), .part = RdPart::D0, .hi = D(0xdead000000000001ULL, 0x77), .lo = D(0xbeef0000ffffffffULL, 0x88),
				.hi_out = D(2, 0x77), .lo_out = D(0, 0x88)},
			{.name = "madd wraps HI", .word = RdRsRt(&A::madd), .rs = W({1, 0, 0, 0}), .rt = W({1, 0, 0, 0}), .rd = D(0, 0),
				.part = RdPart::D0, .hi = D(0x7fffffff, 0x77), .lo = D(0xffffffff, 0x88),
				.hi_out = D(0xffffffff80000000ULL, 0x77), .lo_out = D(0, 0x88)},
			{.name = "madd signed", .word = RdRsRt(&A::madd), .rs = W({0xffffffff, 0, 0, 0}), .rt = W({1, 0, 0, 0}),
				.rd = D(ones, 0), .part = RdPart::D0, .hi = D(0, 0x77), .lo = D(0, 0x88), .hi_out = D(ones, 0x77),
				.lo_out = D(ones, 0x88)},
			{.name = "maddu unsigned", .word = RdRsRt(&A::maddu), .rs = W({0xffffffff, 0, 0, 0}), .rt = W({1, 0, 0, 0}),
				.rd = D(ones, 0), .part = RdPart::D0, .hi = D(0, 0x77), .lo = D(0, 0x88), .hi_out = D(0, 0x77),
				.lo_out = D(ones, 0x88)},
			{.name = "maddu largest", .word = RdRsRt(&A::maddu), .rs = W({0xffffffff, 0, 0, 0}),
				.rt = W({0xffffffff, 0, 0, 0}), .rd = D(0, 0), .part = RdPart::D0, .hi = D(0, 0x77), .lo = D(0xffffffff, 0x88),
				.hi_out = D(ones, 0x77), .lo_out = D(0, 0x88)},
			{.name = "madd1", .word = RdRsRt(&A::madd1), .rs = W({1, 0, 0, 0}), .rt = W({1, 0, 0, 0}), .rd = D(0, 0),
				.part = RdPart::D0, .hi = D(0x66, 0xdead000000000001ULL), .lo = D(0x55, 0xbeef0000ffffffffULL),
				.hi_out = D(0x66, 2), .lo_out = D(0x55, 0)},
			{.name = "madd1 signed", .word = RdRsRt(&A::madd1), .rs = W({0xfffffffe, 0, 0, 0}), .rt = W({3, 0, 0, 0}),
				.rd = D(0xfffffffffffffffaULL, 0), .part = RdPart::D0, .hi = D(0x66, 0), .lo = D(0x55, 0),
				.hi_out = D(0x66, ones), .lo_out = D(0x55, 0xfffffffffffffffaULL)},
			{.name = "maddu1", .word = RdRsRt(&A::maddu1), .rs = W({0xfffffffe, 0, 0, 0}), .rt = W({3, 0, 0, 0}),
				.rd = D(0xfffffffffffffffaULL, 0), .part = RdPart::D0, .hi = D(0x66, 0), .lo = D(0x55, 0),
				.hi_out = D(0x66, 2), .lo_out = D(0x55, 0xfffffffffffffffaULL)},
			{.name = "mult1", .word = RdRsRt(&A::mult1), .rs = W({0x7fffffff, 5, 5, 5}), .rt = W({0x7fffffff, 5, 5, 5}),
				.rd = D(1, 0), .part = RdPart::D0, .hi_out = D(HI_FILL.UD[0], 0x3fffffff), .lo_out = D(LO_FILL.UD[0], 1)},
			{.name = "mult1 signed", .word = RdRsRt(&A::mult1), .rs = W({0xfffffffd, 0, 0, 0}), .rt = W({0x40000000, 0, 0, 0}),
				.rd = D(0x40000000, 0), .part = RdPart::D0, .hi_out = D(HI_FILL.UD[0], ones),
				.lo_out = D(LO_FILL.UD[0], 0x40000000)},
			{.name = "multu1", .word = RdRsRt(&A::multu1), .rs = W({0xffffffff, 0, 0, 0}), .rt = W({0xffffffff, 0, 0, 0}),
				.rd = D(1, 0), .part = RdPart::D0, .hi_out = D(HI_FILL.UD[0], 0xfffffffffffffffeULL),
				.lo_out = D(LO_FILL.UD[0], 1)},
			{.name = "div1 overflow", .word = RsRt(&A::div1), .rs = W({0x80000000, 0, 0, 0}), .rt = W({0xffffffff, 0, 0, 0}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], 0), .lo_out = D(LO_FILL.UD[0], 0xffffffff80000000ULL)},
			{.name = "div1 -7 by 0", .word = RsRt(&A::div1), .rs = W({0xfffffff9, 0, 0, 0}), .rt = W({0, 1, 1, 1}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], 0xfffffffffffffff9ULL), .lo_out = D(LO_FILL.UD[0], 1)},
			{.name = "div1 7 by 0", .word = RsRt(&A::div1), .rs = W({7, 0, 0, 0}), .rt = W({0, 0, 0, 0}), .part = RdPart::None,
				.hi_out = D(HI_FILL.UD[0], 7), .lo_out = D(LO_FILL.UD[0], ones)},
			{.name = "div1 -7 by 2", .word = RsRt(&A::div1), .rs = W({0xfffffff9, 0, 0, 0}), .rt = W({2, 0, 0, 0}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], ones), .lo_out = D(LO_FILL.UD[0], 0xfffffffffffffffdULL)},
			{.name = "divu1 7 by 0", .word = RsRt(&A::divu1), .rs = W({7, 0, 0, 0}), .rt = W({0, 0, 0, 0}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], 7), .lo_out = D(LO_FILL.UD[0], ones)},
			{.name = "divu1 large", .word = RsRt(&A::divu1), .rs = W({0xfffffffe, 0, 0, 0}), .rt = W({0x10, 0, 0, 0}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], 0xe), .lo_out = D(LO_FILL.UD[0], 0x0fffffff)},
			{.name = "divu1 sign-extends", .word = RsRt(&A::divu1), .rs = W({0x80000000, 0, 0, 0}), .rt = W({1, 0, 0, 0}),
				.part = RdPart::None, .hi_out = D(HI_FILL.UD[0], 0), .lo_out = D(LO_FILL.UD[0], 0xffffffff80000000ULL)},
			{.name = "mfhi1", .word = Rd(&A::mfhi1), .rd = D(HI_FILL.UD[1], 0), .part = RdPart::D0},
			{.name = "mflo1", .word = Rd(&A::mflo1), .rd = D(LO_FILL.UD[1], 0), .part = RdPart::D0},
			{.name = "mthi1", .word = Rs(&A::mthi1), .rs = D(0x0123456789abcdefULL, 0x42), .part = RdPart::None,
				.hi_out = D(HI_FILL.UD[0], 0x0123456789abcdefULL)},
			{.name = "mtlo1", .word = Rs(&A::mtlo1), .rs = D(0x0123456789abcdefULL, 0x42), .part = RdPart::None,
				.lo_out = D(LO_FILL.UD[0], 0x0123456789abcdefULL)},
			{.name = "pmfhi", .word = Rd(&A::pmfhi), .rd = HI_FILL},
			{.name = "pmflo", .word = Rd(&A::pmflo), .rd = LO_FILL},
			{.name = "pmthi", .word = Rs(&A::pmthi), .rs = D(1, 2), .part = RdPart::None, .hi_out = D(1, 2)},
			{.name = "pmtlo", .word = Rs(&A::pmtlo), .rs = D(3, 4), .part = RdPart::None, .lo_out = D(3, 4)},
		});
	}

	// PMFHL in its five formats and a few without meaning; PMTHL only in format 0.
	TEST_F(R5900MmiInstructions, PmfhlFormatsAndPmthl)
	{
		// Chosen together with `hi` so that one pair of values serves several formats. Under .sh,
		// 0xa000 is 40960 as a word and clamps to 0x7fff, and 0xfffe7960 clamps to 0x8000; .lh
		// just takes their low halfwords, 0xa000 and 0x7960.
		const GprRegister lo = W({0, 0x0000a000, 0x80000000, 0xfffe7960});
		// Paired with `lo`, .slw sees two 64-bit values. The first, 1:0, is 2^32 and clamps to
		// 0x7fffffff. The second, 0xffffffff:0x80000000, is -2^31 and just fits. The word
		// 0xffff8000 likewise sits exactly on the lower limit of .sh.
		const GprRegister hi = W({1, 0xffff8000, 0xffffffff, 0x00001234});
		// Kept in a variable because it is also the base for formats 5 and 31, which must leave
		// rd, HI and LO alone and raise no exception.
		const std::uint32_t pmfhl_lw = Rd(&A::pmfhl_lw);
		RunRows({
			{.name = "pmfhl.lw", .word = pmfhl_lw, .rd = W({0, 1, 0x80000000, 0xffffffff}), .hi = hi, .lo = lo},
			{.name = "pmfhl.uw", .word = Rd(&A::pmfhl_uw), .rd = W({0x0000a000, 0xffff8000, 0xfffe7960, 0x00001234}),
				.hi = hi, .lo = lo},
			{.name = "pmfhl.slw", .word = Rd(&A::pmfhl_slw), .rd = D(0x7fffffff, 0xffffffff80000000ULL), .hi = hi, .lo = lo},
			{.name = "pmfhl.slw one past each end", .word = Rd(&A::pmfhl_slw), .rd = D(0x7fffffff, 0xffffffff80000000ULL),
				.hi = W({0, 0x12, 0xffffffff, 0x34}), .lo = W({0x80000000, 0x56, 0x7fffffff, 0x78})},
			{.name = "pmfhl.slw in range", .word = Rd(&A::pmfhl_slw), .rd = D(0x7fffffff, 0xffffffff80000000ULL),
				.hi = W({0, 0x12, 0xffffffff, 0x34}), .lo = W({0x7fffffff, 0x56, 0x80000000, 0x78})},
			{.name = "pmfhl.lh", .word = Rd(&A::pmfhl_lh), .rd = H({0, 0xa000, 1, 0x8000, 0, 0x7960, 0xffff, 0x1234}),
				.hi = hi, .lo = lo},
			{.name = "pmfhl.sh", .word = Rd(&A::pmfhl_sh), .rd = H({0, 0x7fff, 1, 0x8000, 0x8000, 0x8000, 0xffff, 0x1234}),
				.hi = hi, .lo = lo},
			{.name = "pmfhl format 5", .word = WithFormat(pmfhl_lw, 5), .part = RdPart::None, .hi = hi, .lo = lo},
			{.name = "pmfhl format 31", .word = WithFormat(pmfhl_lw, 31), .part = RdPart::None, .hi = hi, .lo = lo},
			{.name = "pmthl.lw", .word = Rs(&A::pmthl_lw), .rs = W({0xa0, 0xa1, 0xa2, 0xa3}), .part = RdPart::None,
				.hi = hi, .lo = lo, .hi_out = W({0xa1, 0xffff8000, 0xa3, 0x00001234}),
				.lo_out = W({0xa0, 0x0000a000, 0xa2, 0xfffe7960})},
			{.name = "pmthl format 1", .word = WithFormat(Rs(&A::pmthl_lw), 1), .rs = W({0xa0, 0xa1, 0xa2, 0xa3}),
				.part = RdPart::None, .hi = hi, .lo = lo},
		});
	}

	// The doubleword forms work on words 0 and 2 of rs and rt and on doublewords 0 and 1 of HI
	// and LO; the odd words of the sources and of HI and LO take no part. The accumulating forms
	// carry from LO into HI: the 64-bit accumulator of each lane is HI.W2k above LO.W2k.
	TEST_F(R5900MmiInstructions, ParallelWordMultiplyAndDivide)
	{
		const std::uint64_t ones = ~0ULL;
		// The odd words are junk and the even ones zero, so the accumulators start at zero in HI.
		// A result of D(1, 0) shows that the junk was not added and that the sign-extended words
		// overwrote it.
		const GprRegister junk_hi = W({0, 0xdead, 0, 0xbeef});
		// rd receives the full 64-bit value of each lane, while HI and LO receive its halves
		// sign-extended. In the borrowing PMSUBW row, 0x100000001 - 2 = 0xffffffff, so rd shows
		// 0x00000000ffffffff, LO all ones and HI zero. PDIVBW differs from the other divides: it
		// divides all four words of rs by the signed halfword 0 of rt and fills HI and LO word by
		// word without extension. For instance, 0x80000000 by 3 gives the quotient 0xd5555556 and
		// the remainder -2.
		RunRows({
			{.name = "pmultw", .word = RdRsRt(&A::pmultw), .rs = W({0x7fffffff, 9, 0x80000000, 9}),
				.rt = W({0x7fffffff, 9, 0x80000000, 9}), .rd = D(0x3fffffff00000001ULL, 0x4000000000000000ULL),
				.hi_out = D(0x3fffffff, 0x40000000), .lo_out = D(1, 0)},
			{.name = "pmultw signed", .word = RdRsRt(&A::pmultw), .rs = W({0xfffffffe, 9, 0x80000000, 9}),
				.rt = W({3, 9, 1, 9}), .rd = D(0xfffffffffffffffaULL, 0xffffffff80000000ULL), .hi_out = D(ones, ones),
				.lo_out = D(0xfffffffffffffffaULL, 0xffffffff80000000ULL)},
			{.name = "pmultuw keeps HI sign-extended", .word = RdRsRt(&A::pmultuw), .rs = W({0xffffffff, 9, 0x80000000, 9}),
				.rt = W({0xffffffff, 9, 2, 9}), .rd = D(0xfffffffe00000001ULL, 0x100000000ULL),
				.hi_out = D(0xfffffffffffffffeULL, 1), .lo_out = D(1, 0)},
			{.name = "pmaddw carries from LO into HI", .word = RdRsRt(&A::pmaddw), .rs = W({1, 9, 0, 9}), .rt = W({1, 9, 0, 9}),
				.rd = D(0x100000000ULL, 5), .hi = junk_hi, .lo = W({0xffffffff, 0x1234, 5, 0x5678}), .hi_out = D(1, 0),
				.lo_out = D(0, 5)},
			{.name = "pmaddw 5 + 3 * 4", .word = RdRsRt(&A::pmaddw), .rs = W({3, 0, 0, 0}), .rt = W({4, 0, 0, 0}),
				.rd = D(17, 0), .hi = W({0, 0, 0, 0}), .lo = W({5, 0, 0, 0}), .hi_out = D(0, 0), .lo_out = D(17, 0)},
			{.name = "pmaddw keeps HI 1", .word = RdRsRt(&A::pmaddw), .rs = W({0, 0, 0, 0}), .rt = W({0, 0, 0, 0}),
				.rd = D(0x100000005ULL, 0), .hi = W({1, 0, 0, 0}), .lo = W({5, 0, 0, 0}), .hi_out = D(1, 0), .lo_out = D(5, 0)},
			{.name = "pmaddw keeps HI all ones with a zero product", .word = RdRsRt(&A::pmaddw), .rs = W({5, 0, 0, 0}),
				.rt = W({0, 0, 0, 0}), .rd = D(0xffffffff00000000ULL, 0), .hi = W({0xffffffff, 0, 0, 0}),
				.lo = W({0, 0, 0, 0}), .hi_out = D(ones, 0), .lo_out = D(0, 0)},
			{.name = "pmaddw signed", .word = RdRsRt(&A::pmaddw), .rs = W({0xfffffffe, 0, 0x80000000, 0}),
				.rt = W({3, 0, 0x80000000, 0}), .rd = D(0xfffffffffffffffaULL, 0x4000000000000001ULL), .hi = W({0, 0, 0, 0}),
				.lo = W({0, 0, 1, 0}), .hi_out = D(ones, 0x40000000), .lo_out = D(0xfffffffffffffffaULL, 1)},
			{.name = "pmsubw from zero", .word = RdRsRt(&A::pmsubw), .rs = W({1, 9, 2, 9}), .rt = W({1, 9, 3, 9}),
				.rd = D(ones, 0xfffffffffffffffaULL), .hi = W({0, 0x11, 0, 0x22}), .lo = W({0, 0x33, 0, 0x44}),
				.hi_out = D(ones, ones), .lo_out = D(ones, 0xfffffffffffffffaULL)},
			{.name = "pmsubw borrows from HI", .word = RdRsRt(&A::pmsubw), .rs = W({2, 0, 0xffffffff, 0}),
				.rt = W({1, 0, 1, 0}), .rd = D(0xffffffffULL, 0x100000000ULL), .hi = W({1, 0, 0, 0}), .lo = W({1, 0, 0xffffffff, 0}),
				.hi_out = D(0, 1), .lo_out = D(ones, 0)},
			{.name = "pmadduw", .word = RdRsRt(&A::pmadduw), .rs = W({0xfffffffe, 9, 0xffffffff, 9}),
				.rt = W({3, 9, 0xffffffff, 9}), .rd = D(0x2fffffffaULL, 0xffffffff00000000ULL), .hi = junk_hi,
				.lo = W({0, 0x55, 0xffffffff, 0x66}), .hi_out = D(2, ones), .lo_out = D(0xfffffffffffffffaULL, 0)},
			{.name = "pdivw", .word = RsRt(&A::pdivw), .rs = W({0x80000000, 9, 0xfffffff9, 9}), .rt = W({0xffffffff, 9, 0, 9}),
				.part = RdPart::None, .hi_out = D(0, 0xfffffffffffffff9ULL), .lo_out = D(0xffffffff80000000ULL, 1)},
			{.name = "pdivw ordinary", .word = RsRt(&A::pdivw), .rs = W({0xfffffff9, 0, 100, 0}), .rt = W({2, 0, 7, 0}),
				.part = RdPart::None, .hi_out = D(ones, 2), .lo_out = D(0xfffffffffffffffdULL, 14)},
			{.name = "pdivuw", .word = RsRt(&A::pdivuw), .rs = W({7, 9, 0xfffffffe, 9}), .rt = W({0, 9, 0x10, 9}),
				.part = RdPart::None, .hi_out = D(7, 0xe), .lo_out = D(ones, 0x0fffffff)},
			{.name = "pdivuw sign-extends", .word = RsRt(&A::pdivuw), .rs = W({0x80000000, 0, 0xffffffff, 0}),
				.rt = W({1, 0, 0xffffffff, 0}), .part = RdPart::None, .hi_out = D(0, 0),
				.lo_out = D(0xffffffff80000000ULL, 1)},
			{.name = "pdivbw by -1", .word = RsRt(&A::pdivbw), .rs = W({100, 0x80000000, 0xfffffff9, 0x7fffffff}),
				.rt = H({0xffff, 7, 7, 7, 7, 7, 7, 7}), .part = RdPart::None, .hi_out = W({0, 0, 0, 0}),
				.lo_out = W({0xffffff9c, 0x80000000, 7, 0x80000001})},
			{.name = "pdivbw by 0", .word = RsRt(&A::pdivbw), .rs = W({100, 0x80000000, 0xfffffff9, 0x7fffffff}),
				.rt = H({0, 7, 7, 7, 7, 7, 7, 7}), .part = RdPart::None,
				.hi_out = W({100, 0x80000000, 0xfffffff9, 0x7fffffff}), .lo_out = W({0xffffffff, 1, 1, 0xffffffff})},
			{.name = "pdivbw by 3", .word = RsRt(&A::pdivbw), .rs = W({100, 0x80000000, 0xfffffff9, 0x7fffffff}),
				.rt = H({3, 0, 0, 0, 0, 0, 0, 0}), .part = RdPart::None,
				.hi_out = W({1, 0xfffffffe, 0xffffffff, 1}), .lo_out = W({33, 0xd5555556, 0xfffffffe, 0x2aaaaaaa})},
		});
	}

	// Products of signed halfwords, pn = rs.Hn * rt.Hn, with sums wrapping at 32 bits.
	TEST_F(R5900MmiInstructions, ParallelHalfwordMultiplies)
	{
		// Lane 0 is -32768 in both sources, giving the largest possible product, 2^30. A single
		// product never overflows a word, but adding another 2^30 to it does.
		const GprRegister s = H({-32768, 2, 3, -4, 5, 6, 7, 8});
		// Mixes signs so that products 3 and 4 come out negative, which would expose an unsigned
		// multiply. Lane 7 gives 8 * 32767 = 262136, or 0x3fff8, too big for a halfword.
		const GprRegister t = H({-32768, 0x100, 3, 5, -1, 6, 7, 0x7fff});
		// p0..p7 = 0x40000000, 0x200, 9, -20, -5, 36, 49, 262136
		const GprRegister lo = W({0x40000000, 1, 2, 3});
		// With `lo`, the starting accumulators for PMADDH and PMSUBH. Products 0, 1, 4 and 5 go to
		// the words of LO and 2, 3, 6 and 7 to those of HI, and rd collects the even-numbered
		// results. Starting from -1, HI word 0 becomes -1 + 9 = 8, while LO word 0 starts at 2^30
		// and wraps to 0x80000000.
		const GprRegister hi = W({0xffffffff, 0x10, 0x20, 0x30});
		// Differs from s in lane 1, so that the first pair of products adds up to 2^31 and wraps.
		const GprRegister hs = H({-32768, -32768, 3, -4, 5, 6, 7, 8});
		// PHMADH adds neighbouring products and PHMSBH subtracts the even one from the odd one:
		// 0x49 is not involved, but 36 - (-5) = 41 = 0x29 is. The odd words of HI and LO take the
		// odd product itself under PHMADH and its bitwise complement under PHMSBH, so 36 leaves
		// 0xffffffdb and a zero product leaves all ones.
		const GprRegister ht = H({-32768, -32768, 3, 5, -1, 6, 7, 0x7fff});
		// for PHMADH and PHMSBH: p0 = p1 = 0x40000000, the others as above
		RunRows({
			{.name = "pmulth", .word = RdRsRt(&A::pmulth), .rs = s, .rt = t, .rd = W({0x40000000, 9, 0xfffffffb, 0x31}),
				.hi_out = W({9, 0xffffffec, 0x31, 0x3fff8}), .lo_out = W({0x40000000, 0x200, 0xfffffffb, 0x24})},
			{.name = "pmaddh", .word = RdRsRt(&A::pmaddh), .rs = s, .rt = t, .rd = W({0x80000000, 8, 0xfffffffd, 0x51}),
				.hi = hi, .lo = lo, .hi_out = W({8, 0xfffffffc, 0x51, 0x40028}),
				.lo_out = W({0x80000000, 0x201, 0xfffffffd, 0x27})},
			{.name = "pmsubh", .word = RdRsRt(&A::pmsubh), .rs = s, .rt = t, .rd = W({0, 0xfffffff6, 7, 0xffffffef}), .hi = hi,
				.lo = lo, .hi_out = W({0xfffffff6, 0x24, 0xffffffef, 0xfffc0038}),
				.lo_out = W({0, 0xfffffe01, 7, 0xffffffdf})},
			{.name = "phmadh wraps", .word = RdRsRt(&A::phmadh), .rs = hs, .rt = ht,
				.rd = W({0x80000000, 0xfffffff5, 0x1f, 0x40029}), .hi_out = W({0xfffffff5, 0xffffffec, 0x40029, 0x3fff8}),
				.lo_out = W({0x80000000, 0x40000000, 0x1f, 0x24})},
			{.name = "phmsbh", .word = RdRsRt(&A::phmsbh), .rs = hs, .rt = ht, .rd = W({0, 0xffffffe3, 0x29, 0x3ffc7}),
				.hi_out = W({0xffffffe3, 0x13, 0x3ffc7, 0xfffc0007}), .lo_out = W({0, 0xbfffffff, 0x29, 0xffffffdb})},
			{.name = "phmsbh of zero products", .word = RdRsRt(&A::phmsbh), .rs = H({0, 0, 0, 0, 0, 0, 0, 0}),
				.rt = H({1, 2, 3, 4, 5, 6, 7, 8}), .rd = W({0, 0, 0, 0}), .hi_out = W({0, 0xffffffff, 0, 0xffffffff}),
				.lo_out = W({0, 0xffffffff, 0, 0xffffffff})},
		});
	}
} // namespace
