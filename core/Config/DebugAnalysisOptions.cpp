/*
 * Moves the debugger's analysis settings between their fields and a settings store, in the
 * direction the wrapper is working. Single options share one section, while each of the two lists
 * has a section for its count and one numbered section per entry. SyncWithSettings makes the same
 * calls for a load and a save, and SyncListCount decides how many entries its loops visit. The
 * lists are not emptied here, so a load yields just the stored entries only when they start out
 * empty.
 */
#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"
#include "common/SettingsWrapper.h"

#include <fmt/format.h>

namespace
{
	// The number of entries a list section names, kept within what a load is willing to read.
	std::int32_t SyncListCount(SettingsWrapper& wrap, const char* section, std::size_t length)
	{
		std::int32_t count = static_cast<std::int32_t>(length);
		wrap.SyncInt(section, "Count", count, count);
		// Only a load is capped; a save keeps the real length, which its loop uses as the index
		// limit. A negative count passes this test and makes the caller's loop run zero times.
		if (wrap.LoadsValues() && count > OlvixConfig::DebugAnalysisOptions::MaxListEntries)
		{
			Logging::InfoWarningPrintf("%s: %d entries in settings file, reading the first %d.", section, count,
				OlvixConfig::DebugAnalysisOptions::MaxListEntries);
			count = OlvixConfig::DebugAnalysisOptions::MaxListEntries;
		}
		return count;
	}
} // namespace

const char* const OlvixConfig::DebugAnalysisOptions::RunConditionNames[] = {
	"Always", "If Debugger Is Open", "Never", nullptr};

const char* const OlvixConfig::DebugAnalysisOptions::FunctionScanModeNames[] = {
	"Scan From ELF", "Scan From Memory", "Skip", nullptr};

void OlvixConfig::DebugAnalysisOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "Debugger/Analysis";
	wrap.SyncEnumByName(Section, "RunCondition", RunCondition, RunConditionNames, RunCondition);
	wrap.SyncBool(Section, "GenerateSymbolsForIRXExports", GenerateSymbolsForIRXExports, GenerateSymbolsForIRXExports);
	wrap.SyncBool(Section, "AutomaticallySelectSymbolsToClear", AutomaticallySelectSymbolsToClear, AutomaticallySelectSymbolsToClear);
	wrap.SyncBool(Section, "ImportSymbolsFromELF", ImportSymbolsFromELF, ImportSymbolsFromELF);
	wrap.SyncBool(Section, "DemangleSymbols", DemangleSymbols, DemangleSymbols);
	wrap.SyncBool(Section, "DemangleParameters", DemangleParameters, DemangleParameters);
	wrap.SyncEnumByName(Section, "FunctionScanMode", FunctionScanMode, FunctionScanModeNames, FunctionScanMode);
	wrap.SyncBool(Section, "CustomFunctionScanRange", CustomFunctionScanRange, CustomFunctionScanRange);
	wrap.SyncString(Section, "FunctionScanStartAddress", FunctionScanStartAddress, FunctionScanStartAddress);
	wrap.SyncString(Section, "FunctionScanEndAddress", FunctionScanEndAddress, FunctionScanEndAddress);
	wrap.SyncBool(Section, "GenerateFunctionHashes", GenerateFunctionHashes, GenerateFunctionHashes);

	// A save walks the entries the lists hold; a load appends what it reads after them.
	const std::int32_t sources = SyncListCount(wrap, "Debugger/Analysis/SymbolSources", SymbolSources.size());
	for (std::int32_t i = 0; i < sources; i++)
	{
		// Entry 0 has the section "Debugger/Analysis/SymbolSources/0", entry 1 the one ending in
		// "/1". The string stays in a local because the calls below use its c_str().
		const std::string section = fmt::format("Debugger/Analysis/SymbolSources/{}", i);
		// A save works on a copy of the list's entry. A load starts from a default entry, because
		// index i need not exist in the list yet.
		SymbolSource entry = wrap.SavesValues() ? SymbolSources[static_cast<std::size_t>(i)] : SymbolSource();
		wrap.SyncString(section.c_str(), "Name", entry.Name, entry.Name);
		entry.ClearDuringAnalysis = wrap.SyncBitFlag(section.c_str(), "ClearDuringAnalysis", entry.ClearDuringAnalysis, entry.ClearDuringAnalysis);
		if (wrap.LoadsValues())
			SymbolSources.push_back(std::move(entry));
	}

	// Same scheme as for the symbol sources, with a count of its own, so one list may be empty
	// without affecting the other.
	const std::int32_t files = SyncListCount(wrap, "Debugger/Analysis/ExtraSymbolFiles", ExtraSymbolFiles.size());
	for (std::int32_t i = 0; i < files; i++)
	{
		const std::string section = fmt::format("Debugger/Analysis/ExtraSymbolFiles/{}", i);
		SymbolFile entry = wrap.SavesValues() ? ExtraSymbolFiles[static_cast<std::size_t>(i)] : SymbolFile();
		wrap.SyncString(section.c_str(), "Path", entry.Path, entry.Path);
		wrap.SyncString(section.c_str(), "BaseAddress", entry.BaseAddress, entry.BaseAddress);
		wrap.SyncString(section.c_str(), "Condition", entry.Condition, entry.Condition);
		if (wrap.LoadsValues())
			ExtraSymbolFiles.push_back(std::move(entry));
	}
}
