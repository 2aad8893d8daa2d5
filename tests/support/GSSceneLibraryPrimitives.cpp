// Scenes beyond sprites: triangles across the fill rule's edges, lines and points, texture
// filtering and mip levels, fog, the alpha test over a depth test, the destination-alpha test,
// dithering, and a wide texture drawn in strips.

#include "GSSceneWriter.h"

#include <cmath>

namespace kvex::test::scenes
{
	namespace
	{
		using V = SceneWriter::Vertex16;

		constexpr int Sub = 16; // 1/16 pixel

		// Triangles sharing edges that run through pixel centres and between them, steep and
		// shallow, so that every edge of the fill rule is met: a quad split on its diagonal, a
		// fan around an off-centre point and a sliver.
		std::vector<std::array<V, 3>> FillRuleTriangles()
		{
			const auto v = [](int x16, int y16, uint32_t rgba) {
				V out;
				out.x16 = x16;
				out.y16 = y16;
				out.rgba = rgba;
				return out;
			};
			const V a = v(2 * Sub, 2 * Sub, Rgba(250, 20, 20, 0x80));
			const V b = v(30 * Sub, 2 * Sub, Rgba(20, 250, 20, 0x80));
			const V c = v(2 * Sub, 30 * Sub, Rgba(20, 20, 250, 0x80));
			const V d = v(30 * Sub, 30 * Sub, Rgba(250, 250, 20, 0x80));
			const V centre = v(46 * Sub + 5, 45 * Sub + 11, Rgba(128, 128, 128, 0x80));
			const V e = v(34 * Sub, 33 * Sub + 8, Rgba(200, 40, 160, 0x80));
			const V f = v(62 * Sub, 34 * Sub, Rgba(40, 200, 160, 0x80));
			const V g = v(61 * Sub + 7, 62 * Sub, Rgba(160, 40, 200, 0x80));
			const V h = v(35 * Sub + 3, 61 * Sub + 9, Rgba(90, 90, 20, 0x80));
			const V s0 = v(3 * Sub + 8, 36 * Sub, Rgba(255, 128, 0, 0x80));
			const V s1 = v(29 * Sub, 37 * Sub + 4, Rgba(0, 128, 255, 0x80));
			const V s2 = v(4 * Sub, 62 * Sub + 8, Rgba(128, 255, 0, 0x80));
			return {{a, b, c}, {b, d, c}, {centre, e, f}, {centre, f, g}, {centre, g, h}, {centre, h, e}, {s0, s1, s2}};
		}

		void AddTriangleScenes(std::vector<GSScene>& out)
		{
			{
				GSScene scene = NewScene("gouraud triangles across the fill rule's edges", GSPsm::C_32);
				scene.scaleVariantReason = "the triangles' edges cut through pixels, whose scaled parts fall on both sides";
				scene.tolerance = 1;
				scene.toleranceReason = "the GPU interpolates colour from each pixel's centre in floating point, the GS "
										"steps it in fixed point along the span: the two may truncate to neighbouring values";
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Prim(GSPrimType::Triangle, true, false, false);
				for (const auto& tri : FillRuleTriangles())
					for (const V& v : tri)
						w.Vertex(v);
				out.push_back(std::move(scene));
			}
			{
				// Perspective: Q falls across each triangle, the texture read nearest.
				GSScene scene = NewScene("textured triangles across the fill rule's edges", GSPsm::C_32);
				scene.scaleVariantReason = "the triangles' edges cut through pixels, whose scaled parts fall on both sides";
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.PatternTexture(GSPsm::C_32);
				w.UseTexture(GSPsm::C_32);
				w.Prim(GSPrimType::Triangle, false, true, false);
				for (const auto& tri : FillRuleTriangles())
				{
					for (const V& corner : tri)
					{
						V v = corner;
						// A texel per pixel at Q 1; Q from 1 down to 0.5 toward the bottom right.
						const float x = static_cast<float>(v.x16) / Sub, y = static_cast<float>(v.y16) / Sub;
						v.q = 1.0f - (x + y) / 256.0f;
						v.s = (x * 0.5f + 0.25f) / 32.0f * v.q;
						v.t = (y * 0.5f + 0.25f) / 32.0f * v.q;
						w.Vertex(v);
					}
				}
				out.push_back(std::move(scene));
			}
		}

