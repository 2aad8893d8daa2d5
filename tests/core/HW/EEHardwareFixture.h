#pragma once

#include "EeTestRig.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

// The EE hardware on the machine's own memory map and after its hardware reset, reached the way
// the EE reaches it: through the virtual TLB on kseg1 addresses.
namespace kvex::test
{
	class EEHardwareFixture : public testing::Test
	{
	protected:
		static constexpr std::uint32_t KSEG1 = 0xa0000000;

		// One reservation for the whole program: the machine's reset clears some 270 MB of guest
		// memory, which costs page faults only the first time.
		static void SetUpTestSuite()
		{
			if (!EEmem)
			{
				ASSERT_TRUE(ReserveEmulatorMemory());
			}
		}

		void SetUp() override
		{
			m_savedGS = CurrentConfig.GS;
			m_savedCpu = CurrentConfig.Cpu.Recompiler.Bits;
			rig.UseMachineMemoryMap();
			// The counters run inside a running machine: otherwise the CPU loop is told to leave
			// at the first vertical blank and the frame limiter is skipped.
			VMManager::RunStateForTest().state = VMState::Running;
			ClearRecords();
		}

		void TearDown() override
		{
			CurrentConfig.GS = m_savedGS;
			CurrentConfig.Cpu.Recompiler.Bits = m_savedCpu;
			VMManager::RunStateForTest().state = VMState::Shutdown;
			EEEventHandlerCalls = {};
			ClearRecords();
		}

		static void ClearRecords()
		{
			EENeighbourCalls.Clear();
			IopNeighbourCalls.Clear();
			EEEventHandlerCalls = {};
		}

		static std::uint8_t Read8(std::uint32_t paddr) { return vtlb_ReadVirtual8(KSEG1 | paddr); }
		static std::uint16_t Read16(std::uint32_t paddr) { return vtlb_ReadVirtual16(KSEG1 | paddr); }
		static std::uint32_t Read32(std::uint32_t paddr) { return vtlb_ReadVirtual32(KSEG1 | paddr); }
		static std::uint64_t Read64(std::uint32_t paddr) { return vtlb_ReadVirtual64(KSEG1 | paddr); }
		static void Write8(std::uint32_t paddr, std::uint8_t v) { vtlb_WriteVirtual8(KSEG1 | paddr, v); }
		static void Write16(std::uint32_t paddr, std::uint16_t v) { vtlb_WriteVirtual16(KSEG1 | paddr, v); }
		static void Write32(std::uint32_t paddr, std::uint32_t v) { vtlb_WriteVirtual32(KSEG1 | paddr, v); }
		static void Write64(std::uint32_t paddr, std::uint64_t v) { vtlb_WriteVirtual64(KSEG1 | paddr, v); }

		// The EE neighbours' calls of one name, in order.
		static std::vector<IopNeighbourCall> EECalls(std::string_view name)
		{
			std::vector<IopNeighbourCall> calls;
			std::copy_if(EENeighbourCalls.calls.begin(), EENeighbourCalls.calls.end(), std::back_inserter(calls),
				[name](const IopNeighbourCall& c) { return c.name == name; });
			return calls;
		}

		// The EE neighbours' call names, in order, without the per-field ones of the VM manager.
		static std::vector<std::string_view> EENames() { return EENeighbourCalls.Names(); }

		// The exception code in Cause of the last exception the EE took.
		static std::uint32_t ExceptionCode() { return (cpuRegs.CP0[COP0_CAUSE] >> 2) & 0x1f; }

		EeTestRig rig;

	private:
		OlvixConfig::GraphicsOptions m_savedGS;
		std::uint32_t m_savedCpu = 0;
	};
} // namespace kvex::test
