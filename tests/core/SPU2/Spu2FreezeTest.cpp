// The "SPU2" save-state section: its size, a round trip in the middle of auto-DMA with reverb
// running, and sections that are refused with the running state kept.

#include "Spu2TestFixture.h"

#include "core/IOP/IopMemory.h"
#include "core/SPU2/Spu2Freeze.h"

#include "AdpcmBuilder.h"
#include "FdCapture.h"

#include <functional>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	using Spu2Freeze = Spu2Test;

	// Voices on samples of their own, reverb on both cores, auto-DMA on core 0 fed from IOP RAM.
	void BusySpu2()
	{
		// Voices alternate between the cores but keep their own index: v = 3 plays as voice 3 of
		// core 1, its registers at offset 0x430 and its sample at 0x13000. The samples are 0x1000
		// apart, so they don't overlap.
		for (std::uint32_t v = 0; v < 6; v++)
		{
			const std::uint32_t start = 0x10000 + v * 0x1000;
			AdpcmBuilder::Encode(start, AdpcmBuilder::Sine(28 * 20, 3.0 + v, 9000.0), AdpcmBuilder::LoopEnd | AdpcmBuilder::Repeat);
			const std::uint32_t core = v & 1;
			const std::uint32_t o = core * 0x400 + v * 16;
			Spu2WriteRegister16(0x1F900000 + o + 0, 0x3000);
			Spu2WriteRegister16(0x1F900000 + o + 2, 0x2000);
			Spu2WriteRegister16(0x1F900000 + o + 4, static_cast<std::uint16_t>(0x0C00 + v * 0x200));
			Spu2WriteRegister16(0x1F900000 + o + 6, 0x000F);
			const std::uint32_t a = core * 0x400 + 0x1C0 + v * 12;
			Spu2WriteRegister16(0x1F900000 + a + 0, static_cast<std::uint16_t>(start >> 16));
			Spu2WriteRegister16(0x1F900000 + a + 2, static_cast<std::uint16_t>(start));
			// Set straight in the core's pending mask, after the voice's volume, pitch, envelope
			// and start address are in place.
			Spu2Cores[core].pendingKeyOn |= 1u << v;
		}
		for (std::uint32_t c = 0; c < 2; c++)
		{
			const std::uint32_t b = c * 0x400;
			Spu2WriteRegister16(0x1F900000 + b + 0x19A, 0x00C0);
			// Core 0 gets 0x60000 and core 1 gets 0x80000. The low half of both is zero, hence the
			// plain 0 written to 0x2E2.
			const std::uint32_t area = 0x60000 + c * 0x20000;
			Spu2WriteRegister16(0x1F900000 + b + 0x2E0, static_cast<std::uint16_t>(area >> 16));
			Spu2WriteRegister16(0x1F900000 + b + 0x2E2, 0);
			// Only the second halfword of each register pair is written. The values run from 0x80
			// to 0x2BE5, well inside the 0x10000-long area.
			for (std::uint32_t r = 0; r < 22; r++)
				Spu2WriteRegister16(0x1F900000 + b + 0x2E6 + r * 4, static_cast<std::uint16_t>(0x80 + r * 0x211));
			Spu2WriteRegister16(0x1F900000 + b + 0x33C, static_cast<std::uint16_t>((area + 0xFFFF) >> 16));
			const std::uint32_t s = 0x760 + 0x28 * c;
			Spu2WriteRegister16(0x1F900000 + s + 0, 0x3FFF);
			Spu2WriteRegister16(0x1F900000 + s + 2, 0x3FFF);
			Spu2WriteRegister16(0x1F900000 + s + 4, 0x3000);
			Spu2WriteRegister16(0x1F900000 + s + 6, 0x3000);
			// Ten registers, 0x774 to 0x786 for core 0. The last one sits just below core 1's
			// block at 0x788.
			for (std::uint32_t r = 0; r < 10; r++)
				Spu2WriteRegister16(0x1F900000 + s + 0x14 + r * 2, 0x3000);
		}
		std::uint16_t* ram = reinterpret_cast<std::uint16_t*>(IopMemory::Block());
		for (std::uint32_t i = 0; i < 0x8000; i++)
			ram[0x30000 / 2 + i] = static_cast<std::uint16_t>((i * 37) & 0x3FFF);
		Spu2WriteRegister16(0x1F9001B0, 1);
		// Target half 0 lets the write below copy its first data at once. The 0x8000 halfwords
		// make 64 fills of 512 (256 left, 256 right), enough for 16384 samples, so the transfer
		// outlasts the 13000 samples of the round trip.
		Spu2Cores[0].autoDmaTargetHalf = 0;
		Spu2Core0DmaWrite(ram + 0x30000 / 2, 0x8000);
	}

	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> data(Spu2FreezeSize);
		Spu2FreezeRecord record = {Spu2FreezeSize, data.data()};
		EXPECT_EQ(Spu2FreezeCallback(1, record), 0);
		return data;
	}

	// A refused section also returns 0; -1 is for a null buffer. Tests must look at the warning
	// and the live state to tell whether the load took place.
	std::int32_t Load(std::vector<std::uint8_t>& data)
	{
		Spu2FreezeRecord record = {static_cast<std::int32_t>(data.size()), data.data()};
		return Spu2FreezeCallback(0, record);
	}

	// A raw copy of cores and sound RAM, host pointers included, so it can only be compared with
	// another copy from the same process.
	std::vector<std::uint8_t> LiveBytes()
	{
		std::vector<std::uint8_t> out(sizeof(Spu2Cores) + sizeof(Spu2SoundRam));
		std::memcpy(out.data(), Spu2Cores, sizeof(Spu2Cores));
		std::memcpy(out.data() + sizeof(Spu2Cores), Spu2SoundRam, sizeof(Spu2SoundRam));
		return out;
	}

	// Byte offsets into the saved section. They are tied to its layout and must move with it.
	constexpr std::size_t OffVersion = 0x210004;
	constexpr std::size_t OffCores = 0x210008;
	constexpr std::size_t OffOutputPosition = 0x213f96;
	constexpr std::size_t OffPlayMode = 0x213fa8;
} // namespace

