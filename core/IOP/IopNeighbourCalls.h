#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// A record of calls between units, in order, with their arguments: the VM manager and the EE
// counters write their calls to their neighbours into records of this kind before making them
// (VMNeighbourCalls, EENeighbourCalls). The IOP's own record is what tests route calls into in place
// of a device (DEV9's entry hook takes a recording function), answering reads through the answer
// function (0 without one). Host pointers into IOP RAM are recorded as their offset from the start
// of IOP RAM.
struct IopNeighbourCall
{
	std::string_view name;
	std::uint32_t args[3];

	bool operator==(const IopNeighbourCall&) const = default;
};

struct IopNeighbourCallRecord
{
	// Calls beyond this are counted but not kept.
	static constexpr std::size_t CAPACITY = 4096;

	std::vector<IopNeighbourCall> calls;
	std::size_t count = 0;
	// Gives what a recorded call returns; also sees every call that returns nothing.
	std::function<std::uint32_t(const IopNeighbourCall& call)> answer;

	void Clear()
	{
		calls.clear();
		count = 0;
		answer = nullptr;
	}
	// The names of the calls kept, in order.
	std::vector<std::string_view> Names() const;
	// Records a call and returns the answer to it.
	std::uint32_t Record(std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0);
};
extern IopNeighbourCallRecord IopNeighbourCalls;

// Records a call and returns the answer to it.
std::uint32_t RecordIopNeighbourCall(std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0);

// The offset of a host pointer into IOP RAM, as the record keeps it.
std::uint32_t IopRamOffsetOf(const void* pointer);
