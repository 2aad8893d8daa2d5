#include "core/IPU/Ipu.h"

#include "core/HW/EENeighbourCalls.h"

IpuFmvFlags IpuFmvState = {};

void IpuStartFromIpuDma()
{
	RecordEENeighbourCall("IpuStartFromIpuDma");
}

void IpuStartToIpuDma()
{
	RecordEENeighbourCall("IpuStartToIpuDma");
}

void IpuResetState()
{
	RecordEENeighbourCall("IpuResetState");
}

std::uint32_t IpuReadRegister32(std::uint32_t address)
{
	return RecordEENeighbourCall("IpuReadRegister32", address);
}

std::uint64_t IpuReadRegister64(std::uint32_t address)
{
	const std::uint64_t low = RecordEENeighbourCall("IpuReadRegister64", address, 0);
	const std::uint64_t high = RecordEENeighbourCall("IpuReadRegister64", address, 1);
	return low | (high << 32);
}

bool IpuWriteRegister32(std::uint32_t address, std::uint32_t value)
{
	RecordEENeighbourCall("IpuWriteRegister32", address, value);
	return true;
}

bool IpuWriteRegister64(std::uint32_t address, std::uint64_t value)
{
	RecordEENeighbourCall("IpuWriteRegister64", address, static_cast<std::uint32_t>(value),
		static_cast<std::uint32_t>(value >> 32));
	return true;
}

void IpuReadHardwareFifo(std::uint32_t* quadword)
{
	for (std::uint32_t i = 0; i < 4; i++)
		quadword[i] = RecordEENeighbourCall("IpuReadHardwareFifo", i);
}

void IpuWriteHardwareFifo(const std::uint32_t* quadword)
{
	RecordEENeighbourCall("IpuWriteHardwareFifo", quadword[0], quadword[1], quadword[2]);
}
