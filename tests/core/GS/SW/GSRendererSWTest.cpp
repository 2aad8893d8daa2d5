// The software renderer: its factories and vertex converters, the selector and globals of draws
// built from GIF streams, page tracking and the waits it causes, whole frames against images
// worked out here, the display textures, texturing without memory, dumps, reset and vsync.
#include "GSRendererSWTestUtil.h"

#include "FdCapture.h"
#include "GSScanlineHarness.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRasterizerWorkers.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Tests ask this before they make a renderer of a level, since running instructions the
	// processor lacks would end the whole test program.
	bool Runs(VectorIsa level)
	{
		return HostCpu::RunsLevel(level, HostCpu::Query());
	}

	// Red is the lowest byte, so Rgba(9, 8, 7, 6) is 0x06070809. Nothing is masked: an argument
	// above 255 would spill into the next channel.
	uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// Names starting with a dot are skipped, which covers the entries for the folder itself and
	// its parent. A folder that cannot be opened gives an empty list, so a caller looking for a
	// file fails its check.
	std::vector<std::string> FilesIn(const std::string& dir)
	{
		std::vector<std::string> names;
		if (DIR* d = opendir(dir.c_str()))
		{
			while (dirent* e = readdir(d))
				if (e->d_name[0] != '.')
					names.emplace_back(e->d_name);
			closedir(d);
		}
		return names;
	}

	// The length is compared first because the subtraction is unsigned: for a name shorter than
	// the suffix it would wrap to a huge position, and compare would throw.
	bool AnyEndsWith(const std::vector<std::string>& names, const std::string& suffix)
	{
		for (const std::string& n : names)
			if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
				return true;
		return false;
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Factories and vertex converters

TEST_F(SWRendererTest, FactoriesFollowTheLevelRuleAndTakeTheThreadCount)
{
	struct Case
	{
		VectorIsa asked;
		VectorIsa made;
		int step;
	};
	const Case cases[] = {
		{VectorIsa::AVX2, VectorIsa::AVX2, 8},
		{VectorIsa::AVX, VectorIsa::AVX, 4},
		{VectorIsa::SSE4, VectorIsa::SSE4, 4},
		// AVX-512F hosts run the SSE4 sets.
		{VectorIsa::AVX512F, VectorIsa::SSE4, 4},
	};
	for (const Case& c : cases)
	{
		// The host is checked against the level expected, not the one asked for, so the AVX-512F
		// row also runs on hosts without AVX-512F.
		if (!Runs(c.made))
			continue;
		Make(c.asked, 0);
		EXPECT_EQ(renderer->IsaLevel(), c.made);
		EXPECT_EQ(renderer->ScanlineStep(), c.step);
		EXPECT_TRUE(renderer->NativeScale());
		EXPECT_EQ(renderer->Options().softwareRenderer, true);
	}

	// A thread count of 0 gives the rasterizer that draws on the calling thread, a higher one a
	// list with that many workers. The casts name the isa_sse4 types, so a rasterizer built for
	// another level would fail them too.
	Make(VectorIsa::SSE4, 0);
	EXPECT_NE(dynamic_cast<isa_sse4::GSSingleRasterizer*>(renderer->Rasterizer()), nullptr);
	Make(VectorIsa::SSE4, 3);
	auto* list = dynamic_cast<isa_sse4::GSRasterizerList*>(renderer->Rasterizer());
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->Workers().Count(), 3);
	renderer.reset();
}

TEST(GSRendererSWFactory, RasterizersThatCannotBeMadeFailTheFactoryWithAClearMessage)
{
	LogCapture log;
	Error error;
	GSStateOptions options;
	// The callback stands for a worker that cannot be started: it stores a reason and returns
	// null. Create must then return null itself, and put its own sentence before that reason both
	// in the error and in the log.
	GSRendererSW* renderer = GSRendererSW::Create(
		options,
		[](int, Error* e) -> IRasterizer* {
			Error::StoreText(e, "no thread for worker 2");
			return nullptr;
		},
		3, 8, VectorIsa::AVX2, &error);
	EXPECT_EQ(renderer, nullptr);
	EXPECT_EQ(error.GetDescription(), "The software renderer's rasterizers could not be made: no thread for worker 2");
	EXPECT_TRUE(log.contains("no thread for worker 2")) << log.text();
}

TEST(GSRendererSWConverters, EveryClassTextureAndDivisionCaseGivesTheVertexFormat)
{
	GSVertexConvertConstants k;
	// Offsets and positions are in sixteenths of a pixel. For vertex 0, X is 100 * 16 + 8 = 1608,
	// less 160 is 1448, which is pixel 90.5; Y is 804 - 32 = 772, which is 48.25. Vertex 1 lies
	// one pixel further right.
	k.ofx = 10 * 16;
	k.ofy = 2 * 16;
	k.sScale = 16.0f * 65536.0f; // TW 4
	k.tScale = 8.0f * 65536.0f; // TH 3
	k.zMax = 0x00FFFFFF; // a 24-bit depth buffer

	GSGuestVertex v[2]{};
	for (int i = 0; i < 2; i++)
	{
		v[i].XY = static_cast<uint32_t>((100 * 16 + 8 + i * 16) | ((50 * 16 + 4) << 16));
		v[i].Z = 0xFFFFF000u; // past the 24-bit maximum, and past the signed range
		v[i].FOG = 0x55;
		v[i].R = 1;
		v[i].G = 2;
		v[i].B = 3;
		v[i].A = 200;
		v[i].S = 0.5f;
		v[i].T = 0.25f;
		// The two q differ so that the checks can tell which one was used. With division, s of a
		// sprite is 0.5 / 4 * 1048576 = 131072 at both vertices, while vertex 0 of another class
		// gets 0.5 / 2 * 1048576 = 262144.
		v[i].Q = i ? 4.0f : 2.0f;
		v[i].UV = 33 | (44u << 16);
	}
	const uint16_t indices[2] = {0, 1};

	const std::function<GSVertexConverter(uint32_t)> levels[] = {isa_sse4::VertexConverterAt, isa_avx::VertexConverterAt,
		isa_avx2::VertexConverterAt};
	for (const auto& converterAt : levels)
	{
		for (uint32_t primClass = 0; primClass < 4; primClass++)
		{
			for (int tme = 0; tme < 2; tme++)
			{
				for (int fst = 0; fst < 2; fst++)
				{
					for (int divide = 0; divide < 2; divide++)
					{
						const bool sprite = primClass == GSPrimClass::Sprite;
						GSVertexSW out[2];
						// Cleared for each combination, so that no result of the previous
						// converter can satisfy the checks of this one.
						std::memset(out, 0, sizeof(out));
						// Class, texturing, coordinate kind and division together form the index
						// into a level's table, so each pass of the loops asks for the converter
						// of its own combination.
						converterAt(GSRendererSW::ConverterIndex(primClass, tme, fst, divide))(k, out, v, 2, indices, 2);
						const std::string where = std::to_string(primClass) + " tme " + std::to_string(tme) + " fst " + std::to_string(fst) +
												  " divide " + std::to_string(divide);
						for (int i = 0; i < 2; i++)
						{
							const GSVertexSW& o = out[i];
							EXPECT_EQ(o.p[0], 90.5f + static_cast<float>(i)) << where;
							EXPECT_EQ(o.p[1], 48.25f) << where;
							// Colours carry seven fractional bits: red 1 becomes 128 and alpha 200
							// becomes 25600.
							EXPECT_EQ(o.c[0], 128.0f) << where;
							EXPECT_EQ(o.c[3], 200.0f * 128.0f) << where;
							if (sprite)
							{
								// Signed in p, clamped to the depth format in t.
								EXPECT_EQ(o.p[2], -4096.0f) << where;
								EXPECT_EQ(o.p[3], static_cast<float>(0x55 << 7)) << where;
								EXPECT_EQ(o.SpriteDepth(), 0x00FFFFFFu) << where;
							}
							else
							{
								// The other classes keep Z unsigned and unclamped: 0xFFFFF000 is
								// 4294963200, where the sprite's p holds the same bits read as a
								// signed number, -4096.
								EXPECT_EQ(o.Depth(), 4294963200.0) << where;
								EXPECT_EQ(o.t[3], static_cast<float>(0x55 << 7)) << where;
							}
							if (!tme)
							{
								EXPECT_EQ(o.t[0], 0.0f) << where;
								EXPECT_EQ(o.t[1], 0.0f) << where;
							}
							else if (fst)
							{
								// UV has four fractional bits and the result sixteen, hence the
								// shift by 12: 33 is 2.0625 texels, and 33 << 12 = 135168 = 2.0625
								// * 65536.
								EXPECT_EQ(o.t[0], static_cast<float>(33 << 12)) << where;
								EXPECT_EQ(o.t[1], static_cast<float>(44 << 12)) << where;
							}
							else
							{
								// Sprites divide by the second vertex's q, the others by their own.
								const float q = !divide ? 1.0f : (sprite ? v[1].Q : v[i].Q);
								EXPECT_EQ(o.t[0], 0.5f / q * k.sScale) << where;
								EXPECT_EQ(o.t[1], 0.25f / q * k.tScale) << where;
								EXPECT_EQ(o.t[2], v[i].Q) << where;
							}
						}
					}
				}
			}
		}
	}
}

// ------------------------------------------------------------------------------------------------
// Selector and globals

namespace
{
	// One row of the selector table. The rule becomes the trace text of a failure, draw sets
	// registers and sends vertices to a fresh renderer, and check reads the globals of the draw
	// that came out of the flush.
	struct SelectorCase
	{
		const char* rule;
		std::function<void(SWRendererTest&)> draw; // registers and a draw, flushed by the test
		// Null: the draw is dropped.
		std::function<void(const GSScanlineGlobals&, GSRendererSW&)> check;
	};

	// The using declarations make the fixture's helpers public here: the lambdas in the table are
	// no members of the fixture, and reach them by casting the SWRendererTest they are handed.
	class SWSelector : public SWRendererTest
	{
	public:
		using SWRendererTest::Registers;
		using SWRendererTest::Sprite;
		using SWRendererTest::Upload32;

