/*
 * Drives one pad command byte by byte and notes each answer and where the acknowledge was dropped.
 * The drops are found in the global IopNeighbourCalls record, cleared at the start.
 */
#include "PadProtocol.h"

#include "core/IOP/IopNeighbourCalls.h"
#include "core/SIO/Pad/PadBase.h"

namespace kvex::test
{
	PadTransfer RunPadTransfer(PadBase& pad, const std::vector<std::uint8_t>& bytes)
	{
		PadTransfer transfer;
		IopNeighbourCalls.Clear();
		pad.StartCommand();
		for (std::size_t i = 0; i < bytes.size(); i++)
		{
			// Only calls recorded during this byte are scanned, which ties each drop to its byte
			// number.
			const std::size_t before = IopNeighbourCalls.calls.size();
			transfer.answers.push_back(pad.SendCommandByte(bytes[i]));
			for (std::size_t c = before; c < IopNeighbourCalls.calls.size(); c++)
			{
				const IopNeighbourCall& call = IopNeighbourCalls.calls[c];
				if (call.name == "Sio0::SetAcknowledge" && call.args[0] == 0)
					transfer.ack_dropped.push_back(static_cast<std::uint32_t>(i + 1));
			}
		}
		return transfer;
	}

	PadTransfer RunPadTransfer(PadBase& pad, std::initializer_list<std::uint8_t> bytes)
	{
		// The explicit vector selects the other overload.
		return RunPadTransfer(pad, std::vector<std::uint8_t>(bytes));
	}
} // namespace kvex::test
