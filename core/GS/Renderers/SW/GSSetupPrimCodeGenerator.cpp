#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <type_traits>

namespace
{
	static_assert(std::is_standard_layout_v<GSScanlineLocalData> && std::is_standard_layout_v<GSVertexSW>);

	constexpr int LaneRecords = 8;

	// Displacements into the local record (r9) and the vertices (rax, r8).
	constexpr int LeadIn(int k, size_t field)
	{
		return static_cast<int>(offsetof(GSScanlineLocalData, lane_offsets) + sizeof(GSScanlineLocalData::LaneOffsets) * k + field);
	}
	constexpr int Step(size_t field)
	{
		return static_cast<int>(offsetof(GSScanlineLocalData, step) + field);
	}
	using LeadInRecord = GSScanlineLocalData::LaneOffsets;
	using StepRecord = GSScanlineLocalData::Step;
	constexpr int VertexP = static_cast<int>(offsetof(GSVertexSW, p));
	constexpr int VertexT = static_cast<int>(offsetof(GSVertexSW, t));
	constexpr int VertexC = static_cast<int>(offsetof(GSVertexSW, c));
	static_assert(sizeof(GSVertexSW) == 64, "the last vertex is found by a shift of 6");
} // namespace

alignas(32) const float GSSetupPrimCodeGenerator::LaneStepConstants[16] = {
	8.0f, -7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};

GSSetupPrimCodeGenerator::GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t capacity, const HostCpuFeatures& cpu)
	: GSNewCodeGenerator(code, capacity, cpu)
{
	m_sel.key = key & GSDrawScanlineSelector::SetupKeyMask;
	const bool frame = m_sel.fb != 0;
	m_enableDepth = m_sel.zb != 0;
	m_enableFog = m_sel.fge && frame;
	m_enableTexture = frame && m_sel.tfx != GSTextureFunction::None;
	m_enableColor = frame && !(m_sel.tfx == GSTextureFunction::Decal && m_sel.tcc);
	m_records = m_sel.notest ? 1 : LaneRecords;
}

GSSetupPrimCodeGenerator::~GSSetupPrimCodeGenerator() = default;

void GSSetupPrimCodeGenerator::Generate()
{
	const bool sprite = m_sel.prim == GSPrimClass::Sprite;
	const bool needConstants =
		((m_enableDepth || m_enableFog) && !sprite) || m_enableTexture || (m_enableColor && m_sel.iip);

	// xmm6 up: the lane multipliers of records 1 to 7 and the colour part's extra register.
	const int saved = m_sel.notest ? 1 : needConstants ? 7 : 3;
	const int frame = 8 + 16 * saved;
	sub(rsp, frame);
	for (int i = 0; i < saved; i++)
		movdqa(ptr[rsp + 16 * i], Xmm(6 + i));

	if (needConstants)
	{
		LoadAddress(rax, LaneStepConstants);
		vbroadcastss(ymm3, ptr[rax]);
		for (int k = 0; k < m_records; k++)
			movups(Multipliers(k), ptr[rax + 4 * (8 - k)]);
	}

	if (m_enableDepth || m_enableFog)
		Depth();
	if (m_enableTexture)
		Texture();
	if (m_enableColor)
		Color();

	for (int i = 0; i < saved; i++)
		movdqa(Xmm(6 + i), ptr[rsp + 16 * i]);
	add(rsp, frame);

	// Eight-pixel code: 256-bit integer instructions need AVX2.
	requireAVX2();
	vzeroupper();
	ret();
}

void GSSetupPrimCodeGenerator::LoadLastVertex()
{
	static constexpr int LastVertex[4] = {0, 1, 2, 1};
	movzx(eax, word[rdx + 2 * LastVertex[m_sel.prim]]);
	shl(eax, 6);
	add(rax, rcx);
}

void GSSetupPrimCodeGenerator::Depth()
{
	if (m_sel.prim == GSPrimClass::Sprite)
	{
		LoadLastVertex();
		if (m_enableFog)
		{
			movss(xmm0, ptr[rax + VertexP + 12]);
			cvttps2dq(xmm0, xmm0);
			movd(ptr[r9 + static_cast<int>(offsetof(GSScanlineLocalData, sprite_fog))], xmm0);
		}
		if (m_enableDepth)
		{
			// The depth's integer bits, as the converter stored them.
			mov(r10d, dword[rax + VertexT + 12]);
			mov(dword[r9 + static_cast<int>(offsetof(GSScanlineLocalData, sprite_z))], r10d);
		}
		return;
	}

	if (m_enableFog)
	{
		vbroadcastss(ymm0, ptr[r8 + VertexT + 12]);
		// The step rounds (the processor's mode), the lanes truncate.
		vmulps(xmm1, xmm0, xmm3);
		cvtps2dq(xmm1, xmm1);
		movd(ptr[r9 + Step(offsetof(StepRecord, fog))], xmm1);
		for (int k = 0; k < m_records; k++)
		{
			vmulps(ymm1, ymm0, Multipliers(k));
			cvttps2dq(ymm1, ymm1);
			// The low 16 bits in both halves of each lane.
			pshuflw(ymm1, ymm1, 0xA0);
			pshufhw(ymm1, ymm1, 0xA0);
			movdqa(ptr[r9 + LeadIn(k, offsetof(LeadInRecord, fog))], ymm1);
		}
	}

	if (m_enableDepth)
	{
		// The step in double precision, the lanes in single.
		movsd(xmm0, ptr[r8 + VertexP + 8]);
		vcvtss2sd(xmm1, xmm3, xmm3);
		vmulsd(xmm1, xmm0, xmm1);
		movsd(ptr[r9 + Step(offsetof(StepRecord, z))], xmm1);
		cvtsd2ss(xmm0, xmm0);
		vbroadcastss(ymm0, xmm0);
		for (int k = 0; k < m_records; k++)
		{
			vmulps(ymm1, ymm0, Multipliers(k));
			movaps(ptr[r9 + LeadIn(k, offsetof(LeadInRecord, z))], ymm1);
		}
	}
}