		// A triangle from three vertices with their own colours.
		void Triangle(uint64_t prim, std::initializer_list<std::pair<uint32_t, uint32_t>> verticesAndColours, uint32_t z = 0)
		{
			// Each pair packs x into the low and y into the high half of its first number, in
			// whole pixels, so 16 << 16 is the point (0, 16). The colour is written before the
			// position because the XYZ2 write completes a vertex with the colour current at that
			// moment.
			GifStreamBuilder s;
			s.WriteRegisters({{GIFRegAddress::PRIM, prim}});
			for (const auto& [xy, rgba] : verticesAndColours)
			{
				s.WriteRegisters({{GIFRegAddress::RGBAQ, GifReg::Rgbaq(rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF, rgba >> 24, 1.0f)},
					{GIFRegAddress::XYZ2, GifReg::Xyz((xy & 0xFFFF) * 16, (xy >> 16) * 16, z)}});
			}
			SendGif(*renderer, GifPath::Path3, s.data(), s.size());
		}

		void TexturedSprite(uint64_t tex0, int x0, int x1, uint32_t rgba = Rgba(128, 128, 128, 128), bool fst = true)
		{
			Registers({{GIFRegAddress::TEX0_1, tex0}});
			const int uv[4] = {0, 0, 16, 16};
			Sprite(x0, 0, x1, 16, rgba, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, fst), uv);
		}

		GSScanlineGlobals captured{};
		bool queued = false;
	};
} // namespace

