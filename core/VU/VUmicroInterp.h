#pragma once

#include "core/VU/VUmicro.h"

#include <cstdint>

// The micro-program interpreters of VU0 and VU1. Execute runs instruction pairs from the unit's
// micro memory until the program ends, the cycle budget is spent or (VU0) an M bit is met, with
// the host floating-point control word of the unit ("EmuCore/CPU" VU0 or VU1 rounding and
// denormals) loaded for the length of the run and the caller's restored after it. Each pair goes
// through the instruction analysis and the pipeline model: stalls, the retire of results and
// flags, the upper/lower conflict rules, branches with their delay slots and the E, M, D and T
// bits of the upper word.
class InterpVU0 final : public BaseVUmicroCPU
{
public:
	InterpVU0() : BaseVUmicroCPU(0, true) {}

	const char* GetShortName() const override { return "intVU0"; }
	const char* GetLongName() const override { return "VU0 Interpreter"; }
	void Reset() override;
	void Execute(std::uint32_t cycles) override;
	void Step() override;
};

class InterpVU1 final : public BaseVUmicroCPU
{
public:
	InterpVU1() : BaseVUmicroCPU(1, true) {}

	const char* GetShortName() const override { return "intVU1"; }
	const char* GetLongName() const override { return "VU1 Interpreter"; }
	void Reset() override;
	void Execute(std::uint32_t cycles) override;
	void Step() override;
};

// The two interpreter engines, for the life of the library.
extern InterpVU0 CpuIntVU0;
extern InterpVU1 CpuIntVU1;

// Cycles of a VU0 run under the EECycleRate speed option, by its step k (the smaller of the
// option and the cycles): negative steps stretch, positive ones shrink, through single precision
// as the option is defined; other steps leave the count alone. The recompiler scales its blocks
// with the same rule.
std::uint64_t VuScaleCyclesByRate(std::uint64_t cycles, std::int32_t k);
