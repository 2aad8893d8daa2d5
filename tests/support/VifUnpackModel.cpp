/*
 * Computes the memory and ROW an UNPACK should leave behind, one vector at a time. Each vector
 * first gets its source data and destination quadword from CL and WL, then its four fields are
 * decoded, and finally mask and mode decide what reaches memory. ROW is carried from vector to
 * vector, so they have to be processed in order. The compiled route differs only in clearing some
 * w fields before the mask and mode step.
 */
#include "VifUnpackModel.h"

#include "VifStreamBuilder.h"

#include <algorithm>
#include <utility>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t V4_5 = 15;
		constexpr std::uint32_t V2_32 = 4;
		constexpr std::uint32_t V3_32 = 8;
		constexpr std::uint32_t V3_16 = 9;
		constexpr std::uint32_t V3_8 = 10;

		std::uint32_t Extend(std::uint32_t value, std::uint32_t bits, bool usn)
		{
			// Handled apart because shifting a 32-bit one by 32 is undefined. Narrower values are
			// sign-extended unless usn is set: 0x80 at 8 bits becomes 0xffffff80.
			if (bits == 32)
				return value;
			const std::uint32_t mask = (1u << bits) - 1;
			value &= mask;
			if (!usn && (value & (1u << (bits - 1))))
				value |= ~mask;
			return value;
		}

		std::uint32_t WriteLength(const VifUnpackShape& shape)
		{
			return shape.wl == 0 ? 256 : shape.wl;
		}

		// Whether the compiled routine keeps the unpacked w of a vector. `consumed`: the data
		// vectors before this one; `data`: whether this one consumes data.
		bool CompiledKeepsW(const VifUnpackShape& shape, std::uint32_t consumed, bool data)
		{
			const std::uint32_t parity = shape.startWord & 1;
			// V3-16 and V3-8 count data vectors, this one included.
			const std::int32_t count = static_cast<std::int32_t>(consumed + (data ? 1 : 0));
			switch (shape.format)
			{
				case V2_32: return parity == 0;
				case V3_32: return (consumed & 1) == parity;
				// The subtraction can go negative, hence the signed count. With startWord 1, w is
				// lost at count 2, since (0 - 1) & 3 is 3; with startWord 4 that first happens at
				// count 12.
				case V3_16: return !((count & 1) == 0 && ((count / 4 - static_cast<std::int32_t>(shape.startWord)) & 3) == 3);
				// With an odd startWord only the first data vector keeps w; with an even one, only
				// fillers that come before any data do.
				case V3_8: return static_cast<std::uint32_t>(count) == parity;
				default: return true;
			}
		}
	} // namespace

	bool VifUnpackFills(const VifUnpackShape& shape)
	{
		return WriteLength(shape) > shape.cl;
	}

	std::uint32_t VifUnpackDataWords(const VifUnpackShape& shape)
	{
		const std::uint32_t n = shape.num;
		const std::uint32_t wl = WriteLength(shape);
		// When filling, each cycle of WL vectors consumes just CL of them. CL 2, WL 4 and 7
		// vectors give 2 * 1 + min(3, 2) = 4.
		const std::uint32_t consumed = wl > shape.cl ? shape.cl * (n / wl) + std::min(n % wl, shape.cl) : n;
		const std::uint32_t vector_bytes = VifElementsPerVector(shape.format) * VifElementBits(shape.format) / 8;
		return (consumed * vector_bytes + 3) / 4;
	}

	std::uint32_t VifUnpackSpan(const VifUnpackShape& shape)
	{
		std::uint32_t span = 16 * shape.num;
		// Adds the gap after each cycle except the last. CL 4, WL 1 and 3 vectors give 48 + 2 * 3
		// * 16 = 144 bytes.
		if (!VifUnpackFills(shape))
			span += ((shape.num + shape.wl - 1) / shape.wl - 1) * (shape.cl - shape.wl) * 16;
		return std::min(span, 0xffffu);
	}

	VifUnpackModelResult ModelVifUnpack(const VifUnpackShape& shape, VifUnpackRoute route, std::uint32_t quad,
		const std::vector<std::uint32_t>& words, std::vector<std::uint32_t> memory, const std::uint32_t (&row)[4],
		const std::uint32_t (&col)[4])
	{
		const std::uint32_t format = shape.format;
		const std::uint32_t epv = VifElementsPerVector(format);
		const std::uint32_t bits = VifElementBits(format);
		const std::uint32_t wl = WriteLength(shape);
		const bool filling = VifUnpackFills(shape);
		const std::uint32_t quads = static_cast<std::uint32_t>(memory.size() / 4);
		VifUnpackModelResult r{};
		std::copy(std::begin(row), std::end(row), r.row);
		auto element = [&](std::uint32_t i) {
			std::uint32_t value = 0;
			for (std::uint32_t b = 0; b < bits / 8; b++)
			{
				const std::uint32_t at = i * bits / 8 + b;
				const std::uint32_t byte = at / 4 < words.size() ? (words[at / 4] >> (8 * (at % 4))) & 0xff : 0;
				value |= byte << (8 * b);
			}
			return value;
		};

		for (std::uint32_t k = 0; k < shape.num; k++)
		{
			// The data vector a vector reads: fillers read the next one without consuming it.
			std::uint32_t data_vector, at;
			bool consumes;
			const std::uint32_t wc = k % wl;
			if (filling)
			{
				// With CL 2 and WL 4, vectors 0 to 3 read data vectors 0, 1, 2, 2, and vector 4
				// then consumes data vector 2.
				data_vector = (k / wl) * shape.cl + std::min(wc, shape.cl);
				consumes = wc < shape.cl;
				at = quad + k;
			}
			else
			{
				data_vector = k;
				consumes = true;
				// Skipping moves the destination by CL per cycle: with CL 4 and WL 1, vector 2
				// lands at quad + 8.
				at = quad + (k / wl) * shape.cl + wc;
			}
			// An invalid format writes nothing, so memory and ROW come back unchanged.
			if (epv == 0)
				continue;
			at %= quads;

			std::uint32_t f[4];
			const std::uint32_t e = data_vector * epv;
			if (format == V4_5)
			{
				const std::uint32_t v = element(e);
				// Each 5-bit colour moves to the top of a byte, so 0x1f becomes 0xf8, and bit 15
				// becomes 0x80.
				f[0] = (v & 0x1f) << 3;
				f[1] = ((v >> 5) & 0x1f) << 3;
				f[2] = ((v >> 10) & 0x1f) << 3;
				f[3] = (v & 0x8000) ? 0x80 : 0;
			}
			else
			{
				for (std::uint32_t j = 0; j < 4; j++)
				{
					// One element is repeated in all four fields and two alternate as x, y, x, y.
					// With three, w reads the first element of the following vector.
					const std::uint32_t i = epv == 1 ? 0 : epv == 2 ? j % 2 : j;
					f[j] = Extend(element(e + i), bits, shape.usn);
				}
			}
			// Cleared before the mode is applied, so modes 2 and 3 carry the zero into ROW as
			// well.
			if (route == VifUnpackRoute::Compiled && !CompiledKeepsW(shape, data_vector, consumes))
				f[3] = 0;

			// From the fourth vector of a cycle on, the last mask row and COL value stay in use.
			const std::uint32_t mask_row = std::min(wc, 3u);
			const std::uint32_t mode = format == V4_5 ? 0 : shape.mode & 3;
			for (std::uint32_t j = 0; j < 4; j++)
			{
				// Each row has one mask byte with two bits per field: row 1, field 2 is read from
				// bits 12 and 13.
				const std::uint32_t m = shape.masked ? (shape.mask >> (8 * mask_row + 2 * j)) & 3 : 0;
				std::uint32_t& out = memory[at * 4 + j];
				switch (m)
				{
					case 0:
						switch (mode)
						{
							case 0: out = f[j]; break;
							case 1: out = f[j] + r.row[j]; break;
							// Accumulates across vectors: a ROW of 10 with inputs 1 and 2 writes
							// 11, then 13. Mode 1 adds ROW but leaves it unchanged.
							case 2: r.row[j] += f[j]; out = r.row[j]; break;
							case 3: r.row[j] = f[j]; out = f[j]; break;
						}
						break;
					case 1: out = r.row[j]; break;
					case 2: out = col[mask_row]; break;
					case 3: break;
				}
			}
		}
		r.memory = std::move(memory);
		return r;
	}
} // namespace kvex::test
