/*
 * Records what the GS runs and words any difference from what was asked. Describe reads the global
 * renderer and device, so they must not change meanwhile; RunningLine needs only its arguments and
 * can work later from that record.
 */
#include "gslib/OpenReport.h"

#include "core/GS/GS.h"
#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <fmt/format.h>

#include <vector>

OpenedGs OpenReport::Describe()
{
	OpenedGs opened;
	// The record stays unknown, and RunningLine then returns an empty string.
	if (!GSActiveRenderer || !GSActiveDevice)
		return opened;
	opened.known = true;
	opened.renderer = GSRunningRendererType();
	opened.api = GSActiveDevice->ApiKind();
	opened.upscale = GSActiveRenderer->UpscaleMultiplier();
	opened.deviceUpscaleLimit = GSMaxUpscaleForTextureSize(GSActiveDevice->MaxTextureSize());
	return opened;
}

std::string OpenReport::RunningLine(GSRendererType asked, float askedUpscale, const OpenedGs& opened)
{
	if (!opened.known)
		return {};
	// Requests below 1 count as 1, so asking for 0 and running at 1x is no difference.
	const float wanted = askedUpscale < 1.0f ? 1.0f : askedUpscale;
	const bool nullDevice = opened.api == GSRenderAPI::None;
	// An automatic request differs from any concrete renderer, so the choice made is reported.
	const bool otherRenderer = opened.renderer != asked;
	const bool otherUpscale = opened.upscale != wanted;
	if (!otherRenderer && !otherUpscale && !nullDevice)
		return {};

	std::vector<std::string> why;
	if (asked == GSRendererType::Auto)
		why.emplace_back("the automatic choice");
	if (nullDevice)
		why.emplace_back("no Vulkan or OpenGL device was found, so frames are drawn but no window shows them");
	// Asking for 16x under a limit of 12 names the limit; a limit of 0 gives no reason.
	if (otherUpscale)
	{
		if (opened.renderer == GSRendererType::SW)
			why.emplace_back("the software renderer draws at 1x");
		else if (opened.deviceUpscaleLimit != 0 && wanted > static_cast<float>(opened.deviceUpscaleLimit))
			why.emplace_back(fmt::format("the device allows at most {}x", opened.deviceUpscaleLimit));
	}
	std::string reasons;
	for (const std::string& w : why)
		reasons += (reasons.empty() ? "" : "; ") + w;
	return fmt::format("[kvex-gs] running: {}{}, {}x{}\n", RendererTypeName(opened.renderer), nullDevice ? " on the null device" : "",
		static_cast<double>(opened.upscale), reasons.empty() ? "" : " (" + reasons + ")");
}
