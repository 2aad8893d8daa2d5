// The IOP memory map: RAM mirrors and sizes, the isolated cache, the engine's clear on RAM
// writes, the ROMs and the 0x1F000000 area, the CDVD, SPU2 and DEV9 windows by width, byte-range
// copies and comparisons, IOPMemoryInterface.

#include "core/CDVD/CdvdDrive.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/IopMemoryInterface.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/SPU2/Spu2Core.h"

#include "IopTest.h"

#include <array>
#include <cstring>
#include <optional>

namespace
{
	using namespace kvex::test;

	// Drives the IOP's address space through IopMemory and IOPMemoryInterface, then looks at where
	// each access ended up: in host memory, in a unit's own state, in the recorded neighbour calls
	// or in the recorded engine clears. The fixture resets the rig before a test and makes a
	// neighbour's answer depend on the address. RAM size and active engine are globals: the test
	// that changes the size sets it back itself, while the engine is restored at teardown.
	class IopMemoryMap : public IopTest
	{
	protected:
		// DeviceWindowsByWidth calls this again for each case. The clear record is a static that
		// outlives a test, hence the explicit clear.
		void SetUp() override
		{
			IopTest::SetUp();
			EngineClears().clear();
			// Every read answers with its address, so that a test sees which unit answered.
			IopNeighbourCalls.answer = [](const IopNeighbourCall& call) { return call.args[0] ^ 0x5a5a5a5a; };
		}
		// Without this, a test that installed IOP_CLEAR_RECORDER would leave later tests with an
		// engine whose ExecuteBlock runs nothing.
		void TearDown() override { ActiveIopCpu = &IopInterpreterProvider; }

		static std::uint8_t* Area(const MemoryLayout::Block& block) { return MemDataRegionOffsetToPtr(block.offset); }
	};

	TEST_F(IopMemoryMap, RamMirrorsWithTheRamSize)
	{
		IopMemory::Write32(0x00000000, 0x11111111);
		IopMemory::Write32(0x00200000, 0x22222222);
		// 2 MB: 0x200000 is the first word again, in every segment.
		EXPECT_EQ(IopMemory::Read32(0x00000000), 0x22222222u);
		// The segment bits drop out first: 0x80200000 is 0x200000 and 0xa0600000 is 0x600000,
		// three times 2 MB, so both come back to offset 0.
		EXPECT_EQ(IopMemory::Read32(0x80200000), 0x22222222u);
		EXPECT_EQ(IopMemory::Read32(0xa0600000), 0x22222222u);
		// The mirrors fill 8 MB and no more: one more mirror would show the first word here, but
		// the read gives 0.
		EXPECT_EQ(IopMemory::Read32(0x00800000), 0u);

		SetEERamSize(1);
		IopMemory::Reset();
		IopMemory::Write32(0x00000000, 0x11111111);
		IopMemory::Write32(0x80200000, 0x22222222);
		EXPECT_EQ(IopMemory::Read32(0xa0000000), 0x11111111u);
		EXPECT_EQ(IopMemory::Read32(0x00200000), 0x22222222u);
		EXPECT_EQ(IopMemory::Block()[0x200000], 0x22);
		SetEERamSize(0);
	}

	TEST_F(IopMemoryMap, RamWritesClearTheEngineUnlessTheCacheIsIsolated)
	{
		ActiveIopCpu = &IOP_CLEAR_RECORDER;
		IopMemory::Write8(0x80001235, 1);
		IopMemory::Write16(0xa0001236, 2);
		IopMemory::Write32(0x1f000010, 3);
		IopMemory::Write32(0x1f801070, 0);
		// Addresses arrive without segment bits and rounded down to a word: 0x80001235 and
		// 0xa0001236 both become 0x1234, and the repeat stays as its own entry. The register write
		// at 0x1f801070 reports nothing.
		const std::vector<EngineClear> expected = {{0x1234, 1}, {0x1234, 1}, {0x1f000010, 1}};
		EXPECT_EQ(EngineClears(), expected);
		// Bytes 00 01 02 00 from 0x1234 on: the 8-bit write filled byte 1, the 16-bit one bytes 2
		// and 3.
		EXPECT_EQ(IopMemory::Read32(0x1234), 0x00020100u);
		EXPECT_EQ(IopMemory::Read32(0x9f000010), 3u);

		EngineClears().clear();
		// With this bit set a RAM write stops before both the memory and the engine, while reads
		// still see the old word.
		iopRegs.cp0[IOP_COP0_STATUS] |= IOP_STATUS_ISC;
		IopMemory::Write32(0x1234, 0xffffffff);
		IopMemory::Write8(0x1234, 0xff);
		EXPECT_EQ(IopMemory::Read32(0x1234), 0x00020100u);
		EXPECT_TRUE(EngineClears().empty());
	}

