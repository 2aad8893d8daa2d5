// The GIF unit: the tag walk of its paths, the arbitration between them and the hand-off of packets
// to the core's GS thread, over a recording GS front; and the same packets through the three paths
// against the GS fed directly, over the real GS front with the null renderer.

#include "GifStreamBuilder.h"
#include "ImGuiTestSupport.h"
#include "LogCapture.h"
#include "MTGSRecorder.h"
#include "NullDeviceScope.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/GS/GS.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VIF/Vif.h"
#include "core/VMManager/SaveState.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Bytes in a quadword. The helpers count in quadwords, while TransferData, usedBytes and
	// parsePos count in bytes.
	constexpr std::uint32_t QW = 16;

	std::uint32_t Stat()
	{
		return EEHwRead32(GIF_STAT);
	}

	std::uint32_t ActivePath()
	{
		return (Stat() & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	}

	// Sends a slice of the stream and returns how many bytes the unit took, which is 0 when the
	// path may not transfer now. The slice is cut at the end of the stream; from must not exceed
	// gif.size(), as the subtraction is unsigned.
	std::uint32_t Send(std::uint32_t type, const GifStreamBuilder& gif, std::uint32_t from = 0, std::uint32_t qwords = ~0u)
	{
		const std::uint32_t n = std::min(qwords, gif.size() - from);
		return gifUnit.TransferData(type, gif.data() + from * QW, n * QW);
	}

	std::vector<std::uint8_t> Bytes(const GifStreamBuilder& gif, std::uint32_t from, std::uint32_t qwords)
	{
		return {gif.data() + from * QW, gif.data() + (from + qwords) * QW};
	}

	// Puts back the globals that the unit reads or writes: GS and EE registers, pending events,
	// DMA stall and VIF1 state. The full reset of the unit comes last, on registers that are
	// already clean.
	void ResetMachineState()
	{
		EEGSPrivRegs = {};
		EEGSPrivRegs.CSR.value = GSCsr::ResetValue;
		EEGSPrivRegs.IMR.value = GSImr::ResetValue;
		std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
		cpuRegs.pendingEvents = 0;
		cpuRegs.dmaStall = 0;
		vif1State = {};
		gifUnit.Reset(false);
	}

	class GifUnitTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			MTGSRecorder::Instance().Reset();
			MTGS::SetGSFrontForTest(MTGSRecorder::Front());
			ResetMachineState();
			ASSERT_TRUE(MTGS::StartThread());
			// Cleared a second time so that whatever the start of the thread recorded is not taken
			// for part of a test.
			MTGSRecorder::Instance().Reset();
		}

		void TearDown() override
		{
			// The GS thread is closed before the unit is reset, so no packet is still on its way
			// to it when the path buffers are emptied.
			MTGS::CloseThread();
			MTGS::SetGSFrontForTest(nullptr);
			gifUnit.Reset(false);
			CurrentConfig = m_savedConfig;
		}

		// The packets the GS thread has moved so far, in order.
		static std::vector<std::vector<std::uint8_t>> Packets()
		{
			// Packets are recorded on the GS thread, so without the wait the newest could be
			// missing. The list grows until the recorder is reset, and so later checks in a test
			// repeat the earlier packets.
			MTGS::WaitGS();
			std::vector<std::vector<std::uint8_t>> packets;
			for (const MTGSRecorder::Event& e : MTGSRecorder::Instance().Events())
			{
				if (e.kind == "gif")
					packets.push_back(e.bytes);
			}
			return packets;
		}

		OlvixConfig m_savedConfig;
	};
} // namespace

TEST_F(GifUnitTest, TagsAreWalkedWholeAndWaitForTheirData)
{
	{
		SCOPED_TRACE("PACKED with NREG 0 has sixteen registers per loop");
		GifStreamBuilder gif;
		gif.Tag(1, GIFDataFormat::Packed, {}, true);
		for (int i = 0; i < 16; i++)
			gif.PackedFOG(i);
		// The tag plus 15 of its 16 register quadwords: all 16 are accepted into the buffer, but
		// parsing stays in front of the tag until the seventeenth arrives.
		EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, gif, 0, 16), 16 * QW);
		EXPECT_EQ(gifUnit.paths[1].parsePos, 0u) << "the tag's data is not wholly there";
		EXPECT_TRUE(Packets().empty());
		EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, gif, 16), QW);
		ASSERT_EQ(Packets().size(), 1u);
		EXPECT_EQ(Packets()[0], Bytes(gif, 0, 17));
		EXPECT_EQ(ActivePath(), GIF_APATH_IDLE);
	}
	MTGSRecorder::Instance().Reset();
	{
		SCOPED_TRACE("REGLIST with three registers pads its data to two quadwords");
		GifStreamBuilder gif;
		// Three 8-byte registers are 24 bytes, rounded up to 32. The packet is then one tag and
		// two data quadwords, and the next tag starts at quadword 3; a walk without the padding
		// would look for it in the wrong place.
		gif.Tag(1, GIFDataFormat::Reglist, {GIFPackedRegister::PRIM, GIFPackedRegister::RGBA, GIFPackedRegister::XYZ2}, true);
		gif.Word(1).Word(2).Word(3).End();
		GifStreamBuilder next;
		next.WriteRegisters({{GIFRegAddress::FOGCOL, 9}}, true);
		GifStreamBuilder both = gif;
		both.Qword(next.qwords()[0].lo, next.qwords()[0].hi).Qword(next.qwords()[1].lo, next.qwords()[1].hi);
		EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, both), 5 * QW);
		const auto packets = Packets();
		ASSERT_EQ(packets.size(), 2u);
		EXPECT_EQ(packets[0], Bytes(both, 0, 3));
		EXPECT_EQ(packets[1], Bytes(both, 3, 2));
	}
	MTGSRecorder::Instance().Reset();
	{
		SCOPED_TRACE("an IMAGE tag waits for all of its data");
		GifStreamBuilder gif;
		std::vector<std::uint8_t> texels(64, 0x5A);
		// 64 bytes of texels are four quadwords, five with the tag, so the first transfer of three
		// leaves the image two short.
		gif.Image(texels, true);
		EXPECT_EQ(Send(GIF_TRANSFER_XGKICK, gif, 0, 3), 3 * QW);
		EXPECT_EQ(gifUnit.paths[0].parsePos, 0u);
		EXPECT_EQ(ActivePath(), GIF_APATH_PATH1) << "PATH1 holds the bus inside its packet";
		EXPECT_TRUE(Packets().empty());
		EXPECT_EQ(Send(GIF_TRANSFER_XGKICK, gif, 3), 2 * QW);
		ASSERT_EQ(Packets().size(), 1u);
		EXPECT_EQ(Packets()[0], Bytes(gif, 0, 5));
	}
}

