/*
 * Fills the process-wide Vulkan command pointers from the system's loader library, and clears them
 * again. One table, built from the shared command list, drives every stage: the module commands
 * come from the library's own symbols, the instance and device commands from the lookup functions
 * Vulkan provides. The stages depend on that order, because the later ones call lookup pointers
 * that must already be filled. A stage that fails leaves its group null, and the test hook runs
 * only after a stage succeeds.
 */
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/LoadableModule.h"
#include "common/Logging.h"

#include <cstdio>

#include <fmt/format.h>

// These define the pointers the header declares extern. Having static storage, they start out
// null, so a command reads as missing until its stage has run.
#define VULKAN_MODULE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) PFN_##name name;
#include "core/GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT

namespace
{
	// Closed by its destructor at exit if still open.
	LoadableModule s_library;
	std::string s_firstNameForTest;
	std::string s_secondNameForTest;
	Vulkan::LoadHook s_loadHook = nullptr;

	void RunLoadHook(Vulkan::EntryPointGroup group)
	{
		if (s_loadHook)
			s_loadHook(group);
	}

// The lambdas capture nothing, since the pointer is a global, and so convert to the plain function
// pointers EntryPoint holds. The trailing comma lets the included list expand straight into array
// elements.
#define VULKAN_ENTRY_POINT(group, name, required) \
	Vulkan::EntryPoint{#name, Vulkan::EntryPointGroup::group, required, \
		[]() { return reinterpret_cast<PFN_vkVoidFunction>(name); }, \
		[](PFN_vkVoidFunction function) { name = reinterpret_cast<PFN_##name>(function); }},
#define VULKAN_MODULE_ENTRY_POINT(name, required) VULKAN_ENTRY_POINT(Module, name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) VULKAN_ENTRY_POINT(Instance, name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required) VULKAN_ENTRY_POINT(Device, name, required)
	const Vulkan::EntryPoint s_entryPoints[] = {
#include "core/GS/Renderers/Vulkan/VKEntryPoints.inl"
	};
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_ENTRY_POINT

	void ClearGroup(Vulkan::EntryPointGroup group)
	{
		for (const Vulkan::EntryPoint& entry : s_entryPoints)
		{
			if (entry.group == group)
				entry.set(nullptr);
		}
	}

	// Looks up every command of a group with lookup and stores what it finds. Missing required
	// commands are printed; when there is one, the whole group is cleared again.
	template <typename Lookup>
	bool FillGroup(Vulkan::EntryPointGroup group, const char* groupName, Lookup lookup)
	{
		// The loop goes on after a missing command, so that one run prints all the missing ones.
		bool complete = true;
		for (const Vulkan::EntryPoint& entry : s_entryPoints)
		{
			if (entry.group != group)
				continue;
			const PFN_vkVoidFunction function = lookup(entry.name);
			// Stored even when null: a missing optional command overwrites any pointer left from
			// an earlier instance or device, and callers can test it for null.
			entry.set(function);
			if (!function && entry.required)
			{
				std::fprintf(stderr, "Vulkan: Failed to load required %s function %s\n", groupName, entry.name);
				complete = false;
			}
		}
		if (!complete)
			ClearGroup(group);
		else
			RunLoadHook(group);
		return complete;
	}
} // namespace

std::span<const Vulkan::EntryPoint> Vulkan::EntryPoints()
{
	return s_entryPoints;
}

bool Vulkan::LoadVulkanLibrary(Error* error)
{
	KVEX_ASSERT_MSG(!s_library.IsLoaded(), "Vulkan module is not loaded.");

	const std::string first = s_firstNameForTest.empty() ? LoadableModule::VersionedFileName("vulkan", 1, -1) : s_firstNameForTest;
	const std::string second = s_secondNameForTest.empty() ? LoadableModule::VersionedFileName("vulkan", -1, -1) : s_secondNameForTest;
	if (!s_library.LoadFromFile(first, error) && !s_library.LoadFromFile(second, error))
		return false;

	// Every missing command is reported, not only the first.
	std::string missing;
	// The required mark is not consulted here: any module command that is missing fails the load.
	for (const EntryPoint& entry : s_entryPoints)
	{
		if (entry.group != EntryPointGroup::Module)
			continue;
		const PFN_vkVoidFunction function = reinterpret_cast<PFN_vkVoidFunction>(s_library.LookupSymbol(entry.name));
		entry.set(function);
		if (!function)
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Vulkan: Failed to load required module function {}", entry.name);
			missing += missing.empty() ? entry.name : fmt::format(", {}", entry.name);
		}
	}
	if (missing.empty())
	{
		RunLoadHook(EntryPointGroup::Module);
		return true;
	}

	Error::StoreTextMoved(error, fmt::format("The Vulkan library lacks required functions: {}", missing));
	// The pointers lead into the library's code, so they are cleared before the library is
	// unloaded.
	ClearEntryPoints();
	s_library.Unload();
	return false;
}

void Vulkan::ReleaseVulkanLibrary()
{
	ClearEntryPoints();
	s_library.Unload();
}

bool Vulkan::IsVulkanLibraryOpen()
{
	return s_library.IsLoaded();
}

bool Vulkan::LoadInstanceEntryPoints(VkInstance instance)
{
	// Without the lookup command nothing can be resolved. Clearing the group gives the same
	// all-null result as a failed fill, with no pointers left from an earlier instance.
	if (!vkGetInstanceProcAddr)
	{
		ClearGroup(EntryPointGroup::Instance);
		return false;
	}
	return FillGroup(EntryPointGroup::Instance, "instance",
		[instance](const char* name) { return vkGetInstanceProcAddr(instance, name); });
}

bool Vulkan::LoadDeviceEntryPoints(VkDevice device)
{
	if (!vkGetDeviceProcAddr)
	{
		ClearGroup(EntryPointGroup::Device);
		return false;
	}
	// Pointers obtained this way belong to this device alone. Since they are stored in globals,
	// filling them for another device replaces them.
	return FillGroup(EntryPointGroup::Device, "device",
		[device](const char* name) { return vkGetDeviceProcAddr(device, name); });
}

void Vulkan::ClearEntryPoints()
{
	for (const EntryPoint& entry : s_entryPoints)
		entry.set(nullptr);
}

void Vulkan::SetLoadHookForTest(LoadHook hook)
{
	s_loadHook = hook;
}

void Vulkan::SetLibraryNamesForTest(std::string first, std::string second)
{
	// The names are read at the next LoadVulkanLibrary; a library already open is not affected.
	s_firstNameForTest = std::move(first);
	s_secondNameForTest = std::move(second);
}
