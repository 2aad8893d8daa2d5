#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct _XDisplay;

// The library's output window, created and served by a thread of its own with its own X
// connection (a connection is never shared between threads). Without a parent it is a top-level
// window of 960x720 with the class "KvexGsWindow" and the title "OLVIX GS", which the user
// cannot close; with the runner's window as parent it is a child at (0, 0) covering the parent
// that selects no input, so the parent keeps keyboard and mouse. Only Close ends it, through a
// private message that needs no X connection, and Close always waits for the thread.
namespace RenderWindow
{
	inline constexpr std::uint32_t TopLevelWidth = 960;
	inline constexpr std::uint32_t TopLevelHeight = 720;
	inline constexpr const char* ClassName = "KvexGsWindow";
	inline constexpr const char* Title = "OLVIX GS";

	// Starts the window thread and waits up to 10 s for its window. True when a window exists;
	// false when the thread cannot start, there is no X display, or the window cannot be made,
	// with the reason in *failure when given. A top-level window starts full screen when asked.
	bool Open(std::uint64_t parent, std::string* failure = nullptr, bool startFullscreen = false);
	// Ends the window thread with the private message and joins it; clears the handle.
	void Close();

	// 0 while there is no window.
	std::uint64_t Window();
	// The parent given to Open; 0 for a top-level window.
	std::uint64_t Parent();
	// The display the window lives on, for other threads' connections.
	std::string DisplayName();

	struct Size
	{
		std::int32_t width;
		std::int32_t height;
		bool operator==(const Size&) const = default;
	};

	// A connection of the calling thread's own, for window sizes: the GS worker reads the sizes
	// and resizes the child through one. Sizes are asked of the server once per window and then
	// followed through its structure events, so that reading them every frame costs no round
	// trip (a round trip a frame was a tenth of a replayed frame's time).
	class Connection
	{
	public:
		Connection() = default;
		~Connection();
		Connection(const Connection&) = delete;
		Connection& operator=(const Connection&) = delete;

		bool Open(const std::string& displayName);
		void Close();
		bool IsOpen() const { return m_display != nullptr; }

		// The window's size (X windows have no frame of their own: outer equals client), or
		// nothing when the window does not exist.
		std::optional<Size> WindowSize(std::uint64_t window);
		// Sent without waiting for the server; the window's next size is asked of the server.
		void MoveResize(std::uint64_t window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

	private:
		// A window whose size the connection follows.
		struct Followed
		{
			std::uint64_t window = 0;
			std::optional<Size> size;
			// Its size must be asked again (never asked yet, or resized through this connection).
			bool stale = true;
		};
		// The output window and its parent.
		static constexpr std::size_t MaxFollowed = 2;

		Followed& Follow(std::uint64_t window);
		// Takes the next queued event and applies it to the windows followed, except to
		// `skipped` (whose size a newer reply gives).
		void TakeEvent(std::uint64_t skipped = 0);

		_XDisplay* m_display = nullptr;
		Followed m_followed[MaxFollowed];
		std::size_t m_nextSlot = 0;
	};

	// Full screen, for a top-level window only (a child covers its parent, which the runner
	// sizes). A window manager that announces full screen (EWMH) is asked for it; without one
	// the window covers the screen itself and goes back to where it was afterwards. Any thread
	// may ask; the window thread carries it out.
	void SetFullscreen(bool on);
	// Whether the window is full screen now, as its _NET_WM_STATE says.
	bool IsFullscreen();

	// What the top-level window does on its own, each read from the interface settings when it
	// happens: "UI"/"DoubleClickTogglesFullscreen" (on by default) lets a double click of the
	// first button toggle full screen; "UI"/"HideMouseCursor" hides the pointer over the window
	// while it is full screen; "UI"/"PauseOnFocusLoss" pauses a running machine when the window
	// loses the input focus and resumes it when the focus comes back (FocusPause).
	inline constexpr std::uint32_t DoubleClickMilliseconds = 500;
	inline constexpr int DoubleClickDistance = 4;

	// Tests: the client messages the window thread has handled since Open, and a wait for a
	// count of them.
	std::uint32_t ClientMessagesHandled();
	bool WaitForClientMessages(std::uint32_t count, std::uint32_t timeoutMs);
} // namespace RenderWindow
