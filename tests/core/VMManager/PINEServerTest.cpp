// The PINE server over real sockets on 127.0.0.1, against the machine's own memory map: EE RAM
// in the host reservation, hardware pages behind their handlers. The test plays the CPU thread:
// what the server posts there waits in a queue until the test runs it.
#include "LogCapture.h"
#include "PineTestClient.h"
#include "PostedCpuWork.h"

#include "common/Logging.h"
#include "core/Config/VersionText.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/PINEServer.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
	using kvex::test::LogCapture;
	using kvex::test::PineReply;
	using kvex::test::PineRequest;
	using kvex::test::PineTestClient;

	constexpr std::uint32_t Kseg0 = 0x80000000;
	constexpr std::uint32_t RamSize = 32 << 20;
	// A device's register page (the memory controller's) through kseg1: its handler answers every
	// read with DeviceValue and counts writes.
	constexpr std::uint32_t DevicePhysical = 0x1000f000;
	constexpr std::uint32_t DeviceAddress = 0xA0000000 | 0x1000f410;
	constexpr std::uint32_t DeviceValue = 0xcafef00d;
	std::atomic<std::uint32_t> s_deviceCalls{0};

	template <typename T>
	KVEX_MS_ABI T DeviceRead(std::uint32_t) noexcept
	{
		s_deviceCalls++;
		return static_cast<T>(DeviceValue);
	}

	template <typename T>
	KVEX_MS_ABI void DeviceWrite(std::uint32_t, T) noexcept
	{
		s_deviceCalls++;
	}

	std::uint32_t Word(std::uint32_t offset)
	{
		std::uint32_t value;
		std::memcpy(&value, EEmem + offset, sizeof(value));
		return value;
	}

	class PineServerTest : public testing::Test
	{
	protected:
		// The machine's map as far as the server can tell: 32 MB of EE RAM in the host reservation
		// at kuseg and kseg0, a device page behind its handler at kseg1.
		static void SetUpTestSuite()
		{
			ASSERT_TRUE(ReserveEmulatorMemory());
			vtlb_ResetTables();
			vtlb_MapPhysicalBlock(EEmem, 0, RamSize);
			vtlb_MapVirtualRange(0, 0, RamSize);
			vtlb_MapVirtualRange(Kseg0, 0, RamSize);
			const vtlbHandler device = vtlb_CreateHandler(&DeviceRead<std::uint8_t>, &DeviceRead<std::uint16_t>,
				&DeviceRead<std::uint32_t>, &DeviceRead<std::uint64_t>, nullptr, &DeviceWrite<std::uint8_t>,
				&DeviceWrite<std::uint16_t>, &DeviceWrite<std::uint32_t>, &DeviceWrite<std::uint64_t>, nullptr);
			vtlb_MapPhysicalToHandler(device, DevicePhysical, VTLB_PAGE_SIZE);
			vtlb_MapVirtualRange(DeviceAddress & ~VTLB_PAGE_MASK, DevicePhysical, VTLB_PAGE_SIZE);
		}

		static void TearDownTestSuite() { ReleaseEmulatorMemory(); }

		void SetUp() override
		{
			ASSERT_NE(EEmem, nullptr);
			for (std::uint32_t i = 0; i < 0x4000; i++)
				EEmem[i] = static_cast<std::uint8_t>(i * 13 + 5);
			VMManager::GameInfo game = {"SLUS-21964", "Ostravelle Umi no Uta", "Umi no Uta", 0x00ab12cd};
			game.english_title_replacement = "Song of the Sea";
			game.version = "1.01";
			VMManager::SetGameInfoForTest(game);
			VMManager::RunStateForTest().state = VMState::Running;
			ASSERT_TRUE(PINEServer::OpenListener(0));
			m_port = PINEServer::BoundPortForTest();
			ASSERT_NE(m_port, 0);
			ASSERT_TRUE(m_client.Connect(m_port));
		}

		void TearDown() override
		{
			m_client.Close();
			PINEServer::CloseListener();
			VMManager::RunStateForTest().state = VMState::Shutdown;
			VMManager::SetGameInfoForTest({});
			ImGuiManager::TakePendingOSDMessages();
		}

		PineReply Exchange(const PineRequest& request)
		{
			std::optional<PineReply> reply = m_client.Exchange(request);
			EXPECT_TRUE(reply.has_value()) << "no reply within the wait";
			return reply.value_or(PineReply({}));
		}

		static void ExpectFailed(const PineReply& reply)
		{
			EXPECT_EQ(reply.Bytes(), (std::vector<std::uint8_t>{5, 0, 0, 0, 0xff}));
		}

		kvex::test::PostedCpuWork m_posted;
		PineTestClient m_client;
		std::uint16_t m_port = 0;
	};

	TEST_F(PineServerTest, ReadsEERamInRepliesOfTheirExactSize)
	{
		PineReply word = Exchange(PineRequest().Read32(Kseg0 + 0x100));
		EXPECT_EQ(word.Length(), 9u);
		EXPECT_EQ(word.Bytes().size(), 9u);
		EXPECT_TRUE(word.IsOk());
		EXPECT_EQ(word.U32(), Word(0x100));

		// Every width in one batch, unaligned and across a page boundary, in request order.
		PineReply batch = Exchange(PineRequest().Read8(Kseg0 + 0x7).Read16(Kseg0 + 0x11).Read64(Kseg0 + 0xffd).Read32(0x2000));
		ASSERT_TRUE(batch.IsOk());
		EXPECT_EQ(batch.Length(), 5u + 1 + 2 + 8 + 4);
		EXPECT_EQ(batch.U8(), EEmem[7]);
		std::uint16_t half;
		std::memcpy(&half, EEmem + 0x11, 2);
		EXPECT_EQ(batch.U16(), half);
		std::uint64_t across;
		std::memcpy(&across, EEmem + 0xffd, 8);
		EXPECT_EQ(batch.U64(), across);
		EXPECT_EQ(batch.U32(), Word(0x2000));
		EXPECT_TRUE(batch.AtEnd());

		// An empty request is a successful one.
		EXPECT_EQ(Exchange(PineRequest()).Bytes(), (std::vector<std::uint8_t>{5, 0, 0, 0, 0}));
	}

	TEST_F(PineServerTest, WritesStoreEveryWidthAndStayDoneWhenALaterOperationFails)
	{
		PineRequest writes;
		writes.Write8(Kseg0 + 0x200, 0xa1).Write16(Kseg0 + 0x203, 0xb2c3).Write32(Kseg0 + 0x208, 0xd4e5f607).Write64(Kseg0 + 0xffc, 0x1122334455667788);
		writes.Raw({16});
		ExpectFailed(Exchange(writes));
		EXPECT_EQ(EEmem[0x200], 0xa1);
		EXPECT_EQ(EEmem[0x203], 0xc3);
		EXPECT_EQ(EEmem[0x204], 0xb2);
		EXPECT_EQ(Word(0x208), 0xd4e5f607u);
		std::uint64_t across;
		std::memcpy(&across, EEmem + 0xffc, 8);
		EXPECT_EQ(across, 0x1122334455667788u);

		PineReply readBack = Exchange(PineRequest().Read32(Kseg0 + 0x208));
		EXPECT_EQ(readBack.U32(), 0xd4e5f607u);
	}

	// Device pages are not memory: reads give 0 and writes are dropped, and the device never hears
	// of either. Neither fails the request; nor do pages that map nothing.
	TEST_F(PineServerTest, HardwarePagesReadZeroAndDropWrites)
	{
		ASSERT_EQ(vtlb_ReadVirtual32(DeviceAddress), DeviceValue);
		s_deviceCalls = 0;
		PineReply reply = Exchange(PineRequest()
									   .Write32(DeviceAddress, 0x12345678)
									   .Write8(DeviceAddress, 1)
									   .Read32(DeviceAddress)
									   .Read64(DeviceAddress - 4)
									   .Read8(0x40000000));
		ASSERT_TRUE(reply.IsOk());
		EXPECT_EQ(reply.U32(), 0u);
		EXPECT_EQ(reply.U64(), 0u);
		EXPECT_EQ(reply.U8(), 0u);
		EXPECT_TRUE(reply.AtEnd());
		EXPECT_EQ(s_deviceCalls.load(), 0u);

		// A value that runs from RAM into a page that maps nothing reads 0 whole and is not
		// written in part.
		std::memset(EEmem + RamSize - 4, 0x5a, 4);
		PineReply edge = Exchange(PineRequest().Write64(Kseg0 + RamSize - 4, ~0ull).Read64(Kseg0 + RamSize - 4));
		EXPECT_EQ(edge.U64(), 0u);
		EXPECT_EQ(Word(RamSize - 4), 0x5a5a5a5au);
	}

	// Malformed operations fail the whole request with the 5-byte reply.
	TEST_F(PineServerTest, RefusedOperationsFailTheRequest)
	{
		struct Case
		{
			const char* what;
			std::vector<std::uint8_t> operations;
		};
		const Case cases[] = {
			{"an opcode above 15", {16}},
			{"the highest opcode byte", {0xff}},
			{"a Read8 whose address is cut off", {0, 0x00, 0x01, 0x00}},
			{"a Write64 whose value is cut off", {7, 0x00, 0x01, 0x00, 0x80, 1, 2, 3, 4, 5, 6, 7}},
			{"a SaveState without its slot", {9}},
			{"a good Read32 then a cut-off Read16", {2, 0, 1, 0, 0x80, 1, 0, 1}},
		};
		for (const Case& test : cases)
		{
			SCOPED_TRACE(test.what);
			ExpectFailed(Exchange(PineRequest().Raw(test.operations)));
		}
		EXPECT_EQ(m_posted.Count(), 0u);
	}

	TEST_F(PineServerTest, MachineOperationsNeedAMachineButVersionAndStatusDoNot)
	{
		VMManager::RunStateForTest().state = VMState::Shutdown;
		PineReply status = Exchange(PineRequest().Status());
		EXPECT_EQ(status.Bytes(), (std::vector<std::uint8_t>{9, 0, 0, 0, 0, 2, 0, 0, 0}));
		EXPECT_TRUE(Exchange(PineRequest().Version()).IsOk());
		ExpectFailed(Exchange(PineRequest().Read8(Kseg0)));
		for (PineRequest request : {PineRequest().Write8(Kseg0, 1), PineRequest().SaveState(1), PineRequest().LoadState(1),
				 PineRequest().Title(), PineRequest().Id(), PineRequest().Uuid(), PineRequest().GameVersion()})
			ExpectFailed(Exchange(request));
		EXPECT_EQ(m_posted.Count(), 0u);

		const std::pair<VMState, std::uint32_t> states[] = {{VMState::Running, 0}, {VMState::Paused, 1},
			{VMState::Resetting, 2}, {VMState::Initializing, 2}, {VMState::Stopping, 2}};
		for (const auto& [state, expected] : states)
		{
			VMManager::RunStateForTest().state = state;
			PineReply reply = Exchange(PineRequest().Status());
			EXPECT_EQ(reply.Length(), 9u);
			EXPECT_EQ(reply.U32(), expected) << static_cast<int>(state);
		}
	}

	// The CPU thread changes the machine's state while a tool polls it from the server thread:
	// every answer is one of the states set, and the state is read as the one word it is.
	TEST_F(PineServerTest, StatusFollowsStateChangesMadeWhileItIsRead)
	{
		std::atomic<bool> polling{true};
		std::thread cpu([&polling]() {
			for (std::uint32_t i = 0; polling.load(); i++)
				VMManager::RunStateForTest().state = (i & 1) ? VMState::Paused : VMState::Running;
		});
		for (int i = 0; i < 200; i++)
		{
			PineReply reply = Exchange(PineRequest().Status());
			ASSERT_EQ(reply.Length(), 9u);
			const std::uint32_t status = reply.U32();
			EXPECT_TRUE(status == 0 || status == 1) << status;
		}
		polling.store(false);
		cpu.join();
	}

	TEST_F(PineServerTest, StringsCarryTheirLengthPlusOneAndANul)
	{
		PineReply reply = Exchange(PineRequest().Version().Title().Id().Uuid().GameVersion());
		ASSERT_TRUE(reply.IsOk());
		std::uint32_t length = 0;
		const std::string version = reply.String(&length);
		EXPECT_EQ(version, std::string("OLVIX ") + VersionText);
		EXPECT_EQ(length, std::strlen(VersionText) + 7);
		// The title as the disc has it: the English replacement is the game list's, not the tools'.
		EXPECT_EQ(reply.String(), "Ostravelle Umi no Uta");
		EXPECT_NE(VMManager::CopyGameTitle(true), "Ostravelle Umi no Uta");
		EXPECT_EQ(reply.String(), "SLUS-21964");
		EXPECT_EQ(reply.String(&length), "00ab12cd");
		EXPECT_EQ(length, 9u);
		EXPECT_EQ(reply.String(), "1.01");
		EXPECT_TRUE(reply.AtEnd());
		EXPECT_FALSE(reply.Overrun());

		// The CRC keeps its leading zeros and never grows past eight digits.
		VMManager::GameInfo game = {"", "", "", 0};
		VMManager::SetGameInfoForTest(game);
		PineReply empty = Exchange(PineRequest().Uuid().Title());
		EXPECT_EQ(empty.String(&length), "00000000");
		EXPECT_EQ(length, 9u);
		EXPECT_EQ(empty.String(&length), "");
		EXPECT_EQ(length, 1u);
	}

	// Results may fill the reply up to 449,999 bytes; one more byte fails the request.
	TEST_F(PineServerTest, RepliesStopAtTheirCap)
	{
		constexpr std::uint32_t Reads64 = (PINEServer::MaxReplySize - PINEServer::ReplyHeaderSize) / 8;
		PineRequest full;
		for (std::uint32_t i = 0; i < Reads64; i++)
			full.Read64(Kseg0 + (i & 0xfff) * 8);
		full.Read16(Kseg0);
		ASSERT_EQ(PINEServer::ReplyHeaderSize + Reads64 * 8 + 2, PINEServer::MaxReplySize);
		PineReply reply = Exchange(full);
		EXPECT_TRUE(reply.IsOk());
		EXPECT_EQ(reply.Length(), PINEServer::MaxReplySize);
		EXPECT_EQ(reply.Bytes().size(), PINEServer::MaxReplySize);

		full.Read8(Kseg0);
		ExpectFailed(Exchange(full));

		// The biggest request the length field admits is served: Write8 operations of 6 bytes and
		// four Status operations fill its 649,996 bytes of operations exactly.
		constexpr std::uint32_t OperationRoom = PINEServer::MaxRequestSize - 4;
		constexpr std::uint32_t Writes = (OperationRoom - 4) / 6;
		static_assert(Writes * 6 + 4 == OperationRoom);
		PineRequest biggest;
		for (std::uint32_t i = 0; i < Writes; i++)
			biggest.Write8(Kseg0 + 0x300, static_cast<std::uint8_t>(i));
		biggest.Status().Status().Status().Status();
		ASSERT_EQ(biggest.Bytes().size(), PINEServer::MaxRequestSize);
		PineReply served = Exchange(biggest);
		EXPECT_TRUE(served.IsOk());
		EXPECT_EQ(served.Length(), 5u + 16);
		EXPECT_EQ(EEmem[0x300], static_cast<std::uint8_t>(Writes - 1));
	}

	// A length field below 4 or above 650,000 gets no reply; the next four bytes are the next
	// length, even when they came in the same segment.
	TEST_F(PineServerTest, BadLengthFieldsGetNoReply)
	{
		for (const std::uint32_t bad : {0u, 3u, PINEServer::MaxRequestSize + 1, 0xffffffffu})
		{
			SCOPED_TRACE(bad);
			std::vector<std::uint8_t> bytes(4);
			std::memcpy(bytes.data(), &bad, 4);
			const std::vector<std::uint8_t> status = PineRequest().Status().Bytes();
			bytes.insert(bytes.end(), status.begin(), status.end());
			ASSERT_TRUE(m_client.Send(bytes));
			std::optional<PineReply> reply = m_client.Receive();
			ASSERT_TRUE(reply.has_value());
			EXPECT_EQ(reply->Bytes(), (std::vector<std::uint8_t>{9, 0, 0, 0, 0, 0, 0, 0, 0}));
			EXPECT_FALSE(m_client.HasPendingBytes());
		}

		// A request that comes in pieces is served once it is whole.
		const std::vector<std::uint8_t> read = PineRequest().Read32(Kseg0 + 0x40).Bytes();
		for (std::size_t split : {1u, 3u, 4u, 8u})
		{
			ASSERT_TRUE(m_client.Send(std::vector<std::uint8_t>(read.begin(), read.begin() + split)));
			ASSERT_TRUE(m_client.Send(std::vector<std::uint8_t>(read.begin() + split, read.end())));
			std::optional<PineReply> reply = m_client.Receive();
			ASSERT_TRUE(reply.has_value());
			EXPECT_EQ(reply->U32(), Word(0x40));
		}
	}

	// Saves and loads go to the CPU thread with the slot byte as it came; the reply does not wait
	// for them, and a later failure of the request does not take them back.
	TEST_F(PineServerTest, SavesAndLoadsArePostedAndNotWaitedFor)
	{
		PineReply reply = Exchange(PineRequest().SaveState(7).LoadState(200).Status());
		ASSERT_TRUE(reply.IsOk());
		EXPECT_EQ(reply.Length(), 9u);
		EXPECT_EQ(m_posted.Count(), 2u);

		ExpectFailed(Exchange(PineRequest().SaveState(3).Raw({17})));
		EXPECT_EQ(m_posted.Count(), 3u);

		// No game to save or load: the VM manager refuses, and the reports name the slots.
		VMManager::SetGameInfoForTest({});
		ImGuiManager::TakePendingOSDMessages();
		m_posted.RunAll();
		std::vector<std::string> texts;
		for (const OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
			texts.push_back(message.key + ": " + message.text);
		ASSERT_EQ(texts.size(), 3u);
		EXPECT_NE(texts[0].find("SaveState: "), std::string::npos) << texts[0];
		EXPECT_NE(texts[0].find("slot 7"), std::string::npos) << texts[0];
		EXPECT_NE(texts[1].find("LoadState: "), std::string::npos) << texts[1];
		EXPECT_NE(texts[1].find("slot 200"), std::string::npos) << texts[1];
		EXPECT_NE(texts[2].find("slot 3"), std::string::npos) << texts[2];
	}

	TEST_F(PineServerTest, ASecondClientIsServedOnlyAfterTheFirstLeaves)
	{
		LogCapture log;
		const auto newClients = [&log] {
			const std::vector<std::string> lines = log.lines();
			return std::count_if(lines.begin(), lines.end(),
				[](const std::string& line) { return line.starts_with("PINE: New client with FD "); });
		};
		// Once the first client has a reply, its connection has been logged (or was before the
		// capture began).
		ASSERT_TRUE(m_client.Exchange(PineRequest().Status()).has_value());
		const auto first = newClients();
		PineTestClient second;
		ASSERT_TRUE(second.Connect(m_port));
		ASSERT_TRUE(second.Send(PineRequest().Read32(Kseg0 + 0x80).Bytes()));
		// The first client is still served, and the second still waits in the backlog.
		ASSERT_TRUE(m_client.Exchange(PineRequest().Status()).has_value());
		EXPECT_FALSE(second.HasPendingBytes());
		EXPECT_EQ(newClients(), first);

		m_client.Close();
		std::optional<PineReply> reply = second.Receive();
		ASSERT_TRUE(reply.has_value());
		EXPECT_EQ(reply->U32(), Word(0x80));
		EXPECT_TRUE(log.contains("PINE: Client disconnected.")) << log.text();
		EXPECT_EQ(newClients(), first + 1);
	}

	TEST_F(PineServerTest, ClientsThatLeaveMidRequestFreeTheServer)
	{
		ASSERT_TRUE(m_client.Send({12, 0, 0, 0, 2}));
		m_client.Close();
		PineTestClient next;
		ASSERT_TRUE(next.Connect(m_port));
		std::optional<PineReply> reply = next.Exchange(PineRequest().Read32(Kseg0));
		ASSERT_TRUE(reply.has_value());
		EXPECT_EQ(reply->U32(), Word(0));
	}

	// Close wakes the server thread wherever it waits and joins it.
	TEST_F(PineServerTest, CloseJoinsAThreadWaitingInReceiveOrAccept)
	{
		ASSERT_TRUE(m_client.Exchange(PineRequest().Status()).has_value());
		// The thread now waits for this client's next request.
		PINEServer::CloseListener();
		EXPECT_FALSE(PINEServer::IsListening());
		EXPECT_TRUE(m_client.SeesEndOfStream());
		EXPECT_EQ(PINEServer::BoundPortForTest(), 0);

		// Reopened, with nobody connected: the thread waits in accept.
		ASSERT_TRUE(PINEServer::OpenListener(0));
		EXPECT_TRUE(PINEServer::IsListening());
		PINEServer::CloseListener();
		EXPECT_FALSE(PINEServer::IsListening());
		// A close of a closed server does nothing.
		PINEServer::CloseListener();
	}

	// The settings reopen the server only when they differ from what it does.
	TEST(PineServerOpen, FollowsTheSettings)
	{
		EXPECT_FALSE(PINEServer::ApplySettings(false, 0));
		EXPECT_FALSE(PINEServer::IsListening());
		ASSERT_TRUE(PINEServer::ApplySettings(true, 0));
		const std::uint16_t port = PINEServer::BoundPortForTest();
		PineTestClient client;
		ASSERT_TRUE(client.Connect(port));
		ASSERT_TRUE(client.Exchange(PineRequest().Status()).has_value());
		// The same settings leave the server and its client alone.
		EXPECT_TRUE(PINEServer::ApplySettings(true, 0));
		EXPECT_EQ(PINEServer::BoundPortForTest(), port);
		EXPECT_TRUE(client.Exchange(PineRequest().Status()).has_value());
		// Another slot reopens it; a refused one leaves it closed; off closes it.
		EXPECT_FALSE(PINEServer::ApplySettings(true, 70000));
		EXPECT_TRUE(client.SeesEndOfStream());
		EXPECT_FALSE(PINEServer::IsListening());
		EXPECT_TRUE(PINEServer::ApplySettings(true, 0));
		EXPECT_TRUE(PINEServer::IsListening());
		EXPECT_FALSE(PINEServer::ApplySettings(false, 0));
		EXPECT_FALSE(PINEServer::IsListening());
		EXPECT_EQ(PINEServer::BoundPortForTest(), 0);
	}

	TEST(PineServerOpen, RefusesSlotsOutsideThePortRange)
	{
		for (const std::int32_t slot : {65536, -1, -28011, std::numeric_limits<std::int32_t>::min()})
		{
			SCOPED_TRACE(slot);
			LogCapture log;
			EXPECT_FALSE(PINEServer::OpenListener(slot));
			EXPECT_EQ(log.text(), "PINE: Cannot open socket! Shutting down...\n");
			EXPECT_FALSE(PINEServer::IsListening());
			EXPECT_EQ(PINEServer::ListeningSlot(), slot);
			EXPECT_EQ(PINEServer::BoundPortForTest(), 0);
		}
	}

	// Standard error into a pipe of the test's own, read as it fills; each wait for more is
	// bounded, so that text that never comes fails the test instead of holding it.
	class StandardErrorPipe
	{
	public:
		StandardErrorPipe()
		{
			m_ok = pipe2(m_pipe, O_CLOEXEC) == 0 && (m_saved = dup(STDERR_FILENO)) >= 0 &&
				   dup2(m_pipe[1], STDERR_FILENO) == STDERR_FILENO;
		}
		~StandardErrorPipe()
		{
			if (m_saved >= 0)
			{
				dup2(m_saved, STDERR_FILENO);
				close(m_saved);
			}
			for (const int fd : m_pipe)
			{
				if (fd >= 0)
					close(fd);
			}
		}
		bool ok() const { return m_ok; }
		const std::string& text() const { return m_text; }

		bool WaitFor(std::string_view wanted)
		{
			constexpr int WaitMilliseconds = 30'000;
			while (m_text.find(wanted) == std::string::npos)
			{
				pollfd readable = {m_pipe[0], POLLIN, 0};
				if (poll(&readable, 1, WaitMilliseconds) <= 0)
					return false;
				char buffer[512];
				const ssize_t got = read(m_pipe[0], buffer, sizeof(buffer));
				if (got <= 0)
					return false;
				m_text.append(buffer, static_cast<std::size_t>(got));
			}
			return true;
		}

	private:
		int m_pipe[2] = {-1, -1};
		int m_saved = -1;
		bool m_ok = false;
		std::string m_text;
	};

	// The listening socket among the process's descriptors, by the port it is bound to.
	int ListeningSocketOnPort(std::uint16_t port)
	{
		for (int fd = 0; fd < 1024; fd++)
		{
			sockaddr_in address = {};
			socklen_t size = sizeof(address);
			int listening = 0;
			socklen_t length = sizeof(listening);
			if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
				ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
				listening != 0)
				return fd;
		}
		return -1;
	}

	// An accept that fails at once for as long as the error lasts (here the listening socket shut
	// down under the server, as no descriptors left would do): the server waits longer before each
	// new try instead of spinning, and a close ends the waiting thread.
	TEST(PineServerOpen, AFailingAcceptBacksOffAndACloseEndsIt)
	{
		const LogLevel level = Logging::ConsoleSinkLevel();
		Logging::SetConsoleSinkLevel(LogLevel::Warning);
		{
			StandardErrorPipe errors;
			ASSERT_TRUE(errors.ok());
			ASSERT_TRUE(PINEServer::OpenListener(0));
			const int listener = ListeningSocketOnPort(PINEServer::BoundPortForTest());
			ASSERT_GE(listener, 0);
			ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
			const bool backedOff = errors.WaitFor("trying again in 10 ms.") && errors.WaitFor("trying again in 40 ms.");
			PINEServer::CloseListener();
			EXPECT_TRUE(backedOff) << errors.text();
			EXPECT_NE(errors.text().find("PINE: Cannot accept a connection: errno 22: "), std::string::npos) << errors.text();
			EXPECT_NE(errors.text().find("trying again in 20 ms."), std::string::npos) << errors.text();
		}
		Logging::SetConsoleSinkLevel(level);
		EXPECT_FALSE(PINEServer::IsListening());
	}

	// A port of the settings page's range, as a user would set it; another program may hold a
	// given port, so the test moves on to another one. Closing and reopening on the same port
	// works at once, while the old connection still waits out its close.
	TEST(PineServerOpen, ServesOnARealPortAndReopensOnItAtOnce)
	{
		std::mt19937 random(165);
		std::int32_t slot = 0;
		for (int attempt = 0; attempt < 50 && slot == 0; attempt++)
		{
			const std::int32_t candidate = static_cast<std::int32_t>(20000 + random() % 40000);
			LogCapture log;
			if (PINEServer::OpenListener(candidate))
			{
				slot = candidate;
				continue;
			}
			ASSERT_EQ(log.text(), "PINE: Error while binding to socket! Shutting down...\n");
		}
		ASSERT_NE(slot, 0) << "no free port found";
		EXPECT_EQ(PINEServer::ListeningSlot(), slot);
		EXPECT_EQ(PINEServer::BoundPortForTest(), slot);

		for (int round = 0; round < 2; round++)
		{
			PineTestClient client;
			ASSERT_TRUE(client.Connect(static_cast<std::uint16_t>(slot)));
			std::optional<PineReply> reply = client.Exchange(PineRequest().Status().Version());
			ASSERT_TRUE(reply.has_value());
			EXPECT_EQ(reply->U32(), 2u);
			PINEServer::CloseListener();
			if (round == 0)
			{
				ASSERT_TRUE(PINEServer::OpenListener(slot)) << "the port stayed taken after the close";
			}
		}
	}
} // namespace