// With no EOP, the complete tags are still handed over once the data runs out, but the path keeps
// the bus. The second packet then goes out separately and its EOP frees the bus.
TEST_F(GifUnitTest, APacketWithoutItsEopReachesTheGSUpToItsLastWholeTag)
{
	GifStreamBuilder first;
	first.WriteRegisters({{GIFRegAddress::FOGCOL, 1}}, false);
	GifStreamBuilder second;
	second.WriteRegisters({{GIFRegAddress::TEXA, 2}}, true);
	EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, first), 2 * QW);
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(first, 0, 2)}));
	EXPECT_EQ(ActivePath(), GIF_APATH_PATH2) << "the packet is still open";
	EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, second), 2 * QW);
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(first, 0, 2), Bytes(second, 0, 2)}));
	EXPECT_EQ(ActivePath(), GIF_APATH_IDLE);
	EXPECT_EQ(Stat() & GIF_STAT_OPH, 0u);
}

TEST_F(GifUnitTest, AQueuedSignalStopsEveryPathUntilCsrIsWritten)
{
	// SIGNAL is already set in CSR, so the one sent below cannot be applied and has to queue,
	// which stops the paths.
	EEGSPrivRegs.CSR.value |= GSCsr::Signal;
	EEGSPrivRegs.IMR.value = 0;
	EEGSPrivRegs.SIGLBLID.value = 0x0000FFFF;
	GifStreamBuilder path2;
	// The low word of a SIGNAL write is the data and the high word the mask. The stream is three
	// quadwords: tag, SIGNAL, FOGCOL.
	path2.WriteRegisters({{GIFRegAddress::SIGNAL, 0x00AB0000 | (std::uint64_t{0x00FFFF00} << 32)}, {GIFRegAddress::FOGCOL, 5}}, true);
	GifStreamBuilder path1;
	path1.WriteRegisters({{GIFRegAddress::TEXA, 3}}, true);
	GifStreamBuilder path3;
	path3.WriteRegisters({{GIFRegAddress::DTHE, 1}}, true);

	EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, path2), 3 * QW);
	EXPECT_TRUE(gifUnit.signal.waiting);
	EXPECT_EQ(gifUnit.signal.data, 0x00AB0000u);
	EXPECT_EQ(gifUnit.signal.mask, 0x00FFFF00u);
	EXPECT_EQ(gifUnit.paths[1].parsePos, 2 * QW) << "stopped right after the SIGNAL quadword";
	EXPECT_EQ(Send(GIF_TRANSFER_XGKICK, path1), 2 * QW) << "PATH1 takes its data and waits";
	EXPECT_NE(Stat() & GIF_STAT_P1Q, 0u);
	// Unlike PATH1, a refused DMA transfer leaves its data with the sender; the same packet is
	// sent again at the end of the test.
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, path3), 0u);
	EXPECT_NE(Stat() & GIF_STAT_P3Q, 0u);
	EXPECT_EQ(gifUnit.paths[0].parsePos, 0u);
	EXPECT_TRUE(Packets().empty());

	// The acknowledgement applies the queued SIGNAL and runs the unit again. PATH2 finishes first
	// because it was stopped inside its packet, then the waiting PATH1 packet follows.
	GSWritePrivRegister32(GS_PRIV_CSR, GSCsr::Signal);
	EXPECT_FALSE(gifUnit.signal.waiting);
	EXPECT_EQ(static_cast<std::uint32_t>(EEGSPrivRegs.SIGLBLID.value), 0x00AB00FFu);
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(path2, 0, 3), Bytes(path1, 0, 2)}));
	EXPECT_EQ(Stat() & (GIF_STAT_P1Q | GIF_STAT_APATH_MASK), 0u);
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, path3), 2 * QW);
}

