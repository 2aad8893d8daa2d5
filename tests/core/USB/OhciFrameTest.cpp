// The OHCI controller's end-of-frame work on descriptors in IOP memory (OhciGuestMemory), with the
// scripted test device at address 0 of root-hub port 1: list walks, general and isochronous TDs,
// the done queue and the HCCA, the transfer in flight, and every guest address checked.
#include "core/USB/OhciController.h"
#include "core/USB/OhciFrame.h"
#include "core/USB/UsbClocks.h"

#include "LogCapture.h"
#include "OhciGuestMemory.h"
#include "UsbRig.h"
#include "UsbTestDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t HCCA = 0x10000;
		constexpr std::uint32_t ED = 0x11000;
		constexpr std::uint32_t TD = 0x12000;
		constexpr std::uint32_t TAIL = 0x12F00;
		constexpr std::uint32_t BUFFER = 0x13000;
		constexpr std::uint32_t DIR_SETUP = 0, DIR_OUT = 1, DIR_IN = 2;
		constexpr std::uint32_t CC_NONE = 0, CC_STALL = 4, CC_NOT_RESPONDING = 5, CC_PID = 7, CC_OVERRUN = 8,
								CC_UNDERRUN = 9;

		std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first = 1)
		{
			std::vector<std::uint8_t> bytes(n);
			std::iota(bytes.begin(), bytes.end(), first);
			return bytes;
		}

		class OhciFrame : public testing::Test
		{
		protected:
			void SetUp() override
			{
				s_rig = &UsbRig();
				s_rig->Reset();
				usbClock = usbRemaining = usbLastIrqClock = 0;
				ohci = OhciNew(OHCI_BASE, 2);
				device = std::make_unique<UsbTestDevice>(UsbTwoAlternateDescriptors());
				UsbPort& port = ohci->ports[0].port;
				port.device = device.get();
				device->attached = true;
				UsbConnect(&port);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x54, OHCI_PORT_PRS);
				UsbSelectConfiguration(device.get(), 1);
				device->calls.clear();
				OhciWriteRegister(*ohci, OHCI_BASE + 0x18, HCCA);
				mem.Fill(HCCA, 0x100, 0);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x04, OHCI_USB_OPERATIONAL | OHCI_CTL_BLE);
				ohci->interruptStatus = 0;
			}

			// One bulk ED (endpoint `en`, direction `d`) whose list holds the TD at TD, then TAIL.
			void BulkEd(std::uint32_t en, std::uint32_t d, std::uint32_t mps = 64, std::uint32_t headFlags = 0)
			{
				mem.WriteEd(ED, {OhciEdFlags(0, en, d, mps), TAIL, TD | headFlags, 0});
				OhciWriteRegister(*ohci, OHCI_BASE + 0x28, ED);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
			}

			void EndFrame()
			{
				ohci->eofCountdown = 0;
				OhciEndFrame(*ohci);
			}

			// The device answers the one packet it kept with 64 bytes of `fill`: the TD at TD
			// retires at once, its data in the buffer and no error.
			void CompleteTheKeptRead(std::uint8_t fill)
			{
				ASSERT_EQ(device->pending.size(), 1u);
				device->Complete(device->pending[0], USB_RET_SUCCESS, Sequence(64, fill));
				EXPECT_EQ(ohci->inFlightTd, 0u);
				EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
				EXPECT_EQ(mem.ReadBytes(BUFFER, 64), Sequence(64, fill));
				EXPECT_EQ(OhciConditionCode(mem.ReadTd(TD).flags), CC_NONE);
			}

			static inline IopDeviceRig* s_rig = nullptr;
			std::unique_ptr<OhciController> ohci;
			std::unique_ptr<UsbTestDevice> device;
			OhciGuestMemory mem;
		};
	} // namespace

	TEST_F(OhciFrame, InTransferRetiresAndWritesTheDoneQueue)
	{
		BulkEd(1, DIR_IN);
		mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0, false, 3), BUFFER, TAIL, BUFFER + 63});
		device->dataReplies.push_back({UsbReply::Kind::Data, Sequence(64)});
		EndFrame();
		EXPECT_EQ(mem.ReadBytes(BUFFER, 64), Sequence(64));
		const OhciTdImage td = mem.ReadTd(TD);
		EXPECT_EQ(OhciConditionCode(td.flags), CC_NONE);
		EXPECT_EQ(td.flags >> 24 & 3, 2u); // T bit 24 cleared, bit 25 kept
		EXPECT_EQ(td.cbp, 0u);
		EXPECT_EQ(td.nextTd, 0u);
		EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
		EXPECT_EQ(mem.HccaFrameNumber(HCCA), 1);
		EXPECT_EQ(mem.HccaDoneHead(HCCA), TD);
		EXPECT_EQ(ohci->doneHead, 0u);
		EXPECT_EQ(ohci->doneCountdown, 7);
		EXPECT_NE(ohci->interruptStatus & OHCI_INTR_WDH, 0u);
		EXPECT_EQ(ohci->eofCountdown, OhciFrameLength);
		// An empty list clears BLF.
		EndFrame();
		EXPECT_EQ(ohci->commandStatus & OHCI_STATUS_BLF, 0u);
	}

	TEST_F(OhciFrame, ResultsGiveConditionCodes)
	{
		struct Case
		{
			const char* name;
			UsbReply reply;
			std::int32_t status; // forced through onData when nonzero
			std::uint32_t cc;
			bool halted;
		};
		const Case cases[] = {
			{"underrun", {UsbReply::Kind::Data, Sequence(10)}, 0, CC_UNDERRUN, true},
			{"stall", {UsbReply::Kind::Stall, {}}, 0, CC_STALL, true},
			{"no device", {}, USB_RET_NODEV, CC_NOT_RESPONDING, true},
			{"i/o error", {}, USB_RET_IOERROR, CC_NOT_RESPONDING, true},
			{"babble", {}, USB_RET_BABBLE, CC_OVERRUN, true},
			{"unknown", {}, -9, CC_PID, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			BulkEd(1, DIR_IN);
			mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 5), BUFFER, TAIL, BUFFER + 63});
			device->dataReplies.push_back(c.reply);
			static std::int32_t s_status;
			s_status = c.status;
			if (c.status)
				device->onData = [](USBDevice*, USBPacket* p) { p->status = s_status; };
			EndFrame();
			const OhciTdImage td = mem.ReadTd(TD);
			EXPECT_EQ(OhciConditionCode(td.flags), c.cc);
			EXPECT_EQ((mem.ReadEd(ED).headP & 1u) != 0, c.halted);
			if (c.status == -9)
			{
				EXPECT_EQ(td.flags >> 26 & 3, 3u);
			}
			// Errors write the done queue back in this frame; the underrun waits for its DI.
			EXPECT_EQ(mem.HccaDoneHead(HCCA), c.cc == CC_UNDERRUN ? 0u : TD);
		}
	}

	TEST_F(OhciFrame, NakLeavesTheTdForTheNextFrame)
	{
		BulkEd(1, DIR_IN);
		const OhciTdImage before = {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63};
		mem.WriteTd(TD, before);
		device->dataReplies.push_back({UsbReply::Kind::Nak, {}});
		EndFrame();
		const OhciTdImage after = mem.ReadTd(TD);
		EXPECT_EQ(after.flags, before.flags);
		EXPECT_EQ(after.cbp, before.cbp);
		EXPECT_EQ(after.nextTd, before.nextTd);
		EXPECT_EQ(mem.ReadEd(ED).headP, TD);
		device->dataReplies.push_back({UsbReply::Kind::Data, Sequence(64)});
		EndFrame();
		EXPECT_EQ(device->CallsStartingWith("data"), 2u);
		EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
	}

	TEST_F(OhciFrame, BufferAcrossTwoUnrelatedPages)
	{
		// 16 bytes at CBP up to the end of its page, the rest at the start of BE's page.
		const std::uint32_t cbp = 0x13FF0, be = 0x15020;
		const std::vector<std::uint8_t> data = Sequence(49);
		mem.WriteBytes(cbp, std::span(data).first(16));
		mem.WriteBytes(0x15000, std::span(data).subspan(16));
		BulkEd(2, DIR_OUT);
		mem.WriteTd(TD, {OhciTdFlags(DIR_OUT, 0), cbp, TAIL, be});
		EndFrame();
		EXPECT_EQ(device->received, data);
		EXPECT_EQ(OhciConditionCode(mem.ReadTd(TD).flags), CC_NONE);

		// IN the same way round.
		SetUp();
		BulkEd(1, DIR_IN);
		mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), cbp, TAIL, be});
		device->dataReplies.push_back({UsbReply::Kind::Data, Sequence(49, 100)});
		EndFrame();
		EXPECT_EQ(mem.ReadBytes(cbp, 16), Sequence(16, 100));
		EXPECT_EQ(mem.ReadBytes(0x15000, 33), Sequence(33, 116));
	}

	TEST_F(OhciFrame, OutLongerThanThePacketSizeStaysInPlace)
	{
		mem.WriteBytes(BUFFER, Sequence(100));
		BulkEd(2, DIR_OUT, 64);
		mem.WriteTd(TD, {OhciTdFlags(DIR_OUT, 0), BUFFER, TAIL, BUFFER + 99});
		EndFrame();
		// Two packets in one walk: 64 bytes, then the 36 left.
		EXPECT_EQ(device->received, Sequence(100));
		EXPECT_EQ(device->CallsStartingWith("data"), 2u);
		EXPECT_EQ(mem.ReadTd(TD).cbp, 0u);
		EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
	}

	TEST_F(OhciFrame, LoopingListIsWalked32Times)
	{
		mem.WriteEd(ED, {OhciEdFlags(0, 1, DIR_IN, 64), TAIL, TD, ED});
		mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
		OhciWriteRegister(*ohci, OHCI_BASE + 0x28, ED);
		OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
		static int s_visits;
		s_visits = 0;
		device->onData = [](USBDevice*, USBPacket* p) {
			s_visits++;
			p->status = USB_RET_NAK;
		};
		EndFrame();
		EXPECT_EQ(s_visits, 32);
	}

	TEST_F(OhciFrame, ChainThatNeverReachesTailPIsBounded)
	{
		// A TD at address 0 linking to 0 succeeds and retires onto a done queue whose head is then
		// 0 again: its NextTD stays 0 and TailP is never reached. Without a bound the walk would
		// never end.
		mem.WriteEd(ED, {OhciEdFlags(0, 2, DIR_OUT, 64), TAIL, 0, 0});
		mem.WriteTd(0, {OhciTdFlags(DIR_OUT, 0), 0, 0, 0});
		OhciWriteRegister(*ohci, OHCI_BASE + 0x28, ED);
		OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
		EndFrame();
		EXPECT_EQ(device->CallsStartingWith("data"), 256u);
	}

	TEST_F(OhciFrame, DoneQueueWaitsForTheDelayInterrupt)
	{
		BulkEd(1, DIR_IN);
		mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 3), BUFFER, TAIL, BUFFER + 63});
		device->dataReplies.push_back({UsbReply::Kind::Data, Sequence(64)});
		OhciWriteRegister(*ohci, OHCI_BASE + 0x10, OHCI_INTR_SF);
		int frames = 0;
		while (mem.HccaDoneHead(HCCA) == 0 && frames < 10)
		{
			EndFrame();
			frames++;
		}
		EXPECT_EQ(frames, 4);
		// An interrupt condition was pending: bit 0 says so.
		EXPECT_EQ(mem.HccaDoneHead(HCCA), TD | 1);
		EXPECT_EQ(mem.HccaFrameNumber(HCCA), 4);
		// With nothing retired the countdown stays and nothing is written.
		mem.Fill(HCCA + 0x84, 4, 0);
		ohci->interruptStatus = 0;
		ohci->doneCountdown = 0;
		EndFrame();
		EXPECT_EQ(mem.HccaDoneHead(HCCA), 0u);
		EXPECT_EQ(ohci->doneCountdown, 0);
		EXPECT_EQ(ohci->interruptStatus & OHCI_INTR_WDH, 0u);
	}

	TEST_F(OhciFrame, AsyncTransferFinishesAfterItsCompletion)
	{
		BulkEd(1, DIR_IN);
		mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
		device->dataReplies.push_back({UsbReply::Kind::Async, {}});
		EndFrame();
		EXPECT_EQ(ohci->inFlightTd, TD);
		EXPECT_EQ(device->CallsStartingWith("flush 69 1"), 1u);
		// Not yet complete: the TD waits and no other packet goes out.
		EndFrame();
		EXPECT_EQ(device->CallsStartingWith("data"), 1u);
		EXPECT_EQ(mem.ReadEd(ED).headP, TD);

		CompleteTheKeptRead(7);
	}

	TEST_F(OhciFrame, DisablingTheListOrSkippingTheEdCancelsTheTransfer)
	{
		struct Case
		{
			const char* name;
			void (*apply)(OhciController&, OhciGuestMemory&);
			bool stopped;
			bool controlList = false;
		};
		const Case cases[] = {
			{"BLE cleared", [](OhciController& o, OhciGuestMemory&) { o.control &= ~OHCI_CTL_BLE; }, true},
			{"CLE cleared", [](OhciController& o, OhciGuestMemory&) { o.control &= ~OHCI_CTL_CLE; }, true, true},
			{"K set",
				[](OhciController&, OhciGuestMemory& m) {
					OhciEdImage ed = m.ReadEd(ED);
					ed.flags |= 1u << 14;
					m.WriteEd(ED, ed);
				},
				true},
			{"H set",
				[](OhciController&, OhciGuestMemory& m) {
					OhciEdImage ed = m.ReadEd(ED);
					ed.headP |= 1;
					m.WriteEd(ED, ed);
				},
				true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			BulkEd(1, DIR_IN);
			if (c.controlList)
			{
				// The same ED served from the control list instead.
				OhciWriteRegister(*ohci, OHCI_BASE + 0x28, 0);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x20, ED);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_CLF);
				ohci->control = OHCI_USB_OPERATIONAL | OHCI_CTL_CLE;
			}
			mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
			device->dataReplies.push_back({UsbReply::Kind::Async, {}});
			EndFrame();
			ASSERT_EQ(ohci->inFlightTd, TD);
			device->calls.clear();
			c.apply(*ohci, mem);
			EndFrame();
			EXPECT_EQ(ohci->inFlightTd, 0u);
			EXPECT_EQ(ohci->packet.state, USB_PACKET_CANCELED);
			EXPECT_EQ(device->CallsStartingWith("cancel"), 1u);
			EXPECT_TRUE(device->pending.empty());
		}
	}

	// A packet that completed while no walk could finish its TD (the list's filled flag clear),
	// then cancelled with its TD, leaves no completion behind: the next transfer to go async waits
	// for its own completion instead of being finished with a result its packet does not have yet.
	TEST_F(OhciFrame, ACancelledTransferLeavesNoCompletionForTheNext)
	{
		struct Case
		{
			const char* name;
			void (*cancel)(OhciController&, OhciGuestMemory&);
		};
		const Case cases[] = {
			{"BLE cleared", [](OhciController& o, OhciGuestMemory&) { o.control &= ~OHCI_CTL_BLE; }},
			{"K set",
				[](OhciController& o, OhciGuestMemory& m) {
					OhciEdImage ed = m.ReadEd(ED);
					ed.flags |= 1u << 14;
					m.WriteEd(ED, ed);
					OhciWriteRegister(o, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
				}},
			{"root hub reset", [](OhciController& o, OhciGuestMemory&) { OhciWriteRegister(o, OHCI_BASE + 0x04, OHCI_USB_RESET); }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			BulkEd(1, DIR_IN);
			mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
			device->dataReplies.push_back({UsbReply::Kind::Async, {}});
			EndFrame();
			ASSERT_EQ(ohci->inFlightTd, TD);
			ohci->commandStatus &= ~OHCI_STATUS_BLF;
			ASSERT_EQ(device->pending.size(), 1u);
			device->Complete(device->pending[0], USB_RET_SUCCESS, Sequence(64, 7));
			ASSERT_EQ(ohci->inFlightTd, TD) << "no walk finished the TD";

			// A reset cancels at once; the others at the next end of frame.
			c.cancel(*ohci, mem);
			if ((ohci->control & OHCI_CTL_HCFS) != OHCI_USB_RESET)
				EndFrame();
			ASSERT_EQ(ohci->inFlightTd, 0u);

			// The next transfer, on a bus running again.
			if ((ohci->control & OHCI_CTL_HCFS) == OHCI_USB_RESET)
			{
				OhciWriteRegister(*ohci, OHCI_BASE + 0x54, OHCI_PORT_PRS);
				UsbSelectConfiguration(device.get(), 1);
				OhciWriteRegister(*ohci, OHCI_BASE + 0x18, HCCA);
			}
			OhciWriteRegister(*ohci, OHCI_BASE + 0x04, OHCI_USB_OPERATIONAL | OHCI_CTL_BLE);
			BulkEd(1, DIR_IN);
			mem.WriteTd(TD, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
			mem.Fill(BUFFER, 64, 0);
			device->dataReplies.push_back({UsbReply::Kind::Async, {}});
			EndFrame();
			ASSERT_EQ(ohci->inFlightTd, TD);
			EndFrame();
			EXPECT_EQ(ohci->inFlightTd, TD) << "the transfer still waits for its packet";
			EXPECT_EQ(ohci->packet.state, USB_PACKET_ASYNC);
			EXPECT_EQ(mem.ReadEd(ED).headP, TD);

			CompleteTheKeptRead(9);
		}
	}

	// 0 marks no transfer in flight: a TD at address 0 whose packet the device keeps is taken back
	// and offered again, never left with the device as a transfer nothing tracks.
	TEST_F(OhciFrame, AnAsyncTdAtAddressZeroIsOfferedAgain)
	{
		mem.WriteEd(ED, {OhciEdFlags(0, 1, DIR_IN, 64), TAIL, 0, 0});
		OhciWriteRegister(*ohci, OHCI_BASE + 0x28, ED);
		OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
		mem.WriteTd(0, {OhciTdFlags(DIR_IN, 0), BUFFER, TAIL, BUFFER + 63});
		device->dataReplies.push_back({UsbReply::Kind::Async, {}});
		EndFrame();
		EXPECT_EQ(ohci->inFlightTd, 0u);
		EXPECT_EQ(ohci->packet.state, USB_PACKET_CANCELED);
		EXPECT_TRUE(device->pending.empty());
		EXPECT_EQ(mem.ReadEd(ED).headP, 0u);

		device->dataReplies.push_back({UsbReply::Kind::Data, Sequence(64, 3)});
		EndFrame();
		EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
		EXPECT_EQ(mem.ReadBytes(BUFFER, 64), Sequence(64, 3));
		EXPECT_EQ(OhciConditionCode(mem.ReadTd(0).flags), CC_NONE);
		EXPECT_FALSE(ohci->inFlightCompleted);
	}

	TEST_F(OhciFrame, IsochronousTds)
	{
		// Periodic list: entry (frame & 31) of the HCCA.
		OhciWriteRegister(*ohci, OHCI_BASE + 0x04, OHCI_USB_OPERATIONAL | OHCI_CTL_PLE);
		auto isoEd = [&](std::uint32_t d, std::uint32_t en) {
			mem.WriteEd(ED, {OhciEdFlags(0, en, d, 64, false, true), TAIL, TD, 0});
			for (std::uint32_t i = 0; i < 32; i++)
				mem.SetInterruptEd(HCCA, i, ED);
		};

		// Ahead of the frame: left alone.
		isoEd(DIR_IN, 3);
		OhciIsoTdImage ahead{OhciIsoTdFlags(5, 0, 0), BUFFER, TAIL, BUFFER + 7, {0xE000}};
		mem.WriteIsoTd(TD, ahead);
		EndFrame();
		EXPECT_EQ(mem.ReadIsoTd(TD).flags, ahead.flags);
		EXPECT_EQ(device->CallsStartingWith("data"), 0u);

		// Past its frames (frame 1, SF 0, one frame): retired with CC 8 once.
		OhciIsoTdImage late{OhciIsoTdFlags(0, 0, 0), BUFFER, TAIL, BUFFER + 7, {0xE000}};
		mem.WriteIsoTd(TD, late);
		mem.WriteEd(ED, {OhciEdFlags(0, 3, DIR_IN, 64, false, true), TAIL, TD, 0});
		EndFrame();
		EXPECT_EQ(OhciConditionCode(mem.ReadIsoTd(TD).flags), CC_OVERRUN);
		EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
		EXPECT_EQ(device->CallsStartingWith("data"), 0u);

		// Offered again, it is not retired a second time.
		mem.WriteEd(ED, {OhciEdFlags(0, 3, DIR_IN, 64, false, true), TAIL, TD, 0});
		const std::uint32_t doneHead = ohci->doneHead;
		EndFrame();
		EXPECT_EQ(mem.ReadEd(ED).headP, TD);
		EXPECT_EQ(ohci->doneHead, doneHead);

		// PSW codes of one-frame ITDs at the current frame.
		const auto scripted = device->onData;
		struct Case
		{
			const char* name;
			std::uint32_t d;
			UsbReply reply;
			std::int32_t status;
			std::uint16_t psw;
		};
		const Case cases[] = {
			{"IN whole", DIR_IN, {UsbReply::Kind::Data, Sequence(8)}, 0, 8},
			{"IN short", DIR_IN, {UsbReply::Kind::Data, Sequence(3)}, 0, 3},
			{"OUT whole", DIR_OUT, {}, 0, 0},
			{"OUT short", DIR_OUT, {}, 5, 0x9000 | 0x000},
			{"overrun", DIR_IN, {}, 9, 0x8000 | 8},
			{"stall", DIR_IN, {UsbReply::Kind::Stall, {}}, 0, 0x4000},
			{"nak", DIR_IN, {UsbReply::Kind::Nak, {}}, 0, 0x4000},
			{"no device", DIR_IN, {}, USB_RET_NODEV, 0x5000},
			{"babble", DIR_IN, {}, USB_RET_BABBLE, 0x7000},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			isoEd(c.d, c.d == DIR_IN ? 3 : 2);
			mem.WriteIsoTd(TD, {OhciIsoTdFlags(ohci->frameNumber, 0, 0), BUFFER, TAIL, BUFFER + 7, {0xE000}});
			device->dataReplies.clear();
			device->dataReplies.push_back(c.reply);
			static std::int32_t s_status;
			s_status = c.status;
			device->onData = scripted;
			if (c.status)
			{
				// A status, or a length of its own (more than the packet held for the overrun).
				device->onData = [](USBDevice*, USBPacket* p) {
					p->status = s_status < 0 ? s_status : 0;
					p->actualLength = s_status > 0 ? s_status : 0;
				};
			}
			EndFrame();
			const OhciIsoTdImage td = mem.ReadIsoTd(TD);
			EXPECT_EQ(td.offset[0], c.psw);
			EXPECT_EQ(OhciConditionCode(td.flags), CC_NONE);
			EXPECT_EQ(mem.ReadEd(ED).headP, TAIL);
		}
	}

	TEST_F(OhciFrame, FrameNumberIsTheOnlyHccaWriteOfAQuietFrame)
	{
		// Nothing scheduled: each end of frame writes the 16-bit frame number at +0x80 and
		// nothing else of the HCCA, across the wrap from 0xFFFF to 0.
		mem.Fill(HCCA, 0x100, 0xAB);
		const std::vector<std::uint8_t> before = mem.ReadBytes(HCCA, 0x100);
		ohci->frameNumber = 0xFFFE;
		for (const std::uint16_t expected : {0xFFFF, 0x0000, 0x0001})
		{
			SCOPED_TRACE(expected);
			EndFrame();
			EXPECT_EQ(ohci->frameNumber, expected);
			EXPECT_EQ(mem.HccaFrameNumber(HCCA), expected);
			std::vector<std::uint8_t> after = mem.ReadBytes(HCCA, 0x100);
			after[0x80] = before[0x80];
			after[0x81] = before[0x81];
			EXPECT_EQ(after, before);
			EXPECT_EQ(ohci->eofCountdown, OhciFrameLength);
		}
		// A frame ended outside the Operational state does not start another.
		ohci->control = OHCI_USB_SUSPEND;
		EndFrame();
		EXPECT_EQ(mem.HccaFrameNumber(HCCA), 2);
		EXPECT_EQ(ohci->eofCountdown, 0u);
	}

	TEST_F(OhciFrame, HccaOutOfRange)
	{
		ohci->hcca = 0x200000 - 0x80;
		LogCapture log;
		EndFrame();
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"ohci->hcca pointer is out of range."}));
		EXPECT_EQ(ohci->eofCountdown, 0u);
		EXPECT_EQ(ohci->frameNumber, 0);
	}

	TEST_F(OhciFrame, EveryGuestAddressIsChecked)
	{
		struct Case
		{
			const char* name;
			std::uint32_t ed;
			std::uint32_t td;
			std::uint32_t cbp, be;
		};
		const Case cases[] = {
			{"ED past RAM", 0x200000, TD, BUFFER, BUFFER + 7},
			{"ED near 2^32", 0xFFFFFFF0, TD, BUFFER, BUFFER + 7},
			{"TD past RAM", ED, 0x300000, BUFFER, BUFFER + 7},
			{"TD near 2^32", ED, 0xFFFFFFF0, BUFFER, BUFFER + 7},
			{"buffer near 2^32", ED, TD, 0xFFFFFFF0, 0xFFFFFFFF},
			{"buffer past RAM", ED, TD, 0x1FFFF8, 0x200007},
			{"CBP past BE in one page", ED, TD, BUFFER + 8, BUFFER + 7},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			if (c.ed < 0x200000 - 16)
				mem.WriteEd(c.ed, {OhciEdFlags(0, 2, DIR_OUT, 64), TAIL, c.td, 0});
			if (c.td < 0x200000 - 16)
				mem.WriteTd(c.td, {OhciTdFlags(DIR_OUT, 0), c.cbp, TAIL, c.be});
			OhciWriteRegister(*ohci, OHCI_BASE + 0x28, c.ed);
			OhciWriteRegister(*ohci, OHCI_BASE + 0x08, OHCI_STATUS_BLF);
			LogCapture log;
			EndFrame();
			EXPECT_TRUE(log.contains("ohci_die: DMA error"));
			EXPECT_NE(ohci->interruptStatus & OHCI_INTR_UE, 0u);
			EXPECT_EQ(ohci->eofCountdown, 0u);
			EXPECT_TRUE(device->received.empty());
		}
	}
} // namespace kvex::test
