// The SMAP's registers through the DEV9 routing: FIFO resets, swap mode, EMAC3 halves and 32-bit
// writes, MODE0, TxMODE0 and the PHY behind STA_CTRL, and pointer registers that wrap.
#include "LogCapture.h"
#include "SmapTestFixture.h"

namespace
{
	using namespace kvex::test;

	// Adds nothing to SmapTest; it only gives these tests a suite name of their own while they
	// share its register helpers and setup.
	class SmapRegisters : public SmapTest
	{
	};

	TEST_F(SmapRegisters, FifoResetsClearPointersCountsAndKeepTheControlWithoutTheResetBit)
	{
		// The register offsets of one FIFO; transmit selects which internal index and pointer the
		// reset must clear.
		struct Case
		{
			std::uint32_t control;
			std::uint32_t pointer;
			std::uint32_t count;
			std::uint32_t size;
			bool transmit;
		};
		for (const Case c : {Case{SmapRegister::TXFIFO_CTRL, SmapRegister::TXFIFO_WR_PTR, SmapRegister::TXFIFO_FRAME_CNT,
								 SmapRegister::TXFIFO_SIZE, true},
				 Case{SmapRegister::RXFIFO_CTRL, SmapRegister::RXFIFO_RD_PTR, SmapRegister::RXFIFO_FRAME_CNT,
					 SmapRegister::RXFIFO_SIZE, false}})
		{
			SCOPED_TRACE(c.transmit ? "transmit" : "receive");
			// Everything a reset could touch gets a nonzero value first, on both sides, so that a
			// cleared field and an untouched one can be told apart.
			W16(c.pointer, 0x0123);
			dev9.image[c.count] = 5;
			dev9.smap.txIndex = 7;
			dev9.smap.rxIndex = 9;
			dev9.smap.txReadPointer = 0x40;
			dev9.smap.rxWritePointer = 0x80;
			W8(c.control, 0xff);
			// Bit 0 is the reset bit: 0xFF is written and 0xFE stays.
			EXPECT_EQ(R8(c.control) & 0xff, 0xfe);
			EXPECT_EQ(R16(c.pointer), 0);
			EXPECT_EQ(dev9.image[c.count], 0);
			EXPECT_EQ(Dev9ImageRead32(c.size), 0x4000u);
			if (c.transmit)
			{
				EXPECT_EQ(dev9.smap.txIndex, 0u);
				EXPECT_EQ(dev9.smap.txReadPointer, 0);
				// The other FIFO's index must survive, since resetting one direction may not
				// disturb the frames of the other.
				EXPECT_EQ(dev9.smap.rxIndex, 9u);
			}
			else
			{
				EXPECT_EQ(dev9.smap.rxIndex, 0u);
				EXPECT_EQ(dev9.smap.rxWritePointer, 0);
				EXPECT_EQ(dev9.smap.txIndex, 7u);
			}
		}
	}

	TEST_F(SmapRegisters, FrameCountPortsAndTheirReads)
	{
		LogCapture log;
		// The written value does not matter: two writes of 0x55 raise the count by two, and the
		// port itself still holds 0 in the image.
		W8(SmapRegister::TXFIFO_FRAME_INC, 0x55);
		W8(SmapRegister::TXFIFO_FRAME_INC, 0x55);
		EXPECT_EQ(R8(SmapRegister::TXFIFO_FRAME_CNT), 2);
		EXPECT_EQ(dev9.image[SmapRegister::TXFIFO_FRAME_INC], 0);
		dev9.image[SmapRegister::RXFIFO_FRAME_CNT] = 3;
		// Lowers the count by one, from 3 to 2, whatever is written. Unlike the increment port,
		// this one keeps the written byte in the image.
		W8(SmapRegister::RXFIFO_FRAME_DEC, 0x21);
		EXPECT_EQ(R32(SmapRegister::RXFIFO_FRAME_CNT), 2u);
		EXPECT_EQ(dev9.image[SmapRegister::RXFIFO_FRAME_DEC], 0x21);
		EXPECT_TRUE(log.contains("DEV9: SMAP_R_TXFIFO_FRAME_CNT read 8"));
		EXPECT_TRUE(log.contains("DEV9: SMAP : error , 8 bit read @ 1000100C,v=2"));
		EXPECT_TRUE(log.contains("DEV9: SMAP_R_RXFIFO_FRAME_CNT read 32"));
	}

