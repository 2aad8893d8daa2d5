// The code generators' instruction layer: the form each wrapper chooses at vector levels 0, 1 and
// 2 (checked with capstone), the ISA assertions and what counts as a failed function, and the
// composite emitters run as tiny generated functions.
#include "AssertionCapture.h"
#include "CalleeSavedCanary.h"
#include "Disasm.h"
#include "JitTestBuffer.h"

#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Fields other than the vector level and the FMA flag stay as default construction leaves
	// them, so the forms chosen do not follow the machine running the test.
	HostCpuFeatures Cpu(VectorIsa level, bool fma = false)
	{
		HostCpuFeatures cpu;
		cpu.vectorIsa = level;
		cpu.hasFMA = fma;
		return cpu;
	}

	using Emitter = std::function<void(GSNewCodeGenerator&)>;

	// Holds copies taken from one emitter run, so it stays valid after the slot, the generator and
	// the capture that produced it are gone.
	struct Emitted
	{
		std::vector<uint8_t> bytes;
		bool failed = false;
		std::vector<AssertionRecord> assertions;
	};

	// Generates into plain heap memory and never calls the result: the bytes are meant for the
	// disassembler. This is why AVX2 and FMA forms can be checked here whatever the processor
	// supports, unlike in RunOnBlock, which executes its code.
	Emitted Emit(const HostCpuFeatures& cpu, const Emitter& emit)
	{
		std::vector<uint8_t> slot(4096);
		Emitted out;
		// Has to exist before the generator is built and used, so that assertions raised while
		// emitting land in its records.
		AssertionCapture capture;
		// Xbyak keeps its error state outside the generator object. An error left by an earlier
		// case would otherwise be taken for a failure of this one.
		Xbyak::ClearError();
		{
			GSNewCodeGenerator gen(slot.data(), slot.size(), cpu);
			emit(gen);
			// Read before the ClearError below, while an error raised by the assembler still
			// stands.
			out.failed = gen.Failed();
			// Copies just the bytes emitted, not the 4096-byte slot. When every instruction was
			// refused the size is 0 and the vector stays empty, which the form test relies on.
			out.bytes.assign(slot.data(), slot.data() + gen.getSize());
		}
		Xbyak::ClearError();
		out.assertions = capture.records();
		return out;
	}

	// One emitter and what it must leave behind. The assertion and the failure are separate
	// expectations: a YMM pand at level 0 has failed set but a null assertion, because the
	// assembler refuses it and no wrapper reports it.
	struct FormCase
	{
		const char* name;
		HostCpuFeatures cpu;
		Emitter emit;
		// What capstone reads; empty when nothing may be emitted.
		std::vector<std::string> expected;
		// The wrapper the ISA assertion names, or null when none may be reported.
		const char* assertion = nullptr;
		// Whether the function counts as failed.
		bool failed = false;
		// Compared only when an assertion is expected. Cases refused for their operand order, not
		// for their level, replace it.
		const char* message = "used AVX instruction in SSE code";
	};

	using G = GSNewCodeGenerator;
	const Xbyak::Xmm X0(0), X1(1), X2(2), X3(3);
	const Xbyak::Ymm Y0(0), Y1(1), Y2(2), Y3(3);

	// The three-operand cases at level 0 follow from SSE overwriting its first operand. For x1 =
	// x2 op x3 the first source is copied to the destination, then combined with the second. If
	// the destination is also the second source, that copy would destroy it: paddw swaps its
	// operands, while psubw must be refused. maxps is refused as well, since SSE minimum and
	// maximum return the second operand for NaN or for two zeros, so swapping could change the
	// result.
	const FormCase kFormCases[] = {
		{"level 1: vpbroadcastd needs AVX2", Cpu(VectorIsa::AVX), [](G& g) { g.vpbroadcastd(Y1, X2); }, {},
			"GSNewCodeGenerator::vpbroadcastd", true},
		{"level 1: vpbroadcastw needs AVX2", Cpu(VectorIsa::AVX), [](G& g) { g.vpbroadcastw(Y1, g.ptr[g.rax]); }, {},
			"GSNewCodeGenerator::vpbroadcastw", true},
		{"level 1: vpand is AVX", Cpu(VectorIsa::AVX), [](G& g) { g.vpand(X1, X2, X3); }, {"vpand xmm1, xmm2, xmm3"}},
		{"level 1: vbroadcastss is AVX", Cpu(VectorIsa::AVX), [](G& g) { g.vbroadcastss(Y1, g.ptr[g.rax]); },
			{"vbroadcastss ymm1, dword ptr [rax]"}},
		{"level 0: vpsrld needs AVX", Cpu(VectorIsa::SSE4), [](G& g) { g.vpsrld(X1, X2, 3); }, {}, "GSNewCodeGenerator::vpsrld", true},
		{"level 2: vinserti128", Cpu(VectorIsa::AVX2), [](G& g) { g.vinserti128(Y0, Y0, X3, 1); }, {"vinserti128 ymm0, ymm0, xmm3, 0x1"}},
		{"FMA off: vfmadd213ps is refused", Cpu(VectorIsa::AVX2), [](G& g) { g.vfmadd213ps(Y1, Y2, Y3); }, {},
			"GSNewCodeGenerator::vfmadd213ps", true},
		{"FMA on: vfmadd213ps", Cpu(VectorIsa::AVX2, true), [](G& g) { g.vfmadd213ps(Y1, Y2, Y3); }, {"vfmadd213ps ymm1, ymm2, ymm3"}},
		{"level 0: vzeroupper is refused under requireAVX", Cpu(VectorIsa::SSE4), [](G& g) { g.vzeroupper(); }, {},
			"GSNewCodeGenerator::requireAVX", true},
		{"level 1: requireAVX2", Cpu(VectorIsa::AVX), [](G& g) { g.requireAVX2(); }, {}, "GSNewCodeGenerator::requireAVX2", true},
		{"level 3 counts as AVX2", Cpu(VectorIsa::AVX512F), [](G& g) { g.vpbroadcastd(Y1, X2); }, {"vpbroadcastd ymm1, xmm2"}},

		{"level 0: pcmpeqd", Cpu(VectorIsa::SSE4), [](G& g) { g.pcmpeqd(X1, X2); }, {"pcmpeqd xmm1, xmm2"}},
		{"level 2: pcmpeqd", Cpu(VectorIsa::AVX2), [](G& g) { g.pcmpeqd(X1, X2); }, {"vpcmpeqd xmm1, xmm1, xmm2"}},
		{"level 0: psrld by 5", Cpu(VectorIsa::SSE4), [](G& g) { g.psrld(X1, 5); }, {"psrld xmm1, 0x5"}},
		{"level 2: psrld by 5", Cpu(VectorIsa::AVX2), [](G& g) { g.psrld(X1, 5); }, {"vpsrld xmm1, xmm1, 0x5"}},
		{"level 2: psrld of ymm1 by 5", Cpu(VectorIsa::AVX2), [](G& g) { g.psrld(Y1, 5); }, {"vpsrld ymm1, ymm1, 0x5"}},
		{"level 0: pand of YMM registers is refused by the assembler", Cpu(VectorIsa::SSE4), [](G& g) { g.pand(Y1, Y2); }, {},
			nullptr, true},
		{"level 1: pand of YMM registers", Cpu(VectorIsa::AVX), [](G& g) { g.pand(Y1, Y2); }, {"vpand ymm1, ymm1, ymm2"}},
		{"level 2: pand of YMM registers", Cpu(VectorIsa::AVX2), [](G& g) { g.pand(Y1, Y2); }, {"vpand ymm1, ymm1, ymm2"}},
		{"level 0: a YMM move is refused", Cpu(VectorIsa::SSE4), [](G& g) { g.movdqa(Y1, Y2); }, {}, nullptr, true},
		{"level 0: three operands", Cpu(VectorIsa::SSE4), [](G& g) { g.pxor(X1, X2, X3); }, {"movdqa xmm1, xmm2", "pxor xmm1, xmm3"}},
		{"level 0: three operands, the destination first", Cpu(VectorIsa::SSE4), [](G& g) { g.psubw(X1, X1, X3); }, {"psubw xmm1, xmm3"}},
		{"level 0: a commutative operation with the destination second", Cpu(VectorIsa::SSE4), [](G& g) { g.paddw(X1, X2, X1); },
			{"paddw xmm1, xmm2"}},
		{"level 0: another operation with the destination second", Cpu(VectorIsa::SSE4), [](G& g) { g.psubw(X1, X2, X1); }, {},
			"GSNewCodeGenerator::psubw", true, "three-operand SSE request with the destination as second source"},
		{"level 0: a shift from another register", Cpu(VectorIsa::SSE4), [](G& g) { g.psrlw(X1, X2, 7); },
			{"movdqa xmm1, xmm2", "psrlw xmm1, 0x7"}},
		{"level 2: three operands", Cpu(VectorIsa::AVX2), [](G& g) { g.psubw(Y1, Y2, Y1); }, {"vpsubw ymm1, ymm2, ymm1"}},
		{"level 0: shuffles keep two operands", Cpu(VectorIsa::SSE4), [](G& g) { g.pshufd(X1, X2, 0x4E); }, {"pshufd xmm1, xmm2, 0x4e"}},
		{"level 2: shuffles keep two operands", Cpu(VectorIsa::AVX2), [](G& g) { g.pshufd(Y1, Y2, 0x4E); }, {"vpshufd ymm1, ymm2, 0x4e"}},
		{"level 2: pmovzxbw of a YMM from an XMM", Cpu(VectorIsa::AVX2), [](G& g) { g.pmovzxbw(Y1, X2); }, {"vpmovzxbw ymm1, xmm2"}},
		{"level 2: psrad by a register count", Cpu(VectorIsa::AVX2), [](G& g) { g.psrad(Y1, X2); }, {"vpsrad ymm1, ymm1, xmm2"}},
		{"level 0: psrad by a register count", Cpu(VectorIsa::SSE4), [](G& g) { g.psrad(X1, X2); }, {"psrad xmm1, xmm2"}},
		{"level 0: pblendvb with the implicit XMM0", Cpu(VectorIsa::SSE4), [](G& g) { g.pblendvb(X1, X2); },
			{"pblendvb xmm1, xmm2"}},
		{"level 2: pblendvb with the mask in register 0", Cpu(VectorIsa::AVX2), [](G& g) { g.pblendvb(Y1, Y2); },
			{"vpblendvb ymm1, ymm1, ymm2, ymm0"}},
		{"level 2: cvttsd2si to a 64-bit register", Cpu(VectorIsa::AVX2), [](G& g) { g.cvttsd2si(g.rax, X1); }, {"vcvttsd2si rax, xmm1"}},
		{"level 0: cvttsd2si to a 64-bit register", Cpu(VectorIsa::SSE4), [](G& g) { g.cvttsd2si(g.rax, X1); }, {"cvttsd2si rax, xmm1"}},
		{"level 0: float minimum in its operand order", Cpu(VectorIsa::SSE4), [](G& g) { g.minps(X1, X2, X3); },
			{"movdqa xmm1, xmm2", "minps xmm1, xmm3"}},
		{"level 1: float minimum", Cpu(VectorIsa::AVX), [](G& g) { g.minps(X1, X2, X3); }, {"vminps xmm1, xmm2, xmm3"}},
		{"level 0: float maximum with the destination second is refused", Cpu(VectorIsa::SSE4), [](G& g) { g.maxps(X1, X2, X1); },
			{}, "GSNewCodeGenerator::maxps", true, "three-operand SSE request with the destination as second source"},
		{"level 0: float subtraction", Cpu(VectorIsa::SSE4), [](G& g) { g.subps(X1, X2); }, {"subps xmm1, xmm2"}},
		{"level 2: float subtraction of YMM registers", Cpu(VectorIsa::AVX2), [](G& g) { g.subps(Y1, Y1, Y2); },
			{"vsubps ymm1, ymm1, ymm2"}},
		{"level 0: float exclusive or", Cpu(VectorIsa::SSE4), [](G& g) { g.xorps(X1, X1); }, {"xorps xmm1, xmm1"}},
		{"level 0: movd from a register", Cpu(VectorIsa::SSE4), [](G& g) { g.movd(X1, g.eax); }, {"movd xmm1, eax"}},
		{"level 0: movd to memory", Cpu(VectorIsa::SSE4), [](G& g) { g.movd(g.ptr[g.rax + 4], X1); }, {"movd dword ptr [rax + 0x4], xmm1"}},

		{"level 2: SkipIfAllRejected of a YMM register compares with -1", Cpu(VectorIsa::AVX2),
			[](G& g) {
				// A YMM mask gives 32 sign bits, so all rejected reads as 0xFFFFFFFF, which is -1
				// in the compare.
				g.SkipIfAllRejected(Y1);
				// The emitter jumps to a label named "step" that its caller must define. Without
				// this line the forward jump would have no target.
				g.L("step");
			},
			{"vpmovmskb eax, ymm1", "cmp eax, 0xffffffff", "je 0x0"}},
		{"level 2: SkipIfAllRejected of an XMM register compares with 0xFFFF", Cpu(VectorIsa::AVX2),
			[](G& g) {
				// An XMM mask fills just the low 16 bits of eax and leaves the rest zero, so a
				// compare with -1 could never match here.
				g.SkipIfAllRejected(X1);
				g.L("step");
			},
			{"vpmovmskb eax, xmm1", "cmp eax, 0xffff", "je 0x0"}},
		{"level 0: BlendByMask of one register copies it onto itself", Cpu(VectorIsa::SSE4), [](G& g) { g.BlendByMask(X1, X1, X2); },
			{"pand xmm1, xmm2", "pandn xmm2, xmm1", "por xmm1, xmm2", "movdqa xmm1, xmm1"}},
		{"level 2: BlendByMask", Cpu(VectorIsa::AVX2), [](G& g) { g.BlendByMask(Y1, Y2, Y3); },
			{"vpand ymm2, ymm2, ymm3", "vpandn ymm3, ymm3, ymm1", "vpor ymm1, ymm2, ymm3"}},
		{"level 2: BlendByRegister0", Cpu(VectorIsa::AVX2), [](G& g) { g.BlendByRegister0(Y1, Y2); },
			{"vpblendvb ymm1, ymm2, ymm1, ymm0"}},
		{"level 0: BlendByRegister0", Cpu(VectorIsa::SSE4), [](G& g) { g.BlendByRegister0(X1, X2); },
			{"pblendvb xmm2, xmm1", "movdqa xmm1, xmm2"}},
		{"level 2: SplitWordsToBytes into the source register", Cpu(VectorIsa::AVX2), [](G& g) { g.SplitWordsToBytes(Y1, Y2, Y1); },
			{"vpsrlw ymm2, ymm1, 0x8", "vpsllw ymm1, ymm1, 0x8", "vpsrlw ymm1, ymm1, 0x8"}},
		{"level 0: SplitWordsToBytes", Cpu(VectorIsa::SSE4), [](G& g) { g.SplitWordsToBytes(X1, X2, X3); },
			{"movdqa xmm1, xmm3", "movdqa xmm2, xmm3", "psllw xmm1, 0x8", "psrlw xmm1, 0x8", "psrlw xmm2, 0x8"}},
	};

} // namespace

