#include "GSSceneLibrary.h"

#include "GSRendererHWHarness.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"

#include <cstring>
#include <functional>

namespace kvex::test
{
	namespace
	{
		// Where scenes keep their buffers (blocks): the frame from page 0, depth from page 32, a
		// move's destination from page 64, textures from page 128, palettes from page 256.
		constexpr uint32_t FrameBlock = 0;
		constexpr uint32_t DepthBlock = 32 * 32;
		constexpr uint32_t MoveBlock = 64 * 32;
		constexpr uint32_t TextureBlock = 128 * 32;
		constexpr uint32_t ClutBlock = 256 * 32;
		constexpr uint32_t BlocksPerPage = 32;
		// Texture buffers are two units wide so that every format, 4- and 8-bit ones too, fills
		// whole pages across.
		constexpr uint32_t TextureBw = 2;
		// The texture every textured scene reads: 32 x 32 texels, read 1:1.
		constexpr uint32_t TextureSide = 32;
		constexpr uint32_t TextureLog2 = 5;

		uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
		{
			return r | (g << 8) | (b << 16) | (a << 24);
		}

		// A texel pattern that differs in every channel from texel to texel, with some black and
		// some zero-alpha texels among them (the cases TEXA's AEM treats apart).
		uint32_t PatternTexel(uint32_t x, uint32_t y)
		{
			if ((x + y) % 7 == 0)
				return 0; // black, alpha 0
			if ((x * 3 + y) % 11 == 0)
				return Rgba(0, 0, 0, 0x80); // black, alpha set
			return Rgba((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * 91 + y * 29 + 7) & 0xFF, (x * 13 + y * 17) & 0xFF);
		}

		uint32_t BytesPerPixelTimes2(uint32_t psm)
		{
			switch (psm)
			{
				case GSPsm::C_32:
				case GSPsm::Z_32:
					return 8;
				case GSPsm::C_24:
				case GSPsm::Z_24:
					return 6;
				case GSPsm::C_16:
				case GSPsm::Z_16:
					return 4;
				case GSPsm::P_8:
					return 2;
				default:
					return 1;
			}
		}

		// Image data of w x h pixels in the transfer layout of psm, each pixel from texel(x, y) given
		// as a 32-bit value whose low bits the format keeps.
		std::vector<uint8_t> ImageBytes(uint32_t psm, uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& texel)
		{
			std::vector<uint8_t> bytes((static_cast<size_t>(w) * h * BytesPerPixelTimes2(psm) + 1) / 2);
			for (uint32_t y = 0; y < h; y++)
			{
				for (uint32_t x = 0; x < w; x++)
				{
					const uint32_t v = texel(x, y);
					const size_t i = static_cast<size_t>(y) * w + x;
					switch (BytesPerPixelTimes2(psm))
					{
						case 8:
							std::memcpy(&bytes[i * 4], &v, 4);
							break;
						case 6:
							std::memcpy(&bytes[i * 3], &v, 3);
							break;
						case 4:
							std::memcpy(&bytes[i * 2], &v, 2);
							break;
						case 2:
							bytes[i] = static_cast<uint8_t>(v);
							break;
						default:
							bytes[i / 2] |= static_cast<uint8_t>((v & 0xF) << ((i & 1) * 4));
							break;
					}
				}
			}
			return bytes;
		}

		// A 16-bit pixel of a 32-bit colour, its alpha bit from alpha's top bit.
		uint32_t To16(uint32_t c)
		{
			return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | ((c >> 31) << 15);
		}

		GSSceneBuffer Buffer(uint32_t block, uint32_t psm, uint32_t width, uint32_t height)
		{
			return {block, (width + 63) / 64, psm, width, height};
		}

		// Writes a scene's stream: the drawing context, uploads, sprites, moves and reads.
		class SceneWriter
		{
		public:
			explicit SceneWriter(GSScene& scene)
				: m_scene(scene)
			{
				m_scene.steps.emplace_back();
			}

			GifStreamBuilder& Stream() { return m_scene.steps.back().stream; }

