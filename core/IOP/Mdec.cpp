/*
 * Decodes PS1 MDEC macroblocks in software, driven by the two DMA channel starts. psxDma0 copies
 * IOP memory into the input buffer and then, by the current command word, loads the tables or
 * rewinds the read position; psxDma1 decodes enough macroblocks to cover its transfer and writes
 * the words back to IOP memory. Both work on s_mdec, where the read position carries on from one
 * output transfer to the next. The command has to be written before either channel starts, since
 * one takes its action from it and the other its pixel format.
 */
#include "core/IOP/Mdec.h"

#include "common/Logging.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"

#include <algorithm>
#include <array>
#include <memory>

namespace
{
	constexpr std::uint32_t COMMAND_LOAD_TABLES = 0x40000001;
	// Leaves out bits 25 and 27 and the low halfword, so a decode command matches in either pixel
	// format: 0x38001234 masks to 0x30000000.
	constexpr std::uint32_t COMMAND_DECODE_MASK = 0xf5ff0000;
	constexpr std::uint32_t COMMAND_DECODE = 0x30000000;
	constexpr std::uint32_t COMMAND_15BIT = 1u << 27;
	constexpr std::uint32_t CONTROL_RESET = 1u << 31;

	constexpr std::uint32_t CHCR_INPUT = 0x01000201;
	constexpr std::uint32_t CHCR_OUTPUT = 0x01000200;

	constexpr std::uint32_t BUFFER_WORDS = 0x100000;
	constexpr std::uint32_t BUFFER_HALFWORDS = BUFFER_WORDS * 2;
	// A macroblock is 16 x 16 pixels: 512 bytes at two bytes a pixel make 128 words, and 768 bytes
	// at three make 192.
	constexpr std::uint32_t MACROBLOCK_WORDS_15BIT = 128;
	constexpr std::uint32_t MACROBLOCK_WORDS_24BIT = 192;
	constexpr std::uint16_t END_OF_BLOCK = 0xfe00;

	// Maps the order of coefficients in the stream to row * 8 + column: the third one, ZIGZAG[2] =
	// 8, belongs to row 1, column 0.
	constexpr std::array<std::uint8_t, 64> ZIGZAG = {
		0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
		12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
		35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
		58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

	// The AAN scale factors of the fast integer IDCT, 16384 x cos-products, natural order.
	constexpr std::array<std::int32_t, 64> IDCT_SCALE = {
		16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520,
		22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
		21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,
		19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
		16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520,
		12873, 17855, 16819, 15137, 12873, 10114, 6967, 3552,
		8867, 12299, 11585, 10426, 8867, 6967, 4799, 2446,
		4520, 6270, 5906, 5315, 4520, 3552, 2446, 1247};

	// The IDCT constants in 8-bit fixed point.
	constexpr std::int64_t FIX_1_082392200 = 277;
	constexpr std::int64_t FIX_1_414213562 = 362;
	constexpr std::int64_t FIX_1_847759065 = 473;
	constexpr std::int64_t FIX_2_613125930 = 669;

	// Together with the table's own offset of 256 this adds 128 to a sample: v = 0 reads entry
	// 384, which holds 128, while v = -128 gives 0 and v = 127 gives 255.
	constexpr std::uint32_t CLAMP_OFFSET = 384;

	using Block = std::array<std::int32_t, 64>;

	struct MdecState
	{
		std::uint32_t command = 0;
		std::uint32_t readPosition = 0;
		std::array<std::int32_t, 64> lumaTable{};
		std::array<std::int32_t, 64> chromaTable{};
		std::array<std::uint8_t, 768> clampTable{};
		// Allocated at the first reset; the output holds one macroblock more than the input so
		// that the last whole macroblock of a clamped transfer fits.
		std::unique_ptr<std::uint32_t[]> input;
		std::unique_ptr<std::uint32_t[]> output;
		// The read position reached the buffer's end: every later macroblock is zero pixels.
		bool exhausted = false;
	};
	MdecState s_mdec;

	// Entries 0 to 256 hold 0, the next ones climb to 255 at index 511, and the rest stay at 255.
	void BuildClampTable()
	{
		for (std::uint32_t i = 0; i < s_mdec.clampTable.size(); i++)
			s_mdec.clampTable[i] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(static_cast<std::int32_t>(i) - 256, 0, 255));
	}

	// clampTable[v + 384]; values beyond the table's ends read its end entries, so guest data
	// that decodes to extreme values cannot index outside it.
	std::uint8_t ClampSample(std::int64_t v)
	{
		const std::int64_t index = std::clamp<std::int64_t>(v + CLAMP_OFFSET, 0, static_cast<std::int64_t>(s_mdec.clampTable.size()) - 1);
		return s_mdec.clampTable[static_cast<std::size_t>(index)];
	}

