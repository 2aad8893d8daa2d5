/*
 * Builds the debugger's symbol database for a newly loaded EE program. OnElfChanged empties the
 * database and recreates the built-in types on the caller's thread, then AnalyseElf hands the
 * program and its options to a worker thread. The worker imports symbols into a database of its
 * own, may wait until the program is in memory, and takes the guardian's lock only to replace the
 * old symbols and scan for functions. StopWorker has to join the worker before the built-in types
 * change or another worker starts. The interrupt byte and the in-memory flag carry the signals
 * between the threads.
 */
#include "core/Debugger/Analysis/SymbolImporter.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/DataFolders.h"
#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/ElfMemoryReader.h"
#include "core/Debugger/ExpressionParser.h"
#include "core/Debugger/Analysis/MIPSAnalyst.h"
#include "core/Debugger/Analysis/OperatorNames.h"
#include "core/Debugger/MipsExpressionFunctions.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/VMManager/VMManager.h"

#include "ccc/elf.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

// libiberty would declare basename() again, differently from the C library's.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Construction only binds the guardian reference and installs the error callback, so it does not
// matter which of the two globals is constructed first.
SymbolImporter R5900SymbolImporter(R5900SymbolGuardian);

namespace
{
	using ccc::ast::BuiltInClass;

	struct BuiltInType
	{
		const char* name;
		BuiltInClass builtin_class;
	};

	// Created in this order in the source "Built-In" at every reset.
	constexpr BuiltInType BUILT_IN_TYPES[] = {
		{"char", ccc::ast::UNQUALIFIED_8},
		{"signed char", ccc::ast::SIGNED_8},
		{"unsigned char", ccc::ast::UNSIGNED_8},
		{"short", ccc::ast::SIGNED_16},
		{"unsigned short", ccc::ast::UNSIGNED_16},
		{"int", ccc::ast::SIGNED_32},
		{"unsigned int", ccc::ast::UNSIGNED_32},
		{"unsigned", ccc::ast::UNSIGNED_32},
		{"long", ccc::ast::SIGNED_64},
		{"unsigned long", ccc::ast::UNSIGNED_64},
		{"long long", ccc::ast::SIGNED_64},
		{"unsigned long long", ccc::ast::UNSIGNED_64},
		{"bool", ccc::ast::BOOL_8},
		{"float", ccc::ast::FLOAT_32},
		{"double", ccc::ast::FLOAT_64},
		{"void", ccc::ast::VOID_TYPE},
		{"s8", ccc::ast::SIGNED_8},
		{"u8", ccc::ast::UNSIGNED_8},
		{"s16", ccc::ast::SIGNED_16},
		{"u16", ccc::ast::UNSIGNED_16},
		{"s32", ccc::ast::SIGNED_32},
		{"u32", ccc::ast::UNSIGNED_32},
		{"s64", ccc::ast::SIGNED_64},
		{"u64", ccc::ast::UNSIGNED_64},
		{"s128", ccc::ast::SIGNED_128},
		{"u128", ccc::ast::UNSIGNED_128},
		{"f32", ccc::ast::FLOAT_32},
		{"f64", ccc::ast::FLOAT_64},
	};

	constexpr const char* BUILT_IN_SOURCE = "Built-In";
	// ClearSourceByDefault compares against this name, so symbols from nocash files are replaced
	// by the next analysis while the built-in types stay.
	constexpr const char* NOCASH_SOURCE = "Nocash Symbols";
	constexpr const char* NOCASH_EXTENSION = ".sym";

	// The element types of the nocash data directives.
	struct NocashDirective
	{
		const char* directive;
		const char* element_name;
		// Gives the element size, and stands in for the named type when MakeBuiltInType does not
		// find the name among the built-in types.
		BuiltInClass element_class;
	};
	constexpr NocashDirective NOCASH_DIRECTIVES[] = {
		{".byt", "u8", ccc::ast::UNSIGNED_8},
		{".wrd", "u16", ccc::ast::UNSIGNED_16},
		{".dbl", "u32", ccc::ast::UNSIGNED_32},
		{".asc", "char", ccc::ast::UNQUALIFIED_8},
	};

