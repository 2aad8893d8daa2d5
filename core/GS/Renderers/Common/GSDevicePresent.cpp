// The presentation passes every device runs between the display circuits and the window, the
// render window and presentation pacing, and the text form of a full-screen mode.
#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Logging.h"
#include "common/TextUtil.h"
#include "common/Timer.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSHalfFloat.h"
#include "core/Host.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>

// This holds two bits between motion adaptive passes: bit 0 is the field and bit 1 picks the half
// of the double-height store. It is static, so every device shares the one sequence.
uint32_t GSDevice::s_madFieldCounter = 0;

namespace
{
	// Source rectangles are in 0 to 1 texture coordinates, while destination rectangles are in
	// pixels.
	constexpr GSRectF WholeSource = {0.0f, 0.0f, 1.0f, 1.0f};

	// What every interlace shader is given: a first value that depends on the mode, then 1/H, H
	// and 0.08, H being the destination's height.
	std::array<float, 4> InterlaceConstants(float first, const GSTexture* destination)
	{
		const float height = static_cast<float>(destination->Height());
		return {first, 1.0f / height, height, 0.08f};
	}

	GSRectF WholeOf(const GSTexture* texture)
	{
		return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
	}

	bool HasSize(const GSTexture* texture, int32_t width, int32_t height)
	{
		return texture->Width() == width && texture->Height() == height;
	}
} // namespace

// Gives the slot a texture of the asked size and returns whether it has one. With keep set the old
// pixels survive; without it the caller must redraw the whole texture, because a texture that
// already fits is marked invalidated.
bool GSDevice::ResizeTextureKeep(GSTexture*& slot, int32_t width, int32_t height, bool keep, bool recycle)
{
	GSTexture* old = slot;
	if (old && HasSize(old, width, height))
	{
		if (!keep)
			MarkInvalidated(old);
		return true;
	}

	// A replacement takes over the kind and format of the old texture, so a resize never changes
	// either; an empty slot gets an RGBA8 render target.
	const uint8_t kind = old ? old->Kind() : static_cast<uint8_t>(KindRenderTarget);
	const GSTextureFormat format = old ? old->Format() : GSTextureFormat::RGBA8;
	const bool copyOld = keep && old;
	GSTexture* fresh = FetchPooledTexture(kind, width, height, 1, format, !copyOld, false);
	// Failure leaves the slot and its old texture as they were, so callers check the result before
	// drawing at the new size.
	if (!fresh)
	{
		Logging::InfoPrintf("%dx%d texture allocation failed in ResizeTexture()", width, height);
		return false;
	}
	// The destination is the old texture's own size, so pixels are copied one to one from the top
	// left and not scaled. Going from 640x448 to 640x512 fills rows 0 to 447 and draws nothing
	// into the rest.
	if (copyOld)
	{
		ConvertStretch(old, WholeSource, fresh, WholeOf(old), GSConvertStretchWord::Make(GSConvertShader::COPY, GSWriteMask::RGBA),
			false);
	}
	// The old texture is the source of the copy above, so it can be released only now.
	if (old)
	{
		if (recycle)
			ReturnTextureToPool(old);
		else
			delete old;
	}
	slot = fresh;
	return true;
}

void GSDevice::MergeCircuits(const std::array<GSTexture*, 3>& textures, const std::array<GSRectF, 3>& sourceRects,
	const std::array<GSRectF, 3>& destinationRects, GSSize frameSize, GSRegPMODE PMODE, uint64_t EXTBUF,
	uint32_t backgroundColor)
{
	// Nothing is kept, since the merge pass draws the frame anew.
	if (ResizeTextureKeep(m_presentation.merge, frameSize.width, frameSize.height, false, false))
	{
		MergePass(textures, sourceRects, m_presentation.merge, destinationRects, PMODE, EXTBUF, backgroundColor,
			m_options.pcrtc_offsets);
	}
	// The frame is the merge texture from here on, even when it could not be had: the passes and
	// the present then see no frame rather than a stale one.
	m_presentation.current = m_presentation.merge;
}

