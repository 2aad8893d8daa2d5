#include "GSRendererHWDrawStream.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	using Addr = GIFRegAddress;
	using Reg = GIFPackedRegister;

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
		s.WriteRegisters({{Addr::FRAME_1, d.frame}, {Addr::ZBUF_1, d.zbuf}, {Addr::SCISSOR_1, d.scissor}, {Addr::TEST_1, d.test},
			{Addr::ALPHA_1, d.alpha}, {Addr::TEX0_1, d.tex0}, {Addr::TEX1_1, d.tex1}, {Addr::CLAMP_1, d.clamp}, {Addr::FBA_1, d.fba},
			{Addr::DTHE, d.dthe}, {Addr::DIMX, d.dimx}, {Addr::XYOFFSET_1, 0}, {Addr::PRIM, prim.U64}});
		for (const auto& [address, value] : {std::pair{Addr::COLCLAMP, d.colclamp}, std::pair{Addr::PABE, d.pabe}, std::pair{Addr::FOGCOL, d.fogcol}})
			if (value)
				s.WriteRegisters({{address, *value}});

		GIFRegTEX0 tex0;
		tex0.U64 = d.tex0;
		const float tw = static_cast<float>(1 << tex0.TW);
		const float th = static_cast<float>(1 << tex0.TH);
		if (!d.vertices.empty())
		{
			// STQ goes first: packed RGBA takes the Q it leaves.
			s.Tag(static_cast<uint32_t>(d.vertices.size()), GIFDataFormat::Packed, {d.fst ? Reg::UV : Reg::STQ, Reg::RGBA, Reg::XYZ2});
			for (const HwVertex& v : d.vertices)
			{
				if (d.fst)
					s.PackedUV(v.u, v.v);
				else
					s.PackedSTQ(static_cast<float>(v.u) / 16.0f / tw * v.q, static_cast<float>(v.v) / 16.0f / th * v.q, v.q);
				s.PackedRGBA(v.r, v.g, v.b, v.a);
				s.PackedXYZ(v.x, v.y, v.z);
			}
			return s;
		}
		// Sprites: two corners. Triangle pairs: (tl, tr, bl), (tr, bl, br).
		static constexpr int SpriteCorners[] = {0, 3};
		static constexpr int PairCorners[] = {0, 1, 2, 1, 2, 3};
		const bool sprite = d.prim == GSPrimType::Sprite;
		const uint32_t perQuad = sprite ? 2 : 6;
		s.Tag(static_cast<uint32_t>(d.quads.size()) * perQuad, GIFDataFormat::Packed, {Reg::RGBA, d.fst ? Reg::UV : Reg::STQ, Reg::XYZ2});
		for (const HwQuad& q : d.quads)
		{
			for (uint32_t i = 0; i < perQuad; i++)
			{
				const int corner = sprite ? SpriteCorners[i] : PairCorners[i];
				const bool right = corner & 1;
				const bool bottom = corner & 2;
				s.PackedRGBA(q.r, q.g, q.b, q.a);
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

	GSTextureCache::Target* MakeHwTarget(GSRendererHWHarness& h, int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size)
	{
		GIFRegTEX0 tex0{};
		tex0.TBP0 = bp;
		tex0.TBW = bw;
		tex0.PSM = psm;
		GSTextureCache::Target* t =
			GSTextureCache::Target::Allocate(h.renderer->TextureCache(), tex0, size.width, size.height, 1.0f, kind, true);
		EXPECT_NE(t, nullptr);
		if (!t)
			return nullptr;
		t->color_channels_ok = 1;
		t->alpha_lo_nibble_ok = 1;
		t->alpha_hi_nibble_ok = 1;
		t->ExtendValidArea({0, 0, size.width, size.height}, false);
		t->drawn_area = {0, 0, size.width, size.height};
		return t;
	}

	void RunHwDraw(GSRendererHWHarness& h, const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& ask,
		const GifStreamBuilder* next, uint32_t reason)
	{
		const uint32_t before = h.renderer->DrawCount();
		h.renderer->OnDraw([&](GSRendererHWTestAccess& r) { ask(r); });
		h.Send(BuildHwDraw(d));
		if (next)
			h.Send(*next);
		h.renderer->FlushWithReason(reason);
		h.renderer->OnDraw(nullptr);
		EXPECT_EQ(h.renderer->DrawCount(), before + 1) << "the draw did not reach the renderer";
	}

	HwPipeline::HwPipeline(const OlvixConfig::GraphicsOptions& options)
		: h(options)
	{
		h.renderer->RunPipeline(true);
	}

	GSHwDrawRecord HwPipeline::Draw(const HwDraw& d, const std::function<void(GSRendererHWTestAccess&)>& also,
		const GifStreamBuilder* next)
	{
		GSHwDrawRecord record;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			record = r.draw_record;
			if (also)
				also(r);
		}, next);
		return record;
	}

	bool HwPipeline::Untouched()
	{
		return h.DeviceLog().empty() && h.Cache().SourceCount() == 0;
	}
} // namespace kvex::test
