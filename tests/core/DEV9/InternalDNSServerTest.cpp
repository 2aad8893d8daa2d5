/*
 * Sends hand-built queries to the internal DNS server, backed by a fake resolver that answers at
 * once, on threads or when released, and checks the decoded replies and the logs; the DNS logger's
 * printout is tested on its own. Make builds the server around the fake and calls Init. Ask passes
 * a query in and takes the reply right away, which suits a resolver that answers at once; threaded
 * tests wait on the callback count or on Outstanding instead.
 */
#include "core/DEV9/net/packets/DNS/DNS_Packet.h"
#include "core/DEV9/net/servers/DNSLogger.h"
#include "core/DEV9/net/servers/InternalDNSServer.h"

#include "FakeResolver.h"
#include "GuestFrames.h"
#include "LogCapture.h"
#include "NetServerTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using PacketReader::IP_Address;
namespace GuestFrames = kvex::test::GuestFrames;
using kvex::test::FakeResolver;
using kvex::test::LogCapture;

namespace
{
	const GuestFrames::Ipv4 Guest = {192, 0, 2, 100};
	const GuestFrames::Ipv4 Router = {192, 0, 2, 1};
	const IP_Address HostAddress = {10, 0, 0, 2};

	GuestFrames::Bytes Query(std::vector<GuestFrames::DnsQuestion> questions, std::uint16_t id = 0x1234, std::uint8_t flags1 = 0x01,
		std::uint16_t port = 40000)
	{
		GuestFrames::DnsMessage message;
		message.id = id;
		message.flags1 = flags1;
		message.questions = std::move(questions);
		return GuestFrames::UdpDatagram(Guest, Router, port, 53, GuestFrames::DnsBytes(message, false));
	}

	class InternalDNSServerTest : public testing::Test
	{
	protected:
		void Make(FakeResolver::Mode mode, const HostAdapter* adapter, std::uint32_t seed = 1)
		{
			auto fake = std::make_unique<FakeResolver>(std::map<std::string, IP_Address>{{"game.example.test", {203, 0, 113, 5}},
				{"localhost", {127, 0, 0, 1}}, {"second.example.test", {203, 0, 113, 6}}}, mode, seed);
			// Taken before the move below, after which the local pointer is null. The server then
			// owns the fake, so this pointer must not be used once the server has been reset.
			resolver = fake.get();
			server = std::make_unique<InternalDNSServer>([this] { callbacks++; }, std::move(fake));
			server->Init(adapter);
		}

		// The reply to a query, as the guest reads it, or nothing when none was queued.
		std::optional<GuestFrames::DnsMessage> Ask(const GuestFrames::Bytes& datagram)
		{
			auto udp = kvex::test::GuestDatagram(datagram);
			EXPECT_TRUE(server->HandleQuery(*udp));
			return Reply(40000);
		}

		std::optional<GuestFrames::DnsMessage> Reply(std::uint16_t port)
		{
			std::optional<GuestFrames::UdpView> reply = kvex::test::ReceivedReply(server->TakeReply(), Router, Guest);
			if (!reply)
				return std::nullopt;
			EXPECT_EQ(reply->sourcePort, 53);
			EXPECT_EQ(reply->destinationPort, port);
			return GuestFrames::ReadDns(reply->data);
		}

		kvex::test::NetworkSettingsScope settingsScope;
		// Atomic because the callback can run on lookup threads.
		std::atomic<int> callbacks{0};
		FakeResolver* resolver = nullptr;
		// Declared last so that it is destroyed first: its destructor waits for lookup threads,
		// and those still increment callbacks.
		std::unique_ptr<InternalDNSServer> server;
	};

