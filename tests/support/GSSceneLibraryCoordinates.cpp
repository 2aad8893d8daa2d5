// Scenes of texture coordinates: the same texels addressed by UV and by STQ (Q 1, and Q not 1 with
// S and T scaled by it), one texel per pixel with every pixel's coordinate on a texel edge, as 2D
// games draw; triangles whose Q varies across them; and bilinear magnification and minification
// whose pixels sample on the GS's 4-bit weight steps.

#include "GSSceneWriter.h"

namespace kvex::test::scenes
{
	namespace
	{
		using V = SceneWriter::Vertex16;

		constexpr int Sub = 16; // 1/16 pixel

		// The scenes draw into a frame whose size is no power of two, mostly far from its origin:
		// where a vertex lands on such a target is rounded, by more the larger its coordinates, and
		// texel edges on a 64 x 64 frame hide what this one shows.
		constexpr uint32_t FieldWidth = 192, FieldHeight = 224;
		// Where the scenes of a 64 x 64 layout place it: the frame's bottom right.
		constexpr int FarX = 128, FarY = 160;

		GSScene FieldScene(std::string name)
		{
			return NewScene(std::move(name), GSPsm::C_32, FieldWidth, FieldHeight);
		}

		// How a primitive addresses its texels: UV, or S and T scaled by Q, which the GS divides.
		struct Addressing
		{
			const char* name;
			bool uv;
			float q;
		};
		constexpr Addressing ByUv{"UV", true, 1.0f};
		constexpr Addressing ByStq{"STQ", false, 1.0f};
		// S and T three times as large, so that the division does work: 3u/2^TW is exact in a
		// float, and so is its quotient by 3.
		constexpr Addressing ByStqQ3{"STQ Q 3", false, 3.0f};

		// The pixels [x0, x1) x [y0, y1) of a sprite and the texels [u0, u1) x [v0, v1) it reads.
		struct Sprite
		{
			int x0, y0, x1, y1;
			int u0, v0, u1, v1;
		};

		// The sprite from a 2^tw x 2^th texture, addressed as a says.
		void AddressedSprite(SceneWriter& w, const Addressing& a, const Sprite& s, uint32_t tw, uint32_t th)
		{
			const float width = static_cast<float>(1u << tw), height = static_cast<float>(1u << th);
			w.Prim(GSPrimType::Sprite, false, true, a.uv);
			V v0, v1;
			v0.x16 = s.x0 * Sub;
			v0.y16 = s.y0 * Sub;
			v1.x16 = s.x1 * Sub;
			v1.y16 = s.y1 * Sub;
			v0.u16 = s.u0 * Sub;
			v0.v16 = s.v0 * Sub;
			v1.u16 = s.u1 * Sub;
			v1.v16 = s.v1 * Sub;
			v0.q = v1.q = a.q;
			v0.s = static_cast<float>(s.u0) / width * a.q;
			v0.t = static_cast<float>(s.v0) / height * a.q;
			v1.s = static_cast<float>(s.u1) / width * a.q;
			v1.t = static_cast<float>(s.v1) / height * a.q;
			w.Vertex(v0).Vertex(v1);
		}

		// A tile map: 32 x 32 sprites over the whole frame, one texel per pixel, each from its own
		// part of a 128 x 64 texture, the last one reaching its far edges where S and T are
		// largest. Every pixel's coordinate lies on a texel edge, where the GS takes the texel that
		// starts there.
		void AddOneToOneScenes(std::vector<GSScene>& out)
		{
			constexpr uint32_t Tw = 7, Th = 6, Width = 1u << Tw, Height = 1u << Th;
			struct Case
			{
				const char* format;
				uint32_t psm;
			};
			const Case formats[] = {
				{"C_32", GSPsm::C_32},
				{"C_16", GSPsm::C_16},
				{"P_8 with a C_32 palette", GSPsm::P_8},
			};
			for (const Case& c : formats)
			{
				for (const Addressing& a : {ByUv, ByStq, ByStqQ3})
				{
					GSScene scene = FieldScene(std::string("texels one per pixel by ") + a.name + ", " + c.format);
					scene.indexed = c.psm == GSPsm::P_8;
					SceneWriter w(scene);
					w.Context();
					w.PatternTexture(c.psm, Width, Height);
					if (scene.indexed)
						w.Palette(GSPsm::C_32, 256);
					w.UseTexture(c.psm, GSPsm::C_32, 0, 0, Tw, Th);
					constexpr int Tile = 32, Columns = FieldWidth / Tile, Rows = FieldHeight / Tile;
					for (int row = 0; row < Rows; row++)
					{
						for (int column = 0; column < Columns; column++)
						{
							const bool last = row == Rows - 1 && column == Columns - 1;
							const int u = last ? Width - Tile : (column * 19 + row * 7) % (Width - Tile);
							const int v = last ? Height - Tile : (row * 5 + column * 3) % (Height - Tile);
							const int x = column * Tile, y = row * Tile;
							AddressedSprite(w, a, {x, y, x + Tile, y + Tile, u, v, u + Tile, v + Tile}, Tw, Th);
						}
					}
					out.push_back(std::move(scene));
				}
			}
		}

