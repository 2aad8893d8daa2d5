// The symbol guardians: copied query answers, the function code hash, dropping IRX modules, shared
// readers, and a callback that calls back into its own guardian.

#include "AssertionCapture.h"
#include "FakeDebugInterface.h"
#include "MipsAssembler.h"

#include "core/Debugger/SymbolGuardian.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		ccc::SymbolHandle<ccc::SymbolSource> Source(ccc::SymbolDatabase& db)
		{
			return *db.source_for_name("Test");
		}

		TEST(SymbolGuardian, QueriesCopyTheirAnswers)
		{
			SymbolGuardian guardian;
			guardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) {
				ccc::Function* f = *db.functions.add("spin", 0x1000, Source(db), nullptr);
				f->set_size(0x20);
				f->never_returns = true;
				f->raw_name = "_Z4spinv";
				ccc::GlobalVariable* g = *db.global_variables.add("counter", 0x2000, Source(db), nullptr);
				g->set_size(4);
			});

			const FunctionInfo inside = guardian.FunctionOverlappingAddress(0x1010);
			EXPECT_NE(inside.handle, ccc::NO_HANDLE);
			EXPECT_EQ(inside.name, "_Z4spinv");
			EXPECT_EQ(inside.address, 0x1000u);
			EXPECT_EQ(inside.size, 0x20u);
			EXPECT_TRUE(inside.is_no_return);
			EXPECT_EQ(guardian.FunctionStartingAtAddress(0x1000).handle, inside.handle);
			EXPECT_TRUE(guardian.FunctionExistsWithStartingAddress(0x1000));
			EXPECT_FALSE(guardian.FunctionExistsWithStartingAddress(0x1004));
			EXPECT_TRUE(guardian.FunctionExistsThatOverlapsAddress(0x101C));
			EXPECT_FALSE(guardian.FunctionExistsThatOverlapsAddress(0x1020));

			for (const std::uint32_t outside : {0x0FFCu, 0x1020u, 0x3000u})
			{
				const FunctionInfo none = guardian.FunctionOverlappingAddress(outside);
				EXPECT_EQ(none.handle, 0xFFFFFFFFu);
				EXPECT_TRUE(none.name.empty());
				EXPECT_EQ(none.address, 0xFFFFFFFFu);
				EXPECT_EQ(none.size, 0u);
				EXPECT_FALSE(none.is_no_return);
			}
			EXPECT_EQ(guardian.FunctionStartingAtAddress(0x1004).handle, ccc::NO_HANDLE);

			const SymbolInfo byName = guardian.SymbolWithName("counter");
			ASSERT_TRUE(byName.descriptor.has_value());
			EXPECT_EQ(*byName.descriptor, ccc::GLOBAL_VARIABLE);
			EXPECT_EQ(byName.address, 0x2000u);
			EXPECT_EQ(byName.size, 4u);
			EXPECT_EQ(guardian.SymbolStartingAtAddress(0x1000).name, "spin");
			EXPECT_FALSE(guardian.SymbolStartingAtAddress(0x1000, ccc::GLOBAL_VARIABLE).descriptor.has_value());
			EXPECT_EQ(guardian.SymbolAfterAddress(0x1000).name, "counter");
			EXPECT_EQ(guardian.SymbolOverlappingAddress(0x2002).name, "counter");
			const SymbolInfo missing = guardian.SymbolWithName("nothing");
			EXPECT_FALSE(missing.descriptor.has_value());
			EXPECT_EQ(missing.handle, ccc::NO_HANDLE);
			EXPECT_EQ(missing.address, ccc::NO_ADDRESS);

			// The copy outlives the database's contents.
			guardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) { db.clear_all(); });
			EXPECT_EQ(inside.name, "_Z4spinv");
			EXPECT_FALSE(guardian.FunctionExistsWithStartingAddress(0x1000));
		}

		// A function over the words at CODE of the fake's memory.
		struct HashFixture
		{
			static constexpr std::uint32_t CODE = 0x4000;
			FakeDebugInterface memory;
			ccc::SymbolDatabase db;

			ccc::Function& Function(std::uint32_t address, std::uint32_t size)
			{
				ccc::Function* f = *db.functions.add("f", address, Source(db), nullptr);
				f->set_size(size);
				return *f;
			}

			void Load(const MipsProgram& program)
			{
				const std::vector<std::uint8_t>& bytes = program.segments.at(0).bytes;
				memory.WriteBytes(program.segments.at(0).address, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			}
		};

		TEST(SymbolGuardian, TheCodeHashTakesThePrimaryOpcodeOfEachWholeWord)
		{
			HashFixture fx;
			MipsAssembler a(HashFixture::CODE);
			a.addiu(sp, sp, -16);
			a.jr(ra);
			fx.Load(a.Finish());
			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE, 8), fx.memory), std::optional<std::uint32_t>(279));

			// A longer run of random instructions against the formula; a trailing part word is left out.
			std::mt19937 rng(168);
			MipsAssembler b(HashFixture::CODE + 0x100);
			std::vector<std::uint32_t> words;
			for (int i = 0; i < 64; i++)
			{
				const Gpr rt{static_cast<std::uint8_t>(rng() % 32)};
				const Gpr rs{static_cast<std::uint8_t>(rng() % 32)};
				switch (rng() % 4)
				{
					case 0: b.addiu(rt, rs, static_cast<std::int32_t>(rng() % 100)); break;
					case 1: b.lw(rt, static_cast<std::int32_t>(rng() % 64) * 4, rs); break;
					case 2: b.sw(rt, static_cast<std::int32_t>(rng() % 64) * 4, rs); break;
					default: b.addu(rt, rs, rt); break;
				}
			}
			fx.Load(b.Finish());
			std::uint32_t expected = 0;
			for (std::uint32_t i = 0; i < 64; i++)
				expected = expected * 31 + (fx.memory.Read32(HashFixture::CODE + 0x100 + i * 4) >> 26);
			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE + 0x100, 64 * 4 + 3), fx.memory), expected);

			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE, 2), fx.memory), std::optional<std::uint32_t>(0));
			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE, 0), fx.memory), std::nullopt);
			EXPECT_EQ(HashFunctionCode(fx.Function(ccc::NO_ADDRESS, 8), fx.memory), std::nullopt);
			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE, MAX_HASHED_FUNCTION_SIZE + 1), fx.memory), std::nullopt);
			// Running off the end of memory, or into an unreadable range.
			EXPECT_EQ(HashFunctionCode(fx.Function(FakeDebugInterface::MEMORY_SIZE - 8, 16), fx.memory), std::nullopt);
			fx.memory.MarkInvalid(HashFixture::CODE + 4, HashFixture::CODE + 8);
			EXPECT_EQ(HashFunctionCode(fx.Function(HashFixture::CODE, 8), fx.memory), std::nullopt);

			// HashAllFunctions stores a hash only where one results.
			ccc::SymbolDatabase db;
			const auto good = (*db.functions.add("good", HashFixture::CODE + 0x100, Source(db), nullptr))->handle();
			db.functions.find_by_handle(good)->set_size(64 * 4);
			const auto bad = (*db.functions.add("bad", HashFixture::CODE, Source(db), nullptr))->handle();
			db.functions.find_by_handle(bad)->set_size(8);
			db.functions.find_by_handle(bad)->set_hash_value(77);
			HashAllFunctions(db, fx.memory);
			EXPECT_EQ(db.functions.find_by_handle(good)->code_hash, expected);
			EXPECT_EQ(db.functions.find_by_handle(bad)->code_hash, 77u);
		}

		TEST(SymbolGuardian, ClearingIrxModulesKeepsOtherModules)
		{
			SymbolGuardian guardian;
			guardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) {
				ccc::Module* irx = *db.modules.add_named("sio2man", Source(db), nullptr);
				irx->irx_module = true;
				ASSERT_TRUE(db.functions.add("sio2_init", 0x100, Source(db), irx).success());
				ccc::Module* plain = *db.modules.add_named("game", Source(db), nullptr);
				ASSERT_TRUE(db.functions.add("main", 0x200, Source(db), plain).success());
				ASSERT_TRUE(db.functions.add("loose", 0x300, Source(db), nullptr).success());
			});
			guardian.ClearIrxModules();
			std::vector<std::string> modules;
			guardian.WithSharedAccess([&](const ccc::SymbolDatabase& db) {
				for (const ccc::Module& module : db.modules)
					modules.push_back(module.name());
			});
			EXPECT_EQ(modules, std::vector<std::string>{"game"});
			EXPECT_FALSE(guardian.SymbolWithName("sio2_init").descriptor.has_value());
			EXPECT_TRUE(guardian.SymbolWithName("main").descriptor.has_value());
			EXPECT_TRUE(guardian.SymbolWithName("loose").descriptor.has_value());
		}

		// Far longer than any of these checks takes on a loaded machine, far shorter than the test
		// runner's limit.
		constexpr auto kDeadlockLimit = std::chrono::seconds(20);

		// Runs the body on a thread of its own and waits for it a bounded time. A thread stuck on a
		// lock it holds itself cannot be unwound, so a body that does not finish ends the program
		// at once, naming the check, instead of hanging until the runner's limit.
		void FinishesWithoutDeadlock(const char* what, const std::function<void()>& body)
		{
			std::promise<void> done;
			std::future<void> finished = done.get_future();
			std::thread worker([&] {
				body();
				done.set_value();
			});
			if (finished.wait_for(kDeadlockLimit) != std::future_status::ready)
			{
				std::fprintf(stderr, "%s did not finish within %lld s: a deadlock\n", what,
					static_cast<long long>(kDeadlockLimit.count()));
				std::fflush(stderr);
				std::_Exit(1);
			}
			worker.join();
		}

		TEST(SymbolGuardian, ReadersShareTheLock)
		{
			SymbolGuardian guardian;
			// Each reader waits inside for the other, a bounded time: with an exclusive lock the
			// first gives up and leaves, and the second gets in only then.
			std::mutex mutex;
			std::condition_variable arrived;
			int inside = 0;
			auto reader = [&] {
				bool together = false;
				guardian.WithSharedAccess([&](const ccc::SymbolDatabase&) {
					std::unique_lock lock(mutex);
					inside++;
					arrived.notify_all();
					together = arrived.wait_for(lock, kDeadlockLimit, [&] { return inside == 2; });
				});
				return together;
			};
			bool otherTogether = false;
			std::thread other([&] { otherTogether = reader(); });
			const bool together = reader();
			other.join();
			EXPECT_TRUE(together);
			EXPECT_TRUE(otherTogether);
		}

		TEST(SymbolGuardian, ACallbackThatReentersItsGuardianIsAnAssertionNotAHang)
		{
			SymbolGuardian guardian;
			SymbolGuardian other;
			AssertionCapture capture;
			bool innerRan = false;
			bool otherRan = false;
			FinishesWithoutDeadlock("A callback that re-enters its guardian", [&] {
				guardian.WithExclusiveAccess([&](ccc::SymbolDatabase&) {
					guardian.WithSharedAccess([&](const ccc::SymbolDatabase&) { innerRan = true; });
					(void)guardian.FunctionExistsWithStartingAddress(0);
					other.WithSharedAccess([&](const ccc::SymbolDatabase&) { otherRan = true; });
				});
			});
			EXPECT_FALSE(innerRan);
			EXPECT_TRUE(otherRan);
			EXPECT_EQ(capture.count(), 2u);
			// Afterwards the guardian works as before.
			bool ran = false;
			guardian.WithSharedAccess([&](const ccc::SymbolDatabase&) { ran = true; });
			EXPECT_TRUE(ran);
			EXPECT_EQ(capture.count(), 2u);
		}
	} // namespace
} // namespace kvex::test
