#include "gslib/RenderWindow.h"

#include "common/Threading.h"
#include "core/Config/HostSettings.h"
#include "gslib/FocusPause.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{
	constexpr auto ReadyTimeout = std::chrono::milliseconds(10000);

	// Xlib's default error handler ends the process. The runner's window id is outside input, so
	// the library's own connections turn errors into failed calls instead; errors of anyone
	// else's connections go on to the handler that was there before.
	thread_local bool t_trapping = false;
	thread_local bool t_failed = false;
	XErrorHandler s_previousHandler = nullptr;
	std::once_flag s_handlerInstalled;

	int TrappingErrorHandler(Display* display, XErrorEvent* event)
	{
		if (t_trapping)
		{
			t_failed = true;
			return 0;
		}
		return s_previousHandler ? s_previousHandler(display, event) : 0;
	}

	// While one lives, X errors of this thread's requests are recorded, not fatal. Errors of
	// requests without a reply arrive later: Failed() and the end of the trap make a round trip
	// for them unless the last request was itself a round trip.
	class ErrorTrap
	{
	public:
		explicit ErrorTrap(Display* display, bool roundTripAtEnd = true)
			: m_display(display)
			, m_roundTripAtEnd(roundTripAtEnd)
		{
			std::call_once(s_handlerInstalled, [] { s_previousHandler = XSetErrorHandler(&TrappingErrorHandler); });
			t_trapping = true;
			t_failed = false;
		}
		~ErrorTrap()
		{
			if (m_roundTripAtEnd)
				XSync(m_display, False);
			t_trapping = false;
		}
		ErrorTrap(const ErrorTrap&) = delete;
		ErrorTrap& operator=(const ErrorTrap&) = delete;

		bool Failed()
		{
			XSync(m_display, False);
			return t_failed;
		}
		// After a request with a reply, whose error has arrived with it.
		bool FailedAlready() const { return t_failed; }

	private:
		Display* m_display;
		bool m_roundTripAtEnd;
	};

	struct WindowState
	{
		std::mutex mutex;
		std::condition_variable readyChanged;
		bool ready = false;
		std::string displayName;
		// Why the thread made no window.
		std::string failure;
		std::condition_variable messagesChanged;
		std::uint32_t clientMessages = 0;
	};

	WindowState s_state;
	std::atomic<std::uint64_t> s_window{0};
	std::atomic<std::uint64_t> s_parent{0};
	// Never destroyed: a runner that ends without closing must not meet a joinable thread's
	// destructor at exit.
	std::thread* s_thread = nullptr;
	// The private messages: an event counter the window thread watches beside its X connection
	// wakes it for the requests below. Close needs no X connection of its own to end the thread,
	// so it always can, and it always joins.
	int s_wakeEvent = -1;
	std::atomic<bool> s_closing{false};
	std::mutex s_requestMutex;
	std::optional<bool> s_fullscreenRequest;
	// As the window's _NET_WM_STATE says, kept by the window thread.
	std::atomic<bool> s_fullscreen{false};

	void Wake()
	{
		const std::uint64_t one = 1;
		while (::write(s_wakeEvent, &one, sizeof(one)) < 0 && errno == EINTR)
		{
		}
	}

	// The atoms of the window-manager hints (EWMH) the window uses.
	struct HintAtoms
	{
		Atom state;
		Atom fullscreen;
		Atom supported;
		Atom supportingCheck;

		explicit HintAtoms(Display* display)
			: state(XInternAtom(display, "_NET_WM_STATE", False))
			, fullscreen(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False))
			, supported(XInternAtom(display, "_NET_SUPPORTED", False))
			, supportingCheck(XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False))
		{
		}
	};

	// The atoms of a property of type ATOM; empty when it is missing or of another kind.
	std::vector<Atom> AtomList(Display* display, Window window, Atom property)
	{
		Atom type = None;
		int format = 0;
		unsigned long count = 0, after = 0;
		unsigned char* data = nullptr;
		std::vector<Atom> atoms;
		ErrorTrap trap(display, false);
		if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
				Success &&
			type == XA_ATOM && format == 32 && data)
		{
			const long* values = reinterpret_cast<const long*>(data);
			atoms.assign(values, values + count);
		}
		if (data)
			XFree(data);
		return atoms;
	}

	// The window named by a _NET_SUPPORTING_WM_CHECK property, or None.
	Window CheckWindow(Display* display, Window window, Atom property)
	{
		Atom type = None;
		int format = 0;
		unsigned long count = 0, after = 0;
		unsigned char* data = nullptr;
		Window named = None;
		ErrorTrap trap(display, false);
		if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
				Success &&
			!trap.FailedAlready() && type == XA_WINDOW && format == 32 && count == 1 && data)
			named = static_cast<Window>(*reinterpret_cast<const long*>(data));
		if (data)
			XFree(data);
		return named;
	}

	// A running window manager announces itself with a check window that names itself, and lists
	// full screen among the hints it honours. A stale announcement of one that is gone fails the
	// check, since its window went with it.
	bool WindowManagerDoesFullscreen(Display* display, const HintAtoms& atoms)
	{
		const Window root = DefaultRootWindow(display);
		const Window check = CheckWindow(display, root, atoms.supportingCheck);
		if (check == None || CheckWindow(display, check, atoms.supportingCheck) != check)
			return false;
		const std::vector<Atom> supported = AtomList(display, root, atoms.supported);
		return std::find(supported.begin(), supported.end(), atoms.fullscreen) != supported.end();
	}

	// Full screen, the cursor, double clicks and the focus of the top-level window, on the window
	// thread.
	class TopLevelBehaviour
	{
	public:
		TopLevelBehaviour(Display* display, Window window)
			: m_display(display)
			, m_window(window)
			, m_atoms(display)
		{
		}
		~TopLevelBehaviour()
		{
			if (m_blankCursor != None)
				XFreeCursor(m_display, m_blankCursor);
		}
		TopLevelBehaviour(const TopLevelBehaviour&) = delete;
		TopLevelBehaviour& operator=(const TopLevelBehaviour&) = delete;

		// Before the window is mapped: a window manager reads the state at the map; without one
		// the window takes the screen's size itself.
		void StartFullscreen()
		{
			if (!WindowManagerDoesFullscreen(m_display, m_atoms))
				CoverScreen();
			WriteState(true);
		}

		// Asks for full screen or leaves it; the state follows when the property changes.
		void Request(bool on)
		{
			if (on == m_fullscreen)
				return;
			if (WindowManagerDoesFullscreen(m_display, m_atoms))
			{
				XEvent event = {};
				event.xclient.type = ClientMessage;
				event.xclient.window = m_window;
				event.xclient.message_type = m_atoms.state;
				event.xclient.format = 32;
				event.xclient.data.l[0] = on ? StateAdd : StateRemove;
				event.xclient.data.l[1] = static_cast<long>(m_atoms.fullscreen);
				event.xclient.data.l[3] = SourceApplication;
				ErrorTrap trap(m_display);
				XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
				return;
			}
			if (on)
				CoverScreen();
			else
				RestoreWindowed();
			WriteState(on);
		}

		// One event of the window besides its structure and client messages.
		void Handle(const XEvent& event)
		{
			switch (event.type)
			{
				case PropertyNotify:
					if (event.xproperty.atom == m_atoms.state)
						ReadState();
					break;
				case ButtonPress: Click(event.xbutton); break;
				case EnterNotify: UpdateCursor(); break;
				case FocusIn:
				case FocusOut:
					// Focus moving between the window and its own parts, or a grab's start and
					// end, is no change of the application in front.
					if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer ||
						event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab)
						break;
					FocusPause::FocusChanged(event.type == FocusIn);
					break;
				default: break;
			}
		}

		// The state as the window's property says (after creation, for a start in full screen).
		void ReadState()
		{
			const std::vector<Atom> state = AtomList(m_display, m_window, m_atoms.state);
			m_fullscreen = std::find(state.begin(), state.end(), m_atoms.fullscreen) != state.end();
			s_fullscreen.store(m_fullscreen);
			UpdateCursor();
		}

	private:
		static constexpr long StateRemove = 0;
		static constexpr long StateAdd = 1;
		static constexpr long SourceApplication = 1;

		struct Geometry
		{
			int x, y;
			unsigned width, height;
		};

		void WriteState(bool on)
		{
			ErrorTrap trap(m_display);
			if (on)
			{
				const long value = static_cast<long>(m_atoms.fullscreen);
				XChangeProperty(m_display, m_window, m_atoms.state, XA_ATOM, 32, PropModeReplace,
					reinterpret_cast<const unsigned char*>(&value), 1);
			}
			else
			{
				XDeleteProperty(m_display, m_window, m_atoms.state);
			}
		}

		void CoverScreen()
		{
			Window root;
			Geometry windowed = {};
			unsigned border, depth;
			{
				ErrorTrap trap(m_display, false);
				if (!XGetGeometry(m_display, m_window, &root, &windowed.x, &windowed.y, &windowed.width, &windowed.height,
						&border, &depth))
					return;
			}
			m_windowed = windowed;
			const int screen = DefaultScreen(m_display);
			ErrorTrap trap(m_display);
			XMoveResizeWindow(m_display, m_window, 0, 0, static_cast<unsigned>(DisplayWidth(m_display, screen)),
				static_cast<unsigned>(DisplayHeight(m_display, screen)));
		}

		void RestoreWindowed()
		{
			const Geometry windowed = m_windowed.value_or(Geometry{0, 0, RenderWindow::TopLevelWidth, RenderWindow::TopLevelHeight});
			m_windowed.reset();
			ErrorTrap trap(m_display);
			XMoveResizeWindow(m_display, m_window, windowed.x, windowed.y, windowed.width, windowed.height);
		}

		void Click(const XButtonEvent& button)
		{
			if (button.button != Button1)
				return;
			const bool second = m_lastClick && button.time - m_lastClick->time <= RenderWindow::DoubleClickMilliseconds &&
								std::abs(button.x - m_lastClick->x) <= RenderWindow::DoubleClickDistance &&
								std::abs(button.y - m_lastClick->y) <= RenderWindow::DoubleClickDistance;
			if (!second)
			{
				m_lastClick = Press{button.time, button.x, button.y};
				return;
			}
			// A third click starts a new pair.
			m_lastClick.reset();
			if (Host::ReadBaseBool("UI", "DoubleClickTogglesFullscreen", true))
				Request(!m_fullscreen);
		}

		void UpdateCursor()
		{
			const bool hide = m_fullscreen && Host::ReadBaseBool("UI", "HideMouseCursor", false);
			if (hide == m_cursorHidden)
				return;
			ErrorTrap trap(m_display);
			if (hide)
			{
				if (m_blankCursor == None)
				{
					// A cursor whose one pixel is masked out draws nothing.
					const char bits = 0;
					const Pixmap empty = XCreateBitmapFromData(m_display, m_window, &bits, 1, 1);
					XColor black = {};
					m_blankCursor = XCreatePixmapCursor(m_display, empty, empty, &black, &black, 0, 0);
					XFreePixmap(m_display, empty);
				}
				XDefineCursor(m_display, m_window, m_blankCursor);
			}
			else
			{
				XUndefineCursor(m_display, m_window);
			}
			m_cursorHidden = hide;
		}

		struct Press
		{
			Time time;
			int x, y;
		};

		Display* m_display;
		Window m_window;
		HintAtoms m_atoms;
		bool m_fullscreen = false;
		bool m_cursorHidden = false;
		Cursor m_blankCursor = None;
		std::optional<Geometry> m_windowed;
		std::optional<Press> m_lastClick;
	};

	void SignalReady(const std::string& displayName, std::string failure = {})
	{
		{
			std::lock_guard lock(s_state.mutex);
			s_state.displayName = displayName;
			s_state.failure = std::move(failure);
			s_state.ready = true;
		}
		s_state.readyChanged.notify_all();
	}

	void CountClientMessage()
	{
		{
			std::lock_guard lock(s_state.mutex);
			s_state.clientMessages++;
		}
		s_state.messagesChanged.notify_all();
	}

	Window CreateTopLevel(Display* display)
	{
		XSetWindowAttributes attributes = {};
		attributes.background_pixmap = None; // the device draws every pixel
		attributes.event_mask = StructureNotifyMask | PropertyChangeMask | ButtonPressMask | EnterWindowMask | FocusChangeMask;
		const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, RenderWindow::TopLevelWidth,
			RenderWindow::TopLevelHeight, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);

		XClassHint classHint;
		classHint.res_name = const_cast<char*>(RenderWindow::ClassName);
		classHint.res_class = const_cast<char*>(RenderWindow::ClassName);
		XSetClassHint(display, window, &classHint);
		XStoreName(display, window, RenderWindow::Title);
		const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
		XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
			reinterpret_cast<const unsigned char*>(RenderWindow::Title), static_cast<int>(std::strlen(RenderWindow::Title)));

		// With the protocol announced, a window manager asks instead of killing the connection;
		// the request is then ignored, so the user cannot close the game's output.
		Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
		XSetWMProtocols(display, window, &deleteWindow, 1);
		return window;
	}

	Window CreateChild(Display* display, Window parent)
	{
		XWindowAttributes parentAttributes;
		if (!XGetWindowAttributes(display, parent, &parentAttributes))
			return 0;
		XSetWindowAttributes attributes = {};
		attributes.background_pixmap = None;
		// No input selected: pointer and key events go on to the runner's window. Only the
		// window's own destruction (with the runner's window) is of interest.
		attributes.event_mask = StructureNotifyMask;
		return XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(std::max(parentAttributes.width, 1)),
			static_cast<unsigned>(std::max(parentAttributes.height, 1)), 0, CopyFromParent, InputOutput, CopyFromParent,
			CWBackPixmap | CWEventMask, &attributes);
	}

	// Waits until the X connection has input or a private message came; false when the thread
	// must end (the close message, or a connection that cannot be watched).
	bool AwaitEvents(Display* display, int wakeEvent)
	{
		pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeEvent, POLLIN, 0}};
		for (;;)
		{
			const int ready = poll(watched, 2, -1);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready < 0)
				return false;
			if (watched[1].revents & POLLIN)
			{
				std::uint64_t count;
				while (::read(wakeEvent, &count, sizeof(count)) < 0 && errno == EINTR)
				{
				}
			}
			return !s_closing.load();
		}
	}

	std::optional<bool> TakeFullscreenRequest()
	{
		std::lock_guard lock(s_requestMutex);
		return std::exchange(s_fullscreenRequest, std::nullopt);
	}

	void WindowThreadMain(std::uint64_t parent, int wakeEvent, bool startFullscreen)
	{
		Threading::NameCurrentThread("GS window");
		Display* display = XOpenDisplay(nullptr);
		if (!display)
		{
			const char* name = std::getenv("DISPLAY");
			SignalReady({}, name && *name ? fmt::format("cannot connect to the X display \"{}\"", name)
										  : std::string("no X display: DISPLAY is not set (run under an X server, or with xvfb-run -a)"));
			return;
		}

		Window window = 0;
		std::optional<TopLevelBehaviour> topLevel;
		{
			ErrorTrap trap(display);
			window = parent ? CreateChild(display, static_cast<Window>(parent)) : CreateTopLevel(display);
			if (window && !parent)
			{
				topLevel.emplace(display, window);
				if (startFullscreen)
					topLevel->StartFullscreen();
			}
			if (window)
				XMapWindow(display, window);
			if (trap.Failed())
				window = 0;
		}
		if (!window)
			topLevel.reset();
		else if (topLevel)
			topLevel->ReadState();
		// The round trip makes the window and its properties visible to every other connection
		// before anyone is told it exists.
		XSync(display, False);
		s_window.store(window);
		SignalReady(DisplayString(display), window ? std::string() : fmt::format("the X display \"{}\" refused the window", DisplayString(display)));
		if (!window)
		{
			XCloseDisplay(display);
			return;
		}

		bool destroyed = false;
		bool closing = false;
		while (!destroyed && !closing)
		{
			if (const std::optional<bool> fullscreen = TakeFullscreenRequest(); fullscreen && topLevel)
			{
				topLevel->Request(*fullscreen);
				XFlush(display);
			}
			if (XPending(display) == 0)
			{
				closing = !AwaitEvents(display, wakeEvent);
				continue;
			}
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == DestroyNotify && event.xdestroywindow.window == window)
			{
				// The runner destroyed its window and ours with it: nothing is left to serve.
				destroyed = true;
				continue;
			}
			// Client messages, the window manager's close request included, are counted and
			// ignored: only the library closes the window.
			if (event.type == ClientMessage)
				CountClientMessage();
			else if (topLevel)
				topLevel->Handle(event);
		}

		if (!destroyed)
		{
			topLevel.reset();
			ErrorTrap trap(display);
			XDestroyWindow(display, window);
		}
		topLevel.reset();
		s_fullscreen.store(false);
		XCloseDisplay(display);
	}
} // namespace

