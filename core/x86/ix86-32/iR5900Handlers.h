#pragma once

// The recompile handlers of the EE instructions, by record name: recompile_<name> reads the
// instruction word from cpuRegs.code and emits its code into the block being compiled.

#define REC_INTEGER_HANDLERS(X) \
	X(ADD) X(ADDU) X(SUB) X(SUBU) X(DADD) X(DADDU) X(DSUB) X(DSUBU) X(AND) X(OR) X(XOR) X(NOR) X(SLT) X(SLTU) \
	X(ADDI) X(ADDIU) X(DADDI) X(DADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI) \
	X(SLL) X(SRL) X(SRA) X(DSLL) X(DSRL) X(DSRA) X(DSLL32) X(DSRL32) X(DSRA32) \
	X(SLLV) X(SRLV) X(SRAV) X(DSLLV) X(DSRLV) X(DSRAV)

#define REC_BRANCH_HANDLERS(X) \
	X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(BEQL) X(BNEL) X(BLEZL) X(BGTZL) X(BLTZ) X(BGEZ) X(BLTZL) X(BGEZL) \
	X(BLTZAL) X(BGEZAL) X(BLTZALL) X(BGEZALL) X(J) X(JAL) X(JR) X(JALR)

#define REC_DECLARE_HANDLER(name) void recompile_##name();
REC_INTEGER_HANDLERS(REC_DECLARE_HANDLER)
REC_BRANCH_HANDLERS(REC_DECLARE_HANDLER)
#undef REC_DECLARE_HANDLER
