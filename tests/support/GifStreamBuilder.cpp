/*
 * Assembles GIF packets as a vector of quadwords and feeds them to a GS state. Tags and packed
 * data go through Push, while Word and Bytes append to the vector themselves; m_oddWord records
 * whether the last quadword still has a free upper half. The GifReg functions give the 64-bit
 * register layouts, which differ from the packed ones. SendGif delivers a whole stream, and
 * SendGifSplit delivers it in pieces to exercise packets that continue across calls.
 */
#include "GifStreamBuilder.h"

#include "core/GS/State/GSState.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		// Fields are cut to their widths, so an nloop of 0x8000 becomes 0. The register list holds
		// at most sixteen entries, since REGS has 64 bits at four per entry.
		GIFPacketTag MakeTag(uint32_t nloop, GIFDataFormat flg, std::initializer_list<GIFPackedRegister> regs, bool eop)
		{
			GIFPacketTag tag{};
			tag.NLOOP = nloop & 0x7FFF;
			tag.EOP = eop;
			tag.FLG = static_cast<uint64_t>(flg);
			tag.NREG = regs.size() & 15;
			uint64_t packed = 0;
			int i = 0;
			// The first register takes the lowest nibble: descriptors 1, 2 and 5 pack to 0x521.
			for (GIFPackedRegister r : regs)
				packed |= static_cast<uint64_t>(r) << (4 * i++);
			tag.REGS = packed;
			return tag;
		}
	} // namespace

	GifStreamBuilder& GifStreamBuilder::Push(uint64_t lo, uint64_t hi)
	{
		// The upper half of a pending odd word is already zero, so dropping the flag is all the
		// padding it needs.
		m_oddWord = false;
		m_qwords.push_back({lo, hi});
		return *this;
	}

	GifStreamBuilder& GifStreamBuilder::Tag(uint32_t nloop, GIFDataFormat flg, std::initializer_list<Reg> regs, bool eop)
	{
		return RawTag(MakeTag(nloop, flg, regs, eop));
	}

	GifStreamBuilder& GifStreamBuilder::TagWithPrim(uint32_t nloop, GIFDataFormat flg, std::initializer_list<Reg> regs, uint32_t prim, bool eop)
	{
		GIFPacketTag tag = MakeTag(nloop, flg, regs, eop);
		tag.PRE = 1;
		tag.PRIM = prim & 0x7FF;
		return RawTag(tag);
	}

	GifStreamBuilder& GifStreamBuilder::RawTag(const GIFPacketTag& tag)
	{
		return Push(tag.U64[0], tag.U64[1]);
	}

	GifStreamBuilder& GifStreamBuilder::PackedPRIM(uint64_t prim)
	{
		return Push(prim & 0x7FF, 0);
	}

	GifStreamBuilder& GifStreamBuilder::PackedRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		// In packed form each component sits at the bottom of its own 32-bit lane, unlike the
		// adjacent bytes of RgbaqBits.
		return Push(r | (static_cast<uint64_t>(g) << 32), b | (static_cast<uint64_t>(a) << 32));
	}

	GifStreamBuilder& GifStreamBuilder::PackedSTQ(float s, float t, float q)
	{
		return PackedSTQBits(GifReg::FloatBits(s), GifReg::FloatBits(t), GifReg::FloatBits(q));
	}

	GifStreamBuilder& GifStreamBuilder::PackedSTQBits(uint32_t s, uint32_t t, uint32_t q)
	{
		return Push(s | (static_cast<uint64_t>(t) << 32), q);
	}

	GifStreamBuilder& GifStreamBuilder::PackedUV(uint32_t u, uint32_t v)
	{
		return Push((u & 0x3FFF) | (static_cast<uint64_t>(v & 0x3FFF) << 32), 0);
	}

	GifStreamBuilder& GifStreamBuilder::PackedXYZF(uint32_t x, uint32_t y, uint32_t z, uint32_t f, bool adc)
	{
		// Z starts at bit 4 of the upper word, fog at bit 36 and ADC at bit 47. PackedXYZ instead
		// puts a full 32-bit Z at bit 0.
		const uint64_t hi = (static_cast<uint64_t>(z & 0xFFFFFF) << 4) | (static_cast<uint64_t>(f & 0xFF) << 36) |
							(static_cast<uint64_t>(adc) << 47);
		return Push((x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 32), hi);
	}

	GifStreamBuilder& GifStreamBuilder::PackedXYZ(uint32_t x, uint32_t y, uint32_t z, bool adc)
	{
		return Push((x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 32), z | (static_cast<uint64_t>(adc) << 47));
	}

	GifStreamBuilder& GifStreamBuilder::PackedFOG(uint32_t f)
	{
		return Push(0, static_cast<uint64_t>(f & 0xFF) << 36);
	}

	GifStreamBuilder& GifStreamBuilder::PackedAD(uint32_t address, uint64_t value)
	{
		return Push(value, address & 0xFF);
	}

	GifStreamBuilder& GifStreamBuilder::Qword(uint64_t lo, uint64_t hi)
	{
		return Push(lo, hi);
	}

	GifStreamBuilder& GifStreamBuilder::Word(uint64_t value)
	{
		if (m_oddWord)
		{
			// The second word completes the quadword that the previous call opened. Three words in
			// a row therefore give two quadwords, the last with a zero upper half.
			m_qwords.back().hi = value;
			m_oddWord = false;
		}
		else
		{
			m_qwords.push_back({value, 0});
			m_oddWord = true;
		}
		return *this;
	}

	GifStreamBuilder& GifStreamBuilder::Bytes(std::span<const uint8_t> bytes)
	{
		m_oddWord = false;
		const size_t first = m_qwords.size();
		// Rounds up to whole quadwords: 20 bytes take two, and the new elements start as zero,
		// which pads the last 12 bytes.
		m_qwords.resize(first + (bytes.size() + 15) / 16);
		if (!bytes.empty())
			std::memcpy(&m_qwords[first], bytes.data(), bytes.size());
		return *this;
	}

	GifStreamBuilder& GifStreamBuilder::WriteRegisters(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes, bool eop)
	{
		// One A+D descriptor repeated NLOOP times makes each write exactly one quadword, value low
		// and address high.
		Tag(static_cast<uint32_t>(writes.size()), GIFDataFormat::Packed, {Reg::AD}, eop);
		for (const auto& [address, value] : writes)
			PackedAD(static_cast<uint32_t>(address), value);
		return *this;
	}

	GifStreamBuilder& GifStreamBuilder::Image(std::span<const uint8_t> bytes, bool eop)
	{
		// NLOOP counts quadwords here, rounded as Bytes rounds them, so that the tag and the
		// padded data agree.
		Tag(static_cast<uint32_t>((bytes.size() + 15) / 16), GIFDataFormat::Image, {}, eop);
		return Bytes(bytes);
	}

	GifStreamBuilder& GifStreamBuilder::End()
	{
		m_oddWord = false;
		return *this;
	}

	namespace GifReg
	{
		uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }
		float BitsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

		uint64_t RgbaqBits(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t qBits)
		{
			return r | (static_cast<uint64_t>(g) << 8) | (static_cast<uint64_t>(b) << 16) | (static_cast<uint64_t>(a) << 24) |
				   (static_cast<uint64_t>(qBits) << 32);
		}

		uint64_t Rgbaq(uint8_t r, uint8_t g, uint8_t b, uint8_t a, float q) { return RgbaqBits(r, g, b, a, FloatBits(q)); }

		uint64_t St(float s, float t) { return FloatBits(s) | (static_cast<uint64_t>(FloatBits(t)) << 32); }

		uint64_t Uv(uint32_t u, uint32_t v) { return (u & 0x3FFF) | (static_cast<uint64_t>(v & 0x3FFF) << 16); }

		uint64_t Xyz(uint32_t x, uint32_t y, uint32_t z)
		{
			return (x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 16) | (static_cast<uint64_t>(z) << 32);
		}

		uint64_t Xyzf(uint32_t x, uint32_t y, uint32_t z, uint32_t f)
		{
			return (x & 0xFFFF) | (static_cast<uint64_t>(y & 0xFFFF) << 16) | (static_cast<uint64_t>(z & 0xFFFFFF) << 32) |
				   (static_cast<uint64_t>(f & 0xFF) << 56);
		}

		uint64_t Alpha(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix)
		{
			GIFRegALPHA r{};
			r.A = a;
			r.B = b;
			r.C = c;
			r.D = d;
			r.FIX = fix;
			return r.U64;
		}

		uint64_t Prim(uint32_t type, uint32_t ctxt, bool tme)
		{
			GIFRegPRIM prim{};
			prim.PRIM = type & 7;
			prim.CTXT = ctxt & 1;
			prim.TME = tme;
			return prim.U64;
		}
	} // namespace GifReg

	void SendGif(GSState& gs, GifPath path, const uint8_t* data, uint32_t qwords)
	{
		switch (path)
		{
			case GifPath::Path1: gs.TransferPath1(data, qwords); break;
			case GifPath::Path2: gs.TransferPath2(data, qwords); break;
			case GifPath::Path3: gs.TransferPath3(data, qwords); break;
			case GifPath::Queued: gs.TransferQueued(data, qwords); break;
		}
	}

	// Cuts {2, 5} in a stream of eight quadwords send 0-1, 2-4 and 5-7. A repeated cut, or one at
	// either end, gives a call with zero quadwords. A bad cut fails the test and returns, with the
	// earlier pieces already sent.
	void SendGifSplit(GSState& gs, GifPath path, const GifStreamBuilder& stream, const std::vector<uint32_t>& cuts)
	{
		uint32_t from = 0;
		for (uint32_t cut : cuts)
		{
			ASSERT_GE(cut, from) << "cuts must ascend";
			ASSERT_LE(cut, stream.size()) << "cut past the end of the stream";
			SendGif(gs, path, stream.data() + 16 * static_cast<size_t>(from), cut - from);
			from = cut;
		}
		SendGif(gs, path, stream.data() + 16 * static_cast<size_t>(from), stream.size() - from);
	}

	void SendGifSplit(GSState& gs, GifPath path, const GifStreamBuilder& stream, std::initializer_list<uint32_t> cuts)
	{
		SendGifSplit(gs, path, stream, std::vector<uint32_t>(cuts));
	}
} // namespace kvex::test
