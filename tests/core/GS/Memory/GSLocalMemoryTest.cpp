#include "../GSTestMemory.h"
#include "../GSTestRegisters.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSWrappedMemory.h"

#include "AssertionCapture.h"
#include "RecordingRenderer.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

using kvex::test::AssertionCapture;
namespace GSReference = kvex::test::GSReference;
using kvex::test::GSTestMemory;

using kvex::test::MakeTEXA;
using kvex::test::MakeTEX0;

namespace
{
	const uint32_t kTestedPsms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S, GSPsm::PS24, GSPsm::P_8, GSPsm::P_4,
		GSPsm::P_8H, GSPsm::P_4HL, GSPsm::P_4HH, GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S, 3, 63};

} // namespace

// The worked addresses: raw memory holds what a pixel write put there.
TEST(GSLocalMemory, PixelsLandAtTheDocumentedAddresses)
{
	GSTestMemory mem;
	struct Case
	{
		uint32_t psm;
		int x, y;
		uint32_t bp, bw;
		uint32_t value;
		uint32_t byteOffset; // of the unit holding the pixel
		uint32_t unitBytes;
		uint32_t shift; // of the pixel within the unit
		uint32_t mask;
	};
	const Case cases[] = {
		{GSPsm::C_32, 0, 0, 0, 1, 0xA1B2C3D4, 0, 4, 0, 0xFFFFFFFF},
		{GSPsm::C_32, 8, 0, 0, 1, 0x11111111, 64 * 4, 4, 0, 0xFFFFFFFF}, // block 1
		{GSPsm::C_32, 0, 8, 0, 1, 0x22222222, 128 * 4, 4, 0, 0xFFFFFFFF}, // block 2
		{GSPsm::C_32, 64, 0, 0, 2, 0x33333333, 2048 * 4, 4, 0, 0xFFFFFFFF}, // the next page
		{GSPsm::Z_32, 0, 0, 0, 1, 0x44444444, 1536 * 4, 4, 0, 0xFFFFFFFF}, // block 24
		{GSPsm::Z_16, 0, 0, 0, 1, 0x5555, 3072 * 2, 2, 0, 0xFFFF},
		{GSPsm::P_4, 1, 0, 0, 1, 0x7, 4, 1, 0, 0xF}, // nibble 8: low half of byte 4
		{GSPsm::P_4, 8, 0, 0, 1, 0x9, 1, 1, 0, 0xF}, // nibble 2: low half of byte 1
		// Rows 2-5 of an 8- or 4-bit block swap the halves of each column's pixel groups.
		{GSPsm::P_4, 0, 2, 0, 1, 0xC, 32, 1, 4, 0xF}, // nibble 65: high half of byte 32
		{GSPsm::P_8, 0, 2, 0, 1, 0x5A, 33, 1, 0, 0xFF},
		{GSPsm::P_8, 4, 2, 0, 1, 0xA5, 1, 1, 0, 0xFF},
		{GSPsm::P_8, 4, 0, 0, 1, 0x3C, 32, 1, 0, 0xFF},
		// The last block of memory plus one block's column offset wraps to the first word.
		{GSPsm::C_32, 8, 0, 16383, 1, 0x66666666, 0, 4, 0, 0xFFFFFFFF},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << GSPsmName(c.psm) << " (" << c.x << ", " << c.y << ") bp " << c.bp);
		mem.Clear();
		const GSPsmInfo& info = GSPsmTable[c.psm];
		info.writePixelXY(mem.local, c.x, c.y, c.value, c.bp, c.bw);
		uint32_t unit = 0;
		std::memcpy(&unit, mem.local.vm8() + c.byteOffset, c.unitBytes);
		EXPECT_EQ((unit >> c.shift) & c.mask, c.value);
		EXPECT_EQ(info.readPixelXY(mem.local, c.x, c.y, c.bp, c.bw), c.value);
		EXPECT_EQ(mem.CountNonZeroBytes(), (c.unitBytes == 1) ? 1u : c.unitBytes);
	}
}

