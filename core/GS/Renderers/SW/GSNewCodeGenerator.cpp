/*
 * Emits vector instructions through one layer that picks the VEX or the legacy SSE encoding from
 * the processor flags fixed at construction. In the SSE case a wrapper first checks its operands,
 * and a three-operand request is reduced to a register copy plus a two-operand instruction.
 * AVX-only wrappers go through Require instead. A refusal emits nothing and generation carries on,
 * so the outcome is known only by asking Failed at the end. The emitters in the last part build
 * short sequences from these wrappers and differ by mode in which registers they overwrite.
 */
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"

#include "common/Assertions.h"

namespace
{
	constexpr const char* IsaSource = "GS/Renderers/SW/GSNewCodeGenerator";
	constexpr const char* IsaMessage = "used AVX instruction in SSE code";

	// Vector levels above AVX2 count as AVX2.
	bool AtLeast(const HostCpuFeatures& cpu, VectorIsa level)
	{
		// Compares the levels as numbers, so the enumerators must stay in ascending order: level 3
		// passes the test for AVX2 (2) and for AVX (1).
		return static_cast<uint32_t>(cpu.vectorIsa) >= static_cast<uint32_t>(level);
	}
} // namespace

// The assembler takes the size before the buffer, the reverse of this constructor's order. The
// flags are const, so one function cannot mix encodings chosen under different flags.
GSNewCodeGenerator::GSNewCodeGenerator(void* code, size_t size, const HostCpuFeatures& cpu)
	: Xbyak::CodeGenerator(size, code)
	, useAVX(AtLeast(cpu, VectorIsa::AVX))
	, useAVX2(AtLeast(cpu, VectorIsa::AVX2))
	, useFMA(cpu.hasFMA != 0)
{
}

GSNewCodeGenerator::~GSNewCodeGenerator() = default;

// Joins two records: m_failed, which belongs to this object and is not reset, and the assembler's
// error, which belongs to the thread. An error left by an earlier generator on the same thread
// therefore shows here too unless it was cleared.
bool GSNewCodeGenerator::Failed() const
{
	return m_failed || Xbyak::GetError() != 0;
}

bool GSNewCodeGenerator::Require(bool flag, const char* function)
{
	if (flag) [[likely]]
		return true;
	m_failed = true;
	// __LINE__ is this line for all callers, so the function name is what tells which wrapper was
	// refused.
	ReportAssertionFailure(IsaSource, __LINE__, function, IsaMessage);
	return false;
}

bool GSNewCodeGenerator::requireAVX()
{
	return Require(useAVX, "GSNewCodeGenerator::requireAVX");
}

bool GSNewCodeGenerator::requireAVX2()
{
	return Require(useAVX2, "GSNewCodeGenerator::requireAVX2");
}

// Unused parameters default to an empty Operand, which is not a YMM register, so one check serves
// requests with one, two or three operands. A refusal is recorded in the assembler's error state,
// not in m_failed; Failed looks at both.
bool GSNewCodeGenerator::SseOperands(const Operand& a, const Operand& b, const Operand& c)
{
	// Some legacy encoders of the assembler do not look at the register kind.
	if (a.isYMM() || b.isYMM() || c.isYMM())
	{
		Xbyak::local::SetError(Xbyak::ERR_BAD_COMBINATION);
		return false;
	}
	return true;
}

bool GSNewCodeGenerator::PrepareSseThreeOperand(const Xmm& d, const Xmm& a, const Operand& b, bool commutative,
	const char* function)
{
	if (!SseOperands(d, a, b))
		return false;
	// Tested before d == b, so a request with all three registers equal needs no copy and passes
	// even when the operation does not commute.
	if (d == a)
		return true;
	// Copying a into d here would destroy b before it is read. Without AVX, paddd(xmm1, xmm2,
	// xmm1) can still become paddd xmm1, xmm2, while psubd(xmm1, xmm2, xmm1) is refused.
	if (d == b)
	{
		// d = a op d: only an operation whose operands commute has a two-operand form.
		if (commutative)
			return true;
		m_failed = true;
		ReportAssertionFailure(IsaSource, __LINE__, function, "three-operand SSE request with the destination as second source");
		return false;
	}
	// Copies all 128 bits whatever the element type, so float operations use it as well.
	Xbyak::CodeGenerator::movdqa(d, a);
	return true;
}

