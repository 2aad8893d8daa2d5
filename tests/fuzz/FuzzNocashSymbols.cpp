// Nocash ".sym" files come with disc images and from users: any text is imported into a fresh
// symbol database at a base address (with the built-in element types named for half the inputs).
// Besides running clean under the sanitizers, the import must succeed (only the symbol-table
// library's own limits may fail it) and every global it makes has a type of the size it states.

#include "core/Debugger/Analysis/SymbolImporter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_nocash_symbols: broken promise: %s\n", what);
			std::abort();
		}
	}

	// One file per process, rewritten for every input. It lives in memory and has no name in any
	// folder, so nothing is left behind however the process ends (libFuzzer leaves by _Exit after
	// a crash, a timeout or too much memory, which runs no exit handler); the importer opens it
	// through the process's descriptor table.
	int InputFile()
	{
		static const int fd = memfd_create("kvex-fuzz-nocash", MFD_CLOEXEC);
		Require(fd >= 0, "an in-memory file can be made");
		return fd;
	}

	const std::string& InputPath()
	{
		static const std::string path = "/proc/self/fd/" + std::to_string(InputFile());
		return path;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Require(ftruncate(InputFile(), 0) == 0 && (size == 0 || pwrite(InputFile(), data, size, 0) == static_cast<ssize_t>(size)),
		"the input file can be written");

	ccc::SymbolDatabase database;
	SymbolImporter::BuiltInTypes builtins;
	if (size % 2 == 0)
	{
		const ccc::SymbolHandle<ccc::SymbolSource> source = *database.source_for_name("Built-In");
		for (const char* name : {"u8", "u16", "u32", "char"})
			builtins.emplace(name, (*database.data_types.add_named(name, source, nullptr))->handle());
	}
	const std::uint32_t base = size > 0 ? static_cast<std::uint32_t>(data[0]) << 24 : 0;
	ccc::Outcome<bool> outcome = SymbolImporter::ImportNocashSymbols(database, InputPath(), base, builtins);
	Require(outcome.success(), "a readable file imports");
	Require(*outcome, "the file was found");
	for (const ccc::GlobalVariable& global : database.global_variables)
	{
		Require(global.type() != nullptr, "every directive has a type");
		Require(global.type()->computed_size == static_cast<std::int32_t>(global.size()) ||
					global.type()->descriptor == ccc::ast::BUILTIN || global.type()->descriptor == ccc::ast::TYPE_NAME,
			"an array spans its directive");
	}
	return 0;
}
