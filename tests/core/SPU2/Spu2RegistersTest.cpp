// The register map: the pointer table's rows read back through their offsets, the write handlers
// and their edge cases, the control register, the data port, the PS1 mapping of core 0 and the core
// reset.

#include "Spu2TestFixture.h"

#include "LogCapture.h"

#include <functional>

using namespace kvex::test;

namespace
{
	using Spu2Registers = Spu2Test;

	// One register under test. The field is looked up through a callable, run only while the table
	// is walked, and yields the address of the halfword that the offset must resolve to.
	struct Row
	{
		const char* name;
		std::uint32_t offset;
		std::function<std::uint16_t*()> field;
	};

	// These views rely on a little-endian host: the first halfword of a 32-bit field is its low
	// half. For 0x00051230, LowOf points at 0x1230 and HighOf at 0x0005.
	std::uint16_t* LowOf(std::uint32_t& v) { return reinterpret_cast<std::uint16_t*>(&v); }
	std::uint16_t* HighOf(std::uint32_t& v) { return reinterpret_cast<std::uint16_t*>(&v) + 1; }
	// A store through this view replaces the low 16 bits of a signed field and leaves its upper
	// half as it was, so no sign extension happens here.
	std::uint16_t* LowOf(std::int32_t& v) { return reinterpret_cast<std::uint16_t*>(&v); }
	// The pointer table deals in unsigned halfwords, so signed 16-bit fields need a cast before
	// their addresses can be compared with it.
	std::uint16_t* Of(std::int16_t& v) { return reinterpret_cast<std::uint16_t*>(&v); }
} // namespace

