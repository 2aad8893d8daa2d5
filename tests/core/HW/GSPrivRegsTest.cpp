// The EE's side of the GS privileged registers, and the video mode that reads them.

#include "MTGSRecorder.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// Every test runs against a live MTGS thread whose GS front is the recorder, so an event shows
	// up in the recorder after the thread has drained, which is why tests call WaitGS before they
	// read Events.
	class GSPrivRegsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig.GS;
			MTGSRecorder::Instance().Reset();
			// The recording front has to be in place before the thread starts, and the registers
			// are reset last because ResetRegisters itself posts a vsync that needs a running
			// thread.
			MTGS::SetGSFrontForTest(MTGSRecorder::Front());
			ASSERT_TRUE(MTGS::StartThread());
			ResetRegisters();
		}

		// The registers, the GIF unit's SIGNAL state and the interrupt lines as after a reset, and
		// nothing recorded.
		static void ResetRegisters()
		{
			// Tests with a table of cases call this again before each case, so it must cover every
			// global that a case can leave changed: registers, GIF unit state, INTC_STAT and the
			// logged neighbour calls.
			EEGSPrivRegs = {};
			EEGSPrivRegs.CSR.value = GSCsr::ResetValue;
			EEGSPrivRegs.IMR.value = GSImr::ResetValue;
			gifUnit.signal = {};
			gifUnit.finishPending = false;
			gifUnit.finishRaised = false;
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			EENeighbourCalls.Clear();
			GSPostVsync(); // forget earlier display writes
			MTGS::WaitGS();
			// The GSPostVsync above queues an event of its own. Waiting for it and clearing the
			// recorder afterwards keeps that vsync out of the counts that tests make.
			MTGSRecorder::Instance().Reset();
		}

		void TearDown() override
		{
			// The thread is closed while the recording front is still installed; only then is the
			// front taken away and the shared video mode, game info and configuration put back.
			MTGS::CloseThread();
			MTGS::SetGSFrontForTest(nullptr);
			RestoreGSVideoMode(GSVideoMode::Uninitialized);
			VMManager::SetGameInfoForTest({});
			CurrentConfig.GS = m_savedConfig;
		}

		static std::uint64_t Csr() { return EEGSPrivRegs.CSR.value; }
		// The low half of SIGLBLID holds the id that SIGNAL writes; the cast drops the LABEL half
		// above it.
		static std::uint32_t SigId() { return static_cast<std::uint32_t>(EEGSPrivRegs.SIGLBLID.value); }
		static bool GsInterruptRaised() { return (EEHwRead32(INTC_STAT) & (1u << INTC_GS)) != 0; }

		OlvixConfig::GraphicsOptions m_savedConfig;
	};
} // namespace

