#include "core/Debugger/Analysis/MIPSAnalyst.h"

#include "common/Logging.h"
#include "core/Debugger/Analysis/MipsCodeWords.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/Memory/MemoryInterface.h"

#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace
{
	constexpr const char* SCANNER_SOURCE = "Function Scanner";
	// How far ahead of a forward jump the jump back is looked for, and how far past the known
	// part of the function a forward jump may land at all.
	constexpr std::uint32_t JUMPBACK_WINDOW = 0x1000;
	constexpr std::uint32_t JUMPBACK_REACH = 0x20000;
	constexpr std::uint32_t JUMPBACK_TOP = 0xFFFFF000;
	// "b ." and the other unconditional branches: beq zero, zero, offset.
	constexpr std::uint32_t UNCONDITIONAL_BRANCH_MASK = 0xFFFF0000;
	constexpr std::uint32_t UNCONDITIONAL_BRANCH = 0x10000000;
	// Functions are padded with zero words up to this alignment.
	constexpr std::uint32_t FUNCTION_ALIGNMENT = 16;
	// Past this address a step of the scan would wrap around.
	constexpr std::uint32_t SCAN_TOP = 0xFFFFFFF0;
	// A long stretch without a function end still looks at the interrupt this often (in words).
	constexpr std::uint32_t INTERRUPT_CHECK_WORDS = 0x1000;

	bool InterruptRequested(const std::uint8_t* interrupt)
	{
		return interrupt && (__atomic_load_n(interrupt, __ATOMIC_RELAXED) & ccc::INTERRUPT_REQUESTED) != 0;
	}

	struct ScannedFunction
	{
		std::uint32_t start;
		// The function's delay slot.
		std::uint32_t end;
		bool no_return;
	};

	// A known function that starts exactly at the address and has a place and a size.
	const ccc::Function* KnownFunctionAt(const ccc::SymbolDatabase& database, std::uint32_t address)
	{
		const ccc::Function* function = database.functions.find_by_handle(database.functions.handle_at_start_address(address));
		if (!function || function->address() == ccc::NO_ADDRESS || function->size() == 0)
			return nullptr;
		return function;
	}

	// A target the word at the address certainly goes to: a GPR branch whose outcome its
	// registers fix (taken: its target; never taken: the word after the delay slot), or j.
	std::optional<std::uint32_t> SureTarget(MemoryInterface& memory, std::uint32_t address)
	{
		const std::uint32_t word = memory.Read32(address);
		const R5900Opcode& op = R5900FindOpcode(word);
		if ((op.flags & (OpBranch | BranchKindMask)) == (OpBranch | BranchGpr))
		{
			const std::uint32_t rs = MipsWord::Rs(word);
			const std::uint32_t rt = MipsWord::Rt(word);
			const std::uint32_t taken = MipsWord::BranchTarget(address, word);
			const std::uint32_t not_taken = address + 8;
			switch (op.flags & BranchConditionMask)
			{
				case BranchEqual: return rs == rt ? std::optional(taken) : std::nullopt;
				case BranchNotEqual: return rs == rt ? std::optional(not_taken) : std::nullopt;
				case BranchLessOrEqualZero:
				case BranchGreaterOrEqualZero: return rs == 0 ? std::optional(taken) : std::nullopt;
				case BranchGreaterThanZero:
				case BranchLessThanZero: return rs == 0 ? std::optional(not_taken) : std::nullopt;
				default: return std::nullopt;
			}
		}
		if (MipsWord::IsImmediateJump(word, op))
			return MipsWord::JumpTarget(address, word);
		return std::nullopt;
	}

	std::vector<ScannedFunction> ScanRange(const ccc::SymbolDatabase& database, MemoryInterface& memory,
		std::uint32_t start, std::uint32_t end, const std::uint8_t* interrupt)
	{
		std::vector<ScannedFunction> functions;
		std::uint32_t current_start = start;
		std::uint32_t furthest = 0;
		bool looking = false;
		bool no_return = false;
		std::uint32_t a = start;
		std::uint32_t words = 0;
		while (a < end)
		{
			if (++words % INTERRUPT_CHECK_WORDS == 0 && InterruptRequested(interrupt))
				return functions;

			while (const ccc::Function* known = KnownFunctionAt(database, a))
			{
				const std::uint32_t after = known->address() + known->size();
				// A known function that wraps around the address space covers the rest.
				a = after > a ? after : end;
				current_start = a;
				furthest = 0;
				looking = false;
				if (a >= end)
					break;
			}
			if (a >= end)
				break;

			const std::uint32_t word = memory.Read32(a);
			const R5900Opcode& op = R5900FindOpcode(word);
			bool ends_here = false;
			// A tail jump, or the return: the function ends unless a branch reaches past it.
			const auto end_unless_branched_past = [&] {
				if (a < furthest)
				{
					a += 4;
					looking = true;
				}
				else
				{
					ends_here = true;
				}
			};

			if (MipsWord::IsConditionalBranch(op))
			{
				const std::uint32_t target = MipsWord::BranchTarget(a, word);
				furthest = std::max(furthest, target);
				// A branch back to itself or before, with nothing pending: the end of a function
				// that never returns. The branch to itself counts too, though its target is its
				// own address.
				if ((word & UNCONDITIONAL_BRANCH_MASK) == UNCONDITIONAL_BRANCH && target <= a && furthest <= a)
				{
					ends_here = true;
					no_return = true;
				}
			}

			if (MipsWord::IsImmediateJump(word, op))
			{
				const std::uint32_t target = MipsWord::JumpTarget(a, word);
				if (target < current_start)
				{
					end_unless_branched_past();
				}
				else if (a < target && furthest < target)
				{
					const std::uint32_t known_end = furthest != 0 ? furthest : a;
					const std::optional<std::uint32_t> back = MIPSAnalyst::ScanAheadForJumpback(memory, target, current_start, known_end);
					if (!back || *back <= known_end || *back <= a)
						end_unless_branched_past();
					else
						furthest = *back;
				}
			}

			if (word == MipsWord::RETURN_JUMP)
				end_unless_branched_past();

			if (!ends_here && looking && a >= furthest)
			{
				if (const std::optional<std::uint32_t> sure = SureTarget(memory, a))
				{
					if (*sure < a)
					{
						ends_here = true;
					}
					else
					{
						const std::optional<std::uint32_t> back =
							MIPSAnalyst::ScanAheadForJumpback(memory, *sure, current_start, furthest != 0 ? furthest : a);
						if (back && *back > a)
							furthest = *back;
					}
				}
			}

			if (a >= SCAN_TOP)
				break;

			const bool known_after = KnownFunctionAt(database, a + 8) != nullptr;
			if (!ends_here && !known_after)
			{
				a += 4;
				continue;
			}

			if (!known_after)
			{
				while ((a + 8) % FUNCTION_ALIGNMENT != 0 && memory.Read32(a + 8) == 0)
					a += 4;
			}
			functions.push_back({current_start, a + 4, no_return});
			a += 8;
			current_start = a;
			furthest = 0;
			looking = false;
			no_return = false;
			if (InterruptRequested(interrupt))
				return functions;
		}
		functions.push_back({current_start, a + 4, no_return});
		return functions;
	}

	// The first label at the address that is not one of the compiler's markers.
	const ccc::Label* NamingLabel(const ccc::SymbolDatabase& database, std::uint32_t address)
	{
		for (const auto handle : database.labels.address_lower_bound(address))
		{
			const ccc::Label* label = database.labels.find_by_handle(handle);
			if (label && !label->compiler_marker)
				return label;
		}
		return nullptr;
	}
} // namespace

