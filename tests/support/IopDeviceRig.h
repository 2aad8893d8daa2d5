#pragma once

#include "EeTestRig.h"
#include "IopTestRig.h"

#include <cstdint>
#include <optional>
#include <vector>

// A bench for the devices around the IOP (SPU2, CDVD, DEV9, SIO, USB) and for the IPU's EE events,
// without a virtual machine: the real EE and IOP event schedulers, interrupt controller and DMA
// channels over EeTestRig and IopTestRig, with the clocks moved by the test instead of by running
// code. Devices not built yet answer through IopNeighbourCalls, as in IopTestRig.
//
// After a reset the DMA is set up as a driver would leave it: every IOP channel enabled in DPCR
// and DPCR2, every channel interrupt and the master enable set in DICR and DICR2, and the EE's
// DMAC on (D_CTRL.DMAE), without which no EE DMA event runs. The IOP sits at its reset vector,
// a branch to itself, so the IOP slices the EE's event tests hand out run nothing else.
//
// One rig at a time: it watches the IOP's signals (IopSignalWatcher) while it lives.
namespace kvex::test
{
	// A line raised through RaiseIopInterrupt, and the IOP cycle it was raised at.
	struct IopLineRaise
	{
		std::uint32_t line;
		std::uint64_t cycle;

		bool operator==(const IopLineRaise&) const = default;
	};

	// A DMA channel whose completion was flagged, and the IOP cycle it happened at.
	struct IopDmaCompletion
	{
		std::uint32_t channel;
		std::uint64_t cycle;

		bool operator==(const IopDmaCompletion&) const = default;
	};

	class IopDeviceRig
	{
	public:
		IopDeviceRig();
		~IopDeviceRig();
		IopDeviceRig(const IopDeviceRig&) = delete;
		IopDeviceRig& operator=(const IopDeviceRig&) = delete;

		// Both processors reset, the DMA set-up above, the logs emptied.
		void Reset();

		// The IOP side. AdvanceIop moves the IOP clock on by `cycles` and runs RunIopEventTest
		// wherever the next event test falls due on the way (at the cycle itself, not at the next
		// branch as running code would). RunIopUntilEvent advances to the cycle at which event n is
		// due and returns whether it fired; false at once when it is not pending.
		std::uint64_t IopCycle() const;
		void AdvanceIop(std::uint32_t cycles);
		bool RunIopUntilEvent(std::uint32_t n);
		// The delay ScheduleIopInterrupt was last asked for event n, while n is pending.
		std::optional<std::int32_t> IopEventDelay(std::uint32_t n) const;
		// Writes the channel's MADR, BCR and then CHCR through the IOP memory map, as a driver
		// does: the CHCR write starts the channel (channels 3, 4, 7, 8, 11 and 12 reach their
		// devices this way).
		void StartIopDma(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr);

		// The IOP rig inside, for tests that run IOP programs against the devices.
		IopTestRig& Iop() { return m_iop; }

		// Since the last reset, in order.
		const std::vector<IopLineRaise>& LinesRaised() const;
		const std::vector<IopDmaCompletion>& DmaCompletions() const;

		// The EE side, for the IPU's events 3, 4 and 19, in EE cycles; RunEEEventTest in place of
		// the IOP's event test.
		std::uint64_t EeCycle() const;
		void AdvanceEe(std::uint32_t cycles);
		bool RunEeUntilEvent(std::uint32_t n);
		// The delay ScheduleEEInterrupt was last asked for event n, while n is pending.
		std::optional<std::int32_t> EeEventDelay(std::uint32_t n) const;

	private:
		// Declared first: it makes the host reservation, and its reset resets the IOP too.
		EeTestRig m_ee;
		IopTestRig m_iop;
	};
} // namespace kvex::test
