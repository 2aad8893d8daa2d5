#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include "common/Assertions.h"
#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <type_traits>

namespace
{
	static_assert(std::is_standard_layout_v<GSScanlineLocalData> && std::is_standard_layout_v<GSScanlineGlobals> &&
	              std::is_standard_layout_v<GSVertexSW>);

	// Displacements of the fields the generated code reads and writes.
	template <typename T>
	constexpr int Disp(size_t offset)
	{
		return static_cast<int>(offset);
	}
#define GS_LOCAL(field) Disp<GSScanlineLocalData>(offsetof(GSScanlineLocalData, field))
#define GS_GLOBAL(field) Disp<GSScanlineGlobals>(offsetof(GSScanlineGlobals, field))
#define GS_LANE(field) Disp<GSScanlineLocalData::LaneOffsets>(offsetof(GSScanlineLocalData::LaneOffsets, field))
#define GS_STEP(field) (GS_LOCAL(step) + Disp<GSScanlineLocalData::Step>(offsetof(GSScanlineLocalData::Step, field)))

	constexpr int ScanP = static_cast<int>(offsetof(GSVertexSW, p));
	constexpr int ScanT = static_cast<int>(offsetof(GSVertexSW, t));
	constexpr int ScanC = static_cast<int>(offsetof(GSVertexSW, c));
	constexpr int PairFrame = static_cast<int>(offsetof(GSFrameDepthOffsets::Pair, frame));
	constexpr int PairDepth = static_cast<int>(offsetof(GSFrameDepthOffsets::Pair, depth));
	static_assert(sizeof(GSFrameDepthOffsets::Pair) == 8, "one column entry per four pixels, advanced by 16 bytes per step");
	static_assert(sizeof(GSScanlineLocalData::LaneOffsets) == 256 && GS_LOCAL(lane_offsets) == 0,
		"the lead-in record of skip k is at local + k * 256");

	constexpr uint32_t AddressMask = 0x1FFFFF; // 16-bit units of the 4 MB local memory
	constexpr int FrameSize = 624; // top, xmm6 to xmm15, the texture slots, padding
	constexpr int SavedXmm = 8; // offset of the xmm6 slot
	// 32-byte slots of the texture stages: the bilinear weights of a group (u, then v), and of
	// mipmapping each lane's level (as computed and as bounded for the base), the blend fraction,
	// the coordinates at the level, the level's bounds, the first level's colour and, 64 bytes,
	// each lane's level buffer in eight-pixel code.
	constexpr int WeightU = 168;
	constexpr int WeightV = 200;
	constexpr int LevelSlot = 232;
	constexpr int LevelBaseSlot = 264;
	constexpr int FractionSlot = 296;
	constexpr int LevelUSlot = 328;
	constexpr int LevelVSlot = 360;
	constexpr int BoundMinSlot = 392;
	constexpr int BoundMaxSlot = 424;
	constexpr int FirstRbSlot = 456;
	constexpr int FirstGaSlot = 488;
	constexpr int LevelPointerSlot = 520;
	// The address of the 4 bytes after it, where the frame writes of pixels not written go.
	constexpr int DiscardSlot = 584;
	// Four-pixel code: the texel indices of a fetch.
	constexpr int IndexSlot = 600;
	static_assert(IndexSlot + 16 <= FrameSize && FrameSize % 16 == 0);
	constexpr uint32_t MaxLevel = 6; // texture levels 0 to 6
	// The fifth argument above the frame, the pushes, the return address and the home area.
	constexpr int LocalArgument(int pushes)
	{
		return FrameSize + pushes * 8 + 8 + 32;
	}

	// The blend equation's operands, the reserved 3 read as zero colour and fixed alpha.
	uint32_t BlendOperand(uint32_t v)
	{
		return v == GSBlendColor::Reserved ? GSBlendColor::Zero : v;
	}

	// Byte offset of pixel i of a group: pairs 16 bytes apart.
	constexpr int PixelByteOffset(int i)
	{
		return (i >> 1) * 16 + (i & 1) * 4;
	}
} // namespace

