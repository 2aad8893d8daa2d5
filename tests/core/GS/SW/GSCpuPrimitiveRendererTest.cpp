// The hardware renderer's CPU path against the software renderer: the same GIF streams through a
// renderer that hands every draw to the CPU path and then (a process holds one GS memory at a
// time) through a software renderer on one thread must leave the same GS memory. Also what the path tells the texture cache and the transfer
// list, the draws it drops, its private textures and the shared dither table.
#include "GSRendererSWTestUtil.h"

#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kvex::test;

namespace
{
	struct Invalidation
	{
		uint32_t bp, bwPages, psm;
		GSRect rect;
	};

	class RecordingSink final : public GSWrittenAreaSink
	{
	public:
		void InvalidateWrittenArea(const GSBufferLayout& layout, const GSRect& rect) override
		{
			calls.push_back({layout.bp, layout.bwPages, layout.psm, rect});
		}
		std::vector<Invalidation> calls;
	};

	// Stands in for the hardware renderer: every draw goes to the CPU path.
	class CpuDrawRenderer final : public GSRenderer
	{
	public:
		explicit CpuDrawRenderer(const GSCpuPrimitiveRenderer::Level& level)
			: GSRenderer(GSStateOptions{})
			, cpu(level)
		{
		}

		void RenderDraw() override { results.push_back(cpu.Render(*this, &sink, true, true)); }
		GSTexture* DisplayTexture(int, float&, int32_t&) override { return nullptr; }

		GSCpuPrimitiveRenderer cpu;
		RecordingSink sink;
		std::vector<bool> results;
	};

	class CpuPrimitiveRendererTest : public testing::TestWithParam<VectorIsa>
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		ScopedCodeRegion region{8 * 1024 * 1024};
		std::unique_ptr<CpuDrawRenderer> cpu;

		// What the test sent, to be sent again to the software renderer: a stream, or a flush
		// when empty.
		std::vector<GifStreamBuilder> m_script;

