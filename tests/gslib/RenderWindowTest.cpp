// The output window under Xvfb, seen from a connection of the test's own.

#include "LibraryFixture.h"
#include "PostedCpuWork.h"
#include "X11TestWindow.h"

#include "common/Image.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/Host.h"
#include "core/VMManager/VMManager.h"
#include "gslib/LibraryFront.h"
#include "gslib/RenderWindow.h"

#include <X11/Xatom.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

using namespace kvex::test;
using Call = GsFrontCall::Kind;

namespace
{
	struct DisplayCloser
	{
		void operator()(Display* display) const { XCloseDisplay(display); }
	};
	using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

	DisplayPtr Connect(const std::string& name)
	{
		return DisplayPtr(XOpenDisplay(name.c_str()));
	}

	std::string ClassOf(Display* display, Window window)
	{
		XClassHint hint = {};
		if (!XGetClassHint(display, window, &hint))
			return {};
		std::string text = std::string(hint.res_name) + "/" + hint.res_class;
		XFree(hint.res_name);
		XFree(hint.res_class);
		return text;
	}

	std::string TitleOf(Display* display, Window window)
	{
		char* name = nullptr;
		if (!XFetchName(display, window, &name) || !name)
			return {};
		std::string text = name;
		XFree(name);
		return text;
	}

	Window ParentOf(Display* display, Window window)
	{
		Window root = 0, parent = 0;
		Window* children = nullptr;
		unsigned count = 0;
		XQueryTree(display, window, &root, &parent, &children, &count);
		if (children)
			XFree(children);
		return parent;
	}
} // namespace

TEST_F(LibraryTest, TheTopLevelWindowCannotBeClosedByTheUser)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);

	XWindowAttributes attributes;
	ASSERT_TRUE(XGetWindowAttributes(display.get(), window, &attributes));
	EXPECT_EQ(attributes.width, 960);
	EXPECT_EQ(attributes.height, 720);
	EXPECT_EQ(attributes.map_state, IsViewable);
	EXPECT_EQ(ParentOf(display.get(), window), DefaultRootWindow(display.get()));
	EXPECT_EQ(ClassOf(display.get(), window), "KvexGsWindow/KvexGsWindow");
	EXPECT_EQ(TitleOf(display.get(), window), "OLVIX GS");

	Atom* protocols = nullptr;
	int count = 0;
	ASSERT_TRUE(XGetWMProtocols(display.get(), window, &protocols, &count));
	const Atom deleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(count > 0 ? protocols[0] : 0, deleteWindow);
	XFree(protocols);

	// The window manager's close request, as a window manager sends it.
	XEvent event = {};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = static_cast<long>(deleteWindow);
	event.xclient.data.l[1] = CurrentTime;
	XSendEvent(display.get(), window, False, NoEventMask, &event);
	XFlush(display.get());
	ASSERT_TRUE(RenderWindow::WaitForClientMessages(1, 10000));
	EXPECT_TRUE(XGetWindowAttributes(display.get(), window, &attributes)) << "the window is still there";
	EXPECT_EQ(RenderWindow::Window(), window);

	// Only close ends it.
	kvexgs_close();
	XSync(display.get(), False);
	Window root;
	Window parent;
	Window* children = nullptr;
	unsigned childCount = 0;
	XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &childCount);
	for (unsigned i = 0; i < childCount; i++)
		EXPECT_NE(children[i], window) << "close destroys the window";
	if (children)
		XFree(children);
}

