/*
 * Calls the scanline function of each runnable level directly on short spans, with globals, local
 * data and the vertex written by hand in place of a setup step, and checks the exact pixels
 * stored. A Scanline begins as an untextured flat colour write into zeroed memory; a case changes
 * selector fields and inputs, draws, and reads the frame or depth back through the reference
 * addressing. Settings last for the rest of a case, so its later draws build on the earlier ones.
 * The test at the end gives each case and level a Scanline of its own.
 */
#include "GSScanlineHarness.h"
#include "GSTestMemory.h"

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace kvex::test;

namespace
{
	// One span of one primitive, with the globals and local data written by hand.
	struct Scanline
	{
		const GSScanlineLevel& level;
		GSScanlineMemory memory;
		// Zeroed, so a field that a case does not set is 0, which leaves that feature off or picks
		// its first choice.
		GSScanlineGlobals g{};
		GSScanlineLocalData local{};
		GIFRegFRAME FRAME{};
		GIFRegZBUF ZBUF{};
		// Owns the tables that g.pixel_rows and g.pixel_columns point into, so it must live as
		// long as spans are drawn.
		std::shared_ptr<const GSFrameDepthOffsets> offsets;
		// Owns the texels that g.texture_levels points to. A case may change texels in place, but
		// resizing a level would leave its pointer dangling.
		std::vector<std::vector<uint32_t>> levels;
		GSVertexSW scan{};

		Scanline(const GSScanlineLevel& l, uint32_t framePsm = GSPsm::C_32, uint32_t depthPsm = GSPsm::Z_32)
			: level(l)
		{
			std::memset(memory.data(), 0, 4 * 1024 * 1024);
			FRAME.FBP = 0;
			FRAME.FBW = 4;
			FRAME.PSM = framePsm;
			// Depth pages are 8 KiB, so 256 puts the depth buffer at 2 MiB, half way through the
			// memory and well away from the frame at 0.
			ZBUF.ZBP = 256;
			ZBUF.PSM = depthPsm;
			// Built from both registers, so they have to be filled in first.
			offsets = GSFrameDepthOffsets::Build(FRAME, ZBUF);
			g.local_memory = memory.data();
			g.pixel_rows = offsets->rows;
			g.pixel_columns = offsets->columns;

			// Untextured flat colour into the frame, no depth, no tests.
			g.selector = GSDrawScanlineSelector::Initial(GSPrimClass::Triangle);
			g.selector.fpsm = GSPsmInfoFor(framePsm).formatClass;
			g.selector.fwrite = 1;
			g.selector.blend_a = g.selector.blend_b = g.selector.blend_c = g.selector.blend_d = 0;
		}

		void FlatColour(uint32_t r, uint32_t gr, uint32_t b, uint32_t a)
		{
			// Red and blue, and green and alpha, alternate in 16-bit lanes. Eight pairs fill the
			// widest step; a narrower level reads the first ones.
			for (int i = 0; i < 8; i++)
			{
				local.flat_rb[2 * i] = static_cast<uint16_t>(r);
				local.flat_rb[2 * i + 1] = static_cast<uint16_t>(b);
				local.flat_ga[2 * i] = static_cast<uint16_t>(gr);
				local.flat_ga[2 * i + 1] = static_cast<uint16_t>(a);
			}
		}

		// A texture of width 8 per level, every texel of level n the colour colours[n].
		void Texture(const std::vector<uint32_t>& colours, uint32_t rows = 8)
		{
			g.selector.tfx = GSTextureFunction::Decal;
			g.selector.tcc = 1;
			// 0 stands for rows of 8 texels, the same width as the 1 << 3 of TEX0.TW below.
			g.selector.tw = 0;
			levels.clear();
			for (uint32_t c : colours)
				levels.emplace_back(8 * rows, c);
			for (size_t n = 0; n < levels.size(); n++)
				g.texture_levels[n] = reinterpret_cast<const uint8_t*>(levels[n].data());
			GIFRegTEX0 TEX0{};
			TEX0.TW = 3;
			TEX0.TH = 3;
			GIFRegCLAMP CLAMP{};
			CLAMP.WMS = CLAMP.WMT = GSWrapMode::Clamp;
			g.SetWrapBounds(TEX0, CLAMP);
		}