TEST(GSNewCodeGeneratorTest, EachWrapperChoosesItsFormByTheLevel)
{
	for (const FormCase& c : kFormCases)
	{
		SCOPED_TRACE(c.name);
		const Emitted out = Emit(c.cpu, c.emit);
		EXPECT_EQ(out.failed, c.failed);
		if (c.assertion)
		{
			// Fatal, because the lines below index the first record. It also rejects a wrapper
			// that reports the same refusal twice.
			ASSERT_EQ(out.assertions.size(), 1u);
			EXPECT_EQ(out.assertions[0].file, "GS/Renderers/SW/GSNewCodeGenerator");
			EXPECT_EQ(out.assertions[0].function, c.assertion);
			EXPECT_EQ(out.assertions[0].message, c.message);
		}
		else
		{
			EXPECT_TRUE(out.assertions.empty());
		}

		if (c.expected.empty())
		{
			// A refused request must leave no bytes at all. A leading register copy without its
			// operation would be caught here.
			EXPECT_TRUE(out.bytes.empty()) << HexBytes(out.bytes.data(), out.bytes.size());
			continue;
		}
		// Jumps are decoded at their own address: compare them by what follows the mnemonic.
		std::vector<std::string> texts;
		for (const DecodedInstruction& insn : Disassembler().decode(out.bytes.data(), out.bytes.size()))
		{
			const bool jump = insn.mnemonic[0] == 'j';
			// Replacing the target with 0x0 means a jump's presence and condition are checked, but
			// not where it goes. The "step" test further down checks that by running the code.
			texts.push_back(jump ? insn.mnemonic + " 0x0" : insn.text());
		}
		EXPECT_EQ(texts, c.expected) << HexBytes(out.bytes.data(), out.bytes.size());
		// Matching text does not prove that the whole output was read. Adding up the instruction
		// lengths shows any tail the decoder could not turn into an instruction.
		size_t decoded = 0;
		for (const DecodedInstruction& insn : Disassembler().decode(out.bytes.data(), out.bytes.size()))
			decoded += insn.bytes.size();
		EXPECT_EQ(decoded, out.bytes.size()) << "bytes left that decode to nothing";
	}
}

