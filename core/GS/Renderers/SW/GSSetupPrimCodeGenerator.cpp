#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <type_traits>

namespace
{
	static_assert(std::is_standard_layout_v<GSScanlineLocalData> && std::is_standard_layout_v<GSVertexSW>);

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

GSSetupPrimCodeGenerator::GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t capacity, const HostCpuFeatures& cpu,
	int stepPixels)
	: GSNewCodeGenerator(code, capacity, cpu)
	, m_step(stepPixels == 8 ? 8 : 4)
	, m_wide(m_step == 8)
{
	m_sel.key = key & GSDrawScanlineSelector::SetupKeyMask;
	const bool frame = m_sel.fb != 0;
	m_enableDepth = m_sel.zb != 0;
	m_enableFog = m_sel.fge && frame;
	m_enableTexture = frame && m_sel.tfx != GSTextureFunction::None;
	m_enableColor = frame && !(m_sel.tfx == GSTextureFunction::Decal && m_sel.tcc);
	m_records = m_sel.notest ? 1 : m_step;
}

GSSetupPrimCodeGenerator::~GSSetupPrimCodeGenerator() = default;

void GSSetupPrimCodeGenerator::Generate()
{
	const bool sprite = m_sel.prim == GSPrimClass::Sprite;
	const bool needConstants =
		((m_enableDepth || m_enableFog) && !sprite) || m_enableTexture || (m_enableColor && m_sel.iip);

	// xmm6 up: the lane multipliers of records 2 up and the colour part's extra register.
	const int saved = m_sel.notest ? 1 : (needConstants && m_wide) ? 7 : 3;
	const int frame = 8 + 16 * saved;
	sub(rsp, frame);
	for (int i = 0; i < saved; i++)
		movdqa(ptr[rsp + 16 * i], Xmm(6 + i));

	if (needConstants)
	{
		// The step width, then the lanes' multipliers i - k: the elements from 8 - k on.
		LoadAddress(rax, LaneStepConstants);
		BroadcastFloat(Vec(3), ptr[rax + (m_wide ? 0 : 4 * 12)]);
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

	// Eight-pixel code: 256-bit integer instructions need AVX2. Four-pixel code without AVX ends
	// without VZEROUPPER, which such a processor does not have.
	if (m_wide)
		requireAVX2();
	if (m_wide || useAVX)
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
		BroadcastFloat(Vec(0), ptr[r8 + VertexT + 12]);
		// The step rounds (the processor's mode), the lanes truncate.
		mulps(xmm1, xmm0, xmm3);
		cvtps2dq(xmm1, xmm1);
		movd(ptr[r9 + Step(offsetof(StepRecord, fog))], xmm1);
		for (int k = 0; k < m_records; k++)
		{
			mulps(Vec(1), Vec(0), Multipliers(k));
			cvttps2dq(Vec(1), Vec(1));
			// The low 16 bits in both halves of each lane.
			pshuflw(Vec(1), Vec(1), 0xA0);
			pshufhw(Vec(1), Vec(1), 0xA0);
			movdqa(ptr[r9 + LeadIn(k, offsetof(LeadInRecord, fog))], Vec(1));
		}
	}

	if (m_enableDepth)
	{
		// The step in double precision, the lanes in single.
		movsd(xmm0, ptr[r8 + VertexP + 8]);
		if (useAVX)
		{
			vcvtss2sd(xmm1, xmm3, xmm3);
			vmulsd(xmm1, xmm0, xmm1);
		}
		else
		{
			Xbyak::CodeGenerator::cvtss2sd(xmm1, xmm3);
			Xbyak::CodeGenerator::mulsd(xmm1, xmm0); // a product of two numbers: the order is free
		}
		movsd(ptr[r9 + Step(offsetof(StepRecord, z))], xmm1);
		cvtsd2ss(xmm0, xmm0);
		BroadcastLowFloat(Vec(0));
		for (int k = 0; k < m_records; k++)
		{
			mulps(Vec(1), Vec(0), Multipliers(k));
			movaps(ptr[r9 + LeadIn(k, offsetof(LeadInRecord, z))], Vec(1));
		}
	}
}