			SceneWriter& Regs(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
			{
				Stream().WriteRegisters(writes);
				return *this;
			}

			// The context every scene starts from: its frame and depth buffers, a scissor over the
			// frame, no tests, no blending, clamped colours, nearest 1:1 texturing, no dithering.
			SceneWriter& Context(uint32_t fbmsk = 0)
			{
				const GSSceneBuffer& f = m_scene.frame;
				GIFRegFRAME frame{};
				frame.FBP = f.block / BlocksPerPage;
				frame.FBW = f.bw;
				frame.PSM = f.psm;
				frame.FBMSK = fbmsk;
				GIFRegZBUF zbuf{};
				zbuf.ZBP = m_scene.depth.block / BlocksPerPage;
				zbuf.PSM = m_scene.HasDepth() ? m_scene.depth.psm : GSPsm::Z_32;
				zbuf.ZMSK = !m_scene.HasDepth();
				GIFRegSCISSOR scissor{};
				scissor.SCAX1 = f.width - 1;
				scissor.SCAY1 = f.height - 1;
				GIFRegTEST test{};
				test.ZTE = 1;
				test.ZTST = GSDepthTestMethod::Always;
				return Regs({{GIFRegAddress::FRAME_1, frame.U64}, {GIFRegAddress::ZBUF_1, zbuf.U64},
					{GIFRegAddress::SCISSOR_1, scissor.U64}, {GIFRegAddress::XYOFFSET_1, 0}, {GIFRegAddress::TEST_1, test.U64},
					{GIFRegAddress::ALPHA_1, 0}, {GIFRegAddress::COLCLAMP, 1}, {GIFRegAddress::PRMODECONT, 1},
					{GIFRegAddress::DTHE, 0}, {GIFRegAddress::PABE, 0}, {GIFRegAddress::FBA_1, 0}, {GIFRegAddress::TEX1_1, 0},
					{GIFRegAddress::CLAMP_1, 0}, {GIFRegAddress::TEXA, 0}});
			}

			SceneWriter& Test(uint64_t test) { return Regs({{GIFRegAddress::TEST_1, test}}); }

			// A sprite over [x0, x1) x [y0, y1); with uv, texels [u0, u0 + x1 - x0) x ... 1:1.
			SceneWriter& Sprite(int x0, int y0, int x1, int y1, uint32_t rgba, uint32_t z = 0, bool blend = false,
				const int* uv = nullptr)
			{
				GIFRegPRIM prim{};
				prim.PRIM = GSPrimType::Sprite;
				prim.ABE = blend;
				prim.TME = uv != nullptr;
				prim.FST = uv != nullptr;
				GifStreamBuilder& s = Stream();
				s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD}).PackedAD(static_cast<uint32_t>(GIFRegAddress::PRIM), prim.U64);
				s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
					.PackedAD(static_cast<uint32_t>(GIFRegAddress::RGBAQ),
						GifReg::Rgbaq(rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF, rgba >> 24, 1.0f));
				for (int i = 0; i < 2; i++)
				{
					if (uv)
					{
						const int u = uv[0] + (i ? x1 - x0 : 0), v = uv[1] + (i ? y1 - y0 : 0);
						s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
							.PackedAD(static_cast<uint32_t>(GIFRegAddress::UV), GifReg::Uv(GifReg::Fixed(u), GifReg::Fixed(v)));
					}
					const int x = i ? x1 : x0, y = i ? y1 : y0;
					s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
						.PackedAD(static_cast<uint32_t>(GIFRegAddress::XYZ2), GifReg::Xyz(GifReg::Fixed(x), GifReg::Fixed(y), z));
				}
				return *this;
			}

			// A w x h textured sprite at (x, y) reading texels from (u, v).
			SceneWriter& TexturedSprite(int x, int y, int w, int h, int u = 0, int v = 0, bool blend = false, uint32_t rgba = 0x80808080)
			{
				const int uv[2] = {u, v};
				return Sprite(x, y, x + w, y + h, rgba, 0, blend, uv);
			}

			// A host-to-local transfer of w x h pixels to a buffer at block bp.
			SceneWriter& Upload(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes)
			{
				Regs({{GIFRegAddress::BITBLTBUF, HwReg::BitBltBuf(0, 0, 0, bp, bw, psm)}, {GIFRegAddress::TRXPOS, 0},
					{GIFRegAddress::TRXREG, HwReg::TrxReg(w, h)}, {GIFRegAddress::TRXDIR, GSTransferDirection::HostToLocal}});
				Stream().Image(bytes);
				return *this;
			}

