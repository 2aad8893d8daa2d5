// The null device's presentation passes and its window surface, drawn on the CPU. They keep what a
// test can check of a frame's way to the window (which circuit lands where, in which colour, which
// rows a deinterlace writes) and leave the image-quality passes as plain copies.
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "core/GS/Renderers/Null/GSNullSampling.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	using GSNullSampling::ForEachCoveredPixel;
	using GSNullSampling::Sample;
	using Texel = GSNullSampling::Texel;

	constexpr GSRectF WholeSource = {0.0f, 0.0f, 1.0f, 1.0f};

	GSRectF WholeOf(const GSTexture* texture)
	{
		return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
	}

	Texel ColourTexel(uint32_t rgba)
	{
		return {static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
			static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, static_cast<float>(rgba >> 24) / 255.0f};
	}

	uint32_t PackTexel(const Texel& texel)
	{
		return static_cast<uint32_t>(GSNullTexels::UnormToByte(texel[0])) |
			   (static_cast<uint32_t>(GSNullTexels::UnormToByte(texel[1])) << 8) |
			   (static_cast<uint32_t>(GSNullTexels::UnormToByte(texel[2])) << 16) |
			   (static_cast<uint32_t>(GSNullTexels::UnormToByte(texel[3])) << 24);
	}

	// Both textures of the null device, or null when either is not.
	std::pair<GSTextureNull*, GSTextureNull*> NullPair(GSTexture* source, GSTexture* destination)
	{
		auto* from = dynamic_cast<GSTextureNull*>(source);
		auto* to = dynamic_cast<GSTextureNull*>(destination);
		if (!from || !to || from == to)
			return {nullptr, nullptr};
		return {from, to};
	}
} // namespace

// The merge, as the null device draws it:
//   1. the whole frame takes the background colour (BGCOLOR, with PMODE.ALP as alpha);
//   2. circuit 2, when given, is copied into its rectangle;
//   3. circuit 1, when given, is blended over what lies there: colour = c1 x a + below x (1 - a),
//      with a = ALP / 255 when PMODE.MMOD is 1, else circuit 1's own alpha doubled and clamped
//      to 1 (0x80 is opaque, as the GS reads alpha); the alpha becomes a, as the GPU passes write
//      the shader's alpha over what lies there.
// Sampling is nearest, bilinear when linear is asked. The feedback write is not drawn.
void GSDeviceNull::MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
	GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t, uint32_t backgroundColor,
	bool linear)
{
	auto* to = dynamic_cast<GSTextureNull*>(destination);
	if (!to)
	{
		ReportOnce("a merge without a texture of the null device is not drawn.");
		return;
	}
	to->ResolveState();
	to->FillLevel(0, ColourTexel(backgroundColor));

	if (auto* circuit2 = dynamic_cast<GSTextureNull*>(sources[1]); circuit2 && circuit2 != to)
	{
		circuit2->ResolveState();
		ForEachCoveredPixel(sourceRects[1], destinationRects[1], to->Width(), to->Height(),
			[&](int32_t x, int32_t y, float u, float v) { to->WriteTexel(x, y, Sample(*circuit2, u, v, linear), GSWriteMask::RGBA); });
	}

	if (auto* circuit1 = dynamic_cast<GSTextureNull*>(sources[0]); circuit1 && circuit1 != to)
	{
		circuit1->ResolveState();
		const float constantAlpha = static_cast<float>(PMODE.ALP) / 255.0f;
		ForEachCoveredPixel(sourceRects[0], destinationRects[0], to->Width(), to->Height(), [&](int32_t x, int32_t y, float u, float v) {
			const Texel c1 = Sample(*circuit1, u, v, linear);
			const float a = PMODE.MMOD ? constantAlpha : std::min(c1[3] * 2.0f, 1.0f);
			Texel out = to->ReadTexel(x, y);
			for (size_t i = 0; i < 3; i++)
				out[i] = c1[i] * a + out[i] * (1.0f - a);
			out[3] = a;
			to->WriteTexel(x, y, out, GSWriteMask::RGBA);
		});
	}

	if (sources[2])
		ReportOnce("the feedback write of the merge is not drawn.");
}