		// Quadrilaterals in two triangles whose Q changes from corner to corner, each corner's S
		// and T on a texel edge at a whole pixel: the texture in perspective, read nearest. The
		// corners are such that no pixel inside lands within 1/1024 texel of a texel edge (worked
		// out in exact fractions): there the GS's own division of the stepped S and Q decides, a
		// hair either way, which no device repeats.
		void AddPerspectiveScene(std::vector<GSScene>& out)
		{
			GSScene scene = FieldScene("STQ triangles in perspective");
			scene.scaleVariantReason = "Q varies across each triangle, so the scaled parts of a pixel read the texels at their own "
									   "positions, and the diagonals cut through pixels";
			SceneWriter w(scene);
			w.Context();
			Background(w, FarX, FarY, 64, 64);
			w.PatternTexture(GSPsm::C_32);
			w.UseTexture(GSPsm::C_32);
			w.Prim(GSPrimType::Triangle, false, true, false);
			struct Corner
			{
				int x, y; // pixels
				int u, v; // texels
				float q;
			};
			const Corner quads[2][4] = {
				// Top left, top right, bottom left, bottom right.
				{{2, 3, 3, 0, 1.5f}, {41, 5, 30, 3, 0.875f}, {4, 29, 0, 32, 0.625f}, {39, 27, 29, 29, 1.0f}},
				{{29, 34, 6, 3, 0.625f}, {61, 36, 25, 1, 0.25f}, {33, 62, 8, 32, 1.5f}, {60, 61, 18, 23, 0.625f}},
			};
			for (const auto& quad : quads)
			{
				for (const int i : {0, 1, 2, 1, 3, 2})
				{
					const Corner& c = quad[i];
					V v;
					v.x16 = (FarX + c.x) * Sub;
					v.y16 = (FarY + c.y) * Sub;
					v.q = c.q;
					v.s = static_cast<float>(c.u) / TextureSide * c.q;
					v.t = static_cast<float>(c.v) / TextureSide * c.q;
					w.Vertex(v);
				}
			}
			out.push_back(std::move(scene));
		}

		// Bilinear filtering whose pixels sample on the steps of the GS's 4-bit weights: two, four
		// and eight times as large (a pixel every half, quarter and eighth of a texel), and half
		// and a third as large (every second and third texel, half a texel off their centres),
		// clamped at the texture's edges. The magnified sprites sit where the frame's rounding
		// shows.
		void AddFilterStepScenes(std::vector<GSScene>& out)
		{
			struct Case
			{
				const char* name;
				bool background; // the 64 x 64 layout's, around sprites that cover little of it
				std::vector<Sprite> sprites;
			};
			const Case cases[] = {
				{"bilinear magnification on the weight steps", false,
					{{0, 192, 64, 224, 0, 0, 32, 16}, {128, 160, 192, 224, 16, 16, 32, 32}, {64, 160, 128, 192, 24, 28, 32, 32}}},
				{"bilinear minification on the weight steps", true,
					{{FarX + 2, FarY + 2, FarX + 18, FarY + 18, 0, 0, 32, 32}, {FarX + 24, FarY + 30, FarX + 34, FarY + 40, 1, 2, 31, 32}}},
			};
			for (const Case& c : cases)
			{
				for (const Addressing& a : {ByUv, ByStq, ByStqQ3})
				{
					GSScene scene = FieldScene(std::string(c.name) + " by " + a.name);
					scene.scaleVariantReason = "each scaled pixel blends the texels at its own position";
					scene.tolerance = 2;
					scene.toleranceReason = "the device weighs the four texels with 8-bit fractions and rounds, the GS with 4-bit "
											"fractions and truncates each of its three steps";
					SceneWriter w(scene);
					w.Context();
					if (c.background)
						Background(w, FarX, FarY, 64, 64);
					w.PatternTexture(GSPsm::C_32);
					GIFRegCLAMP clamp{};
					clamp.WMS = GSWrapMode::Clamp;
					clamp.WMT = GSWrapMode::Clamp;
					w.UseTexture(GSPsm::C_32, GSPsm::C_32, 0, clamp.U64);
					w.Regs({{GIFRegAddress::TEX1_1, Tex1(GSMagFilter::Linear, GSMinFilter::Linear).U64}});
					for (const Sprite& s : c.sprites)
						AddressedSprite(w, a, s, TextureLog2, TextureLog2);
					out.push_back(std::move(scene));
				}
			}
		}
	} // namespace

	void AddCoordinateScenes(std::vector<GSScene>& out)
	{
		AddOneToOneScenes(out);
		AddPerspectiveScene(out);
		AddFilterStepScenes(out);
	}
} // namespace kvex::test::scenes
