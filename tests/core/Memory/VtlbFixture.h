#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/EE/EECache.h"
#include "core/EE/R5900.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/ix86-32/recVTLB.h"

#include "ReservedMemory.h"

#include <gtest/gtest.h>

// What the vtlb tests share: a recording EE provider standing for the recompiler, and a fixture
// with the host memory reserved, the vtlb reset and the EE state cleared.
namespace kvex::test
{
	// What the recording provider was asked. Plain fields only: the fault hook calls Clear from
	// inside the signal handler.
	struct ProviderCalls
	{
		std::uint32_t clears;
		std::uint32_t last_clear_address;
		std::uint32_t last_clear_words;
		std::uint32_t exits;
		std::uint32_t cancels;
	};
	inline ProviderCalls g_providerCalls = {};

	inline const CpuProvider RecordingProvider = {
		[] {},
		[] {},
		[] {},
		[] {},
		[] {},
		[] { g_providerCalls.exits++; },
		[] { g_providerCalls.cancels++; },
		[](std::uint32_t address, std::uint32_t words) {
			g_providerCalls.clears++;
			g_providerCalls.last_clear_address = address;
			g_providerCalls.last_clear_words = words;
		},
	};

	// Fast memory, the data-cache model, the TLB-miss pause and the game fix start off; the
	// recording provider is the active engine. Everything is put back afterwards.
	class VtlbTest : public ReservedMemory
	{
	protected:
		void SetUp() override
		{
			ReservedMemory::SetUp();
			m_savedRecompiler = CurrentConfig.Cpu.Recompiler.Bits;
			m_savedGamefixes = CurrentConfig.Gamefixes.Bits;
			OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
			recompiler.EnableEE = true;
			recompiler.EnableFastmem = false;
			recompiler.EnableEECache = false;
			recompiler.PauseOnTLBMiss = false;
			CurrentConfig.Gamefixes.GoemonTlbHack = false;

			ActiveEECpuProvider = &RecordingProvider;
			cpuRegs = {};
			cachedTlbs = {};
			EECpuCalls = {};
			EECache_Reset();
			RecBackpatchCalls = {};
			g_providerCalls = {};
			SetEERamSize(0);
			vtlb_ClearCodePageProtection();
			vtlb_ClearFastmemRecords();
			vtlb_ResetTables();
		}

		void TearDown() override
		{
			vtlb_ClearCodePageProtection();
			vtlb_ClearFastmem();
			ActiveEECpuProvider = nullptr;
			CurrentConfig.Cpu.Recompiler.Bits = m_savedRecompiler;
			CurrentConfig.Gamefixes.Bits = m_savedGamefixes;
			ReservedMemory::TearDown();
		}

		static void UseFastmem(bool on)
		{
			CurrentConfig.Cpu.Recompiler.EnableEE = true;
			CurrentConfig.Cpu.Recompiler.EnableFastmem = on;
		}

		// EE RAM straight at physical 0 (32 MB), shown at the given virtual pages.
		static void MapRam(std::uint32_t vaddr, std::uint32_t paddr, std::uint32_t size)
		{
			vtlb_MapPhysicalBlock(EEmem, 0, EE_RAM_SIZE_DEFAULT);
			vtlb_MapVirtualRange(vaddr, paddr, size);
		}

		static std::uint8_t* FastmemAt(std::uint32_t vaddr)
		{
			return reinterpret_cast<std::uint8_t*>(vtlbdata.fastmem_base) + vaddr;
		}

	private:
		std::uint32_t m_savedRecompiler = 0;
		std::uint32_t m_savedGamefixes = 0;
	};
} // namespace kvex::test
