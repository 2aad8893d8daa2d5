#pragma once

#include "Dev9TestFixture.h"

#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/HddCreate.h"
#include "core/IOP/IopMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

// What the ATA device tests share: images made in the test's folder, the task file, the data
// path through the SPEED FIFO and DMA channel 8, and waits on the IO thread driven by the DEV9
// tick.
namespace kvex::test
{
	namespace AtaAddr
	{
		inline constexpr std::uint32_t DATA = 0x10000040;
		inline constexpr std::uint32_t ERROR = 0x10000042;
		inline constexpr std::uint32_t COUNT = 0x10000044;
		inline constexpr std::uint32_t LBA_LOW = 0x10000046;
		inline constexpr std::uint32_t LBA_MID = 0x10000048;
		inline constexpr std::uint32_t LBA_HIGH = 0x1000004a;
		inline constexpr std::uint32_t DEVICE = 0x1000004c;
		inline constexpr std::uint32_t STATUS = 0x1000004e;
		inline constexpr std::uint32_t CONTROL = 0x1000005c;
	} // namespace AtaAddr

	// A 48-bit image: one sector more than 28-bit addresses reach.
	inline constexpr std::uint64_t ATA_LBA48_IMAGE_BYTES = 0x1FFFFFFE00ull + 512;

	class AtaTest : public Dev9Test
	{
	protected:
		void TearDown() override
		{
			Dev9Test::TearDown();
			AtaDevice::SetFileSeams({});
		}

		// A zero image of `bytes` made by HddCreate, open in the drive.
		std::string OpenNewImage(std::uint64_t bytes, const std::string& name = "disk.raw")
		{
			const std::string path = m_dir.file(name);
			HddCreate create(path, bytes);
			create.Run();
			EXPECT_FALSE(create.Errored());
			EXPECT_EQ(ata().Open(path), 0);
			m_imagePath = path;
			return path;
		}

		// A sparse image one sector past 28-bit addressing, open in the drive; false when the
		// folder's file system keeps no holes.
		bool OpenLba48Image()
		{
			m_imagePath = m_dir.file("big.raw");
			{
				std::FILE* f = std::fopen(m_imagePath.c_str(), "wb");
				EXPECT_NE(f, nullptr);
				std::fclose(f);
			}
			std::filesystem::resize_file(m_imagePath, ATA_LBA48_IMAGE_BYTES);
			struct stat st = {};
			if (stat(m_imagePath.c_str(), &st) != 0 || st.st_blocks > 64)
				return false;
			EXPECT_EQ(ata().Open(m_imagePath), 0);
			return true;
		}

		static std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
		{
			std::mt19937 random(seed);
			std::vector<std::uint8_t> bytes(n);
			for (std::uint8_t& b : bytes)
				b = static_cast<std::uint8_t>(random());
			return bytes;
		}

		std::vector<std::uint8_t> FileBytes(std::uint64_t offset, std::size_t n) const
		{
			std::vector<std::uint8_t> bytes(n);
			const int fd = open(m_imagePath.c_str(), O_RDONLY | O_CLOEXEC);
			EXPECT_GE(fd, 0);
			EXPECT_EQ(pread(fd, bytes.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
			close(fd);
			return bytes;
		}

		static std::uint16_t Status() { return Ata(AtaAddr::STATUS); }
		static std::uint16_t AltStatus() { return Ata(AtaAddr::CONTROL); }
		static std::uint16_t Error() { return Ata(AtaAddr::ERROR); }
		static bool AtaLineRaised() { return (dev9.intrStat & SPD_INTR_ATA) != 0; }

		// The task file's 28-bit LBA.
		static std::uint64_t TaskFileLba()
		{
			return (static_cast<std::uint64_t>(Ata(AtaAddr::DEVICE) & 0x0f) << 24) | (Ata(AtaAddr::LBA_HIGH) << 16) |
				   (Ata(AtaAddr::LBA_MID) << 8) | Ata(AtaAddr::LBA_LOW);
		}

		// IDENTIFY DEVICE read through the data register.
		static std::vector<std::uint16_t> Identify()
		{
			AtaCommand(0xec, 0, 0);
			std::vector<std::uint16_t> words(256);
			for (std::uint16_t& w : words)
				w = Ata(AtaAddr::DATA);
			return words;
		}

		static void SetFeature(std::uint8_t feature, std::uint8_t count)
		{
			AtaCommand(0xef, 0, count, false, feature);
		}

		// IOP DMA channel 8 in blocks of 512 bytes.
		static void StartDma8(std::uint32_t madr, std::uint32_t bytes, bool toDevice)
		{
			rig().StartIopDma(8, madr, ((bytes / 512) << 16) | 128, toDevice ? 0x01000201 : 0x01000200);
		}

		// Re-arms the FIFO transfer until channel 8 has its data; false when it stalls.
		static bool PumpDma8(std::uint16_t xfrCtrl)
		{
			for (int i = 0; i < 100000 && dev9.dma8Buffer; i++)
				SetSpeed(0x32, xfrCtrl);
			return dev9.dma8Buffer == nullptr;
		}

		// READ DMA (EXT) of `sectors` into IOP RAM at `madr`, returned.
		static std::vector<std::uint8_t> ReadDma(std::uint64_t lba, std::uint32_t sectors, bool lba48 = false, std::uint32_t madr = 0x100000)
		{
			SetSpeed(0x64, 0x0046);
			SetSpeed(0x32, 0x0080);
			AtaCommand(lba48 ? 0x25 : 0xc8, lba, sectors, lba48);
			StartDma8(madr, sectors * 512, false);
			EXPECT_TRUE(PumpDma8(0x0080));
			std::vector<std::uint8_t> bytes(sectors * 512);
			EXPECT_TRUE(IopMemory::CopyFromMemory(madr, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
			return bytes;
		}

		// WRITE DMA (EXT) of whole sectors from IOP RAM at `madr`.
		static void WriteDma(std::uint64_t lba, const std::vector<std::uint8_t>& bytes, bool lba48 = false, std::uint32_t madr = 0x100000)
		{
			const std::uint32_t sectors = static_cast<std::uint32_t>(bytes.size() / 512);
			SetSpeed(0x64, 0x0044);
			SetSpeed(0x32, 0x0081);
			AtaCommand(lba48 ? 0x35 : 0xca, lba, sectors, lba48);
			EXPECT_TRUE(IopMemory::CopyToMemory(madr, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
			StartDma8(madr, static_cast<std::uint32_t>(bytes.size()), true);
			EXPECT_TRUE(PumpDma8(0x0081));
		}

		// Runs the DEV9 tick until the condition holds; false after ten seconds.
		static bool TickUntil(const std::function<bool()>& condition)
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (!condition())
			{
				if (std::chrono::steady_clock::now() > deadline)
					return false;
				Dev9RunAsyncWork(0);
				std::this_thread::yield();
			}
			return true;
		}

		static bool NotBusy() { return (AltStatus() & 0x80) == 0; }

		std::string m_imagePath;
	};
} // namespace kvex::test