std::optional<std::uint32_t> MIPSAnalyst::ScanAheadForJumpback(MemoryInterface& memory, std::uint32_t from,
	std::uint32_t known_start, std::uint32_t known_end)
{
	if (static_cast<std::uint64_t>(from) > static_cast<std::uint64_t>(known_end) + JUMPBACK_REACH || from >= JUMPBACK_TOP)
		return std::nullopt;

	std::optional<std::uint32_t> result;
	std::optional<std::uint32_t> closest_jumpback;
	std::uint32_t closest_target = 0xFFFFFFFF;
	for (std::uint32_t address = from; address < from + JUMPBACK_WINDOW; address += 4)
	{
		const std::uint32_t word = memory.Read32(address);
		if (const std::optional<std::uint32_t> target = MipsWord::Target(address, word))
		{
			if (*target >= known_start && *target <= known_end)
			{
				result = address;
			}
			else if (*target > known_end && *target < from && *target < closest_target)
			{
				closest_target = *target;
				closest_jumpback = address;
			}
		}
		if (word == MipsWord::RETURN_JUMP)
			break;
	}

	// A jump back into the code between the function and `from`, which itself jumps back into
	// the function, counts too.
	if (closest_jumpback && !result)
	{
		for (std::uint32_t address = closest_target; address < from; address += 4)
		{
			const std::optional<std::uint32_t> target = MipsWord::Target(address, memory.Read32(address));
			if (target && *target >= known_start && *target <= known_end)
			{
				result = closest_jumpback;
				break;
			}
		}
	}
	return result;
}

void MIPSAnalyst::FindFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory, std::uint32_t start,
	std::uint32_t end, bool generate_hashes, const std::uint8_t* interrupt)
{
	const std::vector<ScannedFunction> functions = ScanRange(database, memory, start, end, interrupt);

	ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name(SCANNER_SOURCE);
	if (!source.success())
	{
		Logging::InfoErrorPrintf("MIPSAnalyst: %s", source.error().message.c_str());
		return;
	}

	for (const ScannedFunction& scanned : functions)
	{
		ccc::Function* function = database.functions.find_by_handle(database.functions.handle_at_start_address(scanned.start));
		bool created = false;
		if (!function)
		{
			const ccc::Label* label = NamingLabel(database, scanned.start);
			std::string name = label ? label->name() : fmt::format("z_un_{:08x}", scanned.start);
			ccc::Outcome<ccc::Function*> made = database.functions.add(std::move(name), scanned.start, *source, nullptr);
			if (!made.success())
			{
				Logging::InfoErrorPrintf("MIPSAnalyst: %s", made.error().message.c_str());
				return;
			}
			function = *made;
			created = true;
		}

		if (function->size() == 0)
			function->set_size(scanned.end - scanned.start + 4);
		if (created && generate_hashes)
		{
			if (const std::optional<std::uint32_t> hash = HashFunctionCode(*function, memory))
				function->set_hash_value(*hash);
		}
		function->never_returns = scanned.no_return;
	}
}
