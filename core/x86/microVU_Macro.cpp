#include "core/x86/microVU_Macro.h"

void mVUmacroReleaseXMMHook(int)
{
}

void mVUmacroReleaseX86Hook(int)
{
}

bool mVUisReservedX86reg(int x86reg)
{
	constexpr int EAX = 0, ECX = 1, R12 = 12;
	return x86reg == EAX || x86reg == ECX || x86reg == R12;
}