const GSDrawScanlineConstants GSDrawScanlineConstants::Table = {
	{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
	{0.204446f, -1.0491306f, 2.2833028f, 1.0f},
	-2147483648.4999995,
	{{0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}},
	{{0, 0, 0, 0}, {0, 0, 0, ~0u}, {0, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}},
};

GSDrawScanlineCodeGenerator::GSDrawScanlineCodeGenerator(uint64_t selector, GSDrawScanlineFunction reference, void* code,
	size_t capacity, const HostCpuFeatures& cpu, int stepPixels)
	: GSNewCodeGenerator(code, capacity, cpu)
	, m_reference(reference)
	, m_step(stepPixels == 8 ? 8 : 4)
	, m_wide(m_step == 8)
	, m_temp0(Vec(0))
	, m_temp1(Vec(1))
	, m_destination(Vec(2))
	, m_frameMask(Vec(3))
	, m_depthMask(Vec(4))
	, m_rb(Vec(5))
	, m_ga(Vec(6))
	, m_depthLow(Vec(7))
	, m_depthHigh(Vec(8))
	, m_fog(Vec(9))
	, m_s(Vec(10))
	, m_t(Vec(11))
	, m_q(Vec(12))
	, m_vertexRb(Vec(13))
	, m_vertexGa(Vec(14))
	, m_testMask(Vec(15))
{
	m_sel.key = selector;
	m_mipmap = m_sel.mmin != 0;
}

GSDrawScanlineCodeGenerator::~GSDrawScanlineCodeGenerator() = default;

void GSDrawScanlineCodeGenerator::Generate()
{
	if (m_sel.debug_break)
		int3();

	if (GSReferenceScanlineList::UsesReference(m_sel.key))
	{
		m_referenceRoute = true;
		EmitReferenceRoute();
		return;
	}

	EmitPrologue();
	EmitSpanSetup();

	if (!m_sel.edge)
		align(16);
	L("loop");

	// Untextured, the vertex colour already sits in the working colour and must survive.
	if (m_sel.tfx == GSTextureFunction::None)
		EmitDepthTest(Vec(2), Vec(3));
	else
		EmitDepthTest(Vec(5), Vec(6));
	EmitTextureSample();
	EmitAlphaFunction();
	EmitMaskLoad();
	EmitAlphaTest();
	EmitColorFunction();
	EmitFog();
	EmitFrameRead();
	EmitDestinationAlphaTest();
	EmitWriteMask();
	EmitDepthWrite();
	EmitAlphaBlend();
	EmitFrameWrite();

	L("step");
	if (!m_sel.edge)
	{
		test(ecx, ecx);
		jle("exit", T_NEAR);
		EmitStep();
		jmp("loop", T_NEAR);
	}
	L("exit");

	EmitEpilogue();
}

void GSDrawScanlineCodeGenerator::EmitReferenceRoute()
{
	GSEmitTailJump(*this, reinterpret_cast<const void*>(m_reference));
}

void GSDrawScanlineCodeGenerator::EmitPrologue()
{
	push(rbx);
	push(rsi);
	push(rdi);
	push(r12);
	push(r13);
	push(r14);
	// An even count keeps the frame's alignment.
	if (LaneBaseRegisters())
	{
		push(rbp);
		push(r15);
	}
	sub(rsp, FrameSize);
	for (int k = 0; k < 10; k++)
		if (SavesVector(6 + k))
			movdqa(ptr[rsp + SavedXmm + 16 * k], Xmm(6 + k));

	if (DiscardsFramePixels())
	{
		lea(rax, ptr[rsp + DiscardSlot + 8]);
		mov(ptr[rsp + DiscardSlot], rax);
	}
	mov(r10, ptr[rsp + LocalArgument(LaneBaseRegisters() ? 8 : 6)]);
	LoadAddress(r14, &GSDrawScanlineConstants::Table);
	mov(r12, ptr[r10 + GS_LOCAL(global)]);
	if (m_sel.fb && m_sel.tfx != GSTextureFunction::None && m_sel.tlu)
		mov(r11, ptr[r12 + GS_GLOBAL(palette)]);
}

bool GSDrawScanlineCodeGenerator::LaneBaseRegisters() const
{
	return !m_wide && m_mipmap && !m_sel.lcm && m_sel.fb && m_sel.tfx != GSTextureFunction::None;
}

GSNewCodeGenerator::Reg64 GSDrawScanlineCodeGenerator::LaneBase(int lane) const
{
	// Free while the texture is sampled: rbx gets the frame address, rdx the write bits later.
	static const Reg64 registers[4] = {rbx, rdx, rbp, r15};
	return registers[lane];
}

bool GSDrawScanlineCodeGenerator::DiscardsFramePixels() const
{
	// 32-bit frame pixels written one by one under the write bits (as EmitFrameWrite decides), in
	// four-pixel code: eight-pixel groups are more often whole, where the branches predict well
	// and the extra instructions would cost more than they save.
	const GSDrawScanlineSelector sel = m_sel;
	return !m_wide && sel.fwrite && !sel.rfb && sel.fpsm == 0 && !sel.notest;
}

bool GSDrawScanlineCodeGenerator::SavesVector(int index) const
{
	// Short spans pay the frame on every call: only the registers whose roles the selector
	// gives work are kept (6 and 15 are scratch for every kind of function).
	const GSDrawScanlineSelector sel = m_sel;
	const bool sprite = sel.prim == GSPrimClass::Sprite;
	const bool textured = sel.fb && sel.tfx != GSTextureFunction::None;
	switch (index)
	{
		case 7:
		case 8: return sel.zb && !sprite; // depth
		case 9: return sel.fwrite && sel.fge; // fog
		case 10:
		case 11:
		case 12: return textured; // s, t, q
		case 13:
		case 14: return sel.fb; // vertex colour
		default: return true;
	}
}

void GSDrawScanlineCodeGenerator::EmitEpilogue()
{
	for (int k = 0; k < 10; k++)
		if (SavesVector(6 + k))
			movdqa(Xmm(6 + k), ptr[rsp + SavedXmm + 16 * k]);
	add(rsp, FrameSize);
	if (LaneBaseRegisters())
	{
		pop(r15);
		pop(rbp);
	}
	pop(r14);
	pop(r13);
	pop(r12);
	pop(rdi);
	pop(rsi);
	pop(rbx);

	// Eight-pixel code: 256-bit integer instructions need AVX2. Four-pixel code without AVX ends
	// without VZEROUPPER, which such a processor does not have.
	if (m_wide)
		requireAVX2();
	if (m_wide || useAVX)
		vzeroupper();
	ret();
}

void GSDrawScanlineCodeGenerator::EmitSpanSetup()
{
	const GSDrawScanlineSelector sel = m_sel;
	const bool sprite = sel.prim == GSPrimClass::Sprite;

	// The group start x0 in ebx, ecx = pixels left after the first group, and the lanes of the
	// first group outside the span rejected in the test mask.
	if (!sel.notest)
	{
		mov(ebx, edx);
		and_(edx, m_step - 1); // skip
		sub(ebx, edx);
		lea(ecx, ptr[rcx + rdx - m_step]);
		if (m_wide)
		{
			mov(eax, edx);
			neg(rax);
			pmovsxbd(m_testMask, ptr[r14 + rax + 16]); // the first skip lanes
		}
		else
		{
			mov(eax, edx);
			shl(eax, 4);
			movdqa(m_testMask, ptr[r14 + rax + static_cast<int>(offsetof(GSDrawScanlineConstants, lead_masks))]);
		}
		xor_(esi, esi); // a zero for the cmov; rsi is set below
		mov(eax, ecx);
		neg(eax);
		cmovs(eax, esi); // max(-ecx, 0)
		// The lanes past the end of the span.
		if (m_wide)
		{
			pmovsxbd(m_temp0, ptr[r14 + rax]);
		}
		else
		{
			shl(eax, 4);
			movdqa(m_temp0, ptr[r14 + rax + static_cast<int>(offsetof(GSDrawScanlineConstants, tail_masks))]);
		}
		por(m_testMask, m_temp0);
		shl(edx, 5); // skip x 32, x 8 in the address below: the record of skip
	}
	else
	{
		// The caller keeps left and pixels on the step grid.
		mov(ebx, edx);
		xor_(edx, edx);
		lea(ecx, ptr[rcx - m_step]);
	}

	// Row and column entries (the grid is 2048 x 2048).
	mov(rsi, ptr[r12 + GS_GLOBAL(pixel_rows)]);
	mov(eax, r8d);
	and_(eax, 2047);
	lea(rsi, ptr[rsi + rax * 8]);
	mov(rdi, ptr[r12 + GS_GLOBAL(pixel_columns)]);
	mov(eax, ebx);
	shr(eax, 2); // one column entry per four pixels
	and_(eax, 511);
	lea(rdi, ptr[rdi + rax * 8]);

	const bool fog = sel.fwrite && sel.fge;
	const bool laneOffsets = (!sprite && (sel.zb || fog)) ||
		(sel.fb && (sel.edge || sel.iip || sel.tfx != GSTextureFunction::None));
	if (laneOffsets)
		lea(rdx, ptr[r10 + rdx * 8 + GS_LOCAL(lane_offsets)]);

	if (!sprite)
	{
		if (fog)
		{
			// The low 16 bits of the truncated fog in every word, plus the lanes' offsets.
			BroadcastFloat(m_fog, ptr[r9 + ScanT + 12]);
			cvttps2dq(m_fog, m_fog);
			punpcklwd(m_fog, m_fog);
			pshufd(m_fog, m_fog, 0);
			paddw(m_fog, ptr[rdx + GS_LANE(fog)]);
		}
		if (sel.zb)
		{
			if (sel.zequal)
			{
				cvttsd2si(rax, ptr[r9 + ScanP + 8]);
				movd(Low(m_depthHigh), eax);
				EmitBroadcastDwordFromLow(m_depthHigh);
			}
			else
			{
				// Depth in double precision, the low and the high half of the step's pixels.
				EmitBroadcastDouble(m_temp1, ptr[r9 + ScanP + 8]);
				cvtps2pd(m_depthLow, ptr[rdx + GS_LANE(z)]);
				addpd(m_depthLow, m_temp1);
				movaps(ptr[r10 + GS_LOCAL(saved_depth)], m_depthLow);
				cvtps2pd(m_depthHigh, ptr[rdx + GS_LANE(z) + 2 * m_step]);
				addpd(m_depthHigh, m_temp1);
			}
		}
	}
	else if (fog)
	{
		EmitBroadcastWord(m_fog, ptr[r10 + GS_LOCAL(sprite_fog)]);
	}

	if (sel.fb)
	{
		if (sel.edge)
		{
			// The top 7 bits of the 16-bit coverage in the low half of x.
			EmitBroadcastWord(Vec(3), ptr[r9 + ScanP]);
			psrlw(Vec(3), 9);
			movdqa(ptr[r10 + GS_LOCAL(coverage)], Vec(3));
		}

		if (sel.tfx != GSTextureFunction::None)
		{
			const Xmm stqf = Vec(4);
			EmitBroadcast128(stqf, ptr[r9 + ScanT]);
			if (!sel.fst)
			{
				EmitShuffleFloats(m_s, stqf, 0x00);
				EmitShuffleFloats(m_t, stqf, 0x55);
				EmitShuffleFloats(m_q, stqf, 0xAA);
				addps(m_s, ptr[rdx + GS_LANE(s)]);
				addps(m_t, ptr[rdx + GS_LANE(t)]);
				addps(m_q, ptr[rdx + GS_LANE(q)]);
			}
			else
			{
				// u and v as 16.16 integers.
				cvttps2dq(Vec(6), stqf);
				pshufd(m_s, Vec(6), 0x00);
				pshufd(m_t, Vec(6), 0x55);
				paddd(m_s, ptr[rdx + GS_LANE(s)]);
				if (!sprite || m_mipmap)
				{
					paddd(m_t, ptr[rdx + GS_LANE(t)]);
				}
				else if (sel.ltf)
				{
					// A sprite's v is the same along the span: its vertical weight once.
					pshuflw(Vec(5), m_t, 0xA0);
					pshufhw(Vec(5), Vec(5), 0xA0);
					psrlw(Vec(5), 12);
					movdqa(ptr[r10 + GS_LOCAL(texel_vf)], Vec(5));
				}
			}
		}

		// Decal with the texture's alpha uses no vertex colour.
		if (!(sel.tfx == GSTextureFunction::Decal && sel.tcc))
		{
			if (sel.iip)
			{
				// Words r, b, g, a from the low halves of the truncated channels, plus the lanes'
				// offsets.
				EmitBroadcast128(m_ga, ptr[r9 + ScanC]);
				cvttps2dq(m_ga, m_ga);
				pshufd(m_rb, m_ga, 0x4E);
				punpcklwd(m_ga, m_rb);
				pshufd(m_vertexRb, m_ga, 0x00);
				pshufd(m_vertexGa, m_ga, 0xAA);
				paddw(m_vertexRb, ptr[rdx + GS_LANE(rb)]);
				paddw(m_vertexGa, ptr[rdx + GS_LANE(ga)]);
			}
			else
			{
				movdqa(m_vertexRb, ptr[r10 + GS_LOCAL(flat_rb)]);
				movdqa(m_vertexGa, ptr[r10 + GS_LOCAL(flat_ga)]);
			}
			movdqa(m_rb, m_vertexRb);
			movdqa(m_ga, m_vertexGa);
		}

		// The row of the dither pattern, for the frame write.
		if (sel.dthe)
			mov(ptr[rsp], r8);
	}

	mov(r9, ptr[r12 + GS_GLOBAL(local_memory)]);

	if (sel.fb && sel.tfx != GSTextureFunction::None)
	{
		if (m_mipmap)
			lea(r13, ptr[r12 + GS_GLOBAL(texture_levels)]);
		else
			mov(r13, ptr[r12 + GS_GLOBAL(texture_levels)]);
	}
}

void GSDrawScanlineCodeGenerator::EmitDepthTest(const Xmm& a, const Xmm& b)
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.zb)
		return;
	const bool sprite = sel.prim == GSPrimClass::Sprite;
	const Xmm& zs = m_temp0;

	mov(r8d, ptr[rsi + PairDepth]);
	add(r8d, ptr[rdi + PairDepth]);
	and_(r8d, AddressMask);

	// The source depth zs of the group's eight pixels.
	if (sprite)
	{
		EmitBroadcastDword(zs, ptr[r10 + GS_LOCAL(sprite_z)]);
	}
	else if (sel.zequal)
	{
		movdqa(zs, m_depthHigh);
	}
	else if (sel.zoverflow)
	{
		// The bias, a rounding conversion and 2^31 added back give the truncated depth as an
		// unsigned value. Pixels 0-3 are restored from saved_depth by the step.
		EmitBroadcastDouble(a, ptr[r14 + static_cast<int>(offsetof(GSDrawScanlineConstants, depth_overflow_bias))]);
		addpd(m_depthLow, a);
		addpd(a, m_depthHigh);
		cvtpd2dq(Low(zs), m_depthLow);
		cvtpd2dq(Low(a), a);
		EmitJoinHalves(zs, a);
		pcmpeqd(a, a);
		pslld(a, 31);
		paddd(zs, a);
	}
	else
	{
		cvttpd2dq(Low(zs), m_depthLow);
		cvttpd2dq(Low(a), m_depthHigh);
		EmitJoinHalves(zs, a);
	}

	if (!sprite)
	{
		if (sel.zclamp && sel.zpsm != 0)
		{
			// The largest depth the format holds.
			pcmpeqd(a, a);
			psrld(a, static_cast<uint8_t>(8 * sel.zpsm));
			pminud(zs, a);
		}
		if (sel.zw)
			movdqa(ptr[r10 + GS_LOCAL(depth_new)], zs);
	}

	if (!sel.ztest)
		return;

	EmitPixelRead(b, a, r8);
	if (sel.zw && sel.zpsm <= 1)
		movdqa(ptr[r10 + GS_LOCAL(depth_old)], b);

	if (sel.zpsm == 1 || sel.zpsm == 2)
	{
		// The low 24 or 16 bits; the rest of a 16-bit word belongs to another pixel.
		pslld(b, static_cast<uint8_t>(8 * sel.zpsm));
		psrld(b, static_cast<uint8_t>(8 * sel.zpsm));
	}
	else if (sel.zpsm == 0)
	{
		// Bit 31 flipped on both sides, so that the signed compare orders them as unsigned.
		pcmpeqd(a, a);
		pslld(a, 31);
		psubd(zs, a);
		psubd(b, a);
	}

	if (sel.ztst == GSDepthTestMethod::Greater)
	{
		pcmpgtd(zs, b);
		pcmpeqd(a, a);
		pxor(zs, a);
		por(m_testMask, zs);
	}
	else if (sel.ztst == GSDepthTestMethod::GreaterEqual)
	{
		pcmpgtd(b, zs);
		por(m_testMask, b);
	}

	SkipIfAllRejected(m_testMask);
}