// Always starts from the merge texture, so MergeCircuits has to run first. A mode outside 0 to 3
// leaves the merged frame current, and current moves on only after a pass has been drawn.
void GSDevice::ApplyInterlace(GSSize frameSize, uint32_t field, int32_t mode, float offset)
{
	GSTexture* merge = m_presentation.merge;
	if (!merge || mode < 0 || mode > 3)
		return;

	const float width = static_cast<float>(frameSize.width);
	const float height = static_cast<float>(frameSize.height);
	// Bob shifts by the other field and ignores "disable_interlace_offset"; the others shift by
	// the field unless the option says not to.
	const float fieldOffset = m_options.disable_interlace_offset ? 0.0f : offset * static_cast<float>(field);
	const float fieldFloat = static_cast<float>(field);
	PresentationTextures& p = m_presentation;

	switch (mode)
	{
		case 0: // weave
		case 2: // blend: a weave, then the blend of its rows
			// The old contents are kept, through a resize as well, so that what the previous field
			// left in this texture is still there when the next one is drawn.
			if (!ResizeTextureKeep(p.interlace, frameSize.width, frameSize.height, true, false))
				return;
			// The rectangle is moved, not resized: with field 1, offset 1 and height 448 it runs
			// from 1 to 449.
			InterlacePass(merge, WholeSource, p.interlace, {0.0f, fieldOffset, width, height + fieldOffset}, 0, false,
				InterlaceConstants(fieldFloat, p.interlace));
			// Set before the blend is tried, so if the blend texture can't be allocated the woven
			// frame is still the one shown.
			p.current = p.interlace;
			if (mode == 2)
			{
				if (!ResizeTextureKeep(p.blend, frameSize.width, frameSize.height, true, false))
					return;
				InterlacePass(p.interlace, WholeSource, p.blend, {0.0f, 0.0f, width, height}, 2, true,
					InterlaceConstants(0.0f, p.blend));
				p.current = p.blend;
			}
			return;

		case 1: // bob
		{
			if (!ResizeTextureKeep(p.interlace, frameSize.width, frameSize.height, true, false))
				return;
			// With offset 1, field 0 gives 1 and field 1 gives 0. Masking the field keeps the
			// unsigned subtraction from wrapping for values above 1.
			const float bobOffset = offset * static_cast<float>(1u - (field & 1u));
			InterlacePass(merge, WholeSource, p.interlace, {0.0f, bobOffset, width, height + bobOffset}, 1, true,
				InterlaceConstants(0.0f, p.interlace));
			p.current = p.interlace;
			return;
		}

		case 3: // motion adaptive: fields go into the two halves of a double-height store
		{
			// Bit 0 follows the field and bit 1 flips when adding 1 carries into it. Fields 0, 1,
			// 0, 1 starting from a counter of 0 give 0, 1, 2, 3, and the next field 0 gives 0
			// again.
			s_madFieldCounter = (field & 3u) | ((s_madFieldCounter + 1u) & 2u);
			const float counter = static_cast<float>(s_madFieldCounter);
			// The store must keep its contents between calls, because each call draws only one
			// field into one half.
			if (!ResizeTextureKeep(p.motionAdaptive, frameSize.width, frameSize.height * 2, true, false))
				return;
			// Counters 0 and 1 draw into the upper half, 2 and 3 into the lower. With height 448
			// the lower half starts at row 448.
			const float half = (s_madFieldCounter & 2u) ? height : 0.0f;
			InterlacePass(merge, WholeSource, p.motionAdaptive, {0.0f, half + fieldOffset, width, half + height + fieldOffset},
				3, false, InterlaceConstants(counter, p.motionAdaptive));
			if (!ResizeTextureKeep(p.interlace, frameSize.width, frameSize.height, true, false))
				return;
			// This pass gets the same counter as the store pass, so both agree on which field came
			// last. The height in its constants is that of its own destination, 448 here against
			// 896 for the store.
			InterlacePass(p.motionAdaptive, WholeSource, p.interlace, {0.0f, 0.0f, width, height}, 4, false,
				InterlaceConstants(counter, p.interlace));
			p.current = p.interlace;
			return;
		}
	}
}

// Always draws into the post texture and has no second choice as ApplyFXAA has. It therefore needs
// a current texture other than post, which means running before ApplyFXAA or
// SharpBilinearPrescale.
void GSDevice::ApplyShadeBoost()
{
	GSTexture* current = m_presentation.current;
	if (!current || !ResizeTextureKeep(m_presentation.post, current->Width(), current->Height(), false, false))
		return;
	// The options are percentages with 50 as neutral; the shader takes 1.0 as neutral.
	const std::array<float, 4> factors = {static_cast<float>(m_options.ShadeBoost_Brightness) * 0.02f,
		static_cast<float>(m_options.ShadeBoost_Contrast) * 0.02f, static_cast<float>(m_options.ShadeBoost_Saturation) * 0.02f,
		static_cast<float>(m_options.ShadeBoost_Gamma) * 0.02f};
	ShadeBoostPass(current, m_presentation.post, factors);
	m_presentation.current = m_presentation.post;
}