// Collects rows for both cores and then checks each in two ways: the offset must resolve to the
// exact address of the field, and a value stored straight into the field must come back from a
// register read. Values are never written through the registers, because several write handlers
// align, ignore or clear what they are given and would spoil the round trip.
TEST_F(Spu2Registers, EveryTemplateRowReadsBackThroughItsOffset)
{
	std::vector<Row> rows;
	for (std::uint32_t c = 0; c < 2; c++)
	{
		Spu2Core& k = Spu2Cores[c];
		const std::uint32_t b = c * 0x400;
		// The first voice, one in the middle and the last voice: a wrong stride shows at 7 and 23
		// even where voice 0 happens to match.
		for (std::uint32_t v : {0u, 7u, 23u})
		{
			Spu2Voice& voice = k.voices[v];
			// Voice parameters take 16 bytes each, so voice 23 of core 1 starts at 0x400 + 0x170 =
			// 0x570.
			const std::uint32_t o = b + v * 16;
			// The closures hold references to the voice and the core, not to loop counters; both
			// live in the global core array and stay valid when the rows are walked after the
			// loop.
			rows.push_back({"volume left", o, [&voice] { return &voice.volumeLeft.reg; }});
			rows.push_back({"volume right", o + 2, [&voice] { return &voice.volumeRight.reg; }});
			rows.push_back({"pitch", o + 4, [&voice] { return &voice.pitch; }});
			rows.push_back({"envelope 1", o + 6, [&voice] { return &voice.envelope.reg1; }});
			rows.push_back({"envelope 2", o + 8, [&voice] { return &voice.envelope.reg2; }});
			rows.push_back({"envelope level", o + 0xA, [&voice] { return LowOf(voice.envelope.level); }});
			rows.push_back({"volume left level", o + 0xC, [&voice] { return LowOf(voice.volumeLeft.level); }});
			rows.push_back({"volume right level", o + 0xE, [&voice] { return LowOf(voice.volumeRight.level); }});
			// Voice addresses form a second block of 12 bytes a voice: voice 7 of core 0 starts at
			// 0x1C0 + 0x54 = 0x214. Here the high half sits at the lower offset, the reverse of
			// the voice masks from 0x180 on.
			const std::uint32_t a = b + 0x1C0 + v * 12;
			rows.push_back({"start high", a, [&voice] { return HighOf(voice.startAddress); }});
			rows.push_back({"start low", a + 2, [&voice] { return LowOf(voice.startAddress); }});
			rows.push_back({"loop high", a + 4, [&voice] { return HighOf(voice.loopAddress); }});
			rows.push_back({"loop low", a + 6, [&voice] { return LowOf(voice.loopAddress); }});
			rows.push_back({"next high", a + 8, [&voice] { return HighOf(voice.nextAddress); }});
			rows.push_back({"next low", a + 0xA, [&voice] { return LowOf(voice.nextAddress); }});
		}
		rows.push_back({"pitch modulation low", b + 0x180, [&k] { return LowOf(k.pitchModulationReg); }});
		rows.push_back({"pitch modulation high", b + 0x182, [&k] { return HighOf(k.pitchModulationReg); }});
		rows.push_back({"noise low", b + 0x184, [&k] { return LowOf(k.noiseEnableReg); }});
		rows.push_back({"noise high", b + 0x186, [&k] { return HighOf(k.noiseEnableReg); }});
		rows.push_back({"dry left low", b + 0x188, [&k] { return LowOf(k.dryLeftReg); }});
		rows.push_back({"dry left high", b + 0x18A, [&k] { return HighOf(k.dryLeftReg); }});
		rows.push_back({"wet left low", b + 0x18C, [&k] { return LowOf(k.wetLeftReg); }});
		rows.push_back({"wet left high", b + 0x18E, [&k] { return HighOf(k.wetLeftReg); }});
		rows.push_back({"dry right low", b + 0x190, [&k] { return LowOf(k.dryRightReg); }});
		rows.push_back({"dry right high", b + 0x192, [&k] { return HighOf(k.dryRightReg); }});
		rows.push_back({"wet right low", b + 0x194, [&k] { return LowOf(k.wetRightReg); }});
		rows.push_back({"wet right high", b + 0x196, [&k] { return HighOf(k.wetRightReg); }});
		rows.push_back({"core mix", b + 0x198, [&k] { return &k.coreMixReg; }});
		rows.push_back({"control", b + 0x19A, [&k] { return &k.control; }});
		rows.push_back({"irq high", b + 0x19C, [&k] { return HighOf(k.irqAddress); }});
		rows.push_back({"irq low", b + 0x19E, [&k] { return LowOf(k.irqAddress); }});
		rows.push_back({"key on low", b + 0x1A0, [&k] { return LowOf(k.pendingKeyOn); }});
		rows.push_back({"key on high", b + 0x1A2, [&k] { return HighOf(k.pendingKeyOn); }});
		rows.push_back({"key off low", b + 0x1A4, [&k] { return LowOf(k.pendingKeyOff); }});
		rows.push_back({"key off high", b + 0x1A6, [&k] { return HighOf(k.pendingKeyOff); }});
		rows.push_back({"transfer high", b + 0x1A8, [&k] { return HighOf(k.transferAddress); }});
		rows.push_back({"transfer low", b + 0x1AA, [&k] { return LowOf(k.transferAddress); }});
		rows.push_back({"auto dma", b + 0x1B0, [&k] { return &k.autoDmaControl; }});
		rows.push_back({"effects start high", b + 0x2E0, [&k] { return HighOf(k.effectsStart); }});
		rows.push_back({"effects start low", b + 0x2E2, [&k] { return LowOf(k.effectsStart); }});
		rows.push_back({"apf1 size high", b + 0x2E4, [&k] { return HighOf(k.reverb.apf1Size); }});
		rows.push_back({"same dst right low", b + 0x2F2, [&k] { return LowOf(k.reverb.sameDestination[1]); }});
		rows.push_back({"diff src left high", b + 0x324, [&k] { return HighOf(k.reverb.diffSource[0]); }});
		rows.push_back({"apf2 dst right low", b + 0x33A, [&k] { return LowOf(k.reverb.apf2Destination[1]); }});
		rows.push_back({"effects end high", b + 0x33C, [&k] { return HighOf(k.effectsEnd); }});
		rows.push_back({"effects end low", b + 0x33E, [&k] { return LowOf(k.effectsEnd); }});
		rows.push_back({"end flags low", b + 0x340, [&k] { return LowOf(k.endFlags); }});
		rows.push_back({"end flags high", b + 0x342, [&k] { return HighOf(k.endFlags); }});
		rows.push_back({"status", b + 0x344, [&k] { return &k.status; }});
		// The volume blocks of the two cores lie 0x28 apart, not 0x400: core 0 starts at 0x760 and
		// core 1 at 0x788.
		const std::uint32_t s = 0x760 + 0x28 * c;
		rows.push_back({"master left", s, [&k] { return &k.masterVolumeLeft.reg; }});
		rows.push_back({"master right", s + 2, [&k] { return &k.masterVolumeRight.reg; }});
		rows.push_back({"effect left", s + 4, [&k] { return LowOf(k.effectVolume[0]); }});
		rows.push_back({"effect right", s + 6, [&k] { return LowOf(k.effectVolume[1]); }});
		rows.push_back({"external left", s + 8, [&k] { return LowOf(k.externalVolume[0]); }});
		rows.push_back({"external right", s + 0xA, [&k] { return LowOf(k.externalVolume[1]); }});
		rows.push_back({"input left", s + 0xC, [&k] { return LowOf(k.inputVolume[0]); }});
		rows.push_back({"input right", s + 0xE, [&k] { return LowOf(k.inputVolume[1]); }});
		rows.push_back({"master level left", s + 0x10, [&k] { return LowOf(k.masterVolumeLeft.level); }});
		rows.push_back({"master level right", s + 0x12, [&k] { return LowOf(k.masterVolumeRight.level); }});
		rows.push_back({"iir", s + 0x14, [&k] { return Of(k.reverb.iirVolume); }});
		rows.push_back({"comb 1", s + 0x16, [&k] { return Of(k.reverb.combVolume[0]); }});
		rows.push_back({"comb 4", s + 0x1C, [&k] { return Of(k.reverb.combVolume[3]); }});
		rows.push_back({"wall", s + 0x1E, [&k] { return Of(k.reverb.wallVolume); }});
		rows.push_back({"apf 1", s + 0x20, [&k] { return Of(k.reverb.apf1Volume); }});
		rows.push_back({"apf 2", s + 0x22, [&k] { return Of(k.reverb.apf2Volume); }});
		rows.push_back({"reverb input left", s + 0x24, [&k] { return Of(k.reverb.inputVolume[0]); }});
		rows.push_back({"reverb input right", s + 0x26, [&k] { return Of(k.reverb.inputVolume[1]); }});
	}
	// The index is captured by value because the closure runs after the loop has ended. The seven
	// words cover 0x7C0 to 0x7CC, which is why 0x7CE appears among the image offsets below.
	for (std::uint32_t i = 0; i < 7; i++)
		rows.push_back({"spdif", 0x7C0 + i * 2, [i] { return &Spu2Spdif[i]; }});
	// Offsets without a field of their own are register-image words.
	for (std::uint32_t o : {0x1AEu, 0x1B2u, 0x346u, 0x3FEu, 0x7B0u, 0x7CEu, 0x7FEu})
		rows.push_back({"image", o, [o] { return &Spu2RegisterImage[o / 2]; }});

	// The seed itself is not stored. The first row gets 0x1357 * 31 + 7 cut to 16 bits, which is
	// 0x5790, and each later row steps on from there, so a read that lands on a neighbouring row's
	// field does not simply find the same constant.
	std::uint16_t value = 0x1357;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(testing::Message() << row.name << " at 0x" << std::hex << row.offset);
		// Comparing addresses catches a row that points at the wrong field, which a value check
		// alone could miss if the read used the same wrong pointer.
		EXPECT_EQ(Spu2RegisterPointer(row.offset), row.field());
		value = static_cast<std::uint16_t>(value * 31 + 7);
		*row.field() = value;
		EXPECT_EQ(Read(row.offset), value);
	}
}

