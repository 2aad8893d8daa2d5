#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSXbyak.h"

#include <cstddef>
#include <cstdint>

// The base of the software renderer's code generators: the assembler on a caller-supplied code
// slot (user-buffer mode: it never allocates, grows the slot or changes page protection), the
// processor flags read once when the object is built, and one instruction layer through which the
// generators emit every vector instruction.
//
// Three kinds of wrapper:
// - SSE-or-VEX wrappers, named after the SSE instruction: with AVX the VEX form (d, s) becomes
//   (d, d, s) and YMM operands give the 256-bit instruction; without AVX the legacy two-operand
//   form, which takes no YMM operand. A three-operand request (d, a, b) is MOVDQA d, a followed by
//   the two-operand form on d and b; with d the same register as b only operations whose operands
//   commute are accepted.
// - AVX-only wrappers, named after the VEX instruction: they emit exactly that instruction, or,
//   when the flag the instruction needs is off, report "used AVX instruction in SSE code" under
//   their own name and emit nothing.
// - Composite emitters: short fixed sequences of the first kind.
//
// A refused instruction (an assertion of the ISA checks, or an operand form the assembler
// rejects) leaves the function without it: Failed() then says the function must not be used.
class GSNewCodeGenerator : public Xbyak::CodeGenerator
{
public:
	using Xmm = Xbyak::Xmm;
	using Ymm = Xbyak::Ymm;
	using Operand = Xbyak::Operand;
	using Address = Xbyak::Address;
	using Reg32 = Xbyak::Reg32;
	using Reg32e = Xbyak::Reg32e;
	using Reg64 = Xbyak::Reg64;

	// code: the slot, at most size bytes. The flags come from cpu; level 3 (AVX-512F) counts as
	// AVX2.
	GSNewCodeGenerator(void* code, size_t size, const HostCpuFeatures& cpu = GetHostCpuFeatures());
	~GSNewCodeGenerator() override;

	const bool useAVX; // vector level 1 or higher
	const bool useAVX2; // vector level 2 or higher
	const bool useFMA;

	// True once an instruction was refused, by the ISA checks or by the assembler (whose error
	// state is per thread; the caller clears it before generating).
	bool Failed() const;

	// The generators of eight-pixel code call these once their code is complete; each asserts
	// under its own name when its flag is off.
	bool requireAVX();
	bool requireAVX2();

	// SSE-or-VEX wrappers of two-source operations: (d, s) is d = d op s.
#define GS_DECLARE_BINARY(sse, vex, commutative) \
	void sse(const Xmm& d, const Operand& s); \
	void sse(const Xmm& d, const Xmm& a, const Operand& b);
#define GS_BINARY_WRAPPERS(X) \
	X(pand, vpand, true) \
	X(pandn, vpandn, false) \
	X(por, vpor, true) \
	X(pxor, vpxor, true) \
	X(paddw, vpaddw, true) \
	X(paddd, vpaddd, true) \
	X(paddusb, vpaddusb, true) \
	X(psubw, vpsubw, false) \
	X(psubd, vpsubd, false) \
	X(pmullw, vpmullw, true) \
	X(pmulhw, vpmulhw, true) \
	X(pmaxsw, vpmaxsw, true) \
	X(pminsw, vpminsw, true) \
	X(pminud, vpminud, true) \
	X(pcmpeqw, vpcmpeqw, true) \
	X(pcmpeqd, vpcmpeqd, true) \
	X(pcmpgtd, vpcmpgtd, false) \
	X(packuswb, vpackuswb, false) \
	X(packssdw, vpackssdw, false) \
	X(packusdw, vpackusdw, false) \
	X(unpcklpd, vunpcklpd, false) \
	X(punpcklbw, vpunpcklbw, false) \
	X(punpcklwd, vpunpcklwd, false) \
	X(punpckhwd, vpunpckhwd, false) \
	X(punpckldq, vpunpckldq, false) \
	X(punpckhdq, vpunpckhdq, false) \
	X(punpcklqdq, vpunpcklqdq, false) \
	X(addps, vaddps, true) \
	X(subps, vsubps, false) \
	X(mulps, vmulps, true) \
	X(divps, vdivps, false) \
	X(minps, vminps, false) \
	X(maxps, vmaxps, false) \
	X(xorps, vxorps, true) \
	X(addpd, vaddpd, true) \
	X(cvtsd2ss, vcvtsd2ss, false)
	GS_BINARY_WRAPPERS(GS_DECLARE_BINARY)
#undef GS_DECLARE_BINARY

