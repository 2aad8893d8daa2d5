// Requests the emitter writes as other instructions than the one asked for run for real: LEA as
// MOV/ADD/SHL, immediates as XOR or narrower moves, host addresses and host operands, 64-bit
// stores through a scratch register, three-operand SIMD requests with their copies, exchanged
// sources and loads, aligned and unaligned moves. Seeded random requests run inside a stub with
// the recompilers' frame, called through the callee-saved canary trampoline; the registers,
// flags and memory they leave must be what the request means, computed here in C++, and the
// bytes of each request must decode whole.
#include "CalleeSavedCanary.h"
#include "EmitterTestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace x86Emitter;
using namespace kvex::test;
using namespace kvex::test::emitter;

namespace
{
	constexpr int REQUESTS = 300;

	// Where the stubs keep what they load and store, and where requests read and write memory;
	// both in the code buffer, which the stubs reach RIP-relative without using a register.
	constexpr std::size_t GPR_STATE_OFFSET = 0x6000;
	constexpr std::size_t XMM_STATE_OFFSET = 0x6100;
	constexpr std::size_t DATA_OFFSET = 0x8000;
	constexpr std::size_t DATA_SIZE = 0x7000;
	constexpr std::size_t OTHER_DATA_OFFSET = 0x100;
	constexpr std::size_t OTHER_DATA_SIZE = 0xE00;

	constexpr std::int32_t RSP_ID = 4;
	constexpr std::int32_t RBX_ID = 3;
	// CF, PF, AF, ZF, SF and OF.
	constexpr std::uint64_t ARITHMETIC_FLAGS = 0x8D5;
	// The reserved bit and IF, as user code runs.
	constexpr std::uint64_t USER_FLAGS = 0x202;
	constexpr std::uint8_t PUSHFQ = 0x9C;
	constexpr std::uint8_t POPFQ = 0x9D;

	// A new seed each run, or KVEX_EMITTER_SEED to repeat one.
	std::uint32_t RunSeed()
	{
		if (const char* text = std::getenv("KVEX_EMITTER_SEED"))
			return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
		return std::random_device{}();
	}

	class Random
	{
	public:
		explicit Random(std::uint32_t seed)
			: m_engine(seed)
		{
		}

		std::int64_t Int(std::int64_t low, std::int64_t high) { return std::uniform_int_distribution<std::int64_t>(low, high)(m_engine); }
		std::uint64_t Bits() { return std::uniform_int_distribution<std::uint64_t>()(m_engine); }
		bool Chance(int percent) { return Int(0, 99) < percent; }

		template <typename T, std::size_t N>
		const T& Pick(const T (&items)[N])
		{
			return items[static_cast<std::size_t>(Int(0, static_cast<std::int64_t>(N) - 1))];
		}

		// Every displacement class beside registers: none, byte, the byte boundaries, dword.
		std::int64_t Displacement()
		{
			switch (Int(0, 4))
			{
				case 0: return 0;
				case 1: return Int(-128, 127);
				case 2: return Pick({127, 128, -128, -129});
				default: return Int(-0x7FFF0000, 0x7FFF0000);
			}
		}

		// A general register that is not the stack pointer, at `size` (spl-dil and ah-bh included).
		RegisterOperand Gpr(std::uint32_t size)
		{
			for (;;)
			{
				if (size == 1)
				{
					static constexpr std::int32_t BYTE_IDS[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 21, 22, 23};
					return {1, Pick(BYTE_IDS)};
				}
				const std::int32_t id = static_cast<std::int32_t>(Int(0, 15));
				if (id != RSP_ID)
					return {size, id};
			}
		}

		std::uint32_t Size(std::initializer_list<std::uint32_t> sizes)
		{
			return sizes.begin()[Int(0, static_cast<std::int64_t>(sizes.size()) - 1)];
		}

	private:
		std::mt19937_64 m_engine;
	};

	// An address as a caller writes it: [base + index * factor + displacement].
	struct AddressParts
	{
		RegisterOperand base = noReg;
		RegisterOperand index = noReg;
		std::int32_t factor = 0;
		std::int64_t displacement = 0;

		MemoryOperand Operand(std::uint32_t size) const { return Sized(MakeIndirectFromParts(base, index, factor, displacement), size); }

		std::uint64_t Effective(const std::uint64_t (&regs)[16]) const
		{
			std::uint64_t address = static_cast<std::uint64_t>(displacement);
			if (!base.IsEmpty())
				address += regs[base.id];
			if (!index.IsEmpty())
				address += regs[index.id] * static_cast<std::uint64_t>(factor <= 1 || index.id == RSP_ID ? 1 : factor);
			return address;
		}

		std::string Text() const
		{
			std::string text = base.IsEmpty() ? "" : RegisterName(base);
			if (!index.IsEmpty())
				text += fmt::format("{}{}*{}", text.empty() ? "" : " + ", RegisterName(index), factor);
			return fmt::format("[{}{}{}]", text, text.empty() ? "" : " + ", Hex(static_cast<std::uint64_t>(displacement)));
		}
	};

	// ---------------------------------------------------------------------------------------
	// General registers
	// ---------------------------------------------------------------------------------------

	// What a stub loads before the request and stores after it.
	struct GprState
	{
		std::uint64_t regs[16];
		std::uint64_t flags;
		// rsp right before the request; regs[4] is rsp right after it.
		std::uint64_t rspBefore;
	};

	// What a request means for the registers: the value each must hold, the bits of it that are
	// defined, and whether the arithmetic flags must survive.
	struct GprExpectation
	{
		std::uint64_t value[16];
		std::uint64_t defined[16];
		bool flagsKept = false;

		explicit GprExpectation(const std::uint64_t (&before)[16])
		{
			std::memcpy(value, before, sizeof(value));
			std::fill(std::begin(defined), std::end(defined), ~std::uint64_t{0});
		}

		// reg = v at reg's size: a 32-bit write clears the upper half, 8- and 16-bit writes keep
		// the rest.
		void Write(RegisterOperand reg, std::uint64_t v)
		{
			if (reg.size == 1)
			{
				const std::int32_t id = reg.id >= 20 ? reg.id - 16 : (reg.IsHighByte() ? reg.id - 4 : reg.id);
				const int shift = reg.IsHighByte() ? 8 : 0;
				value[id] = (value[id] & ~(std::uint64_t{0xFF} << shift)) | ((v & 0xFF) << shift);
			}
			else if (reg.size == 2)
			{
				value[reg.id] = (value[reg.id] & ~std::uint64_t{0xFFFF}) | (v & 0xFFFF);
			}
			else
			{
				value[reg.id] = reg.size == 4 ? static_cast<std::uint32_t>(v) : v;
			}
		}

		void Undefine(std::int32_t id, std::uint64_t bits = ~std::uint64_t{0}) { defined[id] &= ~bits; }
	};

	MemoryOperand Slot(const void* address)
	{
		return Absolute(8, AddressOf(address));
	}

