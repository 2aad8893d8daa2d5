/*
 * Puts a plain window on an X server and reads its pixels back, so that tests can compare what is
 * shown with what they expect. The create call opens the connection and window that the drawing
 * and reading methods use, so it must succeed before them. Changes end in a round trip to the
 * server, and reads fetch a fresh image each time. WindowPattern stands apart and makes matching
 * upload and expected pictures.
 */
#include "X11TestWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace kvex::test
{
	X11TestWindow::~X11TestWindow()
	{
		destroy();
	}

	bool X11TestWindow::create(const std::string& displayName, uint32_t width, uint32_t height, std::string* error,
		uint32_t background)
	{
		// Lets create be called again on the same object without leaking the earlier window and
		// connection.
		destroy();
		m_display = XOpenDisplay(displayName.c_str());
		if (!m_display)
		{
			if (error)
				*error = "cannot open X display " + displayName;
			return false;
		}
		// A 24-bit TrueColor screen (the tests' Xvfb) takes the colour as its pixel value.
		m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, background);
		XMapWindow(m_display, m_window);
		// Xlib buffers requests; after this round trip the window exists on the server, so another
		// connection can use its id.
		XSync(m_display, False);
		return true;
	}

	void X11TestWindow::destroy()
	{
		if (!m_display)
			return;
		if (m_window)
			XDestroyWindow(m_display, m_window);
		XCloseDisplay(m_display);
		// Clearing both members makes a repeated call, such as the destructor's after an explicit
		// destroy, do nothing.
		m_display = nullptr;
		m_window = 0;
	}

	void X11TestWindow::fill(uint32_t rgb)
	{
		XSetWindowBackground(m_display, m_window, rgb);
		// Setting the background does not repaint what is already shown; the clear does.
		XClearWindow(m_display, m_window);
		XSync(m_display, False);
	}

	void X11TestWindow::resize(uint32_t width, uint32_t height)
	{
		XResizeWindow(m_display, m_window, width, height);
		// Without a window manager the server applies the request itself; the round trip waits for it.
		XSync(m_display, False);
	}

	std::vector<uint32_t> X11TestWindow::pixels(uint32_t width, uint32_t height) const
	{
		std::vector<uint32_t> out;
		XImage* image = XGetImage(m_display, m_window, 0, 0, width, height, AllPlanes, ZPixmap);
		if (!image)
			return out;
		out.reserve(static_cast<size_t>(width) * height);
		for (uint32_t y = 0; y < height; y++)
		{
			// The mask drops whatever lies above the 24 colour bits, so values compare equal to
			// 0xRRGGBB.
			for (uint32_t x = 0; x < width; x++)
				out.push_back(static_cast<uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) & 0xFFFFFFu);
		}
		XDestroyImage(image);
		return out;
	}

	size_t X11TestWindow::differingPixels(uint32_t width, uint32_t height, const std::vector<uint32_t>& expected) const
	{
		const std::vector<uint32_t> shown = pixels(width, height);
		// A refused read gives an empty list and ends here, as does an expected list of the wrong
		// length.
		if (shown.size() != expected.size())
			return expected.size();
		size_t differing = 0;
		for (size_t i = 0; i < shown.size(); i++)
			differing += shown[i] != expected[i];
		return differing;
	}

	void WindowPattern(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint32_t>& texels,
		std::vector<uint32_t>& shown)
	{
		texels.resize(static_cast<size_t>(width) * height);
		shown.resize(texels.size());
		for (uint32_t y = 0; y < height; y++)
		{
			for (uint32_t x = 0; x < width; x++)
			{
				// For x = 1, y = 2 and seed = 10, r is 11, g is 16 and b is 7 + 26 + 50 = 83, so
				// the texel is 0xFF53100B and the shown pixel 0x0B1053.
				const uint32_t r = (x + seed) & 0xFF;
				const uint32_t g = (y * 3 + seed) & 0xFF;
				const uint32_t b = (x * 7 + y * 13 + seed * 5) & 0xFF;
				texels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (b << 16) | (g << 8) | r;
				shown[static_cast<size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
			}
		}
	}

	uint32_t X11TestWindow::pixel(int32_t x, int32_t y) const
	{
		XImage* image = XGetImage(m_display, m_window, x, y, 1, 1, AllPlanes, ZPixmap);
		// Zero therefore stands for a refused read as well as for black.
		if (!image)
			return 0;
		const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
		XDestroyImage(image);
		return value;
	}
	uint32_t X11TestWindow::waitForPixel(int32_t x, int32_t y, uint32_t value, int32_t timeoutMs) const
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		// Reads once before looking at the clock, so even a zero timeout returns a real reading.
		uint32_t read = pixel(x, y);
		while (read != value && std::chrono::steady_clock::now() < deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			read = pixel(x, y);
		}
		return read;
	}
} // namespace kvex::test
