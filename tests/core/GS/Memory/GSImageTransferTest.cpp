#include "../GSIsaSets.h"
#include "../GSTestMemory.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using kvex::test::GSIsaSet;
using kvex::test::GSIsaSetTest;
using kvex::test::GSTestMemory;
using kvex::test::GSTransferRegisters;
namespace GSReference = kvex::test::GSReference;

namespace
{
	// The formats with a pixel case, then PS24 and a few undefined values, which upload as C_32
	// through the block path only.
	const uint32_t kPixelFormats[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::P_8, GSPsm::P_4, GSPsm::P_8H,
		GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
	const uint32_t kBlockOnlyFormats[] = {GSPsm::PS24, 3, 17, 63};

	bool HasPixelCase(uint32_t psm)
	{
		return std::find(std::begin(kPixelFormats), std::end(kPixelFormats), psm) != std::end(kPixelFormats);
	}

	// Bits per pixel of a format's host byte stream.
	int StreamBits(uint32_t psm)
	{
		switch (psm)
		{
			case GSPsm::C_24:
			case GSPsm::Z_24: return 24;
			case GSPsm::C_16:
			case GSPsm::C_16S:
			case GSPsm::Z_16:
			case GSPsm::Z_16S: return 16;
			case GSPsm::P_8:
			case GSPsm::P_8H: return 8;
			case GSPsm::P_4:
			case GSPsm::P_4HL:
			case GSPsm::P_4HH: return 4;
			default: return 32;
		}
	}

	uint32_t ValueMask(int bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

	std::vector<uint8_t> Pack(const std::vector<uint32_t>& values, int bits)
	{
		std::vector<uint8_t> bytes((values.size() * static_cast<size_t>(bits) + 7) / 8, 0);
		for (size_t i = 0; i < values.size(); i++)
		{
			if (bits == 4)
				bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] | (values[i] << ((i & 1) * 4)));
			else
				for (int b = 0; b < bits / 8; b++)
					bytes[i * static_cast<size_t>(bits / 8) + static_cast<size_t>(b)] = static_cast<uint8_t>(values[i] >> (8 * b));
		}
		return bytes;
	}

	// A rectangle of a buffer and its pixel values in row order.
	struct Transfer
	{
		uint32_t psm;
		uint32_t bp;
		uint32_t bw;
		int x;
		int y;
		int w;
		int h;
		std::vector<uint32_t> values;

		GSTransferRegisters Registers() const
		{
			return GSTransferRegisters(psm, bp, bw, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
				static_cast<uint32_t>(h));
		}
		std::vector<uint8_t> Bytes() const { return Pack(values, StreamBits(psm)); }
	};

	Transfer RandomTransfer(std::mt19937& rng, uint32_t psm)
	{
		Transfer t;
		t.psm = psm;
		t.bp = rng() % 16384; // bases near the top of memory wrap
		t.bw = 1 + rng() % 10;
		// Narrow rectangles, wide ones, odd positions and widths, rows off the band grid.
		t.x = static_cast<int>(rng() % 160);
		t.w = static_cast<int>((rng() % 4 == 0) ? 1 + rng() % 12 : 1 + rng() % 200);
		t.y = static_cast<int>(rng() % 70);
		t.h = static_cast<int>(1 + rng() % 40);
		const uint32_t mask = ValueMask(StreamBits(psm));
		t.values.resize(static_cast<size_t>(t.w) * static_cast<size_t>(t.h));
		for (uint32_t& v : t.values)
			v = rng() & mask;
		return t;
	}

	// Writes the values one by one from (x, y), rows wrapping at the rectangle's right edge.
	void ModelWrites(std::vector<uint8_t>& model, uint32_t layoutPsm, const Transfer& t, size_t first, size_t count, int& x, int& y)
	{
		for (size_t i = first; i < first + count; i++)
		{
			GSReference::Store(model.data(), GSReference::Locate(layoutPsm, x, y, t.bp, t.bw), t.values[i]);
			if (++x == t.x + t.w)
			{
				x = t.x;
				y++;
			}
		}
	}