	// Where the last request was emitted, for failure messages.
	struct EmittedRequest
	{
		std::uint8_t* start = nullptr;
		std::uint8_t* end = nullptr;

		// Emits the request with the base-register address `base` and checks that its bytes
		// decode whole.
		void Emit(std::uint64_t base, const std::function<void()>& request)
		{
			SetBaseRegisterAddress(base);
			start = GetOutputPointer();
			request();
			end = GetOutputPointer();
			SetBaseRegisterAddress(0);
			EXPECT_TRUE(DecodesCompletely(start, end));
		}

		std::string Listing() const
		{
			if (start == end)
				return "\nthe request was emitted as no bytes";
			return "\nthe request was emitted as:\n" + kvex::test::Listing(Disassembler().decode(start, static_cast<std::size_t>(end - start)));
		}
	};

	// Runs requests between a load and a store of every general register and the flags, inside the
	// recompilers' frame, called through the canary trampoline.
	class GprRunner
	{
	public:
		explicit GprRunner(JitTestBuffer& code)
			: m_code(code)
			, m_state(reinterpret_cast<GprState*>(code.begin() + GPR_STATE_OFFSET))
		{
		}

		// `base` is the base-register address while the request is emitted (the caller puts it in
		// rbx). Returns the registers after the request, with regs[4] = rsp right after it.
		GprState Run(const GprState& in, std::uint64_t base, const std::function<void()>& request)
		{
			m_code.activate();
			SetBaseRegisterAddress(0);
			*m_state = in;
			{
				ScopedFrame frame(false, true, 0);
				EmitMovLoad(rax, Slot(&m_state->flags));
				EmitPush(rax);
				EmitByte(POPFQ);
				for (std::int32_t id = 0; id < 16; id++)
				{
					if (id != RSP_ID)
						EmitMovLoad(RegisterOperand{8, id}, Slot(&m_state->regs[id]));
				}
				EmitMovStore(Slot(&m_state->rspBefore), rsp);
				m_request.Emit(base, request);

				EmitMovStore(Slot(&m_state->regs[RSP_ID]), rsp);
				EmitByte(PUSHFQ);
				for (std::int32_t id = 0; id < 16; id++)
				{
					if (id != RSP_ID)
						EmitMovStore(Slot(&m_state->regs[id]), RegisterOperand{8, id});
				}
				EmitPop(rax);
				EmitMovStore(Slot(&m_state->flags), rax);
			}
			EmitRet();
			const CanaryCallResult result = CallWithCanaries(m_code.begin());
			EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
			return *m_state;
		}

		// Runs the request and compares the registers with `meaning` (given the registers before
		// the request, rsp included).
		void RunAndCheck(const GprState& in, std::uint64_t base, const std::function<void()>& request,
			const std::function<void(GprExpectation&, const std::uint64_t (&before)[16])>& meaning)
		{
			const GprState out = Run(in, base, request);
			std::uint64_t before[16];
			std::memcpy(before, in.regs, sizeof(before));
			before[RSP_ID] = out.rspBefore;
			GprExpectation expected(before);
			meaning(expected, before);
			for (std::int32_t id = 0; id < 16; id++)
			{
				EXPECT_EQ(Hex(out.regs[id] & expected.defined[id]), Hex(expected.value[id] & expected.defined[id]))
					<< RegisterName(RegisterOperand{8, id}) << m_request.Listing();
			}
			if (expected.flagsKept)
			{
				EXPECT_EQ(Hex(out.flags & ARITHMETIC_FLAGS), Hex(in.flags & ARITHMETIC_FLAGS)) << "flags" << m_request.Listing();
			}
		}

		const EmittedRequest& Request() const { return m_request; }

	private:
		JitTestBuffer& m_code;
		GprState* m_state;
		EmittedRequest m_request;
	};

	GprState RandomGprState(Random& random)
	{
		GprState state = {};
		for (std::uint64_t& reg : state.regs)
			reg = random.Chance(20) ? static_cast<std::uint64_t>(random.Int(-300, 300)) : random.Bits();
		state.flags = USER_FLAGS | (random.Bits() & ARITHMETIC_FLAGS);
		return state;
	}

	// A base-register address for a request: none, near the code, or far from it.
	std::uint64_t RandomBase(Random& random, const JitTestBuffer& code)
	{
		switch (random.Int(0, 2))
		{
			case 0: return 0;
			case 1: return AddressOf(code.begin()) + static_cast<std::uint64_t>(random.Int(0, 0xFFFF));
			default: return AddressOf(code.begin()) + (std::uint64_t{40} << 30) + static_cast<std::uint64_t>(random.Int(-0x1000000, 0x1000000));
		}
	}

	// An absolute address in reach of one of the rules: a byte or 2 GB from the base-register
	// address, RIP-relative from the code, or within the 32-bit range.
	std::uint64_t ReachableAddress(Random& random, const JitTestBuffer& code, std::uint64_t base)
	{
		const std::int64_t kind = random.Int(base != 0 ? 0 : 2, 4);
		switch (kind)
		{
			case 0: return base + static_cast<std::uint64_t>(random.Int(-128, 127));
			case 1: return base + static_cast<std::uint64_t>(random.Int(-0x7FF00000, 0x7FF00000));
			case 2: return AddressOf(code.begin()) + static_cast<std::uint64_t>(random.Int(-0x40000000, 0x40000000));
			default: return static_cast<std::uint64_t>(random.Int(INT32_MIN, INT32_MAX));
		}
	}

	std::uint64_t s_secondArgument = 0;

	KVEX_MS_ABI std::uint64_t ReturnFirstArgument(std::uint64_t first, std::uint64_t second) noexcept
	{
		s_secondArgument = second;
		return first;
	}

	// Memory a request reaches, and how: near the code, far from it (only from rbx), or at a
	// 32-bit address.
	struct MemoryTarget
	{
		std::uint8_t* at;
		bool isFar;
		bool isLow;
	};

	// Each test: a new seed, printed with every failure; the code buffer; memory far from it and
	// at 32-bit addresses.
	class EmitterRewritesRun : public testing::Test
	{
	protected:
		EmitterRewritesRun()
			: m_seed(RunSeed())
			, m_seedTrace(__FILE__, __LINE__, fmt::format("seed {:#x} (KVEX_EMITTER_SEED repeats it)", m_seed))
			, random(m_seed)
			, far(MapFarFrom(code.begin()))
			, low(MapLow())
		{
		}

		void SetUp() override
		{
			ASSERT_TRUE(far) << "no free address range 16-256 GB away from the code";
			ASSERT_TRUE(low) << "no free address range in the lowest 2 GB";
		}

