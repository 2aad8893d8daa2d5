/*
 * Decodes x86-64 code with capstone and writes each instruction in one canonical text, so that
 * tests can compare emitted code with expected lines. Disassembler::decode builds the operands
 * through the Format functions, which tests can also call to build their expectations. DecodesTo
 * and DecodesCompletely run it over a byte range and, on failure, show the bytes and a listing.
 * Decoding can stop early at bytes capstone does not know, so both also check that the whole range
 * was consumed.
 */
#include "Disasm.h"

#include <capstone/capstone.h>
#include <fmt/format.h>

namespace kvex::test
{
	namespace
	{
		std::string SizeName(std::uint32_t size)
		{
			switch (size)
			{
				case 1: return "byte";
				case 2: return "word";
				case 4: return "dword";
				case 8: return "qword";
				case 10: return "tbyte";
				case 16: return "xmmword";
				case 32: return "ymmword";
				default: return fmt::format("size{}", size);
			}
		}

		std::uint64_t Truncated(std::int64_t value, std::uint32_t size)
		{
			const std::uint64_t bits = static_cast<std::uint64_t>(value);
			// Keeps only the operand's own bytes, so -1 prints as 0xff at size 1 and as 0xffffffff
			// at size 4. Size 8 must skip the mask, because shifting a 64-bit value by 64 is
			// undefined.
			return size >= 8 ? bits : bits & ((std::uint64_t{1} << (size * 8)) - 1);
		}

		std::string CanonicalOperand(csh handle, const cs_insn& insn, const cs_x86_op& op, const DisasmOptions& options)
		{
			switch (op.type)
			{
				case X86_OP_REG:
					return cs_reg_name(handle, op.reg);
				case X86_OP_IMM:
					return FormatImmediate(op.imm, op.size);
				case X86_OP_MEM:
				{
					// A RIP-relative displacement counts from the end of the instruction: 7 bytes
					// at 0x1000 with displacement 0x10 refer to 0x1017.
					if (op.mem.base == X86_REG_RIP && op.mem.index == X86_REG_INVALID)
						return FormatAbsoluteOperand(op.size, insn.address + insn.size + static_cast<std::uint64_t>(op.mem.disp));
					// When the caller gives the value of rbx, an rbx-based operand prints as the
					// address it reaches, in the same form as the RIP-relative and absolute ones.
					// A negative displacement works through unsigned wrap-around.
					if (op.mem.base == X86_REG_RBX && op.mem.index == X86_REG_INVALID && options.rbx)
						return FormatAbsoluteOperand(op.size, *options.rbx + static_cast<std::uint64_t>(op.mem.disp));
					if (op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID)
						return FormatAbsoluteOperand(op.size, static_cast<std::uint64_t>(op.mem.disp));
					const std::string base = op.mem.base == X86_REG_INVALID ? "" : cs_reg_name(handle, op.mem.base);
					const std::string index = op.mem.index == X86_REG_INVALID ? "" : cs_reg_name(handle, op.mem.index);
					return FormatMemoryOperand(op.size, base, index, static_cast<std::uint32_t>(op.mem.scale), op.mem.disp);
				}
				default:
					return "?";
			}
		}
	} // namespace

	std::string DecodedInstruction::text() const
	{
		return canonical.empty() ? mnemonic : mnemonic + " " + canonical;
	}