	// Two sources and an 8-bit immediate.
#define GS_DECLARE_BINARY_IMM(sse, vex) \
	void sse(const Xmm& d, const Operand& s, uint8_t n); \
	void sse(const Xmm& d, const Xmm& a, const Operand& b, uint8_t n);
#define GS_BINARY_IMM_WRAPPERS(X) \
	X(pblendw, vpblendw) \
	X(shufps, vshufps)
	GS_BINARY_IMM_WRAPPERS(GS_DECLARE_BINARY_IMM)
#undef GS_DECLARE_BINARY_IMM

	// Shifts by an immediate: (d, n) shifts d, (d, a, n) shifts a into d.
#define GS_DECLARE_SHIFT(sse, vex) \
	void sse(const Xmm& d, uint8_t n); \
	void sse(const Xmm& d, const Xmm& a, uint8_t n);
#define GS_SHIFT_WRAPPERS(X) \
	X(psllw, vpsllw) \
	X(pslld, vpslld) \
	X(psraw, vpsraw) \
	X(psrad, vpsrad) \
	X(psrlw, vpsrlw) \
	X(psrld, vpsrld)
	GS_SHIFT_WRAPPERS(GS_DECLARE_SHIFT)
#undef GS_DECLARE_SHIFT

	// Shifts by the count in the low 64 bits of an XMM register or memory operand (also for a YMM d).
	void psrad(const Xmm& d, const Operand& count);
	void psrad(const Xmm& d, const Xmm& a, const Operand& count);
	void psrlw(const Xmm& d, const Operand& count);
	void psrlw(const Xmm& d, const Xmm& a, const Operand& count);

	// One source: moves, conversions, extensions. A YMM d takes the source the VEX form reads
	// (for the widening conversions and extensions an XMM register or a memory operand of half
	// the width; for the narrowing conversions of doubles an XMM d takes a YMM source).
#define GS_DECLARE_UNARY(sse, vex) void sse(const Xmm& d, const Operand& s);
#define GS_UNARY_WRAPPERS(X) \
	X(movaps, vmovaps) \
	X(movups, vmovups) \
	X(movdqa, vmovdqa) \
	X(movdqu, vmovdqu) \
	X(movddup, vmovddup) \
	X(cvttps2dq, vcvttps2dq) \
	X(cvtps2dq, vcvtps2dq) \
	X(cvtdq2ps, vcvtdq2ps) \
	X(cvtps2pd, vcvtps2pd) \
	X(cvtpd2ps, vcvtpd2ps) \
	X(cvtpd2dq, vcvtpd2dq) \
	X(cvttpd2dq, vcvttpd2dq) \
	X(pmovzxbw, vpmovzxbw) \
	X(pmovsxbd, vpmovsxbd)
	GS_UNARY_WRAPPERS(GS_DECLARE_UNARY)
#undef GS_DECLARE_UNARY

	// Stores of a whole register.
	void movaps(const Address& m, const Xmm& s);
	void movups(const Address& m, const Xmm& s);
	void movdqa(const Address& m, const Xmm& s);
	void movdqu(const Address& m, const Xmm& s);

	// One source and an 8-bit immediate.
#define GS_DECLARE_UNARY_IMM(sse, vex) void sse(const Xmm& d, const Operand& s, uint8_t n);
#define GS_UNARY_IMM_WRAPPERS(X) \
	X(pshufd, vpshufd) \
	X(pshuflw, vpshuflw) \
	X(pshufhw, vpshufhw)
	GS_UNARY_IMM_WRAPPERS(GS_DECLARE_UNARY_IMM)
#undef GS_DECLARE_UNARY_IMM

	// Scalar and partial moves.
	void movss(const Xmm& d, const Address& m32);
	void movss(const Address& m32, const Xmm& s);
	void movsd(const Xmm& d, const Address& m64);
	void movsd(const Address& m64, const Xmm& s);
	void movd(const Xmm& d, const Operand& r32OrM32);
	void movd(const Operand& r32OrM32, const Xmm& s);
	void movq(const Xmm& d, const Address& m64);
	void movq(const Address& m64, const Xmm& s);
	// The high 64 bits of d from memory, the low from a (d itself in the two-operand form).
	void movhps(const Xmm& d, const Address& m64);
	void movhps(const Xmm& d, const Xmm& a, const Address& m64);
	void movhps(const Address& m64, const Xmm& s);
	void cvttsd2si(const Reg32e& d, const Operand& s);
	void pextrd(const Operand& r32OrM32, const Xmm& s, uint8_t n);
	void pextrw(const Operand& r32OrM16, const Xmm& s, uint8_t n);
	void pinsrd(const Xmm& d, const Xmm& a, const Operand& r32OrM32, uint8_t n);
	void pmovmskb(const Reg32e& d, const Xmm& s);