		// Room for `alignment` * n + `misalignment` and 32 bytes around it.
		MemoryTarget Target(std::uint64_t alignment, std::uint64_t misalignment = 0)
		{
			const std::int64_t kind = random.Int(0, 3);
			MemoryTarget target{nullptr, kind == 2, kind == 3};
			std::uint8_t* const area = kind <= 1 ? code.begin() + DATA_OFFSET : (target.isFar ? far->begin() : low->begin()) + OTHER_DATA_OFFSET;
			const std::uint64_t room = kind <= 1 ? DATA_SIZE : OTHER_DATA_SIZE;
			target.at = area + alignment * static_cast<std::uint64_t>(random.Int(2, static_cast<std::int64_t>(room / alignment) - 4)) + misalignment;
			return target;
		}

	private:
		std::uint32_t m_seed;
		testing::ScopedTrace m_seedTrace;

	protected:
		Random random;
		JitTestBuffer code;
		std::unique_ptr<JitTestBuffer> far;
		std::unique_ptr<JitTestBuffer> low;
	};
} // namespace

TEST_F(EmitterRewritesRun, LeaAndItsReplacements)
{
	GprRunner runner(code);
	for (int n = 0; n < REQUESTS * 3; n++)
	{
		GprState in = RandomGprState(random);
		const std::uint64_t base = RandomBase(random, code);
		if (base != 0)
			in.regs[RBX_ID] = base;

		// Destinations of 2, 4 and 8 bytes (no 8-bit LEA); every base, index, factor and
		// displacement class; absolute addresses by every reach rule.
		const RegisterOperand dst = random.Gpr(random.Size({2, 4, 8}));
		const bool keepFlags = random.Chance(50);
		AddressParts address;
		const RegisterOperand any{8, static_cast<std::int32_t>(random.Int(0, 15))};
		const RegisterOperand notRsp = random.Gpr(8);
		switch (random.Int(0, 3))
		{
			case 0:
				address.displacement = static_cast<std::int64_t>(ReachableAddress(random, code, base));
				break;
			case 1:
				// One register, in either slot.
				(random.Chance(50) ? address.base : address.index) = any;
				address.displacement = random.Displacement();
				break;
			case 2:
				address.base = any;
				address.index = notRsp;
				address.factor = random.Pick({0, 1, 2, 4, 8});
				address.displacement = random.Displacement();
				break;
			default:
				address.index = notRsp;
				address.factor = random.Pick({1, 2, 3, 4, 5, 8, 9});
				address.displacement = random.Chance(50) ? 0 : random.Displacement();
				break;
		}
		SCOPED_TRACE(fmt::format("request {}: lea {}, {}{}, base-register address {}", n, RegisterName(dst), address.Text(),
			keepFlags ? ", flags kept" : "", Hex(base)));
		runner.RunAndCheck(in, base, [&] { EmitLea(dst, address.Operand(0), keepFlags); },
			[&](GprExpectation& e, const std::uint64_t (&before)[16]) {
				e.Write(dst, address.Effective(before));
				// Without a 66 prefix a 16-bit LEA writes eax; only the low 16 bits are the request.
				if (dst.size == 2)
					e.Undefine(dst.id, ~std::uint64_t{0xFFFF});
				e.flagsKept = keepFlags;
			});
		if (testing::Test::HasFailure())
			break;
	}
}

TEST_F(EmitterRewritesRun, ImmediatesAndHostAddresses)
{
	GprRunner runner(code);
	const std::uint64_t function = AddressOf(reinterpret_cast<const void*>(&ReturnFirstArgument));
	for (int n = 0; n < REQUESTS * 4; n++)
	{
		GprState in = RandomGprState(random);
		std::uint64_t base = RandomBase(random, code);
		const bool keepFlags = random.Chance(50);
		// Values of every class: 0, -1, sign- and zero-extended 32-bit values, full 64-bit values.
		const auto value64 = [&] {
			switch (random.Int(0, 6))
			{
				case 0: return std::uint64_t{0};
				case 6:
					// The edges of the 32-bit forms.
					return static_cast<std::uint64_t>(random.Pick(
						{std::int64_t{INT32_MAX}, std::int64_t{INT32_MAX} + 1, std::int64_t{UINT32_MAX}, std::int64_t{UINT32_MAX} + 1,
							std::int64_t{INT32_MIN}, std::int64_t{INT32_MIN} - 1}));
				case 1: return ~std::uint64_t{0};
				case 2: return static_cast<std::uint64_t>(random.Int(INT32_MIN, INT32_MAX));
				case 3: return static_cast<std::uint64_t>(random.Int(0x80000000, 0xFFFFFFFF));
				case 4: return (random.Bits() << 32) | static_cast<std::uint64_t>(random.Int(0, 0x7FFFFFFF));
				default: return random.Bits();
			}
		};
		const auto address64 = [&] {
			return random.Chance(60) ? ReachableAddress(random, code, base) : value64();
		};

		switch (random.Int(0, 3))
		{
			case 0:
			{
				// MOV reg, imm: values a 64-bit register takes are zero- or sign-extended 32-bit ones.
				const RegisterOperand dst = random.Gpr(random.Size({1, 2, 4, 8}));
				const std::int64_t value = random.Chance(20) ? 0 : random.Int(INT32_MIN, dst.size == 8 || dst.size == 4 ? 0xFFFFFFFF : INT32_MAX);
				SCOPED_TRACE(fmt::format("request {}: mov {}, {}{}", n, RegisterName(dst), value, keepFlags ? ", flags kept" : ""));
				runner.RunAndCheck(in, base, [&] { EmitMovRegImm(dst, value, keepFlags); },
					[&](GprExpectation& e, const std::uint64_t (&)[16]) {
						e.Write(dst, static_cast<std::uint64_t>(value));
						e.flagsKept = keepFlags;
					});
				break;
			}
			case 1:
			{
				const RegisterOperand dst = random.Gpr(8);
				const std::uint64_t value = value64();
				SCOPED_TRACE(fmt::format("request {}: mov {}, imm64 {}{}", n, RegisterName(dst), Hex(value), keepFlags ? ", flags kept" : ""));
				runner.RunAndCheck(in, base, [&] { EmitMovRegImm64(dst, static_cast<std::int64_t>(value), keepFlags); },
					[&](GprExpectation& e, const std::uint64_t (&)[16]) {
						e.Write(dst, value);
						e.flagsKept = keepFlags;
					});
				break;
			}
			case 2:
			{
				// Any 64-bit address. rbx holds the base-register address, unless it is the register
				// loaded (often, as in the frame prologue): then what it holds must not matter.
				const RegisterOperand dst = random.Chance(30) ? rbx : random.Gpr(8);
				const std::uint64_t address = address64();
				if (base != 0 && dst.id != RBX_ID)
					in.regs[RBX_ID] = base;
				SCOPED_TRACE(fmt::format("request {}: load host address {} into {}, base-register address {}", n, Hex(address), RegisterName(dst), Hex(base)));
				runner.RunAndCheck(in, base, [&] { EmitLoadHostAddress(dst, address); },
					[&](GprExpectation& e, const std::uint64_t (&)[16]) { e.Write(dst, address); });
				break;
			}
			default:
			{
				// A host call whose first argument is an address: rcx = address, rdx passes
				// unchanged, and the function (usually far from the code) may be reached from rbx.
				if (random.Chance(40))
					base = function + static_cast<std::uint64_t>(random.Int(-0x40000000, 0x40000000));
				if (base != 0)
					in.regs[RBX_ID] = base;
				const std::uint64_t address = address64();
				s_secondArgument = 0;
				SCOPED_TRACE(fmt::format("request {}: host call with address {}, base-register address {}", n, Hex(address), Hex(base)));
				runner.RunAndCheck(in, base, [&] { EmitHostCallAddressArg(&ReturnFirstArgument, address); },
					[&](GprExpectation& e, const std::uint64_t (&)[16]) {
						e.Write(rax, address);
						// What the Windows x64 convention lets the callee change.
						for (const RegisterOperand& reg : {rcx, rdx, r8, r9, r10, r11})
							e.Undefine(reg.id);
					});
				EXPECT_EQ(Hex(s_secondArgument), Hex(in.regs[2])) << "rdx passes unchanged" << runner.Request().Listing();
				break;
			}
		}
		if (testing::Test::HasFailure())
			break;
	}
}