			// The pattern texture in psm at TextureBlock; indexed formats take their index from it.
			SceneWriter& PatternTexture(uint32_t psm)
			{
				return Upload(TextureBlock, TextureBw, psm, TextureSide, TextureSide, ImageBytes(psm, TextureSide, TextureSide, [psm](uint32_t x, uint32_t y) {
					const uint32_t c = PatternTexel(x, y);
					return psm == GSPsm::C_16 ? To16(c) : psm == GSPsm::P_8 ? (x * 7 + y * 13) & 0xFF : psm == GSPsm::P_4 ? (x + y * 3) & 0xF : c;
				}));
			}

			// Selects the pattern texture: decal, alpha from the texture, TEXA as given, with a
			// palette at ClutBlock loaded for indexed formats.
			SceneWriter& UseTexture(uint32_t psm, uint32_t cpsm = GSPsm::C_32, uint64_t texa = 0, uint64_t clamp = 0)
			{
				GIFRegTEX0 tex0{};
				tex0.TBP0 = TextureBlock;
				tex0.TBW = TextureBw;
				tex0.PSM = psm;
				tex0.TW = TextureLog2;
				tex0.TH = TextureLog2;
				tex0.TCC = 1;
				tex0.TFX = GSTextureFunction::Decal;
				if (psm == GSPsm::P_8 || psm == GSPsm::P_4)
				{
					tex0.CBP = ClutBlock;
					tex0.CPSM = cpsm;
					tex0.CLD = GSClutLoadControl::Load;
				}
				return Regs({{GIFRegAddress::TEXA, texa}, {GIFRegAddress::CLAMP_1, clamp}, {GIFRegAddress::TEXFLUSH, 0},
					{GIFRegAddress::TEX0_1, tex0.U64}});
			}

			// A palette of 16 or 256 entries in cpsm at ClutBlock, in the 16 x 16 (8 x 2) layout.
			SceneWriter& Palette(uint32_t cpsm, uint32_t entries)
			{
				const uint32_t w = entries == 16 ? 8 : 16, h = entries == 16 ? 2 : 16;
				return Upload(ClutBlock, 1, cpsm, w, h, ImageBytes(cpsm, w, h, [cpsm, w](uint32_t x, uint32_t y) {
					const uint32_t c = PatternTexel(x * 3 + 1, y * 5 + 2) | 0x01010101; // no black entries
					return cpsm == GSPsm::C_16 ? To16(c) : c;
				}));
			}

			// A local-to-local move of a w x h rectangle, both buffers in the frame's format.
			SceneWriter& Move(const GSSceneBuffer& from, uint32_t sx, uint32_t sy, const GSSceneBuffer& to, uint32_t dx, uint32_t dy,
				uint32_t w, uint32_t h)
			{
				return Regs({{GIFRegAddress::BITBLTBUF, HwReg::BitBltBuf(from.block, from.bw, from.psm, to.block, to.bw, to.psm)},
					{GIFRegAddress::TRXPOS, HwReg::TrxPos(sx, sy, dx, dy)}, {GIFRegAddress::TRXREG, HwReg::TrxReg(w, h)},
					{GIFRegAddress::TRXDIR, GSTransferDirection::LocalToLocal}});
			}

			// A local-to-host read of the whole buffer, in a step of its own.
			SceneWriter& Read(const GSSceneBuffer& from)
			{
				Regs({{GIFRegAddress::BITBLTBUF, HwReg::BitBltBuf(from.block, from.bw, from.psm, 0, 0, 0)}, {GIFRegAddress::TRXPOS, 0},
					{GIFRegAddress::TRXREG, HwReg::TrxReg(from.width, from.height)},
					{GIFRegAddress::TRXDIR, GSTransferDirection::LocalToHost}});
				m_scene.steps.back().readQwords = from.width * from.height * BytesPerPixelTimes2(from.psm) / 2 / 16;
				m_scene.steps.emplace_back();
				return *this;
			}

		private:
			GSScene& m_scene;
		};

		GSScene NewScene(std::string name, uint32_t psm, uint32_t width = 64, uint32_t height = 64)
		{
			GSScene scene;
			scene.name = std::move(name);
			scene.frame = Buffer(FrameBlock, psm, width, height);
			return scene;
		}