TEST_F(SWSelector, EveryRuleOfTheSelectorFromGifStreams)
{
	// The table is written for one level: the cases of rule 20 depend on the grid of eight pixels
	// that goes with the AVX2 scanline step.
	if (!Runs(VectorIsa::AVX2))
		GTEST_SKIP() << "needs an AVX2 processor";
	using G = const GSScanlineGlobals&;
	const uint32_t texture = TestTextureBlock;
	const std::vector<SelectorCase> cases = {
		{"1 DATE on a 24-bit frame drops the draw",
			[](SWRendererTest& t) {
				// The destination alpha test is on while the frame format stores no alpha. Rule 15
				// below is the counterpart on a 32-bit frame, where the same test is kept.
				static_cast<SWSelector&>(t).Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(0, 10, GSPsm::C_24)},
					{GIFRegAddress::TEST_1, SWReg::Test(false, 0, 0, 0, true, false, false, 0)}});
				static_cast<SWSelector&>(t).Sprite(0, 0, 8, 8, 0xFFFFFFFF);
			},
			nullptr},
		{"2 a depth test that never passes drops the draw",
			[](SWRendererTest& t) {
				static_cast<SWSelector&>(t).Registers({{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false)},
					{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Never)}});
				static_cast<SWSelector&>(t).Sprite(0, 0, 8, 8, 0xFFFFFFFF);
			},
			nullptr},
		{"5 a fully masked frame without depth writes drops the draw",
			[](SWRendererTest& t) {
				// A set bit in the frame mask protects that bit of the pixel. With all 32 set and
				// no depth written, the draw could change nothing in memory.
				static_cast<SWSelector&>(t).Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(0, 10, GSPsm::C_32, 0xFFFFFFFF)}});
				static_cast<SWSelector&>(t).Sprite(0, 0, 8, 8, 0xFFFFFFFF);
			},
			nullptr},
		{"3, 8 a palette texture expands the CLUT and copies it",
			[texture](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				// All 256 palette entries have the same colour, so the checks of entries 0 and 255
				// do not depend on the order in which a CLUT lies in memory.
				s.Upload32(texture + 0x100, 1, 16, 16, std::vector<uint32_t>(256, 0x80402010u));
				s.TexturedSprite(SWReg::Tex0(texture, 1, GSPsm::P_8, 4, 4, true, 0, texture + 0x100, GSPsm::C_32, 1), 0, 16);
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.tlu, 1u);
				ASSERT_NE(g.palette, nullptr);
				EXPECT_EQ(g.palette[0], 0x80402010u);
				EXPECT_EQ(g.palette[255], 0x80402010u);
			}},
		{"4 alpha test: GREATER becomes GEQUAL with the reference + 1, RGB-only stays on 32 bits",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::TEST_1, SWReg::Test(true, GSAlphaTestMethod::Greater, 0x40, 3, false, false, false, 0)}});
				// Vertex alphas of 0 and 255 lie on both sides of the reference, so the test
				// cannot be settled for the draw as a whole and has to stay in the selector.
				s.Triangle(SWReg::Prim(GSPrimType::Triangle, true), {{0, Rgba(0, 0, 0, 0)}, {16, Rgba(0, 0, 0, 255)}, {16 << 16, Rgba(0, 0, 0, 0)}});
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.atst, GSAlphaTestMethod::GreaterEqual);
				// Alpha is a whole number, so a > 0x40 and a >= 0x41 pass the same pixels. The
				// reference is repeated in several lanes, of which two are checked.
				EXPECT_EQ(g.alpha_ref[0], 0x41);
				EXPECT_EQ(g.alpha_ref[3], 0x41);
				EXPECT_EQ(g.selector.afail, GSAlphaFailMode::RgbOnly);
				EXPECT_EQ(g.selector.ftest, 1u);
				EXPECT_EQ(g.selector.rfb, 1u); // RGB-only on failure reads the frame
				EXPECT_EQ(g.selector.iip, 1u);
			}},
		{"4 alpha test: LESS becomes LEQUAL with the reference - 1, RGB-only becomes frame-only on 16 bits",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				// With depth written, failing pixels that still write the frame differ from passing ones.
				s.Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(0, 10, GSPsm::C_16)},
					{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false)},
					{GIFRegAddress::TEST_1, SWReg::Test(true, GSAlphaTestMethod::Less, 0x40, 3, false, false, true, GSDepthTestMethod::Always)}});
				s.Triangle(SWReg::Prim(GSPrimType::Triangle, true), {{0, Rgba(0, 0, 0, 0)}, {16, Rgba(0, 0, 0, 255)}, {16 << 16, Rgba(0, 0, 0, 0)}});
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.atst, GSAlphaTestMethod::LessEqual);
				// By the same reasoning as for GREATER, a < 0x40 is a <= 0x3F.
				EXPECT_EQ(g.alpha_ref[0], 0x3F);
				// RGB-only protects the alpha of a 32-bit frame. On other formats the GS treats it
				// as frame-only, which is what the selector must say for C_16.
				EXPECT_EQ(g.selector.afail, GSAlphaFailMode::FrameOnly);
				EXPECT_EQ(g.selector.fpsm, 2u);
			}},
		{"7 equal vertex colours are not interpolated",
			[](SWRendererTest& t) {
				// The primitive asks for gouraud shading, but its three colours are equal, so
				// interpolation would give the same colour at each pixel and iip is expected to be
				// off.
				static_cast<SWSelector&>(t).Triangle(SWReg::Prim(GSPrimType::Triangle, true),
					{{0, Rgba(9, 9, 9, 9)}, {16, Rgba(9, 9, 9, 9)}, {16 << 16, Rgba(9, 9, 9, 9)}});
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.iip, 0u);
				EXPECT_EQ(g.selector.fpsm, 0u);
				EXPECT_EQ(g.selector.tfx, GSTextureFunction::None);
				EXPECT_EQ(g.selector.abe, 0u);
				// The mask covers bits 22 to 29, four fields of two bits. With blending off each
				// of them must hold 3, so that draws differing just in unused blend settings share
				// one key.
				EXPECT_EQ(g.selector.key & 0x3FC00000u, 0x3FC00000u); // blend selectors 3333
				EXPECT_EQ(g.selector.zpsm, 3u);
			}},
		{"8, 9, 12 modulate with TCC and colours of 128 is decal; sprites are fst; tw from the storage",
			[texture](SWRendererTest& t) {
				static_cast<SWSelector&>(t).TexturedSprite(SWReg::Tex0(texture, 1, GSPsm::C_32, 6, 4, true, 0), 0, 16,
					Rgba(128, 128, 128, 128), false);
			},
			[](G g, GSRendererSW& r) {
				// Modulation multiplies the texel by the vertex colour and shifts right by 7. A
				// colour of 128 makes that a factor of one, in alpha as well because TCC is set,
				// so the result is that of decal.
				EXPECT_EQ(g.selector.tfx, GSTextureFunction::Decal);
				EXPECT_EQ(g.selector.tcc, 1u);
				// The sprite was sent with fst off. Both its corners are divided by the same q, so
				// the division can be done on the vertices and the scanline sees plain texel
				// coordinates.
				EXPECT_EQ(g.selector.fst, 1u);
				// tw is the power of two of the stored width less 3: TW 6 means 64 texels, and 6 -
				// 3 = 3. The region repeat test further down sees 7 for 1024 texels, 10 - 3.
				EXPECT_EQ(g.selector.tw, 3u);
				EXPECT_NE(g.texture_levels[0], nullptr);
				EXPECT_EQ(r.TextureCache()->TextureCount(), 1u);
			}},
		{"8, 12 bilinear with fst moves the coordinates half a texel",
			[texture](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(false, 0, 1, 1, 0, 0)}, {GIFRegAddress::CLAMP_1, SWReg::Clamp(1, 1)}});
				s.TexturedSprite(SWReg::Tex0(texture, 1, GSPsm::C_32, 4, 4, false, 0), 0, 16, Rgba(1, 2, 3, 4));
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.ltf, 1u);
				EXPECT_EQ(g.selector.fst, 1u);
				// The vertex colours 1, 2, 3, 4 are not 128, so here modulate cannot be turned
				// into decal.
				EXPECT_EQ(g.selector.tfx, GSTextureFunction::Modulate);
				EXPECT_EQ(g.selector.wms, 1u);
				// Clamping stops at the last texel, 16 - 1 = 15.
				EXPECT_EQ(g.uv_max[0], 15);
			}},
		{"10, 11 a constant level of detail; every level has level 0's row pitch",
			[texture](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				// MIPTBP1 packs a base block and a width for each level: level 1 has its block at
				// bit 0 and its width at bit 14, level 2 its block at bit 20 and its width at bit
				// 34.
				s.Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(true, 2, 1, 5, 0, 16)},
					{GIFRegAddress::MIPTBP1_1, (texture + 0x40) | (uint64_t{1} << 14) | (uint64_t{texture + 0x60} << 20) | (uint64_t{1} << 34)}});
				s.TexturedSprite(SWReg::Tex0(texture, 1, GSPsm::C_32, 5, 5, false, 0), 0, 16, Rgba(1, 2, 3, 4), false);
			},
			[](G g, GSRendererSW& r) {
				// MMIN 5 blends two mipmap levels and becomes 2 in the selector. MMIN 2 in rule
				// 13, which takes the nearest level, becomes 1.
				EXPECT_EQ(g.selector.mmin, 2u);
				EXPECT_EQ(g.selector.lcm, 1u);
				EXPECT_EQ(g.selector.ltf, 1u);
				// K has four fractional bits, so 16 is a level of detail of exactly 1: whole part
				// 1 and fraction 0, the same in each lane.
				EXPECT_EQ(g.fixed_lod_level[0], 1);
				EXPECT_EQ(g.fixed_lod_level[7], 1);
				EXPECT_EQ(g.fixed_lod_fraction[0], 0);
				ASSERT_NE(g.texture_levels[2], nullptr);
				EXPECT_EQ(g.texture_levels[3], nullptr);
				// The highest level is 2, so levels 0 to 2 each have a texture in the cache and
				// the pointer for level 3 stays null.
				EXPECT_EQ(r.TextureCache()->TextureCount(), 3u);
			}},
		{"13 region repeat keeps its fix bits inside the texture, and TW = TH = 15 counts as size 1",
			[texture](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(true, 1, 0, 2, 0, 16)},
					{GIFRegAddress::CLAMP_1, SWReg::Clamp(3, 3, 0x3FF, 0x3FF, 0x3FF, 0x3FF)},
					{GIFRegAddress::MIPTBP1_1, (texture + 0x40) | (uint64_t{1} << 14)}});
				s.TexturedSprite(SWReg::Tex0(texture, 1, GSPsm::C_32, 15, 15, false, 0), 0, 16, Rgba(1, 2, 3, 4), false);
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.mmin, 1u);
				EXPECT_EQ(g.selector.tw, 0u);
				// A texture of size 1 has no coordinate bits to spare: the region's mask and fix
				// values of 0x3FF, cut to size - 1 = 0, both become 0. Left uncut, the fix bits
				// would address texel 1023 of a single texel.
				for (int i = 0; i < 8; i++)
				{
					EXPECT_EQ(g.uv_min[i], 0);
					EXPECT_EQ(g.uv_max[i], 0);
				}
				EXPECT_EQ(g.uv_wrap_mask[0], 0xFFFFFFFFu);
			}},
		{"14, 16, 17 fog, blending and dithering",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::FOGCOL, 0x00332211}, {GIFRegAddress::ALPHA_1, SWReg::Alpha(0, 1, 2, 1, 0x40)},
					{GIFRegAddress::DTHE, 1}, {GIFRegAddress::DIMX, 0x40000}, {GIFRegAddress::PABE, 1}});
				s.Sprite(0, 0, 8, 8, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, false, true, true));
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.fge, 1u);
				// The fog colour is split into a red and blue pair and green alone: 0x00332211
				// gives 0x00330011 and 0x22.
				EXPECT_EQ(g.fog_rb, 0x00330011u);
				EXPECT_EQ(g.fog_g, 0x22u);
				EXPECT_EQ(g.selector.abe, 1u);
				EXPECT_EQ(g.selector.blend_a, 0u);
				EXPECT_EQ(g.selector.blend_b, 1u);
				EXPECT_EQ(g.selector.blend_c, 2u);
				EXPECT_EQ(g.selector.blend_d, 1u);
				EXPECT_EQ(g.selector.pabe, 1u);
				// The third blend selector is 2, the fixed alpha, which is kept with seven extra
				// bits: 0x40 << 7 = 8192.
				EXPECT_EQ(g.alpha_fix[0], 0x40 << 7);
				// Blending needs the destination colour, so the frame has to be read.
				EXPECT_EQ(g.selector.rfb, 1u);
				EXPECT_EQ(g.selector.dthe, 1u);
				ASSERT_NE(g.dither_table, nullptr);
				// DIMX row 1, column 0 is 4: -4 as a 3-bit signed value.
				EXPECT_EQ(g.dither_table[16], -4);
				EXPECT_EQ(g.dither_table[17], -4);
				EXPECT_EQ(g.dither_table[24], -4);
				EXPECT_EQ(g.dither_table[25], 0);
				// Row 1 starts at index 16. Row 0 was left zero in DIMX, so index 0 must be
				// untouched.
				EXPECT_EQ(g.dither_table[0], 0);
			}},
		{"15 DATE on a 32-bit frame tests",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::TEST_1, SWReg::Test(false, 0, 0, 0, true, true, false, 0)}});
				s.Sprite(0, 0, 8, 8, 0xFFFFFFFF);
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.date, 1u);
				EXPECT_EQ(g.selector.datm, 1u);
				EXPECT_EQ(g.selector.ftest, 1u);
				// The sprite covers 0 to 8 and would be on the grid of rule 20, but pixels can now
				// fail a test, so the path without tests is not allowed.
				EXPECT_EQ(g.selector.notest, 0u);
			}},
		{"18 depth: greater test on a 16-bit buffer, with a Z past its maximum",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_16, false)},
					{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Greater)}});
				s.Sprite(0, 0, 8, 8, 0xFFFFFFFF, 0x12345);
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.ztest, 1u);
				EXPECT_EQ(g.selector.zw, 1u);
				EXPECT_EQ(g.selector.ztst, GSDepthTestMethod::Greater);
				EXPECT_EQ(g.selector.zpsm, 2u);
				// A sprite has one depth for all its pixels, hence zequal. The Z 0x12345 does not
				// fit in 16 bits and needs the clamp, yet it is far below 0x80000000, so there is
				// no overflow of the signed range.
				EXPECT_EQ(g.selector.zequal, 1u);
				EXPECT_EQ(g.selector.zclamp, 1u);
				EXPECT_EQ(g.selector.zoverflow, 0u);
				EXPECT_EQ(g.depth_mask, 0xFFFF0000u);
			}},
		{"18 depth written untested, with Z past the signed range",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false)},
					{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Always)}});
				s.Sprite(0, 0, 8, 8, 0xFFFFFFFF, 0x80000000u);
			},
			[](G g, GSRendererSW&) {
				EXPECT_EQ(g.selector.ztest, 0u);
				EXPECT_EQ(g.selector.zw, 1u);
				EXPECT_EQ(g.selector.ztst, GSDepthTestMethod::Always);
				// 0x80000000 is the first value that a signed 32-bit number cannot hold, while a
				// Z_32 buffer stores it as it is: overflow is set and no clamp is needed.
				EXPECT_EQ(g.selector.zoverflow, 1u);
				EXPECT_EQ(g.selector.zclamp, 0u);
			}},
		{"19 a 16-bit frame's mask is packed",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				s.Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(0, 10, GSPsm::C_16, 0x000000F8)}});
				s.Sprite(0, 0, 8, 8, 0xFFFFFFFF);
			},
			[](G g, GSRendererSW&) {
				// The mask 0xF8 covers the five bits of red that a 16-bit pixel keeps, and 0xF8 >>
				// 3 = 0x1F is their place in it. The upper half is set because the pixel has no
				// such bits. A partial mask also forces a read of the frame.
				EXPECT_EQ(g.frame_mask, 0xFFFF001Fu);
				EXPECT_EQ(g.selector.rfb, 1u);
			}},
		{"20 a sprite on the 8-pixel grid inside the scissor has no tests",
			[](SWRendererTest& t) { static_cast<SWSelector&>(t).Sprite(8, 0, 24, 8, 0xFFFFFFFF); },
			[](G g, GSRendererSW&) { EXPECT_EQ(g.selector.notest, 1u); }},
		{"20 a vertex off the grid",
			[](SWRendererTest& t) { static_cast<SWSelector&>(t).Sprite(4, 0, 24, 8, 0xFFFFFFFF); },
			[](G g, GSRendererSW&) { EXPECT_EQ(g.selector.notest, 0u); }},
		{"20 a box past the scissor",
			[](SWRendererTest& t) {
				auto& s = static_cast<SWSelector&>(t);
				// The scissor's last column is 15 while the sprite runs to 24. Its corners are on
				// the grid, so it is the scissor alone that rules out the path without tests.
				s.Registers({{GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 15, 0, 447)}});
				s.Sprite(8, 0, 24, 8, 0xFFFFFFFF);
			},
			[](G g, GSRendererSW&) { EXPECT_EQ(g.selector.notest, 0u); }},
	};

	for (const SelectorCase& c : cases)
	{
		SCOPED_TRACE(c.rule);
		// A new renderer for each case, so that registers set by one case cannot leak into the
		// next.
		Make(VectorIsa::AVX2, 0);
		const uint64_t before = renderer->QueuedDrawCount();
		c.draw(*this);
		renderer->FlushWithReason(GSFlushContextChange);
		renderer->Sync();
		if (!c.check)
		{
			// A dropped draw must leave nothing behind: no queued draw, no texture in the cache
			// and no page marked as used.
			EXPECT_EQ(renderer->QueuedDrawCount(), before);
			EXPECT_EQ(renderer->TextureCache()->TextureCount(), 0u);
			EXPECT_TRUE(NoPageUse());
			continue;
		}
		// Asserted before the check is called, because without a new draw LastGlobals would not
		// describe this case.
		ASSERT_EQ(renderer->QueuedDrawCount(), before + 1);
		c.check(renderer->LastGlobals(), *renderer);
	}
}

TEST_F(SWRendererTest, TheNotestGridIsFourPixelsOnTheFourPixelLevels)
{
	Make(VectorIsa::SSE4, 0);
	// From 4 to 12 is on a grid of four but not on one of eight: with the AVX2 level a sprite
	// starting at 4 fails rule 20. The second sprite starts at 2 and is off both grids.
	Sprite(4, 0, 12, 8, 0xFFFFFFFF);
	Flush();
	EXPECT_EQ(renderer->LastGlobals().selector.notest, 1u);
	Sprite(2, 0, 12, 8, 0xFFFFFFFF);
	Flush();
	EXPECT_EQ(renderer->LastGlobals().selector.notest, 0u);
}

