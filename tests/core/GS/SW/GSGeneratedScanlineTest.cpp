// Generated code against the reference of the same level: every setup key on random primitives,
// random untextured and textured (mipmapped too) selectors on random spans, with every
// callee-saved register checked after every call (GSGeneratedLevel). Eight-pixel code at AVX2;
// four-pixel code at SSE4 and AVX, for an SSE4.1-only feature record, for this machine's record
// and for an AVX-only one.
#include "GSGeneratedLevel.h"
#include "GSScanlineHarness.h"

#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// One level's generated code for the flags of one feature record.
	struct GeneratedConfig
	{
		const char* name;
		VectorIsa level;
		HostCpuFeatures cpu;
	};

	// Whether the level of detail is fused: generated code with the record's flags, the reference
	// with this process's (four-pixel code fuses only with AVX).
	bool Fuses(VectorIsa level, const HostCpuFeatures& cpu)
	{
		return cpu.hasFMA && (level == VectorIsa::AVX2 || cpu.vectorIsa >= VectorIsa::AVX);
	}

	std::vector<GeneratedConfig> GeneratedConfigs()
	{
		const HostCpuFeatures host = GetHostCpuFeatures();
		HostCpuFeatures sse4 = host;
		sse4.vectorIsa = VectorIsa::SSE4;
		HostCpuFeatures avx = host;
		avx.vectorIsa = VectorIsa::AVX;
		return {{"AVX2", VectorIsa::AVX2, GSCodeGenerators::FeaturesFor(VectorIsa::AVX2)}, {"SSE4_SSE41Only", VectorIsa::SSE4, sse4},
			{"SSE4_ThisMachine", VectorIsa::SSE4, host}, {"AVX_AvxOnly", VectorIsa::AVX, avx}};
	}

	class GSGeneratedScanlineTest : public testing::TestWithParam<GeneratedConfig>
	{
	protected:
		void SetUp() override
		{
			const GeneratedConfig& c = GetParam();
			m_reference = FindScanlineLevel(c.level);
			if (!m_reference)
				GTEST_SKIP() << "this processor does not run the level's functions";
			if (c.level == VectorIsa::AVX2 && GetHostCpuFeatures().vectorIsa < VectorIsa::AVX2)
				GTEST_SKIP() << "the environment lowered this process below AVX2";
		}

		const GSScanlineLevel& reference() const { return *m_reference; }
		const HostCpuFeatures& cpu() const { return GetParam().cpu; }
		VectorIsa level() const { return GetParam().level; }
		// The reference follows this process's flags: where the record decides otherwise, draws
		// whose level of detail is computed per pixel may differ in its last bit. The test entries
		// run under OVERRIDE_VECTOR_ISA=sse4 cover them for the SSE4.1-only record.
		bool SameFusion() const { return Fuses(level(), cpu()) == Fuses(level(), GetHostCpuFeatures()); }

	private:
		const GSScanlineLevel* m_reference = nullptr;
	};

	// The setup keys a draw can have: notest only on sprites without per-pixel tests, zequal only
	// on other primitives with depth, texture and colour fields only with frame access.
	std::vector<uint64_t> ReachableSetupKeys()
	{
		std::vector<uint64_t> keys;
		for (uint32_t bits = 0; bits < (1u << 10); bits++)
		{
			for (uint32_t prim = 0; prim < 4; prim++)
			{
				for (uint32_t tfx = 0; tfx <= GSTextureFunction::None; tfx++)
				{
					GSDrawScanlineSelector sel;
					sel.key = 0;
					sel.prim = prim;
					sel.tfx = tfx;
					sel.iip = bits & 1;
					sel.tcc = (bits >> 1) & 1;
					sel.fst = (bits >> 2) & 1;
					sel.fge = (bits >> 3) & 1;
					sel.fwrite = (bits >> 4) & 1;
					sel.ftest = (bits >> 5) & 1;
					sel.zw = (bits >> 6) & 1;
					sel.ztest = (bits >> 7) & 1;
					sel.notest = (bits >> 8) & 1;
					sel.zequal = (bits >> 9) & 1;
					const bool sprite = prim == GSPrimClass::Sprite;
					if (sel.notest && (!sprite || sel.ftest || sel.ztest))
						continue;
					if (sel.zequal && (sprite || !sel.zb))
						continue;
					if (!sel.fb && (sel.iip || sel.fge || tfx != GSTextureFunction::None))
						continue;
					if (tfx == GSTextureFunction::None && (sel.tcc || sel.fst))
						continue;
					for (uint32_t zoverflow = 0; zoverflow <= (sel.zb ? 1u : 0u); zoverflow++)
					{
						sel.zoverflow = zoverflow;
						keys.push_back(sel.key);
					}
				}
			}
		}
		return keys;
	}

	float RandomFloat(std::mt19937& rng, float lo, float hi, bool hostile)
	{
		if (hostile && rng() % 8 == 0)
		{
			static constexpr float Values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
				-std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f, 3.0e9f, 1e-40f};
			return Values[rng() % std::size(Values)];
		}
		return lo + (hi - lo) * static_cast<float>(rng() % 1000000) / 1000000.0f;
	}

	// The fields of the selectors a random run met, so that a run that misses a case fails.
	class SelectorCoverage
	{
	public:
		void Add(GSDrawScanlineSelector sel)
		{
			Mark("fpsm", sel.fpsm);
			Mark("zpsm", sel.zpsm);
			Mark("prim", sel.prim);
			Mark("atst", sel.atst);
			Mark("afail", sel.afail);
			Mark("blend_a", sel.blend_a);
			Mark("blend_b", sel.blend_b);
			Mark("blend_c", sel.blend_c);
			Mark("blend_d", sel.blend_d);
			if (sel.zb)
			{
				Mark("ztst", sel.ztst);
				Mark("zoverflow", sel.zoverflow);
				Mark("zclamp", sel.zclamp);
				Mark("zequal", sel.zequal);
			}
			if (sel.fb)
			{
				Mark("iip", sel.iip);
				Mark("fge", sel.fge);
				Mark("date", sel.date);
				Mark("rfb", sel.rfb);
				Mark("fba", sel.fba);
				Mark("cclamp", sel.cclamp);
				Mark("dthe", sel.dthe);
				Mark("abe", sel.abe);
				Mark("aa1", sel.aa1);
			}
			if (sel.date)
				Mark("datm", sel.datm);
			if (sel.abe || sel.aa1)
				Mark("pabe", sel.pabe);
			if (sel.aa1)
				Mark("edge", sel.edge);
			Mark("notest", sel.notest);
		}

		void ExpectComplete() const
		{
			const std::pair<const char*, uint32_t> expected[] = {{"fpsm", 4}, {"zpsm", 4}, {"prim", 4}, {"atst", 8}, {"afail", 4},
				{"blend_a", 4}, {"blend_b", 4}, {"blend_c", 4}, {"blend_d", 4}, {"ztst", 4}, {"zoverflow", 2}, {"zclamp", 2},
				{"zequal", 2}, {"iip", 2}, {"fge", 2}, {"date", 2}, {"rfb", 2}, {"fba", 2}, {"cclamp", 2}, {"dthe", 2}, {"abe", 2},
				{"aa1", 2}, {"datm", 2}, {"pabe", 2}, {"edge", 2}, {"notest", 2}};
			for (const auto& [name, values] : expected)
			{
				const auto it = m_seen.find(name);
				for (uint32_t v = 0; v < values; v++)
				{
					// ztst 0 (never) is not a selector value: a draw that never passes is dropped.
					if (std::string(name) == "ztst" && v == 0)
						continue;
					EXPECT_TRUE(it != m_seen.end() && it->second.test(v)) << name << " = " << v << " never drawn";
				}
			}
		}

	private:
		void Mark(const char* name, uint64_t value) { m_seen[name].set(static_cast<size_t>(value)); }

		std::map<std::string, std::bitset<8>> m_seen;
	};
} // namespace

