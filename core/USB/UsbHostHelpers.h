#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

typedef struct cubeb cubeb;

// Host services for USB device types: the host's audio devices through one shared cubeb context,
// its video capture devices, and the printer models a printer device answers as. Each list is
// (value a setting stores, label the user sees) pairs; any thread may ask for them.
using UsbDeviceList = std::vector<std::pair<std::string, std::string>>;

// The shared context, reference counted: each acquisition that answers a context is matched by
// one release. Null when cubeb cannot start.
cubeb* UsbAudioAcquireContext();
void UsbAudioReleaseContext();

// "Not Connected" (empty value) and the default device ("cubeb_default") first, then the host's
// devices as enumerated when the shared context was created.
UsbDeviceList UsbAudioListDevices(bool input);
UsbDeviceList UsbAudioListInputDevices();
UsbDeviceList UsbAudioListOutputDevices();

// The V4L2 video capture devices (/dev/video*), by card name; with none, a warning says so. The
// second form looks in another folder of device nodes.
UsbDeviceList UsbCameraListDevices();
UsbDeviceList UsbCameraListDevices(const std::string& deviceFolder);

struct UsbPrinterModel
{
	const char* modelName;
	std::array<std::uint8_t, 18> deviceDescriptor;
	std::array<std::uint8_t, 32> configurationDescriptor;
	// By string index; null where the model has none.
	std::array<const char*, 256> strings;
	const char* ieee1284DeviceId;
};

std::span<const UsbPrinterModel> UsbPrinterModels();
