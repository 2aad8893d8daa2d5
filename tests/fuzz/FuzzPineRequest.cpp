// PINE requests come from any program on the machine: any bytes, behind a length field that
// counts them, run through the request executor (no socket) against a machine of 64 KB of RAM at
// virtual address 0; every other page misses. Posted saves and loads are counted, not run. Besides
// running clean under the sanitizers, a reply must keep the promises a client relies on.
#include "core/HostServiceSeams.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/PINEServer.h"
#include "core/VMManager/VMManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
	constexpr std::uint32_t RamSize = 0x10000;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_pine_request: broken promise: %s\n", what);
			std::abort();
		}
	}

	std::size_t s_posted = 0;

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_pine_request: the host memory could not be reserved\n");
			std::abort();
		}
		vtlb_ResetTables();
		vtlb_MapPhysicalBlock(EEmem, 0, RamSize);
		vtlb_MapVirtualRange(0, 0, RamSize);
		VMManager::GameInfo game = {"SLUS-21964", "Ostravelle", "", 0x1234abcd};
		game.version = "1.00";
		VMManager::SetGameInfoForTest(game);
		Host::Internal::SetCPUThreadRunner([](std::function<void()>, bool) { s_posted++; });
		return true;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = Initialise();
	(void)ready;
	if (size + 4 > PINEServer::MaxRequestSize)
		return 0;

	// The first byte picks the machine's state; the rest are the operations.
	const VMState state = size > 0 ? static_cast<VMState>(data[0] % 6) : VMState::Running;
	VMManager::RunStateForTest().state = state;
	const std::uint8_t* const operations = size > 0 ? data + 1 : data;
	const std::size_t operationBytes = size > 0 ? size - 1 : 0;

	std::vector<std::uint8_t> request(operationBytes + 4);
	const std::uint32_t length = static_cast<std::uint32_t>(request.size());
	std::memcpy(request.data(), &length, 4);
	if (operationBytes)
		std::memcpy(request.data() + 4, operations, operationBytes);

	static std::vector<std::uint8_t> reply(PINEServer::ReplyBufferSize);
	const std::size_t postedBefore = s_posted;
	const std::uint32_t replyLength = PINEServer::ExecuteRequest(request, reply);

	std::uint32_t lengthField;
	std::memcpy(&lengthField, reply.data(), 4);
	Require(replyLength == lengthField, "the length field is the reply's length");
	Require(replyLength >= PINEServer::ReplyHeaderSize && replyLength <= PINEServer::MaxReplySize, "the reply keeps its bounds");
	Require(reply[4] == 0 || reply[4] == 0xff, "the result is Ok or Fail");
	if (reply[4] == 0xff)
		Require(replyLength == PINEServer::ReplyHeaderSize, "a failed reply carries no results");
	if (operationBytes == 0)
		Require(replyLength == PINEServer::ReplyHeaderSize && reply[4] == 0, "an empty request succeeds");
	Require(s_posted - postedBefore <= operationBytes / 2, "one post at most per save or load operation");
	if (!VMManager::HasActiveVM())
		Require(s_posted == postedBefore, "nothing is posted without a machine");
	return 0;
}