		// A 64 x 64 C_32 frame with a second such buffer at MoveBlock that the scene writes too.
		GSScene SceneWithSecondBuffer(std::string name)
		{
			GSScene scene = NewScene(std::move(name), GSPsm::C_32);
			scene.extra.push_back(Buffer(MoveBlock, GSPsm::C_32, 64, 64));
			return scene;
		}

		// A background of four flat quarters, so that blends and masks meet different colours.
		void Background(SceneWriter& w, const GSScene& scene)
		{
			const int hw = static_cast<int>(scene.frame.width / 2), hh = static_cast<int>(scene.frame.height / 2);
			w.Sprite(0, 0, hw, hh, Rgba(200, 30, 90, 0x80));
			w.Sprite(hw, 0, 2 * hw, hh, Rgba(10, 240, 60, 0x20));
			w.Sprite(0, hh, hw, 2 * hh, Rgba(255, 255, 255, 0xFF));
			w.Sprite(hw, hh, 2 * hw, 2 * hh, Rgba(0, 0, 0, 0x00));
		}

		void AddFlatScenes(std::vector<GSScene>& out)
		{
			struct Case
			{
				const char* name;
				uint32_t psm;
				uint32_t width, height;
			};
			const Case cases[] = {
				{"flat C_32 256x224", GSPsm::C_32, 256, 224},
				{"flat C_24", GSPsm::C_24, 64, 64},
				{"flat C_16", GSPsm::C_16, 64, 64},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, c.psm, c.width, c.height);
				scene.flat = true;
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				// Overlapping sprites of odd sizes and places, one clipped by the scissor.
				w.Sprite(3, 5, 40, 17, Rgba(17, 34, 51, 0xFF));
				w.Sprite(20, 9, 33, 60, Rgba(250, 128, 7, 0x7F));
				w.Sprite(50, 40, static_cast<int>(c.width) + 10, static_cast<int>(c.height) + 6, Rgba(1, 99, 201, 0x81));
				out.push_back(std::move(scene));
			}
		}

		void AddTexturedScenes(std::vector<GSScene>& out)
		{
			struct Case
			{
				const char* name;
				uint32_t psm;
				uint32_t cpsm; // the palette's format, for indexed textures
				bool aem;
			};
			const Case cases[] = {
				{"texture C_32", GSPsm::C_32, 0, false},
				{"texture C_24 AEM 0", GSPsm::C_24, 0, false},
				{"texture C_24 AEM 1", GSPsm::C_24, 0, true},
				{"texture C_16 AEM 0", GSPsm::C_16, 0, false},
				{"texture C_16 AEM 1", GSPsm::C_16, 0, true},
				{"P_8 with C_32 palette", GSPsm::P_8, GSPsm::C_32, false},
				{"P_8 with C_16 palette", GSPsm::P_8, GSPsm::C_16, false},
				{"P_4 with C_32 palette", GSPsm::P_4, GSPsm::C_32, false},
				{"P_4 with C_16 palette", GSPsm::P_4, GSPsm::C_16, false},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				scene.indexed = c.psm == GSPsm::P_8 || c.psm == GSPsm::P_4;
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.PatternTexture(c.psm);
				if (scene.indexed)
					w.Palette(c.cpsm, c.psm == GSPsm::P_8 ? 256 : 16);
				GIFRegTEXA texa{};
				texa.TA0 = 0x30;
				texa.TA1 = 0xA0;
				texa.AEM = c.aem;
				w.UseTexture(c.psm, c.cpsm, texa.U64);
				w.TexturedSprite(4, 6, 32, 32);
				// A second read of part of the texture, elsewhere.
				w.TexturedSprite(30, 34, 16, 24, 8, 4);
				out.push_back(std::move(scene));
			}
		}

		void AddRegionScenes(std::vector<GSScene>& out)
		{
			struct Case
			{
				const char* name;
				uint32_t mode;
				uint32_t minu, maxu, minv, maxv;
			};
			const Case cases[] = {
				// Clamped into [4, 19] x [6, 25].
				{"REGION_CLAMP", GSWrapMode::RegionClamp, 4, 19, 6, 25},
				// (u & 7) | 16 and (v & 3) | 8.
				{"REGION_REPEAT", GSWrapMode::RegionRepeat, 7, 16, 3, 8},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				SceneWriter w(scene);
				w.Context();
				w.PatternTexture(GSPsm::C_32);
				GIFRegCLAMP clamp{};
				clamp.WMS = c.mode;
				clamp.WMT = c.mode;
				clamp.MINU = c.minu;
				clamp.MAXU = c.maxu;
				clamp.MINV = c.minv;
				clamp.MAXV = c.maxv;
				w.UseTexture(GSPsm::C_32, GSPsm::C_32, 0, clamp.U64);
				w.TexturedSprite(0, 0, 32, 32);
				w.TexturedSprite(32, 32, 32, 32);
				out.push_back(std::move(scene));
			}
		}

		void AddBlendScenes(std::vector<GSScene>& out)
		{
			const auto alpha = GifReg::Alpha;
			struct Case
			{
				const char* name;
				uint64_t alpha;
				uint32_t colclamp;
			};
			namespace C = GSBlendColor;
			namespace A = GSBlendAlpha;
			const Case cases[] = {
				{"blend source over", alpha(C::Source, C::Destination, A::Source, C::Destination, 0), 1},
				{"blend additive COLCLAMP 1", alpha(C::Source, C::Zero, A::Fixed, C::Destination, 0x80), 1},
				{"blend additive COLCLAMP 0", alpha(C::Source, C::Zero, A::Fixed, C::Destination, 0x80), 0},
				{"blend FIX", alpha(C::Source, C::Destination, A::Fixed, C::Destination, 0x50), 1},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				// The GPU's blend unit may round the product differently from the GS by one.
				scene.tolerance = 1;
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Regs({{GIFRegAddress::ALPHA_1, c.alpha}, {GIFRegAddress::COLCLAMP, c.colclamp}});
				// Source alphas from 0 up to 128 over every quarter of the background.
				const uint32_t alphas[] = {0, 0x20, 0x41, 0x7F, 0x80};
				for (int i = 0; i < 5; i++)
					w.Sprite(4 + i * 12, 2, 14 + i * 12, 62, Rgba(180 - i * 30, 60 + i * 40, 120, alphas[i]), 0, true);
				out.push_back(std::move(scene));
			}
		}

		void AddFrameMaskScene(std::vector<GSScene>& out)
		{
			GSScene scene = NewScene("FBMSK green and alpha", GSPsm::C_32);
			SceneWriter w(scene);
			w.Context();
			Background(w, scene);
			w.Context(0xFF00FF00);
			w.Sprite(8, 8, 56, 56, Rgba(11, 22, 33, 44));
			out.push_back(std::move(scene));
		}

		void AddAlphaTestScenes(std::vector<GSScene>& out)
		{
			const struct
			{
				const char* name;
				uint32_t afail;
			} cases[] = {
				{"alpha test KEEP", GSAlphaFailMode::Keep},
				{"alpha test FB_ONLY", GSAlphaFailMode::FrameOnly},
				{"alpha test ZB_ONLY", GSAlphaFailMode::DepthOnly},
				{"alpha test RGB_ONLY", GSAlphaFailMode::RgbOnly},
			};
			for (const auto& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				scene.depth = Buffer(DepthBlock, GSPsm::Z_24, 64, 64);
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				GIFRegTEST test{};
				test.ATE = 1;
				test.ATST = GSAlphaTestMethod::GreaterEqual;
				test.AREF = 0x40;
				test.AFAIL = c.afail;
				test.ZTE = 1;
				test.ZTST = GSDepthTestMethod::Always;
				w.Test(test.U64);
				// One sprite fails, one passes, one sits on the reference.
				w.Sprite(4, 4, 40, 40, Rgba(90, 180, 45, 0x3F), 0x1234);
				w.Sprite(24, 24, 60, 60, Rgba(30, 60, 240, 0x41), 0x5678);
				w.Sprite(10, 44, 30, 62, Rgba(70, 70, 70, 0x40), 0x9ABC);
				out.push_back(std::move(scene));
			}
		}

		void AddDepthScenes(std::vector<GSScene>& out)
		{
			struct Case
			{
				const char* name;
				uint32_t zpsm;
				uint32_t ztst;
				uint32_t base; // the depth cleared to; the sprites lie around it
				uint32_t step;
			};
			namespace Z = GSDepthTestMethod;
			const Case cases[] = {
				{"Z_24 GEQUAL", GSPsm::Z_24, Z::GreaterEqual, 0x800000, 0x10101},
				{"Z_24 GREATER", GSPsm::Z_24, Z::Greater, 0x800000, 0x10101},
				{"Z_16 GEQUAL", GSPsm::Z_16, Z::GreaterEqual, 0x8000, 0x101},
				{"Z_16 GREATER", GSPsm::Z_16, Z::Greater, 0x8000, 0x101},
				// 24 significant bits at most: host depth is a float.
				{"Z_32 GEQUAL", GSPsm::Z_32, Z::GreaterEqual, 0x80000000, 0x01010100},
				{"Z_32 GREATER", GSPsm::Z_32, Z::Greater, 0x80000000, 0x01010100},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				scene.depth = Buffer(DepthBlock, c.zpsm, 64, 64);
				SceneWriter w(scene);
				w.Context();
				w.Sprite(0, 0, 64, 64, Rgba(20, 20, 20, 0x80), c.base);
				GIFRegTEST test{};
				test.ZTE = 1;
				test.ZTST = c.ztst;
				w.Test(test.U64);
				// Below, equal to and above the cleared depth, overlapping each other.
				w.Sprite(2, 2, 30, 40, Rgba(255, 0, 0, 0x80), c.base - c.step);
				w.Sprite(20, 10, 50, 50, Rgba(0, 255, 0, 0x80), c.base);
				w.Sprite(36, 30, 62, 62, Rgba(0, 0, 255, 0x80), c.base + c.step);
				w.Sprite(8, 36, 44, 60, Rgba(255, 255, 0, 0x80), c.base + 2 * c.step);
				out.push_back(std::move(scene));
			}
		}

		void AddTransferScenes(std::vector<GSScene>& out)
		{
			{
				GSScene scene = SceneWithSecondBuffer("local-to-local move after draws");
				const GSSceneBuffer destination = scene.extra.front();
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Sprite(5, 5, 27, 43, Rgba(123, 45, 67, 0x80));
				w.Move(scene.frame, 0, 0, destination, 16, 8, 40, 48);
				// The frame moved within itself too, then drawn over again.
				w.Move(scene.frame, 0, 32, scene.frame, 32, 0, 32, 32);
				w.Sprite(40, 40, 60, 60, Rgba(9, 8, 7, 0x80));
				out.push_back(std::move(scene));
			}
			{
				GSScene scene = NewScene("local-to-host read after draws", GSPsm::C_32);
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Sprite(7, 9, 51, 33, Rgba(200, 201, 202, 0x70));
				w.Read(scene.frame);
				// Drawing goes on after the read.
				w.Sprite(12, 30, 40, 58, Rgba(3, 2, 1, 0x80));
				out.push_back(std::move(scene));
			}
		}

		void AddTargetTextureScene(std::vector<GSScene>& out)
		{
			// The pattern drawn into a 64 x 64 target, then read back as a 64 x 32 texture from
			// the target's base: the target's texture is larger than the texture it holds. (A read
			// from a page in is served by the target only with "UserHacks_TextureInsideRt".)
			GSScene scene = SceneWithSecondBuffer("texture read from a target");
			SceneWriter w(scene);
			w.PatternTexture(GSPsm::C_32);
			w.Context();
			Background(w, scene);
			w.UseTexture(GSPsm::C_32);
			const GSSceneBuffer target = scene.extra.front();
			GIFRegFRAME frame{};
			frame.FBP = target.block / BlocksPerPage;
			frame.FBW = target.bw;
			frame.PSM = target.psm;
			w.Regs({{GIFRegAddress::FRAME_1, frame.U64}});
			for (int y = 0; y < 64; y += 32)
				for (int x = 0; x < 64; x += 32)
					w.TexturedSprite(x, y, 32, 32);
			w.Context();
			GIFRegTEX0 tex0{};
			tex0.TBP0 = target.block;
			tex0.TBW = target.bw;
			tex0.PSM = GSPsm::C_32;
			tex0.TW = 6;
			tex0.TH = 5;
			tex0.TCC = 1;
			tex0.TFX = GSTextureFunction::Decal;
			w.Regs({{GIFRegAddress::TEXFLUSH, 0}, {GIFRegAddress::TEX0_1, tex0.U64}});
			w.TexturedSprite(2, 3, 28, 24, 9, 4);
			w.TexturedSprite(30, 36, 28, 24, 21, 2);
			out.push_back(std::move(scene));
		}
	} // namespace

	void GSScene::FillDisplayRegisters(GSPrivilegedRegisters& regs) const
	{
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE.value.EN1 = 1;
		regs.PMODE.value.MMOD = 1;
		regs.PMODE.value.ALP = 0xFF;
		regs.DISPFB1.value.FBP = frame.block / BlocksPerPage;
		regs.DISPFB1.value.FBW = frame.bw;
		regs.DISPFB1.value.PSM = frame.psm;
		// Four video clocks a pixel.
		regs.DISPLAY1.value.MAGH = 3;
		regs.DISPLAY1.value.DW = frame.width * 4 - 1;
		regs.DISPLAY1.value.DH = frame.height - 1;
	}

	std::vector<GSScene> GSSceneLibrary()
	{
		std::vector<GSScene> scenes;
		AddFlatScenes(scenes);
		AddTexturedScenes(scenes);
		AddRegionScenes(scenes);
		AddBlendScenes(scenes);
		AddFrameMaskScene(scenes);
		AddAlphaTestScenes(scenes);
		AddDepthScenes(scenes);
		AddTransferScenes(scenes);
		AddTargetTextureScene(scenes);
		return scenes;
	}

	GSScene GSSceneNamed(const std::string& name)
	{
		for (GSScene& scene : GSSceneLibrary())
			if (scene.name == name)
				return std::move(scene);
		return {};
	}

	namespace
	{
		// Plays the steps; with a dump, records each transfer and read into it first.
		std::vector<uint8_t> Play(GSState& gs, const GSScene& scene, GSDumpBase* dump)
		{
			std::vector<uint8_t> reads;
			for (const GSSceneStep& step : scene.steps)
			{
				if (step.stream.size() != 0)
				{
					if (dump)
						dump->AppendTransfer(GSDumpReplayer::PathByte::Path3, step.stream.data(), uint64_t{step.stream.size()} * 16);
					SendGif(gs, GifPath::Path3, step.stream.data(), step.stream.size());
				}
				if (step.readQwords)
				{
					if (dump)
						dump->AppendReadFifo(step.readQwords);
					const size_t at = reads.size();
					reads.resize(at + size_t{step.readQwords} * 16);
					gs.CopyOutTransfer(reads.data() + at, static_cast<int>(step.readQwords));
				}
			}
			return reads;
		}
	} // namespace

	std::vector<uint8_t> PlayGSScene(GSState& gs, const GSScene& scene)
	{
		return Play(gs, scene, nullptr);
	}

	bool RecordGSSceneDump(GSState& gs, const GSPrivilegedRegisters& regs, const GSScene& scene, const std::string& path,
		std::vector<uint8_t>* reads, Error* error)
	{
		GSFreezeData freeze = {0, nullptr};
		if (gs.FreezeTo(freeze, true) != 0 || freeze.size <= 0)
			return Error::StoreText(error, "the GS state could not be frozen"), false;
		std::vector<uint8_t> state(static_cast<size_t>(freeze.size));
		freeze.data = state.data();
		if (gs.FreezeTo(freeze, false) != 0)
			return Error::StoreText(error, "the GS state could not be frozen"), false;

		std::unique_ptr<GSDumpBase> dump = GSDumpBase::OpenUncompressed(path, scene.name, 0, 0, 0, nullptr, state, &regs);
		if (!dump || dump->HasFailed())
			return Error::StoreText(error, "the dump " + path + ".gs could not be opened"), false;
		std::vector<uint8_t> bytes = Play(gs, scene, dump.get());
		if (reads)
			*reads = std::move(bytes);
		while (!dump->AppendVSync(0, true, &regs))
		{
		}
		if (dump->HasFailed())
			return Error::StoreText(error, "the dump " + path + ".gs could not be written"), false;
		return true;
	}

	std::vector<uint32_t> ReadGSSceneBuffer(const GSState& gs, const GSSceneBuffer& buffer)
	{
		std::vector<uint32_t> pixels(static_cast<size_t>(buffer.width) * buffer.height);
		const GSPsmInfo& info = GSPsmInfoFor(buffer.psm);
		for (uint32_t y = 0; y < buffer.height; y++)
			for (uint32_t x = 0; x < buffer.width; x++)
				pixels[static_cast<size_t>(y) * buffer.width + x] =
					info.readPixelXY(gs.LocalMemory(), static_cast<int>(x), static_cast<int>(y), buffer.block, buffer.bw);
		return pixels;
	}
} // namespace kvex::test
