#pragma once

#include <array>
#include <cstdint>

// VU0's macro mode: the EE's COP2 arithmetic instructions, each running one VU0 operation on
// VU0's registers inside the EE's instruction stream. Every handler first copies the EE's
// instruction word (cpuRegs.code) into VU0's `code`, then runs the body of its micro-mode twin,
// which decodes the same fields from the same bits; the arithmetic forms then publish their
// flags at once (MAC = macFlag; STATUS bits 0-3 and the sticky 6-9 from statusFlag, I and D
// cleared, sticky I and D kept), and the divider, VCLIP and the outer product write Q, STATUS
// and CLIP directly. The handlers run under the caller's floating-point control word: they never
// switch to VU0's. The EE's COP2 dispatch finishes a running VU0 program before it calls them.

using Cop2Handler = void (*)();

// X(name, table, index, body, after): every handler of the two tables. body: where the twin lives
// (UpperMain: VU0's upper table by index; UpperFd: its upper sub-tables by index bits 0-1 and
// 2-6; LowerOp: VU0's lower op table by index; LowerSub: its lower sub-tables as UpperFd; None).
// after: Nothing, Publish (the flags), Clip (CLIP = clipFlag), Divider (Q and STATUS I, D).
#define KVEX_COP2_SPECIAL1_HANDLERS(X) \
	X(VADDx, 1, 0x00, UpperMain, Publish) X(VADDy, 1, 0x01, UpperMain, Publish) \
	X(VADDz, 1, 0x02, UpperMain, Publish) X(VADDw, 1, 0x03, UpperMain, Publish) \
	X(VSUBx, 1, 0x04, UpperMain, Publish) X(VSUBy, 1, 0x05, UpperMain, Publish) \
	X(VSUBz, 1, 0x06, UpperMain, Publish) X(VSUBw, 1, 0x07, UpperMain, Publish) \
	X(VMADDx, 1, 0x08, UpperMain, Publish) X(VMADDy, 1, 0x09, UpperMain, Publish) \
	X(VMADDz, 1, 0x0a, UpperMain, Publish) X(VMADDw, 1, 0x0b, UpperMain, Publish) \
	X(VMSUBx, 1, 0x0c, UpperMain, Publish) X(VMSUBy, 1, 0x0d, UpperMain, Publish) \
	X(VMSUBz, 1, 0x0e, UpperMain, Publish) X(VMSUBw, 1, 0x0f, UpperMain, Publish) \
	X(VMAXx, 1, 0x10, UpperMain, Nothing) X(VMAXy, 1, 0x11, UpperMain, Nothing) \
	X(VMAXz, 1, 0x12, UpperMain, Nothing) X(VMAXw, 1, 0x13, UpperMain, Nothing) \
	X(VMINIx, 1, 0x14, UpperMain, Nothing) X(VMINIy, 1, 0x15, UpperMain, Nothing) \
	X(VMINIz, 1, 0x16, UpperMain, Nothing) X(VMINIw, 1, 0x17, UpperMain, Nothing) \
	X(VMULx, 1, 0x18, UpperMain, Publish) X(VMULy, 1, 0x19, UpperMain, Publish) \
	X(VMULz, 1, 0x1a, UpperMain, Publish) X(VMULw, 1, 0x1b, UpperMain, Publish) \
	X(VMULq, 1, 0x1c, UpperMain, Publish) X(VMAXi, 1, 0x1d, UpperMain, Nothing) \
	X(VMULi, 1, 0x1e, UpperMain, Publish) X(VMINIi, 1, 0x1f, UpperMain, Nothing) \
	X(VADDq, 1, 0x20, UpperMain, Publish) X(VMADDq, 1, 0x21, UpperMain, Publish) \
	X(VADDi, 1, 0x22, UpperMain, Publish) X(VMADDi, 1, 0x23, UpperMain, Publish) \
	X(VSUBq, 1, 0x24, UpperMain, Publish) X(VMSUBq, 1, 0x25, UpperMain, Publish) \
	X(VSUBi, 1, 0x26, UpperMain, Publish) X(VMSUBi, 1, 0x27, UpperMain, Publish) \
	X(VADD, 1, 0x28, UpperMain, Publish) X(VMADD, 1, 0x29, UpperMain, Publish) \
	X(VMUL, 1, 0x2a, UpperMain, Publish) X(VMAX, 1, 0x2b, UpperMain, Nothing) \
	X(VSUB, 1, 0x2c, UpperMain, Publish) X(VMSUB, 1, 0x2d, UpperMain, Publish) \
	X(VOPMSUB, 1, 0x2e, UpperMain, Publish) X(VMINI, 1, 0x2f, UpperMain, Nothing) \
	X(VIADD, 1, 0x30, LowerOp, Nothing) X(VISUB, 1, 0x31, LowerOp, Nothing) \
	X(VIADDI, 1, 0x32, LowerOp, Nothing) X(VIAND, 1, 0x34, LowerOp, Nothing) \
	X(VIOR, 1, 0x35, LowerOp, Nothing)

