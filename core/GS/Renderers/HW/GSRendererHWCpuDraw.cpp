// The hardware renderer's CPU path: the software pipeline draws single draws into GS memory and
// the texture cache hears what was written.
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"

namespace
{
	class TextureCacheSink final : public GSWrittenAreaSink
	{
	public:
		explicit TextureCacheSink(GSTextureCache& cache)
			: m_cache(cache)
		{
		}

		// Targets too: the write happened behind the GPU's back.
		void InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect) override
		{
			m_cache.InvalidateWrittenArea(layout, rect, true);
		}

	private:
		GSTextureCache& m_cache;
	};
} // namespace

void GSRendererHW::SetCpuPrimitiveRenderer(VectorIsa level)
{
	m_cpuPrimitives = std::make_unique<GSCpuPrimitiveRenderer>(GSCpuPrimitiveLevel(level));
	cpu_primitive_renderer = &RenderPrimitivesOnCpu;
}

bool GSRendererHW::RenderPrimitivesOnCpu(GSRendererHW& renderer, bool invalidate, bool record)
{
	if (!renderer.m_cpuPrimitives || !renderer.m_textureCache)
		return false;
	TextureCacheSink sink(*renderer.m_textureCache);
	return renderer.m_cpuPrimitives->Render(renderer, &sink, invalidate, record);
}