void GSDrawScanlineCodeGenerator::EmitTextureSample()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fb || sel.tfx == GSTextureFunction::None)
		return;
	const Xmm a = Vec(0), b = Vec(1), c = Vec(2), d = Vec(3), e = Vec(4);

	// u and v in 16.16 into a and b.
	if (sel.fst)
	{
		movdqa(a, m_s);
		movdqa(b, m_t);
	}
	else
	{
		divps(a, m_s, m_q);
		divps(b, m_t, m_q);
		cvttps2dq(a, a);
		cvttps2dq(b, b);
	}

	if (!m_mipmap)
	{
		// With fst the renderer moved s and t by half a texel already.
		if (sel.ltf && !sel.fst)
			EmitHalfTexelBack(a, b, c);
		EmitSampleLevel();
		return;
	}

	EmitLevelOfDetail();

	// The coordinates and the bounds of the level.
	if (!m_wide && !sel.lcm)
	{
		EmitLaneLevelShifts(a, b);
	}
	else
	{
		if (m_wide)
		{
			movdqu(c, ptr[rsp + LevelSlot]);
			vpsravd(a, a, c);
			vpsravd(b, b, c);
		}
		else
		{
			// One level for every lane: one shift count.
			movd(Low(c), ptr[r12 + GS_GLOBAL(fixed_lod_level)]);
			psrad(a, c);
			psrad(b, c);
		}
		if (sel.lcm)
		{
			movdqu(d, ptr[r10 + GS_LOCAL(fixed_lod_uv_min)]);
			movdqu(ptr[rsp + BoundMinSlot], d);
			movdqu(d, ptr[r10 + GS_LOCAL(fixed_lod_uv_max)]);
			movdqu(ptr[rsp + BoundMaxSlot], d);
		}
		else
		{
			// Each lane's bounds shifted by its level, narrowed with unsigned saturation.
			movdqu(c, ptr[rsp + LevelSlot]);
			pxor(e, e, e);
			for (int k = 0; k < 2; k++)
			{
				EmitBroadcast128(d, ptr[r12 + (k == 0 ? GS_GLOBAL(uv_min) : GS_GLOBAL(uv_max))]);
				punpckhwd(Vec(5), d, e);
				punpcklwd(d, d, e);
				vpsrlvd(d, d, c);
				vpsrlvd(Vec(5), Vec(5), c);
				packusdw(d, d, Vec(5));
				movdqu(ptr[rsp + (k == 0 ? BoundMinSlot : BoundMaxSlot)], d);
			}
		}
	}
	EmitLevelBase(false);

	if (sel.mmin == 2)
	{
		movdqu(ptr[rsp + LevelUSlot], a);
		movdqu(ptr[rsp + LevelVSlot], b);
	}
	if (sel.ltf)
		EmitHalfTexelBack(a, b, c);
	EmitSampleLevel();
	if (sel.mmin != 2)
		return;

	// The next level: coordinates and bounds halved once more, then the two blended.
	movdqu(ptr[rsp + FirstRbSlot], m_rb);
	movdqu(ptr[rsp + FirstGaSlot], m_ga);
	movdqu(a, ptr[rsp + LevelUSlot]);
	movdqu(b, ptr[rsp + LevelVSlot]);
	psrad(a, 1);
	psrad(b, 1);
	for (int slot : {BoundMinSlot, BoundMaxSlot})
	{
		movdqu(c, ptr[rsp + slot]);
		psrlw(c, 1);
		movdqu(ptr[rsp + slot], c);
	}
	EmitLevelBase(true);
	if (sel.ltf)
		EmitHalfTexelBack(a, b, c);
	EmitSampleLevel();

	movdqu(c, ptr[rsp + FractionSlot]);
	psrlw(c, 1);
	movdqu(d, ptr[rsp + FirstRbSlot]);
	psubw(m_rb, m_rb, d);
	psllw(m_rb, 1);
	pmulhw(m_rb, m_rb, c);
	paddw(m_rb, m_rb, d);
	movdqu(d, ptr[rsp + FirstGaSlot]);
	psubw(m_ga, m_ga, d);
	psllw(m_ga, 1);
	pmulhw(m_ga, m_ga, c);
	paddw(m_ga, m_ga, d);
}

void GSDrawScanlineCodeGenerator::EmitHalfTexelBack(const Xmm& u, const Xmm& v, const Xmm& t)
{
	pcmpeqd(t, t, t);
	pslld(t, 31);
	psrld(t, 16);
	psubd(u, u, t);
	psubd(v, v, t);
}

