// The shuffles through which games move colour channels, each over a 64 x 64 C_32 buffer that a
// background and a textured sprite filled: 16-bit draws over its 16-bit view (a texture
// shuffle: each 16-bit pixel is one half of a 32-bit pixel, the low half red and green, the high
// half blue and alpha), a real 16-bit texture drawn into that view, 8-bit reads of one of its
// channels (a channel shuffle), and a plain 16-bit draw shown as 32 bits. The GS moves whole
// bytes here, so every scene is exact.

#include "GSSceneWriter.h"

namespace kvex::test::scenes
{
	namespace
	{
		using V = SceneWriter::Vertex16;
		constexpr int Sub = 16;

		// The buffer every shuffle starts from.
		GSScene ShuffleScene(std::string name)
		{
			GSScene scene = NewScene(std::move(name), GSPsm::C_32);
			return scene;
		}

		void FillBuffer(SceneWriter& w, const GSScene& scene)
		{
			w.Context();
			Background(w, scene);
			w.PatternTexture(GSPsm::C_32);
			w.UseTexture(GSPsm::C_32);
			w.TexturedSprite(6, 10, 32, 32);
			w.TexturedSprite(30, 0, 32, 32, 3, 1);
		}

		// The 16-bit view of the buffer (64 x 128 16-bit pixels) as the frame, and as the texture.
		void SixteenBitView(SceneWriter& w, uint32_t fbmsk)
		{
			w.Frame(FrameBlock, 1, GSPsm::C_16, fbmsk, 64, 128);
			GIFRegTEX0 tex0{};
			tex0.TBP0 = FrameBlock;
			tex0.TBW = 1;
			tex0.PSM = GSPsm::C_16;
			tex0.TW = 6;
			tex0.TH = 7;
			tex0.TCC = 1;
			tex0.TFX = GSTextureFunction::Decal;
			GIFRegTEXA texa{};
			texa.TA0 = 0;
			texa.TA1 = 0x80;
			w.Regs({{GIFRegAddress::TEXA, texa.U64}, {GIFRegAddress::CLAMP_1, 0}, {GIFRegAddress::TEXFLUSH, 0},
				{GIFRegAddress::TEX0_1, tex0.U64}});
		}

		// 8-pixel columns of the 16-bit view from x0 every 16 pixels, each reading the 8 texels
		// at offset (the other half of the same 32-bit pixels).
		void Columns(SceneWriter& w, int x0, int offset)
		{
			w.Prim(GSPrimType::Sprite, false, true, true);
			for (int x = x0; x < 64; x += 16)
			{
				V a, b;
				a.x16 = x * Sub;
				a.y16 = 0;
				a.u16 = (x + offset) * Sub;
				a.v16 = 0;
				b.x16 = (x + 8) * Sub;
				b.y16 = 128 * Sub;
				b.u16 = (x + offset + 8) * Sub;
				b.v16 = 128 * Sub;
				w.Vertex(a).Vertex(b);
			}
		}

		void AddTextureShuffleScenes(std::vector<GSScene>& out)
		{
			{
				GSScene scene = ShuffleScene("texture shuffle across: red and green into blue and alpha");
				SceneWriter w(scene);
				FillBuffer(w, scene);
				SixteenBitView(w, 0);
				Columns(w, 8, -8);
				out.push_back(std::move(scene));
			}
			{
				GSScene scene = ShuffleScene("texture shuffle across: blue and alpha into red and green");
				SceneWriter w(scene);
				FillBuffer(w, scene);
				SixteenBitView(w, 0);
				Columns(w, 0, 8);
				out.push_back(std::move(scene));
			}
			{
				// The frame mask keeps the low byte of every 16-bit pixel: only the high byte of the
				// red-green half (green) lands, in alpha.
				GSScene scene = ShuffleScene("texture shuffle: green into alpha");
				SceneWriter w(scene);
				FillBuffer(w, scene);
				SixteenBitView(w, 0x000038F8);
				Columns(w, 8, -8);
				out.push_back(std::move(scene));
			}
			{
				// A real 16-bit texture drawn 1:1 over the whole 16-bit view.
				GSScene scene = ShuffleScene("texture shuffle: a 16-bit texture into the 16-bit view");
				SceneWriter w(scene);
				FillBuffer(w, scene);
				w.Upload(TextureBlock, 1, GSPsm::C_16, 64, 128, ImageBytes(GSPsm::C_16, 64, 128, [](uint32_t x, uint32_t y) {
					return To16(PatternTexel(x, y) ^ (y & 1 ? 0x80000000u : 0u));
				}));
				w.Frame(FrameBlock, 1, GSPsm::C_16, 0x7, 64, 128);
				GIFRegTEX0 tex0{};
				tex0.TBP0 = TextureBlock;
				tex0.TBW = 1;
				tex0.PSM = GSPsm::C_16;
				tex0.TW = 6;
				tex0.TH = 7;
				tex0.TCC = 1;
				tex0.TFX = GSTextureFunction::Decal;
				GIFRegTEXA texa{};
				texa.TA1 = 0x80;
				w.Regs({{GIFRegAddress::TEXA, texa.U64}, {GIFRegAddress::TEXFLUSH, 0}, {GIFRegAddress::TEX0_1, tex0.U64}});
				w.TexturedSprite(0, 0, 64, 128);
				out.push_back(std::move(scene));
			}
			{
				// Not a shuffle: a plain 16-bit sprite over part of the 16-bit view, then the buffer
				// shown as 32 bits, its pixels pairs of 16-bit values.
				GSScene scene = ShuffleScene("a 16-bit draw into a 32-bit frame");
				SceneWriter w(scene);
				FillBuffer(w, scene);
				w.Frame(FrameBlock, 1, GSPsm::C_16, 0, 64, 128);
				w.Sprite(8, 16, 40, 80, Rgba(200, 100, 48, 0x80));
				w.Sprite(36, 90, 60, 126, Rgba(24, 240, 160, 0x00));
				out.push_back(std::move(scene));
			}
		}

