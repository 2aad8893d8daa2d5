// Random allocation sequences against a model of the guest registers: each sequence is emitted
// with the real allocators (reads, writes, constants, deletes, flushes, evictions under random
// liveness), run, and the guest register files and every value a read produced must match what
// the model says the guest registers hold.

#include "AssertionCapture.h"
#include "CalleeSavedCanary.h"
#include "RecTestFixture.h"

#include "common/emitter/x86Emitter.h"
#include "core/EE/R5900.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace
{
	using namespace kvex::test::rec;
	using namespace x86Emitter;
	using AllocatorModel = RecompilerTest;

	// The standard fixes the output of mt19937, so the same seed gives the same draws. All
	// sequences share one generator, so replaying sequence 7 means running 0 to 6 first.
	constexpr std::uint32_t SEED = 0x88a11c;
	constexpr int SEQUENCES = 400;
	constexpr int OPERATIONS = 120;
	// Guest registers the sequences touch: a few GPRs, HI and LO; FPU registers 0-3.
	constexpr int GPRS[] = {1, 2, 3, 4, 5, 6, 7, 32, 33};
	constexpr int FPRS = 4;

	// The emitted code stores into g_probes when it runs and loads its new register values from
	// g_table. A step takes at most two entries of either, so 120 steps use at most 240 of the
	// 2048.
	alignas(16) std::array<std::uint64_t, 2048> g_probes;
	alignas(16) std::array<std::uint64_t, 2048> g_table;

	// GPR 0-31, HI 32, LO 33.
	GprRegister& Guest(int g)
	{
		return g == 32 ? cpuRegs.HI : g == 33 ? cpuRegs.LO : cpuRegs.GPR.r[g];
	}

	// Updated while code is emitted, not while it runs. The code is straight-line, so the state
	// after a step is what the guest registers must hold once that step's code has run.
	struct Model
	{
		std::uint64_t lo[34] = {};
		std::uint64_t hi[34] = {};
		std::uint32_t fpr[FPRS] = {};
		std::vector<std::uint64_t> probes;
	};

	class Sequence
	{
	public:
		Sequence(std::mt19937& rng, Model& model) : m_rng(rng), m_model(model) {}

		// Draws 12 to 15 reach the default case and only end the instruction. Steps that just read
		// don't end it, so several reads can pile up within one guest instruction.
		void Step()
		{
			const int g = GPRS[m_rng() % std::size(GPRS)];
			switch (m_rng() % 16)
			{
				case 0: case 1: // read into a general register
					Probe64(X86Register64(_claimX86reg(X86T_GPR, g, ACCESS_READ)), m_model.lo[g]);
					break;
				case 2: // write through a general register
					// The load that follows replaces all 64 bits, so the model expects the same
					// value whether or not the old one was read in first.
					WriteX86(g, (m_rng() & 1) ? ACCESS_WRITE : ACCESS_READ | ACCESS_WRITE);
					break;
				case 3: case 4: // read into an xmm register
				{
					const int xmm = _allocGPRtoXMMreg(g, ACCESS_READ);
					Probe128(xmm, m_model.lo[g], m_model.hi[g]);
					break;
				}
				case 5: // write through an xmm register
				{
					const int xmm = _allocGPRtoXMMreg(g, (m_rng() & 1) ? ACCESS_WRITE : ACCESS_READ | ACCESS_WRITE);
					const std::size_t i = NextTable(2);
					// MOVDQU because the table index can be odd, which leaves the address aligned
					// to 8 bytes only.
					EmitMovXmmLoad(MOVDQU, XmmRegister(xmm), RecHomes::At(&g_table[i], 16));
					m_model.lo[g] = g_table[i];
					m_model.hi[g] = g_table[i + 1];
					EndInstruction();
					break;
				}
				case 6: // a known constant, as a template makes one
					if (g < 32)
					{
						// Half of the constants are 0, a quarter are all ones and the rest are
						// random.
						const std::uint64_t value = (m_rng() & 1) ? 0 : ((m_rng() & 1) ? ~0ull : Random64());
						_deleteGPRinX86reg(g, DELETE_DROP);
						// The constant replaces only the low 64 bits. The general register copy
						// can be dropped, but an xmm copy may hold the newest upper half, which
						// the model still expects, so it is written back.
						_deleteGPRinXMMreg(g, DELETE_FLUSH_AND_FREE);
						eeSetConstGPR(g, value);
						m_model.lo[g] = value;
						EndInstruction();
					}
					break;
				case 7: // the template loads and stores
				{
					eeLoadGPRToX86(rax, g, m_rng() & 1);
					Probe64(rax, m_model.lo[g]);
					const std::size_t i = NextProbe(1);
					eeStoreGPRToMem(RecHomes::At(&g_probes[i], 4), g);
					// Four bytes are stored, and the rest of the probe keeps the zero it was
					// filled with. A register holding 0x1122334455667788 is expected to leave
					// 0x55667788.
					m_model.probes[i] = m_model.lo[g] & 0xFFFFFFFF;
					break;
				}
				case 8: // delete kinds that keep the value
				{
					// The model stays untouched, as the guest value must survive each of the kinds
					// 0 to 2.
					const int kind = static_cast<int>(m_rng() % 3);
					if (m_rng() & 1)
						_deleteGPRinXMMreg(g, kind);
					else
						_deleteGPRinX86reg(g, kind);
					break;
				}
				case 9:
					if (m_rng() & 1)
					{
						eeWritebackGPR(g, m_rng() & 1);
					}
					else if (m_rng() & 1)
					{
						eeFlushAndForgetGPR(g, true);
					}
					else
					{
						// Without storing the constant: what a handler does right before it
						// writes the register in memory itself.
						eeFlushAndForgetGPR(g, false);
						const std::size_t i = NextTable(1);
						// Must follow the forget: a copy or constant still tracked could later
						// hide or overwrite this value. Only the low 8 bytes change, so the
						// model's upper half stays.
						EmitMovLoad(rax, RecHomes::At(&g_table[i], 8));
						EmitMovStore(RecHomes::EeGpr(g, 8), rax);
						m_model.lo[g] = g_table[i];
					}
					break;
				case 10: // FPU registers
				{
					const int f = static_cast<int>(m_rng() % FPRS);
					if (m_rng() & 1)
					{
						const int xmm = _allocFPRtoXMMreg(f, ACCESS_READ);
						const std::size_t i = NextProbe(1);
						EmitMovssStore(RecHomes::At(&g_probes[i], 4), XmmRegister(xmm));
						m_model.probes[i] = m_model.fpr[f];
					}
					else
					{
						const int xmm = _allocFPRtoXMMreg(f, ACCESS_WRITE);
						const std::size_t i = NextTable(1);
						EmitMovssLoad(XmmRegister(xmm), RecHomes::At(&g_table[i], 4));
						m_model.fpr[f] = static_cast<std::uint32_t>(g_table[i]);
						EndInstruction();
					}
					break;
				}
				case 11:
					if (m_rng() & 1)
						recFlushAllRegisters();
					else
						recFlushRegistersForCall(FLUSH_NONE);
					break;
				default:
					EndInstruction();
					break;
			}
			// A failed ASSERT in there returns from that function only. The loop in the test looks
			// at HasFatalFailure to end the sequence.
			CheckInvariants();
		}

	private:
		std::uint64_t Random64() { return (static_cast<std::uint64_t>(m_rng()) << 32) | m_rng(); }

		std::size_t NextProbe(std::size_t count)
		{
			const std::size_t i = m_model.probes.size();
			m_model.probes.resize(i + count);
			return i;
		}

		std::size_t NextTable(std::size_t count)
		{
			const std::size_t i = m_table;
			m_table += count;
			return i;
		}

		void Probe64(RegisterOperand reg, std::uint64_t expected)
		{
			const std::size_t i = NextProbe(1);
			EmitMovStore(RecHomes::At(&g_probes[i], 8), reg);
			m_model.probes[i] = expected;
		}

		void Probe128(int xmm, std::uint64_t lo, std::uint64_t hi)
		{
			const std::size_t i = NextProbe(2);
			// An odd number of earlier probes puts this store on an 8-byte boundary, so an aligned
			// store could fault.
			EmitMovXmmStore(MOVDQU, RecHomes::At(&g_probes[i], 16), XmmRegister(xmm));
			m_model.probes[i] = lo;
			m_model.probes[i + 1] = hi;
		}

		void WriteX86(int g, int mode)
		{
			const int reg = _claimX86reg(X86T_GPR, g, mode);
			const std::size_t i = NextTable(1);
			EmitMovLoad(X86Register64(reg), RecHomes::At(&g_table[i], 8));
			// The upper half is left alone in the model: a 64-bit write through a general register
			// must preserve bits 64 to 127.
			m_model.lo[g] = g_table[i];
			EndInstruction();
		}

		// The end of a guest instruction, with fresh random liveness for the next one.
		void EndInstruction()
		{
			_clearNeededXMMregs();
			_clearNeededX86regs();
			for (std::uint8_t& bits : curInstRegInfo->gpr)
				bits = static_cast<std::uint8_t>(m_rng() & (REG_USED | REG_LASTUSE | REG_WIDE));
			for (std::uint8_t& bits : curInstRegInfo->fpr)
				bits = static_cast<std::uint8_t>(m_rng() & (REG_USED | REG_LASTUSE));
		}

		// One (type, register) per table, and never a dirty copy beside another copy.
		void CheckInvariants()
		{
			for (int i = 0; i < 16; i++)
			{
				for (int j = i + 1; j < 16; j++)
				{
					if (xmmSlots[i].inuse && xmmSlots[j].inuse)
					{
						ASSERT_FALSE(xmmSlots[i].type == xmmSlots[j].type && xmmSlots[i].reg == xmmSlots[j].reg) << i << " " << j;
					}
					if (x86Slots[i].inuse && x86Slots[j].inuse)
					{
						ASSERT_FALSE(x86Slots[i].type == x86Slots[j].type && x86Slots[i].reg == x86Slots[j].reg) << i << " " << j;
					}
				}
			}
			for (const int g : GPRS)
			{
				int x86 = -1, xmm = -1;
				for (int i = 0; i < 16; i++)
				{
					if (x86Slots[i].inuse && x86Slots[i].type == X86T_GPR && x86Slots[i].reg == g)
						x86 = i;
					if (xmmSlots[i].inuse && xmmSlots[i].type == XMMT_GPR && xmmSlots[i].reg == g)
						xmm = i;
				}
				if (x86 >= 0 && xmm >= 0)
				{
					// Two clean copies may coexist. If either were writable, the other could go
					// stale, and a later read or write-back might use the old value.
					ASSERT_FALSE((x86Slots[x86].mode | xmmSlots[xmm].mode) & ACCESS_WRITE) << "GPR " << g << " dirty beside a copy";
				}
			}
		}

		std::mt19937& m_rng;
		Model& m_model;
		std::size_t m_table = 0;
	};

	TEST_F(AllocatorModel, RandomSequencesLeaveTheGuestRegistersTheModelExpects)
	{
		std::mt19937 rng(SEED);
		for (std::uint64_t& value : g_table)
			value = (static_cast<std::uint64_t>(rng()) << 32) | rng();

		for (int sequence = 0; sequence < SEQUENCES; sequence++)
		{
			SCOPED_TRACE(testing::Message() << "seed 0x" << std::hex << SEED << ", sequence " << std::dec << sequence);
			SetFastmem(rng() & 1);
			buffer.reset();
			x86Emitter::SetBaseRegisterAddress(base);
			_resetXMMregSlots();
			_resetX86regSlots();
			eeResetConstState();
			_clearInstRegInfo(&info[0]);
			// Needed before each sequence, since the 4-byte probes are compared as full 64-bit
			// entries.
			g_probes.fill(0);

			Model model;
			for (const int g : GPRS)
			{
				// One draw feeds both sides: the model is assigned first, then the guest register.
				Guest(g).UD[0] = model.lo[g] = (static_cast<std::uint64_t>(rng()) << 32) | rng();
				Guest(g).UD[1] = model.hi[g] = (static_cast<std::uint64_t>(rng()) << 32) | rng();
			}
			for (int f = 0; f < FPRS; f++)
				fpuRegs.fpr[f].UL = model.fpr[f] = rng();

			kvex::test::AssertionCapture capture;
			{
				x86Emitter::ScopedFrame frame(false, true, 0);
				Sequence steps(rng, model);
				for (int op = 0; op < OPERATIONS && !HasFatalFailure(); op++)
					steps.Step();
				// The comparison below reads the register files in memory, so values still held in
				// host registers must be stored before the frame ends.
				recFlushRegistersForCall(FLUSH_EVERYTHING);
			}
			x86Emitter::EmitRet();
			ASSERT_FALSE(HasFatalFailure());
			// The message is built only on failure, so messages()[0] is not evaluated when nothing
			// was captured.
			ASSERT_EQ(capture.count(), 0u) << capture.messages()[0];
			// Checked before the code is called, because surplus probes would make it store past
			// the end of g_probes.
			ASSERT_EQ(model.probes.size() <= g_probes.size(), true);

			const kvex::test::CanaryCallResult result = kvex::test::CallWithCanaries(buffer.begin());
			EXPECT_TRUE(result.intact());
			for (const int g : GPRS)
			{
				EXPECT_EQ(Guest(g).UD[0], model.lo[g]) << "GPR " << g << " low";
				EXPECT_EQ(Guest(g).UD[1], model.hi[g]) << "GPR " << g << " high";
			}
			for (int f = 0; f < FPRS; f++)
				EXPECT_EQ(fpuRegs.fpr[f].UL, model.fpr[f]) << "FPR " << f;
			for (std::size_t i = 0; i < model.probes.size(); i++)
				EXPECT_EQ(g_probes[i], model.probes[i]) << "probe " << i;
			// Stops at the first failing sequence, whose number is in the trace.
			if (HasFailure())
				break;
		}
	}
} // namespace
