#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The draw's vertices and indices as the device draws them: topology, vertex-shader expansion of
// points, lines and sprites, the constants that map GS positions into the target, flat-shading
// colours, and the sprite texture-coordinate rewrites chosen by the sampling mode.

namespace
{
	// Texture lanes S, T and Q of the vertex trace's equality mask.
	constexpr uint32_t EqualSTQ = 0x7u << 20;
	// Bit 4 of U and V: the odd texel of a pair, in 1/16 texel.
	constexpr uint32_t EvenTexelMask = 0x3FEF3FEFu;
	// Half-pixel-offset options that keep the native offset while upscaling.
	constexpr uint8_t HalfPixelNative = 4;
	constexpr uint8_t HalfPixelNativeWithTextureOffset = 5;

	using GSDrawFacts::Half;
	using GSDrawFacts::SetHalf;
	bool SameColour(const GSGuestVertex& a, const GSGuestVertex& b)
	{
		return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
	}

	int64_t FloorDiv(int64_t a, int64_t b)
	{
		const int64_t q = a / b;
		return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
	}

	// The pixels the GS draws of a line from a to b (window positions in 1/16 pixel): one per step
	// along the major axis (x when the line runs at least as much across as down), from the first
	// to the last major coordinate the diamond-exit rule keeps, each on the pixel nearest to the
	// line, a line exactly between two taking the larger. A visitor gets each pixel and where the
	// line stands there along its major axis (0 at a, 1 at b).
	template <typename Visit>
	void WalkLinePixels(int32_t ax, int32_t ay, int32_t bx, int32_t by, Visit&& visit)
	{
		const int32_t a[2] = {ax, ay};
		const int32_t b[2] = {bx, by};
		const int64_t dv[2] = {int64_t{bx} - ax, int64_t{by} - ay};
		const int M = std::abs(dv[0]) >= std::abs(dv[1]) ? 0 : 1;
		const int m = 1 - M;
		const int64_t sM = dv[M] >= 0 ? 1 : -1;
		// Nearest pixels and the offsets from their centres, in 1/16.
		int64_t c0[2], c1[2], d0[2], d1[2];
		for (int k = 0; k < 2; k++)
		{
			c0[k] = FloorDiv(int64_t{a[k]} + 8, 16);
			c1[k] = FloorDiv(int64_t{b[k]} + 8, 16);
			d0[k] = a[k] - 16 * c0[k];
			d1[k] = b[k] - 16 * c1[k];
		}
		const auto past = [&](const int64_t (&d)[2]) {
			const int64_t n = std::abs(d[0]) + std::abs(d[1]);
			return sM * d[M] > 0 && n >= 8 && (d[m] >= 0 || n > 8);
		};
		const int64_t first = past(d0) ? c0[M] + sM : c0[M];
		const int64_t last = past(d1) ? c1[M] : c1[M] - sM;
		if ((last - first) * sM < 0 || dv[M] == 0)
			return;
		for (int64_t major = first;; major += sM)
		{
			// The line's minor coordinate here, in 1/16: a_m + (16 major - a_M) dv_m / dv_M; the
			// pixel is floor of it plus a half.
			const int64_t num = int64_t{a[m]} * dv[M] + (16 * major - a[M]) * dv[m] + 8 * dv[M];
			const int64_t minor = dv[M] > 0 ? FloorDiv(num, 16 * dv[M]) : FloorDiv(-num, -16 * dv[M]);
			const double along = static_cast<double>(16 * major - a[M]) / static_cast<double>(dv[M]);
			if (M == 0)
				visit(major, minor, along);
			else
				visit(minor, major, along);
			if (major == last)
				break;
		}
	}

	uint8_t LerpByte(uint8_t a, uint8_t b, double t)
	{
		return static_cast<uint8_t>(std::clamp(std::floor(a + t * (static_cast<double>(b) - a)), 0.0, 255.0));
	}
} // namespace

