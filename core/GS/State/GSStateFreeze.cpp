#include "core/GS/State/GSState.h"

#include "common/Logging.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <type_traits>

// The freeze data: the GS state as one flat little-endian block (see GSFreezeData.h). Blocks also
// come from dump files, so a block is decoded and checked completely before anything of the
// running state changes; a rejected block leaves the GS exactly as it was.

namespace
{
	using namespace GSFreezeLayout;

	// All of local memory as one buffer: 32-bit pixels 1024 wide at block 0, whose 1024 rows
	// cover the 4 MB exactly once.
	constexpr int32_t kWholeMemorySide = 1024;
	static_assert(static_cast<size_t>(kWholeMemorySide) * kWholeMemorySide * 4 == GSLocalMemory::MemorySize);

	class BlockWriter
	{
	public:
		explicit BlockWriter(uint8_t* p)
			: m_p(p)
		{
		}

		void U8(uint8_t v) { *m_p++ = v; }
		void U32(uint32_t v)
		{
			for (int i = 0; i < 4; i++)
				*m_p++ = static_cast<uint8_t>(v >> (8 * i));
		}
		void U64(uint64_t v)
		{
			for (int i = 0; i < 8; i++)
				*m_p++ = static_cast<uint8_t>(v >> (8 * i));
		}
		void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
		void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
		void Bytes(const void* src, size_t n)
		{
			std::memcpy(m_p, src, n);
			m_p += n;
		}
		void Skip(size_t n) { m_p += n; }

	private:
		uint8_t* m_p;
	};

	class BlockReader
	{
	public:
		explicit BlockReader(const uint8_t* p)
			: m_p(p)
		{
		}

		uint8_t U8() { return *m_p++; }
		uint32_t U32()
		{
			uint32_t v = 0;
			for (int i = 0; i < 4; i++)
				v |= static_cast<uint32_t>(*m_p++) << (8 * i);
			return v;
		}
		uint64_t U64()
		{
			uint64_t v = 0;
			for (int i = 0; i < 8; i++)
				v |= static_cast<uint64_t>(*m_p++) << (8 * i);
			return v;
		}
		int32_t I32() { return static_cast<int32_t>(U32()); }
		float F32() { return std::bit_cast<float>(U32()); }
		const uint8_t* Here() const { return m_p; }
		void Skip(size_t n) { m_p += n; }

	private:
		const uint8_t* m_p;
	};

	constexpr uint64_t kXyOffsetMask = 0x0000FFFF0000FFFFull;