// With the destination the second source of a commutative operation, the SSE form runs on the
// first source instead.
#define GS_DEFINE_BINARY(sse, vex, commutative) \
	void GSNewCodeGenerator::sse(const Xmm& d, const Operand& s) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, d, s); \
		else if (SseOperands(d, s)) \
			Xbyak::CodeGenerator::sse(d, s); \
	} \
	void GSNewCodeGenerator::sse(const Xmm& d, const Xmm& a, const Operand& b) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, a, b); \
		else if (PrepareSseThreeOperand(d, a, b, commutative, "GSNewCodeGenerator::" #sse)) \
			Xbyak::CodeGenerator::sse(d, d == b && d != a ? static_cast<const Operand&>(a) : b); \
	}
// The header's list drives both declarations and definitions, so an entry added there gets its two
// overloads here. The explicit Xbyak::CodeGenerator:: is required: the wrappers hide the
// assembler's methods of the same name and would otherwise call themselves. minps and maxps are
// listed as not commutative because they return the second source when an input is NaN or both are
// zeros.
GS_BINARY_WRAPPERS(GS_DEFINE_BINARY)
#undef GS_DEFINE_BINARY

#define GS_DEFINE_BINARY_IMM(sse, vex) \
	void GSNewCodeGenerator::sse(const Xmm& d, const Operand& s, uint8_t n) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, d, s, n); \
		else if (SseOperands(d, s)) \
			Xbyak::CodeGenerator::sse(d, s, n); \
	} \
	void GSNewCodeGenerator::sse(const Xmm& d, const Xmm& a, const Operand& b, uint8_t n) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, a, b, n); \
		else if (PrepareSseThreeOperand(d, a, b, false, "GSNewCodeGenerator::" #sse)) \
			Xbyak::CodeGenerator::sse(d, b, n); \
	}
GS_BINARY_IMM_WRAPPERS(GS_DEFINE_BINARY_IMM)
#undef GS_DEFINE_BINARY_IMM

#define GS_DEFINE_SHIFT(sse, vex) \
	void GSNewCodeGenerator::sse(const Xmm& d, uint8_t n) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, d, n); \
		else if (SseOperands(d)) \
			Xbyak::CodeGenerator::sse(d, n); \
	} \
	void GSNewCodeGenerator::sse(const Xmm& d, const Xmm& a, uint8_t n) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, a, n); \
		else if (PrepareSseThreeOperand(d, a, a, true, "GSNewCodeGenerator::" #sse)) \
			Xbyak::CodeGenerator::sse(d, n); \
	}
GS_SHIFT_WRAPPERS(GS_DEFINE_SHIFT)
#undef GS_DEFINE_SHIFT

void GSNewCodeGenerator::psrad(const Xmm& d, const Operand& count)
{
	// Passing d as the first source means the SSE form needs no copy.
	psrad(d, d, count);
}

// The count register must differ from d unless a is d as well, since the copy of a would overwrite
// the count. One count applies to all lanes; 32 or more fills a lane with its sign bit.
void GSNewCodeGenerator::psrad(const Xmm& d, const Xmm& a, const Operand& count)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpsrad(d, a, count);
	else if (PrepareSseThreeOperand(d, a, count, false, "GSNewCodeGenerator::psrad"))
		Xbyak::CodeGenerator::psrad(d, count);
}

void GSNewCodeGenerator::psrlw(const Xmm& d, const Operand& count)
{
	psrlw(d, d, count);
}

// Same register rule as psrad, but on 16-bit lanes and with zeros shifted in: 0x1234 shifted by 4
// gives 0x0123, and a count of 16 or more gives 0.
void GSNewCodeGenerator::psrlw(const Xmm& d, const Xmm& a, const Operand& count)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpsrlw(d, a, count);
	else if (PrepareSseThreeOperand(d, a, count, false, "GSNewCodeGenerator::psrlw"))
		Xbyak::CodeGenerator::psrlw(d, count);
}

#define GS_DEFINE_UNARY(sse, vex) \
	void GSNewCodeGenerator::sse(const Xmm& d, const Operand& s) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, s); \
		else if (SseOperands(d, s)) \
			Xbyak::CodeGenerator::sse(d, s); \
	}
// With a single source there is nothing to copy, and the VEX form takes the same two operands.
GS_UNARY_WRAPPERS(GS_DEFINE_UNARY)
#undef GS_DEFINE_UNARY

#define GS_DEFINE_STORE(sse, vex) \
	void GSNewCodeGenerator::sse(const Address& m, const Xmm& s) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(m, s); \
		else if (SseOperands(s)) \
			Xbyak::CodeGenerator::sse(m, s); \
	}