	TEST_F(IopMemoryMap, RomsAreReadOnly)
	{
		// Planted through the host pointer, read back through the map: 0xbfd23454 without segment
		// bits is 0x1fd23454, which is 0x123454 past the ROM's base 0x1fc00000.
		Area(MemoryLayout::EE_BIOS_ROM)[0x123454] = 0x42;
		Area(MemoryLayout::EE_ROM1)[0x10] = 0x43;
		Area(MemoryLayout::EE_ROM2)[0x3ffffc] = 0x44;
		EXPECT_EQ(IopMemory::Read8(0xbfd23454), 0x42);
		EXPECT_EQ(IopMemory::Read8(0x1e000010), 0x43);
		EXPECT_EQ(IopMemory::Read32(0x9e7ffffc), 0x44u);

		IopMemory::Write32(0xbfd23454, 0);
		IopMemory::Write8(0x1e000010, 0);
		IopMemory::Write16(0x1e7ffffc, 0);
		EXPECT_EQ(IopMemory::Read8(0xbfd23454), 0x42);
		EXPECT_EQ(IopMemory::Read8(0x1e000010), 0x43);
		EXPECT_EQ(IopMemory::Read32(0x1e7ffffc), 0x44u);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
	}

	// 8-bit accesses of the CDVD page reach the drive's registers; wider ones reach nothing.
	TEST_F(IopMemoryMap, CdvdPageReachesTheDriveByBytes)
	{
		CdvdState.ReadyFlags = 0x4c;
		CdvdState.NParamCount = 0;
		CdvdState.NParamIndex = 0;
		EXPECT_EQ(IopMemory::Read8(0x1f402005), 0x4cu);
		IopMemory::Write8(0x1f402005, 0x81);
		EXPECT_EQ(CdvdState.NParamCount, 1);
		EXPECT_EQ(CdvdState.NParams[0], 0x81);
		EXPECT_EQ(IopMemory::Read16(0x1f402006), 0u);
		// If the halfword were split into bytes, its first byte would land on the parameter port
		// and the count would become 2.
		IopMemory::Write16(0x1f402005, 0x8182);
		EXPECT_EQ(CdvdState.NParamCount, 1);
	}

	TEST_F(IopMemoryMap, DeviceWindowsByWidth)
	{
		struct Case
		{
			std::uint32_t address;
			int width;
			// The call a read makes (it answers address ^ 0x5A5A5A5A), or none: the read gives 0.
			const char* read;
			const char* write;
		};
		// The SPU2 rows have only 8 and 32 bits because 16-bit accesses do reach that unit. The
		// last row is the first byte after the RAM mirrors.
		const Case cases[] = {
			{0x1f402006, 16, nullptr, nullptr},
			{0x1f402008, 32, nullptr, nullptr},
			{0x1f900400, 8, nullptr, nullptr},
			{0x1f900404, 32, nullptr, nullptr},
			{0x10000005, 8, "Dev9ReadRegister8", "Dev9WriteRegister8"},
			{0xb0000006, 16, "Dev9ReadRegister16", "Dev9WriteRegister16"},
			{0x10000008, 32, "Dev9ReadRegister32", "Dev9WriteRegister32"},
			{0x1a000000, 32, nullptr, nullptr},
			{0x00800000, 8, nullptr, nullptr},
		};
		for (const Case& c : cases)
		{
			SetUp();
			std::uint32_t value = 0;
			switch (c.width)
			{
				case 8: value = IopMemory::Read8(c.address); break;
				case 16: value = IopMemory::Read16(c.address); break;
				default: value = IopMemory::Read32(c.address); break;
			}
			// 32 needs its own branch, since shifting a 32-bit value by 32 is undefined. For 8 the
			// mask is 0xff, so the answer for 0x10000005, 0x4a5a5a5f, must come back as 0x5f.
			const std::uint32_t width_mask = c.width == 32 ? 0xffffffff : (1u << c.width) - 1;
			if (c.read)
			{
				ASSERT_EQ(IopNeighbourCalls.calls.size(), 1u) << std::hex << c.address;
				EXPECT_EQ(IopNeighbourCalls.calls[0], (IopNeighbourCall{c.read, {c.address, 0, 0}}));
				EXPECT_EQ(value, (c.address ^ 0x5a5a5a5a) & width_mask) << std::hex << c.address;
			}
			else
			{
				EXPECT_TRUE(IopNeighbourCalls.calls.empty()) << std::hex << c.address;
				EXPECT_EQ(value, 0u) << std::hex << c.address;
			}

			IopNeighbourCalls.calls.clear();
			switch (c.width)
			{
				case 8: IopMemory::Write8(c.address, 0x81); break;
				case 16: IopMemory::Write16(c.address, 0x8182); break;
				default: IopMemory::Write32(c.address, 0x81828384); break;
			}
			if (c.write)
			{
				// Takes the top bytes: a shift by 24 gives 0x81, by 16 gives 0x8182, the values
				// written above. Their top bit is set, so a sign-extended argument would not
				// match.
				const std::uint32_t written = 0x81828384 >> (32 - c.width);
				ASSERT_EQ(IopNeighbourCalls.calls.size(), 1u) << std::hex << c.address;
				EXPECT_EQ(IopNeighbourCalls.calls[0], (IopNeighbourCall{c.write, {c.address, written, 0}}));
			}
			else
			{
				EXPECT_TRUE(IopNeighbourCalls.calls.empty()) << std::hex << c.address;
			}
		}
	}

