// The GS front end's data path and services: the vertical sync's order, freezing, local-memory
// reads, the statistics and memory texts, vsync modes and the window services.

#include "GSFrontTestUtil.h"

#include "LogCapture.h"

#include "core/GS/State/GSFreezeData.h"
#include "core/GS/GSPerfCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	using Events = std::vector<std::string>;

	// 8 x 8 C_32 texels uploaded to block 0x20.
	std::vector<uint8_t> Texels()
	{
		std::vector<uint8_t> texels(64 * 4);
		for (size_t i = 0; i < texels.size(); i++)
			texels[i] = static_cast<uint8_t>(i * 13 + 1);
		return texels;
	}

	constexpr uint64_t BlockBuffer = uint64_t{0x20} | uint64_t{1} << 16 | uint64_t{0x20} << 32 | uint64_t{1} << 48;
	constexpr uint64_t Rect8x8 = uint64_t{8} | uint64_t{8} << 32;

	void Upload(const std::vector<uint8_t>& texels)
	{
		GifStreamBuilder gif;
		gif.WriteRegisters({{GIFRegAddress::BITBLTBUF, BlockBuffer}, {GIFRegAddress::TRXPOS, 0}, {GIFRegAddress::TRXREG, Rect8x8},
			{GIFRegAddress::TRXDIR, 0}});
		gif.Image(texels);
		GSTransferPath2Data(gif.data(), gif.size());
	}

	// A sprite into frame 0 at 640 pixels wide, the framebuffer circuit 1 shows.
	void QueueSprite()
	{
		GifStreamBuilder gif;
		gif.WriteRegisters({{GIFRegAddress::FRAME_1, uint64_t{10} << 16},
			{GIFRegAddress::SCISSOR_1, uint64_t{639} << 16 | uint64_t{447} << 48}, {GIFRegAddress::PRIM, 6},
			{GIFRegAddress::XYZ2, GifReg::Xyz(GifReg::Fixed(10), GifReg::Fixed(10), 0)},
			{GIFRegAddress::XYZ2, GifReg::Xyz(GifReg::Fixed(100), GifReg::Fixed(100), 0)}});
		GSTransferPath2Data(gif.data(), gif.size());
	}

	class GSFrontData : public FrontTest
	{
	protected:
		void ShowCircuit1()
		{
			regs->PMODE.value.U64 = 1; // EN1
			regs->SMODE1.value.U64 = uint64_t{2} << 13 | uint64_t{32} << 3; // NTSC
			regs->DISPFB1.value.U64 = uint64_t{10} << 9;
			regs->DISPLAY1.value.U64 = uint64_t{3} << 23 | uint64_t{2559} << 32 | uint64_t{223} << 44;
		}
	};
} // namespace

TEST_F(GSFrontData, VerticalSyncUpdatesTheDisplayThenFlushesThenRunsTheRenderersVSync)
{
	ASSERT_TRUE(Open());
	ShowCircuit1();
	QueueSprite();
	EXPECT_TRUE(Renderer().draws().empty());
	TakeEvents();

	GSVerticalSync(1, true);
	// The display state was read before the flush (reason VSYNC, 0x2000), and the flush drew.
	EXPECT_EQ(TakeEvents(), (Events{"renderer1.OnVSync field 1 written 1 unchanged 0 circuit1 1 draws 1 reason 8192"}));

	// Nothing new: the next vsync sees an unchanged frame.
	GSVerticalSync(0, false);
	EXPECT_EQ(TakeEvents(), (Events{"renderer1.OnVSync field 0 written 0 unchanged 1 circuit1 1 draws 1 reason 8192"}));
}

