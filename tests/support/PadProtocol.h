#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

class PadBase;

namespace kvex::test
{
	// What a controller answered to one transfer.
	struct PadTransfer
	{
		// answers[k] is the answer to byte k + 1 of the transfer (byte 1 is the command).
		std::vector<std::uint8_t> answers;
		// The byte numbers (command byte = 1) at which the controller dropped the SIO0
		// acknowledge, in order.
		std::vector<std::uint32_t> ack_dropped;
	};

	// Runs one transfer from the command byte on, as the port does after taking the device byte
	// itself: StartCommand, then SendCommandByte for each byte. Clears the IOP neighbour-call
	// record, which carries the acknowledge calls.
	PadTransfer RunPadTransfer(PadBase& pad, const std::vector<std::uint8_t>& bytes);
	PadTransfer RunPadTransfer(PadBase& pad, std::initializer_list<std::uint8_t> bytes);
} // namespace kvex::test
