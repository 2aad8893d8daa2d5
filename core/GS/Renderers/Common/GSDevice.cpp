/*
 * Holds the parts of the GPU device that need no graphics API: start and teardown state, deferred
 * clears, and the colour copy of a depth target. A clear is only recorded on the texture as a
 * state and a value, and copies pass that record on instead of drawing. The depth copy is cached
 * for one source at a time with a single valid rectangle, and requests draw only the area it
 * lacks, through StretchRectBatch. Pool textures are fetched and returned here, while presentation
 * textures are deleted directly.
 */
#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/TextUtil.h"
#include "common/Timer.h"

#include <algorithm>

GSDevice* GSActiveDevice = nullptr;

GSDevice::GSDevice()
	: m_presentClock{&SystemInfo::CounterNow, &Threading::SleepUntilTick}
{
}

GSDevice::~GSDevice()
{
	// A texture destroyed later must not reach a device that is gone.
	if (GSActiveDevice == this)
		GSActiveDevice = nullptr;
}

void GSDevice::DoStretchRect(GSTexture*, const GSRectF&, const GSRectF&, GSPresentShader, bool)
{
	ReportAssertionFailure(__FILE__, __LINE__, "virtual GSDevice::DoStretchRect", "Not implemented");
}

bool GSDevice::Initialise(GSVSyncMode vsyncMode, bool presentThrottle)
{
	m_vsyncMode = vsyncMode;
	m_presentThrottle = presentThrottle;
	return true;
}

void GSDevice::Teardown()
{
	// The depth copy, the colour-clip target and the ImGui atlas are textures too: back to the pool
	// with them, so that emptying it leaves nothing behind.
	ReleaseCurrentTarget();
	DropImGuiFontTexture();
	DropColorClipTarget();
	DropPresentationTextures();
	EmptyPool();
}

void GSDevice::OpenDebugGroup(std::string_view)
{
}

void GSDevice::CloseDebugGroup()
{
}

void GSDevice::EmitDebugMarker(int32_t, std::string_view)
{
}

void GSDevice::MarkColorClear(GSTexture* texture, uint32_t color)
{
	texture->SetState(GSTextureState::ClearPending);
	texture->SetClearValueBits(color);
}

void GSDevice::MarkDepthClear(GSTexture* texture, float depth)
{
	texture->SetState(GSTextureState::ClearPending);
	// The value is kept as raw bits, so a depth of 1.0 is stored as 0x3F800000.
	texture->SetClearValueBits(std::bit_cast<uint32_t>(depth));
}

void GSDevice::MarkInvalidated(GSTexture* texture)
{
	// The old clear value stays behind; PropagateClearState compares a destination's value only
	// after finding it ClearPending.
	texture->SetState(GSTextureState::Undefined);
}

bool GSDevice::PropagateClearState(GSTexture* source, GSTexture* destination, bool whole)
{
	// Expects a source whose clear is pending; its state is not checked here.
	if (whole)
	{
		destination->SetState(GSTextureState::ClearPending);
		destination->SetClearValueBits(source->ClearValueBits());
		return true;
	}
	// On false the destination is untouched and the caller still has to make the copy.
	if (destination->State() != GSTextureState::ClearPending)
		return false;
	// Depth compares as floats, so that 0 and -0 are one value and NaN never matches.
	if (destination->IsDepthStencil())
		return destination->ClearDepth() == source->ClearDepth();
	return destination->ClearValueBits() == source->ClearValueBits();
}

void GSDevice::ForgetCurrentTarget(GSTexture* depth)
{
	if (m_depthCopy.copy && m_depthCopy.source == depth)
		ReleaseCurrentTarget();
}

void GSDevice::ReleaseCurrentTarget()
{
	// The record is emptied before the texture goes back, so the cache never names a pooled
	// texture. Without a copy this passes null, which the pool ignores.
	GSTexture* copy = m_depthCopy.copy;
	m_depthCopy = {};
	ReturnTextureToPool(copy);
}

