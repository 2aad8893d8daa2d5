/*
 * Defines what a save state contains and how each piece is copied out of the machine and back. One
 * list of entry objects drives it: some copy a block of guest memory directly, some ask a device
 * for its size and then its data, some run a device through a stream, and one carries the
 * achievements blob. Saving walks that list in order over a single buffer and records the slice
 * each entry wrote. Device calls go through a shared hook table looked up at each use, so a
 * replaced table takes effect without rebuilding the entries.
 */
#include "core/VMManager/SaveStates/SaveStateEntries.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/MTGS.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/SIO/Pad.h"
#include "core/SPU2/Spu2Freeze.h"
#include "core/USB/USB.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateZipEntry.h"
#include "core/VMManager/StateWrapper.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace
{
	// What a wrapper entry's stream reserves before its device writes.
	constexpr std::uint32_t kWrapperReserve = 16 * 1024;

	int Spu2Freeze(int mode, FreezeData& data)
	{
		Spu2FreezeRecord record{data.size, data.data};
		const int result = Spu2FreezeCallback(mode, record);
		data.size = record.size;
		return result;
	}

	int GSFreeze(int mode, FreezeData& data)
	{
		// While the GS thread is closed, a save fails at the size query; a load carries on with
		// size 0 and fails at the load call instead.
		if (!MTGS::IsOpen())
			return -1;
		GSFreezeData gs{data.size, data.data};
		MTGS::FreezeRecord record{&gs, 0};
		MTGS::Freeze(mode, record);
		data.size = gs.size;
		return record.result;
	}

	bool Snapshot(std::uint32_t width, std::uint32_t height, std::uint32_t* outWidth, std::uint32_t* outHeight,
		std::vector<std::uint32_t>* pixels)
	{
		return MTGS::SaveMemorySnapshot(width, height, true, false, outWidth, outHeight, pixels);
	}

	// The values are matched to the fields of SaveStateDeviceHooks by position. The two null
	// achievements calls are not reached, because the client check before them answers false.
	constexpr SaveStateDeviceHooks kDefaultHooks = {
		Spu2Freeze,
		GSFreeze,
		PadFreezeAll,
		UsbSaveLoadState,
		[]() { return false; },
		nullptr,
		nullptr,
		Snapshot,
	};
	const SaveStateDeviceHooks* s_hooks = &kDefaultHooks;

	// A block of guest memory, or null while the host memory is not reserved.
	std::uint8_t* At(std::uint8_t* base, std::size_t offset)
	{
		// Adding an offset to null would give a pointer that passes the null checks in
		// MemorySavestateEntry.
		return base ? base + offset : nullptr;
	}

	// Keeps functions rather than an address and a size, because the entries are built at start-up
	// while both values are asked for at each save or load.
	class MemoryEntry final : public MemorySavestateEntry
	{
	public:
		using Pointer = std::uint8_t* (*)();
		using Size = std::uint32_t (*)();
		MemoryEntry(const char* filename, Pointer pointer, Size size) : m_filename(filename), m_pointer(pointer), m_size(size) {}

		const char* GetFilename() const override { return m_filename; }
		std::uint8_t* GetDataPtr() const override { return m_pointer(); }
		std::uint32_t GetDataSize() const override { return m_size(); }

	private:
		const char* m_filename;
		Pointer m_pointer;
		Size m_size;
	};

	class FreezeCallbackEntry final : public BaseSavestateEntry
	{
	public:
		using Callback = int (*)(int mode, FreezeData& data);
		FreezeCallbackEntry(const char* filename, const char* device, Callback SaveStateDeviceHooks::*callback)
			: m_filename(filename), m_device(device), m_callback(callback)
		{
		}

		const char* GetFilename() const override { return m_filename; }
		bool IsRequired() const override { return true; }

		// Asks for the size first, reserves that much in the state, lets the device write straight
		// into the reserved block and then commits it. A device that reports 0 bytes succeeds with
		// nothing written.
		bool FreezeOut(SaveStateBase& state) const override
		{
			const Callback callback = SaveStateDevices().*m_callback;
			FreezeData data{0, nullptr};
			if (!callback || callback(GSFreezeMode::Size, data) != 0 || data.size < 0)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "* {}: Failed to get freeze size", m_device);
				return false;
			}
			if (data.size == 0)
				return true;
			state.PrepBlock(data.size);
			if (state.HasError())
				return false;
			Logging::InfoPrintf("  Saving %s", m_device);
			data.data = state.GetBlockPtr();
			if (callback(GSFreezeMode::Save, data) != 0)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "* {}: Failed to save freeze data", m_device);
				return false;
			}
			state.CommitBlock(data.size);
			return true;
		}

		// Loads as many bytes as the device asks for now, not the size recorded in the archive. If
		// 100 are wanted and the entry yields 80, the load fails, unlike a memory entry, which
		// accepts a short read.
		bool FreezeIn(SaveStateZipEntry* file) const override
		{
			if (!file)
				return true;
			const Callback callback = SaveStateDevices().*m_callback;
			if (!callback)
				return false;
			FreezeData data{0, nullptr};
			// A failed size query does not end the load: the device is still called, with size 0
			// and a null pointer, and its own result decides.
			if (callback(GSFreezeMode::Size, data) != 0 || data.size < 0)
				data.size = 0;
			Logging::InfoPrintf("  Loading %s", m_device);
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(data.size));
			if (data.size > 0 && file->Read(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size()))
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "* {}: Failed to decompress save data", m_device);
				return false;
			}
			data.data = bytes.empty() ? nullptr : bytes.data();
			if (callback(GSFreezeMode::Load, data) != 0)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "* {}: Failed to load freeze data", m_device);
				return false;
			}
			return true;
		}

	private:
		const char* m_filename;
		const char* m_device;
		Callback SaveStateDeviceHooks::*m_callback;
	};

	// The whole entry, capped; a read that fails gives no data.
	std::vector<std::uint8_t> ReadWholeOrNothing(SaveStateZipEntry* file, bool* tooLarge)
	{
		// A null file leaves the flag false and the bytes empty, so an absent entry looks like an
		// empty one. The flag is set only when the recorded size exceeds 0x4000000 bytes; exactly
		// that many pass.
		std::vector<std::uint8_t> bytes;
		*tooLarge = file && file->RecordedSize() > SaveStateBufferSize;
		if (!file || *tooLarge || !file->ReadWhole(&bytes, SaveStateBufferSize, nullptr))
			bytes.clear();
		return bytes;
	}

	class WrapperEntry final : public BaseSavestateEntry
	{
	public:
		using Freeze = bool (*)(StateWrapper& sw);
		WrapperEntry(const char* filename, bool required, Freeze SaveStateDeviceHooks::*freeze)
			: m_filename(filename), m_required(required), m_freeze(freeze)
		{
		}

		const char* GetFilename() const override { return m_filename; }
		bool IsRequired() const override { return m_required; }

		bool FreezeOut(SaveStateBase& state) const override
		{
			const Freeze freeze = SaveStateDevices().*m_freeze;
			// Without the device nothing is written: an optional entry stays out, a required one
			// cannot be saved.
			if (!freeze)
				return !m_required;
			// The device writes to a separate stream first, because a block in the state is
			// reserved by size and the size is known only once the device has run. A device that
			// fails midway therefore leaves nothing of itself in the state.
			StateWrapper::VectorMemoryStream stream(kWrapperReserve);
			StateWrapper sw(&stream, StateWrapper::Mode::Write, SaveStateVersion);
			if (!freeze(sw) || sw.HasError())
				return false;
			const std::int32_t size = static_cast<std::int32_t>(stream.GetPosition());
			state.PrepBlock(size);
			if (state.HasError())
				return false;
			// An empty stream may have no storage, and memcpy must not be given a null pointer
			// even for 0 bytes.
			if (size > 0)
				std::memcpy(state.GetBlockPtr(), stream.GetBuffer().data(), static_cast<std::size_t>(size));
			state.CommitBlock(size);
			return true;
		}

		bool FreezeIn(SaveStateZipEntry* file) const override
		{
			const Freeze freeze = SaveStateDevices().*m_freeze;
			// With no device, stored USB data is skipped and the load goes on; for PAD, which is
			// required, the load fails.
			if (!freeze)
				return !m_required;
			bool tooLarge = false;
			const std::vector<std::uint8_t> bytes = ReadWholeOrNothing(file, &tooLarge);
			if (tooLarge)
				return false;
			// For an absent entry the device still runs, over an empty stream, and its result
			// decides whether that is acceptable.
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, SaveStateVersion);
			return freeze(sw);
		}

	private:
		const char* m_filename;
		bool m_required;
		Freeze SaveStateDeviceHooks::*m_freeze;
	};

	class AchievementsEntry final : public BaseSavestateEntry
	{
	public:
		const char* GetFilename() const override { return "Achievements.bin"; }
		bool IsRequired() const override { return false; }

		bool FreezeOut(SaveStateBase& state) const override
		{
			const SaveStateDeviceHooks& hooks = SaveStateDevices();
			// Without a client nothing is written, the entry is recorded with length 0 and the
			// save still succeeds.
			if (hooks.achievementsActive() && hooks.achievementsStore)
				hooks.achievementsStore(state);
			return true;
		}

		bool FreezeIn(SaveStateZipEntry* file) const override
		{
			const SaveStateDeviceHooks& hooks = SaveStateDevices();
			// Without a client the stored blob is ignored rather than treated as an error.
			if (!hooks.achievementsActive() || !hooks.achievementsRestore)
				return true;
			bool tooLarge = false;
			const std::vector<std::uint8_t> bytes = ReadWholeOrNothing(file, &tooLarge);
			if (tooLarge)
				return false;
			hooks.achievementsRestore(bytes);
			return true;
		}
	};

	std::uint8_t* EERam() { return EEmem; }
	std::uint8_t* IopRam() { return IopMemory::Block(); }
	std::uint8_t* EEHwRegs() { return EEHardwareRegisters; }
	std::uint8_t* IopHwRegs() { return IopHardwareRegisters; }
	std::uint8_t* Scratchpad() { return At(EEmem, MemoryLayout::EE_SCRATCHPAD.offset); }
	std::uint8_t* Vu0Data() { return At(VUmem, MemoryLayout::VU0_DATA_MEMORY.offset); }
	std::uint8_t* Vu1Data() { return At(VUmem, MemoryLayout::VU1_DATA_MEMORY.offset); }
	std::uint8_t* Vu0Micro() { return At(VUmem, MemoryLayout::VU0_MICRO_MEMORY.offset); }
	std::uint8_t* Vu1Micro() { return At(VUmem, MemoryLayout::VU1_MICRO_MEMORY.offset); }
	// Wraps a compile-time size in a function, so fixed blocks fit the same class as EE and IOP
	// RAM, whose sizes come from functions.
	template <std::size_t N>
	std::uint32_t Fixed()
	{
		return static_cast<std::uint32_t>(N);
	}

	// Created in table order at start-up, destroyed in reverse at exit.
	const MemoryEntry s_eeMemory("eeMemory.bin", EERam, EERamSize);
	const MemoryEntry s_iopMemory("iopMemory.bin", IopRam, IopRamSize);
	const MemoryEntry s_eeHwRegs("eeHwRegs.bin", EEHwRegs, Fixed<EE_HW_SIZE>);
	const MemoryEntry s_iopHwRegs("iopHwRegs.bin", IopHwRegs, Fixed<IOP_HW_SIZE>);
	const MemoryEntry s_scratchpad("Scratchpad.bin", Scratchpad, Fixed<MemoryLayout::EE_SCRATCHPAD.size>);
	const MemoryEntry s_vu0Memory("vu0Memory.bin", Vu0Data, Fixed<MemoryLayout::VU0_DATA_MEMORY.size>);
	const MemoryEntry s_vu1Memory("vu1Memory.bin", Vu1Data, Fixed<MemoryLayout::VU1_DATA_MEMORY.size>);
	const MemoryEntry s_vu0Micro("vu0MicroMem.bin", Vu0Micro, Fixed<MemoryLayout::VU0_MICRO_MEMORY.size>);
	const MemoryEntry s_vu1Micro("vu1MicroMem.bin", Vu1Micro, Fixed<MemoryLayout::VU1_MICRO_MEMORY.size>);
	const FreezeCallbackEntry s_spu2("SPU2.bin", "SPU2", &SaveStateDeviceHooks::spu2Freeze);
	const WrapperEntry s_usb("USB.bin", false, &SaveStateDeviceHooks::usbFreeze);
	const WrapperEntry s_pad("PAD.bin", true, &SaveStateDeviceHooks::padFreeze);
	const FreezeCallbackEntry s_gs("GS.bin", "GS", &SaveStateDeviceHooks::gsFreeze);
	const AchievementsEntry s_achievements;

	// Position matters: it sets the order of the slices in the buffer and must agree with
	// kEntryTable, where index 10 is USB.bin as it is here. A name or required flag changed in an
	// entry has to be changed there too.
	const std::array<const BaseSavestateEntry*, SaveStateEntryCount> kEntries = {&s_eeMemory, &s_iopMemory,
		&s_eeHwRegs, &s_iopHwRegs, &s_scratchpad, &s_vu0Memory, &s_vu1Memory, &s_vu0Micro, &s_vu1Micro, &s_spu2,
		&s_usb, &s_pad, &s_gs, &s_achievements};

	constexpr std::array<SaveStateEntryInfo, SaveStateEntryCount> kEntryTable = {{
		{"eeMemory.bin", true},
		{"iopMemory.bin", true},
		{"eeHwRegs.bin", true},
		{"iopHwRegs.bin", true},
		{"Scratchpad.bin", true},
		{"vu0Memory.bin", true},
		{"vu1Memory.bin", true},
		{"vu0MicroMem.bin", true},
		{"vu1MicroMem.bin", true},
		{"SPU2.bin", true},
		{"USB.bin", false},
		{"PAD.bin", true},
		{"GS.bin", true},
		{"Achievements.bin", false},
	}};
} // namespace

