/*
 * Gives USB device types their host-side choices: cubeb audio devices, video capture nodes and the
 * printer models that can be emulated. Audio goes through one shared, reference-counted cubeb
 * context; the first acquire creates it and enumerates both directions, and the last release frees
 * it all. Listing audio devices borrows a reference for its own duration, so it works whether or
 * not a context is already held. Camera listing keeps no state and probes the device nodes on each
 * call.
 */
#include "core/USB/UsbHostHelpers.h"

#include "core/Config/TranslationCache.h"
#include "core/USB/UsbCubebCalls.h"

#include "common/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
	constexpr UsbCubebCalls LIBRARY_CUBEB_CALLS = {cubeb_init, cubeb_enumerate_devices, cubeb_device_collection_destroy,
		cubeb_destroy};

	// The shared context and its collections; a collection that failed to enumerate stays empty
	// and is never handed back to cubeb.
	struct SharedAudioContext
	{
		// Recursive because UsbAudioListDevices holds it while calling acquire and release, which
		// lock it again.
		std::recursive_mutex mutex;
		const UsbCubebCalls* calls = &LIBRARY_CUBEB_CALLS;
		cubeb* context = nullptr;
		std::int32_t references = 0;
		cubeb_device_collection inputs{};
		cubeb_device_collection outputs{};
		bool inputsEnumerated = false;
		bool outputsEnumerated = false;
	};

	SharedAudioContext& Shared()
	{
		static SharedAudioContext shared;
		return shared;
	}

	void Enumerate(SharedAudioContext& shared, cubeb_device_type type, cubeb_device_collection* collection, bool* enumerated)
	{
		*collection = {};
		*enumerated = shared.calls->enumerateDevices(shared.context, type, collection) == CUBEB_OK;
		// A failed call may have written to the collection, so it is cleared again and listing
		// sees a count of zero.
		if (!*enumerated)
			*collection = {};
	}

	// Needs the context still alive. Clearing the flag keeps a collection from being destroyed
	// twice.
	void FreeCollection(SharedAudioContext& shared, cubeb_device_collection* collection, bool* enumerated)
	{
		if (*enumerated)
			shared.calls->destroyCollection(shared.context, collection);
		*collection = {};
		*enumerated = false;
	}

	UsbPrinterModel MakeSonyDppMp1()
	{
		UsbPrinterModel model{};
		model.modelName = "Sony DPP-MP1";
		model.deviceDescriptor = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0x4C, 0x05, 0x65, 0x00, 0x04, 0x02, 0x01,
			0x02, 0x00, 0x01};
		model.configurationDescriptor = {
			0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x00, // configuration 1, self powered
			0x09, 0x04, 0x00, 0x00, 0x02, 0x07, 0x01, 0x02, 0x00, // printer class, bidirectional
			0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, // bulk OUT 1, 64 bytes
			0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00, // bulk IN 2, 64 bytes
		};
		model.strings.fill(nullptr);
		model.strings[0] = "";
		model.strings[1] = "SONY";
		model.strings[2] = "USB printer";
		model.ieee1284DeviceId = "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER";
		return model;
	}

	const std::array<UsbPrinterModel, 1> s_printerModels = {MakeSonyDppMp1()};
} // namespace

// Null restores the library's table. The table is read at each call, so a context is released
// through whichever table is set at that time.
void UsbSetCubebCallsForTest(const UsbCubebCalls* calls)
{
	SharedAudioContext& shared = Shared();
	std::lock_guard lock(shared.mutex);
	shared.calls = calls ? calls : &LIBRARY_CUBEB_CALLS;
}

