/*
 * Answers and watches IOP library calls from the host, and mines loadcore's registrations for
 * debugger data. A stub call passes from FindIopModuleImportTable, which locates the library's
 * table, to RunIopImportHook, which reads the library name and export index and looks the pair up
 * in one constant table. Handlers take their arguments from iopRegs, and their result decides
 * whether the guest's export still runs. The two loadcore handlers pass the export table in a0 on
 * to the symbol database, and registration also stores the kernel list addresses in BiosInfo.
 */
#include "core/IOP/IopHle.h"

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/BiosImage.h"
#include "core/EE/IrxExportNames.h"
#include "core/IOP/IopHostFs.h"
#include "core/IOP/IopKprintf.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include "common/Logging.h"

#include <array>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace
{
	constexpr std::uint32_t REG_A0 = 4;
	constexpr std::uint32_t REG_A1 = 5;
	constexpr std::uint32_t REG_A2 = 6;

	// The marker is searched from this far before the delay slot, up to (not including) the limit.
	constexpr std::uint32_t IMPORT_SEARCH_START = 24;
	// Exclusive, and the search moves in words, so the last distance tried is 8188.
	constexpr std::uint32_t IMPORT_SEARCH_LIMIT = 8192;
	constexpr std::uint32_t LIBRARY_NAME_OFFSET = 12;
	constexpr std::size_t LIBRARY_NAME_LENGTH = 8;
	constexpr std::size_t IOP_STRING_LIMIT = 65536;

	// The export table that loadcore registers.
	constexpr std::uint32_t EXPORT_VERSION_MINOR = 8;
	constexpr std::uint32_t EXPORT_VERSION_MAJOR = 9;
	constexpr std::uint32_t EXPORT_ADDRESSES = 20;
	// The entry for export 3 in the address array: 20 + 4 * 3 = 32.
	constexpr std::uint32_t THBASE_EXPORT_3 = 32;
	constexpr std::uint32_t THREAD_LIST_OFFSET = 0x42c;
	// From thbase 1.2 the list sits one word further.
	constexpr std::uint32_t THREAD_LIST_LATER_VERSION = 0x102;
	// The kernel keeps a pointer near the module list at this address; "PsIIload" lies shortly
	// before what it points to.
	constexpr std::uint32_t LOADCORE_POINTER = 0x3f0;
	constexpr std::uint32_t MODULE_SEARCH_STEPS = 20;
	// Counted from the first byte of the mark, not from its end.
	constexpr std::uint32_t MODULE_LIST_AFTER_MARK = 24 + 16;
	constexpr std::uint32_t MODULE_LIST_FALLBACK = 32;
	constexpr char LOADCORE_MARK[] = "PsIIload";

	constexpr const char* IRX_EXPORT_SOURCE = "IRX Export Table";

	// Indexed by interrupt number, so the order matters: entry 3 is INT_DMA and entry 32 (0x20) is
	// INT_dmaMDECi.
	constexpr std::array<const char*, 64> INTERRUPT_NAMES = {"INT_VBLANK", "INT_GM", "INT_CDROM", "INT_DMA", "INT_RTC0",
		"INT_RTC1", "INT_RTC2", "INT_SIO0", "INT_SIO1", "INT_SPU", "INT_PIO", "INT_EVBLANK", "INT_DVD", "INT_PCMCIA",
		"INT_RTC3", "INT_RTC4", "INT_RTC5", "INT_SIO2", "INT_HTR0", "INT_HTR1", "INT_HTR2", "INT_HTR3", "INT_USB",
		"INT_EXTR", "INT_FWRE", "INT_FDMA", "INT_1A", "INT_1B", "INT_1C", "INT_1D", "INT_1E", "INT_1F", "INT_dmaMDECi",
		"INT_dmaMDECo", "INT_dmaGPU", "INT_dmaCD", "INT_dmaSPU", "INT_dmaPIO", "INT_dmaOTC", "INT_dmaBERR",
		"INT_dmaSPU2", "INT_dma8", "INT_dmaSIF0", "INT_dmaSIF1", "INT_dmaSIO2i", "INT_dmaSIO2o", "INT_2E", "INT_2F",
		"INT_30", "INT_31", "INT_32", "INT_33", "INT_34", "INT_35", "INT_36", "INT_37", "INT_38", "INT_39", "INT_3A",
		"INT_3B", "INT_3C", "INT_3D", "INT_3E", "INT_3F"};

	struct HookedExport
	{
		std::string_view library;
		std::uint16_t index;
		IopHleHandler handler;
	};

	using namespace R3000A::ioman;
	// The entries for iomanx match those for ioman except 15 and 16, whose handlers write the
	// longer iomanx records. An export with no entry here runs in the guest.
	constexpr HookedExport HOOKED_EXPORTS[] = {
		{"ioman", 4, IomanOpenHle},
		{"ioman", 5, IomanCloseHle},
		{"ioman", 6, IomanReadHle},
		{"ioman", 7, IomanWriteHle},
		{"ioman", 8, IomanLseekHle},
		{"ioman", 10, remove_HLE},
		{"ioman", 11, mkdir_HLE},
		{"ioman", 12, rmdir_HLE},
		{"ioman", 13, IomanDopenHle},
		{"ioman", 14, IomanDcloseHle},
		{"ioman", 15, IomanDreadHle},
		{"ioman", 16, IomanGetstatHle},
		{"iomanx", 4, IomanOpenHle},
		{"iomanx", 5, IomanCloseHle},
		{"iomanx", 6, IomanReadHle},
		{"iomanx", 7, IomanWriteHle},
		{"iomanx", 8, IomanLseekHle},
		{"iomanx", 10, remove_HLE},
		{"iomanx", 11, mkdir_HLE},
		{"iomanx", 12, rmdir_HLE},
		{"iomanx", 13, IomanDopenHle},
		{"iomanx", 14, IomanDcloseHle},
		{"iomanx", 15, IomanxDreadHle},
		{"iomanx", 16, IomanxGetstatHle},
		{"sysmem", 14, R3000A::sysmem::Kprintf_HLE},
		{"loadcore", 6, LoadcoreRegisterLibraryEntriesHle},
		{"loadcore", 7, LoadcoreReleaseLibraryEntriesHle},
	};

	// Serves import and export tables alike, since both keep the name at offset 12. The limit of 8
	// keeps a name that fills its field from running on into the bytes behind it.
	std::string LibraryName(std::uint32_t table)
	{
		return IopMemory::ReadString(table + LIBRARY_NAME_OFFSET, LIBRARY_NAME_LENGTH);
	}

	struct ExportTableVersion
	{
		std::uint8_t major;
		std::uint8_t minor;
	};

	ExportTableVersion VersionOf(std::uint32_t table)
	{
		return {IopMemory::Read8(table + EXPORT_VERSION_MAJOR), IopMemory::Read8(table + EXPORT_VERSION_MINOR)};
	}

	// Reads the registers as the caller set them for the stub: the interrupt number in a0 and the
	// handler's address in a2. The number comes from the guest, so it is checked against the array
	// size before it is used as an index.
	void LogRegisterIntrHandler()
	{
		const std::uint32_t interrupt = iopRegs.gpr[REG_A0];
		const std::uint32_t handler = iopRegs.gpr[REG_A2];
		if (interrupt < INTERRUPT_NAMES.size())
			Logging::VerboseColourPrintf(ConsoleColour::Gray, "RegisterIntrHandler: intr %s, handler %x", INTERRUPT_NAMES[interrupt], handler);
		else
			Logging::VerboseColourPrintf(ConsoleColour::Gray, "RegisterIntrHandler: intr UNKNOWN (%d), handler %x",
				static_cast<int>(interrupt), handler);
	}

	// Keeps one IRX module per library name and major version, the one with the highest minor
	// version. With 1.2 registered, another 1.2 or a 1.1 changes nothing, a 1.3 replaces it, and a
	// 2.1 is added beside it.
	void LoadFuncs(ccc::SymbolDatabase& database, std::uint32_t table)
	{
		const std::string library = LibraryName(table);
		const ExportTableVersion version = VersionOf(table);
		const ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name(IRX_EXPORT_SOURCE);
		if (!source.success())
			return;

		// Dropping waits until the loop is done, so the module list doesn't change while it is
		// walked, and the early return below leaves the database untouched.
		std::vector<ccc::SymbolHandle<ccc::Module>> older;
		for (const ccc::SymbolHandle<ccc::Module> handle : database.modules.range_for_name(library))
		{
			const ccc::Module* module = database.modules.find_by_handle(handle);
			if (!module || !module->irx_module || module->major_version != version.major)
				continue;
			// The same or a newer version is registered already.
			if (module->minor_version >= version.minor)
				return;
			older.push_back(handle);
		}
		for (const ccc::SymbolHandle<ccc::Module> handle : older)
			database.drop_symbols_of_module(handle, true);

		const ccc::Outcome<ccc::Module*> module = database.modules.add_named(library, *source, nullptr);
		if (!module.success())
			return;
		(*module)->irx_module = true;
		(*module)->major_version = version.major;
		(*module)->minor_version = version.minor;
		const ccc::SymbolHandle<ccc::Module> module_handle = (*module)->handle();

		// The address array has no count; a zero word ends it. The position in the array is the
		// export index.
		for (std::uint32_t e = 0;; e++)
		{
			const std::uint32_t address = IopMemory::Read32(table + EXPORT_ADDRESSES + 4 * e);
			if (address == 0)
				break;
			const char* export_name = GetIrxExportName(library, static_cast<std::uint16_t>(e));
			// An export without a known name still gets a unique label: index 5 of a library "abc"
			// becomes "abc[05]::unkn_05".
			std::string name = export_name[0] != 0 ? fmt::format("{}[{:02}]::{}", library, e, export_name) :
													 fmt::format("{}[{:02}]::unkn_{:02}", library, e, e);
			if (!database.functions.add(std::move(name), address, *source, database.modules.find_by_handle(module_handle)).success())
				break;
		}
	}

	// Major and minor must both match, so releasing an old version leaves a newer one that has
	// replaced it in place.
	void ReleaseFuncs(ccc::SymbolDatabase& database, std::uint32_t table)
	{
		const std::string library = LibraryName(table);
		const ExportTableVersion version = VersionOf(table);
		std::vector<ccc::SymbolHandle<ccc::Module>> released;
		for (const ccc::SymbolHandle<ccc::Module> handle : database.modules.range_for_name(library))
		{
			const ccc::Module* module = database.modules.find_by_handle(handle);
			if (module && module->irx_module && module->major_version == version.major &&
				module->minor_version == version.minor)
				released.push_back(handle);
		}
		for (const ccc::SymbolHandle<ccc::Module> handle : released)
			database.drop_symbols_of_module(handle, true);
	}

	// Takes the address from the code of thbase's export 3, whose first two instructions carry its
	// upper and lower halves as immediates. With 0x3c020001 and 0x24421000 that gives 0x10000 +
	// 0x1000 + 0x42c = 0x1142c, or 0x11430 from version 1.2 on.
	void FindThreadList(std::uint32_t table)
	{
		if (IopMemory::ReadString(table + LIBRARY_NAME_OFFSET, IOP_STRING_LIMIT) != "thbase")
			return;
		const std::uint32_t export3 = IopMemory::Read32(table + THBASE_EXPORT_3);
		const std::uint32_t high = IopMemory::Read32(export3);
		const std::uint32_t low = IopMemory::Read32(export3 + 4);
		// Read as a little-endian word, the minor version is the low byte and the major the next,
		// so 1.2 reads as 0x102.
		const std::uint32_t version = IopMemory::Read32(table + EXPORT_VERSION_MINOR);
		std::uint32_t address = (high << 16) + (low & 0xffff) + THREAD_LIST_OFFSET;
		if (version >= THREAD_LIST_LATER_VERSION)
			address += 4;
		BiosInfo.IopThreadListAddress = address;
	}

	bool HoldsLoadcoreMark(std::uint32_t address)
	{
		// The terminating zero of the constant is left out; only the eight letters must match.
		for (std::uint32_t i = 0; i < sizeof(LOADCORE_MARK) - 1; i++)
		{
			if (IopMemory::Read8(address + i) != static_cast<std::uint8_t>(LOADCORE_MARK[i]))
				return false;
		}
		return true;
	}

	// Tries the pointed-to address first, then goes back a word at a time, down to 76 bytes before
	// it. A mark found 56 bytes back gives pointer - 56 + 40 = pointer - 16, the same address the
	// fallback uses.
	void FindModuleList()
	{
		const std::uint32_t pointer = IopMemory::Read32(LOADCORE_POINTER);
		for (std::uint32_t step = 0; step < MODULE_SEARCH_STEPS; step++)
		{
			const std::uint32_t candidate = pointer - 4 * step;
			if (HoldsLoadcoreMark(candidate))
			{
				BiosInfo.IopModuleListAddress = candidate + MODULE_LIST_AFTER_MARK;
				return;
			}
		}
		BiosInfo.IopModuleListAddress = pointer - MODULE_LIST_FALLBACK + 16;
	}
} // namespace

