// The null device's copies and convert shaders, run texel by texel on the CPU (GSNullSampling).
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSNullSampling.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <unordered_map>

namespace
{
	using Texel = GSNullTexels::Texel;
	using GSNullTexels::DepthToZ;
	using GSNullTexels::UnormToByte;
	using GSNullTexels::ZToDepth;
	using GSNullSampling::CoveredPixels;
	using GSNullSampling::Identity;
	using GSNullSampling::Sample;

	Texel BytesToTexel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
			static_cast<float>(a) / 255.0f};
	}

	Texel DepthTexel(float depth)
	{
		return {depth, 0.0f, 0.0f, 1.0f};
	}

	// The texel of a one-channel integer format.
	Texel IntegerTexel(uint32_t value)
	{
		return {static_cast<float>(value), 0.0f, 0.0f, 1.0f};
	}

	// A colour as the 16-bit GS pixel it stands for: the top five bits of each colour byte, and
	// alpha's top bit as bit 15.
	uint32_t PackRgb5a1(const Texel& c)
	{
		return (UnormToByte(c[0]) >> 3) | ((UnormToByte(c[1]) >> 3) << 5) | ((UnormToByte(c[2]) >> 3) << 10) |
			   ((UnormToByte(c[3]) & 0x80u) << 8);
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
		return DepthTexel(ZToDepth(PackRgb5a1(c)));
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
			case GSConvertShader::DEPTH32_TO_32_BITS:
				return [](const Texel& t) { return IntegerTexel(DepthToZ(t[0])); };
			case GSConvertShader::DEPTH32_TO_16_BITS:
				// A 16-bit depth buffer keeps the low 16 bits.
				return [](const Texel& t) { return IntegerTexel(DepthToZ(t[0]) & 0xFFFF); };
			case GSConvertShader::RGB5A1_TO_16_BITS:
				return [](const Texel& t) { return IntegerTexel(PackRgb5a1(t)); };
			case GSConvertShader::RTA_CORRECTION:
				// Alpha 0x80, the GS's 1.0, stretched to the API's 1.0; the caller keeps alpha at
				// or below 0x80.
				return [](const Texel& t) { return Texel{t[0], t[1], t[2], std::min(t[3] * (255.0f / 128.0f), 1.0f)}; };
			case GSConvertShader::RTA_DECORRECTION:
				return [](const Texel& t) { return Texel{t[0], t[1], t[2], t[3] * (128.0f / 255.0f)}; };
			case GSConvertShader::COLCLIP_RESOLVE:
				// The colour-clip texture holds colours past 1.0 (255); the GS keeps their low 8
				// bits.
				return [](const Texel& t) {
					Texel wrapped = t;
					for (size_t c = 0; c < 3; c++)
					{
						const double value = std::max(0.0, std::floor(static_cast<double>(t[c]) * 255.0 + 0.5));
						wrapped[c] = static_cast<float>(static_cast<uint32_t>(std::fmod(value, 256.0))) / 255.0f;
					}
					return wrapped;
				};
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

	const uint8_t mask = word.WriteMask();
	GSNullSampling::ForEachCoveredPixel(sourceRect, destinationRect, to->Width(), to->Height(),
		[&](int32_t x, int32_t y, float u, float v) { to->WriteTexel(x, y, shade(Sample(*from, u, v, filter, perTexel)), mask); });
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

	// Within one texture only apart rectangles copy, as the GPU APIs allow.
	const GSRect destRect = {destX, destY, destX + width, destY + height};
	const bool overlapping = from == to && destRect.left < sourceRect.right && sourceRect.left < destRect.right &&
							 destRect.top < sourceRect.bottom && sourceRect.top < destRect.bottom;
	if (overlapping || !from->HoldsRect(sourceRect, 0) || !to->HoldsRect(destRect, 0) ||
		GSTexture::GetCompressedBytesPerBlock(from->Format()) != GSTexture::GetCompressedBytesPerBlock(to->Format()) ||
		from->BlockEdge() != to->BlockEdge())
	{
		ReportOnce("copies between unlike formats, between overlapping rectangles or past an edge are not done.");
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

namespace
{
	// Element addresses relative to a buffer based at block 0, in the layout of a 32-bit or a
	// 16-bit format.
	uint32_t WordAddress(uint32_t psm, int32_t x, int32_t y, uint32_t bw)
	{
		const bool depth = psm == GSPsm::Z_32 || psm == GSPsm::Z_24;
		return depth ? GSLocalMemory::PixelAddress32Z(x, y, 0, bw) : GSLocalMemory::PixelAddress32(x, y, 0, bw);
	}

	uint32_t HalfwordAddress(uint32_t psm, int32_t x, int32_t y, uint32_t bw)
	{
		switch (psm)
		{
			case GSPsm::C_16S:
				return GSLocalMemory::PixelAddress16S(x, y, 0, bw);
			case GSPsm::Z_16:
				return GSLocalMemory::PixelAddress16Z(x, y, 0, bw);
			case GSPsm::Z_16S:
				return GSLocalMemory::PixelAddress16SZ(x, y, 0, bw);
			default:
				return GSLocalMemory::PixelAddress16(x, y, 0, bw);
		}
	}

	uint32_t PackRgba8(const Texel& c)
	{
		return UnormToByte(c[0]) | (UnormToByte(c[1]) << 8) | (UnormToByte(c[2]) << 16) | (static_cast<uint32_t>(UnormToByte(c[3])) << 24);
	}
} // namespace

void GSDeviceNull::IndexConvert(GSTexture* source, float scale, uint32_t, uint32_t, uint32_t SBW, uint32_t SPSM,
	GSTexture* destination, uint32_t DBW)
{
	auto* from = dynamic_cast<GSTextureNull*>(source);
	auto* to = dynamic_cast<GSTextureNull*>(destination);
	if (!from || !to || from == to || GSTexture::IsCompressedFormat(from->Format()) ||
		GSTexture::IsCompressedFormat(to->Format()) || !(scale > 0.0f))
	{
		ReportOnce("an index conversion without two uncompressed textures of the null device is not drawn.");
		return;
	}
	from->ResolveState();
	to->ResolveState();

	// The source holds a 32-bit (RGBA_TO_8I) or 16-bit (RGB5A1_TO_8I) colour buffer of width SBW;
	// each destination texel is the byte of that buffer's memory which the 8-bit buffer of width
	// DBW at the same base has at its place. Where the source's pixels lie is found the long way.
	const bool wide = (SPSM & 0xE) == 0;
	const int32_t sourceWidth = static_cast<int32_t>(static_cast<float>(from->Width()) / scale);
	const int32_t sourceHeight = static_cast<int32_t>(static_cast<float>(from->Height()) / scale);
	std::unordered_map<uint32_t, uint32_t> pixelAt;
	pixelAt.reserve(static_cast<size_t>(sourceWidth) * static_cast<size_t>(std::max(sourceHeight, 0)));
	for (int32_t y = 0; y < sourceHeight; y++)
	{
		for (int32_t x = 0; x < sourceWidth; x++)
		{
			const uint32_t address = wide ? WordAddress(SPSM, x, y, SBW) : HalfwordAddress(SPSM, x, y, SBW);
			pixelAt.emplace(address, (static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x));
		}
	}

	for (int32_t y = 0; y < to->Height(); y++)
	{
		for (int32_t x = 0; x < to->Width(); x++)
		{
			const uint32_t byteAddress = GSLocalMemory::PixelAddress8(x, y, 0, DBW);
			const uint32_t unit = wide ? byteAddress >> 2 : byteAddress >> 1;
			const uint32_t shift = wide ? (byteAddress & 3) * 8 : (byteAddress & 1) * 8;
			uint32_t index = 0;
			if (const auto it = pixelAt.find(unit); it != pixelAt.end())
			{
				const int32_t sx = static_cast<int32_t>(it->second & 0xFFFF);
				const int32_t sy = static_cast<int32_t>(it->second >> 16);
				const int32_t tx = std::min(static_cast<int32_t>((static_cast<float>(sx) + 0.5f) * scale), from->Width() - 1);
				const int32_t ty = std::min(static_cast<int32_t>((static_cast<float>(sy) + 0.5f) * scale), from->Height() - 1);
				const Texel texel = from->ReadTexel(tx, ty);
				index = ((wide ? PackRgba8(texel) : PackRgb5a1(texel)) >> shift) & 0xFF;
			}
			const float value = static_cast<float>(index) / 255.0f;
			to->WriteTexel(x, y, {value, value, value, value}, GSWriteMask::RGBA);
		}
	}
}

void GSDeviceNull::DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
	int32_t clampY, const GSRectF& destinationRect)
{
	auto* from = dynamic_cast<GSTextureNull*>(source);
	auto* to = dynamic_cast<GSTextureNull*>(destination);
	if (!from || !to || from == to || GSTexture::IsCompressedFormat(from->Format()) ||
		GSTexture::IsCompressedFormat(to->Format()) || factor < 1)
	{
		ReportOnce("a downsample without two uncompressed textures of the null device, or by a factor below 1, is not drawn.");
		return;
	}
	from->ResolveState();
	to->ResolveState();

	// Each destination pixel averages the factor x factor source texels of its place, none left
	// of clampX or above clampY.
	const auto [x0, x1] = CoveredPixels(destinationRect.left, destinationRect.right, to->Width());
	const auto [y0, y1] = CoveredPixels(destinationRect.top, destinationRect.bottom, to->Height());
	const float weight = 1.0f / static_cast<float>(factor * factor);
	for (int32_t y = y0; y < y1; y++)
	{
		for (int32_t x = x0; x < x1; x++)
		{
			Texel sum = {0.0f, 0.0f, 0.0f, 0.0f};
			for (int32_t j = 0; j < factor; j++)
			{
				const int32_t sy = std::clamp(std::max(y * factor + j, clampY), 0, from->Height() - 1);
				for (int32_t i = 0; i < factor; i++)
				{
					const int32_t sx = std::clamp(std::max(x * factor + i, clampX), 0, from->Width() - 1);
					const Texel texel = from->ReadTexel(sx, sy);
					for (size_t c = 0; c < 4; c++)
						sum[c] += texel[c];
				}
			}
			for (float& channel : sum)
				channel *= weight;
			to->WriteTexel(x, y, sum, GSWriteMask::RGBA);
		}
	}
}