void GSSetupPrimCodeGenerator::Texture()
{
	// s, t, q and fog in both halves.
	vbroadcastf128(ymm0, ptr[r8 + VertexT]);
	vmulps(xmm1, xmm0, xmm3);
	if (m_sel.fst)
		cvttps2dq(xmm1, xmm1);
	movaps(ptr[r9 + Step(offsetof(StepRecord, stq))], xmm1);

	struct Component
	{
		uint8_t shuffle;
		size_t field;
	};
	static constexpr Component Components[3] = {{0x00, offsetof(LeadInRecord, s)}, {0x55, offsetof(LeadInRecord, t)}, {0xAA, offsetof(LeadInRecord, q)}};
	const int components = m_sel.fst ? 2 : 3; // with fst, q is neither computed nor written
	for (int c = 0; c < components; c++)
	{
		vshufps(ymm1, ymm0, ymm0, Components[c].shuffle);
		for (int k = 0; k < m_records; k++)
		{
			vmulps(ymm2, ymm1, Multipliers(k));
			if (m_sel.fst)
				cvttps2dq(ymm2, ymm2);
			movaps(ptr[r9 + LeadIn(k, Components[c].field)], ymm2);
		}
	}
}

void GSSetupPrimCodeGenerator::Color()
{
	if (!m_sel.iip)
	{
		// The flat colour of the last vertex, as (r, b) and (g, a) pairs.
		LoadLastVertex();
		cvttps2dq(xmm0, ptr[rax + VertexC]);
		pshufd(xmm1, xmm0, 0x4E);
		punpcklwd(xmm0, xmm0, xmm1);
		// Untextured, the colour is in plain 8-bit units; with a texture function it stays in
		// units of 1/128.
		if (m_sel.tfx == GSTextureFunction::None)
			psrlw(xmm0, 7);
		vpbroadcastd(ymm1, xmm0);
		movdqa(ptr[r9 + static_cast<int>(offsetof(GSScanlineLocalData, flat_rb))], ymm1);
		pshufd(xmm0, xmm0, 0xAA);
		vpbroadcastd(ymm1, xmm0);
		movdqa(ptr[r9 + static_cast<int>(offsetof(GSScanlineLocalData, flat_ga))], ymm1);
		return;
	}

	// (r, g, b, a) in both halves.
	vbroadcastf128(ymm0, ptr[r8 + VertexC]);

	// The step: the truncated words r, b, g, a as the 64-bit pair of rb and ga.
	vmulps(xmm1, xmm0, xmm3);
	cvttps2dq(xmm1, xmm1);
	pshufd(xmm1, xmm1, 0xD8);
	pshuflw(xmm1, xmm1, 0x08);
	pshufhw(xmm1, xmm1, 0x08);
	pshufd(xmm1, xmm1, 0x08);
	movq(ptr[r9 + Step(offsetof(StepRecord, rb))], xmm1);

	// Each lane's low channel in the low word, its high channel in the high word. ymm3 is free
	// once the step is written.
	const Ymm extra = m_sel.notest ? ymm6 : ymm12;
	struct Pair
	{
		uint8_t low;
		uint8_t high;
		size_t field;
	};
	static constexpr Pair Pairs[2] = {{0x00, 0xAA, offsetof(LeadInRecord, rb)}, {0x55, 0xFF, offsetof(LeadInRecord, ga)}};
	for (const Pair& pair : Pairs)
	{
		vshufps(ymm1, ymm0, ymm0, pair.low);
		vshufps(ymm3, ymm0, ymm0, pair.high);
		for (int k = 0; k < m_records; k++)
		{
			vmulps(ymm2, ymm1, Multipliers(k));
			cvttps2dq(ymm2, ymm2);
			vmulps(extra, ymm3, Multipliers(k));
			cvttps2dq(extra, extra);
			vpslld(extra, extra, 16);
			pblendw(ymm2, ymm2, extra, 0xAA);
			movdqa(ptr[r9 + LeadIn(k, pair.field)], ymm2);
		}
	}
}