void GSDevice::CopyDepthAsColor(GSTexture* depth, const GSRect& rect)
{
	if (m_depthCopy.copy && m_depthCopy.source != depth)
		ReleaseCurrentTarget();
	if (!m_depthCopy.copy)
	{
		// Neither cleared nor fresh contents are needed, because the empty valid rectangle marks
		// nothing as usable yet.
		GSTexture* copy = FetchRenderTargetWithFeedback(depth->Width(), depth->Height(), GSTextureFormat::R32F, false, true);
		if (!copy)
		{
			Logging::InfoErrorPrintf("HW: Failed to create DS as RT texture");
			return;
		}
		m_depthCopy = {copy, depth, {}};
	}

	GSTexture* copy = m_depthCopy.copy;
	GSRect& valid = m_depthCopy.valid;
	// The clear has not reached the depth texels, so drawing from them is skipped. The copy takes
	// over the same float bits and counts as valid everywhere.
	if (depth->State() == GSTextureState::ClearPending)
	{
		copy->SetState(GSTextureState::ClearPending);
		copy->SetClearValueBits(depth->ClearValueBits());
		valid = {0, 0, depth->Width(), depth->Height()};
		return;
	}

	// Whole 64-pixel blocks, so that neighbouring requests extend the copy in few steps.
	const GSRect wanted = {rect.left & ~63, rect.top & ~63, (rect.right + 63) & ~63, (rect.bottom + 63) & ~63};
	const auto empty = [](const GSRect& r) { return r.left >= r.right || r.top >= r.bottom; };

	GSRect strips[4];
	uint32_t count = 0;
	if (empty(valid))
	{
		strips[count++] = wanted;
		valid = wanted;
	}
	else
	{
		if (valid.left <= wanted.left && valid.top <= wanted.top && valid.right >= wanted.right && valid.bottom >= wanted.bottom)
			return;
		// The bounding box keeps valid a single rectangle, at the price of also copying corners
		// that neither rectangle covers.
		const GSRect all = {std::min(valid.left, wanted.left), std::min(valid.top, wanted.top),
			std::max(valid.right, wanted.right), std::max(valid.bottom, wanted.bottom)};
		// all minus valid as four strips that do not overlap, turning around valid.
		const GSRect candidates[4] = {
			{all.left, all.top, valid.left, valid.bottom}, // left
			{valid.left, all.top, all.right, valid.top}, // top
			{valid.right, valid.top, all.right, all.bottom}, // right
			{all.left, valid.bottom, valid.right, all.bottom}, // bottom
		};
		// With valid 64,64 to 128,128 and all 0,0 to 192,192, the strips are 0,0 to 64,128; 64,0
		// to 192,64; 128,64 to 192,192; and 0,128 to 128,192. Sides that did not grow give empty
		// strips, which are dropped.
		for (const GSRect& strip : candidates)
		{
			if (!empty(strip))
				strips[count++] = strip;
		}
		valid = all;
	}

	// Source rectangles are normalised while destinations stay in pixels: at width 640, a strip
	// from 64 to 128 reads from 0.1 to 0.2.
	const float width = static_cast<float>(depth->Width());
	const float height = static_cast<float>(depth->Height());
	GSStretchRect entries[4];
	for (uint32_t i = 0; i < count; i++)
	{
		const GSRect& r = strips[i];
		entries[i] = {{static_cast<float>(r.left) / width, static_cast<float>(r.top) / height,
						  static_cast<float>(r.right) / width, static_cast<float>(r.bottom) / height},
			{r.left, r.top, r.right, r.bottom}, depth, false, GSWriteMask::RGBA};
	}
	StretchRectBatch(std::span<const GSStretchRect>(entries, count), copy,
		GSConvertStretchWord::Make(GSConvertShader::DEPTH_COPY, GSWriteMask::RGBA));
}

void GSDevice::DropPresentationTextures()
{
	// The current pointer is left out because it only refers to one of these, and deleting it too
	// would free a texture twice.
	for (GSTexture* texture : {m_presentation.merge, m_presentation.interlace, m_presentation.blend,
			 m_presentation.motionAdaptive, m_presentation.post, m_presentation.cas, m_presentation.blur})
		delete texture;
	m_presentation = {};
}

std::string GSDevice::FormatFullscreenMode(uint32_t width, uint32_t height, float refreshRate)
{
	// A 60 Hz mode reads "1920 x 1080 @ 60.000000 Hz", since %f writes six decimals.
	return TextUtil::FormatPrintf("%u x %u @ %f Hz", width, height, static_cast<double>(refreshRate));
}