TEST_F(GSPrivRegsTest, SignalAcknowledgement)
{
	// The low half of SIGLBLID starts as 0x0000FFFF, and the queued SIGNAL carries data 0x00AB0000
	// with mask 0x00FFFF00. Merging gives (0x0000FFFF & ~0x00FFFF00) | 0x00AB0000 = 0x00AB00FF.
	// With nothing queued the id stays 0x0000FFFF.
	struct Case
	{
		const char* name;
		bool queued;
		bool signalSet;
		bool sigMasked;
		std::uint32_t sigid;
		bool raised;
		bool signalAfter;
		std::uint32_t executes;
	};
	const Case cases[] = {
		{"nothing queued clears SIGNAL", false, true, false, 0x0000FFFF, false, false, 1},
		{"a queued SIGNAL takes its place", true, true, false, 0x00AB00FF, true, true, 1},
		{"masked: no interrupt", true, true, true, 0x00AB00FF, false, true, 1},
		{"SIGNAL was clear: the paths were not stopped", true, false, false, 0x00AB00FF, true, true, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ResetRegisters();
		EEGSPrivRegs.SIGLBLID.value = 0x0000FFFF;
		if (c.signalSet)
			EEGSPrivRegs.CSR.value |= GSCsr::Signal;
		// The reset value of IMR masks SIGNAL, so the unmasked cases clear that bit by hand and
		// the masked case keeps it.
		if (!c.sigMasked)
			EEGSPrivRegs.IMR.value &= ~static_cast<std::uint64_t>(GSImr::SigMsk);
		if (c.queued)
			gifUnit.signal = {0x00AB0000, 0x00FFFF00, true};
		// A pending FINISH shows whether the unit ran again: it applies it once the paths are idle.
		gifUnit.finishPending = true;
		GSWritePrivRegister32(GS_PRIV_CSR, GSCsr::Signal);
		EXPECT_EQ(SigId(), c.sigid);
		EXPECT_EQ(GsInterruptRaised(), c.raised);
		EXPECT_EQ((Csr() & GSCsr::Signal) != 0, c.signalAfter);
		EXPECT_FALSE(gifUnit.signal.waiting) << "the queue is emptied either way";
		// The executes field is compared with zero, not counted: FINISH turns up in CSR exactly
		// when the acknowledgement ran the unit again.
		EXPECT_EQ((Csr() & GSCsr::Finish) != 0, c.executes != 0);
		// In the last case the unit does not run, so FINISH is still pending here and would
		// otherwise leak into whatever uses the global unit next.
		gifUnit.finishPending = false;
	}
}

TEST_F(GSPrivRegsTest, InterruptBitsAreAcknowledgedByWritingThem)
{
	EEGSPrivRegs.CSR.value |= GSCsr::Finish | GSCsr::HSInt | GSCsr::VSInt | GSCsr::EdwInt;
	gifUnit.finishRaised = true;
	// A one bit in the written value clears that interrupt and a zero leaves it, so FINISH and
	// VSINT go while HSINT and EDWINT stay for the halfword write below. Clearing FINISH also
	// drops the unit's finishRaised.
	GSWritePrivRegister64Csr(GS_PRIV_CSR, GSCsr::Finish | GSCsr::VSInt);
	EXPECT_EQ(Csr() & GSCsr::InterruptBits, GSCsr::HSInt | GSCsr::EdwInt);
	EXPECT_FALSE(gifUnit.finishRaised);
	GSWritePrivRegister16(GS_PRIV_CSR, GSCsr::HSInt | GSCsr::EdwInt);
	EXPECT_EQ(Csr() & GSCsr::InterruptBits, 0u);
	EXPECT_EQ(Csr() >> 16, GSCsr::ResetValue >> 16) << "the revision and id stay";
}

TEST_F(GSPrivRegsTest, ACsrResetRestartsTheBlockAndQueuesASoftGSReset)
{
	// PMODE, IMR and the queued SIGNAL are set to values that differ from their reset state, so
	// each check below can fail if the reset skips that part.
	EEGSPrivRegs.PMODE.value.U64 = 0x1234;
	EEGSPrivRegs.IMR.value = 0x6000;
	gifUnit.signal = {1, 1, true};
	GSWritePrivRegister64Csr(GS_PRIV_CSR, GSCsr::Reset);
	EXPECT_EQ(Csr(), GSCsr::ResetValue);
	EXPECT_EQ(EEGSPrivRegs.IMR.value, GSImr::ResetValue);
	EXPECT_EQ(EEGSPrivRegs.PMODE.value.U64, 0u);
	EXPECT_FALSE(gifUnit.signal.waiting);
	EXPECT_TRUE(gifUnit.finishRaised);
	// The register side of the reset is immediate, but the GS reset travels through the MTGS queue
	// and is recorded after the thread has handled it.
	MTGS::WaitGS();
	const auto events = MTGSRecorder::Instance().Events();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].kind, "reset");
	EXPECT_EQ(events[0].a, 0u) << "soft";
}

