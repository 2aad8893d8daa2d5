#include "PadProtocol.h"

#include "core/SIO/Pad/PadBase.h"
#include "core/SIO/Sio0.h"

namespace kvex::test
{
	PadTransfer RunPadTransfer(PadBase& pad, const std::vector<std::uint8_t>& bytes)
	{
		PadTransfer transfer;
		// The port's registers are borrowed for the acknowledge bit and given back afterwards.
		const Sio0Registers saved = g_Sio0;
		pad.StartCommand();
		for (std::size_t i = 0; i < bytes.size(); i++)
		{
			// The port holds the line before every byte, as SIO0 does; a controller that ends the
			// transfer at this byte drops it again.
			Sio0::SetAcknowledge(true);
			transfer.answers.push_back(pad.SendCommandByte(bytes[i]));
			if (!(g_Sio0.status & SIO0_STAT_ACK))
				transfer.ack_dropped.push_back(static_cast<std::uint32_t>(i + 1));
		}
		g_Sio0 = saved;
		return transfer;
	}

	PadTransfer RunPadTransfer(PadBase& pad, std::initializer_list<std::uint8_t> bytes)
	{
		return RunPadTransfer(pad, std::vector<std::uint8_t>(bytes));
	}
} // namespace kvex::test