std::array<float, 2> GSRendererHW::SetupVertexScaling(const GSTextureCache::Target* colorTarget, float scale, GSSize textureSize,
	GSSize gsSize)
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const GIFRegPRIM& PRIM = *m_prim;
	draw_config.vs.tme = texture_in_use != 0;
	draw_config.vs.fst = PRIM.FST;

	const bool upscaled =
		scale > 1.0f && (options.UserHacks_HalfPixelOffset < HalfPixelNative || texture_shuffle_kind != 0);
	std::array<float, 2> vscale;
	std::array<float, 2> offset;
	if (upscaled)
	{
		const float tw = static_cast<float>(textureSize.width);
		const float th = static_cast<float>(textureSize.height);
		vscale = {2.0f * scale / (tw * 16.0f), 2.0f * scale / (th * 16.0f)};
		const float nudge = colorTarget ? colorTarget->recorded_upscale : HalfPixelNudgedScale();
		const float factor = std::max(nudge, 1.0f);
		offset = {-1.0f / tw * factor, -1.0f / th * factor};
	}
	else
	{
		const float w = static_cast<float>(gsSize.width);
		const float h = static_cast<float>(gsSize.height);
		vscale = {2.0f / (w * 16.0f), 2.0f / (h * 16.0f)};
		offset = {-1.0f / w, -1.0f / h};
		if (options.UserHacks_HalfPixelOffset == HalfPixelNativeWithTextureOffset)
		{
			offset = {-1.0f / (w * scale), -1.0f / (h * scale)};
			// A textured sprite starting past the middle of a pixel keeps its texels on the
			// upscaled pixels that start it.
			if (scale > 1.0f && texture_in_use && PRIM.FST && m_vertexTrace.primclass == GSPrimClass::Sprite &&
				m_vertexBuffer->tail >= 2)
			{
				const GSGuestVertex& second = m_vertexBuffer->vertices[1];
				for (int axis = 0; axis < 2; axis++)
				{
					const int32_t origin = static_cast<int32_t>(axis == 0 ? m_context->XYOFFSET.OFX : m_context->XYOFFSET.OFY);
					const int32_t fraction = (Half(second.XY, axis) - origin) & 0xF;
					if (fraction & 8)
						offset[axis] *= static_cast<float>(16 - fraction) * 0.125f * scale + 1.0f;
				}
			}
		}
	}

	draw_config.cb_vs.vertex_scale = vscale;
	draw_config.cb_vs.vertex_offset = {static_cast<float>(m_context->XYOFFSET.OFX) * vscale[0] + offset[0] + 1.0f,
		static_cast<float>(m_context->XYOFFSET.OFY) * vscale[1] + offset[1] + 1.0f};
	draw_config.vs.iip = !IsFlatShaded();
	return vscale;
}

