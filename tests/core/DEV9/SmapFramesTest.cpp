// The SMAP's frame paths: guest frames from the transmit ring to the back end byte for byte, and
// frames from the receive path into the receive ring, read back by the data port and SMAP DMA.
#include "LogCapture.h"
#include "SmapTestFixture.h"

#include "core/DEV9/net/packets/NetFrameBuffer.h"

namespace
{
	using namespace kvex::test;

	class SmapFrames : public SmapTest
	{
	protected:
		static NetFrameBuffer Record(const Bytes& bytes)
		{
			NetFrameBuffer frame;
			frame.size = static_cast<std::uint32_t>(bytes.size());
			std::copy(bytes.begin(), bytes.end(), frame.bytes);
			return frame;
		}

		static bool Receive(const Bytes& bytes)
		{
			std::lock_guard lock(NetReceiveLock());
			return SmapReceiveFrame(Record(bytes));
		}
	};

	TEST_F(SmapFrames, TransmitHandsFramesToTheAdapterByteForByte)
	{
		ScriptedNetAdapterScope scope;
		NetStart();
		ASSERT_NE(scope.last, nullptr);
		const Bytes small = RawFrame(60, 1);
		const Bytes full = RawFrame(1514, 2);
		const Bytes wrapping = RawFrame(1000, 3);
		QueueTxFrame(0, 0x0400, small);
		QueueTxFrame(1, 0x0500, full);
		// From 0x3E00 the frame runs past 16,384 into the buffer start.
		QueueTxFrame(2, 0x3e00, wrapping);
		EXPECT_EQ(R8(SmapRegister::TXFIFO_FRAME_CNT), 3);

		LogCapture log;
		dev9.intrStat = 0;
		StartTransmit();
		const std::vector<Bytes> sent = scope.last->Sent();
		ASSERT_EQ(sent.size(), 3u);
		EXPECT_EQ(sent[0], small);
		EXPECT_EQ(sent[1], full);
		EXPECT_EQ(sent[2], wrapping);
		EXPECT_TRUE(log.contains("DEV9: Warped read, was=512, sz=1000, sz-was=488"));
		EXPECT_TRUE(log.contains("DEV9: Sending Packet from base 3e00, size 1000"));

		// READY cleared, the count down by three, bit 4 once, 100 cycles later.
		for (std::uint32_t i = 0; i < 3; i++)
			EXPECT_EQ(R16(TxDescriptor(i)) & SMAP_BD_TX_READY, 0);
		EXPECT_EQ(dev9.smap.txIndex, 3u);
		EXPECT_EQ(R8(SmapRegister::TXFIFO_FRAME_CNT), 0);
		EXPECT_EQ(dev9.intrStat, SMAP_INTR_TX_DONE);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 100);
	}

	TEST_F(SmapFrames, TransmitSkipsFramesTooBigAndSendsOddPointersWithAMessage)
	{
		ScriptedNetAdapterScope scope;
		NetStart();
		const Bytes frame = RawFrame(100, 4);
		FillTxBuffer(0x0200, frame);
		SetTxDescriptor(0, SMAP_BD_TX_READY, 1515, 0x1200);
		// A pointer below the window: offset (0x0200 + 0x3000) AND 0x3FFF = 0x3200.
		FillTxBuffer(0x3200, frame);
		SetTxDescriptor(1, SMAP_BD_TX_READY, 100, 0x0200);
		dev9.image[SmapRegister::TXFIFO_FRAME_CNT] = 2;

		LogCapture log;
		StartTransmit();
		EXPECT_TRUE(log.contains("DEV9: SMAP: ERROR : Trying to send packet too big."));
		EXPECT_TRUE(log.contains("DEV9: SMAP: ERROR: odd , !pbd->pointer>0x1000 | 0x200 100"));
		const std::vector<Bytes> sent = scope.last->Sent();
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0], frame);
		EXPECT_EQ(R8(SmapRegister::TXFIFO_FRAME_CNT), 0);
		EXPECT_EQ(R16(TxDescriptor(0)) & SMAP_BD_TX_READY, 0);
	}

	TEST_F(SmapFrames, TransmitIndexWrapsAtSixtyFour)
	{
		ScriptedNetAdapterScope scope;
		NetStart();
		dev9.smap.txIndex = 63;
		QueueTxFrame(63, 0x0000, RawFrame(60, 5));
		QueueTxFrame(0, 0x0040, RawFrame(64, 6));
		StartTransmit();
		EXPECT_EQ(scope.last->Sent().size(), 2u);
		EXPECT_EQ(dev9.smap.txIndex, 1u);
	}

	TEST_F(SmapFrames, TheAdapterProbeRaisesBitsTwoAndFiveAndIsStillSent)
	{
		ScriptedNetAdapterScope scope;
		NetStart();
		Bytes probe(1516);
		for (std::size_t i = 0; i < probe.size(); i += 4)
			for (std::size_t b = 0; b < 4; b++)
				probe[i + b] = static_cast<std::uint8_t>(i >> (8 * b));
		FillTxBuffer(0, probe);
		SetTxDescriptor(0, SMAP_BD_TX_READY, 1514, 0x1000);
		LogCapture log;
		dev9.intrStat = 0;
		StartTransmit();
		EXPECT_TRUE(log.contains("DEV9: Adapter Detection Hack - Resetting RX/TX"));
		EXPECT_EQ(dev9.intrStat, SMAP_INTR_TX_NOT_READY | SMAP_INTR_RX_DONE | SMAP_INTR_TX_DONE);
		ASSERT_EQ(scope.last->Sent().size(), 1u);
		EXPECT_EQ(scope.last->Sent()[0], Bytes(probe.begin(), probe.begin() + 1514));

		// One word off: no probe.
		probe[400] ^= 1;
		FillTxBuffer(0, probe);
		SetTxDescriptor(1, SMAP_BD_TX_READY, 1514, 0x1000);
		dev9.intrStat = 0;
		StartTransmit();
		EXPECT_EQ(dev9.intrStat, SMAP_INTR_TX_DONE);
	}

	TEST_F(SmapFrames, ReceivedFramesLandAtWordMultiplesAndWrapWithTheirPointer)
	{
		dev9.smap.rxWritePointer = 0x3ffc;
		W16(SmapRegister::RXFIFO_RD_PTR, 0x3ffc);
		const Bytes first = Pattern(60, 7);
		const Bytes second = Pattern(61, 8);
		ASSERT_TRUE(Receive(first));
		ASSERT_TRUE(Receive(second));
		EXPECT_EQ(R16(RxDescriptor(0) + SMAP_BD_POINTER), 0x7ffc);
		EXPECT_EQ(R16(RxDescriptor(0) + SMAP_BD_LENGTH), 60);
		EXPECT_EQ(R16(RxDescriptor(0)) & SMAP_BD_RX_EMPTY, 0);
		// 60 bytes from 0x3FFC end at 0x38; 61 bytes take 64.
		EXPECT_EQ(R16(RxDescriptor(1) + SMAP_BD_POINTER), 0x4038);
		EXPECT_EQ(dev9.smap.rxWritePointer, 0x78);
		EXPECT_EQ(RxFrameCount(), 2);

		// The data port reads them back in order across the wrap.
		Bytes read;
		for (int i = 0; i < 15 + 16; i++)
		{
			const std::uint32_t word = R32(SmapRegister::RXFIFO_DATA);
			for (int b = 0; b < 4; b++)
				read.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
		}
		EXPECT_EQ(Bytes(read.begin(), read.begin() + 60), first);
		EXPECT_EQ(Bytes(read.begin() + 60, read.begin() + 121), second);
	}

	TEST_F(SmapFrames, TheReceiveInterruptComesOnlyWithTheNextDev9Tick)
	{
		dev9.intrStat = 0;
		ASSERT_TRUE(Receive(Pattern(60, 9)));
		EXPECT_EQ(dev9.intrStat, 0);
		EXPECT_FALSE(rig().IopEventDelay(IOP_EVENT_DEV9).has_value());
		Dev9RunAsyncWork(0);
		EXPECT_EQ(dev9.intrStat, SMAP_INTR_RX_DONE);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 1);
		// Raised once.
		dev9.intrStat = 0;
		Dev9RunAsyncWork(0);
		EXPECT_EQ(dev9.intrStat, 0);
	}

	TEST_F(SmapFrames, ADescriptorNotEmptyDiscardsTheFrame)
	{
		W16(RxDescriptor(0), 0);
		LogCapture log;
		EXPECT_FALSE(Receive(Pattern(61, 1)));
		EXPECT_TRUE(log.contains("DEV9: ERROR : Discarding 64 bytes (RX0 not ready)"));
		EXPECT_EQ(RxFrameCount(), 0);
		EXPECT_EQ(dev9.smap.rxWritePointer, 0);
	}

	TEST_F(SmapFrames, CountsPastTheFrameRecordAreRefused)
	{
		LogCapture log;
		NetFrameBuffer frame{};
		frame.size = 2045;
		{
			std::lock_guard lock(NetReceiveLock());
			EXPECT_FALSE(SmapReceiveFrame(frame));
			frame.size = 0xffffffff;
			EXPECT_FALSE(SmapReceiveFrame(frame));
			frame.size = 2044;
			EXPECT_TRUE(SmapReceiveFrame(frame));
		}
		EXPECT_TRUE(log.contains("DEV9: ERROR : Refusing a frame of 2045 bytes (at most 2044 fit the frame record)"));
		EXPECT_EQ(RxFrameCount(), 1);
	}

	TEST_F(SmapFrames, SixtyFourWaitingFramesCloseTheFifoWhateverTheSpace)
	{
		for (int i = 0; i < 63; i++)
			ASSERT_TRUE(Receive(Pattern(60, 1)));
		EXPECT_TRUE(rx_fifo_can_rx());
		// The guest read every byte but freed no descriptor yet.
		W16(SmapRegister::RXFIFO_RD_PTR, dev9.smap.rxWritePointer);
		ASSERT_TRUE(Receive(Pattern(60, 1)));
		EXPECT_EQ(RxFrameCount(), 64);
		EXPECT_FALSE(rx_fifo_can_rx());
		EXPECT_FALSE(SmapHasRoomFor(60));
	}

	TEST_F(SmapFrames, AFrameIsAdmittedOnlyWhenItsRoundedLengthFitsTheFreeSpace)
	{
		// 14,868 bytes in use: below the limit of the free-space test, but a 1,514-byte frame
		// (1,516 stored) would reach the read pointer.
		dev9.smap.rxWritePointer = 14868;
		EXPECT_TRUE(rx_fifo_can_rx());
		EXPECT_FALSE(SmapHasRoomFor(1514));
		EXPECT_TRUE(SmapHasRoomFor(1512));
		W16(SmapRegister::RXFIFO_RD_PTR, 4);
		EXPECT_TRUE(SmapHasRoomFor(1514));
	}

	TEST_F(SmapFrames, TheReceiveDataPortAndSmapDmaReadFramesInOrder)
	{
		const Bytes frames[3] = {Pattern(60, 1), Pattern(1514, 2), Pattern(333, 3)};
		for (const Bytes& frame : frames)
			ASSERT_TRUE(Receive(frame));
		for (const Bytes& frame : frames)
		{
			std::optional<Bytes> read = TakeRxFrame();
			ASSERT_TRUE(read);
			EXPECT_EQ(*read, frame);
		}
		EXPECT_FALSE(TakeRxFrame());
		EXPECT_EQ(RxFrameCount(), 0);
	}

	// The guest reads only once the ring is well filled: the frame that would reach its read
	// pointer waits in the receive thread until it has read enough; nothing is overwritten or lost.
	TEST_F(SmapFrames, ASlowGuestLosesNothing)
	{
		ScriptedNetAdapterScope scope;
		NetStart();
		ASSERT_NE(scope.last, nullptr);
		std::vector<Bytes> frames;
		for (int i = 0; i < 9; i++)
			frames.push_back(RawFrame(1514, static_cast<std::uint8_t>(i)));
		frames.push_back(RawFrame(1224, 9));
		frames.push_back(RawFrame(1514, 10));
		for (int i = 0; i < 13; i++)
			frames.push_back(RawFrame(60 + i * 100, static_cast<std::uint8_t>(11 + i)));
		for (const Bytes& frame : frames)
			scope.last->Queue(frame);

		ASSERT_TRUE(WaitFor([] { return RxFrameCount() >= 10; }));
		// The receive thread has taken the 1,514-byte frame that does not fit yet.
		ASSERT_TRUE(WaitFor([&] { return scope.last->Queued() <= frames.size() - 11; }));
		EXPECT_EQ(RxFrameCount(), 10);

		for (std::size_t i = 0; i < frames.size(); i++)
		{
			SCOPED_TRACE(i);
			std::optional<Bytes> read = WaitRxFrame();
			ASSERT_TRUE(read);
			EXPECT_EQ(*read, frames[i]);
		}
		EXPECT_FALSE(TakeRxFrame());
	}
} // namespace
