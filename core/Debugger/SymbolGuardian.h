#pragma once

#include "ccc/symbol_database.h"

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

class MemoryInterface;

// A symbol found by a query, copied out of the database; kind is empty when none was found.
struct SymbolInfo
{
	std::optional<ccc::SymbolKindFlags> descriptor;
	std::uint32_t handle = ccc::NO_HANDLE;
	std::string name;
	std::uint32_t address = ccc::NO_ADDRESS;
	std::uint32_t size = 0;
};

// A function found by a query (raw name), or the "none" values.
struct FunctionInfo
{
	std::uint32_t handle = ccc::NO_HANDLE;
	std::string name;
	std::uint32_t address = ccc::NO_ADDRESS;
	std::uint32_t size = 0;
	bool is_no_return = false;
};

// The owner of one CPU's symbol database, through which the debugger, the expression compiler,
// the symbol importer and the IOP module loader reach it from any thread: queries run under the
// shared lock, changes under the exclusive one. The lock is not recursive: a callback that calls
// back into its own guardian is a fault, reported by an assertion instead of a hang. Lock order:
// guardian, then anything the callback takes.
class SymbolGuardian
{
public:
	void WithSharedAccess(const std::function<void(const ccc::SymbolDatabase& database)>& callback);
	void WithExclusiveAccess(const std::function<void(ccc::SymbolDatabase& database)>& callback);

	// The queries copy their answer, so nothing refers into the database after the lock.
	SymbolInfo SymbolStartingAtAddress(std::uint32_t address, ccc::SymbolKindFlags kinds = ccc::ALL_SYMBOL_KINDS);
	SymbolInfo SymbolAfterAddress(std::uint32_t address, ccc::SymbolKindFlags kinds = ccc::ALL_SYMBOL_KINDS);
	SymbolInfo SymbolOverlappingAddress(std::uint32_t address, ccc::SymbolKindFlags kinds = ccc::ALL_SYMBOL_KINDS);
	SymbolInfo SymbolWithName(std::string_view name, ccc::SymbolKindFlags kinds = ccc::ALL_SYMBOL_KINDS);
	bool FunctionExistsWithStartingAddress(std::uint32_t address);
	bool FunctionExistsThatOverlapsAddress(std::uint32_t address);
	FunctionInfo FunctionStartingAtAddress(std::uint32_t address);
	FunctionInfo FunctionOverlappingAddress(std::uint32_t address);

	// Drops the symbols of every IRX module (the IOP kernel reloads its modules); other modules
	// stay.
	void ClearIrxModules();

private:
	// Catches a callback that re-enters this guardian on its own thread.
	class ReentryCheck;

	std::shared_mutex m_lock;
	ccc::SymbolDatabase m_database;
};

// Functions larger than this are not hashed.
inline constexpr std::uint32_t MAX_HASHED_FUNCTION_SIZE = 0x100000;

// The hash that recognises a function by its code: h = h * 31 + primary opcode of each whole word.
// None without an address or size, above MAX_HASHED_FUNCTION_SIZE, or over an unreadable word.
std::optional<std::uint32_t> HashFunctionCode(const ccc::Function& function, MemoryInterface& memory);
// Stores the hash of every function that has one.
void HashAllFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory);

extern SymbolGuardian R5900SymbolGuardian;
extern SymbolGuardian R3000SymbolGuardian;
