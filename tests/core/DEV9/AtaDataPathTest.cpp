// The ATA data path: DMA reads and writes through the SPEED FIFO and channel 8 (28- and 48-bit),
// PIO reads with their interrupts per block, transfers cut at the image's end, the write cache
// with the IO thread, sparse images, reads after cached writes, a closed image, and image
// failures that stop the emulation.
#include "AtaTestFixture.h"
#include "HostServiceRecorder.h"
#include "LogCapture.h"

#include "core/VMManager/VMManager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
	using namespace kvex::test;

	constexpr std::uint64_t IMAGE_BYTES = 4 * 1024 * 1024;
	constexpr std::uint64_t IMAGE_SECTORS = IMAGE_BYTES / 512;

	// A write seam that holds the IO thread inside its first write until released.
	struct WriteGate
	{
		static inline std::mutex mutex;
		static inline std::condition_variable changed;
		static inline bool open = true;
		static inline int entered = 0;

		static void Close()
		{
			std::lock_guard lock(mutex);
			open = false;
			entered = 0;
		}
		static void Open()
		{
			{
				std::lock_guard lock(mutex);
				open = true;
			}
			changed.notify_all();
		}
		static bool WaitEntered()
		{
			std::unique_lock lock(mutex);
			return changed.wait_for(lock, std::chrono::seconds(10), [] { return entered > 0; });
		}
		static std::size_t Write(const void* data, std::size_t size, std::FILE* stream)
		{
			{
				std::unique_lock lock(mutex);
				entered++;
				changed.notify_all();
				changed.wait(lock, [] { return open; });
			}
			return std::fwrite(data, 1, size, stream);
		}
	};

	std::size_t FailingWrite(const void*, std::size_t, std::FILE*)
	{
		return 0;
	}

	std::atomic<int> s_punches{0};
	int FailingPunch(int, std::uint64_t, std::uint64_t)
	{
		s_punches++;
		errno = EOPNOTSUPP;
		return -1;
	}

	class AtaDataPath : public AtaTest
	{
	protected:
		void TearDown() override
		{
			WriteGate::Open();
			AtaTest::TearDown();
		}

		static void Flush()
		{
			AtaCommand(0xe7, 0, 0);
			ASSERT_TRUE(TickUntil(&NotBusy));
			EXPECT_EQ(Status(), 0x50u);
		}
	};

	TEST_F(AtaDataPath, DmaRoundTripsRandomSectors)
	{
		OpenNewImage(IMAGE_BYTES);
		std::mt19937 random(7);
		struct Written
		{
			std::uint64_t lba;
			std::vector<std::uint8_t> bytes;
		};
		std::vector<Written> written;
		for (std::uint32_t i = 0; i < 8; i++)
		{
			const std::uint32_t sectors = 1 + random() % 64;
			// Disjoint slices of the image, so that every write stays visible.
			const std::uint64_t lba = i * (IMAGE_SECTORS / 8) + random() % 64;
			written.push_back({lba, RandomBytes(sectors * 512, 100 + i)});
			WriteDma(lba, written.back().bytes);
			EXPECT_EQ(Status(), 0x50u);
		}
		for (const Written& w : written)
			EXPECT_EQ(ReadDma(w.lba, static_cast<std::uint32_t>(w.bytes.size() / 512)), w.bytes) << w.lba;
		// Everything reached the file once the image is closed.
		ata().Close();
		for (const Written& w : written)
			EXPECT_EQ(FileBytes(w.lba * 512, w.bytes.size()), w.bytes) << w.lba;
	}

	TEST_F(AtaDataPath, Lba48DmaRoundTripsAboveTheTwentyEightBitRange)
	{
		if (!OpenLba48Image())
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		const std::uint64_t n = ATA_LBA48_IMAGE_BYTES / 512;
		const std::vector<std::uint8_t> high = RandomBytes(8 * 512, 11);
		const std::vector<std::uint8_t> low = RandomBytes(4 * 512, 12);
		WriteDma(n - 8, high, true);
		WriteDma(0x0ffffff0, low, true);
		EXPECT_EQ(ReadDma(n - 8, 8, true), high);
		EXPECT_EQ(ReadDma(0x0ffffff0, 4, true), low);
		// The 28-bit READ DMA sees the low one too.
		EXPECT_EQ(ReadDma(0x0ffffff0, 4, false), low);
		ata().Close();
		EXPECT_EQ(FileBytes((n - 8) * 512, high.size()), high);
	}

	TEST_F(AtaDataPath, PioReadsInterruptAtEachBlock)
	{
		const std::vector<std::uint8_t> disk = RandomBytes(64 * 512, 3);
		OpenNewImage(IMAGE_BYTES);
		WriteDma(10, disk);
		struct Case
		{
			const char* name;
			std::uint16_t command;
			std::uint32_t sectors;
			std::uint8_t multiple;
			std::vector<std::uint32_t> interrupts;
		};
		const Case cases[] = {
			{"READ SECTORS", 0x20, 3, 0, {0, 1, 2}},
			{"READ MULTIPLE by 8", 0xc4, 20, 8, {0, 8, 16}},
			{"READ MULTIPLE by 8, whole blocks", 0xc4, 16, 8, {0, 8}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			if (c.multiple)
				AtaCommand(0xc6, 0, c.multiple);
			SetAta(AtaAddr::CONTROL, 0x00);
			Status();
			AtaCommand(c.command, 10, c.sectors);
			std::vector<std::uint32_t> interrupts;
			std::vector<std::uint8_t> bytes;
			for (std::uint32_t sector = 0; sector < c.sectors; sector++)
			{
				if (AtaLineRaised())
					interrupts.push_back(sector);
				Status();
				for (int w = 0; w < 256; w++)
				{
					const std::uint16_t word = Ata(AtaAddr::DATA);
					bytes.push_back(static_cast<std::uint8_t>(word));
					bytes.push_back(static_cast<std::uint8_t>(word >> 8));
				}
			}
			EXPECT_EQ(interrupts, c.interrupts);
			// None at the end, and the drive is ready again.
			EXPECT_FALSE(AtaLineRaised());
			EXPECT_EQ(Status(), 0x50u);
			EXPECT_EQ(bytes, std::vector<std::uint8_t>(disk.begin(), disk.begin() + c.sectors * 512));
		}
		// A multiple count of 0 aborts READ MULTIPLE.
		AtaCommand(0xc6, 0, 0);
		AtaCommand(0xc4, 10, 1);
		EXPECT_EQ(Error(), 0x04u);
		EXPECT_EQ(Status(), 0x51u);
	}

	TEST_F(AtaDataPath, NoDmaFlowsWithoutAnMdmaOrUdmaMode)
	{
		OpenNewImage(IMAGE_BYTES);
		SetFeature(0x03, 9); // PIO 1, no DMA mode
		SetSpeed(0x64, 0x0046);
		AtaCommand(0xc8, 0, 4);
		EXPECT_TRUE(ata().IsDmaDataReady());
		EXPECT_EQ(dev9.fifoWriteCount, 0);
		// The IF_CTRL soft reset selects MDMA 2 again, and the data flows.
		SetSpeed(0x64, 0x0000);
		SetSpeed(0x64, 0x0046);
		EXPECT_EQ(dev9.fifoWriteCount, 4 * 512);
	}

	TEST_F(AtaDataPath, TransfersAtTheImageEndAreCut)
	{
		OpenNewImage(IMAGE_BYTES);
		const std::vector<std::uint8_t> tail = RandomBytes(2 * 512, 4);
		WriteDma(IMAGE_SECTORS - 2, tail);

		// Ending exactly at N - 1: whole, no error.
		EXPECT_EQ(ReadDma(IMAGE_SECTORS - 2, 2), tail);
		EXPECT_EQ(Error(), 0u);
		EXPECT_EQ(Status(), 0x50u);

		// From N - 2 with 4 sectors: 2 move, then ERR, IDNF and the task-file LBA N.
		SetSpeed(0x64, 0x0046);
		SetSpeed(0x32, 0x0080);
		AtaCommand(0xc8, IMAGE_SECTORS - 2, 4);
		EXPECT_EQ(dev9.fifoWriteCount - dev9.fifoReadCount, 1024);
		StartDma8(0x100000, 1024, false);
		ASSERT_TRUE(PumpDma8(0x0080));
		std::vector<std::uint8_t> bytes(1024);
		ASSERT_TRUE(IopMemory::CopyFromMemory(0x100000, bytes.data(), 1024));
		EXPECT_EQ(bytes, tail);
		EXPECT_EQ(Error(), 0x10u);
		EXPECT_EQ(Status(), 0x51u);
		EXPECT_EQ(TaskFileLba(), IMAGE_SECTORS);

		// A write cut the same way puts 2 sectors in and none past the end.
		const std::vector<std::uint8_t> four = RandomBytes(4 * 512, 5);
		SetSpeed(0x64, 0x0044);
		SetSpeed(0x32, 0x0081);
		AtaCommand(0xca, IMAGE_SECTORS - 2, 4);
		ASSERT_TRUE(IopMemory::CopyToMemory(0x100000, four.data(), 1024));
		StartDma8(0x100000, 1024, true);
		ASSERT_TRUE(PumpDma8(0x0081));
		EXPECT_EQ(Error(), 0x10u);
		EXPECT_EQ(TaskFileLba(), IMAGE_SECTORS);
		ata().Close();
		EXPECT_EQ(FileBytes((IMAGE_SECTORS - 2) * 512, 1024), std::vector<std::uint8_t>(four.begin(), four.begin() + 1024));
		EXPECT_EQ(std::filesystem::file_size(m_imagePath), IMAGE_BYTES);
	}

	TEST_F(AtaDataPath, WriteCacheOnCompletesFirstAndFlushWaitsForTheIoThread)
	{
		OpenNewImage(IMAGE_BYTES);
		WriteGate::Close();
		AtaDevice::SetFileSeams({&WriteGate::Write, nullptr});
		const std::vector<std::uint8_t> data = RandomBytes(8 * 512, 6);
		SetAta(AtaAddr::CONTROL, 0x00);
		WriteDma(100, data);
		// Completed, with its interrupt, while the IO thread is held inside the write.
		EXPECT_TRUE(AtaLineRaised());
		EXPECT_EQ(Status(), 0x50u);
		ASSERT_TRUE(WriteGate::WaitEntered());
		EXPECT_EQ(FileBytes(100 * 512, data.size()), std::vector<std::uint8_t>(data.size()));

		// FLUSH CACHE stays busy while the write is held, however often the tick runs.
		AtaCommand(0xe7, 0, 0);
		for (int i = 0; i < 100; i++)
			Dev9RunAsyncWork(0);
		EXPECT_EQ(AltStatus() & 0x80, 0x80u);
		WriteGate::Open();
		ASSERT_TRUE(TickUntil(&NotBusy));
		EXPECT_EQ(FileBytes(100 * 512, data.size()), data);
		EXPECT_EQ(Status(), 0x50u);
	}

	TEST_F(AtaDataPath, WriteCacheOffCompletesOnceTheDataIsWritten)
	{
		OpenNewImage(IMAGE_BYTES);
		SetFeature(0x82, 0);
		ASSERT_TRUE(TickUntil(&NotBusy));
		EXPECT_EQ(Identify()[85], 0x4001u);

		WriteGate::Close();
		AtaDevice::SetFileSeams({&WriteGate::Write, nullptr});
		const std::vector<std::uint8_t> data = RandomBytes(8 * 512, 7);
		WriteDma(200, data);
		ASSERT_TRUE(WriteGate::WaitEntered());
		for (int i = 0; i < 100; i++)
			Dev9RunAsyncWork(0);
		EXPECT_EQ(AltStatus() & 0x80, 0x80u);
		WriteGate::Open();
		ASSERT_TRUE(TickUntil(&NotBusy));
		// Not busy any more: the data is in the file.
		EXPECT_EQ(FileBytes(200 * 512, data.size()), data);

		// SET FEATURES 0x02 turns the cache on again.
		SetFeature(0x02, 0);
		EXPECT_EQ(Identify()[85], 0x4021u);
	}

	TEST_F(AtaDataPath, ClosingWritesWhatIsQueued)
	{
		OpenNewImage(IMAGE_BYTES);
		WriteGate::Close();
		AtaDevice::SetFileSeams({&WriteGate::Write, nullptr});
		std::vector<std::vector<std::uint8_t>> data;
		for (std::uint32_t i = 0; i < 4; i++)
		{
			data.push_back(RandomBytes(16 * 512, 20 + i));
			WriteDma(300 + 16 * i, data.back());
		}
		ASSERT_TRUE(WriteGate::WaitEntered());
		HostServiceRecorder host;
		LogCapture log(LogLevel::Info);
		std::thread release([] { WriteGate::Open(); });
		ata().Close();
		release.join();
		for (std::uint32_t i = 0; i < 4; i++)
			EXPECT_EQ(FileBytes((300 + 16 * i) * 512, data[i].size()), data[i]) << i;
		EXPECT_FALSE(log.contains("possible data loss"));
		EXPECT_EQ(host.Services(), std::vector<std::string>{});
	}

	TEST_F(AtaDataPath, ReadsSeeCachedWrites)
	{
		OpenNewImage(IMAGE_BYTES);
		// Plain: a read right after an acknowledged write.
		for (std::uint32_t i = 0; i < 4; i++)
		{
			const std::vector<std::uint8_t> data = RandomBytes(8 * 512, 30 + i);
			WriteDma(400, data);
			EXPECT_EQ(ReadDma(400, 8), data) << i;
		}
		// With the IO thread held in an earlier write, the later one still waits in the queue
		// when the read comes.
		WriteGate::Close();
		AtaDevice::SetFileSeams({&WriteGate::Write, nullptr});
		const std::vector<std::uint8_t> first = RandomBytes(8 * 512, 40);
		const std::vector<std::uint8_t> second = RandomBytes(8 * 512, 41);
		WriteDma(500, first);
		ASSERT_TRUE(WriteGate::WaitEntered());
		WriteDma(600, second);
		std::thread release([] { WriteGate::Open(); });
		EXPECT_EQ(ReadDma(600, 8), second);
		EXPECT_EQ(ReadDma(500, 8), first);
		release.join();
	}

	TEST_F(AtaDataPath, ClosedImageRefusesDataCommands)
	{
		OpenNewImage(IMAGE_BYTES);
		ata().Close();
		EXPECT_EQ(ata().ImageSize(), 0u);
		for (const std::uint16_t command : {0xc8, 0xca, 0x20, 0xc4, 0x40, 0x70})
		{
			SCOPED_TRACE(command);
			AtaCommand(command, 0, 1);
			EXPECT_EQ(Error() & 0x10, 0x10u);
			EXPECT_EQ(Status() & 0x89, 0x01u);
			EXPECT_FALSE(ata().IsDmaDataReady());
		}
		// IDENTIFY reports no sectors.
		const std::vector<std::uint16_t> id = Identify();
		EXPECT_EQ(id[60] | id[61], 0);
	}

	TEST_F(AtaDataPath, SparseImagesGiveZeroBlocksBack)
	{
		OpenNewImage(IMAGE_BYTES);
		struct stat st = {};
		ASSERT_EQ(stat(m_imagePath.c_str(), &st), 0);
		const int fdProbe = open(m_imagePath.c_str(), O_RDONLY | O_CLOEXEC);
		const off_t hole = lseek(fdProbe, 0, SEEK_HOLE);
		close(fdProbe);
		if (hole < 0 || static_cast<std::uint64_t>(hole) >= IMAGE_BYTES)
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		const std::uint64_t block = st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096;
		const std::uint32_t blockSectors = static_cast<std::uint32_t>(block / 512);
		// Two megabytes in: far from what HddCreate wrote at the start.
		const std::uint64_t lba = (2 * 1024 * 1024) / 512;
		const auto dataAt = [&](std::uint64_t offset) {
			const int fd = open(m_imagePath.c_str(), O_RDONLY | O_CLOEXEC);
			const off_t found = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
			close(fd);
			return found;
		};
		const auto blocksUsed = [&] {
			struct stat now = {};
			stat(m_imagePath.c_str(), &now);
			return static_cast<std::uint64_t>(now.st_blocks);
		};

		WriteDma(lba, RandomBytes(3 * block, 50));
		Flush();
		ASSERT_EQ(dataAt(lba * 512), static_cast<off_t>(lba * 512));
		const std::uint64_t used = blocksUsed();

		// A whole block of zeros over the first: unallocated again.
		WriteDma(lba, std::vector<std::uint8_t>(block));
		Flush();
		EXPECT_EQ(dataAt(lba * 512), static_cast<off_t>((lba + blockSectors) * 512));
		EXPECT_EQ(blocksUsed(), used - block / 512);
		EXPECT_EQ(ReadDma(lba, blockSectors), std::vector<std::uint8_t>(block));

		// A partly zero block is written as it is and stays allocated.
		std::vector<std::uint8_t> partly(block);
		partly[512 + 3] = 0x5a;
		WriteDma(lba + blockSectors, partly);
		Flush();
		EXPECT_EQ(dataAt((lba + blockSectors) * 512), static_cast<off_t>((lba + blockSectors) * 512));
		EXPECT_EQ(ReadDma(lba + blockSectors, blockSectors), partly);

		// Zeros written in two halves: the second half completes the block, which goes.
		const std::vector<std::uint8_t> half(block / 2);
		WriteDma(lba + 2 * blockSectors, half);
		WriteDma(lba + 2 * blockSectors + blockSectors / 2, half);
		Flush();
		ata().Close();
		EXPECT_EQ(dataAt((lba + 2 * blockSectors) * 512), -1);
		EXPECT_EQ(FileBytes(lba * 512, 3 * block), [&] {
			std::vector<std::uint8_t> expected(3 * block);
			std::copy(partly.begin(), partly.end(), expected.begin() + static_cast<std::ptrdiff_t>(block));
			return expected;
		}());
	}

	TEST_F(AtaDataPath, FailingPunchTurnsSparseHandlingOffAndStillWrites)
	{
		OpenNewImage(IMAGE_BYTES);
		const std::uint64_t lba = (2 * 1024 * 1024) / 512;
		WriteDma(lba, RandomBytes(2 * 4096, 60));
		Flush();
		s_punches = 0;
		AtaDevice::SetFileSeams({nullptr, &FailingPunch});
		LogCapture log(LogLevel::Info);
		WriteDma(lba, std::vector<std::uint8_t>(2 * 4096));
		Flush();
		if (s_punches.load() == 0)
			GTEST_SKIP() << "the temporary folder's file system keeps no holes";
		EXPECT_EQ(s_punches.load(), 1);
		EXPECT_TRUE(log.contains("DEV9: ATA: File sparse write error"));
		// Sparse handling is off: the next zeros go in as data, without another punch.
		WriteDma(lba + 64, std::vector<std::uint8_t>(4096));
		Flush();
		EXPECT_EQ(s_punches.load(), 1);
		ata().Close();
		EXPECT_EQ(FileBytes(lba * 512, 2 * 4096), std::vector<std::uint8_t>(2 * 4096));
	}

	TEST_F(AtaDataPath, ImageFailureStopsTheEmulationAndRefusesDataCommands)
	{
		OpenNewImage(IMAGE_BYTES);
		const std::vector<std::uint8_t> before = RandomBytes(8 * 512, 70);
		WriteDma(800, before);
		Flush();
		const VMState savedState = VMManager::CurrentState();
		VMManager::ChangeState(VMState::Running);
		HostServiceRecorder host;
		AtaDevice::SetFileSeams({&FailingWrite, nullptr});
		LogCapture log(LogLevel::Info);
		WriteDma(800, RandomBytes(8 * 512, 71));
		ASSERT_TRUE(TickUntil([] { return ata().HasFailed(); }));
		Dev9RunAsyncWork(0);
		EXPECT_TRUE(log.contains("DEV9: ATA: File write error"));
		EXPECT_EQ(host.Calls(), (std::vector<HostServiceRecorder::Call>{
									{"ReportErrorAsync", {"DEV9", "DEV9: ATA: File write error"}},
									{"AskVMToStop", {"false", "false", "false"}},
								}));
		EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping);

		// Data commands are refused; the rest still answers.
		AtaCommand(0xc8, 800, 8);
		EXPECT_EQ(Error(), 0x04u);
		EXPECT_EQ(Status(), 0x51u);
		EXPECT_FALSE(ata().IsDmaDataReady());
		AtaCommand(0xe1, 0, 0);
		EXPECT_EQ(Status(), 0x50u);
		// Reported once.
		Dev9RunAsyncWork(0);
		EXPECT_EQ(host.Calls().size(), 2u);

		// Reopened, the image works again.
		AtaDevice::SetFileSeams({});
		ASSERT_EQ(ata().Open(m_imagePath), 0);
		EXPECT_FALSE(ata().HasFailed());
		EXPECT_EQ(ReadDma(800, 8), before);
		VMManager::ChangeState(savedState);
	}
} // namespace
