#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

class GSState;

namespace kvex::test
{
	// One 16-byte GIF quadword, aligned as GIF data is.
	struct alignas(16) GifQword
	{
		uint64_t lo = 0;
		uint64_t hi = 0;
	};

	enum class GifPath
	{
		Path1,
		Path2,
		Path3,
		Queued,
	};

	// Builds GIF streams quadword by quadword: tags, PACKED register data, REGLIST words, IMAGE
	// bytes. Nothing checks that the data matches the tags, so tests can build broken packets too.
	class GifStreamBuilder
	{
	public:
		using Reg = GIFPackedRegister;

		// A tag; NREG is the length of regs (16 written as 0).
		GifStreamBuilder& Tag(uint32_t nloop, GIFDataFormat flg, std::initializer_list<Reg> regs, bool eop = false);
		// The same with PRE set and the tag's PRIM field.
		GifStreamBuilder& TagWithPrim(uint32_t nloop, GIFDataFormat flg, std::initializer_list<Reg> regs, uint32_t prim, bool eop = false);
		GifStreamBuilder& RawTag(const GIFPacketTag& tag);

		// PACKED data, one quadword each.
		GifStreamBuilder& PackedPRIM(uint64_t prim);
		GifStreamBuilder& PackedRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
		GifStreamBuilder& PackedSTQ(float s, float t, float q);
		// Raw float bits, for NaN, -0 and the other patterns a float literal cannot carry.
		GifStreamBuilder& PackedSTQBits(uint32_t s, uint32_t t, uint32_t q);
		GifStreamBuilder& PackedUV(uint32_t u, uint32_t v);
		GifStreamBuilder& PackedXYZF(uint32_t x, uint32_t y, uint32_t z, uint32_t f, bool adc = false);
		GifStreamBuilder& PackedXYZ(uint32_t x, uint32_t y, uint32_t z, bool adc = false);
		GifStreamBuilder& PackedFOG(uint32_t f);
		GifStreamBuilder& PackedAD(uint32_t address, uint64_t value);
		// Any quadword: the packed TEX0 and CLAMP registers carry their value in lo.
		GifStreamBuilder& Qword(uint64_t lo, uint64_t hi = 0);

		// REGLIST data: 64-bit words, two per quadword; an odd word is padded by the next tag,
		// Qword or End.
		GifStreamBuilder& Word(uint64_t value);

		// IMAGE data: bytes padded with zeros to whole quadwords.
		GifStreamBuilder& Bytes(std::span<const uint8_t> bytes);

		// A PACKED A+D packet writing the registers in order.
		GifStreamBuilder& WriteRegisters(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes, bool eop = false);
		// An IMAGE packet carrying the bytes.
		GifStreamBuilder& Image(std::span<const uint8_t> bytes, bool eop = false);

		// Pads a pending odd REGLIST word.
		GifStreamBuilder& End();

		const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_qwords.data()); }
		uint32_t size() const { return static_cast<uint32_t>(m_qwords.size()); }
		std::span<const GifQword> qwords() const { return m_qwords; }

	private:
		GifStreamBuilder& Push(uint64_t lo, uint64_t hi);

		std::vector<GifQword> m_qwords;
		bool m_oddWord = false;
	};

	// Register values and numbers in the GS's forms.
	namespace GifReg
	{
		// Pixels to 12.4 fixed point.
		constexpr uint32_t Fixed(double pixels) { return static_cast<uint32_t>(pixels * 16.0); }
		uint32_t FloatBits(float value);
		float BitsFloat(uint32_t bits);

		uint64_t Rgbaq(uint8_t r, uint8_t g, uint8_t b, uint8_t a, float q);
		uint64_t RgbaqBits(uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t qBits);
		uint64_t St(float s, float t);
		uint64_t Uv(uint32_t u, uint32_t v);
		uint64_t Xyz(uint32_t x, uint32_t y, uint32_t z);
		uint64_t Xyzf(uint32_t x, uint32_t y, uint32_t z, uint32_t f);
		uint64_t Prim(uint32_t type, uint32_t ctxt = 0, bool tme = false);
		// ALPHA: (A - B) x C + D, the fixed alpha in FIX.
		uint64_t Alpha(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0);
	} // namespace GifReg

	// Hands a stream to one path of the GS in one call.
	void SendGif(GSState& gs, GifPath path, const uint8_t* data, uint32_t qwords);
	// Hands a stream to one path in pieces, cut before each of the given quadword offsets
	// (ascending, each within the stream).
	void SendGifSplit(GSState& gs, GifPath path, const GifStreamBuilder& stream, std::initializer_list<uint32_t> cuts);
	void SendGifSplit(GSState& gs, GifPath path, const GifStreamBuilder& stream, const std::vector<uint32_t>& cuts);
} // namespace kvex::test