// SPECIAL2 index = (bits 6-10) x 4 + bits 0-1. VWAITQ (59) shares VNOP's handler.
#define KVEX_COP2_SPECIAL2_HANDLERS(X) \
	X(VADDAx, 2, 0, UpperFd, Publish) X(VADDAy, 2, 1, UpperFd, Publish) \
	X(VADDAz, 2, 2, UpperFd, Publish) X(VADDAw, 2, 3, UpperFd, Publish) \
	X(VSUBAx, 2, 4, UpperFd, Publish) X(VSUBAy, 2, 5, UpperFd, Publish) \
	X(VSUBAz, 2, 6, UpperFd, Publish) X(VSUBAw, 2, 7, UpperFd, Publish) \
	X(VMADDAx, 2, 8, UpperFd, Publish) X(VMADDAy, 2, 9, UpperFd, Publish) \
	X(VMADDAz, 2, 10, UpperFd, Publish) X(VMADDAw, 2, 11, UpperFd, Publish) \
	X(VMSUBAx, 2, 12, UpperFd, Publish) X(VMSUBAy, 2, 13, UpperFd, Publish) \
	X(VMSUBAz, 2, 14, UpperFd, Publish) X(VMSUBAw, 2, 15, UpperFd, Publish) \
	X(VITOF0, 2, 16, UpperFd, Nothing) X(VITOF4, 2, 17, UpperFd, Nothing) \
	X(VITOF12, 2, 18, UpperFd, Nothing) X(VITOF15, 2, 19, UpperFd, Nothing) \
	X(VFTOI0, 2, 20, UpperFd, Nothing) X(VFTOI4, 2, 21, UpperFd, Nothing) \
	X(VFTOI12, 2, 22, UpperFd, Nothing) X(VFTOI15, 2, 23, UpperFd, Nothing) \
	X(VMULAx, 2, 24, UpperFd, Publish) X(VMULAy, 2, 25, UpperFd, Publish) \
	X(VMULAz, 2, 26, UpperFd, Publish) X(VMULAw, 2, 27, UpperFd, Publish) \
	X(VMULAq, 2, 28, UpperFd, Publish) X(VABS, 2, 29, UpperFd, Nothing) \
	X(VMULAi, 2, 30, UpperFd, Publish) X(VCLIP, 2, 31, UpperFd, Clip) \
	X(VADDAq, 2, 32, UpperFd, Publish) X(VMADDAq, 2, 33, UpperFd, Publish) \
	X(VADDAi, 2, 34, UpperFd, Publish) X(VMADDAi, 2, 35, UpperFd, Publish) \
	X(VSUBAq, 2, 36, UpperFd, Publish) X(VMSUBAq, 2, 37, UpperFd, Publish) \
	X(VSUBAi, 2, 38, UpperFd, Publish) X(VMSUBAi, 2, 39, UpperFd, Publish) \
	X(VADDA, 2, 40, UpperFd, Publish) X(VMADDA, 2, 41, UpperFd, Publish) \
	X(VMULA, 2, 42, UpperFd, Publish) X(VSUBA, 2, 44, UpperFd, Publish) \
	X(VMSUBA, 2, 45, UpperFd, Publish) X(VOPMULA, 2, 46, UpperFd, Publish) \
	X(VNOP, 2, 47, None, Nothing) X(VMOVE, 2, 48, LowerSub, Nothing) \
	X(VMR32, 2, 49, LowerSub, Nothing) X(VLQI, 2, 52, LowerSub, Nothing) \
	X(VSQI, 2, 53, LowerSub, Nothing) X(VLQD, 2, 54, LowerSub, Nothing) \
	X(VSQD, 2, 55, LowerSub, Nothing) X(VDIV, 2, 56, LowerSub, Divider) \
	X(VSQRT, 2, 57, LowerSub, Divider) X(VRSQRT, 2, 58, LowerSub, Divider) \
	X(VMTIR, 2, 60, LowerSub, Nothing) X(VMFIR, 2, 61, LowerSub, Nothing) \
	X(VILWR, 2, 62, LowerSub, Nothing) X(VISWR, 2, 63, LowerSub, Nothing) \
	X(VRNEXT, 2, 64, LowerSub, Nothing) X(VRGET, 2, 65, LowerSub, Nothing) \
	X(VRINIT, 2, 66, LowerSub, Nothing) X(VRXOR, 2, 67, LowerSub, Nothing)

#define KVEX_COP2_DECLARE_HANDLER(name, table, index, body, after) void Cop2_##name();
KVEX_COP2_SPECIAL1_HANDLERS(KVEX_COP2_DECLARE_HANDLER)
KVEX_COP2_SPECIAL2_HANDLERS(KVEX_COP2_DECLARE_HANDLER)
#undef KVEX_COP2_DECLARE_HANDLER
// VWAITQ: the waiting is the dispatch's; the handler only hands the word over.
inline constexpr Cop2Handler Cop2_VWAITQ = &Cop2_VNOP;

// SPECIAL1 by bits 0-5; slots 0x3c-0x3f hold Cop2DispatchSpecial2, 0x38 and 0x39 the EE side's
// VCALLMS and VCALLMSR (R5900Cop2.h). Every slot not listed above is the empty handler, which
// changes nothing.
extern const std::array<Cop2Handler, 64> Cop2TableSpecial1;
// SPECIAL2 by (bits 6-10) x 4 + bits 0-1.
extern const std::array<Cop2Handler, 128> Cop2TableSpecial2;

// Runs the SPECIAL2 handler of the EE's instruction word.
void Cop2DispatchSpecial2();
