#pragma once

#include "Dev9CallRecording.h"
#include "IopTestRig.h"

#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

// What the IOP tests share: one rig per test suite (the host reservation is made once), reset
// before every test, DEV9's entries recorded with the other neighbours, helpers for the
// neighbour-call record, and an IOP engine that records what
// memory writes ask it to clear.
namespace kvex::test
{
	// Where the tests put the programs they run.
	inline constexpr std::uint32_t CODE = IopTestRig::CODE_ADDRESS;

	struct EngineClear
	{
		std::uint32_t address;
		std::uint32_t words;
		bool operator==(const EngineClear&) const = default;
	};

	inline std::vector<EngineClear>& EngineClears()
	{
		static std::vector<EngineClear> clears;
		return clears;
	}

	// Runs nothing; keeps every clear (address, words) in EngineClears.
	inline constexpr IopCpuProvider IOP_CLEAR_RECORDER = {
		[] {},
		[] {},
		[](std::int32_t cycles) { return cycles; },
		[](std::uint32_t address, std::uint32_t words) { EngineClears().push_back({address, words}); },
		[] {},
	};

	// The interpreter, keeping every clear (address, words) in EngineClears: for guest calls that
	// must run while the clears they cause are watched.
	inline constexpr IopCpuProvider IOP_INTERPRETER_CLEAR_RECORDER = {
		[] {},
		[] {},
		[](std::int32_t cycles) { return IopInterpreterProvider.ExecuteBlock(cycles); },
		[](std::uint32_t address, std::uint32_t words) { EngineClears().push_back({address, words}); },
		[] {},
	};

	class IopTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_rig = new IopTestRig;
			s_dev9Recording = new Dev9CallRecording;
		}
		static void TearDownTestSuite()
		{
			delete s_dev9Recording;
			s_dev9Recording = nullptr;
			delete s_rig;
			s_rig = nullptr;
		}
		void SetUp() override { s_rig->Reset(); }

		static IopTestRig& rig() { return *s_rig; }

		// The calls recorded so far with that name.
		static std::vector<IopNeighbourCall> CallsNamed(std::string_view name)
		{
			std::vector<IopNeighbourCall> calls;
			for (const IopNeighbourCall& call : IopNeighbourCalls.calls)
			{
				if (call.name == name)
					calls.push_back(call);
			}
			return calls;
		}

		static inline IopTestRig* s_rig = nullptr;
		static inline Dev9CallRecording* s_dev9Recording = nullptr;
	};
} // namespace kvex::test
