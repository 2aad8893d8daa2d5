/*
 * Presents frames from CPU memory in an X11 window, over an XCB connection of its own. Connect
 * accepts only a window whose pixels can be copied without conversion. SetFrameSize must come
 * before Put, which takes its dimensions from the members; it also makes the shared memory segment
 * when the server supports one. Put then either fills that segment and has the server read it, or
 * sends the pixels through the connection in bands. Settle follows a Put to wait for the server
 * and collect errors, and WaitForRefresh paces frames by the time of the last Put.
 */
#include "core/GS/Renderers/Common/X11HostImagePut.h"

#include "common/Logging.h"
#include "common/Timer.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr uint32_t kRedMask = 0xFF0000;
	constexpr uint32_t kGreenMask = 0x00FF00;
	constexpr uint32_t kBlueMask = 0x0000FF;
	constexpr uint8_t kBgrxDepth = 24;
	constexpr uint8_t kBgrxBitsPerPixel = 32;
	constexpr std::string_view kDri3 = "DRI3";
	// Room left in a request for its header when bands are sized to the server's limit.
	constexpr uint32_t kRequestHeaderBytes = 64;
	// X sizes are 16-bit.
	constexpr uint32_t kMaxXSize = 0xFFFF;
	// X resource ids are 32-bit.
	constexpr uint64_t kMaxXWindowId = 0xFFFFFFFF;

	template <typename Reply>
	struct ReplyDeleter
	{
		// XCB allocates replies with malloc and leaves freeing them to the caller.
		void operator()(Reply* reply) const { std::free(reply); }
	};
	template <typename Reply>
	using ReplyPtr = std::unique_ptr<Reply, ReplyDeleter<Reply>>;

	// The visual's depth and whether its pixels are 32-bit BGRX in the server's byte order.
	bool VisualFits(const xcb_setup_t* setup, xcb_visualid_t visual, uint8_t& depth)
	{
		// The masks below describe a pixel as a number; only with the least significant byte first
		// does blue in the low bits mean B, G, R, X in memory.
		if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
			return false;
		// Visuals are listed per depth and depths per screen, so all three levels are walked. The
		// first entry with the wanted id settles the answer.
		for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen))
		{
			for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d))
			{
				for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
				{
					if (v.data->visual_id != visual)
						continue;
					if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR || v.data->red_mask != kRedMask ||
						v.data->green_mask != kGreenMask || v.data->blue_mask != kBlueMask || d.data->depth != kBgrxDepth)
						return false;
					depth = d.data->depth;
					for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
					{
						// Depth 24 does not fix the storage size, which the pixmap format gives.
						// With 32 bits per pixel and a 32-bit scanline pad, rows of four-byte
						// pixels need no padding.
						if (f.data->depth == depth)
							return f.data->bits_per_pixel == kBgrxBitsPerPixel && f.data->scanline_pad == kBgrxBitsPerPixel;
					}
					return false;
				}
			}
		}
		return false;
	}

	uint32_t ClampXSize(uint32_t size)
	{
		// A minimised or empty size of 0 becomes 1, as X has no zero-sized windows, and 70000
		// becomes 65535.
		return std::clamp(size, 1u, kMaxXSize);
	}

	// Copies rows of pitch bytes, turning them upright when they come bottom row first.
	void CopyRows(uint8_t* destination, const uint8_t* source, uint32_t pitch, uint32_t rows,
		X11HostImagePut::RowOrder order)
	{
		if (order == X11HostImagePut::RowOrder::TopDown)
		{
			std::memcpy(destination, source, static_cast<size_t>(pitch) * rows);
			return;
		}
		// With 3 rows, destination row 0 takes source row 2, row 1 stays and row 2 takes source
		// row 0. The buffers must not overlap.
		for (uint32_t row = 0; row < rows; row++)
			std::memcpy(destination + static_cast<size_t>(row) * pitch, source + static_cast<size_t>(rows - 1 - row) * pitch, pitch);
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// The shared segment: made, attached by the server and marked for removal at once, so that it
// goes away with the process whatever happens; detached and unmapped with the object.

class X11HostImagePut::SharedSegment
{
public:
	// A segment of size bytes the server has attached; null when it cannot be made or the server
	// refuses it (a remote display).
	static std::unique_ptr<SharedSegment> Create(xcb_connection_t* connection, size_t size)
	{
		const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
		if (id < 0)
			return nullptr;
		void* address = shmat(id, nullptr, 0);
		// shmat reports failure as the address -1, not as null.
		if (address == reinterpret_cast<void*>(-1))
		{
			shmctl(id, IPC_RMID, nullptr);
			return nullptr;
		}
		const xcb_shm_seg_t segment = xcb_generate_id(connection);
		// The server only reads from it.
		xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 1));
		// The checked attach has waited for the server's answer, so both sides are attached by
		// now. Marking the segment earlier could make the attach fail on some systems; once
		// marked, it lives until the last side detaches.
		shmctl(id, IPC_RMID, nullptr);
		if (error)
		{
			std::free(error);
			shmdt(address);
			return nullptr;
		}
		// The constructor is private, so std::make_unique cannot be used here.
		return std::unique_ptr<SharedSegment>(new SharedSegment(connection, segment, static_cast<uint8_t*>(address)));
	}

	~SharedSegment()
	{
		// The server handles requests in order, so a put queued earlier still reads its own
		// mapping before this detach. The flush sends the request out of XCB's buffer; unmapping
		// on this side does not disturb the server's mapping.
		xcb_shm_detach(m_connection, m_segment);
		xcb_flush(m_connection);
		shmdt(m_address);
	}
	SharedSegment(const SharedSegment&) = delete;
	SharedSegment& operator=(const SharedSegment&) = delete;

	uint8_t* Address() const { return m_address; }
	xcb_shm_seg_t Id() const { return m_segment; }

