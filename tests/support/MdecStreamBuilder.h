#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Input for the PS1 MDEC: the 128 quantisation bytes of the table-loading command, and
// macroblocks as run-length halfwords (a DC halfword with its quantiser scale, AC halfwords of
// run and value, 0xFE00 ends), packed two halfwords to a word, low half first. Also the pixels a
// macroblock of DC-only blocks decodes to, from the decoder's own formulas.
namespace kvex::test
{
	struct MdecRgb
	{
		std::uint8_t r, g, b;
		bool operator==(const MdecRgb&) const = default;
	};

	class MdecStreamBuilder
	{
	public:
		// The 32 words of the table-loading command: luma bytes, then chroma bytes.
		static std::vector<std::uint32_t> Tables(const std::array<std::uint8_t, 64>& luma, const std::array<std::uint8_t, 64>& chroma);

		// A DC halfword: the quantiser scale in bits 10-15, the 10-bit signed DC below.
		void Dc(std::uint32_t q, std::int32_t dc);
		// An AC halfword: the run of zeros before it in bits 10-15, the 10-bit signed value below.
		void Ac(std::uint32_t run, std::int32_t value);
		void End();
		// Six DC-only blocks (Cb, Cr, then the four luma quarters), each ended by 0xFE00.
		void DcOnlyMacroblock(std::int32_t cb, std::int32_t cr, const std::array<std::int32_t, 4>& luma);

		std::size_t Halfwords() const { return m_halfwords.size(); }
		// The stream so far, padded with an end code to whole words.
		std::vector<std::uint32_t> Words() const;

		// The colour of each pixel (row-major, 16x16) of a DC-only macroblock, given the first
		// bytes of the two quantisation tables.
		static std::array<MdecRgb, 256> DcOnlyPixels(std::int32_t cb, std::int32_t cr, const std::array<std::int32_t, 4>& luma,
			std::uint8_t luma_q0, std::uint8_t chroma_q0);
		static std::uint16_t To15Bit(const MdecRgb& c);

	private:
		std::vector<std::uint16_t> m_halfwords;
	};
} // namespace kvex::test
