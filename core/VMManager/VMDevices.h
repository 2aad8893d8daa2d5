#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Error;

// The devices a machine's boot opens and its shutdown closes, as one table so that tests can
// make any of them fail or watch the order. Each call is written to the VM manager's neighbour
// record (VMNeighbourCalls) under the entry's name before it is made. By default every entry is
// the device's own function; the achievements client, which is not part of this build yet,
// answers as absent: hardcore never changes and resets are allowed.
struct VMDevices
{
	// Boot: the disc-source lock, the BIOS, the devices 1 to 8 in boot order. False (or non-zero
	// for the DEV9 and FireWire entries) is a failure.
	bool (*lockCdvd)(Error* error);
	bool (*loadBios)();
	bool (*openCdvd)(Error* error);
	bool (*gsIsOpen)();
	bool (*gsStart)();
	bool (*spu2Open)();
	bool (*padInit)();
	bool (*sio2Reset)();
	bool (*sio0Reset)();
	int (*dev9Init)();
	int (*dev9Open)();
	bool (*usbInit)();
	int (*fireWireInit)();

	// Closes, used by a failed boot's undo and by the shutdown.
	void (*gsClose)();
	void (*spu2DestroyStream)();
	void (*padShutdown)();
	void (*dev9Close)();
	void (*dev9Shutdown)();
	void (*usbShutdown)();
	void (*fireWireShutdown)();
	void (*memcardShutdownFiles)();
	void (*cdvdClose)();

	// Whether a memory card is being written.
	bool (*memcardBusy)();

	// The achievements client: whether it lets the machine reset, hardcore mode re-evaluated for
	// a boot (true) or a reset (false) answering whether it changed, and hardcore mode off.
	bool (*achievementsAllowReset)();
	bool (*achievementsSyncHardcore)(bool boot);
	void (*achievementsTurnOffHardcore)();

	// The game list's serial and CRC of a file (false when it does not know it), and the played
	// time it keeps per serial.
	bool (*gameListSerialAndCrc)(std::string_view path, std::string* serial, std::uint32_t* crc);
	void (*gameListAddPlayedSeconds)(const std::string& serial, std::int64_t last, std::uint64_t seconds);
};

namespace VMManager
{
	const VMDevices& DefaultVMDevices();
	const VMDevices& Devices();
	// Null restores the defaults. The table must outlive its use.
	void SetDevicesForTest(const VMDevices* devices);
} // namespace VMManager
