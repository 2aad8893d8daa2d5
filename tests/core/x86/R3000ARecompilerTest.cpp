// The IOP recompiler's parts run as compiled code: the opcode table, the templates' folding and
// renaming, block ends, timing, invalidation, jump errors, the boot hooks and the debugger hooks.

#include "core/x86/iR3000A.h"

#include "IopTestRig.h"

#include <gtest/gtest.h>
