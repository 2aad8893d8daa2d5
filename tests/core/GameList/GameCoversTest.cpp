// Cover images: the names searched in the covers folder, where downloads are stored, and the
// downloader run against a server on 127.0.0.1.

#include "GameListFixture.h"

#include "core/CDVD/CdvdTypes.h"

#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"

#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "ProgressRecorder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

namespace
{
	using kvex::test::GameListRoot;
	using kvex::test::HttpConnection;
	using kvex::test::HttpRequestSeen;
	using kvex::test::HttpResponse;
	using kvex::test::LocalHttpServer;

	// Sets just the four fields whose values these tests turn into cover names; titleEn may be
	// left out, which leaves the English title empty.
	GameListEntry Entry(std::string path, std::string serial, std::string title, std::string titleEn = {})
	{
		GameListEntry entry;
		entry.path = std::move(path);
		entry.serial = std::move(serial);
		entry.title = std::move(title);
		entry.title_en = std::move(titleEn);
		return entry;
	}

	// Files are added from the weakest match to the strongest and none is removed, so each
	// expectation proves that the newest file outranks all those already in the folder.
	TEST(GameCovers, EveryNameIsTriedWithJpgBeforeAnyJpeg)
	{
		GameListRoot root;
		const GameListEntry entry = Entry("/games/Game File.iso", "SLUS-1", "Title: Two", "English");
		const auto cover = [&root](const std::string& name) {
			kvex::test::WriteFile(root.covers() + "/" + name, "img");
			return root.covers() + "/" + name;
		};
		EXPECT_EQ(GameList::FindCoverImage(entry), "");
		const std::string webp = cover("Game File.webp");
		EXPECT_EQ(GameList::FindCoverImage(entry), webp);
		const std::string jpeg = cover("Game File.jpeg");
		EXPECT_EQ(GameList::FindCoverImage(entry), jpeg);
		// The extension is the outer order: the English title is the last name tried, yet as .jpg
		// it beats the file title as .jpeg.
		const std::string english = cover("English.jpg");
		EXPECT_EQ(GameList::FindCoverImage(entry), english);
		// The ':' of "Title: Two" is replaced by '_' before the lookup, so the cover has to be
		// stored under the replaced name.
		const std::string title = cover("Title_ Two.jpg");
		EXPECT_EQ(GameList::FindCoverImage(entry), title);
		const std::string serial = cover("SLUS-1.jpg");
		EXPECT_EQ(GameList::FindCoverImage(entry), serial);
		const std::string file = cover("Game File.jpg");
		EXPECT_EQ(GameList::FindCoverImage(entry), file);

		// A file title equal to the title is tried as the title, after the serial.
		const GameListEntry same = Entry("/games/Same.iso", "SAME-1", "Same");
		// Same.jpg matches both the file title and the title. If it were tried in the file title's
		// place it would win over SAME-1.jpg.
		cover("Same.jpg");
		const std::string sameSerial = cover("SAME-1.jpg");
		EXPECT_EQ(GameList::FindCoverImage(same), sameSerial);
	}

	// Path and title are empty, so the serial is the one name left to try. Its '/' becomes '_',
	// turning "../escape" into the plain file name ".._escape" and leaving escape.png unmatched.
	TEST(GameCovers, SerialsCannotReachOutsideTheFolder)
	{
		GameListRoot root;
		const GameListEntry entry = Entry("", "../escape", "");
		kvex::test::WriteFile(root.file("escape.png"), "outside");
		EXPECT_EQ(GameList::FindCoverImage(entry), "");
		kvex::test::WriteFile(root.covers() + "/.._escape.png", "inside");
		EXPECT_EQ(GameList::FindCoverImage(entry), root.covers() + "/.._escape.png");
	}

