// Exact bytes of the SIMD encoders and operations, each also read back through capstone.
#include "EmitterTestSupport.h"

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

// The expected bytes follow from SSE instructions overwriting their first operand. With a
// destination equal to the first source, one instruction is enough. Otherwise the first source is
// copied over first: PSUBD xmm1, xmm2, xmm3 becomes movdqa xmm1, xmm2 and then psubd xmm1, xmm3.
// The copy matches the operation: MOVDQA for the integer rows, MOVAPD for MINPD, MOVAPS for SUBSS
// and CMPSS. If the destination equals the second source, that copy would destroy an input, so the
// commutative PADDD swaps its sources and needs no copy.
TEST(EmitterSimdBytes, ThreeOperandRequests)
{
	// Declared ahead of the table because the RIP-relative rows take their target address from the
	// place of this buffer.
	JitTestBuffer buffer;
	// A 16-byte aligned target a little under 0x4000 bytes past the buffer start, or exactly
	// there: a start of 0x10008 gives 0x14008, which is rounded down to 0x14000. The alignment
	// matters because MOVAPS, MOVDQA and the packed SSE memory operands fault on an unaligned
	// address. Staying near the buffer keeps the distance within a signed 32-bit displacement.
	const std::uint64_t aligned = (AddressOf(buffer.begin()) + 0x4000) & ~std::uint64_t{15};
	// Rows made with Row have fixed bytes. The braced rows compute theirs from the address they
	// were written to, as a RIP-relative displacement is counted from the end of its instruction.
	// ADDPS's load is 3 bytes plus a 4-byte displacement, so at + 7. SUBPS puts a 3-byte register
	// copy in front, so at + 10. CMPPS has its predicate byte after the displacement, so at + 8,
	// and EXTRACTPS has 6 + 4 + 1 bytes, so at + 11. Leaving out the trailing immediate would
	// shift the target by one byte.
	const std::vector<ByteCase> table = {
		Row("PADDD xmm1, xmm1, xmm2", [] { PADDD.EmitRegRegReg(xmm1, xmm1, xmm2); }, {0x66, 0x0F, 0xFE, 0xCA}, {"paddd xmm1, xmm2"}),
		Row("PADDD xmm1, xmm2, xmm1 exchanges the sources", [] { PADDD.EmitRegRegReg(xmm1, xmm2, xmm1); }, {0x66, 0x0F, 0xFE, 0xCA},
			{"paddd xmm1, xmm2"}),
		Row("PSUBD xmm1, xmm2, xmm3 copies with MOVDQA first", [] { PSUBD.EmitRegRegReg(xmm1, xmm2, xmm3); },
			{0x66, 0x0F, 0x6F, 0xCA, 0x66, 0x0F, 0xFA, 0xCB}, {"movdqa xmm1, xmm2", "psubd xmm1, xmm3"}),
		Row("MINPD copies with MOVAPD", [] { MINPD.EmitRegRegReg(xmm10, xmm2, xmm3); },
			{0x66, 0x44, 0x0F, 0x28, 0xD2, 0x66, 0x44, 0x0F, 0x5D, 0xD3}, {"movapd xmm10, xmm2", "minpd xmm10, xmm3"}),
		Row("SUBSS copies with MOVAPS", [] { SUBSS.EmitRegRegReg(xmm0, xmm15, xmm8); },
			{0x41, 0x0F, 0x28, 0xC7, 0xF3, 0x41, 0x0F, 0x5C, 0xC0}, {"movaps xmm0, xmm15", "subss xmm0, xmm8"}),
		Row("PXOR of a register with itself zeroes it", [] { PXOR.EmitRegRegReg(xmm5, xmm5, xmm5); }, {0x66, 0x0F, 0xEF, 0xED},
			{"pxor xmm5, xmm5"}),
		Row("PMADDUBSW keeps its operand order", [] { PMADDUBSW.EmitRegRegReg(xmm1, xmm2, xmm3); },
			{0x66, 0x0F, 0x6F, 0xCA, 0x66, 0x0F, 0x38, 0x04, 0xCB}, {"movdqa xmm1, xmm2", "pmaddubsw xmm1, xmm3"}),
		Row("BLENDPD by immediate", [] { BLENDPD.EmitRegRegRegImm(xmm9, xmm9, xmm1, 2); }, {0x66, 0x44, 0x0F, 0x3A, 0x0D, 0xC9, 0x02},
			{"blendpd xmm9, xmm1, 0x2"}),
		Row("PBLENDVB with the mask in xmm0", [] { PBLENDVB.EmitRegReg(xmm3, xmm4); }, {0x66, 0x0F, 0x38, 0x10, 0xDC},
			{"pblendvb xmm3, xmm4"}),
		{"ADDPS xmm1, xmm2, [m] loads the operand into the destination",
			[=] { ADD.PS.EmitRegRegMem(xmm1, xmm2, Absolute(16, aligned)); },
			[=](std::uint8_t* at) { return Concat({{0x0F, 0x28, 0x0D}, Le32(Distance(aligned, at + 7)), {0x0F, 0x58, 0xCA}}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"movaps xmm1, " + Abs(16, aligned), "addps xmm1, xmm2"}; }},
		{"SUBPS xmm1, xmm2, [m] copies the first source",
			[=] { SUB.PS.EmitRegRegMem(xmm1, xmm2, Absolute(16, aligned)); },
			[=](std::uint8_t* at) { return Concat({{0x0F, 0x28, 0xCA, 0x0F, 0x5C, 0x0D}, Le32(Distance(aligned, at + 10))}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"movaps xmm1, xmm2", "subps xmm1, " + Abs(16, aligned)}; }},
		{"CMPPS with a RIP-relative operand counts the predicate byte",
			[=] { EmitCmppsMem(CmpPredicate::NLE, xmm2, xmm2, Absolute(16, aligned)); },
			[=](std::uint8_t* at) { return Concat({{0x0F, 0xC2, 0x15}, Le32(Distance(aligned, at + 8)), {0x06}}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"cmpnleps xmm2, " + Abs(16, aligned)}; }},
		{"EXTRACTPS to a RIP-relative operand counts its immediate",
			[=] { EmitExtractpsStore(Absolute(4, aligned), xmm9, 3); },
			[=](std::uint8_t* at) { return Concat({{0x66, 0x44, 0x0F, 0x3A, 0x17, 0x0D}, Le32(Distance(aligned, at + 11)), {0x03}}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"extractps " + Abs(4, aligned) + ", xmm9, 0x3"}; }},
		Row("CMPSS three-operand", [] { EmitCmpss(CmpPredicate::LT, xmm4, xmm5, xmm6); },
			{0x0F, 0x28, 0xE5, 0xF3, 0x0F, 0xC2, 0xE6, 0x01}, {"movaps xmm4, xmm5", "cmpltss xmm4, xmm6"}),
		Row("SHUFPS", [] { EmitShufps(xmm0, xmm0, xmm1, 0x1B); }, {0x0F, 0xC6, 0xC1, 0x1B}, {"shufps xmm0, xmm1, 0x1b"}),
		Row("INSERTPS", [] { EmitInsertps(xmm0, xmm0, xmm12, 0x30); }, {0x66, 0x41, 0x0F, 0x3A, 0x21, 0xC4, 0x30},
			{"insertps xmm0, xmm12, 0x30"}),
		Row("ADDSD by register numbers", [] { EmitAddsdById(3, 11); }, {0xF2, 0x41, 0x0F, 0x58, 0xDB}, {"addsd xmm3, xmm11"}),
		Row("MAXSS by register numbers", [] { EmitMaxssById(9, 1); }, {0xF3, 0x44, 0x0F, 0x5F, 0xC9}, {"maxss xmm9, xmm1"}),
	};
	// The table goes in with the same buffer that the target address came from. Code written to
	// some other place could lie too far from the target for a 32-bit displacement.
	CheckByteTable(table, buffer);
}

