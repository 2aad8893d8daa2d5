/*
 * Maps each stub kind to a library path fixed by the build, and asks the dynamic linker whether a
 * given path is loaded.
 */
#include "VulkanStub.h"

#include <dlfcn.h>

namespace kvex::test
{
	std::string VulkanStubPath(VulkanStubKind kind)
	{
		switch (kind)
		{
			case VulkanStubKind::Complete: return KVEX_STUB_VULKAN_COMPLETE;
			case VulkanStubKind::Vulkan10: return KVEX_STUB_VULKAN_10;
			case VulkanStubKind::Sparse: return KVEX_STUB_VULKAN_SPARSE;
		}
		return std::string();
	}

	bool IsLibraryLoaded(const std::string& path)
	{
		void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (!handle)
			return false;
		// A successful RTLD_NOLOAD open still takes a reference; keeping it would hold the library
		// in the process.
		dlclose(handle);
		return true;
	}
} // namespace kvex::test
