#pragma once

#include <cstdint>

// Texts of register fields and counters, as the register and draw dumps print them. A value past
// the last name gives the empty text.

const char* GSAlphaTestName(uint32_t atst); // TEST.ATST
const char* GSAlphaFailName(uint32_t afail); // TEST.AFAIL
const char* GSDestAlphaModeName(uint32_t datm); // TEST.DATM
const char* GSTestName(uint32_t ztst); // TEST.ZTST
const char* GSWrapModeName(uint32_t wm); // CLAMP.WMS and CLAMP.WMT
const char* GSPrimitiveName(uint32_t prim); // PRIM.PRIM
const char* GSPrimitiveClassName(uint32_t primClass); // primitive class of a draw
const char* GSMagFilterName(uint32_t mmag); // TEX1.MMAG
const char* GSMinFilterName(uint32_t mmin); // TEX1.MMIN
const char* GSLodMethodName(uint32_t lcm); // TEX1.LCM
const char* GSTextureFunctionName(uint32_t tfx); // TEX0.TFX
const char* GSColorComponentsName(uint32_t tcc); // TEX0.TCC
const char* GSPrimAttributeSourceName(uint32_t ac); // PRMODECONT.AC
const char* GSScanMaskName(uint32_t msk); // SCANMSK.MSK

// Names of the GS performance counters: 13 for the hardware renderers, 8 for the software one.
const char* GSPerfCounterName(uint32_t index, bool hardware);