TEST_F(GifUnitTest, AnInterruptiblePath3ImageGivesWayOnceAndResumesAtItsTag)
{
	// IMT lets PATH2 cut into a PATH3 image between slices.
	EEHwWrite32(GIF_STAT, GIF_STAT_IMT);
	GifStreamBuilder path3;
	path3.WriteRegisters({{GIFRegAddress::FOGCOL, 1}}, false);
	std::vector<std::uint8_t> texels(64);
	for (std::size_t i = 0; i < texels.size(); i++)
		texels[i] = static_cast<std::uint8_t>(i);
	path3.Image(texels, true);
	GifStreamBuilder path2;
	path2.WriteRegisters({{GIFRegAddress::TEXA, 7}}, true);

	// The PATH3 stream has seven quadwords: two of register writes, the image tag and four of
	// texels. Five of them leave the image two quadwords short, with the path in Image mode.
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, path3, 0, 5), 5 * QW);
	EXPECT_EQ(ActivePath(), GIF_APATH_PATH3);
	EXPECT_EQ(gifUnit.paths[2].state, GifPathMode::Image);
	EXPECT_EQ(Send(GIF_TRANSFER_DIRECTHL, path2), 0u) << "DIRECTHL never cuts into PATH3";
	// Giving way hands over PATH3's finished register tag first, then PATH2's packet. The
	// unfinished image stays in the buffer from its tag on.
	EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, path2), 2 * QW);
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(path3, 0, 2), Bytes(path2, 0, 2)}));
	EXPECT_EQ(ActivePath(), GIF_APATH_PATH3) << "PATH3 took the bus back";
	EXPECT_EQ(Stat() & GIF_STAT_IP3, 0u);

	EXPECT_EQ(Send(GIF_TRANSFER_DMA, path3, 5), 2 * QW);
	// The image arrives as one piece, quadwords 2 to 6, so the interruption did not split the tag
	// from its data.
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(path3, 0, 2), Bytes(path2, 0, 2), Bytes(path3, 2, 5)}));
	EXPECT_EQ(ActivePath(), GIF_APATH_IDLE);
}

TEST_F(GifUnitTest, APath3PacketEndingWhileMaskedHandsTheRestBack)
{
	GifStreamBuilder gif;
	std::vector<std::uint8_t> texels(32, 0x11);
	// The image packet is three quadwords (tag and 32 bytes of texels), and the register packet
	// behind it adds two, for five in all.
	gif.Image(texels, true);
	gif.WriteRegisters({{GIFRegAddress::FOGCOL, 4}}, true);
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, gif, 0, 2), 2 * QW);
	EXPECT_EQ(ActivePath(), GIF_APATH_PATH3);
	// The mask is set while the image is still open. PATH3 may finish this packet, but it may not
	// start another.
	EEHwWrite32(GIF_STAT, Stat() | GIF_STAT_M3R);
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, gif, 2), QW) << "the two quadwords behind the packet go back to the DMA";
	EXPECT_EQ(gifUnit.paths[2].usedBytes, 3 * QW);
	EXPECT_EQ(gifUnit.paths[2].parsePos, 3 * QW);
	EXPECT_EQ(Packets(), (std::vector<std::vector<std::uint8_t>>{Bytes(gif, 0, 3)}));
	EXPECT_TRUE(gifUnit.IsPath3Masked());
	EXPECT_FALSE(gifUnit.CanDoPath3());
}

