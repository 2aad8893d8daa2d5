#include "core/VMManager/VMDevices.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/DEV9/Dev9.h"
#include "core/EE/BiosImage.h"
#include "core/GameList/GameList.h"
#include "core/HW/FireWire.h"
#include "core/HW/MTGS.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/USB.h"

namespace
{
	// The controllers are made by the settings application; their start has nothing to fail.
	bool StartControllers()
	{
		return true;
	}

	// The achievements client is not part of this build: it never refuses a reset and hardcore
	// mode never changes.
	bool AllowResetWithoutClient()
	{
		return true;
	}

	bool SyncHardcoreWithoutClient(bool)
	{
		// False means unchanged, so PerformReset does not apply the settings again.
		return false;
	}

	void TurnOffHardcoreWithoutClient() {}

	// Const and never altered, so a test can copy it, replace single entries and install the copy.
	const VMDevices s_defaults = {
		.lockCdvd = CdvdTryLockAccess,
		.loadBios = LoadBiosImage,
		.openCdvd = CdvdOpenCurrentSource,
		.gsIsOpen = MTGS::IsOpen,
		.gsStart = MTGS::StartThread,
		.spu2Open = Spu2OpenForVm,
		.padInit = StartControllers,
		.sio2Reset = Sio2::ResetAll,
		.sio0Reset = Sio0::ResetAll,
		.dev9Init = DEV9init,
		.dev9Open = DEV9open,
		.usbInit = UsbInitializeForVm,
		.fireWireInit = FireWireInit,
		.gsClose = MTGS::CloseThread,
		.spu2DestroyStream = Spu2DestroyOutputStream,
		.padShutdown = PadShutdownAll,
		.dev9Close = DEV9close,
		.dev9Shutdown = DEV9shutdown,
		.usbShutdown = UsbShutdownDevices,
		.fireWireShutdown = FireWireShutdown,
		.memcardShutdownFiles = MemcardShutdownFiles,
		.cdvdClose = CdvdCloseSource,
		.memcardBusy = MemcardIsBusy,
		.achievementsAllowReset = AllowResetWithoutClient,
		.achievementsSyncHardcore = SyncHardcoreWithoutClient,
		.achievementsTurnOffHardcore = TurnOffHardcoreWithoutClient,
		.gameListSerialAndCrc = GameList::SerialAndCrcForPath,
		.gameListAddPlayedSeconds = GameList::AddPlayedSeconds,
	};
	const VMDevices* s_devices = &s_defaults;
} // namespace

const VMDevices& VMManager::DefaultVMDevices()
{
	return s_defaults;
}

const VMDevices& VMManager::Devices()
{
	return *s_devices;
}

void VMManager::SetDevicesForTest(const VMDevices* devices)
{
	// Only the pointer is kept, so a table given here is read again at each later Devices() call.
	s_devices = devices ? devices : &s_defaults;
}
