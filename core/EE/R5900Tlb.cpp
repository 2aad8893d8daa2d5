#include "core/EE/R5900Instructions.h"

// The TLB instructions and the mapping of TLB entries are not built yet: the routines change nothing.
#define R5900_LEAST_ROUTINE(name) \
	void R5900Interp_##name() {}
R5900_TLB_INSTRUCTIONS(R5900_LEAST_ROUTINE)
#undef R5900_LEAST_ROUTINE
