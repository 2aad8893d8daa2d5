#pragma once

#include "core/Debugger/Analysis/BiosThreads.h"
#include "core/Debugger/ExpressionParser.h"
#include "core/Debugger/Analysis/StackUnwinder.h"
#include "core/Memory/MemoryInterface.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SymbolGuardian;
class SymbolImporter;

// A guest CPU as the debugger numbers it; the breakpoint store also reads it as a bit set (bit 0
// the EE, bit 1 the IOP, All both).
enum class DebugCpu : std::uint32_t
{
	EE = 1,
	IOP = 2,
	All = 3,
};

// A register value of up to 128 bits, narrower registers zero-extended.
struct DebugRegister128
{
	std::array<std::uint32_t, 4> words = {};

	static DebugRegister128 FromU64(std::uint64_t low, std::uint64_t high = 0)
	{
		return {{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(high),
			static_cast<std::uint32_t>(high >> 32)}};
	}
	std::uint64_t Low64() const { return words[0] | (static_cast<std::uint64_t>(words[1]) << 32); }
	std::uint64_t High64() const { return words[2] | (static_cast<std::uint64_t>(words[3]) << 32); }
	bool operator==(const DebugRegister128&) const = default;
};

// The debugger's view of one guest CPU: typed memory with validity checks, the register file in
// named categories, the PC, one-instruction disassembly and the CPU's symbol guardian. The two
// implementations hold no state: every operation reads or writes the live CPU.
class DebugInterface : public MemoryInterface
{
public:
	virtual std::int32_t GetRegisterCategoryCount() const = 0;
	// "Invalid", 0, 0 and false for a category that does not exist.
	virtual const char* GetRegisterCategoryName(std::int32_t category) const = 0;
	virtual std::int32_t GetRegisterSize(std::int32_t category) const = 0;
	virtual std::int32_t GetRegisterCount(std::int32_t category) const = 0;
	virtual bool IsFloatCategory(std::int32_t category) const = 0;
	virtual const char* GetRegisterName(std::int32_t category, std::int32_t index) const = 0;
	virtual DebugRegister128 GetRegister(std::int32_t category, std::int32_t index) = 0;
	virtual std::string GetRegisterString(std::int32_t category, std::int32_t index) = 0;
	virtual DebugRegister128 GetHI() = 0;
	virtual DebugRegister128 GetLO() = 0;
	virtual std::uint32_t GetPC() = 0;
	virtual bool GetCop0Condition() = 0;
	virtual void SetPC(std::uint32_t value) = 0;
	virtual void SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value) = 0;
	// The word at the address (0xFFFFFFFF when unreadable) through the EE's instruction tables.
	virtual std::string DisassembleAt(std::uint32_t address, bool simplify);
	virtual bool IsValidAddress(std::uint32_t address) = 0;
	virtual std::uint32_t GetCycles() = 0;
	virtual DebugCpu GetCpuId() const = 0;
	virtual SymbolGuardian& GetSymbolGuardian() = 0;
	// The EE's importer; none for other CPUs.
	virtual SymbolImporter* GetSymbolImporter() { return nullptr; }
	// The guest kernel's threads, read from guest memory now; empty without a kernel.
	virtual BiosThreadList GetThreadList() { return {}; }
	// The call stack of the live CPU (no thread, or the running one, status 1) or of a waiting
	// thread from its saved registers; empty when those cannot be read.
	virtual std::vector<StackFrame> GetStackFrames(const BiosThread* thread = nullptr);
	// The IOP's loaded modules; empty for other CPUs.
	virtual std::vector<IopModuleInfo> GetModuleList() { return {}; }

	// Compiles with the CPU's registers and the symbols of its guardian (resolved now).
	static bool CompileExpression(DebugInterface& cpu, std::string_view text, PostfixExpression& out, std::string& error);
	// Evaluates against the live CPU; callers of conditions treat success with nonzero as true.
	static bool EvaluateCompiledExpression(DebugInterface& cpu, const PostfixExpression& expression, std::uint64_t& result,
		std::string& error);

	// The whole virtual machine, not one CPU.
	static bool CpuIsPaused();
	static void PauseCpuNow();
	static void ResumeCpuNow();

protected:
	// PC, return address and stack pointer from the saved frame of a thread that is not running.
	virtual bool ReadSavedRegisters(const BiosThread& thread, std::uint32_t& pc, std::uint32_t& ra, std::uint32_t& sp);
};