TEST_P(GSGeneratedScanlineTest, EverySetupKeyWritesWhatTheReferenceWrites)
{
	const GSScanlineLevel* reference = &this->reference();
	GSGeneratedLevel generated(cpu(), level());
	std::mt19937 rng(48);
	auto viaReference = std::make_unique<GSScanlineLocalData>();
	auto viaGenerated = std::make_unique<GSScanlineLocalData>();
	GSScanlineGlobals g{};
	size_t largest = 0;
	uint64_t largestKey = 0;
	const std::vector<uint64_t> keys = ReachableSetupKeys();
	for (uint64_t key : keys)
	{
		g.selector.key = key;
		const GSGeneratedLevel::Function f = generated.Setup(key);
		ASSERT_NE(f.size, 0u) << g.selector.ToString();
		if (f.size > largest)
			largest = f.size, largestKey = key;

		for (int n = 0; n < 3; n++)
		{
			const bool hostile = n == 2;
			GSVertexSW vertices[3]{};
			GSVertexSW dscan{};
			uint16_t index[3];
			for (uint16_t& i : index)
				i = static_cast<uint16_t>(rng() % 3);
			for (GSVertexSW& v : vertices)
			{
				for (float& x : v.p)
					x = RandomFloat(rng, -40000.0f, 40000.0f, hostile);
				for (float& x : v.t)
					x = RandomFloat(rng, -1e6f, 1e6f, hostile);
				for (float& x : v.c)
					x = RandomFloat(rng, -1000.0f, 40000.0f, hostile);
				v.SetSpriteDepth(static_cast<uint32_t>(rng()));
			}
			dscan.SetDepth(static_cast<double>(RandomFloat(rng, -1e6f, 1e6f, hostile)) / 3.0);
			for (float& x : dscan.t)
				x = RandomFloat(rng, -70000.0f, 70000.0f, hostile);
			dscan.t[3] = RandomFloat(rng, -300.0f, 300.0f, hostile);
			for (float& x : dscan.c)
				x = RandomFloat(rng, -500.0f, 500.0f, hostile);

			// Both start from the same marker bytes: equal records mean the same bytes in every
			// field written and the marker everywhere else.
			std::memset(static_cast<void*>(viaReference.get()), 0xA5 + n, sizeof(GSScanlineLocalData));
			std::memset(static_cast<void*>(viaGenerated.get()), 0xA5 + n, sizeof(GSScanlineLocalData));
			viaReference->global = viaGenerated->global = &g;
			reference->setup(vertices, index, dscan, *viaReference);
			generated.level().setup(vertices, index, dscan, *viaGenerated);
			ASSERT_EQ(std::memcmp(viaReference.get(), viaGenerated.get(), sizeof(GSScanlineLocalData)), 0)
				<< "setup key " << std::hex << key << std::dec << " (" << g.selector.ToString() << "), primitive " << n;
		}
	}
	EXPECT_LT(largest, 1800u) << "setup key " << std::hex << largestKey;
	RecordProperty("largest_setup_function", static_cast<int>(largest));
	EXPECT_GT(keys.size(), 1000u);
}