TEST_F(SWRendererTest, BilinearSpritesAreShiftedHalfATexel)
{
	MakeWith(new HoldingRasterizer);
	std::vector<float> s;
	// The hook sees each draw as it is queued. It is a lambda without captures, so the vector to
	// fill travels through the pointer given as second argument.
	renderer->SetQueueHookForTest(
		[](void* out, GSRendererSW::SharedData& data) {
			for (uint32_t i = 0; i < data.vertex_count; i++)
				static_cast<std::vector<float>*>(out)->push_back(data.vertices[i].t[0]);
		},
		&s);
	Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(false, 0, 1, 1, 0, 0)},
		{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, false, 0)}});
	const int uv[4] = {0, 0, 16, 16};
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_EQ(s.size(), 2u);
	// Half a texel is 32768 with sixteen fractional bits. Both corners move by it: 0 becomes
	// -32768, and 16 * 65536 = 1048576 becomes 1015808.
	EXPECT_EQ(s[0], -32768.0f);
	EXPECT_EQ(s[1], 16.0f * 65536.0f - 32768.0f);
}

namespace
{
	// Texture buffers that end at a guard page, so that a texel read past a level's storage faults.
	std::map<uint8_t*, std::unique_ptr<GuardedBuffer>> s_guarded;
	const GSTextureCacheSW::BufferAllocator GuardedAllocator{
		[](size_t bytes) {
			// The size is rounded up to a multiple of 32, 100 bytes to 128 for example. As the
			// buffer ends at a page boundary, its start is then aligned to 32 bytes as well.
			auto buffer = std::make_unique<GuardedBuffer>((bytes + 31) & ~size_t{31});
			uint8_t* data = buffer->data();
			// The map owns the buffers under their data pointers. Freeing a texture erases its
			// entry, so an empty map at the end shows that each buffer was given back.
			s_guarded[data] = std::move(buffer);
			return data;
		},
		[](uint8_t* data, size_t) { s_guarded.erase(data); },
	};
} // namespace

TEST_F(SWRendererTest, RegionRepeatNeverAddressesPastALevelsStorage)
{
	// Installed before the first renderer is made and taken out after the last is gone, since a
	// buffer must be freed by the allocator that provided it.
	GSTextureCacheSW::SetBufferAllocatorForTest(&GuardedAllocator);
	for (VectorIsa level : {VectorIsa::AVX2, VectorIsa::SSE4})
	{
		if (!Runs(level))
			continue;
		Make(level, 0);
		std::vector<uint32_t> texels(16 * 16, 0xFF336699u);
		Upload32(TestTextureBlock, 1, 16, 16, texels);
		// Level 1 has a colour of its own, so that the pixel drawn tells which level was sampled.
		Upload32(TestTextureBlock + 0x40, 1, 8, 8, std::vector<uint32_t>(64, 0xFF112233u));
		// MAXU and MAXV far beyond the texture: mipmapped draws keep them as they are, a level-0
		// size of 1 (TW = TH = 15) has no room for them either.
		const uint64_t farRegion = SWReg::Clamp(GSWrapMode::RegionRepeat, GSWrapMode::RegionRepeat, 0x3FF, 0x3F0, 0x3FF, 0x3F0);
		Registers({{GIFRegAddress::CLAMP_1, farRegion}, {GIFRegAddress::TEX1_1, SWReg::Tex1(true, 2, 0, 2, 0, 16)},
			{GIFRegAddress::MIPTBP1_1, (TestTextureBlock + 0x40) | (uint64_t{1} << 14) | (uint64_t{TestTextureBlock + 0x40} << 20) |
										   (uint64_t{1} << 34)},
			{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Decal)}});
		// The 16 texels are stretched over 64 pixels. Both mipmap levels named in MIPTBP1 lie at
		// the same block, and K 16 with a constant level of detail selects level 1 for the whole
		// sprite.
		const int uv[4] = {0, 0, 16, 16};
		Sprite(0, 0, 64, 64, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true), uv);
		Flush();
		EXPECT_EQ(renderer->LastGlobals().selector.mmin, 1u);
		EXPECT_EQ(renderer->LastGlobals().fixed_lod_level[0], 1);
		EXPECT_EQ(Pixel(5, 5), 0xFF112233u);

		Registers({{GIFRegAddress::TEX1_1, 0},
			{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 15, 15, true, GSTextureFunction::Decal)}});
		Sprite(0, 0, 64, 64, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
		Flush();
		// Without mipmapping the texture grows to cover the region's fix bits.
		EXPECT_EQ(renderer->LastGlobals().selector.tw, 7u);

		Registers({{GIFRegAddress::CLAMP_1, SWReg::Clamp(GSWrapMode::Clamp, GSWrapMode::Clamp)}});
		Sprite(0, 0, 64, 64, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
		Flush();
		// With clamping the region's bits no longer count. Each texel of level 0 has the same
		// colour, so the far corner must show it whichever texel the clamp picks.
		EXPECT_LE(renderer->LastGlobals().uv_max[0], 15);
		EXPECT_EQ(Pixel(63, 63), 0xFF336699u);
	}
	// The renderer goes first, so that its cache frees its textures through the guarded allocator
	// before that is removed.
	renderer.reset();
	GSTextureCacheSW::SetBufferAllocatorForTest(nullptr);
	EXPECT_TRUE(s_guarded.empty());
}

// ------------------------------------------------------------------------------------------------
// Page tracking

TEST_F(SWRendererTest, ATransferIntoPagesAQueuedDrawSamplesWaitsBeforeInvalidating)
{
	// This rasterizer keeps the draws it is given until a sync. Nothing completes in between, so
	// page counts and the number of waits can be checked step by step.
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	std::vector<uint32_t> texels(16 * 16, 0xFF00FF00u);
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, 1)}});
	const int uv[4] = {0, 0, 16, 16};
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_EQ(holding->Held(), 1u);
	EXPECT_EQ(SyncPoints(), 0.0);
	// A page has 32 blocks, so shifting a block address right by 5 gives its page.
	EXPECT_EQ(renderer->TexturePageUse(TestTextureBlock >> 5), 1u);
	EXPECT_EQ(renderer->FrameDepthPageUse(0), GSRendererSW::FramePageUse);

	// The same register values as the queued draw's find its texture in the cache, so the pointer
	// can be watched while the transfer below is handled.
	GSTextureCacheSW::Texture* texture = renderer->TextureCache()->FindOrCreate(
		[] {
			GIFRegTEX0 t{};
			t.U64 = SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, 1);
			return t;
		}(),
		GIFRegTEXA{});
	ASSERT_TRUE(texture->Complete());
	bool completeWhileWaiting = false;
	// Runs during the wait. If the transfer invalidated the texture before waiting, it would
	// already be incomplete at this point, and the queued draw would have lost texels it still
	// needs.
	holding->OnSync([&] { completeWhileWaiting = texture->Complete(); });

	// A transfer elsewhere costs no wait.
	Upload32(TestTextureBlock + 0x100, 1, 16, 16, texels);
	// 0x100 blocks further on is 8 pages away, clear of the texture that the held draw samples.
	EXPECT_EQ(SyncPoints(), 0.0);
	EXPECT_EQ(holding->Held(), 1u);

	// Into the sampled page: the wait comes first, then the invalidation.
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	EXPECT_EQ(SyncPoints(), 1.0);
	EXPECT_TRUE(completeWhileWaiting);
	EXPECT_FALSE(texture->Complete());
	// The wait finished the held draw, which releases both the texture pages and the frame pages
	// it had claimed.
	EXPECT_TRUE(NoPageUse());
}

TEST_F(SWRendererTest, FrameAndDepthSwappingPagesWaitAndRepeatedDrawsDoNot)
{
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	const uint64_t depthWrites = SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false);
	Registers({{GIFRegAddress::ZBUF_1, depthWrites}, {GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Always)}});
	Sprite(0, 0, 64, 32, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(renderer->FrameDepthPageUse(0), GSRendererSW::FramePageUse);
	EXPECT_EQ(renderer->FrameDepthPageUse(TestDepthPage), GSRendererSW::DepthPageUse);

	// More draws into the same targets, growing: no wait.
	Sprite(0, 0, 128, 64, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	Sprite(0, 0, 64, 32, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(holding->Held(), 3u);
	EXPECT_EQ(SyncPoints(), 0.0);
	// One number per page counts frame and depth use in separate units, and each queued draw adds
	// its own: after three draws into the same frame, page 0 holds three frame units.
	EXPECT_EQ(renderer->FrameDepthPageUse(0), 3 * GSRendererSW::FramePageUse);

	// Frame and depth swapped: the new draw waits.
	Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(TestDepthPage, 10, GSPsm::C_32)},
		{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestFramePage, GSPsm::Z_32, false)}});
	Sprite(0, 0, 64, 32, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	// The pages were claimed as frame and are now wanted as depth, and the other way round. The
	// wait lets go of the three older draws, so just the new one is held and the former depth page
	// carries a single frame unit.
	EXPECT_EQ(SyncPoints(), 1.0);
	EXPECT_EQ(holding->Held(), 1u);
	EXPECT_EQ(renderer->FrameDepthPageUse(TestDepthPage), GSRendererSW::FramePageUse);

	renderer->Sync();
	EXPECT_TRUE(NoPageUse());
}

// A queued draw that samples its own target is read by every worker at the texels it needs; a
// newer draw writing the same target, with the same offsets and within the box already seen,
// must wait for it all the same. One that samples nothing of what is written goes on at once.
TEST_F(SWRendererTest, ADrawWritingPagesAQueuedDrawSamplesWaitsForIt)
{
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	const int uv[4] = {0, 0, 16, 16};
	const uint64_t textured = SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true);

	// The first draw samples another block: the ones after it write freely.
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, 1)}});
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, textured, uv);
	renderer->FlushWithReason(GSFlushContextChange);
	// This draw writes page 0, which the first one wrote but did not sample, so the order in the
	// queue is enough and no wait is needed.
	Sprite(0, 0, 16, 16, 0xFF00FF00);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(SyncPoints(), 0.0);
	EXPECT_EQ(holding->Held(), 2u);
	renderer->Sync();

	// Now one samples the frame it draws into (block 0 of frame page 0).
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(0, 10, GSPsm::C_32, 4, 4, true, 1)}});
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, textured, uv);
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_EQ(holding->Held(), 1u);
	// Taken after the sampling draw is queued, so that the difference is the wait of the next draw
	// alone.
	const double before = SyncPoints();
	Sprite(0, 0, 16, 16, 0xFF00FF00);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(SyncPoints(), before + 1.0);
	// The older draw was finished by the wait; the one held now is the new one.
	EXPECT_EQ(holding->Held(), 1u);
	renderer->Sync();
	EXPECT_TRUE(NoPageUse());
}