	// The sizes are compared first because std::equal reads as many characters of b as a has.
	bool EqualsIgnoringCase(std::string_view a, std::string_view b)
	{
		return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
			// std::tolower is undefined for negative values other than EOF, which a plain char
			// above 0x7F can be; hence the casts.
			return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
		});
	}

	bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix)
	{
		// Without the size test the subtraction would wrap for a text shorter than the suffix, and
		// substr would throw.
		return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
	}

	// "%08x %255s", its width tied to the buffer.
	const std::string& NocashLineFormat()
	{
		// Built once, on first use. The width leaves the last byte of the buffer for the null that
		// %s appends.
		static const std::string format = "%08x %" + std::to_string(SymbolImporter::NOCASH_NAME_SIZE - 1) + "s";
		return format;
	}

	// The range of an ELF segment that the file holds.
	std::uint32_t SegmentBytesInFile(const ccc::ElfImage& image, const ccc::ElfProgramHeader& segment)
	{
		// Also keeps the subtraction below from wrapping when the header points past the end of
		// the file.
		if (segment.p_offset >= image.image.size())
			return 0;
		// With a file of 0x1000 bytes and a segment at offset 0xC00 that claims 0x800 bytes, 0x400
		// are available and 0x400 is returned.
		const std::uint64_t available = image.image.size() - segment.p_offset;
		return static_cast<std::uint32_t>(std::min<std::uint64_t>(segment.p_filesz, available));
	}
} // namespace

SymbolImporter::SymbolImporter(SymbolGuardian& guardian)
	: m_guardian(guardian)
{
	// The callback is a static function that uses no member, so it stays valid even after this
	// importer is gone.
	ccc::install_error_callback(&SymbolImporter::ReportImportError);
}

SymbolImporter::~SymbolImporter()
{
	// A worker must not outlive the importer it reports to.
	StopWorker();
}

void SymbolImporter::Reset()
{
	// Has to come before the lock is taken: the worker takes the same lock, so joining it from
	// inside the callback could wait forever. The worker also reads m_builtins without a lock, so
	// it must be gone before the map changes.
	StopWorker();
	m_guardian.WithExclusiveAccess([this](ccc::SymbolDatabase& database) {
		database.clear_all();
		// The old handles belong to the data types just removed.
		m_builtins.clear();
		ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name(BUILT_IN_SOURCE);
		if (!source.success())
		{
			// An error here or in the loop leaves m_builtins empty or partly filled;
			// MakeBuiltInType then builds plain nodes for the names that are absent.
			ReportImportError(source.error(), ccc::ERROR_LEVEL_ERROR);
			return;
		}
		for (const BuiltInType& type : BUILT_IN_TYPES)
		{
			ccc::Outcome<ccc::DataType*> data_type = database.data_types.add_named(type.name, *source, nullptr);
			if (!data_type.success())
			{
				ReportImportError(data_type.error(), ccc::ERROR_LEVEL_ERROR);
				return;
			}
			auto node = std::make_unique<ccc::ast::BuiltIn>();
			node->builtin_class = type.builtin_class;
			// Taken from the class through the same function as in MakeBuiltInType, so a type and
			// the references to it agree on their size.
			node->computed_size = ccc::ast::size_of_builtin_class(type.builtin_class);
			(*data_type)->assign_type(std::move(node));
			m_builtins.emplace(type.name, (*data_type)->handle());
		}
	});
}

void SymbolImporter::OnElfChanged(std::vector<std::uint8_t> elf, const std::string& elf_file_name)
{
	// Runs before the run condition is looked at, so the previous program's symbols disappear even
	// when the new one is not analysed.
	Reset();
	const OlvixConfig::DebugAnalysisOptions& options = CurrentConfig.DebuggerAnalysis;
	if (options.RunCondition == RUN_NEVER || (options.RunCondition == RUN_IF_DEBUGGER_OPEN && !m_debugger_open))
	{
		m_analysed = false;
		return;
	}
	AnalyseElf(std::move(elf), elf_file_name, options, true);
	m_analysed = true;
}