	TEST_F(IopMemoryMap, Spu2WindowTakesSixteenBitAccessesOnly)
	{
		// 0x402: core 1's voice 0 right volume register, in any of the address segments.
		Spu2Cores[1].voices[0].volumeRight.reg = 0;
		IopMemory::Write16(0xbf900402, 0x1234);
		EXPECT_EQ(Spu2Cores[1].voices[0].volumeRight.reg, 0x1234);
		EXPECT_EQ(IopMemory::Read16(0x1f900402), 0x1234);
		EXPECT_EQ(IopMemory::Read16(0x9f900402), 0x1234);
		// Other widths do not reach it.
		IopMemory::Write8(0x1f900402, 0x55);
		// This word covers 0x402 as well, so passing it on in halves would change the register.
		IopMemory::Write32(0x1f900400, 0x55555555);
		EXPECT_EQ(Spu2Cores[1].voices[0].volumeRight.reg, 0x1234);
		EXPECT_EQ(IopMemory::Read8(0x1f900402), 0u);
		EXPECT_EQ(IopMemory::Read32(0x1f900400), 0u);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
	}

	TEST_F(IopMemoryMap, ByteRangesStopAtTheFirstUnmappedPage)
	{
		std::vector<std::uint8_t> pattern(0x1800);
		for (std::size_t i = 0; i < pattern.size(); i++)
			pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);

