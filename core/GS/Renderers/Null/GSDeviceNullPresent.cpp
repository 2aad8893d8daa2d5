// The null device's presentation passes. They arrive with the renderer bases, which compose the
// displayed frame; until then they draw nothing.
#include "core/GS/Renderers/Null/GSDeviceNull.h"

void GSDeviceNull::MergePass(const std::array<GSTexture*, 3>&, const std::array<GSRectF, 3>&, GSTexture*,
	const std::array<GSRectF, 3>&, GSRegPMODE, uint64_t, uint32_t, bool)
{
	ReportOnce("the circuit merge is not drawn.");
}

void GSDeviceNull::InterlacePass(GSTexture*, const GSRectF&, GSTexture*, const GSRectF&, uint32_t, bool,
	const std::array<float, 4>&)
{
	ReportOnce("interlace passes are not drawn.");
}

void GSDeviceNull::FxaaPass(GSTexture*, GSTexture*)
{
	ReportOnce("FXAA is not drawn.");
}

void GSDeviceNull::ShadeBoostPass(GSTexture*, GSTexture*, const std::array<float, 4>&)
{
	ReportOnce("shade boost is not drawn.");
}

bool GSDeviceNull::CasPass(GSTexture*, GSTexture*, bool, const GSCasConstants&)
{
	// The device does not offer cas_sharpening, so the renderer never asks.
	return false;
}

void GSDeviceNull::DrawPresentRect(GSTexture*, const GSRectF&, GSTexture*, const GSRectF&, GSPresentShader, float, bool)
{
	ReportOnce("the presented frame is not drawn.");
}
