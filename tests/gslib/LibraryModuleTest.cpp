// libkvex-gs.so as the runner sees it: loaded with dlopen, driven only through its exports, with
// the real GS front and the automatic renderer. Each session runs in a process of its own.

#include "FdCapture.h"
#include "FreshProcess.h"
#include "ProcessMappings.h"
#include "LibrarySession.h"
#include "ProcessRun.h"

#include "common/Image.h"
#include "gslib/kvexgs.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

using namespace kvex::test;

namespace
{
	// The library's exports, looked up by name.
	struct Library
	{
		void* handle = nullptr;
		decltype(&kvexgs_open) open = nullptr;
		decltype(&kvexgs_close) close = nullptr;
		decltype(&kvexgs_gif) gif = nullptr;
		decltype(&kvexgs_regs) regs = nullptr;
		decltype(&kvexgs_vsync) vsync = nullptr;
		decltype(&kvexgs_snapshot) snapshot = nullptr;
		decltype(&kvexgs_set_overlay) setOverlay = nullptr;
		std::uint8_t** eeMem = nullptr;
		std::uint8_t** iopMem = nullptr;
		std::uint8_t** vuMem = nullptr;

		bool Load()
		{
			handle = dlopen(KVEX_GS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
			if (!handle)
				return false;
			open = reinterpret_cast<decltype(open)>(dlsym(handle, "kvexgs_open"));
			close = reinterpret_cast<decltype(close)>(dlsym(handle, "kvexgs_close"));
			gif = reinterpret_cast<decltype(gif)>(dlsym(handle, "kvexgs_gif"));
			regs = reinterpret_cast<decltype(regs)>(dlsym(handle, "kvexgs_regs"));
			vsync = reinterpret_cast<decltype(vsync)>(dlsym(handle, "kvexgs_vsync"));
			snapshot = reinterpret_cast<decltype(snapshot)>(dlsym(handle, "kvexgs_snapshot"));
			setOverlay = reinterpret_cast<decltype(setOverlay)>(dlsym(handle, "kvexgs_set_overlay"));
			eeMem = static_cast<std::uint8_t**>(dlsym(handle, "EEmem"));
			iopMem = static_cast<std::uint8_t**>(dlsym(handle, "IOPmem"));
			vuMem = static_cast<std::uint8_t**>(dlsym(handle, "VUmem"));
			return open && close && gif && regs && vsync && snapshot && setOverlay && eeMem && iopMem && vuMem;
		}
	};

	class LibraryModule : public LibrarySessionTest
	{
	protected:
		Library library;
	};

	// Privileged register offsets the test writes (the GS's own register layout).
	constexpr std::size_t PMODE = 0x00;
	constexpr std::size_t SMODE2 = 0x20;
	constexpr std::size_t DISPFB1 = 0x70;
	constexpr std::size_t DISPLAY1 = 0x80;
	constexpr std::size_t BGCOLOR = 0xE0;