TEST_F(LibraryTest, CloseEndsTheWindowThreadWhenTheServerTakesNoNewClient)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);

	// The server's access control on and no local client allowed: the connections that exist go
	// on, but nothing can open another one now.
	int hostCount = 0;
	Bool enabled = False;
	XHostAddress* hosts = XListHosts(display.get(), &hostCount, &enabled);
	if (hostCount > 0)
		XRemoveHosts(display.get(), hosts, hostCount);
	if (hosts)
		XFree(hosts);
	XHostAddress localHost = {FamilyLocalHost, 0, nullptr};
	XRemoveHost(display.get(), &localHost);
	XEnableAccessControl(display.get());
	XSync(display.get(), False);
	{
		FdCapture quiet(2);
		DisplayPtr refused = Connect(xvfb.display());
		quiet.finish();
		ASSERT_FALSE(refused) << "the server still takes new clients";
	}

	kvexgs_close();
	EXPECT_EQ(RenderWindow::Window(), 0u);

	// The window thread has ended: its window is gone from the server.
	XSync(display.get(), False);
	Window root;
	Window parent;
	Window* children = nullptr;
	unsigned childCount = 0;
	XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &childCount);
	for (unsigned i = 0; i < childCount; i++)
		EXPECT_NE(children[i], window) << "close left the window thread running";
	if (children)
		XFree(children);
	XDisableAccessControl(display.get());
	XSync(display.get(), False);
}

TEST_F(LibraryTest, AChildCoversItsParentAndFollowsItsSize)
{
	KVEX_LIBRARY_TEST({});
	X11TestWindow parentWindow;
	ASSERT_TRUE(parentWindow.create(xvfb.display(), 1024, 600));
	KvexGsParams params = Block();
	params.parent_window = parentWindow.id();
	ASSERT_EQ(Open(params), 1);

	const Window child = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	XWindowAttributes attributes;
	ASSERT_TRUE(XGetWindowAttributes(display.get(), child, &attributes));
	EXPECT_EQ(ParentOf(display.get(), child), parentWindow.id());
	EXPECT_EQ(attributes.x, 0);
	EXPECT_EQ(attributes.y, 0);
	EXPECT_EQ(attributes.width, 1024);
	EXPECT_EQ(attributes.height, 600);
	const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
					   ButtonMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
	EXPECT_EQ(attributes.all_event_masks & input, 0) << "no client selects input on the child: the parent gets it all";
	EXPECT_EQ(attributes.do_not_propagate_mask, 0);

	GSWindowInfo info;
	ASSERT_TRUE(Host::DescribeGsWindow(info));
	EXPECT_EQ(info.kind, GSWindowInfo::Kind::X11);
	EXPECT_EQ(info.displayName, xvfb.display());
	EXPECT_EQ(info.windowId, child);
	EXPECT_EQ(info.surfaceWidth, 1024u);
	EXPECT_EQ(info.surfaceHeight, 600u);

	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	ASSERT_EQ(gs.Count(Call::WindowResized), 1u);
	EXPECT_EQ(gs.Calls(Call::WindowResized)[0].width, 1024);

	// The parent grows: the next vsync resizes the child and tells the GS once.
	parentWindow.resize(1280, 720);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 2));
	XSync(display.get(), False);
	ASSERT_TRUE(XGetWindowAttributes(display.get(), child, &attributes));
	EXPECT_EQ(attributes.width, 1280);
	EXPECT_EQ(attributes.height, 720);
	const std::vector<GsFrontCall> resized = gs.Calls(Call::WindowResized);
	ASSERT_EQ(resized.size(), 2u);
	EXPECT_EQ(resized[1].width, 1280);
	EXPECT_EQ(resized[1].height, 720);
	EXPECT_EQ(resized[1].scale, 1.0);

	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 3));
	EXPECT_EQ(gs.Count(Call::WindowResized), 2u) << "an unchanged size makes no call";

	// The runner destroys its window (and the child with it) before it closes the library: frames
	// go on without sizes, and close still ends the window thread.
	parentWindow.destroy();
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 4));
	EXPECT_EQ(gs.Count(Call::WindowResized), 2u);
	kvexgs_close();
	EXPECT_EQ(RenderWindow::Window(), 0u);
}

