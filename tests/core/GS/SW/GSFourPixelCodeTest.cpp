// Four-pixel generated code of the SSE4 and AVX levels, on the disassembly: no YMM register in any
// function, no VEX encoding in functions generated without AVX; and the partial steps of a span
// (the lead-in skip and the missing pixels of the tail) against the level's reference.
#include "Disasm.h"
#include "GSGeneratedLevel.h"
#include "GSScanlineHarness.h"
#include "GSTestMemory.h"

#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	struct FourPixelRecord
	{
		const char* name;
		VectorIsa level;
		VectorIsa flags; // the record's vector level
	};

	HostCpuFeatures RecordOf(const FourPixelRecord& r)
	{
		HostCpuFeatures cpu = GetHostCpuFeatures();
		cpu.vectorIsa = r.flags;
		return cpu;
	}

	// Selectors of every kind the renderer makes: random draws, textured or not, with the
	// heaviest fields forced on in some.
	std::vector<uint64_t> SampleSelectors()
	{
		std::set<uint64_t> keys;
		GSScanlineDrawMaker maker(50);
		for (int n = 0; n < 400; n++)
		{
			GSScanlineDrawOptions options;
			options.framePsm = kScanlineFramePsms[n % std::size(kScanlineFramePsms)];
			options.depthPsm = kScanlineDepthPsms[(n / 3) % std::size(kScanlineDepthPsms)];
			options.textured = n % 2 == 0;
			GSDrawScanlineSelector sel = maker.Make(options).globals->selector;
			keys.insert(sel.key);
			if (sel.aa1)
				keys.insert(sel.EdgeKey());
		}
		return {keys.begin(), keys.end()};
	}
} // namespace

TEST(GSFourPixelCodeTest, NoYmmRegisterAnywhereAndNoVexEncodingWithoutAvx)
{
	const FourPixelRecord records[] = {{"sse4 with an SSE4.1-only record", VectorIsa::SSE4, VectorIsa::SSE4},
		{"sse4 with AVX", VectorIsa::SSE4, VectorIsa::AVX512F}, {"avx with an AVX-only record", VectorIsa::AVX, VectorIsa::AVX}};
	const std::vector<uint64_t> selectors = SampleSelectors();
	Disassembler disassembler;
	for (const FourPixelRecord& r : records)
	{
		SCOPED_TRACE(r.name);
		const HostCpuFeatures cpu = RecordOf(r);
		const bool avx = r.flags != VectorIsa::SSE4;
		GSGeneratedLevel generated(cpu, r.level);
		size_t functions = 0, vexFunctions = 0;
		const auto check = [&](const GSGeneratedLevel::Function& f, const std::string& what) {
			ASSERT_NE(f.size, 0u) << what << " was not generated";
			const auto* code = static_cast<const uint8_t*>(f.entry);
			ASSERT_TRUE(DecodesCompletely(code, code + f.size)) << what;
			const std::vector<DecodedInstruction> insns = disassembler.decode(code, f.size);
			bool vex = false, zeroUpper = false;
			for (const DecodedInstruction& insn : insns)
			{
				ASSERT_EQ(insn.operands.find("ymm"), std::string::npos) << what << ": " << insn.text() << "\n" << Listing(insns);
				// Every VEX-encoded instruction, and no legacy one, has a mnemonic starting with v.
				if (insn.mnemonic[0] == 'v')
				{
					vex = true;
					ASSERT_TRUE(avx) << what << ": " << insn.text() << "\n" << Listing(insns);
				}
				zeroUpper |= insn.mnemonic == "vzeroupper";
			}
			ASSERT_EQ(insns.back().mnemonic, "ret") << what;
			EXPECT_EQ(zeroUpper, avx) << what;
			functions++;
			vexFunctions += vex;
		};
		for (uint64_t selector : selectors)
		{
			GSDrawScanlineSelector sel;
			sel.key = selector;
			check(generated.Scanline(selector), "the scanline function of " + sel.ToString());
			if (HasFatalFailure())
				return;
			check(generated.Setup(sel.SetupKey()), "the setup function of " + sel.ToString());
			if (HasFatalFailure())
				return;
		}
		EXPECT_GT(functions, 300u);
		// With AVX every function but the bare ones is VEX code.
		if (avx)
		{
			EXPECT_EQ(vexFunctions, functions);
		}
	}
}

