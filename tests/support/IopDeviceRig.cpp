#include "IopDeviceRig.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvex::test
{
	namespace
	{
		// Every channel's enable bit (bit 3 of each nibble) in DPCR and DPCR2.
		constexpr std::uint32_t DPCR_ALL_CHANNELS = 0x88888888;
		// Every channel interrupt enable and the master enable, in DICR and DICR2.
		constexpr std::uint32_t DICR_ALL_ENABLED = (0x7fu << DICR_ENABLE_SHIFT) | DICR_MASTER_ENABLE;

		bool s_rigExists = false;
		std::vector<IopLineRaise> s_lines;
		std::vector<IopDmaCompletion> s_completions;

		void LineRaised(std::uint32_t line)
		{
			s_lines.push_back({line, iopRegs.cycle});
		}

		void DmaCompleted(std::uint32_t channel)
		{
			s_completions.push_back({channel, iopRegs.cycle});
		}

		// The EE's and the IOP's register records keep their events alike: a pending bit, the
		// cycle an event was scheduled at and its delay, and the processor's cycle and next
		// event test. Cycle differences are taken in 32 bits and compared signed, as both
		// schedulers do.
		template <typename Registers>
		std::int32_t CyclesUntilDue(const Registers& r, std::uint32_t n)
		{
			return static_cast<std::int32_t>(
				static_cast<std::uint32_t>(r.eventStart[n] + static_cast<std::int64_t>(r.eventDelta[n]) - r.cycle));
		}

		template <typename Registers>
		bool IsPending(const Registers& r, std::uint32_t n)
		{
			return (r.pendingEvents & (1u << n)) != 0;
		}

		// One event test; whether event n fired in it: it was due before, and afterwards it is no
		// longer pending or was scheduled anew by its handler.
		template <typename Registers>
		bool RunEventTest(Registers& r, void (*event_test)(), std::uint32_t n)
		{
			const bool due = IsPending(r, n) && CyclesUntilDue(r, n) <= 0;
			const std::uint64_t start = r.eventStart[n];
			const std::int32_t delta = r.eventDelta[n];
			event_test();
			return due && (!IsPending(r, n) || r.eventStart[n] != start || r.eventDelta[n] != delta);
		}

		// Moves the clock on by `cycles`, running the event test wherever the next one falls due,
		// at most once per cycle; whether event n fired on the way.
		template <typename Registers>
		bool Advance(Registers& r, std::uint32_t cycles, void (*event_test)(), std::uint32_t n)
		{
			bool fired = false;
			const std::uint64_t target = r.cycle + cycles;
			bool tested_at_this_cycle = false;
			for (;;)
			{
				std::int64_t until = std::max<std::int32_t>(
					static_cast<std::int32_t>(static_cast<std::uint32_t>(r.nextEventCycle - r.cycle)), 0);
				if (until == 0 && tested_at_this_cycle)
					until = 1;
				if (r.cycle + static_cast<std::uint64_t>(until) > target)
					break;
				if (until != 0)
				{
					r.cycle += static_cast<std::uint64_t>(until);
					tested_at_this_cycle = false;
				}
				fired |= RunEventTest(r, event_test, n);
				tested_at_this_cycle = true;
			}
			r.cycle = target;
			return fired;
		}

		template <typename Registers>
		bool RunUntil(Registers& r, void (*event_test)(), std::uint32_t n)
		{
			if (!IsPending(r, n))
				return false;
			bool fired = Advance(r, static_cast<std::uint32_t>(std::max(CyclesUntilDue(r, n), 0)), event_test, n);
			// An overdue event, or one whose test the scheduler did not bring forward: the test runs
			// at the cycle it is due.
			if (!fired)
				fired = RunEventTest(r, event_test, n);
			return fired;
		}

		template <typename Registers>
		std::optional<std::int32_t> Delay(const Registers& r, std::uint32_t n)
		{
			if (!IsPending(r, n))
				return std::nullopt;
			return r.eventDelta[n];
		}

		// Watches no event.
		constexpr std::uint32_t NO_EVENT = 31;
	} // namespace

	IopDeviceRig::IopDeviceRig()
	{
		if (s_rigExists)
			ADD_FAILURE() << "one IopDeviceRig at a time";
		s_rigExists = true;
		IopSignalWatcher = {&LineRaised, &DmaCompleted};
		Reset();
	}

	IopDeviceRig::~IopDeviceRig()
	{
		IopSignalWatcher = {};
		s_lines.clear();
		s_completions.clear();
		s_rigExists = false;
	}

	void IopDeviceRig::Reset()
	{
		m_ee.Reset();
		m_iop.Reset();
		IopHwWrite32(IOP_DPCR, DPCR_ALL_CHANNELS);
		IopHwWrite32(IOP_DPCR2, DPCR_ALL_CHANNELS);
		IopHwWrite32(IOP_DICR, DICR_ALL_ENABLED);
		IopHwWrite32(IOP_DICR2, DICR_ALL_ENABLED);
		EEHwWrite32(D_CTRL, D_CTRL_DMAE);
		s_lines.clear();
		s_completions.clear();
	}

	std::uint64_t IopDeviceRig::IopCycle() const
	{
		return iopRegs.cycle;
	}

	void IopDeviceRig::AdvanceIop(std::uint32_t cycles)
	{
		Advance(iopRegs, cycles, &RunIopEventTest, NO_EVENT);
	}

	bool IopDeviceRig::RunIopUntilEvent(std::uint32_t n)
	{
		return RunUntil(iopRegs, &RunIopEventTest, n);
	}

	std::optional<std::int32_t> IopDeviceRig::IopEventDelay(std::uint32_t n) const
	{
		return Delay(iopRegs, n);
	}

	void IopDeviceRig::StartIopDma(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
	{
		const std::uint32_t base = IopDmaChannelBase(channel);
		IopMemory::Write32(base + IOP_DMA_MADR, madr);
		IopMemory::Write32(base + IOP_DMA_BCR, bcr);
		IopMemory::Write32(base + IOP_DMA_CHCR, chcr);
	}

	const std::vector<IopLineRaise>& IopDeviceRig::LinesRaised() const
	{
		return s_lines;
	}

	const std::vector<IopDmaCompletion>& IopDeviceRig::DmaCompletions() const
	{
		return s_completions;
	}

	std::uint64_t IopDeviceRig::EeCycle() const
	{
		return cpuRegs.cycle;
	}

	void IopDeviceRig::AdvanceEe(std::uint32_t cycles)
	{
		Advance(cpuRegs, cycles, &RunEEEventTest, NO_EVENT);
	}

	bool IopDeviceRig::RunEeUntilEvent(std::uint32_t n)
	{
		return RunUntil(cpuRegs, &RunEEEventTest, n);
	}

	std::optional<std::int32_t> IopDeviceRig::EeEventDelay(std::uint32_t n) const
	{
		return Delay(cpuRegs, n);
	}
} // namespace kvex::test
