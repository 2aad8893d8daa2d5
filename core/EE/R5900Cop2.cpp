#include "core/EE/R5900Instructions.h"

// The COP2 transfers, branches and macro instructions of VU0 are not built yet: the routines change nothing.
#define R5900_LEAST_ROUTINE(name) \
	void R5900Interp_##name() {}
R5900_COP2_INSTRUCTIONS(R5900_LEAST_ROUTINE)
#undef R5900_LEAST_ROUTINE