TEST_F(Spu2Freeze, SizeAndNullBuffer)
{
	// The size query needs no buffer: it fills in the record's size, which the two null-pointer
	// calls below then carry.
	Spu2FreezeRecord record = {0, nullptr};
	EXPECT_EQ(Spu2FreezeCallback(2, record), 0);
	EXPECT_EQ(record.size, 2178992);
	FdCapture out(STDOUT_FILENO);
	EXPECT_EQ(Spu2FreezeCallback(1, record), -1);
	EXPECT_EQ(Spu2FreezeCallback(0, record), -1);
	EXPECT_EQ(out.finish(), "SPU2 savestate null pointer!\nSPU2 savestate null pointer!\n");
}

TEST_F(Spu2Freeze, ALoadedStatePlaysOnAsTheUninterruptedRun)
{
	BusySpu2();
	Produce(3000);
	ASSERT_EQ(Spu2Cores[0].autoDmaInProgress, 1);
	std::vector<std::uint8_t> saved = Save();
	m_out.clear();
	Produce(10000);
	const std::vector<Spu2StereoSample> uninterrupted = m_out;
	// OR-ing the left samples gives nonzero as soon as one of them is, so two silent runs can't
	// pass as equal.
	std::int32_t energy = 0;
	for (const Spu2StereoSample& s : uninterrupted)
		energy |= s.left;
	EXPECT_NE(energy, 0);

	ASSERT_EQ(Load(saved), 0);
	m_out.clear();
	Produce(10000);
	EXPECT_EQ(m_out, uninterrupted);
}

