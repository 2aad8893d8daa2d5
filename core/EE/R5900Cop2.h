#pragma once

// The EE side of VU0, its coprocessor 2: the transfers between the EE's registers and VU0's, the
// quadword loads and stores of VU0 registers, the branches on VU1's run state, the starts of VU0
// micro programs, the COP2 dispatch that reaches VU0's macro instructions, and the
// synchronisation with a VU0 program running beside the EE. Everything here runs on the EE thread,
// the only thread that ever runs VU0.
//
// Every wait below is bounded: a program still running after VU_FORCE_STOP_CYCLES of VU0 time is
// stopped ("Force Stopping VU0, ran for too long"), as VU1's are, because a guest program without
// an end would otherwise hold the EE thread for ever and the VM could no longer pause or stop.

// Runs VU0 to the end of its program and charges the EE the cycles it ran ahead; lets VU1 catch up
// too. While VU0 still runs afterwards the next event test comes in 4 cycles.
void WaitVU0Finish();
// Runs VU0 until it ends, meets an M bit or has caught up with the EE, and charges the EE as
// WaitVU0Finish does.
void Vu0SyncForMacro();
// Runs VU0 to the end of its program without charging the EE (a new VU0 start waits with it).
void Vu0FinishMicroProgram();

// The COP2 sub-dispatch: the BC2 branches by rt, and SPECIAL1 by bits 0-5 after VU0 has finished
// its program (SPECIAL2 is VUmacro.h's).
void Cop2DispatchBC2();
void Cop2DispatchSpecial1();

// The bodies, each working on the instruction in cpuRegs.code. With the interlock bit (bit 0),
// QMFC2 and CFC2 wait for VU0's program to end, QMTC2 and CTC2 for VU0 to reach the EE.
void Cop2_QMFC2();
void Cop2_QMTC2();
void Cop2_CFC2();
void Cop2_CTC2();
// Taken on VU1's running bit: F when it is clear, T when set; the L forms skip the delay slot when
// not taken.
void Cop2_BC2F();
void Cop2_BC2T();
void Cop2_BC2FL();
void Cop2_BC2TL();
// Start VU0 at the pair index in bits 6-20, or at CMSAR0's.
void Cop2_VCALLMS();
void Cop2_VCALLMSR();
