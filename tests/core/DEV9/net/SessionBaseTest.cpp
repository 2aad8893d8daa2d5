/*
 * Tests what the sessions share: the connection key and its hash, the table that finds a session
 * by key, and the closed event. The hash is compared with a second computation written out here.
 * The table is tried on one thread and then with readers beside a writer. The event tests follow a
 * session from Reset through its handlers, one of which takes it out of the table and queues it,
 * to its deletion after they have all run.
 */
#include "core/DEV9/net/sessions/BaseSession.h"
#include "core/DEV9/net/sessions/ConnectionKey.h"
#include "core/DEV9/net/sessions/ConnectionTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Sessions::BaseSession;
using Sessions::ConnectionKey;
using Sessions::ConnectionKeyHash;
using Sessions::ConnectionTable;

namespace
{
	// The key's hash written out from its definition, independently of the session code.
	std::uint64_t ReferenceHash(const ConnectionKey& key)
	{
		// 64-bit FNV-1a: xor the byte in, then multiply by the prime. Overflow wraps modulo 2^64,
		// which is part of the result.
		auto fnv = [](std::initializer_list<std::uint8_t> bytes) {
			std::uint64_t h = 0xcbf29ce484222325ull;
			for (std::uint8_t b : bytes)
			{
				h ^= b;
				h *= 0x100000001b3ull;
			}
			return h;
		};
		// Each step multiplies by 23 and adds the hash of the next field, so the order of the
		// fields counts. The address goes in as four separate one-byte hashes.
		std::uint64_t h = 17;
		for (int i = 0; i < 4; i++)
			h = h * 23 + fnv({key.address[i]});
		h = h * 23 + fnv({key.protocol});
		// Ports go in low byte first, whatever the host's byte order: 5000 is 0x1388 and gives
		// 0x88, 0x13.
		h = h * 23 + fnv({static_cast<std::uint8_t>(key.sourcePort & 0xFF), static_cast<std::uint8_t>(key.sourcePort >> 8)});
		h = h * 23 + fnv({static_cast<std::uint8_t>(key.destinationPort & 0xFF), static_cast<std::uint8_t>(key.destinationPort >> 8)});
		return h;
	}

	// Raises the closed event from Reset, so that one call both counts and starts the handlers.
	class CountingSession final : public BaseSession
	{
	public:
		using BaseSession::BaseSession;
		std::optional<Sessions::InboundPayload> Recv() override { return std::nullopt; }
		bool Send(PacketReader::IP::IP_Payload*) override { return false; }
		void Reset() override
		{
			resets++;
			RaiseClosed();
		}
		int resets = 0;
	};

	TEST(ConnectionKeyTest, HashFollowsTheFieldFormulaForATableOfKeys)
	{
		const ConnectionKey keys[] = {
			{{0, 0, 0, 0}, 0, 0, 0},
			{{127, 0, 0, 1}, 1, 0, 0},
			{{127, 0, 0, 1}, 6, 40000, 80},
			{{127, 0, 0, 1}, 6, 80, 40000},
			{{0, 0, 0, 0}, 17, 5000, 0},
			{{255, 255, 255, 255}, 17, 0xFFFF, 0xFFFF},
			{{10, 0, 2, 15}, 17, 0x0100, 0x0001},
			{{1, 2, 3, 4}, 6, 0x00FF, 0xFF00},
		};
		// The cast cuts the reference to the width of size_t, the type the hash returns.
		for (const ConnectionKey& key : keys)
			EXPECT_EQ(ConnectionKeyHash{}(key), static_cast<std::size_t>(ReferenceHash(key)));
		// Swapped ports and byte-swapped ports are different keys with different hashes.
		EXPECT_NE(ConnectionKeyHash{}(keys[2]), ConnectionKeyHash{}(keys[3]));
		EXPECT_NE(ConnectionKeyHash{}(keys[6]), ConnectionKeyHash{}(ConnectionKey{{10, 0, 2, 15}, 17, 0x0001, 0x0100}));
	}

	TEST(ConnectionKeyTest, KeysAreEqualOnlyWhenEveryFieldIs)
	{
		// Each unequal key below differs in a single field, so a comparison that skipped a field
		// would fail on its line.
		const ConnectionKey base{{192, 0, 2, 1}, 17, 5000, 53};
		EXPECT_EQ(base, (ConnectionKey{{192, 0, 2, 1}, 17, 5000, 53}));
		EXPECT_NE(base, (ConnectionKey{{192, 0, 2, 2}, 17, 5000, 53}));
		EXPECT_NE(base, (ConnectionKey{{192, 0, 2, 1}, 6, 5000, 53}));
		EXPECT_NE(base, (ConnectionKey{{192, 0, 2, 1}, 17, 5001, 53}));
		EXPECT_NE(base, (ConnectionKey{{192, 0, 2, 1}, 17, 5000, 54}));
	}

