/*
 * Runs the internal structures of a save state through an ordered table of section functions, and
 * holds the blocks that belong to no single device. The same functions serve saving and loading:
 * the SaveStateBase passed in decides whether Freeze copies out of the variables or into them.
 * Since the stream is read back in the order it was written, the table order and the order of
 * Freeze calls within a section are the format. A section that returns false ends the run, and by
 * then a load may have overwritten part of the machine, which is why the archive loader resets it
 * on failure.
 */
#include "core/VMManager/SaveStates/SaveStateSections.h"
#include "core/VMManager/VMInfo.h"

#include "common/Logging.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Syscall.h"
#include "core/HW/EECounters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopHostFs.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/VIF/Vif.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/StateWrapper.h"
#include "core/VMManager/VMManager.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <string>

namespace
{
	// The sections that take no error, in the table's form.
	template <bool (*Freeze)(SaveStateBase&)>
	bool Section(SaveStateBase& state, Error*)
	{
		// The error is dropped, so a failure in one of these sections reaches the caller as a bare
		// false.
		return Freeze(state);
	}

	// Adapts a member function, which the Section template cannot take since it expects a free
	// function.
	bool MicroVUPipeline(SaveStateBase& state, Error*)
	{
		return state.FreezeMicroVUPipeline();
	}

	// Carries no data of its own: the tag marks where the EE device sections begin.
	bool EESubsystemsTag(SaveStateBase& state, Error*)
	{
		return state.MatchSectionTag("EE-Subsystems");
	}

	// Moving, adding or removing a row changes the layout of the stream, so states written with
	// the earlier order no longer line up.
	constexpr SaveStateSection kDefaultSections[] = {
		{"ElfInfo", Section<VMManager::FreezeElfInfo>},
		{"cpuRegs", Section<FreezeCpuRegisterSection>},
		{"Cycles", Section<FreezeCycleSection>},
		{"EE-Subsystems", EESubsystemsTag},
		{"EECounters", Section<FreezeEECounters>},
		{"EEMemory", FreezeEEMemoryState},
		{"GSRegs", Section<FreezeGSRegs>},
		{"vuMicroRegs", Section<FreezeVuMicroRegs>},
		{"MicroVUPipeline", MicroVUPipeline},
		{"VIF0dma", Section<FreezeVif0Dma>},
		{"VIF1dma", Section<FreezeVif1Dma>},
		{"SIFdma", Section<FreezeSifDma>},
		{"IPU", Section<FreezeIpuState>},
		{"IPUdma", Section<FreezeIpuDma>},
		{"Gif Unit", Section<FreezeGifUnit>},
		{"GIFdma", Section<FreezeGifDma>},
		{"SPRdma", Section<FreezeSprDma>},
		{"MTVU", Section<FreezeVuThread>},
		{"IOP-Subsystems", Section<FreezeIopSubsystemsHead>},
		{"iopCounters", Section<FreezeIopCounters>},
		{"SerialPorts", Section<FreezeSerialPortBlock>},
		{"cdrom", Section<FreezePsxCdrom>},
		{"cdvd", Section<FreezeCdvd>},
		{"deci2", Section<FreezeDeci2State>},
		{"InputRecording", Section<FreezeInputRecording>},
		{"hostHandles", Section<FreezeHostHandles>},
	};

	// The table FreezeInternals walks; tests can point it at another one.
	std::span<const SaveStateSection> s_sections = kDefaultSections;

	// A one-byte flag, which a loaded byte other than 0 sets.
	void FreezeFlag(SaveStateBase& state, bool& flag)
	{
		// Going through a byte keeps the stored size at one and keeps a loaded value such as 2
		// from being copied straight into a bool.
		std::uint8_t byte = flag ? 1 : 0;
		state.Freeze(byte);
		flag = byte != 0;
	}

	// The size is part of the stream layout; the assertion stops the build if the memory layout's
	// area drifts away from it.
	constexpr std::uint32_t kIopSifPageSize = 0x100;
	static_assert(MemoryLayout::IOP_1D000000_AREA.size == kIopSifPageSize);
} // namespace

std::span<const SaveStateSection> SaveStateDefaultSections()
{
	return kDefaultSections;
}

// The span is kept, not copied, so the caller's table must outlive its use or be replaced with an
// empty span first.
void SaveStateSetSectionsForTest(std::span<const SaveStateSection> sections)
{
	s_sections = sections.empty() ? std::span<const SaveStateSection>(kDefaultSections) : sections;
}

bool SaveStateBase::FreezeInternals(Error* error)
{
	// The VU thread runs ahead of the EE: a state taken while it does may not replay the same.
	if (IsVu1ThreadOn())
		Logging::InfoWarningPrintf("MTVU speedhack is enabled, saved states may not be stable");

	for (const SaveStateSection& section : s_sections)
	{
		if (!section.freeze(*this, error))
			return false;
	}
	return true;
}