GS_DEFINE_STORE(movaps, vmovaps)
GS_DEFINE_STORE(movups, vmovups)
GS_DEFINE_STORE(movdqa, vmovdqa)
GS_DEFINE_STORE(movdqu, vmovdqu)
GS_DEFINE_STORE(movss, vmovss)
GS_DEFINE_STORE(movsd, vmovsd)
GS_DEFINE_STORE(movq, vmovq)
GS_DEFINE_STORE(movhps, vmovhps)
#undef GS_DEFINE_STORE

#define GS_DEFINE_UNARY_IMM(sse, vex) \
	void GSNewCodeGenerator::sse(const Xmm& d, const Operand& s, uint8_t n) \
	{ \
		if (useAVX) \
			Xbyak::CodeGenerator::vex(d, s, n); \
		else if (SseOperands(d, s)) \
			Xbyak::CodeGenerator::sse(d, s, n); \
	}
GS_UNARY_IMM_WRAPPERS(GS_DEFINE_UNARY_IMM)
#undef GS_DEFINE_UNARY_IMM

void GSNewCodeGenerator::movss(const Xmm& d, const Address& m32)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovss(d, m32);
	else if (SseOperands(d))
		Xbyak::CodeGenerator::movss(d, m32);
}

void GSNewCodeGenerator::movsd(const Xmm& d, const Address& m64)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovsd(d, m64);
	else if (SseOperands(d))
		Xbyak::CodeGenerator::movsd(d, m64);
}

// The legacy encoder has separate overloads for memory and for Reg32, so the operand is sorted by
// kind. Another kind, such as a 64-bit register, sets the assembler's error instead of being
// narrowed silently.
void GSNewCodeGenerator::movd(const Xmm& d, const Operand& r32OrM32)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovd(d, r32OrM32);
	else if (!SseOperands(d))
		return;
	else if (r32OrM32.isMEM())
		Xbyak::CodeGenerator::movd(d, r32OrM32.getAddress());
	else if (r32OrM32.isREG(32))
		Xbyak::CodeGenerator::movd(d, Reg32(r32OrM32.getIdx()));
	else
		Xbyak::local::SetError(Xbyak::ERR_BAD_COMBINATION);
}

void GSNewCodeGenerator::movd(const Operand& r32OrM32, const Xmm& s)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovd(r32OrM32, s);
	else if (!SseOperands(s))
		return;
	else if (r32OrM32.isMEM())
		Xbyak::CodeGenerator::movd(r32OrM32.getAddress(), s);
	else if (r32OrM32.isREG(32))
		Xbyak::CodeGenerator::movd(Reg32(r32OrM32.getIdx()), s);
	else
		Xbyak::local::SetError(Xbyak::ERR_BAD_COMBINATION);
}

void GSNewCodeGenerator::movq(const Xmm& d, const Address& m64)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovq(d, m64);
	else if (SseOperands(d))
		Xbyak::CodeGenerator::movq(d, m64);
}

void GSNewCodeGenerator::movhps(const Xmm& d, const Address& m64)
{
	movhps(d, d, m64);
}

// The instruction replaces only the high half of its destination, so the SSE form first copies a
// to supply the low 64 bits.
void GSNewCodeGenerator::movhps(const Xmm& d, const Xmm& a, const Address& m64)
{
	if (useAVX)
		Xbyak::CodeGenerator::vmovhps(d, a, m64);
	else if (PrepareSseThreeOperand(d, a, m64, false, "GSNewCodeGenerator::movhps"))
		Xbyak::CodeGenerator::movhps(d, m64);
}

void GSNewCodeGenerator::cvttsd2si(const Reg32e& d, const Operand& s)
{
	// Checked in both modes, because the source is a scalar and a YMM register is wrong for the
	// VEX form too.
	if (!SseOperands(s))
		return;
	if (useAVX)
	{
		// The VEX encoder has separate Reg32 and Reg64 overloads, so the destination is rebuilt
		// with its exact width. The conversion truncates: 2.9 becomes 2 and -2.9 becomes -2.
		if (d.isBit(64))
			Xbyak::CodeGenerator::vcvttsd2si(Reg64(d.getIdx()), s);
		else
			Xbyak::CodeGenerator::vcvttsd2si(Reg32(d.getIdx()), s);
	}
	else
	{
		Xbyak::CodeGenerator::cvttsd2si(d, s);
	}
}

