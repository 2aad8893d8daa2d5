#pragma once

#include <cstdint>
#include <vector>

// VIF streams for the VIF tests: VIF codes by their fields, and UNPACK data packed per format
// from plain element values (32-bit words, or 16-, 8- and 5:5:5:1-bit values given in the low
// bits), written from the published code and format layouts, never from the core's tables.
namespace kvex::test
{
	// The sixteen UNPACK formats by their slot (vn x 4 + vl).
	enum class VifFormat : std::uint32_t
	{
		S32 = 0,
		S16 = 1,
		S8 = 2,
		V2_32 = 4,
		V2_16 = 5,
		V2_8 = 6,
		V3_32 = 8,
		V3_16 = 9,
		V3_8 = 10,
		V4_32 = 12,
		V4_16 = 13,
		V4_8 = 14,
		V4_5 = 15,
	};

	struct VifUnpackFields
	{
		std::uint32_t format = 0;
		std::uint32_t address = 0;
		// 0 means 256.
		std::uint32_t num = 1;
		bool usn = false;
		bool flg = false;
		bool masked = false;
		bool ibit = false;
	};

	// VIF command numbers (bits 24-30 of a code).
	namespace vifcmd
	{
		inline constexpr std::uint32_t NOP = 0x00, STCYCL = 0x01, OFFSET = 0x02, BASE = 0x03, ITOP = 0x04, STMOD = 0x05,
									   MSKPATH3 = 0x06, MARK = 0x07, FLUSHE = 0x10, FLUSH = 0x11, FLUSHA = 0x13, MSCAL = 0x14,
									   MSCALF = 0x15, MSCNT = 0x17, STMASK = 0x20, STROW = 0x30, STCOL = 0x31, MPG = 0x4a,
									   DIRECT = 0x50, DIRECTHL = 0x51;
	} // namespace vifcmd

	// A VIF code: IMMEDIATE in bits 0-15, NUM in 16-23, the command in 24-30, the i-bit 31.
	std::uint32_t VifCode(std::uint32_t command, std::uint32_t immediate = 0, std::uint32_t num = 0, bool ibit = false);
	// The UNPACK code word.
	std::uint32_t VifUnpackCode(const VifUnpackFields& fields);

	// A stream of VIF words, appended code by code.
	class VifStreamBuilder
	{
	public:
		VifStreamBuilder& Code(std::uint32_t command, std::uint32_t immediate = 0, std::uint32_t num = 0, bool ibit = false);
		VifStreamBuilder& Words(const std::vector<std::uint32_t>& words);
		// An UNPACK code with its elements packed per format.
		VifStreamBuilder& Unpack(const VifUnpackFields& fields, const std::vector<std::uint32_t>& elements);
		// NOPs up to a whole number of quadwords.
		VifStreamBuilder& PadToQuadword();
		const std::vector<std::uint32_t>& words() const { return m_words; }

	private:
		std::vector<std::uint32_t> m_words;
	};
	// Elements per vector and their width in bits (V4-5: 1 element of 16 bits; invalid slots 0).
	std::uint32_t VifElementsPerVector(std::uint32_t format);
	std::uint32_t VifElementBits(std::uint32_t format);

	// Packs elements of a format's width, little-endian and without padding, into words; the last
	// word is zero-padded.
	std::vector<std::uint32_t> VifPackElements(std::uint32_t format, const std::vector<std::uint32_t>& elements);
} // namespace kvex::test
