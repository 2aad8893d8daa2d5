#pragma once

// The IOP recompile handlers of branches, jumps, loads, stores and the coprocessors
// (iR3000ABranchMemory.cpp), for the opcode table. Each reads the instruction word from
// iopRegs.code with iopRecPc at the next word.

void IopRec_J();
void IopRec_JAL();
void IopRec_JR();
void IopRec_JALR();
void IopRec_BEQ();
void IopRec_BNE();
void IopRec_BLEZ();
void IopRec_BGTZ();
void IopRec_BLTZ();
void IopRec_BGEZ();
void IopRec_BLTZAL();
void IopRec_BGEZAL();

void IopRec_LB();
void IopRec_LH();
void IopRec_LW();
void IopRec_LBU();
void IopRec_LHU();
void IopRec_SB();
void IopRec_SH();
void IopRec_SW();
void IopRec_LWL();
void IopRec_LWR();
void IopRec_SWL();
void IopRec_SWR();
void IopRec_LWC2();
void IopRec_SWC2();

void IopRec_MFC0_CFC0();
void IopRec_MTC0();
void IopRec_CTC0();
void IopRec_RFE();

void IopRec_GTE_MFC2();
void IopRec_GTE_CFC2();
void IopRec_GTE_MTC2();
void IopRec_GTE_CTC2();
void IopRec_GTE_RTPS();
void IopRec_GTE_NCLIP();
void IopRec_GTE_OP();
void IopRec_GTE_DPCS();
void IopRec_GTE_INTPL();
void IopRec_GTE_MVMVA();
void IopRec_GTE_NCDS();
void IopRec_GTE_CDP();
void IopRec_GTE_NCDT();
void IopRec_GTE_NCCS();
void IopRec_GTE_CC();
void IopRec_GTE_NCS();
void IopRec_GTE_NCT();
void IopRec_GTE_SQR();
void IopRec_GTE_DCPL();
void IopRec_GTE_DPCT();
void IopRec_GTE_AVSZ3();
void IopRec_GTE_AVSZ4();
void IopRec_GTE_RTPT();
void IopRec_GTE_GPF();
void IopRec_GTE_GPL();
void IopRec_GTE_NCCT();
