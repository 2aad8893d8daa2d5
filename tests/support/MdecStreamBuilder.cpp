/*
 * Builds MDEC input as a list of halfwords that the adding methods append to and Words packs in
 * pairs, and works out the pixels of a DC-only macroblock. DcOnlyPixels uses no stream state, so
 * it must be given the same values as DcOnlyMacroblock for the two to match.
 */
#include "MdecStreamBuilder.h"

#include <algorithm>

namespace kvex::test
{
	std::vector<std::uint32_t> MdecStreamBuilder::Tables(const std::array<std::uint8_t, 64>& luma, const std::array<std::uint8_t, 64>& chroma)
	{
		std::vector<std::uint32_t> words(32, 0);
		for (std::uint32_t i = 0; i < 128; i++)
		{
			const std::uint32_t byte = i < 64 ? luma[i] : chroma[i - 64];
			words[i / 4] |= byte << (8 * (i % 4));
		}
		return words;
	}

	void MdecStreamBuilder::Dc(std::uint32_t q, std::int32_t dc)
	{
		// The mask cuts the sign bits that would spill into the scale: q 1 and dc -2 give 0x7fe.
		m_halfwords.push_back(static_cast<std::uint16_t>((q << 10) | (static_cast<std::uint32_t>(dc) & 0x3ff)));
	}

	void MdecStreamBuilder::Ac(std::uint32_t run, std::int32_t value)
	{
		m_halfwords.push_back(static_cast<std::uint16_t>((run << 10) | (static_cast<std::uint32_t>(value) & 0x3ff)));
	}

	void MdecStreamBuilder::End()
	{
		// Ac(63, -512) would give this same halfword.
		m_halfwords.push_back(0xfe00);
	}

	void MdecStreamBuilder::DcOnlyMacroblock(std::int32_t cb, std::int32_t cr, const std::array<std::int32_t, 4>& luma)
	{
		for (const std::int32_t dc : {cb, cr, luma[0], luma[1], luma[2], luma[3]})
		{
			Dc(1, dc);
			End();
		}
	}

	std::vector<std::uint32_t> MdecStreamBuilder::Words() const
	{
		std::vector<std::uint32_t> words((m_halfwords.size() + 1) / 2, 0);
		for (std::size_t i = 0; i < m_halfwords.size(); i++)
			words[i / 2] |= static_cast<std::uint32_t>(m_halfwords[i]) << (16 * (i % 2));
		// Only an odd count leaves the last high half free; an empty stream gives no words and
		// does not reach back().
		if (m_halfwords.size() % 2)
			words.back() |= 0xfe00u << 16;
		return words;
	}

	std::array<MdecRgb, 256> MdecStreamBuilder::DcOnlyPixels(std::int32_t cb, std::int32_t cr, const std::array<std::int32_t, 4>& luma,
		std::uint8_t luma_q0, std::uint8_t chroma_q0)
	{
		// The first table entry is the byte times the first scale factor (16384) >> 12; a DC-only
		// block is 64 copies of its coefficient >> 5.
		const auto sample = [](std::int32_t dc, std::uint8_t q0) { return (dc * ((q0 * 16384) >> 12)) >> 5; };
		const auto clamp = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v + 128, 0, 255)); };
		const std::int32_t b_diff = sample(cb, chroma_q0);
		const std::int32_t r_diff = sample(cr, chroma_q0);
		std::array<MdecRgb, 256> pixels;
		for (std::uint32_t y = 0; y < 16; y++)
		{
			for (std::uint32_t x = 0; x < 16; x++)
			{
				const std::int32_t l = sample(luma[(y / 8) * 2 + x / 8], luma_q0);
				// Each green product is shifted on its own and rounds down: b_diff 1 and r_diff -1
				// take 1 from green, where one shift of the sum would take 0.
				pixels[y * 16 + x] = {clamp(l + ((r_diff * 1435) >> 10)), clamp(l + ((b_diff * -351) >> 10) + ((r_diff * -731) >> 10)),
					clamp(l + ((b_diff * 1814) >> 10))};
			}
		}
		return pixels;
	}

	std::uint16_t MdecStreamBuilder::To15Bit(const MdecRgb& c)
	{
		// Red 255, green 0 and blue 8 give 0x7c01; bit 15 stays clear.
		return static_cast<std::uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
	}
} // namespace kvex::test