private:
	SharedSegment(xcb_connection_t* connection, xcb_shm_seg_t segment, uint8_t* address)
		: m_connection(connection)
		, m_segment(segment)
		, m_address(address)
	{
	}

	// Borrowed: the segment must be destroyed before this connection is closed.
	xcb_connection_t* m_connection;
	xcb_shm_seg_t m_segment;
	uint8_t* m_address;
};

// ------------------------------------------------------------------------------------------------
// Connection.

X11HostImagePut::Override X11HostImagePut::ReadOverride(const char* variable)
{
	const char* const value = std::getenv(variable);
	// An unset variable and an unknown word both end as None.
	const std::string_view choice = value ? value : "";
	if (choice == "swapchain")
		return Override::DriverPresents;
	if (choice == "putimage")
		return Override::BandsOnly;
	return Override::None;
}

// The cast to 32 bits loses nothing because Connect has already refused larger ids. No connection
// is made until Open.
X11HostImagePut::X11HostImagePut(const GSWindowInfo& window, std::string_view logPrefix)
	: m_window(static_cast<uint32_t>(window.windowId))
	, m_display_name(window.displayName)
	, m_log_prefix(logPrefix)
{
}

std::unique_ptr<X11HostImagePut> X11HostImagePut::Connect(
	const GSWindowInfo& window, bool refuseDri3, bool sharedMemoryAllowed, std::string_view logPrefix)
{
	if (window.kind != GSWindowInfo::Kind::X11 || window.windowId == 0 || window.windowId > kMaxXWindowId)
		return nullptr;
	std::unique_ptr<X11HostImagePut> put(new X11HostImagePut(window, logPrefix));
	// A half-opened object is simply dropped; the destructor releases whatever Open had reached.
	if (!put->Open(refuseDri3, sharedMemoryAllowed))
		return nullptr;
	return put;
}

bool X11HostImagePut::Open(bool refuseDri3, bool sharedMemoryAllowed)
{
	const char* const prefix = m_log_prefix.c_str();
	// xcb_connect returns an object even on failure, which has to be tested with
	// xcb_connection_has_error and still be disconnected. A null name makes XCB use the DISPLAY
	// variable.
	m_connection = xcb_connect(m_display_name.empty() ? nullptr : m_display_name.c_str(), nullptr);
	if (xcb_connection_has_error(m_connection))
	{
		Logging::VerbosePrintf("%s: Cannot connect to X display '%s' to present from the host", prefix, m_display_name.c_str());
		return false;
	}

	// With DRI3 the driver shares its images with the server itself: its own presentation is better.
	if (refuseDri3)
	{
		ReplyPtr<xcb_query_extension_reply_t> dri3(xcb_query_extension_reply(m_connection,
			xcb_query_extension(m_connection, static_cast<uint16_t>(kDri3.size()), kDri3.data()), nullptr));
		if (dri3 && dri3->present)
		{
			Logging::VerbosePrintf("%s: The X server offers DRI3: the driver presents", prefix);
			return false;
		}
	}

	ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
		xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr));
	// Also stores the visual's depth in m_depth, which each put request must state.
	if (!attributes || !VisualFits(xcb_get_setup(m_connection), attributes->visual, m_depth))
	{
		Logging::VerbosePrintf("%s: Window 0x%x is gone or its pixels are not 32-bit BGRX: the driver presents", prefix, m_window);
		return false;
	}

	if (sharedMemoryAllowed)
	{
		ReplyPtr<xcb_shm_query_version_reply_t> shm(
			xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
		m_server_has_shm = static_cast<bool>(shm);
	}

	m_gc = xcb_generate_id(m_connection);
	const uint32_t noExposures = 0;
	xcb_create_gc(m_connection, m_gc, m_window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
	return true;
}

X11HostImagePut::~X11HostImagePut()
{
	// The segment's destructor sends requests, so it has to run before the disconnect; left to
	// member destruction, it would run after it.
	m_segment.reset();
	if (m_connection)
	{
		if (m_gc && !xcb_connection_has_error(m_connection))
			xcb_free_gc(m_connection, m_gc);
		xcb_disconnect(m_connection);
	}
}

bool X11HostImagePut::QueryWindowSize(uint32_t& width, uint32_t& height)
{
	ReplyPtr<xcb_get_geometry_reply_t> geometry(
		xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr));
	// No reply means the window is gone or the connection broke; the caller's width and height
	// stay untouched.
	if (!geometry)
		return false;
	width = ClampXSize(geometry->width);
	height = ClampXSize(geometry->height);
	return true;
}

