#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kvex::test
{
	// The two ways a device puts frames from the host on an X server without DRI3, as a test
	// parameter: the automatic choice (shared memory on a local server) and the override that
	// refuses shared memory (bands of PutImage).
	struct HostPresentWay
	{
		const char* name;
		// The override's value: none for the automatic choice.
		const char* choice;
		bool sharedMemory;
	};

	inline constexpr std::array<HostPresentWay, 2> kHostPresentWays = {
		HostPresentWay{"SharedMemory", nullptr, true}, HostPresentWay{"BandsWithSharedMemoryRefused", "putimage", false}};

	inline std::string HostPresentWayName(const ::testing::TestParamInfo<HostPresentWay>& info)
	{
		return info.param.name;
	}
} // namespace kvex::test
