/*
 * Keeps a bounded log of calls and works out the reply to each, with one global record behind the
 * free function.
 */
#include "core/IOP/IopNeighbourCalls.h"

#include "core/IOP/IopMemory.h"

IopNeighbourCallRecord IopNeighbourCalls;

// The names are views, as in the record itself, so the text passed to Record must outlive both.
std::vector<std::string_view> IopNeighbourCallRecord::Names() const
{
	std::vector<std::string_view> names;
	names.reserve(calls.size());
	for (const IopNeighbourCall& call : calls)
		names.push_back(call.name);
	return names;
}

std::uint32_t IopNeighbourCallRecord::Record(std::string_view name, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
	const IopNeighbourCall call{name, {a, b, c}};
	// Past 4096 entries count goes on growing and the answer function still runs.
	if (calls.size() < CAPACITY)
		calls.push_back(call);
	count++;
	return answer ? answer(call) : 0;
}

std::uint32_t RecordIopNeighbourCall(std::string_view name, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
	return IopNeighbourCalls.Record(name, a, b, c);
}

std::uint32_t IopRamOffsetOf(const void* pointer)
{
	return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(pointer) - IopMemory::Block());
}
