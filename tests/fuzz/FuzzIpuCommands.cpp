// Random command words and stream bytes through the IPU's command worker, with the input FIFO
// fed, the output FIFO drained and IPU0 started and stopped at paces the input chooses, and new
// commands written mid-way.
//
// Input: a stream of steps; each takes one byte of action and, for a command or control write,
// four bytes of value. The bytes after the steps' own also feed the input FIFO.

#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuState.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	IpuResetState();
	std::memset(&EEHardwareRegisters[IPU_CMD - EE_HW_BASE], 0, 0x40);
	std::size_t at = 0;
	const auto take = [&](std::size_t n) -> std::uint32_t {
		std::uint32_t v = 0;
		for (std::size_t i = 0; i < n; i++)
			v = (v << 8) | (at < size ? data[at++] : 0);
		return v;
	};
	std::uint32_t sink[4];
	for (int step = 0; step < 400 && at < size; step++)
	{
		const std::uint32_t action = take(1);
		switch (action % 8)
		{
			case 0:
			case 1:
				// A command word; codes 10-15 included.
				IpuWriteRegister32(IPU_CMD, take(4));
				break;
			case 2:
				IpuWriteRegister32(IPU_CTRL, take(4));
				break;
			case 3:
			{
				// Up to 8 quadwords of the input itself into the port.
				const std::uint32_t count = 1 + (action >> 3) % 8;
				for (std::uint32_t q = 0; q < count; q++)
				{
					std::uint32_t words[4] = {};
					for (std::uint32_t& w : words)
						w = take(4);
					IpuWriteHardwareFifo(words);
				}
				break;
			}
			case 4:
			{
				const std::uint32_t count = (action >> 3) % 9;
				for (std::uint32_t q = 0; q < count; q++)
					IpuReadHardwareFifo(sink);
				break;
			}
			case 5:
				// IPU0 marked running or stopped, with a QWC.
				EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, (action & 8) ? CHCR_STR : 0);
				EEHwWrite32(DMA_IPU0_BASE + DMA_QWC, action >> 4);
				break;
			default:
				IpuResumeCommandIfBusy();
				break;
		}
		IpuReadRegister32(IPU_CMD);
		IpuReadRegister32(IPU_BP);
		IpuReadRegister64(IPU_TOP);
	}
	return 0;
}
