/*
 * Checks that settings reads resolve through stacked stores, game values over input profile values
 * over base values, and that base accessors bypass the upper layers. The fixture installs an
 * in-memory base store before a test body and detaches the layers afterwards, since a pointer left
 * behind would leak into the next test. Tests add upper layers as needed and compare layered reads
 * with base reads. Others cover reports about the base layer, threads, locks and formatted error
 * reports. The last test needs no fixture: it sends a request to a local server and inspects the
 * agent header.
 */
#include "core/Config/HostSettings.h"

#include "common/HTTPDownloader.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/VersionText.h"

#include "AssertionCapture.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <vector>

namespace
{
	// The layers are program-wide: each test installs its own stores and removes them again.
	class HostSettingsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// A base layer left by an earlier test would make the next call report a second
			// installation. The fatal assertion stops setup and skips the test body.
			ASSERT_EQ(Host::Internal::BaseSettingsLayer(), nullptr);
			Host::Internal::SetBaseSettingsLayer(&m_base);
		}

		void TearDown() override
		{
			// The layers point at stores owned by the fixture, so they must be detached before
			// those members are destroyed.
			Host::Internal::AssignGameSettingsLayer(nullptr);
			Host::Internal::AssignInputProfileSettingsLayer(nullptr);
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}

		MemorySettingsInterface m_base;
		MemorySettingsInterface m_game;
	};
} // namespace

TEST_F(HostSettingsTest, GameLayerWinsUntilItIsRemoved)
{
	m_base.SetIntValue("EmuCore/GS", "upscale", 1);
	m_game.SetIntValue("EmuCore/GS", "upscale", 4);
	m_base.SetStringValue("EmuCore/GS", "Adapter", "base");
	m_game.SetStringValue("EmuCore/GS", "Adapter", "game");

	Host::Internal::AssignGameSettingsLayer(&m_game);
	// The default of -1 is stored in neither layer, so a failed lookup cannot pass for a real
	// value.
	EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale", -1), 4);
	EXPECT_EQ(Host::ReadEffectiveString("EmuCore/GS", "Adapter"), "game");
	EXPECT_STREQ(Host::ReadEffectiveSmallString("EmuCore/GS", "Adapter").c_str(), "game");
	// The base read still gives 1 while the game layer makes the effective value 4.
	EXPECT_EQ(Host::ReadBaseInt("EmuCore/GS", "upscale", -1), 1);

	Host::Internal::AssignGameSettingsLayer(nullptr);
	EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale", -1), 1);
	EXPECT_EQ(Host::ReadEffectiveString("EmuCore/GS", "Adapter"), "base");
	EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "missing", -1), -1);
	EXPECT_EQ(Host::ReadEffectiveString("EmuCore/GS", "missing", "fallback"), "fallback");
}

TEST_F(HostSettingsTest, InputProfileLayerSitsBetweenGameAndBase)
{
	MemorySettingsInterface profile;
	profile.SetBoolValue("Pad1", "Enabled", true);
	m_base.SetBoolValue("Pad1", "Enabled", false);
	Host::Internal::AssignInputProfileSettingsLayer(&profile);
	EXPECT_EQ(Host::Internal::InputProfileSettingsLayer(), &profile);
	// The defaults here and in the later read are the opposite of the expected results, so a
	// lookup that missed every layer would fail the test.
	EXPECT_TRUE(Host::ReadEffectiveBool("Pad1", "Enabled", false));

	m_game.SetBoolValue("Pad1", "Enabled", false);
	Host::Internal::AssignGameSettingsLayer(&m_game);
	EXPECT_FALSE(Host::ReadEffectiveBool("Pad1", "Enabled", true));
	EXPECT_EQ(Host::Internal::CredentialsSettingsLayer(), nullptr);
	EXPECT_EQ(Host::LayeredSettings().GetLayer(SettingsLayer::Base), &m_base);
}