TEST_F(EmitterRewritesRun, StoresAndHostOperandsReachTheirMemory)
{
	GprRunner runner(code);
	// A base-register address for memory at `at`: none, within a byte, within 2 GB, or near the code.
	const auto baseFor = [&](const std::uint8_t* at) -> std::uint64_t {
		switch (random.Int(0, 3))
		{
			case 0: return 0;
			case 1: return AddressOf(at) + static_cast<std::uint64_t>(random.Int(-128, 127));
			case 2: return AddressOf(at) + static_cast<std::uint64_t>(random.Int(-0x40000000, 0x40000000));
			default: return AddressOf(code.begin()) + static_cast<std::uint64_t>(random.Int(0, 0xFFFF));
		}
	};

	for (int n = 0; n < REQUESTS * 3; n++)
	{
		GprState in = RandomGprState(random);
		const MemoryTarget target = Target(8);
		std::uint8_t* const at = target.at;
		std::uint64_t base = baseFor(at);
		const bool store = random.Chance(50);
		// A store reaches far memory only from rbx.
		if (store && target.isFar && (base == 0 || !FitsInt32(static_cast<std::int64_t>(AddressOf(at) - base))))
			base = AddressOf(at) + static_cast<std::uint64_t>(random.Int(-0x1000, 0x1000));
		if (base != 0)
			in.regs[RBX_ID] = base;
		std::uint8_t around[24];
		for (std::uint8_t& byte : around)
			byte = static_cast<std::uint8_t>(random.Bits());
		std::memcpy(at - 8, around, sizeof(around));

		if (store)
		{
			// MOV qword [address], value, through the scratch register when it is no sign-extended
			// 32-bit value. The scratch register is never rbx while rbx holds the base address.
			RegisterOperand scratch = random.Gpr(random.Size({4, 8}));
			while (base != 0 && scratch.id == RBX_ID)
				scratch = random.Gpr(scratch.size);
			const std::uint64_t value = random.Chance(50) ? static_cast<std::uint64_t>(random.Int(INT32_MIN, INT32_MAX)) : random.Bits();
			SCOPED_TRACE(fmt::format("request {}: store imm64 {} at {} through {}, base-register address {}", n, Hex(value), Hex(AddressOf(at)),
				RegisterName(scratch), Hex(base)));
			runner.RunAndCheck(in, base, [&] { EmitStoreImm64(AddressOf(at), scratch, static_cast<std::int64_t>(value)); },
				[&](GprExpectation& e, const std::uint64_t (&)[16]) { e.Undefine(scratch.id); });
			std::uint8_t expected[24];
			std::memcpy(expected, around, sizeof(expected));
			std::memcpy(expected + 8, &value, sizeof(value));
			EXPECT_EQ(HexBytes(at - 8, sizeof(expected)), HexBytes(expected, sizeof(expected))) << runner.Request().Listing();
		}
		else
		{
			// A load through MakeHostAddressOperand(scratch, host, X) must read host + X. X has at
			// most one register, which is neither the scratch register nor, while rbx holds the base
			// address, rbx; its value is small, so that host stays near the memory.
			const RegisterOperand scratch = random.Gpr(8);
			RegisterOperand reg = random.Gpr(8);
			while (reg.id == scratch.id || (base != 0 && reg.id == RBX_ID))
				reg = random.Gpr(8);
			in.regs[reg.id] = static_cast<std::uint64_t>(random.Int(0, 64));
			AddressOperand x;
			switch (random.Int(0, 3))
			{
				case 0: x = MakeAbsoluteAddress(static_cast<std::uint64_t>(random.Int(-0x1000, 0x1000))); break;
				case 1: x = MakeRegisterDisplacementAddress(reg, random.Int(-0x1000, 0x1000)); break;
				case 2: x = MakeScaledIndexAddress(reg, random.Pick({1, 2, 4, 8})); break;
				default: x = MakeAddress(reg, noReg, 0, random.Int(-0x1000, 0x1000)); break;
			}
			const AddressParts xParts{x.base, x.index, x.factor, x.displacement};
			const void* const host = reinterpret_cast<const void*>(AddressOf(at) - xParts.Effective(in.regs));
			const RegisterOperand dst = random.Gpr(8);
			std::uint64_t value;
			std::memcpy(&value, at, sizeof(value));
			SCOPED_TRACE(fmt::format("request {}: load {} from host {} + {} with scratch {}, base-register address {}", n, RegisterName(dst),
				Hex(AddressOf(host)), xParts.Text(), RegisterName(scratch), Hex(base)));
			runner.RunAndCheck(in, base,
				[&] {
					const AddressOperand a = MakeHostAddressOperand(scratch, host, x);
					EmitMovLoad(dst, Sized(MakeIndirectFromParts(a.base, a.index, a.factor, a.displacement), 8));
				},
				[&](GprExpectation& e, const std::uint64_t (&)[16]) {
					e.Undefine(scratch.id);
					e.Write(dst, value);
				});
			EXPECT_EQ(HexBytes(at - 8, sizeof(around)), HexBytes(around, sizeof(around))) << "a load changed memory" << runner.Request().Listing();
		}
		if (testing::Test::HasFailure())
			break;
	}
}

// ---------------------------------------------------------------------------------------------
// SIMD
// ---------------------------------------------------------------------------------------------

namespace
{
	using Xmm = std::array<std::uint8_t, 16>;

	struct alignas(16) XmmState
	{
		Xmm xmm[16];
	};

	template <typename T>
	std::array<T, 16 / sizeof(T)> Lanes(const Xmm& x)
	{
		std::array<T, 16 / sizeof(T)> lanes;
		std::memcpy(lanes.data(), x.data(), 16);
		return lanes;
	}

