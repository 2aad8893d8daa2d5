/*
 * Binds shared libraries at run time through the system's dynamic loader. Both load functions
 * replace the handle the object holds, and LookupSymbol searches that handle. LoadedLibraryPaths
 * and KeepLoadedSince act on the whole process instead: take the list of paths, let other code
 * load its libraries, then pass that list back to pin the newcomers.
 */
#include "common/LoadableModule.h"

#include "common/Error.h"
#include "common/Path.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>

#include <algorithm>

LoadableModule::~LoadableModule()
{
	Unload();
}

bool LoadableModule::LoadFromFile(std::string_view name, Error* error)
{
	// Runs before the attempt, so a failed load leaves the object empty rather than holding the
	// old library.
	Unload();
	const std::string fileName(name);
	// RTLD_LOCAL keeps the library's symbols from resolving anyone else's.
	m_handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!m_handle)
	{
		const char* reason = dlerror();
		Error::StoreTextMoved(error, fmt::format("Loading {} failed: {}", name, reason ? reason : "unknown error"));
		return false;
	}
	return true;
}

bool LoadableModule::LoadFromAbsolutePath(std::string_view path, Error* error)
{
	if (!Path::IsRootedPath(path) || path.front() != '/')
	{
		// A rejected path empties the object too, just as a failed dlopen does.
		Unload();
		Error::StoreTextMoved(error, fmt::format("Loading {} failed: not an absolute path", path));
		return false;
	}
	return LoadFromFile(path, error);
}

void LoadableModule::Unload()
{
	if (!m_handle)
		return;
	if (!m_keep_loaded)
		dlclose(m_handle);
	m_handle = nullptr;
	// The mark belongs to the library just dropped; the next one loaded starts without it.
	m_keep_loaded = false;
}

void* LoadableModule::LookupSymbol(const char* name) const
{
	return m_handle ? dlsym(m_handle, name) : nullptr;
}

std::string LoadableModule::VersionedFileName(std::string_view base, int major, int minor)
{
	// A negative major wins over any minor: ("foo", -1, 2) gives "libfoo.so".
	if (major < 0)
		return fmt::format("lib{}.so", base);
	if (minor < 0)
		return fmt::format("lib{}.so.{}", base, major);
	return fmt::format("lib{}.so.{}.{}", base, major, minor);
}

std::vector<std::string> LoadableModule::LoadedLibraryPaths()
{
	std::vector<std::string> paths;
	dl_iterate_phdr(
		[](dl_phdr_info* info, size_t, void* data) {
			// The program itself and the vDSO have no path.
			if (info->dlpi_name && info->dlpi_name[0] != '\0')
				static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
			// Any other value would end the walk early.
			return 0;
		},
		&paths);
	return paths;
}

void LoadableModule::KeepLoadedSince(const std::vector<std::string>& before)
{
	for (const std::string& path : LoadedLibraryPaths())
	{
		if (std::find(before.begin(), before.end(), path) != before.end())
			continue;
		// RTLD_NOLOAD only marks the mapped library: it is never unloaded from now on. The handle
		// is dropped again; the mark stays.
		if (void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
			dlclose(handle);
	}
}
