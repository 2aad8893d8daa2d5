#pragma once

#include "DiscImageBuilder.h"
#include "IopDeviceRig.h"
#include "LogCapture.h"
#include "ScriptedCdvdSource.h"

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kvex::test
{
	inline constexpr std::uint32_t CDVD_REG = 0x1F402000;
	// A drive transfer's DMA 3 control word.
	inline constexpr std::uint32_t DMA3_DRIVE = 0x41000200;

	// The user data of sector n in the fixture's discs: every byte names the sector and its place.
	inline std::vector<std::uint8_t> SectorPattern(std::uint32_t n)
	{
		std::vector<std::uint8_t> data(2048);
		for (std::uint32_t i = 0; i < data.size(); i++)
			data[i] = static_cast<std::uint8_t>(n * 7 + i);
		return data;
	}

	// The drive on the IOP device rig over the scripted source in the image slot: a PS2 CD (or
	// DVD) with a SYSTEM.CNF and patterned sectors, the tray closed and the medium ready.
	class CdvdDriveTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			CurrentConfig.Speedhacks.fastCDVD = false;
			CurrentConfig.CdvdVerboseReads = false;
			MountDisc(false);
		}

		void TearDown() override
		{
			CurrentConfig.Speedhacks.fastCDVD = false;
			CdvdCloseSource();
			CdvdSelectSource(CdvdSourceType::NoDisc);
			CdvdSetSourceTableForTest(CdvdSourceType::Iso, nullptr);
			CdvdClearSourcePaths();
		}

		void MountDisc(bool dvd, std::uint32_t sectors = 20000)
		{
			ResetScriptedDisc();
			ScriptedDisc& disc = ScriptedDiscState();
			disc.LoadDisc(DiscImageBuilder().AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\n").Build());
			disc.SetSectorCount(dvd ? 0x200000 : sectors);
			for (std::uint32_t n = 100; n < 140; n++)
				disc.sectors[n] = SectorPattern(n);
			CdvdSetSourceTableForTest(CdvdSourceType::Iso, &ScriptedSource);
			CdvdSetSourcePath(CdvdSourceType::Iso, "scripted");
			CdvdSelectSource(CdvdSourceType::Iso);
			Error error;
			ASSERT_TRUE(CdvdOpenCurrentSource(&error)) << error.GetDescription();
			ReadyDrive();
		}

		// Resets the drive and runs the tray through detection and spin-up.
		void ReadyDrive()
		{
			// The rig's reset resets the IOP hardware, and with it the drive.
			m_rig.Reset();
			for (int i = 0; i < 5; i++)
				CdvdTrayTick();
			ASSERT_EQ(CdvdState.ReadyFlags, CDVD_READY_IDLE);
		}

		static std::uint8_t Read(std::uint32_t offset) { return IopMemory::Read8(CDVD_REG + offset); }
		static void Write(std::uint32_t offset, std::uint8_t value) { IopMemory::Write8(CDVD_REG + offset, value); }

		static void NCommand(std::uint8_t code, std::initializer_list<std::uint8_t> params)
		{
			for (const std::uint8_t p : params)
				Write(0x05, p);
			Write(0x04, code);
		}

		static std::vector<std::uint8_t> SCommand(std::uint8_t code, std::initializer_list<std::uint8_t> params = {})
		{
			for (const std::uint8_t p : params)
				Write(0x17, p);
			Write(0x16, code);
			std::vector<std::uint8_t> result;
			while (!(Read(0x17) & CDVD_SSTATUS_EMPTY))
				result.push_back(Read(0x18));
			return result;
		}

		// N-command 0x06/0x07/0x08 parameters.

		static void ReadCommand(std::uint8_t code, std::uint32_t sector, std::uint32_t count, std::uint8_t spindle = 0,
			std::uint8_t size = 0, std::uint8_t retries = 1)
		{
			const std::uint8_t p[11] = {static_cast<std::uint8_t>(sector), static_cast<std::uint8_t>(sector >> 8),
				static_cast<std::uint8_t>(sector >> 16), static_cast<std::uint8_t>(sector >> 24), static_cast<std::uint8_t>(count),
				static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24),
				retries, spindle, size};
			for (const std::uint8_t b : p)
				Write(0x05, b);
			Write(0x04, code);
		}

		void StartDma(std::uint32_t madr, std::uint32_t blockWords, std::uint32_t blocks)
		{
			m_rig.StartIopDma(3, madr, (blocks << 16) | blockWords, DMA3_DRIVE);
		}

		static const std::uint8_t* Ram(std::uint32_t address) { return IopMemory::Block() + address; }

		// Runs events until the drive's interrupt bit 0 is set or the budget of event firings ends.
		bool RunUntilComplete(int budget = 10000)
		{
			for (int i = 0; i < budget; i++)
			{
				if (CdvdState.IrqFlags & CDVD_IRQ_COMMAND_COMPLETE)
					return true;
				if (!StepDriveEvent())
					return false;
			}
			return (CdvdState.IrqFlags & CDVD_IRQ_COMMAND_COMPLETE) != 0;
		}

		// Fires the drive's next due event (1, 9 or 10); false when none is pending.
		bool StepDriveEvent()
		{
			std::uint32_t next = IOP_EVENT_COUNT;
			std::int32_t best = 0;
			for (const std::uint32_t n : {IOP_EVENT_CDVD_ACTION, IOP_EVENT_CDVD_READ, IOP_EVENT_CDVD_READY})
			{
				if (!(iopRegs.pendingEvents & (1u << n)))
					continue;
				const std::int32_t left = IopInterruptCyclesRemaining(n);
				if (next == IOP_EVENT_COUNT || left < best)
				{
					next = n;
					best = left;
				}
			}
			if (next == IOP_EVENT_COUNT)
				return false;
			m_rig.RunIopUntilEvent(next);
			return true;
		}

		IopDeviceRig m_rig;
	};
} // namespace kvex::test