// Each non-null result needs one UsbAudioReleaseContext; a null result takes no reference. A
// failed enumeration does not fail the acquire.
cubeb* UsbAudioAcquireContext()
{
	SharedAudioContext& shared = Shared();
	std::lock_guard lock(shared.mutex);
	if (shared.context)
	{
		shared.references++;
		return shared.context;
	}
	const int result = shared.calls->init(&shared.context, "OLVIX_USB", nullptr);
	if (result != CUBEB_OK)
	{
		// Leaves the context null so that the next acquire tries the initialisation again.
		shared.context = nullptr;
		Logging::InfoErrorPrintf("cubeb_init() failed: %d", result);
		return nullptr;
	}
	// Runs only when the context is created, so the lists stay a snapshot until the last reference
	// is gone.
	Enumerate(shared, CUBEB_DEVICE_TYPE_INPUT, &shared.inputs, &shared.inputsEnumerated);
	Enumerate(shared, CUBEB_DEVICE_TYPE_OUTPUT, &shared.outputs, &shared.outputsEnumerated);
	shared.references++;
	return shared.context;
}

void UsbAudioReleaseContext()
{
	SharedAudioContext& shared = Shared();
	std::lock_guard lock(shared.mutex);
	// A surplus release is ignored, which keeps the count from going negative.
	if (shared.references <= 0)
		return;
	if (--shared.references > 0)
		return;
	// The collections go first because destroying them takes the context.
	FreeCollection(shared, &shared.inputs, &shared.inputsEnumerated);
	FreeCollection(shared, &shared.outputs, &shared.outputsEnumerated);
	shared.calls->destroy(shared.context);
	shared.context = nullptr;
}

// The first two entries are present even when cubeb cannot start; host devices follow them.
UsbDeviceList UsbAudioListDevices(bool input)
{
	UsbDeviceList list;
	list.emplace_back("", Host::TranslatedView("USB", "Not Connected"));
	list.emplace_back("cubeb_default",
		Host::TranslatedView("USB", input ? "Default Input Device" : "Default Output Device"));

	SharedAudioContext& shared = Shared();
	// Held until return, so no other thread can drop the context while its collection is being
	// read.
	std::lock_guard lock(shared.mutex);
	if (!UsbAudioAcquireContext())
		return list;
	const cubeb_device_collection& collection = input ? shared.inputs : shared.outputs;
	for (std::size_t i = 0; i < collection.count; i++)
	{
		const cubeb_device_info& device = collection.device[i];
		list.emplace_back(device.device_id ? device.device_id : "", device.friendly_name ? device.friendly_name : "");
	}
	UsbAudioReleaseContext();
	return list;
}

UsbDeviceList UsbAudioListInputDevices()
{
	return UsbAudioListDevices(true);
}

UsbDeviceList UsbAudioListOutputDevices()
{
	return UsbAudioListDevices(false);
}

UsbDeviceList UsbCameraListDevices()
{
	return UsbCameraListDevices("/dev");
}

UsbDeviceList UsbCameraListDevices(const std::string& deviceFolder)
{
	UsbDeviceList list;
	std::vector<std::string> nodes;
	if (DIR* dir = opendir(deviceFolder.c_str()))
	{
		while (const dirent* entry = readdir(dir))
		{
			// A prefix test: "video0" passes, "vbi0" does not. A folder that cannot be opened
			// leaves the list empty.
			if (std::strncmp(entry->d_name, "video", 5) == 0)
				nodes.push_back(deviceFolder + "/" + entry->d_name);
		}
		closedir(dir);
	}
	// readdir gives no fixed order. The sort compares text, so "video10" comes before "video2".
	std::sort(nodes.begin(), nodes.end());
	for (const std::string& node : nodes)
	{
		const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			continue;
		v4l2_capability caps{};
		const bool queried = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
		close(fd);
		if (!queried)
			continue;
		// `capabilities` covers the whole physical device, `device_caps` just the opened node.
		// Preferring the latter drops a camera's extra nodes that cannot capture video.
		const std::uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
		if ((deviceCaps & V4L2_CAP_VIDEO_CAPTURE) == 0)
			continue;
		const char* card = reinterpret_cast<const char*>(caps.card);
		// The card name is a fixed-size array, so the length is bounded by its size.
		std::string name(card, strnlen(card, sizeof(caps.card)));
		list.emplace_back(name, name);
	}
	if (list.empty())
		Logging::InfoWarningPrintf("Camera: You have no video capture hardware");
	return list;
}

// The span views static storage, so callers need not copy the models.
std::span<const UsbPrinterModel> UsbPrinterModels()
{
	return s_printerModels;
}
