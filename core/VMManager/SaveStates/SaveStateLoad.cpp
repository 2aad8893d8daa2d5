#include "core/VMManager/SaveStates/SaveStateArchiveSteps.h"

#include "common/Error.h"
#include "core/Config/OlvixConfig.h"
#include "core/Debugger/Analysis/SymbolImporter.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/EECache.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Tlb.h"
#include "core/HW/EECounters.h"
#include "core/HW/MTGS.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateEntries.h"
#include "core/VMManager/SaveStates/SaveStateZipEntry.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VU/VUThread.h"

#include <fmt/format.h>

#include <cstring>

namespace
{
	// The internal structures, read whole and run through the loader.
	bool LoadInternals(zip_t* archive, std::int64_t index)
	{
		SaveStateZipEntry file;
		std::vector<std::uint8_t> bytes;
		if (!file.Open(archive, static_cast<zip_uint64_t>(index), nullptr) ||
			!file.ReadWhole(&bytes, SaveStateBufferSize, nullptr))
			return false;
		memLoadingState state(bytes);
		return state.FreezeBios() && state.FreezeInternals(nullptr);
	}

	void ResetAfterFailure()
	{
		RecordVMNeighbourCall("VMManager::PerformReset");
		VMManager::PerformReset();
	}

	// What a load leaves to be redone: the cache model, the TLB entries the state changed, the
	// breakpoint passes and the video timing.
	void FinishLoad(const TlbEntry (&oldTlb)[TLB_ENTRIES])
	{
		RecordVMNeighbourCall("EECache_Reset");
		EECache_Reset();
		for (std::uint32_t i = 0; i < TLB_ENTRIES; i++)
		{
			if (std::memcmp(&oldTlb[i], &tlb[i], sizeof(TlbEntry)) == 0)
				continue;
			RecordVMNeighbourCall("RemoveTlbEntryMapping", i);
			RemoveTlbEntryMapping(oldTlb[i]);
			RecordVMNeighbourCall("ApplyTlbEntryMapping", i);
			ApplyTlbEntryMapping(tlb[i]);
		}
		if (CurrentConfig.Gamefixes.GoemonTlbHack)
		{
			RecordVMNeighbourCall("GoemonPreloadTlb");
			GoemonPreloadTlb();
		}
		RecordVMNeighbourCall("Breakpoints::SetSkipFirst");
		Breakpoints::SetSkipFirst(DebugCpu::EE, 0);
		Breakpoints::SetSkipFirst(DebugCpu::IOP, 0);
		RecordVMNeighbourCall("UpdateVSyncRate", 1);
		UpdateVSyncRate(true);
		// The state's game had already started: its program is in memory, which a symbol worker
		// scanning memory waits for.
		if (VMManager::HasGameElfStarted())
		{
			RecordVMNeighbourCall("SymbolImporter::NotifyElfInMemory");
			R5900SymbolImporter.NotifyElfInMemory();
		}
	}
} // namespace

bool SaveState_LoadArchiveIntoMachine(zip_t* archive, std::int64_t internalsIndex,
	const std::array<std::int64_t, SaveStateEntryCount>& indices, Error* error)
{
	// From here on the machine is overwritten: nothing else may be running on it.
	if (IsVu1ThreadOn())
		vu1Thread.WaitUntilIdle();
	MTGS::WaitGS();
	TlbEntry oldTlb[TLB_ENTRIES];
	std::memcpy(oldTlb, tlb, sizeof(oldTlb));
	vtlb_ClearCodePageProtection();
	VMManager::ClearCpuProviderState();

	if (!LoadInternals(archive, internalsIndex))
	{
		Error::StoreText(error, "Save state corruption in internal structures.");
		ResetAfterFailure();
		return false;
	}

	const auto entries = SaveStateEntries();
	for (std::size_t i = 0; i < entries.size(); i++)
	{
		const BaseSavestateEntry* entry = entries[i];
		bool loaded;
		if (indices[i] < 0)
			loaded = entry->FreezeIn(nullptr);
		else
		{
			SaveStateZipEntry file;
			loaded = file.Open(archive, static_cast<zip_uint64_t>(indices[i]), nullptr) && entry->FreezeIn(&file);
		}
		if (!loaded)
		{
			Error::StoreText(error, fmt::format("Save state corruption in {}.", entry->GetFilename()));
			ResetAfterFailure();
			return false;
		}
	}

	FinishLoad(oldTlb);
	return true;
}