namespace
{
	// perFormat random draws (textured or not) of every frame and depth format, through the
	// level's reference and its generated code from the same memory, seeds from seedBase; visit
	// sees each selector first and may skip it. Stops at the first difference with a fatal
	// failure.
	void CompareRandomDraws(const GSScanlineLevel& reference, const HostCpuFeatures& cpu, uint32_t seedBase, uint32_t perFormat,
		bool textured, const std::function<bool(const GSDrawScanlineSelector&, GSGeneratedLevel&)>& visit)
	{
		GSGeneratedLevel generated(cpu, reference.level);
		auto viaReference = std::make_unique<GSScanlineMemory>();
		auto viaGenerated = std::make_unique<GSScanlineMemory>();
		viaReference->Fill(seedBase / 1000000);
		viaGenerated->CopyFrom(*viaReference);
		for (uint32_t framePsm : kScanlineFramePsms)
		{
			for (uint32_t depthPsm : kScanlineDepthPsms)
			{
				for (uint32_t n = 0; n < perFormat; n++)
				{
					const uint32_t seed = seedBase + framePsm * 1000 + depthPsm * 10 + n;
					GSScanlineDrawMaker maker(seed);
					GSScanlineDrawOptions options;
					options.framePsm = framePsm;
					options.depthPsm = depthPsm;
					options.textured = textured;
					options.hostile = n % 4 == 3;
					GSScanlineDraw draw = maker.Make(options);
					// The adjusted alpha tests also arrive unadjusted: the same comparisons.
					GSDrawScanlineSelector& sel = draw.globals->selector;
					if (n % 3 == 0 && sel.atst == GSAlphaTestMethod::LessEqual)
						sel.atst = GSAlphaTestMethod::Less;
					if (n % 3 == 0 && sel.atst == GSAlphaTestMethod::GreaterEqual)
						sel.atst = GSAlphaTestMethod::Greater;
					if (!visit(sel, generated))
						continue;

					RunScanlineDraw(draw, reference, *viaReference);
					RunScanlineDraw(draw, generated.level(), *viaGenerated);
					ASSERT_TRUE(SameScanlineMemory(*viaReference, *viaGenerated, seed, draw));
				}
			}
		}
	}
} // namespace