		// Row 5 is the default here and in the accessors below, so cases need to name only x.
		void Draw(int pixels, int left, int top = 5)
		{
			// Binds g just before each span, after whatever the case has changed in it.
			local.BindGlobals(g);
			level.scanline(pixels, left, top, scan, local);
		}

		uint32_t Load(uint32_t psm, uint32_t bp, int x, int y) const
		{
			// Finds the pixel with GSReference::Locate and not with the row and column tables the
			// scanline function uses, so a wrong table cannot hide itself.
			return GSReference::Load(memory.data(), GSReference::Locate(psm, x, y, bp, static_cast<uint32_t>(FRAME.FBW)));
		}
		void Store(uint32_t psm, uint32_t bp, int x, int y, uint32_t v)
		{
			GSReference::Store(memory.data(), GSReference::Locate(psm, x, y, bp, static_cast<uint32_t>(FRAME.FBW)), v);
		}
		uint32_t Frame(int x, int y = 5) const { return Load(static_cast<uint32_t>(FRAME.PSM), FRAME.Block(), x, y); }
		uint32_t Depth(int x, int y = 5) const { return Load(static_cast<uint32_t>(ZBUF.PSM), ZBUF.Block(), x, y); }
		void SetFrame(int x, uint32_t v, int y = 5) { Store(static_cast<uint32_t>(FRAME.PSM), FRAME.Block(), x, y, v); }
		void SetDepth(int x, uint32_t v, int y = 5) { Store(static_cast<uint32_t>(ZBUF.PSM), ZBUF.Block(), x, y, v); }

		// Depth written without a test, interpolated from scan (lane offsets zero).
		void DepthWrite(bool overflow)
		{
			// Taken from ZBUF as it is now: a case that wants another depth format must set it
			// before this call.
			g.selector.zpsm = GSPsmInfoFor(static_cast<uint32_t>(ZBUF.PSM)).formatClass;
			g.selector.zw = 1;
			g.selector.ztst = GSDepthTestMethod::Always;
			g.selector.zoverflow = overflow;
		}
	};

	struct Case
	{
		const char* name;
		// True if the expected pixels depend on the step width; such a case also runs at the AVX
		// level, which the others leave out.
		bool dependsOnWidth;
		std::function<void(Scanline&, int stepPixels)> run;
		uint32_t framePsm = GSPsm::C_32;
	};