// Walks the handlers whose stored result differs from the value written. The steps share one set
// of cores and some build on earlier ones, such as the two halves of a start address, so their
// order matters.
TEST_F(Spu2Registers, WriteHandlerEdgeCases)
{
	Spu2Voice& v0 = Spu2Cores[0].voices[0];
	// The left volume-level register changes nothing and reads the level.
	v0.volumeLeft.level = 0x1234;
	Write(0x00C, 0x7777);
	EXPECT_EQ(v0.volumeLeft.level, 0x1234);
	EXPECT_EQ(Read(0x00C), 0x1234);

	// A mix half written with the value it holds touches no gate.
	Spu2Cores[0].voiceGates[3].dryLeft = 0;
	// The gate was zeroed by hand although bit 3 of the register is set. If the handler rebuilt
	// the gates here, voice 3 would turn back to -1.
	Write(0x188, 0xFFFF);
	EXPECT_EQ(Spu2Cores[0].voiceGates[3].dryLeft, 0);
	// 0xFFF7 differs from the held value in bit 3 alone, so now the gates are rebuilt: voice 3 is
	// shut and voice 2 is open. A gate is either 0 or -1, which has every bit set.
	Write(0x188, 0xFFF7);
	EXPECT_EQ(Spu2Cores[0].voiceGates[3].dryLeft, 0);
	EXPECT_EQ(Spu2Cores[0].voiceGates[2].dryLeft, -1);
	// In a high half, bit n stands for voice 16 + n. With only bit 7 set, voice 23 opens and voice
	// 16 shuts.
	Write(0x18A, 0x0080); // high word bit 7: voice 23
	EXPECT_EQ(Spu2Cores[0].voiceGates[23].dryLeft, -1);
	EXPECT_EQ(Spu2Cores[0].voiceGates[16].dryLeft, 0);

	// Core-mix bits 0-3 leave core 0's external gates shut; core 1 opens them.
	Write(0x198, 0xF);
	EXPECT_EQ(Spu2Cores[0].dryGate.externalLeft, 0);
	EXPECT_EQ(Spu2Cores[0].wetGate.externalRight, 0);
	// 0xF has no bit above bit 3 set, so the gates for the core's own voices shut as well.
	EXPECT_EQ(Spu2Cores[0].dryGate.voicesLeft, 0);
	WriteCore(1, 0x198, 0xF);
	EXPECT_EQ(Spu2Cores[1].dryGate.externalLeft, -1);
	EXPECT_EQ(Spu2Cores[1].dryGate.externalRight, -1);
	EXPECT_EQ(Spu2Cores[1].wetGate.externalLeft, -1);
	EXPECT_EQ(Spu2Cores[1].wetGate.inputLeft, 0);

	// Either end-flag half is cleared whatever the value.
	Spu2Cores[0].endFlags = 0xFFFFFF;
	// Only the half that is addressed is cleared: 0xFFFFFF becomes 0xFF0000, and the next write
	// takes the remaining voices 16 to 23.
	Write(0x340, 0x1234);
	EXPECT_EQ(Spu2Cores[0].endFlags, 0xFF0000u);
	Write(0x342, 0);
	EXPECT_EQ(Spu2Cores[0].endFlags, 0u);

	// Start addresses are block-aligned; the high half carries bits 16-19.
	Write(0x1C2, 0x1237);
	// A block is 8 words, so the low three bits are dropped: 0x1237 becomes 0x1230.
	EXPECT_EQ(v0.startAddress, 0x1230u);
	Write(0x1C0, 0x00F5);
	// Only the low four bits of 0x00F5 count, giving 5 in bits 16-19, and the low half written
	// before is kept.
	EXPECT_EQ(v0.startAddress, 0x51230u);
	// The next address lands past the header; the loop address marks a custom loop.
	Write(0x1CA, 0x4444);
	// 0x4444 is first aligned to 0x4440, then moved one word on, past the block header.
	EXPECT_EQ(v0.nextAddress, 0x4441u);
	v0.customLoop = 0;
	// The flag was zeroed first, so that the 1 seen below can come only from this write.
	Write(0x1C6, 0x2000);
	EXPECT_EQ(v0.loopAddress, 0x2000u);
	EXPECT_EQ(v0.customLoop, 1);

	// Pitch modulation starts at voice 1; noise at voice 0.
	Write(0x180, 0xFFFF);
	// A voice is modulated by the one before it, and voice 0 has none, so bit 0 has no effect even
	// though it was written as 1.
	EXPECT_EQ(v0.pitchModulation, 0);
	EXPECT_EQ(Spu2Cores[0].voices[1].pitchModulation, 1);
	Write(0x184, 0x0001);
	EXPECT_EQ(v0.noise, 1);
	Write(0x186, 0x0080);
	EXPECT_EQ(Spu2Cores[0].voices[23].noise, 1);

	// Shared volumes are sign-extended; the master levels ignore writes.
	Write(0x764, 0x8000);
	// The register is 16 bits wide but the field is 32, so 0x8000 must arrive as -32768 and not as
	// 32768.
	EXPECT_EQ(Spu2Cores[0].effectVolume[0], -32768);
	Write(0x788 + 0xA, 0xFFFF);
	EXPECT_EQ(Spu2Cores[1].externalVolume[1], -1);
	Spu2Cores[0].masterVolumeLeft.level = 5;
	// 0x770 is the left master level of core 0, a read-only view. A new level comes from writing
	// the volume register at 0x760, as the next step does.
	Write(0x770, 0x4000);
	EXPECT_EQ(Spu2Cores[0].masterVolumeLeft.level, 5);
	// A fixed volume is twice the register.
	Write(0x760, 0x2000);
	EXPECT_EQ(Spu2Cores[0].masterVolumeLeft.level, 0x4000);

	// The effects end's low half is ignored.
	Write(0x33E, 0x1234);
	// 0xEFFFF is core 0's end address after a reset; its low half stays 0xFFFF instead of taking
	// 0x1234.
	EXPECT_EQ(Spu2Cores[0].effectsEnd, 0xEFFFFu);

	// A write at 0x800 reaches voice 0's left volume; a read there sees the image.
	Spu2RegisterImage[0x800 / 2] = 0xBEEF;
	// Writes and reads differ past the register range: the write wraps round to offset 0, while
	// the read takes the image word, preset here to a marker so that the two can be told apart.
	Write(0x800, 0x1000);
	EXPECT_EQ(v0.volumeLeft.reg, 0x1000);
	EXPECT_EQ(Read(0x800), 0xBEEF);
	// Address bit 0 is ignored.
	Write(0x005, 0x0400);
	EXPECT_EQ(v0.pitch, 0x0400);
}

