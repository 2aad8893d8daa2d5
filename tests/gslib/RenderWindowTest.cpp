// The output window under Xvfb, seen from a connection of the test's own.

#include "LibraryFixture.h"
#include "X11TestWindow.h"

#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/Host.h"
#include "gslib/RenderWindow.h"

#include <X11/Xatom.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <utility>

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
