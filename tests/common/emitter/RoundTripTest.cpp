// Seeded random requests for every general-purpose and SIMD operation, read back through
// capstone: the decoded instruction, its operands and the address a memory operand reaches must
// be the ones requested, and the decoded lengths must add up to how far the pointer moved.
#include "EmitterTestSupport.h"

#include <fmt/format.h>

#include <random>

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	// Each test seeds its own generator with this value plus 0, 1 or 2, so its requests do not
	// depend on which other tests ran. The sequence follows from the order of the draws: adding,
	// removing or moving one changes every request after it in the same test. The standard leaves
	// the distribution's algorithm to the library, so a failing seed is sure to repeat only with
	// the same standard library.
	constexpr std::uint32_t SEED = 0x5EED0074;
	// The general-purpose and move tests loop this often. The table-driven SIMD test runs a tenth
	// of it, 30 requests, for each row.
	constexpr int REQUESTS_PER_OPERATION = 300;

	// Indexed by the numeric value of a condition, in x86 encoding order, so 4 gives "e" and 15
	// gives "g". Where x86 has several names for one condition, the spelling here is the one
	// expected from the decoder, such as "ae" and not "nb".
	const char* const CONDITION_SUFFIXES[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};

	// A memory request: the operand for the emitter, and how capstone must show it.
	struct MemoryRequest
	{
		MemoryOperand operand;
		std::string text;
		// Set when the operand is absolute and may be encoded relative to rbx.
		std::optional<std::uint64_t> rbx;
		// Registers the operand uses, so that byte operands can avoid REX when they must.
		bool usesExtended = false;
	};

	// Draws operands from one random engine and builds the expected text along with each memory
	// operand, so a request and its expectation cannot drift apart. It keeps a reference to the
	// buffer, which must outlive it.
	class Requests
	{
	public:
		Requests(JitTestBuffer& buffer, std::uint32_t seed)
			: m_buffer(buffer)
			, m_random(seed)
		{
		}

		// Both ends are inclusive, so Int(0, 3) has four outcomes.
		int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
		// Compares a draw from 0 to 99, so 0 percent never passes and 100 always does.
		bool Chance(int percent) { return Int(0, 99) < percent; }

		// Draws again until a register passes the filters. x86 cannot encode a high byte register
		// in an instruction that carries a REX prefix, so a caller that pairs two byte registers
		// uses the flags to rule out the half that clashes with its first choice.
		RegisterOperand Gpr(std::uint32_t size, bool allowRexOnly = true, bool allowHighByte = true)
		{
			for (;;)
			{
				if (size != 1)
				{
					// Above byte size there are no high byte registers, so only the extended ids 8
					// to 15 can be rejected and allowHighByte has no effect.
					const int id = Int(0, 15);
					if (!allowRexOnly && id >= 8)
						continue;
					return {size, id};
				}
				const int pick = Int(0, 19);
				// Twenty equally likely picks cover the byte registers. Picks 0 to 15 are used as
				// they are, and 16 to 19 move up by four, so 17 becomes 21 and ids 16 to 19 never
				// occur.
				const int id = pick < 8 ? pick : (pick < 16 ? pick : pick + 4); // 0-7, 8-15, 20-23
				const RegisterOperand reg{1, id};
				if (!allowRexOnly && (reg.IsExtended() || reg.NeedsRexForByte()))
					continue;
				if (!allowHighByte && reg.IsHighByte())
					continue;
				return reg;
			}
		}

		RegisterOperand Xmm() { return {16, Int(0, 15)}; }

		std::uint32_t Size() { return std::array<std::uint32_t, 4>{1, 2, 4, 8}[static_cast<std::size_t>(Int(0, 3))]; }

		// The cases aim at the encoding classes: no displacement, the full signed 8-bit range, 32
		// bits, and the values just outside 8 bits. 128 and -129 are the nearest ones that no
		// longer fit in a byte, where an off-by-one in choosing the short form would show.
		std::int64_t Displacement()
		{
			switch (Int(0, 3))
			{
				case 0: return 0;
				case 1: return Int(-128, 127);
				case 2: return Int(-0x7FFFFFFF, 0x7FFFFFFF);
				default: return Chance(50) ? 128 : -129;
			}
		}

		// Every base, index, scale and displacement class, and absolute addresses near and far
		// from the base-register address and from the output pointer.
		MemoryRequest Memory(std::uint32_t size, bool allowExtended = true)
		{
			MemoryRequest request;
			// Of the ten kinds, 0 to 2 give a lone base, 3 and 4 a base with an index, 5 and 6 an
			// index alone, and 7 to 9 an absolute address. Absolute requests may ignore
			// allowExtended because the one register they can be encoded with, rbx, needs no REX
			// prefix.
			const int kind = Int(0, 9);
			if (kind >= 7)
				return Absolute(size);
			const auto reg64 = [&](bool index) {
				for (;;)
				{
					const RegisterOperand reg{8, Int(0, allowExtended ? 15 : 7)};
					// Number 4 is rsp, which a SIB byte cannot name as an index because that
					// pattern means "no index". It stays allowed as a base, and r12 stays allowed
					// as an index because its REX bit sets it apart.
					if (!(index && reg.id == 4))
						return reg;
				}
			};
			RegisterOperand base = noReg;
			RegisterOperand index = noReg;
			std::int32_t factor = 0;
			if (kind <= 2)
			{
				base = reg64(false);
			}
			else if (kind <= 4)
			{
				base = reg64(false);
				index = reg64(true);
				// Factors 0 and 1 both stand for an unscaled index here, and both end up as scale
				// 1 in the expected text.
				factor = std::array<std::int32_t, 5>{0, 1, 2, 4, 8}[static_cast<std::size_t>(Int(0, 4))];
			}
			else
			{
				index = reg64(true);
				// Without a base, 3, 5 and 9 are possible too, since the index can also serve as
				// the base. They must stay out of the list for operands that have a base, because
				// the rewrite below would overwrite that base's name.
				factor = std::array<std::int32_t, 7>{1, 2, 3, 4, 5, 8, 9}[static_cast<std::size_t>(Int(0, 6))];
			}
			const std::int64_t displacement = Displacement();
			request.operand = Sized(MakeIndirectFromParts(base, index, factor, displacement), size);
			request.usesExtended = base.IsExtended() || index.IsExtended();

			// How capstone shows it: a lone register is a base; [r*3] is [r + r*2].
			std::string baseName = base.IsEmpty() ? "" : RegisterName(base);
			std::string indexName = index.IsEmpty() ? "" : RegisterName(index);
			std::uint32_t scale = factor <= 1 ? 1 : static_cast<std::uint32_t>(factor);
			// A factor of 5 on rcx becomes base rcx plus index rcx with scale 4. Likewise 9
			// becomes scale 8, the largest that x86 can encode.
			if (factor == 3 || factor == 5 || factor == 9)
			{
				baseName = indexName;
				scale = static_cast<std::uint32_t>(factor - 1);
			}
			else if (baseName.empty() && scale == 1)
			{
				// An index alone with factor 1 moves to the base slot and leaves the index name
				// empty. Factors 2, 4 and 8 without a base do not get here and keep an empty base
				// name, so they are expected as a scaled index.
				std::swap(baseName, indexName);
			}
			request.text = FormatMemoryOperand(size, baseName, indexName, scale, displacement);
			return request;
		}

		// Picks one of five address regions so that the different ways to encode an absolute
		// address all come up. Only the first two set rbx; for the others it stays empty, and
		// Check then sets the base-register address to 0.
		MemoryRequest Absolute(std::uint32_t size)
		{
			MemoryRequest request;
			std::uint64_t address = 0;
			switch (Int(0, 4))
			{
				case 0: // within a byte of the base-register address
					request.rbx = m_base;
					// A negative offset converts to a huge unsigned value, and the addition wraps
					// modulo 2^64, so -128 lands 128 bytes below the base. The offsets cover
					// exactly what a signed 8-bit displacement from rbx can hold.
					address = m_base + static_cast<std::uint64_t>(Int(-128, 127));
					break;
				case 1: // within 2 GB of a base-register address far from the code
					request.rbx = m_farBase;
					// The bounds stop 255 short of the 32-bit limit, so the distance from rbx
					// always fits a signed 32-bit displacement.
					address = m_farBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(Int(-0x7FFFFF00, 0x7FFFFF00)));
					break;
				case 2: // near the output pointer
					// Up to 256 MB on either side of the buffer, which a 32-bit displacement
					// relative to the instruction pointer can span.
					address = AddressOf(m_buffer.begin()) + static_cast<std::uint64_t>(Int(-0x10000000, 0x10000000));
					break;
				case 3: // within the lowest 2 GB
					address = static_cast<std::uint64_t>(Int(0, 0x7FFFFFFF));
					break;
				default: // within the highest 2 GB
					// Widening through a signed 64-bit value extends the sign: -1 becomes
					// 0xFFFFFFFFFFFFFFFF and -0x7FFFFFFF becomes 0xFFFFFFFF80000001. These are
					// addresses that a sign-extended 32-bit displacement can reach.
					address = static_cast<std::uint64_t>(static_cast<std::int64_t>(Int(-0x7FFFFFFF, -1)));
					break;
			}
			// The qualified name is needed: inside this class a plain Absolute would find the
			// member function and not the helper that builds the operand.
			request.operand = kvex::test::emitter::Absolute(size, address);
			request.text = FormatAbsoluteOperand(size, address);
			return request;
		}

		std::uint64_t Base() const { return m_base; }
		std::uint64_t FarBase() const { return m_farBase; }

	private:
		// Must stay declared before the two addresses below. Members are initialised in
		// declaration order, and both initialisers read this reference.
		JitTestBuffer& m_buffer;
		std::mt19937 m_random;
		std::uint64_t m_base = AddressOf(m_buffer.begin()) + 0x123450;
		// 40 GB past the buffer, far outside the 2 GB that code in the buffer can reach relative
		// to the instruction pointer. Addresses around it therefore exercise the rbx-relative
		// form.
		std::uint64_t m_farBase = AddressOf(m_buffer.begin()) + (std::uint64_t{40} << 30);
	};

	// Emits one request at the start of the buffer, with the base-register address the memory
	// request was made for, and checks its decoding.
	void Check(JitTestBuffer& buffer, const std::function<void()>& emit, const std::vector<std::string>& expected,
		const std::optional<std::uint64_t>& rbx = std::nullopt)
	{
		// The output pointer and the base-register address are emitter state shared by all calls,
		// so both are set afresh for every request. Emission begins 64 bytes into the buffer.
		buffer.reset();
		SetOutputPointer(buffer.begin() + 64);
		SetBaseRegisterAddress(rbx.value_or(0));
		// Taken before emitting, because the emit call moves the pointer. The bytes between this
		// and the later pointer are what gets decoded.
		std::uint8_t* const start = GetOutputPointer();
		emit();
		// Put back to 0 straight after emitting, so that no later emission is encoded relative to
		// an address meant for this request.
		SetBaseRegisterAddress(0);
		DisasmOptions options;
		// The decoder needs the same rbx value the emitter was given, or it could not turn an
		// rbx-relative operand back into the absolute address in the expected text. When empty, no
		// rbx value is handed over.
		options.rbx = rbx;
		// EXPECT and not ASSERT, so one mismatch is recorded and the remaining requests still run.
		// The list holds one string per instruction, in order.
		EXPECT_TRUE(DecodesTo(start, GetOutputPointer(), expected, options));
	}

	std::string Imm(std::int64_t value, std::uint32_t size)
	{
		return FormatImmediate(value, size);
	}

	// One random index picks from both arrays, so their order must match entry for entry.
	const AluOp* const ALU_OPS[] = {&ADD, &OR, &ADC, &SBB, &AND, &SUB, &XOR, &CMP};
	const char* const ALU_NAMES[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
} // namespace