		void SetUp() override
		{
			if (!HostCpu::RunsLevel(GetParam(), HostCpu::Query()))
				GTEST_SKIP() << "this processor cannot run the level's code";
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			ASSERT_TRUE(region.valid());
			cpu = std::make_unique<CpuDrawRenderer>(GSCpuPrimitiveLevel(GetParam()));
			ASSERT_TRUE(cpu->IsValid());
			cpu->SetPrivilegedRegisters(regs.get());
			Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_32)},
				{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, true)},
				{GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 639, 0, 447)}, {GIFRegAddress::XYOFFSET_1, 0},
				{GIFRegAddress::TEST_1, 0}, {GIFRegAddress::COLCLAMP, 1}, {GIFRegAddress::PRMODECONT, 1}});
		}

		void TearDown() override
		{
			cpu.reset();
			device.Teardown();
		}

		void Send(const GifStreamBuilder& s)
		{
			m_script.push_back(s);
			SendGif(*cpu, GifPath::Path3, s.data(), s.size());
		}

		void Registers(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
		{
			GifStreamBuilder s;
			s.WriteRegisters(writes);
			Send(s);
		}

		// A sprite, with texel coordinates (FST) when textured.
		void Sprite(GSRect r, uint32_t rgba, uint64_t prim = SWReg::Prim(GSPrimType::Sprite), GSRect uv = {})
		{
			GifStreamBuilder s;
			s.WriteRegisters({{GIFRegAddress::PRIM, prim},
				{GIFRegAddress::RGBAQ, GifReg::Rgbaq(rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF, rgba >> 24, 1.0f)},
				{GIFRegAddress::UV, GifReg::Uv(static_cast<uint32_t>(uv.left * 16), static_cast<uint32_t>(uv.top * 16))},
				{GIFRegAddress::XYZ2, GifReg::Xyz(static_cast<uint32_t>(r.left * 16), static_cast<uint32_t>(r.top * 16), 0)},
				{GIFRegAddress::UV, GifReg::Uv(static_cast<uint32_t>(uv.right * 16), static_cast<uint32_t>(uv.bottom * 16))},
				{GIFRegAddress::XYZ2, GifReg::Xyz(static_cast<uint32_t>(r.right * 16), static_cast<uint32_t>(r.bottom * 16), 0)}});
			Send(s);
		}

		void Upload(uint32_t bp, uint32_t bw, uint32_t psm, int w, int h, const std::vector<uint8_t>& bytes)
		{
			Registers({{GIFRegAddress::BITBLTBUF, SWReg::Bitbltbuf(bp, bw, psm)}, {GIFRegAddress::TRXPOS, 0},
				{GIFRegAddress::TRXREG, SWReg::Trxreg(static_cast<uint32_t>(w), static_cast<uint32_t>(h))},
				{GIFRegAddress::TRXDIR, GSTransferDirection::HostToLocal}});
			GifStreamBuilder s;
			s.Image(bytes);
			Send(s);
		}

		void Flush()
		{
			m_script.emplace_back();
			cpu->FlushWithReason(GSFlushContextChange);
		}

		std::vector<uint8_t> CpuMemory() const
		{
			const uint8_t* m = cpu->LocalMemory().vm8();
			return {m, m + GSLocalMemory::MemorySize};
		}

		// Ends the CPU renderer, sends everything again to a software renderer of the level and
		// names the first byte of GS memory where the two differ.
		std::string DifferenceFromSoftware()
		{
			const std::vector<uint8_t> drawnOnCpu = CpuMemory();
			cpu.reset();
			GSFillVertexConverters(GetParam());
			GSStateOptions options;
			options.softwareRenderer = true;
			Error error;
			std::unique_ptr<GSRendererSW> sw(static_cast<GSRendererSW*>(GSCreateRendererSW(GetParam(), options, 0, &error)));
			if (!sw)
				return "no software renderer: " + error.GetDescription();
			sw->SetPrivilegedRegisters(regs.get());
			for (const GifStreamBuilder& step : m_script)
			{
				if (step.size() == 0)
				{
					sw->FlushWithReason(GSFlushContextChange);
					sw->Sync();
				}
				else
				{
					SendGif(*sw, GifPath::Path3, step.data(), step.size());
				}
			}
			sw->FlushWithReason(GSFlushContextChange);
			sw->Sync();
			const uint8_t* drawnInSoftware = sw->LocalMemory().vm8();
			for (size_t i = 0; i < GSLocalMemory::MemorySize; i++)
			{
				if (drawnInSoftware[i] != drawnOnCpu[i])
					return fmt::format("GS memory differs at byte {:#x} (block {:#x}): software {:#04x}, CPU path {:#04x}", i, i / 256,
						drawnInSoftware[i], drawnOnCpu[i]);
			}
			return {};
		}

		static std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t count)
		{
			std::vector<uint8_t> bytes(count);
			for (uint8_t& b : bytes)
				b = static_cast<uint8_t>(random());
			return bytes;
		}
	};

	std::string LevelName(const testing::TestParamInfo<VectorIsa>& info)
	{
		return info.param == VectorIsa::AVX2 ? "AVX2" : info.param == VectorIsa::AVX ? "AVX" : "SSE4";
	}
} // namespace