	TEST_F(SmapRegisters, SwapModeByteSwapsDescriptorWordsOnSixteenBitAccessOnly)
	{
		LogCapture log;
		W8(SmapRegister::BD_MODE, 1);
		EXPECT_TRUE(log.contains("DEV9: SMAP_R_BD_MODE: Byteswapping enabled."));
		EXPECT_EQ(R8(SmapRegister::BD_MODE), 1);
		// Swapped on the way in and again on the way out: 0x3412 is stored as 0x1234 and reads as
		// 0x3412. With the mode off, the same stored word reads as 0x1234.
		W16(RxDescriptor(3) + SMAP_BD_LENGTH, 0x3412);
		// The image keeps little-endian words; the guest sees them swapped.
		EXPECT_EQ(Dev9ImageRead16(RxDescriptor(3) + SMAP_BD_LENGTH), 0x1234);
		EXPECT_EQ(R16(RxDescriptor(3) + SMAP_BD_LENGTH), 0x3412);
		// Outside the descriptor areas nothing is swapped.
		W16(0x1020, 0x3412);
		EXPECT_EQ(R16(0x1020), 0x3412);
		W8(SmapRegister::BD_MODE, 0);
		EXPECT_TRUE(log.contains("DEV9: SMAP_R_BD_MODE: Byteswapping disabled."));
		EXPECT_EQ(R16(RxDescriptor(3) + SMAP_BD_LENGTH), 0x1234);
	}

	TEST_F(SmapRegisters, Emac3HalvesHoldTheHighBitsFirstAndThirtyTwoBitWritesGoLowHalfFirst)
	{
		LogCapture log;
		// The low half 0x5678 goes to 0x2010 and the high half 0x1234 to 0x2012. As the half at
		// the lower address holds the register's bits 31-16, the register's value is 0x56781234.
		W32(0x2010, 0x12345678);
		EXPECT_EQ(R16(0x2010), 0x5678);
		EXPECT_EQ(R16(0x2012), 0x1234);
		EXPECT_EQ(R32(0x2010), 0x12345678u);
		// The full register is bits 31-16 at its address: the second half's write logs it.
		EXPECT_TRUE(log.contains("DEV9: SMAP: emac3 write  2010=56781234"));

		// 0x2028 and 0x202A are no EMAC3 halves.
		W16(0x2028, 0xbeef);
		EXPECT_TRUE(log.contains("DEV9: SMAP : Unknown 16 bit write @ 10002028,v=BEEF"));
		EXPECT_EQ(R16(0x2028), 0xbeef);
	}

	TEST_F(SmapRegisters, Mode0StoresItsResetBitsClearedAndIdleBitsSetAndCompletesStaCtrl)
	{
		// Bit 13 is dropped, so 0xFFFF is stored as 0xDFFF. The lower half at +2 is kept as
		// written.
		W16(SmapRegister::EMAC3_MODE0, 0xffff);
		W16(SmapRegister::EMAC3_MODE0 + 2, 0x1234);
		EXPECT_EQ(R16(SmapRegister::EMAC3_MODE0), 0xdfff);
		EXPECT_EQ(R16(SmapRegister::EMAC3_MODE0 + 2), 0x1234);
		EXPECT_TRUE(R16(SmapRegister::EMAC3_STA_CTRL + 2) & 0x8000);

		// Writing zero still leaves 0xC000, because bits 15 and 14 are set whatever the guest
		// writes.
		W16(SmapRegister::EMAC3_MODE0, 0x0000);
		W16(SmapRegister::EMAC3_MODE0 + 2, 0x0000);
		EXPECT_EQ(R16(SmapRegister::EMAC3_MODE0), 0xc000);
	}