void GSDrawScanlineCodeGenerator::EmitLevelOfDetail()
{
	const GSDrawScanlineSelector sel = m_sel;
	const Xmm c = Vec(2), d = Vec(3), e = Vec(4), f = Vec(5);
	if (sel.lcm)
	{
		EmitBroadcastDword(c, ptr[r12 + GS_GLOBAL(fixed_lod_level)]);
		movdqu(ptr[rsp + LevelSlot], c);
		movdqu(c, ptr[r12 + GS_GLOBAL(fixed_lod_fraction)]);
		movdqu(ptr[rsp + FractionSlot], c);
		return;
	}

	// log2(q): the exponent plus a polynomial of the mantissa m in [1, 2); the sign is ignored.
	const int coefficients = static_cast<int>(offsetof(GSDrawScanlineConstants, lod_coefficients));
	// With fst there is no q: the reference reads it as zero.
	const Xmm& q = sel.fst ? e : m_q;
	if (sel.fst)
		pxor(e, e, e);
	pslld(d, q, 1);
	psrld(d, 24);
	pcmpeqd(c, c, c);
	psrld(c, 25); // 127
	psubd(d, d, c);
	cvtdq2ps(d, d); // e
	pcmpeqd(c, c, c);
	psrld(c, 9); // 0x007FFFFF
	pand(c, c, q);
	BroadcastFloat(e, ptr[r14 + coefficients + 12]); // 1.0
	por(c, c, e); // m
	BroadcastFloat(f, ptr[r14 + coefficients]);
	if (Fuse())
	{
		BroadcastFloat(e, ptr[r14 + coefficients + 4]);
		vfmadd213ps(f, c, e); // c0 m + c1
		BroadcastFloat(e, ptr[r14 + coefficients + 8]);
		vfmadd213ps(f, c, e); // (c0 m + c1) m + c2
		BroadcastFloat(e, ptr[r14 + coefficients + 12]);
		subps(c, c, e);
		vfmadd213ps(f, c, d); // (m - 1) p + e
		movdqu(c, ptr[r12 + GS_GLOBAL(lod_l)]);
		vfmadd213ps(f, c, ptr[r12 + GS_GLOBAL(lod_k)]); // log2(q) l + k
	}
	else
	{
		mulps(f, f, c);
		BroadcastFloat(e, ptr[r14 + coefficients + 4]);
		addps(f, f, e);
		mulps(f, f, c);
		BroadcastFloat(e, ptr[r14 + coefficients + 8]);
		addps(f, f, e);
		BroadcastFloat(e, ptr[r14 + coefficients + 12]);
		subps(c, c, e);
		mulps(f, c, f);
		addps(f, f, d);
		mulps(f, f, ptr[r12 + GS_GLOBAL(lod_l)]);
		addps(f, f, ptr[r12 + GS_GLOBAL(lod_k)]);
	}
	// Clamped to 0 .. max_lod, then 16.16 rounded in the current rounding mode.
	minps(f, f, ptr[r12 + GS_GLOBAL(max_lod)]);
	xorps(c, c, c);
	maxps(f, f, c);
	cvtps2dq(f, f);
	if (sel.mmin == 1)
	{
		// The nearest level.
		pcmpeqd(c, c, c);
		pslld(c, 31);
		psrld(c, 16);
		paddd(f, f, c);
	}
	psrld(c, f, 16);
	movdqu(ptr[rsp + LevelSlot], c);
	pshuflw(c, f, 0xA0);
	pshufhw(c, c, 0xA0);
	movdqu(ptr[rsp + FractionSlot], c);
}

void GSDrawScanlineCodeGenerator::EmitLevelBase(bool next)
{
	if (m_sel.lcm)
	{
		// One level for every lane: one base.
		mov(eax, ptr[r12 + GS_GLOBAL(fixed_lod_level)]);
		if (next)
			add(eax, 1);
		mov(edx, MaxLevel);
		cmp(eax, edx);
		cmova(eax, edx);
		mov(rbx, ptr[r13 + rax * 8]);
		return;
	}
	// Each lane's level buffer, looked up once per level instead of at every fetch: in a register
	// of its own in four-pixel code, which bounds the next level's numbers with the first's (into
	// the eight-pixel code's pointer slot, unused there).
	const Xmm c = Vec(2), d = Vec(3), e = Vec(4);
	const bool both = LaneBaseRegisters() && m_sel.mmin == 2;
	const int slot = next && both ? LevelPointerSlot : LevelBaseSlot;
	if (!next || !both)
	{
		movdqu(c, ptr[rsp + LevelSlot]);
		if (next || both)
		{
			pcmpeqd(d, d, d);
			psubd(e, c, d);
		}
		mov(eax, MaxLevel);
		movd(Low(d), eax);
		EmitBroadcastDwordFromLow(d);
		if (next)
		{
			pminud(c, e, d);
		}
		else
		{
			pminud(c, c, d);
			if (both)
			{
				pminud(e, e, d);
				movdqu(ptr[rsp + LevelPointerSlot], e);
			}
		}
		movdqu(ptr[rsp + slot], c);
	}
	if (LaneBaseRegisters())
	{
		for (int i = 0; i < 4; i++)
		{
			mov(eax, dword[rsp + slot + 4 * i]);
			mov(LaneBase(i), ptr[r13 + rax * 8]);
		}
		return;
	}
	for (int i = 0; i < m_step; i++)
	{
		mov(eax, dword[rsp + LevelBaseSlot + 4 * i]);
		mov(rax, ptr[r13 + rax * 8]);
		mov(ptr[rsp + LevelPointerSlot + 8 * i], rax);
	}
}

void GSDrawScanlineCodeGenerator::EmitSampleLevel()
{
	const GSDrawScanlineSelector sel = m_sel;
	const bool sprite = sel.prim == GSPrimClass::Sprite;
	const Xmm a = Vec(0), b = Vec(1), c = Vec(2), d = Vec(3), e = Vec(4);

	Address weightV = ptr[rsp + WeightV];
	if (sel.ltf)
	{
		// The 4-bit fraction of each lane's coordinate in both of its words.
		pshuflw(c, a, 0xA0);
		pshufhw(c, c, 0xA0);
		psrlw(c, 12);
		movdqu(ptr[rsp + WeightU], c);
		if (sprite && sel.fst && !m_mipmap)
		{
			// A sprite's v is the same along the span: the span setup took its weight once.
			weightV = ptr[r10 + GS_LOCAL(texel_vf)];
		}
		else
		{
			pshuflw(c, b, 0xA0);
			pshufhw(c, c, 0xA0);
			psrlw(c, 12);
			movdqu(weightV, c);
		}
	}

	// The integer parts as signed saturated words, [u0..u3, v0..v3] in each half.
	psrad(a, 16);
	psrad(b, 16);
	packssdw(a, a, b);

	if (!sel.ltf)
	{
		EmitWrap(a, c, d);
		EmitTexelIndex(a, a, c);
		EmitTexelFetch(c, a, d);
		SplitWordsToBytes(m_rb, m_ga, c);
		return;
	}

	// u + 1 and v + 1, wrapped again before they address anything; e keeps the ones.
	pcmpeqd(e, e);
	psrlw(e, 15);
	paddw(b, a, e);
	EmitWrap(a, c, d);
	EmitWrap(b, c, d);

	const Xmm& f = m_rb;
	const Xmm& g = m_ga;
	const Address weightU = ptr[rsp + WeightU];

	Xbyak::Label lanes, sampled;
	if (PairedTexelFetch())
	{
		// Where no lane's u + 1 or v + 1 wrapped, each lane's four texels are two pairs one row
		// apart: per lane one index and two 8-byte loads instead of four indices and four loads.
		paddw(c, a, e);
		pcmpeqw(c, c, b);
		pmovmskb(eax, c);
		cmp(eax, 0xFFFF);
		jne(lanes, T_NEAR);
		EmitTexelIndex(e, a, c);
		movdqa(ptr[rsp + IndexSlot], e);
		// Texels (u, v) and (u + 1, v) of lanes 0-1 in a, of 2-3 in b; the row below in c and d.
		const int rowBytes = 4 << (sel.tw + 3);
		for (int i = 0; i < 4; i++)
		{
			const Reg64 base = TexelBase(i);
			mov(eax, dword[rsp + IndexSlot + 4 * i]);
			const Xmm& top = i < 2 ? a : b;
			const Xmm& bottom = i < 2 ? c : d;
			if ((i & 1) == 0)
			{
				movq(top, ptr[base + rax * 4]);
				movq(bottom, ptr[base + rax * 4 + rowBytes]);
			}
			else
			{
				movhps(top, ptr[base + rax * 4]);
				movhps(bottom, ptr[base + rax * 4 + rowBytes]);
			}
		}
		// Left texels of the top row in e, right in a; of the bottom row in b and c.
		shufps(e, a, b, 0x88);
		shufps(a, a, b, 0xDD);
		shufps(b, c, d, 0x88);
		shufps(c, c, d, 0xDD);
		pcmpeqw(g, g);
		psrlw(g, 8);
		EmitRowLerp(e, a, f, d, g, weightU); // rb in f, ga in a
		EmitRowLerp(b, c, d, e, g, weightU); // rb in d, ga in c
		EmitLerp(d, f, weightV, true);
		EmitLerp(c, a, weightV);
		movdqa(g, c);
		jmp(sampled, T_NEAR);
		L(lanes);
	}

	// Lane u in c and d, v rows in a and b, for the coordinates and the ones after them.
	punpcklwd(c, a, a);
	psrld(c, 16);
	punpckhwd(a, a, a);
	psrld(a, 16);
	pslld(a, static_cast<uint8_t>(sel.tw + 3));
	punpcklwd(d, b, b);
	psrld(d, 16);
	punpckhwd(b, b, b);
	psrld(b, 16);
	pslld(b, static_cast<uint8_t>(sel.tw + 3));

	// The four indices: c (u0, v0), a (u1, v0), e (u0, v1), b (u1, v1).
	paddd(e, c, b);
	paddd(c, c, a);
	paddd(a, a, d);
	paddd(b, b, d);

	// Top row: texels in d and c, then rb in f and ga in c.
	EmitBilinearRow({d, c, c, a, f, f, a, g}, weightU);
	// Bottom row: texels in a and e, then rb in b and ga in e.
	EmitBilinearRow({a, e, e, b, d, b, d, g}, weightU);

	// Between the rows: rb in f, ga in g.
	EmitLerp(b, f, weightV);
	movdqa(f, b);
	EmitLerp(e, c, weightV);
	movdqa(g, e);
	L(sampled);
}

bool GSDrawScanlineCodeGenerator::PairedTexelFetch() const
{
	// Four-pixel code fetches lane by lane; palette indices are bytes, each looked up on its own.
	return !m_wide && m_sel.ltf && !m_sel.tlu;
}