	TEST_F(InternalDNSServerTest, HostsTableNamesAreAnsweredWithoutTheResolverInAnyCase)
	{
		// Two enabled entries share a name, and the later one wins: the answer is 10.1.1.3.
		CurrentConfig.DEV9.EthHosts = {{"lan.example.test", "first", {10, 1, 1, 1}, true},
			{"off.example.test", "", {10, 1, 1, 2}, false},
			{"lan.example.test", "second", {10, 1, 1, 3}, true},
			{"Caps.example.test", "", {10, 1, 1, 4}, true}};
		Make(FakeResolver::Mode::AtOnce, nullptr);

		for (const char* name : {"lan.example.test", "LAN.Example.TEST"})
		{
			LogCapture log;
			std::optional<GuestFrames::DnsMessage> reply = Ask(Query({{name, 1, 1}}));
			ASSERT_TRUE(reply) << name;
			EXPECT_EQ(reply->id, 0x1234);
			EXPECT_EQ(reply->flags1, 0x81) << "QR and RD";
			EXPECT_EQ(reply->flags2, 0x80) << "RA, RCODE 0";
			ASSERT_EQ(reply->questions.size(), 1u);
			// The reply repeats the name in the guest's own spelling, while the log shows the
			// lower-case form.
			EXPECT_EQ(reply->questions[0].name, name);
			ASSERT_EQ(reply->answers.size(), 1u);
			EXPECT_EQ(reply->answers[0].name, name);
			EXPECT_EQ(reply->answers[0].ttl, 10800u);
			EXPECT_EQ(reply->answers[0].data, (GuestFrames::Bytes{10, 1, 1, 3}));
			EXPECT_TRUE(log.contains("DEV9: DNS: lan.example.test found in hosts"));
		}
		EXPECT_TRUE(resolver->Names().empty());

		// A disabled entry, and one whose Url holds capitals, go to the resolver.
		for (const char* name : {"off.example.test", "caps.example.test", "Caps.example.test"})
		{
			std::optional<GuestFrames::DnsMessage> reply = Ask(Query({{name, 1, 1}}));
			ASSERT_TRUE(reply);
			EXPECT_TRUE(reply->answers.empty()) << name;
			// The low four bits of flags2 are the result code, and 2 is a server failure: an
			// unresolved name still gets a reply.
			EXPECT_EQ(reply->flags2 & 0x0F, 2) << name;
		}
		EXPECT_EQ(resolver->Names(), (std::vector<std::string>{"off.example.test", "caps.example.test", "Caps.example.test"}));
	}

	TEST_F(InternalDNSServerTest, TheLoopbackAnswerBecomesTheAdapterAddress)
	{
		const HostAdapter adapter = kvex::test::AdapterRecord("eth0", HostAddress, 24, {}, {});
		Make(FakeResolver::Mode::AtOnce, &adapter);
		std::optional<GuestFrames::DnsMessage> reply = Ask(Query({{"localhost", 1, 1}}));
		ASSERT_TRUE(reply);
		ASSERT_EQ(reply->answers.size(), 1u);
		EXPECT_EQ(reply->answers[0].data, (GuestFrames::Bytes{10, 0, 0, 2}));

		LogCapture log;
		server->Init(nullptr);
		EXPECT_TRUE(log.contains("DEV9: Failed To Get Adapter IP"));
		reply = Ask(Query({{"localhost", 1, 1}}));
		ASSERT_TRUE(reply);
		ASSERT_EQ(reply->answers.size(), 1u);
		EXPECT_EQ(reply->answers[0].data, (GuestFrames::Bytes{127, 0, 0, 1}));
	}

	TEST_F(InternalDNSServerTest, AnUnresolvedNameFailsTheReplyWhileTheOthersAreAnswered)
	{
		Make(FakeResolver::Mode::OnThread, nullptr);
		// One name that resolves, one that does not, and one question of type 28, an IPv6 address.
		// The reply repeats the three questions but carries a single answer, and its result code
		// is a failure.
		const GuestFrames::Bytes datagram = Query({{"game.example.test", 1, 1}, {"nowhere.example.test", 1, 1}, {"mail.example.test", 28, 1}});
		auto udp = kvex::test::GuestDatagram(datagram);
		LogCapture log;
		EXPECT_TRUE(server->HandleQuery(*udp));
		// The lookups finish on their own threads, within a few yields each.
		for (int spin = 0; spin < 1000000 && callbacks.load() == 0; spin++)
			std::this_thread::yield();
		// The callback comes after the reply is queued, so once the count has moved the reply is
		// there to take.
		std::optional<GuestFrames::DnsMessage> reply = Reply(40000);
		ASSERT_TRUE(reply);
		EXPECT_EQ(reply->flags2 & 0x0F, 2);
		EXPECT_EQ(reply->questions.size(), 3u);
		ASSERT_EQ(reply->answers.size(), 1u);
		EXPECT_EQ(reply->answers[0].name, "game.example.test");
		EXPECT_EQ(reply->answers[0].data, (GuestFrames::Bytes{203, 0, 113, 5}));
		EXPECT_TRUE(log.contains("DEV9: Unexpected question type of class, T: 28 C: 1"));
		EXPECT_TRUE(log.contains("DEV9: Internal DNS failed to find host nowhere.example.test"));
		EXPECT_EQ(server->Outstanding(), 0);
	}

