// Random "Sio0", "Sio2" and "Multitap" blocks: either the input itself as a state stream, or a
// well-formed state with input bytes laid over it; then random transfers through both ports.
// Restored values never index past the ports' tables and never grow a FIFO without end.

#include "FuzzDiscImageFile.h"

#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/VMManager/StateWrapper.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
	std::vector<std::uint8_t> SaveState()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		Sio0::SaveLoadState(sw);
		Sio2::SaveLoadState(sw);
		g_MultitapPorts[0].SaveLoadState(sw);
		g_MultitapPorts[1].SaveLoadState(sw);
		return stream.GetBuffer();
	}

	void LoadState(const std::vector<std::uint8_t>& bytes)
	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		if (Sio0::SaveLoadState(sw) && Sio2::SaveLoadState(sw))
			if (g_MultitapPorts[0].SaveLoadState(sw))
				g_MultitapPorts[1].SaveLoadState(sw);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	g_Sio0 = {};
	g_MultitapPorts = {};
	Sio2::ResetAll();
	Sio0::ResetAll();
	if (size == 0)
		return 0;
	std::vector<std::uint8_t> state;
	std::size_t used = 0;
	if (data[0] & 1)
	{
		state.assign(data + 1, data + size);
		used = size;
	}
	else
	{
		// A real state with a queue in progress, then (offset, byte) pairs from the input.
		Sio2::SetSend3(0, 0x00000501);
		Sio2::Write(0x01);
		Sio2::Write(0x42);
		state = SaveState();
		used = 1;
		while (used + 3 <= size && used < 64)
		{
			const std::size_t at = (data[used] | (data[used + 1] << 8)) % state.size();
			state[at] = data[used + 2];
			used += 3;
		}
	}
	LoadState(state);
	fuzz::RequireDisc(g_Sio0.port <= 1 && g_Sio0.slot <= 3, "SIO0 port and slot index the tables");
	fuzz::RequireDisc(sio2.port <= 1 && sio2.queueIndex <= 16, "SIO2 port and queue index stay in range");
	fuzz::RequireDisc(g_MultitapPorts[0].GetPadSlot() <= 3 && g_MultitapPorts[1].GetMemcardSlot() <= 3, "multitap slots stay in range");

	// Transfers over the restored state: SIO2 bytes and reads, SIO0 bytes and control writes.
	for (std::size_t i = used; i < size && i < used + 2048; i++)
	{
		const std::uint8_t b = data[i];
		switch (b & 3)
		{
			case 0: Sio2::Write(b); break;
			case 1: (void)Sio2::Read(); break;
			case 2: Sio0::SetTxData(b); break;
			default: Sio0::WriteControl(static_cast<std::uint16_t>(b * 0x101)); break;
		}
	}
	const std::size_t limit = std::max<std::size_t>(sio2.dmaBlockSize, SIO2_MAX_ENTRY_LENGTH);
	fuzz::RequireDisc(g_Sio2FifoIn.size() <= limit, "the input FIFO never outgrows its transfer");
	fuzz::RequireDisc(g_Sio2FifoOut.size() <= SIO2_OUTPUT_LIMIT, "the output FIFO stays bounded");
	Sio2::ResetAll();
	return 0;
}
