/*
 * Runs the "extended" patch lines against EE memory, one line per call. A line is a pair of 32-bit
 * words, the command's address and data, and the top four bits of the address word pick the
 * operation. A code that needs more lines leaves its arguments and a pending marker in the
 * ExtendedCodeState, and the next call hands its line to Continue instead of the dispatch. A
 * failed condition leaves a skip count there in the same way. So the lines of a group have to
 * arrive in order, with one state kept between them.
 */
#include "core/VMManager/Patch.h"

#include "core/Memory/MemoryInterface.h"
#include "core/Memory/RamSize.h"

namespace
{
	constexpr std::uint32_t kAddressMask = 0x0FFFFFFF;
	// The two low bits are left out as well, so a stored pointer of 0 to 3 counts as null.
	constexpr std::uint32_t kPointerMask = 0x0FFFFFFC;

	constexpr std::int32_t kPendingAdd32 = 0x3040;
	constexpr std::int32_t kPendingSub32 = 0x3050;
	constexpr std::int32_t kPendingMultiWrite = 0x4000;
	constexpr std::int32_t kPendingCopy = 0x5000;
	constexpr std::int32_t kPendingPointer = 0x6000;
	constexpr std::int32_t kPendingPointerMore = 0x6001;

	// One level of a pointer chain: the pointer at `at`, plus the offset.
	void FollowPointer(MemoryInterface& ee, Patch::ExtendedCodeState& state, std::uint32_t at, std::uint32_t offset)
	{
		// After a null pointer nothing more is read, but the count still falls, so the remaining
		// offset lines are used up as offsets and not run as codes.
		if (!state.null_pointer)
		{
			const std::uint32_t pointer = ee.Read32(at);
			if ((pointer & kPointerMask) == 0)
				state.null_pointer = true;
			state.address = pointer + offset;
		}
		state.count--;
	}

	void FinishPointerLine(MemoryInterface& ee, Patch::ExtendedCodeState& state)
	{
		if (state.count > 0)
		{
			state.pending = kPendingPointerMore;
			return;
		}
		state.pending = 0;
		if (!state.null_pointer)
			Patch::WritePointerValue(ee, state);
	}

	bool ConditionHolds(std::uint32_t test, std::uint32_t m, std::uint32_t v)
	{
		// Both sides are unsigned. Tests 6 and 7 ask whether both sides are zero; the default is
		// test 7, because Conditional turns away higher numbers.
		switch (test)
		{
			case 0: return m == v;
			case 1: return m != v;
			case 2: return m < v;
			case 3: return m > v;
			case 4: return (m & v) == 0;
			case 5: return (m & v) != 0;
			case 6: return (m | v) == 0;
			default: return (m | v) != 0;
		}
	}

	void Conditional(MemoryInterface& ee, Patch::ExtendedCodeState& state, std::uint32_t address, std::uint32_t parameters)
	{
		const std::uint32_t lines = parameters >> 24;
		const std::uint32_t test = (parameters >> 20) & 0xF;
		const std::uint32_t size = (parameters >> 16) & 0xF;
		const std::uint32_t value = parameters & 0xFFFF;
		// An unknown test or size leaves skip at 0, so the lines below run as if the condition
		// held.
		if (test >= 8 || size > 1)
			return;
		const bool holds = size == 0 ? ConditionHolds(test, ee.Read16(address), value) :
									   ConditionHolds(test, ee.Read8(address), value & 0xFF);
		if (!holds)
			state.skip = lines != 0 ? static_cast<std::int32_t>(lines) : 1;
	}

	void Increment(MemoryInterface& ee, Patch::ExtendedCodeState& state, std::uint32_t a, std::uint32_t d)
	{
		// The data word is the target address and the low bits of the address word are the amount.
		// A 32-bit amount doesn't fit there, so those two codes only note the target and take the
		// amount from the next line.
		switch (a >> 16)
		{
			case 0x3000:
				ee.Write8(d, static_cast<std::uint8_t>(ee.Read8(d) + (a & 0xFF)));
				break;
			case 0x3010:
				ee.Write8(d, static_cast<std::uint8_t>(ee.Read8(d) - (a & 0xFF)));
				break;
			case 0x3020:
				ee.Write16(d, static_cast<std::uint16_t>(ee.Read16(d) + (a & 0xFFFF)));
				break;
			case 0x3030:
				ee.Write16(d, static_cast<std::uint16_t>(ee.Read16(d) - (a & 0xFFFF)));
				break;
			case 0x3040:
				state.address = d;
				state.pending = kPendingAdd32;
				break;
			case 0x3050:
				state.address = d;
				state.pending = kPendingSub32;
				break;
			default:
				break;
		}
	}

