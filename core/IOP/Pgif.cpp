#include "core/IOP/Pgif.h"

#include "core/IOP/IopNeighbourCalls.h"

void PgifInit()
{
}

std::uint32_t PgifReadGpuRegister(std::uint32_t address)
{
	return RecordIopNeighbourCall("PgifReadGpuRegister", address);
}

void PgifWriteGpuRegister(std::uint32_t address, std::uint32_t value)
{
	RecordIopNeighbourCall("PgifWriteGpuRegister", address, value);
}

std::uint32_t PgifReadDma2Register(std::uint32_t address)
{
	return RecordIopNeighbourCall("PgifReadDma2Register", address);
}

void PgifWriteDma2Register(std::uint32_t address, std::uint32_t value)
{
	RecordIopNeighbourCall("PgifWriteDma2Register", address, value);
}