// Random sprites, flat and textured (32-bit and 8-bit palette textures), with frame masks and
// blending, many crossing scissor edges that lie off the scanline step grid.
TEST_P(CpuPrimitiveRendererTest, RandomSpritesWriteWhatTheSoftwareRendererWrites)
{
	std::mt19937 random(0x5eed);
	Upload(TestTextureBlock, 1, GSPsm::C_32, 64, 64, RandomBytes(random, 64 * 64 * 4));
	Upload(TestTextureBlock + 0x200, 1, GSPsm::P_8, 64, 64, RandomBytes(random, 64 * 64));
	// The palette: 256 colours in a 16 x 16 block.
	constexpr uint32_t PaletteBlock = 0x3800;
	Upload(PaletteBlock, 1, GSPsm::C_32, 16, 16, RandomBytes(random, 256 * 4));

	for (int round = 0; round < 60; round++)
	{
		SCOPED_TRACE(fmt::format("round {}", round));
		const uint32_t x0 = 1 + random() % 13, y0 = random() % 9;
		Registers({{GIFRegAddress::SCISSOR_1, SWReg::Scissor(x0, x0 + 100 + random() % 37, y0, y0 + 60 + random() % 29)},
			{GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_32, round % 5 == 0 ? 0xFF00FF00u : 0)},
			{GIFRegAddress::ALPHA_1, SWReg::Alpha(0, 1, 0, 1)}});
		const int x = static_cast<int>(random() % 120), y = static_cast<int>(random() % 80);
		const GSRect r = {x, y, x + 1 + static_cast<int>(random() % 60), y + 1 + static_cast<int>(random() % 40)};
		switch (round % 3)
		{
			case 0:
				Sprite(r, static_cast<uint32_t>(random()), SWReg::Prim(GSPrimType::Sprite, false, false, false, round % 2 != 0));
				break;
			case 1:
				Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 6, 6, true, 1)},
					{GIFRegAddress::CLAMP_1, SWReg::Clamp(0, 0)}});
				Sprite(r, 0x80808080u, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), {0, 0, 64, 64});
				break;
			default:
				// A draw writes the palette, then an 8-bit texture is drawn through it.
				Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(PaletteBlock / 32, 1, GSPsm::C_32)},
					{GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 63, 0, 63)}});
				Sprite({static_cast<int>(random() % 8), static_cast<int>(random() % 8), 16, 16}, static_cast<uint32_t>(random()));
				Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_32)},
					{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock + 0x200, 1, GSPsm::P_8, 6, 6, true, 1, PaletteBlock, GSPsm::C_32, 1)}});
				Sprite(r, 0x80808080u, SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true), {3, 5, 40, 33});
				break;
		}
		Flush();
	}
	// Sprites wholly outside the scissor never reach the renderer.
	ASSERT_GE(cpu->results.size(), 60u);
	for (bool drawn : cpu->results)
		EXPECT_TRUE(drawn);
	EXPECT_EQ(DifferenceFromSoftware(), "");
}

// A point's box and a vertical line's box are one pixel wide; both are drawn.
TEST_P(CpuPrimitiveRendererTest, PointsAndLinesOneColumnWideAreDrawn)
{
	Registers({{GIFRegAddress::PRIM, SWReg::Prim(GSPrimType::Point)}, {GIFRegAddress::RGBAQ, GifReg::Rgbaq(9, 8, 7, 6, 1.0f)},
		{GIFRegAddress::XYZ2, GifReg::Xyz(5 * 16, 7 * 16, 0)}, {GIFRegAddress::PRIM, SWReg::Prim(GSPrimType::Line)},
		{GIFRegAddress::XYZ2, GifReg::Xyz(20 * 16, 3 * 16, 0)}, {GIFRegAddress::XYZ2, GifReg::Xyz(20 * 16, 30 * 16, 0)}});
	Flush();
	const GSPsmInfo& c32 = GSPsmInfoFor(GSPsm::C_32);
	EXPECT_EQ(c32.readPixelXY(cpu->LocalMemory(), 5, 7, 0, 10), 0x06070809u);
	EXPECT_EQ(c32.readPixelXY(cpu->LocalMemory(), 20, 10, 0, 10), 0x06070809u);
	ASSERT_EQ(cpu->results.size(), 2u);
	EXPECT_TRUE(cpu->results[0] && cpu->results[1]);
	ASSERT_EQ(cpu->sink.calls.size(), 2u);
	EXPECT_EQ(cpu->sink.calls[0].rect, (GSRect{5, 7, 6, 8}));
	EXPECT_EQ(cpu->sink.calls[1].rect.right - cpu->sink.calls[1].rect.left, 1);
	EXPECT_EQ(DifferenceFromSoftware(), "");
}