TEST(GSFourPixelCodeTest, EveryLeadInSkipAndMissingCountMatchesTheReference)
{
	for (VectorIsa level : {VectorIsa::SSE4, VectorIsa::AVX})
	{
		const GSScanlineLevel* reference = FindScanlineLevel(level);
		if (!reference)
			continue;
		for (VectorIsa flags : {VectorIsa::SSE4, VectorIsa::AVX})
		{
			HostCpuFeatures cpu = GetHostCpuFeatures();
			cpu.vectorIsa = flags;
			GSGeneratedLevel generated(cpu, level);
			GSScanlineDrawMaker maker(51);
			auto viaReference = std::make_unique<GSScanlineMemory>();
			auto viaGenerated = std::make_unique<GSScanlineMemory>();
			viaReference->Fill(51);
			auto before = std::make_unique<GSScanlineMemory>();
			before->CopyFrom(*viaReference);
			viaGenerated->CopyFrom(*viaReference);

			// A flat colour written to every pixel of the span, nothing tested.
			GSScanlineDrawOptions options;
			options.textured = false;
			GSScanlineDraw draw = maker.Make(options);
			GSScanlineGlobals& g = *draw.globals;
			GSDrawScanlineSelector& sel = g.selector;
			sel.key = GSDrawScanlineSelector::Initial(GSPrimClass::Triangle).key;
			sel.fpsm = 0;
			sel.fwrite = 1;
			sel.zpsm = 3;
			g.frame_mask = 0;
			g.depth_mask = 0xFFFFFFFFu;
			for (GSVertexSW& v : draw.vertices)
				for (float& c : v.c)
					c = 200.0f * 128.0f;

			// skip = left & 3 lanes before the span, missing lanes after it in the last step.
			draw.spans.clear();
			int row = 0;
			for (int skip = 0; skip < 4; skip++)
			{
				for (int missing = 0; missing < 4; missing++)
				{
					for (int steps = 1; steps <= 3; steps++)
					{
						const int pixels = 4 * steps - skip - missing;
						if (pixels < 1)
							continue;
						GSScanlineSpan span{};
						span.pixels = pixels;
						span.left = 40 + skip;
						span.top = row++;
						draw.spans.push_back(span);
					}
				}
			}

			RunScanlineDraw(draw, *reference, *viaReference);
			RunScanlineDraw(draw, generated.level(), *viaGenerated);
			ASSERT_TRUE(SameScanlineMemory(*viaReference, *viaGenerated, 51, draw)) << "flags level " << static_cast<int>(flags);

			// Exactly the span's pixels took the colour: the masks are neither too wide nor too
			// narrow.
			for (const GSScanlineSpan& span : draw.spans)
			{
				for (int x = span.left - 4; x < span.left + span.pixels + 4; x++)
				{
					const GSReference::Pixel at = GSReference::Locate(GSPsm::C_32, x, span.top, draw.FRAME.Block(), draw.FRAME.FBW);
					const uint32_t expected =
						x >= span.left && x < span.left + span.pixels ? 0xC8C8C8C8u : GSReference::Load(before->data(), at);
					ASSERT_EQ(GSReference::Load(viaGenerated->data(), at), expected)
						<< "span of " << span.pixels << " at " << span.left << ", pixel " << x;
				}
			}
		}
	}
}