TEST_F(GSPrivRegsTest, TheNarrowCsrForms)
{
	// CSR's reset bit is bit 9, so a byte write reaches it as bit 1 of byte 1 (0x02 << 8 = 0x200),
	// while a halfword write at offset 0 carries it directly.
	struct Case
	{
		const char* name;
		std::uint32_t address;
		int width;
		std::uint32_t value;
		bool resets;
		bool acknowledgesVsync;
	};
	const Case cases[] = {
		{"byte 0 acknowledges", GS_PRIV_CSR, 8, GSCsr::VSInt, false, true},
		{"byte 1 bit 1 resets", GS_PRIV_CSR + 1, 8, 0x02, true, false},
		{"byte 1 without it does nothing", GS_PRIV_CSR + 1, 8, 0x01, false, false},
		{"byte 2 is ignored", GS_PRIV_CSR + 2, 8, 0xFF, false, false},
		{"byte 3 is ignored", GS_PRIV_CSR + 3, 8, 0xFF, false, false},
		{"halfword 0 acknowledges", GS_PRIV_CSR, 16, GSCsr::VSInt, false, true},
		{"halfword 0 resets", GS_PRIV_CSR, 16, GSCsr::Reset, true, false},
		{"halfword 2 is ignored", GS_PRIV_CSR + 2, 16, 0xFFFF, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ResetRegisters();
		// Two probes tell the outcomes apart: an acknowledgement clears VSINT and keeps PMODE, a
		// reset clears both, and an ignored write leaves both as they are.
		EEGSPrivRegs.CSR.value |= GSCsr::VSInt;
		EEGSPrivRegs.PMODE.value.U64 = 1;
		if (c.width == 8)
			GSWritePrivRegister8(c.address, static_cast<std::uint8_t>(c.value));
		else
			GSWritePrivRegister16(c.address, static_cast<std::uint16_t>(c.value));
		EXPECT_EQ(EEGSPrivRegs.PMODE.value.U64 == 0, c.resets);
		EXPECT_EQ((Csr() & GSCsr::VSInt) == 0, c.acknowledgesVsync || c.resets);
		EXPECT_EQ(Csr() >> 16, GSCsr::ResetValue >> 16) << "ignored bytes leave CSR alone";
	}
}

TEST_F(GSPrivRegsTest, UnmaskingAPendingInterruptRaisesItAndIMRReadsAsCSR)
{
	// SIGNAL is pending but still masked during the first write, which unmasks VSINT alone.
	// Raising needs a bit that is set in CSR and unmasked at the same time.
	EEGSPrivRegs.CSR.value |= GSCsr::Signal;
	GSWritePrivRegister32(GS_PRIV_IMR, GSImr::ResetValue & ~GSImr::VsMsk);
	EXPECT_FALSE(GsInterruptRaised()) << "VSINT is not set";
	EXPECT_EQ(EEGSPrivRegs.IMR.value, (GSImr::ResetValue & ~GSImr::VsMsk & GSImr::MaskBits) | GSImr::ForcedBits);
	// Writing 0 unmasks everything, so the SIGNAL pending since the start raises the interrupt
	// now. The stored value is ForcedBits rather than 0.
	GSWritePrivRegister64Csr(GS_PRIV_IMR, 0);
	EXPECT_TRUE(GsInterruptRaised());
	EXPECT_EQ(EEGSPrivRegs.IMR.value, GSImr::ForcedBits) << "bits 13 and 14 are always set";
	EXPECT_EQ(GSReadPrivRegister32(GS_PRIV_IMR), static_cast<std::uint32_t>(Csr()));
	GSWritePrivRegister8(GS_PRIV_IMR, 0x77);
	EXPECT_EQ(EEGSPrivRegs.IMR.value & 0xFF, 0x77u) << "a byte store is plain";
}

TEST_F(GSPrivRegsTest, BusDirTurnsTheBusRound)
{
	// Only the 64-bit write has the side effect on GIF_STAT. The closing 32-bit write of 1 proves
	// it, because DIR stays clear.
	GSWritePrivRegister64Csr(GS_PRIV_BUSDIR, 1);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & (GIF_STAT_DIR | GIF_STAT_OPH), GIF_STAT_DIR | GIF_STAT_OPH);
	EXPECT_EQ(EEGSPrivRegs.BUSDIR.value, 1u);
	GSWritePrivRegister64Csr(GS_PRIV_BUSDIR, 0);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_DIR, 0u);
	GSWritePrivRegister32(GS_PRIV_BUSDIR, 1);
	EXPECT_EQ(EEHwRead32(GIF_STAT) & GIF_STAT_DIR, 0u) << "narrower writes are plain stores";
}

// A noted write sets a flag that the next GSPostVsync sends along and clears. Offsets 0x00, 0x70
// and 0x90 set it; 0x80 and 0xE0 do not.
TEST_F(GSPrivRegsTest, DisplayWritesTravelWithTheNextVsyncOnce)
{
	struct Case
	{
		std::uint32_t offset;
		bool noted;
	};
	for (const Case& c : {Case{0x00, true}, Case{0x70, true}, Case{0x90, true}, Case{0x80, false}, Case{0xE0, false}})
	{
		SCOPED_TRACE(c.offset);
		GSWritePrivRegister64Display(GS_PRIV_BASE + c.offset, 0x42);
		EXPECT_EQ(GSPrivRegistersChanged(), c.noted);
		GSPostVsync();
		EXPECT_FALSE(GSPrivRegistersChanged());
	}
	// A sixth vsync follows with no write before it, so the events are five from the loop plus
	// this one, and the first three carry the flag: 1, 1, 1, 0, 0, 0.
	GSPostVsync();
	MTGS::WaitGS();
	const auto events = MTGSRecorder::Instance().Events();
	ASSERT_EQ(events.size(), 6u);
	for (std::size_t i = 0; i < events.size(); i++)
		EXPECT_EQ(events[i].b, i < 3 ? 1u : 0u) << "vsync " << i;
}