	template <typename T, std::size_t N>
	Xmm FromLanes(const std::array<T, N>& lanes)
	{
		static_assert(sizeof(T) * N == 16);
		Xmm x;
		std::memcpy(x.data(), lanes.data(), 16);
		return x;
	}

	template <typename T, typename F>
	Xmm LaneWise(const Xmm& a, const Xmm& b, F f)
	{
		std::array<T, 16 / sizeof(T)> la = Lanes<T>(a);
		const std::array<T, 16 / sizeof(T)> lb = Lanes<T>(b);
		for (std::size_t i = 0; i < la.size(); i++)
			la[i] = static_cast<T>(f(la[i], lb[i]));
		return FromLanes(la);
	}

	// The low element of `low` over the rest of `rest`.
	template <typename T>
	Xmm LowOver(const Xmm& rest, T low)
	{
		std::array<T, 16 / sizeof(T)> lanes = Lanes<T>(rest);
		lanes[0] = low;
		return FromLanes(lanes);
	}

	std::string XmmText(const Xmm& x)
	{
		return HexBytes(x.data(), x.size());
	}

	// How a request reads the register contents: integers are random bytes, floats and doubles
	// are small multiples of 1/4 (no NaN, frequent equal lanes).
	enum class LaneKind
	{
		Integer,
		Float,
		Double,
	};

	Xmm RandomXmm(Random& random, LaneKind kind)
	{
		Xmm x;
		if (kind == LaneKind::Integer)
		{
			for (std::uint8_t& byte : x)
				byte = static_cast<std::uint8_t>(random.Bits());
		}
		else if (kind == LaneKind::Float)
		{
			std::array<float, 4> lanes;
			for (float& lane : lanes)
				lane = static_cast<float>(random.Int(-16, 16)) / 4.0f;
			x = FromLanes(lanes);
		}
		else
		{
			std::array<double, 2> lanes;
			for (double& lane : lanes)
				lane = static_cast<double>(random.Int(-16, 16)) / 4.0;
			x = FromLanes(lanes);
		}
		return x;
	}

	// Memory a SIMD request reads or writes, and the general registers its operand needs.
	struct SimdMemoryRequest
	{
		MemoryOperand operand;
		std::string text;
		std::uint64_t base = 0;
		std::vector<std::pair<RegisterOperand, std::uint64_t>> registers;
	};

	// An operand that reaches `target`: absolute by each reach rule, or through registers of
	// every base, index, factor and displacement class.
	SimdMemoryRequest MemoryTo(Random& random, const MemoryTarget& target, std::uint32_t size)
	{
		SimdMemoryRequest request;
		const std::uint64_t t = AddressOf(target.at);
		if (random.Chance(40))
		{
			// rbx reaches far memory; near memory is RIP-relative, or [rbx + disp8] when the base
			// address is that close; low memory is a 32-bit address.
			if (target.isFar || random.Chance(30))
				request.base = t + static_cast<std::uint64_t>(random.Chance(50) ? random.Int(-128, 127) : random.Int(-0x40000000, 0x40000000));
			if (target.isLow && random.Chance(70))
				request.base = 0;
			request.operand = Absolute(size, t);
			request.text = fmt::format("[{}], base-register address {}", Hex(t), Hex(request.base));
			return request;
		}
		AddressParts parts;
		const auto pick = [&](RegisterOperand other) {
			for (;;)
			{
				const RegisterOperand reg = random.Gpr(8);
				if (!reg.Is(other))
					return reg;
			}
		};
		const std::int64_t displacement = random.Displacement();
		switch (random.Int(0, 2))
		{
			case 0:
				(random.Chance(50) ? parts.base : parts.index) = pick(noReg);
				parts.displacement = displacement;
				request.registers.push_back({parts.base.IsEmpty() ? parts.index : parts.base, t - static_cast<std::uint64_t>(displacement)});
				break;
			case 1:
			{
				parts.base = pick(noReg);
				parts.index = pick(parts.base);
				parts.factor = random.Pick({0, 1, 2, 4, 8});
				parts.displacement = displacement;
				const std::uint64_t indexValue = static_cast<std::uint64_t>(random.Int(0, 64));
				const std::uint64_t scaled = indexValue * static_cast<std::uint64_t>(parts.factor <= 1 ? 1 : parts.factor);
				request.registers.push_back({parts.index, indexValue});
				request.registers.push_back({parts.base, t - scaled - static_cast<std::uint64_t>(displacement)});
				break;
			}
			default:
			{
				// [index * factor + displacement]: the displacement is moved by less than the factor
				// so that the rest divides.
				parts.index = pick(noReg);
				parts.factor = random.Pick({1, 2, 3, 4, 5, 8, 9});
				const std::uint64_t factor = static_cast<std::uint64_t>(parts.factor);
				parts.displacement = displacement + static_cast<std::int64_t>((t - static_cast<std::uint64_t>(displacement)) % factor);
				request.registers.push_back({parts.index, (t - static_cast<std::uint64_t>(parts.displacement)) / factor});
				break;
			}
		}
		request.operand = parts.Operand(size);
		request.text = parts.Text();
		for (const auto& [reg, value] : request.registers)
			request.text += fmt::format(", {} = {}", RegisterName(reg), Hex(value));
		return request;
	}

	// Runs a SIMD request between a load and a store of all 16 xmm registers, inside the
	// recompilers' frame, called through the canary trampoline.
	class XmmRunner
	{
	public:
		explicit XmmRunner(JitTestBuffer& code)
			: m_code(code)
			, m_state(reinterpret_cast<XmmState*>(code.begin() + XMM_STATE_OFFSET))
		{
		}

		// `registers` are general registers to load first; `base` is the base-register address
		// while the request is emitted (rbx is loaded with it).
		XmmState Run(const XmmState& in, const std::vector<std::pair<RegisterOperand, std::uint64_t>>& registers, std::uint64_t base,
			const std::function<void()>& request)
		{
			m_code.activate();
			SetBaseRegisterAddress(0);
			*m_state = in;
			{
				ScopedFrame frame(false, true, 0);
				for (std::int32_t i = 0; i < 16; i++)
					EmitMovXmmLoad(MOVAPS, RegisterOperand{16, i}, Absolute(16, AddressOf(&m_state->xmm[i])));
				for (const auto& [reg, value] : registers)
					EmitMovRegImm64(reg, static_cast<std::int64_t>(value));
				if (base != 0)
					EmitMovRegImm64(rbx, static_cast<std::int64_t>(base));
				m_request.Emit(base, request);

				for (std::int32_t i = 0; i < 16; i++)
					EmitMovXmmStore(MOVAPS, Absolute(16, AddressOf(&m_state->xmm[i])), RegisterOperand{16, i});
			}
			EmitRet();
			const CanaryCallResult result = CallWithCanaries(m_code.begin());
			EXPECT_TRUE(result.intact()) << fmt::format("{}", fmt::join(result.damaged, ", "));
			return *m_state;
		}