// PATH1 and FIFO data are taken in every case here, and a PATH1 packet that cannot run sets P1Q.
// PATH2 and DMA transfers are refused instead and set their queued bit, except for a masked DMA,
// which sets none.
TEST_F(GifUnitTest, WhoMayTransferNow)
{
	struct Case
	{
		const char* name;
		std::uint32_t type;
		std::uint32_t stat;
		bool path3Image;
		bool signal;
		bool taken;
		std::uint32_t queuedBit;
	};
	// The running path is a number in the APATH field, not one bit for each path, so it has to be
	// shifted into place.
	constexpr std::uint32_t A1 = GIF_APATH_PATH1 << GIF_STAT_APATH_SHIFT;
	constexpr std::uint32_t A2 = GIF_APATH_PATH2 << GIF_STAT_APATH_SHIFT;
	constexpr std::uint32_t A3 = GIF_APATH_PATH3 << GIF_STAT_APATH_SHIFT;
	const Case cases[] = {
		{"XGKICK while idle", GIF_TRANSFER_XGKICK, 0, false, false, true, 0},
		{"XGKICK while PATH2 runs", GIF_TRANSFER_XGKICK, A2, false, false, true, GIF_STAT_P1Q},
		{"XGKICK into a PATH3 image slice", GIF_TRANSFER_XGKICK, A3 | GIF_STAT_IMT, true, false, true, 0},
		{"XGKICK with DIR", GIF_TRANSFER_XGKICK, GIF_STAT_DIR, false, false, true, GIF_STAT_P1Q},
		{"DIRECT while PATH1 runs", GIF_TRANSFER_DIRECT, A1, false, false, false, GIF_STAT_P2Q},
		{"DIRECT into a PATH3 image slice", GIF_TRANSFER_DIRECT, A3 | GIF_STAT_IMT, true, false, true, 0},
		{"DIRECT while PATH3 runs without IMT", GIF_TRANSFER_DIRECT, A3, true, false, false, GIF_STAT_P2Q},
		{"DIRECT with a SIGNAL queued", GIF_TRANSFER_DIRECT, 0, false, true, false, GIF_STAT_P2Q},
		{"DIRECTHL into a PATH3 image slice", GIF_TRANSFER_DIRECTHL, A3 | GIF_STAT_IMT, true, false, false, GIF_STAT_P2Q},
		{"DIRECTHL with PSE", GIF_TRANSFER_DIRECTHL, GIF_STAT_PSE, false, false, false, GIF_STAT_P2Q},
		{"DMA while PATH1 runs", GIF_TRANSFER_DMA, A1, false, false, false, GIF_STAT_P3Q},
		{"DMA while masked", GIF_TRANSFER_DMA, GIF_STAT_M3R, false, false, false, 0},
		{"DMA with PSE", GIF_TRANSFER_DMA, GIF_STAT_PSE, false, false, false, GIF_STAT_P3Q},
		{"DMA while idle", GIF_TRANSFER_DMA, 0, false, false, true, 0},
		{"FIFO while PATH1 runs", GIF_TRANSFER_FIFO, A1, false, false, true, 0},
	};
	GifStreamBuilder gif;
	gif.WriteRegisters({{GIFRegAddress::FOGCOL, 1}}, true);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ResetMachineState();
		EEHwWrite32(GIF_STAT, c.stat);
		// The image cases fake the path's mode without any data, which is enough for the
		// arbitration to see a slice that can be interrupted.
		if (c.path3Image)
			gifUnit.paths[2].state = GifPathMode::Image;
		gifUnit.signal.waiting = c.signal;
		LogCapture log;
		// The low two bits of a transfer type are the index of its path; the higher bits tell
		// apart sources that share one, such as DIRECT and DIRECTHL.
		const std::uint32_t path = c.type & 3;
		EXPECT_EQ(Send(c.type, gif), c.taken ? 2 * QW : 0u);
		EXPECT_EQ(gifUnit.paths[path].usedBytes, c.taken ? 2 * QW : 0u);
		EXPECT_EQ(Stat() & (GIF_STAT_P1Q | GIF_STAT_P2Q | GIF_STAT_P3Q), c.queuedBit);
		EXPECT_EQ(log.contains("Gif Unit - Path 3 FIFO transfer while !CanDoPath3()"), c.type == GIF_TRANSFER_FIFO);
		if (c.taken)
		{
			EXPECT_EQ(gifUnit.lastSource, c.type);
		}
	}
	ResetMachineState();
}

TEST_F(GifUnitTest, FinishLabelAndTheDownloadSize)
{
	EEGSPrivRegs.IMR.value = 0;
	// The upper half holds the label. With data 0x0000FF00 and mask 0x0000FFFF, 0x11223344 becomes
	// 0x1122FF00: the high halfword is kept and the low one replaced.
	EEGSPrivRegs.SIGLBLID.value = 0x1122334400000000ull;
	GifStreamBuilder gif;
	gif.WriteRegisters({{GIFRegAddress::LABEL, 0x0000FF00 | (std::uint64_t{0x0000FFFF} << 32)}, {GIFRegAddress::FINISH, 0}}, true);

	// FINISH waits while another path is queued.
	EEHwWrite32(GIF_STAT, GIF_STAT_P3Q);
	EXPECT_EQ(Send(GIF_TRANSFER_DIRECT, gif), 3 * QW);
	EXPECT_EQ(EEGSPrivRegs.SIGLBLID.value >> 32, 0x1122FF00u);
	EXPECT_TRUE(gifUnit.finishPending);
	EXPECT_EQ(EEGSPrivRegs.CSR.value & GSCsr::Finish, 0u);
	EEHwWrite32(GIF_STAT, 0);
	// Nothing is queued any more, so running the unit without new data is enough to apply the
	// pending FINISH and raise the GS interrupt.
	gifUnit.Execute(false);
	EXPECT_FALSE(gifUnit.finishPending);
	EXPECT_NE(EEGSPrivRegs.CSR.value & GSCsr::Finish, 0u);
	EXPECT_TRUE(gifUnit.finishRaised);
	EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_GS), 0u);

	struct Case
	{
		std::uint32_t spsm;
		std::uint32_t qwords;
		bool illegal;
	};
	// 8 x 4 pixels.
	const Case cases[] = {{0x00, 8, false}, {0x01, 6, false}, {0x02, 4, false}, {0x0a, 4, false}, {0x13, 2, false}, {0x14, 8, true},
		{0x3f, 8, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.spsm);
		GifStreamBuilder download;
		// SPSM sits at bit 24 of BITBLTBUF, and TRXREG holds the width in its low word and the
		// height in its high word. TRXDIR 1 starts the transfer from local memory to the host, and
		// that write sets downloadQwordsLeft.
		download.WriteRegisters({{GIFRegAddress::BITBLTBUF, std::uint64_t{c.spsm} << 24}, {GIFRegAddress::TRXREG, 8 | (std::uint64_t{4} << 32)},
									{GIFRegAddress::TRXDIR, 1}},
			true);
		LogCapture log;
		vif1State.downloadQwordsLeft = 0;
		Send(GIF_TRANSFER_DIRECT, download);
		EXPECT_EQ(vif1State.downloadQwordsLeft, c.qwords);
		char message[64];
		// The format is printed in octal, so 0x14 appears as 024 and 0x3f as 077.
		std::snprintf(message, sizeof(message), "Illegal format for GS upload: SPSM=0%02o", c.spsm);
		EXPECT_EQ(log.contains(message), c.illegal) << log.text();
	}
}

