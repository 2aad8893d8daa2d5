#pragma once

#include "common/Assertions.h"

// Checks of limits that callers of the emitter respect (register counts, factors, reach of
// displacements, room in the output area). Code that breaks them would run wrong, so debug
// builds report them; release builds emit without looking.
namespace x86Emitter
{
	// Whether this build reports these checks (builds without NDEBUG do).
#ifdef NDEBUG
	inline constexpr bool DEBUG_CHECKS_ENABLED = false;
#else
	inline constexpr bool DEBUG_CHECKS_ENABLED = true;
#endif
} // namespace x86Emitter

#ifdef NDEBUG
#define EMITTER_DEBUG_ASSERT(cond, msg) \
	do \
	{ \
	} while (0)
#else
#define EMITTER_DEBUG_ASSERT(cond, msg) KVEX_ASSERT_MSG(cond, msg)
#endif