TEST_F(Spu2Freeze, RefusedSectionsWarnAndKeepTheRunningState)
{
	BusySpu2();
	Produce(100);
	const std::vector<std::uint8_t> good = Save();
	// Moves the live state past the saved one, so a load that wrongly went through would show up
	// in the comparison with the live bytes.
	Produce(50);
	const std::vector<std::uint8_t> live = LiveBytes();

	struct Case
	{
		const char* name;
		std::function<void(std::vector<std::uint8_t>&)> damage;
		const char* line;
	};
	const char* corrupted = "\tThe savestate you are trying to load is incorrect or corrupted.\n";
	auto core0 = [](std::vector<std::uint8_t>& d) { return reinterpret_cast<Spu2Core*>(d.data() + OffCores); };
	// Each case breaks one thing in an otherwise good section. The output position case sets only
	// the high byte, which gives at least 512 whatever the low byte holds.
	const Case cases[] = {
		{"wrong magic", [](std::vector<std::uint8_t>& d) { d[0] ^= 1; }, corrupted},
		{"version 13", [](std::vector<std::uint8_t>& d) { d[OffVersion] = 13; }, "\tSavestate version is from an older version of OLVIX.\n"},
		{"DMA offset outside IOP RAM",
			[&](std::vector<std::uint8_t>& d) {
				// The section holds DMA pointers as offsets into IOP RAM, and this one lies far
				// beyond its 2 MB.
				const std::uint64_t offset = 0x7FFFFFF0;
				std::memcpy(&core0(d)->dmaWritePointer, &offset, 8);
			},
			corrupted},
		{"read size beyond IOP RAM",
			[&](std::vector<std::uint8_t>& d) {
				// The offset itself is inside IOP RAM but leaves 16 bytes, or 8 halfwords, where
				// the read size asks for 64.
				const std::uint64_t offset = 0x1FFFF0;
				std::memcpy(&core0(d)->dmaReadPointer, &offset, 8);
				core0(d)->dmaIsRead = 1;
				core0(d)->readSize = 64;
			},
			corrupted},
		{"next address on a header", [&](std::vector<std::uint8_t>& d) { core0(d)->voices[3].nextAddress = 0x10008; }, corrupted},
		{"envelope phase 5", [&](std::vector<std::uint8_t>& d) { core0(d)->voices[0].envelope.phase = 5; }, corrupted},
		{"reverb position 64", [&](std::vector<std::uint8_t>& d) { core0(d)->reverbPosition = 64; }, corrupted},
		{"output position 512", [](std::vector<std::uint8_t>& d) { d[OffOutputPosition + 1] = 2; }, corrupted},
		{"play mode 3", [](std::vector<std::uint8_t>& d) { d[OffPlayMode] = 3; }, corrupted},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A fresh copy each time, so that damage doesn't add up from case to case.
		std::vector<std::uint8_t> damaged = good;
		c.damage(damaged);
		// Marks the block at voice 0's sample start as decoded (0x10000 / 8 = entry 0x2000), so
		// that the clearing can be seen.
		Spu2AdpcmCache[0x10000 >> 3].valid = 1;
		FdCapture err(STDERR_FILENO);
		EXPECT_EQ(Load(damaged), 0);
		EXPECT_EQ(err.finish(), std::string("\n*** SPU2 Warning:\n") + c.line +
									"\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n\tand then "
									"continue from there.\n\n");
		EXPECT_TRUE(LiveBytes() == live);
		// The decoded-block cache is cleared all the same.
		EXPECT_EQ(Spu2AdpcmCache[0x10000 >> 3].valid, 0);
	}
	// The undamaged section loads.
	std::vector<std::uint8_t> copy = good;
	FdCapture err(STDERR_FILENO);
	EXPECT_EQ(Load(copy), 0);
	EXPECT_EQ(err.finish(), "");
	// The good section is 50 samples older than the live bytes, so a difference shows that it was
	// really loaded.
	EXPECT_FALSE(LiveBytes() == live);
}