TEST_F(GifUnitTest, SoftAndHardResets)
{
	GifStreamBuilder gif;
	std::vector<std::uint8_t> texels(64, 3);
	gif.Image(texels, true);
	// Two of five quadwords leave an open image tag on PATH2. PATH2 now holds the bus, so the DMA
	// transfer below is refused and shows up as a queued path.
	Send(GIF_TRANSFER_DIRECT, gif, 0, 2);
	Send(GIF_TRANSFER_DMA, gif, 0, 1);
	gifUnit.signal = {1, 1, true};
	gifUnit.finishPending = true;
	// The FIFO field in bits 14 and 15 is zeroed first, so the value 1 after the reset must have
	// been written by it.
	EEGSPrivRegs.CSR.value &= ~(3ull << 14);
	EEHwWrite32(VIF1_STAT, VIF_STAT_VGW);

	gifUnit.Reset(true);
	EXPECT_EQ(Stat(), 0u);
	EXPECT_EQ(EEGSPrivRegs.CSR.value & (3ull << 14), 1ull << 14) << "the GS FIFO reads empty";
	EXPECT_FALSE(gifUnit.signal.waiting);
	EXPECT_FALSE(gifUnit.finishPending);
	for (const ::GifPath& path : gifUnit.paths)
	{
		EXPECT_EQ(path.usedBytes, path.parsePos) << "unread bytes dropped";
		EXPECT_EQ(path.state, GifPathMode::Idle);
		EXPECT_FALSE(path.tagActive);
	}
	EXPECT_EQ(gifUnit.paths[1].usedBytes, 0u) << "nothing was read of the open tag";
	EXPECT_NE(cpuRegs.pendingEvents & (1u << EE_EVENT_VIF1_DMA), 0u) << "VIF1 waited for the GIF";

	// The complete packet counts five quadwords, not seven: the two left from before the soft
	// reset are really gone, and the path parses from a fresh tag.
	Send(GIF_TRANSFER_DIRECT, gif);
	EXPECT_EQ(gifUnit.paths[1].usedBytes, 5 * QW);
	gifUnit.lastSource = GIF_TRANSFER_DIRECT;
	// The full reset also rewinds the buffers and clears pendingBytes and lastSource. The soft one
	// only dropped the unread bytes, so usedBytes could stay above zero.
	gifUnit.Reset(false);
	for (const ::GifPath& path : gifUnit.paths)
	{
		EXPECT_EQ(path.usedBytes, 0u);
		EXPECT_EQ(path.pendingBytes.load(), 0);
	}
	EXPECT_EQ(gifUnit.lastSource, 0u);
}

TEST_F(GifUnitTest, TheVif1FifoReadsTheDownloadAndAnEmptyOneReadsZeros)
{
	struct Case
	{
		std::uint32_t downloadLeft;
		bool ophAfter;
	};
	// FQC stays at 16 while at least 16 quadwords remain. OPH drops once the rest fits in the
	// FIFO: 17 - 1 = 16 clears it, 18 - 1 = 17 keeps it.
	for (const Case c : {Case{17, false}, Case{18, true}})
	{
		SCOPED_TRACE(c.downloadLeft);
		EEHwWrite32(GIF_STAT, GIF_STAT_OPH);
		EEHwWrite32(VIF1_STAT, VIF_STAT_FDR | (16u << VIF_STAT_FQC_SHIFT));
		vif1State.downloadQwordsLeft = c.downloadLeft;
		std::uint32_t q[4] = {};
		ReadFIFO_VIF1(q);
		EXPECT_EQ(q[0], 0xA5A5A5A5u) << "one quadword of the GS's download";
		EXPECT_EQ(vif1State.downloadQwordsLeft, c.downloadLeft - 1);
		EXPECT_EQ((Stat() & GIF_STAT_OPH) != 0, c.ophAfter);
		EXPECT_EQ(EEHwRead32(VIF1_STAT) & VIF_STAT_FQC_MASK, 16u << VIF_STAT_FQC_SHIFT);
	}
	EXPECT_EQ(MTGSRecorder::Instance().Count("fifo"), 2u);

	// A guest read of an empty FIFO is no reason to stop: zeros.
	EEHwWrite32(VIF1_STAT, VIF_STAT_FDR);
	// The buffer starts nonzero, so the zeros checked below must have been written by the read.
	std::uint32_t q[4] = {1, 2, 3, 4};
	LogCapture log;
	ReadFIFO_VIF1(q);
	EXPECT_EQ(q[0] | q[1] | q[2] | q[3], 0u);
	EXPECT_TRUE(log.contains("FQC = 0 on VIF FIFO READ!")) << log.text();
	MTGS::WaitGS();
	// The count is still the two reads from the loop: an empty FIFO is answered without asking the
	// GS.
	EXPECT_EQ(MTGSRecorder::Instance().Count("fifo"), 2u);
}