void GSDevice::ApplyFXAA()
{
	GSTexture* current = m_presentation.current;
	if (!current)
		return;
	// A pass can't read the texture it draws into, so the output alternates between post and
	// merge. The reference is to the slot itself, so a resize replaces the right texture and never
	// releases the one being read.
	GSTexture*& destination = current == m_presentation.post ? m_presentation.merge : m_presentation.post;
	if (!ResizeTextureKeep(destination, current->Width(), current->Height(), false, false))
		return;
	FxaaPass(current, destination);
	m_presentation.current = destination;
}

// Finds the smallest whole factor at which the frame covers the window on both axes. A 640x448
// frame in a 1280x1024 window needs 2 across and 3 down, so it takes 3 and becomes 1920x1344. A
// frame that already covers the window on both axes gets the window's size.
GSSize GSDevice::SharpBilinearSize(GSSize frame, int32_t windowWidth, int32_t windowHeight)
{
	if (frame.width >= windowWidth && frame.height >= windowHeight)
		return {windowWidth, windowHeight};
	// An empty frame counts as one pixel, which keeps the divisions below from dividing by zero.
	const int32_t width = std::max(frame.width, 1);
	const int32_t height = std::max(frame.height, 1);
	const int32_t factor = std::max({1, (windowWidth + width - 1) / width, (windowHeight + height - 1) / height});
	return {factor * width, factor * height};
}

void GSDevice::SharpBilinearPrescale(int32_t windowWidth, int32_t windowHeight)
{
	GSTexture* current = m_presentation.current;
	if (!current)
		return;
	const GSSize size = SharpBilinearSize({current->Width(), current->Height()}, windowWidth, windowHeight);
	GSTexture*& destination = current == m_presentation.post ? m_presentation.merge : m_presentation.post;
	if (!ResizeTextureKeep(destination, size.width, size.height, false, false))
		return;
	// Filtering is off, so when enlarging by a whole factor each source pixel becomes an even
	// block with hard edges.
	CopyStretched(current, WholeSource, destination, WholeOf(destination), false, 32, 32);
	m_presentation.current = destination;
}

// The output must not be empty, since its size is a divisor; ApplyCAS makes sure of that by having
// a texture of that size first. The constants are integer words, so floats are stored by their bit
// patterns.
GSCasConstants GSDevice::ComputeCasConstants(float sharpness, const GSRect& input, GSSize output)
{
	const float inputWidth = static_cast<float>(input.right - input.left);
	const float inputHeight = static_cast<float>(input.bottom - input.top);
	const float outputWidth = static_cast<float>(output.width);
	const float outputHeight = static_cast<float>(output.height);
	const float scaleX = inputWidth / outputWidth;
	const float scaleY = inputHeight / outputHeight;
	// Sharpness 0 keeps ringing lowest, 1 gives the most; the lobe weight runs from -1/8 to -1/5.
	const float lobe = -1.0f / (8.0f - 3.0f * std::clamp(sharpness, 0.0f, 1.0f));

	GSCasConstants constants;
	// The last two words map the centre of output pixel 0 into the input. Going from 640 to 1280
	// wide gives a scale of 0.5 and an offset of -0.25; equal sizes give 1 and 0.
	constants.const0 = {std::bit_cast<uint32_t>(scaleX), std::bit_cast<uint32_t>(scaleY),
		std::bit_cast<uint32_t>(0.5f * scaleX - 0.5f), std::bit_cast<uint32_t>(0.5f * scaleY - 0.5f)};
	// The second word holds the weight again as a pair of half floats (weight, 0).
	constants.const1 = {std::bit_cast<uint32_t>(lobe), GSHalf::FloatToHalf(lobe),
		std::bit_cast<uint32_t>(inputWidth * 8.0f / outputWidth), 0};
	constants.sourceOffset = {input.left, input.top};
	return constants;
}

