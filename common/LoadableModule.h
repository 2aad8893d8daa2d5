#pragma once

#include <string>
#include <string_view>
#include <vector>

class Error;

// One shared library bound at run time rather than at link time, so that the library stays
// optional. Owns its handle: destroying the object unloads the library.
class LoadableModule
{
public:
	LoadableModule() = default;
	~LoadableModule();
	LoadableModule(const LoadableModule&) = delete;
	LoadableModule& operator=(const LoadableModule&) = delete;

	// Loads a library the code itself names: a bare soname is searched for by the system's
	// rules, a path is taken as it is. A library already held is unloaded first. On failure
	// stores "Loading <name> failed: " and the loader's reason.
	bool LoadFromFile(std::string_view name, Error* error = nullptr);
	// For names that come from settings or other outside input: only an absolute path is
	// loaded, so such a name can never pick up a library through the search path or the
	// current folder.
	bool LoadFromAbsolutePath(std::string_view path, Error* error = nullptr);
	void Unload();
	bool IsLoaded() const { return m_handle != nullptr; }
	// The library held now stays mapped until the process ends: Unload and the destructor only
	// drop the handle. For libraries whose statics own heap memory for the process's lifetime;
	// unmapping them would strand that memory.
	void KeepLoadedUntilExit() { m_keep_loaded = true; }

	// The exported symbol, or null; cast it to the type the caller expects.
	void* LookupSymbol(const char* name) const;

	// The soname of a library version: "lib<base>.so.<major>.<minor>", "lib<base>.so.<major>"
	// for a negative minor, "lib<base>.so" for a negative major.
	static std::string VersionedFileName(std::string_view base, int major, int minor);

	// The paths of the shared libraries mapped in the process now.
	static std::vector<std::string> LoadedLibraryPaths();
	// Every library mapped now that before lacks stays mapped until the process ends. For the
	// drivers a graphics API loads when it starts and unloads when it ends: the next start finds
	// them mapped and relocated instead of loading them again.
	static void KeepLoadedSince(const std::vector<std::string>& before);

private:
	void* m_handle = nullptr;
	bool m_keep_loaded = false;
};
