// The display (PCRTC) state: video modes, refresh rates, circuits and the display helpers.

#include "LogCapture.h"
#include "RecordingRenderer.h"

#include "common/ProjectInfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <tuple>

using namespace kvex::test;

namespace
{
	// Holds one zeroed set of privileged registers and builds renderers that read it. A test fills
	// in registers, calls UpdateDisplayState and checks what PCRTC() then holds. Registers a test
	// leaves alone stay zero, so a circuit is off until its PMODE enable bit is set.
	struct DisplayFixture : testing::Test
	{
		// The fixture owns the registers and a renderer gets a bare pointer to them. Tests hold
		// their renderers as locals, so those are gone before this memory is freed.
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();

		DisplayFixture() { std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters)); }

		void SetMode(uint64_t cmod, uint64_t lc, uint64_t interlace, uint64_t ffmd = 0)
		{
			regs->SMODE1.value.CMOD = cmod;
			regs->SMODE1.value.LC = lc;
			regs->SMODE2.value.INT = interlace;
			regs->SMODE2.value.FFMD = ffmd;
		}

		// DW, DH, MAGH and MAGV hold one less than the count they stand for: DW 2559 with MAGH 3
		// is 2560 / 4 = 640 framebuffer pixels, and DH 223 with MAGV 0 is 224 lines.
		static GSRegDISPLAY Display(uint64_t dx, uint64_t dy, uint64_t magh, uint64_t magv, uint64_t dw, uint64_t dh)
		{
			GSRegDISPLAY d{};
			d.DX = dx;
			d.DY = dy;
			d.MAGH = magh;
			d.MAGV = magv;
			d.DW = dw;
			d.DH = dh;
			return d;
		}

		// FBW counts units of 64 pixels, so 10 is a buffer 640 pixels wide.
		static GSRegDISPFB Dispfb(uint64_t fbp, uint64_t fbw, uint64_t psm, uint64_t dbx = 0, uint64_t dby = 0)
		{
			GSRegDISPFB f{};
			f.FBP = fbp;
			f.FBW = fbw;
			f.PSM = psm;
			f.DBX = dbx;
			f.DBY = dby;
			return f;
		}

		// Registers written after this call still reach the renderer's next UpdateDisplayState.
		// Options go in at construction, so a test with several option sets builds a renderer for
		// each.
		std::unique_ptr<RecordingRenderer> Renderer(const GSStateOptions& options = {})
		{
			auto gs = std::make_unique<RecordingRenderer>(options);
			gs->SetPrivilegedRegisters(regs.get());
			return gs;
		}
	};

	using GSVideoMode = DisplayFixture;
	using GSDisplayCircuits = DisplayFixture;

	TEST_F(GSVideoMode, DetectionFollowsTheSyncRegisters)
	{
		struct Case
		{
			uint64_t cmod, lc, interlace;
			// Counts from 1, with 0 for an unknown mode; PCRTC().videoMode is one lower, so
			// unknown is -1 there.
			int32_t detected;
		};
		auto gs = Renderer();
		for (const Case& c : {Case{1, 32, 0, 0}, Case{2, 0, 1, 1}, Case{3, 0, 0, 2}, Case{0, 32, 0, 4}, Case{0, 22, 0, 5},
				 Case{0, 22, 1, 6}, Case{0, 32, 1, 3}, Case{0, 0, 0, 3}})
		{
			SetMode(c.cmod, c.lc, c.interlace);
			EXPECT_EQ(gs->DetectVideoMode(), c.detected) << c.cmod << ' ' << c.lc << ' ' << c.interlace;
			gs->UpdateDisplayState();
			EXPECT_EQ(gs->PCRTC().videoMode, c.detected - 1);
		}
	}

	TEST_F(GSVideoMode, RefreshRatesAreTheConsolesOwn)
	{
		struct Case
		{
			uint64_t cmod, lc, interlace;
			uint32_t rateBits;
		};
		// The bits of a float near 59.94006. Rates are compared as bits so that even one step of
		// difference fails; the nearest float to 59.94 is 0x426FC28F, 15 steps lower.
		const uint32_t ntsc = 0x426FC29E;
		auto gs = Renderer();
		for (const Case& c : {Case{2, 0, 1, ntsc}, Case{3, 0, 1, std::bit_cast<uint32_t>(50.0f)},
				 Case{0, 22, 1, std::bit_cast<uint32_t>(60.0f)}, Case{0, 32, 0, ntsc}})
		{
			SetMode(c.cmod, c.lc, c.interlace);
			EXPECT_EQ(std::bit_cast<uint32_t>(gs->VideoModeRefreshRate()), c.rateBits) << c.cmod << ' ' << c.lc;
		}
		// Not the nearest float to 59.94.
		EXPECT_NE(std::bit_cast<uint32_t>(59.94f), ntsc);
	}

	TEST_F(GSVideoMode, AnUnknownModeHasNoRateAndIsReported)
	{
		auto gs = Renderer();
		// The second row is detected as mode 3 in the detection test and still has no rate: with
		// CMOD 0 and LC 32, the rate needs INT clear.
		for (const auto& [cmod, lc, interlace] : {std::tuple{1u, 0u, 0u}, std::tuple{0u, 32u, 1u}, std::tuple{0u, 5u, 0u}})
		{
			// Made anew for each row, before the call, so that its text begins with this row's
			// message; rfind from position 0 tests for a prefix.
			LogCapture log;
			SetMode(cmod, lc, interlace);
			EXPECT_EQ(gs->VideoModeRefreshRate(), 0.0f);
			// The message names the project, whose README says how to report.
			EXPECT_EQ(log.text().rfind(std::string("GS: Unknown video mode. Please report: ") + KVEX_REPORT_PROBLEMS_TO, 0), 0u) << log.text();
		}
	}

	TEST_F(GSDisplayCircuits, NtscCircuitTakesItsSizesFromDisplayAndMagnification)
	{
		SetMode(2, 0, 0);
		regs->PMODE.value.EN1 = 1;
		regs->DISPLAY1.value = Display(642, 25, 3, 0, 2559, 223);
		regs->DISPFB1.value = Dispfb(0, 10, 0, 3, 4);
		auto gs = Renderer();
		gs->UpdateDisplayState();

		const GSPCRTCCircuit& c = gs->PCRTC().circuits[0];
		EXPECT_TRUE(c.enabled);
		// The framebuffer is 2560 / (MAGH + 1) = 640 pixels wide. The display is 640 wide for
		// another reason: its 2560 clocks are divided by the mode's 4, whatever MAGH is.
		EXPECT_EQ(c.framebufferRect, (GSRect{0, 0, 640, 224}));
		EXPECT_EQ(c.displayRect, (GSRect{0, 0, 640, 224}));
		EXPECT_EQ(c.magnification, (GSPoint{4, 1}));
		// Offsets are stored beside the rectangles, which still start at 0, 0; ApplyDisplayOffsets
		// and ApplyFramebufferOffsets move those later.
		EXPECT_EQ(c.framebufferOffset, (GSPoint{3, 4}));
		EXPECT_EQ(c.displayOffset, (GSPoint{642, 25}));
		EXPECT_EQ(c.FBW, 10);
		EXPECT_FALSE(gs->PCRTC().circuits[1].enabled);
	}

	TEST_F(GSDisplayCircuits, FieldModeReadsHalfTheLines)
	{
		SetMode(2, 0, 1, 1);
		regs->PMODE.value.EN1 = 1;
		regs->DISPLAY1.value = Display(642, 50, 3, 0, 2559, 447);
		regs->DISPFB1.value = Dispfb(0, 10, 0);
		auto gs = Renderer();
		gs->UpdateDisplayState();
		const GSPCRTCState& p = gs->PCRTC();
		EXPECT_EQ(p.interlaced, 1);
		EXPECT_EQ(p.frameMode, 1);
		// DH 447 is 448 lines on screen, but with INT and FFMD both set one field reads 448 / 2 =
		// 224 lines from the buffer.
		EXPECT_EQ(p.circuits[0].framebufferRect, (GSRect{0, 0, 640, 224}));
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{0, 0, 640, 448}));
	}

	TEST_F(GSDisplayCircuits, OffsetsAndInterlacedTimingDecideTheDisplaySize)
	{
		struct Case
		{
			bool offsets;
			bool timing;
			uint8_t deinterlace;
			GSRect display;
		};
		// DW 2559 at MAGH 1 reads 1,280 pixels for 640 output pixels; DH 447 at MAGV 1 reads 224 lines.
		for (const Case& c : {Case{false, false, 0, {0, 0, 640, 224}}, Case{true, false, 0, {0, 0, 640, 448}},
				 Case{false, true, 0, {0, 0, 640, 448}}, Case{false, true, 1, {0, 0, 640, 224}}, Case{true, true, 0, {0, 0, 640, 896}}})
		{
			SetMode(2, 0, 0);
			regs->SYNCV.value.VFP0 = c.timing;
			regs->PMODE.value.EN2 = 1;
			regs->DISPLAY2.value = Display(642, 25, 1, 1, 2559, 447);
			regs->DISPFB2.value = Dispfb(0, 20, 0);
			GSStateOptions o;
			o.pcrtc_offsets = c.offsets;
			o.deinterlace_mode = c.deinterlace;
			auto gs = Renderer(o);
			gs->UpdateDisplayState();
			const GSPCRTCCircuit& circuit = gs->PCRTC().circuits[1];
			EXPECT_EQ(circuit.framebufferRect, (GSRect{0, 0, 1280, 224}));
			// Offsets bring the height from 224 to the full 448, since MAGV then no longer divides
			// it, and interlaced timing doubles it. Both together give 448 * 2 = 896. Deinterlace
			// mode 1 cancels the doubling, as the fourth row shows. The framebuffer rectangle is
			// the same in every row.
			EXPECT_EQ(circuit.displayRect, c.display) << c.offsets << c.timing << int(c.deinterlace);
			EXPECT_EQ(gs->PCRTC().interlacedTiming, c.timing);
		}
	}

	TEST_F(GSDisplayCircuits, ACircuitWithNothingSetUpIsOff)
	{
		SetMode(2, 0, 0);
		regs->PMODE.value.EN1 = 1;
		regs->PMODE.value.EN2 = 1;
		// DW and DH are both 0, which leaves circuit 1 off despite EN1; its position, MAGV and
		// DISPFB do not count. Circuit 2 stays on with a DH of just 1.
		regs->DISPLAY1.value = Display(642, 25, 0, 1, 0, 0);
		regs->DISPFB1.value = Dispfb(5, 0, 2, 1, 1);
		regs->DISPLAY2.value = Display(642, 25, 0, 0, 0, 1);
		auto gs = Renderer();
		gs->UpdateDisplayState();
		EXPECT_FALSE(gs->PCRTC().circuits[0].enabled);
		// Its DISPFB is still taken.
		EXPECT_EQ(gs->PCRTC().circuits[0].FBP, 5);
		EXPECT_EQ(gs->PCRTC().circuits[0].PSM, 2);
		EXPECT_TRUE(gs->PCRTC().circuits[1].enabled);
	}

	TEST_F(GSDisplayCircuits, TheNextUpdateRemembersThePreviousValues)
	{
		SetMode(2, 0, 0);
		regs->PMODE.value.EN1 = 1;
		regs->DISPLAY1.value = Display(642, 25, 3, 0, 2559, 223);
		regs->DISPFB1.value = Dispfb(7, 10, 2, 5, 6);
		// Both updates must run on this one renderer, since the previous values live in its own
		// PCRTC state.
		auto gs = Renderer();
		gs->UpdateDisplayState();
		regs->DISPLAY1.value = Display(650, 30, 3, 0, 2559, 223);
		regs->DISPFB1.value = Dispfb(8, 10, 0, 1, 2);
		gs->UpdateDisplayState();

		const GSPCRTCCircuit& c = gs->PCRTC().circuits[0];
		EXPECT_EQ(c.prevDISPFB, Dispfb(7, 10, 2, 5, 6).U64);
		EXPECT_EQ(c.prevDisplayOffset, (GSPoint{642, 25}));
		EXPECT_EQ(c.displayOffset, (GSPoint{650, 30}));
		EXPECT_EQ(c.prevFramebufferOffset, (GSPoint{5, 6}));
		EXPECT_EQ(c.framebufferOffset, (GSPoint{1, 2}));
	}

	TEST_F(GSDisplayCircuits, ProgressiveModesHaveNoInterlace)
	{
		// INT and VFP0 both ask for interlacing here, and mode 2 must report none of it.
		SetMode(0, 32, 1);
		regs->SYNCV.value.VFP0 = 1;
		auto gs = Renderer();
		gs->UpdateDisplayState();
		EXPECT_EQ(gs->PCRTC().videoMode, 2);
		EXPECT_EQ(gs->PCRTC().interlaced, 0);
		EXPECT_FALSE(gs->PCRTC().interlacedTiming);
		EXPECT_EQ(gs->PCRTC().frameMode, 0);
	}

	TEST_F(GSDisplayCircuits, AnUnknownModeReadsTheNtscRows)
	{
		SetMode(1, 0, 0);
		regs->PMODE.value.EN1 = 1;
		regs->DISPLAY1.value = Display(642, 25, 0, 0, 2559, 223);
		regs->DISPFB1.value = Dispfb(0, 40, 0);
		GSStateOptions o;
		o.pcrtc_offsets = true;
		auto gs = Renderer(o);
		gs->UpdateDisplayState();
		GSPCRTCState& p = gs->PCRTC();
		// Stops the test in another mode, because the checks below are about index -1, which must
		// fall back to row 0 and divider 4.
		ASSERT_EQ(p.videoMode, -1);
		EXPECT_EQ(GSVideoModeRow(-1), 0);
		EXPECT_EQ(GSVideoModeDivider(-1), 4);
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{0, 0, 640, 224}));
		EXPECT_EQ(p.OutputResolution(o), (GSSize{640, 224}));
		p.ApplyDisplayOffsets(o, false);
		p.ApplyFramebufferOffsets(o, false, regs->DISPFB1.value, regs->DISPFB2.value);
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{0, 0, 640, 224}));
		EXPECT_EQ(p.FramebufferSize(0, o), (GSSize{2560, 224}));
	}

	// The helpers on a hand-made state.
	GSPCRTCState NtscState(bool en1, bool en2)
	{
		// Both circuits sit at the mode's start position, 642, 25, so ApplyDisplayOffsets moves
		// them just by what a test adds. A disabled circuit has the same rectangles as an enabled
		// one, so a helper that ignored the flag would count it too.
		GSPCRTCState p{};
		p.videoMode = 0;
		for (GSPCRTCCircuit& c : p.circuits)
		{
			c.displayRect = {0, 0, 640, 224};
			c.framebufferRect = {0, 0, 640, 224};
			c.magnification = {4, 1};
			c.displayOffset = {642, 25};
			c.FBW = 10;
		}
		p.circuits[0].enabled = en1;
		p.circuits[1].enabled = en2;
		return p;
	}

	TEST(GSPCRTCHelpers, SharedFramebufferNeedsTheSameBufferInAStorageCompatibleFormat)
	{
		struct Case
		{
			bool en2;
			int32_t fbp2;
			int32_t psm2;
			bool shared;
		};
		for (const Case& c : {Case{true, 0, 1, true}, Case{true, 0, 0, true}, Case{true, 0, 2, false}, Case{true, 1, 0, false},
				 Case{false, 0, 0, false}})
		{
			GSPCRTCState p = NtscState(true, c.en2);
			p.circuits[1].FBP = c.fbp2;
			p.circuits[1].PSM = c.psm2;
			// SharedFramebuffer returns what this call worked out, so it must come after the
			// fields are set. PSM 0 and 1 can share a buffer, PSM 0 and 2 cannot.
			p.CheckSharedFramebuffer();
			EXPECT_EQ(p.SharedFramebuffer(), c.shared) << c.en2 << ' ' << c.fbp2 << ' ' << c.psm2;
		}
	}

	TEST(GSPCRTCHelpers, OutputResolutionOfNtsc)
	{
		struct Case
		{
			bool offsets;
			bool overscan;
			uint8_t deinterlace;
			GSSize size;
		};
		// With offsets the size comes from the mode and not from the 600 by 200 circuit;
		// deinterlace mode 1 doubles its 224 lines. Without offsets the circuit's own rectangle
		// counts, and the deinterlace mode changes nothing.
		for (const Case& c : {Case{true, false, 0, {640, 224}}, Case{true, false, 1, {640, 448}}, Case{true, true, 0, {711, 240}},
				 Case{false, false, 0, {600, 200}}, Case{false, false, 1, {600, 200}}})
		{
			GSPCRTCState p = NtscState(true, false);
			p.circuits[0].displayRect = {0, 0, 600, 200};
			GSStateOptions o;
			o.pcrtc_offsets = c.offsets;
			o.pcrtc_overscan = c.overscan;
			o.deinterlace_mode = c.deinterlace;
			EXPECT_EQ(p.OutputResolution(o), c.size) << c.offsets << c.overscan << int(c.deinterlace);
		}
		// Without offsets two circuits count together.
		GSPCRTCState p = NtscState(true, true);
		p.circuits[0].displayRect = {10, 0, 300, 100};
		p.circuits[1].displayRect = {0, 20, 200, 150};
		EXPECT_EQ(p.OutputResolution(GSStateOptions{}), (GSSize{300, 150}));
	}

	TEST(GSPCRTCHelpers, BitsPerPixelComeFromTheFirstEnabledCircuit)
	{
		struct Case
		{
			bool en1, en2;
			int32_t psm1, psm2;
			int32_t bpp;
		};
		// PSM 2 and 10 give 16 bits, 0 and 1 give 32. With neither circuit on the answer is 32,
		// whatever the PSM fields say.
		for (const Case& c : {Case{false, true, 0, 2, 16}, Case{false, false, 2, 2, 32}, Case{true, true, 1, 2, 32},
				 Case{true, false, 10, 0, 16}})
		{
			GSPCRTCState p = NtscState(c.en1, c.en2);
			p.circuits[0].PSM = c.psm1;
			p.circuits[1].PSM = c.psm2;
			EXPECT_EQ(p.FramebufferBitsPerPixel(), c.bpp);
		}
	}

	TEST(GSPCRTCHelpers, AFramebufferPastTheEdgeIsReadFromTheWrappedPart)
	{
		GSPCRTCState p = NtscState(true, false);
		p.circuits[0].framebufferRect = {0, 2000, 640, 2224};
		EXPECT_TRUE(p.FramebufferWraps());
		p.NormalizeFramebufferRect(0, false);
		EXPECT_EQ(p.circuits[0].framebufferRect, (GSRect{0, 0, 640, 176}));
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{0, 48, 640, 272}));
		EXPECT_FALSE(p.FramebufferWraps());

		// The software renderer reads from the block the rectangle starts in.
		GSPCRTCState s = NtscState(true, false);
		// Left 13 and top 21 each lie 5 into their block, so the rectangle moves by 8 and 16
		// without changing size: right 100 - 8 = 92, bottom 50 - 16 = 34.
		s.circuits[0].framebufferRect = {13, 21, 100, 50};
		s.NormalizeFramebufferRect(0, true);
		EXPECT_EQ(s.circuits[0].framebufferRect, (GSRect{5, 5, 92, 34}));
		EXPECT_EQ(s.circuits[0].displayRect, (GSRect{0, 0, 640, 224}));
	}

	TEST(GSPCRTCHelpers, FrameRectOfBothIsTheUnion)
	{
		GSPCRTCState p = NtscState(true, true);
		p.circuits[0].framebufferRect = {10, 20, 100, 200};
		p.circuits[1].framebufferRect = {0, 30, 50, 250};
		EXPECT_EQ(p.FrameRect(-1), (GSRect{0, 20, 100, 250}));
		EXPECT_EQ(p.FrameRect(1), (GSRect{0, 30, 50, 250}));
	}

	TEST(GSPCRTCHelpers, FramebufferSizeOfOneNtscCircuit)
	{
		GSPCRTCState p = NtscState(true, false);
		EXPECT_EQ(p.FramebufferSize(0, GSStateOptions{}), (GSSize{640, 224}));
		p.circuits[0].framebufferRect = {0, 0, 640, 600};
		// Twice the mode's 224 lines at most.
		EXPECT_EQ(p.FramebufferSize(0, GSStateOptions{}), (GSSize{640, 448}));
	}

	TEST(GSPCRTCHelpers, CircuitsAFewPixelsApartAreDrawnTogetherUnderAntiBlur)
	{
		struct Case
		{
			bool antiBlur;
			bool scanMask;
			int32_t x2;
		};
		for (const Case& c : {Case{true, false, 0}, Case{false, false, 2}, Case{true, true, 2}})
		{
			GSPCRTCState p = NtscState(true, true);
			// Circuit 1 is at the mode's start; circuit 2 eight clocks (two pixels) further.
			p.circuits[1].displayOffset = {650, 25};
			GSStateOptions o;
			o.pcrtc_antiblur = c.antiBlur;
			p.ApplyDisplayOffsets(o, c.scanMask);
			EXPECT_EQ(p.circuits[0].displayRect.left, 0);
			EXPECT_EQ(p.circuits[1].displayRect.left, c.x2) << c.antiBlur << c.scanMask;
			EXPECT_EQ(p.circuits[1].displayRect.right, 640 + c.x2);
		}
	}

	TEST(GSPCRTCHelpers, AnOddLineOffsetKeepsItsFieldOrder)
	{
		GSPCRTCState p = NtscState(true, false);
		p.circuits[0].displayOffset = {642, 26};
		p.ApplyDisplayOffsets(GSStateOptions{}, false);
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{0, 1, 640, 225}));
	}

	TEST(GSPCRTCHelpers, WithOffsetsTheCircuitsMoveByTheirPosition)
	{
		GSPCRTCState p = NtscState(true, false);
		p.circuits[0].displayOffset = {642 + 40, 25 + 10};
		GSStateOptions o;
		o.pcrtc_offsets = true;
		p.ApplyDisplayOffsets(o, false);
		// 40 clocks / 4 = 10 pixels to the right, and 10 lines down.
		EXPECT_EQ(p.circuits[0].displayRect, (GSRect{10, 10, 650, 234}));
	}

	TEST(GSPCRTCHelpers, AFramebufferOffsetPastTheEdgeWrapsBack)
	{
		GSPCRTCState p = NtscState(true, false);
		p.circuits[0].displayRect = {0, 0, 100, 224};
		p.circuits[0].framebufferRect = {0, 0, 100, 224};
		p.circuits[0].framebufferOffset = {2000, 10};
		p.ApplyFramebufferOffsets(GSStateOptions{}, false, GSRegDISPFB{}, GSRegDISPFB{});
		// The right edge would be 2000 + 100 = 2100, past 2048, so x becomes 2000 - 2048 = -48.
		// The bottom edge, 234, is inside the range and y stays.
		EXPECT_EQ(p.circuits[0].framebufferOffset, (GSPoint{-48, 10}));
		EXPECT_EQ(p.circuits[0].framebufferRect, (GSRect{-48, 10, 52, 234}));
	}

	TEST(GSPCRTCHelpers, SharedCircuitsOnePixelApartReadTheSameColumn)
	{
		GSPCRTCState p = NtscState(true, true);
		p.sharedFramebuffer = true;
		p.circuits[0].framebufferOffset = {4, 0};
		p.circuits[1].framebufferOffset = {5, 0};
		GSStateOptions o;
		p.ApplyFramebufferOffsets(o, false, GSRegDISPFB{}, GSRegDISPFB{});
		EXPECT_EQ(p.circuits[0].framebufferRect.left, 4);
		// Circuit 2 gives up its own offset of 5 for circuit 1's 4.
		EXPECT_EQ(p.circuits[1].framebufferRect.left, 4);
	}
} // namespace