// Per-pixel mip levels: four-pixel code shifts the coordinates and bounds with one count when a
// group's lanes share a level and lane by lane when they do not. Both, for each sampling form,
// against the reference of every level (the eight-pixel one too).
TEST(GSFourPixelCodeTest, UniformAndMixedLaneLevelsMatchTheReference)
{
	struct Case
	{
		const char* name;
		uint32_t mmin;
		bool ltf;
		bool tlu;
		bool mixed; // q changes across a group's lanes so that each lane has its own level
	};
	const Case cases[] = {
		{"nearest level, point, one level per group", 1, false, false, false},
		{"nearest level, point, a level per lane", 1, false, false, true},
		{"nearest level, bilinear, a level per lane", 1, true, false, true},
		{"two levels, bilinear, one level per group", 2, true, false, false},
		{"two levels, bilinear, a level per lane", 2, true, false, true},
		{"two levels, point, palette, a level per lane", 2, false, true, true},
		{"two levels, bilinear, palette, one level per group", 2, true, true, false},
		{"two levels, bilinear, palette, a level per lane", 2, true, true, true},
	};
	for (const GSScanlineLevel& reference : RunnableScanlineLevels())
	{
		for (VectorIsa flags : {VectorIsa::SSE4, VectorIsa::AVX, VectorIsa::AVX2})
		{
			// Four-pixel code fuses the level of detail only with AVX, the reference as this process
			// decides: only records that decide alike.
			const VectorIsa host = GetHostCpuFeatures().vectorIsa;
			if (flags > host || (reference.level == VectorIsa::AVX2) != (flags == VectorIsa::AVX2) ||
				(flags >= VectorIsa::AVX) != (host >= VectorIsa::AVX))
				continue;
			HostCpuFeatures cpu = GetHostCpuFeatures();
			cpu.vectorIsa = flags;
			for (const Case& c : cases)
			{
				SCOPED_TRACE(std::string(reference.name) + ", flags level " + std::to_string(static_cast<int>(flags)) + ": " + c.name);
				// A random mipmapped draw of this form with the level computed per pixel.
				GSScanlineDrawMaker maker(52);
				GSScanlineDraw draw;
				for (int attempt = 0;; attempt++)
				{
					ASSERT_LT(attempt, 20000) << "no such draw";
					draw = maker.Make(GSScanlineDrawOptions{});
					const GSDrawScanlineSelector& sel = draw.globals->selector;
					if (sel.fb && sel.tfx != GSTextureFunction::None && sel.mmin == c.mmin && !sel.lcm && sel.ltf == c.ltf &&
						sel.tlu == c.tlu && !sel.edge)
						break;
				}
				// lod = 3 - log2(q) levels: q from 1/8 rising by 3/4 a pixel gives levels 6 (or the
				// largest), 3, 2, 1 in the first four pixels; a constant q one level everywhere.
				GSScanlineGlobals& g = *draw.globals;
				for (int i = 0; i < 8; i++)
				{
					g.lod_k[i] = 3.0f * 65536.0f;
					g.lod_l[i] = -65536.0f;
				}
				draw.dscan.t[2] = c.mixed ? 0.75f : 0.0f;
				for (GSScanlineSpan& span : draw.spans)
				{
					span.scan.t[2] = c.mixed ? 0.125f : 1.5f;
					span.left &= ~7; // the first lanes start the ramp
				}
				GSGeneratedLevel generated(cpu, reference.level);
				ASSERT_NE(generated.Scanline(g.selector.key).size, 0u) << "not generated";
				auto viaReference = std::make_unique<GSScanlineMemory>();
				auto viaGenerated = std::make_unique<GSScanlineMemory>();
				viaReference->Fill(52);
				viaGenerated->CopyFrom(*viaReference);
				RunScanlineDraw(draw, reference, *viaReference);
				RunScanlineDraw(draw, generated.level(), *viaGenerated);
				ASSERT_TRUE(SameScanlineMemory(*viaReference, *viaGenerated, 52, draw));
			}
		}
	}
}