uint32_t GSRendererHW::SetupPrimitiveAssembly(float scale, float vertexScaleX, float vertexScaleY, bool copyLists, bool noAA1Expand)
{
	const OlvixConfig::GraphicsOptions& options = GraphicsOptions();
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	const GIFRegPRIM& PRIM = *m_prim;
	GSVertexBuffer& vb = *m_vertexBuffer;
	GSIndexBuffer& ib = *m_indexBuffer;
	GSHardwareDrawConfig& config = draw_config;

	// One pixel in clip units: what the vertex shader grows a point, line or sprite by.
	const std::array<float, 2> pixel = {vertexScaleX * 16.0f, vertexScaleY * 16.0f};
	const bool exactPoints = options.UserHacks_Disable_Safe_Features || scale == 1.0f;
	const bool aa1Expand = !noAA1Expand && PRIM.AA1 && features.aa1_emulation;

	if (options.UserHacks_ForceEvenSpritePosition && !m_uvFromPacked && texture_in_use && PRIM.FST && texture_shuffle_kind == 0)
	{
		for (uint32_t i = 0; i < vb.tail; i++)
			vb.vertices[i].UV &= EvenTexelMask;
	}

	bool indexCountSet = false;
	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Point:
			config.topology = GSDrawTopology::Point;
			config.primitive_index_stride = 1;
			if (exactPoints || features.hardware_point_size)
			{
				config.cb_vs.point_size = {scale, scale};
				config.vs.point_size = 1;
			}
			else if (features.vs_expand)
			{
				config.vs.expand = GSVertexExpand::Point;
				config.cb_vs.point_size = pixel;
				config.topology = GSDrawTopology::Triangle;
				config.primitive_index_stride = 6;
				config.vertex_data = vb.vertices;
				config.vertex_count = vb.tail;
				config.index_count = ib.count * 6;
				return config.index_count;
			}
			break;

		case GSPrimClass::Line:
			config.topology = GSDrawTopology::Line;
			config.primitive_index_stride = 2;
			if (aa1Expand)
			{
				config.vs.expand = GSVertexExpand::LineAA1;
				config.cb_vs.point_size = pixel;
				// The coverage ramp reaches along the minor axis to each side of the line: one
				// pixel at native scale (the GS's own coverage), else half a pixel plus one
				// upscaled pixel, steepened by the coverage scale.
				const float width = scale == 1.0f ? 1.0f : 0.5f + 1.0f / scale;
				config.cb_vs.line_aa1_width = width;
				config.cb_ps.LineCovScale = scale == 1.0f ? 1.0f : width / (2.0f / scale);
				config.topology = GSDrawTopology::Triangle;
				config.primitive_index_stride = 6;
				if (!ExpandSpriteIndices())
				{
					config.index_count = 0;
					return 0;
				}
			}
			else if (scale == 1.0f && ExpandLinesToPixels(false))
			{
				config.topology = GSDrawTopology::Point;
				config.primitive_index_stride = 1;
				config.cb_vs.point_size = {1.0f, 1.0f};
				config.vs.point_size = 1;
			}
			else if (scale != 1.0f && ExpandLinesToPixels(true))
			{
				// Upscaled, each of the GS's pixels is a one-pixel sprite: it covers its whole
				// block of scaled pixels on every device, where a point or a wide line would
				// straddle blocks by the devices' own rules.
				if (!AssembleSprites(indexCountSet))
				{
					config.index_count = 0;
					return 0;
				}
			}
			else if (!exactPoints)
			{
				if (features.hardware_line_width)
				{
					config.line_expand = true;
				}
				else if (features.vs_expand)
				{
					config.vs.expand = GSVertexExpand::Line;
					config.cb_vs.point_size = pixel;
					config.topology = GSDrawTopology::Triangle;
					config.primitive_index_stride = 6;
					if (!ExpandSpriteIndices())
					{
						config.index_count = 0;
						return 0;
					}
				}
			}
			break;

		case GSPrimClass::Triangle:
			if (aa1Expand)
			{
				config.vs.expand = GSVertexExpand::TriangleAA1;
				config.cb_vs.point_size = pixel;
			}
			config.topology = GSDrawTopology::Triangle;
			config.primitive_index_stride = 3;
			// Coordinates too large for the GPU's floats, but with one Q: projected once here.
			if (m_vertexTrace.overflowReported && (m_vertexTrace.equalMask & EqualSTQ) != 0 && vb.tail > 0)
			{
				const float q = vb.vertices[0].Q;
				for (uint32_t i = 0; i < vb.tail; i++)
				{
					vb.vertices[i].S /= q;
					vb.vertices[i].T /= q;
					vb.vertices[i].Q /= q;
				}
			}
			break;

		case GSPrimClass::Sprite:
			if (!AssembleSprites(indexCountSet))
			{
				config.index_count = 0;
				return 0;
			}
			break;

		default:
			break;
	}

	if (copyLists)
	{
		draw_vertex_copy.assign(vb.vertices, vb.vertices + vb.tail);
		draw_index_copy.assign(ib.indices, ib.indices + ib.count);
		config.vertex_data = draw_vertex_copy.data();
		config.index_data = draw_index_copy.data();
	}
	else
	{
		config.vertex_data = vb.vertices;
		config.index_data = ib.indices;
	}
	config.vertex_count = vb.tail;
	if (!indexCountSet)
		config.index_count = ib.count;
	return config.index_count;
}