TEST(GSNewCodeGeneratorTest, ASlotTooSmallFailsTheFunction)
{
	std::vector<uint8_t> slot(6); // one four-byte instruction
	Xbyak::ClearError();
	GSNewCodeGenerator gen(slot.data(), slot.size(), Cpu(VectorIsa::AVX2));
	gen.vpaddw(Xbyak::Ymm(1), Xbyak::Ymm(2), Xbyak::Ymm(3));
	EXPECT_FALSE(gen.Failed());
	// The first instruction took bytes 0 to 3. This one would need bytes 4 to 7, past the end of
	// the six-byte slot, so it must set the failure and leave the size within the slot.
	gen.vpaddw(Xbyak::Ymm(1), Xbyak::Ymm(2), Xbyak::Ymm(3));
	EXPECT_TRUE(gen.Failed());
	EXPECT_LE(gen.getSize(), slot.size());
	// The overflow above was deliberate; clearing it keeps it from reaching the next generator on
	// this thread.
	Xbyak::ClearError();
}

TEST(GSNewCodeGeneratorTest, TheAddressLoadIsRipRelativeOnlyWithinReach)
{
	// The reach is measured from the start of the slot, the displacement from the end of the LEA.
	JitTestBuffer code(4096);
	const uint8_t* start = code.begin();
	const uintptr_t at = reinterpret_cast<uintptr_t>(start);
	// The LEA is seven bytes long, so the first target needs displacement 0x7FFFFFF8. The second
	// would still fit at 0x7FFFFFF9, but its distance from the slot start is over the limit. Code
	// further into the slot makes a forward displacement smaller and a backward one larger, so the
	// backward limit stops 0x100000 bytes short of the full 2 GiB. The targets are never read,
	// only encoded.
	const struct
	{
		uintptr_t target;
		bool rip;
	} cases[] = {
		{at + 0x7FFFFFFF, true},
		{at + 0x80000000ull, false},
		{at - 0x7FF00000, true},
		{at - 0x7FF00001, false},
		{at + 0x1234, true},
	};
	for (const auto& c : cases)
	{
		Xbyak::ClearError();
		// Each case starts again at the beginning of the same buffer, so the distances computed
		// from its start stay right.
		GSNewCodeGenerator gen(code.begin(), code.size(), Cpu(VectorIsa::AVX2));
		gen.LoadAddress(gen.r14, reinterpret_cast<const void*>(c.target));
		ASSERT_FALSE(gen.Failed());
		const std::string expected =
			c.rip ? "lea r14, " + FormatAbsoluteOperand(8, c.target) : "movabs r14, " + FormatImmediate(static_cast<int64_t>(c.target), 8);
		// Decoding takes place at the buffer's real address, since a RIP-relative operand is
		// compared here as the absolute address it resolves to.
		EXPECT_TRUE(DecodesTo(start, start + gen.getSize(), {expected}));
	}
	Xbyak::ClearError();
}