TEST(EmitterRoundTrip, GeneralPurposeOperations)
{
	JitTestBuffer buffer;
	Requests r(buffer, SEED);
	SCOPED_TRACE(fmt::format("seed {:#x}", SEED));
	for (int n = 0; n < REQUESTS_PER_OPERATION; n++)
	{
		SCOPED_TRACE(n);
		// Register pairs at one size; a high byte register never meets a REX prefix.
		const std::uint32_t size = r.Size();
		const RegisterOperand a = r.Gpr(size);
		const bool aNeedsRex = a.IsExtended() || a.NeedsRexForByte();
		// If the first register is a high byte one, the second must not need REX; if the first
		// needs REX, the second must not be a high byte one. After ah, for example, r9b and sil
		// are rejected.
		const RegisterOperand b = r.Gpr(size, !a.IsHighByte(), !aNeedsRex);
		const bool noRex = a.IsHighByte() || b.IsHighByte();
		// One memory operand serves all the checks below, so its registers stay below r8 as soon
		// as either register of the pair is a high byte one.
		MemoryRequest m = r.Memory(size, !noRex);
		const std::string an = RegisterName(a);
		const std::string bn = RegisterName(b);
		// Half the values fit in a signed byte, to reach the short immediate forms, and half span
		// all 32 bits. The expected text formats the value at the operand size, which matters when
		// it is wider than a byte or word operand.
		const std::int32_t value = r.Chance(50) ? r.Int(-128, 127) : r.Int(INT32_MIN, INT32_MAX);
		const std::size_t alu = static_cast<std::size_t>(r.Int(0, 7));
		const AluOp& op = *ALU_OPS[alu];
		const std::string aluName = ALU_NAMES[alu];

		// A register moved onto itself is left out, so nothing is asserted about what that call
		// emits.
		if (!(a == b))
			Check(buffer, [&] { EmitMovRegReg(a, b); }, {"mov " + an + ", " + bn});
		Check(buffer, [&] { EmitMovStore(m.operand, a); }, {"mov " + m.text + ", " + an}, m.rbx);
		Check(buffer, [&] { EmitMovLoad(a, m.operand); }, {"mov " + an + ", " + m.text}, m.rbx);
		Check(buffer, [&] { EmitMovStoreImm(m.operand, value); }, {"mov " + m.text + ", " + Imm(value, size)}, m.rbx);
		Check(buffer, [&] { EmitAluRegReg(op, a, b); }, {aluName + " " + an + ", " + bn});
		Check(buffer, [&] { EmitAluMemReg(op, m.operand, a); }, {aluName + " " + m.text + ", " + an}, m.rbx);
		Check(buffer, [&] { EmitAluRegMem(op, a, m.operand); }, {aluName + " " + an + ", " + m.text}, m.rbx);
		Check(buffer, [&] { EmitAluRegImm(op, a, value); }, {aluName + " " + an + ", " + Imm(value, size)});
		Check(buffer, [&] { EmitAluMemImm(op, m.operand, value); }, {aluName + " " + m.text + ", " + Imm(value, size)}, m.rbx);
		Check(buffer, [&] { EmitTestRegReg(a, b); }, {"test " + an + ", " + bn});
		Check(buffer, [&] { EmitTestRegImm(a, value); }, {"test " + an + ", " + Imm(value, size)});
		Check(buffer, [&] { EmitTestMemImm(m.operand, value); }, {"test " + m.text + ", " + Imm(value, size)}, m.rbx);

		// Indexed by the group number of the operation and not by its place in the list below. SAR
		// is seventh in that list but its name is in slot 7, and slot 6 is an empty filler.
		static const char* const SHIFT_NAMES[] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "", "sar"};
		const ShiftOp shifts[] = {ROL, ROR, RCL, RCR, SHL, SHR, SAR};
		const ShiftOp shift = shifts[r.Int(0, 6)];
		// From 1 to one less than the operand width in bits: up to 7 for bytes and up to 63 for
		// 8-byte registers. Zero and full-width counts are not requested.
		const std::uint8_t count = static_cast<std::uint8_t>(r.Int(1, static_cast<int>(size * 8 - 1)));
		Check(buffer, [&] { EmitShiftRegImm(shift, a, count); }, {fmt::format("{} {}, {}", SHIFT_NAMES[shift.group], an, Imm(count, 1))});
		Check(buffer, [&] { EmitShiftRegCl(shift, a); }, {fmt::format("{} {}, cl", SHIFT_NAMES[shift.group], an)});

		// Also indexed by group number. The first two slots are fillers, as the six operations
		// start with NOT in slot 2.
		static const char* const UNARY_NAMES[] = {"", "", "not", "neg", "mul", "imul", "div", "idiv"};
		const UnaryOp unaries[] = {NOT, NEG, MUL, IMUL, DIV, IDIV};
		const UnaryOp& unary = unaries[r.Int(0, 5)];
		Check(buffer, [&] { EmitUnaryGroupReg(unary, a); }, {fmt::format("{} {}", UNARY_NAMES[unary.group], an)});
		Check(buffer, [&] { EmitUnaryGroupMem(unary, m.operand); }, {fmt::format("{} {}", UNARY_NAMES[unary.group], m.text)}, m.rbx);
		const IncDecOp& incdec = r.Chance(50) ? INC : DEC;
		Check(buffer, [&] { EmitIncDec(incdec, a); }, {fmt::format("{} {}", incdec.kind ? "dec" : "inc", an)});

		const Condition cc = static_cast<Condition>(r.Int(0, 15));
		const std::string suffix = CONDITION_SUFFIXES[static_cast<int>(cc)];
		// CMOVcc, BSF, BSR and the extensions have no byte destination, while SETcc writes nothing
		// but a byte. The operand size therefore decides which set is checked.
		if (size != 1)
		{
			Check(buffer, [&] { EmitCmovRegReg(CmovOp{cc}, a, b); }, {"cmov" + suffix + " " + an + ", " + bn});
			Check(buffer, [&] { EmitCmovRegMem(CmovOp{cc}, a, m.operand); }, {"cmov" + suffix + " " + an + ", " + m.text}, m.rbx);
			const BitScanOp& scan = r.Chance(50) ? BSF : BSR;
			Check(buffer, [&] { EmitBitScanRegReg(scan, a, b); }, {fmt::format("{} {}, {}", scan.opcode == 0xBC ? "bsf" : "bsr", an, bn)});

			// Extensions into a wider register.
			const ExtendOp& extend = r.Chance(50) ? MOVZX : MOVSX;
			const std::string extendName = extend.signExtend ? "movsx" : "movzx";
			const RegisterOperand byte = r.Gpr(1, true, !a.IsExtended());
			// The draw above already avoids a high byte source for an extended destination. What
			// this mainly catches is a 64-bit destination, whose REX.W prefix rules out ah and its
			// kind, so movzx rax, ah is skipped.
			if (!(byte.IsHighByte() && (a.size == 8 || a.IsExtended())))
				Check(buffer, [&] { EmitMovExtend8RegReg(extend, a, byte); }, {extendName + " " + an + ", " + RegisterName(byte)});
			MemoryRequest m8 = r.Memory(1);
			Check(buffer, [&] { EmitMovExtend8Load(extend, a, m8.operand); }, {extendName + " " + an + ", " + m8.text}, m8.rbx);
			// With a 16-bit destination, a 16-bit source would not be extended at all.
			if (size != 2)
			{
				const RegisterOperand word = r.Gpr(2);
				Check(buffer, [&] { EmitMovExtend16RegReg(extend, a, word); }, {extendName + " " + an + ", " + RegisterName(word)});
				MemoryRequest m16 = r.Memory(2);
				Check(buffer, [&] { EmitMovExtend16Load(extend, a, m16.operand); }, {extendName + " " + an + ", " + m16.text}, m16.rbx);
			}
		}
		else
		{
			Check(buffer, [&] { EmitSetccReg(SetccOp{cc}, a); }, {"set" + suffix + " " + an});
		}

		// These operands are drawn apart from the size chosen above, so sign extension from 32 to
		// 64 bits and the stack, call and jump forms are checked on every pass.
		const RegisterOperand wide = r.Gpr(8);
		const RegisterOperand narrow = r.Gpr(4);
		MemoryRequest m32 = r.Memory(4);
		Check(buffer, [&] { EmitMovsxdRegReg(wide, narrow); }, {"movsxd " + RegisterName(wide) + ", " + RegisterName(narrow)});
		Check(buffer, [&] { EmitMovsxdLoad(wide, m32.operand); }, {"movsxd " + RegisterName(wide) + ", " + m32.text}, m32.rbx);
		// Two instructions from one request, so two strings are expected, and the pop must start
		// exactly where the push ended.
		Check(buffer, [&] { EmitPush(wide); EmitPop(wide); }, {"push " + RegisterName(wide), "pop " + RegisterName(wide)});
		Check(buffer, [&] { CALL.EmitThroughRegister(wide); }, {"call " + RegisterName(wide)});
		MemoryRequest m64 = r.Memory(8);
		Check(buffer, [&] { JMP.EmitThroughMemory(m64.operand); }, {"jmp " + m64.text}, m64.rbx);
	}
}