	TEST_F(InternalDNSServerTest, QueriesItDoesNotServeAreLoggedAndGetNoReply)
	{
		Make(FakeResolver::Mode::AtOnce, nullptr);
		struct Row
		{
			const char* what;
			GuestFrames::Bytes datagram;
			const char* message;
		};
		// In flags1, 0x08 puts 1 in the opcode field and 0x02 marks truncation. 0x80 marks a
		// response and leaves the opcode 0, so it logs the same line as a query without questions.
		// Six bytes are half of the 12-byte DNS header, hence malformed. A query with nothing but
		// type 28 gets no reply, unlike the mixed one in the test above.
		const Row rows[] = {
			{"only AAAA", Query({{"game.example.test", 28, 1}}), "DEV9: Unexpected question type of class, T: 28 C: 1"},
			{"inverse query", Query({{"game.example.test", 1, 1}}, 1, 0x08), "DEV9: Unexpected DNS OPCode, Code: 1"},
			{"no question", Query({}), "DEV9: Unexpected DNS OPCode, Code: 0"},
			{"a response", Query({{"game.example.test", 1, 1}}, 1, 0x80), "DEV9: Unexpected DNS OPCode, Code: 0"},
			{"truncated", Query({{"game.example.test", 1, 1}}, 1, 0x02), "DEV9: Truncated DNS packet Not Supported"},
			{"malformed", GuestFrames::UdpDatagram(Guest, Router, 40000, 53, GuestFrames::Bytes{0, 1, 0, 0, 0, 5}), "DEV9: DNS: Dropped a malformed query"},
		};
		for (const Row& row : rows)
		{
			LogCapture log;
			EXPECT_FALSE(Ask(row.datagram)) << row.what;
			EXPECT_TRUE(log.contains(row.message)) << row.what << "\n" << log.text();
		}
		// Nothing was queued, so the callback must not run, and a refused query must not stay
		// counted as outstanding.
		EXPECT_EQ(callbacks.load(), 0);
		EXPECT_EQ(server->Outstanding(), 0);
		EXPECT_TRUE(resolver->Names().empty());
	}

	TEST_F(InternalDNSServerTest, NamesTooLongOrWithControlBytesAreNotLookedUp)
	{
		Make(FakeResolver::Mode::AtOnce, nullptr);
		// 255 characters, the longest name a query can carry.
		const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd');
		ASSERT_EQ(longName.size(), 255u);
		// Each name has its own reason to be refused: its length, the byte 0x01 or the byte 0x7F.
		// The n after each hex escape ends it; a letter from a to f there would be read as part of
		// the escape.
		for (const std::string& name : {longName, std::string("bad\x01name.test"), std::string("del\x7Fname")})
		{
			std::optional<GuestFrames::DnsMessage> reply = Ask(Query({{name, 1, 1}}));
			ASSERT_TRUE(reply);
			EXPECT_EQ(reply->flags2 & 0x0F, 2);
			EXPECT_TRUE(reply->answers.empty());
		}
		EXPECT_TRUE(resolver->Names().empty());
		// 253 characters are still asked for.
		const std::string longest = longName.substr(longName.size() - 253);
		Ask(Query({{longest, 1, 1}}));
		EXPECT_EQ(resolver->Names(), std::vector<std::string>{longest});
	}

