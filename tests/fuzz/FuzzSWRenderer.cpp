// GIF packets drawn by the software renderer: on the reference route, with one rasterizer on the
// calling thread, every draw clipped to a small corner of the frame and at most a few dozen draws
// per input, so that no input can take long. Besides running clean under the sanitizers, every
// page-use counter must be back to zero once the draws are done.
//
// Input: byte 0 bit 0 asks for a vertical sync after the packets; the rest is PATH3 GIF data,
// whole quadwords only.

#include "FuzzGifBuffer.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{
	constexpr int MaxDraws = 32;
	constexpr int MaxExtent = 64; // pixels of each axis a draw may reach

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_sw_renderer: broken promise: %s\n", what);
			std::abort();
		}
	}

	struct Harness
	{
		GSRendererSW* renderer = nullptr;
		GSPrivilegedRegisters regs{};
		int draws = 0;

		Harness()
		{
			// The generated stubs need a code region of their own here: no host memory reservation
			// exists in this program.
			constexpr size_t codeBytes = 4 * 1024 * 1024;
			void* code = mmap(nullptr, codeBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			Require(code != MAP_FAILED, "a code region");
			GSCodeBuffer::SetRegionForTest(static_cast<uint8_t*>(code), static_cast<uint8_t*>(code) + codeBytes);
			GSCodeBuffer::Reset();
			GSCodeGenerators::SetReferenceRouteForTest(true);

			const VectorIsa level = GetHostCpuFeatures().vectorIsa;
			GSFillVertexConverters(level);
			GSStateOptions options;
			options.softwareRenderer = true;
			renderer = static_cast<GSRendererSW*>(GSCreateRendererSW(level, options, 0));
			Require(renderer != nullptr, "a renderer");
			renderer->SetPrivilegedRegisters(&regs);
			renderer->SetQueueHookForTest(&Bound, this);
		}

		// Keeps every draw small, and drops those past the limit.
		static void Bound(void* self, GSRendererSW::SharedData& data)
		{
			Harness& h = *static_cast<Harness*>(self);
			GSRect& s = data.scissor;
			if (++h.draws > MaxDraws)
			{
				s = {0, 0, 0, 0};
				return;
			}
			s.left = std::clamp(s.left, 0, MaxExtent);
			s.top = std::clamp(s.top, 0, MaxExtent);
			s.right = std::clamp(s.right, s.left, MaxExtent);
			s.bottom = std::clamp(s.bottom, s.top, MaxExtent);
		}
	};

	Harness& Instance()
	{
		static Harness harness;
		return harness;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	Harness& h = Instance();
	GSRendererSW& r = *h.renderer;
	r.ResetState(true);
	h.draws = 0;

	const uint32_t qwords = static_cast<uint32_t>((size - 1) / 16);
	const FuzzGifBuffer::Buffer buffer = FuzzGifBuffer::CopyQuadwords(data + 1, qwords);

	r.TransferPath3(buffer.get(), qwords);
	r.FlushWithReason(GSFlushContextChange);
	if (data[0] & 1)
		r.OnVSync(0, true, false);
	r.Sync();

	for (uint32_t page = 0; page < GSRendererSW::PageCount; page++)
		Require(r.FrameDepthPageUse(page) == 0 && r.TexturePageUse(page) == 0, "page use gone with the draws");
	return 0;
}