TEST_P(GSGeneratedScanlineTest, RandomUntexturedSelectorsLeaveTheReferencesMemory)
{
	SelectorCoverage coverage;
	CompareRandomDraws(reference(), cpu(), 48000000, 16, false, [&](const GSDrawScanlineSelector& sel, GSGeneratedLevel&) {
		coverage.Add(sel);
		return true;
	});
	if (HasFatalFailure())
		return;
	coverage.ExpectComplete();
}

TEST_P(GSGeneratedScanlineTest, RandomTexturedSelectorsLeaveTheReferencesMemory)
{
	SelectorCoverage coverage;
	// The texture fields of the selectors that ran as generated code.
	std::map<std::string, std::bitset<8>> seen;
	const bool sameFusion = SameFusion();
	CompareRandomDraws(reference(), cpu(), 49000000, 24, true, [&](const GSDrawScanlineSelector& sel, GSGeneratedLevel& generated) {
		if (!sameFusion && sel.fb && sel.tfx != GSTextureFunction::None && sel.mmin && !sel.lcm)
			return false;
		coverage.Add(sel);
		if (sel.fb && sel.tfx != GSTextureFunction::None && generated.Scanline(sel.key).size != 0)
		{
			seen["tfx"].set(sel.tfx);
			seen["tcc"].set(sel.tcc);
			seen["ltf"].set(sel.ltf);
			seen["tlu"].set(sel.tlu);
			seen["wms"].set(sel.wms);
			seen["wmt"].set(sel.wmt);
			seen["fst sprite"].set(sel.fst * 2 + (sel.prim == GSPrimClass::Sprite));
			seen["mmin"].set(sel.mmin);
			if (sel.mmin)
				seen["lcm tlu ltf"].set(sel.lcm * 4 + sel.tlu * 2 + sel.ltf);
		}
		return true;
	});
	if (HasFatalFailure())
		return;
	coverage.ExpectComplete();
	const std::pair<const char*, uint32_t> expected[] = {
		{"tfx", 4}, {"tcc", 2}, {"ltf", 2}, {"tlu", 2}, {"wms", 4}, {"wmt", 4}, {"fst sprite", 4}, {"mmin", 3},
		{"lcm tlu ltf", 8}};
	for (const auto& [name, values] : expected)
		for (uint32_t v = 0; v < values; v++)
			EXPECT_TRUE(seen[name].test(v) || (!sameFusion && std::string(name) == "lcm tlu ltf" && v < 4))
				<< name << " = " << v << " never generated";
}

INSTANTIATE_TEST_SUITE_P(Levels, GSGeneratedScanlineTest, testing::ValuesIn(GeneratedConfigs()),
	[](const testing::TestParamInfo<GeneratedConfig>& info) { return std::string(info.param.name); });