// The layout the texture cache hears of: the frame's, except for 32-bit frames written only in
// alpha (8-bit high) or only in colour (24-bit). The transfer record names the frame and the
// clipped box at the current draw number.
TEST_P(CpuPrimitiveRendererTest, WritesAreReportedInTheLayoutOfTheBytesWritten)
{
	const struct
	{
		uint32_t psm, fbmsk, reported;
	} cases[] = {
		{GSPsm::C_32, 0, GSPsm::C_32},
		{GSPsm::C_32, 0x00FFFFFFu, GSPsm::P_8H},
		{GSPsm::C_32, 0xFF000000u, GSPsm::C_24},
		{GSPsm::C_32, 0x0000FFFFu, GSPsm::C_32},
		{GSPsm::C_16, 0, GSPsm::C_16},
	};
	Registers({{GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 99, 0, 49)}});
	for (const auto& c : cases)
	{
		SCOPED_TRACE(fmt::format("PSM {:#x} FBMSK {:#x}", c.psm, c.fbmsk));
		cpu->sink.calls.clear();
		Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(4, 2, c.psm, c.fbmsk)}});
		const size_t records = cpu->TransferRecords().size();
		Sprite({90, 40, 130, 70}, 0x11223344u);
		Flush();
		ASSERT_EQ(cpu->sink.calls.size(), 1u);
		EXPECT_EQ(cpu->sink.calls[0].psm, c.reported);
		EXPECT_EQ(cpu->sink.calls[0].bp, 4u * 32);
		EXPECT_EQ(cpu->sink.calls[0].rect, (GSRect{90, 40, 100, 50})) << "the box clipped to the scissor";

		ASSERT_EQ(cpu->TransferRecords().size(), records + 1);
		const GSTransferRecord& t = cpu->TransferRecords().back();
		EXPECT_EQ(t.BITBLTBUF.DBP, 4u * 32);
		EXPECT_EQ(t.BITBLTBUF.DBW, 2u);
		EXPECT_EQ(t.BITBLTBUF.DPSM, c.psm);
		EXPECT_EQ(t.rect, (GSRect{90, 40, 100, 50}));
		EXPECT_EQ(t.kind, GSTransferRecord::HostToLocal);
		EXPECT_EQ(t.drawNumber, GSState::s_drawCounter.load());
		EXPECT_EQ(GSState::s_lastTransferDraw.load(), static_cast<uint64_t>(GSState::s_drawCounter.load()));
	}
	EXPECT_EQ(DifferenceFromSoftware(), "");
}

// Dropped draws and draws the path cannot carry out leave memory, the cache and the transfer
// list alone, so the hardware renderer draws them itself.
TEST_P(CpuPrimitiveRendererTest, DroppedDrawsTouchNothing)
{
	std::mt19937 random(3);
	Upload(TestTextureBlock, 1, GSPsm::C_32, 64, 64, RandomBytes(random, 64 * 64 * 4));
	Flush();
	const struct
	{
		const char* what;
		uint64_t frame, test;
		bool textured, failAllocation;
	} cases[] = {
		{"destination alpha on a 24-bit frame", SWReg::Frame(TestFramePage, 10, GSPsm::C_24),
			SWReg::Test(false, 0, 0, 0, true, false, false, 0), false, false},
		{"every channel masked, no depth write", SWReg::Frame(TestFramePage, 10, GSPsm::C_32, 0xFFFFFFFFu), 0, false, false},
		{"a texture buffer that cannot be allocated", SWReg::Frame(TestFramePage, 10, GSPsm::C_32), 0, true, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		Registers({{GIFRegAddress::FRAME_1, c.frame}, {GIFRegAddress::TEST_1, c.test},
			{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 6, 6, true, 1)}});
		Flush();
		const std::vector<uint8_t> before = CpuMemory();
		const size_t records = cpu->TransferRecords().size();
		cpu->sink.calls.clear();
		cpu->results.clear();
		GSTextureCacheSW failing(cpu->LocalMemory());
		if (c.failAllocation)
			failing.FailBufferAllocationsForTest(1);
		GifStreamBuilder s;
		s.WriteRegisters({{GIFRegAddress::PRIM, SWReg::Prim(GSPrimType::Sprite, false, c.textured, false, false, false, true)},
			{GIFRegAddress::UV, GifReg::Uv(0, 0)}, {GIFRegAddress::XYZ2, GifReg::Xyz(0, 0, 0)},
			{GIFRegAddress::UV, GifReg::Uv(64 * 16, 64 * 16)}, {GIFRegAddress::XYZ2, GifReg::Xyz(64 * 16, 64 * 16, 0)}});
		SendGif(*cpu, GifPath::Path3, s.data(), s.size());
		cpu->FlushWithReason(GSFlushContextChange);
		failing.FailBufferAllocationsForTest(0);
		ASSERT_EQ(cpu->results.size(), 1u);
		EXPECT_FALSE(cpu->results[0]);
		EXPECT_TRUE(CpuMemory() == before);
		EXPECT_TRUE(cpu->sink.calls.empty());
		EXPECT_EQ(cpu->TransferRecords().size(), records);
	}
}