std::uint32_t FindIopModuleImportTable(std::uint32_t delay_slot_address)
{
	// The name field ends at 12 + 8 = 20, so a first stub there has its J at 20 and its delay slot
	// at 24, the shortest distance possible.
	for (std::uint32_t distance = IMPORT_SEARCH_START; distance < IMPORT_SEARCH_LIMIT; distance += 4)
	{
		const std::uint32_t address = delay_slot_address - distance;
		if (IopMemory::Read32(address) == IOP_IMPORT_TABLE_MARKER)
			return address;
	}
	return 0;
}

IopHleHandler GetIopHleFunction(std::string_view library, std::uint16_t index)
{
	for (const HookedExport& hooked : HOOKED_EXPORTS)
	{
		if (hooked.library == library && hooked.index == index)
			return hooked.handler;
	}
	return nullptr;
}

int RunIopImportHook(std::uint32_t table, std::uint32_t delay_slot_word)
{
	if (table == 0)
		return 0;
	const std::string library = LibraryName(table);
	// The index is the immediate of the delay slot's ADDIU: 0x24000004 gives export 4.
	const std::uint16_t index = static_cast<std::uint16_t>(delay_slot_word & 0xffff);
	if (library == "intrman" && index == 4)
		LogRegisterIntrHandler();
	else if (library == "sifcmd" && index == 17)
		Logging::VerboseColourPrintf(ConsoleColour::Gray, "sifcmd sceSifRegisterRpc: rpc_id %x", iopRegs.gpr[REG_A1]);
	// The calls logged above have no entry in the table, so they get 0 and still run in the guest.
	const IopHleHandler handler = GetIopHleFunction(library, index);
	return handler ? handler() : 0;
}

