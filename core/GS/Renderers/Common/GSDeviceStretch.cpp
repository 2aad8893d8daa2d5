/*
 * Turns the device's various stretch and copy requests into calls of ConvertStretch. Some callers
 * bring their own convert word; for the others ConvertShaderFor picks one from the two formats and
 * the bit depths. Source rectangles are in 0 to 1 coordinates and destination rectangles in
 * pixels. The colour clip methods share m_colorClipTarget, which is drawn back into a target and
 * then returned to the pool.
 */
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace
{
	// R32F counts as depth too, since depth can be held in a colour target of that format.
	bool HoldsDepth(GSTextureFormat format)
	{
		return format == GSTextureFormat::D32FS8 || format == GSTextureFormat::R32F;
	}

	GSRectF WholeSource()
	{
		return {0.0f, 0.0f, 1.0f, 1.0f};
	}

	GSRectF WholeOf(const GSTexture* texture)
	{
		return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
	}
} // namespace

// Formats or depths without a match give Invalid and not an error, so the word still reaches
// ConvertStretch. The bit depths matter only when depth is involved: RGBA8 to RGBA8 is COPY
// whatever they are.
GSConvertStretchWord GSDevice::ConvertShaderFor(GSTextureFormat source, GSTextureFormat destination,
	uint32_t colourBits, uint32_t depthBits)
{
	using S = GSConvertShader;
	const bool depthToDepth = HoldsDepth(source) && HoldsDepth(destination);
	const bool depthToColour = HoldsDepth(source) && destination == GSTextureFormat::RGBA8;
	const bool colourToDepth = source == GSTextureFormat::RGBA8 && HoldsDepth(destination);
	const bool colourToColour = source == GSTextureFormat::RGBA8 && destination == GSTextureFormat::RGBA8;

	S shader = S::Invalid;
	uint8_t mask = GSWriteMask::RGBA;
	if (source == GSTextureFormat::PrimIDF32)
		shader = S::PRIMID_TO_RGBA8;
	else if (colourToColour)
		shader = S::COPY;
	else if (depthToDepth)
		shader = depthBits == 24 ? S::DEPTH32_TO_DEPTH24 : (depthBits == 16 || depthBits == 32) ? S::DEPTH_COPY : S::Invalid;
	else if (depthToColour)
	{
		if (depthBits == 16)
			shader = S::DEPTH16_TO_RGB5A1;
		else if (depthBits == 24)
		{
			// 24-bit depth fills only red, green and blue, so the mask protects the alpha already
			// in the destination.
			shader = S::DEPTH32_TO_RGB8;
			mask = GSWriteMask::RGB;
		}
		else if (depthBits == 32)
			shader = S::DEPTH32_TO_RGBA8;
	}
	else if (colourToDepth)
	{
		// colourBits is looked at only here, to tell 16-bit colour from 32-bit colour when making
		// 16-bit depth.
		if (depthBits == 16)
			shader = colourBits == 16 ? S::RGB5A1_TO_DEPTH16 : S::RGBA8_TO_DEPTH16;
		else if (depthBits == 24)
			shader = S::RGBA8_TO_DEPTH24;
		else if (depthBits == 32)
			shader = S::RGBA8_TO_DEPTH32;
	}
	// The flag separates a real depth target from R32F, which gets the same shader but is written
	// as colour.
	return GSConvertStretchWord::Make(shader, mask).WithDepthTarget(destination == GSTextureFormat::D32FS8);
}

void GSDevice::CopyStretched(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, bool linear, uint32_t colourBits, uint32_t depthBits)
{
	const GSConvertStretchWord word = ConvertShaderFor(source->Format(), destination->Format(), colourBits, depthBits);
	// The conversions to depth filter by themselves when told to (StretchRectBatch); sampler
	// filtering would blend the bytes of neighbouring depth values.
	const bool sampleLinear = linear && !GSConvertShaderWritesDepthFromColor(word.Shader());
	ConvertStretch(source, sourceRect, destination, destinationRect, word, sampleLinear);
}

void GSDevice::StretchUnitRect(GSTexture* source, GSTexture* destination, const GSRectF& destinationRect, bool linear,
	uint32_t colourBits, uint32_t depthBits)
{
	CopyStretched(source, WholeSource(), destination, destinationRect, linear, colourBits, depthBits);
}

void GSDevice::StretchToRect(GSTexture* source, GSTexture* destination, bool linear, uint32_t colourBits, uint32_t depthBits)
{
	CopyStretched(source, WholeSource(), destination, WholeOf(destination), linear, colourBits, depthBits);
}