namespace
{
	enum class Shape
	{
		// dst = src1 op src2: RegReg, RegRegReg, RegMem, RegRegMem.
		Binary,
		// dst = op src (no second source): RegReg and RegMem only.
		Unary,
		// Binary with an imm8.
		BinaryImm,
		// Unary with an imm8.
		UnaryImm,
	};

	// One table row. The shape decides whether the three-operand forms are tried and whether an
	// immediate is passed. A memory size of 0 marks an operation without a memory form.
	struct SimdCase
	{
		const char* mnemonic;
		SimdOp op;
		Shape shape;
		// Size of the memory operand as capstone reports it.
		std::uint32_t memorySize;
	};

	// Names the register copy expected in front of a three-operand request whose destination
	// differs from its first source. The opcode's own kind decides between the integer, double and
	// single flavour.
	const char* MoveMnemonic(SimdOpcode op)
	{
		switch (op.AutoMoveKind())
		{
			case 1: return "movdqa";
			case 2: return "movapd";
			default: return "movaps";
		}
	}

	// Scalar forms such as SQRTSS and ROUNDSS are Binary although their packed versions are Unary,
	// because they keep the upper lanes of the first source. The variable blends read xmm0
	// implicitly, and the expected text does not list it.
	const SimdCase SIMD_CASES[] = {
		{"pand", PAND, Shape::Binary, 16}, {"pandn", PANDN, Shape::Binary, 16}, {"por", POR, Shape::Binary, 16}, {"pxor", PXOR, Shape::Binary, 16},
		{"ptest", PTEST, Shape::Unary, 16}, {"andps", ANDPS, Shape::Binary, 16}, {"andpd", ANDPD, Shape::Binary, 16}, {"orps", ORPS, Shape::Binary, 16},
		{"orpd", ORPD, Shape::Binary, 16}, {"xorps", XORPS, Shape::Binary, 16}, {"xorpd", XORPD, Shape::Binary, 16},
		{"andnps", ANDNPS, Shape::Binary, 16}, {"andnpd", ANDNPD, Shape::Binary, 16}, {"addps", ADD.PS, Shape::Binary, 16},
		{"addpd", ADD.PD, Shape::Binary, 16}, {"addss", ADD.SS, Shape::Binary, 4}, {"addsd", ADD.SD, Shape::Binary, 8},
		{"subps", SUB.PS, Shape::Binary, 16}, {"subpd", SUB.PD, Shape::Binary, 16}, {"subss", SUB.SS, Shape::Binary, 4},
		{"subsd", SUB.SD, Shape::Binary, 8}, {"mulps", IMUL.PS, Shape::Binary, 16}, {"mulpd", IMUL.PD, Shape::Binary, 16},
		{"mulss", IMUL.SS, Shape::Binary, 4}, {"mulsd", IMUL.SD, Shape::Binary, 8}, {"divps", IDIV.PS, Shape::Binary, 16},
		{"divpd", IDIV.PD, Shape::Binary, 16}, {"divss", IDIV.SS, Shape::Binary, 4}, {"divsd", IDIV.SD, Shape::Binary, 8},
		{"haddps", HADDPS, Shape::Binary, 16}, {"haddpd", HADDPD, Shape::Binary, 16}, {"dpps", DPPS, Shape::BinaryImm, 16},
		{"dppd", DPPD, Shape::BinaryImm, 16}, {"minps", MINPS, Shape::Binary, 16}, {"minpd", MINPD, Shape::Binary, 16},
		{"minss", MINSS, Shape::Binary, 4}, {"minsd", MINSD, Shape::Binary, 8}, {"maxps", MAXPS, Shape::Binary, 16},
		{"maxpd", MAXPD, Shape::Binary, 16}, {"maxss", MAXSS, Shape::Binary, 4}, {"maxsd", MAXSD, Shape::Binary, 8},
		{"sqrtps", SQRTPS, Shape::Unary, 16}, {"sqrtss", SQRTSS, Shape::Binary, 4}, {"sqrtpd", SQRTPD, Shape::Unary, 16},
		{"sqrtsd", SQRTSD, Shape::Binary, 8}, {"rsqrtps", RSQRTPS, Shape::Unary, 16}, {"rsqrtss", RSQRTSS, Shape::Binary, 4},
		{"rcpps", RCPPS, Shape::Unary, 16}, {"rcpss", RCPSS, Shape::Binary, 4}, {"roundps", ROUNDPS, Shape::UnaryImm, 16},
		{"roundpd", ROUNDPD, Shape::UnaryImm, 16}, {"roundss", ROUNDSS, Shape::BinaryImm, 4}, {"roundsd", ROUNDSD, Shape::BinaryImm, 8},
		// Capstone 4 reports the scalar operands of COMISS and COMISD as 16 bytes.
		{"comiss", COMISS, Shape::Unary, 16}, {"comisd", COMISD, Shape::Unary, 16}, {"ucomiss", UCOMISS, Shape::Unary, 4},
		{"ucomisd", UCOMISD, Shape::Unary, 8}, {"paddb", PADDB, Shape::Binary, 16}, {"paddw", PADDW, Shape::Binary, 16},
		{"paddd", PADDD, Shape::Binary, 16}, {"paddq", PADDQ, Shape::Binary, 16}, {"paddsb", PADDSB, Shape::Binary, 16},
		{"paddsw", PADDSW, Shape::Binary, 16}, {"paddusb", PADDUSB, Shape::Binary, 16}, {"paddusw", PADDUSW, Shape::Binary, 16},
		{"psubb", PSUBB, Shape::Binary, 16}, {"psubw", PSUBW, Shape::Binary, 16}, {"psubd", PSUBD, Shape::Binary, 16},
		{"psubq", PSUBQ, Shape::Binary, 16}, {"psubsb", PSUBSB, Shape::Binary, 16}, {"psubsw", PSUBSW, Shape::Binary, 16},
		{"psubusb", PSUBUSB, Shape::Binary, 16}, {"psubusw", PSUBUSW, Shape::Binary, 16}, {"pmullw", PMULLW, Shape::Binary, 16},
		{"pmulhw", PMULHW, Shape::Binary, 16}, {"pmulhuw", PMULHUW, Shape::Binary, 16}, {"pmuludq", PMULUDQ, Shape::Binary, 16},
		{"pmulhrsw", PMULHRSW, Shape::Binary, 16}, {"pmulld", PMULLD, Shape::Binary, 16}, {"pmuldq", PMULDQ, Shape::Binary, 16},
		{"pmaddwd", PMADDWD, Shape::Binary, 16}, {"pmaddubsw", PMADDUBSW, Shape::Binary, 16}, {"pabsb", PABSB, Shape::Unary, 16},
		{"pabsw", PABSW, Shape::Unary, 16}, {"pabsd", PABSD, Shape::Unary, 16}, {"psignb", PSIGNB, Shape::Binary, 16},
		{"psignw", PSIGNW, Shape::Binary, 16}, {"psignd", PSIGND, Shape::Binary, 16}, {"pcmpeqb", PCMPEQB, Shape::Binary, 16},
		{"pcmpeqw", PCMPEQW, Shape::Binary, 16}, {"pcmpeqd", PCMPEQD, Shape::Binary, 16}, {"pcmpgtb", PCMPGTB, Shape::Binary, 16},
		{"pcmpgtw", PCMPGTW, Shape::Binary, 16}, {"pcmpgtd", PCMPGTD, Shape::Binary, 16}, {"pminub", PMINUB, Shape::Binary, 16},
		{"pminsw", PMINSW, Shape::Binary, 16}, {"pminsb", PMINSB, Shape::Binary, 16}, {"pminsd", PMINSD, Shape::Binary, 16},
		{"pminuw", PMINUW, Shape::Binary, 16}, {"pminud", PMINUD, Shape::Binary, 16}, {"pmaxub", PMAXUB, Shape::Binary, 16},
		{"pmaxsw", PMAXSW, Shape::Binary, 16}, {"pmaxsb", PMAXSB, Shape::Binary, 16}, {"pmaxsd", PMAXSD, Shape::Binary, 16},
		{"pmaxuw", PMAXUW, Shape::Binary, 16}, {"pmaxud", PMAXUD, Shape::Binary, 16}, {"pshufd", PSHUFD, Shape::UnaryImm, 16},
		{"pshuflw", PSHUFLW, Shape::UnaryImm, 16}, {"pshufhw", PSHUFHW, Shape::UnaryImm, 16}, {"pshufb", PSHUFB, Shape::Binary, 16},
		{"shufps", SHUFPS, Shape::BinaryImm, 16}, {"movsldup", MOVSLDUP, Shape::Unary, 16}, {"movshdup", MOVSHDUP, Shape::Unary, 16},
		{"punpcklbw", PUNPCKLBW, Shape::Binary, 16}, {"punpcklwd", PUNPCKLWD, Shape::Binary, 16}, {"punpckldq", PUNPCKLDQ, Shape::Binary, 16},
		{"punpcklqdq", PUNPCKLQDQ, Shape::Binary, 16}, {"punpckhbw", PUNPCKHBW, Shape::Binary, 16}, {"punpckhwd", PUNPCKHWD, Shape::Binary, 16},
		{"punpckhdq", PUNPCKHDQ, Shape::Binary, 16}, {"punpckhqdq", PUNPCKHQDQ, Shape::Binary, 16}, {"packsswb", PACKSSWB, Shape::Binary, 16},
		{"packssdw", PACKSSDW, Shape::Binary, 16}, {"packuswb", PACKUSWB, Shape::Binary, 16}, {"packusdw", PACKUSDW, Shape::Binary, 16},
		{"unpcklps", UNPCKLPS, Shape::Binary, 16}, {"unpckhps", UNPCKHPS, Shape::Binary, 16}, {"unpcklpd", UNPCKLPD, Shape::Binary, 16},
		{"unpckhpd", UNPCKHPD, Shape::Binary, 16}, {"pblendw", PBLENDW, Shape::BinaryImm, 16}, {"blendps", BLENDPS, Shape::BinaryImm, 16},
		{"blendpd", BLENDPD, Shape::BinaryImm, 16}, {"pblendvb", PBLENDVB.sse4, Shape::Binary, 16}, {"blendvps", BLENDVPS.sse4, Shape::Binary, 16},
		{"blendvpd", BLENDVPD.sse4, Shape::Binary, 16}, {"movlhps", MOVLHPS, Shape::Binary, 0}, {"movhlps", MOVHLPS, Shape::Binary, 0},
		{"movhps", MOVH, Shape::Binary, 8}, {"movlps", MOVL, Shape::Binary, 8},
	};
} // namespace

