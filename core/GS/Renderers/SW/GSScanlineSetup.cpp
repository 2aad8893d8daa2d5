/*
 * Prepares one software draw: it converts the guest vertices, then derives the selector and
 * constants that the scanline functions run on. ConvertVertices has to come before BuildGlobals,
 * which shifts the converted texture coordinates in place and reads the copied indices.
 * BuildGlobals first settles which frame and depth bits can change, because most later choices and
 * the early exits depend on those masks. Textures, the palette and the dither table come through
 * the caller's sources, and a null from any of them abandons the draw.
 */
#include "core/GS/Renderers/SW/GSScanlineSetup.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/State/GSState.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	constexpr uint32_t AllOnes = 0xFFFFFFFFu;
	// The vertex trace's equality bit of the q lane.
	constexpr uint32_t EqualQ = 1u << 22;
	// All sixteen bits must be set for the colours to count as equal; a single clear bit keeps
	// PRIM.IIP in force for lines and triangles.
	constexpr uint32_t EqualColours = 0xFFFFu;

	uint32_t FormatClassOf(uint32_t psm)
	{
		return GSPsmInfoFor(psm).formatClass;
	}
} // namespace

// Truncates towards zero after limiting v to plus or minus 2^20, so the cast is always defined.
// The comparisons are negated so that a NaN, which fails both, takes the first branch and gives
// -1048576.
int32_t GSScanlineSetup::PixelOf(float v)
{
	if (!(v > -1048576.0f))
		return -1048576;
	if (!(v < 1048576.0f))
		return 1048576;
	return static_cast<int32_t>(v);
}

// Picks a converter by primitive class, texturing, coordinate type and the divide choice, runs it
// over the guest vertices, and copies the indices unchanged. data.indices must already have room
// for every index of the draw.
void GSScanlineSetup::ConvertVertices(GSState& state, GSRasterizerData& data)
{
	const GIFRegPRIM& PRIM = *state.m_prim;
	const GSContextRegisters& ctx = *state.m_context;
	const GSVertexTraceState& vt = state.m_vertexTrace;
	const uint32_t primclass = data.primclass;

	// Where the vertices divide by q: never with mipmaps, whose level of detail needs q.
	bool divide = false;
	if (!state.MipmapEnabledForDraw())
	{
		// A q shared by all vertices needs a division only when it is not 1. With differing q only
		// sprites divide here; other primitives keep s, t and q apart. Step 12 of BuildGlobals
		// sets fst for the same cases, so the two conditions must change together.
		if (vt.equalMask & EqualQ)
			divide = vt.minTexture[2] != 1.0f;
		else
			divide = primclass == GSPrimClass::Sprite;
	}

	GSVertexConvertConstants k;
	k.ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	k.ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	// The scales yield 65536 units per texel: with a size exponent of 8 the scale is 16777216, and
	// s = 0.5 becomes 8388608, which is texel 128.
	k.sScale = std::ldexp(65536.0f, static_cast<int>(GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TW)));
	k.tScale = std::ldexp(65536.0f, static_cast<int>(GSTextureCacheSW::Texture::SizeExponent(ctx.TEX0.TH)));
	// Format class 0 allows 0xFFFFFFFF, class 1 0x00FFFFFF, and class 2 or above 0x0000FFFF.
	k.zMax = AllOnes >> (8 * std::min<uint32_t>(FormatClassOf(ctx.zbufOffset.psm), 2));
	const GSGuestVertex* vertices = state.m_vertexBuffer->vertices;
	const uint16_t* indices = state.m_indexBuffer->indices;
	const uint32_t vertexCount = state.m_vertexBuffer->tail;
	const uint32_t indexCount = state.m_indexBuffer->count;
	GSRendererSW::s_vertexConverters[GSRendererSW::ConverterIndex(primclass, PRIM.TME, PRIM.FST, divide)](
		k, data.vertices, vertices, vertexCount, indices, indexCount);
	std::memcpy(data.indices, indices, indexCount * sizeof(uint16_t));
}