class R5900DebugInterface final : public DebugInterface
{
public:
	std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) override;
	std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) override;
	std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) override;
	std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) override;
	__m128i Read128(std::uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) override;
	bool Write8(std::uint32_t address, std::uint8_t value) override;
	bool Write16(std::uint32_t address, std::uint16_t value) override;
	bool Write32(std::uint32_t address, std::uint32_t value) override;
	bool Write64(std::uint32_t address, std::uint64_t value) override;
	bool Write128(std::uint32_t address, __m128i value) override;
	bool WriteBytes(std::uint32_t address, const void* source, std::uint32_t size) override;
	bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) override;

	std::int32_t GetRegisterCategoryCount() const override;
	const char* GetRegisterCategoryName(std::int32_t category) const override;
	std::int32_t GetRegisterSize(std::int32_t category) const override;
	std::int32_t GetRegisterCount(std::int32_t category) const override;
	bool IsFloatCategory(std::int32_t category) const override;
	const char* GetRegisterName(std::int32_t category, std::int32_t index) const override;
	DebugRegister128 GetRegister(std::int32_t category, std::int32_t index) override;
	std::string GetRegisterString(std::int32_t category, std::int32_t index) override;
	DebugRegister128 GetHI() override;
	DebugRegister128 GetLO() override;
	std::uint32_t GetPC() override;
	bool GetCop0Condition() override;
	void SetPC(std::uint32_t value) override;
	void SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value) override;
	bool IsValidAddress(std::uint32_t address) override;
	std::uint32_t GetCycles() override;
	DebugCpu GetCpuId() const override { return DebugCpu::EE; }
	SymbolGuardian& GetSymbolGuardian() override;
	SymbolImporter* GetSymbolImporter() override;
	BiosThreadList GetThreadList() override;

protected:
	bool ReadSavedRegisters(const BiosThread& thread, std::uint32_t& pc, std::uint32_t& ra, std::uint32_t& sp) override;
};

class R3000DebugInterface final : public DebugInterface
{
public:
	std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) override;
	std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) override;
	std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) override;
	// 64- and 128-bit reads are not served.
	std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) override;
	__m128i Read128(std::uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) override;
	bool Write8(std::uint32_t address, std::uint8_t value) override;
	bool Write16(std::uint32_t address, std::uint16_t value) override;
	bool Write32(std::uint32_t address, std::uint32_t value) override;
	// Word by word, lowest first; only the first address is checked.
	bool Write64(std::uint32_t address, std::uint64_t value) override;
	bool Write128(std::uint32_t address, __m128i value) override;
	bool WriteBytes(std::uint32_t address, const void* source, std::uint32_t size) override;
	bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) override;

	std::int32_t GetRegisterCategoryCount() const override;
	const char* GetRegisterCategoryName(std::int32_t category) const override;
	std::int32_t GetRegisterSize(std::int32_t category) const override;
	std::int32_t GetRegisterCount(std::int32_t category) const override;
	bool IsFloatCategory(std::int32_t category) const override;
	const char* GetRegisterName(std::int32_t category, std::int32_t index) const override;
	DebugRegister128 GetRegister(std::int32_t category, std::int32_t index) override;
	std::string GetRegisterString(std::int32_t category, std::int32_t index) override;
	DebugRegister128 GetHI() override;
	DebugRegister128 GetLO() override;
	std::uint32_t GetPC() override;
	bool GetCop0Condition() override { return false; }
	void SetPC(std::uint32_t value) override;
	void SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value) override;
	bool IsValidAddress(std::uint32_t address) override;
	std::uint32_t GetCycles() override;
	DebugCpu GetCpuId() const override { return DebugCpu::IOP; }
	SymbolGuardian& GetSymbolGuardian() override;
	BiosThreadList GetThreadList() override;
	std::vector<IopModuleInfo> GetModuleList() override;

protected:
	bool ReadSavedRegisters(const BiosThread& thread, std::uint32_t& pc, std::uint32_t& ra, std::uint32_t& sp) override;
};

extern R5900DebugInterface R5900Debug;
extern R3000DebugInterface R3000Debug;

// The interface of a CPU number (the IOP's for 2, else the EE's).
DebugInterface& DebugInterfaceFor(DebugCpu cpu);