GSNewCodeGenerator::Reg64 GSDrawScanlineCodeGenerator::TexelBase(int lane) const
{
	// Each lane's level buffer in a register of its own, the level's in rbx when one level serves
	// every lane, else level 0's.
	if (LaneBaseRegisters())
		return LaneBase(lane);
	return m_mipmap ? rbx : r13;
}

void GSDrawScanlineCodeGenerator::EmitBilinearRow(const BilinearRow& r, const Address& weight)
{
	// Fetch both texels, split them into red-blue and green-alpha words, and blend each pair
	// across u: rb ends in r.rb, ga in r.right.
	EmitTexelFetch(r.left, r.leftIndex, r.fetchMask);
	EmitTexelFetch(r.right, r.rightIndex, r.fetchMask);
	pcmpeqw(r.lowBytes, r.lowBytes);
	psrlw(r.lowBytes, 8);
	EmitRowLerp(r.left, r.right, r.rb, r.rbLeft, r.lowBytes, weight);
}

void GSDrawScanlineCodeGenerator::EmitRowLerp(const Xmm& left, const Xmm& right, const Xmm& rb, const Xmm& rbLeft,
	const Xmm& lowBytes, const Address& weight)
{
	pand(rb, right, lowBytes);
	pand(rbLeft, left, lowBytes);
	EmitLerp(rb, rbLeft, weight);
	psrlw(left, 8);
	psrlw(right, 8);
	EmitLerp(right, left, weight);
}

void GSDrawScanlineCodeGenerator::EmitWrap(const Xmm& c, const Xmm& t0, const Xmm& t1)
{
	// Repeat: (c & min) | max; clamp: min(max(c, min), max); the wrap mask picks per word. The
	// bounds of a mipmapped level are each lane's own, in the frame.
	if (!m_mipmap)
	{
		EmitBroadcast128(t0, ptr[r12 + GS_GLOBAL(uv_min)]);
		pand(t1, c, t0);
		pmaxsw(c, c, t0);
		EmitBroadcast128(t0, ptr[r12 + GS_GLOBAL(uv_max)]);
		por(t1, t1, t0);
		pminsw(c, c, t0);
	}
	else
	{
		pand(t1, c, ptr[rsp + BoundMinSlot]);
		pmaxsw(c, c, ptr[rsp + BoundMinSlot]);
		por(t1, t1, ptr[rsp + BoundMaxSlot]);
		pminsw(c, c, ptr[rsp + BoundMaxSlot]);
	}
	EmitBroadcast128(t0, ptr[r12 + GS_GLOBAL(uv_wrap_mask)]);
	EmitBlendWords(c, t1, t0);
}

void GSDrawScanlineCodeGenerator::EmitTexelIndex(const Xmm& index, const Xmm& uv, const Xmm& u)
{
	punpcklwd(u, uv, uv);
	psrld(u, 16);
	punpckhwd(index, uv, uv);
	psrld(index, 16);
	// Every level's rows hold 2^(tw + 3) texels.
	pslld(index, static_cast<uint8_t>(m_sel.tw + 3));
	paddd(index, index, u);
}

void GSDrawScanlineCodeGenerator::EmitTexelFetch(const Xmm& dst, const Xmm& index, const Xmm& mask)
{
	// One base for every lane: r13 at level 0, rbx the fixed level's.
	const bool oneBase = !m_mipmap || m_sel.lcm;
	const Reg64 base = m_mipmap ? rbx : r13;
	if (!m_sel.tlu && oneBase && m_wide)
	{
		// The gather clears its mask: a fresh one every time.
		pcmpeqd(mask, mask);
		vpgatherdd(Wide(dst), ptr[base + Wide(index) * 4], Wide(mask));
		return;
	}

	// Lane by lane: palette indices of one byte, or texels of levels that differ by lane. Each
	// index out of its lane, each texel into it, 128 bits at a time: pixels 0-3 from the low half
	// of the indices into dst, then pixels 4-7 from the high half (moved to mask) into the
	// indices' register, which the eight-pixel code joins to dst.
	const auto fetchHalf = [&](const Xmm& to, const Xmm& from, int firstPixel) {
		for (int i = 0; i < 4; i++)
		{
			Reg64 laneBase = m_wide ? base : TexelBase(i);
			if (m_wide && !oneBase)
			{
				mov(rdx, ptr[rsp + LevelPointerSlot + 8 * (firstPixel + i)]);
				laneBase = rdx;
			}
			if (!m_wide)
				mov(eax, dword[rsp + IndexSlot + 4 * i]);
			else if (i == 0)
				movd(eax, from);
			else
				pextrd(eax, from, static_cast<uint8_t>(i));
			Address texel = dword[laneBase + rax * 4];
			if (m_sel.tlu)
			{
				movzx(eax, byte[laneBase + rax]);
				texel = dword[r11 + rax * 4];
			}
			if (i == 0)
				movd(to, texel);
			else
				pinsrd(to, to, texel, static_cast<uint8_t>(i));
		}
	};
	if (!m_wide)
	{
		// The indices read back as integers: no shuffle port taken by extractions.
		movdqa(ptr[rsp + IndexSlot], index);
		fetchHalf(dst, index, 0);
		return;
	}
	vextracti128(Low(mask), Wide(index), 1);
	fetchHalf(Low(dst), Low(index), 0);
	fetchHalf(Low(index), Low(mask), 4);
	vinserti128(Wide(dst), Wide(dst), Low(index), 1);
}

void GSDrawScanlineCodeGenerator::EmitLerp(const Xmm& b, const Xmm& a, const Address& weight, bool intoA)
{
	// 16-bit products and an arithmetic shift: negative differences round toward minus infinity.
	psubw(b, b, a);
	pmullw(b, b, weight);
	psraw(b, 4);
	if (intoA)
		paddw(a, a, b);
	else
		paddw(b, b, a);
}

void GSDrawScanlineCodeGenerator::EmitClamp8(const Xmm& v, const Xmm& t)
{
	pxor(t, t, t);
	pmaxsw(v, v, t);
	pcmpeqw(t, t, t);
	psrlw(t, 8);
	pminsw(v, v, t);
}

void GSDrawScanlineCodeGenerator::EmitAlphaFunction()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fb)
		return;

	// Untextured: the vertex alpha; a flat colour was set once by the span setup.
	if (sel.tfx == GSTextureFunction::None && sel.iip)
		psrlw(m_ga, m_vertexGa, 7);

	// Textured: green and alpha of the texture function; the vertex alpha is 9.7 fixed point.
	if (sel.tfx != GSTextureFunction::None)
	{
		if (sel.tfx == GSTextureFunction::Modulate)
		{
			psllw(m_ga, 2);
			pmulhw(m_ga, m_ga, m_vertexGa);
			EmitClamp8(m_ga, m_temp0);
		}
		if (!sel.tcc)
		{
			psrlw(m_temp0, m_vertexGa, 7);
			pblendw(m_ga, m_ga, m_temp0, 0xAA);
		}
		else if (sel.tfx == GSTextureFunction::Highlight)
		{
			// Highlight alpha adds with unsigned byte saturation.
			psrlw(m_temp0, m_vertexGa, 7);
			paddusb(m_temp0, m_temp0, m_ga);
			pblendw(m_ga, m_ga, m_temp0, 0xAA);
		}
	}

	if (sel.aa1)
	{
		// Words of 0x0080, the coverage of pixels inside the primitive.
		pcmpeqd(m_temp0, m_temp0);
		psllw(m_temp0, 15);
		psrlw(m_temp0, 8);
		if (!sel.abe)
		{
			if (sel.edge)
				movdqa(m_temp0, ptr[r10 + GS_LOCAL(coverage)]);
			pblendw(m_ga, m_temp0, 0xAA);
		}
		else
		{
			// Only an alpha of exactly 0x80 takes the coverage.
			if (sel.edge)
				movdqa(m_temp1, ptr[r10 + GS_LOCAL(coverage)]);
			else
				movdqa(m_temp1, m_temp0);
			pcmpeqw(m_temp0, m_ga);
			psrld(m_temp0, 16);
			pslld(m_temp0, 16);
			pblendvb(m_ga, m_temp1);
		}
	}
}

void GSDrawScanlineCodeGenerator::EmitMaskLoad()
{
	if (m_sel.fwrite)
		EmitBroadcastDword(m_frameMask, ptr[r12 + GS_GLOBAL(frame_mask)]);
	if (m_sel.zw)
		EmitBroadcastDword(m_depthMask, ptr[r12 + GS_GLOBAL(depth_mask)]);
}

bool GSDrawScanlineCodeGenerator::AlphaTestRuns() const
{
	switch (m_sel.afail)
	{
		case GSAlphaFailMode::Keep: return true;
		case GSAlphaFailMode::FrameOnly: return m_sel.zw;
		case GSAlphaFailMode::DepthOnly: return m_sel.fwrite;
		default: return m_sel.zw || m_sel.fpsm != 1;
	}
}