		void AddLineAndPointScenes(std::vector<GSScene>& out)
		{
			{
				// Lines out of a centre in every direction, and back in: the GS draws a line's first
				// pixel and not its last, whichever way it runs. Some ends sit on pixel centres,
				// some between.
				GSScene scene = NewScene("lines in every direction", GSPsm::C_32);
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Prim(GSPrimType::Line, false, false, false);
				const int cx = 32 * Sub, cy = 32 * Sub;
				const int ends[][2] = {{28, 0}, {28, 11}, {28, 28}, {9, 28}, {0, 28}, {-13, 28}, {-28, 28}, {-28, 5}, {-28, 0},
					{-28, -19}, {-28, -28}, {-6, -28}, {0, -28}, {17, -28}, {28, -28}, {28, -3}};
				for (size_t i = 0; i < std::size(ends); i++)
				{
					const int fraction = (i % 3) * 5; // 0, 5 or 10 sixteenths
					V from, to;
					from.rgba = Rgba(40 + i * 13, 250 - i * 11, (i * 37) & 0xFF, 0x80);
					to.rgba = from.rgba;
					const bool outward = i % 2 == 0;
					const int x0 = cx, y0 = cy, x1 = cx + ends[i][0] * Sub + fraction, y1 = cy + ends[i][1] * Sub + fraction;
					from.x16 = outward ? x0 : x1;
					from.y16 = outward ? y0 : y1;
					to.x16 = outward ? x1 : x0;
					to.y16 = outward ? y1 : y0;
					w.Vertex(from).Vertex(to);
				}
				out.push_back(std::move(scene));
			}
			{
				GSScene scene = NewScene("points", GSPsm::C_32);
				scene.scaleVariantReason = "the points sit at fractions of a pixel, so a scaled point covers parts of two pixels";
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.Prim(GSPrimType::Point, false, false, false);
				for (int i = 0; i < 48; i++)
				{
					V v;
					v.x16 = (i * 11 % 60 + 2) * Sub + (i * 5) % 16;
					v.y16 = (i * 7 % 60 + 2) * Sub + (i * 9) % 16;
					v.rgba = Rgba(i * 5, 255 - i * 5, i * 37 & 0xFF, 0x80);
					w.Vertex(v);
				}
				out.push_back(std::move(scene));
			}
		}

		void AddFilterScenes(std::vector<GSScene>& out)
		{
			const uint32_t bilinearTolerance = 2;
			const char* bilinearReason = "the device weighs the four texels with 8-bit fractions and rounds, the GS with 4-bit "
										 "fractions and truncates each of its three steps";
			{
				GSScene scene = NewScene("bilinear magnification", GSPsm::C_32);
				scene.scaleVariantReason = "each scaled pixel blends the texels at its own position";
				scene.tolerance = bilinearTolerance;
				scene.toleranceReason = bilinearReason;
				SceneWriter w(scene);
				w.Context();
				w.PatternTexture(GSPsm::C_32);
				w.UseTexture(GSPsm::C_32);
				w.Regs({{GIFRegAddress::TEX1_1, Tex1(GSMagFilter::Linear, GSMinFilter::Linear).U64}});
				// Twice and four times as large. Each sprite sits a sixteenth of a pixel off the grid,
				// so that no pixel centre samples exactly on a step of the GS's 4-bit weights: there
				// the GS's floating-point stepping of the coordinate lands a hair to either side.
				w.Prim(GSPrimType::Sprite, false, true, true);
				V v0, v1;
				v0.x16 = 1;
				v0.y16 = 1;
				v0.u16 = 0;
				v0.v16 = 0;
				v1.x16 = 40 * Sub + 1;
				v1.y16 = 40 * Sub + 1;
				v1.u16 = 20 * Sub;
				v1.v16 = 20 * Sub;
				w.Vertex(v0).Vertex(v1);
				v0.x16 = 40 * Sub + 1;
				v0.y16 = 16 * Sub + 1;
				v0.u16 = 8 * Sub;
				v0.v16 = 4 * Sub;
				v1.x16 = 64 * Sub + 1;
				v1.y16 = 64 * Sub + 1;
				v1.u16 = 14 * Sub;
				v1.v16 = 16 * Sub;
				w.Vertex(v0).Vertex(v1);
				out.push_back(std::move(scene));
			}
			{
				GSScene scene = NewScene("bilinear minification", GSPsm::C_32);
				scene.scaleVariantReason = "each scaled pixel blends the texels at its own position";
				scene.tolerance = bilinearTolerance;
				scene.toleranceReason = bilinearReason;
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				w.PatternTexture(GSPsm::C_32);
				w.UseTexture(GSPsm::C_32);
				w.Regs({{GIFRegAddress::TEX1_1, Tex1(GSMagFilter::Linear, GSMinFilter::Linear).U64}});
				w.Prim(GSPrimType::Sprite, false, true, true);
				// Half and a third of the texture's size, from a quarter-texel offset.
				V v0, v1;
				v0.x16 = 2 * Sub;
				v0.y16 = 2 * Sub;
				v0.u16 = 4;
				v0.v16 = 4;
				v1.x16 = 18 * Sub;
				v1.y16 = 18 * Sub;
				v1.u16 = 32 * Sub + 4;
				v1.v16 = 32 * Sub + 4;
				w.Vertex(v0).Vertex(v1);
				v0.x16 = 24 * Sub;
				v0.y16 = 30 * Sub;
				v0.u16 = 0;
				v0.v16 = 0;
				v1.x16 = 35 * Sub;
				v1.y16 = 41 * Sub;
				v1.u16 = 33 * Sub;
				v1.v16 = 33 * Sub;
				w.Vertex(v0).Vertex(v1);
				out.push_back(std::move(scene));
			}
		}

