#pragma once

#include "Disasm.h"
#include "JitTestBuffer.h"

#include "common/emitter/x86Emitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvex::test::emitter
{
	// Capstone's name of a register object.
	std::string RegisterName(x86Emitter::RegisterOperand reg);

	// The operand with its size set, as callers set it after building one.
	x86Emitter::MemoryOperand Sized(x86Emitter::MemoryOperand mem, std::uint32_t size);
	x86Emitter::MemoryOperand Memory(std::uint32_t size, x86Emitter::RegisterOperand base, x86Emitter::RegisterOperand index = x86Emitter::noReg,
		std::int32_t factor = 0, std::int64_t displacement = 0);
	x86Emitter::MemoryOperand Absolute(std::uint32_t size, std::uint64_t address);

	std::uint64_t AddressOf(const void* pointer);
	// How far `target` lies from `from`, as a relative operand at `from` reaches it.
	std::int64_t Distance(std::uint64_t target, const std::uint8_t* from);
	// Capstone's text of an absolute operand of `size` bytes at `address`.
	std::string Abs(std::uint32_t size, std::uint64_t address);
	// A value in hexadecimal with its 0x prefix, for operand texts and failure messages.
	std::string Hex(std::uint64_t value);

	// Executable pages far (16 GB or more) from `near`, or null when no such range is free.
	std::unique_ptr<JitTestBuffer> MapFarFrom(const void* near, std::size_t size = 4096);
	// Executable pages within the lowest 2 GB, where an address fits 32 bits, or null.
	std::unique_ptr<JitTestBuffer> MapLow(std::size_t size = 4096);

	// One row of a byte table: what to emit, the exact bytes it must write, and how capstone must
	// read them. Rows whose bytes depend on where they are emitted compute them from `at`, the
	// output pointer the row starts at.
	struct ByteCase
	{
		std::string name;
		std::function<void()> emit;
		std::function<std::vector<std::uint8_t>(std::uint8_t* at)> bytes;
		std::function<std::vector<std::string>(std::uint8_t* at)> text;
		DisasmOptions options = {};
	};

	// Fixed bytes and text.
	ByteCase Row(std::string name, std::function<void()> emit, std::vector<std::uint8_t> bytes, std::vector<std::string> text);

	// Runs every row from a fresh buffer start (after `prepare`, when given) and checks bytes and
	// decoding; failures name the row.
	void CheckByteTable(const std::vector<ByteCase>& table, JitTestBuffer& buffer);

	// Little-endian bytes of a value.
	std::vector<std::uint8_t> Le32(std::int64_t value);
	std::vector<std::uint8_t> Le64(std::uint64_t value);
	std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts);
} // namespace kvex::test::emitter
