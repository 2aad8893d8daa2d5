#pragma once

#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct xcb_connection_t;

// Puts frames a CPU device drew in host memory on an X11 window. On a server without DRI3 the
// software drivers send each frame as one PutImage of the whole picture, which the server takes in
// tens of milliseconds; through MIT-SHM (a shared segment the server reads in place) the same
// frame costs it under a millisecond. Where the server refuses shared memory (a remote display)
// the frame goes as PutImage in bands of rows, each a fraction of that cost.
//
// It talks to the server on an XCB connection of its own, opened from the window's display name:
// X errors then arrive as events on that connection and never reach a process-wide handler.
//
// The frame is 32-bit BGRX pixels (B, G, R, X bytes, as the window's TrueColor visual takes
// them) at Pitch() bytes a row. Used on one thread at a time.
class X11HostImagePut
{
public:
	// PutImage requests are cut into bands of at most this many bytes: the server takes a band
	// in a fraction of the time one request of the whole picture costs it.
	static constexpr uint32_t BandBytes = 256 * 1024;
	static constexpr uint32_t BytesPerPixel = 4;
	// The display rate vsync paces to when the host reports none.
	static constexpr float DefaultRefreshRate = 60.0f;

	// The choice an override variable forces: "swapchain" keeps the driver's own presentation,
	// "putimage" puts frames without shared memory, as on a remote server; anything else lets the
	// device and server decide.
	enum class Override : uint8_t
	{
		None,
		DriverPresents,
		BandsOnly,
	};
	static Override ReadOverride(const char* variable);

	// Rows of a frame in memory: top row first, or bottom row first as GL reads them back.
	enum class RowOrder : uint8_t
	{
		TopDown,
		BottomUp,
	};

	// Connects to the window's server and checks that the window takes BGRX pixels. Null, with the
	// reason logged under logPrefix, when it cannot serve the window, or when refuseDri3 is set and
	// the server offers DRI3 (the driver then shares its images with the server itself).
	static std::unique_ptr<X11HostImagePut> Connect(
		const GSWindowInfo& window, bool refuseDri3, bool sharedMemoryAllowed, std::string_view logPrefix);

	~X11HostImagePut();
	X11HostImagePut(const X11HostImagePut&) = delete;
	X11HostImagePut& operator=(const X11HostImagePut&) = delete;

	// The window's size now, each side clamped to 1..65535 as a surface's extent; false when the
	// window is gone.
	bool QueryWindowSize(uint32_t& width, uint32_t& height);

	// Frames of this size from now on (the shared segment is made for it). Sizes are clamped as
	// QueryWindowSize clamps them.
	void SetFrameSize(uint32_t width, uint32_t height);
	uint32_t Width() const { return m_width; }
	uint32_t Height() const { return m_height; }
	uint32_t Pitch() const { return m_width * BytesPerPixel; }

	// True while frames go through the shared segment, false while they go in bands.
	bool UsesSharedMemory() const { return static_cast<bool>(m_segment); }

	// With vsync, at most one frame per refresh: waits until a refresh period after the last put.
	void WaitForRefresh(float refreshRate) const;

	// Puts a frame of the current size, rows at Pitch(); the pixels may be reused on return only
	// after Settle.
	void Put(const uint8_t* pixels, RowOrder order);

	// One round trip after a put: the server has taken the picture (the shared segment may be
	// written again), and the answer tells the window's size now. False when the window is gone
	// or the connection broke.
	bool Settle(uint32_t& width, uint32_t& height);

private:
	class SharedSegment;

	X11HostImagePut(const GSWindowInfo& window, std::string_view logPrefix);
	bool Open(bool refuseDri3, bool sharedMemoryAllowed);
	void PutBands(const uint8_t* pixels, RowOrder order);

	uint32_t m_window = 0;
	std::string m_display_name;
	std::string m_log_prefix;
	xcb_connection_t* m_connection = nullptr;
	uint32_t m_gc = 0;
	uint8_t m_depth = 0;
	bool m_server_has_shm = false;

	uint32_t m_width = 0;
	uint32_t m_height = 0;
	std::unique_ptr<SharedSegment> m_segment;
	// Rows of one band turned upright, for bottom-up frames put without the segment.
	std::vector<uint8_t> m_band;
	// The tick of the last put, for vsync's pacing.
	uint64_t m_last_put_tick = 0;
};
