#include "core/IOP/IopHle.h"

std::uint32_t FindIopModuleImportTable(std::uint32_t)
{
	return 0;
}

int RunIopImportHook(std::uint32_t, std::uint32_t)
{
	return 0;
}
