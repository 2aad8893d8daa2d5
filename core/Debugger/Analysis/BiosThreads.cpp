/*
 * Takes snapshots of the guest kernels' thread and module lists out of emulated memory for the
 * debugger. The EE threads lie in a fixed table, copied slot by slot through ReadEEPhysicalBytes
 * and decoded later by the EEThread accessors. The IOP lists are linked, so WalkIopList follows
 * them and a callback reads the fields of each node. A bad EE slot is skipped on its own, whereas
 * a damaged IOP list is discarded whole. Without a running VM the results are empty.
 */
#include "core/Debugger/Analysis/BiosThreads.h"

#include "core/EE/BiosImage.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cstring>

namespace
{
	// EE thread control block offsets.
	constexpr std::size_t EE_TCB_STATUS = 8;
	constexpr std::size_t EE_TCB_PC = 12;
	constexpr std::size_t EE_TCB_CONTEXT = 16;
	constexpr std::size_t EE_TCB_HALF = 26;
	constexpr std::size_t EE_TCB_CODE = 28;
	constexpr std::size_t EE_TCB_WORD32 = 32;
	constexpr std::size_t EE_TCB_ENTRY = 48;
	// The table lies in EE physical memory; the kernel hands out a kseg address.
	constexpr std::uint32_t EE_PHYSICAL_MASK = 0x3FFFFF;
	// What the EE core records when its search for the table failed: as good as no table.
	constexpr std::uint32_t EE_THREAD_LIST_NOT_FOUND = 0xFFFFFFFF;

	// IOP thread control block offsets.
	constexpr std::uint32_t IOP_TCB_TAG = 8;
	constexpr std::uint32_t IOP_TCB_ID = 10;
	constexpr std::uint32_t IOP_TCB_STATUS = 12;
	constexpr std::uint32_t IOP_TCB_HALF14 = 14;
	constexpr std::uint32_t IOP_TCB_CONTEXT = 16;
	constexpr std::uint32_t IOP_TCB_CODE = 28;
	constexpr std::uint32_t IOP_TCB_WORD32 = 32;
	constexpr std::uint32_t IOP_TCB_NEXT = 36;
	constexpr std::uint32_t IOP_TCB_ENTRY = 56;

	// IOP module node offsets.
	constexpr std::uint32_t IOP_MODULE_NEXT = 0;
	constexpr std::uint32_t IOP_MODULE_NAME = 4;
	constexpr std::uint32_t IOP_MODULE_HALF8 = 8;
	constexpr std::uint32_t IOP_MODULE_WORD16 = 16;
	constexpr std::uint32_t IOP_MODULE_WORD20 = 20;
	constexpr std::uint32_t IOP_MODULE_WORD24 = 24;
	constexpr std::uint32_t IOP_MODULE_WORD28 = 28;
	constexpr std::uint32_t IOP_MODULE_WORD32 = 32;
	constexpr std::uint32_t IOP_MODULE_WORD36 = 36;

	// Walks an IOP kernel list whose first link is the word at list_address, handing each node to
	// visit. False when visit refuses a node or the list runs past IOP_LIST_MAX_ENTRIES (a damaged
	// or circular list); true with no node visited without a VM or a list.
	template <typename Visit>
	bool WalkIopList(std::uint32_t list_address, std::uint32_t next_offset, Visit&& visit)
	{
		if (!VMManager::HasActiveVM() || list_address == 0)
			return true;
		std::uint32_t count = 0;
		// list_address is where the head pointer is stored, not the first node itself. A zero link
		// ends the list.
		for (std::uint32_t node = IopMemory::Read32(list_address); node != 0;
			 node = IopMemory::Read32(node + next_offset))
		{
			// Counting comes before visiting, so a list of exactly IOP_LIST_MAX_ENTRIES nodes
			// passes and one more node fails. This bound is what ends the walk on a circular list.
			if (++count > IOP_LIST_MAX_ENTRIES || !visit(node))
				return false;
		}
		return true;
	}
} // namespace

std::uint32_t EEThread::Word(std::size_t offset) const
{
	// memcpy reads the word without asking for alignment of the byte buffer. offset must leave
	// four bytes inside m_tcb.
	std::uint32_t value;
	std::memcpy(&value, m_tcb.data() + offset, sizeof(value));
	return value;
}

std::uint32_t EEThread::Pc() const
{
	return Word(EE_TCB_PC);
}

std::uint32_t EEThread::Status() const
{
	return Word(EE_TCB_STATUS);
}

std::uint32_t EEThread::CommonCode() const
{
	// Codes 1 and 2 trade places and everything else becomes 0, so callers can compare the result
	// with IOPThread::CommonCode.
	switch (Word(EE_TCB_CODE))
	{
		case 1: return 2;
		case 2: return 1;
		default: return 0;
	}
}

std::uint32_t EEThread::TcbWord32() const
{
	return Word(EE_TCB_WORD32);
}

std::uint32_t EEThread::EntryPoint() const
{
	return Word(EE_TCB_ENTRY);
}

