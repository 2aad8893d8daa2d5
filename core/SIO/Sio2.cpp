#include "core/SIO/Sio2.h"

#include "core/IOP/IopNeighbourCalls.h"

Sio2Registers sio2 = {};

std::uint8_t Sio2::Read()
{
	return static_cast<std::uint8_t>(RecordIopNeighbourCall("Sio2::Read"));
}

void Sio2::Write(std::uint8_t value)
{
	RecordIopNeighbourCall("Sio2::Write", value);
}

void Sio2::WriteControl(std::uint32_t value)
{
	sio2.control = value;
	RecordIopNeighbourCall("Sio2::WriteControl", value);
}

void Sio2::SetSend3(std::uint32_t index, std::uint32_t value)
{
	if (index == 0)
		RecordIopNeighbourCall("Sio2::ResetTransfer");
	sio2.send3[index & 15] = value;
}