// Interlace shaders, as the null device draws them: 0 (weave) writes only the destination rows of
// the field's parity (constants[0]) and keeps the others; 1 (bob) writes every row; 2 (blend), 3
// and 4 (motion adaptive) copy. Sampling follows linear.
void GSDeviceNull::InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants)
{
	const auto [from, to] = NullPair(source, destination);
	if (!from)
	{
		ReportOnce("an interlace pass without two textures of the null device is not drawn.");
		return;
	}
	from->ResolveState();
	to->ResolveState();
	const int32_t field = static_cast<int32_t>(constants[0]) & 1;
	// Structured bindings are captured by copy into names of their own: clang 14 takes no
	// structured binding in a capture.
	ForEachCoveredPixel(sourceRect, destinationRect, to->Width(), to->Height(),
		[&, from = from, to = to](int32_t x, int32_t y, float u, float v) {
			if (shader == 0 && (y & 1) != field)
				return;
			to->WriteTexel(x, y, Sample(*from, u, v, linear), GSWriteMask::RGBA);
		});
}

void GSDeviceNull::CopyWhole(GSTexture* source, GSTexture* destination)
{
	const auto [from, to] = NullPair(source, destination);
	if (!from)
	{
		ReportOnce("a pass without two textures of the null device is not drawn.");
		return;
	}
	from->ResolveState();
	to->ResolveState();
	ForEachCoveredPixel(WholeSource, WholeOf(to), to->Width(), to->Height(),
		[from = from, to = to](int32_t x, int32_t y, float u, float v) { to->WriteTexel(x, y, Sample(*from, u, v, false), GSWriteMask::RGBA); });
}

void GSDeviceNull::FxaaPass(GSTexture* source, GSTexture* destination)
{
	// Anti-aliasing is the GPU shader's; the frame passes unchanged.
	CopyWhole(source, destination);
}

void GSDeviceNull::ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>&)
{
	// Colour grading is the GPU shader's; the frame passes unchanged.
	CopyWhole(source, destination);
}

bool GSDeviceNull::CasPass(GSTexture*, GSTexture*, bool, const GSCasConstants&)
{
	// The device does not offer cas_sharpening, so the renderer never asks.
	return false;
}

void GSDeviceNull::DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSPresentShader shader, float, bool linear)
{
	auto* from = dynamic_cast<GSTextureNull*>(source);
	if (!from)
		return;
	if (shader != GSPresentShader::COPY)
		ReportOnce(fmt::format("present shader {} is drawn as a plain copy.", GSPresentShaderName(shader)));
	from->ResolveState();

	if (destination)
	{
		auto* to = dynamic_cast<GSTextureNull*>(destination);
		if (!to || to == from)
		{
			ReportOnce("a present into a foreign texture or into its source is not drawn.");
			return;
		}
		to->ResolveState();
		ForEachCoveredPixel(sourceRect, destinationRect, to->Width(), to->Height(),
			[&](int32_t x, int32_t y, float u, float v) { to->WriteTexel(x, y, Sample(*from, u, v, linear), GSWriteMask::RGBA); });
		return;
	}

	const int32_t width = static_cast<int32_t>(m_surfaceWidth);
	const int32_t height = static_cast<int32_t>(m_surfaceHeight);
	ForEachCoveredPixel(sourceRect, destinationRect, width, height, [&](int32_t x, int32_t y, float u, float v) {
		m_surfacePixels[static_cast<size_t>(y) * m_surfaceWidth + static_cast<size_t>(x)] = PackTexel(Sample(*from, u, v, linear));
	});
}

GSDevice::PresentResult GSDeviceNull::BeginPresent(bool frameSkip)
{
	if (frameSkip)
		return PresentResult::FrameSkipped;
	// A new frame starts on a black surface of the window's size, as a swap chain's back buffer.
	m_surfaceWidth = m_window.surfaceWidth;
	m_surfaceHeight = m_window.surfaceHeight;
	m_surfacePixels.assign(static_cast<size_t>(m_surfaceWidth) * m_surfaceHeight, SurfaceClearColor);
	return PresentResult::Ok;
}

RGBA8Image GSDeviceNull::SurfaceImage() const
{
	return RGBA8Image(m_surfaceWidth, m_surfaceHeight, m_surfacePixels);
}
