// The SPEED interrupt line through the IOP's scheduler, and the hard-disk FIFO: its status
// register over fills in both directions, its interrupt bits, its resets, and DMA 8 both ways
// through channel 8 with the ATA drive reading and writing an image of the test's own.
#include "Dev9TestFixture.h"
#include "LogCapture.h"

#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t INTR_STAT = 0x28;
	constexpr std::uint32_t INTR_MASK = 0x2a;
	constexpr std::uint32_t XFR_CTRL = 0x32;
	constexpr std::uint32_t DBUF_STAT = 0x38;
	constexpr std::uint32_t IF_CTRL = 0x64;
	constexpr std::uint32_t DMA_CTRL = 0x24;

	// IF_CTRL: the drive running, DMA on, and the direction (bit 1: the drive reads).
	constexpr std::uint16_t IF_DRIVE_READS = 0x0046;
	constexpr std::uint16_t IF_DRIVE_WRITES = 0x0044;
	constexpr std::uint16_t XFR_TO_HOST = 0x0080;
	constexpr std::uint16_t XFR_TO_DRIVE = 0x0081;

	constexpr std::uint32_t FROM_DEVICE = 0x01000200;
	constexpr std::uint32_t TO_DEVICE = 0x01000201;

	class Dev9Fifo : public Dev9Test
	{
	protected:
		static std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
		{
			std::mt19937 random(seed);
			std::vector<std::uint8_t> bytes(n);
			for (std::uint8_t& b : bytes)
				b = static_cast<std::uint8_t>(random());
			return bytes;
		}

		// A channel 8 request of `bytes` (a multiple of 4) at `madr`, as one block.
		static void StartDma8(std::uint32_t madr, std::uint32_t bytes, std::uint32_t chcr)
		{
			rig().StartIopDma(8, madr, (1u << 16) | (bytes / 4), chcr);
		}

		static std::vector<std::uint8_t> IopBytes(std::uint32_t address, std::size_t n)
		{
			std::vector<std::uint8_t> bytes(n);
			EXPECT_TRUE(IopMemory::CopyFromMemory(address, bytes.data(), static_cast<std::uint32_t>(n)));
			return bytes;
		}

		static void SetFill(std::int32_t read, std::int32_t write)
		{
			dev9.fifoReadCount = read;
			dev9.fifoWriteCount = write;
		}

		// An image of `bytes` in the test's folder, open in the drive.
		void OpenImage(const std::vector<std::uint8_t>& bytes)
		{
			m_imagePath = m_dir.file("fifo.raw");
			WriteFile(m_imagePath, std::string(bytes.begin(), bytes.end()));
			ASSERT_EQ(ata().Open(m_imagePath), 0);
		}

		std::vector<std::uint8_t> ImageBytes()
		{
			const std::string bytes = ReadFile(m_imagePath);
			return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
		}

		std::string m_imagePath;

		static bool Dev9LineRaised()
		{
			return std::any_of(rig().LinesRaised().begin(), rig().LinesRaised().end(),
				[](const IopLineRaise& r) { return r.line == IOP_IRQ_DEV9; });
		}
	};

	TEST_F(Dev9Fifo, RaiseInterruptOrsBitsAndSchedulesAfterAtLeastOneCycle)
	{
		struct Case
		{
			std::int32_t cycles;
			std::int32_t delay;
		};
		for (const Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{50, 50}})
		{
			SCOPED_TRACE(c.cycles);
			dev9.intrStat = 0x0100;
			Dev9RaiseInterrupt(0x0024, c.cycles);
			EXPECT_EQ(Speed(INTR_STAT), 0x0124u);
			EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), c.delay);
		}
	}

	TEST_F(Dev9Fifo, EventRaisesLineThirteenOnlyWhileAStatusBitIsUnmasked)
	{
		// Masked: the event runs and raises nothing.
		Dev9RaiseInterrupt(0x0004, 10);
		const std::uint64_t start = rig().IopCycle();
		ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		EXPECT_EQ(rig().IopCycle(), start + 10);
		EXPECT_FALSE(Dev9LineRaised());
		EXPECT_EQ(Dev9InterruptPending(), 0);

		// Unmasking the bit that is set asks for the event after one cycle, which raises line 13.
		SetSpeed(INTR_MASK, 0x0004);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 1);
		EXPECT_EQ(Dev9InterruptPending(), 1);
		ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		ASSERT_EQ(rig().LinesRaised().size(), 1u);
		EXPECT_EQ(rig().LinesRaised()[0], (IopLineRaise{IOP_IRQ_DEV9, start + 11}));

		// The same mask again schedules nothing; a change while the old or new mask covers a set
		// bit schedules: widening it raises the line again, dropping the bit finds nothing.
		SetSpeed(INTR_MASK, 0x0004);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), std::nullopt);
		SetSpeed(INTR_MASK, 0x0104);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 1);
		ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		EXPECT_EQ(rig().LinesRaised().size(), 2u);
		SetSpeed(INTR_MASK, 0x0100);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 1);
		ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
		EXPECT_EQ(rig().LinesRaised().size(), 2u);
		// A change that touches no set bit schedules nothing.
		SetSpeed(INTR_MASK, 0x0200);
		EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), std::nullopt);
	}

	TEST_F(Dev9Fifo, StatusRegisterOverFillsInBothDirections)
	{
		struct Case
		{
			std::int32_t fill;
			std::uint16_t to_host;
			std::uint16_t to_drive;
		};
		const Case cases[] = {
			{0, 0x60, 0x30},
			{1, 0x60, 0x30},
			{511, 0x60, 0x30},
			{512, 0x21, 0x4f},
			{8191, 0x2f, 0x41},
			{8192, 0x90, 0xc0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.fill);
			// Counts far along, as after long traffic: only their difference counts.
			SetFill(0x7ffff000, static_cast<std::int32_t>(0x7ffff000u + static_cast<std::uint32_t>(c.fill)));
			SetSpeed(XFR_CTRL, 0);
			EXPECT_EQ(Speed(DBUF_STAT), c.to_host);
			dev9.xfrCtrl = 1;
			EXPECT_EQ(Speed(DBUF_STAT), c.to_drive);
		}
	}

	TEST_F(Dev9Fifo, StatusBitsChangeOnceAndScheduleOnce)
	{
		struct Step
		{
			std::int32_t fill;
			std::uint16_t bits;
			bool scheduled;
		};
		const Step steps[] = {
			{0, 0x4000, true},
			{0, 0x4000, false},
			{100, 0x0002, true},
			{5000, 0x0002, false},
			{8192, 0x8002, true},
			{8192, 0x8002, false},
			{8191, 0x0002, false},
			{0, 0x4000, true},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.fill);
			SetFill(0, s.fill);
			Dev9UpdateFifoStatus();
			EXPECT_EQ(dev9.intrStat & 0xc002, s.bits);
			EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9).has_value(), s.scheduled);
			if (s.scheduled)
			{
				EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_DEV9), 1);
				ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_DEV9));
			}
		}
	}

	TEST_F(Dev9Fifo, StatusWritesEmptyTheRing)
	{
		{
			LogCapture log;
			SetFill(100, 300);
			SetSpeed(DBUF_STAT, 3);
			EXPECT_EQ(dev9.fifoReadCount, 0);
			EXPECT_EQ(dev9.fifoWriteCount, 0);
			EXPECT_EQ(log.text(), "");
		}
		LogCapture log(LogLevel::Info);
		SetFill(100, 300);
		SetSpeed(DBUF_STAT, 1);
		EXPECT_EQ(dev9.fifoReadCount, 0);
		EXPECT_EQ(dev9.fifoWriteCount, 300);
		SetFill(100, 300);
		SetSpeed(DBUF_STAT, 2);
		EXPECT_EQ(dev9.fifoReadCount, 100);
		EXPECT_EQ(dev9.fifoWriteCount, 0);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEV9: SPD_R_DBUF_STAT 16bit write 1 Which != 3!!!",
								   "DEV9: SPD_R_DBUF_STAT 16bit write 2 Which != 3!!!"}));
	}

	TEST_F(Dev9Fifo, ReadDmaThroughChannelEightSplitsAtTheRingEnd)
	{
		// 42 sectors: 5120 bytes, then 16384.
		const std::vector<std::uint8_t> disk = RandomBytes(42 * 512, 1);
		OpenImage(disk);
		SetSpeed(IF_CTRL, IF_DRIVE_READS);
		// The drive fills the ring as soon as the command has read the sectors.
		AtaCommand(0xc8, 0, 42);
		EXPECT_EQ(dev9.fifoWriteCount, 8192);
		SetSpeed(XFR_CTRL, XFR_TO_HOST);

		// 5120 bytes move the counts along, so that the next request crosses index 8192.
		StartDma8(0x1000, 5120, FROM_DEVICE);
		EXPECT_EQ(Dma8Completions(), 1u);
		EXPECT_EQ(IopBytes(0x1000, 5120), std::vector<std::uint8_t>(disk.begin(), disk.begin() + 5120));
		EXPECT_EQ(dev9.fifoReadCount, 5120);
		EXPECT_EQ(dev9.fifoWriteCount, 13312);

		StartDma8(0x8000, 16384, FROM_DEVICE);
		// Half of it moved; the drive refilled the ring and has nothing left.
		EXPECT_EQ(Dma8Completions(), 1u);
		EXPECT_EQ(dev9.dma8Position, 8192);
		EXPECT_FALSE(ata().IsDmaDataReady());
		EXPECT_EQ(Speed(DBUF_STAT), 0x90u);
		EXPECT_EQ(dev9.intrStat & 0x8002, 0x8002);

		// The next transfer request drains the ring into the buffer and completes the channel.
		SetSpeed(XFR_CTRL, XFR_TO_HOST);
		EXPECT_EQ(Dma8Completions(), 2u);
		EXPECT_EQ(dev9.dma8Buffer, nullptr);
		EXPECT_EQ(IopBytes(0x8000, 16384), std::vector<std::uint8_t>(disk.begin() + 5120, disk.end()));
		EXPECT_EQ(dev9.intrStat & 0xc002, 0x4000);
		EXPECT_EQ(Speed(DBUF_STAT), 0x60u);
	}

	TEST_F(Dev9Fifo, WriteDmaThroughChannelEightSplitsAtTheRingEnd)
	{
		OpenImage(std::vector<std::uint8_t>(42 * 512));
		SetSpeed(XFR_CTRL, XFR_TO_DRIVE);
		SetSpeed(IF_CTRL, IF_DRIVE_WRITES);
		AtaCommand(0xca, 0, 42);
		EXPECT_TRUE(ata().IsDmaDataReady());

		const std::vector<std::uint8_t> first = RandomBytes(5120, 2);
		ASSERT_TRUE(IopMemory::CopyToMemory(0x1000, first.data(), 5120));
		StartDma8(0x1000, 5120, TO_DEVICE);
		EXPECT_EQ(Dma8Completions(), 1u);
		// The drive took all of it.
		EXPECT_EQ(dev9.fifoReadCount, 5120);

		const std::vector<std::uint8_t> second = RandomBytes(16384, 3);
		ASSERT_TRUE(IopMemory::CopyToMemory(0x8000, second.data(), 16384));
		StartDma8(0x8000, 16384, TO_DEVICE);
		EXPECT_EQ(dev9.dma8Position, 8192);
		EXPECT_EQ(Dma8Completions(), 1u);
		SetSpeed(XFR_CTRL, XFR_TO_DRIVE);
		EXPECT_EQ(Dma8Completions(), 2u);
		EXPECT_FALSE(ata().IsDmaDataReady());
		EXPECT_EQ(dev9.fifoReadCount, dev9.fifoWriteCount);

		// Closing writes what the drive queued.
		ata().Close();
		std::vector<std::uint8_t> expected = first;
		expected.insert(expected.end(), second.begin(), second.end());
		EXPECT_EQ(ImageBytes(), expected);
	}

	TEST_F(Dev9Fifo, RequestsAgainstTheTransferDirectionWait)
	{
		// A read request while the FIFO runs toward the drive, and a write request the other way,
		// are left alone: nothing pending, nothing completed.
		SetSpeed(XFR_CTRL, XFR_TO_DRIVE);
		StartDma8(0x1000, 512, FROM_DEVICE);
		SetSpeed(XFR_CTRL, XFR_TO_HOST);
		StartDma8(0x1000, 512, TO_DEVICE);
		EXPECT_EQ(dev9.dma8Buffer, nullptr);
		EXPECT_EQ(Dma8Completions(), 0u);
	}

	TEST_F(Dev9Fifo, DmaControlBitZeroSendsChannelEightToTheSmap)
	{
		SetSpeed(DMA_CTRL, 0x0001);
		OpenImage(RandomBytes(1024, 4));
		SetSpeed(IF_CTRL, IF_DRIVE_READS);
		AtaCommand(0xc8, 0, 2);
		SetSpeed(XFR_CTRL, XFR_TO_HOST);
		const std::int32_t written = dev9.fifoWriteCount;
		StartDma8(0x1000, 512, FROM_DEVICE);
		EXPECT_EQ(Dma8Completions(), 1u);
		EXPECT_EQ(dev9.dma8Buffer, nullptr);
		EXPECT_EQ(dev9.fifoReadCount, 0);
		SetSpeed(XFR_CTRL, XFR_TO_DRIVE);
		StartDma8(0x1000, 512, TO_DEVICE);
		EXPECT_EQ(Dma8Completions(), 2u);
		EXPECT_EQ(dev9.fifoWriteCount, written);
	}

	TEST_F(Dev9Fifo, OneSidedResetsAfterTrafficMoveNothing)
	{
		// 12,000 bytes of traffic toward the host (of a 24-sector read).
		OpenImage(RandomBytes(64 * 512, 5));
		SetSpeed(IF_CTRL, IF_DRIVE_READS);
		AtaCommand(0xc8, 0, 24);
		SetSpeed(XFR_CTRL, XFR_TO_HOST);
		StartDma8(0x1000, 12000, FROM_DEVICE);
		SetSpeed(XFR_CTRL, XFR_TO_HOST);
		ASSERT_EQ(Dma8Completions(), 1u);
		ASSERT_EQ(dev9.fifoReadCount, 12000);

		struct Case
		{
			std::uint16_t value;
			std::int32_t fill;
		};
		for (const Case c : {Case{1, 12000}, Case{2, -12000}})
		{
			SCOPED_TRACE(c.value);
			SetFill(12000, 12000);
			SetSpeed(DBUF_STAT, c.value);
			ASSERT_EQ(dev9.fifoWriteCount - dev9.fifoReadCount, c.fill);
			const std::vector<std::uint8_t> before = IopBytes(0x40000, 16384);
			LogCapture log(LogLevel::Info);
			// Both directions, and the drive with data and room: nothing moves.
			AtaCommand(0xc8, 32, 32);
			SetSpeed(XFR_CTRL, XFR_TO_HOST);
			StartDma8(0x40000, 16384, FROM_DEVICE);
			SetSpeed(XFR_CTRL, XFR_TO_HOST);
			EXPECT_EQ(IopBytes(0x40000, 16384), before);
			EXPECT_TRUE(ata().IsDmaDataReady());
			SetSpeed(IF_CTRL, IF_DRIVE_WRITES);
			SetSpeed(XFR_CTRL, XFR_TO_DRIVE);
			const std::vector<std::uint8_t> image = ImageBytes();
			AtaCommand(0xca, 32, 32);
			StartDma8(0x40000, 16384, TO_DEVICE);
			EXPECT_TRUE(ata().IsDmaDataReady());
			Dev9RunAsyncWork(0);
			EXPECT_EQ(ImageBytes(), image);
			EXPECT_EQ(dev9.fifoWriteCount - dev9.fifoReadCount, c.fill);
			EXPECT_EQ(Dma8Completions(), 1u);
			// One message for the whole stuck run.
			std::size_t reports = 0;
			for (const std::string& line : log.lines())
				reports += line.find("FIFO counts out of range") != std::string::npos;
			EXPECT_EQ(reports, 1u);
			// Resetting both counts brings the ring back.
			dev9.dma8Buffer = nullptr;
			SetSpeed(DBUF_STAT, 3);
			SetSpeed(IF_CTRL, IF_DRIVE_READS);
		}
	}
} // namespace