TEST_F(SWRendererTest, AReadBackOfPagesInUseWaitsAndOfOthersDoesNot)
{
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	Sprite(0, 0, 64, 32, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	GIFRegBITBLTBUF b{};
	// Block 0x2000 is page 256, far beyond the few pages of the sprite. Setting the address to 0
	// afterwards reads the page that the held draw writes.
	b.SBP = 0x2000;
	b.SBW = 1;
	renderer->OnVideoMemoryRead(b, {0, 0, 8, 8}, false);
	EXPECT_EQ(SyncPoints(), 0.0);
	b.SBP = 0;
	renderer->OnVideoMemoryRead(b, {0, 0, 8, 8}, false);
	EXPECT_EQ(SyncPoints(), 1.0);
}

TEST_F(SWRendererTest, ASpanOverAllOfMemoryCountsEachPageOnce)
{
	MakeWith(new HoldingRasterizer);
	Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(0, 63, GSPsm::C_32)}, {GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 2047, 0, 2047)}});
	// At 64 x 32 pixels a page, the sprite spans 32 x 64 = 2048 pages, while local memory has 512.
	// Addresses wrap and pages come up repeatedly, yet each may be counted once per draw, or the
	// release would not bring it back to zero.
	Sprite(0, 0, 2048, 2048, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	for (uint32_t page = 0; page < GSRendererSW::PageCount; page++)
		ASSERT_EQ(renderer->FrameDepthPageUse(page), GSRendererSW::FramePageUse) << page;
	renderer->Sync();
	EXPECT_TRUE(NoPageUse());
}

TEST_F(SWRendererTest, QueuedDrawsKeepTheirPixelOffsetsAndDieBeforeTheirRenderer)
{
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	// A weak pointer watches the offsets without keeping them alive, so it expires exactly when
	// the cache and the queued draw have both let go.
	std::weak_ptr<const GSFrameDepthOffsets> offsets;
	renderer->SetQueueHookForTest(
		[](void* out, GSRendererSW::SharedData& data) {
			auto& weak = *static_cast<std::weak_ptr<const GSFrameDepthOffsets>*>(out);
			// Once set, the pointer is not replaced while its offsets live, so it keeps watching
			// those of the first draw.
			if (weak.expired())
				weak = data.pixel_offsets;
		},
		&offsets);
	Sprite(0, 0, 16, 16, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_FALSE(offsets.expired());

	// Enough other targets that the cache lets go of the queued draw's record.
	for (uint32_t fbp = 1; fbp <= GSLocalMemory::PixelOffsetCacheCapacity + 8; fbp++)
		Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(fbp, 10, GSPsm::C_32)}});
	// With the cache filled by other targets, it is the queued draw's own reference that keeps the
	// offsets alive.
	EXPECT_FALSE(offsets.expired());
	EXPECT_EQ(holding->Held(), 1u);

	// The renderer goes with a draw still queued: the draw gives its pages back first.
	renderer.reset();
	EXPECT_TRUE(offsets.expired());
}

TEST_F(SWRendererTest, ADrawTheRingHeapCannotHoldIsDroppedWithAMessage)
{
	// Static because the allocator's functions are lambdas without captures. It is assigned
	// separately, so that a repeated run of the test starts with one buffer again.
	static int buffersLeft;
	buffersLeft = 1;
	static const GSRingHeap::BufferAllocator failing{
		[](size_t size) -> void* { return buffersLeft-- > 0 ? GSRingHeap::DefaultAllocator.allocate(size) : nullptr; },
		[](void* buffer, size_t size) { GSRingHeap::DefaultAllocator.free(buffer, size); },
	};
	GSRendererSW::SetHeapAllocatorForTest(&failing);
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	// Taken back at once, so that no later renderer picks it up. The renderer just made goes on
	// with the failing allocator, as the rest of the test requires.
	GSRendererSW::SetHeapAllocatorForTest(nullptr);

	// A strip of 2,000 vertices needs more than the first 64 KB buffer.
	LogCapture log;
	GifStreamBuilder s;
	s.WriteRegisters({{GIFRegAddress::PRIM, SWReg::Prim(GSPrimType::TriStrip)}, {GIFRegAddress::RGBAQ, GifReg::Rgbaq(1, 2, 3, 4, 1.0f)}});
	// The p, t and c of a vertex take 48 bytes, so 2000 vertices need at least 96000, more than
	// the 65536 of the first buffer. The second buffer is the one that the allocator refuses.
	s.Tag(2000, GIFDataFormat::Packed, {GIFPackedRegister::XYZ2});
	// Rows of 40 vertices with each odd one half a pixel lower: vertex 41 has x 16 and y 16 + 8 =
	// 24, the point (1, 1.5).
	for (uint32_t i = 0; i < 2000; i++)
		s.PackedXYZ((i % 40) * 16, (i / 40) * 16 + (i & 1) * 8, 0);
	SendGif(*renderer, GifPath::Path3, s.data(), s.size());
	renderer->FlushWithReason(GSFlushContextChange);
	// The failure must come before anything is claimed or queued: no draw is held, and no page is
	// left marked by a draw that would never release it.
	EXPECT_EQ(holding->Held(), 0u);
	EXPECT_TRUE(log.contains("out of memory")) << log.text();
	EXPECT_TRUE(NoPageUse());

	// Small draws still fit the first buffer.
	Sprite(0, 0, 16, 16, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(holding->Held(), 1u);
}

TEST_F(SWRendererTest, ADrawOutsideTheScissorClaimsNothing)
{
	auto* holding = new HoldingRasterizer;
	MakeWith(holding);
	Registers({{GIFRegAddress::SCISSOR_1, SWReg::Scissor(100, 120, 100, 120)}});
	// The sprite ends at 16 and the scissor starts at 100, so nothing is left to draw and no page
	// may be claimed.
	Sprite(0, 0, 16, 16, 0xFFFFFFFF);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(holding->Held(), 0u);
	EXPECT_TRUE(NoPageUse());
}

// ------------------------------------------------------------------------------------------------
// Frames

namespace
{
	// A vector level and a thread count: 0 draws on the calling thread, other values use that many
	// workers.
	struct FrameParam
	{
		VectorIsa level;
		uint16_t threads;
	};

	class SWFrames : public SWRendererTest, public testing::WithParamInterface<FrameParam>
	{
	};

	// Red follows x and green follows y, so each texel differs from the others and a misplaced one
	// is noticed: (3, 5) is red 48, green 80, blue 48, alpha 0x83. For coordinates up to 15 each
	// channel stays within a byte.
	uint32_t TexelAt(int x, int y)
	{
		return Rgba(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), static_cast<uint32_t>((x ^ y) * 8), 0x80u + static_cast<uint32_t>(x));
	}
} // namespace

TEST_P(SWFrames, FourDrawsThenAVSyncGiveTheImagesWorkedOutByHand)
{
	const FrameParam p = GetParam();
	if (!Runs(p.level))
		GTEST_SKIP() << "the processor does not run this level";
	Make(p.level, p.threads);
	device.ResizeWindow(640, 448, 1.0f);

	// A flat sprite.
	Sprite(8, 8, 40, 24, Rgba(10, 20, 30, 40));

	// A textured sprite over a texture uploaded by an IMAGE transfer, one texel per pixel.
	std::vector<uint32_t> texels(16 * 16);
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			texels[static_cast<size_t>(y * 16 + x)] = TexelAt(x, y);
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Decal)}});
	// Sixteen texels over sixteen pixels, so pixel (64 + x, 8 + y) must show texel (x, y).
	const int uv[4] = {0, 0, 16, 16};
	Sprite(64, 8, 80, 24, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);

	// Two sprites, the second blended over the first: (Cs - Cd) x As >> 7 + Cd.
	Sprite(100, 8, 132, 24, Rgba(40, 80, 160, 255));
	Registers({{GIFRegAddress::ALPHA_1, SWReg::Alpha(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source,
											GSBlendColor::Destination)}});
	Sprite(116, 8, 148, 24, Rgba(200, 100, 50, 64), 0, SWReg::Prim(GSPrimType::Sprite, false, false, false, true));

	// Two depth-tested sprites: the nearer first, the farther one shows only beside it.
	Registers({{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false)},
		{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::GreaterEqual)}});
	// Larger depths are nearer here. Between 176 and 192 the second sprite's 50 meets the stored
	// 100 and fails; beyond 192 it meets the cleared 0 and passes.
	Sprite(160, 8, 192, 24, Rgba(1, 2, 3, 4), 100);
	Sprite(176, 8, 208, 24, Rgba(5, 6, 7, 8), 50);
	renderer->FlushWithReason(GSFlushContextChange);

	// Circuit 1 shows the frame.
	regs->PMODE.value.EN1 = 1;
	regs->DISPFB1.value.FBP = TestFramePage;
	regs->DISPFB1.value.FBW = 10;
	regs->DISPFB1.value.PSM = GSPsm::C_32;
	// MAGH 3 shows each pixel for 4 clocks, so DW + 1 = 2560 clocks are 640 pixels, the width
	// checked below. DH + 1 gives 448 lines.
	regs->DISPLAY1.value.MAGH = 3;
	regs->DISPLAY1.value.DW = 2559;
	regs->DISPLAY1.value.DH = 447;
	renderer->UpdateDisplayState();
	renderer->OnVSync(0, true, false);
	EXPECT_GE(device.CountCalls("MergePass"), 1u);

	// The start values differ from the expected ones, so the checks prove that the call set them.
	float scale = 0;
	int32_t offset = -1;
	GSTexture* texture = renderer->DisplayTexture(0, scale, offset);
	ASSERT_NE(texture, nullptr);
	EXPECT_EQ(scale, 1.0f);
	EXPECT_EQ(offset, 0);
	EXPECT_EQ(texture->Width(), 640);

	// The image worked out here, over the cleared memory.
	const auto expected = [](int x, int y) -> uint32_t {
		if (y < 8 || y >= 24)
			return 0;
		if (x >= 8 && x < 40)
			return Rgba(10, 20, 30, 40);
		if (x >= 64 && x < 80)
			return TexelAt(x - 64, y - 8);
		if (x >= 100 && x < 116)
			return Rgba(40, 80, 160, 255);
		// The overlap: alpha 64 is a half, so red is (200 - 40) * 64 / 128 + 40 = 120, green 10 +
		// 80 = 90 and blue -55 + 160 = 105. Alpha itself is not blended and stays 64.
		if (x >= 116 && x < 132)
			return Rgba(120, 90, 105, 64);
		// Right of the first sprite the destination is the cleared 0, so half of each source
		// colour is left.
		if (x >= 132 && x < 148)
			return Rgba(100, 50, 25, 64);
		if (x >= 160 && x < 192)
			return Rgba(1, 2, 3, 4);
		if (x >= 192 && x < 208)
			return Rgba(5, 6, 7, 8);
		return 0;
	};
	// The sprites end at column 208 and row 24, so the area compared includes a margin in which
	// nothing may have been drawn.
	for (int y = 0; y < 32; y++)
		for (int x = 0; x < 224; x++)
			ASSERT_EQ(Texel(texture, x, y), expected(x, y)) << x << "," << y;
	EXPECT_TRUE(NoPageUse());
}