// A load writes straight into the live registers. The TLB is replaced here too, so the archive
// loader copies the old one beforehand and compares the two afterwards to remap the changed
// entries.
bool FreezeCpuRegisterSection(SaveStateBase& state)
{
	if (!state.MatchSectionTag("cpuRegs"))
		return false;
	state.Freeze(cpuRegs);
	state.Freeze(iopRegs);
	state.Freeze(fpuRegs);
	state.Freeze(tlb);
	state.Freeze(cachedTlbs);
	FreezeFlag(state, BiosInfo.OsdParamPassThrough1);
	FreezeFlag(state, BiosInfo.OsdParamPassThrough2);
	return !state.HasError();
}

bool FreezeCycleSection(SaveStateBase& state)
{
	if (!state.MatchSectionTag("Cycles"))
		return false;
	state.Freeze(EEIopCycleDebt);
	state.Freeze(EEIopLastSyncCycle);
	state.Freeze(EECounterSchedule.delta);
	state.Freeze(EECounterSchedule.startCycle);
	state.Freeze(nextCounterStart);
	state.Freeze(nextCounterDelta);
	return !state.HasError();
}

bool FreezeIopSubsystemsHead(SaveStateBase& state)
{
	if (!state.MatchSectionTag("IOP-Subsystems"))
		return false;
	// Without an allocated IOP block there is nothing to copy from or into, so the stream is
	// marked as failed.
	std::uint8_t* block = IopMemory::Block();
	if (!block)
	{
		state.SetError();
		return false;
	}
	state.FreezeMem(block + MemoryLayout::IOP_1D000000_AREA.offset, kIopSifPageSize);
	return !state.HasError();
}

bool FreezeSerialPortBlock(SaveStateBase& state)
{
	// The order of the ports is the layout of the block, and the first one that fails stops the
	// rest.
	auto freezePorts = [](StateWrapper& sw) {
		return Sio0::SaveLoadState(sw) && Sio2::SaveLoadState(sw) && g_MultitapPorts[0].SaveLoadState(sw) &&
			   g_MultitapPorts[1].SaveLoadState(sw) && !sw.HasError();
	};

	if (state.IsSaving())
	{
		// The ports write into a temporary stream first, and the finished bytes are then appended
		// to the state. The const_cast is needed because FreezeMem takes a writable pointer for
		// both directions.
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, SaveStateVersion);
		if (!freezePorts(sw))
			return false;
		state.FreezeMem(const_cast<std::uint8_t*>(stream.GetBuffer().data()), static_cast<std::int32_t>(stream.GetPosition()));
		return !state.HasError();
	}

	if (state.HasError())
		return false;
	// The block stores no length, so the ports are given everything that is left and their final
	// stream position tells how much was theirs. If they consume 300 bytes, 300 are committed and
	// the next section starts right after them.
	const std::span<const std::uint8_t> rest = state.RemainingBytes();
	StateWrapper::ReadOnlyMemoryStream stream(
		rest.data(), static_cast<std::uint32_t>(std::min<std::size_t>(rest.size(), UINT32_MAX)));
	StateWrapper sw(&stream, StateWrapper::Mode::Read, SaveStateVersion);
	if (!freezePorts(sw))
		return false;
	state.CommitBlock(static_cast<std::int32_t>(stream.GetPosition()));
	// More sections follow: the block cannot reach the end of the buffer.
	return state.GetBytesLeft() > 0;
}

bool VMManager::FreezeElfInfo(SaveStateBase& state)
{
	// Works on local copies, so a load that fails part way leaves the VM's ELF information alone.
	std::uint32_t crc = ActiveCrc();
	std::string path = ActiveElfPath();
	bool reached = HasGameElfStarted();

	state.Freeze(crc);
	std::uint32_t length = static_cast<std::uint32_t>(path.size());
	state.Freeze(length);
	if (state.IsLoading())
	{
		// The length comes from the file: a path cannot be longer than what is left of it.
		if (state.HasError() || length > state.GetBytesLeft())
		{
			state.SetError();
			return false;
		}
		path.assign(length, '\0');
	}
	// On a load the string has just been resized to the stored length, which gives the copy room
	// for its bytes.
	state.FreezeMem(path.data(), static_cast<std::int32_t>(length));
	FreezeFlag(state, reached);
	if (state.HasError())
		return false;

	// Reached once the whole section has been read without error; a save has nothing to apply.
	if (state.IsLoading())
		Internal::ReactToLoadedElfInfo(crc, std::move(path), reached);
	return true;
}