	// Byte blend with the mask in register 0 (XMM0, or YMM0 for a YMM d): where the top bit of a
	// mask byte is set the byte comes from the second source.
	void pblendvb(const Xmm& d, const Operand& s);
	void pblendvb(const Xmm& d, const Xmm& a, const Operand& b);

	// AVX-only wrappers (useAVX).
	void vbroadcastss(const Xmm& d, const Operand& s);
	void vbroadcastsd(const Ymm& d, const Operand& s);
	void vbroadcastf128(const Ymm& d, const Address& m128);
	void vcvtss2sd(const Xmm& d, const Xmm& a, const Operand& b);
	void vmulps(const Xmm& d, const Xmm& a, const Operand& b);
	void vmulsd(const Xmm& d, const Xmm& a, const Operand& b);
	void vshufps(const Xmm& d, const Xmm& a, const Operand& b, uint8_t n);
	void vpand(const Xmm& d, const Xmm& a, const Operand& b);
	void vpsllw(const Xmm& d, const Operand& a, uint8_t n);
	void vpslld(const Xmm& d, const Operand& a, uint8_t n);
	void vpsrlw(const Xmm& d, const Operand& a, uint8_t n);
	void vpsrld(const Xmm& d, const Operand& a, uint8_t n);
	void vpsrad(const Xmm& d, const Operand& a, uint8_t n);
	void vpunpcklwd(const Xmm& d, const Xmm& a, const Operand& b);
	void vpunpckhwd(const Xmm& d, const Xmm& a, const Operand& b);
	void vpunpckldq(const Xmm& d, const Xmm& a, const Operand& b);
	void vpunpckhdq(const Xmm& d, const Xmm& a, const Operand& b);
	// The byte blend with any mask register (the SSE form has only XMM0).
	void vpblendvb(const Xmm& d, const Xmm& a, const Operand& b, const Xmm& mask);
	// requireAVX, then VZEROUPPER.
	void vzeroupper();

	// AVX-only wrappers (useAVX2).
	void vpbroadcastd(const Xmm& d, const Operand& s);
	void vpbroadcastw(const Xmm& d, const Operand& s);
	void vpbroadcastq(const Xmm& d, const Operand& s);
	void vbroadcasti128(const Ymm& d, const Address& m128);
	void vinserti128(const Ymm& d, const Ymm& a, const Operand& b, uint8_t n);
	void vextracti128(const Operand& d, const Ymm& s, uint8_t n);
	void vpgatherdd(const Xmm& d, const Address& vsib, const Xmm& mask);
	void vpsrlvd(const Xmm& d, const Xmm& a, const Operand& b);
	void vpsravd(const Xmm& d, const Xmm& a, const Operand& b);

	// AVX-only wrapper (useFMA).
	void vfmadd213ps(const Xmm& d, const Xmm& a, const Operand& b);

	// reg = address: a rip-relative LEA when the distance from the start of the slot to address is
	// within -(2^31 - 2^20) to 2^31 - 1 bytes (a function of less than 1 MB reaches it from any of
	// its instructions), else MOV of the 64-bit address.
	void LoadAddress(const Reg64& reg, const void* address);

	// Composite emitters.
	// Jumps (near) to the label "step" when every lane of the mask register v is set.
	void SkipIfAllRejected(const Xmm& v);
	// a = (a & ~mask) | (b & mask); b and mask are destroyed.
	void BlendByMask(const Xmm& a, const Xmm& b, const Xmm& mask);
	// a keeps its bytes where the top bit of the same byte of register 0 is set and takes b's
	// elsewhere; the SSE form destroys b.
	void BlendByRegister0(const Xmm& a, const Xmm& b);
	// lo = the low byte, hi = the high byte of each 16-bit word of src, zero-extended.
	void SplitWordsToBytes(const Xmm& lo, const Xmm& hi, const Xmm& src);
	// Every lane of d from the float at m: VBROADCASTSS with AVX, MOVSS and PSHUFD without.
	void BroadcastFloat(const Xmm& d, const Address& m);

private:
	// Reports the ISA assertion under function and records the failure; true when flag is set.
	bool Require(bool flag, const char* function);
	// Copies a into d for the SSE form of d = a op b; false when the request has no such form.
	bool PrepareSseThreeOperand(const Xmm& d, const Xmm& a, const Operand& b, bool commutative, const char* function);
	// False (and the assembler's error set) when an operand of an SSE request is a YMM register.
	bool SseOperands(const Operand& a, const Operand& b = Operand(), const Operand& c = Operand());

	bool m_failed = false;
};