// Checks how the play mode is derived from the output word at 0x7C0 and the mode word at 0x7C6.
TEST_F(Spu2Registers, PlayModeFromTheSpdifRegisters)
{
	struct Case
	{
		std::uint16_t output, mode;
		std::int32_t play;
	};
	// Bit 2 of the output word gives 8 and wins over bit 8, as 0x0104 shows. Bit 8 gives 2 when
	// the mode word is 2 and 4 when it is 0. Bit 5 alone gives 1, and no output bit gives 0
	// whatever the mode.
	for (const Case c : {Case{0x0004, 0, 8}, Case{0x0104, 2, 8}, Case{0x0100, 2, 2}, Case{0x0100, 0, 4},
			 Case{0x0020, 0, 1}, Case{0x0000, 2, 0}})
	{
		// The mode goes in first, so that the output write after it derives the play mode from
		// both new values and not from the previous case's mode.
		Write(0x7C6, c.mode);
		Write(0x7C0, c.output);
		EXPECT_EQ(Spu2PlayMode, c.play) << std::hex << c.output << " " << c.mode;
	}
	// The reserved words do not recompute it.
	Write(0x7C0, 0x0004);
	// 99 is not a value the derivation gives. The output word still holds 0x0004, so a
	// recomputation would show up as 8.
	Spu2PlayMode = 99;
	Write(0x7C4, 0);
	EXPECT_EQ(Spu2PlayMode, 99);
}

