#include "StartingState.h"

#include "GifPacketWriter.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace
{
	using RegisterWrite = GifPacketWriter::RegisterWrite;

	// The environment registers of a block after PRIM, in their order there. TRXREG is stored twice
	// and the second copy counts: the first is read as TRXREG too and then replaced.
	constexpr std::array kEnvironment = {GIFRegAddress::PRMODECONT, GIFRegAddress::TEXCLUT, GIFRegAddress::SCANMSK, GIFRegAddress::TEXA,
		GIFRegAddress::FOGCOL, GIFRegAddress::DIMX, GIFRegAddress::DTHE, GIFRegAddress::COLCLAMP, GIFRegAddress::PABE,
		GIFRegAddress::BITBLTBUF, GIFRegAddress::TRXDIR, GIFRegAddress::TRXPOS, GIFRegAddress::TRXREG, GIFRegAddress::TRXREG};
	enum Environment : std::size_t
	{
		PRMODECONT,
		TEXCLUT,
		SCANMSK,
		TEXA,
		FOGCOL,
		DIMX,
		DTHE,
		COLCLAMP,
		PABE,
		BITBLTBUF,
		TRXDIR,
		TRXPOS,
		TRXREG = 13,
	};
	// The registers of context 1, in their order in a block; context 2's are each one address up.
	constexpr std::array kContext = {GIFRegAddress::XYOFFSET_1, GIFRegAddress::TEX0_1, GIFRegAddress::TEX1_1, GIFRegAddress::CLAMP_1,
		GIFRegAddress::MIPTBP1_1, GIFRegAddress::MIPTBP2_1, GIFRegAddress::SCISSOR_1, GIFRegAddress::ALPHA_1, GIFRegAddress::TEST_1,
		GIFRegAddress::FBA_1, GIFRegAddress::FRAME_1, GIFRegAddress::ZBUF_1};
	enum Context : std::size_t
	{
		XYOFFSET,
		TEX0,
		TEX1,
		CLAMP,
		MIPTBP1,
		MIPTBP2,
		SCISSOR,
		ALPHA,
		TEST,
		FBA,
		FRAME,
		ZBUF,
	};

	// PRIM.CTXT: the context the attributes draw with.
	constexpr std::uint64_t kPrimContextBit = 1ull << 9;
	constexpr std::uint64_t kTagLoopMask = 0x7FFF;

	// The memory goes up as a 1024 x 1024 buffer of 32-bit pixels at block 0: sixteen pages
	// across, so that each band of 32 rows is 128 KB of memory in one piece.
	constexpr std::uint32_t kUploadWidth = 1024;
	constexpr std::uint32_t kUploadBufferWidth = kUploadWidth / 64;
	constexpr std::uint32_t kBandRows = 32;
	constexpr std::size_t kBandBytes = static_cast<std::size_t>(kUploadWidth) * kBandRows * 4;
	constexpr std::size_t kBandCount = GSLocalMemory::MemorySize / kBandBytes;
	static_assert(kBandCount * kBandBytes == GSLocalMemory::MemorySize);

	// A version-9 block, taken apart at its fixed offsets.
	struct Frozen
	{
		std::uint64_t PRIM;
		std::uint64_t environment[kEnvironment.size()];
		std::uint64_t contexts[2][kContext.size()];
		std::uint32_t rgba;
		std::uint32_t q;
		std::uint32_t s;
		std::uint32_t t;
		std::uint32_t uv;
		std::uint32_t fog;
		std::uint32_t xy;
		std::uint32_t z;
		struct
		{
			std::int32_t x, y, w, h;
			std::uint64_t BITBLTBUF, TRXPOS, TRXREG;
			std::int32_t total, start, end;
		} transfer;
		const std::uint8_t* memory;
		std::uint64_t pathTags[4];
		std::uint32_t pendingQ;
	};

	class Reader
	{
	public:
		explicit Reader(const std::uint8_t* p)
			: m_p(p)
		{
		}

		std::uint32_t U32()
		{
			std::uint32_t v;
			std::memcpy(&v, m_p, sizeof(v));
			m_p += sizeof(v);
			return v;
		}
		std::uint64_t U64()
		{
			std::uint64_t v;
			std::memcpy(&v, m_p, sizeof(v));
			m_p += sizeof(v);
			return v;
		}
		std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
		void Skip(std::size_t n) { m_p += n; }
		const std::uint8_t* Here() const { return m_p; }

	private:
		const std::uint8_t* m_p;
	};

	Frozen Parse(const std::vector<std::uint8_t>& block)
	{
		Frozen f{};
		Reader in(block.data() + GSFreezeLayout::PrimOffset);
		f.PRIM = in.U64();
		for (std::uint64_t& value : f.environment)
			value = in.U64();
		for (auto& context : f.contexts)
			for (std::uint64_t& value : context)
				value = in.U64();
		f.rgba = in.U32();
		f.q = in.U32();
		f.s = in.U32();
		f.t = in.U32();
		f.uv = in.U32();
		f.fog = in.U32();
		f.xy = in.U32();
		f.z = in.U32();
		in.Skip(GSFreezeLayout::TransferOffset - GSFreezeLayout::UnusedOffset);
		f.transfer.x = in.I32();
		f.transfer.y = in.I32();
		f.transfer.w = in.I32();
		f.transfer.h = in.I32();
		f.transfer.BITBLTBUF = in.U64();
		f.transfer.TRXPOS = in.U64();
		f.transfer.TRXREG = in.U64();
		in.Skip(16); // the rectangle, which the copies give again
		f.transfer.total = in.I32();
		f.transfer.start = in.I32();
		f.transfer.end = in.I32();
		in.Skip(1);
		f.memory = in.Here();
		in.Skip(GSLocalMemory::MemorySize);
		for (std::uint64_t& tag : f.pathTags)
		{
			tag = in.U64();
			in.Skip(GSFreezeLayout::PathSize - 8);
		}
		f.pendingQ = in.U32();
		return f;
	}

	GIFRegAddress ContextAddress(std::size_t index, std::size_t context)
	{
		return static_cast<GIFRegAddress>(static_cast<std::uint32_t>(kContext[index]) + static_cast<std::uint32_t>(context));
	}

	// The local memory of s where it differs from the fresh state's: image transfers of whole
	// bands, one per run of bands that differ.
	void UploadMemory(const Frozen& s, const Frozen& fresh, GifPacketWriter& gif, StartingState::Packets& packets)
	{
		// Memory starts at an odd offset in the block: its words are copied out, not read in place.
		const auto word = [&s](std::uint32_t index) {
			std::uint32_t value;
			std::memcpy(&value, s.memory + static_cast<std::size_t>(index) * sizeof(value), sizeof(value));
			return value;
		};
		std::vector<std::uint32_t> pixels;
		for (std::size_t band = 0; band < kBandCount;)
		{
			const auto differs = [&](std::size_t b) {
				return std::memcmp(s.memory + b * kBandBytes, fresh.memory + b * kBandBytes, kBandBytes) != 0;
			};
			if (!differs(band))
			{
				band++;
				continue;
			}
			std::size_t end = band + 1;
			while (end < kBandCount && differs(end))
				end++;

			const std::uint32_t top = static_cast<std::uint32_t>(band) * kBandRows;
			const std::uint32_t rows = static_cast<std::uint32_t>(end - band) * kBandRows;
			pixels.clear();
			pixels.reserve(static_cast<std::size_t>(kUploadWidth) * rows);
			for (std::uint32_t y = top; y < top + rows; y++)
				for (std::uint32_t x = 0; x < kUploadWidth; x++)
					pixels.push_back(word(GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), 0, kUploadBufferWidth)));

			GIFRegBITBLTBUF blit{};
			blit.DBP = 0;
			blit.DBW = kUploadBufferWidth;
			blit.DPSM = GSPsm::C_32;
			GIFRegTRXPOS pos{};
			pos.DSAY = top;
			GIFRegTRXREG size{};
			size.RRW = kUploadWidth;
			size.RRH = rows;
			GIFRegTRXDIR dir{};
			dir.XDIR = GSTransferDirection::HostToLocal;
			gif.Registers({{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, pos.U64}, {GIFRegAddress::TRXREG, size.U64},
				{GIFRegAddress::TRXDIR, dir.U64}});
			gif.Image(std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * sizeof(std::uint32_t)));
			gif.EndPacket();
			packets.uploads++;
			packets.memoryBytes += pixels.size() * sizeof(std::uint32_t);
			band = end;
		}
	}

	// The environment, both contexts (the one PRIM draws with last) and the current vertex.
	std::vector<RegisterWrite> DrawingRegisters(const Frozen& s, const Frozen& fresh)
	{
		std::vector<RegisterWrite> writes;
		const auto changed = [&writes](GIFRegAddress address, std::uint64_t value, std::uint64_t freshValue) {
			if (value == freshValue)
				return false;
			writes.emplace_back(address, value);
			return true;
		};

		for (std::size_t i = TEXCLUT; i <= PABE; i++)
			changed(kEnvironment[i], s.environment[i], fresh.environment[i]);

		const std::size_t drawing = (s.PRIM & kPrimContextBit) ? 1 : 0;
		for (const std::size_t n : {1 - drawing, drawing})
		{
			const std::uint64_t* c = s.contexts[n];
			const std::uint64_t* f = fresh.contexts[n];
			for (const std::size_t i : {XYOFFSET, TEX1, CLAMP, SCISSOR, ALPHA, TEST, FBA})
				changed(ContextAddress(i, n), c[i], f[i]);
			// FRAME moves ZBUF's format into its own page layout, so ZBUF follows it. A fresh
			// pair is left alone: no write gives back a ZBUF that FRAME never moved.
			if (changed(ContextAddress(FRAME, n), c[FRAME], f[FRAME]))
				writes.emplace_back(ContextAddress(ZBUF, n), c[ZBUF]);
			else
				changed(ContextAddress(ZBUF, n), c[ZBUF], f[ZBUF]);
			// TEX0 loads the palette from the memory already there; with TEX1's MTBA it also
			// rewrites MIPTBP1, which therefore follows.
			if (changed(ContextAddress(TEX0, n), c[TEX0], f[TEX0]))
				writes.emplace_back(ContextAddress(MIPTBP1, n), c[MIPTBP1]);
			else
				changed(ContextAddress(MIPTBP1, n), c[MIPTBP1], f[MIPTBP1]);
			changed(ContextAddress(MIPTBP2, n), c[MIPTBP2], f[MIPTBP2]);
		}

		changed(GIFRegAddress::UV, s.uv, fresh.uv);
		changed(GIFRegAddress::FOG, static_cast<std::uint64_t>(s.fog) << 56, static_cast<std::uint64_t>(fresh.fog) << 56);
		changed(GIFRegAddress::RGBAQ, s.rgba | (static_cast<std::uint64_t>(s.q) << 32), fresh.rgba | (static_cast<std::uint64_t>(fresh.q) << 32));
		// ST goes with Q at the end when Q must change too.
		if (s.pendingQ == fresh.pendingQ)
			changed(GIFRegAddress::ST, s.s | (static_cast<std::uint64_t>(s.t) << 32), fresh.s | (static_cast<std::uint64_t>(fresh.t) << 32));
		// XYZ3 stores a vertex without drawing; the PRIM write after it drops it from the queue.
		const bool position = changed(GIFRegAddress::XYZ3, s.xy | (static_cast<std::uint64_t>(s.z) << 32),
			fresh.xy | (static_cast<std::uint64_t>(fresh.z) << 32));
		if (!changed(GIFRegAddress::PRIM, s.PRIM, fresh.PRIM) && position)
			writes.emplace_back(GIFRegAddress::PRIM, s.PRIM);

		// With PRMODECONT's AC set, PRIM writes take every attribute; the state's own value comes
		// last.
		const std::uint64_t mode = s.environment[PRMODECONT];
		if (!writes.empty() || mode != fresh.environment[PRMODECONT])
		{
			writes.insert(writes.begin(), {GIFRegAddress::PRMODECONT, 1});
			writes.emplace_back(GIFRegAddress::PRMODECONT, mode);
		}
		return writes;
	}

	// The transfer registers as the state has them, and a transfer it had set up but not yet
	// begun; one under way is named in leftOut and not started again.
	std::vector<RegisterWrite> TransferRegisters(const Frozen& s, const Frozen& fresh, bool uploaded, std::vector<std::string>& leftOut)
	{
		const std::uint64_t* e = s.environment;
		const std::uint32_t direction = static_cast<std::uint32_t>(e[TRXDIR] & 3);
		bool setUp = false;
		switch (direction)
		{
			case GSTransferDirection::HostToLocal:
				if (s.transfer.end > 0)
					leftOut.emplace_back("an image transfer into GS memory that had taken part of its data");
				else
					setUp = true;
				break;
			case GSTransferDirection::LocalToHost:
				if (s.transfer.total > 0)
					leftOut.emplace_back("a read of GS memory by the host under way");
				else
					setUp = true;
				break;
			case GSTransferDirection::LocalToLocal:
				// A move runs as its TRXDIR is written: one still set did not run, and writing it
				// again would move memory.
				leftOut.emplace_back("a local copy of GS memory that never ran");
				break;
			default:
				break;
		}

		std::vector<RegisterWrite> writes;
		const bool asFresh = !uploaded && e[BITBLTBUF] == fresh.environment[BITBLTBUF] && e[TRXPOS] == fresh.environment[TRXPOS] &&
							 e[TRXREG] == fresh.environment[TRXREG] && e[TRXDIR] == fresh.environment[TRXDIR];
		if (asFresh && (!setUp || (s.transfer.BITBLTBUF == fresh.transfer.BITBLTBUF && s.transfer.TRXPOS == fresh.transfer.TRXPOS &&
									 s.transfer.TRXREG == fresh.transfer.TRXREG)))
			return writes;

		if (setUp)
		{
			// TRXDIR sets the transfer up from the registers it meets: the copies it took then.
			writes.insert(writes.end(), {{GIFRegAddress::BITBLTBUF, s.transfer.BITBLTBUF}, {GIFRegAddress::TRXPOS, s.transfer.TRXPOS},
											{GIFRegAddress::TRXREG, s.transfer.TRXREG}, {GIFRegAddress::TRXDIR, e[TRXDIR]}});
		}
		writes.insert(writes.end(), {{GIFRegAddress::BITBLTBUF, e[BITBLTBUF]}, {GIFRegAddress::TRXPOS, e[TRXPOS]}, {GIFRegAddress::TRXREG, e[TRXREG]}});
		if (direction == GSTransferDirection::None)
			writes.emplace_back(GIFRegAddress::TRXDIR, e[TRXDIR]);
		return writes;
	}

	std::string PathName(std::size_t path)
	{
		return path < 3 ? fmt::format("PATH{} inside a GIF packet", path + 1) : "queued GIF data inside a packet";
	}

	std::vector<std::uint8_t> Freeze(GSState& gs)
	{
		GSFreezeData data = {0, nullptr};
		gs.FreezeTo(data, true);
		std::vector<std::uint8_t> block(static_cast<std::size_t>(data.size));
		data.data = block.data();
		if (gs.FreezeTo(data, false) != 0)
			block.clear();
		return block;
	}
} // namespace