	// The environment registers the block stores, in table order: every one but PRMODE, which
	// stays zero (PRMODE writes go into PRIM). TRXREG follows them a second time.
	template <typename Environment, typename Visit>
	void ForEachStoredRegister(Environment& env, Visit&& visit)
	{
		GSEnvironmentRegisterTable::ForEach(env, [&visit](auto& reg) {
			if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(reg)>, GIFRegPRMODE>)
				visit(reg);
		});
	}
	// EOP, PRE, PRIM and FLG: the tag bits a path state keeps only in its stored tag.
	constexpr uint64_t kTagFlagBits = ((1ull << 60) - 1) & ~0x7FFFull;

	// A block taken apart, before any of it is used.
	struct FrozenState
	{
		uint32_t version;
		uint64_t PRIM;
		uint64_t envRegs[13]; // PRMODECONT to TRXREG
		uint64_t contexts[2][12];
		GSGuestVertex vertex;
		GSTransferState transfer; // buffer unused
		const uint8_t* memory;
		GIFPacketTag tags[4];
		uint32_t regIndex[4];
		float q;
	};

	// The block holds every table register but PRMODE (PRIM apart from the rest), and twelve per
	// context.
	static_assert(GSEnvironmentRegisterTable::Count - 1 == 1 + std::size(FrozenState{}.envRegs));
	static_assert(GSContextRegisterTable::Count == std::size(FrozenState{}.contexts[0]));

	void ReadContext(BlockReader& in, uint64_t* regs, uint32_t version)
	{
		for (int i = 0; i < 12; i++)
		{
			regs[i] = in.U64();
			// TEX1 is followed by a field that versions before 7 kept.
			if (i == 2 && version < 7)
				in.Skip(8);
		}
		if (version < 5)
			in.Skip(28);
	}

	// Whether the transfer's position is one the transfer code could have left in the rectangle
	// of its size at (left, top). A row ends by wrapping to its left edge, so x never reaches the
	// right edge; after the last row y is one past it.
	bool PositionInRectangle(const GSTransferState& t, int32_t left, int32_t top)
	{
		const int32_t right = left + (t.w > 0 ? t.w : 1);
		return t.x >= left && t.x < right && t.y >= top && t.y <= top + t.h;
	}

	FrozenState Decode(const uint8_t* data, uint32_t version)
	{
		FrozenState s{};
		BlockReader in(data + 4);
		s.version = version;
		s.PRIM = in.U64();
		if (version < 7)
			in.Skip(8);
		for (int i = 0; i < 12; i++)
			s.envRegs[i] = in.U64();
		// TRXREG is stored twice; the second copy wins.
		in.Skip(8);
		s.envRegs[12] = in.U64();
		ReadContext(in, s.contexts[0], version);
		ReadContext(in, s.contexts[1], version);

		GSGuestVertex& v = s.vertex;
		v.R = in.U8();
		v.G = in.U8();
		v.B = in.U8();
		v.A = in.U8();
		v.Q = in.F32();
		v.S = in.F32();
		v.T = in.F32();
		v.UV = in.U32();
		v.FOG = in.U32();
		v.XY = in.U32();
		v.Z = in.U32();
		in.Skip(8);

		GSTransferState& t = s.transfer;
		t.x = in.I32();
		t.y = in.I32();
		if (version >= 9)
		{
			t.w = in.I32();
			t.h = in.I32();
			t.BITBLTBUF.U64 = in.U64();
			t.TRXPOS.U64 = in.U64();
			t.TRXREG.U64 = in.U64();
			for (int32_t& r : t.rect)
				r = in.I32();
			t.total = in.I32();
			t.start = in.I32();
			t.end = in.I32();
			t.writeActive = in.U8() != 0;
		}
		else
		{
			// Older blocks kept no transfer details: what they describe is a fresh upload from
			// the registers they hold.
			t.BITBLTBUF.U64 = s.envRegs[9];
			t.TRXPOS.U64 = s.envRegs[11];
			t.TRXREG.U64 = s.envRegs[12];
			t.w = static_cast<int32_t>(t.TRXREG.RRW);
			t.h = static_cast<int32_t>(t.TRXREG.RRH);
			const int32_t dx = static_cast<int32_t>(t.TRXPOS.DSAX), dy = static_cast<int32_t>(t.TRXPOS.DSAY);
			t.rect[0] = dx;
			t.rect[1] = dy;
			t.rect[2] = dx + t.w;
			t.rect[3] = dy + t.h;
			t.total = t.start = t.end = 0;
			t.writeActive = true;
			// A game may write TRXPOS for its next transfer before the save, so the stored
			// position need not lie in the rectangle those registers give: the upload then
			// starts afresh at its corner.
			if (!PositionInRectangle(t, dx, dy))
			{
				t.x = dx;
				t.y = dy;
			}
		}

		s.memory = in.Here();
		in.Skip(GSLocalMemory::MemorySize);
		for (int p = 0; p < 4; p++)
		{
			s.tags[p].U64[0] = in.U64();
			s.tags[p].U64[1] = in.U64();
			s.regIndex[p] = in.U32();
		}
		s.q = in.F32();
		return s;
	}

	// The transfer of a block must be one the transfer code itself could have left: counters in
	// order and within the buffer, the size and rectangle those of its register copies, the
	// position inside the rectangle. An upload's received bytes must all be written, as saving
	// writes them and the block has no room for them.
	bool TransferHoldsTogether(const GSTransferState& t)
	{
		if (t.start < 0 || t.start > t.end || t.end > t.total || t.total > static_cast<int32_t>(GSState::TransferBufferSize))
			return false;
		if (t.writeActive && t.start != t.end)
			return false;
		if (t.w != static_cast<int32_t>(t.TRXREG.RRW) || t.h != static_cast<int32_t>(t.TRXREG.RRH))
			return false;
		const int32_t left = static_cast<int32_t>(t.writeActive ? t.TRXPOS.DSAX : t.TRXPOS.SSAX);
		const int32_t top = static_cast<int32_t>(t.writeActive ? t.TRXPOS.DSAY : t.TRXPOS.SSAY);
		if (t.rect[0] != left || t.rect[1] != top || t.rect[2] != left + t.w || t.rect[3] != top + t.h)
			return false;
		return PositionInRectangle(t, left, top);
	}

	bool PathsHoldTogether(const FrozenState& s)
	{
		for (uint32_t index : s.regIndex)
		{
			if (index >= 16)
				return false;
		}
		return true;
	}

	// A restored tag with loops left is taken as if it had just been read: register list and
	// loop kind again from the tag, starting at its first register.
	void ApplyFrozenTag(GSGifPathState& path, const GIFPacketTag& tag, uint32_t regIndex)
	{
		path.tag = tag;
		path.reg = regIndex;
		path.nloop = static_cast<uint32_t>(tag.NLOOP);
		if (path.nloop == 0)
			return;

		const uint32_t nreg = tag.RegisterCount();
		path.nreg = nreg;
		for (uint32_t i = 0; i < 16; i++)
			path.regs[i] = i < nreg ? static_cast<uint8_t>(tag.RegisterAt(i)) : 0;
		path.reg = 0;
		path.kind = static_cast<uint32_t>(GIFLoopKind::Generic);
		if (tag.FLG != static_cast<uint64_t>(GIFDataFormat::Packed))
			return;

		const auto listed = [&](uint32_t i) { return static_cast<GIFPackedRegister>(path.regs[i]); };
		bool allAD = true;
		for (uint32_t i = 0; i < nreg; i++)
			allAD = allAD && listed(i) == GIFPackedRegister::AD;
		if (allAD)
		{
			path.kind = static_cast<uint32_t>(GIFLoopKind::ADOnly);
			return;
		}

		const auto isVertexList = [&](GIFPackedRegister xyz) {
			for (uint32_t i = 0; i < nreg; i += 3)
			{
				if (listed(i) != GIFPackedRegister::STQ || listed(i + 1) != GIFPackedRegister::RGBA || listed(i + 2) != xyz)
					return false;
			}
			return true;
		};
		if ((nreg == 3 || nreg == 9 || nreg == 12) && isVertexList(GIFPackedRegister::XYZF2))
		{
			// Three or four vertices per loop count as that many loops of one vertex.
			path.kind = static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZF2);
			path.nloop *= nreg / 3;
			path.nreg = 3;
			for (uint32_t i = 3; i < 16; i++)
				path.regs[i] = 0;
		}
		else if (nreg == 3 && isVertexList(GIFPackedRegister::XYZ2))
		{
			path.kind = static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZ2);
		}
	}
} // namespace