	// Both channel starts call it too, so a transfer never depends on MdecInit having run. Buffers
	// that exist are kept with their contents.
	void EnsureBuffers()
	{
		if (!s_mdec.input)
		{
			s_mdec.input = std::make_unique<std::uint32_t[]>(BUFFER_WORDS);
			s_mdec.output = std::make_unique<std::uint32_t[]>(BUFFER_WORDS + MACROBLOCK_WORDS_24BIT);
		}
	}

	// The word count of a transfer, or -1 (with the overflow message) when it is negative.
	// Counts beyond the buffers are clamped to them, also with the message.
	std::int64_t TransferWords(std::uint32_t bcr, const char* channel)
	{
		// The product is taken as a signed 32-bit value: large block counts turn negative.
		const std::int32_t words = static_cast<std::int32_t>((bcr >> 16) * (bcr & 0xffff));
		// BCR 0x00100020 gives 16 x 32 = 512 words. A count above the buffer size is cut and the
		// transfer still completes, while a negative one makes the caller return before it touches
		// memory or the channel.
		if (words < 0 || static_cast<std::uint32_t>(words) > BUFFER_WORDS)
			Logging::InfoErrorPrintf("%s DMA transfer overflow !", channel);
		if (words < 0)
			return -1;
		return std::min<std::uint32_t>(static_cast<std::uint32_t>(words), BUFFER_WORDS);
	}

	// The busy bit is cleared before the interrupt is raised, so whoever answers the interrupt
	// finds the channel idle.
	void CompleteChannel(std::uint32_t channel)
	{
		const std::uint32_t chcr_address = IopDmaChannelBase(channel) + IOP_DMA_CHCR;
		IopHwWrite32(chcr_address, IopHwRead32(chcr_address) & ~IOP_CHCR_BUSY);
		RaiseIopDmaInterrupt(channel);
	}

	// The input holds 64 luma bytes and then 64 chroma bytes, both in zigzag order, lowest byte of
	// each word first. Folding the IDCT scale in here spares the transform those multiplications;
	// the shift by 12 leaves a factor of 4, so a byte of 2 at k = 0 becomes (2 * 16384) >> 12 = 8.
	void LoadTables()
	{
		const auto byte = [](std::uint32_t i) { return static_cast<std::int32_t>((s_mdec.input[i / 4] >> (8 * (i % 4))) & 0xff); };
		for (std::uint32_t k = 0; k < 64; k++)
		{
			s_mdec.lumaTable[k] = (byte(k) * IDCT_SCALE[ZIGZAG[k]]) >> 12;
			s_mdec.chromaTable[k] = (byte(64 + k) * IDCT_SCALE[ZIGZAG[k]]) >> 12;
		}
	}

	// The next halfword of the input, or nothing at the buffer's end.
	bool ReadHalfword(std::uint16_t* h)
	{
		if (s_mdec.readPosition >= BUFFER_HALFWORDS)
		{
			s_mdec.exhausted = true;
			return false;
		}
		// The low halfword of each word comes first, so even positions take bits 0-15 and odd ones
		// bits 16-31.
		const std::uint32_t word = s_mdec.input[s_mdec.readPosition / 2];
		*h = static_cast<std::uint16_t>(word >> (16 * (s_mdec.readPosition & 1)));
		s_mdec.readPosition++;
		return true;
	}