	// Memory after a whole transfer in one call: every pixel written, except that PS24 and the
	// undefined formats write whole rows as C_32 only when the rectangle spans a block column
	// besides its edges, and nothing otherwise.
	std::vector<uint8_t> ExpectedAfterUpload(const std::vector<uint8_t>& before, const Transfer& t, int& x, int& y)
	{
		std::vector<uint8_t> model = before;
		x = t.x;
		y = t.y;
		if (HasPixelCase(t.psm))
			ModelWrites(model, t.psm, t, 0, t.values.size(), x, y);
		else if (((t.x + t.w) & ~7) - ((t.x + 7) & ~7) >= 8)
			ModelWrites(model, GSPsm::C_32, t, 0, t.values.size(), x, y);
		return model;
	}

	::testing::AssertionResult SameMemory(const uint8_t* actual, const std::vector<uint8_t>& expected)
	{
		if (std::memcmp(actual, expected.data(), expected.size()) == 0)
			return ::testing::AssertionSuccess();
		size_t i = 0;
		while (actual[i] == expected[i])
			i++;
		return ::testing::AssertionFailure() << "first difference at byte " << i << " (block " << i / 256 << "): 0x" << std::hex
		                                     << int{actual[i]} << " instead of 0x" << int{expected[i]};
	}

	std::vector<uint8_t> Snapshot(GSTestMemory& mem)
	{
		return std::vector<uint8_t>(mem.local.vm8(), mem.local.vm8() + GSLocalMemory::MemorySize);
	}

	void Restore(GSTestMemory& mem, const std::vector<uint8_t>& bytes) { std::memcpy(mem.local.vm8(), bytes.data(), bytes.size()); }

	std::string Describe(const Transfer& t)
	{
		return testing::PrintToString(GSPsmName(t.psm)) + " at (" + std::to_string(t.x) + ", " + std::to_string(t.y) + ") " +
		       std::to_string(t.w) + "x" + std::to_string(t.h) + " bp " + std::to_string(t.bp) + " bw " + std::to_string(t.bw);
	}

	class GSImageUpload : public GSIsaSetTest
	{
	protected:
		GSTestMemory mem;
	};

	class GSImageReadBack : public GSIsaSetTest
	{
	protected:
		GSTestMemory mem;
	};
} // namespace

