// Exact bytes of jumps, patches, indirect branches, argument placement and the frame.
#include "EmitterTestSupport.h"

#include <fmt/format.h>

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	// The frame the recompilers use, with its bytes and capstone's reading of them.
	struct FrameBytes
	{
		// The whole prologue as one run of bytes, which the test compares in a single step.
		std::vector<std::uint8_t> bytes;
		// One entry per instruction, in the same order as the bytes. The two lists are built side
		// by side, so an instruction added to one must be added to the other.
		std::vector<std::string> text;
	};

	FrameBytes RecompilerPrologue()
	{
		FrameBytes frame;
		// Eight pushes, then an 8-byte pad written as ADD rsp, -8 (F8 is -8 as a signed byte),
		// then 0xA0 = 160 bytes, which is ten xmm registers of 16 bytes each.
		frame.bytes = {0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x57, 0x56, 0x48, 0x83, 0xC4, 0xF8, 0x48, 0x81, 0xEC, 0xA0, 0x00,
			0x00, 0x00};
		frame.text = {"push rbp", "push rbx", "push r12", "push r13", "push r14", "push r15", "push rdi", "push rsi", "add rsp, 0xfffffffffffffff8",
			"sub rsp, 0xa0"};
		// Saves xmm6 to xmm15, the xmm registers the Windows x64 convention makes callee-saved,
		// each at [rsp + 16 * i].
		for (int i = 0; i < 10; i++)
		{
			// ModRM holds only the low three bits of the register number; from xmm8 on (i >= 2)
			// the fourth bit goes into the 0x44 REX prefix. For i = 2, 6 + 2 = 8 gives reg 0 with
			// the prefix: 44 0F 29 44 24 20.
			const std::uint8_t reg = static_cast<std::uint8_t>((6 + i) & 7);
			if (i >= 2)
				frame.bytes.push_back(0x44);
			frame.bytes.push_back(0x0F);
			frame.bytes.push_back(0x29);
			// The three address forms of [rsp + n]: no displacement for 0, a signed byte up to 16
			// * 7 = 112, and a dword from 16 * 8 = 128, which a signed byte can't hold. The 0x24
			// is the SIB byte that an rsp base requires.
			if (i == 0)
				frame.bytes.insert(frame.bytes.end(), {static_cast<std::uint8_t>(0x04 | reg << 3), 0x24});
			else if (i < 8)
				frame.bytes.insert(frame.bytes.end(), {static_cast<std::uint8_t>(0x44 | reg << 3), 0x24, static_cast<std::uint8_t>(16 * i)});
			else
				frame.bytes.insert(frame.bytes.end(), {static_cast<std::uint8_t>(0x84 | reg << 3), 0x24, static_cast<std::uint8_t>(16 * i), 0, 0, 0});
			frame.text.push_back(i == 0 ? "movaps xmmword ptr [rsp], xmm6" : fmt::format("movaps xmmword ptr [rsp + {}], xmm{}", Hex(16 * i), 6 + i));
		}
		// The 32 bytes of shadow space that the Windows x64 convention has a caller reserve for
		// its callees, taken last so that it lies at the bottom of the frame.
		frame.bytes.insert(frame.bytes.end(), {0x48, 0x83, 0xEC, 0x20});
		frame.text.push_back("sub rsp, 0x20");
		return frame;
	}
} // namespace