void SymbolImporter::AnalyseElf(std::vector<std::uint8_t> elf, const std::string& elf_file_name,
	const OlvixConfig::DebugAnalysisOptions& options, bool wait_for_entry)
{
	if (!VMManager::HasActiveVM())
		return;

	// The worker gets its own copy of the options and strings and takes over the file's bytes, so
	// it depends on nothing the caller may change or free while it runs.
	WorkerArguments arguments;
	arguments.elf = std::move(elf);
	arguments.elf_file_name = elf_file_name;
	// Only a disc image has a path from which the name of a neighbouring symbol file can be
	// derived; otherwise the path stays empty and ImportSymbols skips that step.
	if (CdvdCurrentSourceType() == CdvdSourceType::Iso)
		arguments.nocash_path = NocashPathFor(CdvdSourcePathFor(CdvdSourceType::Iso));
	arguments.options = options;
	arguments.wait_for_entry = wait_for_entry;

	// A running worker is joined before m_thread is started again. This also clears the in-memory
	// flag, so the new worker waits for a notification that comes after this point.
	StopWorker();
	// Set before Start, since a thread's stack size is fixed when it is created.
	m_thread.SetStackSize(WORKER_STACK_SIZE);
	m_worker_started = m_thread.Start([this, arguments = std::move(arguments)]() mutable { SymbolWorkerMain(std::move(arguments)); });
	if (!m_worker_started)
		Logging::InfoErrorPrintf("Failed to start the symbol worker thread.");
}

void SymbolImporter::StopWorker()
{
	if (m_worker_started)
	{
		// Set before the flag below: a worker woken by that flag checks the interrupt next and
		// must already find it, or it would go on as if the program were in memory.
		m_interrupt.store(ccc::INTERRUPT_REQUESTED);
		{
			// The flag doubles as the wake-up signal. Changing it under the mutex means the worker
			// cannot miss the notification between testing the flag and going to sleep.
			std::lock_guard lock(m_mutex);
			m_elf_in_memory = true;
		}
		m_condition.notify_all();
		m_thread.Join();
		m_worker_started = false;
		// Cleared only after the join; earlier, the worker could miss the request. Left set, it
		// would stop the next worker at once.
		m_interrupt.store(0);
	}
	// Done even when no worker was running, because a notification for the previous program must
	// not count for the next one.
	std::lock_guard lock(m_mutex);
	m_elf_in_memory = false;
}

void SymbolImporter::NotifyElfInMemory()
{
	{
		// The flag stays set, so a notification that arrives while the worker is still importing
		// is not lost: the later wait returns immediately.
		std::lock_guard lock(m_mutex);
		m_elf_in_memory = true;
	}
	m_condition.notify_all();
}

bool SymbolImporter::IsElfInMemory()
{
	std::lock_guard lock(m_mutex);
	return m_elf_in_memory;
}

void SymbolImporter::JoinWorkerForTest()
{
	if (!m_worker_started)
		return;
	// Sends no interrupt, so a worker that waits for the program to be in memory ends only once
	// NotifyElfInMemory has been called.
	m_thread.Join();
	m_worker_started = false;
}

void SymbolImporter::SymbolWorkerMain(WorkerArguments arguments)
{
	Threading::NameCurrentThread("Symbol Worker");

	ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(std::move(arguments.elf));
	if (!image.success())
	{
		ReportImportError(image.error(), ccc::ERROR_LEVEL_ERROR);
		return;
	}
	// Lives until the worker ends, since both the hashing and the function scan read the program
	// through it.
	const ccc::ElfSymbolFile symbol_file(std::move(*image), arguments.elf_file_name);
	ccc::SymbolDatabase private_database;
	const OlvixConfig::DebugAnalysisOptions& options = arguments.options;

	// Works without the guardian's lock, as the target database is private to this thread and
	// m_builtins is changed only by Reset, which joins the worker first.
	ImportSymbols(private_database, symbol_file, arguments.nocash_path, options, m_builtins, InterruptByte());

	if (!Interrupted() && options.GenerateFunctionHashes)
	{
		// The hashes come from the file's bytes and not from the machine's memory, so this step
		// need not wait for the program to be loaded.
		ElfMemoryReader reader(symbol_file.elf());
		HashAllFunctions(private_database, reader);
	}

	// Only a scan of the machine's memory needs the program there; a scan of the file goes
	// straight on. The wait comes before the guardian's lock is taken, so others can use the
	// database meanwhile.
	if (!Interrupted() && arguments.wait_for_entry && options.FunctionScanMode == SCAN_FROM_MEMORY)
	{
		std::unique_lock lock(m_mutex);
		m_condition.wait(lock, [this] { return m_elf_in_memory; });
		// StopWorker sets the same flag to end the wait, so waking up does not by itself mean that
		// the program is in memory.
		if (Interrupted())
			return;
	}

	// Clearing, absorbing and scanning share one lock, so no other user of the guardian sees the
	// database between the steps. The old symbols go first, so that a repeated analysis does not
	// add a second set; the scan comes last and works on a database that already holds the
	// imported functions.
	m_guardian.WithExclusiveAccess([&](ccc::SymbolDatabase& database) {
		ClearExistingSymbols(database, options);
		if (!Interrupted())
			database.absorb(std::move(private_database));
		if (!Interrupted())
			ScanForFunctions(database, symbol_file, options, InterruptByte());
	});
}