TEST_F(LibraryTest, ATopLevelWindowResizedByAnotherClientIsSeenAtTheNextVsync)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, 1));
	ASSERT_EQ(gs.Count(Call::WindowResized), 1u);

	// The size is followed through the server's events, not asked for each frame: a resize made
	// elsewhere (a window manager, the user) still reaches the GS once, at the next vsync.
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	const Window window = static_cast<Window>(RenderWindow::Window());
	std::size_t vsyncs = 1;
	for (const auto& [width, height] : {std::pair{800, 500}, std::pair{320, 240}})
	{
		XResizeWindow(display.get(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
		XSync(display.get(), False);
		const std::size_t before = gs.Count(Call::WindowResized);
		kvexgs_vsync(0);
		ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, ++vsyncs));
		const std::vector<GsFrontCall> resized = gs.Calls(Call::WindowResized);
		ASSERT_EQ(resized.size(), before + 1);
		EXPECT_EQ(resized.back().width, width);
		EXPECT_EQ(resized.back().height, height);
	}
	kvexgs_vsync(0);
	ASSERT_TRUE(gs.WaitFor(Call::VerticalSync, ++vsyncs));
	EXPECT_EQ(gs.Count(Call::WindowResized), 3u) << "an unchanged size makes no call";
	kvexgs_close();
}

TEST_F(LibraryTest, AParentThatIsNoWindowFailsOpenQuietly)
{
	KVEX_LIBRARY_TEST({});
	KvexGsParams params = Block();
	params.parent_window = 0x7fffff01; // no window of this server
	EXPECT_EQ(Open(params), 0);
	EXPECT_EQ(gs.Count(Call::Open), 0u);
	EXPECT_EQ(Open(Block()), 1) << "the process lives on and opens later";
}

// ------------------------------------------------------------------------------------------------
// Full screen, the cursor, double clicks and the focus of the top-level window. There is no window
// manager on the test's server: the window covers the screen itself, unless the test plays one.

namespace
{
	constexpr auto EventLimit = std::chrono::seconds(10);

	// The next event of that type for the window on the test's connection, waiting a bounded time.
	bool NextEvent(Display* display, int type, Window window, XEvent* out)
	{
		const auto deadline = std::chrono::steady_clock::now() + EventLimit;
		for (;;)
		{
			while (XPending(display) > 0)
			{
				XNextEvent(display, out);
				if (out->type == type && out->xany.window == window)
					return true;
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return false;
			pollfd watched = {ConnectionNumber(display), POLLIN, 0};
			poll(&watched, 1, static_cast<int>(left.count()));
		}
	}

	// The window thread handles its events in the order the server sends them: once a client
	// message sent now is counted, everything the server sent the window before it was handled.
	void Barrier(Display* display, Window window)
	{
		const std::uint32_t handled = RenderWindow::ClientMessagesHandled();
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "KVEX_TEST_BARRIER", False);
		event.xclient.format = 32;
		XSendEvent(display, window, False, NoEventMask, &event);
		XFlush(display);
		ASSERT_TRUE(RenderWindow::WaitForClientMessages(handled + 1, 10000));
	}

	bool StateSaysFullscreen(Display* display, Window window)
	{
		Atom type = None;
		int format = 0;
		unsigned long count = 0, after = 0;
		unsigned char* data = nullptr;
		bool fullscreen = false;
		if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type,
				&format, &count, &after, &data) == Success &&
			data)
		{
			const long* atoms = reinterpret_cast<const long*>(data);
			const Atom wanted = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
			fullscreen = std::find(atoms, atoms + count, static_cast<long>(wanted)) != atoms + count;
		}
		if (data)
			XFree(data);
		return fullscreen;
	}

	struct Geometry
	{
		int x, y, width, height;
		bool operator==(const Geometry&) const = default;
	};

	Geometry GeometryOf(Display* display, Window window)
	{
		XWindowAttributes attributes = {};
		XGetWindowAttributes(display, window, &attributes);
		return {attributes.x, attributes.y, attributes.width, attributes.height};
	}

	Geometry ScreenOf(Display* display)
	{
		const int screen = DefaultScreen(display);
		return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
	}

	// Waits for the window thread to see its state change: the property event on the test's
	// connection, then a barrier.
	void AwaitStateChange(Display* display, Window window)
	{
		XEvent event;
		do
		{
			ASSERT_TRUE(NextEvent(display, PropertyNotify, window, &event));
		} while (event.xproperty.atom != XInternAtom(display, "_NET_WM_STATE", False));
		Barrier(display, window);
	}

	// Under the settings lock: the window thread reads these switches while the library is open.
	void SetUiSwitch(const char* key, bool on)
	{
		const auto lock = Host::LockSettings();
		LibraryFront::SettingsStore().SetBoolValue("UI", key, on);
	}
} // namespace