// Every draw reloads what it samples; the private buffer stays while the size does.
TEST_P(CpuPrimitiveRendererTest, TexturesAreReadAgainEveryDrawInTheSameBuffer)
{
	std::mt19937 random(4);
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 5, 5, true, 1)}});
	const uint64_t textured = SWReg::Prim(GSPrimType::Sprite, false, true, false, false, false, true);
	Upload(TestTextureBlock, 1, GSPsm::C_32, 32, 32, RandomBytes(random, 32 * 32 * 4));
	Sprite({0, 0, 32, 32}, 0x80808080u, textured, {0, 0, 32, 32});
	Flush();
	const GSTextureCacheSW::Texture* level0 = cpu->cpu.LevelTexture(0);
	ASSERT_NE(level0, nullptr);
	const uint8_t* buffer = level0->Buffer();

	Upload(TestTextureBlock, 1, GSPsm::C_32, 32, 32, RandomBytes(random, 32 * 32 * 4));
	Sprite({40, 0, 72, 32}, 0x80808080u, textured, {0, 0, 32, 32});
	Flush();
	EXPECT_EQ(cpu->cpu.LevelTexture(0), level0);
	EXPECT_EQ(level0->Buffer(), buffer);

	// Another size: a buffer of that size.
	Registers({{GIFRegAddress::TEX0_1, SWReg::Tex0(TestTextureBlock, 1, GSPsm::C_32, 4, 4, true, 1)}});
	Sprite({80, 0, 96, 16}, 0x80808080u, textured, {0, 0, 16, 16});
	Flush();
	EXPECT_EQ(level0->TEX0().TW, 4u);
	// The second draw read the new texels, the third the smaller texture.
	EXPECT_EQ(DifferenceFromSoftware(), "");
}

// The level's dither table is shared and rebuilt only when DIMX changes.
TEST_P(CpuPrimitiveRendererTest, TheDitherTableIsRebuiltOnlyForANewDimx)
{
	GSScanlineDitherTable& table = *cpu->cpu.IsaLevel().ditherTable;
	Registers({{GIFRegAddress::DTHE, 1}, {GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_16)}});
	const uint64_t dimxA = 0x4321'7654'0123'3210ull, dimxB = 0x1111'2222'3333'4444ull;
	const uint64_t before = table.BuildCount();
	uint64_t expected = before;
	for (const auto& [dimx, rebuilds] : {std::pair{dimxA, 1}, std::pair{dimxA, 0}, std::pair{dimxB, 1}, std::pair{dimxB, 0}})
	{
		Registers({{GIFRegAddress::DIMX, dimx}});
		Sprite({0, 0, 16, 16}, 0x807F7E7Du);
		Flush();
		expected += static_cast<uint64_t>(rebuilds);
		EXPECT_EQ(table.BuildCount(), expected) << std::hex << dimx;
	}
	EXPECT_EQ(GSCpuPrimitiveLevel(GetParam()).ditherTable, &table) << "one table per level and process";
	EXPECT_EQ(DifferenceFromSoftware(), "");
}

INSTANTIATE_TEST_SUITE_P(Levels, CpuPrimitiveRendererTest, testing::Values(VectorIsa::SSE4, VectorIsa::AVX2), LevelName);