void GSDrawScanlineCodeGenerator::EmitAlphaTest()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (sel.atst == GSAlphaTestMethod::Always || !AlphaTestRuns())
		return;

	// The rejected lanes into temp1, from the alpha (the high word of ga) and alpha_ref.
	const Xmm& rejected = m_temp1;
	const Address ref = ptr[r12 + GS_GLOBAL(alpha_ref)];
	switch (sel.atst)
	{
		case GSAlphaTestMethod::Never:
			pcmpeqd(rejected, rejected);
			break;
		case GSAlphaTestMethod::Less:
		case GSAlphaTestMethod::LessEqual:
			psrld(rejected, m_ga, 16);
			EmitBroadcast128(m_temp0, ref);
			pcmpgtd(rejected, m_temp0);
			break;
		case GSAlphaTestMethod::Equal:
			psrld(rejected, m_ga, 16);
			EmitBroadcast128(m_temp0, ref);
			pcmpeqd(rejected, m_temp0);
			pcmpeqd(m_temp0, m_temp0);
			pxor(rejected, m_temp0);
			break;
		case GSAlphaTestMethod::GreaterEqual:
		case GSAlphaTestMethod::Greater:
			psrld(m_temp0, m_ga, 16);
			EmitBroadcast128(rejected, ref);
			pcmpgtd(rejected, m_temp0);
			break;
		default: // NotEqual
			psrld(rejected, m_ga, 16);
			EmitBroadcast128(m_temp0, ref);
			pcmpeqd(rejected, m_temp0);
			break;
	}

	switch (sel.afail)
	{
		case GSAlphaFailMode::Keep:
			por(m_testMask, rejected);
			SkipIfAllRejected(m_testMask);
			break;
		case GSAlphaFailMode::FrameOnly:
			por(m_depthMask, rejected);
			break;
		case GSAlphaFailMode::DepthOnly:
			por(m_frameMask, rejected);
			break;
		default: // RgbOnly: neither depth nor the frame's alpha byte
			por(m_depthMask, rejected);
			psrld(rejected, 24);
			pslld(rejected, 24);
			por(m_frameMask, rejected);
			break;
	}
}

void GSDrawScanlineCodeGenerator::EmitColorFunction()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fwrite)
		return;
	switch (sel.tfx)
	{
		case GSTextureFunction::None:
			if (sel.iip)
				psrlw(m_rb, m_vertexRb, 7);
			break;
		case GSTextureFunction::Modulate:
			psllw(m_rb, 2);
			pmulhw(m_rb, m_rb, m_vertexRb);
			EmitClamp8(m_rb, m_temp0);
			break;
		case GSTextureFunction::Highlight:
		case GSTextureFunction::Highlight2:
			// texel x vertex + vertex alpha, for red, blue and green; alpha stays.
			psrlw(m_temp1, m_vertexGa, 7);
			pshuflw(m_temp1, m_temp1, 0xF5);
			pshufhw(m_temp1, m_temp1, 0xF5);
			psllw(m_rb, 2);
			pmulhw(m_rb, m_rb, m_vertexRb);
			paddw(m_rb, m_rb, m_temp1);
			EmitClamp8(m_rb, m_temp0);
			psllw(m_temp0, m_ga, 2);
			pmulhw(m_temp0, m_temp0, m_vertexGa);
			paddw(m_temp1, m_temp1, m_temp0);
			EmitClamp8(m_temp1, m_temp0);
			pblendw(m_ga, m_ga, m_temp1, 0x55);
			break;
		default: // Decal: the texel as it is
			break;
	}
}

void GSDrawScanlineCodeGenerator::EmitFog()
{
	if (!m_sel.fwrite || !m_sel.fge)
		return;

	// fog + ((colour - fog) x f >> 15), alpha kept.
	movdqa(m_temp1, m_ga);
	EmitBroadcastDword(m_temp0, ptr[r12 + GS_GLOBAL(fog_rb)]);
	psubw(m_rb, m_temp0);
	psllw(m_rb, 1);
	pmulhw(m_rb, m_fog);
	paddw(m_rb, m_temp0);
	EmitBroadcastDword(m_temp0, ptr[r12 + GS_GLOBAL(fog_g)]);
	psubw(m_ga, m_temp0);
	psllw(m_ga, 1);
	pmulhw(m_ga, m_fog);
	paddw(m_ga, m_temp0);
	pblendw(m_ga, m_temp1, 0xAA);
}

void GSDrawScanlineCodeGenerator::EmitFrameRead()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fb)
		return;

	mov(ebx, ptr[rsi + PairFrame]);
	add(ebx, ptr[rdi + PairFrame]);
	and_(ebx, AddressMask);

	if (sel.rfb)
	{
		EmitPixelRead(m_destination, m_temp0, rbx);
	}
	else
	{
		// A destination that is not read counts as zero where a test or the blend looks at it.
		const uint32_t a = BlendOperand(static_cast<uint32_t>(sel.blend_a));
		const uint32_t b = BlendOperand(static_cast<uint32_t>(sel.blend_b));
		const uint32_t c = BlendOperand(static_cast<uint32_t>(sel.blend_c));
		const uint32_t d = BlendOperand(static_cast<uint32_t>(sel.blend_d));
		const bool blendReads = sel.fwrite && (sel.abe || sel.aa1) &&
			(a == GSBlendColor::Destination || b == GSBlendColor::Destination || c == GSBlendAlpha::Destination ||
				d == GSBlendColor::Destination);
		if (sel.date || blendReads)
			pxor(m_destination, m_destination);
	}
}

void GSDrawScanlineCodeGenerator::EmitDestinationAlphaTest()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.date || (sel.fpsm != 0 && sel.fpsm != 2))
		return;

	// Rejected lanes from the destination's alpha bit (bit 31, or bit 15 of a 16-bit pixel).
	const Xmm& rejected = m_temp1;
	if (sel.fpsm == 0)
	{
		if (!sel.datm)
		{
			psrad(rejected, m_destination, 31);
		}
		else
		{
			pcmpeqd(m_temp0, m_temp0);
			pxor(rejected, m_destination, m_temp0);
			psrad(rejected, 31);
		}
	}
	else
	{
		if (!sel.datm)
		{
			pslld(rejected, m_destination, 16);
			psrad(rejected, 31);
		}
		else
		{
			pxor(m_temp0, m_temp0);
			pslld(rejected, m_destination, 16);
			psrad(rejected, 31);
			pcmpeqd(rejected, m_temp0);
		}
	}
	por(m_testMask, rejected);
	SkipIfAllRejected(m_testMask);
}

void GSDrawScanlineCodeGenerator::EmitWriteMask()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (sel.notest || (!sel.fwrite && !sel.zw))
		return;

	if (sel.fwrite)
		por(m_frameMask, m_testMask);
	if (sel.zw)
		por(m_depthMask, m_testMask);

	// Two bits per pixel and kind (frame pixels 0-3, depth 0-3, frame 4-7, depth 4-7), set where
	// the mask is not all ones: the pixel is written. With one kind both byte groups agree.
	pcmpeqd(m_temp1, m_temp1);
	if (sel.fwrite && sel.zw)
	{
		pcmpeqd(m_temp0, m_temp1, m_depthMask);
		pcmpeqd(m_temp1, m_frameMask);
		packssdw(m_temp1, m_temp0);
	}
	else
	{
		pcmpeqd(m_temp1, sel.fwrite ? m_frameMask : m_depthMask);
		packssdw(m_temp1, m_temp1);
	}
	pmovmskb(edx, m_temp1);
	not_(edx);
}

void GSDrawScanlineCodeGenerator::EmitDepthWrite()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.zw)
		return;

	const Xmm& value = m_temp1;
	if (sel.prim != GSPrimClass::Sprite)
		movdqa(value, ptr[r10 + GS_LOCAL(depth_new)]);
	else
		EmitBroadcastDword(value, ptr[r10 + GS_LOCAL(sprite_z)]);

	if (sel.ztest && sel.zpsm <= 1)
	{
		// The stored depth where the mask is set: pixels not written and the top byte of a
		// 24-bit depth keep memory.
		if (useAVX)
		{
			vpblendvb(value, value, ptr[r10 + GS_LOCAL(depth_old)], m_depthMask);
		}
		else
		{
			movdqa(m_temp0, m_depthMask); // the legacy form's mask register
			pblendvb(value, ptr[r10 + GS_LOCAL(depth_old)]);
		}
	}

	const bool fast = sel.ztest ? sel.zpsm < 2 : (sel.zpsm == 0 && sel.notest);
	EmitPixelWrite(value, r8, fast, static_cast<uint32_t>(sel.zpsm), true);
}