TEST(EmitterJumpBytes, JumpsToKnownTargets)
{
	JitTestBuffer buffer;
	struct Case
	{
		const char* name;
		std::int64_t target; // from the output pointer
		Condition condition;
		bool slide;
		std::vector<std::uint8_t> bytes;
	};
	// Displacements count from the end of the instruction: 2 bytes for rel8, 5 for JMP rel32, 6
	// for a conditional rel32. So -100 gives -102 (9A), and -127 would need -129 as rel8, hence
	// rel32 with -132. A slid jump keeps the displacement of the long form in the short one: 10 -
	// 5 = 5, which lands at 2 + 5 = 7, as many bytes early as the short form saves.
	const Case cases[] = {
		{"a conditional jump 100 bytes back is rel8", -100, Condition::NE, false, {0x75, 0x9A}},
		{"a conditional jump 200 bytes back is rel32", -200, Condition::NE, false, Concat({{0x0F, 0x85}, Le32(-206)})},
		{"an unconditional jump 200 bytes back is rel32", -200, Condition::Always, false, Concat({{0xE9}, Le32(-205)})},
		{"a jump 126 bytes back is rel8 (-128 from its end)", -126, Condition::Always, false, {0xEB, 0x80}},
		{"a jump 127 bytes back is rel32", -127, Condition::Always, false, Concat({{0xE9}, Le32(-132)})},
		{"a jump 129 bytes ahead is rel8 (127 from its end)", 129, Condition::Always, false, {0xEB, 0x7F}},
		{"a jump 130 bytes ahead is rel32", 130, Condition::Always, false, Concat({{0xE9}, Le32(125)})},
		{"a slid jump 10 bytes ahead", 10, Condition::Always, true, {0xEB, 0x05}},
		{"a slid conditional jump 10 bytes ahead", 10, Condition::L, true, {0x7C, 0x04}},
		{"a slid jump out of rel8 reach is unchanged", 1000, Condition::G, true, Concat({{0x0F, 0x8F}, Le32(994)})},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		buffer.reset();
		// Starts well inside the buffer so that the targets up to 200 bytes back still lie within
		// it.
		SetOutputPointer(buffer.begin() + 1024);
		std::uint8_t* const at = GetOutputPointer();
		EmitJumpToAddress(c.condition, at + c.target, c.slide);
		EXPECT_EQ(HexBytes(at, static_cast<std::size_t>(GetOutputPointer() - at)), HexBytes(c.bytes.data(), c.bytes.size()));
		// EmitJumpToCodePointer has no slide argument, so only the unslid rows can be compared
		// with it. It writes over the first jump from the same address, because the same target
		// must give the same bytes.
		if (!c.slide)
		{
			SetOutputPointer(at);
			EmitJumpToCodePointer(c.condition, at + c.target);
			EXPECT_EQ(HexBytes(at, static_cast<std::size_t>(GetOutputPointer() - at)), HexBytes(c.bytes.data(), c.bytes.size()));
			// The unslid rows use Always and NE. A new unslid row with a condition other than
			// these or G needs its own mnemonic here.
			const std::string mnemonic = c.condition == Condition::Always ? "jmp" : (c.condition == Condition::NE ? "jne" : "jg");
			EXPECT_TRUE(DecodesTo(at, GetOutputPointer(), {mnemonic + " " + Hex(AddressOf(at + c.target))}));
		}
	}
}