std::uint32_t EEThread::TcbHalf() const
{
	// Read as signed so that widening keeps the sign: 0xFFFF becomes 0xFFFFFFFF, while 0x7FFF
	// stays 0x00007FFF.
	std::int16_t value;
	std::memcpy(&value, m_tcb.data() + EE_TCB_HALF, sizeof(value));
	return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

std::uint32_t EEThread::ContextAddress() const
{
	return Word(EE_TCB_CONTEXT);
}

std::uint32_t IOPThread::CommonCode() const
{
	// The IOP kernel's codes 1 to 7 in the EE's numbering; 0 for anything else.
	constexpr std::uint32_t TABLE[8] = {0, 2, 3, 1, 4, 5, 6, 7};
	// The bound check keeps the index inside the table: raw code 3 gives 1, and 8 or more gives 0.
	return m_fields.raw_code < 8 ? TABLE[m_fields.raw_code] : 0;
}

// Returns false at the first page with no host memory behind it; destination may by then hold the
// earlier pages, so it is to be used only on success. A size of 0 succeeds without any lookup.
bool ReadEEPhysicalBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	auto* out = static_cast<std::uint8_t*>(destination);
	while (size > 0)
	{
		// Neighbouring guest pages need not be adjacent in host memory, so no copy crosses a page
		// end. With 0x1000-byte pages, 0x50 bytes from 0xFE0 are copied as 0x20 and then 0x30.
		const std::uint32_t chunk = std::min(size, VTLB_PAGE_SIZE - (address & VTLB_PAGE_MASK));
		const void* host = vtlb_PhysToHostPtr(address);
		if (!host)
			return false;
		std::memcpy(out, host, chunk);
		out += chunk;
		size -= chunk;
		// A range that wraps past the top of the address space has nothing behind it.
		if (size > 0 && address + chunk < address)
			return false;
		address += chunk;
	}
	return true;
}

BiosThreadList ReadEEThreadList()
{
	BiosThreadList threads;
	const std::uint32_t list_address = BiosInfo.BiosThreadListAddress;
	// Both markers are tested before masking, which would turn 0xFFFFFFFF into the
	// ordinary-looking address 0x3FFFFF.
	if (!VMManager::HasActiveVM() || list_address == BiosThreadListNotSearched || list_address == EE_THREAD_LIST_NOT_FOUND)
		return threads;

	// Keeps the low 22 bits: 0x80012340 becomes 0x00012340.
	const std::uint32_t base = list_address & EE_PHYSICAL_MASK;
	for (std::uint32_t index = 0; index < EE_THREAD_TABLE_ENTRIES; index++)
	{
		EEThread::ControlBlock tcb;
		// An unreadable slot does not end the scan, since later slots are located by index and not
		// through this one.
		if (!ReadEEPhysicalBytes(base + index * EEThread::TCB_SIZE, tcb.data(), tcb.size()))
			continue;
		std::uint32_t status;
		std::memcpy(&status, tcb.data() + EE_TCB_STATUS, sizeof(status));
		// Status 0 marks a slot without a thread. Skipped slots still count in index, so a thread
		// in slot 5 is given 5 even if it is the first one listed.
		if (status == 0)
			continue;
		threads.push_back(std::make_unique<EEThread>(index, tcb));
	}
	return threads;
}

BiosThreadList ReadIopThreadList()
{
	BiosThreadList threads;
	const bool whole = WalkIopList(BiosInfo.IopThreadListAddress, IOP_TCB_NEXT, [&threads](std::uint32_t block) {
		// A node without the thread tag means the links have led somewhere else; refusing it fails
		// the whole walk.
		if (IopMemory::Read16(block + IOP_TCB_TAG) != IOP_THREAD_TAG)
			return false;
		IOPThread::Fields fields;
		fields.id = IopMemory::Read16(block + IOP_TCB_ID);
		fields.status = IopMemory::Read8(block + IOP_TCB_STATUS);
		fields.half14 = IopMemory::Read16(block + IOP_TCB_HALF14);
		fields.raw_code = IopMemory::Read16(block + IOP_TCB_CODE);
		fields.word32 = IopMemory::Read32(block + IOP_TCB_WORD32);
		fields.entry_point = IopMemory::Read32(block + IOP_TCB_ENTRY);
		fields.context_address = IopMemory::Read32(block + IOP_TCB_CONTEXT);
		// The program counter is not in the control block but in the saved context it points to,
		// so context_address has to be read first.
		fields.pc = IopMemory::Read32(fields.context_address + IOP_CONTEXT_PC);
		threads.push_back(std::make_unique<IOPThread>(fields));
		return true;
	});
	// Entries gathered before the damage are dropped too, so callers get a complete list or an
	// empty one.
	if (!whole)
		threads.clear();
	return threads;
}

std::vector<IopModuleInfo> ReadIopModuleList()
{
	std::vector<IopModuleInfo> modules;
	const bool whole = WalkIopList(BiosInfo.IopModuleListAddress, IOP_MODULE_NEXT, [&modules](std::uint32_t node) {
		// Checked before emplace_back and before the node is read: a link beyond IOP RAM cannot be
		// a module.
		if (node >= IopRamSize())
			return false;
		IopModuleInfo& module = modules.emplace_back();
		const std::uint32_t name_address = IopMemory::Read32(node + IOP_MODULE_NAME);
		// A null name pointer gets the placeholder; otherwise IOP_MODULE_NAME_MAX is passed as the
		// limit for reading the string.
		module.name = name_address != 0 ? IopMemory::ReadString(name_address, IOP_MODULE_NAME_MAX) : IOP_MODULE_NO_NAME;
		module.half8 = IopMemory::Read16(node + IOP_MODULE_HALF8);
		module.word16 = IopMemory::Read32(node + IOP_MODULE_WORD16);
		module.word20 = IopMemory::Read32(node + IOP_MODULE_WORD20);
		module.word24 = IopMemory::Read32(node + IOP_MODULE_WORD24);
		module.word28 = IopMemory::Read32(node + IOP_MODULE_WORD28);
		module.word32 = IopMemory::Read32(node + IOP_MODULE_WORD32);
		module.word36 = IopMemory::Read32(node + IOP_MODULE_WORD36);
		return true;
	});
	if (!whole)
		modules.clear();
	return modules;
}
