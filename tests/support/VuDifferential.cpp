#include "VuDifferential.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace vu;

		constexpr std::uint32_t STATUS_U_O_STICKY = 0x30c;
		constexpr std::uint32_t DRAIN_PAIRS = 4;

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
		const bool compiledEnded = RunRecompiler(unit);
		const Snapshot compiled = Capture(unit);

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

	void EmitVuProgramEnd(VuAssembler& a)
	{
		for (std::uint32_t n = 0; n < DRAIN_PAIRS; n++)
			a.Pair(NOP(), LowerNOP());
		a.Pair(NOP().E(), LowerNOP());
		a.Pair(NOP(), LowerNOP());
	}

	VuProgram GenerateVuProgram(int unit, std::uint64_t seed, std::uint32_t pairs, const VuProgramWeights& weights)
	{
		std::mt19937_64 rng(seed);
		VuAssembler a;
		for (std::uint32_t n = 0; n < pairs; n++)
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
			switch (Pick(rng, {weights.move, weights.lowerNop, weights.iBit}))
			{
				case 0: a.Pair(upper, MOVE(RandomDest(rng), FloatReg(rng), FloatReg(rng))); break;
				case 1: a.Pair(upper, LowerNOP()); break;
				default:
				{
					std::uint32_t immediate = SeedFloat(rng);
					a.PairI(upper, immediate);
					break;
				}
			}
		}
		EmitVuProgramEnd(a);
		return a.Finish();
	}
} // namespace kvex::test
