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
// (the recording ATA device as the drive) and its eeprom.dat and flash.dat looked up in a folder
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