void GSDrawScanlineCodeGenerator::EmitAlphaBlend()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fwrite || !(sel.abe || sel.aa1))
		return;

	const uint32_t a = BlendOperand(static_cast<uint32_t>(sel.blend_a));
	const uint32_t b = BlendOperand(static_cast<uint32_t>(sel.blend_b));
	const uint32_t d = BlendOperand(static_cast<uint32_t>(sel.blend_d));
	const uint32_t c = BlendOperand(static_cast<uint32_t>(sel.blend_c));
	const bool needDestination = a == b ? d == GSBlendColor::Destination
	                                    : (a == GSBlendColor::Destination || b == GSBlendColor::Destination ||
	                                          c == GSBlendAlpha::Destination || d == GSBlendColor::Destination);

	// Cd: rb in temp0, ga in temp1. The test mask and the depth mask are free now.
	const Xmm& cdRb = m_temp0;
	const Xmm& cdGa = m_temp1;
	const Xmm& scratch = m_testMask;
	const Xmm& source = m_depthMask;
	if (needDestination)
	{
		if (sel.fpsm == 2)
		{
			// 1-5-5-5 in the low word: R, G and B to the top of their bytes, A to 0x80.
			pcmpeqd(scratch, scratch);
			psrld(scratch, 27); // 0x1F
			pand(cdRb, m_destination, scratch);
			pslld(cdRb, 3);
			pslld(scratch, 10); // 0x7C00
			pand(source, m_destination, scratch);
			pslld(source, 9);
			por(cdRb, source);
			psrld(scratch, 5); // 0x03E0
			pand(cdGa, m_destination, scratch);
			psrld(cdGa, 2);
			psllw(scratch, 10); // 0x8000 in the low word
			pand(source, m_destination, scratch);
			pslld(source, 8);
			por(cdGa, source);
		}
		else
		{
			SplitWordsToBytes(cdRb, cdGa, m_destination);
		}
	}

	if (sel.pabe || (a != b && (d == GSBlendColor::Source || b == GSBlendColor::Source)))
		movdqa(source, m_rb);

	EmitBlendChannel(m_rb, cdRb, source, true);

	if (sel.pabe)
	{
		// Blended only where the source alpha has bit 7 set.
		pslld(m_temp0, m_ga, 8);
		psrad(m_temp0, 31);
		BlendByRegister0(m_rb, source);
	}

	movdqa(source, m_ga);
	EmitBlendChannel(m_ga, cdGa, source, false);

	if (sel.pabe)
	{
		// Green where bit 7 is set; the source alpha always.
		psrld(m_temp0, 16);
		BlendByRegister0(m_ga, source);
	}
	else if (sel.fpsm != 1)
	{
		pblendw(m_ga, source, 0xAA);
	}
}

void GSDrawScanlineCodeGenerator::EmitBlendChannel(const Xmm& cv, const Xmm& cd, const Xmm& cs, bool first)
{
	const GSDrawScanlineSelector sel = m_sel;
	const uint32_t a = BlendOperand(static_cast<uint32_t>(sel.blend_a));
	const uint32_t b = BlendOperand(static_cast<uint32_t>(sel.blend_b));
	const uint32_t c = BlendOperand(static_cast<uint32_t>(sel.blend_c));
	const uint32_t d = BlendOperand(static_cast<uint32_t>(sel.blend_d));
	const Xmm& factor = m_testMask;

	if (a == b)
	{
		if (d == GSBlendColor::Zero)
			pxor(cv, cv);
		else if (d == GSBlendColor::Destination)
			movdqa(cv, cd);
		return;
	}

	// ((A - B) x C >> 7) + D
	if (a == GSBlendColor::Zero)
		pxor(cv, cv);
	else if (a == GSBlendColor::Destination)
		movdqa(cv, cd);
	if (b == GSBlendColor::Source)
		psubw(cv, cs);
	else if (b == GSBlendColor::Destination)
		psubw(cv, cd);

	// The destination alpha of a 24-bit frame is 1.0.
	if (!(c == GSBlendAlpha::Destination && sel.fpsm == 1))
	{
		if (first)
		{
			if (c == GSBlendAlpha::Fixed)
			{
				EmitBroadcastWord(factor, ptr[r12 + GS_GLOBAL(alpha_fix)]);
			}
			else
			{
				// The alpha word in both words of each pixel, x 128.
				pshuflw(factor, c == GSBlendAlpha::Source ? m_ga : m_temp1, 0xF5);
				pshufhw(factor, factor, 0xF5);
				psllw(factor, 7);
			}
		}
		psllw(cv, 2);
		pmulhw(cv, factor);
	}

	if (d == GSBlendColor::Destination)
		paddw(cv, cd);
	else if (d == GSBlendColor::Source)
		paddw(cv, cs);
}

void GSDrawScanlineCodeGenerator::EmitFrameWrite()
{
	const GSDrawScanlineSelector sel = m_sel;
	if (!sel.fwrite)
		return;
	const Xmm& scratch = m_testMask;

	if (sel.dthe && sel.fpsm == 2)
	{
		// Row y mod 4 of the pattern: eight words for rb, then eight for ga.
		mov(eax, dword[rsp]);
		and_(eax, 3);
		shl(eax, 5);
		add(rax, ptr[r12 + GS_GLOBAL(dither_table)]);
		EmitBroadcast128(scratch, ptr[rax]);
		paddw(m_rb, scratch);
		EmitBroadcast128(scratch, ptr[rax + 16]);
		paddw(m_ga, scratch);
	}

	if (!sel.cclamp)
	{
		// Channels wrap modulo 256 instead of saturating.
		pcmpeqd(scratch, scratch);
		psrlw(scratch, 8);
		pand(m_rb, scratch);
		pand(m_ga, scratch);
	}

	// RGBA8, saturating.
	punpckhwd(scratch, m_rb, m_ga);
	punpcklwd(m_rb, m_ga);
	packuswb(m_rb, scratch);

	if (sel.fba && sel.fpsm != 1)
	{
		pcmpeqd(scratch, scratch);
		pslld(scratch, 31);
		por(m_rb, scratch);
	}

	if (sel.fpsm == 2)
	{
		// 1-5-5-5: ((c & 0x00F800F8) >> 3 | >> 9) | ((c & 0x8000F800) >> 6 | >> 16).
		mov(eax, 0x00F800F8);
		movd(Low(m_temp0), eax);
		EmitBroadcastDwordFromLow(m_temp0);
		mov(eax, 0x8000F800);
		movd(Low(m_temp1), eax);
		EmitBroadcastDwordFromLow(m_temp1);
		pand(m_temp0, m_rb);
		pand(m_temp1, m_rb);
		psrld(m_rb, m_temp0, 9);
		psrld(m_temp0, 3);
		psrld(m_ga, m_temp1, 16);
		psrld(m_temp1, 6);
		por(m_temp0, m_temp1);
		por(m_rb, m_ga);
		por(m_rb, m_temp0);
	}

	if (sel.rfb)
	{
		// Masked bits keep the destination.
		pand(m_destination, m_frameMask);
		pandn(m_frameMask, m_rb);
		por(m_rb, m_destination, m_frameMask);
	}

	const bool fast = sel.rfb ? sel.fpsm < 2 : (sel.fpsm == 0 && sel.notest);
	EmitPixelWrite(m_rb, rbx, fast, static_cast<uint32_t>(sel.fpsm), false);
}

void GSDrawScanlineCodeGenerator::EmitStep()
{
	const GSDrawScanlineSelector sel = m_sel;
	const bool sprite = sel.prim == GSPrimClass::Sprite;

	sub(ecx, m_step);
	add(rdi, 2 * m_step); // a column entry per four pixels

	if (sel.zb && !sprite && !sel.zequal)
	{
		EmitBroadcastDouble(m_depthLow, ptr[r10 + GS_STEP(z)]);
		addpd(m_depthHigh, m_depthLow);
		addpd(m_depthLow, ptr[r10 + GS_LOCAL(saved_depth)]);
		movaps(ptr[r10 + GS_LOCAL(saved_depth)], m_depthLow);
	}

	if (sel.fwrite && sel.fge && !sprite)
	{
		EmitBroadcastWord(m_temp0, ptr[r10 + GS_STEP(fog)]);
		paddw(m_fog, m_temp0);
	}

	if (sel.fb && sel.tfx != GSTextureFunction::None)
	{
		if (sel.fst)
		{
			EmitBroadcast128(m_temp0, ptr[r10 + GS_STEP(stq)]);
			pshufd(m_temp1, m_temp0, 0x00);
			paddd(m_s, m_temp1);
			// A sprite's v is the same along the span.
			if (!(sprite && !m_mipmap))
			{
				pshufd(m_temp1, m_temp0, 0x55);
				paddd(m_t, m_temp1);
			}
		}
		else
		{
			EmitBroadcast128(m_temp1, ptr[r10 + GS_STEP(stq)]);
			EmitShuffleFloats(Vec(2), m_temp1, 0x00);
			EmitShuffleFloats(Vec(3), m_temp1, 0x55);
			EmitShuffleFloats(m_temp1, m_temp1, 0xAA);
			addps(m_s, Vec(2));
			addps(m_t, Vec(3));
			addps(m_q, m_temp1);
		}
	}

	if (sel.fb && !(sel.tfx == GSTextureFunction::Decal && sel.tcc))
	{
		if (sel.iip)
		{
			// rb and ga steps together; colours never go negative.
			if (m_wide)
				vpbroadcastq(m_temp0, ptr[r10 + GS_STEP(rb)]);
			else
				movq(m_temp0, ptr[r10 + GS_STEP(rb)]);
			pshufd(m_rb, m_temp0, 0x00);
			pshufd(m_ga, m_temp0, 0x55);
			paddw(m_vertexRb, m_rb);
			paddw(m_vertexGa, m_ga);
			pxor(m_temp0, m_temp0);
			pmaxsw(m_vertexRb, m_temp0);
			pmaxsw(m_vertexGa, m_temp0);
		}
		movdqa(m_rb, m_vertexRb);
		movdqa(m_ga, m_vertexGa);
	}

	if (!sel.notest)
		EmitTestMaskLoad();
}