bool RenderWindow::Open(std::uint64_t parent, std::string* failure, bool startFullscreen)
{
	if (s_thread)
		Close();
	{
		std::lock_guard lock(s_state.mutex);
		s_state.ready = false;
		s_state.displayName.clear();
		s_state.clientMessages = 0;
	}
	s_window.store(0);
	s_parent.store(parent);
	s_closing.store(false);
	s_fullscreen.store(false);
	TakeFullscreenRequest();

	s_wakeEvent = eventfd(0, EFD_CLOEXEC);
	if (s_wakeEvent < 0)
	{
		if (failure)
			*failure = "no close event for the window";
		return false;
	}
	try
	{
		const int wakeEvent = s_wakeEvent;
		s_thread = new std::thread(
			[parent, wakeEvent, startFullscreen] { WindowThreadMain(parent, wakeEvent, startFullscreen); });
	}
	catch (const std::system_error&)
	{
		if (failure)
			*failure = "no thread for the window";
		::close(s_wakeEvent);
		s_wakeEvent = -1;
		return false;
	}

	std::unique_lock lock(s_state.mutex);
	s_state.readyChanged.wait_for(lock, ReadyTimeout, [] { return s_state.ready; });
	if (s_window.load() != 0)
		return true;
	if (failure)
		*failure = s_state.ready ? s_state.failure : "no window within 10 seconds";
	return false;
}

