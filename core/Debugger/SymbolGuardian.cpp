/*
 * Guards a symbol database with a reader/writer lock and hands access out through callbacks. The
 * lookups run inside WithSharedAccess and copy what they find into plain result structs, so no
 * symbol pointer leaves the lock; ClearIrxModules changes the database under WithExclusiveAccess.
 * Both entry points first consult a per-thread list of held guardians and skip the callback when
 * this thread is already inside the same one. The hashing functions at the end take no lock
 * themselves and work on the database or function they are given.
 */
#include "core/Debugger/SymbolGuardian.h"

#include "common/Assertions.h"
#include "core/Memory/MemoryInterface.h"

#include <algorithm>
#include <mutex>
#include <vector>

SymbolGuardian R5900SymbolGuardian;
SymbolGuardian R3000SymbolGuardian;

namespace
{
	// The guardians whose lock this thread holds, innermost last.
	thread_local std::vector<const SymbolGuardian*> t_held;

	// The main operation code of an instruction is its top six bits.
	constexpr std::uint32_t PRIMARY_OPCODE_SHIFT = 26;
	constexpr std::uint32_t HASH_MULTIPLIER = 31;

	// A null symbol gives a default SymbolInfo, and the kind is then dropped. Must run while the
	// lock is held, since it reads through the pointer.
	SymbolInfo CopySymbol(const ccc::Symbol* symbol, ccc::SymbolKindFlags kind)
	{
		SymbolInfo info;
		if (!symbol)
			return info;
		info.descriptor = kind;
		info.handle = symbol->raw_handle();
		info.name = symbol->name();
		info.address = symbol->address();
		info.size = symbol->size();
		return info;
	}

	// Takes effective_name() where CopySymbol takes name(). As there, null gives the default
	// result.
	FunctionInfo CopyFunction(const ccc::Function* function)
	{
		FunctionInfo info;
		if (!function)
			return info;
		info.handle = function->raw_handle();
		info.name = function->effective_name();
		info.address = function->address();
		info.size = function->size();
		info.is_no_return = function->never_returns;
		return info;
	}
} // namespace

// Must be constructed before the lock is taken, because it is what prevents the same thread from
// locking twice. Being declared first, it is also destroyed last, so the guardian stays listed
// until the lock is released.
class SymbolGuardian::ReentryCheck
{
public:
	explicit ReentryCheck(const SymbolGuardian* guardian)
		: m_guardian(guardian)
	{
		// Searches the whole list, not just its end, so going from one guardian to the other and
		// back to the first is caught too. Nesting two different guardians is allowed.
		m_reentered = std::find(t_held.begin(), t_held.end(), guardian) != t_held.end();
		if (m_reentered)
			KVEX_FAIL_MSG("a symbol guardian's callback called back into the same guardian");
		else
			t_held.push_back(guardian);
	}
	~ReentryCheck()
	{
		// A refused entry pushed nothing, so popping here would remove the outer call's record.
		if (!m_reentered)
			t_held.pop_back();
	}
	ReentryCheck(const ReentryCheck&) = delete;
	ReentryCheck& operator=(const ReentryCheck&) = delete;

	// The lock is already held by this thread: taking it again would never return.
	bool Reentered() const { return m_reentered; }

private:
	const SymbolGuardian* m_guardian;
	bool m_reentered;
};

// Several threads may read at once, but a nested read on one thread is still refused: locking a
// shared mutex again from its owning thread is undefined. The callback then doesn't run, and
// callers keep their initial results.
void SymbolGuardian::WithSharedAccess(const std::function<void(const ccc::SymbolDatabase& database)>& callback)
{
	ReentryCheck check(this);
	if (check.Reentered())
		return;
	std::shared_lock lock(m_lock);
	callback(m_database);
}

// Also refused inside a shared callback of the same guardian, as a shared lock can't be upgraded
// while this thread holds it.
void SymbolGuardian::WithExclusiveAccess(const std::function<void(ccc::SymbolDatabase& database)>& callback)
{
	ReentryCheck check(this);
	if (check.Reentered())
		return;
	std::unique_lock lock(m_lock);
	callback(m_database);
}

namespace
{
	// Runs a lookup that names the kind it found, and copies the symbol out under the lock.
	template <typename Lookup>
	SymbolInfo CopyFound(SymbolGuardian& guardian, Lookup lookup)
	{
		// Stays at its defaults when access is refused, which callers can't tell apart from a
		// symbol that wasn't found.
		SymbolInfo info;
		guardian.WithSharedAccess([&](const ccc::SymbolDatabase& database) {
			ccc::SymbolKindFlags kind = 0;
			const ccc::Symbol* symbol = lookup(database, &kind);
			info = CopySymbol(symbol, kind);
		});
		return info;
	}
} // namespace