bool GSRendererHW::AssembleSprites(bool& indexCountSet)
{
	GSHardwareDrawConfig& config = draw_config;
	config.topology = GSDrawTopology::Triangle;
	config.primitive_index_stride = 6;
	if (GSActiveDevice->Features().vs_expand && !m_vertexTrace.overflowReported)
	{
		config.vs.expand = GSVertexExpand::Sprite;
		config.index_count = m_indexBuffer->count * 3;
		indexCountSet = true;
		return true;
	}
	return ExpandSpritesToTriangles();
}

bool GSRendererHW::ExpandLinesToPixels(bool asSprites)
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	GSIndexBuffer& ib = *m_indexBuffer;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);
	const uint32_t lines = ib.count / 2;
	const auto window = [&](const GSGuestVertex& v, int32_t& x, int32_t& y) {
		x = static_cast<int32_t>(v.XY & 0xFFFF) - ofx;
		y = static_cast<int32_t>(v.XY >> 16) - ofy;
	};

	// Counted first: the points are written into the spare array, which may have to grow.
	std::vector<uint32_t> perLine(lines, 0);
	uint64_t total = 0;
	for (uint32_t l = 0; l < lines; l++)
	{
		int32_t ax, ay, bx, by;
		window(vb.vertices[ib.indices[2 * l]], ax, ay);
		window(vb.vertices[ib.indices[2 * l + 1]], bx, by);
		WalkLinePixels(ax, ay, bx, by, [&](int64_t, int64_t, double) { perLine[l]++; });
		total += perLine[l];
	}
	const uint64_t vertices = total * (asSprites ? 2 : 1);
	if (vertices > 0x10000)
	{
		Logging::VerboseWarningPrintf("Line draw of %llu pixels kept as lines.", static_cast<unsigned long long>(total));
		return false;
	}
	if (!EnsureVertexRoom(static_cast<uint32_t>(vertices)))
		return false;

	const bool gouraud = draw_config.vs.iip != 0;
	const double zMax = m_context->ZBUF.PSM == GSPsm::Z_32 ? 4294967295.0 : 16777215.0;
	uint32_t n = 0;
	for (uint32_t l = 0; l < lines; l++)
	{
		const GSGuestVertex& va = vb.vertices[ib.indices[2 * l]];
		const GSGuestVertex& vb1 = vb.vertices[ib.indices[2 * l + 1]];
		int32_t ax, ay, bx, by;
		window(va, ax, ay);
		window(vb1, bx, by);
		WalkLinePixels(ax, ay, bx, by, [&](int64_t x, int64_t y, double t) {
			GSGuestVertex p = vb1;
			p.XY = (static_cast<uint32_t>(x * 16 + ofx) & 0xFFFF) | (static_cast<uint32_t>(y * 16 + ofy) << 16);
			const float tf = static_cast<float>(t);
			p.S = va.S + tf * (vb1.S - va.S);
			p.T = va.T + tf * (vb1.T - va.T);
			p.Q = va.Q + tf * (vb1.Q - va.Q);
			const double z = std::clamp(va.Z + t * (static_cast<double>(vb1.Z) - va.Z), 0.0, zMax);
			p.Z = static_cast<uint32_t>(z);
			// Texel coordinates keep the 1/16 steps the GS's nearest and bilinear reads look at.
			const auto lerpUV = [t](uint32_t from, uint32_t to, uint32_t shift) {
				const double a = (from >> shift) & 0x3FFF, b = (to >> shift) & 0x3FFF;
				return static_cast<uint32_t>(std::clamp(std::floor(a + t * (b - a)), 0.0, 16383.0)) << shift;
			};
			p.UV = lerpUV(va.UV, vb1.UV, 0) | lerpUV(va.UV, vb1.UV, 16);
			p.FOG = LerpByte(static_cast<uint8_t>(va.FOG), static_cast<uint8_t>(vb1.FOG), t);
			if (gouraud)
			{
				p.R = LerpByte(va.R, vb1.R, t);
				p.G = LerpByte(va.G, vb1.G, t);
				p.B = LerpByte(va.B, vb1.B, t);
				p.A = LerpByte(va.A, vb1.A, t);
			}
			vb.copy[n++] = p;
			if (asSprites)
			{
				// The far corner, one pixel on in both directions, with the same attributes.
				p.XY = (static_cast<uint32_t>((x + 1) * 16 + ofx) & 0xFFFF) | (static_cast<uint32_t>((y + 1) * 16 + ofy) << 16);
				vb.copy[n++] = p;
			}
		});
	}
	std::swap(vb.vertices, vb.copy);
	vb.head = vb.tail = vb.next = n;
	ib.count = n;
	for (uint32_t k = 0; k < n; k++)
		ib.indices[k] = static_cast<uint16_t>(k);

	// Batches between barriers counted lines; they now count those lines' points.
	if (draw_config.barrier_batches)
	{
		uint32_t line = 0;
		for (uint64_t& batch : m_drawListCounts)
		{
			const uint64_t count = batch & 0xFFFFFFFFu;
			uint64_t points = 0;
			for (uint64_t k = 0; k < count && line < lines; k++)
				points += perLine[line++];
			batch = (batch & ~uint64_t{0xFFFFFFFFu}) | points;
		}
	}
	return true;
}