TEST(EmitterJumpBytes, ForwardJumpsAndPatches)
{
	JitTestBuffer buffer;
	std::uint8_t* const start = buffer.begin();

	// A ForwardJump leaves its displacement unwritten until the target is set.
	const ForwardJump jump(1, Condition::G);
	EXPECT_EQ(HexBytes(start, 2), "7F CC");
	// 127 is the largest displacement a signed byte holds. The jump is 2 bytes long, so its target
	// is start + 129.
	AdvanceOutputPointer(127);
	EXPECT_EQ(jump.SetTarget(1), 127);
	EXPECT_EQ(HexBytes(start, 2), "7F 7F");
	EXPECT_TRUE(DecodesTo(start, start + 2, {"jg " + Hex(AddressOf(start + 129))}));

	const ForwardJump far(4, Condition::Always);
	// The output pointer is already past the jump, so its start is found by stepping back over its
	// length: 5 bytes for E9 and a dword, and 6 below for the two-byte conditional opcode.
	std::uint8_t* const farAt = GetOutputPointer() - 5;
	EXPECT_EQ(HexBytes(farAt, 5), "E9 CC CC CC CC");
	AdvanceOutputPointer(300);
	EXPECT_EQ(far.SetTarget(4), 300);
	EXPECT_TRUE(DecodesTo(farAt, farAt + 5, {"jmp " + Hex(AddressOf(farAt + 305))}));

	const ForwardJump conditional(4, Condition::BE);
	std::uint8_t* const conditionalAt = GetOutputPointer() - 6;
	// A target right behind the jump has displacement 0, and the four zero bytes must still be
	// written over the CC filler.
	EXPECT_EQ(conditional.SetTarget(4), 0);
	EXPECT_EQ(HexBytes(conditionalAt, 6), "0F 86 00 00 00 00");

	// Fixed forms hand back their displacement field.
	buffer.reset();
	struct FixedRel8
	{
		// Returns the address of the displacement field, not of the instruction; the patch
		// functions below take such a pointer.
		std::uint8_t* (*emit)(std::int8_t);
		std::uint8_t opcode;
	};
	const FixedRel8 rel8Forms[] = {{EmitJmpRel8, 0xEB}, {EmitJzRel8, 0x74}, {EmitJnzRel8, 0x75}, {EmitJnsRel8, 0x79}, {EmitJgRel8, 0x7F},
		{EmitJgeRel8, 0x7D}, {EmitJlRel8, 0x7C}, {EmitJleRel8, 0x7E}, {EmitJaeRel8, 0x73}, {EmitJbRel8, 0x72}, {EmitJbeRel8, 0x76},
		{EmitJneRel8, 0x75}};
	for (const FixedRel8& form : rel8Forms)
	{
		std::uint8_t* const at = GetOutputPointer();
		// -3 is FD as a signed byte. The forms are written one after another, so each pass takes
		// its own start address first.
		std::uint8_t* const field = form.emit(-3);
		EXPECT_EQ(field, at + 1);
		EXPECT_EQ(at[0], form.opcode);
		EXPECT_EQ(at[1], 0xFD);
	}
	struct FixedRel32
	{
		std::uint8_t* (*emit)(std::int32_t);
		std::vector<std::uint8_t> opcode;
	};
	const FixedRel32 rel32Forms[] = {{EmitJmpRel32, {0xE9}}, {EmitJzRel32, {0x0F, 0x84}}, {EmitJnzRel32, {0x0F, 0x85}}, {EmitJgRel32, {0x0F, 0x8F}},
		{EmitJgeRel32, {0x0F, 0x8D}}, {EmitJlRel32, {0x0F, 0x8C}}, {EmitJleRel32, {0x0F, 0x8E}}};
	for (const FixedRel32& form : rel32Forms)
	{
		std::uint8_t* const at = GetOutputPointer();
		// Four different bytes, so that a wrong byte order would show: the field must read 78 56
		// 34 12.
		std::uint8_t* const field = form.emit(0x12345678);
		EXPECT_EQ(field, at + form.opcode.size());
		const std::vector<std::uint8_t> expected = Concat({form.opcode, Le32(0x12345678)});
		EXPECT_EQ(HexBytes(at, expected.size()), HexBytes(expected.data(), expected.size()));
	}
	// The returned field lies behind the two opcode bytes, so stepping back 2 reaches the start of
	// the instruction.
	std::uint8_t* const jccField = EmitJump32Field(Condition::PE, 7);
	EXPECT_EQ(HexBytes(jccField - 2, 6), "0F 8A 07 00 00 00");

	// Patches measure from the end of their field.
	buffer.reset();
	std::uint8_t* const rel8 = EmitForwardJz8();
	AdvanceOutputPointer(100);
	// The target is the current output pointer. Advancing 100 bytes after the jump therefore makes
	// the displacement 100, however long the opcode was.
	SetJump8Target(rel8);
	EXPECT_EQ(*rel8, 100);
	std::uint8_t* const rel32 = EmitJzRel32();
	AdvanceOutputPointer(1000);
	SetJump32Target(rel32);
	EXPECT_EQ(HexBytes(rel32, 4), HexBytes(Le32(1000).data(), 4));
	ForwardJump8::SetTarget(EmitForwardJns8());
	EXPECT_EQ(HexBytes(GetOutputPointer() - 2, 2), "79 00");
}

