/*
 * Gives the expression parser its view of a MIPS CPU: register names become reference ids, ids
 * become current values, symbol names become addresses, and memory reads are checked before they
 * reach the CPU. Names and values are resolved in separate steps, so an id can be read again later
 * and yields the register's value at that time. The two symbol maps hold handles rather than
 * addresses, and a handle is looked up again in the database on each use.
 */
#include "core/Debugger/MipsExpressionFunctions.h"

#include "core/Config/TranslationCache.h"
#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/R5900OpcodeTables.h"

#include <fmt/printf.h>

namespace
{
	constexpr std::int32_t GPR_CATEGORY = 0;
	constexpr std::int32_t FPR_CATEGORY = 2;
	// Bounds the floating-point registers as well, so their ids run from 0x4000 to 0x401F.
	constexpr std::uint64_t GPR_COUNT = 32;
	constexpr std::uint32_t RS_SHIFT = 21;
	constexpr std::uint32_t REGISTER_MASK = 31;

	bool EqualsIgnoreCase(std::string_view a, std::string_view b)
	{
		if (a.size() != b.size())
			return false;
		for (std::size_t i = 0; i < a.size(); i++)
		{
			const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
			if (lower(a[i]) != lower(b[i]))
				return false;
		}
		return true;
	}

	// "r12" or "f12" for prefix and n, without leading zeros.
	bool IsPrefixedNumber(std::string_view name, char prefix, std::uint64_t n)
	{
		return EqualsIgnoreCase(name, std::string(1, prefix) + std::to_string(n));
	}
} // namespace

MipsExpressionFunctions::MipsExpressionFunctions(DebugInterface& cpu, const ccc::SymbolDatabase* database, bool buildMaps)
	: m_cpu(cpu)
	, m_database(database)
{
	// With no maps built, LookupSymbol still finds symbols through its last, general search.
	if (!buildMaps)
		return;
	if (database)
		BuildMaps(*database);
	else
		cpu.GetSymbolGuardian().WithSharedAccess([this](const ccc::SymbolDatabase& db) { BuildMaps(db); });
}

void MipsExpressionFunctions::BuildMaps(const ccc::SymbolDatabase& database)
{
	// The first symbol of a name keeps the entry.
	for (const ccc::Function& function : database.functions)
		m_functions.emplace(function.effective_name(), function.handle());
	for (const ccc::GlobalVariable& global : database.global_variables)
		m_globals.emplace(global.effective_name(), global.handle());
}

bool MipsExpressionFunctions::ParseRegisterName(std::string_view name, std::uint64_t& reference)
{
	for (std::uint64_t n = 0; n < GPR_COUNT; n++)
	{
		// Numbered names and the CPU's own names both give the plain number: "r4" and the CPU's
		// name for register 4 yield id 4, while "f4" yields 0x4004.
		if (IsPrefixedNumber(name, 'r', n) ||
			EqualsIgnoreCase(name, m_cpu.GetRegisterName(GPR_CATEGORY, static_cast<std::int32_t>(n))))
		{
			reference = n;
			return true;
		}
		if (IsPrefixedNumber(name, 'f', n))
		{
			reference = EXPR_REF_FPR + n;
			return true;
		}
	}
	static constexpr std::pair<std::string_view, std::uint64_t> NAMED[] = {
		{"pc", EXPR_REF_PC},
		{"hi", EXPR_REF_HI},
		{"lo", EXPR_REF_LO},
		{"target", EXPR_REF_TARGET},
		{"load", EXPR_REF_LOAD},
		{"store", EXPR_REF_STORE},
	};
	for (const auto& [text, id] : NAMED)
	{
		if (EqualsIgnoreCase(name, text))
		{
			reference = id;
			return true;
		}
	}
	return false;
}

bool MipsExpressionFunctions::LookupSymbol(const ccc::SymbolDatabase& database, std::string_view name, std::uint64_t& value) const
{
	// Functions win over globals, and globals over the general search. A handle that no longer
	// resolves, or a symbol with NO_ADDRESS, does not end the lookup but falls through to the next
	// stage.
	if (const auto it = m_functions.find(name); it != m_functions.end())
	{
		const ccc::Function* function = database.functions.find_by_handle(it->second);
		if (function && function->address() != ccc::NO_ADDRESS)
		{
			value = function->address();
			return true;
		}
	}
	if (const auto it = m_globals.find(name); it != m_globals.end())
	{
		const ccc::GlobalVariable* global = database.global_variables.find_by_handle(it->second);
		if (global && global->address() != ccc::NO_ADDRESS)
		{
			value = global->address();
			return true;
		}
	}
	const ccc::Symbol* symbol = database.any_symbol_named(name, ccc::ALL_SYMBOL_KINDS);
	if (symbol && symbol->address() != ccc::NO_ADDRESS)
	{
		value = symbol->address();
		return true;
	}
	return false;
}