void GSSetupPrimCodeGenerator::Texture()
{
	// s, t, q and fog in both halves.
	Load128(Vec(0), ptr[r8 + VertexT]);
	mulps(xmm1, xmm0, xmm3);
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
		ShuffleFloats(Vec(1), Vec(0), Components[c].shuffle);
		for (int k = 0; k < m_records; k++)
		{
			mulps(Vec(2), Vec(1), Multipliers(k));
			if (m_sel.fst)
				cvttps2dq(Vec(2), Vec(2));
			movaps(ptr[r9 + LeadIn(k, Components[c].field)], Vec(2));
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
		if (m_wide)
			vpbroadcastd(ymm1, xmm0);
		else
			pshufd(xmm1, xmm0, 0x00);
		movdqa(ptr[r9 + static_cast<int>(offsetof(GSScanlineLocalData, flat_rb))], Vec(1));
		pshufd(xmm0, xmm0, 0xAA);
		if (m_wide)
			vpbroadcastd(ymm1, xmm0);
		else
			movdqa(xmm1, xmm0);
		movdqa(ptr[r9 + static_cast<int>(offsetof(GSScanlineLocalData, flat_ga))], Vec(1));
		return;
	}

	// (r, g, b, a) in both halves.
	Load128(Vec(0), ptr[r8 + VertexC]);

	// The step: the truncated words r, b, g, a as the 64-bit pair of rb and ga.
	mulps(xmm1, xmm0, xmm3);
	cvttps2dq(xmm1, xmm1);
	pshufd(xmm1, xmm1, 0xD8);
	pshuflw(xmm1, xmm1, 0x08);
	pshufhw(xmm1, xmm1, 0x08);
	pshufd(xmm1, xmm1, 0x08);
	movq(ptr[r9 + Step(offsetof(StepRecord, rb))], xmm1);

	// Each lane's low channel in the low word, its high channel in the high word. ymm3 is free
	// once the step is written.
	const Xmm extra = Vec(m_sel.notest ? 6 : m_wide ? 12 : 8);
	struct Pair
	{
		uint8_t low;
		uint8_t high;
		size_t field;
	};
	static constexpr Pair Pairs[2] = {{0x00, 0xAA, offsetof(LeadInRecord, rb)}, {0x55, 0xFF, offsetof(LeadInRecord, ga)}};
	for (const Pair& pair : Pairs)
	{
		ShuffleFloats(Vec(1), Vec(0), pair.low);
		ShuffleFloats(Vec(3), Vec(0), pair.high);
		for (int k = 0; k < m_records; k++)
		{
			mulps(Vec(2), Vec(1), Multipliers(k));
			cvttps2dq(Vec(2), Vec(2));
			mulps(extra, Vec(3), Multipliers(k));
			cvttps2dq(extra, extra);
			pslld(extra, extra, 16);
			pblendw(Vec(2), Vec(2), extra, 0xAA);
			movdqa(ptr[r9 + LeadIn(k, pair.field)], Vec(2));
		}
	}
}

void GSSetupPrimCodeGenerator::BroadcastLowFloat(const Xmm& d)
{
	// The register form of VBROADCASTSS is an AVX2 instruction.
	if (m_wide)
		vbroadcastss(d, Xmm(d.getIdx()));
	else
		pshufd(d, d, 0);
}

void GSSetupPrimCodeGenerator::Load128(const Xmm& d, const Address& m)
{
	if (m_wide)
		vbroadcastf128(Ymm(d.getIdx()), m);
	else
		movaps(d, m);
}

void GSSetupPrimCodeGenerator::ShuffleFloats(const Xmm& d, const Xmm& s, uint8_t shuffle)
{
	if (m_wide)
		vshufps(d, s, s, shuffle);
	else
		pshufd(d, s, shuffle);
}
