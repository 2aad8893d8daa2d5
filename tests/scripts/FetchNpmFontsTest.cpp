// scripts/fetch-npm-fonts.sh against a registry of the test's own on 127.0.0.1: a copy of the
// script beside a pin list of a made-up package, npm with a cache of the test's, and the package
// cache in a temporary folder. A tarball that matches its pin is unpacked and then kept without
// asking the registry again; one that does not match, or a registry that cannot be reached, fails
// with a message naming the package and leaves nothing behind.
#include "LocalHttpServer.h"
#include "ProcessRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr const char* kName = "@kvex-test/fonts";
	constexpr const char* kVersion = "1.0.0";
	// The folder the script unpacks into: npm's tarball name without the scope's @.
	constexpr const char* kFolder = "npm/kvex-test-fonts-1.0.0";

	bool HaveNpm()
	{
		const ProcessRun run = RunProcess({"npm", "--version"});
		return run.started && run.ExitedWith(0);
	}

	class FetchNpmFontsTest : public testing::Test
	{
	protected:
		TempDir dir;

		void SetUp() override
		{
			if (!HaveNpm())
				GTEST_SKIP() << "npm is missing: install the Debian package npm";
			const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
			ASSERT_NE(source, nullptr) << "ctest sets KVEX_TEST_SOURCE_DIR";
			std::filesystem::create_directories(dir.file("scripts"));
			std::filesystem::copy_file(std::string(source) + "/scripts/fetch-npm-fonts.sh", dir.file("scripts/fetch-npm-fonts.sh"));
			m_good = MakeTarball("good", "the font");
			m_other = MakeTarball("other", "another font");
		}

		// A package tarball holding package/package.json and package/webfonts/font.ttf.
		std::string MakeTarball(const std::string& name, const std::string& font)
		{
			const std::string root = dir.file("make-" + name);
			std::filesystem::create_directories(root + "/package/webfonts");
			WriteFile(root + "/package/package.json", std::string("{\"name\": \"") + kName + "\", \"version\": \"" + kVersion + "\"}\n");
			WriteFile(root + "/package/webfonts/font.ttf", font);
			const std::string tarball = dir.file(name + ".tgz");
			const ProcessRun tar = RunProcess({"tar", "-czf", tarball, "-C", root, "package"});
			EXPECT_TRUE(tar.ExitedWith(0)) << tar.output;
			return tarball;
		}

		// npm's "integrity" of a file: "sha512-" and the base64 of its SHA-512.
		static std::string Integrity(const std::string& file)
		{
			const ProcessRun run = RunProcess({"sh", "-c", "openssl dgst -sha512 -binary \"$0\" | base64 -w0", file});
			EXPECT_TRUE(run.ExitedWith(0)) << run.output;
			return "sha512-" + run.output;
		}

		void Pin(const std::string& integrity)
		{
			WriteFile(dir.file("scripts/npm-packages.txt"),
				std::string("# made up for the test\n") + kName + " " + kVersion + " " + integrity + "\n");
		}

		// Runs the script with the registry at registryUrl.
		ProcessRun Fetch(const std::string& registryUrl)
		{
			const std::vector<std::string> environment = {
				"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
				"HOME=" + dir.path(),
				"KVEX_CACHE_DIR=" + dir.file("cache"),
				"npm_config_registry=" + registryUrl,
				"npm_config_cache=" + dir.file("npm-client"),
				"npm_config_fetch_retries=0",
				"npm_config_update_notifier=false",
			};
			return RunProcess({"bash", dir.file("scripts/fetch-npm-fonts.sh")}, &environment);
		}

		// A registry that serves the package's document and the given tarball.
		std::unique_ptr<LocalHttpServer> Registry(const std::string& tarball)
		{
			const std::string bytes = ReadFile(tarball);
			const std::string integrity = Integrity(tarball);
			return std::make_unique<LocalHttpServer>([bytes, integrity](const HttpRequestSeen& request, HttpConnection& connection) {
				if (request.target.ends_with(".tgz"))
				{
					connection.Respond(HttpResponse(200, "application/octet-stream", bytes));
					return;
				}
				// The tarball's address is the server's own, as the client named it.
				const std::string tarball = "http://" + request.Header("Host").value_or("127.0.0.1") + "/fonts-1.0.0.tgz";
				const std::string document = std::string("{\"name\": \"") + kName + "\", \"dist-tags\": {\"latest\": \"" + kVersion +
											 "\"}, \"versions\": {\"" + kVersion + "\": {\"name\": \"" + kName + "\", \"version\": \"" +
											 kVersion + "\", \"dist\": {\"tarball\": \"" + tarball + "\", \"integrity\": \"" + integrity +
											 "\"}}}}";
				connection.Respond(HttpResponse(200, "application/json", document));
			});
		}

		// Whether the package cache holds these folders and nothing else but its lock file.
		bool CacheHoldsOnly(const std::vector<std::string>& names) const
		{
			std::vector<std::string> found;
			if (std::filesystem::exists(dir.file("cache/npm")))
			{
				for (const auto& entry : std::filesystem::directory_iterator(dir.file("cache/npm")))
				{
					if (entry.path().filename() != ".lock")
						found.push_back(entry.path().filename().string());
				}
			}
			std::sort(found.begin(), found.end());
			return found == names;
		}

		std::string m_good;
		std::string m_other;
	};
} // namespace