// Returns false when the draw can write nothing or a source is not available; data.global and
// textures may then be partly filled. Entries of textures for levels the draw does not use are
// left as the caller passed them.
bool GSScanlineSetup::BuildGlobals(GSState& state, GSRasterizerData& data, TextureLevel (&textures)[MaxTextureLevels + 1],
	const GSRect& notestBox, int scanlineStep, Sources& sources)
{
	const GIFRegPRIM& PRIM = *state.m_prim;
	const GSContextRegisters& ctx = *state.m_context;
	const GSDrawingEnvironment& env = *state.m_drawEnv;
	GSVertexTraceState& vt = state.m_vertexTrace;
	GSLocalMemory& mem = state.m_mem;
	const GIFRegTEST& TEST = ctx.TEST;
	const uint32_t primclass = data.primclass;

	GSScanlineGlobals& g = data.global;
	GSDrawScanlineSelector& sel = g.selector;
	sel = GSDrawScanlineSelector::Initial(primclass);

	data.pixel_offsets = ctx.pixelOffsets ? ctx.pixelOffsets : mem.PixelOffsetCacheFor(ctx.FRAME, ctx.ZBUF);
	g.local_memory = mem.vm8();
	g.frame_layout = ctx.frameOffset;
	g.depth_layout = ctx.zbufOffset;
	g.pixel_rows = data.pixel_offsets->rows;
	g.pixel_columns = data.pixel_offsets->columns;

	const uint32_t fpsm = ctx.frameOffset.psm;
	const uint32_t zpsm = ctx.zbufOffset.psm;
	uint32_t fm = static_cast<uint32_t>(ctx.FRAME.FBMSK);
	// Switching the depth test off also switches depth writes off, just as ZMSK does.
	uint32_t zm = (ctx.ZBUF.ZMSK || !TEST.ZTE) ? AllOnes : 0;
	const uint32_t fmsk = GSPsmInfoFor(fpsm).frameMask;

	// 1. Destination alpha on a frame without alpha.
	if ((fpsm & 0x0F) == 1 && TEST.DATE)
		return false;

	// 2. A depth test that never passes writes nothing.
	if (TEST.ZTE && TEST.ZTST == GSDepthTestMethod::Never)
		fm = zm = AllOnes;

	// 3.
	const GSPsmInfo& texInfo = GSPsmInfoFor(static_cast<uint32_t>(ctx.TEX0.PSM));
	// The palette has to be expanded before step 8 passes ExpandedPalette to sources.
	if (PRIM.TME && texInfo.paletteSize != 0)
		mem.Clut().ExpandPalette32(ctx.TEX0, env.TEXA);

	// 4. The alpha test, unless its outcome is the same for the whole draw.
	if (TEST.ATE)
	{
		// The call works on copies, so fm and zm keep their values when the test cannot be
		// resolved. When it can, the selector's initial atst stays and the masks alone carry the
		// outcome.
		uint32_t foldedFm = fm, foldedZm = zm;
		if (state.ResolveAlphaTestMasks(foldedFm, foldedZm))
		{
			fm = foldedFm;
			zm = foldedZm;
		}
		else
		{
			const GSScanlineGlobals::AlphaTest test = GSScanlineGlobals::AlphaTestFor(TEST, fpsm);
			sel.atst = test.atst;
			sel.afail = test.afail;
			for (int32_t& ref : g.alpha_ref)
				ref = test.ref;
		}
	}

	// 5.
	sel.ftest = sel.atst != GSAlphaTestMethod::Always || (TEST.DATE && fpsm != 1);
	sel.fwrite = (fm & fmsk) != fmsk;
	// Frame bits outside fmsk do not count as writes, so fm is compared only under that mask.
	if ((fm & fmsk) == fmsk && zm == AllOnes)
		return false;

	const bool lineOrTriangle = primclass == GSPrimClass::Line || primclass == GSPrimClass::Triangle;

	// 6. The colour part.
	if (sel.fwrite || sel.ftest)
	{
		// 7.
		sel.fpsm = FormatClassOf(fpsm);
		// Interpolating equal colours would give the same result as flat shading, so the cheaper
		// form is chosen.
		sel.iip = lineOrTriangle && (vt.equalMask & EqualColours) != EqualColours ? PRIM.IIP : 0;

		// 8. Texturing.
		if (PRIM.TME)
		{
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			const bool mipmap = state.MipmapEnabledForDraw();
			sel.tfx = TEX0.TFX;
			sel.tcc = TEX0.TCC;
			sel.fst = PRIM.FST;
			sel.ltf = (vt.filterFlags & GSVertexTraceState::FilterOptionLinear) != 0;
			if (texInfo.paletteSize != 0)
			{
				sel.tlu = 1;
				g.palette = sources.Palette(mem.Clut().ExpandedPalette(), texInfo.paletteSize);
				if (!g.palette)
					return false;
			}
			sel.wms = ctx.CLAMP.WMS;
			sel.wmt = ctx.CLAMP.WMT;
			bool allColours128 = true;
			for (int i = 0; i < 4; i++)
				allColours128 &= vt.minColour[i] == 128 && vt.maxColour[i] == 128;
			// Modulate scales the texel by colour / 128, so a constant 128 in all four channels
			// leaves it unchanged and Decal gives the same pixel.
			if (sel.tfx == GSTextureFunction::Modulate && sel.tcc && allColours128)
				sel.tfx = GSTextureFunction::Decal;

			// 9. Level 0: the part of the texture the coordinates reach.
			const float range[4] = {vt.minTexture[0], vt.minTexture[1], vt.maxTexture[0], vt.maxTexture[1]};
			const GIFRegTEX0 level0 = ctx.FixedTextureSize(range, sel.ltf, mipmap);
			GSTextureRange tr{};
			state.ComputeTextureRange(tr, level0, ctx.CLAMP, sel.ltf, true);
			GSTextureCacheSW::Texture* texture = sources.Texture(0, level0, env.TEXA, 0);
			if (!texture)
				return false;
			textures[0] = {tr.rect, texture};
			const uint32_t storage = texture->StorageExponent();
			// Rows hold 2^(tw + 3) texels, so a storage exponent of 8 is stored as 5.
			sel.tw = storage - 3;

			if (mipmap)
			{
				// 10. The level of detail.
				const GIFRegTEX1& TEX1 = ctx.TEX1;
				// A lowest level above 0 means the whole draw is minified, so MMIN replaces the
				// filter chosen earlier. MMIN 5, for example, gives linear filtering and mmin 2, a
				// blend of two levels.
				if (vt.lodRange[0] > 0.0f)
					sel.ltf = (TEX1.MMIN >> 2) & 1;
				sel.mmin = 1 + (TEX1.MMIN & 1);
				sel.lcm = TEX1.LCM;
				const int32_t mxlLevels = TEX1.MXL == 7 ? 6 : static_cast<int32_t>(TEX1.MXL);
				int32_t mxl = mxlLevels << 16;
				// K has four fraction bits, and 4096 brings it to 16.16: a K of 24, meaning 1.5,
				// becomes 98304.
				int32_t kk = static_cast<int32_t>(TEX1.K) * 4096;
				const int32_t lowest = static_cast<int32_t>(vt.lodRange[0]);
				// Every pixel would be clamped to the last level, so the level becomes a constant
				// without blending. With MXL 2 and a lowest level of 3, kk is 196608 and the later
				// clamp brings it to level 2.
				if (static_cast<int32_t>(TEX1.MXL) <= lowest)
				{
					sel.lcm = 1;
					sel.mmin = 1;
					kk = lowest * 65536;
				}
				if (sel.fst)
					sel.lcm = 1;
				// Blending also reads the level after the integer one. Stopping one unit short
				// keeps that in range: MXL 3 gives 196607, which is level 2 with fraction 0xFFFF,
				// so level 4 is never needed.
				if (sel.mmin == 2)
					mxl -= 1;
				if (!sel.lcm)
				{
					const float l = -std::ldexp(65536.0f, static_cast<int>(TEX1.L));
					for (int i = 0; i < 8; i++)
					{
						g.max_lod[i] = static_cast<float>(mxl);
						g.lod_k[i] = static_cast<float>(kk);
						g.lod_l[i] = l;
					}
				}
				else
				{
					int32_t lod = std::clamp(kk, 0, mxl);
					// Without blending the level is rounded to the nearest, halves upwards: 1.25
					// gives level 1 and 1.5 gives level 2, both with fraction 0. The upper limit
					// is a whole level here, so rounding cannot pass it.
					if (sel.mmin == 1)
						lod = (lod + 0x8000) & ~0xFFFF;
					for (int i = 0; i < 8; i++)
						g.fixed_lod_level[i] = lod >> 16;
					for (int i = 0; i < 16; i++)
						g.fixed_lod_fraction[i] = static_cast<uint16_t>(lod & 0xFFFF);
				}

				// 11. Levels 1 to MXL, each with the row pitch of level 0.
				const float savedMin[2] = {vt.minTexture[0], vt.minTexture[1]};
				const float savedMax[2] = {vt.maxTexture[0], vt.maxTexture[1]};
				// The loop below halves the trace's texture range in place. The trace belongs to
				// the state, so both the failure exit and the normal end must put the level-0
				// values back.
				const auto restoreRange = [&] {
					for (int i = 0; i < 2; i++)
					{
						vt.minTexture[i] = savedMin[i];
						vt.maxTexture[i] = savedMax[i];
					}
				};
				GIFRegCLAMP CLAMP = ctx.CLAMP;
				for (int32_t level = 1; level <= mxlLevels; level++)
				{
					GIFRegTEX0 TEX0l;
					state.Tex0ForMipLevel(TEX0l, level);
					// A level-0 size that counts as 1 stays 1 on every level.
					if (TEX0.TW > 10)
						TEX0l.TW = 0;
					if (TEX0.TH > 10)
						TEX0l.TH = 0;
					// Range and region shrink together, once per level: a range of 0 to 256 is 0
					// to 64 at level 2, and a MAXU of 255 is 63. CLAMP is a copy, so the context
					// keeps its own bounds.
					for (int i = 0; i < 2; i++)
					{
						vt.minTexture[i] *= 0.5f;
						vt.maxTexture[i] *= 0.5f;
					}
					CLAMP.MINU >>= 1;
					CLAMP.MAXU >>= 1;
					CLAMP.MINV >>= 1;
					CLAMP.MAXV >>= 1;
					GSTextureRange levelRange{};
					state.ComputeTextureRange(levelRange, TEX0l, CLAMP, sel.ltf, true);
					GSTextureCacheSW::Texture* levelTexture = sources.Texture(level, TEX0l, env.TEXA, storage);
					if (!levelTexture)
					{
						restoreRange();
						return false;
					}
					textures[level] = {levelRange.rect, levelTexture};
				}
				restoreRange();
			}
			else
			{
				// 12. The converters divided already.
				if (primclass == GSPrimClass::Sprite || (vt.equalMask & EqualQ))
					sel.fst = 1;
				// Linear filtering starts half a texel back, and 32768 is half of the 65536 units
				// per texel. Shifting the vertices once saves doing it per pixel, but is only
				// right for coordinates that need no further division. A second run over the same
				// vertices would shift them again.
				if (sel.ltf && sel.fst)
				{
					for (uint32_t i = 0; i < data.vertex_count; i++)
					{
						data.vertices[i].t[0] -= 32768.0f;
						data.vertices[i].t[1] -= 32768.0f;
					}
				}
			}

			// 13. Every texel a selector can address lies in its level's buffer: region repeat's
			// fix bits are kept to the texture's size, which for mipmapped draws (not grown to
			// cover them) may be smaller than MAXU.
			g.SetWrapBounds(level0, ctx.CLAMP);
			const uint16_t sizeMask[2] = {
				static_cast<uint16_t>((1u << GSTextureCacheSW::Texture::SizeExponent(level0.TW)) - 1),
				static_cast<uint16_t>((1u << GSTextureCacheSW::Texture::SizeExponent(level0.TH)) - 1)};
			const bool regionRepeat[2] = {ctx.CLAMP.WMS == GSWrapMode::RegionRepeat, ctx.CLAMP.WMT == GSWrapMode::RegionRepeat};
			for (int axis = 0; axis < 2; axis++)
			{
				if (!regionRepeat[axis])
					continue;
				// With a size exponent of 6, a MAXU of 100 becomes 36, so ANDing and then ORing
				// cannot exceed 63. uv_minmax needs the same cut because BindGlobals derives the
				// bounds of a constant level from it.
				for (int i = 0; i < 4; i++)
					g.uv_max[4 * axis + i] &= sizeMask[axis];
				g.uv_minmax[2 + axis] &= sizeMask[axis];
			}
		}

		// 14.
		if (PRIM.FGE)
		{
			sel.fge = 1;
			g.fog_rb = static_cast<uint32_t>(env.FOGCOL.U64) & 0x00FF00FFu;
			g.fog_g = static_cast<uint32_t>(env.FOGCOL.U64 >> 8) & 0x00FF00FFu;
		}

		// 15.
		if (fpsm != 1)
		{
			sel.date = TEST.DATE;
			sel.datm = TEST.DATM;
		}

		// 16.
		if (!state.DrawReplacesDestination())
		{
			sel.abe = PRIM.ABE;
			sel.blend_a = ctx.ALPHA.A;
			sel.blend_b = ctx.ALPHA.B;
			sel.blend_c = ctx.ALPHA.C;
			sel.blend_d = ctx.ALPHA.D;
			sel.pabe = env.PABE.PABE;
			sel.aa1 = state.DrawUsesAA1();
			// The largest FIX, 255, gives 32640, which is still positive as a signed 16-bit word.
			for (uint16_t& fix : g.alpha_fix)
				fix = static_cast<uint16_t>(ctx.ALPHA.FIX << 7);
		}

		// 17.
		const uint32_t maskedFrame = fm & fmsk;
		// The stored pixel must be read when destination alpha is tested, when a blend input
		// selects the destination (1), when a failed alpha test keeps the stored alpha, or when
		// the mask keeps only some of the frame's bits. A mask that keeps none or all of them
		// needs no merge.
		sel.rfb = sel.date || sel.blend_a == 1 || sel.blend_b == 1 || sel.blend_c == 1 || sel.blend_d == 1 ||
				  (sel.atst != GSAlphaTestMethod::Always && sel.afail == GSAlphaFailMode::RgbOnly) ||
				  (maskedFrame != 0 && maskedFrame != fmsk);
		sel.cclamp = env.COLCLAMP.CLAMP;
		sel.fba = ctx.FBA.FBA;
		if (env.DTHE.DTHE)
		{
			sel.dthe = 1;
			g.dither_table = sources.DitherTable(env.DIMX);
			if (!g.dither_table)
				return false;
		}
	}

	// 18. Depth.
	sel.ztest = TEST.ZTE && TEST.ZTST >= GSDepthTestMethod::GreaterEqual;
	sel.zw = zm != AllOnes;
	if (sel.ztest || sel.zw)
	{
		const uint32_t zclass = FormatClassOf(zpsm);
		sel.zpsm = zclass;
		sel.ztst = sel.ztest ? static_cast<uint32_t>(TEST.ZTST) : GSDepthTestMethod::Always;
		sel.zequal = (vt.equalMask & GSVertexTraceState::EqualZ) != 0;
		const float maxZ = vt.maxPosition[2];
		// From 2^31 up the float no longer fits a signed conversion; the negated comparison sends
		// a NaN the same way. 0x80000000 then stands in for the depth, which is enough to set
		// zclamp for the narrower formats but not for a 32-bit one.
		sel.zoverflow = !(maxZ < 2147483648.0f);
		const uint32_t zi = sel.zoverflow ? 0x80000000u : static_cast<uint32_t>(static_cast<int32_t>(std::max(maxZ, 0.0f)));
		sel.zclamp = zi > (AllOnes >> (8 * std::min<uint32_t>(zclass, 3)));
	}

	// 19.
	g.frame_mask = GSScanlineGlobals::FrameMaskFor(fm, sel.fpsm);
	// Both masks take their format class from the selector, so they must follow steps 7 and 18.
	g.depth_mask = GSScanlineGlobals::DepthMaskFor(zm, sel.zpsm);

	// 20. Sprites whose spans all start on the scanline's step grid skip the per-pixel tests.
	if (primclass == GSPrimClass::Sprite && !sel.ftest && !sel.ztest)
	{
		const GSRect& sc = data.scissor;
		const GSRect& b = notestBox;
		if (b.left >= sc.left && b.top >= sc.top && b.right <= sc.right && b.bottom <= sc.bottom)
		{
			sel.notest = 1;
			const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
			const uint16_t* idx = data.indices;
			for (uint32_t i = 0; i < data.index_count; i++)
			{
				const int32_t x = static_cast<int32_t>(state.m_vertexBuffer->vertices[idx[i]].XY & 0xFFFF) - ofx;
				// Rounds the 12.4 position up to the first covered pixel: 33 (2.0625) gives 3.
				// With a step of 8, pixel 16 passes and pixel 20 clears notest. Every indexed
				// vertex is checked, so right edges must lie on the grid as well.
				const int32_t pixel = (x + 15) >> 4;
				if (pixel % scanlineStep != 0)
				{
					sel.notest = 0;
					break;
				}
			}
		}
	}
	return true;
}

// Rebuilds the table only when the register value differs from the last one. It is rewritten in
// place, so the values behind an earlier result change when another DIMX arrives.
const int16_t* GSScanlineDitherTable::For(const GIFRegDIMX& DIMX)
{
	if (DIMX.U64 == m_dimx)
		return m_table;
	m_dimx = DIMX.U64;
	m_builds++;
	for (int row = 0; row < 4; row++)
	{
		for (int column = 0; column < 4; column++)
		{
			// Four 3-bit signed entries per row, at bit 16 x row + 4 x column.
			const uint32_t raw = static_cast<uint32_t>(DIMX.U64 >> (16 * row + 4 * column)) & 7;
			// Sign-extends three bits: 3 stays 3, 4 becomes -4 and 7 becomes -1.
			const int16_t value = static_cast<int16_t>(raw & 4 ? static_cast<int32_t>(raw) - 8 : static_cast<int32_t>(raw));
			int16_t* r = m_table + 16 * row;
			r[2 * column] = r[2 * column + 1] = value;
			r[8 + 2 * column] = value;
			r[8 + 2 * column + 1] = 0;
		}
	}
	return m_table;
}