void GSDevice::StretchRectWithShader(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
{
	ConvertStretch(source, sourceRect, destination, destinationRect, word, linear);
}

// Draws the area back and then gives up the colour clip target, so pixels outside the area are
// lost with it. Without such a target nothing happens.
void GSDevice::ResolveColorClip(GSTexture* target, const GSRect& area)
{
	if (!m_colorClipTarget)
		return;
	DrawColorClipInto(target, area);
	DropColorClipTarget();
}

void GSDevice::DrawColorClipInto(GSTexture* target, const GSRect& area)
{
	if (!m_colorClipTarget)
		return;
	const GSSize size = m_colorClipTarget->Size();
	const GSRectF pixels = {static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
		static_cast<float>(area.bottom)};
	// The same area is read and written, so pixels keep their place: an edge at 64 in a 640 wide
	// target becomes 0.1.
	const GSRectF source = {pixels.left / size.width, pixels.top / size.height, pixels.right / size.width,
		pixels.bottom / size.height};
	ConvertStretch(m_colorClipTarget, source, target, pixels,
		GSConvertStretchWord::Make(GSConvertShader::COLCLIP_RESOLVE, GSWriteMask::RGBA), false);
}

void GSDevice::DropColorClipTarget()
{
	ReturnTextureToPool(m_colorClipTarget);
	// Clearing the pointer makes later resolves do nothing and keeps the texture from being used
	// after its return.
	m_colorClipTarget = nullptr;
}

void GSDevice::StretchFullRect(GSTexture* source, GSTexture* destination, const GSRectF& destinationRect,
	GSConvertStretchWord word, bool linear)
{
	ConvertStretch(source, WholeSource(), destination, destinationRect, word, linear);
}

// The four channel flags take effect only when the formats lead to COPY; other conversions keep
// the mask chosen by ConvertShaderFor.
void GSDevice::StretchRectMasked(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, bool red, bool green, bool blue, bool alpha, uint32_t colourBits, uint32_t depthBits)
{
	GSConvertStretchWord word = ConvertShaderFor(source->Format(), destination->Format(), colourBits, depthBits);
	if (word.Shader() == GSConvertShader::COPY)
	{
		const uint8_t mask = static_cast<uint8_t>((red ? GSWriteMask::R : 0) | (green ? GSWriteMask::G : 0) |
												  (blue ? GSWriteMask::B : 0) | (alpha ? GSWriteMask::A : 0));
		word = word.WithWriteMask(mask);
	}
	ConvertStretch(source, sourceRect, destination, destinationRect, word, false);
}

// Draws the entries in order, one ConvertStretch each. Any mask already in the word is replaced.
void GSDevice::StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word)
{
	if (entries.empty())
		return;
	const GSConvertShader shader = word.Shader();
	uint8_t mask = GSWriteMask::RGBA;
	if (shader == GSConvertShader::COPY || shader == GSConvertShader::RTA_CORRECTION)
		mask = entries.front().writeMask;
	else if (shader == GSConvertShader::DEPTH32_TO_RGB8)
		mask = GSWriteMask::RGB;
	const bool shaderFilters = GSConvertShaderWritesDepthFromColor(shader);

	for (const GSStretchRect& entry : entries)
	{
		const GSConvertStretchWord entryWord = word.WithWriteMask(mask).WithShaderLinear(shaderFilters && entry.linear);
		const GSRectF destinationRect = {static_cast<float>(entry.destRect[0]), static_cast<float>(entry.destRect[1]),
			static_cast<float>(entry.destRect[2]), static_cast<float>(entry.destRect[3])};
		ConvertStretch(entry.source, entry.sourceRect, destination, destinationRect, entryWord, entry.linear);
	}
}

// Returns the full rectangle when the area covers at least 95% of it; otherwise widens the area to
// multiples of 4 and keeps it inside. In a full 640x448, the area (5, 6, 101, 50) becomes (4, 4,
// 104, 52).
GSRect GSDevice::SnapNearlyFullRect(const GSRect& full, const GSRect& area)
{
	// An empty area is returned as it is, since rounding outwards could give it pixels.
	if (area.left >= area.right || area.top >= area.bottom)
		return area;
	// Multiplied as floats because the product of two large sides could overflow an int.
	const float areaPixels = static_cast<float>(area.right - area.left) * static_cast<float>(area.bottom - area.top);
	const float fullPixels = static_cast<float>(full.right - full.left) * static_cast<float>(full.bottom - full.top);
	if (areaPixels / fullPixels >= 0.95f)
		return full;
	return {std::max(area.left & ~3, full.left), std::max(area.top & ~3, full.top),
		std::min((area.right + 3) & ~3, full.right), std::min((area.bottom + 3) & ~3, full.bottom)};
}
