/*
 * Creates the shared stub state on first use and resets it by assigning a fresh object.
 */
#include "VulkanStubState.h"

namespace kvex::test
{
	VulkanStubState& VulkanStubState::Get()
	{
		static VulkanStubState state;
		return state;
	}

	void VulkanStubState::Reset()
	{
		// Stubs still open will decrement this count when they unload, so clearing it would take
		// it below zero.
		const int loaded = loadedLibraries;
		*this = VulkanStubState();
		loadedLibraries = loaded;
	}
} // namespace kvex::test