TEST(EmitterRoundTrip, SimdOperations)
{
	JitTestBuffer buffer;
	Requests r(buffer, SEED + 1);
	SCOPED_TRACE(fmt::format("seed {:#x}", SEED + 1));
	for (const SimdCase& c : SIMD_CASES)
	{
		SCOPED_TRACE(c.mnemonic);
		const std::string name = c.mnemonic;
		const bool registerOnly = c.memorySize == 0;
		// MOVHPS / MOVLPS have no register form, MOVLHPS / MOVHLPS no memory form.
		const bool memoryOnly = name == "movhps" || name == "movlps";
		for (int n = 0; n < REQUESTS_PER_OPERATION / 10; n++)
		{
			SCOPED_TRACE(n);
			const RegisterOperand dst = r.Xmm();
			// Aliases are forced more often than chance would give, since the three-operand forms
			// must act differently when the destination is also one of the sources.
			const RegisterOperand src1 = r.Chance(30) ? dst : r.Xmm();
			const RegisterOperand src2 = r.Chance(20) ? dst : r.Xmm();
			const std::string dn = RegisterName(dst);
			const std::string s1 = RegisterName(src1);
			const std::string s2 = RegisterName(src2);
			const std::uint8_t imm = static_cast<std::uint8_t>(r.Int(0, 255));
			const bool withImm = c.shape == Shape::BinaryImm || c.shape == Shape::UnaryImm;
			const std::string immText = withImm ? ", " + Imm(imm, 1) : "";
			const std::string copy = std::string(MoveMnemonic(c.op.opcode)) + " " + dn + ", ";

			if (!memoryOnly)
			{
				// The two-operand form is checked for every shape, with the second source as its
				// only source.
				Check(buffer, [&] { withImm ? c.op.EmitRegRegImm(dst, src2, imm) : c.op.EmitRegReg(dst, src2); },
					{name + " " + dn + ", " + s2 + immText});
				if (c.shape == Shape::Binary || c.shape == Shape::BinaryImm)
				{
					std::vector<std::string> expected;
					// Copying the first source into the destination would destroy the second
					// source here. A commutative operation swaps its operands instead: PADDD of
					// xmm2 and xmm1 into xmm1 is expected as a single "paddd xmm1, xmm2".
					if (!dst.Is(src1) && dst.Is(src2))
					{
						// This leaves the whole request, so the memory forms below are not tried
						// for it either.
						if (!c.op.opcode.IsCommutative())
							continue; // reported as an assertion instead
						expected = {name + " " + dn + ", " + s1 + immText};
					}
					else
					{
						if (!dst.Is(src1))
							expected.push_back(copy + s1);
						expected.push_back(name + " " + dn + ", " + s2 + immText);
					}
					Check(buffer, [&] { withImm ? c.op.EmitRegRegRegImm(dst, src1, src2, imm) : c.op.EmitRegRegReg(dst, src1, src2); }, expected);
				}
			}
			// Rows with an immediate stop here, as the memory calls below take none.
			if (registerOnly || withImm)
				continue;
			MemoryRequest m = r.Memory(c.memorySize);
			Check(buffer, [&] { c.op.EmitRegMem(dst, m.operand); }, {name + " " + dn + ", " + m.text}, m.rbx);
			if (c.shape == Shape::Binary)
			{
				std::vector<std::string> expected;
				// When the operation is commutative, the memory operand is loaded into the
				// destination first and the first source is applied to it. This needs one plain
				// load and one register operation.
				if (c.op.opcode.IsCommutative() && !dst.Is(src1))
				{
					MemoryRequest whole = m;
					// Keeps the text from " ptr" on and puts "xmmword" in front of it, because the
					// load is a full 16 bytes whatever the operation's own memory size. A "dword
					// ptr [rcx]" would turn into "xmmword ptr [rcx]".
					whole.text = m.text.substr(m.text.find(" ptr"));
					expected = {"movaps " + dn + ", xmmword" + whole.text, name + " " + dn + ", " + s1};
				}
				else
				{
					// The order matters for the other operations, so the first source is copied
					// over and memory stays the second operand. The copy drops out when the
					// destination already holds that source.
					if (!dst.Is(src1))
						expected.push_back(copy + s1);
					expected.push_back(name + " " + dn + ", " + m.text);
				}
				Check(buffer, [&] { c.op.EmitRegRegMem(dst, src1, m.operand); }, expected, m.rbx);
			}
		}
	}
}