void GSNewCodeGenerator::pextrd(const Operand& r32OrM32, const Xmm& s, uint8_t n)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpextrd(r32OrM32, s, n);
	else if (SseOperands(s))
		Xbyak::CodeGenerator::pextrd(r32OrM32, s, n);
}

void GSNewCodeGenerator::pextrw(const Operand& r32OrM16, const Xmm& s, uint8_t n)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpextrw(r32OrM16, s, n);
	else if (SseOperands(s))
		Xbyak::CodeGenerator::pextrw(r32OrM16, s, n);
}

// The three lanes other than n come from a; the SSE form gets them through the copy into d.
void GSNewCodeGenerator::pinsrd(const Xmm& d, const Xmm& a, const Operand& r32OrM32, uint8_t n)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpinsrd(d, a, r32OrM32, n);
	else if (PrepareSseThreeOperand(d, a, r32OrM32, false, "GSNewCodeGenerator::pinsrd"))
		Xbyak::CodeGenerator::pinsrd(d, r32OrM32, n);
}

void GSNewCodeGenerator::pmovmskb(const Reg32e& d, const Xmm& s)
{
	if (useAVX)
		Xbyak::CodeGenerator::vpmovmskb(d, s);
	else if (SseOperands(s))
		Xbyak::CodeGenerator::pmovmskb(d, s);
}

void GSNewCodeGenerator::pblendvb(const Xmm& d, const Operand& s)
{
	pblendvb(d, d, s);
}

// The SSE form reads its mask from XMM0 implicitly. So d must not be XMM0 unless a is too, or the
// copy of a replaces the mask before the blend.
void GSNewCodeGenerator::pblendvb(const Xmm& d, const Xmm& a, const Operand& b)
{
	if (useAVX)
	{
		// The VEX form names its mask register, whose width has to match d. The cast gives both
		// arms of the conditional one type.
		const Xmm mask = d.isYMM() ? static_cast<const Xmm&>(ymm0) : xmm0;
		Xbyak::CodeGenerator::vpblendvb(d, a, b, mask);
	}
	else if (PrepareSseThreeOperand(d, a, b, false, "GSNewCodeGenerator::pblendvb"))
	{
		Xbyak::CodeGenerator::pblendvb(d, b);
	}
}