void X11HostImagePut::SetFrameSize(uint32_t width, uint32_t height)
{
	width = ClampXSize(width);
	height = ClampXSize(height);
	// Nothing to do when the size is unchanged and the segment exists or cannot be had.
	if (width == m_width && height == m_height && (m_segment || !m_server_has_shm))
		return;
	// The old segment goes before the new one is made, so two frames' worth of shared memory are
	// never held here at once.
	m_segment.reset();
	m_width = width;
	m_height = height;
	if (!m_server_has_shm)
		return;
	m_segment = SharedSegment::Create(m_connection, static_cast<size_t>(Pitch()) * m_height);
	if (!m_segment)
	{
		// A server that cannot reach this process's memory refuses every segment: bands from now on.
		Logging::InfoPrintf("%s: The X server cannot attach shared memory; presenting with PutImage in bands", m_log_prefix.c_str());
		m_server_has_shm = false;
	}
}

// ------------------------------------------------------------------------------------------------
// Frames.

void X11HostImagePut::WaitForRefresh(float refreshRate) const
{
	// Zero stands for no frame put yet, so the first one is not delayed.
	if (m_last_put_tick == 0)
		return;
	const float rate = refreshRate > 0.0f ? refreshRate : DefaultRefreshRate;
	// The deadline counts from the last put, not from now, so time spent producing the frame is
	// part of the interval: at 50 Hz it lies 20 ms after that put.
	Threading::SleepUntilTick(m_last_put_tick + Stopwatch::SecondsToTicks(1.0 / static_cast<double>(rate)));
}

void X11HostImagePut::Put(const uint8_t* pixels, RowOrder order)
{
	// SetFrameSize has clamped both sizes to 65535, so the narrowing keeps their values.
	const uint16_t width = static_cast<uint16_t>(m_width);
	const uint16_t height = static_cast<uint16_t>(m_height);
	if (m_segment)
	{
		// The server reads this memory when it handles the request, not when Put returns. The
		// previous frame must have been settled first, or its rows could be overwritten while
		// being read.
		CopyRows(m_segment->Address(), pixels, Pitch(), m_height, order);
		xcb_shm_put_image(m_connection, m_window, m_gc, width, height, 0, 0, width, height, 0, 0, m_depth,
			XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment->Id(), 0);
	}
	else
	{
		PutBands(pixels, order);
	}
	m_last_put_tick = Stopwatch::NowTicks();
}

void X11HostImagePut::PutBands(const uint8_t* pixels, RowOrder order)
{
	const uint32_t pitch = Pitch();
	// XCB gives the limit in units of four bytes.
	const uint32_t requestLimit = xcb_get_maximum_request_length(m_connection) * 4;
	const uint32_t bandBytes = std::min(BandBytes, requestLimit > kRequestHeaderBytes ? requestLimit - kRequestHeaderBytes : 0u);
	// At least one row per request, so the loop advances even when the limit leaves no room. With
	// a pitch of 7680 and 262076 bytes available, a band has 34 rows.
	const uint32_t bandRows = std::max(bandBytes / pitch, 1u);
	if (order == RowOrder::BottomUp)
		m_band.resize(static_cast<size_t>(bandRows) * pitch);
	for (uint32_t row = 0; row < m_height; row += bandRows)
	{
		const uint32_t rows = std::min(bandRows, m_height - row);
		const uint8_t* band = pixels + static_cast<size_t>(row) * pitch;
		// For 10 bottom-up rows in bands of 4, the bands start at memory rows 6, 2 and 0, the last
		// holding only 2 rows. Top-down bands are sent straight from the caller's pixels.
		if (order == RowOrder::BottomUp)
		{
			// The window's rows row..row+rows-1 are the last rows of memory, counted from the end.
			CopyRows(m_band.data(), pixels + static_cast<size_t>(m_height - row - rows) * pitch, pitch, rows, order);
			band = m_band.data();
		}
		xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, static_cast<uint16_t>(m_width),
			static_cast<uint16_t>(rows), 0, static_cast<int16_t>(row), 0, m_depth, rows * pitch, band);
		// The call has copied or written out the band when it returns: the scratch rows serve the next.
	}
}

bool X11HostImagePut::Settle(uint32_t& width, uint32_t& height)
{
	// Waiting for this reply sends everything still buffered, and since requests are handled in
	// order, its arrival means the server is done with the earlier puts and the segment can be
	// written again. Errors those puts raised have been received by then, so the loop below finds
	// and frees them without blocking.
	const bool exists = QueryWindowSize(width, height);
	// Errors of the puts (a window destroyed meanwhile) arrive as events; nothing else is asked for.
	while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
		std::free(event);
	// False tells the caller that the window no longer answers or that the connection broke,
	// possibly while the events were being read.
	return exists && !xcb_connection_has_error(m_connection);
}
