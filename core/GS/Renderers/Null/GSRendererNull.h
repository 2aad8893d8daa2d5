#pragma once

#include "core/GS/Renderers/Common/GSRenderer.h"

// The renderer that draws nothing: draws are dropped, no circuit has a texture, and the transfer
// list is emptied at each vsync (the other renderers empty it in their draw paths). With both
// circuits off it still presents the background colour.
class GSRendererNull final : public GSRenderer
{
public:
	explicit GSRendererNull(const GSStateOptions& options);
	~GSRendererNull() override;

	void RenderDraw() override;
	GSTexture* DisplayTexture(int circuit, float& scale, int32_t& verticalOffset) override;
	void OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged) override;
};