bool MipsExpressionFunctions::parseSymbol(std::string_view name, std::uint64_t& value)
{
	if (m_database)
		return LookupSymbol(*m_database, name, value);
	bool found = false;
	// The callback writes found and value by reference, so it has to run before WithSharedAccess
	// returns. The address is copied out there, and no symbol pointer leaves the callback.
	m_cpu.GetSymbolGuardian().WithSharedAccess(
		[&](const ccc::SymbolDatabase& database) { found = LookupSymbol(database, name, value); });
	return found;
}

bool MipsExpressionFunctions::MemoryAccessAt(std::uint32_t& address, bool& load, bool& store)
{
	const std::uint32_t word = m_cpu.Read32(m_cpu.GetPC());
	const R5900Opcode& op = R5900FindOpcode(word);
	if ((op.flags & OpMemory) == 0)
		return false;
	const std::uint32_t base = static_cast<std::uint32_t>(
		m_cpu.GetRegister(GPR_CATEGORY, static_cast<std::int32_t>((word >> RS_SHIFT) & REGISTER_MASK)).Low64());
	// The low 16 bits are a signed offset: base 0x1000 with 0xFFFC gives 0x0FFC. Unsigned addition
	// lets the sum wrap at 32 bits.
	address = base + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF)));
	load = (op.flags & OpLoad) != 0;
	store = (op.flags & OpStore) != 0;
	return true;
}

std::uint64_t MipsExpressionFunctions::ReferenceValue(std::uint64_t reference)
{
	if (reference < GPR_COUNT)
		return m_cpu.GetRegister(GPR_CATEGORY, static_cast<std::int32_t>(reference)).Low64();
	if (reference == EXPR_REF_PC)
		return m_cpu.GetPC();
	if (reference == EXPR_REF_HI)
		return m_cpu.GetHI().Low64();
	if (reference == EXPR_REF_LO)
		return m_cpu.GetLO().Low64();
	if (reference >= EXPR_REF_FPR && reference < EXPR_REF_FPR + GPR_COUNT)
		return m_cpu.GetRegister(FPR_CATEGORY, static_cast<std::int32_t>(reference - EXPR_REF_FPR)).Low64();
	if (reference == EXPR_REF_TARGET || reference == EXPR_REF_LOAD || reference == EXPR_REF_STORE)
	{
		std::uint32_t address = 0;
		bool load = false;
		bool store = false;
		// Zero stands for no such access: the instruction is no memory instruction, or a load was
		// asked for at a store or the reverse. An access to address 0 gives the same result.
		if (!MemoryAccessAt(address, load, store))
			return 0;
		if (reference == EXPR_REF_TARGET || (reference == EXPR_REF_LOAD && load) || (reference == EXPR_REF_STORE && store))
			return address;
		return 0;
	}
	// An id outside the known ranges, such as 35, yields all ones.
	return ~std::uint64_t{0};
}

ExpressionType MipsExpressionFunctions::ReferenceKind(std::uint64_t reference)
{
	// Bit 0x4000 is set in no other id, so one test separates the floating-point registers.
	return (reference & EXPR_REF_FPR) ? ExpressionType::Float : ExpressionType::Int;
}

bool MipsExpressionFunctions::ReadMemoryValue(std::uint32_t address, std::int32_t size, std::uint64_t& value, std::string& error)
{
	// Runs before the alignment test, which would otherwise divide by zero for size 0. On failure
	// value stays untouched and error is set.
	if (size != 1 && size != 2 && size != 4 && size != 8)
	{
		error = fmt::sprintf(Host::TranslatedCText("ExpressionParser", "Invalid memory access size %d."), size);
		return false;
	}
	if (address % static_cast<std::uint32_t>(size) != 0)
	{
		error = Host::TranslatedCText("ExpressionParser", "Invalid memory access (unaligned).");
		return false;
	}
	switch (size)
	{
		case 1: value = m_cpu.Read8(address); break;
		case 2: value = m_cpu.Read16(address); break;
		case 4: value = m_cpu.Read32(address); break;
		default: value = m_cpu.Read64(address); break;
	}
	return true;
}
