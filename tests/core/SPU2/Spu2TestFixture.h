/*
 * Gives SPU2 tests a known starting state and short ways to drive the registers and observe the
 * results. The suite creates one device rig; before each test the rig is reset, then the SPU2
 * globals, and then an observer begins collecting mixed samples in m_out. Register helpers turn a
 * core and offset into a bus address, and raises are counted from the rig's log. The SPU2 state is
 * global, so whatever a test changes lasts until the next reset.
 */
#pragma once

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Output.h"
#include "core/SPU2/Spu2Registers.h"

#include "IopDeviceRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kvex::test
{
	// The SPU2 from a clean slate (sound RAM, register image and cache cleared, both cores reset,
	// globals zero) with its mixed samples collected, on the IOP device rig so that interrupts land
	// on the real IOP and are logged.
	class Spu2Test : public testing::Test
	{
	protected:
		static constexpr std::uint32_t Window = 0x1F900000;
		static constexpr std::uint32_t Ps1Window = 0x1F801C00;
		static constexpr std::uint32_t Spu2Line = 9;

		static void SetUpTestSuite() { s_rig = new IopDeviceRig; }
		static void TearDownTestSuite()
		{
			delete s_rig;
			s_rig = nullptr;
		}

		void SetUp() override
		{
			s_rig->Reset();
			ResetSpu2();
			Spu2Internal::SetOutputObserver([this](std::int32_t l, std::int32_t r) { m_out.push_back({l, r}); });
		}

		// The observer holds this fixture's `this`, so it must be gone before the object is
		// destroyed.
		void TearDown() override { Spu2Internal::SetOutputObserver({}); }

		// Tests may also call this midway; it leaves m_out and the rig's raise log as they are.
		static void ResetSpu2()
		{
			std::memset(Spu2Cores, 0, sizeof(Spu2Cores));
			std::memset(Spu2SoundRam, 0, sizeof(Spu2SoundRam));
			std::memset(Spu2RegisterImage, 0, sizeof(Spu2RegisterImage));
			std::memset(Spu2Spdif, 0, sizeof(Spu2Spdif));
			Spu2ClearBlockCache();
			Spu2PlayMode = 0;
			Spu2SampleCounter = 0;
			Spu2DmaIrqPending[0] = Spu2DmaIrqPending[1] = 0;
			// The core resets follow the clearing because they set non-zero defaults, such as core
			// 0's effects area at 0xEFFF8.
			Spu2CoreReset(Spu2Cores[0], 0);
			Spu2CoreReset(Spu2Cores[1], 1);
			Spu2ActiveIsa = Spu2IsaFunctionsFor(0);
		}

		static void Write(std::uint32_t offset, std::uint16_t value) { Spu2WriteRegister16(Window + offset, value); }
		static std::uint16_t Read(std::uint32_t offset) { return Spu2ReadRegister16(Window + offset); }
		// Cores lie 0x400 apart: core 1, offset 0x180 becomes 0x1F900580.
		static void WriteCore(std::uint32_t core, std::uint32_t offset, std::uint16_t value) { Write(core * 0x400 + offset, value); }
		static std::uint16_t ReadCore(std::uint32_t core, std::uint32_t offset) { return Read(core * 0x400 + offset); }
		// The offset counts from 0x1F800000, so Ps1Window begins at offset 0x1C00.
		static void WritePs1(std::uint32_t offset, std::uint16_t value) { Spu2WriteRegister16(0x1F800000 + offset, value); }
		static std::uint16_t ReadPs1(std::uint32_t offset) { return Spu2ReadRegister16(0x1F800000 + offset); }

		// Interrupt line 9 raises since the last reset.
		static std::size_t Spu2Raises()
		{
			std::size_t n = 0;
			for (const IopLineRaise& raise : s_rig->LinesRaised())
				n += raise.line == Spu2Line;
			return n;
		}

		void Produce(std::uint32_t samples)
		{
			for (std::uint32_t i = 0; i < samples; i++)
				Spu2ProduceSample();
		}

		static inline IopDeviceRig* s_rig = nullptr;
		std::vector<Spu2StereoSample> m_out;
	};
} // namespace kvex::test
