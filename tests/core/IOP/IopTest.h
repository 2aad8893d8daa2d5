#pragma once

#include "IopTestRig.h"

#include "core/IOP/IopNeighbourCalls.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

// What the IOP tests share: one rig per test suite (the host reservation is made once), reset
// before every test, and helpers for the neighbour-call record.
namespace kvex::test
{
	class IopTest : public testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_rig = new IopTestRig; }
		static void TearDownTestSuite()
		{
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
	};
} // namespace kvex::test