void GSDrawScanlineCodeGenerator::EmitTestMaskLoad()
{
	// The window max(0, -ecx) bytes into the table rejects the lanes past the end of the span.
	xor_(r8d, r8d);
	mov(eax, ecx);
	neg(eax);
	cmovs(eax, r8d);
	if (m_wide)
	{
		pmovsxbd(m_testMask, ptr[rax + r14]);
	}
	else
	{
		shl(eax, 4);
		movdqa(m_testMask, ptr[r14 + rax + static_cast<int>(offsetof(GSDrawScanlineConstants, tail_masks))]);
	}
}

void GSDrawScanlineCodeGenerator::EmitBroadcast128(const Xmm& d, const Address& m)
{
	if (m_wide)
		vbroadcasti128(Wide(d), m);
	else
		movdqu(d, m);
}

void GSDrawScanlineCodeGenerator::EmitBroadcastDword(const Xmm& d, const Address& m)
{
	if (m_wide)
	{
		vpbroadcastd(d, m);
	}
	else
	{
		movd(Low(d), m);
		pshufd(d, d, 0);
	}
}

void GSDrawScanlineCodeGenerator::EmitBroadcastDwordFromLow(const Xmm& d)
{
	if (m_wide)
		vpbroadcastd(d, Low(d));
	else
		pshufd(d, d, 0);
}

void GSDrawScanlineCodeGenerator::EmitBroadcastWord(const Xmm& d, const Address& m)
{
	if (m_wide)
	{
		vpbroadcastw(d, m);
	}
	else
	{
		movd(d, m);
		pshuflw(d, d, 0);
		pshufd(d, d, 0);
	}
}

void GSDrawScanlineCodeGenerator::EmitBroadcastDouble(const Xmm& d, const Address& m)
{
	if (m_wide)
		vbroadcastsd(Wide(d), m);
	else
		movddup(d, m);
}

void GSDrawScanlineCodeGenerator::EmitShuffleFloats(const Xmm& d, const Xmm& s, uint8_t shuffle)
{
	if (m_wide)
		vshufps(d, s, s, shuffle);
	else
		pshufd(d, s, shuffle);
}

void GSDrawScanlineCodeGenerator::EmitJoinHalves(const Xmm& d, const Xmm& hi)
{
	if (m_wide)
		vinserti128(Wide(d), Wide(d), Low(hi), 1);
	else
		punpcklqdq(d, hi);
}

void GSDrawScanlineCodeGenerator::EmitBlendWords(const Xmm& c, const Xmm& t, const Xmm& mask)
{
	if (useAVX)
		vpblendvb(c, c, t, mask);
	else
		BlendByMask(c, t, mask);
}

void GSDrawScanlineCodeGenerator::EmitLaneLevelShifts(const Xmm& u, const Xmm& v)
{
	// Shifts by a register count saturate as the per-lane shifts of the reference do (sign fill,
	// zero), whatever the level.
	const Xmm count = Vec(2), bound = Vec(3), source = Vec(4), shifted = Vec(6);
	const int boundSlots[2] = {BoundMinSlot, BoundMaxSlot};
	const int bounds[2] = {GS_GLOBAL(uv_min), GS_GLOBAL(uv_max)};
	Xbyak::Label mixed, done;

	// Most groups have one level in all four lanes: one count for every lane then.
	movdqu(count, ptr[rsp + LevelSlot]);
	pshufd(source, count, 0);
	pcmpeqd(count, count, source);
	pmovmskb(eax, count);
	cmp(eax, 0xFFFF);
	jne(mixed, T_NEAR);
	movd(count, ptr[rsp + LevelSlot]);
	psrad(u, count);
	psrad(v, count);
	for (int k = 0; k < 2; k++)
	{
		movdqu(bound, ptr[r12 + bounds[k]]);
		psrlw(bound, count);
		movdqu(ptr[rsp + boundSlots[k]], bound);
	}
	jmp(done, T_NEAR);

	// Levels that differ: each lane's count shifts a copy of the whole register and the lane's
	// part of it is blended in (its 32-bit lane of u and v; its u word i and v word i + 4 of the
	// packed 16-bit bounds).
	L(mixed);
	const auto shiftLanes = [&](const Xmm& d, const Xmm& from, bool words) {
		for (int i = 0; i < 4; i++)
		{
			movd(count, ptr[rsp + LevelSlot + 4 * i]);
			const Xmm& to = i == 0 ? d : shifted;
			if (words)
				psrlw(to, from, count);
			else
				psrad(to, from, count);
			if (i > 0)
				pblendw(d, d, shifted, static_cast<uint8_t>(words ? 0x11 << i : 0x3 << (2 * i)));
		}
	};
	movdqa(source, u);
	shiftLanes(u, source, false);
	movdqa(source, v);
	shiftLanes(v, source, false);
	for (int k = 0; k < 2; k++)
	{
		movdqu(source, ptr[r12 + bounds[k]]);
		shiftLanes(bound, source, true);
		movdqu(ptr[rsp + boundSlots[k]], bound);
	}
	L(done);
}

void GSDrawScanlineCodeGenerator::EmitPixelRead(const Xmm& dst, const Xmm& temp, const Reg64& address)
{
	// Pixels 0-1, 2-3, 4-5 and 6-7 are four 8-byte words 16 bytes apart.
	movq(Low(dst), ptr[r9 + address * 2]);
	movhps(Low(dst), ptr[r9 + address * 2 + 16]);
	if (!m_wide)
		return;
	movq(Low(temp), ptr[r9 + address * 2 + 32]);
	movhps(Low(temp), ptr[r9 + address * 2 + 48]);
	vinserti128(Wide(dst), Wide(dst), Low(temp), 1);
}

void GSDrawScanlineCodeGenerator::EmitPixelWrite(const Xmm& src, const Reg64& address, bool fast, uint32_t psm, bool depth)
{
	const int shift = depth ? 8 : 0;
	const Xmm half = Low(src);

	if (fast)
	{
		static constexpr uint32_t PairBits[4] = {0xF, 0xF0, 0xF0000, 0xF00000};
		for (int pair = 0; pair < m_step / 2; pair++)
		{
			if (pair == 2)
				vextracti128(half, Wide(src), 1);
			if (!m_sel.notest)
			{
				test(edx, PairBits[pair] << shift);
				je("@f");
			}
			const Address word = ptr[r9 + address * 2 + 16 * pair];
			if (pair % 2 == 0)
				movq(word, half);
			else
				movhps(word, half);
			if (!m_sel.notest)
				L("@@");
		}
		return;
	}

	if (!depth && psm == 0 && DiscardsFramePixels())
	{
		// A store for every pixel, those not written into the discard slot: no branch to
		// mispredict along the edges of a primitive.
		for (int i = 0; i < m_step; i++)
		{
			if (i == 4)
				vextracti128(half, Wide(src), 1);
			test(edx, i < 4 ? 3u << (2 * i) : 0x30000u << (2 * (i - 4)));
			lea(rax, ptr[r9 + address * 2 + PixelByteOffset(i)]);
			cmovz(rax, ptr[rsp + DiscardSlot]);
			EmitOnePixelWrite(half, rax, i, i & 3, psm, true);
		}
		return;
	}

	for (int i = 0; i < m_step; i++)
	{
		if (i == 4)
			vextracti128(half, Wide(src), 1);
		if (!m_sel.notest)
		{
			const uint32_t bits = i < 4 ? 3u << (2 * i) : 0x30000u << (2 * (i - 4));
			test(edx, bits << shift);
			je("@f");
		}
		EmitOnePixelWrite(half, address, i, i & 3, psm);
		if (!m_sel.notest)
			L("@@");
	}
}

void GSDrawScanlineCodeGenerator::EmitOnePixelWrite(const Xmm& half, const Reg64& address, int pixel, int lane, uint32_t psm,
	bool direct)
{
	const Address at = direct ? ptr[address] : ptr[r9 + address * 2 + PixelByteOffset(pixel)];
	switch (psm)
	{
		case 0:
			if (lane == 0)
				movd(at, half);
			else
				pextrd(at, half, static_cast<uint8_t>(lane));
			break;
		case 1:
			// The low 24 bits under the stored top byte.
			if (lane == 0)
				movd(eax, half);
			else
				pextrd(eax, half, static_cast<uint8_t>(lane));
			xor_(eax, at);
			and_(eax, 0xFFFFFF);
			xor_(at, eax);
			break;
		case 2:
			if (lane == 0)
				movd(eax, half);
			else
				pextrw(eax, half, static_cast<uint8_t>(2 * lane));
			mov(word[r9 + address * 2 + PixelByteOffset(pixel)], ax);
			break;
		default:
			break;
	}
}