		// Every register keeps its value but `dst`, which must hold `expected`.
		void Check(const XmmState& in, const XmmState& out, RegisterOperand dst, const Xmm& expected) const
		{
			for (std::int32_t i = 0; i < 16; i++)
				EXPECT_EQ(XmmText(out.xmm[i]), XmmText(i == dst.id ? expected : in.xmm[i])) << "xmm" << i << m_request.Listing();
		}

		const EmittedRequest& Request() const { return m_request; }

	private:
		JitTestBuffer& m_code;
		XmmState* m_state;
		EmittedRequest m_request;
	};

	XmmState RandomXmmState(Random& random, LaneKind kind)
	{
		XmmState state;
		for (Xmm& x : state.xmm)
			x = RandomXmm(random, kind);
		return state;
	}

	using RegisterForm = std::function<void(RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm)>;
	using MemoryForm = std::function<void(RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint8_t imm)>;
	using Meaning = std::function<Xmm(const Xmm& src1, const Xmm& src2, std::uint8_t imm)>;

	// dst = src1 op src2 (or op [m]): the request, what it means, and whether dst may be src2 alone.
	struct BinaryRequest
	{
		const char* name;
		LaneKind lanes;
		RegisterForm registers;
		MemoryForm memory;
		// Bytes the memory form reads: 16 (aligned) for packed forms, 4 or 8 for scalars.
		std::uint32_t memorySize;
		Meaning meaning;
		bool dstMayBeSecondSource;
	};

	RegisterForm ThreeOperand(const SimdOp& op)
	{
		return [op](RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t) { op.EmitRegRegReg(dst, src1, src2); };
	}

	RegisterForm ThreeOperandImm(const SimdOp& op)
	{
		return [op](RegisterOperand dst, RegisterOperand src1, RegisterOperand src2, std::uint8_t imm) { op.EmitRegRegRegImm(dst, src1, src2, imm); };
	}

	MemoryForm WithMemory(const SimdOp& op)
	{
		return [op](RegisterOperand dst, RegisterOperand src1, const MemoryOperand& mem, std::uint8_t) { op.EmitRegRegMem(dst, src1, mem); };
	}

	bool Compare(float a, float b, std::uint8_t predicate)
	{
		switch (predicate & 7)
		{
			case 0: return a == b;
			case 1: return a < b;
			case 2: return a <= b;
			case 3: return false; // unordered: no NaN here
			case 4: return a != b;
			case 5: return !(a < b);
			case 6: return !(a <= b);
			default: return true;
		}
	}

	const std::vector<BinaryRequest>& BinaryRequests()
	{
		using u8 = std::uint8_t;
		using u16 = std::uint16_t;
		using u32 = std::uint32_t;
		using s32 = std::int32_t;
		static const std::vector<BinaryRequest> requests = {
			{"paddd (commutative, MOVDQA copies)", LaneKind::Integer, ThreeOperand(PADDD), WithMemory(PADDD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<u32>(a, b, [](u32 x, u32 y) { return x + y; }); }, true},
			{"psubd", LaneKind::Integer, ThreeOperand(PSUBD), WithMemory(PSUBD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<u32>(a, b, [](u32 x, u32 y) { return x - y; }); }, false},
			{"pandn", LaneKind::Integer, ThreeOperand(PANDN), WithMemory(PANDN), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<u8>(a, b, [](u8 x, u8 y) { return ~x & y; }); }, false},
			{"pcmpgtd", LaneKind::Integer, ThreeOperand(PCMPGTD), WithMemory(PCMPGTD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<s32>(a, b, [](s32 x, s32 y) { return x > y ? -1 : 0; }); }, false},
			{"pmulld (0F 38, commutative)", LaneKind::Integer, ThreeOperand(PMULLD), WithMemory(PMULLD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<u32>(a, b, [](u32 x, u32 y) { return x * y; }); }, true},
			{"punpckldq", LaneKind::Integer, ThreeOperand(PUNPCKLDQ), WithMemory(PUNPCKLDQ), 16,
				[](const Xmm& a, const Xmm& b, u8) {
					const auto la = Lanes<u32>(a);
					const auto lb = Lanes<u32>(b);
					return FromLanes(std::array<u32, 4>{la[0], lb[0], la[1], lb[1]});
				},
				false},
			{"pshufb", LaneKind::Integer, ThreeOperand(PSHUFB), WithMemory(PSHUFB), 16,
				[](const Xmm& a, const Xmm& b, u8) {
					Xmm r;
					for (std::size_t i = 0; i < 16; i++)
						r[i] = (b[i] & 0x80) != 0 ? 0 : a[b[i] & 15];
					return r;
				},
				false},
			{"pblendw", LaneKind::Integer, ThreeOperandImm(PBLENDW), nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					auto la = Lanes<u16>(a);
					const auto lb = Lanes<u16>(b);
					for (std::size_t i = 0; i < 8; i++)
						la[i] = ((imm >> i) & 1) != 0 ? lb[i] : la[i];
					return FromLanes(la);
				},
				false},
			{"addps (commutative, MOVAPS copies)", LaneKind::Float, ThreeOperand(ADD.PS), WithMemory(ADD.PS), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<float>(a, b, [](float x, float y) { return x + y; }); }, true},
			{"subps", LaneKind::Float, ThreeOperand(SUB.PS), WithMemory(SUB.PS), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<float>(a, b, [](float x, float y) { return x - y; }); }, false},
			{"andnps", LaneKind::Integer, ThreeOperand(ANDNPS), WithMemory(ANDNPS), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<u8>(a, b, [](u8 x, u8 y) { return ~x & y; }); }, false},
			{"minpd (MOVAPD copies)", LaneKind::Double, ThreeOperand(MINPD), WithMemory(MINPD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return LaneWise<double>(a, b, [](double x, double y) { return x < y ? x : y; }); }, false},
			{"unpckhpd", LaneKind::Double, ThreeOperand(UNPCKHPD), WithMemory(UNPCKHPD), 16,
				[](const Xmm& a, const Xmm& b, u8) { return FromLanes(std::array<double, 2>{Lanes<double>(a)[1], Lanes<double>(b)[1]}); }, false},
			{"subss", LaneKind::Float, ThreeOperand(SUB.SS), WithMemory(SUB.SS), 4,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<float>(a, Lanes<float>(a)[0] - Lanes<float>(b)[0]); }, false},
			{"maxsd", LaneKind::Double, ThreeOperand(MAXSD), WithMemory(MAXSD), 8,
				[](const Xmm& a, const Xmm& b, u8) {
					const double x = Lanes<double>(a)[0];
					const double y = Lanes<double>(b)[0];
					return LowOver<double>(a, x > y ? x : y);
				},
				false},
			{"blendps", LaneKind::Float, ThreeOperandImm(BLENDPS), nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					auto la = Lanes<u32>(a);
					const auto lb = Lanes<u32>(b);
					for (std::size_t i = 0; i < 4; i++)
						la[i] = ((imm >> i) & 1) != 0 ? lb[i] : la[i];
					return FromLanes(la);
				},
				false},
			{"shufps", LaneKind::Float, [](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8 imm) { EmitShufps(d, s1, s2, imm); }, nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					const auto la = Lanes<u32>(a);
					const auto lb = Lanes<u32>(b);
					return FromLanes(std::array<u32, 4>{la[imm & 3], la[(imm >> 2) & 3], lb[(imm >> 4) & 3], lb[(imm >> 6) & 3]});
				},
				false},
			{"insertps", LaneKind::Float, [](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8 imm) { EmitInsertps(d, s1, s2, imm); },
				nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					auto la = Lanes<u32>(a);
					la[(imm >> 4) & 3] = Lanes<u32>(b)[(imm >> 6) & 3];
					for (std::size_t i = 0; i < 4; i++)
						la[i] = ((imm >> i) & 1) != 0 ? 0 : la[i];
					return FromLanes(la);
				},
				false},
			{"cmpps", LaneKind::Float,
				[](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8 imm) { EmitCmpps(static_cast<CmpPredicate>(imm & 7), d, s1, s2); },
				[](RegisterOperand d, RegisterOperand s1, const MemoryOperand& m, u8 imm) { EmitCmppsMem(static_cast<CmpPredicate>(imm & 7), d, s1, m); },
				16,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					auto lf = Lanes<float>(a);
					const auto lb = Lanes<float>(b);
					std::array<u32, 4> mask;
					for (std::size_t i = 0; i < 4; i++)
						mask[i] = Compare(lf[i], lb[i], imm) ? ~u32{0} : 0;
					return FromLanes(mask);
				},
				false},
			{"cmpss", LaneKind::Float,
				[](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8 imm) { EmitCmpss(static_cast<CmpPredicate>(imm & 7), d, s1, s2); },
				nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					return LowOver<u32>(a, Compare(Lanes<float>(a)[0], Lanes<float>(b)[0], imm) ? ~u32{0} : 0);
				},
				false},
			{"movss (low element of src2 over src1)", LaneKind::Float,
				[](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8) { EmitMovssRegReg(d, s1, s2); }, nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<u32>(a, Lanes<u32>(b)[0]); }, false},
			{"movsd (low element of src2 over src1)", LaneKind::Double,
				[](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8) { EmitMovsdRegReg(d, s1, s2); }, nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<std::uint64_t>(a, Lanes<std::uint64_t>(b)[0]); }, false},
			{"cvtss2sd", LaneKind::Float, [](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8) { EmitCvtss2sd(d, s1, s2); }, nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<double>(a, static_cast<double>(Lanes<float>(b)[0])); }, false},
			{"cvtsd2ss", LaneKind::Double, [](RegisterOperand d, RegisterOperand s1, RegisterOperand s2, u8) { EmitCvtsd2ss(d, s1, s2); }, nullptr, 0,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<float>(a, static_cast<float>(Lanes<double>(b)[0])); }, false},
			{"cvtsi2ss from a dword", LaneKind::Integer, nullptr,
				[](RegisterOperand d, RegisterOperand s1, const MemoryOperand& m, u8) { EmitCvtsi2ssLoad(d, s1, m); }, 4,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<float>(a, static_cast<float>(Lanes<std::int32_t>(b)[0])); }, false},
			{"cvtsi2ss from a qword", LaneKind::Integer, nullptr,
				[](RegisterOperand d, RegisterOperand s1, const MemoryOperand& m, u8) { EmitCvtsi2ssLoad(d, s1, m); }, 8,
				[](const Xmm& a, const Xmm& b, u8) { return LowOver<float>(a, static_cast<float>(Lanes<std::int64_t>(b)[0])); }, false},
			{"pinsrd from memory", LaneKind::Integer, nullptr,
				[](RegisterOperand d, RegisterOperand s1, const MemoryOperand& m, u8 imm) { EmitPinsrdLoad(d, s1, m, imm); }, 4,
				[](const Xmm& a, const Xmm& b, u8 imm) {
					auto la = Lanes<u32>(a);
					la[imm & 3] = Lanes<u32>(b)[0];
					return FromLanes(la);
				},
				false},
		};
		return requests;
	}
} // namespace