		// Mip levels 0-3 of a 32 x 32 texture, each a page of its own (64 texels wide), each in a
		// colour of its own with a checker of two shades so that the texel read shows.
		uint32_t LevelTexel(uint32_t level, uint32_t x, uint32_t y)
		{
			static const uint32_t colours[4] = {Rgba(220, 40, 40, 0x80), Rgba(40, 220, 40, 0x80), Rgba(40, 40, 220, 0x80),
				Rgba(220, 220, 40, 0x80)};
			return colours[level] ^ (((x + y) & 1) ? 0x00202020u : 0u);
		}

		void UploadLevels(SceneWriter& w)
		{
			GIFRegMIPTBP1 mip{};
			for (uint32_t level = 0; level < 4; level++)
			{
				const uint32_t side = 32u >> level;
				w.Upload(TextureBlock + level * BlocksPerPage, 1, GSPsm::C_32, side, side,
					ImageBytes(GSPsm::C_32, side, side, [level](uint32_t x, uint32_t y) { return LevelTexel(level, x, y); }));
			}
			mip.TBP1 = TextureBlock + BlocksPerPage;
			mip.TBW1 = 1;
			mip.TBP2 = TextureBlock + 2 * BlocksPerPage;
			mip.TBW2 = 1;
			mip.TBP3 = TextureBlock + 3 * BlocksPerPage;
			mip.TBW3 = 1;
			GIFRegTEX0 tex0{};
			tex0.TBP0 = TextureBlock;
			tex0.TBW = 1;
			tex0.PSM = GSPsm::C_32;
			tex0.TW = TextureLog2;
			tex0.TH = TextureLog2;
			tex0.TCC = 1;
			tex0.TFX = GSTextureFunction::Decal;
			w.Regs({{GIFRegAddress::MIPTBP1_1, mip.U64}, {GIFRegAddress::CLAMP_1, 0}, {GIFRegAddress::TEXFLUSH, 0},
				{GIFRegAddress::TEX0_1, tex0.U64}});
		}

		void AddMipmapScenes(std::vector<GSScene>& out)
		{
			{
				// LCM 1, K 2: every pixel reads level 2 (8 x 8), nearest.
				GSScene scene = NewScene("mip levels at a fixed level of detail", GSPsm::C_32);
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				UploadLevels(w);
				w.Regs({{GIFRegAddress::TEX1_1, Tex1(GSMagFilter::Nearest, GSMinFilter::NearestMipmapNearest, 3, true, 2 * 16).U64}});
				w.TexturedSprite(4, 4, 32, 32);
				w.TexturedSprite(36, 20, 24, 40, 3, 5);
				out.push_back(std::move(scene));
			}
			{
				// LCM 0, L 0, K 0: the level is -log2(Q). Q falls from 1.1 to 0.09 down a strip, so
				// levels 0 to 3 each take a band of rows; no pixel centre sits on a band's edge.
				GSScene scene = NewScene("mip levels at the automatic level of detail", GSPsm::C_32);
				scene.scaleVariantReason = "the scaled pixels read texels the GS steps over, from the level their own spacing selects";
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				UploadLevels(w);
				w.Regs({{GIFRegAddress::TEX1_1, Tex1(GSMagFilter::Nearest, GSMinFilter::NearestMipmapNearest, 3).U64}});
				w.Prim(GSPrimType::TriStrip, false, true, false);
				const float qTop = 1.1f, qBottom = 0.09f;
				const float corners[4][2] = {{4, 3}, {60, 3}, {4, 61}, {60, 61}};
				for (const auto& c : corners)
				{
					V v;
					v.x16 = static_cast<int>(c[0] * Sub) + 3;
					v.y16 = static_cast<int>(c[1] * Sub) + 5;
					v.q = c[1] < 32 ? qTop : qBottom;
					// Texels as the pixel's place, so the sampled texel moves as the level changes.
					v.s = c[0] / 64.0f * v.q;
					v.t = c[1] / 64.0f * v.q;
					w.Vertex(v);
				}
				out.push_back(std::move(scene));
			}
		}