		// RAM's window ends at 0x800000: the chunks before it are copied, then the copy fails.
		std::vector<std::uint8_t> out(pattern.size(), 0xee);
		// 0x7ff800 lies in the fourth mirror, at RAM offset 0x1ff800, with 0x800 bytes left before
		// the window ends. The 0xee fill shows what the copy left alone.
		std::memcpy(IopMemory::Block() + 0x1ff800, pattern.data(), 0x800);
		EXPECT_FALSE(IopMemory::CopyFromMemory(0x7ff800, out.data(), static_cast<std::uint32_t>(out.size())));
		EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 0x800, out.begin()));
		EXPECT_TRUE(std::all_of(out.begin() + 0x800, out.end(), [](std::uint8_t b) { return b == 0xee; }));

		EXPECT_FALSE(IopMemory::CopyToMemory(0x807ff800, pattern.data(), static_cast<std::uint32_t>(pattern.size())));
		EXPECT_EQ(std::memcmp(IopMemory::Block() + 0x1ff800, pattern.data(), 0x800), 0);

		// Within RAM, across page boundaries, both ways.
		EXPECT_TRUE(IopMemory::CopyToMemory(0x8000fc00, pattern.data(), static_cast<std::uint32_t>(pattern.size())));
		EXPECT_TRUE(IopMemory::CopyFromMemory(0xa000fc00, out.data(), static_cast<std::uint32_t>(out.size())));
		EXPECT_EQ(out, pattern);
		EXPECT_EQ(IopMemory::CompareBytes(0xfc00, pattern.data(), static_cast<std::uint32_t>(pattern.size())), 0);
		std::vector<std::uint8_t> changed = pattern;
		changed[0x1400] = static_cast<std::uint8_t>(pattern[0x1400] + 1);
		// The sign follows the caller's buffer against RAM: RAM holds 1 at that offset and the
		// buffer 2, which gives a positive result.
		EXPECT_GT(IopMemory::CompareBytes(0xfc00, changed.data(), static_cast<std::uint32_t>(changed.size())), 0);
		// Equal up to the end of the window: the unmapped page after it decides.
		std::array<std::uint8_t, 0x20> tail = {};
		// Copies the last 16 bytes of RAM, so the first half is equal and cannot decide the
		// result.
		std::memcpy(tail.data(), IopMemory::Block() + 0x1ffff0, 0x10);
		EXPECT_EQ(IopMemory::CompareBytes(0x7ffff0, tail.data(), 0x20), -1);

		// The ROM takes no bytes: the copy fails and nothing changes.
		std::uint8_t* const rom = Area(MemoryLayout::EE_BIOS_ROM);
		const std::vector<std::uint8_t> rom_before(rom, rom + 0x2000);
		EXPECT_FALSE(IopMemory::CopyToMemory(0xbfc00000, pattern.data(), 0x1800));
		EXPECT_TRUE(std::equal(rom_before.begin(), rom_before.end(), rom));
		// Byte ranges reach no device.
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
	}

	TEST_F(IopMemoryMap, ReadStringStopsAtZeroOrTheLimit)
	{
		const char text[] = "loadcore";
		// sizeof counts the terminating zero, which ends the first read after 8 characters
		// although 64 are allowed. A limit of 4 cuts the string.
		ASSERT_TRUE(IopMemory::CopyToMemory(0x4000, text, sizeof(text)));
		EXPECT_EQ(IopMemory::ReadString(0x80004000, 64), "loadcore");
		EXPECT_EQ(IopMemory::ReadString(0x80004000, 4), "load");
		EXPECT_EQ(IopMemory::ReadString(0x80004000, 0), "");
	}

	TEST_F(IopMemoryMap, MemoryInterfaceServesUpTo32Bits)
	{
		IOPMemoryInterface memory;
		bool valid = false;
		EXPECT_TRUE(memory.Write32(0x100, 0x11223344));
		EXPECT_EQ(memory.Read32(0x80000100, &valid), 0x11223344u);
		EXPECT_TRUE(valid);
		// Little-endian: the bytes from 0x100 on are 44 33 22 11, so 0x102 holds 0x1122. The
		// narrow writes below make them 44 55 77 66.
		EXPECT_EQ(memory.Read16(0x102, &valid), 0x1122u);
		EXPECT_EQ(memory.Read8(0x101), 0x33u);
		EXPECT_TRUE(memory.Write8(0x101, 0x55));
		EXPECT_TRUE(memory.Write16(0x102, 0x6677));
		EXPECT_EQ(IopMemory::Read32(0x100), 0x66775544u);

		valid = true;
		EXPECT_EQ(memory.Read64(0x100, &valid), 0u);
		EXPECT_FALSE(valid);
		valid = true;
		const __m128i quad = memory.Read128(0x100, &valid);
		EXPECT_FALSE(valid);
		// The comparison turns a zero byte into 0xff and the mask takes one bit per byte, so
		// 0xffff means sixteen zero bytes.
		EXPECT_EQ(_mm_movemask_epi8(_mm_cmpeq_epi8(quad, _mm_setzero_si128())), 0xffff);
		EXPECT_FALSE(memory.Write64(0x100, ~0ull));
		EXPECT_FALSE(memory.Write128(0x100, _mm_set1_epi32(-1)));
		EXPECT_EQ(IopMemory::Read32(0x100), 0x66775544u);

		const std::array<std::uint8_t, 4> bytes = {1, 2, 3, 4};
		EXPECT_TRUE(memory.WriteBytes(0x200, bytes.data(), 4));
		std::array<std::uint8_t, 4> back = {};
		EXPECT_TRUE(memory.ReadBytes(0x200, back.data(), 4));
		EXPECT_EQ(back, bytes);
		EXPECT_TRUE(memory.CompareBytes(0x200, bytes.data(), 4));
		back[3] = 9;
		EXPECT_FALSE(memory.CompareBytes(0x200, back.data(), 4));
		EXPECT_FALSE(memory.CompareBytes(0x7ffffe, bytes.data(), 4));
		EXPECT_FALSE(memory.WriteBytes(0xbfc00000, bytes.data(), 4));
	}
} // namespace
