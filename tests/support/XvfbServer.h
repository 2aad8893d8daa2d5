#pragma once

#include <string>
#include <sys/types.h>

namespace kvex::test
{
	// A private X server for window tests. Xvfb chooses a free display number itself and
	// reports it once it accepts connections, so tests running side by side never share one.
	class XvfbServer
	{
	public:
		XvfbServer() = default;
		~XvfbServer();
		XvfbServer(const XvfbServer&) = delete;
		XvfbServer& operator=(const XvfbServer&) = delete;

		// Starts the server with one screen of the given geometry ("WxHxDepth"); false with a
		// reason in error when it does not come up.
		bool start(std::string* error = nullptr, const std::string& screen = "1280x1024x24");
		// Ends the server and waits for it.
		void stop();

		bool running() const { return m_pid > 0; }
		// ":N", for DISPLAY.
		const std::string& display() const { return m_display; }

	private:
		pid_t m_pid = -1;
		std::string m_display;
	};
} // namespace kvex::test
