/*
 * Runs one IOP program on an engine and then on the interpreter, from the same seeded state, and
 * reports the first difference between the two captured outcomes. Both runs work on the global IOP
 * registers and memory, so each goes through restore, seed, setup, load, run and capture in that
 * order. Test page accesses arrive at a callback that answers reads, logs writes and notes the
 * exit. The second half generates random programs that keep to what the harness can compare:
 * bounded loops, forward jumps, and addresses inside the data areas.
 */
#include "IopCpuDifferential.h"

#include "CpuDifferential.h"

#include "core/DEV9/Dev9.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000AInterpreter.h"

#include <fmt/format.h>

#include <cstring>
#include <random>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		// Bounds the interpreter's run, so a program that never reaches its exit write fails the
		// exit check instead of hanging the test.
		constexpr std::uint64_t STEP_LIMIT = 20'000'000;
		// Drops the segment bits, so the exit register at 0xb0000ffc is matched as 0x10000ffc.
		constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
		constexpr Gpr HW1_BASE = s4;
		constexpr Gpr LOOP_COUNTER = s5;
		constexpr Gpr TEST_BASE = s6;
		constexpr Gpr RAM_BASE = s7;
		constexpr Gpr JUMP_ADDRESS = t8;
		constexpr Gpr EXIT_ADDRESS = t9;
		constexpr std::uint32_t I_CTRL_OFFSET = 0x78;
		constexpr std::uint32_t STATUS = 12;
		constexpr std::uint32_t MULT_EXTRA = 7;
		constexpr std::uint32_t DIV_EXTRA = 40;

		// Equality covers the width too, so a byte store and a word store of the same value to one
		// address count as different.
		struct PageWrite
		{
			std::uint32_t address;
			std::uint32_t value;
			std::uint8_t width;
			bool operator==(const PageWrite&) const = default;
		};

		// The callback and the harness share these, so only one comparison can run at a time.
		std::vector<PageWrite> s_writes;
		bool s_exited = false;

		std::uint32_t AnswerTestPage(const IopNeighbourCall& call)
		{
			const std::string_view name = call.name;
			const std::uint32_t address = call.args[0] & PHYSICAL_MASK;
			if (name.starts_with("Dev9ReadRegister"))
				return IopTestPageValue(address);
			if (!name.starts_with("Dev9WriteRegister"))
				return 0;
			// Taken from the end of the call's name; a name that ends in neither 8 nor 16 counts
			// as a 32-bit write.
			const std::uint8_t width = name.ends_with("8") ? 8 : name.ends_with("16") ? 16 : 32;
			if (address == (IopCpuDifferential::EXIT_REGISTER & PHYSICAL_MASK) && width == 32)
			{
				// Emptying the budget makes the engine leave its slice, and adding it to
				// breakCycles first keeps the sum of the two unchanged. The exit write itself is
				// not logged.
				s_exited = true;
				iopRegs.breakCycles += iopRegs.eeCycleBudget;
				iopRegs.eeCycleBudget = 0;
				return 0;
			}
			s_writes.push_back({address, call.args[1], width});
			return 0;
		}

		// The extra cycles the recompiler charges for the instruction word.
		std::uint32_t ExtraCycles(std::uint32_t w)
		{
			if ((w >> 26) != 0)
				return 0;
			// Under opcode 0 the low six bits select the operation: 24 and 25 are MULT and MULTU,
			// 26 and 27 are DIV and DIVU.
			switch (w & 63)
			{
				case 24: case 25: return MULT_EXTRA;
				case 26: case 27: return DIV_EXTRA;
				default: return 0;
			}
		}
	} // namespace

	// Both multipliers are odd and the shift-xor can be undone, so two different addresses never
	// share a value and a read from the wrong address shows up. Address 0 answers 0.
	std::uint32_t IopTestPageValue(std::uint32_t address)
	{
		std::uint32_t x = address * 0x9e3779b9u;
		x ^= x >> 15;
		return x * 0x85ebca6bu;
	}

	struct IopCpuDifferential::Snapshot
	{
		// The 32 general registers, then HI in slot 32 and LO in slot 33.
		std::uint32_t gpr[34];
		std::uint32_t cp0[32];
		std::vector<std::uint8_t> ram;
		std::vector<PageWrite> writes;
		std::uint64_t cycles;
		std::uint32_t pc;
		bool exited;
	};

	IopCpuDifferential::IopCpuDifferential(IopTestRig& rig) : m_rig(rig)
	{
		// The test page's accesses reach the record, where AnswerTestPage serves them.
		SetDev9EntryHook(&RecordIopNeighbourCall);
		m_rig.Reset();
		m_saved = iopRegs;
	}

	IopCpuDifferential::~IopCpuDifferential()
	{
		SetDev9EntryHook(nullptr);
		IopNeighbourCalls.answer = nullptr;
		ActiveIopCpu = &IopInterpreterProvider;
	}

	// Rewinds the registers, the call record and the code area; Seed rewrites the RAM window.
	// Other RAM is not rewound by either, so a program's stores have to stay inside the window.
	void IopCpuDifferential::Restore()
	{
		iopRegs = m_saved;
		IopEventRequested = false;
		IopNeighbourCalls.Clear();
		IopNeighbourCalls.answer = &AnswerTestPage;
		s_writes.clear();
		s_exited = false;
		// A shorter program would otherwise be followed by the tail of a longer one loaded before
		// it.
		const std::vector<std::uint8_t> zeros(CODE_SIZE, 0);
		IopMemory::CopyToMemory(IopTestRig::CODE_ADDRESS, zeros.data(), CODE_SIZE);
	}

	void IopCpuDifferential::Seed(std::uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		// Half of the draws are plain random words. The rest are split evenly between 0 to 15, 0
		// down to -15, and the two signed extremes, where carries, overflow and sign handling are
		// most likely to differ.
		const auto value = [&]() -> std::uint32_t {
			const std::uint32_t r = static_cast<std::uint32_t>(rng());
			switch (rng() % 6)
			{
				case 0: return r % 16;
				case 1: return 0u - (r % 16);
				case 2: return (rng() & 1) ? 0x7fffffffu : 0x80000000u;
				default: return r;
			}
		};
		// Starts at 1 because r0 must stay zero.
		for (std::uint32_t i = 1; i < 32; i++)
			iopRegs.gpr[i] = value();
		// The fixed registers are set over their random values, so the generated loads and stores
		// find their bases.
		iopRegs.gpr[HW1_BASE.n] = HW_PAGE_1;
		iopRegs.gpr[LOOP_COUNTER.n] = 0;
		iopRegs.gpr[TEST_BASE.n] = TEST_PAGE;
		iopRegs.gpr[RAM_BASE.n] = RAM_WINDOW;
		iopRegs.hi = value();
		iopRegs.lo = value();
		std::vector<std::uint8_t> bytes(RAM_WINDOW_SIZE);
		for (std::uint8_t& b : bytes)
			b = static_cast<std::uint8_t>(rng());
		IopMemory::CopyToMemory(RAM_WINDOW, bytes.data(), RAM_WINDOW_SIZE);
	}

	void IopCpuDifferential::Capture(Snapshot& out) const
	{
		std::memcpy(out.gpr, iopRegs.gpr, sizeof(iopRegs.gpr));
		out.gpr[32] = iopRegs.hi;
		out.gpr[33] = iopRegs.lo;
		std::memcpy(out.cp0, iopRegs.cp0, sizeof(out.cp0));
		out.ram.resize(RAM_WINDOW_SIZE);
		IopMemory::CopyFromMemory(RAM_WINDOW, out.ram.data(), RAM_WINDOW_SIZE);
		out.writes = s_writes;
		out.cycles = iopRegs.cycle;
		out.pc = iopRegs.pc;
		out.exited = s_exited;
	}

	::testing::AssertionResult IopCpuDifferential::Compare(const MipsProgram& program, const IopCpuProvider& engine, std::uint64_t seed)
	{
		// The engine's outcome must be captured before the second Restore, which clears the logged
		// writes and the exit flag.
		Restore();
		Seed(seed);
		// Runs once for each engine and has to make the same changes both times. It can override
		// seeded registers, but not pc, which is set afterwards.
		if (setup)
			setup();
		m_rig.Load(program);
		// Programs reuse this area, so the engine is told to drop what it holds for it once the
		// new code is in place. The size is given in words: 0x8000 / 4 = 0x2000.
		engine.Clear(IopTestRig::CODE_ADDRESS & PHYSICAL_MASK, CODE_SIZE / 4);
		iopRegs.pc = program.entry;
		ActiveIopCpu = &engine;
		// ExecuteBlock may return before the exit write, so it gets up to four budgets; a run
		// still going after that fails the exit check below.
		for (int call = 0; call < 4 && !s_exited; call++)
			engine.ExecuteBlock(BUDGET);
		Snapshot other;
		Capture(other);

		Restore();
		Seed(seed);
		if (setup)
			setup();
		m_rig.Load(program);
		iopRegs.pc = program.entry;
		ActiveIopCpu = &IopInterpreterProvider;
		std::uint64_t extra = 0;
		for (std::uint64_t step = 0; step < STEP_LIMIT && !s_exited; step++)
		{
			// Kept because the step moves pc on, and the delay slot is found from the branch's own
			// address.
			const std::uint32_t pc = iopRegs.pc;
			extra += ExtraCycles(IopMemory::Read32(pc));
			// A taken branch runs its delay slot inside its own step.
			IopBranchDone = false;
			IopInterpStep();
			// Without this a multiply or divide in a taken branch's slot would go uncounted. When
			// the branch is not taken, the slot is a step of its own and the next pass counts it.
			if (IopBranchDone)
				extra += ExtraCycles(IopMemory::Read32(pc + 4));
		}
		Snapshot interp;
		Capture(interp);
		IopNeighbourCalls.answer = nullptr;

		// Set before the checks, so a test can read the counters after a failed comparison too.
		interpreterCycles = interp.cycles;
		engineCycles = other.cycles;
		expectedExtraCycles = extra;

		const auto fail = [&](const std::string& what) {
			return ::testing::AssertionFailure() << fmt::format("seed {:#x}: {}\n{}", seed, what, ListEeProgram(program));
		};
		// Checked first, since states that did not both stop at the exit cannot be compared
		// usefully.
		if (!interp.exited || !other.exited)
			return fail(fmt::format("exit: interpreter {} engine {} (pc {:08x} / {:08x})", interp.exited, other.exited, interp.pc, other.pc));
		if (interp.pc != other.pc)
			return fail(fmt::format("pc: interpreter {:08x} engine {:08x}", interp.pc, other.pc));
		static constexpr const char* EXTRA[] = {"HI", "LO"};
		for (std::uint32_t i = 0; i < 34; i++)
		{
			if (interp.gpr[i] != other.gpr[i])
				return fail(fmt::format("{}: interpreter {:08x} engine {:08x}", i < 32 ? GprName(i) : EXTRA[i - 32], interp.gpr[i], other.gpr[i]));
		}
		for (std::uint32_t i = 0; i < 32; i++)
		{
			if (interp.cp0[i] != other.cp0[i])
				return fail(fmt::format("COP0 {}: interpreter {:08x} engine {:08x}", i, interp.cp0[i], other.cp0[i]));
		}
		for (std::uint32_t i = 0; i < RAM_WINDOW_SIZE; i++)
		{
			if (interp.ram[i] != other.ram[i])
				return fail(fmt::format("RAM at {:08x}: interpreter {:02x} engine {:02x}", RAM_WINDOW + i, interp.ram[i], other.ram[i]));
		}
		// The message gives only the counts; if they are equal, the writes differ in address,
		// value, width or order.
		if (interp.writes != other.writes)
			return fail(fmt::format("test page writes: interpreter {} engine {}", interp.writes.size(), other.writes.size()));
		// With two MULTs and one DIV executed, the engine must be exactly 7 + 7 + 40 = 54 cycles
		// ahead. If it is behind, the unsigned difference wraps to a huge number and fails as
		// well.
		if (other.cycles - interp.cycles != extra)
			return fail(fmt::format("cycles: interpreter {} engine {} (expected {} more)", interp.cycles, other.cycles, extra));
		return ::testing::AssertionSuccess();
	}

	void EmitIopBlockEndingExit(MipsAssembler& a)
	{
		a.li(EXIT_ADDRESS, IopCpuDifferential::EXIT_REGISTER);
		const Label self = a.NewLabel();
		a.Bind(self);
		// Always taken, so the store in its slot always runs and pc comes back to this branch, the
		// boundary where both engines stop.
		a.beq(zero, zero, self);
		a.sw(zero, 0, EXIT_ADDRESS);
	}

	namespace
	{
		// Draws every choice from one random sequence, so adding or removing a draw changes the
		// rest of the stream for existing seeds.
		class IopStreamGenerator
		{
		public:
			IopStreamGenerator(std::uint64_t seed, const IopStreamWeights& weights)
				: m_rng(seed), m_weights(weights), m_a(IopTestRig::CODE_ADDRESS)
			{
			}

			MipsProgram Generate(std::size_t length)
			{
				// A branch, jump or loop is always finished, so the stream can run past the
				// length.
				while (m_count < length)
				{
					// The 8 is the share of simple instructions. With the default weights the
					// total is 12: picks 0 and 1 branch, 2 jumps, 3 loops, and 4 to 11 are simple.
					// Each failed test subtracts its weight, so pick 3 reaches the loop test as 0.
					const std::uint32_t total = m_weights.branch + m_weights.jump + m_weights.loop + 8;
					std::uint32_t pick = Below(total);
					if (pick < m_weights.branch)
						Branch();
					else if ((pick -= m_weights.branch) < m_weights.jump)
						Jump();
					else if ((pick -= m_weights.jump) < m_weights.loop)
						Loop();
					else
						Simple();
				}
				EmitIopBlockEndingExit(m_a);
				return m_a.Finish();
			}

		private:
			std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(m_rng() % n); }

			// r1-r19 and gp-ra; r0 now and then.
			Gpr Dest()
			{
				// Draws 1 to 35 give r1 to r19, and 36 to 39 give r28 to r31. The bases and the
				// loop counter in s4 to s7 are left out, as overwriting one would send accesses
				// astray or unbound a loop.
				const std::uint32_t r = Below(40);
				if (r == 0)
					return zero;
				if (r < 36)
					return Gpr{static_cast<std::uint8_t>(1 + r % 19)};
				return Gpr{static_cast<std::uint8_t>(28 + r % 4)};
			}

			// Anything but the scratch registers of jumps and the exit.
			Gpr Source()
			{
				// Draws 0 to 23 are the register numbers themselves; 24 to 29 become r26 to r31,
				// which skips t8 and t9.
				const std::uint32_t r = Below(30);
				if (r < 24)
					return Gpr{static_cast<std::uint8_t>(r)};
				return Gpr{static_cast<std::uint8_t>(26 + r % 6)};
			}

			void Simple()
			{
				m_count++;
				// Paired with CLASSES by position, so both lists must keep the same order.
				const std::uint32_t weights[] = {m_weights.hiLo, m_weights.cop0, m_weights.alu, m_weights.immediate, m_weights.shift,
					m_weights.loadStore};
				static constexpr void (IopStreamGenerator::*CLASSES[])() = {&IopStreamGenerator::HiLo, &IopStreamGenerator::Cop0,
					&IopStreamGenerator::Alu, &IopStreamGenerator::Immediate, &IopStreamGenerator::Shift, &IopStreamGenerator::LoadStore};
				(this->*CLASSES[WeightedClass(weights, Below(WeightSum(weights)))])();
			}

			void Alu()
			{
				const Gpr d = Dest(), s = Source(), t = Below(8) == 0 ? s : Source();
				const std::uint32_t form = Below(15);
				// Forms 4 to 9 go to the shared helper as 0 to 5. Forms 13 and 14 read the
				// register they write.
				switch (form)
				{
					case 0: m_a.addu(d, s, t); break;
					case 1: m_a.add(d, s, t); break;
					case 2: m_a.subu(d, s, t); break;
					case 3: m_a.sub(d, s, t); break;
					case 10: m_a.sllv(d, t, s); break;
					case 11: m_a.srlv(d, t, s); break;
					case 12: m_a.srav(d, t, s); break;
					case 13: m_a.addu(d, d, t); break;
					case 14: m_a.slt(d, d, t); break;
					default: EmitSharedLogicOrCompare(m_a, form - 4, d, s, t); break;
				}
			}

			void Immediate()
			{
				const Gpr t = Dest(), s = Below(6) == 0 ? t : Source();
				// One time in four this is -1, 0 or 1; otherwise it is a full 16-bit value with
				// its sign extended.
				const std::int32_t simm = Below(4) == 0 ? static_cast<std::int32_t>(Below(3)) - 1 : static_cast<std::int16_t>(m_rng());
				const std::uint32_t uimm = Below(5) == 0 ? 0 : static_cast<std::uint16_t>(m_rng());
				const std::uint32_t form = Below(8);
				switch (form)
				{
					case 0: m_a.addiu(t, s, simm); break;
					case 1: m_a.addi(t, s, simm); break;
					default: EmitSharedImmediate(m_a, form - 2, t, s, simm, uimm); break;
				}
			}

			void Shift()
			{
				const Gpr d = Dest(), t = Source();
				const std::uint32_t sa = Below(32);
				switch (Below(3))
				{
					case 0: m_a.sll(d, t, sa); break;
					case 1: m_a.srl(d, t, sa); break;
					default: m_a.sra(d, t, sa); break;
				}
			}

			void HiLo()
			{
				const Gpr s = Source(), t = Source();
				// Nothing keeps the divisor from being zero, so the engines must agree on HI and
				// LO there too.
				switch (Below(8))
				{
					case 0: m_a.mult(zero, s, t); break;
					case 1: m_a.multu(zero, s, t); break;
					case 2: m_a.div(s, t); break;
					case 3: m_a.divu(s, t); break;
					case 4: m_a.mfhi(Dest()); break;
					case 5: m_a.mflo(Dest()); break;
					case 6: m_a.mthi(s); break;
					default: m_a.mtlo(s); break;
				}
			}

			void Cop0()
			{
				switch (Below(5))
				{
					case 0:
					case 1:
						m_a.mfc0(Dest(), Below(16));
						break;
					case 2:
					{
						// Registers without side effects; Status keeps BEV and no interrupt mask bit.
						static constexpr std::uint32_t HARMLESS[] = {3, 5, 7, 9, 11, 14};
						m_a.mtc0(Source(), HARMLESS[Below(6)]);
						break;
					}
					case 3:
						// The random low six bits are the mode and interrupt-enable stack that RFE
						// pops. The mask bits stay clear, so no interrupt is taken even when the
						// enable bit is set.
						m_a.li(JUMP_ADDRESS, IOP_STATUS_BEV | Below(64));
						m_a.mtc0(JUMP_ADDRESS, STATUS);
						break;
					default:
						m_a.rfe();
						break;
				}
			}

			void LoadStore()
			{
				const Gpr t = Dest();
				if (Below(12) == 0)
				{
					// The interrupt controller's I_CTRL into r0: the read happens, nothing is kept.
					m_a.lw(zero, I_CTRL_OFFSET, HW1_BASE);
					return;
				}
				if (Below(4) == 0)
				{
					// At most 0x7fc, and the narrow forms add no more than 3, so random accesses
					// stay clear of the exit register at 0xffc.
					const std::int32_t offset = static_cast<std::int32_t>(Below(IopCpuDifferential::TEST_PAGE_DATA / 4) * 4);
					switch (Below(6))
					{
						case 0: m_a.lb(t, offset + static_cast<std::int32_t>(Below(4)), TEST_BASE); break;
						case 1: m_a.lhu(t, offset + 2 * static_cast<std::int32_t>(Below(2)), TEST_BASE); break;
						case 2: m_a.lw(t, offset, TEST_BASE); break;
						case 3: m_a.sb(Source(), offset + static_cast<std::int32_t>(Below(4)), TEST_BASE); break;
						case 4: m_a.sh(Source(), offset, TEST_BASE); break;
						default: m_a.sw(Source(), offset, TEST_BASE); break;
					}
					return;
				}
				// The halfword and word forms need aligned addresses, so 0x123 becomes 0x122 or
				// 0x120. The LWL family takes the raw offset, as it stays within the aligned word
				// around it.
				const std::int32_t offset = static_cast<std::int32_t>(Below(IopCpuDifferential::RAM_WINDOW_SIZE - 4));
				const std::int32_t aligned2 = offset & ~1;
				const std::int32_t aligned4 = offset & ~3;
				switch (Below(12))
				{
					case 0: m_a.lb(t, offset, RAM_BASE); break;
					case 1: m_a.lbu(t, offset, RAM_BASE); break;
					case 2: m_a.lh(t, aligned2, RAM_BASE); break;
					case 3: m_a.lhu(t, aligned2, RAM_BASE); break;
					case 4: m_a.lw(t, aligned4, RAM_BASE); break;
					case 5: m_a.lwl(t, offset, RAM_BASE); break;
					case 6: m_a.lwr(t, offset, RAM_BASE); break;
					case 7: m_a.sb(Source(), offset, RAM_BASE); break;
					case 8: m_a.sh(Source(), aligned2, RAM_BASE); break;
					case 9: m_a.sw(Source(), aligned4, RAM_BASE); break;
					case 10: m_a.swl(Source(), offset, RAM_BASE); break;
					default: m_a.swr(Source(), offset, RAM_BASE); break;
				}
			}

			// A delay slot: a nop or any instruction that is no branch.
			void DelaySlot()
			{
				if (Below(4) == 0)
				{
					m_a.nop();
					m_count++;
				}
				else
				{
					// This may emit several instructions; only the first sits in the slot, and a
					// taken branch skips the others.
					Simple();
				}
			}

			void Branch()
			{
				const Label over = m_a.NewLabel();
				// Picks ra more often, because BLTZAL and BGEZAL both test their source and write
				// the link to ra.
				const Gpr s = Below(6) == 0 ? ra : Source();
				const Gpr t = Below(5) == 0 ? s : Source();
				const std::uint32_t form = Below(8);
				switch (form)
				{
					case 6: m_a.bltzal(s, over); break;
					case 7: m_a.bgezal(s, over); break;
					default: EmitSharedBranch(m_a, form, s, t, over); break;
				}
				m_count++;
				DelaySlot();
				for (std::uint32_t i = 0, n = Below(5); i < n; i++)
					Simple();
				m_a.Bind(over);
			}

			void Jump()
			{
				const Label target = m_a.NewLabel();
				switch (Below(4))
				{
					case 0: m_a.j(target); break;
					case 1: m_a.jal(target); break;
					case 2:
						m_a.la(JUMP_ADDRESS, target);
						m_a.jr(JUMP_ADDRESS);
						break;
					default:
						m_a.la(JUMP_ADDRESS, target);
						// Dest never returns t8, so the link register cannot be the jump register,
						// a case in which the engines differ.
						m_a.jalr(Dest(), JUMP_ADDRESS);
						break;
				}
				m_count++;
				DelaySlot();
				// Every form above is always taken, so this filler runs only if an engine misses
				// the jump.
				for (std::uint32_t i = 0, n = Below(3); i < n; i++)
					Simple();
				m_a.Bind(target);
			}

			// A counted loop of 1-4 passes; the body keeps away from s5.
			void Loop()
			{
				const Label top = m_a.NewLabel();
				m_a.li(LOOP_COUNTER, 1 + Below(4));
				// Bound after the counter is loaded; a label before it would reload the counter on
				// each pass and never end.
				m_a.Bind(top);
				for (std::uint32_t i = 0, n = 1 + Below(6); i < n; i++)
					Simple();
				m_a.addiu(LOOP_COUNTER, LOOP_COUNTER, -1);
				m_a.bne(LOOP_COUNTER, zero, top);
				m_count += 2;
				DelaySlot();
			}

			std::mt19937_64 m_rng;
			IopStreamWeights m_weights;
			MipsAssembler m_a;
			// Counts roughly: address and constant loads for jumps, loops and Status are left out,
			// as is the exit.
			std::size_t m_count = 0;
		};
	} // namespace

	MipsProgram GenerateIopStream(std::uint64_t seed, std::size_t length, const IopStreamWeights& weights)
	{
		return IopStreamGenerator(seed, weights).Generate(length);
	}
} // namespace kvex::test