TEST(EmitterJumpBytes, AlignedPatchPadsWithNops)
{
	JitTestBuffer buffer;
	for (std::size_t misalignment = 0; misalignment < 16; misalignment++)
	{
		SCOPED_TRACE(misalignment);
		buffer.reset();
		// The jump stays at the start of the buffer while the output pointer moves ahead, so the
		// padding goes in front of the target and not behind the jump.
		std::uint8_t* const field = EmitJmpRel32();
		SetOutputPointer(buffer.begin() + 64 + misalignment);
		std::uint8_t* const padStart = GetOutputPointer();
		SetJump32TargetAligned(field);
		std::uint8_t* const target = GetOutputPointer();
		EXPECT_EQ(AddressOf(target) % 16, 0u);
		// The outer remainder turns a full 16 into 0: an aligned position gets no padding, while
		// misalignment 1 gets 15 bytes. The formula relies on the buffer itself starting at a
		// multiple of 16.
		EXPECT_EQ(static_cast<std::size_t>(target - padStart), (16 - misalignment) % 16);
		EXPECT_EQ(std::count(padStart, target, 0x90), target - padStart);
		EXPECT_TRUE(DecodesTo(buffer.begin(), buffer.begin() + 5, {"jmp " + Hex(AddressOf(target))}));
		// Patching again from a position that is already aligned must not move the output pointer.
		SetRel32TargetAligned(field);
		EXPECT_EQ(GetOutputPointer(), target);
	}
}

TEST(EmitterJumpBytes, ConditionsInvert)
{
	EXPECT_EQ(InvertCondition(Condition::E), Condition::NE);
	EXPECT_EQ(InvertCondition(Condition::L), Condition::GE);
	EXPECT_EQ(InvertCondition(Condition::Always), Condition::Always);
	// Inverting twice must return the start for each of the 16 x86 condition codes; Always is
	// checked separately above.
	for (int cc = 0; cc < 16; cc++)
		EXPECT_EQ(InvertCondition(InvertCondition(static_cast<Condition>(cc))), static_cast<Condition>(cc));
	EXPECT_EQ(static_cast<int>(InvertCondition(Condition::A)), static_cast<int>(Condition::BE));
}