namespace
{
	// GoogleTest requires unique parameter names made of letters, digits and underscores, such as
	// AVX2_3Workers. A level other than AVX2 and AVX is named SSE4, so a new one needs a branch
	// here.
	std::string FrameParamName(const testing::TestParamInfo<FrameParam>& info)
	{
		const char* name = info.param.level == VectorIsa::AVX2 ? "AVX2" : info.param.level == VectorIsa::AVX ? "AVX" : "SSE4";
		return std::string(name) + "_" + std::to_string(info.param.threads) + "Workers";
	}
} // namespace

INSTANTIATE_TEST_SUITE_P(LevelsAndWorkers, SWFrames,
	testing::Values(FrameParam{VectorIsa::AVX2, 0}, FrameParam{VectorIsa::AVX2, 1}, FrameParam{VectorIsa::AVX2, 3},
		FrameParam{VectorIsa::SSE4, 0}, FrameParam{VectorIsa::SSE4, 3}, FrameParam{VectorIsa::AVX, 0}),
	FrameParamName);

namespace
{
	// One vertex of a GIF-drawn primitive: pixel position, depth, colour, s t q and fog.
	struct SceneVertex
	{
		float x, y;
		uint32_t z;
		uint32_t rgba;
		float s = 0, t = 0, q = 1;
		uint8_t fog = 0;
	};

	// Frames drawn twice, with every selector's functions generated and on the reference route of
	// the same level: the two must leave the same local memory and show the same image.
	class SWRoutes : public SWRendererTest, public testing::WithParamInterface<FrameParam>
	{
	protected:
		// The route is a static switch; left on, it would put the tests that follow on the
		// reference functions.
		void TearDown() override
		{
			GSCodeGenerators::SetReferenceRouteForTest(false);
			SWRendererTest::TearDown();
		}

		// One PRIM write, then three registers for each vertex. XYZF2 has to be last, since it
		// completes the vertex with the texture coordinates and colour current at that moment; q
		// travels in RGBAQ.
		void Primitives(uint64_t prim, std::initializer_list<SceneVertex> vertices)
		{
			GifStreamBuilder s;
			s.WriteRegisters({{GIFRegAddress::PRIM, prim}});
			for (const SceneVertex& v : vertices)
			{
				s.WriteRegisters({{GIFRegAddress::ST, GifReg::St(v.s, v.t)},
					{GIFRegAddress::RGBAQ, GifReg::Rgbaq(v.rgba & 0xFF, (v.rgba >> 8) & 0xFF, (v.rgba >> 16) & 0xFF, v.rgba >> 24, v.q)},
					{GIFRegAddress::XYZF2, GifReg::Xyzf(GifReg::Fixed(v.x), GifReg::Fixed(v.y), v.z, v.fog)}});
			}
			SendGif(*renderer, GifPath::Path3, s.data(), s.size());
		}

		// Every kind of stage the pipeline has, in one frame: gouraud and flat, depth tests and
		// writes, fog, bilinear and nearest textures through s/q and t/q, every texture function,
		// palettes, trilinear and per-pixel mipmaps, alpha tests, blending, antialiased rims, a
		// 16-bit frame with dithering and destination alpha.
		void DrawScene()
		{
			// Textures: level 0 16 x 16, levels 1 and 2 after it, an 8-bit texture and its palette.
			std::vector<uint32_t> level0(16 * 16), level1(8 * 8), level2(4 * 4), palette(256), indices(64);
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 16; x++)
					level0[static_cast<size_t>(y * 16 + x)] = Rgba(x * 16, y * 16, (x ^ y) * 8, 0x40 + x * 8);
			for (size_t i = 0; i < level1.size(); i++)
				level1[i] = Rgba(static_cast<uint32_t>(i * 4), 200, static_cast<uint32_t>(255 - i * 3), 0x80);
			for (size_t i = 0; i < level2.size(); i++)
				level2[i] = Rgba(30, static_cast<uint32_t>(i * 15), 90, 0xFF);
			for (size_t i = 0; i < palette.size(); i++)
				palette[i] = Rgba(static_cast<uint32_t>(i), static_cast<uint32_t>(255 - i), static_cast<uint32_t>(i * 7 & 0xFF), static_cast<uint32_t>(i / 2));
			// The 16 x 16 texture has one byte per texel, so its 256 indices are sent as 64 words
			// of four.
			for (size_t i = 0; i < indices.size(); i++)
				indices[i] = static_cast<uint32_t>(i * 0x04030201u + 0x10203040u);
			// The bases are 0x40 blocks, or two pages, apart, so none of these small textures
			// shares a page with another.
			const uint32_t tex0 = TestTextureBlock, tex1 = TestTextureBlock + 0x40, tex2 = TestTextureBlock + 0x80;
			const uint32_t tex8 = TestTextureBlock + 0xC0, clut = TestTextureBlock + 0x100;
			Upload32(tex0, 1, 16, 16, level0);
			Upload32(tex1, 1, 8, 8, level1);
			Upload32(tex2, 1, 4, 4, level2);
			Upload32(tex8, 1, 16, 16, indices, GSPsm::P_8);
			Upload32(clut, 1, 16, 16, palette);