	TEST_F(InternalDNSServerTest, AReplyPastFiveHundredAndTwelveBytesIsDropped)
	{
		Make(FakeResolver::Mode::AtOnce, nullptr);
		std::vector<GuestFrames::DnsQuestion> many;
		// With names written in full, a question takes 23 bytes and an answer 33, so the reply
		// would need 12 + 12 × 56 = 684 bytes. The query alone, at 288, stays below the limit.
		for (int i = 0; i < 12; i++)
			many.push_back({"game.example.test", 1, 1});
		LogCapture log;
		EXPECT_FALSE(Ask(Query(many)));
		EXPECT_TRUE(log.contains("DEV9: Generated DNS response too large, dropping"));
		EXPECT_EQ(server->Outstanding(), 0);
		EXPECT_EQ(callbacks.load(), 0);
	}

	TEST_F(InternalDNSServerTest, LookupsFinishingOnOtherThreadsFinishEveryQueryOnce)
	{
		for (std::uint32_t seed = 1; seed <= 4; seed++)
		{
			// The same seed feeds the fake and the generator below, so the questions of a failing
			// seed can be produced again, though thread timing may differ.
			Make(FakeResolver::Mode::Random, nullptr, seed);
			callbacks = 0;
			std::mt19937 rng(seed);
			const char* names[] = {"game.example.test", "second.example.test", "nowhere.test", "localhost"};
			constexpr int Queries = 60;
			std::set<std::uint16_t> answered;
			// An ASSERT in here leaves just the lambda, not the test, so the loops that call it
			// carry on after a failure.
			auto drain = [&] {
				while (auto reply = server->TakeReply())
				{
					std::optional<GuestFrames::UdpView> udp = kvex::test::ReceivedReply(std::move(reply), Router, Guest);
					ASSERT_TRUE(udp);
					std::optional<GuestFrames::DnsMessage> message = GuestFrames::ReadDns(udp->data);
					ASSERT_TRUE(message);
					EXPECT_TRUE(answered.insert(message->id).second) << "query " << message->id << " answered twice";
					// Each query is sent from port 30000 plus its ID, so a reply that went to
					// another query's port would show here.
					EXPECT_EQ(udp->destinationPort, 30000 + message->id);
				}
			};
			for (int q = 0; q < Queries; q++)
			{
				std::vector<GuestFrames::DnsQuestion> questions;
				// One to three questions are drawn, and a name can repeat, so one query may wait
				// on several lookups of the same name.
				for (int n = 1 + static_cast<int>(rng() % 3); n > 0; n--)
					questions.push_back({names[rng() % 4], 1, 1});
				const GuestFrames::Bytes datagram = Query(questions, static_cast<std::uint16_t>(q), 0x01, static_cast<std::uint16_t>(30000 + q));
				auto udp = kvex::test::GuestDatagram(datagram);
				EXPECT_TRUE(server->HandleQuery(*udp));
				drain();
			}
			// Bounded: every lookup ends within its thread's few yields.
			for (int spin = 0; spin < 1000000 && server->Outstanding() != 0; spin++)
			{
				drain();
				std::this_thread::yield();
			}
			EXPECT_EQ(answered.size(), static_cast<std::size_t>(Queries)) << "seed " << seed;
			// A reply can be taken before the thread that queued it has called back; the server
			// waits for those threads when it goes.
			server.reset();
			EXPECT_EQ(callbacks.load(), Queries) << "seed " << seed;
		}
	}