TEST_F(Spu2Registers, ControlRegisterRules)
{
	Spu2Core& c0 = Spu2Cores[0];
	c0.status = 0;
	c0.mute = 1;
	c0.transferAddress = 0x3333;
	// The value is 0x3FEF. Bits 1-3 give dmaBits 7, bits 4-5 give dmaMode 2, bits 6 and 7 enable
	// the interrupt and the effects, and bits 8-13 give noise clock 0x3F.
	Write(0x19A, 0x3F00 | 0xC0 | 0x20 | 0x0E | 1);
	EXPECT_EQ(c0.controlBit0, 1);
	EXPECT_EQ(c0.dmaBits, 7);
	EXPECT_EQ(c0.dmaMode, 2);
	EXPECT_EQ(c0.irqEnable, 1);
	EXPECT_EQ(c0.effectsEnable, 1);
	EXPECT_EQ(c0.noiseClock, 0x3F);
	// The mute flag was set by hand and falls with any control write, whatever the bits.
	EXPECT_EQ(c0.mute, 0);
	// A control write also copies the transfer address into the active one, which is where the
	// transfer starts from.
	EXPECT_EQ(c0.activeTransferAddress, 0x3333u);
	// DMA mode turning on sets status bit 7.
	EXPECT_EQ(c0.status & 0x80, 0x80);
	// Turning it off clears the bit unless the DMA is busy (bit 10).
	c0.status = 0x480;
	// 0x0040 has zero in bits 4-5, so DMA mode goes from 2 to 0 while status bit 10 is set, and
	// status stays 0x480.
	Write(0x19A, 0x0040);
	EXPECT_EQ(c0.status, 0x480);
	c0.status = 0x080;
	// The mode is already 0 here, so the ready bit is dropped by a write that leaves DMA off and
	// not only by the change from on to off.
	Write(0x19A, 0x0040);
	EXPECT_EQ(c0.status, 0x000);

	// IRQ enable turned off clears the core's IRQ-info bit only.
	Spu2Spdif[Spu2SpdifIrqInfo] = 0x0C;
	// Interrupt enable was left on by the writes above, so this one turns it off. Core 0 owns bit
	// 2 and core 1 bit 3, hence 0x0C becomes 0x08.
	Write(0x19A, 0);
	EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], 0x08);

	// Turned on with an IRQ address outside sound RAM: a warning, the address kept.
	LogCapture log;
	// Both halves must be in place before the enable, since the range check runs when the
	// interrupt is turned on. Sound RAM ends at word 0xFFFFF, so 0x100004 lies just beyond it.
	Write(0x19C, 0x0010);
	Write(0x19E, 0x0004);
	Write(0x19A, 0x0040);
	EXPECT_EQ(c0.irqAddress, 0x100004u);
	EXPECT_TRUE(log.contains("SPU2: Core 0 IRQA Outside of SPU2 memory, Addr 100004")) << log.text();
}

TEST_F(Spu2Registers, DataPortStoresAdvancesAndWraps)
{
	Spu2Core& c1 = Spu2Cores[1];
	// Points the port at the last word of sound RAM, so that a single store has to wrap the
	// address to 0 instead of running past the end.
	WriteCore(1, 0x1A8, 0x000F);
	WriteCore(1, 0x1AA, 0xFFFF);
	EXPECT_EQ(c1.transferAddress, 0xFFFFFu);
	WriteCore(1, 0x1AC, 0xABCD);
	EXPECT_EQ(Spu2SoundRam[0xFFFFF], 0xABCD);
	EXPECT_EQ(c1.transferAddress, 0u);
	// The active address moves along with the transfer address on each store.
	EXPECT_EQ(c1.activeTransferAddress, 0u);
	WriteCore(1, 0x1AC, 0x1111);
	EXPECT_EQ(Spu2SoundRam[0], 0x1111);
	EXPECT_EQ(c1.transferAddress, 1u);
}

