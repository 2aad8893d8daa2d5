/*
 * Drives the IPU through register writes, FIFO pushes and DMA starts, then checks the global state
 * these leave behind. Input travels from PushInput or the IPU1 channel into the input FIFO and
 * from there into the bit buffer that the commands and code decoders read, while output leaves
 * through the output FIFO and IPU0. That state is shared, so the steps within a test build on each
 * other and their order matters. Command 0 serves as the restart between steps: it empties the
 * input FIFO, sets the bit pointer and lets the input channel run. The save tests also check that
 * a load with out-of-range fields is refused without touching the state.
 */
#include "DmaChainBuilder.h"
#include "IpuRig.h"
#include "LogCapture.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	using namespace kvex::test;

	// The IPU on the machine's own memory map, hardware reset and DMAC.
	class IpuFront : public testing::Test
	{
	protected:
		// Runs once before the suite's first test; the mapping is kept if another suite has
		// already made it.
		static void SetUpTestSuite()
		{
			if (!EEmem)
			{
				ASSERT_TRUE(ReserveEmulatorMemory());
			}
		}

		static void PushInput(std::uint32_t first_word, std::uint32_t quadwords) { IpuRig::PushInput(first_word, quadwords); }
		void RunEvents() { rig.RunEvents(); }

		IpuRig rig;
	};

	TEST_F(IpuFront, CommandReadPeeksTheStreamAndBitPointerAndControlCompose)
	{
		// Bytes 0x10 0x00 0x00 0x00 ... : word 0x00000010 stored little-endian gives byte 0 = 0x10.
		PushInput(0x10, 2);
		EXPECT_EQ(IpuReadRegister32(IPU_CMD), 0x10000000u) << "bytes 0-3, byte 0 in bits 24-31";
		EXPECT_EQ(IpuBitstream.fill, 1u);
		EXPECT_EQ(IpuBitstream.inputCount, 1u);
		// The bit pointer is 0 in the low bits, with the FIFO count from bit 8 and the buffered
		// quadwords from bit 16.
		EXPECT_EQ(IpuReadRegister32(IPU_BP), (1u << 8) | (1u << 16));
		const std::uint32_t ctrl = IpuReadRegister32(IPU_CTRL);
		EXPECT_EQ(ctrl & IPU_CTRL_IFC_MASK, 1u);
		// A 64-bit read gives the last composition, not the live count.
		PushInput(0x40, 1);
		// The push raised the live count to 2, but the 64-bit read still returns the 1 stored by
		// the previous 32-bit read. The next 32-bit read composes the register again.
		EXPECT_EQ(IpuReadRegister64(IPU_CTRL) & IPU_CTRL_IFC_MASK, 1u);
		EXPECT_EQ(IpuReadRegister32(IPU_CTRL) & IPU_CTRL_IFC_MASK, 2u);
	}

	TEST_F(IpuFront, ControlWriteMaskPrecisionAndReset)
	{
		LogCapture log;
		// Writes ones everywhere but in the reset bit, to see which bits stick. The precision
		// field thereby gets 3, which is not valid and is stored as 1.
		EXPECT_FALSE(IpuWriteRegister32(IPU_CTRL, 0xffffffffu & ~IPU_CTRL_RST));
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL), (0x47f30000u & ~IPU_CTRL_RST & ~IPU_CTRL_IDP_MASK) | (1u << IPU_CTRL_IDP_SHIFT));
		EXPECT_NE(log.text().find("IPU Invalid Intra DC Precision, switching to 9 bits"), std::string::npos);
		// The reset keeps the VQ table, clears thresholds and the pattern, and the FIFOs.
		IpuVq.entries[3] = 0x1234;
		IpuThreshold = {16, 64};
		PushInput(0, 3);
		IpuWriteRegister32(IPU_CTRL, IPU_CTRL_RST);
		// The reset may leave the bits of the keep mask standing; the others must be zero.
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & ~IPU_CTRL_RESET_KEEP, 0u);
		EXPECT_EQ(IpuVq.entries[3], 0x1234);
		EXPECT_EQ(IpuThreshold.th0 | IpuThreshold.th1, 0);
		EXPECT_EQ(IpuBitstream.inputCount, 0u);
		EXPECT_EQ(IpuCommand.command, IPU_NO_COMMAND);
		// A reset through the control register raises the IPU interrupt as well.
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);
	}

	TEST_F(IpuFront, CommandsAtTheRegister)
	{
		// Code 0 sets the bit pointer, empties the FIFO and interrupts without busy.
		PushInput(0, 3);
		// The low bits are the new bit pointer, here 32. It stands although the three quadwords
		// have gone, so it applies to the input that comes next.
		EXPECT_FALSE(IpuWriteRegister32(IPU_CMD, 0x00000020));
		EXPECT_EQ(IpuBitstream.bitPointer, 32u);
		EXPECT_EQ(IpuBitstream.inputCount, 0u);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);
		// Code 9: thresholds.
		IpuWriteRegister32(IPU_CMD, 0x90000000u | (64u << 16) | 16u);
		EXPECT_EQ(IpuThreshold.th0, 16);
		EXPECT_EQ(IpuThreshold.th1, 64);
		// Code 5 skips its forward bits, then the worker takes 8-byte steps until the input runs
		// dry (8 + 3 x 64 bits of the 256 given) and stays busy.
		IpuWriteRegister32(IPU_CMD, 0);
		PushInput(0x10, 2);
		IpuWriteRegister32(IPU_CMD, 0x50000000u | 8);
		EXPECT_EQ(IpuCommand.position[0], 3u);
		// 8 forward bits and three steps of 64 make 200 bits. The pointer counts within the front
		// quadword, and one quadword of 128 has been used up, which leaves 72. A fourth step would
		// need 264 bits.
		EXPECT_EQ(IpuBitstream.bitPointer, 72u);
		EXPECT_TRUE(IpuWait.inputWait);
		EXPECT_NE(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		// A fixed-length decode with 5 forward bits on 0xFF 0x00 ...: the 32 bits after them. A read
		// afterwards gives that result, not a fresh peek.
		IpuWriteRegister32(IPU_CMD, 0);
		// The stream begins with eight 1 bits followed by zeros. Skipping 5 leaves three 1 bits at
		// the top, hence 0xE0000000.
		const std::uint32_t stream[8] = {0xff};
		IpuWriteHardwareFifo(stream);
		IpuWriteHardwareFifo(stream + 4);
		IpuWriteRegister32(IPU_CMD, 0x40000000u | 5);
		EXPECT_EQ(IpuRegisterLow(IPU_CMD), 0xE0000000u);
		EXPECT_EQ(IpuRegisterHigh(IPU_CMD), 0u);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		// Moves the stream on behind the register's back. A fresh peek would give other bits, so
		// an unchanged value shows that the result is held.
		IpuBits::Advance(16);
		EXPECT_EQ(IpuReadRegister32(IPU_CMD), 0xE0000000u);
		// Undefined codes report once, clear busy and interrupt.
		LogCapture log;
		// Cleared so that the interrupt seen below comes from the undefined commands and not from
		// an earlier step.
		EEHwWrite32(INTC_STAT, 0);
		// Uses the 64-bit and the 32-bit write in turn, so both widths lead to the undefined
		// command.
		IpuWriteRegister64(IPU_CMD, 0xc0000000u);
		IpuWriteRegister32(IPU_CMD, 0xc0000001u);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);
		const std::string text = log.text();
		EXPECT_NE(text.find("IPU: undefined command c"), std::string::npos) << text;
	}

	TEST_F(IpuFront, InputPortDropsWhenFullAndForwardAdvanceRunsDry)
	{
		// Eight quadwords fill the FIFO. The ninth must change neither the words nor the
		// positions, so the whole structure is compared and not just the count.
		PushInput(0, 8);
		const IpuFifoPair before = IpuFifos;
		PushInput(0x100, 1);
		EXPECT_EQ(IpuBitstream.inputCount, 8u);
		EXPECT_EQ(std::memcmp(&before, &IpuFifos, sizeof(before)), 0);
		// A VLC decode whose forward bits find an empty FIFO moves the pointer anyway.
		IpuWriteRegister32(IPU_CMD, 0);
		// Command 3 with 20 forward bits on an empty FIFO: the pointer moves at once and the
		// command then waits for input.
		IpuWriteRegister32(IPU_CMD, 0x30000000u | 20);
		EXPECT_EQ(IpuBitstream.bitPointer, 20u);
		EXPECT_TRUE(IpuWait.inputWait);
	}

	TEST_F(IpuFront, Ipu0NormalStartWithNothingToMoveEndsAtOnce)
	{
		// Just the low 16 bits of the count matter, so 0x10000 means nothing to move. The channel
		// finishes within the start call, without an event being run.
		EEHwWrite32(DMA_IPU0_BASE + DMA_QWC, 0x10000);
		EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR);
		IpuStartFromIpuDma();
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_QWC), 0u);
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_NE(EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_IPU0), 0u);
	}

	TEST_F(IpuFront, Ipu0DrainsToMemoryAndStopsOnABusError)
	{
		std::uint8_t data[48];
		for (int i = 0; i < 48; i++)
			data[i] = static_cast<std::uint8_t>(i + 1);
		// Three quadwords wait but the channel asks for two, so one must be left for the second
		// half of the test.
		IpuOutputFifo::WriteQuadwords(data, 3);
		// The value in bits 4 and 5 makes IPU0 the stall control source, so the stall address
		// follows the channel: 0x1000 plus two quadwords is 0x1020.
		EEHwWrite32(D_CTRL, D_CTRL_DMAE | (3u << 4));
		EEHwWrite32(DMA_IPU0_BASE + DMA_MADR, 0x1000);
		EEHwWrite32(DMA_IPU0_BASE + DMA_QWC, 2);
		EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR);
		IpuStartFromIpuDma();
		EXPECT_EQ(std::memcmp(EEmem + 0x1000, data, 32), 0);
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_MADR), 0x1020u);
		EXPECT_EQ(EEHwRead32(D_STADR) & 0x7fffffff, 0x1020u);
		EXPECT_EQ(IpuOutputFifoCount(), 1u);
		// An address that does not translate moves nothing and stops the channel.
		LogCapture log;
		EEHwWrite32(DMA_IPU0_BASE + DMA_MADR, 0x7f000000);
		EEHwWrite32(DMA_IPU0_BASE + DMA_QWC, 1);
		// Drops the channel's pending event, so that what follows comes from the direct call
		// alone. The quadword still in the FIFO shows that nothing was taken before the address
		// was found bad.
		cpuRegs.pendingEvents &= ~(1u << EE_EVENT_IPU_FROM_DMA);
		IpuTransferFromIpu();
		EXPECT_EQ(IpuOutputFifoCount(), 1u);
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_NE(EEHwRead32(D_STAT) & D_STAT_BEIS, 0u);
		EXPECT_NE(log.text().find("BUSERR"), std::string::npos) << log.text();
	}

	TEST_F(IpuFront, Ipu1ChainParksWakesAndEndsOnItsEndTag)
	{
		// Right after reset nothing is wanted: the started channel parks and moves nothing.
		DmaChainBuilder chain(EEmem, 0x2000);
		chain.Tag(DMA_TAG_CNT, 3);
		chain.Counting(3, 0x100);
		chain.Tag(DMA_TAG_END, 2);
		chain.Counting(2, 0x200);
		EEHwWrite32(DMA_IPU1_BASE + DMA_TADR, 0x2000);
		EEHwWrite32(DMA_IPU1_BASE + DMA_QWC, 0);
		EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		IpuStartToIpuDma();
		EXPECT_TRUE(IpuDmaIsParked());
		EXPECT_EQ(IpuBitstream.inputCount, 0u);
		// A bit-stream reset wants input: the chain runs to its end.
		IpuWriteRegister32(IPU_CMD, 0);
		RunEvents();
		EXPECT_EQ(IpuBitstream.inputCount, 3u);
		EXPECT_TRUE(IpuDmaIsParked()) << "parked again after the cnt tag's data";
		// The decoder draining below 2 quadwords wakes it.
		std::uint8_t quadword[16];
		// Takes all three quadwords straight from the FIFO, without the bit buffer in between.
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(IpuInputFifo::ReadQuadword(quadword));
		RunEvents();
		EXPECT_EQ(IpuBitstream.inputCount, 2u);
		EXPECT_EQ(EEHwRead32(DMA_IPU1_BASE + DMA_CHCR) & CHCR_STR, 0u);
		EXPECT_NE(EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_IPU1), 0u);
		// The FIFO is a ring and reading doesn't erase it. The first block still lies in slots 0
		// to 2, and the end tag's data went on at slot 3, which is word 12.
		EXPECT_EQ(IpuFifos.in.data[0], 0x100u);
		EXPECT_EQ(IpuFifos.in.data[12], 0x200u);
	}

	TEST_F(IpuFront, Ipu1DisabledAndBadTagPathsLog)
	{
		LogCapture log;
		EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, 0);
		IpuTransferToIpu();
		EXPECT_NE(log.text().find("IPU1 running when IPU1 DMA disabled! CHCR 0 QWC 0"), std::string::npos);
		// A tag address that does not translate stops the step with a bus error.
		IpuWriteRegister32(IPU_CMD, 0);
		EEHwWrite32(DMA_IPU1_BASE + DMA_TADR, 0x7f000000);
		EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		// No data pending and the chain not finished, so the next step has to read a tag.
		IpuDma = {false, false};
		IpuTransferToIpu();
		EXPECT_NE(EEHwRead32(D_STAT) & D_STAT_BEIS, 0u);
	}

	TEST_F(IpuFront, SectionsRoundTripAndHostileLoadsFail)
	{
		// Builds a state that differs from the reset one in the FIFO, thresholds, bit buffer and
		// DMA flags, so that a field left out of the sections shows after the load.
		PushInput(0x10, 3);
		IpuWriteRegister32(IPU_CMD, 0x90000000u | 0x50005);
		IpuBits::Fill(40);
		IpuBits::Advance(13);
		IpuDma = {true, false};
		std::vector<std::uint8_t> saved;
		{
			memSavingState save(saved);
			ASSERT_TRUE(FreezeIpuState(save));
			ASSERT_TRUE(FreezeIpuDma(save));
		}
		// Pins the layout at 3505 bytes, the last 34 of them from the DMA section. A change to the
		// size of a saved structure shows here, and the offsets used below then have to follow.
		EXPECT_EQ(saved.size(), 32 + 288 + 48 + 32 + 4 + 4 + 3028 + 32 + 3 + 32 + 2u);
		// The reset and the swapped DMA flags make sure that the values checked below come from
		// the load.
		IpuResetState();
		IpuDma = {false, true};
		{
			memLoadingState load(saved);
			ASSERT_TRUE(FreezeIpuState(load));
			ASSERT_TRUE(FreezeIpuDma(load));
		}
		EXPECT_EQ(IpuBitstream.bitPointer, 13u);
		EXPECT_EQ(IpuThreshold.th0, 5);
		EXPECT_TRUE(IpuDma.dataPending);
		EXPECT_FALSE(IpuDma.chainFinished);

		// Each out-of-range field fails the load and changes nothing.
		struct Corruption
		{
			std::size_t offset;
			std::uint32_t value;
		};
		// Running offsets into the saved bytes: the FIFOs at 32, the bit buffer at 320, the
		// decoder at 408 and the command at 3436.
		constexpr std::size_t FIFOS = 32, BITS = FIFOS + 288, DECODER = BITS + 48 + 32 + 4 + 4, COMMAND = DECODER + 3028;
		// Each FIFO has 128 bytes of data, or 32 words, before its positions. Position 3 isn't the
		// start of a quadword, 32 is one past the end, and 0xfffffffc is aligned but far out of
		// range. A bit pointer of 128 is the first value outside a quadword.
		const Corruption cases[] = {
			{FIFOS + 128, 3}, {FIFOS + 132, 32}, {FIFOS + 144 + 128, 0xfffffffc}, {BITS + 32, 128}, {BITS + 36, 9},
			{BITS + 40, 3}, {DECODER + 2948, 169}, {DECODER + 2944, 100}, {DECODER + 2968, 3}, {COMMAND, 2048},
		};
		for (const Corruption& c : cases)
		{
			std::vector<std::uint8_t> bad = saved;
			std::memcpy(&bad[c.offset], &c.value, 4);
			// This case concerns two neighbouring fields together, so the second one is set to 100
			// as well.
			if (c.offset == DECODER + 2944)
			{
				const std::uint32_t position = 100;
				std::memcpy(&bad[DECODER + 2948], &position, 4);
			}
			memLoadingState load(bad);
			EXPECT_FALSE(FreezeIpuState(load)) << c.offset;
			// The pointer still has the value from the good load, so the refused one has stored
			// nothing over it.
			EXPECT_EQ(IpuBitstream.bitPointer, 13u);
		}
		std::vector<std::uint8_t> bad = saved;
		// The last byte is one of the DMA section's two flags, and 2 is neither true nor false.
		// The first section is intact and still loads, which pins the refusal to the DMA section.
		bad[saved.size() - 1] = 2;
		memLoadingState load(bad);
		ASSERT_TRUE(FreezeIpuState(load));
		EXPECT_FALSE(FreezeIpuDma(load));
	}

	// Every tag ID as the chain's first tag, one quadword of data each; the chain goes on to an
	// end tag where the ID does (call and ret end it, as refe and end do).
	TEST_F(IpuFront, Ipu1ChainsOverEveryTagId)
	{
		// Far enough apart that the first tag, the referenced data and the next tag never overlap.
		constexpr std::uint32_t FIRST = 0x3000, REFERENCED = 0x5000, NEXT = 0x4000;
		for (std::uint32_t id = 0; id < 8; id++)
		{
			for (const bool irq : {false, true})
			{
				SCOPED_TRACE(testing::Message() << "tag " << id << (irq ? " with IRQ" : ""));
				rig.Reset();
				IpuWriteRegister32(IPU_CMD, 0);
				// These three tags take their data from ADDR; the others have it right behind the
				// tag.
				const bool referenced = id == DMA_TAG_REFE || id == DMA_TAG_REF || id == DMA_TAG_REFS;
				DmaChainBuilder chain(EEmem, FIRST);
				// ADDR is filled in even for tags that don't use it to find their data. Following
				// it by mistake would still lead to 0x100, not to the end tag.
				chain.Tag(id, 1, id == DMA_TAG_NEXT ? NEXT : REFERENCED, irq);
				if (!referenced)
					chain.Counting(1, 0x100);
				DmaChainBuilder(EEmem, REFERENCED).Counting(1, 0x100);
				// Where the chain goes on: after the data (cnt), after the tag (ref, refs), at ADDR (next).
				const std::uint32_t follow = id == DMA_TAG_NEXT ? NEXT : chain.Here();
				DmaChainBuilder tail(EEmem, follow);
				tail.Tag(DMA_TAG_END, 1);
				tail.Counting(1, 0x200);
				// The interrupt bit ends the chain at its tag because the channel is started with
				// CHCR_TIE below; with it set, even cnt and next stop after one block.
				const bool ends = id == DMA_TAG_REFE || id == DMA_TAG_CALL || id == DMA_TAG_RET || id == DMA_TAG_END || irq;

				EEHwWrite32(DMA_IPU1_BASE + DMA_TADR, FIRST);
				EEHwWrite32(DMA_IPU1_BASE + DMA_QWC, 0);
				EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHCR_TIE | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
				IpuStartToIpuDma();
				std::vector<std::uint32_t> words;
				// Each round runs the channel and then empties the FIFO, which wakes a parked
				// channel for the next round. The first word of each quadword is enough to tell
				// the two blocks apart.
				for (int round = 0; round < 4; round++)
				{
					RunEvents();
					std::uint32_t quadword[4];
					while (IpuInputFifo::ReadQuadword(reinterpret_cast<std::uint8_t*>(quadword)))
						words.push_back(quadword[0]);
				}
				const std::vector<std::uint32_t> want = ends ? std::vector<std::uint32_t>{0x100} : std::vector<std::uint32_t>{0x100, 0x200};
				EXPECT_EQ(words, want);
				EXPECT_EQ(EEHwRead32(DMA_IPU1_BASE + DMA_CHCR) & CHCR_STR, 0u);
				EXPECT_NE(EEHwRead32(D_STAT) & (1u << DMAC_CHANNEL_IPU1), 0u);
			}
		}
	}

	// A chain parked after its first data tag, saved, reset and loaded, ends as it would have.
	TEST_F(IpuFront, Ipu1ChainGoesOnAfterItsSectionsRoundTrip)
	{
		DmaChainBuilder chain(EEmem, 0x2000);
		chain.Tag(DMA_TAG_CNT, 3);
		chain.Counting(3, 0x100);
		chain.Tag(DMA_TAG_END, 2);
		chain.Counting(2, 0x200);
		IpuWriteRegister32(IPU_CMD, 0);
		rig.StartIpu1Chain(0x2000);
		RunEvents();
		ASSERT_TRUE(IpuDmaIsParked());
		std::uint8_t quadword[16];
		// Removes the quadword that starts with 0x100, so the fill below buffers the one that
		// starts with 0x104.
		ASSERT_TRUE(IpuInputFifo::ReadQuadword(quadword));
		IpuBits::Fill(16);
		IpuBits::Advance(9);

		std::vector<std::uint8_t> saved;
		memSavingState save(saved);
		ASSERT_TRUE(FreezeIpuState(save));
		ASSERT_TRUE(FreezeIpuDma(save));
		// The two sections don't carry the registers themselves, so they are kept aside here and
		// copied back after the load. They lie 16 bytes apart.
		const std::uint64_t registers[4] = {IpuReadRegister64(IPU_CMD), IpuReadRegister64(IPU_CTRL), IpuReadRegister64(IPU_BP),
			IpuReadRegister64(IPU_TOP)};
		IpuResetState();
		memLoadingState load(saved);
		ASSERT_TRUE(FreezeIpuState(load));
		ASSERT_TRUE(FreezeIpuDma(load));
		for (int i = 0; i < 4; i++)
			std::memcpy(&EEHardwareRegisters[(IPU_CMD & 0xffff) + 16 * i], &registers[i], 8);

		EXPECT_EQ(IpuBitstream.bitPointer, 9u);
		// 0x104 is stored as the bytes 04 01 00 00. After 9 bits, seven bits of the second byte
		// remain, 0000001, and zeros follow, which reads as 0x0200.
		EXPECT_EQ(IpuBits::PeekBits(16), 0x0200u) << "the buffered quadword's bits go on";
		std::vector<std::uint32_t> words;
		for (int round = 0; round < 4; round++)
		{
			std::uint32_t q[4];
			while (IpuInputFifo::ReadQuadword(reinterpret_cast<std::uint8_t*>(q)))
				words.push_back(q[0]);
			RunEvents();
		}
		// 0x108 was still in the FIFO when the state was saved. Draining it wakes the channel,
		// which then brings the end tag's two quadwords.
		EXPECT_EQ(words, (std::vector<std::uint32_t>{0x108, 0x200, 0x204}));
		EXPECT_EQ(EEHwRead32(DMA_IPU1_BASE + DMA_CHCR) & CHCR_STR, 0u);
	}

	TEST_F(IpuFront, Ipu1NormalModeAndTheWarningPaths)
	{
		DmaChainBuilder(EEmem, 0x6000).Counting(3, 0x300);
		IpuWriteRegister32(IPU_CMD, 0);
		rig.StartIpu1Normal(0x6000, 3);
		RunEvents();
		EXPECT_EQ(IpuBitstream.inputCount, 3u);
		EXPECT_EQ(EEHwRead32(DMA_IPU1_BASE + DMA_CHCR) & CHCR_STR, 0u);
		// The channel's own interrupt must be the latest one recorded, after those of the commands
		// before it.
		EXPECT_EQ(rig.Interrupts().back().kind, IpuInterrupt::Kind::Ipu1Dma);

		LogCapture log;
		// A data address that does not translate: the step retries, the channel is not stopped.
		IpuWriteRegister32(IPU_CMD, 0);
		rig.StartIpu1Normal(0x7f000000, 2);
		EXPECT_NE(log.text().find("ipu1dma NULL!"), std::string::npos);
		EXPECT_NE(EEHwRead32(DMA_IPU1_BASE + DMA_CHCR) & CHCR_STR, 0u);
		// A tag read with the chain already finished, and TTE.
		IpuWriteRegister32(IPU_CMD, 0);
		// The tag moves no data, so the step does nothing but read it. That makes the two messages
		// below depend on the flags set by hand: the chain marked finished, and TTE.
		DmaChainBuilder(EEmem, 0x7000).Tag(DMA_TAG_END, 0);
		EEHwWrite32(DMA_IPU1_BASE + DMA_TADR, 0x7000);
		EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR | CHCR_TTE | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		IpuDma = {false, true};
		IpuTransferToIpu();
		EXPECT_NE(log.text().find("IPU1 DMA Somehow reading tag when finished??"), std::string::npos);
		EXPECT_NE(log.text().find("TTE?"), std::string::npos);
		// IPU0 stopped with data waiting.
		std::uint8_t data[16] = {1};
		IpuOutputFifo::WriteQuadwords(data, 1);
		// The channel is off while a quadword waits, a combination that the transfer routine
		// reports.
		EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, 0);
		IpuTransferFromIpu();
		EXPECT_NE(log.text().find("How??"), std::string::npos);
	}

	TEST_F(IpuFront, HeaderCodes)
	{
		struct Case
		{
			std::uint32_t bits; // left-aligned
			std::int32_t pictureType;
			std::int32_t frameOnly;
			bool mpeg1;
			// The decoder under test. Many results hold the code's length in the upper half and
			// its value in the lower: 0x000b0021 is 11 bits and 33. Negative motion values come
			// back as plain signed numbers.
			std::uint32_t (*decode)();
			std::uint32_t want;
			// The bits really taken, which can differ from the length in the result. Motion code
			// 010 reports 2 but takes 3, the third being the sign. Codes that don't match often
			// take none.
			std::uint32_t consumed;
		};
		// The same 11 stuffing bits appear twice: with mpeg1 set they give 0x22, without it they
		// match nothing. Likewise the second macroblock type case has frameOnly 0, so the dct_type
		// bit is read too and adds 32 to the flags.
		const Case cases[] = {
			{0x80000000u, 1, 1, false, IpuCodes::DecodeMacroblockAddressIncrement, 0x00010001u, 1},
			{0x03000000u, 1, 1, false, IpuCodes::DecodeMacroblockAddressIncrement, 0x000b0021u, 11},
			{0x01000000u, 1, 1, false, IpuCodes::DecodeMacroblockAddressIncrement, 0x000b0023u, 11},
			{0x01e00000u, 1, 1, false, IpuCodes::DecodeMacroblockAddressIncrement, 0u, 0},
			{0x01e00000u, 1, 1, true, IpuCodes::DecodeMacroblockAddressIncrement, 0x000b0022u, 11},
			{0x00000000u, 1, 1, false, IpuCodes::DecodeMacroblockAddressIncrement, 0u, 0},
			{0x40000000u, 1, 1, false, IpuCodes::DecodeMacroblockType, 17u, 2},
			{0xc0000000u, 1, 0, false, IpuCodes::DecodeMacroblockType, 33u, 2},
			{0x00000000u, 1, 1, false, IpuCodes::DecodeMacroblockType, 0u, 0},
			{0x80000000u, 2, 1, false, IpuCodes::DecodeMacroblockType, 10u | 128u, 1},
			{0xa0000000u, 3, 1, false, IpuCodes::DecodeMacroblockType, 12u | 128u | 0x20000u, 2},
			{0x80000000u, 4, 1, false, IpuCodes::DecodeMacroblockType, 0x10001u, 1},
			{0x80000000u, 5, 1, false, IpuCodes::DecodeMacroblockType, 0u, 0},
			{0x60000000u, 1, 1, false, IpuCodes::DecodeMotionCode, 0xffffffffu, 3},
			{0x40000000u, 1, 1, false, IpuCodes::DecodeMotionCode, 0x00020001u, 3},
			{0x80000000u, 1, 1, false, IpuCodes::DecodeMotionCode, 0x00010000u, 1},
			{0x03000000u, 1, 1, false, IpuCodes::DecodeMotionCode, 0x000a0010u, 11},
			{0x00000000u, 1, 1, false, IpuCodes::DecodeMotionCode, 0x000a0001u, 11},
			{0xc0000000u, 1, 1, false, IpuCodes::DecodeDmVector, 0xffffffffu, 2},
			{0x00000000u, 1, 1, false, IpuCodes::DecodeDmVector, 0x00010000u, 1},
			{0xe0000000u, 1, 1, false, IpuCodes::DecodeCodedBlockPattern, 60u, 3},
			{0x00800000u, 1, 1, false, IpuCodes::DecodeCodedBlockPattern, 0u, 9},
		};
		for (const Case& c : cases)
		{
			// Puts the bit pointer back to 0, so its value after the call is the number of bits
			// consumed.
			IpuResetState();
			IpuDecoderState.pictureCodingType = c.pictureType;
			IpuDecoderState.frameOnlyDct = c.frameOnly;
			IpuDecoderState.mpeg1 = c.mpeg1;
			// The bit reader starts with byte 0, while the table has its first bit at the top of
			// the word. Swapping the bytes makes 0x80000000 begin with byte 0x80 in memory.
			const std::uint32_t words[8] = {__builtin_bswap32(c.bits), 0, 0, 0, 0, 0, 0, 0};
			IpuInputFifo::Write(reinterpret_cast<const std::uint8_t*>(words), 2);
			ASSERT_TRUE(IpuBits::Fill(64));
			EXPECT_EQ(c.decode(), c.want) << std::hex << c.bits << " type " << c.pictureType;
			EXPECT_EQ(IpuBitstream.bitPointer, c.consumed) << std::hex << c.bits;
		}
	}
} // namespace
