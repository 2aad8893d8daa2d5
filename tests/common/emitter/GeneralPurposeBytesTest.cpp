// Exact bytes of the general-purpose instructions and of the operand encoder, each also read back
// through capstone.
#include "EmitterTestSupport.h"

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	// A low address that RIP-relative operands cannot reach from the buffer.
	constexpr std::uint64_t LOW_ADDRESS = 0x1000;
} // namespace

// Most rows load eax with the one-byte opcode 8B, so the remaining bytes come from the operand
// encoder. The store to [r9 + r10*8 - 0x80] shows the fields together: REX 47 carries the top bits
// of r11, r10 and r9, ModRM 5C asks for a SIB byte and a disp8, SIB D1 holds scale 8, index 2 and
// base 1, and 80 is the displacement.
TEST(EmitterGeneralPurposeBytes, MemoryOperandEncodings)
{
	JitTestBuffer buffer;
	// The rows that expect LOW_ADDRESS to be out of RIP reach depend on this. With a buffer mapped
	// low, the encoder could choose the RIP-relative form and those rows would fail for a reason
	// that has nothing to do with the encoder.
	ASSERT_FALSE(FitsInt32(static_cast<std::int64_t>(LOW_ADDRESS - AddressOf(buffer.begin())))) << "buffer mapped below 2 GB";
	// Rows that set the base-register address use this one. It is also within RIP reach of the
	// buffer, so those rows show which of two possible forms is preferred.
	const std::uint64_t base = AddressOf(buffer.begin()) + 0x8000;
	// A RIP-relative displacement counts from the end of the whole instruction, including an
	// immediate that follows it. For a row starting at the buffer's first byte, this address gives
	// 0x3FFA in the 6-byte MOV load, 0x3FF6 in the 10-byte CMP with an imm32, 0x3FF8 in the 8-byte
	// CMP with an imm8 and 0x3FF7 in the 9-byte MOV of a word.
	const std::uint64_t near = AddressOf(buffer.begin()) + 0x4000;

	// The special cases follow from ModRM. Its r/m value 4 announces a SIB byte, so rsp and r12
	// can only be a base through one; value 5 without a displacement means RIP-relative, so rbp
	// and r13 need a zero disp8. The extended registers share these cases because REX adds only
	// the top bit of the number. A factor of 3, 5 or 9 has no scale of its own, so the register
	// serves as base and index at once: rcx*3 is rcx + rcx*2, SIB 49.
	const std::vector<ByteCase> table = {
		Row("[rbp] takes a zero disp8", [] { EmitMovLoad(eax, Memory(4, rbp)); }, {0x8B, 0x45, 0x00}, {"mov eax, dword ptr [rbp]"}),
		Row("[rsp] takes a SIB byte", [] { EmitMovLoad(eax, Memory(4, rsp)); }, {0x8B, 0x04, 0x24}, {"mov eax, dword ptr [rsp]"}),
		Row("[r12] takes a SIB byte", [] { EmitMovLoad(eax, Memory(4, r12)); }, {0x41, 0x8B, 0x04, 0x24}, {"mov eax, dword ptr [r12]"}),
		Row("[r13] takes a zero disp8", [] { EmitMovLoad(eax, Memory(4, r13)); }, {0x41, 0x8B, 0x45, 0x00}, {"mov eax, dword ptr [r13]"}),
		Row("base r13 with an index takes a zero disp8", [] { EmitMovLoad(eax, Memory(4, r13, rax, 2)); },
			{0x41, 0x8B, 0x44, 0x45, 0x00}, {"mov eax, dword ptr [r13 + rax*2]"}),
		Row("[rsp + 8]", [] { EmitMovLoad(rcx, Memory(8, noReg, rsp, 0, 8)); }, {0x48, 0x8B, 0x4C, 0x24, 0x08},
			{"mov rcx, qword ptr [rsp + 0x8]"}),
		Row("a scaled index without base always has a disp32", [] { EmitMovLoad(eax, Memory(4, noReg, rcx, 4)); },
			{0x8B, 0x04, 0x8D, 0x00, 0x00, 0x00, 0x00}, {"mov eax, dword ptr [rcx*4]"}),
		Row("extended base and index, negative disp8", [] { EmitMovStore(Memory(4, r9, r10, 8, -0x80), r11d); },
			{0x47, 0x89, 0x5C, 0xD1, 0x80}, {"mov dword ptr [r9 + r10*8 - 0x80], r11d"}),
		Row("disp32 beside a register", [] { EmitMovLoad(dx, Memory(2, rsi, noReg, 0, 0x12345)); },
			{0x66, 0x8B, 0x96, 0x45, 0x23, 0x01, 0x00}, {"mov dx, word ptr [rsi + 0x12345]"}),
		Row("127 and -128 are the last disp8, 128 and -129 the first disp32",
			[] {
				// The processor sign-extends a disp8, which therefore covers -128 to 127 and saves
				// three bytes against a disp32.
				EmitMovLoad(eax, Memory(4, rcx, noReg, 0, 127));
				EmitMovLoad(eax, Memory(4, rcx, rdx, 1, -128));
				// As a disp8 the byte 80 would mean -128, so 128 has to be written as 80 00 00 00.
				EmitMovLoad(eax, Memory(4, rcx, noReg, 0, 128));
				// The low byte of -129 is 7F, which alone would be read as +127.
				EmitMovLoad(eax, Memory(4, rcx, rdx, 1, -129));
			},
			{0x8B, 0x41, 0x7F, 0x8B, 0x44, 0x11, 0x80, 0x8B, 0x81, 0x80, 0x00, 0x00, 0x00, 0x8B, 0x84, 0x11, 0x7F, 0xFF, 0xFF, 0xFF},
			{"mov eax, dword ptr [rcx + 0x7f]", "mov eax, dword ptr [rcx + rdx*1 - 0x80]", "mov eax, dword ptr [rcx + 0x80]",
				"mov eax, dword ptr [rcx + rdx*1 - 0x81]"}),
		Row("a scaled index without base takes REX.X", [] { EmitMovLoad(eax, Memory(4, noReg, r9, 8, 0x10)); },
			{0x42, 0x8B, 0x04, 0xCD, 0x10, 0x00, 0x00, 0x00}, {"mov eax, dword ptr [r9*8 + 0x10]"}),
		Row("factor 3 is [r + r*2]", [] { EmitLea(eax, MakeIndirectFromParts(noReg, rcx, 3, 0), true); }, {0x8D, 0x04, 0x49},
			{"lea eax, dword ptr [rcx + rcx*2]"}),
		Row("factor 9 is [r + r*8]", [] { EmitLea(r8, MakeIndirectFromParts(noReg, r11, 9, 4), true); }, {0x4F, 0x8D, 0x44, 0xDB, 0x04},
			{"lea r8, qword ptr [r11 + r11*8 + 0x4]"}),
		{"near the base-register address: [rbx + disp8]",
			[=] {
				// Set inside the row because CheckByteTable puts the previous address back after
				// each one. The expected bytes ignore `at`, since an offset from rbx does not
				// depend on where the instruction stands.
				SetBaseRegisterAddress(base);
				EmitMovLoad(eax, Absolute(4, base + 0x10));
				EmitMovLoad(eax, Absolute(4, base - 0x80));
				EmitMovLoad(eax, Absolute(4, base + 0x7F));
			},
			[](std::uint8_t*) { return std::vector<std::uint8_t>{0x8B, 0x43, 0x10, 0x8B, 0x43, 0x80, 0x8B, 0x43, 0x7F}; },
			[](std::uint8_t*) {
				return std::vector<std::string>{"mov eax, dword ptr [rbx + 0x10]", "mov eax, dword ptr [rbx - 0x80]", "mov eax, dword ptr [rbx + 0x7f]"};
			}},
		{"a byte out of reach of the base-register address: RIP-relative before [rbx + disp32]",
			[=] {
				SetBaseRegisterAddress(base);
				// One byte past the last disp8. RIP-relative and [rbx + disp32] both take 6 bytes
				// here, and the encoder picks the former. At the start of the buffer the
				// displacement is 0x8080 - 6 = 0x807A.
				EmitMovLoad(eax, Absolute(4, base + 0x80));
			},
			[=](std::uint8_t* at) { return Concat({{0x8B, 0x05}, Le32(Distance(base + 0x80, at + 6))}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"mov eax, " + Abs(4, base + 0x80)}; }},
		{"without a base-register address: RIP-relative",
			[=] { EmitMovLoad(eax, Absolute(4, near)); },
			[=](std::uint8_t* at) { return Concat({{0x8B, 0x05}, Le32(Distance(near, at + 6))}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"mov eax, " + Abs(4, near)}; }},
		Row("out of RIP reach without a base-register address: [disp32]", [] { EmitMovLoad(eax, Absolute(4, LOW_ADDRESS)); },
			{0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, {"mov eax, " + Abs(4, LOW_ADDRESS)}),
		{"out of RIP reach, base-register address in 32-bit reach: [rbx + disp32]",
			[=] {
				// Places the operand 0x100000 below rbx, too far for a disp8 but within a disp32.
				// The result is 6 bytes long, one less than the [disp32] form the previous row
				// gets for the same address, because that form needs a SIB byte.
				SetBaseRegisterAddress(LOW_ADDRESS + 0x100000);
				EmitMovLoad(eax, Absolute(4, LOW_ADDRESS));
			},
			[](std::uint8_t*) { return Concat({{0x8B, 0x83}, Le32(-0x100000)}); },
			[](std::uint8_t*) { return std::vector<std::string>{"mov eax, dword ptr [rbx - 0x100000]"}; }},
		{"RIP-relative CMP counts its 4 immediate bytes",
			[=] { EmitAluMemImm(CMP, Absolute(4, near), 0x11223344); },
			[=](std::uint8_t* at) { return Concat({{0x81, 0x3D}, Le32(Distance(near, at + 10)), Le32(0x11223344)}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"cmp " + Abs(4, near) + ", 0x11223344"}; }},
		{"RIP-relative CMP with an imm8 counts 1 byte",
			[=] { EmitAluMemImm(CMP, Absolute(8, near), -1); },
			[=](std::uint8_t* at) { return Concat({{0x48, 0x83, 0x3D}, Le32(Distance(near, at + 8)), {0xFF}}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"cmp " + Abs(8, near) + ", 0xffffffffffffffff"}; }},
		Row("0F escapes: 0F xx, 0F 38 xx and 0F 3A xx after the prefix",
			[] {
				// A prefix of 0 writes no prefix byte; the opcode follows directly after 0F.
				EmitEscapedOpcode(0, 0xAF);
				// The first operand goes into the reg field and the second into r/m: ecx, edx
				// gives CA, binary 11 001 010.
				EmitModRMRegReg(ecx, edx);
				// A two-part opcode is given with its escape in the low byte: 0x1738 is written as
				// 38 17, and 0x083A below as 3A 08.
				EmitEscapedOpcode(0x66, 0x1738);
				EmitModRMRegReg(xmm1, xmm2);
				EmitEscapedOpcode(0x66, 0x083A);
				EmitModRMRegReg(xmm3, xmm4);
				// The ROUNDPS immediate comes last and has to be written by hand, as the ModRM
				// helper adds nothing after its own byte.
				EmitByte(0x04);
			},
			{0x0F, 0xAF, 0xCA, 0x66, 0x0F, 0x38, 0x17, 0xCA, 0x66, 0x0F, 0x3A, 0x08, 0xDC, 0x04},
			{"imul ecx, edx", "ptest xmm1, xmm2", "roundps xmm3, xmm4, 0x4"}),
		{"RIP-relative MOV word with an imm16 counts 2 bytes",
			[=] { EmitMovStoreImm(Absolute(2, near), 0x1234); },
			[=](std::uint8_t* at) { return Concat({{0x66, 0xC7, 0x05}, Le32(Distance(near, at + 9)), {0x34, 0x12}}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"mov " + Abs(2, near) + ", 0x1234"}; }},
	};
	// Each row starts again at the beginning of the buffer, so the rows do not affect each other's
	// relative displacements.
	CheckByteTable(table, buffer);
}

// Immediate moves take the shortest form that leaves the right 64-bit value. Writing a 32-bit
// register clears the upper half, so 0xFFFFFFFF and 0x80000000 go through the 5-byte form of eax
// or edx. A negative value that fits 32 bits takes the 7-byte sign-extending form, and only the
// rest needs the 10-byte MOV with an imm64. XOR is shorter still for 0, but it changes the flags,
// so it is used only when the caller does not ask to keep them.
TEST(EmitterGeneralPurposeBytes, MovesAndImmediates)
{
	JitTestBuffer buffer;
	// Target of the StoreImm64 rows. x86 has no store of a 64-bit immediate, only of a
	// sign-extended 32-bit one: -1 fits that and leaves the scratch register alone, while
	// 0x123456789 does not and overwrites it.
	const std::uint64_t near = AddressOf(buffer.begin()) + 0x4000;
	// In the byte rows a REX prefix decides which register a number names. Number 7 is bh without
	// REX and dil with one, so B7 07 and 40 B7 07 load different registers. The prefix is
	// therefore needed for spl to dil even when none of its bits is set, and must be absent for ah
	// to bh.
	const std::vector<ByteCase> table = {
		Row("MOV rax, 0 without keeping flags is XOR eax, eax", [] { EmitMovRegImm(rax, 0, false); }, {0x31, 0xC0}, {"xor eax, eax"}),
		Row("MOV rax, 0 keeping flags", [] { EmitMovRegImm(rax, 0, true); }, {0xB8, 0x00, 0x00, 0x00, 0x00}, {"mov eax, 0x0"}),
		Row("MOV rax, 0xFFFFFFFF through eax", [] { EmitMovRegImm(rax, 0xFFFFFFFF); }, {0xB8, 0xFF, 0xFF, 0xFF, 0xFF}, {"mov eax, 0xffffffff"}),
		Row("MOV rax, -1 sign-extends", [] { EmitMovRegImm(rax, -1); }, {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF},
			{"mov rax, 0xffffffffffffffff"}),
		Row("MOV r10, 2^32 as imm64", [] { EmitMovRegImm64(r10, std::int64_t{1} << 32); },
			{0x49, 0xBA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, {"movabs r10, 0x100000000"}),
		Row("MOV rax, 2^32 as imm64", [] { EmitMovRegImm64(rax, std::int64_t{1} << 32); },
			{0x48, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, {"movabs rax, 0x100000000"}),
		Row("MOV rdx, 0x80000000 through edx", [] { EmitMovRegImm64(rdx, 0x80000000); }, {0xBA, 0x00, 0x00, 0x00, 0x80}, {"mov edx, 0x80000000"}),
		Row("MOV rdx, -2^31 sign-extends", [] { EmitMovRegImm64(rdx, INT32_MIN); }, {0x48, 0xC7, 0xC2, 0x00, 0x00, 0x00, 0x80},
			{"mov rdx, 0xffffffff80000000"}),
		Row("MOV r9b, 5", [] { EmitMovRegImm(r9b, 5); }, {0x41, 0xB1, 0x05}, {"mov r9b, 0x5"}),
		Row("MOV dil, 7 needs an empty REX", [] { EmitMovRegImm(dil, 7); }, {0x40, 0xB7, 0x07}, {"mov dil, 0x7"}),
		Row("MOV bh, 7 has no REX", [] { EmitMovRegImm(bh, 7); }, {0xB7, 0x07}, {"mov bh, 0x7"}),
		Row("MOV cx, 0x1234", [] { EmitMovRegImm(cx, 0x1234); }, {0x66, 0xB9, 0x34, 0x12}, {"mov cx, 0x1234"}),
		Row("MOV sil, dl", [] { EmitMovRegReg(sil, dl); }, {0x40, 0x88, 0xD6}, {"mov sil, dl"}),
		Row("MOV dl, sil", [] { EmitMovRegReg(dl, sil); }, {0x40, 0x88, 0xF2}, {"mov dl, sil"}),
		Row("MOV ah, cl has no REX", [] { EmitMovRegReg(ah, cl); }, {0x88, 0xCC}, {"mov ah, cl"}),
		Row("MOV ecx, ecx writes nothing", [] { EmitMovRegReg(ecx, ecx); }, {}, {}),
		Row("MOV rcx, ecx is written with REX.W", [] { EmitMovRegReg(rcx, ecx); }, {0x48, 0x89, 0xC9}, {"mov rcx, rcx"}),
		Row("MOV r8w, ... 16-bit store", [] { EmitMovStore(Memory(2, r8), ax); }, {0x66, 0x41, 0x89, 0x00}, {"mov word ptr [r8], ax"}),
		Row("MOV byte [rdi], sil", [] { EmitMovStore(Memory(1, rdi), sil); }, {0x40, 0x88, 0x37}, {"mov byte ptr [rdi], sil"}),
		Row("MOV qword [rcx], imm32", [] { EmitMovStoreImm(Memory(8, rcx), -2); }, {0x48, 0xC7, 0x01, 0xFE, 0xFF, 0xFF, 0xFF},
			{"mov qword ptr [rcx], 0xfffffffffffffffe"}),
		Row("MOV byte [rcx], imm8", [] { EmitMovStoreImm(Memory(1, rcx), 0x7F); }, {0xC6, 0x01, 0x7F}, {"mov byte ptr [rcx], 0x7f"}),
		{"StoreImm64 of -1 is one MOV qword with imm32",
			[=] { EmitStoreImm64(near, rax, -1); },
			[=](std::uint8_t* at) { return Concat({{0x48, 0xC7, 0x05}, Le32(Distance(near, at + 11)), Le32(-1)}); },
			[=](std::uint8_t*) { return std::vector<std::string>{"mov " + Abs(8, near) + ", 0xffffffffffffffff"}; }},
		{"StoreImm64 of a full 64-bit value goes through the scratch register",
			[=] { EmitStoreImm64(near, rcx, 0x123456789); },
			[=](std::uint8_t* at) {
				// The store begins after the 10-byte MOVABS and is 7 bytes long, so its
				// displacement counts from at + 17: 0x4000 - 17 = 0x3FEF at the start of the
				// buffer.
				return Concat({{0x48, 0xB9}, Le64(0x123456789), {0x48, 0x89, 0x0D}, Le32(Distance(near, at + 10 + 7))});
			},
			[=](std::uint8_t*) { return std::vector<std::string>{"movabs rcx, 0x123456789", "mov " + Abs(8, near) + ", rcx"}; }},
		Row("MOVZX eax, sil", [] { EmitMovExtend8RegReg(MOVZX, eax, sil); }, {0x40, 0x0F, 0xB6, 0xC6}, {"movzx eax, sil"}),
		Row("MOVSX ax, bl", [] { EmitMovExtend8RegReg(MOVSX, ax, bl); }, {0x66, 0x0F, 0xBE, 0xC3}, {"movsx ax, bl"}),
		Row("MOVSX r9, word [rax] has no 66", [] { EmitMovExtend16Load(MOVSX, r9, Memory(2, rax)); }, {0x4C, 0x0F, 0xBF, 0x08},
			{"movsx r9, word ptr [rax]"}),
		Row("MOVSXD rax, ecx", [] { EmitMovsxdRegReg(rax, ecx); }, {0x48, 0x63, 0xC1}, {"movsxd rax, ecx"}),
		Row("MOVSXD r12, dword [r13]", [] { EmitMovsxdLoad(r12, Memory(4, r13)); }, {0x4D, 0x63, 0x65, 0x00},
			{"movsxd r12, dword ptr [r13]"}),
		Row("CMOVNE ecx, edx", [] { EmitCmovRegReg(CMOVNE, ecx, edx); }, {0x0F, 0x45, 0xCA}, {"cmovne ecx, edx"}),
		Row("CMOVL r8, [rsp]", [] { EmitCmovRegMem(CMOVL, r8, Memory(8, rsp)); }, {0x4C, 0x0F, 0x4C, 0x04, 0x24}, {"cmovl r8, qword ptr [rsp]"}),
		Row("SETB sil", [] { EmitSetccReg(SETB, sil); }, {0x40, 0x0F, 0x92, 0xC6}, {"setb sil"}),
		Row("SETE r10b", [] { EmitSetccReg(SETE, r10b); }, {0x41, 0x0F, 0x94, 0xC2}, {"sete r10b"}),
		Row("SETcc on esi's low byte names sil", [] { EmitSetcc(SETG, esi); }, {0x40, 0x0F, 0x9F, 0xC6}, {"setg sil"}),
		Row("PUSH r12; POP rbx", [] { EmitPush(r12); EmitPop(rbx); }, {0x41, 0x54, 0x5B}, {"push r12", "pop rbx"}),
		Row("RET, CDQ, CDQE, NOP", [] { EmitRet(); EmitCdq(); EmitCdqe(); EmitNop(); }, {0xC3, 0x99, 0x48, 0x98, 0x90},
			{"ret", "cdq", "cdqe", "nop"}),
	};
	// A row with empty lists, such as MOV ecx, ecx, checks that the output pointer has not moved
	// and that there is nothing to decode.
	CheckByteTable(table, buffer);
}

// Arithmetic immediates have three forms, and the order of choice shows in the rows for eax: a
// value that fits a sign-extended imm8 takes opcode 83 (ADD eax, 1 is 3 bytes), a larger one the
// accumulator form (05, 5 bytes), and other registers take 81 with 6 bytes. For al the accumulator
// form is the shortest even with a small value. TEST has no sign-extending form, so its immediate
// has the operand's size, up to 32 bits. A shift by 1 has its own opcode, D1, without a count
// byte.
TEST(EmitterGeneralPurposeBytes, ArithmeticShiftsAndLea)
{
	// No row here refers to an address in the buffer, so fixed bytes are enough for all of them.
	// Operands such as [rax] are only encoded and decoded, and need not point anywhere.
	JitTestBuffer buffer;
	// The last argument of EmitLea says whether the flags must survive. When it is false, simple
	// forms become MOV with ADD or SHL, which change them: rcx*4 turns into a shift by 2. When it
	// is true, only a plain MOV may replace LEA. If the destination is itself one of two added
	// registers, a single ADD is enough, as for rcx; copying rax into rcx first would lose an
	// operand. A base with a scaled index and a displacement stays LEA either way.
	const std::vector<ByteCase> table = {
		Row("ADD eax, 1", [] { EmitAluRegImm(ADD, eax, 1); }, {0x83, 0xC0, 0x01}, {"add eax, 0x1"}),
		Row("ADD eax, 0x1000 uses the accumulator form", [] { EmitAluRegImm(ADD, eax, 0x1000); }, {0x05, 0x00, 0x10, 0x00, 0x00},
			{"add eax, 0x1000"}),
		Row("ADD ecx, 0x1000", [] { EmitAluRegImm(ADD, ecx, 0x1000); }, {0x81, 0xC1, 0x00, 0x10, 0x00, 0x00}, {"add ecx, 0x1000"}),
		Row("ADD al, 1 uses the accumulator form", [] { EmitAluRegImm(ADD, al, 1); }, {0x04, 0x01}, {"add al, 0x1"}),
		Row("127 and -128 are the last imm8, 128 the first imm32",
			[] {
				// These lines use ecx because eax would switch to the accumulator form at 128 and
				// hide the step from 83 to 81.
				EmitAluRegImm(ADD, ecx, 127);
				// The immediate 80 is sign-extended to the operand size, which is why capstone
				// prints it as 0xffffff80.
				EmitAluRegImm(SUB, ecx, -128);
				// A single byte 80 would subtract 128 instead of adding it, so the value takes
				// four bytes.
				EmitAluRegImm(ADD, ecx, 128);
				// The same limits hold for a memory operand, where ModRM 38 combines CMP's
				// operation number 7 with [rax].
				EmitAluMemImm(CMP, Memory(4, rax), -128);
				EmitAluMemImm(CMP, Memory(4, rax), 128);
			},
			{0x83, 0xC1, 0x7F, 0x83, 0xE9, 0x80, 0x81, 0xC1, 0x80, 0x00, 0x00, 0x00, 0x83, 0x38, 0x80, 0x81, 0x38, 0x80, 0x00, 0x00, 0x00},
			{"add ecx, 0x7f", "sub ecx, 0xffffff80", "add ecx, 0x80", "cmp dword ptr [rax], 0xffffff80", "cmp dword ptr [rax], 0x80"}),
		Row("CMP rax, 0x1000", [] { EmitAluRegImm(CMP, rax, 0x1000); }, {0x48, 0x3D, 0x00, 0x10, 0x00, 0x00}, {"cmp rax, 0x1000"}),
		Row("AND ax, 0x1234", [] { EmitAluRegImm(AND, ax, 0x1234); }, {0x66, 0x25, 0x34, 0x12}, {"and ax, 0x1234"}),
		Row("XOR bpl, 0x80", [] { EmitAluRegImm(XOR, bpl, -128); }, {0x40, 0x80, 0xF5, 0x80}, {"xor bpl, 0x80"}),
		Row("SUB r15, -8", [] { EmitAluRegImm(SUB, r15, -8); }, {0x49, 0x83, 0xEF, 0xF8}, {"sub r15, 0xfffffffffffffff8"}),
		Row("SBB edx, r9d", [] { EmitAluRegReg(SBB, edx, r9d); }, {0x44, 0x19, 0xCA}, {"sbb edx, r9d"}),
		Row("OR [rcx], r8w", [] { EmitAluMemReg(OR, Memory(2, rcx), RegisterOperand{2, 8}); }, {0x66, 0x44, 0x09, 0x01},
			{"or word ptr [rcx], r8w"}),
		Row("ADC cl, [rdx]", [] { EmitAluRegMem(ADC, cl, Memory(1, rdx)); }, {0x12, 0x0A}, {"adc cl, byte ptr [rdx]"}),
		Row("AND byte [rax], 0xF0", [] { EmitAluMemImm(AND, Memory(1, rax), 0xF0); }, {0x80, 0x20, 0xF0}, {"and byte ptr [rax], 0xf0"}),
		Row("ADD dword [rax], 0x1000", [] { EmitAluMemImm(ADD, Memory(4, rax), 0x1000); }, {0x81, 0x00, 0x00, 0x10, 0x00, 0x00},
			{"add dword ptr [rax], 0x1000"}),
		Row("TEST eax, imm", [] { EmitTestRegImm(eax, 0x100); }, {0xA9, 0x00, 0x01, 0x00, 0x00}, {"test eax, 0x100"}),
		Row("TEST ecx, imm", [] { EmitTestRegImm(ecx, 0x100); }, {0xF7, 0xC1, 0x00, 0x01, 0x00, 0x00}, {"test ecx, 0x100"}),
		Row("TEST al, imm", [] { EmitTestRegImm(al, 0x10); }, {0xA8, 0x10}, {"test al, 0x10"}),
		Row("TEST r8, r9", [] { EmitTestRegReg(r8, r9); }, {0x4D, 0x85, 0xC8}, {"test r8, r9"}),
		Row("TEST word [rdi], imm", [] { EmitTestMemImm(Memory(2, rdi), 0x8000); }, {0x66, 0xF7, 0x07, 0x00, 0x80},
			{"test word ptr [rdi], 0x8000"}),
		Row("SHL eax by 0 writes nothing", [] { EmitShiftRegImm(SHL, eax, 0); }, {}, {}),
		Row("SHL eax by 1", [] { EmitShiftRegImm(SHL, eax, 1); }, {0xD1, 0xE0}, {"shl eax, 0x1"}),
		Row("SHL eax by 3", [] { EmitShiftRegImm(SHL, eax, 3); }, {0xC1, 0xE0, 0x03}, {"shl eax, 0x3"}),
		Row("SAR r11, cl", [] { EmitShiftRegCl(SAR, r11); }, {0x49, 0xD3, 0xFB}, {"sar r11, cl"}),
		Row("ROR dil by 4", [] { EmitShiftRegImm(ROR, dil, 4); }, {0x40, 0xC0, 0xCF, 0x04}, {"ror dil, 0x4"}),
		Row("NEG rdx", [] { EmitUnaryGroupReg(NEG, rdx); }, {0x48, 0xF7, 0xDA}, {"neg rdx"}),
		Row("IDIV dword [rbp - 8]", [] { EmitUnaryGroupMem(IDIV, Memory(4, rbp, noReg, 0, -8)); }, {0xF7, 0x7D, 0xF8},
			{"idiv dword ptr [rbp - 0x8]"}),
		Row("INC sil", [] { EmitIncDec(INC, sil); }, {0x40, 0xFE, 0xC6}, {"inc sil"}),
		Row("DEC ax", [] { EmitIncDec(DEC, ax); }, {0x66, 0xFF, 0xC8}, {"dec ax"}),
		Row("DEC r14d", [] { EmitIncDec(DEC, r14d); }, {0x41, 0xFF, 0xCE}, {"dec r14d"}),
		Row("BSR ax, cx", [] { EmitBitScanRegReg(BSR, ax, cx); }, {0x66, 0x0F, 0xBD, 0xC1}, {"bsr ax, cx"}),
		Row("BSF r8, rax", [] { EmitBitScanRegReg(BSF, r8, rax); }, {0x4C, 0x0F, 0xBC, 0xC0}, {"bsf r8, rax"}),
		Row("LEA eax, [rcx + 8] without keeping flags is MOV, ADD", [] { EmitLea(eax, Memory(0, rcx, noReg, 0, 8), false); },
			{0x89, 0xC8, 0x83, 0xC0, 0x08}, {"mov eax, ecx", "add eax, 0x8"}),
		Row("LEA eax, [rcx + 8] keeping flags", [] { EmitLea(eax, Memory(0, rcx, noReg, 0, 8), true); }, {0x8D, 0x41, 0x08},
			{"lea eax, dword ptr [rcx + 0x8]"}),
		Row("LEA eax, [rcx*4] without keeping flags is MOV, SHL", [] { EmitLea(eax, Memory(0, noReg, rcx, 4), false); },
			{0x48, 0x89, 0xC8, 0xC1, 0xE0, 0x02}, {"mov rax, rcx", "shl eax, 0x2"}),
		Row("LEA rcx, [rax + rcx] is ADD rcx, rax", [] { EmitLea(rcx, Memory(0, rax, rcx, 1), false); }, {0x48, 0x01, 0xC1},
			{"add rcx, rax"}),
		Row("LEA rdx, [rax + rcx] is MOV, ADD", [] { EmitLea(rdx, Memory(0, rax, rcx, 1), false); }, {0x48, 0x89, 0xC2, 0x48, 0x01, 0xCA},
			{"mov rdx, rax", "add rdx, rcx"}),
		Row("LEA esi, [rsp + 16] without keeping flags", [] { EmitLea(esi, Memory(0, rsp, noReg, 0, 16), false); },
			{0x89, 0xE6, 0x83, 0xC6, 0x10}, {"mov esi, esp", "add esi, 0x10"}),
		Row("LEA rsi, [rsp] keeping flags is MOV", [] { EmitLea(rsi, Memory(0, rsp), true); }, {0x48, 0x89, 0xE6}, {"mov rsi, rsp"}),
		Row("LEA rax, [rcx] is MOV", [] { EmitLea(rax, Memory(0, rcx), true); }, {0x48, 0x89, 0xC8}, {"mov rax, rcx"}),
		Row("LEA esi, [rsi] is MOV esi, esi, which clears the upper half", [] { EmitLea(esi, Memory(0, rsi), false); }, {0x89, 0xF6},
			{"mov esi, esi"}),
		Row("LEA rsi, [rsi] writes nothing", [] { EmitLea(rsi, Memory(0, rsi), true); }, {}, {}),
		Row("LEA eax, [0x1234] is MOV", [] { EmitLea(eax, Absolute(0, 0x1234), true); }, {0xB8, 0x34, 0x12, 0x00, 0x00}, {"mov eax, 0x1234"}),
		Row("LEA rax, [rcx + rdx*2 + 4] stays LEA", [] { EmitLea(rax, Memory(0, rcx, rdx, 2, 4), false); }, {0x48, 0x8D, 0x44, 0x51, 0x04},
			{"lea rax, qword ptr [rcx + rdx*2 + 0x4]"}),
		Row("LEA ax, [rcx + 1] keeping flags writes no 66", [] { EmitLea(ax, Memory(0, rcx, noReg, 0, 1), true); }, {0x8D, 0x41, 0x01},
			{"lea eax, dword ptr [rcx + 0x1]"}),
	};
	// Both checks matter for the rewritten LEA rows: the bytes fix the form that was chosen, and
	// the decoded text confirms how many instructions it became.
	CheckByteTable(table, buffer);
}
