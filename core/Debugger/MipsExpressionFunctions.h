#pragma once

#include "core/Debugger/ExpressionParser.h"

#include "ccc/symbol_database.h"

#include <map>
#include <string>

class DebugInterface;

// Register reference ids of MIPS expressions beyond the general registers 0-31.
inline constexpr std::uint64_t EXPR_REF_PC = 32;
inline constexpr std::uint64_t EXPR_REF_HI = 33;
inline constexpr std::uint64_t EXPR_REF_LO = 34;
inline constexpr std::uint64_t EXPR_REF_TARGET = 0x800;
inline constexpr std::uint64_t EXPR_REF_STORE = 0x1000;
inline constexpr std::uint64_t EXPR_REF_LOAD = 0x2000;
// Floating-point register n is this plus n.
inline constexpr std::uint64_t EXPR_REF_FPR = 0x4000;

// Expressions over a MIPS CPU's registers, memory and symbols. With a database the symbols are
// looked up in it directly; without one, in the CPU's guardian under its shared lock.
class MipsExpressionFunctions final : public IExpressionFunctions
{
public:
	MipsExpressionFunctions(DebugInterface& cpu, const ccc::SymbolDatabase* database, bool buildMaps);

	bool ParseRegisterName(std::string_view name, std::uint64_t& reference) override;
	bool parseSymbol(std::string_view name, std::uint64_t& value) override;
	std::uint64_t ReferenceValue(std::uint64_t reference) override;
	ExpressionType ReferenceKind(std::uint64_t reference) override;
	bool ReadMemoryValue(std::uint32_t address, std::int32_t size, std::uint64_t& value, std::string& error) override;

private:
	void BuildMaps(const ccc::SymbolDatabase& database);
	bool LookupSymbol(const ccc::SymbolDatabase& database, std::string_view name, std::uint64_t& value) const;
	// The access address of the memory instruction at the PC, or none.
	bool MemoryAccessAt(std::uint32_t& address, bool& load, bool& store);

	DebugInterface& m_cpu;
	const ccc::SymbolDatabase* m_database;
	std::map<std::string, ccc::SymbolHandle<ccc::Function>, std::less<>> m_functions;
	std::map<std::string, ccc::SymbolHandle<ccc::GlobalVariable>, std::less<>> m_globals;
};