		void AddFogScene(std::vector<GSScene>& out)
		{
			GSScene scene = NewScene("fog", GSPsm::C_32);
			SceneWriter w(scene);
			w.Context();
			Background(w, scene);
			GIFRegFOGCOL fogcol{};
			fogcol.FCR = 30;
			fogcol.FCG = 200;
			fogcol.FCB = 90;
			w.Regs({{GIFRegAddress::FOGCOL, fogcol.U64}});
			w.PatternTexture(GSPsm::C_32);
			w.UseTexture(GSPsm::C_32);
			// F 0 is the fog colour, 255 almost the colour; flat and textured sprites between.
			const uint32_t fogs[] = {0, 1, 0x40, 0x7F, 0x80, 0xC1, 0xFE, 0xFF};
			for (int i = 0; i < 8; i++)
			{
				w.Prim(GSPrimType::Sprite, false, i % 2 == 1, true, true);
				V v0, v1;
				v0.x16 = (i * 8) * Sub;
				v0.y16 = 2 * Sub;
				v1.x16 = (i * 8 + 7) * Sub;
				v1.y16 = 62 * Sub;
				v0.rgba = v1.rgba = Rgba(250 - i * 20, 10 + i * 25, 128, 0x80);
				v0.fog = v1.fog = fogs[i];
				v0.u16 = i * Sub;
				v1.u16 = (i + 7) * Sub;
				v1.v16 = 60 * Sub;
				w.Vertex(v0).Vertex(v1);
			}
			out.push_back(std::move(scene));
		}

		void AddTestScenes(std::vector<GSScene>& out)
		{
			const struct
			{
				const char* name;
				uint32_t afail;
			} modes[] = {
				{"alpha test KEEP over a depth test", GSAlphaFailMode::Keep},
				{"alpha test FB_ONLY over a depth test", GSAlphaFailMode::FrameOnly},
				{"alpha test ZB_ONLY over a depth test", GSAlphaFailMode::DepthOnly},
				{"alpha test RGB_ONLY over a depth test", GSAlphaFailMode::RgbOnly},
			};
			for (const auto& mode : modes)
			{
				GSScene scene = NewScene(mode.name, GSPsm::C_32);
				scene.depth = Buffer(DepthBlock, GSPsm::Z_24, 64, 64);
				SceneWriter w(scene);
				w.Context();
				// A background at three depths.
				w.Sprite(0, 0, 64, 24, Rgba(200, 30, 90, 0x80), 0x400000);
				w.Sprite(0, 24, 64, 44, Rgba(10, 240, 60, 0x20), 0x800000);
				w.Sprite(0, 44, 64, 64, Rgba(255, 255, 255, 0xFF), 0xC00000);
				GIFRegTEST test{};
				test.ATE = 1;
				test.ATST = GSAlphaTestMethod::GreaterEqual;
				test.AREF = 0x40;
				test.AFAIL = mode.afail;
				test.ZTE = 1;
				test.ZTST = GSDepthTestMethod::GreaterEqual;
				w.Test(test.U64);
				// Each sprite in front of some of the background and behind the rest; one fails
				// the alpha test, one passes, one sits on the reference.
				w.Sprite(4, 4, 40, 60, Rgba(90, 180, 45, 0x3F), 0x600000);
				w.Sprite(24, 2, 60, 50, Rgba(30, 60, 240, 0x41), 0x900000);
				w.Sprite(10, 30, 54, 62, Rgba(70, 70, 70, 0x40), 0xB00000);
				out.push_back(std::move(scene));
			}
			for (uint32_t datm = 0; datm < 2; datm++)
			{
				GSScene scene = NewScene(datm ? "destination alpha test DATM 1" : "destination alpha test DATM 0", GSPsm::C_32);
				SceneWriter w(scene);
				w.Context();
				Background(w, scene);
				// Alpha with bit 7 set and clear in stripes over the quarters.
				for (int x = 4; x < 64; x += 12)
					w.Sprite(x, 0, x + 5, 64, Rgba(80, 80, 200, x % 24 == 4 ? 0x90 : 0x10));
				GIFRegTEST test{};
				test.DATE = 1;
				test.DATM = datm;
				test.ZTE = 1;
				test.ZTST = GSDepthTestMethod::Always;
				w.Test(test.U64);
				w.Sprite(6, 6, 58, 58, Rgba(255, 160, 0, 0x70));
				out.push_back(std::move(scene));
			}
		}