bool GSRendererHW::ExpandFlatShadedColours()
{
	if (draw_config.vs.iip)
		return true;
	if (GSActiveDevice->Features().provoking_vertex_last && !IsCoverageAlphaSupported())
		return true;
	uint32_t perPrimitive;
	switch (m_vertexTrace.primclass)
	{
		case GSPrimClass::Line:
			perPrimitive = 2;
			break;
		case GSPrimClass::Triangle:
			perPrimitive = 3;
			break;
		default:
			return true;
	}

	GSVertexBuffer& vb = *m_vertexBuffer;
	GSIndexBuffer& ib = *m_indexBuffer;
	const uint32_t count = ib.count - ib.count % perPrimitive;
	bool uniform = true;
	for (uint32_t p = 0; p < count && uniform; p += perPrimitive)
	{
		const GSGuestVertex& last = vb.vertices[ib.indices[p + perPrimitive - 1]];
		for (uint32_t k = 0; k + 1 < perPrimitive; k++)
			uniform = uniform && SameColour(vb.vertices[ib.indices[p + k]], last);
	}
	if (uniform)
		return true;

	// One vertex per index; 16-bit indices cannot number more.
	if (count > 0x10000)
	{
		Logging::VerboseWarningPrintf("Flat-shaded draw of %u indices kept indexed.", count);
		return true;
	}
	if (!EnsureVertexRoom(count))
		return false;
	for (uint32_t k = 0; k < count; k++)
	{
		vb.copy[k] = vb.vertices[ib.indices[k]];
		ib.indices[k] = static_cast<uint16_t>(k);
	}
	std::swap(vb.vertices, vb.copy);
	vb.head = vb.tail = vb.next = count;
	ib.count = count;
	for (uint32_t p = 0; p < count; p += perPrimitive)
	{
		const GSGuestVertex& last = vb.vertices[p + perPrimitive - 1];
		for (uint32_t k = 0; k + 1 < perPrimitive; k++)
		{
			GSGuestVertex& v = vb.vertices[p + k];
			v.R = last.R;
			v.G = last.G;
			v.B = last.B;
			v.A = last.A;
		}
	}
	return true;
}

