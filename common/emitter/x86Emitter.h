#pragma once

// The x86-64 code emitter: one include for all of it.
#include "common/emitter/Aliases.h"
#include "common/emitter/DebugChecks.h"
#include "common/emitter/Encoding.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/GeneratedCode.h"
#include "common/emitter/HostCalls.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Operands.h"
#include "common/emitter/Output.h"
#include "common/emitter/Registers.h"
#include "common/emitter/ScopedFrame.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
