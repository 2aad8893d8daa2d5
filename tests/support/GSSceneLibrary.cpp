/*
 * Builds a set of small GS scenes as GIF streams, plays them into a GS state, records them as
 * dumps and reads their buffers back. A builder makes a scene, appends steps to it through a
 * SceneWriter and moves it into the list, after which the writer must not be used. Play sends a
 * step's stream and then takes its read, so a read sees the draws sent before it. Recording
 * freezes the state before playing, so the dump begins with the state the scene was played on.
 */
#include "GSSceneLibrary.h"
#include "GSSceneWriter.h"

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
	using namespace scenes;

	namespace
	{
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
				// TEXA supplies the alpha a texel lacks: 24-bit texels take TA0, 16-bit ones TA0
				// or TA1 by their top bit, so a set bit gives 0xA0. With AEM, black texels without
				// a set alpha bit get alpha 0 instead.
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
				// MINU to MAXV are limits in one mode and mask and fixed bits in the other.
				// Clamped, u 2 becomes 4 and u 30 becomes 19; repeated, u 13 becomes (13 & 7) | 16
				// = 21 and v 6 becomes (6 & 3) | 8 = 10.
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
			// The blend is (A - B) * C / 128 + D, so FIX 0x80 is a factor of 1 and 0x50 is 0.625.
			// The additive pair differs only where a sum passes 255: 200 + 100 = 300 stays at 255
			// with COLCLAMP 1 and wraps to 44 with 0.
			const Case cases[] = {
				{"blend source over", alpha(C::Source, C::Destination, A::Source, C::Destination, 0), 1},
				{"blend additive COLCLAMP 1", alpha(C::Source, C::Zero, A::Fixed, C::Destination, 0x80), 1},
				{"blend additive COLCLAMP 0", alpha(C::Source, C::Zero, A::Fixed, C::Destination, 0x80), 0},
				{"blend FIX", alpha(C::Source, C::Destination, A::Fixed, C::Destination, 0x50), 1},
			};
			for (const Case& c : cases)
			{
				GSScene scene = NewScene(c.name, GSPsm::C_32);
				scene.tolerance = 1;
				scene.toleranceReason = "the GPU's blend unit may round the product differently from the GS by one";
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
			// Bits set in the mask are protected. The background is drawn before it, so the sprite
			// changes red to 11 and blue to 33 and leaves the background's green and alpha.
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
				// GEQUAL lets the sprite at exactly 0x40 pass, so only the one with 0x3F fails.
				// There KEEP writes nothing, FB_ONLY the colour, ZB_ONLY the depth 0x1234 and
				// RGB_ONLY the colour without its alpha.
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
			// The sprites' depths from base - step to base + 2 * step stay inside the format: for
			// Z_24, 0x7EFEFF to 0x820202. The Z_32 steps keep the low byte zero, as in 0x81010100.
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
				// Drawn before the case's TEST is written, so the depth it lays down does not
				// depend on the comparison under test.
				w.Sprite(0, 0, 64, 64, Rgba(20, 20, 20, 0x80), c.base);
				GIFRegTEST test{};
				test.ZTE = 1;
				test.ZTST = c.ztst;
				w.Test(test.U64);
				// Below, equal to and above the cleared depth, overlapping each other.
				w.Sprite(2, 2, 30, 40, Rgba(255, 0, 0, 0x80), c.base - c.step);
				// The one sprite that tells the two comparisons apart: equal depth passes GEQUAL
				// and fails GREATER.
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
				// Recorded as a step, so that playing returns the pixels as they stood here,
				// without the sprite that follows.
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
			// FBP counts pages and block counts blocks, so a target has to start on a page
			// boundary to survive the division.
			frame.FBP = target.block / BlocksPerPage;
			frame.FBW = target.bw;
			frame.PSM = target.psm;
			// Points drawing at the extra buffer while the pattern stays bound as the texture, so
			// the four sprites tile it over the target.
			w.Regs({{GIFRegAddress::FRAME_1, frame.U64}});
			for (int y = 0; y < 64; y += 32)
				for (int x = 0; x < 64; x += 32)
					w.TexturedSprite(x, y, 32, 32);
			// Puts the scene's own frame back, so that the target is no longer drawn into when it
			// becomes the texture.
			w.Context();
			GIFRegTEX0 tex0{};
			tex0.TBP0 = target.block;
			tex0.TBW = target.bw;
			tex0.PSM = GSPsm::C_32;
			tex0.TW = 6;
			tex0.TH = 5;
			tex0.TCC = 1;
			tex0.TFX = GSTextureFunction::Decal;
			// TEXFLUSH comes first, since the texture's memory was just written by drawing and
			// stale texels could be sampled.
			w.Regs({{GIFRegAddress::TEXFLUSH, 0}, {GIFRegAddress::TEX0_1, tex0.U64}});
			w.TexturedSprite(2, 3, 28, 24, 9, 4);
			w.TexturedSprite(30, 36, 28, 24, 21, 2);
			out.push_back(std::move(scene));
		}
	} // namespace

	void GSScene::FillDisplayRegisters(GSPrivilegedRegisters& regs) const
	{
		// Clears whatever the caller had set in the registers, not only the fields below.
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE.value.EN1 = 1;
		regs.PMODE.value.MMOD = 1;
		regs.PMODE.value.ALP = 0xFF;
		regs.DISPFB1.value.FBP = frame.block / BlocksPerPage;
		regs.DISPFB1.value.FBW = frame.bw;
		regs.DISPFB1.value.PSM = frame.psm;
		// Four video clocks a pixel.
		regs.DISPLAY1.value.MAGH = 3;
		// Both sizes are stored less one: a 64 x 64 frame gives DW 255 and DH 63.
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
		AddPrimitiveScenes(scenes);
		AddCoordinateScenes(scenes);
		AddShuffleScenes(scenes);
		return scenes;
	}

	GSScene GSSceneNamed(const std::string& name)
	{
		// The whole library is built for a single lookup. The match can be moved out of it, as the
		// loop keeps the temporary list alive and nothing else holds it. An unknown name gives a
		// default scene, so callers need to check for it.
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
				// A step may hold a stream, a read or both, and the stream goes first. Its size is
				// in quadwords, which the GIF call takes, while the dump takes bytes: 3 quadwords
				// are 48 bytes.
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
					// The reads join end to end. The pointer is taken after the resize, which can
					// move the storage.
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
		// The first call only asks for the size; the second fills a buffer of that size.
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
		// Handed over before the final write check, so the caller can have the bytes even when the
		// result is false.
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
		// Rows follow one another without gaps: at width 64, pixel (3, 2) is entry 131. Nothing
		// here flushes, so queued draws must have reached local memory first.
		std::vector<uint32_t> pixels(static_cast<size_t>(buffer.width) * buffer.height);
		const GSPsmInfo& info = GSPsmInfoFor(buffer.psm);
		for (uint32_t y = 0; y < buffer.height; y++)
			for (uint32_t x = 0; x < buffer.width; x++)
				pixels[static_cast<size_t>(y) * buffer.width + x] =
					info.readPixelXY(gs.LocalMemory(), static_cast<int>(x), static_cast<int>(y), buffer.block, buffer.bw);
		return pixels;
	}
} // namespace kvex::test
