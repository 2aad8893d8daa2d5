#pragma once

// How the scenes of the scene library are written: where they keep their buffers, the texel
// patterns they upload, and the writer of their GIF streams (drawing context, uploads, primitives,
// moves and reads). The library's scene groups share it.

#include "GSRendererHWHarness.h"
#include "GSSceneLibrary.h"

#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test::scenes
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

	inline uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// A texel pattern that differs in every channel from texel to texel, with some black and
	// some zero-alpha texels among them (the cases TEXA's AEM treats apart).
	inline uint32_t PatternTexel(uint32_t x, uint32_t y)
	{
		if ((x + y) % 7 == 0)
			return 0; // black, alpha 0
		if ((x * 3 + y) % 11 == 0)
			return Rgba(0, 0, 0, 0x80); // black, alpha set
		return Rgba((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * 91 + y * 29 + 7) & 0xFF, (x * 13 + y * 17) & 0xFF);
	}

	inline uint32_t BytesPerPixelTimes2(uint32_t psm)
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
	inline std::vector<uint8_t> ImageBytes(uint32_t psm, uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& texel)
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
	inline uint32_t To16(uint32_t c)
	{
		return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | ((c >> 31) << 15);
	}

	// TEX1: the filters, the mip levels and the level of detail (K in 1/16).
	inline GIFRegTEX1 Tex1(uint32_t mmag, uint32_t mmin, uint32_t mxl = 0, bool lcm = false, int32_t k16 = 0, uint32_t l = 0)
	{
		GIFRegTEX1 tex1{};
		tex1.LCM = lcm;
		tex1.MXL = mxl;
		tex1.MMAG = mmag;
		tex1.MMIN = mmin;
		tex1.L = l;
		tex1.K = k16;
		return tex1;
	}

	inline GSSceneBuffer Buffer(uint32_t block, uint32_t psm, uint32_t width, uint32_t height)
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

		// The pattern texture in psm at TextureBlock, width x height texels (no wider than
		// TextureBw holds); indexed formats take their index from it.
		SceneWriter& PatternTexture(uint32_t psm, uint32_t width = TextureSide, uint32_t height = TextureSide)
		{
			return Upload(TextureBlock, TextureBw, psm, width, height, ImageBytes(psm, width, height, [psm](uint32_t x, uint32_t y) {
				const uint32_t c = PatternTexel(x, y);
				return psm == GSPsm::C_16 ? To16(c) : psm == GSPsm::P_8 ? (x * 7 + y * 13) & 0xFF : psm == GSPsm::P_4 ? (x + y * 3) & 0xF : c;
			}));
		}

		// Selects the pattern texture, 2^tw x 2^th texels: decal, alpha from the texture, TEXA as
		// given, with a palette at ClutBlock loaded for indexed formats.
		SceneWriter& UseTexture(uint32_t psm, uint32_t cpsm = GSPsm::C_32, uint64_t texa = 0, uint64_t clamp = 0,
			uint32_t tw = TextureLog2, uint32_t th = TextureLog2)
		{
			GIFRegTEX0 tex0{};
			tex0.TBP0 = TextureBlock;
			tex0.TBW = TextureBw;
			tex0.PSM = psm;
			tex0.TW = tw;
			tex0.TH = th;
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

		// PRIM of the primitives that follow.
		SceneWriter& Prim(uint32_t type, bool iip, bool tme, bool fst, bool fge = false, bool abe = false)
		{
			GIFRegPRIM prim{};
			prim.PRIM = type;
			prim.IIP = iip;
			prim.TME = tme;
			prim.FST = fst;
			prim.FGE = fge;
			prim.ABE = abe;
			return Regs({{GIFRegAddress::PRIM, prim.U64}});
		}

		// One vertex, kicked: position in 1/16 pixels, colour, depth and fog; texture coordinates
		// both as ST and Q and as UV (1/16 texels): the PRIM's FST says which the GS reads.
		struct Vertex16
		{
			int x16 = 0, y16 = 0;
			uint32_t rgba = 0x80808080;
			uint32_t z = 0;
			uint32_t fog = 0xFF;
			float s = 0.0f, t = 0.0f, q = 1.0f;
			int u16 = 0, v16 = 0;
		};
		SceneWriter& Vertex(const Vertex16& v)
		{
			GifStreamBuilder& s = Stream();
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
				.PackedAD(static_cast<uint32_t>(GIFRegAddress::RGBAQ),
					GifReg::Rgbaq(v.rgba & 0xFF, (v.rgba >> 8) & 0xFF, (v.rgba >> 16) & 0xFF, v.rgba >> 24, v.q));
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD}).PackedAD(static_cast<uint32_t>(GIFRegAddress::ST), GifReg::St(v.s, v.t));
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
				.PackedAD(static_cast<uint32_t>(GIFRegAddress::UV), GifReg::Uv(static_cast<uint32_t>(v.u16), static_cast<uint32_t>(v.v16)));
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
				.PackedAD(static_cast<uint32_t>(GIFRegAddress::XYZF2),
					GifReg::Xyzf(static_cast<uint32_t>(v.x16), static_cast<uint32_t>(v.y16), v.z, v.fog));
			return *this;
		}

		// The context's frame register (a view of the memory in another format or at another
		// place) with a scissor of width x height.
		SceneWriter& Frame(uint32_t block, uint32_t bw, uint32_t psm, uint32_t fbmsk = 0, uint32_t width = 64, uint32_t height = 64)
		{
			GIFRegFRAME frame{};
			frame.FBP = block / BlocksPerPage;
			frame.FBW = bw;
			frame.PSM = psm;
			frame.FBMSK = fbmsk;
			GIFRegSCISSOR scissor{};
			scissor.SCAX1 = width - 1;
			scissor.SCAY1 = height - 1;
			return Regs({{GIFRegAddress::FRAME_1, frame.U64}, {GIFRegAddress::SCISSOR_1, scissor.U64}});
		}

	private:
		GSScene& m_scene;
	};

	inline GSScene NewScene(std::string name, uint32_t psm, uint32_t width = 64, uint32_t height = 64)
	{
		GSScene scene;
		scene.name = std::move(name);
		scene.frame = Buffer(FrameBlock, psm, width, height);
		return scene;
	}

	// A 64 x 64 C_32 frame with a second such buffer at MoveBlock that the scene writes too.
	inline GSScene SceneWithSecondBuffer(std::string name)
	{
		GSScene scene = NewScene(std::move(name), GSPsm::C_32);
		scene.extra.push_back(Buffer(MoveBlock, GSPsm::C_32, 64, 64));
		return scene;
	}

	// A background of four flat quarters over width x height pixels at (x, y), so that blends and
	// masks meet different colours.
	inline void Background(SceneWriter& w, int x, int y, int width, int height)
	{
		const int hw = width / 2, hh = height / 2;
		w.Sprite(x, y, x + hw, y + hh, Rgba(200, 30, 90, 0x80));
		w.Sprite(x + hw, y, x + 2 * hw, y + hh, Rgba(10, 240, 60, 0x20));
		w.Sprite(x, y + hh, x + hw, y + 2 * hh, Rgba(255, 255, 255, 0xFF));
		w.Sprite(x + hw, y + hh, x + 2 * hw, y + 2 * hh, Rgba(0, 0, 0, 0x00));
	}

	// The background over the whole frame.
	inline void Background(SceneWriter& w, const GSScene& scene)
	{
		Background(w, 0, 0, static_cast<int>(scene.frame.width), static_cast<int>(scene.frame.height));
	}

	// The scene groups beside the library's own.
	void AddPrimitiveScenes(std::vector<GSScene>& out);
	void AddCoordinateScenes(std::vector<GSScene>& out);
	void AddShuffleScenes(std::vector<GSScene>& out);
} // namespace kvex::test::scenes