void RenderWindow::Close()
{
	if (!s_thread)
		return;
	s_window.store(0);
	// The thread ends on the message, or by itself when it made no window or its window was
	// destroyed with its parent; either way it is joined.
	s_closing.store(true);
	Wake();
	s_thread->join();
	delete s_thread;
	s_thread = nullptr;
	::close(s_wakeEvent);
	s_wakeEvent = -1;
}

void RenderWindow::SetFullscreen(bool on)
{
	if (s_window.load() == 0 || s_parent.load() != 0)
		return;
	{
		std::lock_guard lock(s_requestMutex);
		s_fullscreenRequest = on;
	}
	Wake();
}

bool RenderWindow::IsFullscreen()
{
	return s_fullscreen.load();
}

std::uint64_t RenderWindow::Window()
{
	return s_window.load();
}

std::uint64_t RenderWindow::Parent()
{
	return s_parent.load();
}

std::string RenderWindow::DisplayName()
{
	std::lock_guard lock(s_state.mutex);
	return s_state.displayName;
}

RenderWindow::Connection::~Connection()
{
	Close();
}

bool RenderWindow::Connection::Open(const std::string& displayName)
{
	Close();
	m_display = XOpenDisplay(displayName.c_str());
	return m_display != nullptr;
}

void RenderWindow::Connection::Close()
{
	if (m_display)
		XCloseDisplay(m_display);
	m_display = nullptr;
	std::fill(std::begin(m_followed), std::end(m_followed), Followed{});
	m_nextSlot = 0;
}