void SymbolImporter::ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf,
	const std::string& nocash_path, const OlvixConfig::DebugAnalysisOptions& options, const BuiltInTypes& builtins,
	const std::uint8_t* interrupt)
{
	std::uint32_t importer_flags = IMPORTER_FLAGS;
	if (options.DemangleParameters)
		importer_flags |= ccc::DEMANGLE_WITH_PARAMETERS;
	// The system's libiberty has no operator-name demangler: the importer's own table of codes.
	ccc::DemanglerFunctions demangler;
	// With demangling off, both function pointers keep their defaults and the importer gets no
	// demangler from here.
	if (options.DemangleSymbols)
	{
		demangler.demangle_name = &cplus_demangle;
		demangler.demangle_operator_name = &OperatorNames::Demangle;
	}

	if (options.ImportSymbolsFromELF)
	{
		ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = elf.all_tables();
		if (!tables.success())
		{
			// A failure is reported but does not end the import: the nocash file and the extra
			// files are still tried.
			ReportImportError(tables.error(), ccc::ERROR_LEVEL_ERROR);
		}
		else
		{
			ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module = ccc::import_tables_into_database(
				database, *tables, elf.file_name(), ccc::NO_ADDRESS, importer_flags, demangler, interrupt);
			if (!module.success())
				ReportImportError(module.error(), ccc::ERROR_LEVEL_ERROR);
		}
	}

	if (!nocash_path.empty())
	{
		// The file beside the image is optional, so a result of false, meaning it could not be
		// opened, passes without a message. ImportExtraSymbols does log that case, because there
		// the user named the file.
		ccc::Outcome<bool> nocash = ImportNocashSymbols(database, nocash_path, 0, builtins);
		if (!nocash.success())
			Logging::InfoErrorPrintf("Failed to import symbol file '%s': %s", nocash_path.c_str(), nocash.error().message.c_str());
	}

	// Comes last so that the condition and base address expressions can use symbols from the
	// program's own tables and the nocash file.
	ImportExtraSymbols(database, options, builtins, importer_flags, demangler, interrupt);

	Logging::InfoPrintf("Imported %d symbols.", static_cast<int>(database.size_signature()));
}