void GSRendererHW::InsetSpriteTexCoords()
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	for (uint32_t i = 0; i + 1 < vb.tail; i += 2)
	{
		const GSGuestVertex& first = vb.vertices[i];
		GSGuestVertex& second = vb.vertices[i + 1];
		for (int axis = 0; axis < 2; axis++)
		{
			const int32_t t0 = Half(first.UV, axis);
			const int32_t t1 = Half(second.UV, axis);
			const int32_t span = Half(second.XY, axis) - Half(first.XY, axis);
			// Half a texel off a texture no larger than the sprite (plus two pixels).
			if (t0 < t1 && span + 32 >= t1 - t0)
				SetHalf(second.UV, axis, t1 - 8);
		}
	}
}

void GSRendererHW::SnapSpriteTexCoords()
{
	GSVertexBuffer& vb = *m_vertexBuffer;
	const int32_t origin[2] = {static_cast<int32_t>(m_context->XYOFFSET.OFX), static_cast<int32_t>(m_context->XYOFFSET.OFY)};
	for (uint32_t i = 0; i + 1 < vb.tail; i += 2)
	{
		GSGuestVertex& first = vb.vertices[i];
		GSGuestVertex& second = vb.vertices[i + 1];
		// A sprite without width or height has no pixel centres to snap to.
		if (Half(first.XY, 0) == Half(second.XY, 0) || Half(first.XY, 1) == Half(second.XY, 1))
			continue;
		for (int axis = 0; axis < 2; axis++)
		{
			const int32_t c = Half(first.XY, axis) - origin[axis];
			const int32_t end = Half(second.XY, axis) - origin[axis];
			const float span = static_cast<float>(end - c);
			// The first and last pixel centres the sprite covers, as fractions of its span.
			const float fs = static_cast<float>(((c + 15) & ~15) - c) / span;
			const float fe = static_cast<float>(((end - 1) & ~15) - c) / span;
			const float t0 = static_cast<float>(Half(first.UV, axis));
			const float t1 = static_cast<float>(Half(second.UV, axis));
			auto texel = [](float t) {
				return static_cast<int32_t>(std::clamp(t, 0.0f, 65535.0f)) & ~0xF;
			};
			const int32_t startTexel = texel((1.0f - fs) * t0 + fs * t1);
			const int32_t endTexel = texel((1.0f - fe) * t0 + fe * t1);
			if (endTexel < startTexel)
			{
				// A mirrored sprite reads its texels backwards from the last one of the start.
				SetHalf(first.UV, axis, startTexel | 0xF);
				SetHalf(second.UV, axis, endTexel);
			}
			else
			{
				SetHalf(first.UV, axis, startTexel);
				SetHalf(second.UV, axis, std::min(endTexel + 16, 0xFFFF));
			}
		}
	}
}

void GSRendererHW::OffsetDrawPosition(int32_t framePageDelta, int32_t depthPageDelta, int32_t x, int32_t y)
{
	constexpr uint32_t PageCountMask = 511;
	working.FRAME.FBP = (static_cast<uint32_t>(working.FRAME.FBP) + static_cast<uint32_t>(framePageDelta)) & PageCountMask;
	working.ZBUF.ZBP = (static_cast<uint32_t>(working.ZBUF.ZBP) + static_cast<uint32_t>(depthPageDelta)) & PageCountMask;

	GSVertexBuffer& vb = *m_vertexBuffer;
	for (uint32_t i = 0; i < vb.tail; i++)
	{
		GSGuestVertex& v = vb.vertices[i];
		SetHalf(v.XY, 0, Half(v.XY, 0) + x * 16);
		SetHalf(v.XY, 1, Half(v.XY, 1) + y * 16);
	}
	m_vertexTrace.minPosition[0] += static_cast<float>(x);
	m_vertexTrace.minPosition[1] += static_cast<float>(y);
	m_vertexTrace.maxPosition[0] += static_cast<float>(x);
	m_vertexTrace.maxPosition[1] += static_cast<float>(y);
	m_drawRect.left += x;
	m_drawRect.right += x;
	m_drawRect.top += y;
	m_drawRect.bottom += y;
}