namespace
{
	// A tiny function over a 160-byte block at rcx: loads registers 1, 2 and 3 from bytes 0, 32
	// and 64 (register 0 from 96), runs the emitter, stores register 1 to 0, 2 to 32 and 3 to 64.
	struct Block
	{
		// RunOnBlock addresses these arrays by the fixed offsets 0, 32, 64 and 96, so their order
		// and size cannot change without changing the generated loads and stores. At the 16-byte
		// levels the upper half of each array is neither loaded nor stored.
		alignas(32) uint8_t r1[32];
		alignas(32) uint8_t r2[32];
		alignas(32) uint8_t r3[32];
		alignas(32) uint8_t r0[32];
	};

	// Executes what it generates, so the processor must support the level in cpu. The emitter
	// receives registers indexed by number: r[0] is the implicit blend mask, r[1] to r[3] are the
	// operands.
	void RunOnBlock(const HostCpuFeatures& cpu, bool wide, const std::function<void(G&, const Xbyak::Xmm[4])>& emit, Block& block)
	{
		JitTestBuffer code(4096);
		Xbyak::ClearError();
		{
			GSNewCodeGenerator g(code.begin(), code.size(), cpu);
			// Xbyak stores a register's kind and width in the object's base, so a Ymm copied into
			// an Xmm still encodes as a YMM register. That lets one array and one emitter
			// signature serve both widths.
			const Xbyak::Xmm regs[4] = {wide ? Xbyak::Xmm(Y0) : X0, wide ? Xbyak::Xmm(Y1) : X1, wide ? Xbyak::Xmm(Y2) : X2,
				wide ? Xbyak::Xmm(Y3) : X3};
			// rcx carries the first integer argument, the block's address. The movdqu wrapper
			// picks the SSE or AVX form itself, so this frame is the same at every level.
			g.movdqu(regs[0], g.ptr[g.rcx + 96]);
			g.movdqu(regs[1], g.ptr[g.rcx]);
			g.movdqu(regs[2], g.ptr[g.rcx + 32]);
			g.movdqu(regs[3], g.ptr[g.rcx + 64]);
			emit(g, regs);
			// Register 0 is not written back, so the block's r0 still holds the mask that went in.
			g.movdqu(g.ptr[g.rcx], regs[1]);
			g.movdqu(g.ptr[g.rcx + 32], regs[2]);
			g.movdqu(g.ptr[g.rcx + 64], regs[3]);
			// Clears the upper register halves before returning to code that may use SSE
			// instructions. It is limited to wide runs because the wrapper refuses vzeroupper at
			// level 0.
			if (wide)
				g.vzeroupper();
			g.ret();
			// A fatal failure leaves just this function, but it does so before the call below, so
			// incomplete code is never run.
			ASSERT_FALSE(g.Failed());
		}
		Xbyak::ClearError();
		const CanaryCallResult result = CallWithCanaries(code.begin(), {reinterpret_cast<uint64_t>(&block)});
		EXPECT_TRUE(result.intact());
	}