	TEST(GameCovers, NewCoverPaths)
	{
		GameListRoot root;
		const GameListEntry entry = Entry("/g/x.iso", "../../SLUS:1", "A/B: C");
		struct Case
		{
			const char* name;
			// Picks the stem of the new file: the serial when true, the title when false.
			bool useSerial;
			std::string expected;
		};
		// The extension is what follows the last dot of the given name, so "x.tar.webp" gives
		// "webp". It is cleaned like the stem: "a.b/c" yields "b/c", stored as "b_c". Without an
		// extension the result is an empty path.
		const Case cases[] = {
			{"cover.png", false, root.covers() + "/A_B_ C.png"},
			{"cover.jpg", true, root.covers() + "/.._.._SLUS_1.jpg"},
			{"x.tar.webp", false, root.covers() + "/A_B_ C.webp"},
			{"noextension", false, ""},
			{"ends.", false, ""},
			{"a.b/c", false, root.covers() + "/A_B_ C.b_c"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(GameList::NewCoverImagePath(entry, c.name, c.useSerial), c.expected) << c.name;
		const GameListEntry dotted = Entry("/g/y.iso", "", "Title..");
		// The last dot ends the name, so the extension is empty and no path is made; the earlier
		// "jp" is not used instead.
		EXPECT_EQ(GameList::NewCoverImagePath(dotted, "c.jp.", false), "");
		// Dots in a title are kept: the stem "..", the separating dot and "x" join to "...x".
		EXPECT_EQ(GameList::NewCoverImagePath(Entry("", "", ".."), "c.x", false), root.covers() + "/...x");
	}

	// A cover server: answers by request target; anything else is 404.
	struct CoverServer
	{
		// Declared before the server, so it is destroyed after it and the handler can't outlive
		// the map it reads. The handler captures this, so a CoverServer must stay where it was
		// built.
		std::map<std::string, HttpResponse> answers;
		LocalHttpServer server{[this](const HttpRequestSeen& request, HttpConnection& connection) {
			// The whole target must match exactly, query included and still percent-encoded, which
			// is why keys are written like "/title/Beta%20Spiel/".
			const auto it = answers.find(request.target);
			connection.Respond(it != answers.end() ? it->second : HttpResponse(404, "text/plain", "missing"));
		}};

		// Includes requests that were answered with 404, so tests can check what was asked for
		// even when nothing was stored.
		std::vector<std::string> Targets() const
		{
			std::vector<std::string> targets;
			for (const HttpRequestSeen& request : server.Requests())
				targets.push_back(request.target);
			return targets;
		}
	};

	// Puts two discs into the game list before each test. Their serials give the titles "Alpha
	// Game" and "Beta Spiel", and the tests count on Alpha being handled before Beta.
	class GameCoverDownloads : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_alpha = m_root.AddDisc("alpha.iso", {CDVD_TYPE_PS2DVD, kvex::test::kKnownPs2Serial, 1});
			m_beta = m_root.AddDisc("beta file.iso", {CDVD_TYPE_PS2DVD, kvex::test::kKnownPalSerial, 2});
			ASSERT_TRUE(GameList::RescanPath(m_alpha));
			ASSERT_TRUE(GameList::RescanPath(m_beta));
		}

		std::string Cover(const std::string& name) const { return m_root.covers() + "/" + name; }

		GameListRoot m_root;
		std::string m_alpha;
		std::string m_beta;
		CoverServer m_server;
	};