// On success the texture and both rectangles are replaced to describe the sharpened image, which
// m_presentation goes on owning. On failure all three are untouched, so the caller can go on with
// the unsharpened image.
bool GSDevice::ApplyCAS(GSTexture*& texture, GSRect& displayRect, GSRectF& sourceRect, const GSRectF& destinationRect,
	bool sharpenOnly)
{
	if (!texture)
		return false;
	// Sharpening alone keeps the size of the displayed area; otherwise the result has the size of
	// the destination, rounded up so that 1279.5 becomes 1280.
	const GSSize output = sharpenOnly ? GSSize{displayRect.right - displayRect.left, displayRect.bottom - displayRect.top} :
										GSSize{static_cast<int32_t>(std::ceil(destinationRect.Width())),
											static_cast<int32_t>(std::ceil(destinationRect.Height()))};

	GSTexture*& cas = m_presentation.cas;
	if (!cas || !HasSize(cas, output.width, output.height))
	{
		// The reference is to the slot, so the next statement overwrites the deleted pointer at
		// once. An empty output gives null, and the next call tries again.
		delete cas;
		cas = output.width > 0 && output.height > 0 ? MakeSurface(KindRenderTarget, output.width, output.height, 1, GSTextureFormat::RGBA8) :
													 nullptr;
		if (!cas)
		{
			Logging::InfoErrorPrintf("GS: Failed to allocate CAS texture.");
			return false;
		}
	}

	// The option is a percentage, so 50 gives 0.5. A negative value is raised to 0 in
	// ComputeCasConstants.
	const float sharpness = std::min(static_cast<float>(m_options.CASSharpness) / 100.0f, 1.0f);
	if (!CasPass(texture, cas, sharpenOnly, ComputeCasConstants(sharpness, displayRect, output)))
	{
		Logging::InfoErrorPrintf("GS: Applying CAS failed.");
		return false;
	}
	texture = cas;
	displayRect = {0, 0, output.width, output.height};
	sourceRect = WholeSource;
	return true;
}

// Pastes both headers into the source in place of their include lines, so it can be compiled
// without an include path. Both are read before anything is replaced, so a failed read leaves the
// source unchanged.
bool GSDevice::LoadCASShaderSource(std::string& source)
{
	const std::optional<std::string> ffxA = ReadShaderText("shaders/common/ffx_a.h");
	const std::optional<std::string> ffxCas = ReadShaderText("shaders/common/ffx_cas.h");
	if (!ffxA || !ffxCas)
		return false;
	TextUtil::ReplaceEvery(source, "#include \"ffx_a.h\"", *ffxA);
	TextUtil::ReplaceEvery(source, "#include \"ffx_cas.h\"", *ffxCas);
	return true;
}

// Makes a blurred copy of the source area at the destination's size times scale, and points
// texture and sourceRect at it.
bool GSDevice::BlurredDownscale(GSTexture*& texture, GSRectF& sourceRect, const GSRectF& destinationRect, float scale,
	bool force)
{
	if (!texture)
		return false;
	const int32_t width = std::max(1, static_cast<int32_t>(std::round(scale * destinationRect.Width())));
	const int32_t height = std::max(1, static_cast<int32_t>(std::round(scale * destinationRect.Height())));

	PresentationTextures& p = m_presentation;
	// The earlier result is reused when size and source rectangle match. The texture itself isn't
	// compared, so a caller with a new image has to set force.
	if (!force && p.blur && p.blur->State() == GSTextureState::Defined && HasSize(p.blur, width, height) &&
		p.blurSourceRect == sourceRect)
	{
		texture = p.blur;
		sourceRect = WholeSource;
		return true;
	}

	if (!ResizeTextureKeep(p.blur, width, height, false, true))
		return false;
	// The blur needs a second texture, since neither direction can read and write the same one:
	// the copy goes to blur, the horizontal pass to scratch and the vertical pass back to blur.
	GSTexture* scratch = FetchRenderTarget(width, height, GSTextureFormat::RGBA8, false, true);
	if (!scratch)
		return false;

	const GSRectF whole = WholeOf(p.blur);
	StretchRectWithShader(texture, sourceRect, p.blur, whole, GSConvertStretchWord::Make(GSConvertShader::COPY), true);
	StretchRectWithShader(p.blur, WholeSource, scratch, whole, GSConvertStretchWord::Make(GSConvertShader::GAUSSIAN_BLUR_H), true);
	StretchRectWithShader(scratch, WholeSource, p.blur, whole, GSConvertStretchWord::Make(GSConvertShader::GAUSSIAN_BLUR_V), true);
	ReturnTextureToPool(scratch);

	// Must be stored before sourceRect is overwritten below, or the next call would compare
	// against the wrong rectangle.
	p.blurSourceRect = sourceRect;
	texture = p.blur;
	sourceRect = WholeSource;
	return true;
}

