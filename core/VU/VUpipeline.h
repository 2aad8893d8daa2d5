#pragma once

#include "core/VU/VU.h"
#include "core/VU/VUanalysis.h"

// The interpreters' timing model of the VU pipelines. FMAC results become visible 4 cycles
// after issue, Q and P after the latency of their FDIV or EFU operation, and integer loads time
// later branches; an instruction that reads a value still in flight stalls the unit (its cycle
// jumps forward). The flags an instruction pair computed travel with its FMAC entry and reach
// MAC, STATUS and CLIP only when it retires. Driven only by the VuOpAnalysis records; the state
// is the pipeline fields of the unit's record. An entry is complete when cycle - start >=
// latency, as unsigned 64-bit numbers.

inline constexpr std::uint32_t VU_FMAC_LATENCY = 4;

// Before executing: the stall of the upper instruction (FMAC sources only).
void VuPipeline_TestFmacStall(VURegisters& vu, const VuOpAnalysis& upper);
// Before executing: the stall of the lower instruction, by its pipe.
void VuPipeline_TestStallByType(VURegisters& vu, const VuOpAnalysis& lower);
// Before executing, every step: retires every complete entry, then lets a VU1 XGKICK go on.
void VuPipeline_RetireDue(VURegisters& vu);
// After executing, when either half uses the FMAC pipe: a new entry at fmacWrite.
void VuPipeline_OpenFmacEntry(VURegisters& vu);
// After executing, every step.
void VuPipeline_AddFmac(VURegisters& vu, const VuOpAnalysis& upper);
void VuPipeline_AddByType(VURegisters& vu, const VuOpAnalysis& lower);
// At the end of a program: retires everything, moving cycle to each incomplete result's end.
void VuPipeline_FlushAll(VURegisters& vu);

// The retire loop alone (the first part of VuPipeline_RetireDue), for the XGKICK flush.
void VuPipeline_RetireCompleted(VURegisters& vu);