TEST_F(HostSettingsTest, EmptyGameListLetsTheBaseListThrough)
{
	m_base.SetStringList("Hotkeys", "Bind", {"Keyboard/F1", "Keyboard/F2"});
	// An empty list counts as no value, so a game layer cannot use one to clear the base bindings.
	m_game.SetStringList("Hotkeys", "Bind", {});
	Host::Internal::AssignGameSettingsLayer(&m_game);
	EXPECT_EQ(Host::ReadEffectiveStringList("Hotkeys", "Bind"), (std::vector<std::string>{"Keyboard/F1", "Keyboard/F2"}));
	EXPECT_EQ(Host::ReadBaseStringList("Hotkeys", "Bind"), (std::vector<std::string>{"Keyboard/F1", "Keyboard/F2"}));
	// The store is changed while installed, and the next read sees it without assigning the layer
	// again.
	m_game.SetStringList("Hotkeys", "Bind", {"Keyboard/F9"});
	EXPECT_EQ(Host::ReadEffectiveStringList("Hotkeys", "Bind"), std::vector<std::string>{"Keyboard/F9"});
}

TEST_F(HostSettingsTest, BaseAccessors)
{
	// At 100 characters the text exceeds the 64 of SmallString<64>, so a read that cut it to that
	// size would fail the comparison.
	const std::string long_text(100, 'x');
	Host::WriteBaseString("UI", "Theme", long_text.c_str());
	const SmallString<64> shortString = Host::ReadBaseShortString("UI", "Theme");
	EXPECT_EQ(shortString.as_view(), long_text);
	EXPECT_EQ(Host::ReadBaseSmallString("UI", "Theme").as_view(), long_text);
	EXPECT_EQ(Host::ReadBaseString("UI", "Theme"), long_text);
	EXPECT_EQ(Host::ReadBaseShortString("UI", "Missing", "dflt").as_view(), "dflt");

	Host::WriteBaseBool("UI", "Show", true);
	EXPECT_TRUE(Host::ReadBaseBool("UI", "Show", false));
	EXPECT_TRUE(Host::BaseHasValue("UI", "Show"));
	Host::EraseBaseValue("UI", "Show");
	EXPECT_FALSE(Host::BaseHasValue("UI", "Show"));
	EXPECT_FALSE(Host::ReadBaseBool("UI", "Show", false));

	m_base.SetStringValue("UI", "Scale", "1.5");
	EXPECT_FLOAT_EQ(Host::ReadBaseFloat("UI", "Scale", 0.0f), 1.5f);
	// Text that does not parse as a number yields the caller's default, 2.0 for the float read and
	// 7 for the integer read, not zero.
	m_base.SetStringValue("UI", "Scale", "wide");
	EXPECT_FLOAT_EQ(Host::ReadBaseFloat("UI", "Scale", 2.0f), 2.0f);
	EXPECT_EQ(Host::ReadBaseInt("UI", "Scale", 7), 7);
}

TEST_F(HostSettingsTest, SecondBaseLayerIsReportedAndReplacesTheFirst)
{
	MemorySettingsInterface second;
	second.SetIntValue("S", "k", 2);
	kvex::test::AssertionCapture capture;
	Host::Internal::SetBaseSettingsLayer(&second);
	// Fatal because the record at index 0 is read next.
	ASSERT_EQ(capture.count(), 1u);
	EXPECT_EQ(capture.records()[0].message, "Base layer has already been set");
	EXPECT_EQ(capture.records()[0].function, "Host::Internal::SetBaseSettingsLayer");
	EXPECT_EQ(Host::Internal::BaseSettingsLayer(), &second);
	EXPECT_EQ(Host::ReadBaseInt("S", "k", 0), 2);

	// Removing the base layer is no second installation.
	Host::Internal::SetBaseSettingsLayer(nullptr);
	// Puts the fixture's store back before the local one goes out of scope.
	Host::Internal::SetBaseSettingsLayer(&m_base);
	EXPECT_EQ(capture.count(), 1u);
}