		void AddDitherScene(std::vector<GSScene>& out)
		{
			GSScene scene = NewScene("dithering", GSPsm::C_16);
			SceneWriter w(scene);
			w.Context();
			const int8_t matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
			uint64_t dimx = 0;
			for (int y = 0; y < 4; y++)
				for (int x = 0; x < 4; x++)
					dimx |= static_cast<uint64_t>(matrix[y][x] & 7) << (y * 16 + x * 4);
			w.Regs({{GIFRegAddress::DIMX, dimx}, {GIFRegAddress::DTHE, 1}});
			// Colours at and between the 16-bit steps, near 0 and 255 where the dither clamps.
			const uint32_t colours[] = {Rgba(0, 1, 2, 0x80), Rgba(3, 4, 5, 0x80), Rgba(100, 101, 102, 0x80), Rgba(131, 133, 135, 0x80),
				Rgba(250, 252, 254, 0x80), Rgba(255, 255, 255, 0x80), Rgba(7, 120, 249, 0x80), Rgba(61, 190, 12, 0x80)};
			for (int i = 0; i < 8; i++)
				w.Sprite(i * 8, 0, i * 8 + 8, 64, colours[i]);
			out.push_back(std::move(scene));
		}

		void AddStripScene(std::vector<GSScene>& out)
		{
			// A 1024 x 32 texture drawn 1:1 into a 1024 x 32 buffer in 64-pixel strips, one draw
			// each; the frame shows the buffer's first page.
			constexpr uint32_t Width = 1024, Height = 32;
			GSScene scene = NewScene("a 1024-wide textured sprite in 64-pixel strips", GSPsm::C_32);
			const GSSceneBuffer wide = Buffer(MoveBlock, GSPsm::C_32, Width, Height);
			scene.extra.push_back(wide);
			scene.frame = Buffer(MoveBlock, GSPsm::C_32, 64, 64);
			scene.frame.bw = wide.bw;
			SceneWriter w(scene);
			w.Context();
			w.Frame(wide.block, wide.bw, GSPsm::C_32, 0, Width, Height);
			const uint32_t textureBlock = TextureBlock;
			w.Upload(textureBlock, Width / 64, GSPsm::C_32, Width, Height,
				ImageBytes(GSPsm::C_32, Width, Height, [](uint32_t x, uint32_t y) { return PatternTexel(x % 61 + y, y * 3 + x / 61); }));
			GIFRegTEX0 tex0{};
			tex0.TBP0 = textureBlock;
			tex0.TBW = Width / 64;
			tex0.PSM = GSPsm::C_32;
			tex0.TW = 10;
			tex0.TH = 5;
			tex0.TCC = 1;
			tex0.TFX = GSTextureFunction::Decal;
			w.Regs({{GIFRegAddress::TEXFLUSH, 0}, {GIFRegAddress::TEX0_1, tex0.U64}});
			// ST rather than UV: the last strip ends at u = 1024, one past what the 14-bit UV
			// register holds (it would wrap to 0 and draw that strip mirrored and squeezed).
			w.Prim(GSPrimType::Sprite, false, true, false);
			for (int x = 0; x < static_cast<int>(Width); x += 64)
			{
				V a, b;
				a.x16 = x * 16;
				a.s = static_cast<float>(x) / Width;
				b.x16 = (x + 64) * 16;
				b.y16 = static_cast<int>(Height) * 16;
				b.s = static_cast<float>(x + 64) / Width;
				b.t = 1.0f;
				w.Vertex(a).Vertex(b);
			}
			out.push_back(std::move(scene));
		}
	} // namespace

	void AddPrimitiveScenes(std::vector<GSScene>& out)
	{
		AddTriangleScenes(out);
		AddLineAndPointScenes(out);
		AddFilterScenes(out);
		AddMipmapScenes(out);
		AddFogScene(out);
		AddTestScenes(out);
		AddDitherScene(out);
		AddStripScene(out);
	}
} // namespace kvex::test::scenes
