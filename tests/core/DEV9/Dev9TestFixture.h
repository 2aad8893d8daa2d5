#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"

#include "IopDeviceRig.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// What the DEV9 core tests share: one device rig (real IOP scheduler, interrupt
// controller and DMA channel 8), reset before every test; DEV9 initialised with the hard disk on
// (no image open until a test opens one) and its eeprom.dat and flash.dat looked up in a folder
// of the test's own; the DEV9 settings restored afterwards.
namespace kvex::test
{
	inline constexpr std::uint32_t DEV9_BASE = 0x10000000;

	class Dev9Test : public testing::Test
	{
	protected:
		// One rig for the whole program: making it (the host reservation) is the costly part, and
		// every suite here resets it before each test. It lives until the process ends.
		static void SetUpTestSuite()
		{
			if (!s_rig)
				s_rig = new IopDeviceRig;
		}

		void SetUp() override
		{
			s_rig->Reset();
			m_savedSettings = CurrentConfig.DEV9;
			CurrentConfig.DEV9.HddEnable = true;
			CurrentConfig.DEV9.EthEnable = false;
			Dev9SetFileFolder(m_dir.path());
			DEV9init();
		}

		void TearDown() override
		{
			DEV9close();
			DEV9shutdown();
			Dev9SetFileFolder({});
			CurrentConfig.DEV9 = m_savedSettings;
		}

		static IopDeviceRig& rig() { return *s_rig; }
		static AtaDevice& ata() { return *dev9.ata; }

		// SPEED registers by offset, 16 bits wide.
		static std::uint16_t Speed(std::uint32_t offset) { return Dev9ReadRegister16(DEV9_BASE + offset); }
		static void SetSpeed(std::uint32_t offset, std::uint16_t value) { Dev9WriteRegister16(DEV9_BASE + offset, value); }

		// ATA task-file registers by address, 16 bits wide.
		static std::uint16_t Ata(std::uint32_t address) { return Dev9ReadRegister16(address); }
		static void SetAta(std::uint32_t address, std::uint16_t value) { Dev9WriteRegister16(address, value); }

		// A command with an LBA-mode address and a sector count, written as a driver does. For a
		// 48-bit command each register is written twice, the high byte first, so that the
		// previous copies hold bits 24-47 and the high half of the count.
		static void AtaCommand(std::uint16_t command, std::uint64_t lba, std::uint32_t count, bool lba48 = false, std::uint8_t features = 0)
		{
			if (lba48)
			{
				SetAta(0x10000044, static_cast<std::uint8_t>(count >> 8));
				SetAta(0x10000046, static_cast<std::uint8_t>(lba >> 24));
				SetAta(0x10000048, static_cast<std::uint8_t>(lba >> 32));
				SetAta(0x1000004a, static_cast<std::uint8_t>(lba >> 40));
				SetAta(0x1000004c, 0x40);
			}
			else
			{
				SetAta(0x1000004c, static_cast<std::uint16_t>(0x40 | ((lba >> 24) & 0x0f)));
			}
			SetAta(0x10000042, features);
			SetAta(0x10000044, static_cast<std::uint8_t>(count));
			SetAta(0x10000046, static_cast<std::uint8_t>(lba));
			SetAta(0x10000048, static_cast<std::uint8_t>(lba >> 8));
			SetAta(0x1000004a, static_cast<std::uint8_t>(lba >> 16));
			SetAta(0x1000004e, command);
		}

		// Channel 8 completions since the last reset.
		static std::size_t Dma8Completions()
		{
			std::size_t n = 0;
			for (const IopDmaCompletion& c : rig().DmaCompletions())
				n += c.channel == 8;
			return n;
		}

		TempDir m_dir;
		OlvixConfig::NetworkDiskOptions m_savedSettings;
		static inline IopDeviceRig* s_rig = nullptr;
	};
} // namespace kvex::test