// `kinds` limits which sorts of symbol may match; the kind actually found ends up in the result's
// descriptor.
SymbolInfo SymbolGuardian::SymbolStartingAtAddress(std::uint32_t address, ccc::SymbolKindFlags kinds)
{
	return CopyFound(*this, [&](const ccc::SymbolDatabase& database, ccc::SymbolKindFlags* kind) {
		return database.any_symbol_starting_at(address, kinds, kind);
	});
}

SymbolInfo SymbolGuardian::SymbolAfterAddress(std::uint32_t address, ccc::SymbolKindFlags kinds)
{
	return CopyFound(*this, [&](const ccc::SymbolDatabase& database, ccc::SymbolKindFlags* kind) {
		return database.any_symbol_after(address, kinds, kind);
	});
}

SymbolInfo SymbolGuardian::SymbolOverlappingAddress(std::uint32_t address, ccc::SymbolKindFlags kinds)
{
	return CopyFound(*this, [&](const ccc::SymbolDatabase& database, ccc::SymbolKindFlags* kind) {
		return database.any_symbol_overlapping(address, kinds, kind);
	});
}

SymbolInfo SymbolGuardian::SymbolWithName(std::string_view name, ccc::SymbolKindFlags kinds)
{
	return CopyFound(*this, [&](const ccc::SymbolDatabase& database, ccc::SymbolKindFlags* kind) {
		return database.any_symbol_named(name, kinds, kind);
	});
}

// False also when access was refused.
bool SymbolGuardian::FunctionExistsWithStartingAddress(std::uint32_t address)
{
	bool exists = false;
	WithSharedAccess([&](const ccc::SymbolDatabase& database) {
		exists = database.functions.handle_at_start_address(address).valid();
	});
	return exists;
}

bool SymbolGuardian::FunctionExistsThatOverlapsAddress(std::uint32_t address)
{
	bool exists = false;
	WithSharedAccess([&](const ccc::SymbolDatabase& database) {
		exists = database.functions.find_overlapping(address) != nullptr;
	});
	return exists;
}

FunctionInfo SymbolGuardian::FunctionStartingAtAddress(std::uint32_t address)
{
	FunctionInfo info;
	WithSharedAccess([&](const ccc::SymbolDatabase& database) {
		info = CopyFunction(database.functions.find_by_handle(database.functions.handle_at_start_address(address)));
	});
	return info;
}

FunctionInfo SymbolGuardian::FunctionOverlappingAddress(std::uint32_t address)
{
	FunctionInfo info;
	WithSharedAccess([&](const ccc::SymbolDatabase& database) {
		info = CopyFunction(database.functions.find_overlapping(address));
	});
	return info;
}

// Handles are collected first so that nothing is dropped while the loop is still walking
// database.modules.
void SymbolGuardian::ClearIrxModules()
{
	WithExclusiveAccess([](ccc::SymbolDatabase& database) {
		std::vector<ccc::SymbolHandle<ccc::Module>> irx;
		for (const ccc::Module& module : database.modules)
		{
			if (module.irx_module)
				irx.push_back(module.handle());
		}
		for (const ccc::SymbolHandle<ccc::Module> module : irx)
			database.drop_symbols_of_module(module, false);
	});
}

// Hashes only the opcode bits, so changed registers, immediates or jump targets leave the value
// alone. Opcodes 9 and 0 give 9 * 31 + 0 = 279; overflow wraps. No hash results for a missing
// address, a zero or too large size, or an unreadable word.
std::optional<std::uint32_t> HashFunctionCode(const ccc::Function& function, MemoryInterface& memory)
{
	const std::uint32_t address = function.address();
	const std::uint32_t size = function.size();
	if (address == ccc::NO_ADDRESS || size == 0 || size > MAX_HASHED_FUNCTION_SIZE)
		return std::nullopt;
	std::uint32_t hash = 0;
	// Whole words only: up to three trailing bytes of an uneven size are left out.
	for (std::uint32_t i = 0; i < size / 4; i++)
	{
		bool valid = true;
		const std::uint32_t word = memory.Read32(address + i * 4, &valid);
		if (!valid)
			return std::nullopt;
		hash = hash * HASH_MULTIPLIER + (word >> PRIMARY_OPCODE_SHIFT);
	}
	return hash;
}

// Writes into the functions without locking, so the caller needs exclusive access. A function that
// can't be hashed keeps the hash value it had.
void HashAllFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory)
{
	for (ccc::Function& function : database.functions)
	{
		if (const std::optional<std::uint32_t> hash = HashFunctionCode(function, memory))
			function.set_hash_value(*hash);
	}
}