TEST_F(LibraryTest, StartFullscreenCoversTheScreenAndLeavingItGivesTheWindowBack)
{
	KVEX_LIBRARY_TEST({});
	SetUiSwitch("StartFullscreen", true);
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	XSelectInput(display.get(), window, PropertyChangeMask);
	XSync(display.get(), False);

	EXPECT_EQ(GeometryOf(display.get(), window), ScreenOf(display.get()));
	EXPECT_TRUE(StateSaysFullscreen(display.get(), window));
	EXPECT_TRUE(Host::IsFullscreen());

	Host::SetFullscreen(false);
	AwaitStateChange(display.get(), window);
	EXPECT_FALSE(Host::IsFullscreen());
	EXPECT_FALSE(StateSaysFullscreen(display.get(), window));
	EXPECT_EQ(GeometryOf(display.get(), window), (Geometry{0, 0, 960, 720}));

	// The full-screen toggle the front end offers goes through the same host calls.
	Host::SetFullscreen(!Host::IsFullscreen());
	AwaitStateChange(display.get(), window);
	EXPECT_TRUE(Host::IsFullscreen());
	EXPECT_EQ(GeometryOf(display.get(), window), ScreenOf(display.get()));
}

TEST_F(LibraryTest, WithoutStartFullscreenTheWindowOpensWindowed)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	EXPECT_EQ(GeometryOf(display.get(), window), (Geometry{0, 0, 960, 720}));
	EXPECT_FALSE(StateSaysFullscreen(display.get(), window));
	EXPECT_FALSE(Host::IsFullscreen());
}

TEST_F(LibraryTest, ADoubleClickTogglesFullscreenWhenAllowed)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	XSelectInput(display.get(), window, PropertyChangeMask);

	// Presses as the server reports them, with their own times: no clock is read.
	Time now = 100000;
	auto press = [&](unsigned button, Time at, int x, int y) {
		XEvent event = {};
		event.xbutton.type = ButtonPress;
		event.xbutton.window = window;
		event.xbutton.root = DefaultRootWindow(display.get());
		event.xbutton.time = at;
		event.xbutton.x = x;
		event.xbutton.y = y;
		event.xbutton.button = button;
		event.xbutton.same_screen = True;
		XSendEvent(display.get(), window, False, ButtonPressMask, &event);
	};
	struct Case
	{
		const char* what;
		unsigned button;
		Time gap;
		int dx;
		bool allowed;
		bool toggles;
	};
	const Case cases[] = {
		{"two quick clicks", Button1, 200, 0, true, true},
		{"and back", Button1, 499, 3, true, true},
		{"too slow", Button1, 501, 0, true, false},
		{"too far apart", Button1, 100, 5, true, false},
		{"the other button", Button3, 100, 0, true, false},
		{"switched off", Button1, 100, 0, false, false},
	};
	bool fullscreen = false;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		SetUiSwitch("DoubleClickTogglesFullscreen", c.allowed);
		// Far from the last pair in time, so that no press pairs with an earlier case's.
		now += 10000;
		press(c.button, now, 100, 100);
		press(c.button, now + c.gap, 100 + c.dx, 100);
		XFlush(display.get());
		if (c.toggles)
		{
			AwaitStateChange(display.get(), window);
			fullscreen = !fullscreen;
		}
		else
		{
			Barrier(display.get(), window);
		}
		EXPECT_EQ(Host::IsFullscreen(), fullscreen);
		EXPECT_EQ(GeometryOf(display.get(), window) == ScreenOf(display.get()), fullscreen);
	}

	// A third quick click starts a new pair instead of toggling back.
	SetUiSwitch("DoubleClickTogglesFullscreen", true);
	now += 10000;
	press(Button1, now, 10, 10);
	press(Button1, now + 100, 10, 10);
	AwaitStateChange(display.get(), window);
	press(Button1, now + 200, 10, 10);
	XFlush(display.get());
	Barrier(display.get(), window);
	EXPECT_TRUE(Host::IsFullscreen());
}