// Random pixels of every format: the slot functions agree with an address worked out from the
// page and block arrangement, and no bit outside the pixel changes anywhere in memory.
TEST(GSLocalMemory, RandomPixelsMatchTheBlockArrangement)
{
	const uint32_t seed = 20260113;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	GSTestMemory mem;

	for (uint32_t psm : kTestedPsms)
	{
		SCOPED_TRACE(GSPsmName(psm));
		const GSPsmInfo& info = GSPsmTable[psm];
		mem.FillRandom(rng);
		std::vector<uint8_t> model(mem.local.vm8(), mem.local.vm8() + GSLocalMemory::MemorySize);

		for (int i = 0; i < 400; i++)
		{
			const int x = static_cast<int>(rng() % 2048);
			const int y = static_cast<int>(rng() % 2048);
			const uint32_t bp = rng() % 16384;
			const uint32_t bw = rng() % 64;
			const uint32_t value = rng();

			const GSReference::Pixel ref = GSReference::Locate(psm, x, y, bp, bw);
			info.writePixelXY(mem.local, x, y, value, bp, bw);
			GSReference::Store(model.data(), ref, value);

			ASSERT_EQ(info.readPixelXY(mem.local, x, y, bp, bw), value & ref.valueMask)
				<< "(" << x << ", " << y << ") bp " << bp << " bw " << bw;
			ASSERT_EQ(GSReference::Load(mem.local.vm8(), ref), value & ref.valueMask);
		}
		EXPECT_EQ(std::memcmp(model.data(), mem.local.vm8(), model.size()), 0) << "bits outside the written pixels changed";
	}
}

// Within a block-aligned buffer every pixel has its own element: the tables are a permutation.
TEST(GSLocalMemory, EveryPixelOfABufferHasItsOwnElement)
{
	struct Case
	{
		uint32_t psm;
		uint32_t bw;
		int width;
		int height;
		uint32_t (*address)(int, int, uint32_t, uint32_t);
		uint32_t elementsPerBlock;
	};
	const Case cases[] = {
		{GSPsm::C_32, 2, 128, 64, &GSLocalMemory::PixelAddress32, 64},
		{GSPsm::Z_32, 2, 128, 64, &GSLocalMemory::PixelAddress32Z, 64},
		{GSPsm::C_16, 2, 128, 128, &GSLocalMemory::PixelAddress16, 128},
		{GSPsm::C_16S, 2, 128, 128, &GSLocalMemory::PixelAddress16S, 128},
		{GSPsm::Z_16S, 2, 128, 128, &GSLocalMemory::PixelAddress16SZ, 128},
		{GSPsm::P_8, 4, 256, 128, &GSLocalMemory::PixelAddress8, 256},
		{GSPsm::P_4, 4, 256, 256, &GSLocalMemory::PixelAddress4, 512},
	};
	for (const Case& c : cases)
	{
		for (uint32_t bp : {0u, 64u, 16256u})
		{
			SCOPED_TRACE(testing::Message() << GSPsmName(c.psm) << " bp " << bp);
			const uint32_t first = bp * c.elementsPerBlock;
			const uint32_t count = static_cast<uint32_t>(c.width * c.height);
			std::vector<bool> seen(count, false);
			for (int y = 0; y < c.height; y++)
			{
				for (int x = 0; x < c.width; x++)
				{
					const uint32_t offset = c.address(x, y, bp, c.bw) - first;
					ASSERT_LT(offset, count) << "(" << x << ", " << y << ")";
					ASSERT_FALSE(seen[offset]) << "(" << x << ", " << y << ")";
					seen[offset] = true;
				}
			}
		}
	}
}