	TEST_F(InternalDNSServerTest, DestructionCallsOffWaitingLookupsAndWaitsForRunningOnes)
	{
		for (const bool running : {false, true})
		{
			Make(FakeResolver::Mode::Held, nullptr);
			callbacks = 0;
			// The first query needs one lookup and the second two, which makes three held lookups
			// but two outstanding queries.
			const GuestFrames::Bytes firstBytes = Query({{"game.example.test", 1, 1}});
			const GuestFrames::Bytes secondBytes = Query({{"second.example.test", 1, 1}, {"localhost", 1, 1}}, 2);
			auto first = kvex::test::GuestDatagram(firstBytes);
			auto second = kvex::test::GuestDatagram(secondBytes);
			EXPECT_TRUE(server->HandleQuery(*first));
			EXPECT_TRUE(server->HandleQuery(*second));
			EXPECT_EQ(resolver->HeldCount(), 3u);
			EXPECT_EQ(server->Outstanding(), 2);
			// Either every lookup still waits, or each runs on a thread of its own as the server goes.
			if (running)
				resolver->ReleaseHeld(true);
			LogCapture log;
			server.reset();
			EXPECT_FALSE(log.contains("DEV9: Queue not empty"));
			// Both queries finish with a callback, even when their lookups were called off before
			// they ran.
			EXPECT_EQ(callbacks.load(), 2) << (running ? "running" : "waiting");
		}
	}

	TEST(DNSLoggerTest, ARecordOfEverySectionIsPrintedLineByLine)
	{
		GuestFrames::DnsMessage message;
		message.id = 0x0102;
		// 0x85 is response 0x80, authoritative 0x04 and recursion desired 0x01, with opcode 0.
		// 0xB3 below is recursion available 0x80, authenticated 0x20, checking disabled 0x10 and
		// result code 3.
		message.flags1 = 0x85;
		message.flags2 = 0xB3;
		message.questions = {{"game.example.test", 1, 1}};
		message.answers = {{"game.example.test", 1, 1, 10800, {203, 0, 113, 5}}};
		// The logger does not decode this data into a name but prints its bytes in decimal,
		// 2:110:115:0.
		message.authorities = {{"example.test", 2, 1, 60, {2, 'n', 's', 0}}};
		message.additional = {{"ns.example.test", 1, 1, 30, {192, 0, 2, 53}}};
		const GuestFrames::Bytes datagram = GuestFrames::UdpDatagram(Router, Guest, 53, 40000, GuestFrames::DnsBytes(message, true));
		auto udp = kvex::test::GuestDatagram(datagram);

		LogCapture log;
		DNSLogger().Log(*udp);
		// Lines must match in order and wording. The ID 0x0102 prints as 258, and the index in Q0,
		// Ans0, Auth0 and Add0 starts from zero in each section.
		const std::vector<std::string> expected = {
			"DEV9: DNS: ID 258",
			"DEV9: DNS: Is Response? True",
			"DEV9: DNS: OpCode Query (0)",
			"DEV9: DNS: Is Authoritative (not cached)? True",
			"DEV9: DNS: Is Truncated? False",
			"DEV9: DNS: Recursion Desired? True",
			"DEV9: DNS: Recursion Available? True",
			"DEV9: DNS: Zero 0",
			"DEV9: DNS: Authenticated Data? True",
			"DEV9: DNS: Checking Disabled? True",
			"DEV9: DNS: Result NameError (3)",
			"DEV9: DNS: Question Count 1",
			"DEV9: DNS: Answer Count 1",
			"DEV9: DNS: Authority Count 1",
			"DEV9: DNS: Additional Count 1",
			"DEV9: DNS: Q0 Name game.example.test",
			"DEV9: DNS: Q0 Type 1",
			"DEV9: DNS: Q0 Class 1",
			"DEV9: DNS: Ans0 Name game.example.test",
			"DEV9: DNS: Ans0 Type 1",
			"DEV9: DNS: Ans0 Class 1",
			"DEV9: DNS: Ans0 TTL 10800",
			"DEV9: DNS: Ans0 Data 203:0:113:5",
			"DEV9: DNS: Auth0 Name example.test",
			"DEV9: DNS: Auth0 Type 2",
			"DEV9: DNS: Auth0 Class 1",
			"DEV9: DNS: Auth0 TTL 60",
			"DEV9: DNS: Auth0 Data 2:110:115:0",
			"DEV9: DNS: Add0 Name ns.example.test",
			"DEV9: DNS: Add0 Type 1",
			"DEV9: DNS: Add0 Class 1",
			"DEV9: DNS: Add0 TTL 30",
			"DEV9: DNS: Add0 Data 192:0:2:53",
		};
		EXPECT_EQ(log.lines(), expected);
	}
} // namespace