namespace
{
	std::vector<std::uint8_t> SaveUnit()
	{
		std::vector<std::uint8_t> bytes;
		memSavingState saver(bytes);
		EXPECT_TRUE(FreezeGifUnit(saver));
		return bytes;
	}

	bool LoadUnit(const std::vector<std::uint8_t>& bytes)
	{
		memLoadingState loader(bytes);
		return FreezeGifUnit(loader);
	}
} // namespace

TEST_F(GifUnitTest, TheUnitStateRoundTripsAndADamagedOneFails)
{
	// Open packets on PATH2 and PATH3, a queued SIGNAL, a pending FINISH.
	GifStreamBuilder gif;
	std::vector<std::uint8_t> texels(64);
	for (std::size_t i = 0; i < texels.size(); i++)
		texels[i] = static_cast<std::uint8_t>(i * 5);
	gif.WriteRegisters({{GIFRegAddress::FOGCOL, 3}}, false);
	gif.Image(texels, true);
	// Four of the seven quadwords go to PATH3: the register tag with its data, the image tag and
	// one quadword of texels. The state is saved in the middle of an image.
	Send(GIF_TRANSFER_DMA, gif, 0, 4);
	gifUnit.finishPending = true;
	gifUnit.signal = {5, 6, true};
	const std::vector<std::uint8_t> saved = SaveUnit();
	const ::GifPath& path3 = gifUnit.paths[2];
	// path3 is a reference to the live path, so the expected values are copied before the reset
	// wipes them.
	const std::uint32_t used = path3.usedBytes;
	const std::uint32_t parse = path3.parsePos;
	const std::uint32_t stat = Stat();

	gifUnit.Reset(false);
	ASSERT_TRUE(LoadUnit(saved));
	EXPECT_EQ(path3.usedBytes, used);
	EXPECT_EQ(path3.parsePos, parse);
	EXPECT_EQ(Stat(), stat);
	EXPECT_TRUE(gifUnit.finishPending);
	EXPECT_EQ(gifUnit.signal.data, 5u);
	EXPECT_EQ(gifUnit.signal.mask, 6u);
	EXPECT_TRUE(gifUnit.signal.waiting);
	EXPECT_EQ(SaveUnit(), saved) << "saved again, the same bytes";

	// The restored packet completes as the original would have.
	gifUnit.signal = {};
	MTGSRecorder::Instance().Reset();
	EXPECT_EQ(Send(GIF_TRANSFER_DMA, gif, 4), 3 * QW);
	const auto packets = Packets();
	ASSERT_FALSE(packets.empty());
	// The register writes at the front are part of this packet too: nothing had been handed over
	// while the image tag waited for its data, so the saved buffer held all of it.
	EXPECT_EQ(packets.back(), Bytes(gif, 0, 7)) << "the open packet went on where it was";

	// A path record whose bytes reach past its buffer fails the load.
	std::vector<std::uint8_t> damaged = saved;
	// The bytes in front of the first path record, 55 in all. The record opens with its 4-byte
	// count of pending program starts, so usedBytes lies at 55 + 4 + 24 = 83. These offsets must
	// follow any change to the saved layout.
	const std::size_t header = 32 + 1 + 4 + 12 + 2 + 4;
	const std::size_t usedBytesOffset = 24;
	const std::uint32_t huge = ::GifPath::CAPACITY + 16;
	std::memcpy(damaged.data() + header + 4 + usedBytesOffset, &huge, 4);
	LogCapture log;
	EXPECT_FALSE(LoadUnit(damaged));
	EXPECT_TRUE(log.contains("Gif Unit state damaged")) << log.text();

	// Pending program starts: PATH1 has at most as many as the VU thread's packet queue holds
	// (each goes to the GS thread with one of its packets); a larger count had the unit hand on
	// placeholders for minutes.
	const std::uint32_t most = GifUnit::VuThreadPath1::QUEUE_SIZE;
	// The limit itself must load and one more must fail, which pins the comparison; the largest
	// value checks that the count is not taken as negative.
	for (const std::uint32_t count : {most, most + 1, 0xFFFFFFFFu})
	{
		std::vector<std::uint8_t> starts = saved;
		std::memcpy(starts.data() + header, &count, 4);
		LogCapture counted;
		EXPECT_EQ(LoadUnit(starts), count <= most) << count;
		if (count <= most)
		{
			EXPECT_EQ(gifUnit.vuThreadPath1.placeholderCount, count);
			// The accepted load left a full set of placeholders in the unit, and these must not
			// reach the next round.
			gifUnit.Reset(false);
		}
		else
		{
			EXPECT_TRUE(counted.contains(fmt::format("path 1 has {} program starts pending", count))) << counted.text();
		}
	}
}

