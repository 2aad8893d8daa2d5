#pragma once

#include "gslib/kvexgs.h"

#include "common/LoadableModule.h"

#include <string>

// The graphics library loaded at run time with every one of its exports looked up, as a runner
// uses it. Once loaded, the library stays mapped until the process ends.
class LibraryExports
{
public:
	// Loads the library (a path; a bare name is taken from the current folder) and looks up every
	// export. On failure answers false with the line's reason in *reason and, when an export is
	// missing, its name in *missing.
	bool Load(const std::string& path, std::string* reason, std::string* missing);

	decltype(&kvexgs_open) open = nullptr;
	decltype(&kvexgs_close) close = nullptr;
	decltype(&kvexgs_gif) gif = nullptr;
	decltype(&kvexgs_regs) regs = nullptr;
	decltype(&kvexgs_vsync) vsync = nullptr;
	decltype(&kvexgs_set_upscale) setUpscale = nullptr;
	decltype(&kvexgs_set_software_rendering) setSoftwareRendering = nullptr;
	decltype(&kvexgs_set_movie_playing) setMoviePlaying = nullptr;
	decltype(&kvexgs_set_osd) setOsd = nullptr;
	decltype(&kvexgs_snapshot) snapshot = nullptr;
	decltype(&kvexgs_set_overlay) setOverlay = nullptr;

private:
	LoadableModule m_module;
};
