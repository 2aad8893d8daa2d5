// The serial ports played from the IOP side through the real register pages and DMA channels:
// SIO2's queue, FIFOs, RECV1 and interrupt; the multitap; SIO0 with its event; the PS2 and PS1
// memory-card protocol against real file cards; their save-state blocks.

#include "IopDeviceRig.h"
#include "LogCapture.h"
#include "McdImage.h"
#include "McdRandomChanges.h"
#include "SioDriver.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadNotConnected.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/VMManager/StateWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

namespace
{
	using namespace kvex::test;
	using Bytes = std::vector<std::uint8_t>;

	constexpr std::uint32_t kCardSize = 8650752;

	// A controller with a small protocol of its own: the command byte is answered 0x41, the next
	// 0x5A, then 0xF0 + byte index; on the PS1 side it drops the acknowledge after byte 4.
	// It takes the empty place's answers to host input and overrides only the type and the bytes.
	class ScriptedPad final : public PadNotConnected
	{
	public:
		ScriptedPad() : PadNotConnected(0, 0) {}
		ControllerType GetType() const override { return ControllerType::DualShock2; }
		const ControllerTypeInfo& GetInfo() const override { return *ControllerTypeInfoByType(1); }
		std::uint8_t SendCommandByte(std::uint8_t value) override
		{
			received.push_back(value);
			const std::uint64_t n = commandBytesReceived++;
			if (n == 4)
				Sio0::SetAcknowledge(false);
			return n == 1 ? 0x41 : n == 2 ? 0x5A : static_cast<std::uint8_t>(0xF0 + n);
		}
		Bytes received;
	};

