#pragma once

// Draws for the hardware renderer's heuristics, built as GIF streams: a context's registers and a
// list of sprites (or triangle pairs), each with its own colour, depth and texture rectangle.

#include "../../GSDrawAnalysisTestUtil.h"
#include "GSMemoryPatterns.h"
#include "GSRendererHWHarness.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace kvex::test
{
	constexpr uint32_t Px = 16; // one pixel (texel) in 1/16 units

	// The blend equation's inputs, (A - B) x C + D, by their short names.
	inline constexpr uint32_t Cs = GSBlendColor::Source, Cd = GSBlendColor::Destination, Zero = GSBlendColor::Zero;
	inline constexpr uint32_t As = GSBlendAlpha::Source, Ad = GSBlendAlpha::Destination, Fix = GSBlendAlpha::Fixed;

	struct HwQuad
	{
		GSRect rect; // pixels
		GSRect uv = {}; // texels (UV draws) or texels over the 2^TW x 2^TH texture (STQ draws)
		uint8_t r = 0x10, g = 0x20, b = 0x30, a = 0x40;
		uint32_t z = 0;
	};

	// One vertex of a free-form draw (points, lines, triangles), positions and texels in 1/16.
	struct HwVertex
	{
		uint32_t x = 0;
		uint32_t y = 0;
		uint32_t z = 0;
		uint8_t r = 0x10, g = 0x20, b = 0x30, a = 0x40;
		uint32_t u = 0;
		uint32_t v = 0;
		float q = 1.0f; // STQ draws: S and T are u and v over the texture size, times q
	};

	struct HwDraw
	{
		uint64_t frame = FrameValue(0, 10, GSPsm::C_32);
		uint64_t zbuf = ZbufValue(0x100, GSPsm::Z_32, true);
		uint64_t scissor = HwReg::Scissor(0, 0, 2047, 2047);
		uint64_t test = 0;
		uint64_t alpha = 0;
		uint64_t tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5);
		uint64_t tex1 = 0;
		uint64_t clamp = 0;
		uint64_t fba = 0;
		uint64_t dthe = 0;
		uint64_t dimx = 0;
		// Environment registers written only when set.
		std::optional<uint64_t> colclamp;
		std::optional<uint64_t> pabe;
		std::optional<uint64_t> fogcol;
		uint32_t prim = GSPrimType::Sprite; // Sprite, or Triangle for two triangles per quad
		bool tme = false;
		bool abe = false;
		bool fst = true;
		bool fge = false;
		std::vector<HwQuad> quads = {{{0, 0, 64, 32}}};
		bool aa1 = false;
		bool iip = false;
		// When not empty, drawn as they are under prim instead of the quads.
		std::vector<HwVertex> vertices;
	};

	// A 64 x 2^th DECAL texture at 0x2000 read one to one by a 64 x 32 sprite.
	HwDraw TexturedHwDraw(uint32_t th = 6);

	// A draw of the defaults, made out of line: GCC 12 inlining the defaults into a long test body
	// warns about the storage of the quads' initializer list.
	HwDraw DefaultHwDraw();

	// The registers, then the primitives; nothing flushed.
	GifStreamBuilder BuildHwDraw(const HwDraw& d);

	// A target of the buffer over size GS pixels at scale, fully valid and drawn, at the front of
	// its list.
	GSTextureCache::Target* MakeHwTarget(
		GSRendererHWHarness& h, int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, float scale = 1.0f);

	// A target whose texture holds the pattern of seed over its whole size; GS memory is cleared
	// afterwards, so that only the target holds the pixels.
	GSTextureCache::Target* PatternTarget(GSRendererHWHarness& h, const GSBufferRef& buffer, GSSize size, uint32_t seed);
	// The target's texture takes what memory holds over drawn, which becomes its drawn area; then
	// GS memory is cleared, so that only the target holds the pixels.
	void TakeMemoryIntoTarget(GSRendererHWHarness& h, GSTextureCache::Target& t, const GSBufferRef& buffer, const GSRect& drawn);

	// Sends the draw, then the register writes of the next one (if any), and flushes with reason;
	// ask runs inside the draw. The draw must reach the renderer.
	void RunHwDraw(GSRendererHWHarness& h, const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& ask,
		const GifStreamBuilder* next = nullptr, uint32_t reason = GSFlushNone);

	// Host transfers through GIF streams.
	GifStreamBuilder Transfer(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint32_t direction);
	// The GSMemoryPatterns pattern of seed over rect, row by row.
	std::vector<uint32_t> Pattern(const GSRect& rect, uint32_t seed);
	// A host-to-local upload of the pattern over rect of a 32-bit buffer.
	GifStreamBuilder Upload(const GSBufferRef& buffer, const GSRect& rect, uint32_t seed);
	// The pixels a local-to-host read of rect of the buffer hands the host.
	std::vector<uint32_t> ReadToHost(GSRendererHWHarness& h, const GSBufferRef& buffer, const GSRect& rect);

	// A harness running the whole pipeline under options that dumps every draw (configuration,
	// colour and depth images) into dir.
	std::unique_ptr<GSRendererHWHarness> DumpingPipeline(OlvixConfig::GraphicsOptions options, const std::string& dir);
	// The names of the files in dir whose names hold part.
	std::vector<std::string> FilesContaining(const std::string& dir, const std::string& part);

	// The harness running the renderer's whole draw pipeline.
	struct HwPipeline
	{
		GSRendererHWHarness h;

		explicit HwPipeline(const OlvixConfig::GraphicsOptions& options = {});
		// Runs the draw; also (when set) is asked once the pipeline is done with it. Returns the
		// draw's record as the pipeline left it.
		GSHwDrawRecord Draw(const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& also = nullptr,
			const GifStreamBuilder* next = nullptr);
		// Nothing reached the device or the cache's sources.
		bool Untouched();
		// Asks prepared once each later draw's targets are ready and before it is submitted (the
		// renderer's per-game before-draw slot); the draw then goes on.
		void OnPrepared(std::function<void(GSRendererHW&)> prepared);
	};
} // namespace kvex::test