// Random rectangles, formats and positions: on every level the slot's upload leaves memory as
// writing the pixels one by one would, and the three levels leave identical memory.
TEST_F(GSImageUpload, EveryLevelWritesWhatPixelByPixelWritesWould)
{
	const uint32_t seed = 7113;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	std::vector<uint32_t> formats(std::begin(kPixelFormats), std::end(kPixelFormats));
	formats.insert(formats.end(), std::begin(kBlockOnlyFormats), std::end(kBlockOnlyFormats));
	for (uint32_t psm : formats)
	{
		for (int iteration = 0; iteration < 10; iteration++)
		{
			const Transfer t = RandomTransfer(rng, psm);
			SCOPED_TRACE(Describe(t));
			mem.FillRandom(rng);
			const std::vector<uint8_t> before = Snapshot(mem);
			int ex, ey;
			const std::vector<uint8_t> expected = ExpectedAfterUpload(before, t, ex, ey);
			const std::vector<uint8_t> data = t.Bytes();
			const GSTransferRegisters r = t.Registers();

			std::vector<uint8_t> firstLevel;
			for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
			{
				SCOPED_TRACE(set->name);
				set->install(false);
				Restore(mem, before);
				int x = t.x, y = t.y;
				GSPsmTable[psm].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
				ASSERT_TRUE(SameMemory(mem.local.vm8(), expected));
				EXPECT_EQ(x, ex);
				EXPECT_EQ(y, ey);
				if (firstLevel.empty())
					firstLevel = Snapshot(mem);
				else
					ASSERT_TRUE(SameMemory(mem.local.vm8(), firstLevel));

				// The pixel path on its own is the reference the block paths are held to.
				if (HasPixelCase(psm))
				{
					Restore(mem, before);
					x = t.x, y = t.y;
					set->uploadPixels(mem.local, x, y, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
					ASSERT_TRUE(SameMemory(mem.local.vm8(), expected));
				}
			}
		}
	}
}

// A transfer sent in pieces of whole pixels, ending anywhere inside rows, leaves the same memory
// and position as the same transfer in one call.
TEST_F(GSImageUpload, PiecesLeaveWhatOneCallLeaves)
{
	const uint32_t seed = 90210;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kPixelFormats)
	{
		for (int iteration = 0; iteration < 6; iteration++)
		{
			const Transfer t = RandomTransfer(rng, psm);
			SCOPED_TRACE(Describe(t));
			mem.FillRandom(rng);
			const std::vector<uint8_t> before = Snapshot(mem);
			int ex, ey;
			const std::vector<uint8_t> expected = ExpectedAfterUpload(before, t, ex, ey);
			const std::vector<uint8_t> data = t.Bytes();
			const GSTransferRegisters r = t.Registers();
			// Whole pixels: a byte holds two 4-bit pixels, so pieces of those are whole bytes.
			const int unit = std::max(1, StreamBits(psm) / 8);

			for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
			{
				SCOPED_TRACE(set->name);
				set->install(false);
				Restore(mem, before);
				int x = t.x, y = t.y;
				size_t offset = 0;
				while (offset < data.size())
				{
					const size_t units = 1 + rng() % (1 + data.size() / static_cast<size_t>(unit) / 3);
					const size_t n = std::min(data.size() - offset, units * static_cast<size_t>(unit));
					GSPsmTable[psm].UploadImage(mem.local, x, y, data.data() + offset, static_cast<int>(n), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
					offset += n;
				}
				ASSERT_TRUE(SameMemory(mem.local.vm8(), expected));
				EXPECT_EQ(x, ex);
				EXPECT_EQ(y, ey);
			}
		}
	}
}

// The formats that own part of a pixel word leave its other bits alone, on the aligned block path
// and pixel by pixel alike.
TEST_F(GSImageUpload, PartialFormatsKeepTheBitsTheyDoNotOwn)
{
	const uint32_t seed = 2718;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	struct Shape
	{
		int x, y, w, h;
	};
	const Shape shapes[] = {{16, 24, 48, 16}, {3, 5, 21, 7}};
	for (uint32_t psm : {GSPsm::C_24, GSPsm::Z_24, GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH})
	{
		const uint32_t owned = GSPsmTable[psm].frameMask;
		for (const Shape& s : shapes)
		{
			Transfer t{psm, 64, 2, s.x, s.y, s.w, s.h, {}};
			SCOPED_TRACE(Describe(t));
			for (int i = 0; i < s.w * s.h; i++)
				t.values.push_back(rng() & ValueMask(StreamBits(psm)));
			const std::vector<uint8_t> data = t.Bytes();
			const GSTransferRegisters r = t.Registers();

			for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
			{
				SCOPED_TRACE(set->name);
				set->install(false);
				mem.FillRandom(rng);
				const std::vector<uint8_t> before = Snapshot(mem);
				int x = t.x, y = t.y;
				GSPsmTable[psm].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);

				const uint32_t* words = mem.local.vm32();
				size_t changedWords = 0;
				for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
				{
					uint32_t old;
					std::memcpy(&old, before.data() + 4 * i, 4);
					ASSERT_EQ(words[i] & ~owned, old & ~owned) << "word " << i;
					changedWords += words[i] != old;
				}
				// And the transfer did write: most pixels differ from random memory.
				EXPECT_GT(changedWords, static_cast<size_t>(s.w * s.h) / 2);
			}
		}
	}
}