TEST_F(GSPrivRegsTest, ModeRegisterWritesRetimeTheVideoWhenTheRateChanges)
{
	// NTSC with an odd front porch: SMODE1's CMOD alone decides interlaced or progressive, and
	// progressive NTSC runs at a lower field rate.
	CurrentConfig.GS.FramerateNTSC = 59.94f;
	RestoreGSVideoMode(GSVideoMode::NTSC);
	EEGSPrivRegs.SYNCV.value.VFP0 = 1;
	// This sets the baseline rate with CMOD still 0 from the reset, which means progressive. The
	// calls logged so far are cleared below, so retimes() counts from zero.
	UpdateVSyncRate(true);
	const double progressive_rate = EEVSyncTiming.framerate;
	auto retimes = [] {
		std::size_t n = 0;
		for (const auto& call : EENeighbourCalls.calls)
			n += call.name == "VMManager::OnVSyncRateChanged";
		return n;
	};
	EENeighbourCalls.Clear();

	// Offset 0x10 is SMODE1, and 0x2000 is bit 13, the low bit of CMOD. CMOD goes from 0 to 1, the
	// mode becomes interlaced and the rate rises.
	GSWritePrivRegister64Display(GS_PRIV_BASE + 0x10, 0x2000);
	EXPECT_EQ(retimes(), 1u);
	EXPECT_GT(EEVSyncTiming.framerate, progressive_rate);
	GSWritePrivRegister64Display(GS_PRIV_BASE + 0x10, 0x2000);
	GSWritePrivRegister64Display(GS_PRIV_BASE + 0x20, 0x1);
	GSWritePrivRegister64Display(GS_PRIV_BASE + 0x50, 0x99);
	EXPECT_EQ(retimes(), 1u) << "an unchanged SMODE1, SMODE2 and other registers keep the rate";
	GSWritePrivRegister64Display(GS_PRIV_BASE + 0x10, 0);
	EXPECT_EQ(retimes(), 2u);
	EXPECT_EQ(EEVSyncTiming.framerate, progressive_rate);
}

// Reads wrap into the 16 bytes at CSR by the low four bits of the address: offset 0x22 reads the
// halfword at CSR + 2, which is 0x0506 of 0x0102030405060708. SIGLBLID and 128-bit reads answer
// from their own place.
TEST_F(GSPrivRegsTest, ReadsAnswerFromTheCsrAreaExceptSigLblId)
{
	EEGSPrivRegs.PMODE.value.U64 = 0xDEADBEEF;
	EEGSPrivRegs.CSR.value = 0x0102030405060708ull;
	EEGSPrivRegs.CSR.unused = 0x1112131415161718ull;
	EEGSPrivRegs.SIGLBLID.value = 0xAAAABBBBCCCCDDDDull;
	EXPECT_EQ(GSReadPrivRegister32(GS_PRIV_BASE), 0x05060708u) << "not PMODE";
	EXPECT_EQ(GSReadPrivRegister32(GS_PRIV_BASE + 0x4), 0x01020304u);
	EXPECT_EQ(GSReadPrivRegister32(GS_PRIV_BASE + 0x8), 0x15161718u);
	EXPECT_EQ(GSReadPrivRegister16(GS_PRIV_BASE + 0x22), 0x0506u);
	EXPECT_EQ(GSReadPrivRegister8(GS_PRIV_BASE + 0x3), 0x05u);
	EXPECT_EQ(GSReadPrivRegister64(GS_PRIV_BASE + 0x8), 0x1112131415161718ull);
	EXPECT_EQ(GSReadPrivRegister64(GS_PRIV_SIGLBLID), 0xAAAABBBBCCCCDDDDull);
	EXPECT_EQ(GSReadPrivRegister32(GS_PRIV_SIGLBLID + 4), 0xAAAABBBBu);
	std::uint64_t q[2];
	GSReadPrivRegister128(GS_PRIV_BASE, q);
	EXPECT_EQ(q[0], 0xDEADBEEFull) << "the 128-bit read does not alias";
}