bool StartingState::Prepare(std::span<const std::uint8_t> state, Packets& packets, std::string* problem)
{
	packets = {};
	const auto fail = [problem](std::string text) {
		if (problem)
			*problem = std::move(text);
		return false;
	};
	if (state.empty())
		return fail("it holds no GS state");
	if (state.size() < sizeof(std::uint32_t))
		return fail(fmt::format("its GS state of {} bytes is too short to say its version", state.size()));
	std::uint32_t version;
	std::memcpy(&version, state.data(), sizeof(version));
	if (version > GSFreezeLayout::Version)
		return fail(fmt::format("its GS state is version {}; this build reads versions {} to {}", version, GSFreezeLayout::OldestVersion,
			GSFreezeLayout::Version));
	const auto needed = static_cast<std::size_t>(GSFreezeLayout::SizeFor(version));
	if (state.size() < needed)
		return fail(fmt::format("its GS state of {} bytes is short of the {} bytes of a version {} state", state.size(), needed, version));

	// The GS itself reads the state, older versions too, and writes it back in the current form;
	// what it refuses would not load in any replay.
	auto regs = std::make_unique<GSPrivilegedRegisters>();
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	auto gs = std::make_unique<GSRendererNull>(GSStateOptions{});
	if (!gs->IsValid())
		return fail("no GS could be made to read its GS state in");
	gs->SetPrivilegedRegisters(regs.get());
	const std::vector<std::uint8_t> freshBlock = Freeze(*gs);
	GSFreezeData data = {static_cast<std::int32_t>(std::min<std::size_t>(state.size(), INT32_MAX)), const_cast<std::uint8_t*>(state.data())};
	if (gs->DefrostFrom(&data) != 0)
		return fail("its GS state is damaged: its image transfer or GIF path state does not hold together");
	const std::vector<std::uint8_t> stateBlock = Freeze(*gs);
	if (freshBlock.empty() || stateBlock.empty())
		return fail("its GS state could not be read back");

	const Frozen s = Parse(stateBlock);
	const Frozen fresh = Parse(freshBlock);

	GifPacketWriter gif;
	UploadMemory(s, fresh, gif, packets);
	const std::vector<RegisterWrite> drawing = DrawingRegisters(s, fresh);
	const std::vector<RegisterWrite> transfer = TransferRegisters(s, fresh, packets.uploads > 0, packets.leftOut);
	gif.Registers(drawing);
	gif.Registers(transfer);
	gif.EndPacket();
	packets.registerWrites = drawing.size() + transfer.size();
	if (s.pendingQ != fresh.pendingQ)
	{
		// The packed STQ write is the only one that sets Q, and every tag sets it back to 1: this
		// tag comes last.
		gif.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::STQ});
		gif.Quadword(s.s | (static_cast<std::uint64_t>(s.t) << 32), s.pendingQ);
		gif.EndPacket();
	}
	packets.path3 = gif.Bytes();

	for (std::size_t path = 0; path < std::size(s.pathTags); path++)
	{
		if (s.pathTags[path] & kTagLoopMask)
			packets.leftOut.push_back(PathName(path));
	}
	return true;
}
