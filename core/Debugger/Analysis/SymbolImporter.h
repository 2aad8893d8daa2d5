#pragma once

#include "core/Config/OlvixConfig.h"

#include "common/Threading.h"

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class SymbolGuardian;

namespace ccc
{
	class ElfSymbolFile;
}

// Fills the EE's symbol database whenever a new program is loaded: the built-in types at once,
// then, on the "Symbol Worker" thread, the program's own symbol tables, a nocash ".sym" file next
// to the disc image, the configured extra symbol files and the functions the scanner finds. The
// worker builds everything in a private database and takes the guardian's exclusive lock once,
// to clear the old analysis, absorb the new one and scan.
class SymbolImporter
{
public:
	using BuiltInTypes = std::map<std::string, ccc::SymbolHandle<ccc::DataType>, std::less<>>;

	// The worker parses file-controlled type trees: its stack is large and fixed.
	static constexpr std::uint32_t WORKER_STACK_SIZE = 16 * 1024 * 1024;
	// The nocash line scan's name buffer; the scan width is one less.
	static constexpr std::size_t NOCASH_NAME_SIZE = 256;
	static constexpr std::uint32_t IMPORTER_FLAGS =
		ccc::DROP_ADDRESSLESS_FUNCTIONS | ccc::OMIT_MEMBER_FUNCTIONS | ccc::ONE_FUNCTION_PER_ADDRESS_NAME;

	enum RunCondition : std::int32_t
	{
		RUN_ALWAYS = 0,
		RUN_IF_DEBUGGER_OPEN = 1,
		RUN_NEVER = 2,
	};
	enum FunctionScanMode : std::int32_t
	{
		SCAN_FROM_ELF = 0,
		SCAN_FROM_MEMORY = 1,
		SCAN_SKIP = 2,
	};

	// Installs the error callback of the symbol-table library.
	explicit SymbolImporter(SymbolGuardian& guardian);
	~SymbolImporter();
	SymbolImporter(const SymbolImporter&) = delete;
	SymbolImporter& operator=(const SymbolImporter&) = delete;

	// Stops the worker, empties the database and creates the built-in types.
	void Reset();
	// A new program: the analysis starts unless the run condition says otherwise.
	void OnElfChanged(std::vector<std::uint8_t> elf, const std::string& elf_file_name);
	// Starts a worker for the program (only with a virtual machine).
	void AnalyseElf(std::vector<std::uint8_t> elf, const std::string& elf_file_name,
		const OlvixConfig::DebugAnalysisOptions& options, bool wait_for_entry);
	// Interrupts, wakes and joins a running worker.
	void StopWorker();
	// The program has reached its entry point: a worker scanning memory may go on.
	void NotifyElfInMemory();
	// Whether the program was said to be in memory since the last worker stopped.
	bool IsElfInMemory();

	void SetDebuggerOpen(bool open) { m_debugger_open = open; }
	bool IsAnalysed() const { return m_analysed; }
	// Waits until a running worker has finished by itself.
	void JoinWorkerForTest();

	// The worker's steps, each on the database it is given.
	static void ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf, const std::string& nocash_path,
		const OlvixConfig::DebugAnalysisOptions& options, const BuiltInTypes& builtins, const std::uint8_t* interrupt);
	// False when the file cannot be opened; an error when a symbol cannot be created.
	static ccc::Outcome<bool> ImportNocashSymbols(ccc::SymbolDatabase& database, const std::string& path,
		std::uint32_t base_address, const BuiltInTypes& builtins);
	static void ImportExtraSymbols(ccc::SymbolDatabase& database, const OlvixConfig::DebugAnalysisOptions& options,
		const BuiltInTypes& builtins, std::uint32_t importer_flags, const ccc::DemanglerFunctions& demangler,
		const std::uint8_t* interrupt);
	static void ClearExistingSymbols(ccc::SymbolDatabase& database, const OlvixConfig::DebugAnalysisOptions& options);
	static bool ClearSourceByDefault(std::string_view source_name);
	static void ScanForFunctions(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf,
		const OlvixConfig::DebugAnalysisOptions& options, const std::uint8_t* interrupt);
	// A reference to the built-in data type of that name, else a built-in node of the class.
	static std::unique_ptr<ccc::ast::Node> MakeBuiltInType(std::string_view name, ccc::ast::BuiltInClass builtin_class,
		const BuiltInTypes& builtins);
	static void ReportImportError(const ccc::ErrorRecord& error, ccc::ErrorLevel level);
	// The ".sym" file next to a disc image.
	static std::string NocashPathFor(std::string_view image_path);

private:
	struct WorkerArguments
	{
		std::vector<std::uint8_t> elf;
		std::string elf_file_name;
		std::string nocash_path;
		OlvixConfig::DebugAnalysisOptions options;
		bool wait_for_entry = false;
	};

	void SymbolWorkerMain(WorkerArguments arguments);
	bool Interrupted() const { return (m_interrupt.load() & ccc::INTERRUPT_REQUESTED) != 0; }
	const std::uint8_t* InterruptByte() const { return reinterpret_cast<const std::uint8_t*>(&m_interrupt); }

	SymbolGuardian& m_guardian;
	bool m_analysed = false;
	bool m_debugger_open = false;
	Threading::Thread m_thread;
	bool m_worker_started = false;
	// Read by the symbol-table library through a plain byte pointer.
	std::atomic<std::uint8_t> m_interrupt{0};
	static_assert(sizeof(std::atomic<std::uint8_t>) == 1 && std::atomic<std::uint8_t>::is_always_lock_free);
	std::mutex m_mutex;
	std::condition_variable m_condition;
	bool m_elf_in_memory = false;
	BuiltInTypes m_builtins;
};

extern SymbolImporter R5900SymbolImporter;
