#include "core/CDVD/PsxCdrom.h"

#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/PsxCdromState.h"
#include "core/IOP/IopNeighbourCalls.h"

PsxCdromState PsxCdrom = {};

namespace
{
	std::uint8_t ReadRegister(const char* name)
	{
		return static_cast<std::uint8_t>(RecordIopNeighbourCall(name));
	}
} // namespace

std::uint8_t PsxCdromReadStatus()
{
	return ReadRegister("PsxCdromReadStatus");
}

std::uint8_t PsxCdromReadResponse()
{
	return ReadRegister("PsxCdromReadResponse");
}

std::uint8_t PsxCdromReadData()
{
	return ReadRegister("PsxCdromReadData");
}

std::uint8_t PsxCdromReadInterruptFlags()
{
	return ReadRegister("PsxCdromReadInterruptFlags");
}

void PsxCdromWriteIndex(std::uint8_t value)
{
	RecordIopNeighbourCall("PsxCdromWriteIndex", value);
}

void PsxCdromWriteCommand(std::uint8_t value)
{
	RecordIopNeighbourCall("PsxCdromWriteCommand", value);
}

void PsxCdromWriteParameter(std::uint8_t value)
{
	RecordIopNeighbourCall("PsxCdromWriteParameter", value);
}

void PsxCdromWriteRequest(std::uint8_t value)
{
	RecordIopNeighbourCall("PsxCdromWriteRequest", value);
}

void PsxCdromDma3(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	if (CdvdIsDriveDma(chcr))
	{
		CdvdDmaStart(madr, bcr, chcr);
		return;
	}
	RecordIopNeighbourCall("PsxCdromDma3", madr, bcr, chcr);
}

void PsxCdromCommandInterrupt()
{
	RecordIopNeighbourCall("PsxCdromCommandInterrupt");
}

void PsxCdromReadInterrupt()
{
	RecordIopNeighbourCall("PsxCdromReadInterrupt");
}

void PsxCdromReset()
{
	RecordIopNeighbourCall("PsxCdromReset");
}

std::uint32_t PsxCdromSpeed()
{
	return RecordIopNeighbourCall("PsxCdromSpeed");
}

void PsxCdromSetSpeed(std::uint32_t speed)
{
	RecordIopNeighbourCall("PsxCdromSetSpeed", speed);
}
