#include "core/SIO/Sio0.h"

#include "core/IOP/IopNeighbourCalls.h"

std::uint8_t Sio0::ReadRxData()
{
	return static_cast<std::uint8_t>(RecordIopNeighbourCall("Sio0::ReadRxData"));
}

std::uint32_t Sio0::ReadStatus()
{
	return RecordIopNeighbourCall("Sio0::ReadStatus");
}

std::uint16_t Sio0::ReadMode()
{
	return static_cast<std::uint16_t>(RecordIopNeighbourCall("Sio0::ReadMode"));
}

std::uint16_t Sio0::ReadControl()
{
	return static_cast<std::uint16_t>(RecordIopNeighbourCall("Sio0::ReadControl"));
}

std::uint16_t Sio0::ReadBaud()
{
	return static_cast<std::uint16_t>(RecordIopNeighbourCall("Sio0::ReadBaud"));
}

void Sio0::SetTxData(std::uint8_t value)
{
	RecordIopNeighbourCall("Sio0::SetTxData", value);
}

void Sio0::WriteMode(std::uint16_t value)
{
	RecordIopNeighbourCall("Sio0::WriteMode", value);
}

void Sio0::WriteControl(std::uint16_t value)
{
	RecordIopNeighbourCall("Sio0::WriteControl", value);
}

void Sio0::WriteBaud(std::uint16_t value)
{
	RecordIopNeighbourCall("Sio0::WriteBaud", value);
}

void Sio0::SetAcknowledge(bool ack)
{
	RecordIopNeighbourCall("Sio0::SetAcknowledge", ack ? 1 : 0);
}

void Sio0::Interrupt(std::uint32_t type)
{
	RecordIopNeighbourCall("Sio0::Interrupt", type);
}
