// The null device's copies and convert shaders, run texel by texel on the CPU with the rules a GPU
// follows: a destination pixel is drawn when its centre lies inside the destination rectangle,
// samples are taken at pixel centres, addressing clamps to the edge, and bilinear filtering weighs
// the four nearest texels.
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace
{
	using Texel = GSNullTexels::Texel;
	using GSNullTexels::DepthToZ;
	using GSNullTexels::UnormToByte;
	using GSNullTexels::ZToDepth;

	Texel Identity(const Texel& texel)
	{
		return texel;
	}

	// The texture sampled at normalised (u, v): the nearest texel, or the four around the point
	// weighed by distance. convert is applied to each texel before they are weighed, which is how
	// the conversions to depth filter by themselves.
	Texel Sample(const GSTextureNull& texture, float u, float v, bool bilinear, Texel (*convert)(const Texel&))
	{
		const int32_t width = texture.Width();
		const int32_t height = texture.Height();
		const auto clampX = [width](int32_t x) { return std::clamp(x, 0, width - 1); };
		const auto clampY = [height](int32_t y) { return std::clamp(y, 0, height - 1); };
		const double x = static_cast<double>(u) * width;
		const double y = static_cast<double>(v) * height;
		if (!bilinear)
			return convert(texture.ReadTexel(clampX(static_cast<int32_t>(std::floor(x))), clampY(static_cast<int32_t>(std::floor(y)))));

		const double fx = x - 0.5;
		const double fy = y - 0.5;
		const double x0 = std::floor(fx);
		const double y0 = std::floor(fy);
		const float wx = static_cast<float>(fx - x0);
		const float wy = static_cast<float>(fy - y0);
		const int32_t ix = static_cast<int32_t>(x0);
		const int32_t iy = static_cast<int32_t>(y0);
		const Texel a = convert(texture.ReadTexel(clampX(ix), clampY(iy)));
		const Texel b = convert(texture.ReadTexel(clampX(ix + 1), clampY(iy)));
		const Texel c = convert(texture.ReadTexel(clampX(ix), clampY(iy + 1)));
		const Texel d = convert(texture.ReadTexel(clampX(ix + 1), clampY(iy + 1)));
		Texel result;
		for (size_t i = 0; i < 4; i++)
		{
			const float top = a[i] + (b[i] - a[i]) * wx;
			const float bottom = c[i] + (d[i] - c[i]) * wx;
			result[i] = top + (bottom - top) * wy;
		}
		return result;
	}

	Texel BytesToTexel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
			static_cast<float>(a) / 255.0f};
	}

	Texel DepthTexel(float depth)
	{
		return {depth, 0.0f, 0.0f, 1.0f};
	}

	// Colour bytes read as the GS Z value they hold.
	Texel ColourToDepth32(const Texel& c)
	{
		const uint32_t z = UnormToByte(c[0]) | (UnormToByte(c[1]) << 8) | (UnormToByte(c[2]) << 16) |
						   (static_cast<uint32_t>(UnormToByte(c[3])) << 24);
		return DepthTexel(ZToDepth(z));
	}

	Texel ColourToDepth24(const Texel& c)
	{
		return DepthTexel(ZToDepth(UnormToByte(c[0]) | (UnormToByte(c[1]) << 8) | (UnormToByte(c[2]) << 16)));
	}

	Texel ColourToDepth16(const Texel& c)
	{
		return DepthTexel(ZToDepth(UnormToByte(c[0]) | (UnormToByte(c[1]) << 8)));
	}

	// A 16-bit colour expanded to bytes (5 bits at the top of each colour byte, alpha 0 or 0x80)
	// read back as the 16-bit Z value it came from.
	Texel Rgb5a1ToDepth16(const Texel& c)
	{
		const uint32_t z = (UnormToByte(c[0]) >> 3) | ((UnormToByte(c[1]) >> 3) << 5) | ((UnormToByte(c[2]) >> 3) << 10) |
						   ((UnormToByte(c[3]) & 0x80u) << 8);
		return DepthTexel(ZToDepth(z));
	}

	// The conversions from the sampled texel to the destination's texel; the sampler filters
	// before them. Null for the shaders the null device does not draw.
	using Shade = Texel (*)(const Texel&);

	Shade ShadeFor(GSConvertShader shader)
	{
		switch (shader)
		{
			case GSConvertShader::COPY:
				return &Identity;
			case GSConvertShader::DEPTH_COPY:
				return [](const Texel& t) { return DepthTexel(t[0]); };
			case GSConvertShader::TRANSPARENCY_FILTER:
				return [](const Texel& t) { return Texel{t[0], t[1], t[2], 1.0f}; };
			case GSConvertShader::DEPTH32_TO_RGBA8:
			case GSConvertShader::DEPTH32_TO_RGB8:
				return [](const Texel& t) {
					const uint32_t z = DepthToZ(t[0]);
					return BytesToTexel(z & 0xFF, (z >> 8) & 0xFF, (z >> 16) & 0xFF, z >> 24);
				};
			case GSConvertShader::DEPTH16_TO_RGB5A1:
				return [](const Texel& t) {
					const uint32_t z = DepthToZ(t[0]);
					return BytesToTexel((z & 0x1F) << 3, ((z >> 5) & 0x1F) << 3, ((z >> 10) & 0x1F) << 3, (z & 0x8000) ? 0x80 : 0);
				};
			case GSConvertShader::DEPTH32_TO_DEPTH24:
				// A 24-bit depth buffer keeps the low 24 bits of the 32-bit word.
				return [](const Texel& t) { return DepthTexel(ZToDepth(DepthToZ(t[0]) & 0xFFFFFF)); };
			case GSConvertShader::PRIMID_TO_RGBA8:
				return [](const Texel& t) {
					const uint32_t id = t[0] > 0.0f ? static_cast<uint32_t>(t[0]) : 0;
					return BytesToTexel(id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, 255);
				};
			default:
				return nullptr;
		}
	}

	// The conversions to depth, which convert each texel before they filter.
	Shade TexelConversionFor(GSConvertShader shader)
	{
		switch (shader)
		{
			case GSConvertShader::RGBA8_TO_DEPTH32:
				return &ColourToDepth32;
			case GSConvertShader::RGBA8_TO_DEPTH24:
				return &ColourToDepth24;
			case GSConvertShader::RGBA8_TO_DEPTH16:
				return &ColourToDepth16;
			case GSConvertShader::RGB5A1_TO_DEPTH16:
				return &Rgb5a1ToDepth16;
			default:
				return nullptr;
		}
	}

	// The first and one-past-last pixel whose centre lies in [from, to), within [0, size).
	std::pair<int32_t, int32_t> CoveredPixels(float from, float to, int32_t size)
	{
		const int32_t first = std::max(static_cast<int32_t>(std::ceil(static_cast<double>(from) - 0.5)), 0);
		const int32_t last = std::min(static_cast<int32_t>(std::ceil(static_cast<double>(to) - 0.5)), size);
		return {first, last};
	}
} // namespace