bool MemorySavestateEntry::FreezeOut(SaveStateBase& state) const
{
	std::uint8_t* data = GetDataPtr();
	// Null means the guest memory is not reserved; failing here ends the whole save.
	if (!data)
		return false;
	state.FreezeMem(data, static_cast<std::int32_t>(GetDataSize()));
	return !state.HasError();
}

bool MemorySavestateEntry::FreezeIn(SaveStateZipEntry* file) const
{
	std::uint8_t* data = GetDataPtr();
	if (!file || !data)
		return false;
	const std::uint32_t size = GetDataSize();
	const std::int64_t read = file->Read(data, size);
	if (read < 0)
		return false;
	// A short entry is accepted with a log line: 0x1000 bytes read out of 0x4000 expected still
	// returns true. Bytes beyond the block's current size are not asked for.
	if (static_cast<std::uint64_t>(read) < size)
	{
		Logging::InfoColourPrintf(ConsoleColour::Yellow, " '%s' is incomplete (expected 0x%x bytes, loading only 0x%x bytes)",
			GetFilename(), size, static_cast<std::uint32_t>(read));
	}
	return true;
}

std::span<const BaseSavestateEntry* const, SaveStateEntryCount> SaveStateEntries()
{
	return kEntries;
}

std::span<const SaveStateEntryInfo, SaveStateEntryCount> SaveStateEntryTable()
{
	return kEntryTable;
}