	const Case kCases[] = {
		{"one pixel at x 13 writes only that pixel", false,
			[](Scanline& s, int) {
				s.FlatColour(0x11, 0x22, 0x33, 0x44);
				// x 13 lies inside a step at either width: lane 1 of the step from 12 with four
				// pixels, lane 5 of the step from 8 with eight. The other lanes must be masked
				// off.
				s.Draw(1, 13);
				for (int x = 0; x < 24; x++)
					EXPECT_EQ(s.Frame(x), x == 13 ? 0x44332211u : 0u) << x;
			}},
		{"notest draws whole steps without a mask", false,
			[](Scanline& s, int) {
				s.g.selector.prim = GSPrimClass::Sprite;
				s.g.selector.notest = 1;
				s.FlatColour(1, 2, 3, 4);
				// Without a mask the span has to start on a step and fill whole ones; 16 is a
				// multiple of both 4 and 8.
				s.Draw(16, 16);
				for (int x = 8; x < 40; x++)
					EXPECT_EQ(s.Frame(x), x >= 16 && x < 32 ? 0x04030201u : 0u) << x;
			}},
		{"an edge span draws its first step only", true,
			[](Scanline& s, int step) {
				s.g.selector.aa1 = 1;
				s.g.selector.edge = 1;
				s.FlatColour(9, 9, 9, 0x80);
				s.Draw(20, 10);
				// From x 10, a step of 4 ends at 12 and leaves pixels 10 and 11; a step of 8 ends
				// at 16 and leaves 10 to 15. The rest of the 20 pixels asked for stay 0.
				const int firstStepEnd = (10 & ~(step - 1)) + step;
				for (int x = 0; x < 40; x++)
					EXPECT_EQ(s.Frame(x) != 0, x >= 10 && x < firstStepEnd) << x;
			}},
		{"32-bit depth compares unsigned", false,
			[](Scanline& s, int) {
				s.DepthWrite(true);
				s.g.selector.ztest = 1;
				s.g.selector.ztst = GSDepthTestMethod::GreaterEqual;
				// As a signed number this would be -1, and the new depth of 1 would wrongly pass.
				s.SetDepth(3, 0xFFFFFFFFu);
				s.SetDepth(4, 0x00000000u);
				s.scan.SetDepth(1.0);
				s.FlatColour(0xFF, 0xFF, 0xFF, 0xFF);
				s.Draw(2, 3);
				EXPECT_EQ(s.Frame(3), 0u); // stored 0xFFFFFFFF is greater than 1
				EXPECT_EQ(s.Depth(3), 0xFFFFFFFFu);
				EXPECT_EQ(s.Frame(4), 0xFFFFFFFFu);
				EXPECT_EQ(s.Depth(4), 1u);
			}},
		{"zoverflow converts the whole unsigned range", false,
			[](Scanline& s, int) {
				s.DepthWrite(true);
				const struct
				{
					double z;
					uint32_t stored;
				} depths[] = {{0.0, 0}, {5.0, 5}, {5.7, 5}, {4294967295.0, 0xFFFFFFFFu}, {2.9999999, 3}, {3000000000.25, 0xB2D05E00u}};
				// The fraction is dropped, 5.7 giving 5, yet 2.9999999 is close enough to 3 to be
				// stored as 3. 4294967295 and 3000000000 lie above the signed 32-bit range, so a
				// plain signed conversion would not do.
				for (const auto& d : depths)
				{
					s.scan.SetDepth(d.z);
					s.Draw(1, 6);
					EXPECT_EQ(s.Depth(6), d.stored) << d.z;
				}
			}},
		{"zclamp limits 24-bit depth, sprites are not clamped", false,
			[](Scanline& s, int) {
				// Z_24 places its pixels as Z_32 does, so the offsets built in the constructor
				// still hold.
				s.ZBUF.PSM = GSPsm::Z_24;
				s.DepthWrite(false);
				s.g.selector.zclamp = 1;
				s.SetDepth(2, 0);
				// One bit more than 24 bits can hold, so clamping gives 0x00FFFFFF.
				s.scan.SetDepth(static_cast<double>(0x01234567));
				s.Draw(1, 2);
				EXPECT_EQ(s.Depth(2), 0x00FFFFFFu);
				s.g.selector.prim = GSPrimClass::Sprite;
				// Sprites take their depth from here and not from scan. Without the clamp the low
				// 24 bits are stored, 0x234567.
				s.local.sprite_z = 0x01234567;
				s.Draw(1, 2);
				EXPECT_EQ(s.Depth(2), 0x00234567u);
			}},
		{"q of 1.0 gives a level of detail of lod_k", false,
			[](Scanline& s, int) {
				// The low byte is 0x10 plus the level, so the colour drawn tells which level was
				// read.
				s.Texture({0xFF000010, 0xFF000011, 0xFF000012, 0xFF000013, 0xFF000014});
				s.g.selector.mmin = 1;
				for (int i = 0; i < 8; i++)
				{
					s.g.max_lod[i] = 3 * 65536.0f;
					// Scales the logarithm of q, which is 0 for a q of 1.0, so a level of detail
					// other than lod_k would show that this term leaked in.
					s.g.lod_l[i] = -65536.0f;
				}
				s.scan.t[2] = 1.0f;
				const struct
				{
					float k;
					uint32_t colour;
				} lods[] = {{1.5f * 65536.0f, 0xFF000012}, {1.4f * 65536.0f, 0xFF000011}, {-3 * 65536.0f, 0xFF000010}, {9 * 65536.0f, 0xFF000013}};
				// With the nearest level chosen, 1.5 rounds up to 2 and 1.4 down to 1; -3 is held
				// at level 0, and 9 at the maximum of 3 although level 4 exists.
				for (const auto& l : lods)
				{
					for (float& k : s.g.lod_k)
						k = l.k;
					s.Draw(1, 7);
					EXPECT_EQ(s.Frame(7), l.colour) << l.k / 65536.0f;
				}
			}},
		{"bilinear filtering at a texel's corner returns it exactly", false,
			[](Scanline& s, int) {
				s.Texture({0});
				// Gives the texels different values, so that a neighbour mixed in would change the
				// result.
				for (uint32_t i = 0; i < s.levels[0].size(); i++)
					s.levels[0][i] = 0x01020304u * (i + 1) ^ 0x80808080u;
				s.g.selector.ltf = 1;
				s.g.selector.fst = 1;
				// Texel coordinates in 16.16: column 3, row 2, with no fraction, so the neighbours
				// get no weight. The texel is number 2 * 8 + 3 = 19.
				s.scan.t[0] = 3 * 65536.0f;
				s.scan.t[1] = 2 * 65536.0f;
				s.Draw(1, 1);
				EXPECT_EQ(s.Frame(1), s.levels[0][2 * 8 + 3]);
			}},
		{"modulate with a vertex colour of 128 keeps the texel", false,
			[](Scanline& s, int) {
				s.Texture({0xC8C8C8C8u});
				s.g.selector.tfx = GSTextureFunction::Modulate;
				// 128 with seven fraction bits, 128 << 7. As 128 counts as one, 0xC8 * 128 / 128
				// stays 0xC8.
				s.FlatColour(16384, 16384, 16384, 16384);
				s.Draw(1, 4);
				EXPECT_EQ(s.Frame(4), 0xC8C8C8C8u);
			}},
		{"fog of 0 gives the fog colour; A = Cs, B = Cd, C = As, D = Cd with As 0x80 gives Cs", false,
			[](Scanline& s, int) {
				s.g.selector.fge = 1;
				s.g.selector.prim = GSPrimClass::Sprite;
				s.local.sprite_fog = 0;
				// Red is in the low half and blue in the high half, so the fog colour is 0x10,
				// 0x20, 0x30. Fog leaves alpha alone, hence the 0x7F in the result.
				s.g.fog_rb = 0x00300010;
				s.g.fog_g = 0x00000020;
				s.FlatColour(0x99, 0x99, 0x99, 0x7F);
				s.Draw(1, 0);
				EXPECT_EQ(s.Frame(0), 0x7F302010u);

				s.g.selector.fge = 0;
				s.g.selector.abe = 1;
				s.g.selector.rfb = 1;
				s.g.selector.blend_a = GSBlendColor::Source;
				s.g.selector.blend_b = GSBlendColor::Destination;
				s.g.selector.blend_c = GSBlendAlpha::Source;
				s.g.selector.blend_d = GSBlendColor::Destination;
				s.SetFrame(1, 0x11223344u);
				// (Cs - Cd) * 0x80 / 0x80 + Cd cancels the stored colour, leaving the source.
				s.FlatColour(0xA0, 0xB0, 0xC0, 0x80);
				s.Draw(1, 1);
				EXPECT_EQ(s.Frame(1), 0x80C0B0A0u);
			}},
		{"aa1 with abe replaces an alpha of 0x80 by the coverage", false,
			[](Scanline& s, int) {
				s.g.selector.aa1 = 1;
				s.g.selector.abe = 1;
				s.g.selector.blend_a = s.g.selector.blend_b = 0; // A = B, D = Cs: the source colour
				s.FlatColour(1, 1, 1, 0x80);
				s.Draw(1, 0);
				EXPECT_EQ(s.Frame(0) >> 24, 0x80u); // the coverage is 128 outside edges
				s.g.selector.edge = 1;
				s.scan.p[0] = GSVertexSW::FromBits(0x4400C200u); // coverage 0xC200 >> 9 = 0x61
				s.Draw(1, 1);
				EXPECT_EQ(s.Frame(1) >> 24, 0x61u);
				// Only an alpha of exactly 0x80 is replaced; 0x7F is kept although the edge
				// coverage is still 0x61.
				s.FlatColour(1, 1, 1, 0x7F);
				s.Draw(1, 2);
				EXPECT_EQ(s.Frame(2) >> 24, 0x7Fu);
			}},
		{"16-bit frames store 1-5-5-5", false,
			[](Scanline& s, int) {
				s.FlatColour(0x40, 0x80, 0xFF, 0x80);
				s.Draw(1, 3);
				// 0x40, 0x80 and 0xFF lose their low three bits and become 8, 16 and 31; 8 + (16
				// << 5) + (31 << 10) plus the alpha bit 0x8000 is 0xFE08.
				EXPECT_EQ(s.Frame(3), 0xFE08u);
				s.FlatColour(0x30, 0x20, 0x10, 0x80);
				s.Draw(1, 4);
				EXPECT_EQ(s.Frame(4), 0x8886u);
				// The pixels on either side must survive, as 16-bit pixels share 32-bit words.
				EXPECT_EQ(s.Frame(2), 0u);
				EXPECT_EQ(s.Frame(5), 0u);
			},
			GSPsm::C_16},
		{"datm 0 on a 16-bit frame rejects a stored alpha bit", false,
			[](Scanline& s, int) {
				// datm stays 0, so a pixel passes only where the stored alpha bit is 0.
				s.g.selector.date = 1;
				s.g.selector.ftest = 1;
				s.g.selector.rfb = 1;
				s.SetFrame(0, 0x8000);
				s.SetFrame(1, 0x0000);
				s.FlatColour(0xF8, 0xF8, 0xF8, 0);
				s.Draw(2, 0);
				EXPECT_EQ(s.Frame(0), 0x8000u); // rejected
				EXPECT_EQ(s.Frame(1), 0x7FFFu);
			},
			GSPsm::C_16S},
		{"afail 3 on a 24-bit frame without zw tests nothing", false,
			[](Scanline& s, int) {
				// Every pixel fails the alpha test, but RgbOnly still writes colour, and a 24-bit
				// frame holds nothing else. So the failed test has no effect.
				s.g.selector.atst = GSAlphaTestMethod::Never;
				s.g.selector.afail = GSAlphaFailMode::RgbOnly;
				s.g.selector.ftest = 1;
				s.g.frame_mask = 0xFF000000u;
				s.SetFrame(0, 0);
				s.FlatColour(1, 2, 3, 4);
				s.Draw(1, 0);
				EXPECT_EQ(s.Frame(0), 0x030201u);
			},
			GSPsm::C_24},
		{"without cclamp a blended 0x0101 is stored as 0x01, with it as 0xFF", false,
			[](Scanline& s, int) {
				s.g.selector.abe = 1;
				s.g.selector.rfb = 1;
				s.g.selector.blend_a = GSBlendColor::Source;
				s.g.selector.blend_b = GSBlendColor::Zero;
				s.g.selector.blend_c = GSBlendAlpha::Fixed;
				s.g.selector.blend_d = GSBlendColor::Destination;
				for (uint16_t& w : s.g.alpha_fix)
					w = 0x80 << 7;
				s.FlatColour(0x80, 0, 0, 0);
				s.SetFrame(0, 0x81);
				s.SetFrame(1, 0x81);
				s.Draw(1, 0);
				EXPECT_EQ(s.Frame(0) & 0xFF, 0x01u);
				s.g.selector.cclamp = 1;
				s.Draw(1, 1);
				EXPECT_EQ(s.Frame(1) & 0xFF, 0xFFu);
			}},
		{"blend selector 3 reads as 2", false,
			[](Scanline& s, int) {
				s.g.selector.abe = 1;
				s.g.selector.rfb = 1;
				s.g.selector.blend_a = GSBlendColor::Source;
				s.g.selector.blend_b = GSBlendColor::Reserved; // zero
				s.g.selector.blend_c = GSBlendAlpha::Reserved; // FIX
				s.g.selector.blend_d = GSBlendColor::Reserved; // zero
				for (uint16_t& w : s.g.alpha_fix)
					w = 0x40 << 7;
				s.FlatColour(0x80, 0x40, 0x20, 0x10);
				// All ones, so that reading the destination for a reserved selector would show in
				// the result.
				s.SetFrame(0, 0xFFFFFFFFu);
				s.Draw(1, 0);
				EXPECT_EQ(s.Frame(0), 0x10102040u); // colour x 0x40 / 0x80, alpha from the source
			}},
	};
} // namespace

TEST(GSDrawScanlineReferenceTest, EdgeCasesAtEachStepWidth)
{
	const std::vector<GSScanlineLevel> levels = RunnableScanlineLevels();
	for (const Case& c : kCases)
	{
		for (const GSScanlineLevel& level : levels)
		{
			// Width-independent cases run at both widths: the SSE4 level (4) and AVX2 (8).
			if (!c.dependsOnWidth && level.level == VectorIsa::AVX)
				continue;
			// The checks inside the cases name neither the case nor the level, so a failure
			// message gets both from here.
			SCOPED_TRACE(std::string(c.name) + " at " + level.name);
			// Built anew for each pair, so nothing a case stores or selects carries over to the
			// next.
			Scanline s(level, c.framePsm);
			c.run(s, level.stepPixels);
		}
	}
}