TEST(EmitterJumpBytes, BranchesAndArgumentPlacement)
{
	JitTestBuffer buffer;
	// The first argument belongs in rcx and the second in rdx. Order matters when a source is also
	// a destination: with (eax, ecx), writing ecx first would destroy the second argument, and
	// with (edx, ecx) neither order works, so one value waits on the stack.
	const std::vector<ByteCase> table = {
		Row("CALL through r9", [] { CALL.EmitThroughRegister(r9); }, {0x41, 0xFF, 0xD1}, {"call r9"}),
		Row("JMP through rax", [] { JMP.EmitThroughRegister(rax); }, {0xFF, 0xE0}, {"jmp rax"}),
		Row("JMP through a qword at [rcx + rdx*2]", [] { JMP.EmitThroughMemory(Memory(8, rcx, rdx, 2)); }, {0xFF, 0x24, 0x51},
			{"jmp qword ptr [rcx + rdx*2]"}),
		Row("CALL through a qword at [r11 + 8]", [] { CALL.EmitThroughMemory(Memory(8, r11, noReg, 0, 8)); }, {0x41, 0xFF, 0x53, 0x08},
			{"call qword ptr [r11 + 0x8]"}),
		Row("crossed arguments go through the stack", [] { PrepareCallArgs(edx, ecx); }, {0x52, 0x89, 0xCA, 0x59},
			{"push rdx", "mov edx, ecx", "pop rcx"}),
		Row("crossed wide arguments", [] { PrepareCallArgsWide(rdx, rcx); }, {0x52, 0x48, 0x89, 0xCA, 0x59}, {"push rdx", "mov rdx, rcx", "pop rcx"}),
		Row("arguments in place write nothing", [] { PrepareCallArgs(ecx, edx); }, {}, {}),
		Row("no first argument writes nothing", [] { PrepareCallArgs(noReg, r8d); }, {}, {}),
		Row("second argument in rcx moves first", [] { PrepareCallArgs(eax, ecx); }, {0x89, 0xCA, 0x89, 0xC1}, {"mov edx, ecx", "mov ecx, eax"}),
		Row("narrow placement of 64-bit sources moves 64 bits", [] { PrepareCallArgs(r8, rsi); }, {0x4C, 0x89, 0xC1, 0x48, 0x89, 0xF2},
			{"mov rcx, r8", "mov rdx, rsi"}),
	};
	CheckByteTable(table, buffer);

	// Host calls within reach are CALL rel32.
	buffer.reset();
	// Only an address to aim at: the calls are decoded here and not run, so nothing has to be
	// there. It is close enough for a rel32 displacement.
	std::uint8_t* const function = buffer.begin() + 0x2000;
	std::uint8_t* const at = GetOutputPointer();
	EmitHostCallImmArg(function, 0);
	EmitHostCallImmImm(function, 5, 0);
	EmitHostCallMemArg(function, Memory(8, rbx, noReg, 0, 0x20));
	// The second argument moves out of rcx before the value goes in.
	EmitHostCallImmArg(function, 7, rcx);
	EmitHostCallAddressArg(function, 0x12345678);
	EXPECT_TRUE(DecodesTo(at, GetOutputPointer(),
		{"xor ecx, ecx", "call " + Hex(AddressOf(function)), "mov ecx, 0x5", "xor edx, edx", "call " + Hex(AddressOf(function)),
			"mov ecx, dword ptr [rbx + 0x20]", "call " + Hex(AddressOf(function)), "mov rdx, rcx", "mov ecx, 0x7",
			"call " + Hex(AddressOf(function)), "mov ecx, 0x12345678", "call " + Hex(AddressOf(function))}));

	// Both aim at relative + 2. CALL has no rel8 form, so it takes 5 bytes and 2 - 5 = -3 (FD FF
	// FF FF). JMP starts at 5 and ends at 7, so 2 - 7 = -5 (FB) fits a byte.
	std::uint8_t* const relative = GetOutputPointer();
	EmitRelativeCallOrJump(CALL, relative + 2);
	EmitRelativeCallOrJump(JMP, relative + 2);
	EXPECT_EQ(HexBytes(relative, 7), "E8 FD FF FF FF EB FB");
}

TEST(EmitterFrameBytes, RecompilerFrameBytes)
{
	JitTestBuffer buffer;
	std::uint8_t* const start = buffer.begin();
	const FrameBytes prologue = RecompilerPrologue();
	// Declared outside the block because the epilogue is written when the frame goes out of scope,
	// and the check after the block needs to know where it begins.
	std::uint8_t* bodyStart;
	{
		ScopedFrame frame(false, true, 0);
		// 8 bytes of return address plus eight pushes of 8 bytes. The pad, the xmm area and the
		// shadow space are not counted. 72 is 8 short of a multiple of 16, so the pad is 8;
		// without it the MOVAPS saves would fault.
		EXPECT_EQ(frame.Offset(), 72);
		bodyStart = GetOutputPointer();
		EXPECT_EQ(HexBytes(start, static_cast<std::size_t>(bodyStart - start)), HexBytes(prologue.bytes.data(), prologue.bytes.size()));
		EXPECT_TRUE(DecodesTo(start, bodyStart, prologue.text));
	}
	// Undoes the prologue from the bottom up. The pops must mirror the pushes exactly, while the
	// xmm loads use fixed offsets and could come in any order. There is no RET, so code that is to
	// return has to emit one after the frame closes.
	std::vector<std::string> epilogue = {"add rsp, 0x20"};
	for (int i = 0; i < 10; i++)
		epilogue.push_back(i == 0 ? "movaps xmm6, xmmword ptr [rsp]" : fmt::format("movaps xmm{}, xmmword ptr [rsp + {}]", 6 + i, Hex(16 * i)));
	epilogue.insert(epilogue.end(), {"add rsp, 0xa0", "add rsp, 0x8", "pop rsi", "pop rdi", "pop r15", "pop r14", "pop r13", "pop r12", "pop rbx", "pop rbp"});
	EXPECT_TRUE(DecodesTo(bodyStart, GetOutputPointer(), epilogue));
}

