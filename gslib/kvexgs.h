/* The C interface of the graphics library kvex-gs, for the runner that loads it.
 *
 * Order of calls: kvexgs_open first; then, per frame and from one thread, any number of
 * kvexgs_gif calls, writes into the block kvexgs_regs returns, and one kvexgs_vsync; the
 * switches at any time after open; kvexgs_close last. kvexgs_regs and kvexgs_set_overlay may be
 * called before open; every other call does nothing while the library is not open. The calls
 * may come from any thread. */
#ifndef KVEXGS_H
#define KVEXGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define KVEXGS_STATIC_ASSERT static_assert
#else
#define KVEXGS_STATIC_ASSERT _Static_assert
#endif

#define KVEXGS_API __attribute__((visibility("default")))

/* Renderer numbers of the parameter block; any other number means automatic. */
enum
{
	KVEXGS_RENDERER_AUTO = 0,
	KVEXGS_RENDERER_D3D11 = 1,
	KVEXGS_RENDERER_D3D12 = 2,
	KVEXGS_RENDERER_VULKAN = 3,
	KVEXGS_RENDERER_OPENGL = 4,
	KVEXGS_RENDERER_SOFTWARE = 5,
};

/* The parameter block of kvexgs_open: 64 bytes, little-endian, read only during the call. */
typedef struct KvexGsParams
{
	uint32_t size;          /* size of the block in bytes, at least 64 */
	uint32_t reserved;      /* not read */
	uint64_t parent_window; /* X window to place the output window in; 0 for a top-level window */
	uint32_t renderer;      /* KVEXGS_RENDERER_* */
	float upscale;          /* internal-resolution multiplier; below 1 counts as 1 */
	int32_t widescreen;     /* non-zero: 16:9 output */
	int32_t quality;        /* 1 or 2: anisotropic filtering and sharpening; other values: neither */
	int32_t vsync;          /* non-zero: present with vertical sync */
	int32_t osd;            /* non-zero: on-screen statistics and messages */
	const char* data_folder;      /* UTF-8; null or empty: "gs-data" beside the library */
	const char* resources_folder; /* UTF-8; null or empty: "resources" beside the library */
	const char* serial;           /* the game's disc serial; null or empty: no game fixes */
} KvexGsParams;

KVEXGS_STATIC_ASSERT(sizeof(KvexGsParams) == 64, "the block crosses to the runner: 64 bytes");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, parent_window) == 8, "parent window at 8");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, renderer) == 16, "renderer at 16");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, upscale) == 20, "upscale at 20");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, widescreen) == 24, "widescreen at 24");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, quality) == 28, "quality at 28");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, vsync) == 32, "vsync at 32");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, osd) == 36, "osd at 36");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, data_folder) == 40, "data folder at 40");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, resources_folder) == 48, "resources folder at 48");
KVEXGS_STATIC_ASSERT(offsetof(KvexGsParams, serial) == 56, "serial at 56");

/* 1 when the library is open (also when it already was), 0 when it could not be opened. */
KVEXGS_API int32_t kvexgs_open(const KvexGsParams* params);
KVEXGS_API void kvexgs_close(void);

/* GIF data of path 1, 2 or 3; the byte count is rounded down to a multiple of 16. */
KVEXGS_API void kvexgs_gif(uint32_t path, const void* data, uint32_t bytes);
/* The 8192-byte block of privileged GS registers; the same address for the life of the process. */
KVEXGS_API void* kvexgs_regs(void);
/* Ends the frame: its GIF data and a copy of the registers go to the GS thread. */
KVEXGS_API void kvexgs_vsync(uint32_t field);

KVEXGS_API void kvexgs_set_upscale(float multiplier);
KVEXGS_API void kvexgs_set_software_rendering(int32_t on);
KVEXGS_API void kvexgs_set_movie_playing(int32_t playing);
KVEXGS_API void kvexgs_set_osd(int32_t on);
/* A PNG of the next presented frame, written to the path. */
KVEXGS_API void kvexgs_snapshot(const char* path);
/* Overlay text line 0-3 in a colour 0xAABBGGRR; a null text clears the line. */
KVEXGS_API void kvexgs_set_overlay(uint32_t line, const char* text, uint32_t colour);

/* Guest memory blocks (EE, IOP, VU) while the library is open; null otherwise. */
extern KVEXGS_API uint8_t* EEmem;
extern KVEXGS_API uint8_t* IOPmem;
extern KVEXGS_API uint8_t* VUmem;

#undef KVEXGS_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
