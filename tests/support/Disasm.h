#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// One instruction as capstone decodes it.
	struct DecodedInstruction
	{
		std::uint64_t address = 0;
		std::vector<std::uint8_t> bytes;
		std::string mnemonic;
		// Capstone's own operand text.
		std::string operands;
		// Operands in the checker's form (see Disassembler): registers by name, immediates as
		// 0x hex of their operand size, memory as "<size> ptr [base + index*scale + disp]" with
		// rip-relative (and, when asked, rbx-relative) operands resolved to "[0x<address>]".
		std::string canonical;

		// "mnemonic canonical-operands"
		std::string text() const;
	};

	struct DisasmOptions
	{
		// The value rbx holds when the code runs: [rbx + disp] operands are shown as the
		// absolute address they reach.
		std::optional<std::uint64_t> rbx;
	};

	// Capstone, x86-64, Intel syntax with operand details.
	class Disassembler
	{
	public:
		Disassembler();
		~Disassembler();
		Disassembler(const Disassembler&) = delete;
		Disassembler& operator=(const Disassembler&) = delete;

		// Decodes [code, code + size) at its own address; stops at the first byte that starts no
		// instruction, so the decoded lengths add up to less than `size` there.
		std::vector<DecodedInstruction> decode(const void* code, std::size_t size, const DisasmOptions& options = {}) const;

	private:
		std::size_t m_handle = 0;
	};

	// "address: bytes  mnemonic operands" lines, for failure messages.
	std::string Listing(const std::vector<DecodedInstruction>& instructions);
	std::string HexBytes(const void* data, std::size_t size);

	// The memory operand form of DecodedInstruction::canonical, for building expected texts.
	// Empty names leave the base or index out; a scale of 1 is written.
	std::string FormatMemoryOperand(std::uint32_t size, const std::string& base, const std::string& index, std::uint32_t scale,
		std::int64_t displacement);
	std::string FormatAbsoluteOperand(std::uint32_t size, std::uint64_t address);
	// Immediates as the checker writes them: the low `size` bytes in hex.
	std::string FormatImmediate(std::int64_t value, std::uint32_t size);

	// The checker: [begin, end) decodes completely into exactly the expected instructions
	// ("mnemonic operands" in the canonical form, one per instruction). On failure it shows the
	// expected lines, the bytes and capstone's listing.
	::testing::AssertionResult DecodesTo(const void* begin, const void* end, const std::vector<std::string>& expected,
		const DisasmOptions& options = {});
	// [begin, end) is whole instructions: the lengths capstone decodes add up to its size. For
	// code whose instructions are not fixed in advance (rewritten requests); on failure it shows
	// the bytes and capstone's listing.
	::testing::AssertionResult DecodesCompletely(const void* begin, const void* end);
} // namespace kvex::test