	struct CompositeLevel
	{
		const char* name;
		HostCpuFeatures cpu;
		bool wide;
		int bytes;
	};
	// Level 1 uses XMM registers because AVX has no 256-bit integer arithmetic; it differs from
	// level 0 in the three-operand encoding. The byte count is how much of each array the checks
	// may compare.
	const CompositeLevel kCompositeLevels[] = {
		{"level 0", Cpu(VectorIsa::SSE4), false, 16}, {"level 1", Cpu(VectorIsa::AVX), false, 16}, {"level 2", Cpu(VectorIsa::AVX2), true, 32}};

	void Randomise(Block& block, std::mt19937& rng)
	{
		for (uint8_t* r : {block.r0, block.r1, block.r2, block.r3})
			for (int i = 0; i < 32; i++)
				r[i] = static_cast<uint8_t>(rng());
	}
} // namespace

TEST(GSNewCodeGeneratorTest, CompositeEmittersLeaveTheStatedValues)
{
	// A fixed seed makes a failing block come back on the next run.
	std::mt19937 rng(111);
	for (const CompositeLevel& level : kCompositeLevels)
	{
		SCOPED_TRACE(level.name);
		const int n = level.bytes;

		// a = (a & ~mask) | (b & mask).
		Block block, before;
		Randomise(block, rng);
		// The composites use their operands as scratch, so expected values must come from this
		// copy and not from the block after the call.
		before = block;
		// The selection works bit by bit, so random masks are valid input. With a = 0xF0, b = 0x0F
		// and mask = 0x3C the result is 0xC0 | 0x0C = 0xCC.
		RunOnBlock(level.cpu, level.wide, [](G& g, const Xbyak::Xmm r[4]) { g.BlendByMask(r[1], r[2], r[3]); }, block);
		for (int i = 0; i < n; i++)
			ASSERT_EQ(block.r1[i], (before.r1[i] & ~before.r3[i]) | (before.r2[i] & before.r3[i])) << i;

		// a keeps its bytes where register 0's byte has its top bit set, b's elsewhere.
		Randomise(block, rng);
		before = block;
		// Here a single bit decides a whole byte: mask byte 0x80 keeps a, 0x7F takes b. Only the
		// destination is compared, since the SSE form builds its result in b and so does not
		// preserve it.
		RunOnBlock(level.cpu, level.wide, [](G& g, const Xbyak::Xmm r[4]) { g.BlendByRegister0(r[1], r[2]); }, block);
		for (int i = 0; i < n; i++)
			ASSERT_EQ(block.r1[i], (before.r0[i] & 0x80) ? before.r1[i] : before.r2[i]) << i;

		// lo and hi bytes of each word, zero-extended, from another register and in place.
		for (int form = 0; form < 3; form++)
		{
			Randomise(block, rng);
			before = block;
			RunOnBlock(level.cpu, level.wide,
				[form](G& g, const Xbyak::Xmm r[4]) {
					// Form 0 keeps the source apart, form 1 writes the low bytes over it and form
					// 2 the high bytes. In the last two, the half that goes elsewhere must be
					// taken out before the source is overwritten.
					if (form == 0)
						g.SplitWordsToBytes(r[1], r[2], r[3]);
					else if (form == 1)
						g.SplitWordsToBytes(r[3], r[2], r[3]);
					else
						g.SplitWordsToBytes(r[1], r[3], r[3]);
				},
				block);
			// Follows the destinations chosen above. For a source word 0xABCD, stored as CD AB,
			// the low result holds CD 00 and the high one AB 00.
			const uint8_t* lo = form == 1 ? block.r3 : block.r1;
			const uint8_t* hi = form == 2 ? block.r3 : block.r2;
			for (int w = 0; w < n / 2; w++)
			{
				ASSERT_EQ(lo[2 * w], before.r3[2 * w]) << form << " " << w;
				ASSERT_EQ(lo[2 * w + 1], 0) << form << " " << w;
				ASSERT_EQ(hi[2 * w], before.r3[2 * w + 1]) << form << " " << w;
				ASSERT_EQ(hi[2 * w + 1], 0) << form << " " << w;
			}
		}

		// "step" is taken only when every byte of the mask is set.
		for (int missing = -1; missing < n; missing += n / 4)
		{
			// The loop starts with no byte missing, then clears the last byte of each quarter: 3,
			// 7, 11 and 15 for 16 bytes, or 7, 15, 23 and 31 for 32. A mask test that ignored one
			// quarter would be noticed.
			std::memset(block.r1, 0xFF, sizeof(block.r1));
			// 0x7F drops nothing but the top bit, the one pmovmskb collects, so a single clear
			// sign bit must be enough to prevent the skip.
			if (missing >= 0)
				block.r1[missing] = 0x7F;
			JitTestBuffer code(4096);
			Xbyak::ClearError();
			{
				GSNewCodeGenerator g(code.begin(), code.size(), level.cpu);
				const Xbyak::Xmm v = level.wide ? Xbyak::Xmm(Y1) : X1;
				g.movdqu(v, g.ptr[g.rcx]);
				g.SkipIfAllRejected(v);
				// Reached when the jump was not taken. The function returns 1 on this path and 2
				// through "step", which makes the branch visible to the caller.
				g.mov(g.eax, 1);
				g.jmp("exit");
				g.L("step");
				g.mov(g.eax, 2);
				g.L("exit");
				if (level.wide)
					g.vzeroupper();
				g.ret();
				// Comes before the failure check because Xbyak reports a label that was used but
				// never defined at this point.
				g.ready();
				ASSERT_FALSE(g.Failed());
			}
			Xbyak::ClearError();
			const CanaryCallResult result = CallWithCanaries(code.begin(), {reinterpret_cast<uint64_t>(block.r1)});
			EXPECT_EQ(result.value & 0xFFFFFFFF, missing < 0 ? 2u : 1u) << "byte " << missing << " clear";
		}
	}
}

TEST(GSNewCodeGeneratorTest, TheCanaryTrampolinePassesAFifthArgumentOnTheStack)
{
	JitTestBuffer code(4096);
	Xbyak::ClearError();
	{
		GSNewCodeGenerator g(code.begin(), code.size(), Cpu(VectorIsa::AVX2));
		// After the return address and the 32-byte home area.
		g.mov(g.rax, g.ptr[g.rsp + 40]);
		// r9 holds the fourth argument, so the sum shows that a register argument and the stack
		// argument both arrived.
		g.add(g.rax, g.r9);
		g.ret();
		ASSERT_FALSE(g.Failed());
	}
	Xbyak::ClearError();
	// The fifth value has bits above the low 32, so passing it as a 32-bit integer would lose
	// them. The small, distinct values before it would show up in the sum if the wrong slot were
	// read.
	const CanaryCallResult result = CallWithCanaries(code.begin(), {1, 2, 3, 0x400, 0x5000000000ull});
	EXPECT_TRUE(result.intact());
	EXPECT_EQ(result.value, 0x5000000400ull);
}