			// Gouraud triangles, depth tested and written, fogged.
			Registers({{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, false)},
				{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::GreaterEqual)},
				{GIFRegAddress::FOGCOL, 0x204060}});
			// The corners have fog values of 255, 0 and 128, so the fog factor is interpolated
			// together with colour and depth.
			Primitives(SWReg::Prim(GSPrimType::Triangle, true, false, true),
				{{3.5f, 2.25f, 500, Rgba(255, 0, 0, 128), 0, 0, 1, 255}, {120.75f, 10.5f, 9000, Rgba(0, 255, 0, 64), 0, 0, 1, 0},
					{30.25f, 90.5f, 70000, Rgba(0, 0, 255, 255), 0, 0, 1, 128}});
			// Behind and in front of it: the depth test decides pixel by pixel.
			Primitives(SWReg::Prim(GSPrimType::Triangle, true),
				{{10, 10, 4000, Rgba(200, 200, 0, 255)}, {110, 70, 4000, Rgba(0, 200, 200, 0)}, {15, 80, 100000, Rgba(90, 10, 200, 77)}});

			// Textured triangles through s/q and t/q: every texture function, bilinear and
			// nearest, repeat and clamp.
			Registers({{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Always)}});
			const uint32_t functions[] = {GSTextureFunction::Modulate, GSTextureFunction::Decal, GSTextureFunction::Highlight,
				GSTextureFunction::Highlight2};
			// The loop pairs the settings with the texture functions: odd n filter bilinearly, n
			// of 2 and above clamp horizontally, and n = 3 drops TCC. So n = 2 is Highlight with
			// nearest texels, clamped, with the texture's alpha. Each triangle starts 60 pixels
			// after the last and is 55.5 wide.
			for (int n = 0; n < 4; n++)
			{
				const float x = 140.0f + 60.0f * static_cast<float>(n);
				Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(false, 0, n & 1, n & 1, 0, 0)},
					{GIFRegAddress::CLAMP_1, SWReg::Clamp(n < 2 ? GSWrapMode::Repeat : GSWrapMode::Clamp, GSWrapMode::Repeat)},
					{GIFRegAddress::TEX0_1, SWReg::Tex0(tex0, 1, GSPsm::C_32, 4, 4, n != 3, functions[n])}});
				// The coordinates run outside 0 to 1, which brings the wrap modes into play, and q
				// differs at each corner, so s and t have to be divided by it pixel by pixel.
				Primitives(SWReg::Prim(GSPrimType::Triangle, true, true),
					{{x, 5.5f, 100, Rgba(128, 64, 255, 128), -0.3f, 0.1f, 1.0f}, {x + 55.5f, 20, 200, Rgba(255, 128, 32, 40), 2.7f, 0.4f, 1.5f},
						{x + 10, 70.25f, 300, Rgba(64, 255, 128, 255), 0.2f, 2.2f, 0.75f}});
			}

			// A palettized sprite with bilinear filtering and region repeat.
			Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(false, 0, 1, 1, 0, 0)},
				{GIFRegAddress::CLAMP_1, SWReg::Clamp(GSWrapMode::RegionRepeat, GSWrapMode::RegionClamp, 7, 4, 2, 12)},
				{GIFRegAddress::TEX0_1, SWReg::Tex0(tex8, 1, GSPsm::P_8, 4, 4, true, GSTextureFunction::Modulate, clut, GSPsm::C_32, 1)}});
			// The coordinates run past the region in both directions. Horizontally u becomes (u &
			// 7) | 4, so u = 9 reads texel 5; vertically v is held between 2 and 12.
			const int uv[4] = {0, 0, 24, 20};
			Sprite(380, 4, 431, 37, Rgba(128, 128, 128, 128), 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);

			// Mipmaps: per-pixel levels between 0 and 2 with q falling across the triangle, the
			// nearest level and two levels blended, then one level for the whole draw.
			Registers({{GIFRegAddress::MIPTBP1_1, tex1 | (uint64_t{1} << 14) | (uint64_t{tex2} << 20) | (uint64_t{1} << 34)},
				{GIFRegAddress::CLAMP_1, SWReg::Clamp(GSWrapMode::Repeat, GSWrapMode::Clamp)}});
			// K is in sixteenths of a level. The first three rows take the level from q, the third
			// moved by half a level; the last sets it for the whole draw to 20 / 16 = 1.25, a
			// blend of levels 1 and 2.
			const struct
			{
				bool lcm;
				uint32_t mmin;
				int32_t k;
			} mipmaps[] = {{false, 4, 0}, {false, 5, 0}, {false, 3, 8}, {true, 5, 20}};
			for (int n = 0; n < 4; n++)
			{
				const float y = 100.0f + 40.0f * static_cast<float>(n);
				Registers({{GIFRegAddress::TEX1_1, SWReg::Tex1(mipmaps[n].lcm, 2, 1, mipmaps[n].mmin, 0, mipmaps[n].k)},
					{GIFRegAddress::TEX0_1, SWReg::Tex0(tex0, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Modulate)}});
				// The level of detail is log2(1 / q) plus K: q of 1.0 gives level 0 at the first
				// corner, and 0.25 gives level 2 at the second.
				Primitives(SWReg::Prim(GSPrimType::Triangle, true, true),
					{{2, y, 100, Rgba(128, 128, 128, 128), 0, 0, 1.0f}, {250, y + 5, 100, Rgba(128, 128, 128, 128), 12.0f, 1.0f, 0.25f},
						{20, y + 35, 100, Rgba(100, 128, 160, 128), 0.5f, 6.0f, 0.6f}});
			}
			Registers({{GIFRegAddress::TEX1_1, 0}});

			// Blended and alpha-tested triangles over what is there, one antialiased.
			Registers({{GIFRegAddress::ALPHA_1, SWReg::Alpha(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source,
												GSBlendColor::Destination)},
				{GIFRegAddress::TEST_1, SWReg::Test(true, GSAlphaTestMethod::GreaterEqual, 0x30, GSAlphaFailMode::FrameOnly, false,
											false, true, GSDepthTestMethod::Always)}});
			// Alpha runs from 0 to 128 across the triangle and crosses the reference 0x30, so some
			// pixels pass and others fail. Those that fail still write the frame but not the
			// depth.
			Primitives(SWReg::Prim(GSPrimType::Triangle, true, false, false, true),
				{{260, 100, 5, Rgba(255, 255, 255, 0)}, {330, 120, 5, Rgba(0, 0, 0, 128)}, {270, 200, 5, Rgba(255, 0, 128, 80)}});
			Registers({{GIFRegAddress::TEST_1, SWReg::DepthTest(GSDepthTestMethod::Always)}});
			// The corners lie off the pixel grid, so the rims cover pixels partly and the edge
			// function has coverages to work with.
			Primitives(SWReg::Prim(GSPrimType::Triangle, false, false, false, true, true),
				{{340.3f, 110.6f, 5, Rgba(20, 250, 90, 128)}, {420.8f, 150.1f, 5, Rgba(20, 250, 90, 128)},
					{350.5f, 230.9f, 5, Rgba(20, 250, 90, 128)}});

			// A 16-bit frame beside it, dithered, blended, with the destination alpha test.
			Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage + 80, 10, GSPsm::C_16)},
				{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, true)}, {GIFRegAddress::DTHE, 1},
				{GIFRegAddress::DIMX, 0x1234567876543210ull & 0x7777777777777777ull},
				{GIFRegAddress::TEST_1, SWReg::Test(false, 0, 0, 0, true, false, false, 0)}});
			// The width of 97 is no multiple of 4 or 8, which leaves a partly filled last group at
			// each level. This frame starts at page 80, right after the first one: that reaches y
			// 255, which is 8 rows of 10 pages.
			Sprite(0, 0, 97, 30, Rgba(250, 128, 3, 255), 0, SWReg::Prim(GSPrimType::Sprite));
			// The sprite's alpha of 255 set the alpha bit of the 16-bit pixels. The test passes
			// where that bit is clear, so the triangle shows only outside the sprite.
			Primitives(SWReg::Prim(GSPrimType::Triangle, true, false, false, true),
				{{1, 1, 0, Rgba(255, 0, 0, 200)}, {150, 3, 0, Rgba(0, 255, 0, 60)}, {9, 60, 0, Rgba(0, 0, 255, 128)}});
			Registers({{GIFRegAddress::DTHE, 0}, {GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_32)}});
			renderer->FlushWithReason(GSFlushContextChange);
			// The workers must have finished before the caller copies local memory.
			renderer->Sync();
		}
	};
} // namespace

