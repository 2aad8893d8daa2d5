#include "core/IOP/Mdec.h"

#include "core/IOP/IopNeighbourCalls.h"

namespace
{
	std::uint32_t s_command = 0;
} // namespace

void MdecInit()
{
	s_command = 0;
	RecordIopNeighbourCall("MdecInit");
}

void MdecWriteCommand(std::uint32_t value)
{
	s_command = value;
	RecordIopNeighbourCall("MdecWriteCommand", value);
}

std::uint32_t MdecReadCommand()
{
	RecordIopNeighbourCall("MdecReadCommand");
	return s_command;
}

void MdecWriteControl(std::uint32_t value)
{
	RecordIopNeighbourCall("MdecWriteControl", value);
}

void psxDma0(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	RecordIopNeighbourCall("psxDma0", madr, bcr, chcr);
}

void psxDma1(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	RecordIopNeighbourCall("psxDma1", madr, bcr, chcr);
}
