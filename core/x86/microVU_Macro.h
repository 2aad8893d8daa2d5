#pragma once

#include "common/emitter/Registers.h"

#include <cstdint>

// The COP2 macro mode of VU0's microVU instance: one VU0 instruction issued by the EE is compiled
// by the same generators that compile VU0 micro programs, inline in the EE block being compiled.
// Around each such instruction the instance is put into a state in which that one instruction is
// a complete program (record 0 cleared, Q in xmm15, the status flag in r12d in the generators'
// layout). The microVU allocator adopts the VU0 registers the EE allocators hold, takes further
// host registers from them, mirrors each slot into their tables and hands the VU0 registers back
// at the end: they stay in host registers from one macro instruction to the next.

class MicroRegAllocator;

// Bits of a macro instruction's class.
inline constexpr std::uint32_t MVU_MACRO_READS_Q = 1u << 0;
inline constexpr std::uint32_t MVU_MACRO_WRITES_Q = 1u << 1;
inline constexpr std::uint32_t MVU_MACRO_WRITES_CLIP = 1u << 3;
inline constexpr std::uint32_t MVU_MACRO_UPDATES_FLAGS = 1u << 4;

// Bracket the compile pass of one macro instruction (cpuRegs.code) of the given class.
void mVUmacroSetup(std::uint32_t macroClass);
void mVUmacroEnd(std::uint32_t macroClass);

// Which generator passes a wrapper runs.
enum class MacroPasses : std::uint8_t
{
	// The compile pass only.
	Compile,
	// The analysis pass first; the compile pass unless the analysis made the word a no-op.
	AnalysisFirst,
	// The analysis pass, then the compile pass always.
	AnalysisThenCompile,
};

// Compiles cpuRegs.code as a VU0 upper (lower = false) or lower macro instruction.
void mVUcompileMacro(std::uint32_t macroClass, bool lower, MacroPasses passes);

// out = VU0's status flag (VI[16]) in the generators' layout; both scratch registers change.
void mVUemitStatusToInternal(x86Emitter::RegisterOperand out, x86Emitter::RegisterOperand scratch1,
	x86Emitter::RegisterOperand scratch2);

// Resets the allocator; in macro mode it adopts the VU0 registers held by the EE allocators.
void mVUregAllocReset(MicroRegAllocator& ra, bool macroMode);
// The end of a macro instruction: partial writes go home, VF0 and temporaries go back to the EE
// allocators, every VU0 register still held stays in the EE slot tables (none needed).
void mVUmacroReleaseRegs(MicroRegAllocator& ra);
// The xmm register LQC2 loads into: VF rt of the current instruction, allocated for writing.
int mVUmacroAllocLqc2Dest();

// Whether VU0's instance compiles a macro instruction right now.
bool mVUinMacroMode();

// The EE xmm allocator freed or reassigned a slot that held a VU0 register.
void mVUmacroReleaseXMMHook(int xmm);
// The EE x86 allocator freed or discarded a slot that held a VU0 integer register.
void mVUmacroReleaseX86Hook(int x86reg);
// Host general registers that COP2 macro code keeps pinned (eax, ecx and r12).
bool mVUisReservedX86reg(int x86reg);
