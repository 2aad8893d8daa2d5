/*
 * Overrides the draw, display and vsync hooks so that nothing is drawn or shown and recorded
 * transfers do not pile up between frames.
 */
#include "core/GS/Renderers/Null/GSRendererNull.h"

GSRendererNull::GSRendererNull(const GSStateOptions& options)
	: GSRenderer(options)
{
}

GSRendererNull::~GSRendererNull() = default;

void GSRendererNull::RenderDraw()
{
}

GSTexture* GSRendererNull::DisplayTexture(int, float&, int32_t&)
{
	return nullptr;
}

void GSRendererNull::OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged)
{
	GSRenderer::OnVSync(field, registersWritten, frameUnchanged);
	m_transferRecords.clear();
}