TEST_F(LibraryTest, TheCursorIsHiddenOnlyInFullscreenWhenAskedFor)
{
	KVEX_LIBRARY_TEST({});
	SetUiSwitch("StartFullscreen", true);
	SetUiSwitch("HideMouseCursor", true);
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	int eventBase = 0, errorBase = 0;
	if (!XFixesQueryExtension(display.get(), &eventBase, &errorBase))
		GTEST_SKIP() << "the X server lacks XFIXES (xvfb)";
	XSelectInput(display.get(), window, PropertyChangeMask);

	// The cursor the server shows with the pointer over the window, as a PNG to look at: whether
	// any of its pixels is drawn.
	auto cursorShows = [&](const char* name) {
		XWarpPointer(display.get(), None, window, 0, 0, 0, 0, 200, 200);
		XSync(display.get(), False);
		XFixesCursorImage* cursor = XFixesGetCursorImage(display.get());
		if (!cursor)
			return true;
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(cursor->width) * cursor->height);
		bool drawn = false;
		for (std::size_t i = 0; i < pixels.size(); i++)
		{
			// ARGB in a long; the image wants RGBA bytes.
			const std::uint32_t argb = static_cast<std::uint32_t>(cursor->pixels[i]);
			pixels[i] = (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
			drawn = drawn || (argb >> 24) != 0;
		}
		const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kvex-gslib";
		std::filesystem::create_directories(folder);
		EXPECT_TRUE(RGBA8Image(cursor->width, cursor->height, std::move(pixels)).WriteFile((folder / name).c_str(), 90));
		XFree(cursor);
		return drawn;
	};
	EXPECT_FALSE(cursorShows("cursor-fullscreen-hidden.png"));

	// Leaving full screen shows it again.
	Host::SetFullscreen(false);
	AwaitStateChange(display.get(), window);
	EXPECT_TRUE(cursorShows("cursor-windowed.png"));

	// In full screen without the switch it stays.
	SetUiSwitch("HideMouseCursor", false);
	Host::SetFullscreen(true);
	AwaitStateChange(display.get(), window);
	EXPECT_TRUE(cursorShows("cursor-fullscreen-shown.png"));
}