	void Write64(void* regs, std::size_t offset, std::uint64_t value)
	{
		std::memcpy(static_cast<std::uint8_t*>(regs) + offset, &value, sizeof(value));
	}
} // namespace

#define KVEX_MODULE_TEST(...) \
	KVEX_SESSION_TEST(__VA_ARGS__); \
	ASSERT_TRUE(library.Load()) << dlerror()

TEST(LibrarySymbols, TheDynamicSymbolTableHoldsExactlyTheInterface)
{
	const ProcessRun run = RunProcess({KVEX_NM, "-D", "--defined-only", "--format=posix", KVEX_GS_LIBRARY});
	ASSERT_TRUE(run.started) << run.error;
	ASSERT_TRUE(run.ExitedWith(0)) << run.output;
	std::set<std::string> names;
	std::istringstream lines(run.output);
	std::string line;
	while (std::getline(lines, line))
	{
		const std::string name = line.substr(0, line.find(' '));
		// The version node is a symbol of its own.
		if (!name.empty() && name != "KVEXGS_1")
			names.insert(name.substr(0, name.find('@')));
	}
	const std::set<std::string> expected = {"kvexgs_open", "kvexgs_close", "kvexgs_gif", "kvexgs_regs", "kvexgs_vsync",
		"kvexgs_set_upscale", "kvexgs_set_software_rendering", "kvexgs_set_movie_playing", "kvexgs_set_osd", "kvexgs_snapshot",
		"kvexgs_set_overlay", "EEmem", "IOPmem", "VUmem", "NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"};
	EXPECT_EQ(names, expected) << run.output;
}

TEST_F(LibraryModule, ASessionDrawsTheBackgroundColourAndLeavesNothingBehind)
{
	KVEX_MODULE_TEST({});
	void* const regs = library.regs();
	ASSERT_NE(regs, nullptr);
	library.setOverlay(0, "before open", 0xffffffff);

	FdCapture err(2);
	ASSERT_EQ(library.open(nullptr), 0);
	const KvexGsParams params = Block();
	const int32_t opened = library.open(&params);
	const std::string text = err.finish();
	ASSERT_EQ(opened, 1) << text;
	EXPECT_NE(text.find("[kvex-gs] open: Auto, 1x\n"), std::string::npos) << text;
	EXPECT_EQ(library.regs(), regs) << "one address for the life of the process";
	ASSERT_NE(*library.eeMem, nullptr);
	ASSERT_NE(*library.iopMem, nullptr);
	ASSERT_NE(*library.vuMem, nullptr);
	const std::uint8_t* const eeMem = *library.eeMem;
	EXPECT_FALSE(MappingAt(eeMem).permissions.empty());

	// Both circuits off: the frame is the background colour. A 640x448 display of circuit 1
	// gives the frame its size.
	Write64(regs, PMODE, 0);
	Write64(regs, SMODE2, 1); // interlaced
	Write64(regs, DISPFB1, 0);
	Write64(regs, DISPLAY1, (static_cast<std::uint64_t>(447) << 44) | (static_cast<std::uint64_t>(2559) << 32) | (25ull << 12) | 636);
	Write64(regs, BGCOLOR, 0x30A050); // R 0x50, G 0xA0, B 0x30
	// A GIF packet with nothing in it: one tag of NLOOP 0 with EOP.
	const std::uint64_t tag[2] = {1ull << 15, 0};
	for (int frame = 0; frame < 3; frame++)
	{
		library.gif(3, tag, sizeof(tag));
		library.vsync(frame & 1);
	}
	const std::string png = data.file("frame.png");
	library.snapshot(png.c_str());
	library.vsync(1);
	library.vsync(0);
	// Close waits for the screenshot writers.
	library.close();

	RGBA8Image image;
	ASSERT_TRUE(image.ReadFile(png.c_str())) << png;
	ASSERT_GT(image.GetWidth(), 0u);
	ASSERT_GT(image.GetHeight(), 0u);
	const std::uint32_t expected = 0xFF30A050u; // A B G R in memory order R, G, B, A
	std::size_t other = 0;
	for (std::uint32_t y = 0; y < image.GetHeight(); y++)
	{
		for (std::uint32_t x = 0; x < image.GetWidth(); x++)
			other += image.GetPixel(x, y) != expected;
	}
	EXPECT_EQ(other, 0u) << "pixel (0, 0) is " << std::hex << image.GetPixel(0, 0);

	EXPECT_EQ(*library.eeMem, nullptr);
	EXPECT_EQ(*library.iopMem, nullptr);
	EXPECT_EQ(*library.vuMem, nullptr);
	EXPECT_TRUE(MappingAt(eeMem).permissions.empty()) << "nothing of the reservation stays mapped";
	EXPECT_EQ(library.regs(), regs);

	// Open, close, open again in one process.
	ASSERT_EQ(library.open(&params), 1);
	EXPECT_NE(*library.eeMem, nullptr);
	library.close();
}

TEST_F(LibraryModule, WithoutAnXDisplayOpenAnswersZeroAtOnce)
{
	KVEX_MODULE_TEST({});
	unsetenv("DISPLAY");
	const KvexGsParams params = Block();
	FdCapture err(2);
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(library.open(&params), 0);
	const auto took = std::chrono::steady_clock::now() - start;
	err.finish();
	EXPECT_LT(took, std::chrono::seconds(5));
}