int GSState::FreezeTo(GSFreezeData& data, bool sizeOnly)
{
	if (sizeOnly)
	{
		data.size = Size;
		return 0;
	}
	if (!data.data || data.size < Size)
		return -1;

	FlushWithReason(GSFlushSaveState);
	if (m_options.UserHacks_ReadTCOnClose)
		WriteBackTextureCache();

	BlockWriter out(data.data);
	out.U32(Version);
	ForEachStoredRegister(env, [&out](const auto& reg) { out.U64(reg.U64); });
	out.U64(env.TRXREG.U64);
	for (const GSContextRegisters& c : env.CTXT)
		GSContextRegisterTable::ForEach(c, [&out](const auto& reg) { out.U64(reg.U64); });

	const GSGuestVertex& v = m_vertex;
	out.U8(v.R);
	out.U8(v.G);
	out.U8(v.B);
	out.U8(v.A);
	out.F32(v.Q);
	out.F32(v.S);
	out.F32(v.T);
	out.U32(v.UV);
	out.U32(v.FOG);
	out.U32(v.XY);
	out.U32(v.Z);
	out.Skip(8);

	const GSTransferState& t = m_transfer;
	out.I32(t.x);
	out.I32(t.y);
	out.I32(t.w);
	out.I32(t.h);
	out.U64(t.BITBLTBUF.U64);
	out.U64(t.TRXPOS.U64);
	out.U64(t.TRXREG.U64);
	for (int32_t r : t.rect)
		out.I32(r);
	out.I32(t.total);
	out.I32(t.start);
	out.I32(t.end);
	out.U8(t.writeActive ? 1 : 0);

	out.Bytes(m_mem.vm8(), GSLocalMemory::MemorySize);

	for (const GSGifPathState& path : m_paths)
	{
		// The loop count and register list live outside the stored tag while a packet runs; the
		// tag written is built from them, and the running path is left as it is.
		GIFPacketTag tag;
		uint64_t regs = 0;
		for (uint32_t i = 0; i < 16; i++)
			regs |= static_cast<uint64_t>(path.regs[i] & 15) << (4 * i);
		tag.U64[0] = (path.tag.U64[0] & kTagFlagBits) | (path.nloop & 0x7FFF) | (static_cast<uint64_t>(path.nreg & 15) << 60);
		tag.U64[1] = regs;
		out.U64(tag.U64[0]);
		out.U64(tag.U64[1]);
		out.U32(path.reg);
	}
	out.F32(m_pendingQ);
	return 0;
}