void GSDeviceNull::ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
{
	auto* from = dynamic_cast<GSTextureNull*>(source);
	auto* to = dynamic_cast<GSTextureNull*>(destination);
	if (!from || !to)
	{
		ReportOnce("a stretch without textures of the null device is not drawn.");
		return;
	}
	if (from == to || GSTexture::IsCompressedFormat(from->Format()) || GSTexture::IsCompressedFormat(to->Format()))
	{
		ReportOnce("stretches within one texture or of block-compressed textures are not drawn.");
		return;
	}

	const GSConvertShader shader = word.Shader();
	Shade shade = ShadeFor(shader);
	Shade perTexel = &Identity;
	bool filter = linear;
	if (const Shade conversion = TexelConversionFor(shader))
	{
		// These shaders fetch texels themselves and filter the converted values when bit 17
		// asks for it; the sampler's filter does not apply.
		shade = &Identity;
		perTexel = conversion;
		filter = word.ShaderLinear();
	}
	if (!shade)
	{
		const char* name = GSConvertShaderEnumName(shader);
		ReportOnce(fmt::format("convert shader {} is not drawn.", name ? name : fmt::format("{}", static_cast<uint32_t>(shader))));
		return;
	}
	if (!(destinationRect.right > destinationRect.left) || !(destinationRect.bottom > destinationRect.top))
		return;

	from->ResolveState();
	to->ResolveState();

	const auto [x0, x1] = CoveredPixels(destinationRect.left, destinationRect.right, to->Width());
	const auto [y0, y1] = CoveredPixels(destinationRect.top, destinationRect.bottom, to->Height());
	const double scaleU = static_cast<double>(sourceRect.right - sourceRect.left) / (destinationRect.right - destinationRect.left);
	const double scaleV = static_cast<double>(sourceRect.bottom - sourceRect.top) / (destinationRect.bottom - destinationRect.top);
	const uint8_t mask = word.WriteMask();
	for (int32_t y = y0; y < y1; y++)
	{
		const float v = static_cast<float>(sourceRect.top + ((y + 0.5) - destinationRect.top) * scaleV);
		for (int32_t x = x0; x < x1; x++)
		{
			const float u = static_cast<float>(sourceRect.left + ((x + 0.5) - destinationRect.left) * scaleU);
			to->WriteTexel(x, y, shade(Sample(*from, u, v, filter, perTexel)), mask);
		}
	}
}

void GSDeviceNull::CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
	int32_t destY)
{
	auto* from = dynamic_cast<GSTextureNull*>(source);
	auto* to = dynamic_cast<GSTextureNull*>(destination);
	if (!from || !to)
	{
		ReportOnce("a copy without textures of the null device is not done.");
		return;
	}

	const int32_t width = sourceRect.right - sourceRect.left;
	const int32_t height = sourceRect.bottom - sourceRect.top;
	if (from->State() == GSTextureState::ClearPending && to->IsTarget())
	{
		const bool whole = (destX <= 0 && destY <= 0 && destX + width >= to->Width() && destY + height >= to->Height()) ||
						   from->IsDepthStencil();
		if (PropagateClearState(from, to, whole))
			return;
	}

	const GSRect destRect = {destX, destY, destX + width, destY + height};
	if (from == to || !from->HoldsRect(sourceRect, 0) || !to->HoldsRect(destRect, 0) ||
		GSTexture::GetCompressedBytesPerBlock(from->Format()) != GSTexture::GetCompressedBytesPerBlock(to->Format()) ||
		from->BlockEdge() != to->BlockEdge())
	{
		ReportOnce("copies between unlike formats, within one texture or past an edge are not done.");
		return;
	}

	from->ResolveState();
	to->ResolveState();
	const uint32_t rowBytes = from->BytesForWidth(static_cast<uint32_t>(width));
	const uint32_t rows = GSTexture::BlocksForPixels(from->Format(), static_cast<uint32_t>(height));
	const uint8_t* src = from->RectData(sourceRect, 0);
	uint8_t* dst = to->RectData(destRect, 0);
	for (uint32_t row = 0; row < rows; row++)
		std::memcpy(dst + static_cast<size_t>(row) * to->LevelPitch(0), src + static_cast<size_t>(row) * from->LevelPitch(0), rowBytes);
}