TEST_F(EmitterRewritesRun, SimdThreeOperandRequests)
{
	XmmRunner runner(code);

	for (const BinaryRequest& request : BinaryRequests())
	{
		SCOPED_TRACE(request.name);
		for (int n = 0; n < REQUESTS / 10; n++)
		{
			const XmmState in = RandomXmmState(random, request.lanes);
			const std::uint8_t imm = static_cast<std::uint8_t>(random.Bits());
			// dst = src1, src1 = src2, dst = src2 (where the sources may be exchanged; callers never
			// ask it of the others), or all apart.
			const RegisterOperand dst{16, static_cast<std::int32_t>(random.Int(0, 15))};
			const RegisterOperand src1 = random.Chance(25) ? dst : RegisterOperand{16, static_cast<std::int32_t>(random.Int(0, 15))};
			RegisterOperand src2 = random.Chance(20) ? src1 : RegisterOperand{16, static_cast<std::int32_t>(random.Int(0, 15))};
			if (request.dstMayBeSecondSource && random.Chance(20))
				src2 = dst;
			if (!request.dstMayBeSecondSource && src2.Is(dst) && !src1.Is(dst))
				src2 = src1;

			if (request.registers)
			{
				SCOPED_TRACE(fmt::format("request {}: xmm{} = xmm{} op xmm{}, imm {:#x}", n, dst.id, src1.id, src2.id, imm));
				const XmmState out = runner.Run(in, {}, 0, [&] { request.registers(dst, src1, src2, imm); });
				runner.Check(in, out, dst, request.meaning(in.xmm[src1.id], in.xmm[src2.id], imm));
			}
			if (request.memory)
			{
				const MemoryTarget target = Target(request.memorySize);
				std::uint8_t* const at = target.at;
				const Xmm value = RandomXmm(random, request.lanes);
				std::memcpy(at, value.data(), request.memorySize);
				Xmm operand = {};
				std::memcpy(operand.data(), at, request.memorySize);
				const SimdMemoryRequest m = MemoryTo(random, target, request.memorySize);
				SCOPED_TRACE(fmt::format("request {}: xmm{} = xmm{} op {}, imm {:#x}", n, dst.id, src1.id, m.text, imm));
				const XmmState out = runner.Run(in, m.registers, m.base, [&] { request.memory(dst, src1, m.operand, imm); });
				runner.Check(in, out, dst, request.meaning(in.xmm[src1.id], operand, imm));
			}
			if (testing::Test::HasFailure())
				return;
		}
	}
}