	// Moves bit 9 up to the sign bit and shifts back arithmetically: 0x3ff becomes -1 and 0x200
	// becomes -512.
	std::int32_t Signed10(std::uint16_t h)
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(h & 0x3ff) << 22) >> 22;
	}

	// One 8-entry pass of the AAN fast IDCT over in[stride * i], written to out[stride * i]
	// after the given right shift.
	void IdctPass(std::int32_t* data, std::uint32_t stride, std::uint32_t shift)
	{
		const auto at = [&](std::uint32_t i) -> std::int32_t& { return data[stride * i]; };
		bool ac_zero = true;
		for (std::uint32_t i = 1; i < 8; i++)
			ac_zero = ac_zero && at(i) == 0;
		// With just the first entry set, the full calculation would give that same value eight
		// times, so the shortcut changes no result.
		if (ac_zero)
		{
			const std::int32_t dc = at(0) >> shift;
			for (std::uint32_t i = 0; i < 8; i++)
				at(i) = dc;
			return;
		}
		// 64-bit intermediates: guest coefficients are unbounded and the sums must not overflow.
		const auto mul = [](std::int64_t v, std::int64_t c) { return (v * c) >> 8; };

		// Even half: entries 0, 2, 4 and 6 become the four sums that the odd half is added to and
		// subtracted from.
		std::int64_t tmp0 = at(0), tmp1 = at(2), tmp2 = at(4), tmp3 = at(6);
		std::int64_t tmp10 = tmp0 + tmp2;
		std::int64_t tmp11 = tmp0 - tmp2;
		std::int64_t tmp13 = tmp1 + tmp3;
		std::int64_t tmp12 = mul(tmp1 - tmp3, FIX_1_414213562) - tmp13;
		tmp0 = tmp10 + tmp13;
		tmp3 = tmp10 - tmp13;
		tmp1 = tmp11 + tmp12;
		tmp2 = tmp11 - tmp12;

		// Odd half: entries 1, 3, 5 and 7. The last three lines build on each other (tmp6 from
		// tmp7, tmp5 from tmp6, tmp4 from tmp5), so their order matters.
		std::int64_t tmp4 = at(1), tmp5 = at(3), tmp6 = at(5), tmp7 = at(7);
		const std::int64_t z13 = tmp6 + tmp5;
		const std::int64_t z10 = tmp6 - tmp5;
		const std::int64_t z11 = tmp4 + tmp7;
		const std::int64_t z12 = tmp4 - tmp7;
		tmp7 = z11 + z13;
		tmp11 = mul(z11 - z13, FIX_1_414213562);
		const std::int64_t z5 = mul(z10 + z12, FIX_1_847759065);
		tmp10 = mul(z12, FIX_1_082392200) - z5;
		tmp12 = mul(z10, -FIX_2_613125930) + z5;
		tmp6 = tmp12 - tmp7;
		tmp5 = tmp11 - tmp6;
		tmp4 = tmp10 + tmp5;

		// The pass works in place, so nothing is stored before all eight inputs have been read.
		// Outputs come in mirrored pairs, sum first, except the last pair, where the sum goes to 4
		// and the difference to 3.
		const auto out = [&](std::uint32_t i, std::int64_t v) { at(i) = static_cast<std::int32_t>(v >> shift); };
		out(0, tmp0 + tmp7);
		out(7, tmp0 - tmp7);
		out(1, tmp1 + tmp6);
		out(6, tmp1 - tmp6);
		out(2, tmp2 + tmp5);
		out(5, tmp2 - tmp5);
		out(4, tmp3 + tmp4);
		out(3, tmp3 - tmp4);
	}

	// Columns keep their full scale and the row pass alone shifts, so precision is lost just once.
	// With a DC table entry of 8 and a DC level of 100, the column pass spreads 800 and the row
	// pass turns it into 800 >> 5 = 25 for each sample.
	void InverseDct(Block& block)
	{
		for (std::uint32_t column = 0; column < 8; column++)
			IdctPass(&block[column], 8, 0);
		for (std::uint32_t row = 0; row < 8; row++)
			IdctPass(&block[row * 8], 1, 5);
	}

	// Run-length decodes one block from the read position; false at the buffer's end.
	bool DecodeBlock(Block& block, const std::array<std::int32_t, 64>& table)
	{
		block.fill(0);
		std::uint16_t h;
		if (!ReadHalfword(&h))
			return false;
		// The first halfword holds the block's quantiser in its top six bits and the DC level in
		// the low ten. The quantiser scales the later coefficients, not the DC.
		const std::int32_t q = h >> 10;
		block[0] = table[0] * Signed10(h);
		std::uint32_t k = 0;
		for (;;)
		{
			if (!ReadHalfword(&h))
				return false;
			if (h == END_OF_BLOCK)
				break;
			// The top six bits count the zeros skipped before this level: 0x0803 at k = 0 skips
			// two, moves to k = 3 and stores level 3 at ZIGZAG[3] = 16.
			k += (h >> 10) + 1;
			// Running past the last coefficient ends the block as the end marker does. The
			// halfword is already consumed, so the next block starts after it.
			if (k > 63)
				break;
			block[ZIGZAG[k]] = static_cast<std::int32_t>((static_cast<std::int64_t>(Signed10(h)) * q * table[k]) / 8);
		}
		InverseDct(block);
		return true;
	}

	// Decodes one macroblock into words of the output; zero pixels once the input is used up.
	void DecodeMacroblock(std::uint32_t* out, bool fifteen_bit)
	{
		const std::uint32_t words = fifteen_bit ? MACROBLOCK_WORDS_15BIT : MACROBLOCK_WORDS_24BIT;
		std::array<Block, 6> blocks;
		bool complete = !s_mdec.exhausted;
		// The first two blocks use the chroma table, the other four the luma table. Decoding stops
		// at the first block that the buffer's end cuts off, and then the whole macroblock becomes
		// zeros.
		for (std::uint32_t b = 0; complete && b < 6; b++)
			complete = DecodeBlock(blocks[b], b < 2 ? s_mdec.chromaTable : s_mdec.lumaTable);
		if (!complete)
		{
			std::fill_n(out, words, 0u);
			return;
		}
		const Block& cb = blocks[0];
		const Block& cr = blocks[1];
		auto* bytes = reinterpret_cast<std::uint8_t*>(out);
		for (std::uint32_t y = 0; y < 16; y++)
		{
			for (std::uint32_t x = 0; x < 16; x++)
			{
				// Picks the 8 x 8 luma quadrant, then the sample in it: x = 3, y = 9 reads block
				// 4, entry 11. Each chroma sample covers 2 x 2 pixels, here entry 4 * 8 + 1 = 33.
				const std::int64_t luma = blocks[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
				const std::int64_t b_diff = cb[(y / 2) * 8 + x / 2];
				const std::int64_t r_diff = cr[(y / 2) * 8 + x / 2];
				// The colour factors are in 1024ths, 1435 being about 1.401. ClampSample adds the
				// 128 that centres the signed samples.
				const std::uint8_t r = ClampSample(luma + ((r_diff * 1435) >> 10));
				const std::uint8_t g = ClampSample(luma + ((b_diff * -351) >> 10) + ((r_diff * -731) >> 10));
				const std::uint8_t b = ClampSample(luma + ((b_diff * 1814) >> 10));
				const std::uint32_t pixel = y * 16 + x;
				if (fifteen_bit)
				{
					// Red takes bits 10-14, green 5-9 and blue 0-4, with bit 15 left 0: pure red
					// gives 0x7c00.
					const std::uint16_t value = static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
					bytes[pixel * 2] = static_cast<std::uint8_t>(value);
					bytes[pixel * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
				}
				else
				{
					bytes[pixel * 3] = b;
					bytes[pixel * 3 + 1] = g;
					bytes[pixel * 3 + 2] = r;
				}
			}
		}
	}
} // namespace

// The quantisation tables and the buffers' contents survive a reset.
void MdecInit()
{
	EnsureBuffers();
	s_mdec.command = 0;
	s_mdec.readPosition = 0;
	s_mdec.exhausted = false;
	BuildClampTable();
}

void MdecWriteCommand(std::uint32_t value)
{
	s_mdec.command = value;
}

std::uint32_t MdecReadCommand()
{
	return s_mdec.command;
}

void MdecWriteControl(std::uint32_t value)
{
	if (value & CONTROL_RESET)
		BuildClampTable();
}

std::uint32_t MdecReadPosition()
{
	return s_mdec.readPosition;
}

void psxDma0(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	// The whole word is compared, so any other CHCR value is ignored and raises no interrupt.
	if (chcr != CHCR_INPUT)
		return;
	const std::int64_t words = TransferWords(bcr, "psxDma0");
	if (words < 0)
		return;
	EnsureBuffers();
	for (std::uint32_t i = 0; i < words; i++)
		s_mdec.input[i] = IopMemory::Read32(madr + 4 * i);

	// Any other command leaves the tables and the read position alone, yet the data has been
	// copied and the channel still completes.
	if (s_mdec.command == COMMAND_LOAD_TABLES)
	{
		LoadTables();
	}
	else if ((s_mdec.command & COMMAND_DECODE_MASK) == COMMAND_DECODE)
	{
		s_mdec.readPosition = 0;
		s_mdec.exhausted = false;
	}
	CompleteChannel(0);
}

void psxDma1(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	if (chcr != CHCR_OUTPUT)
		return;
	const std::int64_t words = TransferWords(bcr, "psxDma1");
	if (words < 0)
		return;
	EnsureBuffers();
	const bool fifteen_bit = (s_mdec.command & COMMAND_15BIT) != 0;
	const std::uint32_t size = fifteen_bit ? MACROBLOCK_WORDS_15BIT : MACROBLOCK_WORDS_24BIT;
	// Rounds up to whole macroblocks: 300 words at 15 bits decode three, or 384 words. The surplus
	// words are not delivered, but the read position has moved past them.
	const std::uint32_t macroblocks = static_cast<std::uint32_t>((words + size - 1) / size);
	for (std::uint32_t m = 0; m < macroblocks; m++)
		DecodeMacroblock(&s_mdec.output[m * size], fifteen_bit);
	const std::uint32_t base = madr & 0xffffff;
	for (std::uint32_t i = 0; i < words; i++)
		IopMemory::Write32(base + 4 * i, s_mdec.output[i]);
	CompleteChannel(1);
}
