/*
 * Encodes a draw description as a GIF stream, sends it through a renderer harness and lets a test
 * look at the renderer while the draw is inside it. Register writes come first and the vertices
 * follow, because the vertices are drawn under whatever state is already set. Other helpers put
 * targets into the texture cache by way of GS memory, or move pixels in and out with transfer
 * streams. The observer called before a draw is submitted is shared by the whole process, while
 * the other callbacks belong to one harness.
 */
#include "GSRendererHWDrawStream.h"

#include "GSMemoryPatterns.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace kvex::test
{
	using Addr = GIFRegAddress;
	using Reg = GIFPackedRegister;

	HwDraw DefaultHwDraw()
	{
		return HwDraw{};
	}

	GifStreamBuilder BuildHwDraw(const HwDraw& d)
	{
		GIFRegPRIM prim{};
		prim.PRIM = d.prim;
		prim.TME = d.tme;
		prim.ABE = d.abe;
		prim.FST = d.fst;
		prim.FGE = d.fge;
		prim.AA1 = d.aa1;
		prim.IIP = d.iip;
		GifStreamBuilder s;
		// Only context 1 is written, and PRIM leaves its context bit at zero to match. With
		// XYOFFSET at zero, a vertex position divided by 16 is the pixel position.
		s.WriteRegisters({{Addr::FRAME_1, d.frame}, {Addr::ZBUF_1, d.zbuf}, {Addr::SCISSOR_1, d.scissor}, {Addr::TEST_1, d.test},
			{Addr::ALPHA_1, d.alpha}, {Addr::TEX0_1, d.tex0}, {Addr::TEX1_1, d.tex1}, {Addr::CLAMP_1, d.clamp}, {Addr::FBA_1, d.fba},
			{Addr::DTHE, d.dthe}, {Addr::DIMX, d.dimx}, {Addr::XYOFFSET_1, 0}, {Addr::PRIM, prim.U64}});
		// An unset value writes nothing, so the register keeps what an earlier stream on the same
		// harness gave it.
		for (const auto& [address, value] : {std::pair{Addr::COLCLAMP, d.colclamp}, std::pair{Addr::PABE, d.pabe}, std::pair{Addr::FOGCOL, d.fogcol}})
			if (value)
				s.WriteRegisters({{address, *value}});

		GIFRegTEX0 tex0;
		tex0.U64 = d.tex0;
		// TW and TH are base-two logarithms: a TW of 6 gives 64 texels.
		const float tw = static_cast<float>(1 << tex0.TW);
		const float th = static_cast<float>(1 << tex0.TH);
		if (!d.vertices.empty())
		{
			// STQ goes first: packed RGBA takes the Q it leaves.
			s.Tag(static_cast<uint32_t>(d.vertices.size()), GIFDataFormat::Packed, {d.fst ? Reg::UV : Reg::STQ, Reg::RGBA, Reg::XYZ2});
			for (const HwVertex& v : d.vertices)
			{
				// S and T carry the factor Q that the perspective division takes out again. With u
				// = 512, a 64-texel width and q = 2, S is 512 / 16 / 64 x 2 = 1, and S / Q is 0.5,
				// which is texel 32.
				if (d.fst)
					s.PackedUV(v.u, v.v);
				else
					s.PackedSTQ(static_cast<float>(v.u) / 16.0f / tw * v.q, static_cast<float>(v.v) / 16.0f / th * v.q, v.q);
				s.PackedRGBA(v.r, v.g, v.b, v.a);
				s.PackedXYZ(v.x, v.y, v.z);
			}
			// Free-form vertices replace the quads altogether, so the default quad need not be
			// emptied first.
			return s;
		}
		// Sprites: two corners. Triangle pairs: (tl, tr, bl), (tr, bl, br).
		static constexpr int SpriteCorners[] = {0, 3};
		static constexpr int PairCorners[] = {0, 1, 2, 1, 2, 3};
		const bool sprite = d.prim == GSPrimType::Sprite;
		// Anything but a sprite gets six vertices per quad, so points and lines need the vertices
		// list instead.
		const uint32_t perQuad = sprite ? 2 : 6;
		// The count must match what the loop packs, in this register order: two quads as triangles
		// make 12 vertices.
		s.Tag(static_cast<uint32_t>(d.quads.size()) * perQuad, GIFDataFormat::Packed, {Reg::RGBA, d.fst ? Reg::UV : Reg::STQ, Reg::XYZ2});
		for (const HwQuad& q : d.quads)
		{
			for (uint32_t i = 0; i < perQuad; i++)
			{
				const int corner = sprite ? SpriteCorners[i] : PairCorners[i];
				// Bit 0 of a corner selects the right edge and bit 1 the bottom one, so corner 2
				// is bottom left and corner 3 bottom right.
				const bool right = corner & 1;
				const bool bottom = corner & 2;
				s.PackedRGBA(q.r, q.g, q.b, q.a);
				// Quad texels are whole numbers, unlike those of HwVertex: UV scales them by 16,
				// while STQ only divides by the texture size.
				const int32_t u = right ? q.uv.right : q.uv.left;
				const int32_t v = bottom ? q.uv.bottom : q.uv.top;
				if (d.fst)
					s.PackedUV(static_cast<uint32_t>(u * 16), static_cast<uint32_t>(v * 16));
				else
					s.PackedSTQ(static_cast<float>(u) / tw, static_cast<float>(v) / th, 1.0f);
				s.PackedXYZ(static_cast<uint32_t>((right ? q.rect.right : q.rect.left) * 16),
					static_cast<uint32_t>((bottom ? q.rect.bottom : q.rect.top) * 16), q.z);
			}
		}
		return s;
	}

	HwDraw TexturedHwDraw(uint32_t th)
	{
		HwDraw d;
		d.tme = true;
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, th, 1, GSTextureFunction::Decal);
		d.quads = {{{0, 0, 64, 32}, {0, 0, 64, 32}}};
		return d;
	}

	GSTextureCache::Target* MakeHwTarget(
		GSRendererHWHarness& h, int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, float scale)
	{
		GIFRegTEX0 tex0{};
		tex0.TBP0 = bp;
		tex0.TBW = bw;
		tex0.PSM = psm;
		GSTextureCache::Target* t =
			GSTextureCache::Target::Allocate(h.renderer->TextureCache(), tex0, size.width, size.height, scale, kind, true);
		// A function that returns a value cannot use ASSERT_NE, so the failure is recorded here
		// and callers have to handle null.
		EXPECT_NE(t, nullptr);
		if (!t)
			return nullptr;
		// No draw has written this target, so its channels and areas are marked by hand. The
		// texture's pixels are not filled in here.
		t->color_channels_ok = 1;
		t->alpha_lo_nibble_ok = 1;
		t->alpha_hi_nibble_ok = 1;
		t->ExtendValidArea({0, 0, size.width, size.height}, false);
		t->drawn_area = {0, 0, size.width, size.height};
		return t;
	}

	// Memory serves as the staging area, so the pattern is written before the target loads it. If
	// the target cannot be made, the pattern stays in memory.
	GSTextureCache::Target* PatternTarget(GSRendererHWHarness& h, const GSBufferRef& buffer, GSSize size, uint32_t seed)
	{
		GSLocalMemory& memory = h.renderer->LocalMemory();
		const GSRect whole = {0, 0, size.width, size.height};
		FillBufferPattern(memory, buffer, whole, seed);
		GSTextureCache::Target* t = MakeHwTarget(h, GSTextureCache::ColorTarget, buffer.bp, buffer.bw, buffer.psm, size);
		if (t)
			TakeMemoryIntoTarget(h, *t, buffer, whole);
		return t;
	}

	void TakeMemoryIntoTarget(GSRendererHWHarness& h, GSTextureCache::Target& t, const GSBufferRef& buffer, const GSRect& drawn)
	{
		// Marking the area dirty is what gives the refresh something to load. The check after it
		// proves that no dirty area was left over.
		t.AddDirtyArea(drawn, buffer.psm, buffer.bw, GSPsmChannelMask(buffer.psm), false);
		t.RefreshFromMemory(true);
		EXPECT_TRUE(t.dirty_areas.Empty());
		t.drawn_area = drawn;
		// This has to follow the refresh, or the target would load zeros. It wipes all of GS
		// memory, so textures uploaded earlier are lost too and must be sent after this call.
		std::memset(h.renderer->LocalMemory().vm8(), 0, GSLocalMemory::MemorySize);
	}

	void RunHwDraw(GSRendererHWHarness& h, const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& ask,
		const GifStreamBuilder* next, uint32_t reason)
	{
		const uint32_t before = h.renderer->DrawCount();
		// The hook refers to the caller's ask, so it is removed again before this function
		// returns. An empty ask would throw when the draw arrives.
		h.renderer->OnDraw([&](GSRendererHWTestAccess& r) { ask(r); });
		h.Send(BuildHwDraw(d));
		if (next)
			h.Send(*next);
		h.renderer->FlushWithReason(reason);
		h.renderer->OnDraw(nullptr);
		// The count must rise by exactly one: a dropped draw fails, and so does a stream that ends
		// up as two draws.
		EXPECT_EQ(h.renderer->DrawCount(), before + 1) << "the draw did not reach the renderer";
	}

	HwPipeline::HwPipeline(const OlvixConfig::GraphicsOptions& options)
		: h(options)
	{
		h.renderer->RunPipeline(true);
	}

	namespace
	{
		// The before-draw slot takes a plain function: one pipeline observes at a time.
		std::function<void(GSRendererHW&)> s_prepared;

		bool Prepared(GSRendererHW& renderer, GSTexture*, GSTexture*, GSTextureCache::Source*)
		{
			// With no observer set, the draw simply goes on.
			if (s_prepared)
				s_prepared(renderer);
			return true;
		}
	} // namespace

	// The observer outlives this pipeline, and a later call from another pipeline replaces it for
	// both. Whatever it captures must live as long as draws can still reach it.
	void HwPipeline::OnPrepared(std::function<void(GSRendererHW&)> prepared)
	{
		s_prepared = std::move(prepared);
		h.renderer->before_draw_hook = &Prepared;
	}

	GSHwDrawRecord HwPipeline::Draw(const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& also,
		const GifStreamBuilder* next)
	{
		GSHwDrawRecord record;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The record is copied before also runs, so nothing also changes in the renderer shows
			// up in the returned copy.
			record = r.draw_record;
			if (also)
				also(r);
		}, next);
		return record;
	}

	bool HwPipeline::Untouched()
	{
		// Nothing is reset here, so work done earlier on the same pipeline counts as well.
		return h.DeviceLog().empty() && h.Cache().SourceCount() == 0;
	}

	std::vector<uint32_t> Pattern(const GSRect& rect, uint32_t seed)
	{
		std::vector<uint32_t> pixels;
		// Values depend on absolute coordinates, not on the offset within rect. For {4, 2, 6, 4}
		// the order is (4, 2), (5, 2), (4, 3), (5, 3), and an empty rect gives no pixels.
		for (int32_t y = rect.top; y < rect.bottom; y++)
			for (int32_t x = rect.left; x < rect.right; x++)
				pixels.push_back(PatternValue(seed, x, y));
		return pixels;
	}

	GifStreamBuilder Transfer(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint32_t direction)
	{
		GifStreamBuilder s;
		// Writing TRXDIR starts the transfer, so the other three registers must already be in
		// place.
		s.WriteRegisters({{Addr::BITBLTBUF, bitbltbuf}, {Addr::TRXPOS, trxpos}, {Addr::TRXREG, trxreg}, {Addr::TRXDIR, direction}}, true);
		return s;
	}

	// A host-to-local upload of the pattern over rect of a 32-bit buffer.
	GifStreamBuilder Upload(const GSBufferRef& buffer, const GSRect& rect, uint32_t seed)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::BITBLTBUF, HwReg::BitBltBuf(0, 0, 0, buffer.bp, buffer.bw, buffer.psm)},
			{Addr::TRXPOS, HwReg::TrxPos(0, 0, static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top))},
			{Addr::TRXREG, HwReg::TrxReg(static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top))},
			{Addr::TRXDIR, GSTransferDirection::HostToLocal}});
		std::vector<uint8_t> bytes;
		// Each pixel goes out lowest byte first: 0x40302010 becomes 10, 20, 30, 40.
		for (uint32_t v : Pattern(rect, seed))
			for (int b = 0; b < 4; b++)
				bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
		s.Image(bytes, true);
		return s;
	}

	// The pixels a local-to-host read of rect of the buffer hands the host.
	std::vector<uint32_t> ReadToHost(GSRendererHWHarness& h, const GSBufferRef& buffer, const GSRect& rect)
	{
		h.Send(Transfer(HwReg::BitBltBuf(buffer.bp, buffer.bw, buffer.psm, 0, 0, 0),
			HwReg::TrxPos(static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top), 0, 0),
			HwReg::TrxReg(static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top)),
			GSTransferDirection::LocalToHost));
		// A quadword holds four 32-bit pixels, so 64 x 32 pixels take 512. The division rounds
		// down, so the pixel count of rect must be a multiple of four for the whole of it to be
		// returned.
		const int qwords = (rect.right - rect.left) * (rect.bottom - rect.top) / 4;
		std::vector<uint32_t> pixels(static_cast<size_t>(qwords) * 4);
		h.renderer->PrepareLocalRead(reinterpret_cast<uint8_t*>(pixels.data()), qwords);
		h.renderer->CopyOutTransfer(reinterpret_cast<uint8_t*>(pixels.data()), qwords);
		return pixels;
	}

	std::unique_ptr<GSRendererHWHarness> DumpingPipeline(OlvixConfig::GraphicsOptions options, const std::string& dir)
	{
		// The options come in by value, so switching dumping on leaves the caller's copy alone.
		options.DumpGSData = true;
		options.SaveHWConfig = true;
		options.SaveRT = true;
		options.SaveDepth = true;
		GSStateOptions state;
		state.HWDumpDirectory = dir;
		auto h = std::make_unique<GSRendererHWHarness>(options, RecordingDevice::NullFeatures(), state);
		h->renderer->RunPipeline(true);
		return h;
	}

	std::vector<std::string> FilesContaining(const std::string& dir, const std::string& part)
	{
		std::vector<std::string> names;
		// Directory order is unspecified, so callers should check the number of names before they
		// index one. Subdirectories are not searched, and a missing directory throws.
		for (const auto& entry : std::filesystem::directory_iterator(dir))
		{
			const std::string name = entry.path().filename().string();
			if (name.find(part) != std::string::npos)
				names.push_back(name);
		}
		return names;
	}
} // namespace kvex::test