TEST_F(FetchNpmFontsTest, APinnedTarballIsUnpackedOnceAndThenKept)
{
	Pin(Integrity(m_good));
	{
		const auto registry = Registry(m_good);
		const ProcessRun run = Fetch(registry->Url("/"));
		ASSERT_TRUE(run.ExitedWith(0)) << run.output;
		EXPECT_NE(run.output.find(std::string("fetching ") + kName + "@" + kVersion), std::string::npos) << run.output;
		EXPECT_GE(registry->RequestCount(), 2u);
	}
	EXPECT_EQ(ReadFile(dir.file(std::string("cache/") + kFolder + "/package/webfonts/font.ttf")), "the font");
	EXPECT_EQ(ReadFile(dir.file(std::string("cache/") + kFolder + "/.integrity")), Integrity(m_good) + "\n");
	EXPECT_TRUE(CacheHoldsOnly({"kvex-test-fonts-1.0.0"}));

	// Kept: a registry that refuses every connection is not needed.
	const RefusingPort refusing;
	const ProcessRun again = Fetch(refusing.Url("/"));
	EXPECT_TRUE(again.ExitedWith(0)) << again.output;
	EXPECT_EQ(again.output.find("fetching"), std::string::npos) << again.output;
}

TEST_F(FetchNpmFontsTest, FailuresNameThePackageAndLeaveNothingBehind)
{
	struct Case
	{
		const char* what;
		bool reachable;      // false: the registry refuses connections
		bool staleFolder;    // the cache holds the package unpacked from another tarball
		const char* message; // what the failure says
	};
	const Case cases[] = {
		{"a tarball that is not the pinned one", true, false, "does not match its pinned SHA-512"},
		{"an unreachable registry", false, false, "cannot fetch @kvex-test/fonts@1.0.0 from http://127.0.0.1:"},
		{"a stale cache and an unreachable registry", false, true, "cannot fetch @kvex-test/fonts@1.0.0"},
	};
	Pin(Integrity(m_good));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(dir.file("cache"));
		if (c.staleFolder)
		{
			std::filesystem::create_directories(dir.file(std::string("cache/") + kFolder + "/package"));
			WriteFile(dir.file(std::string("cache/") + kFolder + "/.integrity"), Integrity(m_other) + "\n");
		}
		// The registry serves the other tarball, consistent with its own document, so only the
		// pin tells it apart.
		const auto registry = c.reachable ? Registry(m_other) : nullptr;
		const RefusingPort refusing;
		const ProcessRun run = Fetch(c.reachable ? registry->Url("/") : refusing.Url("/"));
		EXPECT_TRUE(run.started) << run.error;
		EXPECT_TRUE(run.ExitedWith(1)) << run.output;
		EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
		// No fetch folder is left, and a stale package stays as it was, not unpacked anew.
		EXPECT_TRUE(CacheHoldsOnly(c.staleFolder ? std::vector<std::string>{"kvex-test-fonts-1.0.0"} : std::vector<std::string>{}));
		EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("cache/") + kFolder + "/package/webfonts")));
	}
}