RenderWindow::Connection::Followed& RenderWindow::Connection::Follow(std::uint64_t window)
{
	for (Followed& followed : m_followed)
	{
		if (followed.window == window)
			return followed;
	}
	// A window not followed yet takes the slot used longest ago: the worker asks for two at most.
	Followed& slot = m_followed[m_nextSlot];
	m_nextSlot = (m_nextSlot + 1) % MaxFollowed;
	if (slot.window)
	{
		ErrorTrap trap(m_display);
		XSelectInput(m_display, static_cast<::Window>(slot.window), NoEventMask);
	}
	slot = Followed{};
	slot.window = window;
	return slot;
}

void RenderWindow::Connection::TakeEvent(std::uint64_t skipped)
{
	XEvent event;
	XNextEvent(m_display, &event);
	for (Followed& followed : m_followed)
	{
		if (!followed.window || followed.window == skipped)
			continue;
		if (event.type == ConfigureNotify && event.xconfigure.window == static_cast<::Window>(followed.window))
			followed.size = Size{event.xconfigure.width, event.xconfigure.height};
		else if (event.type == DestroyNotify && event.xdestroywindow.window == static_cast<::Window>(followed.window))
			followed.size.reset();
	}
}

std::optional<RenderWindow::Size> RenderWindow::Connection::WindowSize(std::uint64_t window)
{
	if (!m_display || !window)
		return std::nullopt;
	Followed& followed = Follow(window);
	// XPending reads what the server has sent without waiting for more.
	while (XPending(m_display) > 0)
		TakeEvent();
	if (!followed.stale)
		return followed.size;

	// Events are asked for before the size is, so no change can fall between the two. The reply
	// brings any error of both requests with it.
	ErrorTrap trap(m_display, false);
	XSelectInput(m_display, static_cast<::Window>(window), StructureNotifyMask);
	::Window root;
	int x, y;
	unsigned width = 0, height = 0, border, depth;
	const bool known = XGetGeometry(m_display, static_cast<::Window>(window), &root, &x, &y, &width, &height, &border, &depth) &&
					   !trap.FailedAlready();
	// Events that came in before the reply are older than it: for this window the reply wins.
	for (int queued = XEventsQueued(m_display, QueuedAlready); queued > 0; queued--)
		TakeEvent(window);
	followed.stale = false;
	followed.size = known ? std::optional<Size>(Size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}) : std::nullopt;
	return followed.size;
}

void RenderWindow::Connection::MoveResize(std::uint64_t window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
	if (!m_display || !window || width <= 0 || height <= 0)
		return;
	{
		ErrorTrap trap(m_display);
		XMoveResizeWindow(m_display, static_cast<::Window>(window), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
	}
	Follow(window).stale = true;
}

std::uint32_t RenderWindow::ClientMessagesHandled()
{
	std::lock_guard lock(s_state.mutex);
	return s_state.clientMessages;
}

bool RenderWindow::WaitForClientMessages(std::uint32_t count, std::uint32_t timeoutMs)
{
	std::unique_lock lock(s_state.mutex);
	return s_state.messagesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [count] { return s_state.clientMessages >= count; });
}