TEST_F(EmitterRewritesRun, SimdShiftsMovesAndInserts)
{
	XmmRunner runner(code);

	struct Shift
	{
		const char* name;
		const SimdShiftOp* op;
		std::uint32_t laneBytes;
		// 0 logical left, 1 logical right, 2 arithmetic right.
		int kind;
	};
	const Shift shifts[] = {{"psllw", &PSLL.W, 2, 0}, {"pslld", &PSLL.D, 4, 0}, {"psllq", &PSLL.Q, 8, 0}, {"psrlw", &PSRL.W, 2, 1},
		{"psrld", &PSRL.D, 4, 1}, {"psrlq", &PSRL.Q, 8, 1}, {"psraw", &PSRA.W, 2, 2}, {"psrad", &PSRA.D, 4, 2}};
	struct Move
	{
		const char* name;
		const SimdMoveGroup* group;
	};
	const Move moves[] = {{"movaps", &MOVAPS}, {"movups", &MOVUPS}, {"movdqa", &MOVDQA}, {"movdqu", &MOVDQU}, {"movapd", &MOVAPD}, {"movupd", &MOVUPD}};

	for (int n = 0; n < REQUESTS * 2; n++)
	{
		const XmmState in = RandomXmmState(random, LaneKind::Integer);
		const RegisterOperand dst{16, static_cast<std::int32_t>(random.Int(0, 15))};
		const RegisterOperand src = random.Chance(40) ? dst : RegisterOperand{16, static_cast<std::int32_t>(random.Int(0, 15))};
		const Xmm& a = in.xmm[src.id];
		switch (random.Int(0, 4))
		{
			case 0:
			{
				// Element shifts by an immediate, counts past the element width included.
				const Shift& shift = random.Pick(shifts);
				const std::uint8_t count = static_cast<std::uint8_t>(random.Int(0, 70));
				SCOPED_TRACE(fmt::format("request {}: {} xmm{}, xmm{}, {}", n, shift.name, dst.id, src.id, count));
				Xmm expected;
				const unsigned bits = shift.laneBytes * 8;
				for (std::uint32_t lane = 0; lane < 16 / shift.laneBytes; lane++)
				{
					std::uint64_t v = 0;
					std::memcpy(&v, a.data() + lane * shift.laneBytes, shift.laneBytes);
					if (shift.kind == 2)
					{
						const std::int64_t signedValue = static_cast<std::int64_t>(v << (64 - bits)) >> (64 - bits);
						v = static_cast<std::uint64_t>(signedValue >> std::min<unsigned>(count, bits - 1));
					}
					else if (count >= bits)
					{
						v = 0;
					}
					else
					{
						v = shift.kind == 0 ? v << count : v >> count;
					}
					std::memcpy(expected.data() + lane * shift.laneBytes, &v, shift.laneBytes);
				}
				const XmmState out = runner.Run(in, {}, 0, [&] { shift.op->EmitRegImm(dst, src, count); });
				runner.Check(in, out, dst, expected);
				break;
			}
			case 1:
			{
				// Whole-register byte shifts.
				const bool right = random.Chance(50);
				const std::uint8_t count = static_cast<std::uint8_t>(random.Int(0, 20));
				SCOPED_TRACE(fmt::format("request {}: {} xmm{}, xmm{}, {}", n, right ? "psrldq" : "pslldq", dst.id, src.id, count));
				Xmm expected = {};
				for (int i = 0; i < 16; i++)
				{
					const int from = right ? i + count : i - count;
					expected[static_cast<std::size_t>(i)] = from >= 0 && from < 16 ? a[static_cast<std::size_t>(from)] : 0;
				}
				const XmmState out = runner.Run(in, {}, 0, [&] { SimdShiftOp::EmitByteShiftImm(right ? PSRL : PSLL, dst, src, count); });
				runner.Check(in, out, dst, expected);
				break;
			}
			case 2:
			{
				// PINSRD / PINSRQ from a general register, which may share its number with dst.
				const RegisterOperand gpr = random.Gpr(random.Size({4, 8}));
				const std::uint64_t value = random.Bits();
				const std::uint8_t imm = static_cast<std::uint8_t>(random.Int(0, 255));
				SCOPED_TRACE(fmt::format("request {}: pinsr xmm{}, xmm{}, {} = {}, {}", n, dst.id, src.id, RegisterName(gpr), Hex(value), imm));
				Xmm expected = a;
				if (gpr.size == 8)
					std::memcpy(expected.data() + 8 * (imm & 1), &value, 8);
				else
					std::memcpy(expected.data() + 4 * (imm & 3), &value, 4);
				const XmmState out = runner.Run(in, {{RegisterOperand{8, gpr.id}, value}}, 0, [&] { EmitPinsrd(dst, src, gpr, imm); });
				runner.Check(in, out, dst, expected);
				break;
			}
			case 3:
			{
				// Register copies: nothing for a register to itself.
				const Move& move = random.Pick(moves);
				SCOPED_TRACE(fmt::format("request {}: {} xmm{}, xmm{}", n, move.name, dst.id, src.id));
				const XmmState out = runner.Run(in, {}, 0, [&] { EmitMovXmmXmm(*move.group, dst, src); });
				runner.Check(in, out, dst, a);
				break;
			}
			default:
			{
				// Loads and stores: the always-aligned groups get aligned memory, the others any.
				const Move& move = random.Pick(moves);
				const std::uint64_t misalignment = move.group->IsAlwaysAligned() || random.Chance(40) ? 0 : static_cast<std::uint64_t>(random.Int(1, 15));
				const MemoryTarget target = Target(16, misalignment);
				std::uint8_t* const at = target.at;
				const SimdMemoryRequest m = MemoryTo(random, target, 16);
				std::uint8_t around[48];
				for (std::uint8_t& byte : around)
					byte = static_cast<std::uint8_t>(random.Bits());
				std::memcpy(at - 16, around, sizeof(around));
				if (random.Chance(50))
				{
					SCOPED_TRACE(fmt::format("request {}: {} load xmm{}, {}", n, move.name, dst.id, m.text));
					Xmm expected;
					std::memcpy(expected.data(), at, 16);
					const XmmState out = runner.Run(in, m.registers, m.base, [&] { EmitMovXmmLoad(*move.group, dst, m.operand); });
					runner.Check(in, out, dst, expected);
					EXPECT_EQ(HexBytes(at - 16, sizeof(around)), HexBytes(around, sizeof(around))) << "a load changed memory" << runner.Request().Listing();
				}
				else
				{
					SCOPED_TRACE(fmt::format("request {}: {} store {}, xmm{}", n, move.name, m.text, src.id));
					std::uint8_t expected[48];
					std::memcpy(expected, around, sizeof(expected));
					std::memcpy(expected + 16, in.xmm[src.id].data(), 16);
					const XmmState out = runner.Run(in, m.registers, m.base, [&] { EmitMovXmmStore(*move.group, m.operand, src); });
					runner.Check(in, out, src, in.xmm[src.id]);
					EXPECT_EQ(HexBytes(at - 16, sizeof(expected)), HexBytes(expected, sizeof(expected))) << runner.Request().Listing();
				}
				break;
			}
		}
		if (testing::Test::HasFailure())
			return;
	}
}