// Covers two special writes to the auto-DMA register: the value 0x7FFF, which acts as a command,
// and a write that drops the enable bits in the middle of a transfer.
TEST_F(Spu2Registers, AutoDmaControl)
{
	// 0x7FFF silences core 1 whichever core it is written to; nothing is stored.
	Spu2Core& c1 = Spu2Cores[1];
	c1.effectsEnable = 1;
	// Gives every voice of core 1 live, nonzero state, so that each zero checked below must come
	// from the command.
	for (Spu2Voice& v : c1.voices)
	{
		v.envelope.phase = 2;
		v.envelope.level = 100;
		v.pitch = 0x1000;
		v.pitchModulation = 1;
		v.volumeLeft = {0x1000, 0, 0x2000};
	}
	// A playing voice on core 0 shows that the command leaves the core it was written to alone.
	Spu2Cores[0].voices[5].envelope.phase = 2;
	Write(0x1B0, 0x7FFF);
	EXPECT_EQ(Spu2Cores[0].autoDmaControl, 0);
	EXPECT_EQ(Spu2Cores[0].voices[5].envelope.phase, 2);
	EXPECT_EQ(c1.effectsEnable, 0);
	EXPECT_EQ(c1.effectsStart, 0x7FFF8u);
	EXPECT_EQ(c1.effectsEnd, 0x7FFFFu);
	for (const Spu2Voice& v : c1.voices)
	{
		ASSERT_EQ(v.envelope.phase, 0);
		ASSERT_EQ(v.envelope.level, 0);
		ASSERT_EQ(v.pitch, 0);
		ASSERT_EQ(v.pitchModulation, 0);
		ASSERT_EQ(v.volumeLeft.reg, 0);
		ASSERT_EQ(v.volumeLeft.level, 0);
		// 0x6FFFF is stored as it is, in all three addresses. Going through the address registers
		// would have aligned it to 0x6FFF8, or 0x6FFF9 for the next address.
		ASSERT_EQ(v.startAddress, 0x6FFFFu);
		ASSERT_EQ(v.loopAddress, 0x6FFFFu);
		ASSERT_EQ(v.nextAddress, 0x6FFFFu);
	}

	// Bits 0-1 cleared while auto-DMA runs stop it and clear that core's input buffer.
	for (std::uint32_t i = 0; i < 0x800; i++)
		Spu2SoundRam[0x2000 + i] = 0x5555;
	Spu2Core& c0 = Spu2Cores[0];
	// Bit 0 has to be set first, because the stop is triggered by bits 0-1 going away. The running
	// state is then put in by hand.
	Write(0x1B0, 1);
	c0.autoDmaInProgress = 1;
	c0.autoDmaDataLeft = 512;
	c0.autoDmaHandedOver = 64;
	c0.dmaInterruptCounter = 100;
	// 4 has bits 0-1 clear, which stops the transfer, but bit 2 is still stored in the register.
	Write(0x1B0, 4);
	EXPECT_EQ(c0.autoDmaControl, 4);
	EXPECT_EQ(c0.autoDmaInProgress, 0);
	EXPECT_EQ(c0.autoDmaDataLeft, 0u);
	EXPECT_EQ(c0.autoDmaHandedOver, 0u);
	EXPECT_EQ(c0.dmaInterruptCounter, 0);
	// Core 0's input buffer is 0x2000 to 0x23FF. The marker one word later belongs to core 1's
	// buffer and must survive.
	EXPECT_EQ(Spu2SoundRam[0x2000], 0);
	EXPECT_EQ(Spu2SoundRam[0x23FF], 0);
	EXPECT_EQ(Spu2SoundRam[0x2400], 0x5555);
}