// The cases worked out by hand.
TEST_F(GSImageUpload, WorkedExamples)
{
	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		SCOPED_TRACE(set->name);
		set->install(false);
		const GSPsmInfo* table = GSPsmTable.entries;

		// A zero width writes nothing and leaves the position, whatever the format.
		for (uint32_t psm = 0; psm < 64; psm++)
		{
			mem.Clear();
			const GSTransferRegisters r(psm, 0, 1, 8, 8, 0, 4);
			const uint8_t data[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
			int x = 8, y = 8;
			table[psm].UploadImage(mem.local, x, y, data, 64, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			set->uploadPixels(mem.local, x, y, data, 64, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(mem.CountNonZeroBytes(), 0u) << GSPsmName(psm);
			EXPECT_EQ(x, 8);
			EXPECT_EQ(y, 8);
		}

		// One pixel a row: the 4-bit stream runs on across rows, low nibble first.
		for (uint32_t psm : {GSPsm::P_4, GSPsm::P_4HL, GSPsm::P_4HH})
		{
			mem.Clear();
			const GSTransferRegisters r(psm, 0, 1, 5, 0, 1, 4);
			const uint8_t data[] = {0xBA, 0xDC};
			int x = 5, y = 0;
			table[psm].UploadImage(mem.local, x, y, data, 2, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			for (int row = 0; row < 4; row++)
				EXPECT_EQ(table[psm].readPixelXY(mem.local, 5, row, 0, 1), 0xAu + static_cast<uint32_t>(row)) << GSPsmName(psm) << " row " << row;
			EXPECT_EQ(x, 5);
			EXPECT_EQ(y, 4);
		}

		// Three pixels a row of P_4: row 1 starts in the high nibble of byte 1.
		{
			mem.Clear();
			const GSTransferRegisters r(GSPsm::P_4, 0, 1, 0, 0, 3, 2);
			const uint8_t data[] = {0x21, 0x43, 0x65};
			int x = 0, y = 0;
			table[GSPsm::P_4].UploadImage(mem.local, x, y, data, 3, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			for (int i = 0; i < 6; i++)
				EXPECT_EQ(table[GSPsm::P_4].readPixelXY(mem.local, i % 3, i / 3, 0, 1), static_cast<uint32_t>(i + 1));
		}

		// Three 4-bit pixels come in two bytes; the spare nibble is no pixel below the rectangle.
		for (uint32_t psm : {GSPsm::P_4, GSPsm::P_4HL, GSPsm::P_4HH})
		{
			mem.Clear();
			const GSTransferRegisters r(psm, 0, 1, 0, 0, 1, 3);
			const uint8_t data[] = {0x21, 0xF3};
			int x = 0, y = 0;
			table[psm].UploadImage(mem.local, x, y, data, 2, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(table[psm].readPixelXY(mem.local, 0, 2, 0, 1), 3u) << GSPsmName(psm);
			EXPECT_EQ(table[psm].readPixelXY(mem.local, 0, 3, 0, 1), 0u) << GSPsmName(psm);
			EXPECT_EQ(y, 3);
		}

		// A 24-bit upload whose length is not a multiple of 3 writes the whole pixels only.
		for (uint32_t psm : {GSPsm::C_24, GSPsm::Z_24})
		{
			mem.Clear();
			const GSTransferRegisters r(psm, 0, 1, 0, 0, 8, 8);
			const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
			int x = 0, y = 0;
			table[psm].UploadImage(mem.local, x, y, data, 8, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(x, 2);
			EXPECT_EQ(table[psm].readPixelXY(mem.local, 0, 0, 0, 1), 0x030201u);
			EXPECT_EQ(table[psm].readPixelXY(mem.local, 1, 0, 0, 1), 0x060504u);
			EXPECT_EQ(mem.CountNonZeroBytes(), 6u);
		}

		// PS24 narrower than one block column besides its edges writes nothing at all; wide
		// enough, it writes whole rows as C_32 and drops the last incomplete row.
		{
			std::vector<uint8_t> data(4 * 12 * 3);
			for (size_t i = 0; i < data.size(); i++)
				data[i] = static_cast<uint8_t>(1 + i);
			mem.Clear();
			const GSTransferRegisters narrow(GSPsm::PS24, 0, 1, 3, 0, 12, 3);
			int x = 3, y = 0;
			table[GSPsm::PS24].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), narrow.BITBLTBUF, narrow.TRXPOS,
				narrow.TRXREG);
			EXPECT_EQ(mem.CountNonZeroBytes(), 0u);
			EXPECT_EQ(x, 3);
			EXPECT_EQ(y, 0);

			const GSTransferRegisters wide(GSPsm::PS24, 0, 1, 0, 0, 16, 3);
			x = 0, y = 0;
			table[GSPsm::PS24].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), wide.BITBLTBUF, wide.TRXPOS,
				wide.TRXREG);
			EXPECT_EQ(mem.CountNonZeroBytes(), 4u * 16 * 2); // two whole rows of 16 pixels
			EXPECT_EQ(y, 2);
			uint32_t first;
			std::memcpy(&first, data.data() + 64, 4);
			EXPECT_EQ(table[GSPsm::C_32].readPixelXY(mem.local, 0, 1, 0, 1), first);
		}
	}
}

// Guest rectangles may reach past the 4,096 columns that the address tables cover (DSAX up to
// 2,047 plus RRW up to 4,095). The block paths still agree with the pixel path there, and nothing
// reads or writes outside the tables or the memory.
TEST_F(GSImageUpload, RectanglesPastTheLastColumnStayInsideMemory)
{
	const uint32_t seed = 4096;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kPixelFormats)
	{
		SCOPED_TRACE(GSPsmName(psm));
		Transfer t{psm, 16383, 63, 2047, 2040, 4095, 2, {}};
		for (int i = 0; i < t.w * t.h; i++)
			t.values.push_back(rng() & ValueMask(StreamBits(psm)));
		const std::vector<uint8_t> data = t.Bytes();
		const GSTransferRegisters r = t.Registers();
		mem.FillRandom(rng);
		const std::vector<uint8_t> before = Snapshot(mem);

		for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
		{
			SCOPED_TRACE(set->name);
			set->install(false);
			Restore(mem, before);
			int px = t.x, py = t.y;
			set->uploadPixels(mem.local, px, py, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			const std::vector<uint8_t> byPixels = Snapshot(mem);

			Restore(mem, before);
			int x = t.x, y = t.y;
			GSPsmTable[psm].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			ASSERT_TRUE(SameMemory(mem.local.vm8(), byPixels));
			EXPECT_EQ(y, t.y + 2);

			std::vector<uint8_t> back(data.size());
			x = t.x, y = t.y;
			set->readBack(mem.local, x, y, back.data(), static_cast<int>(back.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(y, t.y + 2);
		}
	}
}

// Random memory, rectangles and lengths: the read-back packs exactly the pixels the block
// arrangement holds there, writes no byte past them, and the levels agree.
TEST_F(GSImageReadBack, EveryLevelReadsWhatTheBlockArrangementHolds)
{
	const uint32_t seed = 31337;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kPixelFormats)
	{
		for (int iteration = 0; iteration < 8; iteration++)
		{
			const Transfer t = RandomTransfer(rng, psm);
			SCOPED_TRACE(Describe(t));
			mem.FillRandom(rng);
			const int bits = StreamBits(psm);
			// Whole transfers and lengths that end inside a pixel or a row.
			const int whole = (t.w * t.h * bits + 7) / 8;
			const int len = (iteration % 2) ? whole : 1 + static_cast<int>(rng() % static_cast<uint32_t>(whole));
			const int pixels = (bits == 4) ? 2 * len : len / (bits / 8);

			std::vector<uint32_t> values;
			int x = t.x, y = t.y;
			for (int i = 0; i < pixels; i++)
			{
				values.push_back(GSReference::Load(mem.local.vm8(), GSReference::Locate(psm, x, y, t.bp, t.bw)));
				if (++x == t.x + t.w)
				{
					x = t.x;
					y++;
				}
			}
			std::vector<uint8_t> expected = Pack(values, bits);
			expected.resize(static_cast<size_t>(len) + 16, 0xCD);
			std::fill(expected.begin() + static_cast<ptrdiff_t>((pixels * bits + 7) / 8), expected.end(), 0xCD);

			const GSTransferRegisters r = t.Registers();
			for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
			{
				SCOPED_TRACE(set->name);
				std::vector<uint8_t> out(static_cast<size_t>(len) + 16, 0xCD);
				int rx = t.x, ry = t.y;
				set->readBack(mem.local, rx, ry, out.data(), len, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
				ASSERT_EQ(out, expected);
				EXPECT_EQ(rx, x);
				EXPECT_EQ(ry, y);
			}
		}
	}
}

// A read-back in pieces of whole pixels, each call going on where the last one stopped (often in
// the middle of a row or a band of blocks), returns the bytes of one call over the whole
// rectangle, which returns the pixels one by one; the rectangles here are wide and tall enough
// to hold whole bands of blocks of every format.
TEST_F(GSImageReadBack, PiecesReadWhatOneCallReads)
{
	const uint32_t seed = 2718;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kPixelFormats)
	{
		for (int iteration = 0; iteration < 6; iteration++)
		{
			Transfer t = RandomTransfer(rng, psm);
			t.w = static_cast<int>(32 + rng() % 300);
			t.h = static_cast<int>(16 + rng() % 40);
			SCOPED_TRACE(Describe(t));
			mem.FillRandom(rng);
			const int bits = StreamBits(psm);
			const size_t whole = (static_cast<size_t>(t.w) * static_cast<size_t>(t.h) * static_cast<size_t>(bits) + 7) / 8;

			std::vector<uint32_t> values;
			for (int y = t.y; y < t.y + t.h; y++)
				for (int x = t.x; x < t.x + t.w; x++)
					values.push_back(GSReference::Load(mem.local.vm8(), GSReference::Locate(psm, x, y, t.bp, t.bw)));
			std::vector<uint8_t> expected = Pack(values, bits);
			// An odd number of 4-bit pixels leaves the high half of the last byte to the pixel
			// after the rectangle's last row.
			if (bits == 4 && (values.size() & 1))
				expected.back() = static_cast<uint8_t>(expected.back() |
					(GSReference::Load(mem.local.vm8(), GSReference::Locate(psm, t.x, t.y + t.h, t.bp, t.bw)) << 4));

			const GSTransferRegisters r = t.Registers();
			const size_t unit = static_cast<size_t>(std::max(1, bits / 8));
			for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
			{
				SCOPED_TRACE(set->name);
				std::vector<uint8_t> out(whole, 0xCD);
				int x = t.x, y = t.y;
				size_t offset = 0;
				while (offset < whole)
				{
					const size_t units = 1 + rng() % (1 + whole / unit / 4);
					const size_t n = std::min(whole - offset, units * unit);
					set->readBack(mem.local, x, y, out.data() + offset, static_cast<int>(n), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
					offset += n;
				}
				ASSERT_EQ(out, expected);
				std::vector<uint8_t> once(whole, 0xCD);
				int ox = t.x, oy = t.y;
				set->readBack(mem.local, ox, oy, once.data(), static_cast<int>(whole), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
				ASSERT_EQ(once, expected);
				EXPECT_EQ(x, ox);
				EXPECT_EQ(y, oy);
			}
		}
	}
}

// What an upload wrote, a read-back of the same rectangle returns.
TEST_F(GSImageReadBack, ReturnsWhatWasUploaded)
{
	const uint32_t seed = 1618;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);

	for (uint32_t psm : kPixelFormats)
	{
		const Transfer t = RandomTransfer(rng, psm);
		SCOPED_TRACE(Describe(t));
		const std::vector<uint8_t> data = t.Bytes();
		const GSTransferRegisters r = t.Registers();
		for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
		{
			SCOPED_TRACE(set->name);
			set->install(false);
			mem.FillRandom(rng);
			int x = t.x, y = t.y;
			GSPsmTable[psm].UploadImage(mem.local, x, y, data.data(), static_cast<int>(data.size()), r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			std::vector<uint8_t> back(data.size());
			x = t.x, y = t.y;
			GSLocalMemory::ReadBackImageFunction(mem.local, x, y, back.data(), static_cast<int>(back.size()), r.BITBLTBUF, r.TRXPOS,
				r.TRXREG);
			// An odd number of 4-bit pixels leaves half of the last byte to whatever lies past
			// the rectangle.
			if (StreamBits(psm) == 4 && (t.values.size() & 1))
				back.back() &= 0x0F;
			ASSERT_EQ(back, data);
		}
	}
}

TEST_F(GSImageReadBack, WorkedExamples)
{
	for (const GSIsaSet* set : kvex::test::RunnableGSIsaSets())
	{
		SCOPED_TRACE(set->name);
		const GSPsmInfo& p4 = GSPsmTable[GSPsm::P_4];
		mem.Clear();
		for (int i = 0; i < 6; i++)
			p4.writePixelXY(mem.local, i, 0, static_cast<uint32_t>(i + 1), 0, 1);
		for (int i = 0; i < 3; i++)
			p4.writePixelXY(mem.local, i, 1, static_cast<uint32_t>(i + 7), 0, 1);

		// Four pixels of a row: two bytes, the earlier pixel in the low nibble.
		{
			const GSTransferRegisters r(GSPsm::P_4, 0, 1, 0, 0, 4, 1);
			uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
			int x = 0, y = 0;
			set->readBack(mem.local, x, y, out, 2, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(out[0], 0x21);
			EXPECT_EQ(out[1], 0x43);
			EXPECT_EQ(out[2], 0xEE);
			EXPECT_EQ(x, 0);
			EXPECT_EQ(y, 1);
		}
		// Three pixels a row, two rows: row 1 starts in the high nibble of byte 1.
		{
			const GSTransferRegisters r(GSPsm::P_4, 0, 1, 0, 0, 3, 2);
			uint8_t out[3] = {};
			int x = 0, y = 0;
			set->readBack(mem.local, x, y, out, 3, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(out[0], 0x21);
			EXPECT_EQ(out[1], 0x73);
			EXPECT_EQ(out[2], 0x98);
		}
		// A 24-bit read writes three bytes a pixel and never the top byte.
		{
			mem.local.vm32()[0] = 0xAABBCCDD;
			const GSTransferRegisters r(GSPsm::C_24, 0, 1, 0, 0, 1, 1);
			uint8_t out[4] = {0, 0, 0, 0x5A};
			int x = 0, y = 0;
			set->readBack(mem.local, x, y, out, 4, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(out[0], 0xDD);
			EXPECT_EQ(out[1], 0xCC);
			EXPECT_EQ(out[2], 0xBB);
			EXPECT_EQ(out[3], 0x5A);
		}
		// PS24 and the undefined formats read nothing: buffer and position stay.
		for (uint32_t psm : kBlockOnlyFormats)
		{
			const GSTransferRegisters r(psm, 0, 1, 3, 2, 16, 4);
			std::vector<uint8_t> out(256, 0x77);
			int x = 3, y = 2;
			set->readBack(mem.local, x, y, out.data(), 256, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(std::count(out.begin(), out.end(), 0x77), 256) << GSPsmName(psm);
			EXPECT_EQ(x, 3);
			EXPECT_EQ(y, 2);
		}
		// A zero width reads nothing, even with a length.
		{
			const GSTransferRegisters r(GSPsm::C_32, 0, 1, 0, 0, 0, 4);
			uint8_t out[16] = {};
			int x = 0, y = 0;
			set->readBack(mem.local, x, y, out, 16, r.BITBLTBUF, r.TRXPOS, r.TRXREG);
			EXPECT_EQ(y, 0);
		}
	}
}