ccc::Outcome<bool> SymbolImporter::ImportNocashSymbols(ccc::SymbolDatabase& database, const std::string& path,
	std::uint32_t base_address, const BuiltInTypes& builtins)
{
	const FileSystem::OwnedStdioFile file(FileSystem::OpenStdioFile(path, "r"));
	if (!file)
		return false;

	ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name(NOCASH_SOURCE);
	if (!source.success())
		return ccc::Outcome<bool>(source.error());

	char line[NOCASH_NAME_SIZE];
	// As large as the line buffer, so a name taken from one line always fits.
	char name[NOCASH_NAME_SIZE];
	while (std::fgets(line, sizeof(line), file.get()))
	{
		if (char* newline = std::strchr(line, '\n'))
			*newline = '\0';
		unsigned int address = 0;
		// Lines without a hexadecimal address and a name, such as blank ones, are skipped and do
		// not fail the import.
		if (std::sscanf(line, NocashLineFormat().c_str(), &address, name) != 2)
			continue;
		// Tested before the base address is added, so the line "00000000 0" is recognised whatever
		// the base is.
		if (address == 0 && std::strcmp(name, "0") == 0)
			continue;
		address += base_address;

		if (name[0] == '.')
		{
			const char* colon = std::strchr(name, ':');
			unsigned int size = 0;
			// A directive needs a size after the colon. At most four hexadecimal digits are read,
			// so it cannot exceed 0xFFFF and the signed casts below keep its value.
			if (!colon || std::sscanf(colon + 1, "%04x", &size) != 1)
				continue;
			const std::string_view directive(name, static_cast<std::size_t>(colon - name));
			const auto* kind = std::find_if(std::begin(NOCASH_DIRECTIVES), std::end(NOCASH_DIRECTIVES),
				[&](const NocashDirective& d) { return EqualsIgnoringCase(directive, d.directive); });
			if (kind == std::end(NOCASH_DIRECTIVES))
				continue;

			std::unique_ptr<ccc::ast::Node> type = MakeBuiltInType(kind->element_name, kind->element_class, builtins);
			const std::int32_t element_size = ccc::ast::size_of_builtin_class(kind->element_class);
			// A size equal to one element gives a plain variable, any other an array. For
			// ".wrd:0010" the size is 16 bytes and the element 2, which makes an array of 8 u16;
			// ".wrd:0002" is a single u16.
			if (static_cast<std::int32_t>(size) != element_size)
			{
				auto array = std::make_unique<ccc::ast::Array>();
				array->element_type = std::move(type);
				array->element_count = static_cast<std::int32_t>(size) / element_size;
				array->computed_size = static_cast<std::int32_t>(size);
				type = std::move(array);
			}
			// The whole line becomes the name, for example "00200000 .wrd:0010", so the address in
			// the name is the file's own, without the base address.
			ccc::Outcome<ccc::GlobalVariable*> global = database.global_variables.add(line, address, *source, nullptr);
			if (!global.success())
				return ccc::Outcome<bool>(global.error());
			(*global)->set_size(size);
			(*global)->assign_type(std::move(type));
			continue;
		}

		std::string_view symbol_name(name);
		// 1 stands for "no size given" and makes the symbol a label. "00100000 main,00000120"
		// becomes a function of 0x120 bytes named main, "00100000 loop" a label. If the text after
		// the comma is not a number, the size stays 1 and the name still ends at the comma.
		unsigned int size = 1;
		if (const char* comma = std::strchr(name, ','))
		{
			std::sscanf(comma + 1, "%08x", &size);
			symbol_name = std::string_view(name, static_cast<std::size_t>(comma - name));
		}
		if (size != 1)
		{
			ccc::Outcome<ccc::Function*> function = database.functions.add(std::string(symbol_name), address, *source, nullptr);
			if (!function.success())
				return ccc::Outcome<bool>(function.error());
			(*function)->set_size(size);
		}
		else
		{
			ccc::Outcome<ccc::Label*> label = database.labels.add(std::string(symbol_name), address, *source, nullptr);
			if (!label.success())
				return ccc::Outcome<bool>(label.error());
		}
	}
	return true;
}