// Drives core 0 through the PS1 register window, where addresses are 16-bit values that are
// converted on the way in and back on the way out.
TEST_F(Spu2Registers, Ps1MappingOfCore0)
{
	struct Conversion
	{
		std::uint16_t value;
		std::uint32_t word;
	};
	// A PS1 address counts units of 4 words. Below 0x200 it is only multiplied, so 0x01FF gives
	// 0x7FC; from 0x200 on 0xC0000 is added, so 0x0300 gives 0xC00 + 0xC0000 = 0xC0C00 and 0xFFFF
	// gives 0xFFFFC.
	for (const Conversion c : {Conversion{0x0000, 0x00000}, Conversion{0x01FF, 0x007FC}, Conversion{0x0200, 0xC0800},
			 Conversion{0x0300, 0xC0C00}, Conversion{0xFFFF, 0xFFFFC}})
	{
		EXPECT_EQ(Spu2Ps1ToWordAddress(c.value), c.word) << std::hex << c.value;
	}
	EXPECT_EQ(Spu2WordToPs1Address(0xC0C00), 0x0300);

	Spu2Voice& v2 = Spu2Cores[0].voices[2];
	// Voices take 16 bytes each from 0x1C00, so voice 2 starts at 0x1C20 and its start address is
	// at +6.
	WritePs1(0x1C26, 0x300);
	EXPECT_EQ(v2.startAddress, 0xC0C00u);
	EXPECT_EQ(ReadPs1(0x1C26), 0x0300);
	WritePs1(0x1C2E, 0x10);
	EXPECT_EQ(v2.loopAddress, 0x40u);
	EXPECT_EQ(ReadPs1(0x1C2E), 0x10);
	WritePs1(0x1C24, 0x1234);
	EXPECT_EQ(v2.pitch, 0x1234);
	WritePs1(0x1C28, 0x8F0F);
	EXPECT_EQ(v2.envelope.reg1, 0x8F0F);
	// The envelope write also decodes the phase table: bits 10-14 of 0x8F0F hold 3.
	EXPECT_EQ(v2.envelope.phases[1].shift, 3);
	EXPECT_EQ(ReadPs1(0x1C28), 0x8F0F);
	WritePs1(0x1C2C, 0x0777);
	EXPECT_EQ(v2.envelope.level, 0x777);
	// Every write lands in the image too.
	EXPECT_EQ(Spu2RegisterImage[0x1C24 / 2], 0x1234);

	Spu2Core& c0 = Spu2Cores[0];
	WritePs1(0x1D88, 0x00F0);
	// 0x1D8E is the high half of the key-off mask, so bit 0 means voice 16 and gives 0x10000.
	WritePs1(0x1D8E, 0x0001);
	EXPECT_EQ(c0.pendingKeyOn, 0xF0u);
	EXPECT_EQ(c0.pendingKeyOff, 0x10000u);
	// Key-on reads as 0 even though the write left its value both in the pending mask and in the
	// image.
	EXPECT_EQ(ReadPs1(0x1D88), 0);
	// The PS1 side has one effect mask for both channels, so a single write sets the left and
	// right wet gates together: voices 0-7 open, voice 8 shut.
	WritePs1(0x1D98, 0x00FF);
	EXPECT_EQ(c0.voiceGates[7].wetLeft, -1);
	EXPECT_EQ(c0.voiceGates[7].wetRight, -1);
	EXPECT_EQ(c0.voiceGates[8].wetLeft, 0);
	EXPECT_EQ(ReadPs1(0x1D98), 0x00FF);
	c0.endFlags = 0xAB1234;
	// Here the end flags ignore writes, unlike offsets 0x340 and 0x342 of the PS2 map, where any
	// write clears them.
	WritePs1(0x1D9C, 0);
	EXPECT_EQ(c0.endFlags, 0xAB1234u);
	EXPECT_EQ(ReadPs1(0x1D9C), 0x1234);
	EXPECT_EQ(ReadPs1(0x1D9E), 0x00AB);
	WritePs1(0x1DA2, 0x1000);
	EXPECT_EQ(c0.effectsStart, Spu2Ps1ToWordAddress(0x1000));
	EXPECT_EQ(ReadPs1(0x1DA2), Spu2WordToPs1Address(c0.effectsStart));
	WritePs1(0x1DA4, 0x20);
	EXPECT_EQ(c0.irqAddress, 0x80u);
	// Reverb offsets are converted like addresses, 0x10 to 0x40, while the reverb volumes further
	// down are taken as signed 16-bit numbers, 0x8001 being -32767.
	WritePs1(0x1DC0, 0x10);
	EXPECT_EQ(c0.reverb.apf1Size, 0x40u);
	WritePs1(0x1DF2, 0x11);
	EXPECT_EQ(c0.reverb.diffSource[1], 0x44u);
	WritePs1(0x1DCE, 0x8001);
	EXPECT_EQ(c0.reverb.wallVolume, -32767);
	WritePs1(0x1DFE, 0x4000);
	EXPECT_EQ(c0.reverb.inputVolume[1], 0x4000);
	c0.status = 0x1234;
	// Status is read-only in this window: the write changes nothing and the read returns the live
	// field, not the image word.
	WritePs1(0x1DAE, 0x9999);
	EXPECT_EQ(c0.status, 0x1234);
	EXPECT_EQ(ReadPs1(0x1DAE), 0x1234);
	// Image-only offsets read back their image word.
	WritePs1(0x1DC0, 0x10);
	EXPECT_EQ(ReadPs1(0x1DC0), 0x10);
	WritePs1(0x1DA0, 0x4242);
	EXPECT_EQ(ReadPs1(0x1DA0), 0x4242);

	// The data port stores and reads at the transfer address, advancing it.
	WritePs1(0x1DA6, 0x600);
	// 0x600 converts to 0x1800 + 0xC0000 = 0xC1800, the word that is stored to.
	WritePs1(0x1DA8, 0x7777);
	EXPECT_EQ(Spu2SoundRam[0xC1800], 0x7777);
	EXPECT_EQ(c0.transferAddress, 0xC1801u);
	// The store moved the address on, so it is set back before the read, which advances it in
	// turn.
	WritePs1(0x1DA6, 0x600);
	EXPECT_EQ(ReadPs1(0x1DA8), 0x7777);
	EXPECT_EQ(c0.transferAddress, 0xC1801u);
	// Control through the PS1 window.
	WritePs1(0x1DAA, 0x0040);
	EXPECT_EQ(c0.irqEnable, 1);
	EXPECT_EQ(ReadPs1(0x1DAA), 0x0040);
}

