// A stand-in for the graphics library with the same exports, which draws nothing: the runner's
// tests load it to see which library errors it reports, whether it loaded a library at all, and
// what it hands over. Loading it creates the file named by KVEX_TEST_STUB_LOADED; open writes the
// parameter block's switches into the file named by KVEX_TEST_STUB_BLOCK and fails unless
// KVEX_TEST_STUB_OPENS is set; close writes what came in while open into the file named by
// KVEX_TEST_STUB_CALLS. KVEX_STUB_OMIT_SNAPSHOT leaves one export out.

#include "gslib/kvexgs.h"

#include <cstdio>
#include <cstdlib>

namespace
{
	__attribute__((constructor)) void MarkLoaded()
	{
		if (const char* mark = std::getenv("KVEX_TEST_STUB_LOADED"))
		{
			if (std::FILE* file = std::fopen(mark, "w"))
				std::fclose(file);
		}
	}

	alignas(16) unsigned char s_regs[8192];

	// What came in while open: vertical syncs, snapshots, GIF bytes on path 3 before the first
	// vertical sync and after it.
	unsigned long s_vsyncs = 0;
	unsigned long s_snapshots = 0;
	unsigned long s_path3BeforeFirstVsync = 0;
	unsigned long s_path3Later = 0;
} // namespace

extern "C" {
KVEXGS_API uint8_t* EEmem = nullptr;
KVEXGS_API uint8_t* IOPmem = nullptr;
KVEXGS_API uint8_t* VUmem = nullptr;
KVEXGS_API uint32_t NvOptimusEnablement = 1;
KVEXGS_API uint32_t AmdPowerXpressRequestHighPerformance = 1;

KVEXGS_API int32_t kvexgs_open(const KvexGsParams* params)
{
	const char* path = std::getenv("KVEX_TEST_STUB_BLOCK");
	if (params && path)
	{
		if (std::FILE* file = std::fopen(path, "w"))
		{
			std::fprintf(file, "renderer %u upscale %g osd %d vsync %d\n", params->renderer, static_cast<double>(params->upscale),
				params->osd, params->vsync);
			std::fclose(file);
		}
	}
	return std::getenv("KVEX_TEST_STUB_OPENS") ? 1 : 0;
}
KVEXGS_API void kvexgs_close(void)
{
	if (const char* path = std::getenv("KVEX_TEST_STUB_CALLS"))
	{
		if (std::FILE* file = std::fopen(path, "w"))
		{
			std::fprintf(file, "vsync %lu snapshot %lu path3 %lu then %lu\n", s_vsyncs, s_snapshots, s_path3BeforeFirstVsync, s_path3Later);
			std::fclose(file);
		}
	}
}
KVEXGS_API void kvexgs_gif(uint32_t path, const void*, uint32_t bytes)
{
	if (path == 3)
		(s_vsyncs == 0 ? s_path3BeforeFirstVsync : s_path3Later) += bytes;
}
KVEXGS_API void* kvexgs_regs(void)
{
	return s_regs;
}
KVEXGS_API void kvexgs_vsync(uint32_t)
{
	s_vsyncs++;
}
KVEXGS_API void kvexgs_set_upscale(float) {}
KVEXGS_API void kvexgs_set_software_rendering(int32_t) {}
KVEXGS_API void kvexgs_set_movie_playing(int32_t) {}
KVEXGS_API void kvexgs_set_osd(int32_t) {}
#ifndef KVEX_STUB_OMIT_SNAPSHOT
KVEXGS_API void kvexgs_snapshot(const char*)
{
	s_snapshots++;
}
#endif
KVEXGS_API void kvexgs_set_overlay(uint32_t, const char*, uint32_t) {}
}
