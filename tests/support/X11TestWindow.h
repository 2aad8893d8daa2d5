#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace kvex::test
{
	// A mapped top-level window on an X server (a test's Xvfb), on a connection of its own.
	class X11TestWindow
	{
	public:
		X11TestWindow() = default;
		~X11TestWindow();
		X11TestWindow(const X11TestWindow&) = delete;
		X11TestWindow& operator=(const X11TestWindow&) = delete;

		// False with a reason when the display cannot be opened. The background is 0xRRGGBB.
		bool create(const std::string& displayName, uint32_t width, uint32_t height, std::string* error = nullptr,
			uint32_t background = 0);
		void destroy();

		uint64_t id() const { return m_window; }
		// Paints the window's background in a colour (0xRRGGBB on the test's 24-bit screens) and waits
		// until the server has done it; child windows without a background of their own show it
		// until something draws over them.
		void fill(uint32_t rgb);
		// Resizes the window and waits until the server has done it.
		void resize(uint32_t width, uint32_t height);
		// The pixel at (x, y) as 0xRRGGBB, read back from the server.
		uint32_t pixel(int32_t x, int32_t y) const;
		// Every pixel of a width x height rectangle from the window's top-left corner, row by row, as
		// 0xRRGGBB, in one read; empty when the server refuses it.
		std::vector<uint32_t> pixels(uint32_t width, uint32_t height) const;
		// Another client's drawing reaches the server on that client's connection, in no order with
		// this one's requests: reads the pixel until it has the value or the deadline passed, and
		// returns the last value read.
		uint32_t waitForPixel(int32_t x, int32_t y, uint32_t value, int32_t timeoutMs = 5000) const;
		// How many pixels of the width x height rectangle differ from expected (0xRRGGBB, row by
		// row); all of them when it cannot be read.
		size_t differingPixels(uint32_t width, uint32_t height, const std::vector<uint32_t>& expected) const;

	private:
		_XDisplay* m_display = nullptr;
		unsigned long m_window = 0;
	};

	// A picture of width x height whose every pixel differs from its neighbours in some channel:
	// texels as 0xAABBGGRR (an RGBA8 upload, row by row), and shown as a window shows them
	// (0xRRGGBB).
	void WindowPattern(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint32_t>& texels,
		std::vector<uint32_t>& shown);
} // namespace kvex::test