const SaveStateDeviceHooks& SaveStateDefaultDeviceHooks()
{
	return kDefaultHooks;
}

void SaveStateSetDeviceHooksForTest(const SaveStateDeviceHooks* hooks)
{
	// The table is kept by pointer, not copied, so the caller's table must stay alive until it is
	// replaced.
	s_hooks = hooks ? hooks : &kDefaultHooks;
}

const SaveStateDeviceHooks& SaveStateDevices()
{
	return *s_hooks;
}

SaveStateCompression SaveStateCurrentCompression()
{
	return {CurrentConfig.SavestateCompressionType, CurrentConfig.SavestateCompressionRatio};
}

std::unique_ptr<SaveStateArchiveEntries> SaveState_BuildArchiveEntries(Error* error)
{
	auto result = std::make_unique<SaveStateArchiveEntries>();
	result->buffer.resize(SaveStateBufferSize);
	memSavingState state(result->buffer);

	if (!state.FreezeBios())
	{
		Error::StoreText(error, "FreezeBios() failed");
		return nullptr;
	}
	Error internals;
	if (!state.FreezeInternals(&internals))
	{
		Error::StoreText(error, internals.IsValid() ? internals.GetDescription() : std::string("FreezeInternals() failed"));
		return nullptr;
	}
	// The slice starts at 0, so it also covers anything FreezeBios wrote before the internals.
	result->entries.push_back({SaveStateInternalsEntryName, 0, static_cast<std::uint32_t>(state.GetCurrentPos())});

	for (const BaseSavestateEntry* entry : kEntries)
	{
		// Each slice begins where the one before it ended: if the internals end at 1000 and the
		// first entry writes 200 bytes, it is recorded as offset 1000, length 200, and the next
		// starts at 1200. An entry that wrote nothing is still listed, with length 0.
		const std::int32_t start = state.GetCurrentPos();
		if (!entry->FreezeOut(state))
		{
			Error::StoreText(error, fmt::format("FreezeOut() failed for {}.", entry->GetFilename()));
			return nullptr;
		}
		result->entries.push_back({entry->GetFilename(), static_cast<std::uint32_t>(start),
			static_cast<std::uint32_t>(state.GetCurrentPos() - start)});
	}
	return result;
}

std::unique_ptr<SaveStateScreenshot> SaveState_CaptureScreenshot()
{
	auto shot = std::make_unique<SaveStateScreenshot>();
	// The hook is tested for null before it is called, and the pixels must cover the size the
	// snapshot reported, which for 640 by 480 is 307200. The cast makes the multiplication run in
	// size_t.
	if (!SaveStateDevices().snapshot ||
		!SaveStateDevices().snapshot(SaveStateScreenshotWidth, SaveStateScreenshotHeight, &shot->width, &shot->height, &shot->pixels) ||
		shot->width == 0 || shot->height == 0 || shot->pixels.size() < static_cast<std::size_t>(shot->width) * shot->height)
		return nullptr;
	return shot;
}