TEST_F(HostSettingsTest, BaseAccessorsWithoutBaseLayerReportAndUseDefaults)
{
	Host::Internal::SetBaseSettingsLayer(nullptr);
	kvex::test::AssertionCapture capture;
	EXPECT_EQ(Host::ReadBaseInt("S", "k", 9), 9);
	EXPECT_EQ(Host::ReadBaseString("S", "k", "d"), "d");
	EXPECT_FALSE(Host::BaseHasValue("S", "k"));
	Host::WriteBaseBool("S", "k", true);
	// One report for each of the four calls above. The write returns nothing, so the report is its
	// only visible effect here.
	EXPECT_EQ(capture.count(), 4u);
	// The effective view answers without a base layer.
	EXPECT_EQ(Host::ReadEffectiveInt("S", "k", 3), 3);
	EXPECT_EQ(capture.count(), 4u);
}

TEST_F(HostSettingsTest, AccessorsMayRunOnManyThreads)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
	{
		threads.emplace_back([t] {
			// Each thread has its own key, so no other thread can change the value between its
			// write and its reads, though they share one section and store.
			const std::string key = "k" + std::to_string(t);
			for (int i = 0; i < 200; i++)
			{
				Host::WriteBaseString("Threads", key.c_str(), std::to_string(i).c_str());
				EXPECT_EQ(Host::ReadBaseInt("Threads", key.c_str(), -1), i);
				EXPECT_EQ(Host::ReadEffectiveInt("Threads", key.c_str(), -1), i);
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	// Read directly from the store, which is sound only after the joins. The 200 writes per thread
	// overwrite one key, leaving k0 to k3.
	EXPECT_EQ(m_base.LookupKeyValueList("Threads").size(), 4u);
}

TEST_F(HostSettingsTest, CredentialsLockIsIndependentOfTheSettingsLock)
{
	auto credentials = Host::LockCredentialsSettings();
	ASSERT_TRUE(credentials.owns_lock());
	// Taken while the credentials lock is still held; with one shared non-recursive mutex, this
	// thread could block on itself here.
	auto settings = Host::LockSettings();
	EXPECT_TRUE(settings.owns_lock());
}

TEST_F(HostSettingsTest, ReportErrorAsyncPrintfFormatsIntoTheHostReport)
{
	kvex::test::LogCapture log;
	Host::ReportErrorAsyncPrintf("Memory Card", "Card %d is %s.", 2, "full");
	Host::ReportErrorAsyncPrintf("", "No title %u", 7u);
	// An empty message produces no output, so the expected text has two lines. An empty title
	// drops its separator too.
	Host::ReportErrorAsyncPrintf("Quiet", "%s", "");
	EXPECT_EQ(log.text(), "ReportErrorAsync: Memory Card: Card 2 is full.\nReportErrorAsync: No title 7\n");
}

// The program's HTTP requests name it, its version and the system it runs on; a downloader made
// without an agent of its own sends exactly that text.
TEST(HostHttpAgent, NamesTheProgramVersionAndSystemAndIsTheDownloadersDefault)
{
	utsname system;
	ASSERT_EQ(uname(&system), 0);
	const std::string agent = Host::HttpAgentString();
	EXPECT_EQ(agent, std::string("OLVIX ") + VersionText + " (" + system.sysname + ' ' + system.release + ' ' +
						 system.machine + ')');
	// The whole string must match: 1.2 and 1.2.3 would pass, while 1 or 1.2-dev would not.
	EXPECT_TRUE(std::regex_match(std::string(VersionText), std::regex("[0-9]+\\.[0-9]+(\\.[0-9]+)*"))) << VersionText;

	kvex::test::LocalHttpServer server([](const kvex::test::HttpRequestSeen&, kvex::test::HttpConnection& connection) {
		connection.Respond(kvex::test::HttpResponse(200, "text/plain", "ok"));
	});
	const std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::MakeDownloader();
	ASSERT_TRUE(downloader);
	// Starts at 0 so that a callback that never ran cannot look like a 200.
	std::int32_t status = 0;
	downloader->QueueGet(server.Url("/agent"),
		[&status](std::int32_t code, const std::string&, HTTPDownloader::Data) { status = code; });
	// The callback writes to a local by reference, so the request must finish before status is
	// read or goes out of scope.
	downloader->WaitUntilIdle();
	EXPECT_EQ(status, 200);
	const std::vector<kvex::test::HttpRequestSeen> seen = server.Requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].Header("User-Agent"), agent);
}