// In the immediate shifts the reg field of the ModRM byte selects the operation and the rm field
// holds the register. PSRLDQ and PSLLDQ on xmm3 share the opcode 0F 73 and differ in that byte
// alone: 0xDB is 11 011 011 (/3) and 0xFB is 11 111 011 (/7). For xmm9 the rm field holds 1 and
// the REX prefix 0x41 adds the missing 8, which gives 0xF1 for PSLLW.
TEST(EmitterSimdBytes, ShiftsMovesAndConversions)
{
	JitTestBuffer buffer;
	// Same calculation as in the test above, for this test's own buffer.
	const std::uint64_t aligned = (AddressOf(buffer.begin()) + 0x4000) & ~std::uint64_t{15};
	// Which move is written depends on what is known about the address. A register base says
	// nothing about alignment, so a MOVDQU request becomes MOVUPS, while an absolute address
	// divisible by 16 allows MOVAPS for the load and MOVDQA for the store. That MOVDQA has a 66
	// prefix, so its displacement counts from at + 8 and not at + 7. Moves that would change
	// nothing must write no bytes. In the 64-bit forms REX.W stands directly before the 0F opcode
	// byte, after F3 or 66, because the processor ignores a REX prefix in any other place.
	const std::vector<ByteCase> table = {
		Row("PSRLDQ xmm3, xmm3 by 8", [] { SimdShiftOp::EmitByteShiftImm(PSRL, xmm3, xmm3, 8); }, {0x66, 0x0F, 0x73, 0xDB, 0x08},
			{"psrldq xmm3, 0x8"}),
		Row("PSLLDQ xmm3, xmm3 by 4", [] { SimdShiftOp::EmitByteShiftImm(PSLL, xmm3, xmm3, 4); }, {0x66, 0x0F, 0x73, 0xFB, 0x04},
			{"pslldq xmm3, 0x4"}),
		Row("PSLLW xmm9, xmm9 by 1", [] { PSLL.W.EmitRegImm(xmm9, xmm9, 1); }, {0x66, 0x41, 0x0F, 0x71, 0xF1, 0x01}, {"psllw xmm9, 0x1"}),
		Row("PSRAD xmm1, xmm2 by 31 copies first", [] { PSRA.D.EmitRegImm(xmm1, xmm2, 31); },
			{0x66, 0x0F, 0x6F, 0xCA, 0x66, 0x0F, 0x72, 0xE1, 0x1F}, {"movdqa xmm1, xmm2", "psrad xmm1, 0x1f"}),
		Row("PSRLQ by register count", [] { PSRL.Q.byRegister.EmitRegReg(xmm1, xmm2); }, {0x66, 0x0F, 0xD3, 0xCA}, {"psrlq xmm1, xmm2"}),
		Row("MOVDQU load from a register-based address is MOVUPS", [] { EmitMovXmmLoad(MOVDQU, xmm1, Memory(16, rax)); },
			{0x0F, 0x10, 0x08}, {"movups xmm1, xmmword ptr [rax]"}),
		{"MOVDQU load from an aligned absolute address is MOVAPS",
			[=] { EmitMovXmmLoad(MOVDQU, xmm1, Absolute(16, aligned)); },
			[=](std::uint8_t* at) { return Concat({{0x0F, 0x28, 0x0D}, Le32(Distance(aligned, at + 7))}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"movaps xmm1, " + Abs(16, aligned)}; }},
		{"MOVDQU aligned store keeps MOVDQA",
			[=] { EmitMovXmmStore(MOVDQU, Absolute(16, aligned), xmm1); },
			[=](std::uint8_t* at) { return Concat({{0x66, 0x0F, 0x7F, 0x0D}, Le32(Distance(aligned, at + 8))}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"movdqa " + Abs(16, aligned) + ", xmm1"}; }},
		Row("MOVDQU unaligned store is MOVUPS", [] { EmitMovXmmStore(MOVDQU, Memory(16, rcx, noReg, 0, 8), xmm7); },
			{0x0F, 0x11, 0x79, 0x08}, {"movups xmmword ptr [rcx + 0x8], xmm7"}),
		Row("MOVDQA store to a register-based address is MOVAPS", [] { EmitMovXmmStore(MOVDQA, Memory(16, rsp, noReg, 0, 16), xmm6); },
			{0x0F, 0x29, 0x74, 0x24, 0x10}, {"movaps xmmword ptr [rsp + 0x10], xmm6"}),
		Row("MOVAPD register copy", [] { EmitMovXmmXmm(MOVAPD, xmm8, xmm0); }, {0x66, 0x44, 0x0F, 0x28, 0xC0}, {"movapd xmm8, xmm0"}),
		Row("register copy to itself writes nothing", [] { EmitMovXmmXmm(MOVDQA, xmm4, xmm4); }, {}, {}),
		Row("MOVSS dst = src1 = src2 writes nothing", [] { EmitMovssRegReg(xmm2, xmm2, xmm2); }, {}, {}),
		Row("MOVSS src1 = src2 is a register copy", [] { EmitMovssRegReg(xmm2, xmm3, xmm3); }, {0x0F, 0x28, 0xD3}, {"movaps xmm2, xmm3"}),
		Row("MOVSD three-operand", [] { EmitMovsdRegReg(xmm2, xmm3, xmm4); }, {0x0F, 0x28, 0xD3, 0xF2, 0x0F, 0x10, 0xD4},
			{"movaps xmm2, xmm3", "movsd xmm2, xmm4"}),
		Row("MOVSS load and store", [] { EmitMovssLoad(xmm1, Memory(4, rbx, noReg, 0, 4)); EmitMovssStore(Memory(4, r12), xmm13); },
			{0xF3, 0x0F, 0x10, 0x4B, 0x04, 0xF3, 0x45, 0x0F, 0x11, 0x2C, 0x24},
			{"movss xmm1, dword ptr [rbx + 0x4]", "movss dword ptr [r12], xmm13"}),
		Row("MOVHPS load and MOVLPS store", [] { MOVH.EmitRegMem(xmm1, Memory(8, rax)); MOVL.EmitStoreNoSource(Memory(8, rax), xmm1); },
			{0x0F, 0x16, 0x08, 0x0F, 0x13, 0x08}, {"movhps xmm1, qword ptr [rax]", "movlps qword ptr [rax], xmm1"}),
		Row("MOVD xmm0, eax and MOVQ xmm0, rax", [] { EmitMovdToXmm(xmm0, eax); EmitMovdToXmm(xmm0, rax); },
			{0x66, 0x0F, 0x6E, 0xC0, 0x66, 0x48, 0x0F, 0x6E, 0xC0}, {"movd xmm0, eax", "movq xmm0, rax"}),
		Row("MOVD r9d, xmm10 and MOVQ r9, xmm10", [] { EmitMovdFromXmm(r9d, xmm10); EmitMovdFromXmm(r9, xmm10); },
			{0x66, 0x45, 0x0F, 0x7E, 0xD1, 0x66, 0x4D, 0x0F, 0x7E, 0xD1}, {"movd r9d, xmm10", "movq r9, xmm10"}),
		Row("MOVD xmm, m32 even from an 8-byte operand", [] { EmitMovdLoad(xmm3, Memory(8, rdx)); }, {0x66, 0x0F, 0x6E, 0x1A},
			{"movd xmm3, dword ptr [rdx]"}),
		Row("MOVQ xmm, xmm and MOVQ m64, xmm", [] { EmitMovqXmmXmm(xmm1, xmm9); EmitMovqStore(Memory(8, rcx), xmm9); },
			{0xF3, 0x41, 0x0F, 0x7E, 0xC9, 0x66, 0x44, 0x0F, 0xD6, 0x09}, {"movq xmm1, xmm9", "movq qword ptr [rcx], xmm9"}),
		Row("PINSRD and PINSRQ", [] { EmitPinsrd(xmm1, xmm1, ecx, 2); EmitPinsrd(xmm1, xmm1, r10, 1); },
			{0x66, 0x0F, 0x3A, 0x22, 0xC9, 0x02, 0x66, 0x49, 0x0F, 0x3A, 0x22, 0xCA, 0x01},
			{"pinsrd xmm1, ecx, 0x2", "pinsrq xmm1, r10, 0x1"}),
		Row("PINSRD's general register is no second xmm source, whatever its number", [] { EmitPinsrd(xmm3, xmm5, ebx, 1); },
			{0x0F, 0x28, 0xDD, 0x66, 0x0F, 0x3A, 0x22, 0xDB, 0x01}, {"movaps xmm3, xmm5", "pinsrd xmm3, ebx, 0x1"}),
		Row("PEXTRD and PEXTRQ", [] { EmitPextrd(eax, xmm1, 1); EmitPextrd(rax, xmm1, 1); },
			{0x66, 0x0F, 0x3A, 0x16, 0xC8, 0x01, 0x66, 0x48, 0x0F, 0x3A, 0x16, 0xC8, 0x01}, {"pextrd eax, xmm1, 0x1", "pextrq rax, xmm1, 0x1"}),
		Row("PMOVSXBD and PMOVZXWD loads, PMOVSXDQ", [] {
				// One request writes three instructions, and the expected bytes are their 5-byte
				// encodings end to end. This one widens four bytes to four dwords, so it reads
				// just 4 bytes of memory.
				PMOVSX.EmitBDLoad(xmm1, Memory(4, rsi));
				// Four words are widened here, so the memory operand is 8 bytes.
				PMOVZX.EmitWDLoad(xmm2, Memory(8, rsi));
				// The register form takes the low two dwords of xmm4 and overwrites the whole of
				// xmm3, so no copy comes before it. Its ModRM byte 0xDC is 11 011 100: destination
				// 3, source 4.
				PMOVSX.EmitDQ(xmm3, xmm4);
			},
			{0x66, 0x0F, 0x38, 0x21, 0x0E, 0x66, 0x0F, 0x38, 0x33, 0x16, 0x66, 0x0F, 0x38, 0x25, 0xDC},
			{"pmovsxbd xmm1, dword ptr [rsi]", "pmovzxwd xmm2, qword ptr [rsi]", "pmovsxdq xmm3, xmm4"}),
		Row("MOVMSKPS and PMOVMSKB", [] { EmitMovmskps(eax, xmm1); EmitPmovmskb(r8d, xmm15); },
			{0x0F, 0x50, 0xC1, 0x66, 0x45, 0x0F, 0xD7, 0xC7}, {"movmskps eax, xmm1", "pmovmskb r8d, xmm15"}),
		Row("CVTTSS2SI rax writes REX.W after the prefix", [] { EmitCvttss2si(rax, xmm0); }, {0xF3, 0x48, 0x0F, 0x2C, 0xC0},
			{"cvttss2si rax, xmm0"}),
		Row("CVTTSS2SI from memory", [] { EmitCvttss2siLoad(ecx, Memory(4, rdi)); }, {0xF3, 0x0F, 0x2C, 0x0F},
			{"cvttss2si ecx, dword ptr [rdi]"}),
		Row("CVTSI2SS from a 64-bit integer", [] { EmitCvtsi2ssLoad(xmm0, xmm0, Memory(8, rbx)); }, {0xF3, 0x48, 0x0F, 0x2A, 0x03},
			{"cvtsi2ss xmm0, qword ptr [rbx]"}),
		Row("CVTDQ2PS, CVTTPS2DQ", [] { EmitCvtdq2ps(xmm1, xmm2); EmitCvttps2dq(xmm3, xmm4); }, {0x0F, 0x5B, 0xCA, 0xF3, 0x0F, 0x5B, 0xDC},
			{"cvtdq2ps xmm1, xmm2", "cvttps2dq xmm3, xmm4"}),
		Row("CVTSS2SD, CVTSD2SS", [] { EmitCvtss2sd(xmm1, xmm1, xmm2); EmitCvtsd2ss(xmm1, xmm1, xmm2); },
			{0xF3, 0x0F, 0x5A, 0xCA, 0xF2, 0x0F, 0x5A, 0xCA}, {"cvtss2sd xmm1, xmm2", "cvtsd2ss xmm1, xmm2"}),
		Row("LDMXCSR [rbx + 16]", [] { EmitLdmxcsr(Memory(4, rbx, noReg, 0, 16)); }, {0x0F, 0xAE, 0x53, 0x10},
			{"ldmxcsr dword ptr [rbx + 0x10]"}),
		Row("VZEROUPPER", [] { EmitVzeroupper(); }, {0xC5, 0xF8, 0x77}, {"vzeroupper"}),
	};
	// As above, the table must be checked against the buffer its aligned target was computed from.
	CheckByteTable(table, buffer);
}