	TEST_F(GameCoverDownloads, TemplatesInOrderWithTheFirstSuccessKept)
	{
		m_server.answers.emplace("/serial/SLUS-20001.jpg", HttpResponse(200, "image/png", "PNG-ALPHA"));
		// A 200 with an empty body counts as a failure, which sends Beta on to the second
		// template.
		m_server.answers.emplace("/serial/SLES-50002.jpg", HttpResponse(200, "image/png", ""));
		m_server.answers.emplace("/title/Beta%20Spiel/", HttpResponse(200, "application/x-cover", "JPEG-BETA"));

		kvex::test::ProgressRecorder progress;
		std::vector<std::pair<std::string, std::string>> saved;
		ASSERT_TRUE(GameList::DownloadCovers({m_server.server.Url("/serial/${serial}.jpg"), m_server.server.Url("/title/${title}/")},
			false, &progress, [&saved](const GameListEntry* entry, const std::string& path) { saved.emplace_back(entry->path, path); }));

		// Alpha's second template is skipped once its first succeeded, and counted.
		EXPECT_EQ(m_server.Targets(),
			(std::vector<std::string>{"/serial/SLUS-20001.jpg", "/serial/SLES-50002.jpg", "/title/Beta%20Spiel/"}));
		// Two games times two templates make 4 steps, though only 3 requests were sent.
		EXPECT_EQ(progress.range, 4u);
		EXPECT_EQ(progress.LastPosition(), 4u);
		// The content type's extension wins over the URL's; a URL ending in '/' gives ".jpg".
		EXPECT_EQ(kvex::test::FileBytes(Cover("Alpha Game.png")), "PNG-ALPHA");
		EXPECT_EQ(kvex::test::FileBytes(Cover("Beta Spiel.jpg")), "JPEG-BETA");
		EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{
							 {m_alpha, Cover("Alpha Game.png")}, {m_beta, Cover("Beta Spiel.jpg")}}));

		// Everything has a cover now: nothing to download.
		kvex::test::LogCapture log;
		EXPECT_FALSE(GameList::DownloadCovers({m_server.server.Url("/serial/${serial}.jpg")}, false, nullptr, {}));
		EXPECT_TRUE(log.contains("No URLs to download enumerated."));
	}

	// Each answer fails for a different reason except the last: an error status, an empty body, a
	// body one byte over MaxCoverBytes, then a usable body without a content type.
	TEST_F(GameCoverDownloads, FailuresLeaveNoFile)
	{
		m_server.answers.emplace("/a/alpha.jpg", HttpResponse(500, "image/jpeg", "error page"));
		m_server.answers.emplace("/a/beta%20file.jpg", HttpResponse(200, "image/jpeg", ""));
		m_server.answers.emplace("/b/SLUS-20001", HttpResponse(200, "image/webp", std::string(GameList::MaxCoverBytes + 1, 'x')));
		m_server.answers.emplace("/b/SLES-50002", HttpResponse(200, "", "bytes"));
		// Passing true names the stored files by serial instead of title.
		ASSERT_TRUE(GameList::DownloadCovers({m_server.server.Url("/a/${filetitle}.jpg"), m_server.server.Url("/b/${serial}")}, true,
			nullptr, {}));
		EXPECT_EQ(m_server.server.RequestCount(), 4u);
		std::vector<FoundFileInfo> files;
		// Hidden files are listed too, so a leftover with a hidden name would also break the
		// count.
		FileSystem::FindMatchingFiles(m_root.covers(), "*", FileSystem::FindFiles | FileSystem::FindHiddenFiles, &files);
		// Only Beta's last body was stored: under its serial, with the URL's (empty) extension
		// giving way to ".jpg".
		ASSERT_EQ(files.size(), 1u);
		EXPECT_EQ(files[0].FileName, Cover("SLES-50002.jpg"));
	}

	TEST_F(GameCoverDownloads, PlaceholdersArePercentEncoded)
	{
		const std::string odd = m_root.AddDisc("odd.iso", {CDVD_TYPE_PS2DVD, "S&1/2", 3});
		ASSERT_TRUE(GameList::RescanPath(odd));
		// No answers are set, so every request gets a 404. The call still returns true: the result
		// tells that downloads were attempted, not that a cover was saved.
		ASSERT_TRUE(GameList::DownloadCovers({m_server.server.Url("/c?s=${serial}&t=${title}&f=${filetitle}")}, false, nullptr, {}));
		const std::vector<std::string> targets = m_server.Targets();
		ASSERT_EQ(targets.size(), 3u);
		EXPECT_EQ(targets[0], "/c?s=SLUS-20001&t=Alpha%20Game&f=alpha");
		EXPECT_EQ(targets[1], "/c?s=SLES-50002&t=Beta%20Spiel&f=beta%20file");
		// In the serial "S&1/2" the '&' becomes %26 and the '/' becomes %2f, in lower-case hex. A
		// raw '&' would end the s parameter early. This disc's title is the same as its file
		// title.
		EXPECT_EQ(targets[2], "/c?s=S%261%2f2&t=odd&f=odd");
	}

	TEST_F(GameCoverDownloads, CancellingThroughTheProgressCallback)
	{
		m_server.answers.emplace("/SLUS-20001", HttpResponse(200, "image/jpeg", "A"));
		m_server.answers.emplace("/SLES-50002", HttpResponse(200, "image/jpeg", "B"));
		kvex::test::ProgressRecorder progress;
		progress.cancel = true;
		// Cancelled before the start, the call still returns true but sends nothing.
		EXPECT_TRUE(GameList::DownloadCovers({m_server.server.Url("/${serial}")}, false, &progress, {}));
		EXPECT_EQ(m_server.server.RequestCount(), 0u);

		// Cancelled once the first cover is stored: the second is never asked for.
		progress.cancel = false;
		// The callback runs after a cover is saved, so setting cancel there stops the run between
		// Alpha and Beta.
		EXPECT_TRUE(GameList::DownloadCovers({m_server.server.Url("/${serial}")}, false, &progress,
			[&progress](const GameListEntry*, const std::string&) { progress.cancel = true; }));
		EXPECT_EQ(m_server.Targets(), std::vector<std::string>{"/SLUS-20001"});
		EXPECT_TRUE(FileSystem::IsFile(Cover("Alpha Game.jpg")));
		EXPECT_FALSE(FileSystem::IsFile(Cover("Beta Spiel.jpg")));
	}

	// No progress object is passed in these calls, so the messages are looked for in the log.
	TEST_F(GameCoverDownloads, ErrorsGoToTheProgressCallback)
	{
		kvex::test::LogCapture log;
		EXPECT_FALSE(GameList::DownloadCovers({m_server.server.Url("/covers/x.jpg")}, false, nullptr, {}));
		EXPECT_TRUE(log.contains("URL template must contain at least one of ${title}, ${filetitle}, or ${serial}."));
		EXPECT_FALSE(GameList::DownloadCovers({}, false, nullptr, {}));

		const std::string blocker = m_root.file("blocker");
		kvex::test::WriteFile(blocker, "a file");
		// The parent of this path is a regular file, so creating the directory has to fail.
		DataFolders::Covers = blocker + "/covers";
		EXPECT_FALSE(GameList::DownloadCovers({m_server.server.Url("/${serial}")}, false, nullptr, {}));
		EXPECT_TRUE(log.contains(fmt::format("Failed to create covers directory: {}/covers", blocker)));
		// Covers all three calls above: each gives up before its first request.
		EXPECT_EQ(m_server.server.RequestCount(), 0u);
	}
} // namespace
