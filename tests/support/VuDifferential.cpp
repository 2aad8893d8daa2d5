#include "VuDifferential.h"

#include "GifPathBytes.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU.h"
#include "core/VU/VU1Xgkick.h"
#include "core/x86/microVU/microVU.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace vu;

		constexpr std::uint32_t STATUS_U_O_STICKY = 0x30c;
		constexpr std::uint32_t STATUS_I_D = 0xc30;
		constexpr std::uint32_t DRAIN_PAIRS = 4;
		constexpr std::uint32_t SPLIT_BUDGET_MAX = 64;
		constexpr std::uint32_t SPLIT_RUN_LIMIT = 200000;
		// VU1's VF and VI words, which VU0's data-memory instructions reach.
		constexpr std::size_t VU1_WINDOW_BYTES = offsetof(VURegisters, ACC);

		std::uint32_t MemorySize(int unit)
		{
			return unit ? VU1_MEMORY_SIZE : VU0_MEMORY_SIZE;
		}

		std::uint32_t RunningBit(int unit)
		{
			return unit ? VPU_STAT_VU1_RUNNING : VPU_STAT_VU0_RUNNING;
		}

		// A normal float of magnitude [2^-3, 2^3) with a random sign.
		std::uint32_t SeedFloat(std::mt19937_64& rng)
		{
			const std::uint32_t exponent = 124 + static_cast<std::uint32_t>(rng() % 6);
			const std::uint32_t mantissa = static_cast<std::uint32_t>(rng()) & 0x7fffff;
			const std::uint32_t sign = (rng() & 1) ? 0x80000000u : 0;
			return sign | (exponent << 23) | mantissa;
		}

		struct Snapshot
		{
			VuVector vf[32];
			VuVector acc;
			std::uint32_t vi[16];
			std::uint32_t status, mac, clip, i, q, p, r, tpc, vpuStat, intc;
			std::uint64_t cycle;
			std::vector<std::uint8_t> data;
			std::vector<std::uint8_t> vu1Window;
			std::vector<std::uint8_t> path1;
		};

		Snapshot Capture(int unit)
		{
			const VURegisters& vu = VuTestRig::Regs(unit);
			Snapshot s{};
			std::memcpy(s.vf, vu.VF, sizeof(s.vf));
			s.acc = vu.ACC;
			for (int n = 0; n < 16; n++)
				s.vi[n] = vu.VI[n].UL & 0xffff;
			s.status = vu.VI[VI_STATUS].UL & 0xfff;
			s.mac = vu.VI[VI_MAC].UL & 0xffff;
			s.clip = vu.VI[VI_CLIP].UL & 0xffffff;
			s.i = vu.VI[VI_I].UL;
			s.q = vu.VI[VI_Q].UL;
			s.p = unit ? vu.VI[VI_P].UL : 0;
			s.r = vu.VI[VI_R].UL;
			s.tpc = vu.VI[VI_TPC].UL;
			s.vpuStat = VpuStat();
			s.intc = EEHwRead32(INTC_STAT);
			s.cycle = vu.cycle;
			s.data.assign(vu.dataMem, vu.dataMem + MemorySize(unit));
			if (unit == 0)
			{
				const auto* window = reinterpret_cast<const std::uint8_t*>(&vu1Regs);
				s.vu1Window.assign(window, window + VU1_WINDOW_BYTES);
			}
			s.path1 = GifPathBytes(GIF_PATH1_INDEX);
			return s;
		}

		std::string FirstDifference(const Snapshot& a, const Snapshot& b)
		{
			static const char* const FIELD = "xyzw";
			for (int r = 0; r < 32; r++)
				for (int f = 0; f < 4; f++)
					if (a.vf[r].UL[f] != b.vf[r].UL[f])
						return fmt::format("VF{}.{}: interpreter {:08x} recompiler {:08x}", r, FIELD[f], a.vf[r].UL[f], b.vf[r].UL[f]);
			for (int f = 0; f < 4; f++)
				if (a.acc.UL[f] != b.acc.UL[f])
					return fmt::format("ACC.{}: interpreter {:08x} recompiler {:08x}", FIELD[f], a.acc.UL[f], b.acc.UL[f]);
			for (int n = 0; n < 16; n++)
				if (a.vi[n] != b.vi[n])
					return fmt::format("VI{}: interpreter {:04x} recompiler {:04x}", n, a.vi[n], b.vi[n]);
			const struct
			{
				const char* name;
				std::uint64_t a, b;
			} words[] = {{"STATUS", a.status, b.status}, {"MAC", a.mac, b.mac}, {"CLIP", a.clip, b.clip}, {"I", a.i, b.i},
				{"Q", a.q, b.q}, {"P", a.p, b.p}, {"R", a.r, b.r}, {"TPC", a.tpc, b.tpc}, {"VPU-STAT", a.vpuStat, b.vpuStat}, {"INTC_STAT", a.intc, b.intc},
				{"cycle", a.cycle, b.cycle}};
			for (const auto& w : words)
				if (w.a != w.b)
					return fmt::format("{}: interpreter {:#x} recompiler {:#x}", w.name, w.a, w.b);
			for (std::size_t n = 0; n < a.data.size(); n++)
				if (a.data[n] != b.data[n])
					return fmt::format("data memory {:#x}: interpreter {:02x} recompiler {:02x}", n, a.data[n], b.data[n]);
			for (std::size_t n = 0; n < a.vu1Window.size(); n++)
				if (a.vu1Window[n] != b.vu1Window[n])
					return fmt::format("VU1 register byte {:#x}: interpreter {:02x} recompiler {:02x}", n, a.vu1Window[n], b.vu1Window[n]);
			if (a.path1 != b.path1)
			{
				std::size_t n = 0;
				while (n < a.path1.size() && n < b.path1.size() && a.path1[n] == b.path1[n])
					n++;
				return fmt::format("PATH1: interpreter {} bytes, recompiler {}, first difference at {}", a.path1.size(), b.path1.size(), n);
			}
			return {};
		}

		Dest RandomDest(std::mt19937_64& rng)
		{
			return static_cast<Dest>(1 + rng() % 15);
		}

		Vf FloatReg(std::mt19937_64& rng, bool allowZero = true)
		{
			const std::uint32_t n = allowZero ? static_cast<std::uint32_t>(rng() % VU_GEN_FLOAT_REGS)
											  : 1 + static_cast<std::uint32_t>(rng() % (VU_GEN_FLOAT_REGS - 1));
			return vf(n);
		}

		Vf IntReg(std::mt19937_64& rng)
		{
			return vf(VU_GEN_FLOAT_REGS + static_cast<std::uint32_t>(rng() % (32 - VU_GEN_FLOAT_REGS)));
		}

		Lane RandomLane(std::mt19937_64& rng)
		{
			return static_cast<Lane>(rng() % 4);
		}

		VuUpper RandomFmac(std::mt19937_64& rng)
		{
			const Dest d = RandomDest(rng);
			const Vf fd = FloatReg(rng, false);
			const Vf fs = FloatReg(rng);
			const Vf ft = FloatReg(rng);
			const Lane bc = RandomLane(rng);
			switch (rng() % 48)
			{
				case 0: return ADDbc(d, fd, fs, ft, bc);
				case 1: return SUBbc(d, fd, fs, ft, bc);
				case 2: return MADDbc(d, fd, fs, ft, bc);
				case 3: return MSUBbc(d, fd, fs, ft, bc);
				case 4: return MAXbc(d, fd, fs, ft, bc);
				case 5: return MINIbc(d, fd, fs, ft, bc);
				case 6: return MULbc(d, fd, fs, ft, bc);
				case 7: return ADDq(d, fd, fs);
				case 8: return SUBq(d, fd, fs);
				case 9: return MULq(d, fd, fs);
				case 10: return MADDq(d, fd, fs);
				case 11: return MSUBq(d, fd, fs);
				case 12: return ADDi(d, fd, fs);
				case 13: return SUBi(d, fd, fs);
				case 14: return MULi(d, fd, fs);
				case 15: return MADDi(d, fd, fs);
				case 16: return MSUBi(d, fd, fs);
				case 17: return MAXi(d, fd, fs);
				case 18: return MINIi(d, fd, fs);
				case 19: return ADD(d, fd, fs, ft);
				case 20: return SUB(d, fd, fs, ft);
				case 21: return MUL(d, fd, fs, ft);
				case 22: return MADD(d, fd, fs, ft);
				case 23: return MSUB(d, fd, fs, ft);
				case 24: return MAX(d, fd, fs, ft);
				case 25: return MINI(d, fd, fs, ft);
				case 26: return ADDAbc(d, fs, ft, bc);
				case 27: return SUBAbc(d, fs, ft, bc);
				case 28: return MADDAbc(d, fs, ft, bc);
				case 29: return MSUBAbc(d, fs, ft, bc);
				case 30: return MULAbc(d, fs, ft, bc);
				case 31: return ADDAq(d, fs);
				case 32: return SUBAq(d, fs);
				case 33: return MULAq(d, fs);
				case 34: return MADDAq(d, fs);
				case 35: return MSUBAq(d, fs);
				case 36: return ADDAi(d, fs);
				case 37: return SUBAi(d, fs);
				case 38: return MULAi(d, fs);
				case 39: return MADDAi(d, fs);
				case 40: return MSUBAi(d, fs);
				case 41: return ADDA(d, fs, ft);
				case 42: return SUBA(d, fs, ft);
				case 43: return MULA(d, fs, ft);
				case 44: return MADDA(d, fs, ft);
				case 45: return MSUBA(d, fs, ft);
				// Subtracting a register from itself.
				case 46: return SUB(d, fd, fs, fs);
				default: return SUBA(d, fs, fs);
			}
		}

		VuUpper RandomConversion(std::mt19937_64& rng)
		{
			const Dest d = RandomDest(rng);
			switch (rng() % 9)
			{
				case 0: return ITOF0(d, FloatReg(rng, false), IntReg(rng));
				case 1: return ITOF4(d, FloatReg(rng, false), IntReg(rng));
				case 2: return ITOF12(d, FloatReg(rng, false), IntReg(rng));
				case 3: return ITOF15(d, FloatReg(rng, false), IntReg(rng));
				case 4: return FTOI0(d, IntReg(rng), FloatReg(rng));
				case 5: return FTOI4(d, IntReg(rng), FloatReg(rng));
				case 6: return FTOI12(d, IntReg(rng), FloatReg(rng));
				case 7: return FTOI15(d, IntReg(rng), FloatReg(rng));
				default: return ABS(d, FloatReg(rng, false), FloatReg(rng));
			}
		}

		std::uint32_t Pick(std::mt19937_64& rng, std::initializer_list<std::uint32_t> weights)
		{
			std::uint32_t total = 0;
			for (std::uint32_t w : weights)
				total += w;
			std::uint32_t r = static_cast<std::uint32_t>(rng() % total);
			std::uint32_t index = 0;
			for (std::uint32_t w : weights)
			{
				if (r < w)
					return index;
				r -= w;
				index++;
			}
			return index;
		}
	} // namespace

	VuDifferential::VuDifferential(VuTestRig& rig)
		: m_rig(rig)
	{
	}

	void VuDifferential::Seed(int unit, std::uint64_t seed)
	{
		std::mt19937_64 rng(seed ^ 0x5eedf00dULL);
		VURegisters& vu = VuTestRig::Regs(unit);
		for (std::uint32_t r = 1; r < 32; r++)
		{
			for (int f = 0; f < 4; f++)
			{
				if (r < VU_GEN_FLOAT_REGS)
					vu.VF[r].UL[f] = SeedFloat(rng);
				else
					vu.VF[r].SL[f] = static_cast<std::int32_t>(rng() % 200001) - 100000;
			}
		}
		for (int f = 0; f < 4; f++)
			vu.ACC.UL[f] = SeedFloat(rng);
		for (int n = 1; n < 16; n++)
			vu.VI[n].UL = static_cast<std::uint32_t>(rng()) & 0xffff;
		vu.VI[VI_I].UL = SeedFloat(rng);
		vu.VI[VI_Q].UL = SeedFloat(rng);
		vu.pendingQ.UL = vu.VI[VI_Q].UL;
		vu.VI[VI_P].UL = SeedFloat(rng);
		vu.pendingP.UL = vu.VI[VI_P].UL;
		vu.VI[VI_R].UL = 0x3f800000 | (static_cast<std::uint32_t>(rng()) & 0x7fffff);
		const std::uint32_t clip = static_cast<std::uint32_t>(rng()) & 0xffffff;
		vu.VI[VI_STATUS].UL = 0;
		vu.VI[VI_MAC].UL = 0;
		vu.VI[VI_CLIP].UL = clip;
		vu.clipFlag = clip;
		for (int n = 0; n < 4; n++)
		{
			vu.microMacCopies[n] = 0;
			vu.microClipCopies[n] = clip;
			vu.microStatusCopies[n] = 0;
		}
		for (std::uint32_t n = 0; n < MemorySize(unit); n++)
			vu.dataMem[n] = static_cast<std::uint8_t>(rng());
		// TOP and ITOP: any 16 bits (both engines read the low 16).
		EEHwWrite32(VIF1_TOP, static_cast<std::uint32_t>(rng()) & 0xffff);
		EEHwWrite32(VIF1_ITOP, static_cast<std::uint32_t>(rng()) & 0xffff);
		EEHwWrite32(VIF0_ITOP, static_cast<std::uint32_t>(rng()) & 0xffff);
	}

	bool VuDifferential::RunRecompiler(int unit, std::uint32_t budget, int maxRuns)
	{
		VURegisters& vu = VuTestRig::Regs(unit);
		vu.VI[VI_TPC].UL = 0;
		vu.startPc = 0;
		vu.cycle = cpuRegs.cycle;
		VpuStat() |= RunningBit(unit);
		for (int run = 0; run < maxRuns && (VpuStat() & RunningBit(unit)); run++)
		{
			if (unit)
				CpuMicroVU1.Execute(budget);
			else
				CpuMicroVU0.Execute(budget);
		}
		return !(VpuStat() & RunningBit(unit));
	}

	void VuDifferential::PrepareRecompilerRun(int unit, const VuProgram& program, std::uint64_t seed)
	{
		m_rig.Reset();
		Seed(unit, seed);
		if (setup)
			setup(unit);
		// After the setup: it may change what a reset generates.
		if (unit)
			CpuMicroVU1.ResetRecompiler();
		else
			CpuMicroVU0.ResetRecompiler();
		m_rig.Load(unit, program);
	}

	VuDifferential::Outcome VuDifferential::Compare(int unit, const VuProgram& program, std::uint64_t seed, std::string& failure)
	{
		m_rig.Reset();
		Seed(unit, seed);
		if (setup)
			setup(unit);
		m_rig.Load(unit, program);
		m_rig.Start(unit, 0);
		const bool interpreterEnded = m_rig.RunToEnd(unit, 1000000);
		const Snapshot interpreted = Capture(unit);
		if (interpreterEnded && (interpreted.status & STATUS_U_O_STICKY))
			return Outcome::Excluded;

		PrepareRecompilerRun(unit, program, seed);
		const bool compiledEnded = RunRecompiler(unit, recompilerBudget);
		const Snapshot compiled = Capture(unit);

		// The engines publish the divider's flags at different points (see VuDifferential.h):
		// either one flagging excludes the program.
		if (interpreterEnded && compiledEnded && ((interpreted.status | compiled.status) & STATUS_I_D))
			return Outcome::Excluded;
		std::string difference;
		if (!interpreterEnded || !compiledEnded)
			difference = fmt::format("ended: interpreter {} recompiler {}", interpreterEnded, compiledEnded);
		else
			difference = FirstDifference(interpreted, compiled);
		if (difference.empty())
			return Outcome::Same;
		failure = fmt::format("VU{} seed {:#x}: {}\n{}", unit, seed, difference, DisassembleVuProgram(program));
		return Outcome::Different;
	}

	VuDifferential::Outcome VuDifferential::CompareRecompilerRuns(int unit, const VuProgram& program, std::uint64_t seed,
		const std::function<bool()>& first, const std::function<bool()>& second, std::string& failure, const char* what)
	{
		const auto runOnce = [&](const std::function<bool()>& run) {
			PrepareRecompilerRun(unit, program, seed);
			const bool ended = run();
			Snapshot s = Capture(unit);
			s.cycle = 0;
			return std::make_pair(ended, s);
		};
		const auto a = runOnce(first);
		const auto b = runOnce(second);
		std::string difference;
		if (!a.first || !b.first)
			difference = fmt::format("ended: first {} second {}", a.first, b.first);
		else
			difference = FirstDifference(a.second, b.second);
		if (difference.empty())
			return Outcome::Same;
		failure = fmt::format("VU{} seed {:#x}, {} (\"interpreter\" is the first run): {}\n{}", unit, seed, what, difference,
			DisassembleVuProgram(program));
		return Outcome::Different;
	}

	VuDifferential::Outcome VuDifferential::CompareSplitRuns(int unit, const VuProgram& program, std::uint64_t seed, std::string& failure)
	{
		std::mt19937_64 rng(seed ^ 0xb0d6e7ULL);
		std::uint32_t runs = 0;
		// A run whose budget went negative counts its whole budget: cycles differ by design.
		const Outcome outcome = CompareRecompilerRuns(
			unit, program, seed, [&] { return RunRecompiler(unit); },
			[&] {
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VI[VI_TPC].UL = 0;
				vu.startPc = 0;
				vu.cycle = cpuRegs.cycle;
				VpuStat() |= RunningBit(unit);
				for (; runs < SPLIT_RUN_LIMIT && (VpuStat() & RunningBit(unit)); runs++)
				{
					const auto budget = static_cast<std::uint32_t>(1 + rng() % SPLIT_BUDGET_MAX);
					if (unit)
						CpuMicroVU1.Execute(budget);
					else
						CpuMicroVU0.Execute(budget);
				}
				return !(VpuStat() & RunningBit(unit));
			},
			failure, "one run against split runs");
		if (outcome == Outcome::Different)
			failure += fmt::format("\n({} split runs)", runs);
		return outcome;
	}

	void EmitVuProgramEnd(VuAssembler& a)
	{
		for (std::uint32_t n = 0; n < DRAIN_PAIRS; n++)
			a.Pair(NOP(), LowerNOP());
		a.Pair(NOP().E(), LowerNOP());
		a.Pair(NOP(), LowerNOP());
	}

	VuProgramWeights VuProgramWeights::AllLowerClasses()
	{
		VuProgramWeights w;
		w.viArithmetic = 3;
		w.memory = 3;
		w.flags = 2;
		w.intMove = 2;
		w.random = 1;
		w.division = 1;
		w.vifTop = 1;
		w.pUnit = 1;
		return w;
	}

	namespace
	{
		constexpr std::int64_t MAC_LATENCY_PAIRS = 4;
		// The register divisors and roots are read from, set just before from I.
		constexpr std::uint32_t SAFE_OPERAND_REG = 27;

		// Whether an upper word writes the MAC flag (every FMAC form but MAX, MINI, the
		// conversions, ABS, CLIP and NOP).
		bool UpperWritesMac(std::uint32_t word)
		{
			if (word & (1u << 31))
				return false;
			const std::uint32_t op = word & 63;
			if (op < 60)
			{
				const bool minMax = (op >= 16 && op < 24) || op == 29 || op == 31 || op == 43 || op == 47;
				return op < 48 && !minMax;
			}
			const std::uint32_t slot = (word >> 6) & 31;
			const std::uint32_t table = word & 3;
			if (slot == 4 || slot == 5 || slot > 11)
				return false;
			if (slot == 7 && (table == 1 || table == 3))
				return false;
			return !(slot == 11 && table == 3) && !(slot == 10 && table == 3);
		}
		// Loads into VI registers take 4 cycles; until they retire the register is left alone.
		constexpr std::uint32_t VI_LOAD_PAIRS = 4;

		class LowerGenerator
		{
		public:
			LowerGenerator(int unit, std::mt19937_64& rng)
				: m_unit(unit)
				, m_rng(rng)
			{
			}

			void SetPair(std::uint32_t pair, std::uint32_t upperWord)
			{
				m_pair = pair;
				m_upperWord = upperWord;
			}

			// After the pair is placed: the block's first MAC writer, and a block boundary after
			// an M bit.
			void AfterPair(std::uint32_t pair, std::uint32_t upperWord)
			{
				if (UpperWritesMac(upperWord))
				{
					if (m_firstMacWriter < 0)
						m_firstMacWriter = static_cast<std::int64_t>(pair);
					m_lastMacWriter = static_cast<std::int64_t>(pair);
				}
				if (upperWord & (1u << 29))
				{
					m_firstMacWriter = -1;
					m_lastWriterBeforeBlock = m_lastMacWriter;
				}
			}

			// A MAC test sees retired values only: none of the block's MAC writers yet, or the
			// first of them long enough ago.
			bool MacReadable() const
			{
				const auto pair = static_cast<std::int64_t>(m_pair);
				if (m_lastWriterBeforeBlock >= 0 && pair < m_lastWriterBeforeBlock + MAC_LATENCY_PAIRS)
					return false;
				return m_firstMacWriter < 0 || pair >= m_firstMacWriter + MAC_LATENCY_PAIRS;
			}

			// A VI register free of pending loads and not kept for the branches (VI0 when none
			// turns up).
			Vi FreeVi(bool nonZero = false)
			{
				for (int attempt = 0; attempt < 8; attempt++)
				{
					const std::uint32_t n = static_cast<std::uint32_t>(m_rng() % 16);
					if (m_pair >= m_busyUntil[n] && (n != 0 || !nonZero) && !(m_reserved & (1u << n)))
						return vi(n);
				}
				return vi(0);
			}

			// VI registers (a bit each) the generated lowers leave alone.
			void Reserve(std::uint32_t mask) { m_reserved = mask; }

			// Control may arrive here from elsewhere: a block starts, and MAC writers of any earlier
			// pair may still be in flight.
			// Pair numbers say nothing about the order pairs run in across a branch: any earlier
			// writer counts as issued just before `nextPair`.
			void BlockBoundary(std::uint32_t nextPair)
			{
				m_firstMacWriter = -1;
				if (m_lastMacWriter >= 0)
					m_lastWriterBeforeBlock = static_cast<std::int64_t>(nextPair) - 1;
				for (std::uint32_t& busy : m_busyUntil)
				{
					if (busy != 0)
						busy = std::max(busy, nextPair + VI_LOAD_PAIRS);
				}
			}

			Vi LoadTarget()
			{
				const Vi target = FreeVi();
				if (target.n != 0)
					m_busyUntil[target.n] = m_pair + VI_LOAD_PAIRS;
				return target;
			}

			// A destination the upper instruction of the pair does not write, for lowers that
			// also write VI or R.
			// (The upper's destination is its fd or ft field, whichever the form uses.)
			Vf DestinationApartFromUpper(Vf candidate, std::uint32_t first, std::uint32_t last) const
			{
				const std::uint32_t fd = (m_upperWord >> 6) & 31;
				const std::uint32_t ft = (m_upperWord >> 16) & 31;
				if (candidate.n != fd && candidate.n != ft)
					return candidate;
				for (std::uint32_t n = first; n <= last; n++)
				{
					if (n != fd && n != ft)
						return vf(n);
				}
				return vf(0);
			}

			std::int32_t Imm11()
			{
				// Mostly small offsets; now and then one that wraps.
				if (m_rng() % 4 == 0)
					return static_cast<std::int32_t>(m_rng() % 2048) - 1024;
				return static_cast<std::int32_t>(m_rng() % 64) - 32;
			}

			// Integer loads: any field mask, none included (the last selected field wins; none
			// leaves the register as it was).
			Dest LoadDest() { return static_cast<Dest>(m_rng() % 16); }

			VuLower ViArithmetic()
			{
				switch (m_rng() % 7)
				{
					case 0: return IADD(FreeVi(), FreeVi(), FreeVi());
					case 1: return ISUB(FreeVi(), FreeVi(), FreeVi());
					case 2: return IAND(FreeVi(), FreeVi(), FreeVi());
					case 3: return IOR(FreeVi(), FreeVi(), FreeVi());
					case 4: return IADDI(FreeVi(), FreeVi(), static_cast<std::int32_t>(m_rng() % 32) - 16);
					case 5: return IADDIU(FreeVi(), FreeVi(), static_cast<std::uint32_t>(m_rng() % 0x8000));
					default: return ISUBIU(FreeVi(), FreeVi(), static_cast<std::uint32_t>(m_rng() % 0x8000));
				}
			}

			VuLower Memory()
			{
				const Dest d = RandomDest(m_rng);
				// Loads go to the integer registers: data memory holds any bit pattern.
				const Vf loadTarget = IntReg(m_rng);
				switch (m_rng() % 10)
				{
					case 0: return LQ(d, loadTarget, FreeVi(), Imm11());
					case 1: return SQ(d, FloatReg(m_rng), FreeVi(), Imm11());
					case 2:
					{
						const Vi base = FreeVi();
						return ILW(LoadDest(), LoadTarget(), base, Imm11());
					}
					case 3: return ISW(d, FreeVi(), FreeVi(), Imm11());
					case 4: return LQI(d, DestinationApartFromUpper(loadTarget, VU_GEN_FLOAT_REGS, 31), FreeVi());
					case 5: return LQD(d, DestinationApartFromUpper(loadTarget, VU_GEN_FLOAT_REGS, 31), FreeVi());
					case 6: return SQI(d, FloatReg(m_rng), FreeVi());
					case 7: return SQD(d, FloatReg(m_rng), FreeVi());
					case 8:
					{
						const Vi base = FreeVi();
						return ILWR(LoadDest(), LoadTarget(), base);
					}
					default: return ISWR(d, FreeVi(), FreeVi());
				}
			}

			VuLower Flags()
			{
				// Tests of every bit; FSSET leaves US and OS alone (see the exclusions).
				const std::uint32_t imm12 = static_cast<std::uint32_t>(m_rng() % 0x1000);
				const std::uint32_t imm24 = static_cast<std::uint32_t>(m_rng()) & 0xffffff;
				switch (m_rng() % 12)
				{
					case 0: return FSAND(FreeVi(), imm12);
					case 1: return FSOR(FreeVi(), imm12);
					case 2: return FSEQ(FreeVi(), m_rng() % 2 ? imm12 : imm12 & 0xc3);
					case 3: return FSSET(imm12 & 0xcc0);
					// MAC tests only once the program's first results have retired (see the
					// exclusions).
					case 4: return MacReadable() ? FMAND(FreeVi(), FreeVi()) : LowerNOP();
					case 5: return MacReadable() ? FMOR(FreeVi(), FreeVi()) : LowerNOP();
					case 6: return MacReadable() ? FMEQ(FreeVi(), FreeVi()) : LowerNOP();
					case 7: return FCAND(m_rng() % 4 ? imm24 : (m_rng() % 2 ? 0u : 0xffffffu));
					case 8: return FCOR(m_rng() % 4 ? imm24 : (m_rng() % 2 ? 0u : 0xffffffu));
					case 9: return FCEQ(imm24);
					case 10: return FCGET(FreeVi());
					default: return FCSET(imm24);
				}
			}

			VuLower IntMove()
			{
				const Dest d = RandomDest(m_rng);
				switch (m_rng() % 3)
				{
					case 0: return MFIR(d, IntReg(m_rng), FreeVi());
					case 1: return MTIR(FreeVi(), FloatReg(m_rng), RandomLane(m_rng));
					default: return MR32(d, FloatReg(m_rng, false), FloatReg(m_rng));
				}
			}

			VuLower Random()
			{
				const Dest d = RandomDest(m_rng);
				switch (m_rng() % 4)
				{
					case 0: return RINIT(FloatReg(m_rng), RandomLane(m_rng));
					case 1: return RXOR(FloatReg(m_rng), RandomLane(m_rng));
					case 2: return RGET(d, FloatReg(m_rng, false));
					default: return RNEXT(d, DestinationApartFromUpper(FloatReg(m_rng, false), 1, VU_GEN_FLOAT_REGS - 1));
				}
			}

			// The division unit. Divisors and roots come from the prelude's register, whose
			// fields are never zero nor negative (see GenerateVuProgram); needsPrelude says so.
			VuLower Division(bool& needsPrelude)
			{
				const Vf safe = vf(SAFE_OPERAND_REG);
				needsPrelude = true;
				switch (m_rng() % (m_unit == 1 ? 6 : 4))
				{
					case 0: needsPrelude = false; return WAITQ();
					case 1: return DIV(FloatReg(m_rng), RandomLane(m_rng), safe, RandomLane(m_rng));
					case 2: return SQRT(safe, RandomLane(m_rng));
					case 3: return RSQRT(FloatReg(m_rng), RandomLane(m_rng), safe, RandomLane(m_rng));
					case 4: return ESQRT(safe, RandomLane(m_rng));
					default: return ERSQRT(safe, RandomLane(m_rng));
				}
			}

			// XTOP on VU0 does nothing in either engine.
			VuLower VifTop()
			{
				if (m_rng() % 2)
					return XTOP(FreeVi());
				return XITOP(FreeVi());
			}

			// The EFU instructions whose values both engines compute alike, MFP and WAITP; the
			// reciprocals take the prelude's register.
			VuLower PUnit(bool& needsPrelude)
			{
				const Vf safe = vf(SAFE_OPERAND_REG);
				needsPrelude = false;
				switch (m_rng() % 7)
				{
					case 0: return WAITP();
					case 1: return MFP(RandomDest(m_rng), FloatReg(m_rng, false));
					case 2: return ESADD(FloatReg(m_rng));
					case 3: return ELENG(FloatReg(m_rng));
					case 4: needsPrelude = true; return ERSADD(safe);
					case 5: needsPrelude = true; return ERLENG(safe);
					default: needsPrelude = true; return ERCPR(safe, RandomLane(m_rng));
				}
			}

		private:
			int m_unit;
			std::mt19937_64& m_rng;
			std::uint32_t m_pair = 0;
			std::uint32_t m_upperWord = 0;
			std::uint32_t m_busyUntil[16] = {};
			std::int64_t m_firstMacWriter = -1;
			std::int64_t m_lastMacWriter = -1;
			std::int64_t m_lastWriterBeforeBlock = -1;
			std::uint32_t m_reserved = 0;
		};

		constexpr std::uint32_t FCSET_OPCODE = 0x11;
		constexpr std::uint32_t FSSET_OPCODE = 0x15;
		constexpr std::uint32_t FLAG_SET_DRAIN_PAIRS = 4;

	} // namespace

	namespace
	{
		// One generated pair (a flag set or a division brings the pairs it needs before it).
		void EmitRandomPair(int unit, std::mt19937_64& rng, LowerGenerator& lower, VuAssembler& a, const VuProgramWeights& weights)
		{
			VuUpper upper{};
			switch (Pick(rng, {weights.fmac, weights.conversion, weights.clip, weights.outerProduct, weights.nop}))
			{
				case 0: upper = RandomFmac(rng); break;
				case 1: upper = RandomConversion(rng); break;
				case 2: upper = CLIP(FloatReg(rng), FloatReg(rng)); break;
				case 3:
					upper = (rng() & 1) ? OPMULA(FloatReg(rng), FloatReg(rng)) : OPMSUB(FloatReg(rng, false), FloatReg(rng), FloatReg(rng));
					break;
				default: upper = NOP(); break;
			}
			if (unit == 0 && rng() % 1000 < weights.mBitPerMille)
				upper = upper.M();
			lower.SetPair(a.CurrentPair(), upper.word);
			const std::uint32_t pUnit = unit == 1 ? weights.pUnit : 0;
			const std::uint32_t lowerClass = Pick(rng, {weights.move, weights.lowerNop, weights.iBit, weights.viArithmetic, weights.memory,
				weights.flags, weights.intMove, weights.random, weights.division, weights.vifTop, pUnit});
			switch (lowerClass)
			{
				case 0: a.Pair(upper, MOVE(RandomDest(rng), FloatReg(rng), FloatReg(rng))); break;
				case 1: a.Pair(upper, LowerNOP()); break;
				case 2:
				{
					std::uint32_t immediate = SeedFloat(rng);
					a.PairI(upper, immediate);
					break;
				}
				case 3: a.Pair(upper, lower.ViArithmetic()); break;
				case 4: a.Pair(upper, lower.Memory()); break;
				case 5:
				{
					const VuLower flags = lower.Flags();
					const std::uint32_t op = flags.word >> 25;
					if (op == FSSET_OPCODE || op == FCSET_OPCODE)
					{
						// The flag sets come after the results in flight have retired, with no
						// result of their own pair (see the exclusions).
						a.Pair(upper, LowerNOP());
						for (std::uint32_t k = 0; k < FLAG_SET_DRAIN_PAIRS; k++)
							a.Pair(NOP(), LowerNOP());
						a.Pair(NOP(), flags);
						// The interpreter shows a set only when the next result's flags retire.
						if (op == FSSET_OPCODE)
							a.Pair(ADDA(XYZW, FloatReg(rng), FloatReg(rng)), LowerNOP());
						else
							a.Pair(CLIP(FloatReg(rng), FloatReg(rng)), LowerNOP());
					}
					else
					{
						a.Pair(upper, flags);
					}
					break;
				}
				case 6: a.Pair(upper, lower.IntMove()); break;
				case 7: a.Pair(upper, lower.Random()); break;
				case 8:
				case 10:
				{
					bool needsPrelude = false;
					const VuLower op = lowerClass == 8 ? lower.Division(needsPrelude) : lower.PUnit(needsPrelude);
					if (needsPrelude)
					{
						// |I| in x, y and z and |1 + I| in w: I is always a seeded, non-zero float.
						a.Pair(ADDi(XYZW, vf(SAFE_OPERAND_REG), vf(0)), LowerNOP());
						a.Pair(ABS(XYZW, vf(SAFE_OPERAND_REG), vf(SAFE_OPERAND_REG)), LowerNOP());
					}
					a.Pair(upper, op);
					break;
				}
				default: a.Pair(upper, lower.VifTop()); break;
			}
			lower.AfterPair(a.CurrentPair() - 1, upper.word);
		}

		// A division or EFU result in flight finishes before the drain tail.
		void EmitWaits(int unit, VuAssembler& a, const VuProgramWeights& weights)
		{
			if (weights.division)
				a.Pair(NOP(), WAITQ());
			if (unit == 1 && weights.pUnit)
				a.Pair(NOP(), WAITP());
		}
	} // namespace

	VuProgram GenerateVuProgram(int unit, std::uint64_t seed, std::uint32_t pairs, const VuProgramWeights& weights)
	{
		std::mt19937_64 rng(seed);
		LowerGenerator lower(unit, rng);
		VuAssembler a;
		for (std::uint32_t n = 0; n < pairs; n++)
			EmitRandomPair(unit, rng, lower, a, weights);
		EmitWaits(unit, a, weights);
		EmitVuProgramEnd(a);
		return a.Finish();
	}

	namespace
	{
		// VI registers of the branches: loop counters, the compare partner, jump destinations and
		// links. Generated lowers leave them alone.
		// (VI1 is the flag tests' implicit destination.)
		constexpr std::uint32_t OUTER_COUNTER = 2;
		constexpr std::uint32_t INNER_COUNTER = 3;
		constexpr std::uint32_t PARTNER = 4;
		constexpr std::uint32_t JUMP_REG = 5;
		constexpr std::uint32_t LINK_REG = 6;
		constexpr std::uint32_t BRANCH_REGS = 0x7c;
		constexpr std::uint32_t MAX_TRIPS = 6;
		constexpr std::uint32_t VI_DELAY_WINDOW = 3;
		constexpr std::uint32_t IMM15_MAX = 0x7fff;
		constexpr std::uint32_t VI_MASK = 0xffff;

		enum class Test
		{
			Eq,
			Ne,
			Ltz,
			Gtz,
			Lez,
			Gez,
		};

		bool Taken(Test test, std::uint16_t value, std::uint16_t partner)
		{
			const auto v = static_cast<std::int16_t>(value);
			switch (test)
			{
				case Test::Eq: return value == partner;
				case Test::Ne: return value != partner;
				case Test::Ltz: return v < 0;
				case Test::Gtz: return v > 0;
				case Test::Lez: return v <= 0;
				default: return v >= 0;
			}
		}

		VuLower Conditional(Test test, Vi is, Vi partner, VuTarget target)
		{
			switch (test)
			{
				case Test::Eq: return IBEQ(partner, is, target);
				case Test::Ne: return IBNE(partner, is, target);
				case Test::Ltz: return IBLTZ(is, target);
				case Test::Gtz: return IBGTZ(is, target);
				case Test::Lez: return IBLEZ(is, target);
				default: return IBGEZ(is, target);
			}
		}

		// Where a loop steps its counter: right before the branch (which then reads the old
		// value), a pair earlier, or in the delay slot.
		enum class StepAt
		{
			BeforeBranch,
			EarlierPair,
			DelaySlot,
		};

		struct LoopShape
		{
			Test test;
			std::uint16_t init;
			std::uint16_t partner;
			std::int32_t step;
			StepAt stepAt;
		};

		// The trip count of a loop shape, 0 when it runs longer than MAX_TRIPS.
		std::uint32_t Trips(const LoopShape& s)
		{
			std::uint16_t v = s.init;
			for (std::uint32_t trip = 1; trip <= MAX_TRIPS; trip++)
			{
				const auto next = static_cast<std::uint16_t>(v + s.step);
				const std::uint16_t read = s.stepAt == StepAt::EarlierPair ? next : v;
				v = next;
				if (!Taken(s.test, read, s.partner))
					return trip;
			}
			return 0;
		}

		class BranchProgramBuilder
		{
		public:
			BranchProgramBuilder(int unit, std::uint64_t seed, const VuProgramWeights& weights)
				: m_unit(unit)
				, m_rng(seed)
				, m_lower(unit, m_rng)
				, m_weights(weights)
			{
				m_weights.mBitPerMille = 0;
				m_lower.Reserve(BRANCH_REGS);
				// NOP uppers; lowers that write no VF register and load nothing.
				m_quietWeights = {};
				m_quietWeights.fmac = 0;
				m_quietWeights.conversion = 0;
				m_quietWeights.clip = 0;
				m_quietWeights.move = 0;
				m_quietWeights.viArithmetic = m_weights.viArithmetic;
				m_quietWeights.vifTop = m_weights.vifTop;
				m_quietWeights.mBitPerMille = 0;
			}

			VuProgram Build(std::uint32_t segments)
			{
				for (std::uint32_t n = 0; n < segments; n++)
				{
					switch (Pick(m_rng, {1, 2, 1, m_weights.registerJumps, m_weights.branchInDelaySlot}))
					{
						case 0: Body(1 + Below(4)); break;
						case 1: Loop(OUTER_COUNTER, true); break;
						case 2: Forward(); break;
						case 3: Jump(); break;
						default: Evil(); break;
					}
				}
				EmitWaits(m_unit, m_a, m_weights);
				if (Below(8) == 0)
					EndWithBranchInDelaySlot();
				else
					EmitVuProgramEnd(m_a);
				return m_a.Finish();
			}

		private:
			std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(m_rng() % n); }

			void Body(std::uint32_t pairs)
			{
				for (std::uint32_t n = 0; n < pairs; n++)
					EmitRandomPair(m_unit, m_rng, m_lower, m_a, m_weights);
			}

			VuUpper PlainUpper()
			{
				return Below(3) == 0 ? NOP() : RandomFmac(m_rng);
			}

			// One pair whose lower writes no VI register.
			void Plain()
			{
				const std::uint32_t at = m_a.CurrentPair();
				const VuUpper upper = PlainUpper();
				m_lower.SetPair(at, upper.word);
				m_a.Pair(upper, Below(2) ? LowerNOP() : MOVE(RandomDest(m_rng), FloatReg(m_rng), FloatReg(m_rng)));
				m_lower.AfterPair(at, upper.word);
			}

			// A pair that writes no VF register. The pair before a branch pair and the delay slot
			// are such pairs, so no VF result is in flight when a successor block starts (see the
			// exclusions).
			void Quiet()
			{
				EmitRandomPair(m_unit, m_rng, m_lower, m_a, m_quietWeights);
				MarkQuiet();
			}

			// A pair with a NOP upper whose lower writes at most a VI register.
			void QuietPair(VuLower lower)
			{
				m_a.Pair(NOP(), lower);
				MarkQuiet();
			}

			void MarkQuiet() { m_quietEnd = m_a.CurrentPair(); }

			// Pairs that keep earlier writes of a branch operand out of the VI-delay window of the
			// next branch (see the exclusions).
			void Gap()
			{
				for (std::uint32_t n = 0; n < VI_DELAY_WINDOW; n++)
					Plain();
			}

			void Bind(VuLabel label)
			{
				m_a.Bind(label);
				m_lower.BlockBoundary(m_a.CurrentPair());
			}

			// A branch pair (upper without stalls of its own, so that the VI-delay rule applies).
			void BranchPair(VuLower branch)
			{
				if (m_quietEnd != m_a.CurrentPair())
					Quiet();
				QuietPair(branch);
				m_lower.BlockBoundary(m_a.CurrentPair());
			}

			// VI[reg] = value in one or two pairs.
			void SetVi(std::uint32_t reg, std::uint16_t value)
			{
				if (value <= IMM15_MAX)
				{
					QuietPair(IADDIU(vi(reg), vi(0), value));
				}
				else if (value >= 0xc000)
				{
					QuietPair(ISUBIU(vi(reg), vi(0), (0x10000u - value) & VI_MASK));
				}
				else
				{
					QuietPair(IADDIU(vi(reg), vi(0), IMM15_MAX));
					QuietPair(IADDIU(vi(reg), vi(reg), value - IMM15_MAX));
				}
			}

			std::uint16_t InterestingValue()
			{
				switch (Below(4))
				{
					case 0: return static_cast<std::uint16_t>(Below(8));
					case 1: return static_cast<std::uint16_t>(0x7ffc + Below(8));
					case 2: return static_cast<std::uint16_t>(0xfffc + Below(4));
					default: return static_cast<std::uint16_t>(m_rng());
				}
			}

			Test RandomTest() { return static_cast<Test>(Below(6)); }

			VuLower Step(std::uint32_t reg, std::int32_t step)
			{
				if (Below(2) && step >= -16 && step <= 15)
					return IADDI(vi(reg), vi(reg), step);
				return step >= 0 ? IADDIU(vi(reg), vi(reg), static_cast<std::uint32_t>(step)) : ISUBIU(vi(reg), vi(reg), static_cast<std::uint32_t>(-step));
			}

			LoopShape RandomLoop()
			{
				static constexpr std::int32_t STEPS[] = {1, -1, 2, -2, 3, -3};
				for (int attempt = 0; attempt < 32; attempt++)
				{
					LoopShape s{RandomTest(), InterestingValue(), 0, STEPS[Below(6)], static_cast<StepAt>(Below(3))};
					if (s.test == Test::Ne || s.test == Test::Eq)
						s.partner = static_cast<std::uint16_t>(s.init + s.step * static_cast<std::int32_t>(1 + Below(MAX_TRIPS - 1)));
					if (Trips(s) != 0)
						return s;
				}
				return {Test::Gtz, static_cast<std::uint16_t>(1 + Below(MAX_TRIPS - 1)), 0, -1, StepAt::EarlierPair};
			}

			// A counted loop (nested once when outer) whose trip count is bounded.
			void Loop(std::uint32_t counter, bool outer)
			{
				const LoopShape s = RandomLoop();
				const bool compares = s.test == Test::Eq || s.test == Test::Ne;
				// The inner loop compares with VI0's value 0 only through the sign tests.
				const LoopShape shape = (compares && !outer) ? LoopShape{Test::Gtz, static_cast<std::uint16_t>(1 + Below(3)), 0, -1, s.stepAt} : s;
				SetVi(counter, shape.init);
				if (shape.test == Test::Eq || shape.test == Test::Ne)
					SetVi(PARTNER, shape.partner);
				Gap();
				const VuLabel top = m_a.NewLabel();
				Bind(top);
				// With the step, the branch and its delay slot: the loads and flag results of
				// the body's end retire before the body's start runs again.
				Plain();
				if (outer && Below(3) == 0)
					Loop(INNER_COUNTER, false);
				else
					Body(1 + Below(3));
				const VuLower step = Step(counter, shape.step);
				const VuLower branch = Conditional(shape.test, vi(counter), vi(PARTNER), top);
				switch (shape.stepAt)
				{
					case StepAt::BeforeBranch:
						QuietPair(step);
						BranchPair(branch);
						Quiet();
						break;
					case StepAt::EarlierPair:
						m_a.Pair(PlainUpper(), step);
						Quiet();
						BranchPair(branch);
						Quiet();
						break;
					case StepAt::DelaySlot:
						Quiet();
						BranchPair(branch);
						QuietPair(step);
						break;
				}
				m_lower.BlockBoundary(m_a.CurrentPair());
			}

			// An operand written right before the branch or earlier, by one of several writers.
			void WriteOperand(std::uint32_t reg)
			{
				switch (Below(5))
				{
					case 0: SetVi(reg, InterestingValue()); break;
					case 1: QuietPair(IADDI(vi(reg), vi(reg), static_cast<std::int32_t>(Below(32)) - 16)); break;
					case 2: QuietPair(ILW(X, vi(reg), vi(0), static_cast<std::int32_t>(Below(64)))); break;
					case 3: QuietPair(MTIR(vi(reg), IntReg(m_rng), RandomLane(m_rng))); break;
					default: QuietPair(ISUB(vi(reg), vi(0), vi(reg))); break;
				}
			}

			// A forward conditional or unconditional branch over 0-3 pairs.
			void Forward()
			{
				const VuLabel over = m_a.NewLabel();
				Gap();
				WriteOperand(PARTNER);
				if (Below(2))
					Plain();
				WriteOperand(OUTER_COUNTER);
				if (Below(3) == 0)
					Plain();
				VuLower branch;
				switch (Below(8))
				{
					case 0: branch = B(over); break;
					case 1: branch = BAL(Below(2) ? vi(LINK_REG) : vi(0), over); break;
					default: branch = Conditional(RandomTest(), vi(OUTER_COUNTER), vi(PARTNER), over); break;
				}
				BranchPair(branch);
				Quiet();
				const std::uint32_t skipped = Below(4);
				for (std::uint32_t n = 0; n < skipped; n++)
					Plain();
				Bind(over);
			}

			// JR and JALR to an IADDIU constant, or back to a BAL's link.
			void Jump()
			{
				const Vi link = Below(2) ? vi(LINK_REG) : vi(0);
				if (Below(2))
				{
					const std::uint32_t skipped = Below(3);
					const std::uint32_t target = m_a.CurrentPair() + 3 + skipped;
					QuietPair(IADDIU(vi(JUMP_REG), vi(0), target));
					BranchPair(Below(2) ? JR(vi(JUMP_REG)) : JALR(link, vi(JUMP_REG)));
					Quiet();
					for (std::uint32_t n = 0; n < skipped; n++)
						Plain();
					m_lower.BlockBoundary(m_a.CurrentPair());
					return;
				}
				const VuLabel routine = m_a.NewLabel();
				const VuLabel done = m_a.NewLabel();
				BranchPair(BAL(vi(JUMP_REG), routine));
				Quiet();
				BranchPair(B(done));
				Quiet();
				Bind(routine);
				Body(1 + Below(2));
				BranchPair(Below(2) ? JR(vi(JUMP_REG)) : JALR(link, vi(JUMP_REG)));
				Quiet();
				Bind(done);
			}

			// A B in the delay slot of a conditional branch, or a conditional branch in the delay
			// slot of a B: one pair runs at the first destination, then the second branch goes.
			void Evil()
			{
				Gap();
				WriteOperand(OUTER_COUNTER);
				WriteOperand(PARTNER);
				Plain();
				Plain();
				const VuLabel first = m_a.NewLabel();
				const VuLabel second = m_a.NewLabel();
				const VuLower conditional = Conditional(RandomTest(), vi(OUTER_COUNTER), vi(PARTNER), Below(2) ? first : second);
				if (Below(2))
				{
					BranchPair(Conditional(RandomTest(), vi(OUTER_COUNTER), vi(PARTNER), first));
					BranchPair(B(second));
					Plain();
					Bind(first);
					Plain();
				}
				else
				{
					BranchPair(B(first));
					BranchPair(conditional);
					Plain();
					Bind(first);
					Plain();
					Plain();
				}
				Bind(second);
				Plain();
			}

			// The E bit's delay slot holds a branch to the pair after it (see the exclusions).
			void EndWithBranchInDelaySlot()
			{
				const VuLabel next = m_a.NewLabel();
				for (std::uint32_t n = 0; n < 4; n++)
					m_a.Pair(NOP(), LowerNOP());
				m_a.Pair(NOP().E(), LowerNOP());
				m_a.Pair(NOP(), Below(2) ? B(next) : Conditional(RandomTest(), vi(OUTER_COUNTER), vi(PARTNER), next));
				m_a.Bind(next);
				m_a.Pair(NOP(), LowerNOP());
			}

			int m_unit;
			std::mt19937_64 m_rng;
			LowerGenerator m_lower;
			VuProgramWeights m_weights;
			VuProgramWeights m_quietWeights;
			VuAssembler m_a;
			// The pair after the last pair known to write no VF register.
			std::uint32_t m_quietEnd = ~0u;
		};
	} // namespace

	VuProgram GenerateVuBranchProgram(int unit, std::uint64_t seed, std::uint32_t segments, const VuProgramWeights& weights)
	{
		BranchProgramBuilder builder(unit, seed, weights);
		return builder.Build(segments);
	}
} // namespace kvex::test
