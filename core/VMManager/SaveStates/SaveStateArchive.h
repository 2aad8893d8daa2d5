#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
class SaveStateBase;
class StateWrapper;

// A save state is one zip archive: "OLVIX Savestate Version.id", "OLVIX Internal Structures.dat"
// (SaveState.h), the fourteen device entries below in this order, and "Screenshot.png". A
// state is frozen into one buffer on the CPU thread; the entries are slices of it, which the
// zip step (possibly on a worker thread) writes without copying.

inline constexpr const char* SaveStateVersionEntryName = "OLVIX Savestate Version.id";
inline constexpr const char* SaveStateInternalsEntryName = "OLVIX Internal Structures.dat";
inline constexpr const char* SaveStateScreenshotEntryName = "Screenshot.png";
// What the freeze buffer starts with; also the most any entry read whole may hold.
inline constexpr std::size_t SaveStateBufferSize = 0x4000000;
// The 36 bytes of the version entry: the version word and the build's version text.
inline constexpr std::size_t SaveStateVersionEntrySize = 36;
inline constexpr std::size_t SaveStateVersionTextSize = 32;
// The screenshot a state is saved with.
inline constexpr std::uint32_t SaveStateScreenshotWidth = 640;
inline constexpr std::uint32_t SaveStateScreenshotHeight = 480;
// The largest screenshot a state file may carry.
inline constexpr std::uint32_t SaveStateScreenshotMaxSide = 16384;
inline constexpr std::uint64_t SaveStateScreenshotMaxPixels = 1ull << 26;
// The zip method number of Zstandard.
inline constexpr std::uint16_t SaveStateZstdMethod = 93;

// The device entries in archive and load order.
inline constexpr std::size_t SaveStateEntryCount = 14;
struct SaveStateEntryInfo
{
	const char* filename;
	bool required;
};
std::span<const SaveStateEntryInfo, SaveStateEntryCount> SaveStateEntryTable();

struct SaveStateArchiveEntry
{
	std::string filename;
	std::uint32_t offset;
	std::uint32_t length;
};

struct SaveStateArchiveEntries
{
	std::vector<SaveStateArchiveEntry> entries;
	std::vector<std::uint8_t> buffer;
};

struct SaveStateScreenshot
{
	std::uint32_t width;
	std::uint32_t height;
	// R, G, B, A bytes in memory order.
	std::vector<std::uint32_t> pixels;
};

// How the configured entries are compressed ("SavestateCompressionType" and
// "SavestateCompressionRatio" of "EmuCore"), taken when the state is frozen.
struct SaveStateCompression
{
	std::uint8_t type;
	std::uint8_t ratio;
};
SaveStateCompression SaveStateCurrentCompression();

// The record of a freeze callback: mode 2 stores the size needed, 1 saves into data, 0 loads
// from it; 0 is success.
struct FreezeData
{
	std::int32_t size;
	std::uint8_t* data;
};

// The devices behind the callback and wrapper entries. By default: the SPU2's freeze, the GS
// thread's freeze (refused while the thread is closed), the controller set, the USB front, no
// achievements client (its entry stays out) and the GS thread's snapshot. Tests replace them. A
// device left null writes nothing: an optional entry stays out, a required one cannot be saved.
struct SaveStateDeviceHooks
{
	int (*spu2Freeze)(int mode, FreezeData& data);
	int (*gsFreeze)(int mode, FreezeData& data);
	bool (*padFreeze)(StateWrapper& sw);
	bool (*usbFreeze)(StateWrapper& sw);
	// Whether an achievements client exists; it appends its blob when saving, and is handed the
	// stored blob (empty when none) when loading.
	bool (*achievementsActive)();
	void (*achievementsStore)(SaveStateBase& state);
	void (*achievementsRestore)(std::span<const std::uint8_t> blob);
	bool (*snapshot)(std::uint32_t width, std::uint32_t height, std::uint32_t* outWidth, std::uint32_t* outHeight,
		std::vector<std::uint32_t>* pixels);
};
const SaveStateDeviceHooks& SaveStateDefaultDeviceHooks();
// Null restores the defaults.
void SaveStateSetDeviceHooksForTest(const SaveStateDeviceHooks* hooks);
const SaveStateDeviceHooks& SaveStateDevices();

// Freezes the running machine into a fresh buffer (CPU thread). Null with the reason on failure.
std::unique_ptr<SaveStateArchiveEntries> SaveState_BuildArchiveEntries(Error* error);
// The GS thread's picture of the screen at 640x480, or null when it has none.
std::unique_ptr<SaveStateScreenshot> SaveState_CaptureScreenshot();
// Writes the archive with the given compression; consumes both objects.
bool SaveState_WriteZip(std::unique_ptr<SaveStateArchiveEntries> entries, std::unique_ptr<SaveStateScreenshot> screenshot,
	const std::string& path, const SaveStateCompression& compression, Error* error);
// Loads an archive into the running machine. A failure before anything was read leaves the
// machine untouched; a later one resets it.
bool SaveState_ReadZip(const std::string& path, Error* error);

// The on-screen reports of a failed load or save.
void SaveState_ReportLoadFailure(std::string_view message, std::optional<std::int32_t> slot, bool backup);
void SaveState_ReportSaveFailure(std::string_view message, std::optional<std::int32_t> slot);

namespace VMManager
{
	using SaveStateErrorCallback = std::function<void(const std::string& message)>;

	// Freezes the machine and writes it to path, zipping on a worker thread when asked and keeping
	// the previous file as path + ".backup" when asked. The callback hears only failures. The slot
	// is -1 for a state without one.
	void WriteStateFile(std::string path, std::int32_t slot, bool zipOnThread, bool backup,
		SaveStateErrorCallback errorCallback);
	// The zip step with its reports, on whichever thread runs it.
	void ZipStateAndReport(std::unique_ptr<SaveStateArchiveEntries> entries,
		std::unique_ptr<SaveStateScreenshot> screenshot, const SaveStateCompression& compression,
		const std::string& path, std::int32_t slot, const SaveStateErrorCallback& errorCallback);
	// Waits until every save-state worker has finished (teardown, library close).
	void WaitForSaveStateThreads();
	// Workers still listed.
	std::size_t SaveStateThreadCount();
} // namespace VMManager