TEST_F(GSFrontData, FreezeModesSaveSizeAndLoad)
{
	ASSERT_TRUE(Open());
	Upload(Texels());
	const std::vector<uint8_t> saved = Freeze();
	EXPECT_EQ(saved.size(), static_cast<size_t>(GSFreezeLayout::Size));

	std::vector<uint8_t> other = Texels();
	std::reverse(other.begin(), other.end());
	Upload(other);
	EXPECT_NE(Freeze(), saved);
	Device().Presentation().merge = Device().FetchRenderTarget(16, 16, GSTextureFormat::RGBA8, false, true);
	Device().Presentation().current = Device().Presentation().merge;

	// Any mode but 1 and 2 loads, and drops the presented frames first.
	std::vector<uint8_t> copy = saved;
	GSFreezeData data = {static_cast<int32_t>(copy.size()), copy.data()};
	EXPECT_EQ(GSFreezeState(7, &data), 0);
	EXPECT_EQ(Device().PresentationCurrent(), nullptr);
	EXPECT_EQ(Freeze(), saved);

	// A block that is too short is refused and changes nothing.
	data.size = 100;
	EXPECT_NE(GSFreezeState(GSFreezeMode::Load, &data), 0);
	EXPECT_EQ(Freeze(), saved);
	EXPECT_EQ(GSFreezeState(GSFreezeMode::Load, nullptr), -1);
}

TEST_F(GSFrontData, LocalToHostReadsAndPeeksGiveWhatWasUploaded)
{
	ASSERT_TRUE(Open());
	const std::vector<uint8_t> texels = Texels();
	Upload(texels);

	// A queued draw the peek must not flush.
	ShowCircuit1();
	QueueSprite();
	std::vector<uint8_t> peeked(texels.size(), 0xEE);
	GSPeekLocalMemory(peeked.data(), 16, BlockBuffer, 0, Rect8x8);
	EXPECT_EQ(peeked, texels);
	EXPECT_TRUE(Renderer().draws().empty());

	GifStreamBuilder gif;
	gif.WriteRegisters({{GIFRegAddress::BITBLTBUF, BlockBuffer}, {GIFRegAddress::TRXPOS, 0}, {GIFRegAddress::TRXREG, Rect8x8},
		{GIFRegAddress::TRXDIR, 1}});
	GSTransferPath2Data(gif.data(), gif.size());
	std::vector<uint8_t> read(texels.size(), 0xEE);
	GSTransferLocalToHost(read.data(), 10);
	GSTransferLocalToHost(read.data() + 160, 6);
	EXPECT_EQ(read, texels);
	// The read flushed the draw that renders into memory it might read.
	EXPECT_EQ(Renderer().draws().size(), 1u);
}

TEST(GSFrontStats, TitleStatsForEachRendererForm)
{
	// Averages over two frames.
	const auto counters = [](std::initializer_list<std::pair<GSPerfCounters::Counter, double>> totals) {
		GSPerfCounters c;
		for (const auto& [counter, total] : totals)
			c[counter] = total * 2;
		c.CountFrame(false);
		c.CountFrame(false);
		c.ComputeAverages();
		return c;
	};
	using C = GSPerfCounters;
	const GSPerfCounters hw = counters({{C::Prim, 10.9}, {C::Draw, 3.99}, {C::DrawCalls, 2.1}, {C::Barriers, 0.2}, {C::RenderPasses, 4.0},
		{C::Readbacks, 0.0}, {C::TextureCopies, 1.5}, {C::TextureUploads, 7.01}, {C::DrawCallsROV, 1.1}, {C::BarriersROV, 2.5},
		{C::TextureCopiesROV, 0.5}});
	EXPECT_EQ(GSFormatRendererStats(GSRendererType::VK, GSRenderAPI::Vulkan, hw, 60.0, false),
		"Vulkan HW | 10 PRIM | 3 DRW | 3 DRWC | 1 BAR | 4 RP | 0 RB | 2 TC | 8 TU");
	EXPECT_EQ(GSFormatRendererStats(GSRendererType::OpenGL, GSRenderAPI::OpenGL, hw, 60.0, true),
		"OpenGL HW | 10 PRIM | 3 DRW | 3/2 DRWC | 1/3 BAR | 4 RP | 0 RB | 2/1 TC | 8 TU");
	EXPECT_EQ(GSFormatRendererStats(GSRendererType::Null, GSRenderAPI::None, hw, 60.0, true), "None Null");

	// Software: k7 sync points, k0, k1 truncated; swizzles in KiB; the fill rate per second.
	struct FillCase
	{
		double perFrame;
		const char* text;
	};
	const FillCase fills[] = {
		{3000000.0, "0.17 Gpps"}, // 1.8e8 per second
		{2800000.0, "160.22 Mpps"}, // 1.68e8: below the G threshold
		{600000.0, "34.33 Mpps"}, // 3.6e7
		{580000.0, "33984.38 kpps"}, // 3.48e7: below the M threshold
		{17.1, "1.00 kpps"}, // 1026
		{17.0, "1020.00 pps"},
	};
	for (const FillCase& f : fills)
	{
		const GSPerfCounters sw = counters({{C::SyncPoint, 3.9}, {C::Prim, 12.5}, {C::Draw, 2.2}, {C::Swizzle, 2048.0},
			{C::Unswizzle, 512.0}, {C::Fillrate, f.perFrame}});
		EXPECT_EQ(GSFormatRendererStats(GSRendererType::SW, GSRenderAPI::Vulkan, sw, 60.0, false),
			std::string("Vulkan SW | 3 SYNP | 12 PRIM | 2 DRW | 2.00 SWIZ | 0.50 UNSWIZ | ") + f.text);
	}
}

