#pragma once

#include "VuAssembler.h"

#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <cstdint>
#include <string>

// A test bench for the vector units: both units on the real VU block of the host reservation,
// with the interpreter engines selected, a chosen control word per unit and chosen clamp options,
// programs from VuAssembler, runs of N cycles, pair by pair or to the end, and a state dump for
// failure messages. The options it changes are restored when it ends.
namespace kvex::test
{
	// Float patterns by their bits.
	namespace vufloat
	{
		inline constexpr std::uint32_t POS_ZERO = 0x00000000;
		inline constexpr std::uint32_t NEG_ZERO = 0x80000000;
		inline constexpr std::uint32_t POS_DENORMAL = 0x00000001;
		inline constexpr std::uint32_t NEG_DENORMAL = 0x80000001;
		inline constexpr std::uint32_t POS_LARGEST_DENORMAL = 0x007fffff;
		inline constexpr std::uint32_t POS_INF = 0x7f800000;
		inline constexpr std::uint32_t NEG_INF = 0xff800000;
		inline constexpr std::uint32_t POS_QNAN = 0x7fc00000;
		inline constexpr std::uint32_t NEG_QNAN = 0xffc00000;
		inline constexpr std::uint32_t POS_SNAN = 0x7f800001;
		inline constexpr std::uint32_t POS_MAX = 0x7f7fffff;
		inline constexpr std::uint32_t NEG_MAX = 0xff7fffff;

		std::uint32_t Bits(float value);
		float Value(std::uint32_t bits);
	} // namespace vufloat

	// Host floating-point control words (the SSE control register's layout).
	namespace vucontrol
	{
		// The units' default: round toward zero, denormals are zero, flush to zero.
		inline constexpr std::uint32_t DEFAULT = 0xffc0;
		// Round to nearest, denormals kept.
		inline constexpr std::uint32_t NEAREST = 0x1f80;
		inline constexpr std::uint32_t TOWARD_ZERO = 0x7f80;
		inline constexpr std::uint32_t DENORMALS_ARE_ZERO = 0x0040;
		inline constexpr std::uint32_t FLUSH_TO_ZERO = 0x8000;
	} // namespace vucontrol

	// While one lives, the calling thread's host control word is the given one.
	class ScopedHostControlWord
	{
	public:
		explicit ScopedHostControlWord(std::uint32_t word);
		~ScopedHostControlWord();
		ScopedHostControlWord(const ScopedHostControlWord&) = delete;
		ScopedHostControlWord& operator=(const ScopedHostControlWord&) = delete;

	private:
		std::uint32_t m_saved;
	};

	class VuTestRig
	{
	public:
		// Reserves the host memory unless it is reserved already, selects the interpreters and
		// resets.
		VuTestRig();
		~VuTestRig();
		VuTestRig(const VuTestRig&) = delete;
		VuTestRig& operator=(const VuTestRig&) = delete;

		// Both records zeroed (memory pointers kept) and reset as at power-on (VF0.w = 1.0), both
		// memories zeroed, the engines reset, the EE cycle, INTC_STAT and the VIF STAT words 0, the
		// GIF unit's record of transfers emptied, default control words, both clamp options on, the
		// speed hacks and game fixes off.
		void Reset();

		void SetControlWord(int unit, std::uint32_t word);
		// vu0Overflow (operands of both units, VU0 results) and vu1Overflow (VU1 results).
		void SetClamp(bool vu0_overflow, bool vu1_overflow);

		static VURegisters& Regs(int unit);
		static BaseVUmicroCPU& Engine(int unit);

		void Load(int unit, const VuProgram& program);
		// Marks the unit running at a pair index with its cycle at the EE's, as a start does,
		// without running anything.
		void Start(int unit, std::uint32_t pair);
		// Runs one pair (a run of 1 cycle); false when the unit had stopped.
		bool StepPair(int unit);
		// Runs until the program ends or max_cycles pass; true when it ended.
		bool RunToEnd(int unit, std::uint32_t max_cycles = 100000);
		bool IsRunning(int unit) const;

		// Runs a lower word through the unit's decoding tables with the word in the unit's `code`,
		// as the step does, under the calling thread's control word.
		static void ExecLower(int unit, VuLower lower);

		// Registers, flags, pipeline and branch state, for failure messages.
		static std::string DumpState(int unit);

		// One COP2 macro instruction and its micro twin on VU0, each from the same registers: the
		// word runs through the macro tables on this thread, under VU0's control word so that both
		// round alike; its bits 0-24 run as the upper word of a one-pair VU0 program. The records
		// after each (memory pointers kept).
		struct MacroTwin
		{
			VURegisters macro;
			VURegisters micro;
		};
		MacroTwin RunMacroAndMicroTwin(const VURegisters& start, std::uint32_t cop2_word);

	private:
		bool m_reserved = false;
		std::uint32_t m_savedRecompiler = 0;
		std::uint32_t m_savedSpeedhacks = 0;
		std::int8_t m_savedCycleRate = 0;
		std::uint32_t m_savedGamefixes = 0;
		std::uint32_t m_savedControlWords[2] = {};
		BaseVUmicroCPU* m_savedEngines[2] = {};
	};
} // namespace kvex::test
