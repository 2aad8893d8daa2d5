// The internal structures of a state, read back into the machine's devices through the BIOS
// section and every section of FreezeInternals. The input edits a valid stream saved at start (or
// is the stream itself), so that mutations reach the later sections.
//
// Input: byte 0 picks the form: 0 patches the saved stream with groups of a little-endian u32
// offset and an XOR byte; 1 cuts it at the first group's offset and patches with the rest; 2
// and 3 take the rest of the input as the stream.
//
// Promises: reading never leaves the buffer (the sanitizers watch), a failed read says so
// through its result or the stream's error, and a stream that loads saves again.

#include "SaveStateMachine.h"

#include "core/VMManager/SaveState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_state_streams: broken promise: %s\n", what);
			std::abort();
		}
	}

	Bytes Saved()
	{
		kvex::test::SaveStateMachine& machine = kvex::test::SaveStateMachine::Shared();
		Require(machine.ready(), "the host memory is reserved");
		machine.Fill(1);
		Bytes bytes;
		memSavingState saver(bytes);
		Require(saver.FreezeBios() && saver.FreezeInternals(nullptr), "the machine saves");
		return bytes;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const Bytes saved = Saved();
	if (size < 1)
		return 0;
	kvex::test::SaveStateMachine::Shared();

	Bytes stream;
	const std::uint8_t form = data[0] % 4;
	if (form >= 2)
		stream.assign(data + 1, data + size);
	else
	{
		stream = saved;
		const std::uint8_t* edits = data + 1;
		std::size_t editSize = size - 1;
		if (form == 1 && editSize >= 4)
		{
			std::uint32_t cut;
			std::memcpy(&cut, edits, 4);
			stream.resize(cut % (stream.size() + 1));
			edits += 4;
			editSize -= 4;
		}
		for (std::size_t at = 0; at + 5 <= editSize && !stream.empty(); at += 5)
		{
			std::uint32_t offset;
			std::memcpy(&offset, edits + at, 4);
			stream[offset % stream.size()] ^= edits[at + 4];
		}
	}

	memLoadingState loader(stream);
	const bool loaded = loader.FreezeBios() && loader.FreezeInternals(nullptr);
	Require(loader.GetCurrentPos() >= 0 && static_cast<std::size_t>(loader.GetCurrentPos()) <= stream.size(),
		"the stream stays inside its buffer");
	if (loaded)
	{
		Bytes again;
		memSavingState saver(again);
		Require(saver.FreezeBios() && saver.FreezeInternals(nullptr), "a loaded machine saves again");
	}
	return 0;
}