	TEST_F(SmapRegisters, TxMode0ReportsAMissingGnpAndKeepsExtraBits)
	{
		struct Case
		{
			std::uint16_t high;
			std::uint16_t low;
			bool gnpMessage;
			bool extraMessage;
			// The register as one value with the first half on top. GNP, bit 31, is not kept:
			// 0x8001:0x0010 is stored as 0x00010010.
			std::uint32_t stored;
		};
		for (const Case c : {Case{0x8000, 0x0000, false, false, 0}, Case{0x0000, 0x0000, true, false, 0},
				 Case{0x8001, 0x0010, false, true, 0x00010010}, Case{0x0000, 0x0004, true, true, 0x00000004}})
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.high << ":" << c.low);
			LogCapture log;
			// Cleared on each pass, so that the interrupt checked at the end comes from this
			// pass's send.
			dev9.intrStat = 0;
			W16(SmapRegister::EMAC3_TxMODE0, c.high);
			W16(SmapRegister::EMAC3_TxMODE0 + 2, c.low);
			EXPECT_EQ(log.contains("DEV9: SMAP_R_EMAC3_TxMODE0_L: SMAP_E3_TX_GNP_0 not set"), c.gnpMessage);
			EXPECT_EQ(log.contains("DEV9: SMAP_R_EMAC3_TxMODE0_L: extra bits set !"), c.extraMessage);
			// A 32-bit read returns the half at the lower address in its low bits, so the expected
			// value has its halves exchanged: 0x00010010 reads as 0x00100001.
			EXPECT_EQ(R32(SmapRegister::EMAC3_TxMODE0), (c.stored << 16) | (c.stored >> 16));
			// The send ran either way: with nothing READY it raises bit 2.
			EXPECT_TRUE(log.contains("DEV9: SMAP: WARN : Current BD_TX was not ready, but packet send request was made"));
			EXPECT_EQ(dev9.intrStat, SMAP_INTR_TX_NOT_READY);
		}
	}

	TEST_F(SmapRegisters, PhyReadsShowTheLinkAndAResetWriteNotifiesTheAdapter)
	{
		// The scope has to exist before NetStart, which picks up the scripted back end it
		// installs.
		ScriptedNetAdapterScope scope;
		NetStart();
		ASSERT_NE(scope.last, nullptr);

		// Write 0x1200 to PHY register 1, read it back with link and negotiation bits.
		W16(SmapRegister::EMAC3_STA_CTRL, 0x1200);
		// The data half is written first, because this half starts the command: 0x2000 asks for a
		// write, 0x1000 for a read, and the low bits give the PHY register.
		W16(SmapRegister::EMAC3_STA_CTRL + 2, 0x2001);
		EXPECT_TRUE(R16(SmapRegister::EMAC3_STA_CTRL + 2) & 0x8000);
		EXPECT_EQ(dev9.smap.phy[1], 0x1200);
		W16(SmapRegister::EMAC3_STA_CTRL, 0);
		W16(SmapRegister::EMAC3_STA_CTRL + 2, 0x1001);
		// The stored 0x1200 comes back with 0x0024 added. The result replaces the data half, and
		// bit 15 marks the command half as complete, turning 0x1001 into 0x9001.
		EXPECT_EQ(R16(SmapRegister::EMAC3_STA_CTRL), 0x1224);
		EXPECT_EQ(R16(SmapRegister::EMAC3_STA_CTRL + 2), 0x9001);

		W16(SmapRegister::EMAC3_STA_CTRL, 0);
		W16(SmapRegister::EMAC3_STA_CTRL + 2, 0x1010);
		EXPECT_EQ(R16(SmapRegister::EMAC3_STA_CTRL), 0x0015);

		// The write to PHY register 1 above must not count as a reset; only bit 15 written to
		// register 0 does.
		EXPECT_EQ(scope.last->Resets(), 0);
		W16(SmapRegister::EMAC3_STA_CTRL, 0x8000);
		W16(SmapRegister::EMAC3_STA_CTRL + 2, 0x2000);
		EXPECT_EQ(scope.last->Resets(), 1);
		EXPECT_EQ(dev9.smap.phy[0], 0x0001);
	}

	TEST_F(SmapRegisters, InterruptClearDropsTheWrittenBits)
	{
		// 0x0034 with the bits of 0x0014 removed leaves 0x0020.
		dev9.intrStat = 0x0034;
		W16(SmapRegister::INTR_CLR, 0x0014);
		EXPECT_EQ(dev9.intrStat, 0x0020);
	}

	TEST_F(SmapRegisters, DataPortsWrapEveryByteOffsetOfTheirSixteenBitPointers)
	{
		struct Case
		{
			// pointer is what the guest writes, first the buffer offset it selects, next the
			// register after one word. 0xFFF0 is reduced to 0x3FF0 and moves on to 0x3FF4; from
			// 0x3FFE the four bytes land at 0x3FFE, 0x3FFF, 0 and 1, and the pointer becomes 2.
			std::uint16_t pointer;
			std::uint32_t first;
			std::uint16_t next;
		};
		for (const Case c : {Case{0xfff0, 0x3ff0, 0x3ff4}, Case{0x3ffe, 0x3ffe, 0x0002}})
		{
			SCOPED_TRACE(c.pointer);
			W16(SmapRegister::TXFIFO_WR_PTR, c.pointer);
			W32(SmapRegister::TXFIFO_DATA, 0xa1b2c3d4);
			EXPECT_EQ(R16(SmapRegister::TXFIFO_WR_PTR), c.next);
			// A reference rather than a copy, so the checks after the DMA write below see the new
			// bytes.
			const auto& tx = dev9.smap.txBuffer;
			EXPECT_EQ(tx[c.first], 0xd4);
			EXPECT_EQ(tx[(c.first + 1) % 0x4000], 0xc3);
			EXPECT_EQ(tx[(c.first + 2) % 0x4000], 0xb2);
			EXPECT_EQ(tx[(c.first + 3) % 0x4000], 0xa1);

			auto& rx = dev9.smap.rxBuffer;
			for (std::uint32_t i = 0; i < 4; i++)
				rx[(c.first + i) % 0x4000] = static_cast<std::uint8_t>(0x10 + i);
			W16(SmapRegister::RXFIFO_RD_PTR, c.pointer);
			EXPECT_EQ(R32(SmapRegister::RXFIFO_DATA), 0x13121110u);
			EXPECT_EQ(R16(SmapRegister::RXFIFO_RD_PTR), c.next);

			// SMAP DMA takes the same offsets.
			W16(SmapRegister::RXFIFO_RD_PTR, c.pointer);
			// Each transfer needs the enable bit set anew, as SMAP DMA clears it, and the pointer
			// rewritten, as the data port access has advanced it.
			W8(SmapRegister::RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
			std::uint8_t word[4] = {};
			SmapDmaRead(word, 4);
			EXPECT_EQ(word[0], 0x10);
			EXPECT_EQ(word[3], 0x13);
			EXPECT_EQ(R16(SmapRegister::RXFIFO_RD_PTR), c.next);

			W16(SmapRegister::TXFIFO_WR_PTR, c.pointer);
			W8(SmapRegister::TXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
			// These values differ from the word sent through the data port, so leftover bytes
			// cannot satisfy the checks.
			std::uint8_t out[4] = {9, 8, 7, 6};
			SmapDmaWrite(out, 4);
			EXPECT_EQ(tx[c.first], 9);
			EXPECT_EQ(tx[(c.first + 3) % 0x4000], 6);
			EXPECT_EQ(R16(SmapRegister::TXFIFO_WR_PTR), c.next);
		}
	}

	TEST_F(SmapRegisters, SmapDmaMovesNothingWithoutTheFifoDmaBitAndClearsIt)
	{
		LogCapture log;
		dev9.smap.rxBuffer[0] = 0x77;
		std::uint8_t word[4] = {};
		// The enable bit is not set yet, so the destination keeps its zero although the buffer
		// holds 0x77.
		SmapDmaRead(word, 4);
		EXPECT_EQ(word[0], 0);
		W8(SmapRegister::RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
		SmapDmaRead(word, 4);
		EXPECT_EQ(word[0], 0x77);
		EXPECT_EQ(R8(SmapRegister::RXFIFO_CTRL) & SMAP_FIFO_DMA_ENABLE, 0);
		// Four bytes move the read pointer from 0 to 4, while the write pointer stays, as reading
		// does not touch it.
		EXPECT_TRUE(log.contains("DEV9:  * * SMAP DMA READ START: rd_ptr=0, wr_ptr=0"));
		EXPECT_TRUE(log.contains("DEV9:  * * SMAP DMA READ END:   rd_ptr=4, wr_ptr=0"));

		std::uint8_t out[4] = {1, 2, 3, 4};
		// The same rule in the other direction: the first write is ignored, and the second reaches
		// the buffer only after the bit is set.
		SmapDmaWrite(out, 4);
		EXPECT_EQ(dev9.smap.txBuffer[0], 0);
		W8(SmapRegister::TXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
		SmapDmaWrite(out, 4);
		EXPECT_EQ(dev9.smap.txBuffer[0], 1);
		EXPECT_EQ(R8(SmapRegister::TXFIFO_CTRL) & SMAP_FIFO_DMA_ENABLE, 0);
		EXPECT_TRUE(log.contains("DEV9:  * * SMAP DMA WRITE END:   wr_ptr=4, rd_ptr=0"));
	}
} // namespace
