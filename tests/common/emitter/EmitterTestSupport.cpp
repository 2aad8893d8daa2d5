/*
 * Builds operands, expected bytes and buffers at chosen addresses for the emitter tests, and runs
 * their tables. A row passes through CheckByteTable in two steps: it emits into the buffer, then
 * its expected bytes and text are computed from the address where it started and compared with
 * what was written. The helpers keep no state of their own, but emission goes through the calling
 * thread's output pointer and base-register address, so a table has to run on the thread that uses
 * the buffer.
 */
#include "EmitterTestSupport.h"

#include <fmt/format.h>

namespace kvex::test::emitter
{
	using namespace x86Emitter;

	// Sizes are in bytes. Byte registers with ids 4 to 7 are ah to bh, and ids 20 to 23 stand for
	// spl to dil: {1, 22} gives "sil", {4, 9} gives "r9d" and {8, 3} gives "rbx".
	std::string RegisterName(RegisterOperand reg)
	{
		static const char* const WIDE[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
		static const char* const BYTES[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
		static const char* const REX_BYTES[] = {"spl", "bpl", "sil", "dil"};
		if (reg.size == 16)
			return fmt::format("xmm{}", reg.id);
		if (reg.size == 32)
			return fmt::format("ymm{}", reg.id);
		if (reg.size == 1)
		{
			if (reg.id >= 20)
				return REX_BYTES[reg.id - 20];
			return reg.id >= 8 ? fmt::format("r{}b", reg.id) : BYTES[reg.id];
		}
		if (reg.id >= 8)
			return fmt::format("r{}{}", reg.id, reg.size == 8 ? "" : (reg.size == 4 ? "d" : "w"));
		return fmt::format("{}{}", reg.size == 8 ? "r" : (reg.size == 4 ? "e" : ""), WIDE[reg.id]);
	}

	MemoryOperand Sized(MemoryOperand mem, std::uint32_t size)
	{
		mem.operandSize = size;
		return mem;
	}

	MemoryOperand Memory(std::uint32_t size, RegisterOperand base, RegisterOperand index, std::int32_t factor, std::int64_t displacement)
	{
		return Sized(MakeIndirectFromParts(base, index, factor, displacement), size);
	}

	MemoryOperand Absolute(std::uint32_t size, std::uint64_t address)
	{
		return Sized(MakeIndirect(address), size);
	}

	std::uint64_t AddressOf(const void* pointer)
	{
		return reinterpret_cast<std::uintptr_t>(pointer);
	}

	std::unique_ptr<JitTestBuffer> MapFarFrom(const void* near, std::size_t size)
	{
		// Rounded down to 64 KB so that each candidate address is page-aligned.
		const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(near) & ~std::uintptr_t{0xFFFF};
		for (std::uintptr_t distance : {std::uintptr_t{16} << 30, std::uintptr_t{64} << 30, std::uintptr_t{256} << 30})
		{
			for (const std::uintptr_t address : {origin - distance, origin + distance})
			{
				// An address that cannot be mapped leaves an invalid buffer, which is destroyed
				// before the next candidate is tried.
				auto buffer = std::make_unique<JitTestBuffer>(size, address);
				if (buffer->valid())
					return buffer;
			}
		}
		return nullptr;
	}

	std::unique_ptr<JitTestBuffer> MapLow(std::size_t size)
	{
		// Above the lowest pages the kernel keeps and below the sanitizer's shadow memory.
		for (const std::uintptr_t address : {0x40000000u, 0x20000000u, 0x10000000u, 0x60000000u})
		{
			auto buffer = std::make_unique<JitTestBuffer>(size, address);
			if (buffer->valid())
				return buffer;
		}
		return nullptr;
	}

	ByteCase Row(std::string name, std::function<void()> emit, std::vector<std::uint8_t> bytes, std::vector<std::string> text)
	{
		// The lambdas hold copies, since they run long after the arguments are gone.
		return {std::move(name), std::move(emit), [bytes](std::uint8_t*) { return bytes; }, [text](std::uint8_t*) { return text; }, {}};
	}

	void CheckByteTable(const std::vector<ByteCase>& table, JitTestBuffer& buffer)
	{
		for (const ByteCase& row : table)
		{
			SCOPED_TRACE(row.name);
			buffer.reset();
			// A row may set its own base-register address; putting the old one back keeps it from
			// changing the encodings of later rows.
			const std::uint64_t savedBase = GetBaseRegisterAddress();
			std::uint8_t* const at = GetOutputPointer();
			row.emit();
			std::uint8_t* const end = GetOutputPointer();
			SetBaseRegisterAddress(savedBase);
			const std::vector<std::uint8_t> emitted(at, end);
			const std::vector<std::uint8_t> expected = row.bytes(at);
			EXPECT_EQ(HexBytes(emitted.data(), emitted.size()), HexBytes(expected.data(), expected.size()));
			// Decoded where it was written, so that relative operands resolve to their real
			// addresses.
			EXPECT_TRUE(DecodesTo(at, end, row.text(at), row.options));
		}
	}

	std::int64_t Distance(std::uint64_t target, const std::uint8_t* from)
	{
		// The unsigned difference wraps and the cast restores the sign: a target 16 bytes before
		// `from` gives -16.
		return static_cast<std::int64_t>(target - AddressOf(from));
	}

	std::string Abs(std::uint32_t size, std::uint64_t address)
	{
		return FormatAbsoluteOperand(size, address);
	}

	std::string Hex(std::uint64_t value)
	{
		return fmt::format("{:#x}", value);
	}

	std::vector<std::uint8_t> Le32(std::int64_t value)
	{
		// Keeps the low 32 bits in two's complement: -0x100000 becomes 00 00 F0 FF. The caller
		// makes sure the value fits.
		const std::uint32_t v = static_cast<std::uint32_t>(value);
		return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
	}

	std::vector<std::uint8_t> Le64(std::uint64_t value)
	{
		std::vector<std::uint8_t> bytes;
		for (int i = 0; i < 8; i++)
			bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
		return bytes;
	}

	std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts)
	{
		std::vector<std::uint8_t> result;
		for (const std::vector<std::uint8_t>& part : parts)
			result.insert(result.end(), part.begin(), part.end());
		return result;
	}
} // namespace kvex::test::emitter
