#pragma once

#include "core/x86/iCore.h"

#include <cstdint>
#include <vector>

// The EE block compiler's analysis of a block before it is compiled: a backward pass fills one
// InstRegInfo per instruction with the use bits of every register and the registers it reads and
// writes; when the block holds COP2 work, two forward passes mark where VU0 must be synchronised
// or finished and which VU0 flags must really be computed.
//
// Record numbering: for n instructions there are n + 1 records. Record 0 is the state before the
// first instruction, record k + 1 belongs to instruction k (its after record), and the last one
// is the state at the block's end, where every register counts as live.

// Applies one instruction's register effects to its before and after records.
void eeScanRegisterUse(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseSPECIAL(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseREGIMM(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseCOP0(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseCOP1(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseCOP2(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);
void eeScanRegisterUseMMI(std::uint32_t code, InstRegInfo* before, InstRegInfo* after);

inline void _backpropInstInfo(std::uint32_t code, InstRegInfo* before, InstRegInfo* after)
{
	eeScanRegisterUse(code, before, after);
}

// The VU0 flags a COP2 macro instruction updates: 1 status, 2 MAC, 4 clip; 0 for words outside
// the macro encodings (0x4A000000-0x4BFFFFFF).
inline constexpr std::uint32_t COP2_FLAG_STATUS = 1;
inline constexpr std::uint32_t COP2_FLAG_MAC = 2;
inline constexpr std::uint32_t COP2_FLAG_CLIP = 4;
std::uint32_t cop2FlagsWritten(std::uint32_t code);
inline std::uint32_t eeCop2FlagWrites(std::uint32_t code)
{
	return cop2FlagsWritten(code);
}

namespace R5900
{
	// A forward pass over a block's guest words [start, end) and their records (the first is the
	// record of the instruction at start). Passes read the words through the EE's address
	// translation and leave the last one read in cpuRegs.code.
	class AnalysisPass
	{
	public:
		virtual ~AnalysisPass() = default;
		virtual void Run(std::uint32_t start, std::uint32_t end, InstRegInfo* first) = 0;
	};

	// Marks where VU0 must be run up to the EE's time, waited for, or have its registers taken
	// out of the host registers.
	class COP2MicroFinishPass final : public AnalysisPass
	{
	public:
		void Run(std::uint32_t start, std::uint32_t end, InstRegInfo* first) override;
	};

	// Marks the status, MAC and clip writers whose flags can be observed; the others need not
	// compute them.
	class COP2FlagHackPass final : public AnalysisPass
	{
	public:
		void Run(std::uint32_t start, std::uint32_t end, InstRegInfo* first) override;
		// The last clip writer of the last run.
		InstRegInfo* LastClipWriter() const { return lastClipWriter; }

	private:
		void CommitStatus();
		void CommitMac();
		void CommitClip();
		void CommitAll();

		bool statusDenormalized = false;
		InstRegInfo* lastStatusWriter = nullptr;
		InstRegInfo* lastMacWriter = nullptr;
		InstRegInfo* lastClipWriter = nullptr;
		std::uint32_t statusReadPc = 0;
	};
} // namespace R5900

// The backward pass over the n words of a block into records[0..n]; true when the block holds a
// COP2, LQC2 or SQC2 instruction.
bool eeBackwardPass(const std::uint32_t* words, std::size_t n, InstRegInfo* records);
// The whole analysis of the block [start, end), words read through the address translation: the
// records are grown to n + 10 when they hold n or fewer, the backward pass runs, then the COP2
// passes when the block needs them (the flag pass only with the vuFlagHack speed hack).
void eeAnalyseBlock(std::uint32_t start, std::uint32_t end, std::vector<InstRegInfo>& records);
