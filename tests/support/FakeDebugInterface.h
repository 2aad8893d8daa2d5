/*
 * Declares a self-contained CPU for debugger tests, whose state is set through a few direct
 * setters and then observed through the DebugInterface overrides. Memory calls meet the bounds and
 * the ranges from MarkInvalid, register calls meet the category layout, and both work on members
 * owned by the object, so separate instances share none of these arrays. Queries that would need a
 * running machine answer constants.
 */
#pragma once

#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/SymbolGuardian.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kvex::test
{
	// A CPU for the expression evaluator and the breakpoint store without a machine: 64 KB of
	// memory at address 0 (everything above, and the ranges marked invalid, unreadable), the 32
	// general registers with HI, LO and the PC in category 0, 32 float registers in category 2,
	// and a symbol guardian of its own. It counts the memory reads it serves.
	class FakeDebugInterface final : public DebugInterface
	{
	public:
		// Also the first address that is out of range: 0xFFFF is the last valid byte.
		static constexpr std::uint32_t MEMORY_SIZE = 0x10000;

		FakeDebugInterface();

		// Reads and writes that touch [start, end) fail.
		void MarkInvalid(std::uint32_t start, std::uint32_t end) { m_invalid.emplace_back(start, end); }
		// Sets up memory without the validity checks of Write32 and reports no failure.
		void Poke32(std::uint32_t address, std::uint32_t value);
		// The index is not checked and must be 0 to 31; SetRegister is the checked way in.
		void SetGpr(int index, std::uint64_t value) { m_gpr[index] = DebugRegister128::FromU64(value); }
		void SetFpr(int index, float value);
		// Counts calls of Read8 to Read128, one each whatever the width. Comparing the value
		// before and after an operation shows how often it went to memory.
		std::uint32_t reads() const { return m_reads; }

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

		// Category 1 exists only as an empty slot, which leaves the float registers at index 2.
		std::int32_t GetRegisterCategoryCount() const override { return 3; }
		const char* GetRegisterCategoryName(std::int32_t category) const override;
		std::int32_t GetRegisterSize(std::int32_t category) const override;
		std::int32_t GetRegisterCount(std::int32_t category) const override;
		bool IsFloatCategory(std::int32_t category) const override { return category == 2; }
		const char* GetRegisterName(std::int32_t category, std::int32_t index) const override;
		DebugRegister128 GetRegister(std::int32_t category, std::int32_t index) override;
		std::string GetRegisterString(std::int32_t category, std::int32_t index) override;
		DebugRegister128 GetHI() override { return m_hi; }
		DebugRegister128 GetLO() override { return m_lo; }
		std::uint32_t GetPC() override { return m_pc; }
		// Constant, so code that depends on this condition sees just the false case.
		bool GetCop0Condition() override { return false; }
		void SetPC(std::uint32_t value) override { m_pc = value; }
		void SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value) override;
		bool IsValidAddress(std::uint32_t address) override;
		// Time never advances here, so cycle differences are 0.
		std::uint32_t GetCycles() override { return 0; }
		DebugCpu GetCpuId() const override { return DebugCpu::EE; }
		SymbolGuardian& GetSymbolGuardian() override { return m_guardian; }

	private:
		// True when the whole of [address, address + size) lies in memory and misses the invalid
		// ranges.
		bool Readable(std::uint32_t address, std::uint32_t size);
		// Both templates are defined in the .cpp file, which is enough because they are private
		// and used there alone.
		template <typename T>
		T Read(std::uint32_t address, bool* valid);
		template <typename T>
		bool Write(std::uint32_t address, T value);

		std::vector<std::uint8_t> m_memory;
		// Pairs of start and exclusive end. Ranges may overlap, since Readable tests them one by
		// one, and none is ever removed.
		std::vector<std::pair<std::uint32_t, std::uint32_t>> m_invalid;
		DebugRegister128 m_gpr[32] = {};
		DebugRegister128 m_fpr[32] = {};
		DebugRegister128 m_hi;
		DebugRegister128 m_lo;
		std::uint32_t m_pc = 0;
		std::uint32_t m_reads = 0;
		SymbolGuardian m_guardian;
	};
} // namespace kvex::test