		// Channel shuffles: the buffer read as 8-bit indices (P_8, 128 x 128, two pages) by sprites
		// 8 x 2 pixels (4 x 2 where the 8-bit layout turns a column half round), each reading the
		// bytes of one channel of the 32-bit pixels they cover, into a second 64 x 64 C_32 buffer
		// under a frame mask; the palette maps each index to that value in every channel.
		void ChannelSprites(SceneWriter& w, uint32_t channel)
		{
			// Byte 0-3 of a 32-bit pixel: the 8-bit texel column's second half (x + 8) holds blue
			// and alpha, its rows 2 and 3 green and alpha.
			const int high = (channel & 2) ? 8 : 0; // blue, alpha
			const int lower = (channel & 1) ? 2 : 0; // green, alpha
			w.Prim(GSPrimType::Sprite, false, true, true);
			for (int py = 0; py < 64; py += 2)
			{
				const int page = py / 32, by = (py % 32) / 8, c = (py % 8) / 2;
				const int v = page * 64 + by * 16 + 4 * c + lower;
				for (int bx = 0; bx < 8; bx++)
				{
					const int u = bx * 16 + high;
					const auto sprite = [&](int x, int width, int uStart) {
						V a, b;
						a.x16 = x * Sub;
						a.y16 = py * Sub;
						a.u16 = uStart * Sub;
						a.v16 = v * Sub;
						b.x16 = (x + width) * Sub;
						b.y16 = (py + 2) * Sub;
						b.u16 = (uStart + width) * Sub;
						b.v16 = (v + 2) * Sub;
						w.Vertex(a).Vertex(b);
					};
					// Odd columns of a block keep their 32-bit pixels four places round in rows 0
					// and 1, even columns in rows 2 and 3.
					if ((c % 2 == 0) != (lower != 0))
					{
						sprite(bx * 8, 8, u);
					}
					else
					{
						sprite(bx * 8, 4, u + 4);
						sprite(bx * 8 + 4, 4, u);
					}
				}
			}
		}

		void AddChannelShuffleScenes(std::vector<GSScene>& out)
		{
			const struct
			{
				const char* name;
				uint32_t channel; // 0 red, 1 green, 2 blue, 3 alpha
				uint32_t fbmsk; // keeps all but the written channel
			} cases[] = {
				{"channel shuffle: red into alpha", 0, 0x00FFFFFF},
				{"channel shuffle: blue into green", 2, 0xFFFF00FF},
				{"channel shuffle: green into blue", 1, 0xFF00FFFF},
			};
			for (const auto& c : cases)
			{
				GSScene scene = SceneWithSecondBuffer(c.name);
				const GSSceneBuffer destination = scene.extra.front();
				SceneWriter w(scene);
				FillBuffer(w, scene);
				// The destination: its own background.
				w.Frame(destination.block, destination.bw, GSPsm::C_32);
				w.Sprite(0, 0, 64, 64, Rgba(17, 34, 51, 0x44));
				w.Sprite(16, 16, 48, 48, Rgba(240, 200, 160, 0x99));
				// An identity palette: index i is (i, i, i, i).
				w.Upload(ClutBlock, 1, GSPsm::C_32, 16, 16, ImageBytes(GSPsm::C_32, 16, 16, [](uint32_t x, uint32_t y) {
					const uint32_t i = y * 16 + x;
					// The 256-entry CLUT keeps entries 8-15 of each 16 after 16-23.
					const uint32_t index = (i & ~0x18u) | ((i & 0x08u) << 1) | ((i & 0x10u) >> 1);
					return Rgba(index, index, index, index);
				}));
				w.Frame(destination.block, destination.bw, GSPsm::C_32, c.fbmsk);
				GIFRegTEX0 tex0{};
				tex0.TBP0 = FrameBlock;
				tex0.TBW = 2;
				tex0.PSM = GSPsm::P_8;
				tex0.TW = 7;
				tex0.TH = 7;
				tex0.TCC = 1;
				tex0.TFX = GSTextureFunction::Decal;
				tex0.CBP = ClutBlock;
				tex0.CPSM = GSPsm::C_32;
				tex0.CLD = GSClutLoadControl::Load;
				w.Regs({{GIFRegAddress::CLAMP_1, 0}, {GIFRegAddress::TEXFLUSH, 0}, {GIFRegAddress::TEX0_1, tex0.U64}});
				ChannelSprites(w, c.channel);
				out.push_back(std::move(scene));
			}
		}
	} // namespace

	void AddShuffleScenes(std::vector<GSScene>& out)
	{
		AddTextureShuffleScenes(out);
		AddChannelShuffleScenes(out);
	}
} // namespace kvex::test::scenes