void SymbolImporter::ImportExtraSymbols(ccc::SymbolDatabase& database, const OlvixConfig::DebugAnalysisOptions& options,
	const BuiltInTypes& builtins, std::uint32_t importer_flags, const ccc::DemanglerFunctions& demangler,
	const std::uint8_t* interrupt)
{
	// Looked up in the database as it grows, so that a file's expressions can name the symbols of
	// the files before it.
	MipsExpressionFunctions functions(R5900Debug, &database, false);
	for (const OlvixConfig::DebugAnalysisOptions::SymbolFile& extra : options.ExtraSymbolFiles)
	{
		// The same byte as m_interrupt when the worker calls this. A null pointer means that the
		// import cannot be interrupted.
		if (interrupt && (__atomic_load_n(interrupt, __ATOMIC_RELAXED) & ccc::INTERRUPT_REQUESTED))
			break;

		std::string path = Path::ToBackslashPath(extra.Path);
		if (!Path::IsRootedPath(path))
			path = Path::JoinPath(DataFolders::GameSettings, path);

		if (!extra.Condition.empty())
		{
			std::uint64_t value = 0;
			std::string error;
			if (!EvaluateExpressionString(extra.Condition, functions, value, error))
			{
				Logging::InfoErrorPrintf("Failed to evaluate condition expression '%s' while importing extra symbol file '%s': %s",
					extra.Condition.c_str(), extra.Path.c_str(), error.c_str());
				// A condition that cannot be evaluated counts as false, so the file is skipped.
				value = 0;
			}
			if (value == 0)
				continue;
		}

		// Empty when no base was configured, which is different from a base of 0: the table
		// importer then receives NO_ADDRESS, while a nocash file uses 0.
		std::optional<std::uint32_t> base_address;
		if (!extra.BaseAddress.empty())
		{
			std::uint64_t value = 0;
			std::string error;
			if (!EvaluateExpressionString(extra.BaseAddress, functions, value, error))
			{
				Logging::InfoErrorPrintf("Failed to evaluate base address expression '%s' while importing extra symbol file '%s': %s",
					extra.BaseAddress.c_str(), extra.Path.c_str(), error.c_str());
				value = 0;
			}
			base_address = static_cast<std::uint32_t>(value);
		}

		// Decided by the extension alone, since nocash files are plain text that is read line by
		// line; the other files go through the symbol-table library, which works on their bytes.
		if (EndsWithIgnoringCase(path, NOCASH_EXTENSION))
		{
			ccc::Outcome<bool> nocash = ImportNocashSymbols(database, path, base_address.value_or(0), builtins);
			if (!nocash.success())
				Logging::InfoErrorPrintf("Failed to import symbol file '%s': %s", extra.Path.c_str(), nocash.error().message.c_str());
			else if (!*nocash)
				Logging::InfoErrorPrintf("Cannot open symbol file '%s'.", path.c_str());
			continue;
		}

		std::optional<std::vector<std::uint8_t>> bytes = FileSystem::ReadWholeFileBytes(path);
		if (!bytes)
		{
			Logging::InfoErrorPrintf("Failed to read extra symbol file '%s'.", path.c_str());
			continue;
		}
		const std::string file_name(Path::FileNameOf(path));
		ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> symbol_file = ccc::read_symbol_file(std::move(*bytes), file_name);
		if (!symbol_file.success())
		{
			ReportImportError(symbol_file.error(), ccc::ERROR_LEVEL_ERROR);
			continue;
		}
		ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*symbol_file)->all_tables();
		if (!tables.success())
		{
			ReportImportError(tables.error(), ccc::ERROR_LEVEL_ERROR);
			continue;
		}
		ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module = ccc::import_tables_into_database(database, *tables, file_name,
			base_address.value_or(ccc::NO_ADDRESS), importer_flags, demangler, interrupt);
		if (!module.success())
			ReportImportError(module.error(), ccc::ERROR_LEVEL_ERROR);
	}
}

bool SymbolImporter::ClearSourceByDefault(std::string_view source_name)
{
	// The first test matches part of a name, the others the whole name. "Built-In" matches none,
	// so by default the types that m_builtins refers to survive the clearing.
	return source_name.find("Symbol Table") != std::string_view::npos || source_name == NOCASH_SOURCE ||
		   source_name == "Function Scanner" || source_name == "ELF Section Headers";
}

void SymbolImporter::ClearExistingSymbols(ccc::SymbolDatabase& database, const OlvixConfig::DebugAnalysisOptions& options)
{
	// Collected first, so that nothing is dropped while the list of sources is being walked.
	std::vector<ccc::SymbolHandle<ccc::SymbolSource>> to_clear;
	for (const ccc::SymbolSource& source : database.symbol_sources)
	{
		bool clear = ClearSourceByDefault(source.name());
		if (!options.AutomaticallySelectSymbolsToClear)
		{
			for (const OlvixConfig::DebugAnalysisOptions::SymbolSource& entry : options.SymbolSources)
			{
				// An entry overrides the default in either direction, and the last one with a
				// matching name wins. Sources without an entry keep the default.
				if (entry.Name == source.name())
					clear = entry.ClearDuringAnalysis;
			}
		}
		if (clear)
			to_clear.push_back(source.handle());
	}
	for (const ccc::SymbolHandle<ccc::SymbolSource> source : to_clear)
		database.drop_symbols_of_source(source, true);
}

