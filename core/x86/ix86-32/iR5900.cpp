#include "core/x86/ix86-32/iR5900.h"

std::uint32_t eeRecPc;
bool recInDelaySlot;
std::int32_t recBranchKind;
bool recPcStored;
bool recCodeStored;