	class SioPortsTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_rig = new IopDeviceRig; }
		static void TearDownTestSuite()
		{
			delete s_rig;
			s_rig = nullptr;
		}

		void SetUp() override
		{
			s_rig->Reset();
			DataFolders::MemoryCards = m_dir.path();
			for (std::uint32_t i = 0; i < 8; i++)
				CurrentConfig.Mcd[i] = {"", false, 1};
			CurrentConfig.Pad.MultitapPort1 = false;
			CurrentConfig.Pad.MultitapPort2 = false;
			g_Sio0 = {};
			g_MultitapPorts = {};
			Sio2::ResetAll();
			Sio0::ResetAll();
			MemcardClearBusy();
			for (std::uint32_t i = 0; i < 8; i++)
				PadInsertForTest(i, nullptr);
		}

		void TearDown() override
		{
			MemcardShutdownFiles();
			for (std::uint32_t i = 0; i < 8; i++)
				PadInsertForTest(i, nullptr);
			IopClockHz = IOP_CLOCK_HZ;
		}

		static IopDeviceRig& rig() { return *s_rig; }

		// An erased card file in unified slot `index`, opened as a VM boot opens it: the slot
		// table reset after the cards (no countdown, terminator 0x55).
		void OpenCard(std::uint32_t index, const std::string& name, std::size_t size = kCardSize)
		{
			const std::vector<std::uint8_t> bytes(size, 0xFF);
			ASSERT_TRUE(FileSystem::WriteWholeFile(m_dir.file(name), bytes.data(), bytes.size()));
			CurrentConfig.Mcd[index] = {name, true, 1};
			MemcardReopenAll("");
			MemcardResetSlotTable();
		}

		std::size_t Raised(std::uint32_t line) const
		{
			return std::count_if(rig().LinesRaised().begin(), rig().LinesRaised().end(),
				[line](const IopLineRaise& r) { return r.line == line; });
		}

		static IopDeviceRig* s_rig;
		TempDir m_dir;
		SioDriver m_sio{*s_rig};
	};
	IopDeviceRig* SioPortsTest::s_rig = nullptr;

	// ---------------------------------------------------------------- SIO2

	TEST_F(SioPortsTest, PadTransferAnswersAndRecv1)
	{
		const Bytes poll = {0x01, 0x42, 0x00, 0x00, 0x00};
		// No controller on port 1: the empty place answers 0xFF.
		EXPECT_EQ(m_sio.Transfer(1, poll, 5), Bytes(5, 0xFF));
		EXPECT_EQ(m_sio.Recv1(), 0x2D100u);
		EXPECT_EQ(m_sio.Transfer(0, poll, 5), Bytes(5, 0xFF));
		EXPECT_EQ(m_sio.Recv1(), 0x1D100u);

		ScriptedPad pad;
		PadInsertForTest(1, &pad);
		m_sio.WriteSend3(0, 0x00000501);
		m_sio.SendBytes(std::span(poll).first(4));
		EXPECT_TRUE(g_Sio2FifoOut.empty()) << "the transfer completes on its fifth byte";
		m_sio.SendBytes(std::span(poll).last(1));
		EXPECT_EQ(m_sio.ReadBytes(5), (Bytes{0xFF, 0x41, 0x5A, 0xF3, 0xF4}));
		EXPECT_EQ(m_sio.Recv1(), 0x1100u);
		EXPECT_EQ(pad.received, (Bytes{0x42, 0x00, 0x00, 0x00}));

		// The toggle over one queue of four transfers.
		for (std::uint32_t i = 0; i < 4; i++)
			m_sio.WriteSend3(i, 0x00000301);
		std::vector<std::uint32_t> recv1;
		for (int i = 0; i < 4; i++)
		{
			m_sio.SendBytes(std::span(poll).first(3));
			recv1.push_back(m_sio.Recv1());
		}
		EXPECT_EQ(recv1, (std::vector<std::uint32_t>{0x1100, 0x1200, 0x1300, 0x1200}));
		EXPECT_EQ(m_sio.ReadBytes(12).size(), 12u);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
	}

	TEST_F(SioPortsTest, DmaBlocksAreWholeTransfersPaddedWithZeros)
	{
		ScriptedPad pad;
		PadInsertForTest(0, &pad);
		// DMA 11 with no blocks sets the block size only; the 5-byte entry then waits for 36.
		m_sio.WriteSend3(0, 0x00000500);
		rig().StartIopDma(11, 0x1000, 9, 0x01000201);
		EXPECT_EQ(sio2.dmaBlockSize, 36u);
		Bytes block(36, 0x00);
		block[0] = 0x01;
		block[1] = 0x42;
		m_sio.SendBytes(std::span(block).first(5));
		EXPECT_TRUE(g_Sio2FifoOut.empty());
		m_sio.SendBytes(std::span(block).subspan(5));
		ASSERT_EQ(g_Sio2FifoOut.size(), 36u);
		const Bytes answer = m_sio.ReadBytes(36);
		EXPECT_EQ(answer[0], 0xFF);
		EXPECT_EQ(answer[1], 0x41);
		EXPECT_EQ(answer[35], static_cast<std::uint8_t>(0xF0 + 35));

		// A device that answers fewer bytes is padded with 0x00 up to the block.
		OpenCard(0, "dma.ps2");
		Bytes probe(36, 0x00);
		probe[0] = 0x81;
		probe[1] = 0x11;
		m_sio.WriteSend3(0, 0x00000600);
		m_sio.SendDma(probe, 36);
		const Bytes card = m_sio.ReceiveDma(36, 1);
		Bytes expected(36, 0x00);
		expected[2] = 0x2B;
		expected[3] = 0x55;
		EXPECT_EQ(card, expected);
	}

	TEST_F(SioPortsTest, QueueEdges)
	{
		ScriptedPad pad;
		PadInsertForTest(0, &pad);
		// A length-0 entry: decoded, the queue is done, nothing reaches a device.
		m_sio.WriteSend3(0, 0);
		m_sio.SendBytes(Bytes{0x01, 0x42, 0x00});
		EXPECT_TRUE(sio2.queueDone);
		EXPECT_TRUE(pad.received.empty());
		EXPECT_TRUE(g_Sio2FifoOut.empty());

		// SEND3 entry 0 clears the input FIFO and RECV1 but keeps unread answers.
		m_sio.WriteSend3(0, 0x00000300);
		m_sio.WriteSend3(1, 0x00000300);
		m_sio.SendBytes(Bytes{0x01, 0x42, 0x00, 0x01});
		EXPECT_EQ(g_Sio2FifoIn.size(), 1u);
		m_sio.WriteSend3(0, 0x00000300);
		EXPECT_TRUE(g_Sio2FifoIn.empty());
		EXPECT_EQ(m_sio.Recv1(), 0u);
		EXPECT_EQ(m_sio.ReadBytes(3), (Bytes{0xFF, 0x41, 0x5A}));

		// A DMA start that shrinks the block below what the transfer holds completes it at the
		// next byte instead of collecting for ever.
		m_sio.WriteSend3(0, 0x00001400);
		m_sio.SendBytes(Bytes{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0, 0});
		rig().StartIopDma(11, 0x1000, 2, 0x01000201);
		m_sio.SendBytes(Bytes{0});
		EXPECT_TRUE(g_Sio2FifoIn.empty());
		EXPECT_EQ(m_sio.ReadBytes(16).size(), 16u);
		EXPECT_TRUE(g_Sio2FifoOut.empty());

		// Device byte 0x41 takes the error path.
		{
			LogCapture log;
			m_sio.WriteSend3(0, 0x00000200);
			m_sio.SendBytes(Bytes{0x41, 0x00});
			EXPECT_EQ(m_sio.ReadBytes(1), Bytes{0xFF});
			EXPECT_TRUE(g_Sio2FifoOut.empty());
			EXPECT_EQ(m_sio.Recv1(), 0x1D100u);
			EXPECT_TRUE(log.contains("Sio2::Write(00) Unhandled SIO mode 41"));
		}

		// Sixteen one-byte transfers use the queue up; the 17th byte is dropped with a warning.
		{
			LogCapture log;
			for (std::uint32_t i = 0; i < 16; i++)
				m_sio.WriteSend3(i, 0x00000100);
			m_sio.SendBytes(Bytes(16, 0x41));
			EXPECT_FALSE(log.contains("exhausting"));
			m_sio.SendBytes(Bytes{0x77});
			EXPECT_TRUE(log.contains("Sio2::Write(77) Received data after exhausting all queue entries!"));
			EXPECT_EQ(g_Sio2FifoOut.size(), 16u);
		}

		// Reading past the answers: 0xFF with one warning for the run.
		{
			m_sio.ReadBytes(16);
			LogCapture log;
			EXPECT_EQ(m_sio.ReadBytes(100), Bytes(100, 0xFF));
			std::size_t warnings = 0;
			for (const std::string& line : log.lines())
				warnings += line.find("Sio2::Read() g_Sio2FifoOut underflow! Returning 0xff.") != std::string::npos;
			EXPECT_EQ(warnings, 1u);
		}
	}

	TEST_F(SioPortsTest, EjectTicksAndTheInterrupt)
	{
		ScriptedPad pad;
		pad.SetEjectTicks(3);
		PadInsertForTest(0, &pad);
		const Bytes poll = {0x01, 0x42, 0x00, 0x00};
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(m_sio.Transfer(0, poll, 4), Bytes(4, 0xFF)) << i;
			EXPECT_EQ(m_sio.Recv1(), 0x1D100u) << i;
		}
		EXPECT_EQ(pad.GetEjectTicks(), 0u);
		EXPECT_EQ(m_sio.Transfer(0, poll, 4), (Bytes{0xFF, 0x41, 0x5A, 0xF3}));

		// CTRL with bit 0 twice without clearing ISTAT: one interrupt 17.
		const std::size_t before = Raised(17);
		LogCapture log;
		m_sio.WriteControl(0x3BD);
		m_sio.WriteControl(0x3BD);
		EXPECT_EQ(Raised(17), before + 1);
		EXPECT_EQ(m_sio.IStat(), 1u);
		EXPECT_TRUE(log.contains("Nearly sent double SIO2 IRQ"));
		m_sio.ClearIStat(1);
		m_sio.WriteControl(0x3BD);
		EXPECT_EQ(Raised(17), before + 2);
	}

	TEST_F(SioPortsTest, UnreadAnswersAreCapped)
	{
		g_Sio2FifoOut.assign(SIO2_OUTPUT_LIMIT - 2, 0x11);
		LogCapture log;
		m_sio.WriteSend3(0, 0x00000500);
		m_sio.SendBytes(Bytes{0x01, 0x42, 0, 0, 0});
		EXPECT_EQ(g_Sio2FifoOut.size(), SIO2_OUTPUT_LIMIT);
		EXPECT_TRUE(log.contains("dropping further answers"));
		g_Sio2FifoOut.clear();
	}

	// ---------------------------------------------------------------- Multitap

	TEST_F(SioPortsTest, MultitapSelectsAndProbes)
	{
		CurrentConfig.Pad.MultitapPort1 = true;
		ScriptedPad pad;
		PadInsertForTest(3, &pad);
		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x21, 0x21, 0x02}, 7), (Bytes{0xFF, 0x80, 0x5A, 0x00, 0x00, 0x02, 0x5A}));
		EXPECT_EQ(m_sio.Recv1(), 0x1100u);
		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x01, 0x42, 0x00}, 3), (Bytes{0xFF, 0x41, 0x5A}));
		EXPECT_EQ(pad.received.size(), 2u) << "unified index 3 is multitap slot 2 of port 0";

		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x21, 0x22, 0x01}, 7), (Bytes{0xFF, 0x80, 0x5A, 0x00, 0x00, 0x01, 0x5A}));
		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x21, 0x22, 0x07}, 7), (Bytes{0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66}));
		EXPECT_EQ(g_MultitapPorts[0].GetMemcardSlot(), 1u);
		// The selections survive a VM boot's resets of both ports.
		Sio2::ResetAll();
		Sio0::ResetAll();
		EXPECT_EQ(g_MultitapPorts[0].GetPadSlot(), 2u);
		EXPECT_EQ(g_MultitapPorts[0].GetMemcardSlot(), 1u);
		const Bytes probe = {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A};
		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x21, 0x12}, 6), probe);
		EXPECT_EQ(m_sio.Transfer(0, Bytes{0x21, 0x13}, 6), probe);

		// An unknown command answers nothing.
		LogCapture log;
		m_sio.Transfer(0, Bytes{0x21, 0x30, 0x00}, 0);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
		EXPECT_TRUE(log.contains("MultitapProtocol::SendToMultitap() Unhandled MultitapMode (30)"));

		// Port 1 has no multitap: 0xFF answers, nothing changes.
		EXPECT_EQ(m_sio.Transfer(1, Bytes{0x21, 0x21, 0x02}, 7), Bytes(7, 0xFF));
		EXPECT_EQ(m_sio.Recv1(), 0x1D100u);
		EXPECT_EQ(m_sio.Transfer(1, Bytes{0x21, 0x12}, 6), Bytes(6, 0xFF));
		EXPECT_EQ(g_MultitapPorts[1].GetPadSlot(), 0u);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
	}

	// ---------------------------------------------------------------- SIO0

	TEST_F(SioPortsTest, Sio0PadTransferAndRegisters)
	{
		ScriptedPad pad;
		PadInsertForTest(0, &pad);
		g_Sio0.rxData = 0x33;
		Sio0::WriteControl(0x0001);
		Sio0::SetTxData(0x01);
		EXPECT_EQ(Sio0::ReadRxData(), 0x33) << "the device byte leaves the old answer";
		Sio0::SetTxData(0x42);
		EXPECT_EQ(Sio0::ReadRxData(), 0x41);
		EXPECT_EQ(Sio0::ReadRxData(), 0x41) << "reading does not advance";
		Sio0::SetTxData(0x00);
		Sio0::SetTxData(0x00);
		EXPECT_NE(g_Sio0.status & SIO0_STAT_ACK, 0u);
		Sio0::SetTxData(0x00); // the controller's fourth byte drops the acknowledge
		EXPECT_EQ(g_Sio0.status & SIO0_STAT_ACK, 0u);
		EXPECT_EQ(g_Sio0.deviceByte, 0u) << "the transfer ended";

		// STAT read twice: the acknowledge only the first time.
		Sio0::SetTxData(0x01);
		EXPECT_NE(Sio0::ReadStatus() & SIO0_STAT_ACK, 0u);
		EXPECT_EQ(Sio0::ReadStatus() & SIO0_STAT_ACK, 0u);

		// Control: port select, acknowledge, reset.
		Sio0::WriteControl(0x2003);
		EXPECT_EQ(g_Sio0.port, 1u);
		g_Sio0.status = 0x288;
		Sio0::WriteControl(0x0010);
		EXPECT_EQ(g_Sio0.status, 0x080u);
		Sio0::WriteMode(0x4D);
		Sio0::WriteBaud(0x88);
		Sio0::WriteControl(0x0040);
		EXPECT_EQ(g_Sio0.status, 0u);
		EXPECT_EQ(Sio0::ReadMode(), 0u);
		EXPECT_EQ(Sio0::ReadControl(), 0u);
		EXPECT_EQ(Sio0::ReadBaud(), 0x88u);
		EXPECT_EQ(g_Sio0.deviceByte, 0u);

		// A VM boot's reset ends the transfer and keeps the registers.
		Sio0::WriteControl(0x2001);
		Sio0::WriteMode(0x0D);
		Sio0::SetTxData(0x01);
		ASSERT_TRUE(Sio0::ResetAll());
		EXPECT_EQ(g_Sio0.deviceByte, 0u);
		EXPECT_EQ(g_Sio0.port, 0u);
		EXPECT_EQ(Sio0::ReadControl(), 0x2001u);
		EXPECT_EQ(Sio0::ReadMode(), 0x0Du);
		EXPECT_EQ(g_Sio0.txData, 0x01u);
		Sio0::WriteControl(0x0040);

		// Transmit disabled: the status bits only, and a warning.
		LogCapture log;
		const std::uint32_t tx = g_Sio0.txData;
		Sio0::SetTxData(0x99);
		EXPECT_EQ(g_Sio0.status, 0x7u);
		EXPECT_EQ(g_Sio0.txData, tx);
		EXPECT_TRUE(log.contains("Sio0::SetTxData(99) CTRL in illegal state, exiting instantly"));
	}

	TEST_F(SioPortsTest, Sio0CardCommandsNeedAPS1Card)
	{
		OpenCard(0, "ps2.ps2");
		EXPECT_EQ(m_sio.Sio0Exchange(0, Bytes{0x81, 0x52, 0x00})[1], 0x00);
		EXPECT_EQ(g_Sio0.deviceByte, 0u);
		MemcardShutdownFiles();
		OpenCard(0, "ps1.mcd", 131072);
		g_Sio0.flag = 0x08;
		const Bytes answer = m_sio.Sio0Exchange(0, Bytes{0x81, 0x52, 0x00});
		EXPECT_EQ(answer[1], 0x08) << "an accepted command answers the flag";
		EXPECT_EQ(answer[2], 0x5A) << "and goes on into the PS1 read";
		EXPECT_EQ(m_sio.Sio0Exchange(0, Bytes{0x81, 0x58, 0x00})[1], 0x00) << "0x58 is never accepted on SIO0";
		// Any other device byte: 0xFF and the end of the transfer.
		Sio0::WriteControl(0x0001);
		Sio0::SetTxData(0x61);
		Sio0::SetTxData(0x00);
		EXPECT_EQ(Sio0::ReadRxData(), 0xFF);
		EXPECT_EQ(g_Sio0.deviceByte, 0u);
	}

	TEST_F(SioPortsTest, Sio0EventRecursWithoutDoubling)
	{
		for (const auto& [clock, delay] : {std::pair{IOP_CLOCK_HZ, 147}, std::pair{IOP_PS1_CLOCK_HZ, 135}})
		{
			rig().Reset();
			IopClockHz = clock;
			Sio0::ReadStatus();
			EXPECT_EQ(rig().IopEventDelay(IOP_EVENT_SIO0), delay);
			const std::uint64_t start = rig().IopCycle();
			rig().AdvanceIop(20);
			Sio0::WriteControl(0x0001);
			Sio0::SetTxData(0x01); // a data write while pending adds nothing
			Sio0::ReadStatus();
			ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_SIO0));
			ASSERT_TRUE(rig().RunIopUntilEvent(IOP_EVENT_SIO0));
			std::vector<std::uint64_t> at;
			for (const IopLineRaise& r : rig().LinesRaised())
				if (r.line == IOP_IRQ_SIO0)
					at.push_back(r.cycle - start);
			EXPECT_EQ(at, (std::vector<std::uint64_t>{static_cast<std::uint64_t>(delay), 2u * delay})) << clock;
		}
	}

	// ---------------------------------------------------------------- PS2 card commands

	TEST_F(SioPortsTest, CardCommandsOnAFileCard)
	{
		OpenCard(0, "card.ps2");
		EXPECT_EQ(m_sio.CardProbe(0), (Bytes{0x00, 0x00, 0x2B, 0x55}));
		EXPECT_EQ(m_sio.Recv1(), 0x1100u);
		EXPECT_EQ(m_sio.CardSetSector(0, 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x2B, 0x55}));
		EXPECT_EQ(g_MemcardSlots[0][0].transferAddress, 8448u);
		EXPECT_TRUE(g_MemcardSlots[0][0].sectorChecksumOk);
		{
			LogCapture log;
			m_sio.CardSetSector(0, 0x20, false);
			EXPECT_TRUE(log.contains("MemoryCardProtocol::SetSector() Warning! Memcard sector checksum failed! (Expected 7A != Actual 20)"));
			EXPECT_FALSE(g_MemcardSlots[0][0].sectorChecksumOk);
			EXPECT_EQ(g_MemcardSlots[0][0].transferAddress, 0x20u * 528);
		}
		EXPECT_EQ(m_sio.CardGetSpec(0), (Bytes{0, 0, 0x2B, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x52, 0x55}));
		EXPECT_EQ(m_sio.CardSetTerminator(0, 0xAA), (Bytes{0, 0, 0x00, 0x2B, 0xAA}));
		EXPECT_EQ(m_sio.CardGetTerminator(0), (Bytes{0, 0, 0x2B, 0xAA, 0xAA}));
		m_sio.CardSetTerminator(0, 0x55);

		// Erase, write, read back: the same bytes and XOR, over the data port and over DMA.
		for (const bool dma : {false, true})
		{
			Bytes data(128);
			std::uint8_t sum = 0;
			for (std::size_t i = 0; i < data.size(); i++)
				sum ^= data[i] = static_cast<std::uint8_t>(i * 7 + dma);
			m_sio.CardSetSector(0, 32);
			EXPECT_EQ(m_sio.CardErase(0), (Bytes{0, 0, 0x2B, 0x55}));
			EXPECT_EQ(MemcardIsBusy(), true);
			m_sio.CardSetSector(0, 32);
			const Bytes wrote = m_sio.CardWrite(0, data, dma);
			EXPECT_EQ(wrote[132], sum);
			EXPECT_EQ(wrote[133], 0x55);
			m_sio.CardSetSector(0, 32);
			const Bytes read = m_sio.CardRead(0, 128, dma);
			EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + 4)) << dma;
			EXPECT_EQ(read[132], sum);
			// The next read continues at the next bytes (erased).
			const Bytes next = m_sio.CardRead(0, 128, dma);
			EXPECT_EQ(std::count(next.begin() + 4, next.begin() + 132, 0xFF), 128);
			EXPECT_EQ(g_MemcardSlots[0][0].transferAddress, 32u * 528 + 256);
		}

		// A write whose transfer ends before its count: only the bytes that arrived are stored.
		m_sio.CardSetSector(0, 48);
		m_sio.CardErase(0);
		const Bytes short_write = {0x81, 0x42, 0x80, 1, 2, 3, 4, 5};
		const Bytes answer = m_sio.Transfer(0, short_write, 2 + 2 + 5 + 2);
		EXPECT_EQ(answer[9], 1 ^ 2 ^ 3 ^ 4 ^ 5);
		EXPECT_EQ(g_MemcardSlots[0][0].transferAddress, 48u * 528 + 5);
		Bytes stored(8);
		ASSERT_TRUE(MemcardRead(0, 0, stored.data(), 48 * 528, 8));
		EXPECT_EQ(stored, (Bytes{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));

		// An eject: every byte 0xFF while it counts, then the terminator 0x66.
		MemcardStartAutoEject(0, 0);
		EXPECT_EQ(m_sio.CardGetTerminator(0), Bytes(5, 0xFF));
		EXPECT_EQ(m_sio.Recv1(), 0x1D100u);
		MemcardStopAutoEjectAll();
		EXPECT_EQ(m_sio.CardGetTerminator(0), (Bytes{0, 0, 0x2B, 0x66, 0x66}));

		// An unknown command: the two leading bytes only.
		LogCapture log;
		m_sio.Transfer(0, Bytes{0x81, 0x99, 0, 0}, 2);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
		EXPECT_TRUE(log.contains("Sio2::Memcard() Unhandled memcard command 99, things are about to break!"));

		// An empty slot.
		EXPECT_EQ(m_sio.CardProbe(1), Bytes(6, 0xFF));
		EXPECT_EQ(m_sio.Recv1(), 0x1D100u);
	}

	TEST_F(SioPortsTest, PS2CommandsToAPS1CardAnswerZeros)
	{
		OpenCard(0, "ps1.mcd", 131072);
		EXPECT_EQ(m_sio.CardProbe(0), Bytes(4, 0x00));
		EXPECT_EQ(m_sio.CardGetSpec(0), Bytes(13, 0x00));
		// Unread answers count: the padding stops at the transfer's length.
		m_sio.WriteSend3(0, 0x00000400);
		m_sio.WriteSend3(1, 0x00000400);
		m_sio.SendBytes(Bytes{0x81, 0x11, 0, 0, 0x81, 0x11, 0, 0});
		EXPECT_EQ(g_Sio2FifoOut.size(), 6u) << "4 answers, then only the two leading bytes";
		g_Sio2FifoOut.clear();
	}

	// ---------------------------------------------------------------- PS1 card commands

	TEST_F(SioPortsTest, PS1ReadAndWriteOverBothPorts)
	{
		OpenCard(0, "ps1.mcd", 131072);
		for (const bool over_sio2 : {false, true})
		{
			SCOPED_TRACE(over_sio2 ? "SIO2" : "SIO0");
			const std::uint16_t sector = over_sio2 ? 0x0123 : 0x0045;
			std::array<std::uint8_t, 128> data;
			for (std::size_t i = 0; i < data.size(); i++)
				data[i] = static_cast<std::uint8_t>(i ^ sector);
			g_MemcardSlots[0][0].ps1Flag = 0x08;
			MemcardClearBusy();
			Bytes wrote = m_sio.PS1Write(0, sector, data, over_sio2);
			ASSERT_EQ(wrote.size(), 138u);
			EXPECT_EQ((Bytes(wrote.begin() + 2, wrote.begin() + 6)), (Bytes{0x5A, 0x5D, 0x00, 0x00}));
			EXPECT_EQ(wrote[135], 0x5C);
			EXPECT_EQ(wrote[136], 0x5D);
			EXPECT_EQ(wrote[137], 0x47);
			EXPECT_EQ(g_MemcardSlots[0][0].ps1Flag, 0x00);
			EXPECT_TRUE(MemcardIsBusy());
			EXPECT_EQ(g_Sio0.status & SIO0_STAT_ACK, 0u) << "the last byte drops the acknowledge";
			Bytes stored(128);
			ASSERT_TRUE(MemcardRead(0, 0, stored.data(), sector * 128u, 128));
			EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));

			const Bytes read = m_sio.PS1Read(0, sector, over_sio2);
			ASSERT_EQ(read.size(), 140u);
			EXPECT_EQ((Bytes(read.begin() + 2, read.begin() + 10)),
				(Bytes{0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, static_cast<std::uint8_t>(sector >> 8), static_cast<std::uint8_t>(sector)}));
			EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + 10));
			std::uint8_t sum = static_cast<std::uint8_t>((sector >> 8) ^ sector);
			for (const std::uint8_t b : data)
				sum ^= b;
			EXPECT_EQ(read[138], sum);
			EXPECT_EQ(read[139], 0x47);

			// A wrong checksum byte, and a sector whose high byte is 4: nothing written.
			EXPECT_EQ(m_sio.PS1Write(0, sector, std::array<std::uint8_t, 128>{}, over_sio2, false)[137], 0x4E);
			EXPECT_EQ(m_sio.PS1Write(0, 0x0400, data, over_sio2)[137], 0xFF);
			ASSERT_TRUE(MemcardRead(0, 0, stored.data(), sector * 128u, 128));
			EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
		}
		LogCapture log;
		m_sio.Transfer(0, Bytes{0x81, 0x53, 0x07}, 3);
		EXPECT_TRUE(log.contains("MemoryCardProtocol::PS1State(07) I do not exist, please change that ASAP."));
		// Bytes past a command's end answer 0x00 and change nothing.
		Bytes longer(150, 0x00);
		longer[0] = 0x81;
		longer[1] = 0x52;
		const Bytes answer = m_sio.Transfer(0, longer, 150);
		EXPECT_EQ(std::count(answer.begin() + 140, answer.end(), 0x00), 10);
	}

	// ---------------------------------------------------------------- McdImage over the protocol

	TEST_F(SioPortsTest, McdImageFormatsAndFillsACardThroughTheProtocol)
	{
		OpenCard(0, "image.ps2");
		McdSioDevice port_bytes(m_sio, 0, false);
		McdImage card(port_bytes);
		ASSERT_TRUE(card.Format(8192));
		Bytes save1(3000), save2(700);
		for (std::size_t i = 0; i < save1.size(); i++)
			save1[i] = static_cast<std::uint8_t>(i * 5);
		for (std::size_t i = 0; i < save2.size(); i++)
			save2[i] = static_cast<std::uint8_t>(i ^ 0xA5);
		ASSERT_TRUE(card.MakeFolder("BESLES-00000"));
		ASSERT_TRUE(card.WriteFile("BESLES-00000/save1", save1));
		McdSioDevice dma(m_sio, 0, true);
		McdImage card_dma(dma);
		ASSERT_TRUE(card_dma.WriteFile("BESLES-00000/save2", save2));

		const std::vector<McdEntry> tree = {{"BESLES-00000", true, 0}, {"BESLES-00000/save1", false, 3000}, {"BESLES-00000/save2", false, 700}};
		EXPECT_EQ(card.List(), tree);
		EXPECT_EQ(card_dma.ReadFile("BESLES-00000/save1"), save1);
		EXPECT_TRUE(card.EccMismatchPages().empty());
		MemcardShutdownFiles();

		McdByteImage file(McdByteImage::Layout::Pages528, FileSystem::ReadWholeFileBytes(m_dir.file("image.ps2")).value_or(Bytes{}));
		McdImage reader(file);
		EXPECT_EQ(reader.List(), tree);
		EXPECT_EQ(reader.ReadFile("BESLES-00000/save1"), save1);
		EXPECT_EQ(reader.ReadFile("BESLES-00000/save2"), save2);
		// Only page 1, where close stored the change checksum.
		EXPECT_EQ(reader.EccMismatchPages(), std::set<std::uint32_t>{1});
	}

	// A folder card through the protocol against a card held in memory: the same seeded random
	// changes, with flushes at random frames, give the same tree and the same files, before and
	// after the folder card is closed and reopened.
	TEST_F(SioPortsTest, FolderCardThroughTheProtocolAgreesWithMemory)
	{
		for (std::uint32_t seed = 1; seed <= 2; seed++)
		{
			SCOPED_TRACE(fmt::format("seed {}", seed));
			const std::string folder = fmt::format("folder{}", seed);
			ASSERT_TRUE(FileSystem::MakeDirectoryTree(m_dir.file(folder), false));
			CurrentConfig.Mcd[0] = {folder, true, 2};
			MemcardReopenAll("SAVE");
			MemcardResetSlotTable();
			McdSioDevice dma(m_sio, 0, true);
			McdByteImage memory(McdByteImage::Layout::Pages528, 16384);
			ASSERT_TRUE(McdImage(dma).Format(8192));
			ASSERT_TRUE(McdImage(memory).Format(8192));
			ApplyRandomMcdChanges(dma, memory, seed, 40, []() {
				MemcardTickSlot(0, 0);
				MemcardTickSlot(0, 0);
			});
			if (HasFailure())
				return;

			const std::optional<std::vector<McdEntry>> tree = McdImage(memory).List();
			ASSERT_TRUE(tree.has_value());
			const std::vector<McdEntry> sorted = SortedByPath(*tree);
			EXPECT_EQ(SortedByPath(McdImage(dma).List().value_or(std::vector<McdEntry>{})), sorted);
			MemcardShutdownFiles();
			MemcardReopenAll("SAVE");
			MemcardResetSlotTable();
			McdImage reopened(dma);
			EXPECT_EQ(SortedByPath(reopened.List().value_or(std::vector<McdEntry>{})), sorted);
			for (const McdEntry& entry : *tree)
			{
				if (!entry.folder)
				{
					EXPECT_EQ(reopened.ReadFile(entry.path), McdImage(memory).ReadFile(entry.path)) << entry.path;
				}
			}
			MemcardShutdownFiles();
		}
	}

	// ---------------------------------------------------------------- save states

	Bytes SaveAll()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		EXPECT_TRUE(Sio0::SaveLoadState(sw));
		EXPECT_TRUE(Sio2::SaveLoadState(sw));
		EXPECT_TRUE(g_MultitapPorts[0].SaveLoadState(sw));
		EXPECT_TRUE(g_MultitapPorts[1].SaveLoadState(sw));
		return stream.GetBuffer();
	}

	bool LoadAll(const Bytes& state)
	{
		StateWrapper::ReadOnlyMemoryStream stream(state.data(), static_cast<std::uint32_t>(state.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		return Sio0::SaveLoadState(sw) && Sio2::SaveLoadState(sw) && g_MultitapPorts[0].SaveLoadState(sw) &&
			   g_MultitapPorts[1].SaveLoadState(sw) && !sw.HasError();
	}

	TEST_F(SioPortsTest, SaveStatesRoundTrip)
	{
		OpenCard(0, "state.ps2");
		CurrentConfig.Pad.MultitapPort2 = true;
		m_sio.Transfer(1, Bytes{0x21, 0x22, 0x03}, 7);
		m_sio.Transfer(1, Bytes{0x21, 0x21, 0x02}, 7);
		// Leave answers unread and a transfer half collected.
		m_sio.WriteSend3(0, 0x00000600);
		m_sio.WriteSend3(1, 0x00000500);
		m_sio.SendBytes(Bytes{0x81, 0x11, 0, 0, 0, 0, 0x01, 0x42});
		Sio0::WriteControl(0x2001);
		Sio0::WriteMode(0x0D);
		Sio0::WriteBaud(0x88);
		g_Sio0.flag = 0x08;
		const Sio2Registers regs = sio2;
		const auto fifo_in = g_Sio2FifoIn;
		const auto fifo_out = g_Sio2FifoOut;
		const Sio0Registers sio0 = g_Sio0;
		const Bytes state = SaveAll();

		Sio2::ResetAll();
		g_Sio0 = {};
		g_MultitapPorts = {};
		ASSERT_TRUE(LoadAll(state));
		EXPECT_EQ(sio2.queueIndex, regs.queueIndex);
		EXPECT_EQ(sio2.send3[1], regs.send3[1]);
		EXPECT_EQ(g_Sio2FifoIn, fifo_in);
		EXPECT_EQ(g_Sio2FifoOut, fifo_out);
		EXPECT_EQ(g_Sio2FifoOut.size(), 4u);
		EXPECT_EQ(g_Sio2FifoIn.size(), 2u);
		EXPECT_EQ(g_Sio0.control, sio0.control);
		EXPECT_EQ(g_Sio0.baud, sio0.baud);
		EXPECT_EQ(g_Sio0.flag, sio0.flag);
		EXPECT_EQ(g_Sio0.port, 1u);
		EXPECT_EQ(g_MultitapPorts[1].GetMemcardSlot(), 3u);
		EXPECT_EQ(g_MultitapPorts[1].GetPadSlot(), 2u);
		EXPECT_EQ(g_MemcardSlots[0][0].ejectCountdown, 0u) << "the same card";
		EXPECT_EQ(SaveAll(), state);

		// Another card in the slot: every slot ejects for 60 frames.
		const std::uint8_t changed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
		ASSERT_TRUE(MemcardSave(0, 0, changed, 9000, 8));
		ASSERT_TRUE(LoadAll(state));
		for (std::uint32_t p = 0; p < 2; p++)
			for (std::uint32_t s = 0; s < 4; s++)
				EXPECT_EQ(g_MemcardSlots[p][s].ejectCountdown, 60u);
	}

	// Restored values that would index past the tables or never complete fail their block and
	// leave the port as it was.
	TEST_F(SioPortsTest, HostileStateBlocksFail)
	{
		const Bytes good = SaveAll();
		// A marker is a 4-byte length and its text.
		auto sio2_at = [&](std::size_t field) {
			// Sio0 block: marker, 3 u32, 3 u16, u8, u32, 2 u8, 2 bytes, 2 u8.
			const std::size_t sio0 = 8 + 12 + 6 + 1 + 4 + 2 + 2 + 2;
			return sio0 + 8 + field;
		};
		struct Case
		{
			const char* what;
			std::size_t offset;
			std::vector<std::uint8_t> bytes;
		};
		const std::size_t regs = 24 * 4 + 9 * 4; // send words, then the nine u32 registers
		const std::vector<Case> cases = {
			{"sio0 port", 8 + 12 + 6 + 1 + 4 + 2 + 2, {2}},
			{"sio0 slot", 8 + 12 + 6 + 1 + 4 + 2 + 2 + 1, {4}},
			{"sio2 port", sio2_at(regs), {2}},
			{"queue index", sio2_at(regs + 2), {17}},
			{"entry length", sio2_at(regs + 2 + 8), {0x00, 0x04}},
			{"dma block size", sio2_at(regs + 2 + 24), {0xFC, 0xFF, 0x04}},
			{"dma block alignment", sio2_at(regs + 2 + 24), {0x06}},
			{"input fifo", sio2_at(regs + 2 + 33), {0xFF, 0xFF, 0xFF, 0x00}},
		};
		for (const Case& c : cases)
		{
			Bytes bad = good;
			ASSERT_LE(c.offset + c.bytes.size(), bad.size()) << c.what;
			std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
			EXPECT_FALSE(LoadAll(bad)) << c.what;
			EXPECT_EQ(SaveAll(), good) << c.what << ": nothing changed";
		}
		// A wrong marker fails its block.
		Bytes bad = good;
		bad[4] = 'X';
		EXPECT_FALSE(LoadAll(bad));
		// Multitap slots above 3.
		bad = good;
		bad[bad.size() - 2] = 4;
		EXPECT_FALSE(LoadAll(bad));
		EXPECT_EQ(SaveAll(), good);
	}
} // namespace