	void BitOperation(MemoryInterface& ee, std::uint32_t address, std::uint32_t d)
	{
		// Even numbers work on 8 bits, odd ones on 16. With d = 0x0020000F operation 2 keeps the
		// low four bits of the byte.
		switch ((d >> 20) & 0xF)
		{
			case 0:
				ee.Write8(address, static_cast<std::uint8_t>(ee.Read8(address) | (d & 0xFF)));
				break;
			case 1:
				ee.Write16(address, static_cast<std::uint16_t>(ee.Read16(address) | (d & 0xFFFF)));
				break;
			case 2:
				ee.Write8(address, static_cast<std::uint8_t>(ee.Read8(address) & (d & 0xFF)));
				break;
			case 3:
				ee.Write16(address, static_cast<std::uint16_t>(ee.Read16(address) & (d & 0xFFFF)));
				break;
			case 4:
				ee.Write8(address, static_cast<std::uint8_t>(ee.Read8(address) ^ (d & 0xFF)));
				break;
			case 5:
				ee.Write16(address, static_cast<std::uint16_t>(ee.Read16(address) ^ (d & 0xFFFF)));
				break;
			default:
				break;
		}
	}

	void Continue(MemoryInterface& ee, Patch::ExtendedCodeState& state, std::uint32_t a, std::uint32_t d)
	{
		switch (state.pending)
		{
			case kPendingAdd32:
				ee.Write32(state.address, ee.Read32(state.address) + a);
				state.pending = 0;
				break;
			case kPendingSub32:
				ee.Write32(state.address, ee.Read32(state.address) - a);
				state.pending = 0;
				break;
			case kPendingMultiWrite:
				for (std::uint32_t i = 0; i < state.count; i++)
					ee.WriteIfDifferent32(state.address + i * state.value, a + i * d);
				state.pending = 0;
				break;
			case kPendingCopy:
				// Here state.address is the source and this line's address word the destination.
				for (std::uint32_t i = 0; i < state.count; i++)
					ee.WriteIfDifferent8((a + i) & kAddressMask, ee.Read8(state.address + i));
				state.pending = 0;
				break;
			case kPendingPointer:
				state.null_pointer = false;
				// For example, 00020002 00000010 asks for a 32-bit write through two pointers, the
				// first with offset 0x10. A count of 0 is taken as 1.
				state.count = (a & 0xFFFF) != 0 ? (a & 0xFFFF) : 1;
				state.width = (a >> 16) & 0xF;
				FollowPointer(ee, state, state.address, d);
				FinishPointerLine(ee, state);
				break;
			case kPendingPointerMore:
				FollowPointer(ee, state, state.address & kAddressMask, a);
				// These lines carry two offsets each. When the first one ends the chain the second
				// is ignored; following it would wrap the unsigned count, and the chain would
				// never finish.
				if (state.count > 0)
					FollowPointer(ee, state, state.address, d);
				FinishPointerLine(ee, state);
				break;
			default:
				state.pending = 0;
				break;
		}
	}
} // namespace

void Patch::StepExtendedCode(const PatchCommand& command, MemoryInterface& ee, ExtendedCodeState& state)
{
	// Skipping counts lines, not codes: a two-line code under a condition needs a count of 2, or
	// its second line runs as a code of its own.
	if (state.skip > 0)
	{
		state.skip--;
		return;
	}
	const std::uint32_t a = command.address;
	const std::uint32_t d = static_cast<std::uint32_t>(command.data);
	if (state.pending != 0)
	{
		Continue(ee, state, a, d);
		return;
	}

	switch (a >> 28)
	{
		case 0x0:
			ee.WriteIfDifferent8(a, static_cast<std::uint8_t>(d));
			break;
		case 0x1:
			ee.WriteIfDifferent16(a & kAddressMask, static_cast<std::uint16_t>(d));
			break;
		case 0x2:
			ee.WriteIfDifferent32(a & kAddressMask, d);
			break;
		case 0x3:
			Increment(ee, state, a, d);
			break;
		case 0x4:
			state.address = a & kAddressMask;
			state.count = d >> 16;
			state.value = (d & 0xFFFF) * 4;
			state.pending = kPendingMultiWrite;
			break;
		case 0x5:
			// A copy never runs past the end of EE RAM: a count of up to 4 GiB would otherwise be
			// walked at every vertical sync.
			state.address = a & kAddressMask;
			state.count = std::min(d, EERamSize());
			state.pending = kPendingCopy;
			break;
		case 0x6:
			state.address = a & kAddressMask;
			state.value = d;
			state.count = 0;
			state.pending = kPendingPointer;
			break;
		case 0x7:
			BitOperation(ee, a & kAddressMask, d);
			break;
		case 0xD:
			Conditional(ee, state, a & kAddressMask, d);
			break;
		case 0xE:
		{
			// Rearranges the words into the layout of code 0xD: E0031234 10100000 becomes
			// 0x03101234 with address 0x00100000.
			const std::uint32_t parameters = (((a >> 16) & 0xFF) << 24) | (((d >> 28) & 0xF) << 20) |
											 (((a >> 24) & 0xF) << 16) | (a & 0xFFFF);
			Conditional(ee, state, d & kAddressMask, parameters);
			break;
		}
		default:
			break;
	}
}

void Patch::WritePointerValue(MemoryInterface& ee, const ExtendedCodeState& state)
{
	switch (state.width)
	{
		case 0:
			ee.WriteIfDifferent8(state.address, static_cast<std::uint8_t>(state.value));
			break;
		case 1:
			ee.WriteIfDifferent16(state.address, static_cast<std::uint16_t>(state.value));
			break;
		case 2:
			ee.WriteIfDifferent32(state.address, state.value);
			break;
		default:
			break;
	}
}
