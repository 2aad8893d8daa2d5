/*
 * Holds the RAM selection and the two sizes derived from it, which SetEERamSize replaces together.
 */
#include "core/Memory/RamSize.h"

namespace
{
	std::uint8_t s_selection = 0;
	std::uint32_t s_eeRamSize = EE_RAM_SIZE_DEFAULT;
	std::uint32_t s_iopRamSize = IOP_RAM_SIZE_DEFAULT;
} // namespace

void SetEERamSize(std::uint8_t selection)
{
	// Kept as given: 2 reads back as 2, though it picks the same sizes as 1.
	s_selection = selection;
	s_eeRamSize = selection ? EE_RAM_SIZE_EXTENDED : EE_RAM_SIZE_DEFAULT;
	s_iopRamSize = selection ? IOP_RAM_SIZE_EXTENDED : IOP_RAM_SIZE_DEFAULT;
}

std::uint8_t GetEERamSizeSetting()
{
	return s_selection;
}

std::uint32_t EERamSize()
{
	return s_eeRamSize;
}

std::uint32_t IopRamSize()
{
	return s_iopRamSize;
}
