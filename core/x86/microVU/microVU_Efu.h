#pragma once

#include "core/x86/microVU/microVU.h"

// The EFU instruction generators (VU1; lower no-ops on VU0). MFP, which reads P, is with the
// other moves (microVU_Lower.h).

void mVU_ESADD(MicroVUState& mVU, int pass);
void mVU_ERSADD(MicroVUState& mVU, int pass);
void mVU_ELENG(MicroVUState& mVU, int pass);
void mVU_ERLENG(MicroVUState& mVU, int pass);
void mVU_ESUM(MicroVUState& mVU, int pass);
void mVU_EATANxy(MicroVUState& mVU, int pass);
void mVU_EATANxz(MicroVUState& mVU, int pass);
void mVU_ESQRT(MicroVUState& mVU, int pass);
void mVU_ERSQRT(MicroVUState& mVU, int pass);
void mVU_ERCPR(MicroVUState& mVU, int pass);
void mVU_ESIN(MicroVUState& mVU, int pass);
void mVU_EATAN(MicroVUState& mVU, int pass);
void mVU_EEXP(MicroVUState& mVU, int pass);