int GSState::DefrostFrom(const GSFreezeData* data)
{
	if (!data || !data->data || data->size < 4)
		return -1;

	BlockReader header(data->data);
	const uint32_t version = header.U32();
	if (data->size < SizeFor(version))
		return -1;
	if (version > Version)
	{
		Logging::InfoErrorPrintf("GS: Savestate version is incompatible.  Load aborted.");
		return -1;
	}

	const FrozenState s = Decode(data->data, version);
	if (!TransferHoldsTogether(s.transfer) || !PathsHoldTogether(s))
		return -1;

	FlushWithReason(GSFlushLoadSaveState);
	ResetState(true);

	size_t stored = 0;
	ForEachStoredRegister(env, [&](auto& reg) { reg.U64 = stored == 0 ? s.PRIM : s.envRegs[stored - 1]; stored++; });
	for (int n = 0; n < 2; n++)
	{
		GSContextRegisters& c = env.CTXT[n];
		size_t i = 0;
		GSContextRegisterTable::ForEach(c, [&](auto& reg) { reg.U64 = s.contexts[n][i++]; });
		c.XYOFFSET.U64 &= kXyOffsetMask;
	}

	m_vertex = s.vertex;
	uint8_t* const buffer = m_transfer.buffer;
	m_transfer = s.transfer;
	m_transfer.buffer = buffer;

	std::memcpy(m_mem.vm8(), s.memory, GSLocalMemory::MemorySize);
	// The load wrote all of local memory, so it counts as one upload of all of it: a renderer that
	// mirrors memory in textures (and dropped them in the reset above) then takes the pictures the
	// state holds from memory, as it takes an upload's. What was recorded of the memory it
	// replaced no longer holds.
	m_transferRecords.clear();
	GIFRegBITBLTBUF whole{};
	whole.DBW = kWholeMemorySide / 64;
	whole.DPSM = GSPsm::C_32;
	RecordTransfer(GSTransferRecord::HostToLocal, whole, {0, 0, kWholeMemorySide, kWholeMemorySide});

	// A read in progress had its rectangle in the transfer buffer, which the block does not
	// carry: read it again from the restored memory, so that the rest of the read hands out what
	// it would have.
	GSTransferState& t = m_transfer;
	if (!t.writeActive && t.total > 0 && t.end < t.total)
	{
		int x = static_cast<int>(t.TRXPOS.SSAX), y = static_cast<int>(t.TRXPOS.SSAY);
		GSLocalMemory::ReadBackImageFunction(m_mem, x, y, buffer, t.total, t.BITBLTBUF, t.TRXPOS, t.TRXREG);
	}

	for (int p = 0; p < 4; p++)
		ApplyFrozenTag(m_paths[p], s.tags[p], s.regIndex[p]);

	m_pendingQ = s.q;

	queuedEnv = env;
	m_drawEnv = &env;
	m_prim = &env.PRIM;
	SelectDrawingContext();
	UseVertexHandlersOf(static_cast<uint32_t>(env.PRIM.PRIM));

	for (GSContextRegisters& c : env.CTXT)
	{
		c.RecomputeScissor();
		RebuildFrameOffsets(c, c.FRAME, c.ZBUF);
	}

	SelectDrawingContext();
	m_mem.Clut().Reset();
	if (env.PRIM.CTXT == 0)
		LoadTEX0Context1(env.CTXT[0].TEX0);
	else
		LoadTEX0Context2(env.CTXT[1].TEX0);

	s_frameNumber = 0;
	UpdateDisplayState();
	return 0;
}