bool GSDevice::ObtainRenderWindow()
{
	// Filled as a local first, so a failure leaves the window already held in place.
	GSWindowInfo window;
	if (!Host::DescribeGsWindow(window))
	{
		Logging::InfoErrorPrintf("Failed to acquire render window.");
		Host::ReportErrorAsync("Error", "Failed to acquire render window. The log may have more information.");
		return false;
	}
	m_window = std::move(window);
	return true;
}

// Without a known refresh rate 60 Hz is assumed. A counter of 1,000,000,000 ticks a second then
// gives 16,666,666 ticks, the fraction being dropped.
uint64_t GSDevice::RefreshPeriodTicks() const
{
	const float rate = m_window.surfaceRefreshRate > 0.0f ? m_window.surfaceRefreshRate : 60.0f;
	return static_cast<uint64_t>(static_cast<double>(SystemInfo::CounterFrequency()) / static_cast<double>(rate));
}

// True means the caller should skip this present. The time is recorded only when a present is let
// through, so skipped ones don't push the next one back.
bool GSDevice::PresentTooSoon()
{
	if (m_vsyncMode != GSVSyncMode::FIFO || !m_presentThrottle)
		return false;
	const uint64_t now = m_presentClock.now();
	// Signed: the pacing may have put the last present slightly in the future.
	const int64_t elapsed = static_cast<int64_t>(now - m_lastPresentTime);
	if (elapsed < static_cast<int64_t>(RefreshPeriodTicks()))
		return true;
	m_lastPresentTime = now;
	return false;
}

// Sleeps until one period after the last planned present. With a period of 100 and a last time of
// 1000, arriving at 1130 still plans 1100, so a small delay doesn't shift the rhythm; arriving at
// 1250 is over the limit of 200 and plans 1350.
void GSDevice::PacePresentation()
{
	const uint64_t period = RefreshPeriodTicks();
	const uint64_t now = m_presentClock.now();
	const int64_t distance = static_cast<int64_t>(now - m_lastPresentTime);
	const int64_t limit = 2 * static_cast<int64_t>(period);
	// Far from the last present (a stall, or a clock that jumped) the rhythm starts again from now.
	const uint64_t next = (distance > limit || distance < -limit) ? now + period : m_lastPresentTime + period;
	// The planned time is stored, not the time of waking, so oversleeping doesn't add up.
	m_lastPresentTime = next;
	m_presentClock.sleepUntil(next);
}

bool GSDevice::ParseFullscreenMode(uint32_t& width, uint32_t& height, float& refreshRate)
{
	return ParseFullscreenMode(Host::ReadEffectiveString("EmuCore/GS", "FullscreenMode", ""), width, height, refreshRate);
}

bool GSDevice::ParseFullscreenMode(std::string_view text, uint32_t& width, uint32_t& height, float& refreshRate)
{
	width = 0;
	height = 0;
	refreshRate = 0.0f;
	const auto skipBlanks = [&text](size_t pos) {
		// The cast matters because isspace is undefined for negative char values.
		while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
			pos++;
		return pos;
	};

	const size_t cross = text.find('x');
	if (cross == std::string_view::npos)
		return false;
	const std::optional<uint32_t> w = TextUtil::ParseUInt32(text.substr(0, cross));
	const size_t heightStart = skipBlanks(cross + 1);
	if (!w || heightStart >= text.size())
		return false;
	const size_t at = text.find('@', heightStart);
	if (at == std::string_view::npos)
		return false;
	const std::optional<uint32_t> h = TextUtil::ParseUInt32(text.substr(heightStart, at - heightStart));
	const size_t rateStart = skipBlanks(at + 1);
	if (!h || rateStart >= text.size())
		return false;
	const std::optional<float> rate = TextUtil::ParseFloat(text.substr(rateStart));
	if (!rate)
		return false;

	width = *w;
	height = *h;
	refreshRate = *rate;
	return true;
}