// Resets a core full of a marker byte, to tell the fields that a reset sets from those it leaves
// alone.
TEST_F(Spu2Registers, CoreResetValuesAndWhatItLeaves)
{
	Spu2Core& c = Spu2Cores[1];
	// With 0x5A in every byte, a field that the reset forgets keeps 0x5A5A and fails its check.
	std::memset(&c, 0x5A, sizeof(c));
	std::uint16_t* const readPointer = reinterpret_cast<std::uint16_t*>(&Spu2SoundRam[100]);
	// These are set after the fill, with recognisable values, because they are expected to outlive
	// the reset.
	c.dmaReadPointer = readPointer;
	c.pendingKeyOff = 0x123;
	Spu2SoundRam[0x3000] = 0x4444;
	Spu2RegisterImage[0x10] = 0x5555;
	Spu2OutputPosition = 77;
	Spu2CoreReset(c, 1);

	EXPECT_EQ(c.index, 1u);
	EXPECT_EQ(c.status, 0x80);
	EXPECT_EQ(c.endFlags, 0xFFFFFFu);
	EXPECT_EQ(c.coreMixReg, 0xFFC);
	EXPECT_EQ(c.dryLeftReg, 0xFFFFFFu);
	EXPECT_EQ(c.wetRightReg, 0xFFFFFFu);
	EXPECT_EQ(c.irqAddress, 0x800u);
	EXPECT_EQ(c.effectsStart, 0xFFFF8u);
	EXPECT_EQ(c.effectsEnd, 0xFFFFFu);
	EXPECT_EQ(c.externalVolume[0], 0x7FFF);
	EXPECT_EQ(c.inputVolume[1], 0x7FFF);
	EXPECT_EQ(c.effectVolume[0], 0);
	EXPECT_EQ(c.dryGate.externalLeft, 0);
	EXPECT_EQ(c.wetGate.externalLeft, -1);
	EXPECT_EQ(c.voiceGates[5].wetRight, -1);
	EXPECT_EQ(c.autoDmaTargetHalf, 0x100u);
	EXPECT_EQ(c.control, 0);
	EXPECT_EQ(c.irqEnable, 0);
	EXPECT_EQ(c.dmaWritePointer, nullptr);
	EXPECT_EQ(c.pendingKeyOn, 0u);
	EXPECT_EQ(c.reverbPosition, 0u);
	// The last element of the second channel's buffer, so clearing only part of the array would be
	// noticed.
	EXPECT_EQ(c.reverbDown[1][127], 0);
	for (const Spu2Voice& v : c.voices)
	{
		ASSERT_EQ(v.pitch, 0x3FFF);
		ASSERT_EQ(v.startAddress, 0x2800u);
		ASSERT_EQ(v.loopAddress, 0x2800u);
		// The next address starts one word past the header at 0x2800, as it does after a register
		// write.
		ASSERT_EQ(v.nextAddress, 0x2801u);
		ASSERT_EQ(v.envelope.phase, 0);
		ASSERT_EQ(v.ringWrite, 0u);
	}
	// The output position is shared by both cores, yet resetting one core alone takes it back to
	// 0.
	EXPECT_EQ(Spu2OutputPosition, 0);
	// Left alone.
	EXPECT_EQ(c.dmaReadPointer, readPointer);
	EXPECT_EQ(c.pendingKeyOff, 0x123u);
	EXPECT_EQ(Spu2SoundRam[0x3000], 0x4444);
	EXPECT_EQ(Spu2RegisterImage[0x10], 0x5555);
	// The envelope register still holds the fill pattern although the envelope phase was reset, so
	// a reset does not bring back the rate settings.
	EXPECT_EQ(c.voices[0].envelope.reg1, 0x5A5A);

	// Core 0 gets other defaults than core 1: its mix register lacks bits 2-3, its external wet
	// gate is shut, and its effects area ends at 0xEFFFF, 0x10000 words below core 1's.
	Spu2CoreReset(Spu2Cores[0], 0);
	EXPECT_EQ(Spu2Cores[0].coreMixReg, 0xFF0);
	EXPECT_EQ(Spu2Cores[0].wetGate.externalLeft, 0);
	EXPECT_EQ(Spu2Cores[0].effectsStart, 0xEFFF8u);
	EXPECT_EQ(Spu2Cores[0].effectsEnd, 0xEFFFFu);
}