TEST_F(GSFrontData, TitleStatsOfTheOpenGSAndMemoryStatsWithoutATextureCache)
{
	std::string text = "x";
	GSFormatTitleStats(text);
	EXPECT_EQ(text, "");
	ASSERT_TRUE(Open());
	GSFormatTitleStats(text);
	EXPECT_EQ(text, "None Null");
	text = "x";
	GSFormatMemoryStats(text);
	EXPECT_EQ(text, "");
}

TEST(GSFrontStats, MemoryFigures)
{
	constexpr uint64_t MB = 1024 * 1024;
	EXPECT_EQ(GSFormatMemoryFigures({50 * 1024, 0, 3 * MB, MB / 2}, 1), "VRAM: 0.6 MB | TGT: 0.1 MB | SRC: 0.0 MB | PL: 0.5 MB");
	EXPECT_EQ(GSFormatMemoryFigures({50 * 1024, 0, 3 * MB, MB / 2}, 2),
		"VRAM: 3.6 MB | TGT: 0.1 MB | SRC: 0.0 MB | HC: 3.0 MB | PL: 0.5 MB");
	// From 10 MB up, whole numbers, cut rather than rounded.
	EXPECT_EQ(GSFormatMemoryFigures({15 * MB + MB * 9 / 10, 9 * MB + MB * 95 / 100, 0, 1}, 0),
		"VRAM: 25 MB | TGT: 15 MB | SRC: 9.9 MB | PL: 0.1 MB");
}

TEST_F(GSFrontData, VSyncModeIsLoggedAndHandedToTheDevice)
{
	ASSERT_TRUE(Open());
	const std::pair<GSVSyncMode, bool> cases[] = {
		{GSVSyncMode::Disabled, false}, {GSVSyncMode::FIFO, true}, {GSVSyncMode::Mailbox, false}};
	const char* const lines[] = {"Setting vsync mode: Disabled", "Setting vsync mode: FIFO (throttle allowed)", "Setting vsync mode: Mailbox"};
	for (size_t i = 0; i < std::size(cases); i++)
	{
		Device().ClearCalls();
		LogCapture log;
		GSApplyVSyncMode(cases[i].first, cases[i].second);
		EXPECT_EQ(log.lines(), std::vector<std::string>{lines[i]});
		EXPECT_EQ(Device().CountCalls("SetVSyncMode"), 1u);
		EXPECT_EQ(Device().VSyncMode(), cases[i].first);
	}
	// Not logged when nothing takes info lines.
	LogCapture quiet(LogLevel::Warning);
	GSApplyVSyncMode(GSVSyncMode::FIFO, false);
	EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(GSFrontData, WindowServices)
{
	ASSERT_TRUE(Open());
	EXPECT_FALSE(GSDeviceHasWindow());
	EXPECT_FALSE(GSDeviceRefreshRate().has_value());
	Device().EditWindow().surfaceRefreshRate = 75.0f;
	EXPECT_EQ(GSDeviceRefreshRate(), 75.0f);

	GSOnWindowResized(800, 600, 1.5);
	EXPECT_EQ(Device().Window().surfaceWidth, 800u);
	EXPECT_EQ(Device().Window().surfaceHeight, 600u);
	EXPECT_EQ(ImGuiManager::DisplayWidth(), 800.0f);

	EXPECT_EQ(GSCurrentInternalResolution(), (GSSize{0, 0}));
	EXPECT_TRUE(GSListAdapters(GSRendererType::DX12).empty());
}