void R3000A::loadcore::RegisterLibraryEntries(std::uint32_t table)
{
	if (!CurrentConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports)
		return;
	const ExportTableVersion version = VersionOf(table);
	Logging::VerboseColourPrintf(ConsoleColour::Gray, "RegisterLibraryEntries: %8.8s version %x.%02x",
		LibraryName(table).c_str(), version.major, version.minor);
	R3000SymbolGuardian.WithExclusiveAccess([table](ccc::SymbolDatabase& database) { LoadFuncs(database, table); });
}

void R3000A::loadcore::ReleaseLibraryEntries(std::uint32_t table)
{
	// Unlike registration, this doesn't depend on the setting, so symbols added while it was on
	// are dropped even after it is turned off.
	const ExportTableVersion version = VersionOf(table);
	Logging::VerboseColourPrintf(ConsoleColour::Gray, "ReleaseLibraryEntries: %8.8s version %x.%02x",
		LibraryName(table).c_str(), version.major, version.minor);
	R3000SymbolGuardian.WithExclusiveAccess([table](ccc::SymbolDatabase& database) { ReleaseFuncs(database, table); });
}

// The list searches run whatever the symbol setting says. The thread list is set only when thbase
// itself registers, while the module list address is worked out again at every registration, so
// the latest result stands.
int LoadcoreRegisterLibraryEntriesHle()
{
	const std::uint32_t table = iopRegs.gpr[REG_A0];
	R3000A::loadcore::RegisterLibraryEntries(table);
	FindThreadList(table);
	FindModuleList();
	return 0;
}

int LoadcoreReleaseLibraryEntriesHle()
{
	R3000A::loadcore::ReleaseLibraryEntries(iopRegs.gpr[REG_A0]);
	return 0;
}
