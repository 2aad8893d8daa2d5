// GS freeze data as save states and dump files deliver it. Besides running clean under the
// sanitizers, loading must keep the promises checked below: a refused block changes nothing, an
// accepted one leaves a state the transfer and GIF code can run on, and saving it gives a block
// that loads again into the same state.
//
// Input: a freeze block without its 4 MB of local memory. The harness puts a memory pattern
// where the block's version places memory, so seeds stay small; an input that ends at or before
// that point is handed over as it is.

#include "core/GS/State/GSState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gs_freeze: broken promise: %s\n", what);
			std::abort();
		}
	}

	class FuzzRenderer final : public GSState
	{
	public:
		FuzzRenderer()
			: GSState(GSStateOptions{})
			, m_privileged(std::make_unique<GSPrivilegedRegisters>())
		{
			std::memset(static_cast<void*>(m_privileged.get()), 0, sizeof(GSPrivilegedRegisters));
			SetPrivilegedRegisters(m_privileged.get());
		}

		void RenderDraw() override {}
		bool IsCoverageAlphaSupported() override { return false; }

		void CheckPromises() const
		{
			const GSTransferState& t = m_transfer;
			Require(t.start >= 0 && t.start <= t.end, "written bytes within received ones");
			Require(t.end <= t.total, "received bytes within the transfer");
			Require(static_cast<size_t>(t.total) <= TransferBufferSize, "transfer within the buffer");
			Require(t.w >= 0 && t.w < 4096 && t.h >= 0 && t.h < 4096, "transfer size within 12 bits");
			for (const GSGifPathState& path : m_paths)
			{
				Require(path.reg < 16, "register index within a loop");
				if (path.nloop == 0)
					continue;
				Require(path.nreg >= 1 && path.nreg <= 16, "register count within 1-16");
				Require(path.reg < path.nreg, "register index below the count");
				Require(path.kind <= 3, "known loop kind");
				for (uint32_t i = path.nreg; i < 16; i++)
					Require(path.regs[i] == 0, "registers past the count cleared");
			}
		}

		// What a refused block must leave alone.
		std::vector<uint64_t> StateWords() const
		{
			std::vector<uint64_t> words = {env.PRIM.U64, env.PRMODECONT.U64, env.TEXCLUT.U64, env.SCANMSK.U64, env.TEXA.U64,
				env.FOGCOL.U64, env.DIMX.U64, env.DTHE.U64, env.COLCLAMP.U64, env.PABE.U64, env.BITBLTBUF.U64, env.TRXDIR.U64,
				env.TRXPOS.U64, env.TRXREG.U64};
			for (const GSContextRegisters& c : env.CTXT)
			{
				for (uint64_t r : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64, c.SCISSOR.U64,
						 c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
					words.push_back(r);
			}
			uint64_t vertex[4];
			std::memcpy(vertex, &m_vertex, sizeof(vertex));
			words.insert(words.end(), vertex, vertex + 4);
			const GSTransferState& t = m_transfer;
			for (int32_t v : {t.x, t.y, t.w, t.h, t.start, t.end, t.total, t.rect[0], t.rect[1], t.rect[2], t.rect[3]})
				words.push_back(static_cast<uint32_t>(v));
			words.push_back(t.BITBLTBUF.U64);
			words.push_back(t.TRXPOS.U64);
			words.push_back(t.TRXREG.U64);
			words.push_back(t.writeActive);
			for (const GSGifPathState& p : m_paths)
			{
				uint64_t regs[2];
				std::memcpy(regs, p.regs, sizeof(regs));
				for (uint64_t v : {p.tag.U64[0], p.tag.U64[1], uint64_t{p.nloop}, uint64_t{p.nreg}, uint64_t{p.reg}, uint64_t{p.kind}, regs[0], regs[1]})
					words.push_back(v);
			}
			uint32_t q;
			std::memcpy(&q, &m_pendingQ, sizeof(q));
			words.push_back(q);
			return words;
		}

	private:
		std::unique_ptr<GSPrivilegedRegisters> m_privileged;
	};

	FuzzRenderer& Renderer()
	{
		static FuzzRenderer renderer;
		return renderer;
	}

	uint32_t Version(const uint8_t* data, size_t size)
	{
		uint32_t v = 0;
		for (size_t i = 0; i < 4 && i < size; i++)
			v |= static_cast<uint32_t>(data[i]) << (8 * i);
		return v;
	}

	// A little GIF work on the loaded state: HWREG image data, then a FIFO read.
	void RunOn(FuzzRenderer& gs)
	{
		alignas(16) uint64_t packet[6] = {2 | (1ull << 15) | (1ull << 60), 0xE, 0x0807060504030201ull, 0x54, 0x100F0E0D0C0B0A09ull, 0x54};
		gs.TransferPath2(reinterpret_cast<const uint8_t*>(packet), 3);
		gs.CheckPromises();
		uint8_t out[32];
		gs.PrepareLocalRead(out, 2);
		gs.CopyOutTransfer(out, 2);
		gs.CheckPromises();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static std::vector<uint8_t> block;
	static std::vector<uint8_t> saved(GSFreezeLayout::Size);
	static std::vector<uint8_t> again(GSFreezeLayout::Size);

	const uint32_t version = Version(data, size);
	const size_t memoryAt = static_cast<size_t>(GSFreezeLayout::MemoryOffsetFor(version > 9 ? 9 : version));
	static const std::vector<uint8_t> memory = [] {
		std::vector<uint8_t> bytes(GSLocalMemory::MemorySize);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
		return bytes;
	}();
	if (size > memoryAt)
	{
		block.resize(size + memory.size());
		std::memcpy(block.data(), data, memoryAt);
		std::memcpy(block.data() + memoryAt, memory.data(), memory.size());
		std::memcpy(block.data() + memoryAt + memory.size(), data + memoryAt, size - memoryAt);
	}
	else
	{
		block.assign(data, data + size);
	}

	FuzzRenderer& gs = Renderer();
	gs.ResetState(true);
	const std::vector<uint64_t> before = gs.StateWords();
	GSFreezeData in{static_cast<int32_t>(block.size()), block.empty() ? nullptr : block.data()};
	if (gs.DefrostFrom(&in) != 0)
	{
		Require(gs.StateWords() == before, "a refused block changes nothing");
		return 0;
	}
	gs.CheckPromises();
	Require(std::memcmp(gs.LocalMemory().vm8(), block.data() + memoryAt, GSLocalMemory::MemorySize) == 0, "memory restored");

	GSFreezeData out{GSFreezeLayout::Size, saved.data()};
	Require(gs.FreezeTo(out, false) == 0, "an accepted state saves");
	GSFreezeData reload{GSFreezeLayout::Size, saved.data()};
	Require(gs.DefrostFrom(&reload) == 0, "a saved state loads");
	GSFreezeData second{GSFreezeLayout::Size, again.data()};
	Require(gs.FreezeTo(second, false) == 0, "a reloaded state saves");
	Require(saved == again, "saving a reloaded state gives the same block");

	RunOn(gs);
	return 0;
}
