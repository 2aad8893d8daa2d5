// The user-level save-state operations: slot, backup and resume file names, loads by file and by
// slot with their refusals, and saves into a slot.

#include "core/VMManager/VMManager.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Config/OlvixConfig.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMDevices.h"
#include "core/VMManager/VMLifeInternal.h"

#include <fmt/format.h>

namespace
{
	constexpr std::string_view IconLoading = "\xef\x81\xbc"; // U+F07C
	constexpr std::string_view IconSaving = "\xef\x83\x87"; // U+F0C7
	constexpr float LoadedMessageSeconds = 2.5f;
	constexpr float SavingMessageSeconds = 60.0f;

	using VMManager::Internal::RecordCall;
	using VMManager::Internal::Translate;

	// The user-level refusals of a load: hardcore mode, then a memory card being written.
	bool LoadAllowed(Error* error)
	{
		if (Achievements::HardcoreActive())
		{
			Error::StoreText(error, Translate("Cannot load state while RetroAchievements Hardcore Mode is active."));
			return false;
		}
		if (VMManager::Devices().memcardBusy())
		{
			Error::StoreText(error,
				Translate("The memory card is busy, so the state load operation has been cancelled to prevent data loss."));
			return false;
		}
		return true;
	}

	std::string RunningGameSlot(std::int32_t slot, bool backup)
	{
		// The serial and CRC are copied under the information lock, which is not held for the
		// file work that follows.
		return VMManager::SlotFileName(VMManager::CopyDiscSerial(), VMManager::DiscCrc(), slot, backup);
	}
} // namespace

std::string VMManager::SlotFileName(std::string_view serial, std::uint32_t crc, std::int32_t slot, bool backup)
{
	if (serial.empty())
		return {};
	// The serial comes from the disc: keep it to one file name inside the folder.
	const std::string safeSerial = Path::WithInvalidFileNameCharsReplaced(serial, true);
	const std::string name = slot < 0 ? fmt::format("{} ({:08X}).resume.kst", safeSerial, crc) :
										fmt::format("{} ({:08X}).{:02d}.kst{}", safeSerial, crc, slot, backup ? ".backup" : "");
	return Path::JoinPath(DataFolders::Savestates, name);
}

bool VMManager::SlotHasState(std::string_view serial, std::uint32_t crc, std::int32_t slot)
{
	const std::string path = SlotFileName(serial, crc, slot, false);
	return !path.empty() && FileSystem::IsFile(path);
}

std::string VMManager::GetSaveStateFileName(std::string_view gamePath, std::int32_t slot, bool backup)
{
	KVEX_ASSERT_MSG(!HasActiveVM(), "Should not have a VM when calling the non-gamelist GetSaveStateFileName()");
	std::string serial;
	std::uint32_t crc = 0;
	RecordCall("GameList::SerialAndCrcForPath");
	if (!Devices().gameListSerialAndCrc(gamePath, &serial, &crc))
		return {};
	return SlotFileName(serial, crc, slot, backup);
}

bool VMManager::RestoreStateFile(const std::string& path, Error* error)
{
	if (GSDumpReplayer::IsActive())
	{
		Error::StoreText(error, Translate("Cannot load state while replaying a GS dump."));
		return false;
	}
	RecordCall("GSCapture::FlushAudio", 1);
	GSCapture::FlushAudio(true);
	RecordCall("SaveState_ReadZip");
	if (!SaveState_ReadZip(path, error))
		return false;
	if (InputRecording::IsRunning())
	{
		RecordCall("InputRecording::OnStateLoaded");
		g_InputRecording.OnStateLoaded();
		RecordCall("MTGS::PresentCurrentFrame");
		MTGS::PresentCurrentFrame();
	}
	RecordCall("MemcardWarnIfNotSavedRecently");
	MemcardWarnIfNotSavedRecently();
	return true;
}

bool VMManager::LoadStateFileChecked(const std::string& path, Error* error)
{
	if (!LoadAllowed(error))
		return false;
	// The archive reader resets the machine itself once it has begun overwriting it; a file it
	// refused before that leaves the running game as it was.
	return RestoreStateFile(path, error);
}

bool VMManager::LoadStateSlot(std::int32_t slot, bool backup, Error* error)
{
	const std::string path = RunningGameSlot(slot, backup);
	if (path.empty() || !FileSystem::IsFile(path))
	{
		Error::StoreText(error, Translate("The save slot is empty."));
		return false;
	}
	if (!LoadAllowed(error) || !RestoreStateFile(path, error))
		return false;
	const std::string message = fmt::format(
		fmt::runtime(Translate(backup ? "Loaded state from backup slot {}." : "Loaded state from slot {}.")), slot);
	Host::QueueIconOSDMessage("LoadStateFromSlot", IconLoading, message, LoadedMessageSeconds);
	return true;
}

void VMManager::SaveStateToSlot(std::int32_t slot, bool compressOnWorker, SaveStateCompletion completion)
{
	const std::string path = RunningGameSlot(slot, false);
	if (path.empty())
	{
		if (completion)
			completion(Translate("Cannot generate filename for save state."));
		return;
	}
	if (Devices().memcardBusy())
	{
		if (completion)
			completion(Translate("The memory card is busy, so the state save operation has been cancelled to prevent data loss."));
		return;
	}
	std::string key = fmt::format("SaveStateSlot{}", slot);
	Host::QueueIconOSDMessage(key, IconSaving, fmt::format(fmt::runtime(Translate("Saving state to slot {}...")), slot),
		SavingMessageSeconds);
	auto wrapped = [key = std::move(key), completion = std::move(completion)](const std::string& message) {
		Host::DropKeyedOnScreenMessage(key);
		if (completion)
			completion(message);
	};
	RecordCall("VMManager::WriteStateFile", static_cast<std::uint32_t>(slot));
	WriteStateFile(path, slot, compressOnWorker, CurrentConfig.BackupSavestate, std::move(wrapped));
}