// AVX-only wrappers: the named instruction exactly, or nothing and the assertion.
#define GS_REQUIRE(flag, name) \
	if (!Require(flag, "GSNewCodeGenerator::" #name)) \
		return;

// A memory source needs only AVX, which is what the flag checks; a register source is an AVX2
// encoding, so code for the AVX level must pass memory.
void GSNewCodeGenerator::vbroadcastss(const Xmm& d, const Operand& s)
{
	GS_REQUIRE(useAVX, vbroadcastss)
	Xbyak::CodeGenerator::vbroadcastss(d, s);
}

void GSNewCodeGenerator::vbroadcastsd(const Ymm& d, const Operand& s)
{
	GS_REQUIRE(useAVX, vbroadcastsd)
	Xbyak::CodeGenerator::vbroadcastsd(d, s);
}

void GSNewCodeGenerator::vbroadcastf128(const Ymm& d, const Address& m128)
{
	GS_REQUIRE(useAVX, vbroadcastf128)
	Xbyak::CodeGenerator::vbroadcastf128(d, m128);
}

// Converts only the lowest float of b; the upper 64 bits of d come from a.
void GSNewCodeGenerator::vcvtss2sd(const Xmm& d, const Xmm& a, const Operand& b)
{
	GS_REQUIRE(useAVX, vcvtss2sd)
	Xbyak::CodeGenerator::vcvtss2sd(d, a, b);
}

void GSNewCodeGenerator::vmulps(const Xmm& d, const Xmm& a, const Operand& b)
{
	GS_REQUIRE(useAVX, vmulps)
	Xbyak::CodeGenerator::vmulps(d, a, b);
}

void GSNewCodeGenerator::vmulsd(const Xmm& d, const Xmm& a, const Operand& b)
{
	GS_REQUIRE(useAVX, vmulsd)
	Xbyak::CodeGenerator::vmulsd(d, a, b);
}

void GSNewCodeGenerator::vshufps(const Xmm& d, const Xmm& a, const Operand& b, uint8_t n)
{
	GS_REQUIRE(useAVX, vshufps)
	Xbyak::CodeGenerator::vshufps(d, a, b, n);
}

// The flag covers the 128-bit form. With YMM operands this and the integer wrappers below need
// AVX2, which eight-pixel generators check through requireAVX2.
void GSNewCodeGenerator::vpand(const Xmm& d, const Xmm& a, const Operand& b)
{
	GS_REQUIRE(useAVX, vpand)
	Xbyak::CodeGenerator::vpand(d, a, b);
}

#define GS_DEFINE_AVX_SHIFT(name) \
	void GSNewCodeGenerator::name(const Xmm& d, const Operand& a, uint8_t n) \
	{ \
		GS_REQUIRE(useAVX, name) \
		Xbyak::CodeGenerator::name(d, a, n); \
	}
GS_DEFINE_AVX_SHIFT(vpsllw)
GS_DEFINE_AVX_SHIFT(vpslld)
GS_DEFINE_AVX_SHIFT(vpsrlw)
GS_DEFINE_AVX_SHIFT(vpsrld)
GS_DEFINE_AVX_SHIFT(vpsrad)
#undef GS_DEFINE_AVX_SHIFT

#define GS_DEFINE_AVX_BINARY(name, flag) \
	void GSNewCodeGenerator::name(const Xmm& d, const Xmm& a, const Operand& b) \
	{ \
		GS_REQUIRE(flag, name) \
		Xbyak::CodeGenerator::name(d, a, b); \
	}
GS_DEFINE_AVX_BINARY(vpunpcklwd, useAVX)
GS_DEFINE_AVX_BINARY(vpunpckhwd, useAVX)
GS_DEFINE_AVX_BINARY(vpunpckldq, useAVX)
GS_DEFINE_AVX_BINARY(vpunpckhdq, useAVX)
GS_DEFINE_AVX_BINARY(vpsrlvd, useAVX2)
GS_DEFINE_AVX_BINARY(vpsravd, useAVX2)
GS_DEFINE_AVX_BINARY(vfmadd213ps, useFMA)
#undef GS_DEFINE_AVX_BINARY

void GSNewCodeGenerator::vpblendvb(const Xmm& d, const Xmm& a, const Operand& b, const Xmm& mask)
{
	GS_REQUIRE(useAVX, vpblendvb)
	Xbyak::CodeGenerator::vpblendvb(d, a, b, mask);
}

void GSNewCodeGenerator::vzeroupper()
{
	// A refusal is reported under requireAVX's name, not this one. The instruction zeroes the
	// upper YMM halves, which avoids transition penalties in legacy SSE code that runs afterwards.
	if (requireAVX())
		Xbyak::CodeGenerator::vzeroupper();
}

void GSNewCodeGenerator::vpbroadcastd(const Xmm& d, const Operand& s)
{
	GS_REQUIRE(useAVX2, vpbroadcastd)
	Xbyak::CodeGenerator::vpbroadcastd(d, s);
}

void GSNewCodeGenerator::vpbroadcastw(const Xmm& d, const Operand& s)
{
	GS_REQUIRE(useAVX2, vpbroadcastw)
	Xbyak::CodeGenerator::vpbroadcastw(d, s);
}

void GSNewCodeGenerator::vpbroadcastq(const Xmm& d, const Operand& s)
{
	GS_REQUIRE(useAVX2, vpbroadcastq)
	Xbyak::CodeGenerator::vpbroadcastq(d, s);
}

void GSNewCodeGenerator::vbroadcasti128(const Ymm& d, const Address& m128)
{
	GS_REQUIRE(useAVX2, vbroadcasti128)
	Xbyak::CodeGenerator::vbroadcasti128(d, m128);
}

// n selects the half of d that receives b: 0 the low one, 1 the high one; the other half comes
// from a.
void GSNewCodeGenerator::vinserti128(const Ymm& d, const Ymm& a, const Operand& b, uint8_t n)
{
	GS_REQUIRE(useAVX2, vinserti128)
	Xbyak::CodeGenerator::vinserti128(d, a, b, n);
}

void GSNewCodeGenerator::vextracti128(const Operand& d, const Ymm& s, uint8_t n)
{
	GS_REQUIRE(useAVX2, vextracti128)
	Xbyak::CodeGenerator::vextracti128(d, s, n);
}

// Lanes whose mask top bit is clear keep their value in d. The processor zeroes the mask as it
// loads, so it must be set again before another gather, and d, the index and the mask must be
// three different registers.
void GSNewCodeGenerator::vpgatherdd(const Xmm& d, const Address& vsib, const Xmm& mask)
{
	GS_REQUIRE(useAVX2, vpgatherdd)
	Xbyak::CodeGenerator::vpgatherdd(d, vsib, mask);
}

#undef GS_REQUIRE

void GSNewCodeGenerator::LoadAddress(const Reg64& reg, const void* address)
{
	// Measured from the start of the slot, while the real displacement counts from the end of the
	// LEA.
	const int64_t distance = reinterpret_cast<intptr_t>(address) - reinterpret_cast<intptr_t>(getCode());
	// The displacement gets more negative as the code advances, so only this bound needs a margin.
	// For a target 2^31 - 2^20 bytes below the start, an LEA ending 1,000,000 bytes in needs
	// -2147435072, still above -2^31. Distances to targets ahead shrink instead.
	constexpr int64_t Lowest = -(int64_t{1} << 31) + (int64_t{1} << 20);
	constexpr int64_t Highest = (int64_t{1} << 31) - 1;
	if (distance >= Lowest && distance <= Highest)
		lea(reg, ptr[rip + address]);
	else
		mov(reg, reinterpret_cast<uint64_t>(address));
}

// Overwrites EAX and the flags. The generator that uses it has to define the label "step" in the
// same function.
void GSNewCodeGenerator::SkipIfAllRejected(const Xmm& v)
{
	pmovmskb(eax, v);
	// PMOVMSKB yields one bit per byte: 16 for XMM, 32 for YMM, where all set equals -1. If just
	// the lowest 32-bit lane passes, the result is 0xFFF0 and the jump is not taken.
	cmp(eax, v.isYMM() ? -1 : 0xFFFF);
	// The size of a forward jump is fixed before its label is placed; T_NEAR reserves a 32-bit
	// displacement, as a short jump reaches only 127 bytes ahead.
	je("step", T_NEAR);
}

// a, b and mask must be three different registers. On one byte, a 0x12, b 0x34 and mask 0x0F give
// 0x04 from b and 0x10 from a, together 0x14.
void GSNewCodeGenerator::BlendByMask(const Xmm& a, const Xmm& b, const Xmm& mask)
{
	if (useAVX)
	{
		// b is masked first because the next instruction overwrites the mask with ~mask & a.
		pand(b, b, mask);
		pandn(mask, mask, a);
		por(a, b, mask);
	}
	else
	{
		// The two-operand forms collect the result in b, which is why a last move brings it to a.
		pand(b, mask);
		pandn(mask, a);
		por(b, mask);
		movdqa(a, b);
	}
}

void GSNewCodeGenerator::BlendByRegister0(const Xmm& a, const Xmm& b)
{
	if (useAVX)
	{
		// b is the first source and a the second, so set mask bytes select a. Without AVX this
		// same request would be refused, since its destination is also the second source.
		pblendvb(a, b, a);
	}
	else
	{
		// Blends into b, the first source, and then moves the result to a.
		pblendvb(b, a);
		movdqa(a, b);
	}
}

// lo and hi must be different registers. A word 0xABCD gives lo 0x00CD and hi 0x00AB.
void GSNewCodeGenerator::SplitWordsToBytes(const Xmm& lo, const Xmm& hi, const Xmm& src)
{
	if (useAVX)
	{
		// hi first unless that overwrites src before lo reads it.
		if (lo == src)
		{
			// src is lo here, so hi has to be taken before lo is shifted in place.
			vpsrlw(hi, src, 8);
			vpsllw(lo, src, 8);
		}
		else
		{
			// hi may be src here, so lo reads it first.
			vpsllw(lo, src, 8);
			vpsrlw(hi, src, 8);
		}
		// Completes the low byte: 0xCD00 from the left shift becomes 0x00CD.
		psrlw(lo, 8);
	}
	else
	{
		// Both copies come before the shifts, which work in place and would otherwise change src
		// while it is still needed.
		if (lo != src)
			movdqa(lo, src);
		if (hi != src)
			movdqa(hi, src);
		psllw(lo, 8);
		psrlw(lo, 8);
		psrlw(hi, 8);
	}
}

void GSNewCodeGenerator::BroadcastFloat(const Xmm& d, const Address& m)
{
	if (useAVX)
	{
		// Fills four lanes for an XMM d and eight for a YMM d; the SSE branch refuses a YMM d.
		Xbyak::CodeGenerator::vbroadcastss(d, m);
	}
	else
	{
		movss(d, m);
		// Immediate 0 selects lane 0, the loaded float, for all four lanes.
		pshufd(d, d, 0);
	}
}
