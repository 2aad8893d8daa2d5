// The conditional writes of MemoryInterface: a read of the same width first, a write only where
// the value differs, nothing at all where the address is invalid.

#include "CountingMemory.h"

#include "core/IOP/IopMemoryInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace
{
	using kvex::test::CountingMemory;

	TEST(ConditionalWrite, WritesOnlyWhereMemoryDiffers)
	{
		constexpr std::uint32_t A = 0x100;
		const struct
		{
			const char* name;
			// Memory before, as a 64-bit value at A.
			std::uint64_t before;
			std::function<bool(MemoryInterface&)> write;
			std::size_t width;
			std::uint32_t writes;
			std::uint64_t after;
		} cases[] = {
			{"8 differs", 0, [](MemoryInterface& m) { return m.WriteIfDifferent8(A, 0x12); }, 0, 1, 0x12},
			{"8 equal", 0x12, [](MemoryInterface& m) { return m.WriteIfDifferent8(A, 0x12); }, 0, 0, 0x12},
			{"16 differs", 0x12, [](MemoryInterface& m) { return m.WriteIfDifferent16(A, 0x3412); }, 1, 1, 0x3412},
			// Only the operation's width is compared, whatever the neighbouring bytes hold.
			{"16 equal, neighbours differ", 0xFFFF'FFFF'FFFF'3412ull,
				[](MemoryInterface& m) { return m.WriteIfDifferent16(A, 0x3412); }, 1, 0, 0xFFFF'FFFF'FFFF'3412ull},
			{"32 differs", 0, [](MemoryInterface& m) { return m.WriteIfDifferent32(A, 0xCAFEBABE); }, 2, 1, 0xCAFEBABE},
			{"32 equal", 0x1'CAFEBABEull, [](MemoryInterface& m) { return m.WriteIfDifferent32(A, 0xCAFEBABE); }, 2, 0,
				0x1'CAFEBABEull},
			{"64 differs", 1, [](MemoryInterface& m) { return m.WriteIfDifferent64(A, 0x0102030405060708ull); }, 3, 1,
				0x0102030405060708ull},
			{"64 equal", 0x0102030405060708ull, [](MemoryInterface& m) { return m.WriteIfDifferent64(A, 0x0102030405060708ull); },
				3, 0, 0x0102030405060708ull},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			CountingMemory memory;
			memory.Poke64(A, c.before);
			EXPECT_TRUE(c.write(memory));
			EXPECT_EQ(memory.counts.reads[c.width], 1u);
			EXPECT_EQ(memory.counts.AllReads(), 1u);
			EXPECT_EQ(memory.counts.writes[c.width], c.writes);
			EXPECT_EQ(memory.counts.AllWrites(), c.writes);
			EXPECT_EQ(memory.Peek64(A), c.after);
		}
	}

	TEST(ConditionalWrite, InvalidAddressesAreNeverWritten)
	{
		CountingMemory memory;
		memory.MarkInvalid(0x200, 0x208);
		EXPECT_FALSE(memory.WriteIfDifferent8(0x200, 1));
		EXPECT_FALSE(memory.WriteIfDifferent16(0x1FF, 1));
		EXPECT_FALSE(memory.WriteIfDifferent32(0x204, 1));
		EXPECT_FALSE(memory.WriteIfDifferent64(0x1FC, 1));
		EXPECT_FALSE(memory.WriteIfDifferent32(CountingMemory::SIZE - 2, 1));
		EXPECT_EQ(memory.counts.AllReads(), 5u);
		EXPECT_EQ(memory.counts.AllWrites(), 0u);
	}

	TEST(ConditionalWrite, ByteRangesCompareFirstAndWriteWhole)
	{
		const std::array<std::uint8_t, 8> source = {1, 2, 3, 4, 5, 6, 7, 8};
		CountingMemory memory;
		for (std::uint32_t i = 0; i < source.size(); i++)
			memory.Poke8(0x300 + i, source[i]);
		EXPECT_TRUE(memory.WriteBytesIfDifferent(0x300, source.data(), source.size()));
		EXPECT_EQ(memory.counts.compares, 1u);
		EXPECT_EQ(memory.counts.AllWrites(), 0u);

		// One byte off: the whole range is written once.
		memory.Poke8(0x305, 0);
		EXPECT_TRUE(memory.WriteBytesIfDifferent(0x300, source.data(), source.size()));
		EXPECT_EQ(memory.counts.byte_writes, 1u);
		EXPECT_EQ(memory.Peek8(0x305), 6);

		// The compare and the write report on their own: a range past the end fails in the write.
		memory.ResetCounts();
		EXPECT_FALSE(memory.WriteBytesIfDifferent(CountingMemory::SIZE - 4, source.data(), source.size()));
		EXPECT_EQ(memory.counts.compares, 1u);
		EXPECT_EQ(memory.counts.byte_writes, 1u);
	}

	// The IOP's 64-bit read always reports invalid, so a 64-bit conditional write there does nothing.
	TEST(ConditionalWrite, IopHasNo64BitWrites)
	{
		IOPMemoryInterface iop;
		EXPECT_FALSE(iop.WriteIfDifferent64(0x1000, 0x1234));
	}
} // namespace
