#include "core/GS/Dump/GSDumpReplayer.h"

#include "core/GS/GS.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
	// Stands in for VU1 data memory: PATH1 data is read from a 16 KB block up to its end.
	struct alignas(16) Path1Block
	{
		std::uint8_t bytes[GSDumpReplayer::Path1BlockSize];
	};
} // namespace

GSDumpReplayer::Machine GSDumpReplayer::DirectMachine(GSPrivilegedRegisters& registers)
{
	Machine machine;
	auto block = std::make_shared<Path1Block>();
	machine.transfer = [block](std::uint8_t path, std::span<const std::uint8_t> data) {
		// The GS reads whole quadwords; a trailing part of one is not GIF data.
		const auto qwords = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() / 16, std::numeric_limits<std::uint32_t>::max()));
		switch (path)
		{
			case PathByte::Path1Block:
			{
				// The packet's own bytes end the block, so the transfer runs exactly over them.
				const std::uint32_t size = std::min<std::uint32_t>(qwords * 16, Path1BlockSize);
				if (size == 0)
					return;
				const std::uint32_t address = Path1BlockSize - size;
				std::memcpy(block->bytes + address, data.data(), size);
				GSTransferPath1Block(block->bytes, address);
				break;
			}
			case PathByte::Path2:
				GSTransferPath2Data(data.data(), qwords);
				break;
			case PathByte::Path3:
				GSTransferPath3Data(data.data(), qwords);
				break;
			case PathByte::Queued:
				GSTransferQueuedData(data.data(), qwords);
				break;
			default:
				break;
		}
	};
	machine.writeRegisters = [&registers](std::span<const std::uint8_t> bytes) {
		std::memcpy(&registers, bytes.data(), std::min(bytes.size(), sizeof(GSPrivilegedRegisters)));
	};
	machine.loadState = [](std::span<const std::uint8_t> state) {
		if (state.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
			return -1;
		// The GS reads the state and never writes it on a load.
		GSFreezeData data = {static_cast<std::int32_t>(state.size()), const_cast<std::uint8_t*>(state.data())};
		return GSFreezeState(GSFreezeMode::Load, &data);
	};
	// Only the field's bit means anything to the GS.
	machine.verticalSync = [](std::uint8_t field, bool registersWritten) { GSVerticalSync(field & 1u, registersWritten); };
	machine.readFifo = [](std::uint8_t* destination, std::uint32_t qwords) { GSTransferLocalToHost(destination, qwords); };
	return machine;
}
