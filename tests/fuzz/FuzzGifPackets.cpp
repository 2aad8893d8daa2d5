// GIF packets as a game delivers them, on all four paths and cut at arbitrary quadwords. Besides
// running clean under the sanitizers, the parser must keep the promises checked below.
//
// Input: byte 0 picks the path (bits 0-1), whether PATH1 reads from a VU1 block (bit 2) and how
// many cuts to make (bits 3-7); the next bytes, one per cut, give the cut positions; the rest is
// GIF data, whole quadwords only.

#include "FuzzGifBuffer.h"
#include "core/GS/State/GSState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gif_packets: broken promise: %s\n", what);
			std::abort();
		}
	}

	GSStateOptions FuzzOptions()
	{
		// Every primitive type runs the auto-flush test on what the packets bring.
		GSStateOptions o;
		o.UserHacks_AutoFlushLevel = 2;
		return o;
	}

	class FuzzRenderer final : public GSState
	{
	public:
		FuzzRenderer()
			: GSState(FuzzOptions())
		{
		}

		// Asks what a renderer asks of every draw, on whatever the packets made of it.
		void RenderDraw() override
		{
			m_drawArea = m_drawRect;
			m_drawAreaUnscissored = m_drawRect;
			ClassifyGapFreeCoverage();

			const uint32_t primClass = m_vertexTrace.primclass;
			const uint32_t count = m_indexBuffer->count;
			m_drawListCounts.clear();
			m_drawListBoxes.clear();
			CheckPrimitiveOverlap(true, true, 2.0f, nullptr);
			if (primClass <= 3)
			{
				constexpr uint32_t perPrimitive[4] = {1, 2, 3, 2};
				uint64_t primitives = 0;
				for (uint64_t n : m_drawListCounts)
					primitives += n;
				Require(primitives == count / perPrimitive[primClass], "the batches hold every primitive");
				Require(m_drawListBoxes.size() == m_drawListCounts.size(), "a box per batch");
			}
			ClassifyTriangleOverlap(false);

			GSTextureRange range;
			ComputeTextureRange(range, m_context->TEX0, m_context->CLAMP, true, false);
			uint32_t fm = static_cast<uint32_t>(m_context->FRAME.FBMSK);
			uint32_t zm = 0;
			ResolveAlphaTestMasks(fm, zm);
			DrawReplacesDestination();
			if (count >= 6)
			{
				GSGuestVertex corner0;
				GSGuestVertex corner1;
				if (TrianglePairAsQuad(m_vertexBuffer->vertices, m_indexBuffer->indices, corner0, corner1))
				{
					float pos[4];
					float tex[4];
					QuadRectAndCoords(corner0, corner1, pos, tex, true);
					NormalizeQuadRect(pos, tex, true);
				}
			}
			RewriteLargeST(16.0f, 16.0f, false);
			for (uint32_t i = 0; i < m_indexBuffer->count; i++)
				Require(m_indexBuffer->indices[i] < m_vertexBuffer->tail, "every index names a vertex after the rewrite");
		}

		bool IsCoverageAlphaSupported() override { return false; }

		void CheckPromises() const
		{
			for (int p = 0; p < 4; p++)
			{
				const GSGifPathState& path = m_paths[p];
				if (path.nloop == 0)
					continue;
				Require(path.nreg >= 1 && path.nreg <= 16, "register count within 1-16");
				Require(path.reg < path.nreg, "register index below the count");
				Require(path.nloop <= 0x7FFF * 4, "loop count within what a tag can carry");
				Require(path.kind <= 3, "known loop kind");
				for (uint32_t i = path.nreg; i < 16; i++)
					Require(path.regs[i] == 0, "registers past the count cleared");
			}
			Require(m_paths[0].nloop == 0, "PATH1 never carries a packet over");
			const GSTransferState& t = m_transfer;
			Require(t.start >= 0 && t.start <= t.end, "written bytes within received ones");
			Require(t.end <= t.total || t.total == 0, "received bytes within the transfer");
			Require(t.total >= 0 && static_cast<size_t>(t.total) <= TransferBufferSize, "transfer within the buffer");
			Require(m_slotCount == 1, "one draw slot without draw buffering");
			const GSVertexBuffer& vb = *m_vertexBuffer;
			const GSIndexBuffer& ib = *m_indexBuffer;
			Require(vb.head <= vb.tail && vb.tail <= m_vertexCapacity + 3, "vertices within their storage");
			for (uint32_t i = 0; i < ib.count; i++)
				Require(ib.indices[i] < vb.tail, "every index names a stored vertex");
		}
	};

	FuzzRenderer& Renderer()
	{
		static FuzzRenderer renderer;
		return renderer;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const uint8_t control = data[0];
	const size_t cutCount = control >> 3;
	if (size < 1 + cutCount)
		return 0;
	const uint8_t* cutBytes = data + 1;
	const uint8_t* gif = data + 1 + cutCount;
	const uint32_t qwords = static_cast<uint32_t>((size - 1 - cutCount) / 16);

	const size_t bytes = static_cast<size_t>(qwords) * 16;
	const FuzzGifBuffer::Buffer buffer = FuzzGifBuffer::CopyQuadwords(gif, qwords);

	FuzzRenderer& gs = Renderer();
	gs.ResetState(true);

	const int path = control & 3;
	if (path == 0 && (control & 4))
	{
		// A VU1 data-memory block with the packet at an address the input picks, past the end included.
		constexpr size_t blockSize = 0x4000;
		const FuzzGifBuffer::Buffer block = FuzzGifBuffer::Allocate(blockSize);
		std::memset(block.get(), 0, blockSize);
		std::memcpy(block.get(), buffer.get(), bytes < blockSize ? bytes : blockSize);
		const uint32_t address = cutCount ? static_cast<uint32_t>(cutBytes[0]) << 7 : 0;
		gs.TransferPath1Block(block.get(), address);
		gs.CheckPromises();
		return 0;
	}

	uint32_t from = 0;
	for (size_t i = 0; i <= cutCount; i++)
	{
		uint32_t to = i < cutCount ? from + cutBytes[i] % (qwords - from + 1) : qwords;
		const uint8_t* piece = buffer.get() + static_cast<size_t>(from) * 16;
		switch (path)
		{
			case 0: gs.TransferPath1(piece, to - from); break;
			case 1: gs.TransferPath2(piece, to - from); break;
			case 2: gs.TransferPath3(piece, to - from); break;
			default: gs.TransferQueued(piece, to - from); break;
		}
		gs.CheckPromises();
		from = to;
	}
	return 0;
}
