// The interrupt rules: every kind of address the SPU2 touches raises a core's interrupt once, until
// the core's IRQ-info bit is cleared, whichever core's address it is.

#include "Spu2TestFixture.h"

#include <functional>

using namespace kvex::test;

namespace
{
	using Spu2Irq = Spu2Test;

	struct Kind
	{
		const char* name;
		std::uint32_t address;
		// Sets the SPU2 up so that the address is touched by what `touch` does.
		std::function<void()> arrange;
		std::function<void()> touch;
	};

	void EnableIrq(std::uint32_t core, std::uint32_t address)
	{
		Spu2Cores[core].irqAddress = address;
		Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x19A, static_cast<std::uint16_t>(Spu2Cores[core].control | 0x40));
	}

	void ClearIrq(std::uint32_t core)
	{
		const std::uint16_t control = Spu2Cores[core].control;
		Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x19A, static_cast<std::uint16_t>(control & ~0x40));
		Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x19A, static_cast<std::uint16_t>(control | 0x40));
	}

	// Every voice back at the start of its block, then a few samples.
	void RewindVoices()
	{
		for (Spu2Core& core : Spu2Cores)
		{
			for (Spu2Voice& voice : core.voices)
			{
				voice.nextAddress = 0x2801;
				voice.ringWrite = voice.ringRead = 0;
			}
		}
		for (int i = 0; i < 16; i++)
			Spu2ProduceSample();
	}

	// Output positions 0..511 each touched once: 512 samples.
	void AllPositions()
	{
		for (int i = 0; i < 512; i++)
			Spu2ProduceSample();
	}
} // namespace

TEST_F(Spu2Irq, EachAddressKindRaisesOnceUntilCleared)
{
	const Kind kinds[] = {
		// Every voice, playing or not, walks from 0x2801 and reads the header at 0x2800.
		{"voice header read", 0x2800, [] {}, [] { Spu2ProduceSample(); }},
		// ... and advances its next address through the block.
		{"next address advance", 0x2805, [] {}, [] { RewindVoices(); }},
		{"voice 1 monitor", 0x0400 + 17, [] {}, [] { AllPositions(); }},
		{"voice 3 monitor of core 1", 0x0E00 + 300, [] {}, [] { AllPositions(); }},
		{"core 0 output right", 0x0A00 + 9, [] {}, [] { AllPositions(); }},
		{"core 1 wet right sum", 0x1E00 + 511, [] {}, [] { AllPositions(); }},
		// Input reads match the IRQ address with its bit 9 cleared.
		{"core 0 input read", 0x2200 + 40, [] {}, [] { AllPositions(); }},
		{"core 1 input read", 0x2600 + 41, [] {}, [] { AllPositions(); }},
		{"reverb work area",
			0x30000,
			[] {
				Spu2Core& c0 = Spu2Cores[0];
				c0.effectsStart = 0x30000;
				c0.effectsEnd = 0x3FFFF;
				c0.control |= 0x80;
				c0.effectsEnable = 1;
				c0.reverb.comb1Source[0] = c0.reverb.comb1Source[1] = 0x100;
			},
			[] {
				Spu2SampleCounter = 0;
				AllPositions();
			}},
		{"data port",
			0x4444,
			[] {
				Spu2Cores[1].transferAddress = 0x4444;
			},
			[] {
				Spu2Cores[1].transferAddress = 0x4444;
				Spu2WriteRegister16(0x1F900400 + 0x1AC, 1);
			}},
	};

	for (const Kind& kind : kinds)
	{
		for (std::uint32_t core = 0; core < 2; core++)
		{
			SCOPED_TRACE(testing::Message() << kind.name << ", IRQ on core " << core);
			s_rig->Reset();
			ResetSpu2();
			kind.arrange();
			EnableIrq(core, kind.address);
			const std::uint16_t bit = static_cast<std::uint16_t>(4u << core);

			kind.touch();
			EXPECT_EQ(Spu2Raises(), 1u);
			EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], bit);
			// Touched again: no second interrupt while the bit is set.
			kind.touch();
			EXPECT_EQ(Spu2Raises(), 1u);

			// Clearing the bit (IRQ enable off and on) lets the next touch raise again.
			ClearIrq(core);
			EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], 0);
			kind.touch();
			EXPECT_EQ(Spu2Raises(), 2u);
			// So does a direct write of the IRQ-info register.
			Spu2WriteRegister16(0x1F9007C2, 0);
			kind.touch();
			EXPECT_EQ(Spu2Raises(), 3u);
		}
	}
}

TEST_F(Spu2Irq, NothingIsRaisedWithoutIrqEnableOrAtOtherAddresses)
{
	Spu2Cores[0].irqAddress = 0x2800;
	AllPositions();
	EXPECT_EQ(Spu2Raises(), 0u);
	EXPECT_EQ(Spu2Spdif[Spu2SpdifIrqInfo], 0);
	// Enabled at an address nothing touches: nothing either.
	EnableIrq(0, 0x3FFFF);
	AllPositions();
	EXPECT_EQ(Spu2Raises(), 0u);
}