TEST(EmitterFrameBytes, FrameShapes)
{
	JitTestBuffer buffer;
	// The pad is written even when it is 0.
	{
		// The third argument counts towards the offset: 72 + 8 = 80 is already a multiple of 16,
		// so the pad amount is 0.
		ScopedFrame frame(false, true, 8);
		EXPECT_EQ(frame.Offset(), 80);
	}
	const std::vector<DecodedInstruction> padded = Disassembler().decode(buffer.begin(), static_cast<std::size_t>(GetOutputPointer() - buffer.begin()));
	// An assertion that stops the test, since index 8, the instruction after the eight pushes, is
	// read next.
	ASSERT_GT(padded.size(), 8u);
	EXPECT_EQ(padded[8].text(), "add rsp, 0x0");
	EXPECT_EQ(padded.back().text(), "pop rbp");

	// A base frame sets rbp and ends with LEAVE; without one and without saving rbp neither
	// happens.
	buffer.reset();
	{
		ScopedFrame frame(true, false, 0);
	}
	const std::vector<DecodedInstruction> based = Disassembler().decode(buffer.begin(), static_cast<std::size_t>(GetOutputPointer() - buffer.begin()));
	ASSERT_GT(based.size(), 3u);
	EXPECT_EQ(based[0].text(), "push rbp");
	EXPECT_EQ(based[1].text(), "mov rbp, rsp");
	EXPECT_EQ(based.back().text(), "leave");

	buffer.reset();
	{
		ScopedFrame frame(false, false, 0);
		// rbp is not pushed here, so the offset is 8 + 7 * 8 = 64. That needs no padding, and the
		// pad instruction moves up to index 7.
		EXPECT_EQ(frame.Offset(), 64);
	}
	const std::vector<DecodedInstruction> bare = Disassembler().decode(buffer.begin(), static_cast<std::size_t>(GetOutputPointer() - buffer.begin()));
	ASSERT_GT(bare.size(), 8u);
	EXPECT_EQ(bare[0].text(), "push rbx");
	EXPECT_EQ(bare[7].text(), "add rsp, 0x0");
	EXPECT_EQ(bare.back().text(), "pop rbx");

	// With a base-register address the prologue loads rbx last.
	buffer.reset();
	const std::uint64_t base = AddressOf(buffer.begin()) + 0x3000;
	// Has to be set before the frame is opened, because the prologue is written by the
	// constructor.
	SetBaseRegisterAddress(base);
	{
		ScopedFrame frame(false, true, 0);
		// Decoded while the frame is still open, so that the last instruction is the end of the
		// prologue and not of the epilogue.
		const std::vector<DecodedInstruction> loaded = Disassembler().decode(buffer.begin(), static_cast<std::size_t>(GetOutputPointer() - buffer.begin()));
		ASSERT_FALSE(loaded.empty());
		EXPECT_EQ(loaded.back().text(), "lea rbx, " + FormatAbsoluteOperand(8, base));
	}
	// The address is kept outside the frame and would otherwise carry over: a later frame would
	// then load rbx in its prologue, which the exact byte checks do not expect.
	SetBaseRegisterAddress(0);
}
