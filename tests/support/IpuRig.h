#pragma once

#include "EeTestRig.h"

#include <cstdint>
#include <vector>

// The IPU on the machine's own EE memory map, register block, DMAC and INTC (EeTestRig with
// UseMachineMemoryMap), with the DMAC enabled: channel set-ups for IPU1 (chain and normal mode)
// and IPU0, the input port, and an event loop that runs the due IPU events and logs the IPU's
// INTC line and the two channels' DMAC interrupts with the cycle each was first seen.
namespace kvex::test
{
	struct IpuInterrupt
	{
		enum class Kind
		{
			Intc,
			Ipu0Dma,
			Ipu1Dma,
		};
		Kind kind;
		std::uint64_t cycle;

		bool operator==(const IpuInterrupt&) const = default;
	};

	class IpuRig
	{
	public:
		// Reserves the host memory when needed; the machine's map and hardware reset.
		IpuRig();
		// The machine's reset again, for a fresh start inside one test.
		void Reset();

		// quadwords of words counting up from first_word through the EE's input port.
		static void PushInput(std::uint32_t first_word, std::uint32_t quadwords);
		// Starts IPU1 on a chain at tadr, or in normal mode on qwc quadwords at madr.
		static void StartIpu1Chain(std::uint32_t tadr);
		static void StartIpu1Normal(std::uint32_t madr, std::uint32_t qwc);
		// Starts IPU0 in normal mode into madr.
		static void StartIpu0(std::uint32_t madr, std::uint32_t qwc);

		// Runs the due IPU events (3, 4, 19), earliest first, until none is pending or `limit`
		// event tests ran; returns the number of event tests.
		int RunEvents(int limit = 1000);
		const std::vector<IpuInterrupt>& Interrupts() const { return m_interrupts; }
		void ClearInterrupts();

	private:
		void LogInterrupts();

		EeTestRig m_rig;
		std::vector<IpuInterrupt> m_interrupts;
		std::uint32_t m_seenIntc = 0;
		std::uint32_t m_seenDstat = 0;
	};
} // namespace kvex::test