// x and y reach the address functions from guest registers and dump files.
TEST(GSLocalMemory, OutsideCoordinatesStayInsideTheTables)
{
	const uint32_t seed = 77;
	std::mt19937 rng(seed);
	using AddressFn = uint32_t (*)(int, int, uint32_t, uint32_t);
	const AddressFn functions[] = {&GSLocalMemory::PixelAddress32, &GSLocalMemory::PixelAddress16, &GSLocalMemory::PixelAddress16S,
		&GSLocalMemory::PixelAddress8, &GSLocalMemory::PixelAddress4, &GSLocalMemory::PixelAddress32Z,
		&GSLocalMemory::PixelAddress16Z, &GSLocalMemory::PixelAddress16SZ};
	const uint32_t unitsPerMemory[] = {1u << 20, 1u << 21, 1u << 21, 1u << 22, 1u << 23, 1u << 20, 1u << 21, 1u << 21};
	for (size_t f = 0; f < std::size(functions); f++)
	{
		for (int i = 0; i < 2000; i++)
		{
			const int x = static_cast<int>(rng() % 2048);
			const int y = static_cast<int>(rng());
			const uint32_t bp = rng();
			const uint32_t bw = rng();
			const uint32_t address = functions[f](x, y, bp, bw);
			// Columns repeat every 2048 pixels and only x mod 4096 is used.
			EXPECT_EQ(functions[f](x + 2048, y, bp, bw), address);
			EXPECT_EQ(functions[f](x + 4096 * static_cast<int>(1 + rng() % 1000), y, bp, bw), address);
			EXPECT_EQ(functions[f](x - 4096, y, bp, bw), address);
			// The address passes the end of memory by less than the mirrors cover.
			EXPECT_LT(address, 4 * unitsPerMemory[f]) << "function " << f << " seed " << seed;
		}
	}

	// The slot functions take the same values without leaving the memory.
	GSTestMemory mem;
	for (uint32_t psm : kTestedPsms)
	{
		const GSPsmInfo& info = GSPsmTable[psm];
		info.writePixelXY(mem.local, 0x7FFFFFFF, -1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
		info.readPixelXY(mem.local, -0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
		info.readTexelXY(mem.local, 1 << 30, 1 << 30, MakeTEX0(0x3FFF, 63, psm), MakeTEXA(0, false, 0));
	}
}

TEST(GSLocalMemory, PartialFormatsKeepTheOtherBits)
{
	GSTestMemory mem;
	struct Case
	{
		uint32_t psm;
		uint32_t before;
		uint32_t value;
		uint32_t after;
	};
	const Case cases[] = {
		{GSPsm::C_24, 0xAABBCCDD, 0x11223344, 0xAA223344},
		{GSPsm::Z_24, 0xAABBCCDD, 0x11223344, 0xAA223344},
		{GSPsm::P_8H, 0xAABBCCDD, 0x12, 0x12BBCCDD},
		{GSPsm::P_4HL, 0xAABBCCDD, 0x5, 0xA5BBCCDD},
		{GSPsm::P_4HH, 0xAABBCCDD, 0x5, 0x5ABBCCDD},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(GSPsmName(c.psm));
		const GSPsmInfo& info = GSPsmTable[c.psm];
		const uint32_t address = GSPsmTable[c.psm].isDepth ? GSLocalMemory::PixelAddress32Z(5, 3, 0, 1)
		                                                   : GSLocalMemory::PixelAddress32(5, 3, 0, 1);
		mem.local.vm32()[address] = c.before;
		info.writePixelXY(mem.local, 5, 3, c.value, 0, 1);
		EXPECT_EQ(mem.local.vm32()[address], c.after);

		mem.local.vm32()[address] = c.before;
		info.writePixelAt(mem.local, address, c.value);
		EXPECT_EQ(mem.local.vm32()[address], c.after);
		// A read returns only the format's own bits.
		EXPECT_EQ(info.readPixelAt(mem.local, address), info.readPixelXY(mem.local, 5, 3, 0, 1));
		EXPECT_EQ(info.readPixelAt(mem.local, address) & ~c.value, 0u);
	}
}

TEST(GSLocalMemory, FourBitWritesReplaceOneNibble)
{
	GSTestMemory mem;
	const GSPsmInfo& p4 = GSPsmTable[GSPsm::P_4];
	mem.local.vm8()[10] = 0xAB;
	p4.writePixelAt(mem.local, 20, 5); // even nibble: the low half
	EXPECT_EQ(mem.local.vm8()[10], 0xA5);
	EXPECT_EQ(p4.readPixelAt(mem.local, 20), 5u);
	EXPECT_EQ(p4.readPixelAt(mem.local, 21), 0xAu);

	mem.local.vm8()[10] = 0xAB;
	p4.writePixelAt(mem.local, 21, 5); // odd nibble: the high half
	EXPECT_EQ(mem.local.vm8()[10], 0x5B);
	EXPECT_EQ(p4.readPixelAt(mem.local, 20), 0xBu);
}

TEST(GSLocalMemory, TexelReadsExpandWithTEXA)
{
	GSTestMemory mem;
	struct Case
	{
		uint32_t psm;
		uint32_t stored;
		GIFRegTEXA texa;
		uint32_t texel;
	};
	const Case cases[] = {
		// Bit 15 set: TA1 whatever AEM says.
		{GSPsm::C_16, 0x8000, MakeTEXA(0x11, true, 0x80), 0x80000000},
		{GSPsm::C_16, 0xFFFF, MakeTEXA(0x11, false, 0x7F), 0x7FF8F8F8},
		// Black without bit 15: 0 under AEM, else TA0.
		{GSPsm::C_16, 0x0000, MakeTEXA(0x11, true, 0x80), 0x00000000},
		{GSPsm::C_16, 0x0000, MakeTEXA(0x11, false, 0x80), 0x11000000},
		// Channels go to the top 5 bits of each byte: red 1, green 2, blue 3.
		{GSPsm::C_16, 0x0C41, MakeTEXA(0x22, true, 0x80), 0x22181008},
		{GSPsm::Z_16S, 0x7C00, MakeTEXA(0x33, false, 0x80), 0x33F80000},
		{GSPsm::C_24, 0xFF000000, MakeTEXA(0x44, true, 0x80), 0x00000000},
		{GSPsm::C_24, 0xFF000000, MakeTEXA(0x44, false, 0x80), 0x44000000},
		{GSPsm::Z_24, 0xFF123456, MakeTEXA(0x44, true, 0x80), 0x44123456},
		{GSPsm::C_32, 0x12345678, MakeTEXA(0x44, true, 0x80), 0x12345678},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << GSPsmName(c.psm) << " " << std::hex << c.stored);
		const GSPsmInfo& info = GSPsmTable[c.psm];
		mem.Clear();
		// Place the raw value with the 32-bit store so that C_24 keeps its top byte as given.
		if (info.storageBits == 32)
			mem.local.vm32()[GSReference::Locate(c.psm, 9, 4, 32, 1).element] = c.stored;
		else
			info.writePixelXY(mem.local, 9, 4, c.stored, 32, 1);
		EXPECT_EQ(info.readTexelXY(mem.local, 9, 4, MakeTEX0(32, 1, c.psm), c.texa), c.texel);
		const uint32_t address = GSReference::Locate(c.psm, 9, 4, 32, 1).element;
		EXPECT_EQ(info.readTexelAt(mem.local, address, c.texa), c.texel);
	}
}

TEST(GSLocalMemory, PaletteTexelsLookUpTheAttachedPalette)
{
	GSTestMemory mem;
	alignas(32) uint32_t palette[256];
	for (uint32_t i = 0; i < 256; i++)
		palette[i] = 0x01010101u * i ^ 0x80000000u;

	struct Case
	{
		uint32_t psm;
		uint32_t index;
	};
	const Case cases[] = {{GSPsm::P_8, 0xC3}, {GSPsm::P_4, 0xA}, {GSPsm::P_8H, 0x5E}, {GSPsm::P_4HL, 0x3}, {GSPsm::P_4HH, 0xF}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(GSPsmName(c.psm));
		const GSPsmInfo& info = GSPsmTable[c.psm];
		const GIFRegTEX0 tex0 = MakeTEX0(100, 2, c.psm);
		info.writePixelXY(mem.local, 70, 33, c.index, 100, 2);

		// Back on the CLUT's palette, which is black before any load.
		mem.local.SetTexelPalette(nullptr);
		EXPECT_EQ(info.readTexelXY(mem.local, 70, 33, tex0, MakeTEXA(0x80, false, 0x80)), 0u);

		mem.local.SetTexelPalette(palette);
		EXPECT_EQ(info.readTexelXY(mem.local, 70, 33, tex0, MakeTEXA(0x80, false, 0x80)), palette[c.index]);
		const uint32_t address = GSReference::Locate(c.psm, 70, 33, 100, 2).element;
		EXPECT_EQ(info.readTexelAt(mem.local, address, MakeTEXA(0, true, 0)), palette[c.index]);
	}
	mem.local.SetTexelPalette(nullptr);
}

TEST(GSLocalMemory, FrameWritesStoreTheFormatsForm)
{
	GSTestMemory mem;
	struct Case
	{
		uint32_t psm;
		uint32_t before; // the 32-bit word at the address
		uint32_t colour;
		uint32_t word; // the 32-bit word afterwards (16-bit formats: the low half)
	};
	const Case cases[] = {
		{GSPsm::C_16, 0, 0xFFFFFFFF, 0xFFFF},
		{GSPsm::C_16, 0, 0x7FFFFFFF, 0x7FFF},
		// Red 0x08, green 0x10, blue 0x18 keep their top 5 bits: 1, 2 and 3.
		{GSPsm::Z_16, 0, 0x80181008, 0x8C41},
		{GSPsm::C_24, 0xAA000000, 0x11223344, 0xAA223344},
		{GSPsm::C_32, 0xAA000000, 0x11223344, 0x11223344},
		// Palette formats store the whole colour word.
		{GSPsm::P_8, 0, 0x11223344, 0x11223344},
		{GSPsm::P_4HH, 0xFFFFFFFF, 0x01020304, 0x01020304},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(GSPsmName(c.psm));
		const GSPsmInfo& info = GSPsmTable[c.psm];
		const uint32_t address = 40;
		if (info.storageBits == 16)
		{
			mem.local.vm16()[address] = static_cast<uint16_t>(c.before);
			info.writeFrameAt(mem.local, address, c.colour);
			EXPECT_EQ(mem.local.vm16()[address], c.word);
		}
		else
		{
			mem.local.vm32()[address] = c.before;
			info.writeFrameAt(mem.local, address, c.colour);
			EXPECT_EQ(mem.local.vm32()[address], c.word);
		}
	}
}

// An address whose page part is at the top of memory and whose column offset carries it past
// the end lands at the start, for every format.
TEST(GSLocalMemory, AddressesPastTheEndWrapToTheStart)
{
	GSTestMemory mem;
	for (uint32_t psm : kTestedPsms)
	{
		SCOPED_TRACE(GSPsmName(psm));
		const GSPsmInfo& info = GSPsmTable[psm];
		mem.Clear();
		// The last page of memory, one page to the right: that is page 0 again.
		const int x = info.pageSize.width;
		const uint32_t bw = 2 * static_cast<uint32_t>(info.pageSize.width) / 64;
		info.writePixelXY(mem.local, x, 0, 0xFFFFFFFF, 16384 - 32, bw);
		const GSReference::Pixel ref = GSReference::Locate(psm, x, 0, 16384 - 32, bw);
		EXPECT_LT(ref.byteOffset, 8192u) << "the reference pixel is in the first page";
		EXPECT_EQ(GSReference::Load(mem.local.vm8(), ref), ref.valueMask);
		EXPECT_EQ(mem.CountNonZeroBytes(), mem.CountNonZeroBytes(0, 8192));
	}
}

TEST(GSLocalMemory, ObjectsCanBeMadeOneAfterAnother)
{
	for (int i = 0; i < 3; i++)
	{
		GSLocalMemory mem;
		ASSERT_NE(mem.vm8(), nullptr);
		// Each object starts with cleared memory.
		EXPECT_EQ(mem.vm32()[0], 0u);
		EXPECT_EQ(mem.vm32()[GSLocalMemory::MemorySize / 4 - 1], 0u);
		mem.vm32()[0] = 0xDEADBEEF;
		mem.vm32()[GSLocalMemory::MemorySize / 4 - 1] = 0xDEADBEEF;
	}
}

TEST(GSLocalMemory, AllocationFailureIsReported)
{
	AssertionCapture capture;
	GSFailWrappedMemoryViewForTest(1);
	{
		Error error;
		GSLocalMemory mem(&error);
		EXPECT_FALSE(mem.IsValid());
		EXPECT_EQ(mem.vm8(), nullptr);
		EXPECT_EQ(error.GetDescription(), "Failed to allocate GS memory storage.");
	}
	GSFailWrappedMemoryViewForTest(SIZE_MAX);
	ASSERT_EQ(capture.count(), 1u);
	EXPECT_EQ(capture.records()[0].function, "GSLocalMemory::GSLocalMemory");
	EXPECT_EQ(capture.records()[0].message, "Failed to allocate GS memory storage.");

	// The failure left nothing behind that blocks the next object.
	GSLocalMemory mem;
	EXPECT_TRUE(mem.IsValid());
	EXPECT_NE(mem.vm8(), nullptr);
}

// A GS state whose memory cannot be mapped says so and is safe to destroy: its construction
// touches no memory it does not have.
TEST(GSLocalMemory, StateWithoutMemoryIsInvalidAndDestroyable)
{
	AssertionCapture capture;
	GSFailWrappedMemoryViewForTest(0);
	{
		Error error;
		kvex::test::RecordingRenderer gs({}, &error);
		EXPECT_FALSE(gs.IsValid());
		EXPECT_EQ(error.GetDescription(), "Failed to allocate GS memory storage.");
	}
	GSFailWrappedMemoryViewForTest(SIZE_MAX);
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"Failed to allocate GS memory storage."});

	kvex::test::RecordingRenderer gs;
	EXPECT_TRUE(gs.IsValid());
}