// The VU thread's PATH1 packet queue full while no GS thread is open (none ever takes a packet):
// the next packet is dropped with a log line instead of waiting for ever.
TEST_F(GifUnitTest, AFullPath1QueueWithoutAGsThreadDropsThePacket)
{
	MTGS::CloseThread();
	GifUnit::VuThreadPath1& p = gifUnit.vuThreadPath1;
	// The ring counts as full when the write index stands right behind the read index, here 4 and
	// 5. With the GS thread closed, nothing will move the read index on.
	p.readIndex.store(5);
	p.writeIndex.store(4);
	p.packet.size = 0x40;
	const std::int32_t pendingBefore = gifUnit.paths[0].pendingBytes.load();
	LogCapture log;
	// The call runs on another thread with a time limit, so a wait that does not end is reported
	// as a failure here.
	std::future<void> finished = std::async(std::launch::async, [] { gifUnit.FinishVuThreadPacket(); });
	ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the VU thread waits for ever";
	EXPECT_TRUE(log.contains("PATH1 packet queue full")) << log.text();
	// The drop leaves the queue as it was, empties the packet being built so the next one starts
	// from zero, and adds nothing to pendingBytes.
	EXPECT_EQ(p.writeIndex.load(), 4u);
	EXPECT_EQ(p.packet.size, 0u);
	EXPECT_EQ(gifUnit.paths[0].pendingBytes.load(), pendingBefore);
	// The indices were set by hand and describe packets that do not exist, so they are cleared
	// before the teardown uses the unit.
	gifUnit.ClearVuThreadPath1();
}

TEST_F(GifUnitTest, AnAppendLargerThanThePathBufferGoesInPieces)
{
	// A replayed dump may hand any size at once: 10 MB of image data in one packet.
	constexpr std::uint32_t tags = 20;
	constexpr std::uint32_t nloop = 0x7fff;
	std::vector<std::uint8_t> stream;
	std::uint32_t fill = 0;
	for (std::uint32_t t = 0; t < tags; t++)
	{
		GIFPacketTag tag{};
		tag.NLOOP = nloop;
		// FLG 2 is the IMAGE format, where NLOOP counts data quadwords directly.
		tag.FLG = 2;
		tag.EOP = t + 1 == tags;
		const std::size_t at = stream.size();
		stream.resize(at + QW + nloop * QW);
		std::memcpy(stream.data() + at, &tag, QW);
		// The counter runs on across tags instead of starting again, so the data of one tag is not
		// simply a copy of the one before it.
		for (std::size_t i = at + QW; i < stream.size(); i++)
			stream[i] = static_cast<std::uint8_t>(fill++ * 13);
	}
	ASSERT_GT(stream.size(), ::GifPath::CAPACITY);
	EXPECT_EQ(gifUnit.TransferData(GIF_TRANSFER_DMA, stream.data(), static_cast<std::uint32_t>(stream.size())), stream.size());
	EXPECT_LE(gifUnit.paths[2].usedBytes, ::GifPath::CAPACITY);
	// Where the unit cuts the stream is left open; the pieces are joined and only the bytes and
	// their order are compared.
	std::vector<std::uint8_t> received;
	for (const auto& packet : Packets())
		received.insert(received.end(), packet.begin(), packet.end());
	EXPECT_TRUE(received == stream) << "the GS received " << received.size() << " of " << stream.size() << " bytes";
	EXPECT_EQ(gifUnit.paths[2].pendingBytes.load(), 0);
}

