#pragma once

#include "FreshProcess.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Network tests that need more than the loopback address run inside a network namespace of their
// own: the test body runs again in a fresh process of the test program, which unshares its
// network namespace (starting with only a loopback interface, brought up here), so every address
// and interface the test makes exists only there. Failures come back with the child's output; a
// machine that refuses the namespace skips the test and says why.
namespace kvex::test::NetNamespace
{
	struct Options
	{
		// Lets every group open ICMP echo sockets inside the namespace.
		bool openPingGroupRange = false;
		// Also gives the process a mount namespace of its own with sysfs mounted afresh, so that
		// /sys/class/net shows the namespace's interfaces instead of those of whoever mounted
		// /sys.
		bool ownSysfs = false;
	};

	// Why this process cannot make a network namespace (tried once, in a throw-away child), or
	// nothing when it can.
	std::optional<std::string> Unavailable();

	// In the fresh process: unshares the network namespace and sets it up. False, with the
	// reason, when that fails.
	bool Enter(const Options& options, std::string* error);

	// Runs ip with the arguments; false, with its output, when it fails.
	bool Ip(const std::vector<std::string>& arguments, std::string* error = nullptr);

	// Helpers over ip; each reports a failure to the running test and returns false.
	bool MakeVethPair(const std::string& name, const std::string& peer);
	bool MakeTap(const std::string& name);
	bool MakeBridge(const std::string& name);
	// address in CIDR form, such as "10.200.0.1/24"; also sets the interface up.
	bool AddAddress(const std::string& interfaceName, const std::string& address);
	bool SetUp(const std::string& interfaceName);
	bool AddDefaultRoute(const std::string& gateway, const std::string& interfaceName);
} // namespace kvex::test::NetNamespace

// At the top of a test body: the parent skips when there is no namespace to be had or stops after
// the child ran; the child enters its namespace and goes on with the body.
#define KVEX_TEST_IN_NET_NAMESPACE(...) \
	do \
	{ \
		if (!std::getenv("KVEX_TEST_FRESH_PROCESS")) \
		{ \
			if (const std::optional<std::string> kvexNoNamespace = kvex::test::NetNamespace::Unavailable()) \
				GTEST_SKIP() << "network namespace not available: " << *kvexNoNamespace; \
		} \
		KVEX_TEST_IN_FRESH_PROCESS({}); \
		std::string kvexNamespaceError; \
		ASSERT_TRUE(kvex::test::NetNamespace::Enter(kvex::test::NetNamespace::Options{__VA_ARGS__}, &kvexNamespaceError)) \
			<< kvexNamespaceError; \
	} while (0)