TEST_F(LibraryTest, LosingTheFocusPausesARunningMachineAndGettingItBackResumesIt)
{
	KVEX_LIBRARY_TEST({});
	kvex::test::PostedCpuWork cpu;
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	X11TestWindow other;
	ASSERT_TRUE(other.create(xvfb.display(), 200, 200));
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	VMManager::RunStateForTest().state = VMState::Running;

	// Each focus change posts its work to the CPU thread, which the test plays.
	auto focus = [&](Window to) {
		const std::size_t before = cpu.Count();
		XSetInputFocus(display.get(), to, RevertToParent, CurrentTime);
		XSync(display.get(), False);
		Barrier(display.get(), window);
		const bool posted = cpu.Count() > before;
		cpu.RunAll();
		return posted;
	};

	// Switched off: the machine runs on.
	SetUiSwitch("PauseOnFocusLoss", false);
	focus(window);
	const std::uint32_t pauses = VMManager::PauseRequests().count;
	EXPECT_FALSE(focus(static_cast<Window>(other.id())));
	EXPECT_EQ(VMManager::PauseRequests().count, pauses);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running);

	SetUiSwitch("PauseOnFocusLoss", true);
	focus(window);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running) << "the focus coming back resumes only its own pause";
	EXPECT_TRUE(focus(static_cast<Window>(other.id())));
	EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
	EXPECT_TRUE(VMManager::PauseRequests().last_pause);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
	EXPECT_TRUE(focus(window));
	EXPECT_FALSE(VMManager::PauseRequests().last_pause);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Running);

	// A machine the user paused stays paused when the focus comes back.
	focus(static_cast<Window>(other.id()));
	ASSERT_EQ(VMManager::CurrentState(), VMState::Paused);
	VMManager::PauseOrResume(false);
	VMManager::PauseOrResume(true);
	focus(window);
	EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
	VMManager::RunStateForTest().state = VMState::Shutdown;
}

TEST_F(LibraryTest, AWindowManagerThatDoesFullscreenIsAskedForIt)
{
	KVEX_LIBRARY_TEST({});
	ASSERT_EQ(Open(Block()), 1);
	const Window window = static_cast<Window>(RenderWindow::Window());
	DisplayPtr display = Connect(xvfb.display());
	ASSERT_TRUE(display);
	Display* wm = display.get();
	const Window root = DefaultRootWindow(wm);

	// The test plays a window manager: a check window that names itself, full screen among the
	// hints it honours, and the root's redirection, through which the requests reach it.
	const Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
	const Atom checkAtom = XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False);
	const Atom stateAtom = XInternAtom(wm, "_NET_WM_STATE", False);
	const Atom fullscreenAtom = XInternAtom(wm, "_NET_WM_STATE_FULLSCREEN", False);
	for (const Window on : {root, check})
		XChangeProperty(wm, on, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
	const long supported[] = {static_cast<long>(stateAtom), static_cast<long>(fullscreenAtom)};
	XChangeProperty(wm, root, XInternAtom(wm, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
		reinterpret_cast<const unsigned char*>(supported), 2);
	XSelectInput(wm, root, SubstructureRedirectMask);
	XSelectInput(wm, window, PropertyChangeMask);
	XSync(wm, False);

	const Geometry before = GeometryOf(wm, window);
	Host::SetFullscreen(true);
	XEvent request;
	ASSERT_TRUE(NextEvent(wm, ClientMessage, window, &request));
	EXPECT_EQ(request.xclient.message_type, stateAtom);
	EXPECT_EQ(request.xclient.data.l[0], 1) << "add";
	EXPECT_EQ(static_cast<Atom>(request.xclient.data.l[1]), fullscreenAtom);
	EXPECT_EQ(request.xclient.data.l[3], 1) << "from an application";
	// Asked, not done: the window stays as it was until the manager answers.
	Barrier(wm, window);
	EXPECT_FALSE(Host::IsFullscreen());
	EXPECT_EQ(GeometryOf(wm, window), before);

	// The manager's answer is the state property; the window follows it.
	XChangeProperty(wm, window, stateAtom, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&supported[1]), 1);
	AwaitStateChange(wm, window);
	EXPECT_TRUE(Host::IsFullscreen());

	Host::SetFullscreen(false);
	ASSERT_TRUE(NextEvent(wm, ClientMessage, window, &request));
	EXPECT_EQ(request.xclient.data.l[0], 0) << "remove";
	XDeleteProperty(wm, window, stateAtom);
	AwaitStateChange(wm, window);
	EXPECT_FALSE(Host::IsFullscreen());
	XSelectInput(wm, root, NoEventMask);
	XDestroyWindow(wm, check);
	XSync(wm, False);
}