TEST_P(SWRoutes, GeneratedFunctionsDrawTheFramesOfTheReferenceRoute)
{
	const FrameParam p = GetParam();
	if (!Runs(p.level))
		GTEST_SKIP() << "the processor does not run this level";

	std::vector<uint8_t> images[2];
	for (int route = 0; route < 2; route++)
	{
		GSCodeGenerators::SetReferenceRouteForTest(route == 1);
		Make(p.level, p.threads);
		DrawScene();
		const uint8_t* vm = renderer->LocalMemory().vm8();
		// All 4 MB are kept, so depth, the 16-bit frame and the textures are compared along with
		// the visible frame, and a stray write anywhere shows up.
		images[route].assign(vm, vm + 4 * 1024 * 1024);
		// Two empty images would be equal too, so points in the drawn parts are checked to be
		// non-zero. One route is enough, since the comparison below extends the result to the
		// other.
		if (route == 1)
		{
			// Something of every part was drawn.
			const auto frame = [&](int x, int y, uint32_t fbp, uint32_t psm) {
				return GSPsmInfoFor(psm).readPixelXY(renderer->LocalMemory(), x, y, fbp * 32, 10);
			};
			for (const auto& [x, y] : {std::pair{30, 20}, {215, 30}, {400, 20}, {100, 110}, {100, 230}, {300, 120}, {380, 150}})
				EXPECT_NE(frame(x, y, TestFramePage, GSPsm::C_32), 0u) << x << "," << y;
			EXPECT_NE(frame(20, 10, TestFramePage + 80, GSPsm::C_16), 0u);
		}
		renderer.reset();
	}

	// Stops at the first difference, as one wrong draw can change thousands of bytes. The page
	// helps to find the buffer: byte 20000 is in page 2, part of the first frame.
	for (size_t i = 0; i < images[0].size(); i++)
	{
		if (images[0][i] != images[1][i])
		{
			ADD_FAILURE() << "byte " << i << " (page " << i / 8192 << ") differs: generated " << int{images[0][i]} << ", reference route "
						  << int{images[1][i]};
			break;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(LevelsAndWorkers, SWRoutes,
	testing::Values(FrameParam{VectorIsa::AVX2, 0}, FrameParam{VectorIsa::AVX2, 3}, FrameParam{VectorIsa::SSE4, 0},
		FrameParam{VectorIsa::SSE4, 3}, FrameParam{VectorIsa::AVX, 0}),
	FrameParamName);

// ------------------------------------------------------------------------------------------------
// Display textures

namespace
{
	class SWDisplay : public SWRendererTest
	{
	protected:
		// Circuit 1 reads rect of a C_32 framebuffer fbw wide at block 0, in NTSC.
		GSTexture* Show(const GSRect& rect, uint32_t fbw)
		{
			// The circuit's state is filled in directly, bypassing the display registers. The
			// display rectangle takes just the size of rect, while the framebuffer rectangle keeps
			// its position, which the tests move across 2048.
			GSPCRTCState& pcrtc = renderer->PCRTC();
			pcrtc = GSPCRTCState{};
			pcrtc.videoMode = 0;
			GSPCRTCCircuit& c = pcrtc.circuits[0];
			c.enabled = true;
			c.FBP = 0;
			c.FBW = static_cast<int32_t>(fbw);
			c.PSM = GSPsm::C_32;
			c.magnification = {1, 1};
			c.displayRect = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
			c.framebufferRect = rect;
			float scale;
			int32_t offset;
			return renderer->DisplayTexture(0, scale, offset);
		}

		// Marks nine columns in each of 2048 rows with x * 4096 + y, so column 8, row 5 gets
		// 32773. A frame this tall does not fit into 4 MB at width 40, so later marks overwrite
		// earlier ones; that is why the tests compare with Memory and not with the formula.
		void Paint(uint32_t fbw)
		{
			const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
			for (int y = 0; y < 2048; y += 1)
				for (int x : {0, 1, 7, 8, 20, 51, 2000, 2001, 2047})
					info.writePixelXY(renderer->LocalMemory(), x, y, static_cast<uint32_t>(x * 4096 + y), 0, fbw);
		}

		uint32_t Memory(int x, int y, uint32_t fbw) const
		{
			return GSPsmInfoFor(GSPsm::C_32).readPixelXY(renderer->LocalMemory(), x, y, 0, fbw);
		}
	};
} // namespace

TEST_F(SWDisplay, RectanglesCrossing2048ReadTheWrappedPartsFromZero)
{
	Make(VectorIsa::AVX2, 0);
	Paint(40);
	// The texture keeps framebuffer coordinates, so column 2000 of memory is column 2000 of the
	// texture. Those from 2048 on come from column 0 onwards: 2099, the last one, shows column 51.
	GSTexture* t = Show({2000, 0, 2100, 16}, 40);
	ASSERT_NE(t, nullptr);
	for (int y : {0, 7, 15})
	{
		for (int x : {2000, 2001, 2047})
			EXPECT_EQ(Texel(t, x, y), Memory(x, y, 40)) << x << "," << y;
		for (int x : {0, 1, 7, 8, 20, 51})
			EXPECT_EQ(Texel(t, 2048 + x, y), Memory(x, y, 40)) << x << "," << y;
	}

	Paint(1);
	// The same in the other direction: row 2048 shows row 0 and row 2055 shows row 7.
	t = Show({0, 2040, 64, 2056}, 1);
	ASSERT_NE(t, nullptr);
	for (int x : {0, 8, 51})
	{
		EXPECT_EQ(Texel(t, x, 2041), Memory(x, 2041, 1));
		EXPECT_EQ(Texel(t, x, 2048), Memory(x, 0, 1));
		EXPECT_EQ(Texel(t, x, 2055), Memory(x, 7, 1));
	}

	Paint(40);
	// Both directions at once, which makes four parts. One texel of each is checked; (2049, 2050)
	// must come from (1, 2).
	t = Show({2040, 2040, 2056, 2056}, 40);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(Texel(t, 2047, 2047), Memory(2047, 2047, 40));
	EXPECT_EQ(Texel(t, 2048, 2047), Memory(0, 2047, 40));
	EXPECT_EQ(Texel(t, 2047, 2048), Memory(2047, 0, 40));
	EXPECT_EQ(Texel(t, 2049, 2050), Memory(1, 2, 40));
	// The staging buffer holds the texture it fills.
	EXPECT_GE(renderer->StagingBytes(), static_cast<size_t>(t->Width()) * static_cast<size_t>(t->Height()) * 4);
}

TEST_F(SWDisplay, NoWidthOrNoRectangleGivesNoTexture)
{
	Make(VectorIsa::AVX2, 0);
	EXPECT_EQ(Show({0, 0, 64, 64}, 0), nullptr);
	// A rectangle without area gives no texture, wherever it lies. The last call shows that the
	// width and rectangle are otherwise good.
	EXPECT_EQ(Show({0, 0, 0, 64}, 10), nullptr);
	EXPECT_EQ(Show({10, 10, 10, 20}, 10), nullptr);
	EXPECT_NE(Show({0, 0, 64, 64}, 10), nullptr);
}

TEST_F(SWDisplay, TheFeedbackTextureIsTheCircuitEXTBUFNames)
{
	Make(VectorIsa::AVX2, 0);
	GSTexture* first = Show({0, 0, 64, 64}, 10);
	ASSERT_NE(first, nullptr);
	// FBP counts pages and EXBP counts blocks, 32 to a page, so 20 * 32 names circuit 2 and 21 *
	// 32 names neither circuit.
	regs->DISPFB1.value.FBP = 0;
	regs->DISPFB2.value.FBP = 20;
	float scale = 0;
	regs->EXTBUF.value.EXBP = 0;
	EXPECT_EQ(renderer->FeedbackTexture(scale), first);
	EXPECT_EQ(scale, 1.0f);
	regs->EXTBUF.value.EXBP = 20 * 32;
	EXPECT_EQ(renderer->FeedbackTexture(scale), nullptr); // circuit 2 has no texture yet
	regs->EXTBUF.value.EXBP = 21 * 32;
	EXPECT_EQ(renderer->FeedbackTexture(scale), nullptr);
}

// ------------------------------------------------------------------------------------------------
// Failures, dumps, reset and vsync

TEST_F(SWRendererTest, ATextureWithoutMemoryIsDrawnUntexturedWithAMessage)
{
	Make(VectorIsa::AVX2, 1);
	std::vector<uint32_t> texels(16 * 16, 0xFF0000FFu);
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Decal)}});
	// Just the next buffer allocation fails, so the first sprite goes without its texture and the
	// second one can have it.
	renderer->TextureCache()->FailBufferAllocationsForTest(1);
	FdCapture out(1);
	const int uv[4] = {0, 0, 16, 16};
	Sprite(0, 0, 16, 16, Rgba(9, 8, 7, 6), 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	Flush();
	const std::string printed = out.finish();
	EXPECT_NE(printed.find("GS: out-of-memory, texturing temporarily disabled"), std::string::npos) << printed;
	// Without a texture the sprite shows its vertex colour. Decal would have shown the texel
	// 0xFF0000FF, so the pixel tells the two cases apart.
	EXPECT_EQ(renderer->LastGlobals().selector.tfx, GSTextureFunction::None);
	EXPECT_EQ(Pixel(3, 3), Rgba(9, 8, 7, 6));

	// The next draw has its texture again.
	Sprite(0, 0, 16, 16, Rgba(9, 8, 7, 6), 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	Flush();
	EXPECT_EQ(Pixel(3, 3), 0xFF0000FFu);
}

TEST_F(SWRendererTest, DrawsInTheDumpRangeWriteTheirImages)
{
	TempDir dir;
	GSStateOptions options = Options();
	options.SWDumpDirectory = dir.path();
	options.DumpGSData = true;
	// This renderer is built from its own options and not through Make, so the converters are
	// filled in and the registers attached by hand.
	GSFillVertexConverters(VectorIsa::AVX2);
	renderer.reset(static_cast<GSRendererSW*>(isa_avx2::CreateGSRendererSW(options, 0)));
	ASSERT_TRUE(renderer);
	OlvixConfig::GraphicsOptions gs;
	gs.DumpGSData = true;
	gs.SaveRT = gs.SaveDepth = gs.SaveTexture = true;
	gs.SaveDrawStart = 0;
	gs.SaveDrawCount = 100;
	renderer->SetGraphicsOptions(gs);
	Attach();
	std::vector<uint32_t> texels(16 * 16, 0xFF0000FFu);
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Decal)}});
	const int uv[4] = {0, 0, 16, 16};
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	Flush();

	const std::vector<std::string> files = FilesIn(dir.path());
	// The names end in a kind, a block address in five hexadecimal digits and the format. Matching
	// the ending leaves the numbering of frames and draws at the front out of the test.
	for (const char* suffix : {"_itexraw_03000_C_32.png", "_itex0_03000_C_32_full.png", "_rt0_00000_C_32.png", "_rt1_00000_C_32.png",
			 "_rz0_012c0_Z_32.png", "_rz1_012c0_Z_32.png"})
	{
		EXPECT_TRUE(AnyEndsWith(files, suffix)) << suffix;
	}
}

TEST_F(SWRendererTest, ResetAndVSyncWaitCountPixelsAndTendTheCache)
{
	Make(VectorIsa::AVX2, 1);
	device.ResizeWindow(640, 448, 1.0f);
	std::vector<uint32_t> texels(16 * 16, 0xFF0000FFu);
	Upload32(TestTextureBlock, 1, 16, 16, texels);
	EXPECT_FALSE(renderer->TransferRecords().empty());
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, GSTextureFunction::Decal)}});
	const int uv[4] = {0, 0, 16, 16};
	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_EQ(renderer->TextureCache()->TextureCount(), 1u);

	// A frame number whose successor is no averaging frame (which clears the counters).
	GSState::s_frameNumber = 1;
	renderer->OnVSync(0, true, false);
	// The sprite covers 16 x 16 = 256 pixels. They are counted after the worker has finished, so
	// the vsync has to wait before it reads the count.
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Fillrate], 256.0);
	EXPECT_TRUE(renderer->TransferRecords().empty());
	EXPECT_EQ(renderer->TextureCache()->TextureCount(), 1u);
	// The texture outlived the vsync above, but nothing samples it any more. After ten further
	// frames without use the cache must have dropped it.
	for (int i = 0; i < 10; i++)
		renderer->OnVSync(0, true, false);
	EXPECT_EQ(renderer->TextureCache()->TextureCount(), 0u);

	Sprite(0, 0, 16, 16, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	renderer->FlushWithReason(GSFlushContextChange);
	EXPECT_EQ(renderer->TextureCache()->TextureCount(), 1u);
	// A second sprite still queued: the reset draws it.
	Sprite(0, 0, 8, 8, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), uv);
	// The second sprite has not been flushed, so the reset itself has to draw it and wait for its
	// 8 x 8 = 64 pixels before it empties the cache.
	renderer->ResetState(true);
	// The reset took the pixels of both after clearing the live counters: the count survives it.
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Fillrate], 256.0 + 64.0);
	// Another sync must not count the same pixels again.
	renderer->Sync();
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Fillrate], 256.0 + 64.0);
	EXPECT_EQ(renderer->TextureCache()->TextureCount(), 0u);
	EXPECT_TRUE(NoPageUse());
}

TEST_F(SWRendererTest, CoverageAlphaIsAskedOfTheDrawBeingDrawn)
{
	MakeWith(new HoldingRasterizer);
	// The hook is a lambda without captures, so the renderer to ask and the list of answers reach
	// it through one pointer.
	struct Seen
	{
		GSRendererSW* renderer;
		std::vector<bool> answers;
	} seen{renderer.get(), {}};
	renderer->SetQueueHookForTest(
		[](void* out, GSRendererSW::SharedData&) {
			auto* s = static_cast<Seen*>(out);
			s->answers.push_back(s->renderer->IsCoverageAlphaSupported());
		},
		&seen);
	// Both draws have antialiasing switched on. The GS applies it to lines and triangles, so the
	// answer must be yes for the triangle and no for the sprite, each given while that draw is
	// being queued.
	const uint64_t aa1Triangle = SWReg::Prim(GSPrimType::Triangle, false, false, false, false, true);
	GifStreamBuilder s;
	s.WriteRegisters({{GIFRegAddress::PRIM, aa1Triangle}, {GIFRegAddress::RGBAQ, GifReg::Rgbaq(1, 2, 3, 4, 1.0f)},
		{GIFRegAddress::XYZ2, GifReg::Xyz(0, 0, 0)}, {GIFRegAddress::XYZ2, GifReg::Xyz(160, 0, 0)}, {GIFRegAddress::XYZ2, GifReg::Xyz(0, 160, 0)}});
	SendGif(*renderer, GifPath::Path3, s.data(), s.size());
	renderer->FlushWithReason(GSFlushContextChange);
	Sprite(0, 0, 8, 8, 0xFFFFFFFF, 0, SWReg::Prim(GSPrimType::Sprite, false, false, false, false, true));
	renderer->FlushWithReason(GSFlushContextChange);
	ASSERT_EQ(seen.answers.size(), 2u);
	EXPECT_TRUE(seen.answers[0]);
	EXPECT_FALSE(seen.answers[1]);
}