TEST_F(GSPrivRegsTest, TheHardwareResetAndSaveStates)
{
	RestoreGSVideoMode(GSVideoMode::PAL);
	EEGSPrivRegs.DISPFB1.value.U64 = 0x55;
	std::vector<std::uint8_t> saved;
	memSavingState saver(saved);
	ASSERT_TRUE(FreezeGSRegs(saver));
	// The four bytes behind the register block hold the video mode; the load below brings PAL back
	// from them.
	EXPECT_EQ(saved.size(), sizeof(GSPrivilegedRegisters) + 4);

	// With the timing zeroed, a nonzero render value after the reset can come from nothing but the
	// reset's own retiming.
	EEVSyncTiming = {};
	ResetGSPrivRegs();
	EXPECT_EQ(GetGSVideoMode(), GSVideoMode::Uninitialized);
	EXPECT_EQ(EEGSPrivRegs.DISPFB1.value.U64, 0u);
	EXPECT_NE(EEVSyncTiming.render, 0u) << "the reset retimes the video";
	MTGS::WaitGS();
	ASSERT_EQ(MTGSRecorder::Instance().Count("reset"), 1u);
	EXPECT_EQ(MTGSRecorder::Instance().Events().back().a, 1u) << "hard";

	memLoadingState loader(saved);
	ASSERT_TRUE(FreezeGSRegs(loader));
	EXPECT_EQ(GetGSVideoMode(), GSVideoMode::PAL);
	EXPECT_EQ(EEGSPrivRegs.DISPFB1.value.U64, 0x55u);
}

TEST_F(GSPrivRegsTest, VideoModeNamesInterlaceTextsAndRefreshRates)
{
	// The index is the numeric value of GSVideoMode, so this table depends on the order of the
	// enum. Values 0, 1 and 12 give "Unknown".
	const char* const names[] = {"Unknown", "Unknown", "NTSC", "PAL", "VESA", "SDTV 480p", "SDTV 576p", "HDTV 720p",
		"HDTV 1080i", "HDTV 1080p", "DVD NTSC", "DVD PAL", "Unknown"};
	for (std::uint32_t mode = 0; mode < std::size(names); mode++)
	{
		RestoreGSVideoMode(static_cast<GSVideoMode>(mode));
		EXPECT_STREQ(GetVideoModeName(), names[mode]) << mode;
	}

	// Interlaced output needs both a nonzero CMOD and a nonzero VFP0; FFMD then chooses between
	// the Field and Frame texts.
	struct InterlaceCase
	{
		std::uint64_t cmod;
		std::uint64_t vfp0;
		std::uint64_t ffmd;
		const char* text;
	};
	for (const InterlaceCase& c : {InterlaceCase{0, 1, 0, "Progressive"}, InterlaceCase{2, 0, 0, "Progressive"},
			 InterlaceCase{2, 1, 0, "Interlaced (Field)"}, InterlaceCase{3, 1, 1, "Interlaced (Frame)"}})
	{
		EEGSPrivRegs.SMODE1.value.CMOD = c.cmod;
		EEGSPrivRegs.SYNCV.value.VFP0 = c.vfp0;
		EEGSPrivRegs.SMODE2.value.FFMD = c.ffmd;
		EXPECT_STREQ(GetInterlaceModeText(), c.text);
	}

	CurrentConfig.GS.FramerateNTSC = 59.94f;
	CurrentConfig.GS.FrameratePAL = 50.0f;
	struct RateCase
	{
		GSVideoMode mode;
		bool interlaced;
		const char* region;
		double rate;
	};
	// The expected rates are computed in float and widened, because the settings are floats:
	// 59.94f as a double differs from 59.94 by far more than EXPECT_DOUBLE_EQ allows. The game's
	// region decides the rate while the mode is Uninitialized, and progressive modes lose 0.11
	// (NTSC) or 0.24 (PAL).
	const RateCase rates[] = {
		{GSVideoMode::Uninitialized, true, "PAL", 50.0},
		{GSVideoMode::Uninitialized, true, "NTSC-U", static_cast<double>(59.94f)},
		{GSVideoMode::NTSC, true, "", static_cast<double>(59.94f)},
		{GSVideoMode::NTSC, false, "", static_cast<double>(59.94f - 0.11f)},
		{GSVideoMode::DVD_PAL, true, "", 50.0},
		{GSVideoMode::PAL, false, "", static_cast<double>(50.0f - 0.24f)},
		{GSVideoMode::VESA, true, "", 60.0},
		{GSVideoMode::HDTV_1080P, true, "", 60.0},
		{GSVideoMode::SDTV_480P, true, "", static_cast<double>(59.94f)},
		{GSVideoMode::Unknown, true, "", static_cast<double>(59.94f)},
	};
	for (const RateCase& c : rates)
	{
		SCOPED_TRACE(static_cast<int>(c.mode));
		RestoreGSVideoMode(c.mode);
		VMManager::GameInfo info = {};
		info.region = c.region;
		VMManager::SetGameInfoForTest(info);
		EEGSPrivRegs.SMODE1.value.CMOD = c.interlaced ? 2 : 0;
		EEGSPrivRegs.SYNCV.value.VFP0 = 1;
		EXPECT_DOUBLE_EQ(GetVideoModeRefreshRate(), c.rate);
	}
}
