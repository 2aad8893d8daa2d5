// The hand-over of VU0 registers between the EE allocators and microVU's in COP2 macro mode:
// after each macro instruction the EE slot tables hold the VU0 registers microVU left (none
// needed, none reloaded by the next instruction), the release hooks forget what the EE evicts,
// and sequences compiled this way run to the interpreter's result.

#include "CalleeSavedCanary.h"
#include "MipsAssembler.h"
#include "RecTestFixture.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900OpcodeTables.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Cop2.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/microVU/microVU.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU_Macro.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvex::test::rec
{
	namespace
	{
		using namespace kvex::test::mips;
		using kvex::test::vu::Lane;
		using kvex::test::vu::X;
		using kvex::test::vu::XYZ;
		using kvex::test::vu::XYZW;

		constexpr std::uint32_t SEED = 0x97c0;
		constexpr int VF_ACC = 32;
		constexpr int VF_I = 33;

		std::string R16(int id) { return id < 8 ? R32(id).substr(1) : R64(id) + "w"; }

		Vf V(unsigned n) { return Vf{static_cast<std::uint8_t>(n)}; }
		Vi I(unsigned n) { return Vi{static_cast<std::uint8_t>(n)}; }

		// What one host register holds after an instruction: a VF (ACC 32, I 33) or VI register.
		struct Held
		{
			bool vector;
			int reg;
			bool dirty;
			auto operator<=>(const Held&) const = default;
		};

		std::string Show(const std::set<Held>& held)
		{
			std::string text;
			for (const Held& h : held)
				text += fmt::format(" {}{}{}", h.vector ? "vf" : "vi", h.reg, h.dirty ? "*" : "");
			return text.empty() ? " nothing" : text;
		}

		// One step of a sequence: a COP2 word, or an EE-side action (compiled, and its effect on
		// the guest state for the interpreter's run).
		struct Step
		{
			std::uint32_t word = 0;
			std::function<void()> compile;
			std::function<void()> interpret;
			// The VU0 registers the EE tables must hold afterwards, when given.
			std::vector<Held> held;
			bool checkHeld = false;
			// Homes the step's code must not load from (registers the previous step left held).
			std::vector<const void*> notLoaded;
		};

		Step Word(std::uint32_t word) { return Step{word, {}, {}, {}, false, {}}; }
		Step Word(std::uint32_t word, std::vector<Held> held, std::vector<const void*> notLoaded = {})
		{
			return Step{word, {}, {}, std::move(held), true, std::move(notLoaded)};
		}
		Step Reads(std::uint32_t word, std::vector<const void*> notLoaded) { return Step{word, {}, {}, {}, false, std::move(notLoaded)}; }

		// COP2 with the CO bit: compiled by microVU.
		bool IsMacro(std::uint32_t word) { return (word >> 25) == ((18u << 1) | 1); }

		struct Sequence
		{
			const char* name;
			std::vector<Step> steps;
		};

		// The guest state both runs start from and are compared on.
		struct GuestState
		{
			VuVector vf[32];
			VuVector acc;
			std::uint32_t vi[32];
			GprRegister gpr[32];

			static GuestState Take()
			{
				GuestState s;
				std::memcpy(s.vf, vu0Regs.VF, sizeof(s.vf));
				s.acc = vu0Regs.ACC;
				for (int i = 0; i < 32; i++)
					s.vi[i] = vu0Regs.VI[i].UL;
				std::memcpy(s.gpr, cpuRegs.GPR.r, sizeof(s.gpr));
				return s;
			}

			void Put() const
			{
				std::memcpy(vu0Regs.VF, vf, sizeof(vf));
				vu0Regs.ACC = acc;
				for (int i = 0; i < 32; i++)
					vu0Regs.VI[i].UL = vi[i];
				std::memcpy(cpuRegs.GPR.r, gpr, sizeof(gpr));
			}
		};

		void ExpectSame(const GuestState& want, const GuestState& got)
		{
			for (int i = 0; i < 32; i++)
			{
				EXPECT_EQ(std::memcmp(&want.vf[i], &got.vf[i], sizeof(VuVector)), 0)
					<< fmt::format("VF{}: interpreter {:08x} {:08x} {:08x} {:08x}, compiled {:08x} {:08x} {:08x} {:08x}", i, want.vf[i].UL[0],
						   want.vf[i].UL[1], want.vf[i].UL[2], want.vf[i].UL[3], got.vf[i].UL[0], got.vf[i].UL[1], got.vf[i].UL[2], got.vf[i].UL[3]);
				EXPECT_EQ(want.vi[i], got.vi[i]) << "VI" << i;
				EXPECT_EQ(want.gpr[i].UD[0], got.gpr[i].UD[0]) << "GPR " << i << " low";
				EXPECT_EQ(want.gpr[i].UD[1], got.gpr[i].UD[1]) << "GPR " << i << " high";
			}
			EXPECT_EQ(std::memcmp(&want.acc, &got.acc, sizeof(VuVector)), 0) << "ACC";
		}

		// Finite values with few mantissa bits, so that sums and products stay exact and finite;
		// never 0, so that no division overflows (the engines clamp overflows differently).
		std::uint32_t SmallFloat(std::mt19937& rng)
		{
			const int n = static_cast<int>(rng() % 64) - 32;
			const float f = static_cast<float>(n == 0 ? 1 : n) / 4.0f;
			std::uint32_t bits;
			std::memcpy(&bits, &f, sizeof(bits));
			return bits;
		}

		void Seed(std::mt19937& rng)
		{
			for (int r = 1; r < 32; r++)
			{
				for (std::uint32_t& lane : vu0Regs.VF[r].UL)
					lane = SmallFloat(rng);
			}
			vu0Regs.VF[0].UL[0] = vu0Regs.VF[0].UL[1] = vu0Regs.VF[0].UL[2] = 0;
			vu0Regs.VF[0].UL[3] = 0x3f800000;
			for (std::uint32_t& lane : vu0Regs.ACC.UL)
				lane = SmallFloat(rng);
			vu0Regs.VI[0].UL = 0;
			for (int r = 1; r < 16; r++)
				vu0Regs.VI[r].UL = rng() & 0xffff;
			vu0Regs.VI[VI_STATUS].UL = 0;
			vu0Regs.VI[VI_MAC].UL = 0;
			vu0Regs.VI[VI_CLIP].UL = 0;
			vu0Regs.VI[VI_I].UL = SmallFloat(rng);
			vu0Regs.VI[VI_Q].UL = 0x40000000;
			vu0Regs.VI[VI_R].UL = 0x3f800000 | (rng() & 0x7fffff);
			VpuStat() = 0;
			cpuRegs.GPR.r[0].UD[0] = cpuRegs.GPR.r[0].UD[1] = 0;
			for (int r = 1; r < 32; r++)
			{
				cpuRegs.GPR.r[r].UL[0] = SmallFloat(rng);
				cpuRegs.GPR.r[r].UL[1] = SmallFloat(rng);
				cpuRegs.GPR.r[r].UL[2] = SmallFloat(rng);
				cpuRegs.GPR.r[r].UL[3] = SmallFloat(rng);
			}
			// What CTC2 gives a VI register: the interpreter keeps the whole word, the
			// recompiler the 16 bits the register has.
			cpuRegs.GPR.r[t1.n].UD[0] = rng() & 0xffff;
		}

		class Cop2MacroRegisters : public RecompilerTest
		{
		protected:
			Cop2MacroRegisters()
			{
				CurrentConfig.Speedhacks.vuFlagHack = false;
				info[0].flags = 0;
			}

			static void CompileWord(std::uint32_t word)
			{
				cpuRegs.code = word;
				if (word >> 26 == 18)
					recCop2_Dispatch();
				else
					recHandlerFor(R5900CurrentOpcode())();
			}

			// The VU0 registers in the EE slot tables; checks on the way that none is needed,
			// that each is held once, that no VI register sits in a register the macro code
			// keeps pinned, and that microVU kept nothing for itself.
			std::set<Held> HeldByEe(bool afterMacro)
			{
				std::set<Held> held;
				for (int i = 0; i < XMM_SLOTS; i++)
				{
					const XmmSlot& slot = xmmSlots[i];
					if (!slot.inuse || slot.type != XMMT_VF)
						continue;
					EXPECT_FALSE(afterMacro && slot.needed) << "xmm" << i;
					EXPECT_LT(i, 15) << "xmm15 holds a VU0 register";
					EXPECT_GT(slot.reg, 0) << "xmm" << i << " holds VF0 or a temporary";
					EXPECT_LE(slot.reg, VF_I) << "xmm" << i;
					const Held h{true, slot.reg, (slot.mode & ACCESS_WRITE) != 0};
					EXPECT_TRUE(held.insert(h).second) << "vf" << int{slot.reg} << " held twice";
				}
				for (int i = 0; i < X86_SLOTS; i++)
				{
					const X86Slot& slot = x86Slots[i];
					if (!slot.inuse || slot.type != X86T_VI)
						continue;
					EXPECT_FALSE(afterMacro && slot.needed) << R64(i);
					EXPECT_FALSE(mVUisReservedX86reg(i)) << R64(i) << " holds a VI register";
					EXPECT_GE(slot.reg, 0) << R64(i) << " holds a VU0 temporary";
					EXPECT_LT(slot.reg, 16) << R64(i);
					const Held h{false, slot.reg, (slot.mode & ACCESS_WRITE) != 0};
					EXPECT_TRUE(held.insert(h).second) << "vi" << int{slot.reg} << " held twice";
				}
				const MicroRegAllocator& ra = *microVU0.regAlloc;
				EXPECT_FALSE(mVUinMacroMode());
				EXPECT_EQ(ra.macroMode, 0);
				EXPECT_EQ(ra.eeXmmSlots, nullptr);
				for (const MicroXmmSlot& slot : ra.xmmSlots)
					EXPECT_TRUE(slot.vfReg < 0 && !slot.needed) << "microVU kept vf" << slot.vfReg;
				for (const MicroGprSlot& slot : ra.gprSlots)
					EXPECT_TRUE(slot.viReg < 0 && !slot.needed) << "microVU kept vi" << slot.viReg;
				return held;
			}

			// Compiles the steps as one block body, checking the slot tables after each, runs it
			// from `start` and returns the state it leaves.
			GuestState Compiled(const Sequence& sequence, const GuestState& start)
			{
				{
					x86Emitter::ScopedFrame frame(false, true, 0);
					Skip();
					for (std::size_t i = 0; i < sequence.steps.size(); i++)
					{
						const Step& step = sequence.steps[i];
						SCOPED_TRACE(fmt::format("step {} ({:08x})", i, step.word));
						if (step.compile)
							step.compile();
						else
							CompileWord(step.word);
						const std::vector<std::string> lines = Emitted();
						const std::set<Held> held = HeldByEe(!step.compile && IsMacro(step.word));
						if (step.checkHeld)
						{
							const std::set<Held> want(step.held.begin(), step.held.end());
							EXPECT_EQ(held, want) << "held:" << Show(held) << "\nwanted:" << Show(want);
						}
						for (const void* home : step.notLoaded)
						{
							for (const std::uint32_t size : {16u, 4u, 2u})
							{
								// With the space before it, a word operand is not found inside an xmmword one.
								const std::string operand = " " + Home(home, size);
								for (const std::string& line : lines)
									EXPECT_EQ(line.find(operand), std::string::npos) << line;
							}
						}
						// What the block compiler does between two instructions.
						_clearNeededXMMregs();
						_clearX86regsNeeded();
					}
					recFlushRegistersForCall(FLUSH_EVERYTHING);
				}
				x86Emitter::EmitRet();
				start.Put();
				const CanaryCallResult call = CallWithCanaries(buffer.begin());
				EXPECT_TRUE(call.intact());
				return GuestState::Take();
			}

			static GuestState Interpreted(const Sequence& sequence, const GuestState& start)
			{
				start.Put();
				for (const Step& step : sequence.steps)
				{
					if (step.compile)
					{
						if (step.interpret)
							step.interpret();
						continue;
					}
					cpuRegs.code = step.word;
					R5900CurrentOpcode().interpret();
				}
				return GuestState::Take();
			}

			void RunSequences(const std::vector<Sequence>& sequences)
			{
				std::mt19937 rng(SEED);
				for (const Sequence& sequence : sequences)
				{
					SCOPED_TRACE(fmt::format("{} (seed {:#x})", sequence.name, SEED));
					buffer.reset();
					x86Emitter::SetBaseRegisterAddress(base);
					mark = x86Emitter::GetOutputPointer();
					_resetXMMregSlots();
					_resetX86regSlots();
					eeResetConstState();
					Seed(rng);
					const GuestState start = GuestState::Take();
					const GuestState want = Interpreted(sequence, start);
					const GuestState got = Compiled(sequence, start);
					ExpectSame(want, got);
				}
			}
		};

		// An EE-side step that takes xmm registers for EE values until none of xmm0-xmm14 is left
		// for VU0 (the EE's loads change no guest register).
		Step EeTakesEveryXmm()
		{
			Step s;
			s.compile = [] {
				for (int gpr = 1; gpr <= 15; gpr++)
					_allocGPRtoXMMreg(gpr, ACCESS_READ);
			};
			s.interpret = [] {};
			return s;
		}

		// An EE-side step that keeps a new value of GPR t3 in r12, dirty.
		constexpr std::uint64_t R12_VALUE = 0x1234567890abcdefull;
		Step EeHoldsAValueInR12()
		{
			Step s;
			s.compile = [] {
				x86Emitter::EmitMovRegImm64(x86Emitter::r12, static_cast<std::int64_t>(R12_VALUE));
				x86Slots[12] = X86Slot{1, static_cast<std::int8_t>(t3.n), ACCESS_READ | ACCESS_WRITE, 0, X86T_GPR, 0};
			};
			s.interpret = [] { cpuRegs.GPR.r[t3.n].UD[0] = R12_VALUE; };
			return s;
		}

		// The release the analysis asks for before a store or a micro-program call: every VU0
		// register goes home, so that code reading VU0's record (here: copies of VI1 and VF1 into
		// t5 and t6 from memory) finds the values the macro instructions made.
		Step EeReleasesVu0AndReadsItsRecord()
		{
			Step s;
			s.compile = [] {
				using namespace x86Emitter;
				_flushCOP2XMMregs();
				for (const XmmSlot& slot : xmmSlots)
					EXPECT_FALSE(HoldsVu0Register(slot));
				for (const X86Slot& slot : x86Slots)
					EXPECT_FALSE(HoldsVu0Register(slot));
				_deleteGPRinX86reg(t5.n, DELETE_DROP);
				_deleteGPRinXMMreg(t6.n, DELETE_DROP);
				EmitMovExtend16Load(MOVZX, eax, RecHomes::At(&vu0Regs.VI[1], 2));
				EmitMovStore(RecHomes::EeGpr(t5.n, 8), rax);
				const int temp = _allocScratchXMMreg(0);
				EmitMovXmmLoad(MOVAPS, XmmRegister(temp), RecHomes::At(&vu0Regs.VF[1], 16));
				EmitMovXmmStore(MOVAPS, RecHomes::EeGpr(t6.n, 16), XmmRegister(temp));
				_releaseXMMreg(temp);
			};
			s.interpret = [] {
				cpuRegs.GPR.r[t5.n].UD[0] = vu0Regs.VI[1].UL & 0xffff;
				std::memcpy(&cpuRegs.GPR.r[t6.n], &vu0Regs.VF[1], sizeof(VuVector));
			};
			return s;
		}

		TEST_F(Cop2MacroRegisters, VuRegistersStayInHostRegistersAcrossMacroInstructions)
		{
			const auto vfHome = [](int r) -> const void* { return &vu0Regs.VF[r]; };
			const auto viHome = [](int r) -> const void* { return &vu0Regs.VI[r]; };
			RunSequences({
				{"an FMAC result and its sources are handed on",
					{
						// VF2 is loaded into the register that becomes VF1; VF3 stays as a clean copy.
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(1), V(2), V(3)); }), {{true, 1, true}, {true, 3, false}}),
						// VF2, clamped for the product, goes through a scratch copy.
						Word(MipsWord([](MipsAssembler& a) { a.vmul(XYZW, V(4), V(1), V(2)); }), {{true, 1, true}, {true, 3, false}, {true, 4, true}},
							{vfHome(1)}),
						Word(MipsWord([](MipsAssembler& a) { a.vsub(XYZW, V(1), V(4), V(3)); }), {{true, 1, true}, {true, 3, false}, {true, 4, true}},
							{vfHome(1), vfHome(3), vfHome(4)}),
					}},
				{"a partial write merges into the copy it adopted",
					{
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(5), V(6), V(7)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vaddx(X, V(5), V(5), V(6)); }), {{true, 5, true}, {true, 6, false}, {true, 7, false}},
							{vfHome(5), vfHome(7)}),
						Reads(MipsWord([](MipsAssembler& a) { a.vmul(XYZ, V(7), V(5), V(5)); }), {vfHome(5)}),
					}},
				{"ACC and I stay held between an accumulator form and its reader",
					{
						Word(MipsWord([](MipsAssembler& a) { a.vmulai(XYZW, V(2)); })),
						// I goes through a scratch copy; ACC stays.
						Reads(MipsWord([](MipsAssembler& a) { a.vmaddai(XYZW, V(3)); }), {&vu0Regs.ACC}),
						Reads(MipsWord([](MipsAssembler& a) { a.vmadd(XYZW, V(8), V(2), V(3)); }), {&vu0Regs.ACC}),
					}},
				{"integer results stay in general registers, and the moves see them",
					{
						// The sum is built in the register VI2 was loaded into.
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(1), I(2), I(3)); }), {{false, 1, true}, {false, 3, false}}),
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(4), I(1), I(2)); }),
							{{false, 1, true}, {false, 2, false}, {false, 3, false}, {false, 4, true}}, {viHome(1), viHome(3)}),
						Word(MipsWord([](MipsAssembler& a) { a.cfc2(t0, 4); })),
						Word(MipsWord([](MipsAssembler& a) { a.ctc2(t1, 1); })),
						Word(MipsWord([](MipsAssembler& a) { a.visub(I(5), I(1), I(4)); })),
						Word(MipsWord([](MipsAssembler& a) { a.cfc2(t2, 1); })),
					}},
				{"writes to VI0 and VF0 leave nothing behind",
					{
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(0), I(2), I(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(0), V(2), V(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmove(XYZW, V(0), V(2)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmfir(XYZW, V(0), I(3)); })),
					}},
				{"the moves and the macro instructions share the EE slots",
					{
						Word(MipsWord([](MipsAssembler& a) { a.qmtc2(t0, V(9)); }), {{true, 9, true}}),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(10), V(9), V(9)); }), {{true, 9, true}, {true, 10, true}}, {vfHome(9)}),
						Word(MipsWord([](MipsAssembler& a) { a.qmfc2(t1, V(10)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmove(XYZW, V(11), V(9)); })),
					}},
				{"Q and the status flag come and go around held registers",
					{
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(1), V(2), V(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vdiv(V(1), Lane::x, V(2), Lane::y); })),
						Reads(MipsWord([](MipsAssembler& a) { a.vmulq(XYZW, V(4), V(1)); }), {vfHome(1)}),
						Word(MipsWord([](MipsAssembler& a) { a.vclipw(V(4), V(1)); })),
						Word(MipsWord([](MipsAssembler& a) { a.cfc2(t4, VI_STATUS); })),
						Word(MipsWord([](MipsAssembler& a) { a.cfc2(t5, VI_MAC); })),
					}},
				{"an EE value in r12 goes home before the status flag lives there",
					{
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(1), I(2), I(3)); })),
						EeHoldsAValueInR12(),
						Word(MipsWord([](MipsAssembler& a) { a.vsub(XYZW, V(1), V(2), V(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(4), I(1), I(1)); })),
					}},
				{"the EE evicts VU0 registers between two macro instructions",
					{
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(1), V(2), V(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vopmula(V(1), V(2)); })),
						EeTakesEveryXmm(),
						Word(MipsWord([](MipsAssembler& a) { a.vopmsub(V(4), V(1), V(2)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmadd(XYZW, V(5), V(4), V(1)); })),
					}},
				{"the release before a store sends VI and VF registers home",
					{
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(1), I(2), I(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(1), V(2), V(3)); })),
						EeReleasesVu0AndReadsItsRecord(),
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(1), I(1), I(1)); })),
					}},
				{"more VU0 registers than xmm registers: microVU's requests evict adopted ones",
					{
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(1), V(2), V(3)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(4), V(5), V(6)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(7), V(8), V(9)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(10), V(11), V(12)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vadd(XYZW, V(13), V(14), V(15)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vsubi(XYZ, V(16), V(17)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmul(XYZW, V(18), V(1), V(19)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmaddy(XYZW, V(20), V(4), V(21)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmadd(XYZW, V(22), V(7), V(10)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vsub(XYZW, V(1), V(13), V(16)); })),
						Word(MipsWord([](MipsAssembler& a) { a.viadd(I(6), I(7), I(8)); })),
						Word(MipsWord([](MipsAssembler& a) { a.vmfir(XYZW, V(23), I(6)); })),
					}},
			});
		}

		// The hooks as the EE allocators call them while microVU works on top of them: a release
		// or eviction of a VU0 register the allocator adopted forgets its slot, and outside macro
		// mode they change nothing.
		TEST_F(Cop2MacroRegisters, TheReleaseHooksForgetWhatTheEeTakesBack)
		{
			MicroRegAllocator& ra = *microVU0.regAlloc;
			const int vf3 = _allocVFtoXMMreg(3, ACCESS_READ | ACCESS_WRITE);
			const int vf4 = _allocVFtoXMMreg(4, ACCESS_READ);
			const int vi2 = _claimX86reg(X86T_VI, 2, ACCESS_READ | ACCESS_WRITE | ACCESS_NO_VU_RESERVED);
			_clearNeededXMMregs();
			_clearX86regsNeeded();
			Skip();

			mVUregAllocReset(ra, true);
			EXPECT_EQ(ra.xmmSlots[vf3].vfReg, 3);
			EXPECT_EQ(ra.xmmSlots[vf3].writeMask, 0xf);
			EXPECT_EQ(ra.xmmSlots[vf4].vfReg, 4);
			EXPECT_EQ(ra.xmmSlots[vf4].writeMask, 0);
			EXPECT_EQ(ra.gprSlots[vi2].viReg, 2);
			EXPECT_EQ(ra.gprSlots[vi2].dirty, 1);

			// The EE releases VF3 (stored whole: the slot held every field) and VI2.
			_releaseXMMreg(vf3);
			EXPECT_EQ(ra.xmmSlots[vf3].vfReg, -1);
			_releaseX86reg(vi2);
			EXPECT_EQ(ra.gprSlots[vi2].viReg, -1);
			EXPECT_TRUE(EmittedIs({"movaps " + Home(&vu0Regs.VF[3], 16) + ", " + Xmm(vf3), "mov " + Home(&vu0Regs.VI[2], 2) + ", " + R16(vi2)}));

			// microVU asks for a register when every free one is gone: the EE evicts its least
			// recently used slot, VF4, and the hook forgets it before microVU takes the register.
			for (int i = 0; i < 15; i++)
			{
				if (!xmmSlots[i].inuse)
					_allocGPRtoXMMreg(16 + i % 16, ACCESS_READ);
			}
			_clearNeededXMMregs();
			for (int i = 0; i < 15; i++)
				xmmSlots[i].counter = static_cast<std::uint16_t>(i == vf4 ? 0 : 100 + i);
			const x86Emitter::RegisterOperand temp = ra.AllocVfReg(-1, -1, 0);
			EXPECT_EQ(temp.id, vf4);
			EXPECT_EQ(ra.xmmSlots[vf4].vfReg, -1);
			EXPECT_EQ(ra.xmmSlots[vf4].needed, 1);
			EXPECT_TRUE(xmmSlots[vf4].inuse && xmmSlots[vf4].needed && xmmSlots[vf4].type == XMMT_VF);
			ra.clearNeeded(temp);
			EXPECT_FALSE(xmmSlots[vf4].inuse) << "a temporary gives its register back";
			mVUregAllocReset(ra, false);

			// Outside macro mode the hooks leave the allocator alone.
			ra.xmmSlots[2].vfReg = 7;
			ra.gprSlots[6].viReg = 5;
			mVUmacroReleaseXMMHook(2);
			mVUmacroReleaseX86Hook(6);
			EXPECT_EQ(ra.xmmSlots[2].vfReg, 7);
			EXPECT_EQ(ra.gprSlots[6].viReg, 5);
			ra.Reset();
			_resetXMMregSlots();
			_resetX86regSlots();
		}

		using Cop2MacroRegistersDeathTest = Cop2MacroRegisters;

		// In macro mode the EE allocators pick the registers: when the instruction needs every one
		// of them, compilation stops with their internal error rather than use register -1.
		TEST_F(Cop2MacroRegistersDeathTest, AnAllocationWithEveryRegisterNeededStopsCompilation)
		{
			GTEST_FLAG_SET(death_test_style, "threadsafe");
			EXPECT_DEATH(
				{
					MicroRegAllocator& ra = *microVU0.regAlloc;
					mVUregAllocReset(ra, true);
					for (int i = 0; i < MicroRegAllocator::XMM_SLOTS; i++)
						ra.AllocVfReg();
					ra.AllocVfReg(5);
				},
				"XMM Reg Allocation Error");
			EXPECT_DEATH(
				{
					MicroRegAllocator& ra = *microVU0.regAlloc;
					mVUregAllocReset(ra, true);
					for (int vi = 1; vi < 16; vi++)
						ra.AllocViReg(vi);
				},
				"x86 register allocation error");
		}
	} // namespace
} // namespace kvex::test::rec
