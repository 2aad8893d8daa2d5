#pragma once

// The IOP's geometry coprocessor (COP2, the GTE): its six transfer instructions and 22 commands,
// reached through the interpreter's COP2 tables and LWC2/SWC2. Each operation decodes its
// operands from iopRegs.code; the registers are gteData and gteControl of IopRegisters. Every
// command clears FLAG first, so FLAG describes the last command only. Nothing here raises an
// exception: out-of-range values saturate and set their FLAG bits.

void IopGte_MFC2();
void IopGte_CFC2();
void IopGte_MTC2();
void IopGte_CTC2();
void IopGte_LWC2();
void IopGte_SWC2();

void IopGte_RTPS();
void IopGte_NCLIP();
void IopGte_OP();
void IopGte_DPCS();
void IopGte_INTPL();
void IopGte_MVMVA();
void IopGte_NCDS();
void IopGte_CDP();
void IopGte_NCDT();
void IopGte_NCCS();
void IopGte_CC();
void IopGte_NCS();
void IopGte_NCT();
void IopGte_SQR();
void IopGte_DCPL();
void IopGte_DPCT();
void IopGte_AVSZ3();
void IopGte_AVSZ4();
void IopGte_RTPT();
void IopGte_GPF();
void IopGte_GPL();
void IopGte_NCCT();