namespace
{
	// The GS front itself, on the null renderer and the null device.
	class GifUnitRealGSTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig;
			CurrentConfig.GS.Renderer = GSRendererType::Null;
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			ResetMachineState();
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ASSERT_TRUE(MTGS::StartThread());
		}

		void TearDown() override
		{
			MTGS::CloseThread();
			gifUnit.Reset(false);
			CurrentConfig = m_savedConfig;
		}

		// Saving takes two calls: the first asks for the size, the second fills a buffer of that
		// size. Both run on the GS thread, and the wait before the return keeps the captured
		// reference valid.
		static std::vector<std::uint8_t> FreezeGS()
		{
			std::vector<std::uint8_t> bytes;
			MTGS::PostToGSThread([&bytes] {
				GSFreezeData data = {0, nullptr};
				GSFreezeState(GSFreezeMode::Size, &data);
				bytes.resize(static_cast<std::size_t>(data.size));
				data.data = bytes.data();
				GSFreezeState(GSFreezeMode::Save, &data);
			});
			MTGS::WaitGS();
			return bytes;
		}

		// The state is taken by value because GSFreezeData wants a pointer to writable bytes;
		// callers keep their own copy for the next round.
		static void LoadGS(std::vector<std::uint8_t> bytes)
		{
			MTGS::PostToGSThread([&bytes] {
				GSFreezeData data = {static_cast<std::int32_t>(bytes.size()), bytes.data()};
				GSFreezeState(GSFreezeMode::Load, &data);
			});
			MTGS::WaitGS();
		}

		OlvixConfig m_savedConfig;
		StagedResources m_resources;
		NullDeviceScope m_nullDevice;
	};

	// A packet of register writes, or an image upload into local memory.
	GifStreamBuilder RandomPacket(std::mt19937& random)
	{
		GifStreamBuilder gif;
		if (random() % 3 == 0)
		{
			const GIFRegAddress regs[] = {GIFRegAddress::FOGCOL, GIFRegAddress::TEXA, GIFRegAddress::SCISSOR_1, GIFRegAddress::DTHE,
				GIFRegAddress::COLCLAMP};
			const std::uint32_t n = 1 + random() % 4;
			std::vector<std::pair<GIFRegAddress, std::uint64_t>> writes;
			for (std::uint32_t i = 0; i < n; i++)
				writes.emplace_back(regs[random() % std::size(regs)], (std::uint64_t{random()} << 32 | random()) & 0x00ff00ff00ffffffull);
			for (const auto& w : writes)
				gif.WriteRegisters({w}, false);
			GifStreamBuilder end;
			// An empty tag, NLOOP 0 with EOP, closes the packet, since each of the writes above
			// went out in a tag of its own without one.
			end.Tag(0, GIFDataFormat::Packed, {}, true);
			gif.Qword(end.qwords()[0].lo, end.qwords()[0].hi);
			return gif;
		}
		// The width is a multiple of 4 pixels, 16 bytes at 4 bytes a pixel, so each row and the
		// whole image fill complete quadwords. The largest upload is 32 x 16 pixels, 2048 bytes.
		const std::uint32_t width = 4 * (1 + random() % 8);
		const std::uint32_t height = 1 + random() % 16;
		const std::uint64_t dbp = random() % 0x3000;
		const std::uint64_t dbw = 1 + random() % 4;
		const std::uint64_t bitbltbuf = (dbp << 32) | (dbw << 48);
		const std::uint64_t trxpos = (std::uint64_t{random() % 64} << 32) | (std::uint64_t{random() % 64} << 48);
		// The register writes leave EOP out, so the setup and the image tag behind it form one
		// packet and no other path can come between them.
		gif.WriteRegisters({{GIFRegAddress::BITBLTBUF, bitbltbuf}, {GIFRegAddress::TRXPOS, trxpos},
							   {GIFRegAddress::TRXREG, width | (std::uint64_t{height} << 32)}, {GIFRegAddress::TRXDIR, 0}},
			false);
		std::vector<std::uint8_t> texels(width * height * 4);
		for (std::uint8_t& t : texels)
			t = static_cast<std::uint8_t>(random());
		gif.Image(texels, true);
		return gif;
	}
} // namespace

// Each packet, in pieces of random size, to a random path: the GS must end up as it does with the
// same packets handed to it whole.
TEST_F(GifUnitRealGSTest, ThePathsAndTheGSFedDirectlyAgree)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	// Both ways of feeding the GS start from this same saved state; otherwise the second would
	// build on what the first left behind.
	const std::vector<std::uint8_t> start = FreezeGS();

	auto run = std::async(std::launch::async, [&] {
		for (int round = 0; round < 3; round++)
		{
			std::vector<GifStreamBuilder> packets;
			for (int i = 0; i < 24; i++)
				packets.push_back(RandomPacket(random));

			LoadGS(start);
			for (const GifStreamBuilder& gif : packets)
			{
				// Each packet is finished before the next begins, so the bus is idle whenever a
				// path is chosen and every piece should be taken in full.
				const std::uint32_t types[] = {GIF_TRANSFER_XGKICK, GIF_TRANSFER_DIRECT, GIF_TRANSFER_DMA};
				const std::uint32_t type = types[random() % 3];
				for (std::uint32_t at = 0; at < gif.size();)
				{
					const std::uint32_t n = std::min<std::uint32_t>(1 + random() % 8, gif.size() - at);
					const std::uint32_t taken = Send(type, gif, at, n);
					EXPECT_EQ(taken, n * QW) << "round " << round;
					// Stopping here matters: pressing on after a short transfer would feed the
					// path a stream with a hole in it and blur the first failure.
					if (taken != n * QW)
						return;
					at += n;
				}
				EXPECT_EQ(ActivePath(), GIF_APATH_IDLE);
			}
			const std::vector<std::uint8_t> viaPaths = FreezeGS();

			LoadGS(start);
			for (const GifStreamBuilder& gif : packets)
			{
				// The lambda holds a reference to the packet, which is valid because packets lives
				// until after the wait below.
				MTGS::PostToGSThread([&gif] { GSTransferQueuedData(gif.data(), gif.size()); });
			}
			MTGS::WaitGS();
			const std::vector<std::uint8_t> direct = FreezeGS();
			ASSERT_EQ(viaPaths.size(), direct.size());
			EXPECT_TRUE(viaPaths == direct) << "round " << round;
			// Guards the comparison above: if the packets had no effect at all, both results would
			// equal the start and agree without proving anything.
			EXPECT_FALSE(viaPaths == start) << "the packets changed the GS";
		}
	});
	if (run.wait_for(std::chrono::minutes(3)) != std::future_status::ready)
	{
		ADD_FAILURE() << "the transfers did not finish: stuck";
		// Leaving the test would not help, since the destructor of a std::async future waits for
		// its task and a stuck one would hang the whole run.
		std::abort();
	}
	run.get();
}
