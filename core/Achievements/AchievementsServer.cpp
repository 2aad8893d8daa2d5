// What the client asks of its host: reads of emulated memory and carried requests; and the
// add-in path whose operations answer their defaults until an add-in fills them.

#include "common/Logging.h"
#include "core/Achievements/AchievementsState.h"
#include "core/Host.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/VMManager.h"

#include <cstring>

using namespace Achievements::Internal;

namespace
{
	// The achievements address space: EE RAM, then the scratchpad right after it.
	constexpr std::uint64_t SCRATCHPAD_SIZE = MemoryLayout::EE_SCRATCHPAD.size;

	// memcpy through a local value allows source addresses that are not aligned for T, which a
	// direct pointer read would not.
	template <typename T>
	void CopyOne(std::uint8_t* destination, const std::uint8_t* source)
	{
		T value;
		std::memcpy(&value, source, sizeof(T));
		std::memcpy(destination, &value, sizeof(T));
	}
} // namespace

// Copies count bytes from the joined address space and returns count, or 0 with the buffer
// untouched when the range runs past the scratchpad. A count of 0 within bounds copies nothing.
std::uint32_t Achievements::PeekMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count, AchievementsClient*)
{
	const std::uint32_t ram_size = EERamSize();
	// The sum is made in 64 bits: in 32 bits, address FFFFFFFF with a count of 4 would wrap to 3
	// and pass the check.
	if (static_cast<std::uint64_t>(address) + count > ram_size + SCRATCHPAD_SIZE)
	{
		Logging::VerboseWarningPrintf("[Achievements] Ignoring out of bounds memory peek of %u bytes at %08X.", count, address);
		return 0;
	}
	// The start address alone picks the block; EEmem keeps the scratchpad right after the largest RAM.
	const std::uint8_t* source =
		address < ram_size ? EEmem + address : EEmem + MemoryLayout::EE_SCRATCHPAD.offset + (address - ram_size);
	switch (count)
	{
		case 1:
			CopyOne<std::uint8_t>(buffer, source);
			break;
		case 2:
			CopyOne<std::uint16_t>(buffer, source);
			break;
		case 4:
			CopyOne<std::uint32_t>(buffer, source);
			break;
		case 8:
			CopyOne<std::uint64_t>(buffer, source);
			break;
		default:
			for (std::uint32_t i = 0; i < count; i++)
				buffer[i] = source[i];
			break;
	}
	return count;
}

// Hands the client's request to the downloader stored as its user data, which must therefore be an
// HTTPDownloader. The answer comes back through the completion, which carries the callback and its
// data pointer; that data must live until then.
void Achievements::ClientServerCall(const AchievementsClient::ServerRequest* request, AchievementsClient::ServerCallback callback,
	void* callback_data, AchievementsClient* client)
{
	HTTPDownloader* downloader = static_cast<HTTPDownloader*>(client->GetUserdata());
	auto completion = [callback, callback_data](std::int32_t status, const std::string&, HTTPDownloader::Data data) {
		int response_status = status;
		// Statuses from 1 up pass unchanged, so an HTTP 404 reaches the client as 404. Lower ones
		// are the downloader's own and become either cancelled or failed.
		if (status < 1)
			response_status = status == HTTPDownloader::HTTP_STATUS_CANCELLED ? AchievementsClient::SERVER_STATUS_CANCELLED :
																				AchievementsClient::SERVER_STATUS_FAILED;
		// The response points into data and lives on the stack, so the callback must copy what it
		// wants to keep. The body is given by length, with no terminator promised.
		const AchievementsClient::ServerResponse response{reinterpret_cast<const char*>(data.data()), data.size(), response_status};
		callback(&response, callback_data);
	};
	// The pointer alone decides: an empty but non-null body is still sent as a POST.
	if (request->post_data)
		downloader->QueuePost(request->url, request->post_data, std::move(completion));
	else
		downloader->QueueGet(request->url, std::move(completion));
}

void Achievements::MarkRAIntegrationInUse()
{
	S().raintegration_in_use = true;
}

// The pause state is recorded in either case; the add-in hears of it only after
// MarkRAIntegrationInUse.
void Achievements::NotifyPaused(bool paused)
{
	S().paused_for_test = paused;
	if (S().raintegration_in_use)
		RAIntegration::SetPaused(paused);
}

// Without the add-in a reset is allowed at once. With it, the add-in is asked with quitting false,
// and an unfilled slot also allows the reset.
bool Achievements::AllowSystemReset()
{
	return !S().raintegration_in_use || RAIntegration::ConfirmGameChange(false);
}

// One table for the whole program, built on first use and returned by reference, so a slot filled
// through it counts from the next call on.
Achievements::RAIntegration::Table& Achievements::RAIntegration::Functions()
{
	static Table table;
	return table;
}

std::uint32_t Achievements::RAIntegration::IdentifyGameHash(const char* hash)
{
	return Functions().identify_game_hash ? Functions().identify_game_hash(hash) : 0;
}

void Achievements::RAIntegration::ActivateGame(std::uint32_t game_id)
{
	if (Functions().activate_game)
		Functions().activate_game(game_id);
}

// The default is true, so that an unfilled slot does not block a change of game.
bool Achievements::RAIntegration::ConfirmGameChange(bool quitting)
{
	return Functions().confirm_game_change ? Functions().confirm_game_change(quitting) : true;
}

void Achievements::RAIntegration::SetPaused(bool paused)
{
	if (Functions().set_paused)
		Functions().set_paused(paused);
}

// An unfilled slot answers 0 and leaves the buffer as it was.
std::int32_t Achievements::RAIntegration::CaptureProgress(std::uint8_t* buffer, std::int32_t size)
{
	return Functions().capture_progress ? Functions().capture_progress(buffer, size) : 0;
}

void Achievements::RAIntegration::RestoreProgress(const std::uint8_t* buffer, std::int32_t size)
{
	if (Functions().restore_progress)
		Functions().restore_progress(buffer, size);
}

void Achievements::RAIntegration::ResetRuntime()
{
	if (Functions().reset_runtime)
		Functions().reset_runtime();
}

void Achievements::RAIntegration::RunFrame()
{
	if (Functions().run_frame)
		Functions().run_frame();
}

bool Achievements::RAIntegration::HardcoreIsActive()
{
	return Functions().hardcore_is_active ? Functions().hardcore_is_active() : false;
}

void Achievements::RAIntegration::LeaveHardcore()
{
	if (Functions().leave_hardcore)
		Functions().leave_hardcore();
}

namespace
{
	void RequestVMState(VMState state)
	{
		// The check for a running VM is made inside the posted work, since the VM may have gone by
		// the time the CPU thread gets to it. The state is captured by value because the caller
		// has returned by then.
		Host::RunOnCPUThread([state]() {
			if (VMManager::HasActiveVM())
				VMManager::ChangeState(state);
		});
	}
} // namespace

void Achievements::RAIntegration::RACallbackCausePause()
{
	RequestVMState(VMState::Paused);
}

void Achievements::RAIntegration::RACallbackCauseUnpause()
{
	RequestVMState(VMState::Running);
}