TEST(EmitterRoundTrip, SimdMovesShiftsAndLaneOperations)
{
	JitTestBuffer buffer;
	Requests r(buffer, SEED + 2);
	SCOPED_TRACE(fmt::format("seed {:#x}", SEED + 2));
	// Indexed by the predicate number that is cast to CmpPredicate below, in the order of the SSE
	// encoding: 0 is "eq" and 7 is "ord".
	static const char* const PREDICATES[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
	struct ShiftCase
	{
		const char* name;
		SimdShiftOp shift;
	};
	// There is no 64-bit arithmetic right shift in SSE, which is why PSRA has two rows and the
	// logical shifts have three.
	const ShiftCase shifts[] = {{"psraw", PSRA.W}, {"psrad", PSRA.D}, {"psrlw", PSRL.W}, {"psrld", PSRL.D}, {"psrlq", PSRL.Q},
		{"psllw", PSLL.W}, {"pslld", PSLL.D}, {"psllq", PSLL.Q}};
	for (int n = 0; n < REQUESTS_PER_OPERATION; n++)
	{
		SCOPED_TRACE(n);
		const RegisterOperand dst = r.Xmm();
		const RegisterOperand src = r.Chance(40) ? dst : r.Xmm();
		const RegisterOperand other = r.Xmm();
		const std::string dn = RegisterName(dst);
		const std::string sn = RegisterName(src);
		const std::string on = RegisterName(other);
		const std::uint8_t imm = static_cast<std::uint8_t>(r.Int(0, 255));
		const std::string immText = Imm(imm, 1);
		// The register size also selects the instruction further down: 8 bytes expects the q forms
		// of the insert, extract and move, 4 bytes the d forms.
		const RegisterOperand gpr = r.Gpr(r.Chance(50) ? 4 : 8);
		const std::string gn = RegisterName(gpr);

		const ShiftCase& shift = shifts[r.Int(0, 7)];
		std::vector<std::string> shifted;
		if (!dst.Is(src))
			shifted.push_back("movdqa " + dn + ", " + sn);
		shifted.push_back(fmt::format("{} {}, {}", shift.name, dn, immText));
		Check(buffer, [&] { shift.shift.EmitRegImm(dst, src, imm); }, shifted);
		Check(buffer, [&] { shift.shift.byRegister.EmitRegReg(dst, other); }, {fmt::format("{} {}, {}", shift.name, dn, on)});
		const bool right = r.Chance(50);
		// Only the last string changes. The copy in front of it, present when source and
		// destination differ, is the same for the whole-register byte shifts.
		shifted.back() = fmt::format("{} {}, {}", right ? "psrldq" : "pslldq", dn, immText);
		Check(buffer, [&] { SimdShiftOp::EmitByteShiftImm(right ? PSRL : PSLL, dst, src, imm); }, shifted);

		struct MoveCase
		{
			const SimdMoveGroup* group;
			const char* alignedStore;
			const char* move;
		};
		const MoveCase moves[] = {{&MOVAPS, "movaps", "movaps"}, {&MOVUPS, "movaps", "movaps"}, {&MOVDQA, "movdqa", "movdqa"},
			{&MOVDQU, "movdqa", "movdqa"}, {&MOVAPD, "movapd", "movapd"}, {&MOVUPD, "movapd", "movapd"}};
		const MoveCase& move = moves[r.Int(0, 5)];
		MemoryRequest m = r.Memory(16);
		// Only an absolute address has an alignment known while emitting; a register may hold
		// anything. The remainder test also holds for the negative displacements of the highest 2
		// GB.
		const bool aligned = m.operand.IsAbsolute() && m.operand.displacement % 16 == 0;
		// Serves stores as well as loads. Loads are expected in the single-precision spelling even
		// for the integer and double groups, while aligned stores and register copies keep the
		// group's own mnemonic.
		const char* const unalignedLoad = move.group->IsAlwaysAligned() ? "movaps" : "movups";
		Check(buffer, [&] { EmitMovXmmLoad(*move.group, dst, m.operand); }, {fmt::format("{} {}, {}", aligned ? "movaps" : unalignedLoad, dn, m.text)}, m.rbx);
		Check(buffer, [&] { EmitMovXmmStore(*move.group, m.operand, dst); },
			{fmt::format("{} {}, {}", aligned ? move.alignedStore : unalignedLoad, m.text, dn)}, m.rbx);
		MemoryRequest alignedAbsolute = r.Absolute(16);
		// Only about one random address in 16 is aligned, so this one is rounded down to be sure
		// of the aligned path: 0x12345678 becomes 0x12345670. The text is rebuilt afterwards
		// because the address has changed.
		alignedAbsolute.operand.displacement &= ~std::int64_t{15};
		alignedAbsolute.text = FormatAbsoluteOperand(16, static_cast<std::uint64_t>(alignedAbsolute.operand.displacement));
		Check(buffer, [&] { EmitMovXmmLoad(*move.group, dst, alignedAbsolute.operand); }, {"movaps " + dn + ", " + alignedAbsolute.text},
			alignedAbsolute.rbx);
		Check(buffer, [&] { EmitMovXmmStore(*move.group, alignedAbsolute.operand, dst); },
			{std::string(move.alignedStore) + " " + alignedAbsolute.text + ", " + dn}, alignedAbsolute.rbx);
		if (!dst.Is(src))
			Check(buffer, [&] { EmitMovXmmXmm(*move.group, dst, src); }, {std::string(move.move) + " " + dn + ", " + sn});

		const int predicate = r.Int(0, 7);
		std::vector<std::string> compared;
		if (!dst.Is(src))
			compared.push_back("movaps " + dn + ", " + sn);
		if (dst.Is(other) && !dst.Is(src))
			compared.clear();
		// If the destination is also the second source but not the first, the copy would overwrite
		// an operand still needed, so none of these operations is requested.
		if (!(dst.Is(other) && !dst.Is(src)))
		{
			// This push must come first: every later check in the block overwrites the last entry,
			// and the vector would be empty here when source and destination are the same.
			compared.push_back(fmt::format("cmp{}ps {}, {}", PREDICATES[predicate], dn, on));
			Check(buffer, [&] { EmitCmpps(static_cast<CmpPredicate>(predicate), dst, src, other); }, compared);
			compared.back() = fmt::format("cmp{}ss {}, {}", PREDICATES[predicate], dn, on);
			Check(buffer, [&] { EmitCmpss(static_cast<CmpPredicate>(predicate), dst, src, other); }, compared);
			compared.back() = fmt::format("shufps {}, {}, {}", dn, on, immText);
			Check(buffer, [&] { EmitShufps(dst, src, other, imm); }, compared);
			compared.back() = fmt::format("insertps {}, {}, {}", dn, on, immText);
			Check(buffer, [&] { EmitInsertps(dst, src, other, imm); }, compared);
			compared.back() = fmt::format("movss {}, {}", dn, on);
			// The two scalar register moves are requested only with distinct sources. When they
			// are skipped, the next assignment replaces the unused MOVSS text.
			if (!src.Is(other))
			{
				Check(buffer, [&] { EmitMovssRegReg(dst, src, other); }, compared);
				compared.back() = fmt::format("movsd {}, {}", dn, on);
				Check(buffer, [&] { EmitMovsdRegReg(dst, src, other); }, compared);
			}
			compared.back() = fmt::format("cvtss2sd {}, {}", dn, on);
			Check(buffer, [&] { EmitCvtss2sd(dst, src, other); }, compared);
			compared.back() = fmt::format("cvtsd2ss {}, {}", dn, on);
			Check(buffer, [&] { EmitCvtsd2ss(dst, src, other); }, compared);
		}
		// The general register may have the destination's number: it is no second xmm source.
		std::vector<std::string> inserted;
		if (!dst.Is(src))
			inserted.push_back("movaps " + dn + ", " + sn);
		inserted.push_back(fmt::format("{} {}, {}, {}", gpr.size == 8 ? "pinsrq" : "pinsrd", dn, gn, immText));
		Check(buffer, [&] { EmitPinsrd(dst, src, gpr, imm); }, inserted);

		MemoryRequest m128 = r.Memory(16);
		const std::string predicateText = fmt::format("cmp{}ps {}, {}", PREDICATES[predicate], dn, m128.text);
		// With the destination as first source no copy is due, so a single instruction is
		// expected. The insert from memory and CVTSI2SS below use the same arrangement.
		Check(buffer, [&] { EmitCmppsMem(static_cast<CmpPredicate>(predicate), dst, dst, m128.operand); }, {predicateText}, m128.rbx);

		MemoryRequest m32 = r.Memory(4);
		MemoryRequest m64 = r.Memory(8);
		MemoryRequest mGpr = r.Memory(gpr.size);
		Check(buffer, [&] { EmitExtractpsStore(m32.operand, dst, imm); }, {fmt::format("extractps {}, {}, {}", m32.text, dn, immText)}, m32.rbx);
		Check(buffer, [&] { EmitPinsrdLoad(dst, dst, mGpr.operand, imm); },
			{fmt::format("{} {}, {}, {}", gpr.size == 8 ? "pinsrq" : "pinsrd", dn, mGpr.text, immText)}, mGpr.rbx);
		Check(buffer, [&] { EmitPextrd(gpr, dst, imm); }, {fmt::format("{} {}, {}, {}", gpr.size == 8 ? "pextrq" : "pextrd", gn, dn, immText)});
		Check(buffer, [&] { EmitPextrdStore(mGpr.operand, dst, imm); },
			{fmt::format("{} {}, {}, {}", gpr.size == 8 ? "pextrq" : "pextrd", mGpr.text, dn, immText)}, mGpr.rbx);
		const std::string movd = gpr.size == 8 ? "movq" : "movd";
		Check(buffer, [&] { EmitMovdToXmm(dst, gpr); }, {fmt::format("{} {}, {}", movd, dn, gn)});
		Check(buffer, [&] { EmitMovdFromXmm(gpr, dst); }, {fmt::format("{} {}, {}", movd, gn, dn)});
		Check(buffer, [&] { EmitMovdLoad(dst, m32.operand); }, {fmt::format("movd {}, {}", dn, m32.text)}, m32.rbx);
		// Expected even when both registers are the same: MOVQ clears the upper half of the
		// destination, so it is not a redundant copy.
		Check(buffer, [&] { EmitMovqXmmXmm(dst, src); }, {fmt::format("movq {}, {}", dn, sn)});
		Check(buffer, [&] { EmitMovqStore(m64.operand, dst); }, {fmt::format("movq {}, {}", m64.text, dn)}, m64.rbx);
		Check(buffer, [&] { EmitMovssLoad(dst, m32.operand); }, {fmt::format("movss {}, {}", dn, m32.text)}, m32.rbx);
		Check(buffer, [&] { EmitMovssStore(m32.operand, dst); }, {fmt::format("movss {}, {}", m32.text, dn)}, m32.rbx);
		Check(buffer, [&] { MOVH.EmitStoreNoSource(m64.operand, dst); }, {fmt::format("movhps {}, {}", m64.text, dn)}, m64.rbx);
		Check(buffer, [&] { MOVL.EmitStore(m64.operand, dst); }, {fmt::format("movlps {}, {}", m64.text, dn)}, m64.rbx);
		// The mask instructions are requested with a 32-bit destination, so the drawn register
		// keeps its number but is named at 4 bytes: rax is expected as eax.
		const RegisterOperand gpr32{4, gpr.id};
		Check(buffer, [&] { EmitMovmskps(gpr32, dst); }, {fmt::format("movmskps {}, {}", RegisterName(gpr32), dn)});
		Check(buffer, [&] { EmitPmovmskb(gpr32, dst); }, {fmt::format("pmovmskb {}, {}", RegisterName(gpr32), dn)});
		Check(buffer, [&] { EmitCvtdq2ps(dst, src); }, {fmt::format("cvtdq2ps {}, {}", dn, sn)});
		Check(buffer, [&] { EmitCvttps2dq(dst, src); }, {fmt::format("cvttps2dq {}, {}", dn, sn)});
		Check(buffer, [&] { EmitCvttss2si(gpr, dst); }, {fmt::format("cvttss2si {}, {}", gn, dn)});
		Check(buffer, [&] { EmitCvttss2siLoad(gpr, m32.operand); }, {fmt::format("cvttss2si {}, {}", gn, m32.text)}, m32.rbx);
		Check(buffer, [&] { EmitCvtsi2ssLoad(dst, dst, mGpr.operand); }, {fmt::format("cvtsi2ss {}, {}", dn, mGpr.text)}, mGpr.rbx);
		Check(buffer, [&] { EmitLdmxcsr(m32.operand); }, {"ldmxcsr " + m32.text}, m32.rbx);

		const SimdExtendOp& extend = r.Chance(50) ? PMOVSX : PMOVZX;
		// Comparing addresses works because the conditional above binds a reference to one of the
		// two objects themselves and makes no copy.
		const std::string extendName = &extend == &PMOVSX ? "pmovsx" : "pmovzx";
		// The memory size is what the widening consumes: four bytes become four dwords here, and
		// four words, 8 bytes, become four dwords in the next check.
		Check(buffer, [&] { extend.EmitBDLoad(dst, m32.operand); }, {fmt::format("{}bd {}, {}", extendName, dn, m32.text)}, m32.rbx);
		Check(buffer, [&] { extend.EmitWDLoad(dst, m64.operand); }, {fmt::format("{}wd {}, {}", extendName, dn, m64.text)}, m64.rbx);
		Check(buffer, [&] { EmitPmovxDQ(extend, dst, src); }, {fmt::format("{}dq {}, {}", extendName, dn, sn)});
	}
}