void SymbolImporter::ScanForFunctions(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf,
	const OlvixConfig::DebugAnalysisOptions& options, const std::uint8_t* interrupt)
{
	std::uint32_t start = 0;
	std::uint32_t end = 0;
	if (options.CustomFunctionScanRange)
	{
		// The worker calls this after absorbing the new symbols, so the range expressions can name
		// functions and labels that were just imported.
		MipsExpressionFunctions functions(R5900Debug, &database, true);
		std::uint64_t value = 0;
		std::string error;
		if (!EvaluateExpressionString(options.FunctionScanStartAddress, functions, value, error))
		{
			Logging::InfoErrorPrintf("Failed to evaluate start address expression '%s' while scanning for functions: %s",
				options.FunctionScanStartAddress.c_str(), error.c_str());
			return;
		}
		start = static_cast<std::uint32_t>(value);
		if (!EvaluateExpressionString(options.FunctionScanEndAddress, functions, value, error))
		{
			Logging::InfoErrorPrintf("Failed to evaluate end address expression '%s' while scanning for functions: %s",
				options.FunctionScanEndAddress.c_str(), error.c_str());
			return;
		}
		end = static_cast<std::uint32_t>(value);
	}
	else
	{
		const ccc::ElfProgramHeader* segment = elf.elf().entry_point_segment();
		if (!segment)
			return;
		start = segment->p_vaddr;
		// Only what the file holds, however large the header says the segment is.
		const std::uint64_t bytes = SegmentBytesInFile(elf.elf(), *segment);
		// Added in 64 bits and capped: 0xFFFFF000 plus 0x2000 would wrap to 0x1000 in 32 bits and
		// put the end before the start.
		end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + bytes, 0xFFFFFFFF));
	}

	switch (options.FunctionScanMode)
	{
		case SCAN_FROM_MEMORY:
			MIPSAnalyst::FindFunctions(database, R5900Debug, start, end, options.GenerateFunctionHashes, interrupt);
			break;
		case SCAN_FROM_ELF:
		{
			ElfMemoryReader reader(elf.elf());
			MIPSAnalyst::FindFunctions(database, reader, start, end, options.GenerateFunctionHashes, interrupt);
			break;
		}
		// SCAN_SKIP, like an unknown value from the configuration, ends here without a scan.
		default: break;
	}
}

std::unique_ptr<ccc::ast::Node> SymbolImporter::MakeBuiltInType(std::string_view name, ccc::ast::BuiltInClass builtin_class,
	const BuiltInTypes& builtins)
{
	std::unique_ptr<ccc::ast::Node> node;
	// The map's transparent comparison lets a string_view be looked up without creating a string.
	if (const auto it = builtins.find(name); it != builtins.end())
	{
		auto type_name = std::make_unique<ccc::ast::TypeName>();
		type_name->data_type = it->second;
		node = std::move(type_name);
	}
	else
	{
		auto builtin = std::make_unique<ccc::ast::BuiltIn>();
		builtin->builtin_class = builtin_class;
		node = std::move(builtin);
	}
	// Set for both kinds of node, so the size is known without following the reference to the data
	// type.
	node->computed_size = ccc::ast::size_of_builtin_class(builtin_class);
	return node;
}

void SymbolImporter::ReportImportError(const ccc::ErrorRecord& error, ccc::ErrorLevel level)
{
	if (level == ccc::ERROR_LEVEL_ERROR)
		Logging::InfoErrorPrintf("Error while importing symbol table: %s", error.message.c_str());
	else if (level == ccc::ERROR_LEVEL_WARNING)
		Logging::InfoWarningPrintf("Warning while importing symbol table: %s", error.message.c_str());
	else if (level == ccc::ERROR_LEVEL_DEBUG)
		Logging::WriteFormatted(LogLevel::Debug, ConsoleColour::Default, "While importing symbol table: {}", error.message);
}

std::string SymbolImporter::NocashPathFor(std::string_view image_path)
{
	// Only the last extension is replaced: "game.v2.iso" gives "game.v2.sym". A path without a dot
	// gets the extension appended.
	const std::size_t dot = image_path.rfind('.');
	if (dot == std::string_view::npos)
		return std::string(image_path) + NOCASH_EXTENSION;
	return std::string(image_path.substr(0, dot)) + NOCASH_EXTENSION;
}