	TEST(ConnectionTableTest, FindsInsertsOnceAndErases)
	{
		ConnectionTable table;
		const ConnectionKey key{{127, 0, 0, 1}, 17, 5000, 53};
		// The table stores plain pointers and owns nothing, so sessions on the stack will do.
		CountingSession a(key, {});
		CountingSession b(key, {});
		EXPECT_EQ(table.Find(key), nullptr);
		EXPECT_TRUE(table.Insert(key, &a));
		// A second insert under the same key is refused and leaves the first session in place, as
		// the next lookup shows.
		EXPECT_FALSE(table.Insert(key, &b));
		EXPECT_EQ(table.Find(key), &a);
		EXPECT_EQ(table.Find(ConnectionKey{{127, 0, 0, 1}, 17, 5000, 54}), nullptr);
		EXPECT_EQ(table.Size(), 1u);
		EXPECT_TRUE(table.Erase(key));
		EXPECT_FALSE(table.Erase(key));
		EXPECT_EQ(table.Find(key), nullptr);
	}

	// Readers on several threads while one thread inserts and erases (the thread sanitizer
	// stage checks the locking).
	TEST(ConnectionTableTest, LookupsRunBesideInsertsAndErases)
	{
		ConnectionTable table;
		CountingSession session(ConnectionKey{}, {});
		std::atomic<bool> stop{false};
		std::atomic<int> found{0};
		std::vector<std::thread> readers;
		for (int r = 0; r < 3; r++)
		{
			readers.emplace_back([&] {
				while (!stop.load())
				{
					for (std::uint16_t port = 0; port < 16; port++)
					{
						// A miss is as right as a hit, since the writer may just have erased the
						// port. What must not come back is any other pointer.
						if (BaseSession* hit = table.Find(ConnectionKey{{127, 0, 0, 1}, 17, port, 1}))
						{
							EXPECT_EQ(hit, &session);
							found++;
						}
					}
				}
			});
		}
		for (int round = 0; round < 200; round++)
		{
			for (std::uint16_t port = 0; port < 16; port++)
				ASSERT_TRUE(table.Insert(ConnectionKey{{127, 0, 0, 1}, 17, port, 1}, &session));
			// This thread is the sole writer, so all 16 entries are there however the readers run.
			EXPECT_EQ(table.Snapshot().size(), 16u);
			for (std::uint16_t port = 0; port < 16; port++)
				ASSERT_TRUE(table.Erase(ConnectionKey{{127, 0, 0, 1}, 17, port, 1}));
		}
		// The readers loop until they see this, so it has to come before the joins.
		stop = true;
		for (std::thread& reader : readers)
			reader.join();
		EXPECT_EQ(table.Size(), 0u);
	}

	TEST(BaseSessionTest, RaisingClosedTwiceRunsEachHandlerOnceInRegistrationOrder)
	{
		ConnectionTable table;
		const ConnectionKey key{{127, 0, 0, 1}, 6, 40000, 80};
		// On the heap because it ends as the adapter's sessions do here: queued by a handler and
		// deleted later.
		auto* session = new CountingSession(key, {});
		ASSERT_TRUE(table.Insert(key, session));
		std::vector<std::string> order;
		std::vector<BaseSession*> deleteQueue;
		session->AddClosedHandler([&](BaseSession* s) {
			order.push_back("first");
			EXPECT_EQ(s, session);
		});
		// The adapter's handler: erases the session and queues it for deletion; the session is
		// still valid for the handlers after it.
		session->AddClosedHandler([&](BaseSession* s) {
			order.push_back("adapter");
			EXPECT_TRUE(table.Erase(s->key));
			deleteQueue.push_back(s);
		});
		session->AddClosedHandler([&](BaseSession* s) {
			order.push_back("last");
			EXPECT_EQ(s->key, key);
		});
		session->Reset();
		// Reset has raised the event already, so this call must add nothing: three entries in the
		// order, not six.
		session->RaiseClosed();
		EXPECT_EQ(order, (std::vector<std::string>{"first", "adapter", "last"}));
		EXPECT_EQ(table.Find(key), nullptr);
		ASSERT_EQ(deleteQueue.size(), 1u);
		// Deleting waits until RaiseClosed has returned; done inside a handler, it would leave the
		// later handlers with a destroyed session.
		delete deleteQueue[0];
	}

	TEST(BaseSessionTest, TwoThreadsRaisingTheEventRunEachHandlerOnce)
	{
		// The event fires once per session, so each round needs a new one; fifty rounds give the
		// two calls more chances to overlap.
		for (int round = 0; round < 50; round++)
		{
			CountingSession session(ConnectionKey{}, {});
			std::atomic<int> calls{0};
			for (int i = 0; i < 4; i++)
				session.AddClosedHandler([&](BaseSession*) { calls++; });
			std::thread other([&] { session.RaiseClosed(); });
			session.RaiseClosed();
			// Whichever thread lost the race may return while the other is still running handlers,
			// so the count is read after the join. 8 would mean that both ran them.
			other.join();
			EXPECT_EQ(calls.load(), 4);
		}
	}
} // namespace
