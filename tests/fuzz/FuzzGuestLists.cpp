// Guest memory is the guest's to scribble on: the debugger's readers of the EE thread table, the
// IOP thread list and the IOP module list walk whatever it holds. Any bytes become a window of
// IOP RAM (where both IOP lists start) and a stretch of EE RAM (where the EE table starts), and
// the three readers run over them; besides running clean under the sanitizers, the lists keep
// their bounds.
//
// Input: 4 bytes choosing the EE table address (0, all ones, the window, or any physical
// address), 2 bytes each for the IOP thread and module list heads inside the window, then the
// window's bytes, then the EE bytes. IOP words are kept inside IOP RAM, so the walks never reach
// device registers, and the window is small, so module names stay short.

#include "core/Debugger/Analysis/BiosThreads.h"
#include "core/EE/BiosImage.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr std::uint32_t IOP_WINDOW = 0x1000;
	constexpr std::uint32_t IOP_WINDOW_SIZE = 0x400;
	// Every IOP word written stays inside 2 MB of IOP RAM.
	constexpr std::uint32_t IOP_WORD_MASK = IOP_RAM_SIZE_DEFAULT - 1;
	constexpr std::uint32_t EE_TABLE = 0x00100000;
	constexpr std::uint32_t EE_TABLE_SIZE = EE_THREAD_TABLE_ENTRIES * EEThread::TCB_SIZE;
	constexpr std::size_t HEADER_SIZE = 8;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_guest_lists: broken promise: %s\n", what);
			std::abort();
		}
	}

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_guest_lists: the host memory could not be reserved\n");
			std::abort();
		}
		SetEERamSize(0);
		ResetEEMemoryMap();
		IopMemory::Reset();
		VMManager::RunStateForTest().state = VMState::Running;
		return true;
	}

	std::uint32_t Word(const std::uint8_t* data)
	{
		std::uint32_t value;
		std::memcpy(&value, data, sizeof(value));
		return value;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	if (size < HEADER_SIZE)
		return 0;

	const std::uint32_t selector = Word(data);
	switch (selector & 3)
	{
		case 0: BiosInfo.BiosThreadListAddress = BiosThreadListNotSearched; break;
		case 1: BiosInfo.BiosThreadListAddress = 0xFFFFFFFF; break;
		case 2: BiosInfo.BiosThreadListAddress = 0x80000000 | EE_TABLE; break;
		default: BiosInfo.BiosThreadListAddress = selector; break;
	}
	BiosInfo.IopThreadListAddress = IOP_WINDOW + (data[4] | (data[5] << 8)) % IOP_WINDOW_SIZE;
	BiosInfo.IopModuleListAddress = IOP_WINDOW + (data[6] | (data[7] << 8)) % IOP_WINDOW_SIZE;
	data += HEADER_SIZE;
	size -= HEADER_SIZE;

	// The IOP window, word by word so that every word can be kept inside RAM.
	static const std::uint8_t zeros[EE_TABLE_SIZE] = {};
	IopMemory::CopyToMemory(IOP_WINDOW, zeros, IOP_WINDOW_SIZE);
	const std::size_t iop_bytes = std::min<std::size_t>(size, IOP_WINDOW_SIZE) & ~std::size_t{3};
	for (std::size_t i = 0; i < iop_bytes; i += 4)
		IopMemory::Write32(IOP_WINDOW + static_cast<std::uint32_t>(i), Word(data + i) & IOP_WORD_MASK);
	data += iop_bytes;
	size -= iop_bytes;

	auto* ee = static_cast<std::uint8_t*>(vtlb_PhysToHostPtr(EE_TABLE));
	Require(ee != nullptr, "EE RAM is mapped");
	std::memset(ee, 0, EE_TABLE_SIZE);
	std::memcpy(ee, data, std::min<std::size_t>(size, EE_TABLE_SIZE));

	const BiosThreadList ee_threads = ReadEEThreadList();
	Require(ee_threads.size() <= EE_THREAD_TABLE_ENTRIES, "the EE table has 256 entries");
	for (std::size_t i = 0; i < ee_threads.size(); i++)
	{
		Require(ee_threads[i]->Status() != 0, "free EE entries are left out");
		Require(ee_threads[i]->CommonCode() <= 2, "EE codes translate to 0 to 2");
		Require(i == 0 || ee_threads[i]->Id() > ee_threads[i - 1]->Id(), "EE threads in table order");
	}

	const BiosThreadList iop_threads = ReadIopThreadList();
	Require(iop_threads.size() <= IOP_LIST_MAX_ENTRIES, "IOP thread lists are bounded");
	for (const auto& thread : iop_threads)
	{
		Require(thread->CommonCode() <= 7, "IOP codes translate to 0 to 7");
		Require(thread->TcbHalf() <= 0xFFFF, "the IOP half is unsigned");
	}

	const std::vector<IopModuleInfo> modules = ReadIopModuleList();
	Require(modules.size() <= IOP_LIST_MAX_ENTRIES, "IOP module lists are bounded");
	for (const IopModuleInfo& module : modules)
		Require(module.name.size() <= IOP_MODULE_NAME_MAX, "module names are bounded");
	return 0;
}
