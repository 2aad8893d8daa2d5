#include "LibraryExports.h"

#include "common/Error.h"

#include <string_view>

namespace
{
	template <typename T>
	bool Find(const LoadableModule& module, const char* name, T& slot, std::string* missing)
	{
		slot = reinterpret_cast<T>(module.LookupSymbol(name));
		if (!slot && missing && missing->empty())
			*missing = name;
		return slot != nullptr;
	}
} // namespace

bool LibraryExports::Load(const std::string& path, std::string* reason, std::string* missing)
{
	// A bare name would send the loader through the search path: the library meant is a file.
	const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
	Error error;
	if (!m_module.LoadFromFile(file, &error))
	{
		// The loader's own reason, without the module's "Loading <name> failed: " in front.
		std::string_view text = error.GetDescription();
		if (const size_t colon = text.find("failed: "); text.starts_with("Loading ") && colon != std::string_view::npos)
			text.remove_prefix(colon + 8);
		if (reason)
			*reason = text;
		return false;
	}
	// The library's singletons own heap memory for the life of the process; unloading it at exit
	// would leave that memory unreachable.
	m_module.KeepLoadedUntilExit();

	bool all = true;
	all &= Find(m_module, "kvexgs_open", open, missing);
	all &= Find(m_module, "kvexgs_close", close, missing);
	all &= Find(m_module, "kvexgs_gif", gif, missing);
	all &= Find(m_module, "kvexgs_regs", regs, missing);
	all &= Find(m_module, "kvexgs_vsync", vsync, missing);
	all &= Find(m_module, "kvexgs_set_upscale", setUpscale, missing);
	all &= Find(m_module, "kvexgs_set_software_rendering", setSoftwareRendering, missing);
	all &= Find(m_module, "kvexgs_set_movie_playing", setMoviePlaying, missing);
	all &= Find(m_module, "kvexgs_set_osd", setOsd, missing);
	all &= Find(m_module, "kvexgs_snapshot", snapshot, missing);
	all &= Find(m_module, "kvexgs_set_overlay", setOverlay, missing);
	// The data exports, which a complete library has too.
	for (const char* name : {"EEmem", "IOPmem", "VUmem", "NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"})
	{
		void* symbol = nullptr;
		all &= Find(m_module, name, symbol, missing);
	}
	if (!all && reason)
		*reason = "missing export";
	return all;
}