	Disassembler::Disassembler()
	{
		csh handle = 0;
		// The handle is stored only after a successful open; decode and the destructor take 0 to
		// mean that there is none.
		if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK)
		{
			ADD_FAILURE() << "capstone could not be opened for x86-64";
			return;
		}
		// Without the detail option capstone fills in no operand records, and decode reads them
		// for every instruction.
		cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
		m_handle = handle;
	}

	Disassembler::~Disassembler()
	{
		if (m_handle != 0)
		{
			csh handle = m_handle;
			cs_close(&handle);
		}
	}

	std::vector<DecodedInstruction> Disassembler::decode(const void* code, std::size_t size, const DisasmOptions& options) const
	{
		std::vector<DecodedInstruction> result;
		if (m_handle == 0 || size == 0)
			return result;
		cs_insn* insns = nullptr;
		// The code's real address is used, so that RIP-relative operands resolve to the addresses
		// they reach when the code runs in place.
		const std::uint64_t address = reinterpret_cast<std::uintptr_t>(code);
		// A count of 0 asks for as many instructions as can be decoded. Capstone stops at the
		// first invalid one, so the result may cover fewer than size bytes.
		const std::size_t count = cs_disasm(m_handle, static_cast<const std::uint8_t*>(code), size, address, 0, &insns);
		for (std::size_t i = 0; i < count; i++)
		{
			const cs_insn& insn = insns[i];
			DecodedInstruction decoded;
			decoded.address = insn.address;
			decoded.bytes.assign(insn.bytes, insn.bytes + insn.size);
			decoded.mnemonic = insn.mnemonic;
			decoded.operands = insn.op_str;
			const cs_x86& x86 = insn.detail->x86;
			for (std::uint8_t o = 0; o < x86.op_count; o++)
			{
				if (o != 0)
					decoded.canonical += ", ";
				decoded.canonical += CanonicalOperand(m_handle, insn, x86.operands[o], options);
			}
			result.push_back(std::move(decoded));
		}
		// Everything needed has been copied into the result by now, so capstone's array can go.
		cs_free(insns, count);
		return result;
	}

	std::string HexBytes(const void* data, std::size_t size)
	{
		std::string text;
		const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
		for (std::size_t i = 0; i < size; i++)
			text += fmt::format("{}{:02X}", i == 0 ? "" : " ", bytes[i]);
		return text;
	}

	std::string Listing(const std::vector<DecodedInstruction>& instructions)
	{
		std::string text;
		for (const DecodedInstruction& insn : instructions)
		{
			text += fmt::format("  {:x}: {:<30} {} {}   [{}]\n", insn.address, HexBytes(insn.bytes.data(), insn.bytes.size()),
				insn.mnemonic, insn.operands, insn.text());
		}
		return text;
	}

	// Joins the terms that are present: size 4, rax, rcx, scale 4 and displacement -8 give "dword
	// ptr [rax + rcx*4 - 0x8]". A zero displacement is dropped unless it is the only term.
	std::string FormatMemoryOperand(std::uint32_t size, const std::string& base, const std::string& index, std::uint32_t scale,
		std::int64_t displacement)
	{
		std::string terms = base;
		if (!index.empty())
			terms += fmt::format("{}{}*{}", terms.empty() ? "" : " + ", index, scale);
		if (displacement != 0 || terms.empty())
		{
			// A lone displacement is an address and prints unsigned. A negative one after a
			// register prints its magnitude, negated as unsigned because the lowest 64-bit value
			// has no positive signed counterpart.
			if (terms.empty())
				terms = fmt::format("0x{:x}", static_cast<std::uint64_t>(displacement));
			else if (displacement < 0)
				terms += fmt::format(" - 0x{:x}", -static_cast<std::uint64_t>(displacement));
			else
				terms += fmt::format(" + 0x{:x}", displacement);
		}
		return fmt::format("{} ptr [{}]", SizeName(size), terms);
	}

	std::string FormatAbsoluteOperand(std::uint32_t size, std::uint64_t address)
	{
		return fmt::format("{} ptr [0x{:x}]", SizeName(size), address);
	}

	std::string FormatImmediate(std::int64_t value, std::uint32_t size)
	{
		return fmt::format("0x{:x}", Truncated(value, size));
	}

	namespace
	{
		std::size_t ByteCount(const void* begin, const void* end)
		{
			return static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - static_cast<const std::uint8_t*>(begin));
		}

		// Decoding runs without gaps from the start, so this sum equals the size of the range
		// exactly when decoding reached its end.
		std::size_t DecodedBytes(const std::vector<DecodedInstruction>& decoded)
		{
			std::size_t bytes = 0;
			for (const DecodedInstruction& insn : decoded)
				bytes += insn.bytes.size();
			return bytes;
		}

		// The emitted bytes, how many of them decode, and capstone's listing.
		std::string EmittedAndDecoded(const void* begin, std::size_t size, const std::vector<DecodedInstruction>& decoded)
		{
			std::string message = fmt::format("emitted {} bytes: {}\n", size, HexBytes(begin, size));
			if (DecodedBytes(decoded) != size)
				message += fmt::format("only {} of them decode\n", DecodedBytes(decoded));
			return message + "decoded:\n" + Listing(decoded);
		}
	} // namespace

	::testing::AssertionResult DecodesTo(const void* begin, const void* end, const std::vector<std::string>& expected,
		const DisasmOptions& options)
	{
		const std::size_t size = ByteCount(begin, end);
		// The temporary disassembler closes after this statement; the decoded instructions own
		// their text and bytes and remain valid.
		const std::vector<DecodedInstruction> decoded = Disassembler().decode(begin, size, options);
		std::vector<std::string> actual;
		for (const DecodedInstruction& insn : decoded)
			actual.push_back(insn.text());
		// Matching text is not enough: undecodable bytes after the last expected instruction would
		// leave the lists equal, and only the byte count shows them.
		if (DecodedBytes(decoded) == size && actual == expected)
			return ::testing::AssertionSuccess();

		std::string message = "expected:\n";
		for (const std::string& line : expected)
			message += "  " + line + "\n";
		return ::testing::AssertionFailure() << message << EmittedAndDecoded(begin, size, decoded);
	}

	::testing::AssertionResult DecodesCompletely(const void* begin, const void* end)
	{
		const std::size_t size = ByteCount(begin, end);
		const std::vector<DecodedInstruction> decoded = Disassembler().decode(begin, size);
		// An empty range succeeds, since nothing decoded equals nothing emitted.
		if (DecodedBytes(decoded) == size)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << EmittedAndDecoded(begin, size, decoded);
	}
} // namespace kvex::test
