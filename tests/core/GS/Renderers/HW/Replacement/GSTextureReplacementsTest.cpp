// The replacement scan, lookups, the worker thread and texture dumps.

#include "GSTextureCacheFixture.h"
#include "GSTextureReplacementsTestUtil.h"
#include "FreshProcess.h"
#include "TextureReplacementFixtures.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "common/Path.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/OnScreenMessages.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

using namespace kvex::test;
using namespace GSTextureReplacements;
// kvex::test has a TextureName of its own (for device textures).
using ReplacementName = GSTextureReplacements::TextureName;

namespace
{
	// A direct 32-bit 16 x 16 texture's name.
	ReplacementName DirectName(uint64_t hash)
	{
		ReplacementName name;
		name.hash = hash;
		// The same 14-bit layout that KeyOf cuts out of TEX0: pixel format in bits 0 to 5, log2 of
		// the width from bit 6, log2 of the height from bit 10. The 4s give 16 x 16.
		name.format = GSPsm::C_32 | (4u << 6) | (4u << 10);
		return name;
	}

	std::vector<uint32_t> Solid(size_t count, uint32_t colour)
	{
		return std::vector<uint32_t>(count, colour);
	}

	// A failed ASSERT returns from this helper only; the calling test goes on, marked as failed.
	void MakeFolders(const std::string& path)
	{
		ASSERT_TRUE(FileSystem::EnsureDirectory(path, true)) << path;
	}

	// Empties the whole pending list and keeps the messages with this key. The others are lost, so
	// a test that wants two keys has to take the list once and sort it itself.
	std::vector<OSDMessage> MessagesWithKey(const std::string& key)
	{
		std::vector<OSDMessage> found;
		for (OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			if (m.key == key)
				found.push_back(std::move(m));
		return found;
	}

	// The search resumes one character after the last hit, so overlapping hits count too: "aa"
	// occurs twice in "aaa".
	size_t Occurrences(const std::string& text, const std::string& needle)
	{
		size_t count = 0;
		for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
			count++;
		return count;
	}

	// A gate the worker waits at: jobs queued behind it stay queued until it opens.
	class WorkerGate
	{
	public:
		// Returns only once the worker is inside the gate's job, so what is queued afterwards is
		// still in the queue when a test counts it. A worker must be running: without one nobody
		// fulfils the arrival and the constructor waits for ever. The gate goes in as a priority
		// job so that normal jobs already queued do not hold it up.
		WorkerGate()
		{
			// The job owns what it touches: the gate may be gone before the worker leaves it.
			auto reached = std::make_shared<std::promise<void>>();
			std::future<void> arrival = reached->get_future();
			// A shared_future can be copied into the job, which then holds the state it waits on
			// by itself and needs no access to m_open.
			std::shared_future<void> open = m_open.get_future().share();
			QueueWorkerJob([reached, open] {
				reached->set_value();
				open.wait();
			},
				true);
			arrival.wait();
		}
		~WorkerGate() { Open(); }
		// Setting a promise twice throws, and a gate opened by hand is opened again by its
		// destructor; the flag turns the second call into a no-op.
		void Open()
		{
			if (!m_opened)
				m_open.set_value();
			m_opened = true;
		}

	private:
		std::promise<void> m_open;
		bool m_opened = false;
	};

	class TextureReplacementScan : public TextureReplacementTest
	{
	};
	class TextureReplacementLookup : public TextureReplacementTest
	{
	};
	class TextureReplacementWorker : public TextureReplacementTest
	{
	};
} // namespace

TEST_F(TextureReplacementScan, LooseFilesAndTheArchiveRegisterAndTheFirstOfANameWins)
{
	MakeFolders(env.ReplacementFolder() + "/sub");
	const ReplacementName a = DirectName(0xA), b = DirectName(0xB), c = DirectName(0xC);
	WriteFile(env.ReplacementFolder() + "/sub/" + a.DumpFileName(), MakeRgbaPng(2, 2, Solid(4, 0x11111111u)));
	WriteFile(env.ReplacementFolder() + "/.hidden-" + DirectName(0xD).DumpFileName(), "not a name");
	WriteFile(env.ReplacementFolder() + "/" + DirectName(0xE).DumpFileName() + ".txt", "no loader");
	DdsFileDesc dds;
	dds.width = 2;
	dds.height = 1;
	// Two texels of four bytes each. The second is 05 06 07 08, which reads as 0x08070605 in a
	// little-endian word, the value expected at (1, 0) below.
	const std::string ddsBytes = MakeDds(dds, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
	WriteZip(env.GameArchive(), {{a.DumpFileName(), MakeRgbaPng(2, 2, Solid(4, 0x22222222u)), true},
									{"deep/" + Path::WithNewExtension(b.DumpFileName(), "DDS"), ddsBytes, false},
									{c.DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0x33333333u)), true},
									{"readme.txt", "hello", false}});

	ScanDirectory();
	ASSERT_TRUE(HasReplacements());
	const ReplacementFile* fa = FindReplacementFile(a);
	ASSERT_NE(fa, nullptr);
	EXPECT_EQ(fa->member, -1) << "the loose file wins over the archive member";
	EXPECT_EQ(fa->path, env.ReplacementFolder() + "/sub/" + a.DumpFileName());
	const ReplacementFile* fb = FindReplacementFile(b);
	ASSERT_NE(fb, nullptr);
	EXPECT_EQ(fb->path, env.GameArchive());
	// Members count from zero in archive order, and b was written second; -1 is kept for loose
	// files.
	EXPECT_EQ(fb->member, 1);
	ASSERT_NE(FindReplacementFile(c), nullptr);
	EXPECT_EQ(FindReplacementFile(DirectName(0xD)), nullptr);
	EXPECT_EQ(FindReplacementFile(DirectName(0xE)), nullptr);

	// Each loads from where it was found: stored and deflated members alike.
	bool pending = true;
	std::pair<uint8_t, uint8_t> alpha{};
	GSTexture* ta = FindReplacementTexture(a.ToKey(), false, pending, alpha);
	ASSERT_NE(ta, nullptr);
	EXPECT_FALSE(pending);
	EXPECT_EQ(TexelWordAt(ta, 1, 1), 0x11111111u);
	GSTexture* tb = FindReplacementTexture(b.ToKey(), false, pending, alpha);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(TexelWordAt(tb, 1, 0), 0x08070605u);
	GSTexture* tc = FindReplacementTexture(c.ToKey(), false, pending, alpha);
	ASSERT_NE(tc, nullptr);
	EXPECT_EQ(TexelWordAt(tc, 0, 0), 0x33333333u);
	for (GSTexture* t : {ta, tb, tc})
		GSDevice::RecycleTexture(t);

	// Switching loading off forgets them; with no serial nothing is found.
	GSActiveOptions.LoadTextureReplacements = false;
	ScanDirectory();
	EXPECT_FALSE(HasReplacements());
	GSActiveOptions.LoadTextureReplacements = true;
	VMManager::SetGameInfoForTest({});
	OnGameChanged();
	EXPECT_FALSE(HasReplacements());
}

// Needs a file system that tells upper from lower case: each row makes one misspelt folder, and
// the scan has to name it together with the spelling it would accept.
TEST_F(TextureReplacementScan, CaseVariantsOfTheFoldersAreReported)
{
	struct Row
	{
		const char* what;
		std::string folder;
		std::string expected;
	};
	const Row rows[] = {
		{"game folder", env.TexturesFolder() + "/slus-21964", env.GameFolder()},
		{"replacement folder", env.GameFolder() + "/Replacements", env.ReplacementFolder()},
		{"archive named as a folder", env.TexturesFolder() + "/SLUS-21964.ZIP", env.GameArchive()},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		if (r.expected == env.ReplacementFolder())
			MakeFolders(env.GameFolder());
		MakeFolders(r.folder);
		// Drops what earlier steps reported, so that the single message counted below comes from
		// this scan.
		ImGuiManager::TakePendingOSDMessages();
		ScanDirectory();
		const std::vector<OSDMessage> messages = MessagesWithKey("TextureReplacementDirCaseMismatch");
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].text, "Texture replacement directory " + r.folder +
										" will not work on case sensitive filesystems.\nRename it to " + r.expected +
										" to remove this warning.");
		EXPECT_FLOAT_EQ(messages[0].duration, 10.0f);
		// The variant has to go before the next row, or its report could join the next one's.
		ASSERT_TRUE(FileSystem::DeleteTreeRecursive(r.folder));
	}
	ScanDirectory();
	EXPECT_TRUE(MessagesWithKey("TextureReplacementDirCaseMismatch").empty()) << "exact names only";
}

TEST_F(TextureReplacementScan, PaletteConversionWarningsAndArchiveCloseErrors)
{
	MakeFolders(env.ReplacementFolder());
	WriteFile(env.ReplacementFolder() + "/" + DirectName(1).DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0)));
	const char* first = "Replacement textures were found, and GPU palette conversion is enabled without full preloading.";
	const char* second = "Palette textures will be disabled. Please enable full preloading or disable GPU palette conversion.";
	GSActiveOptions.paltex = true;
	GSActiveOptions.texture_preloading = 1;
	{
		LogCapture log;
		ScanDirectory();
		EXPECT_TRUE(log.contains(first) && log.contains(second)) << log.text();
	}
	GSActiveOptions.texture_preloading = 2;
	{
		LogCapture log;
		ScanDirectory();
		EXPECT_FALSE(log.contains(first)) << "full preloading";
	}

	// libzip writes changes at close: one whose added file vanished cannot close.
	const std::string archivePath = env.Data().file("broken.zip");
	WriteZip(archivePath, {{"a.png", "x", false}});
	const std::string vanishing = env.Data().file("vanishing.png");
	WriteFile(vanishing, "data");
	int error = 0;
	zip_t* archive = zip_open(archivePath.c_str(), 0, &error);
	ASSERT_NE(archive, nullptr);
	// Offset 0 and length -1 take the file from its start to its end. libzip only notes the path
	// here and reads the bytes at close.
	zip_source_t* source = zip_source_file(archive, vanishing.c_str(), 0, -1);
	ASSERT_NE(source, nullptr);
	ASSERT_GE(zip_file_add(archive, "b.png", source, 0), 0);
	ASSERT_TRUE(FileSystem::RemoveFile(vanishing));
	LogCapture log(LogLevel::Error);
	CloseZipArchive(archive);
	EXPECT_TRUE(log.contains("Failed to close zip file: ")) << log.text();
}

TEST_F(TextureReplacementScan, TheScanWaitsForTheWorkersQueueToDrain)
{
	LaunchWorker();
	auto gate = std::make_unique<WorkerGate>();
	bool firstRan = false;
	QueueWorkerJob([&firstRan] { firstRan = true; }, false);
	QueueWorkerJob([] {}, false);
	bool ranBeforeScanEnded = false;
	// The scan runs on a thread of its own because it waits for the queue, and the job in front of
	// that queue waits for this thread to open the gate. On one thread the two would wait for each
	// other.
	std::thread scanner([&] {
		ScanDirectory();
		ranBeforeScanEnded = firstRan;
	});
	gate->Open();
	scanner.join();
	EXPECT_TRUE(ranBeforeScanEnded);
	EXPECT_EQ(QueuedJobCount(), 0u);
}

TEST_F(TextureReplacementLookup, LoadedImagesGiveTexturesAtOnceAndFailuresAreReadAgain)
{
	MakeFolders(env.ReplacementFolder());
	const ReplacementName good = DirectName(0x60), bad = DirectName(0x61);
	const std::string goodPath = env.ReplacementFolder() + "/" + good.DumpFileName();
	const std::string badPath = env.ReplacementFolder() + "/" + bad.DumpFileName();
	std::vector<uint32_t> texels = Solid(16, 0x40102030u);
	// Index 5 in a 4 x 4 image is (1, 1). Its alpha 0x7F is the highest and the 0x40 of the other
	// texels the lowest, which gives the pair {0x40, 0x7F} expected from the lookup.
	texels[5] = 0x7F000000u;
	WriteFile(goodPath, MakeRgbaPng(4, 4, texels));
	WriteFile(badPath, "not a png");
	ScanDirectory();

	bool pending = true;
	std::pair<uint8_t, uint8_t> alpha{};
	// No worker is involved: the file is read and decoded inside this call, which is why pending
	// comes back false along with a texture.
	GSTexture* t = FindReplacementTexture(good.ToKey(), false, pending, alpha);
	ASSERT_NE(t, nullptr);
	EXPECT_FALSE(pending);
	EXPECT_EQ(alpha, (std::pair<uint8_t, uint8_t>{0x40, 0x7F}));
	EXPECT_EQ(TexelWordAt(t, 1, 1), 0x7F000000u);
	EXPECT_EQ(LoadedCount(), 1u);
	GSDevice::RecycleTexture(t);

	// Loaded once, it no longer needs its file.
	ASSERT_TRUE(FileSystem::RemoveFile(goodPath));
	// Cleared so that the check shows the second lookup filling the range in again from the kept
	// image.
	alpha = {};
	t = FindReplacementTexture(good.ToKey(), false, pending, alpha);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(alpha.second, 0x7F);
	GSDevice::RecycleTexture(t);

	LogCapture log;
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(FindReplacementTexture(bad.ToKey(), false, pending, alpha), nullptr);
	EXPECT_FALSE(pending);
	EXPECT_EQ(Occurrences(log.text(), "Failed to load replacement texture " + badPath), 2u) << "read again at every lookup";
	EXPECT_EQ(FindReplacementTexture(DirectName(0x62).ToKey(), false, pending, alpha), nullptr) << "no file";
}

TEST_F(TextureReplacementLookup, ArchiveMembersThatCannotBeRead)
{
	// A member in a compression method libzip does not know, and a member claiming more bytes than
	// any image has.
	const ReplacementName name = DirectName(0x70);
	MakeFolders(env.TexturesFolder());
	WriteFile(env.GameArchive(), ZipWithMethod(name.DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0)), 97));
	// The scan goes by member names alone, so a member that cannot be unpacked registers all the
	// same and fails only at the lookup.
	ScanDirectory();
	ASSERT_NE(FindReplacementFile(name), nullptr);
	ImGuiManager::TakePendingOSDMessages();
	LogCapture log;
	bool pending = false;
	std::pair<uint8_t, uint8_t> alpha{};
	EXPECT_EQ(FindReplacementTexture(name.ToKey(), false, pending, alpha), nullptr);
	EXPECT_TRUE(log.contains("Failed to load replacement texture " + name.DumpFileName() + " from zip file " + env.GameArchive() + ": "))
		<< log.text();
	const std::vector<OSDMessage> messages = MessagesWithKey("ZipCompressionNotSupported");
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].text, "Zip file " + env.GameArchive() +
									" contains replacement textures with an unsupported compression type.\nUnzip the file to "
									"use its replacement textures.");

	// A member claiming more bytes than any image is refused before anything is allocated.
	WriteFile(env.GameArchive(), ZipWithMethod(name.DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0)), 0, uint64_t{8} << 30));
	// The claimed size is 8 << 30, that is 8589934592 bytes, for a picture of one texel. The
	// archive was rewritten, so it is scanned again before the lookup.
	ScanDirectory();
	ASSERT_NE(FindReplacementFile(name), nullptr);
	EXPECT_EQ(FindReplacementTexture(name.ToKey(), false, pending, alpha), nullptr);
	EXPECT_TRUE(log.contains(": the member is larger than any replacement image")) << log.text();

	// Not an archive at all.
	WriteFile(env.GameArchive(), "garbage");
	LoadedReplacementImage image;
	// Read directly by path and member, without a scan: opening the archive fails before member 0
	// matters.
	EXPECT_FALSE(ReadReplacementImage({env.GameArchive(), 0}, true, image));
	EXPECT_TRUE(log.contains("Failed to open replacement texture zip file " + env.GameArchive() + ": ")) << log.text();
}

TEST_F(TextureReplacementLookup, CompressedImagesWithoutLevelsWarnOncePerProcess)
{
	// The warning is given once in a process, so another test that ran first in the same one could
	// have used it up.
	KVEX_TEST_IN_FRESH_PROCESS({});
	LoadedReplacementImage image;
	image.width = 4;
	image.height = 4;
	image.format = GSTextureFormat::BC1;
	// BC1 packs 4 x 4 texels into an 8-byte block, so the whole image is one block and one row of
	// blocks is 8 bytes.
	image.pitch = 8;
	image.pixels.assign(8, 0);
	ImGuiManager::TakePendingOSDMessages();
	LogCapture log;
	for (int i = 0; i < 2; i++)
	{
		// The second argument asks for mipmaps. They are not generated for a block-compressed
		// image without levels of its own, so the texture keeps a single level.
		GSTexture* t = CreateTextureFromImage(image, true);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->Levels(), 1);
		GSDevice::RecycleTexture(t);
	}
	GSDevice::RecycleTexture(CreateTextureFromImage(image, false));
	EXPECT_EQ(Occurrences(log.text(), "Disabling autogenerated mipmaps on one or more compressed replacement textures.\n"), 1u)
		<< log.text();
	EXPECT_EQ(MessagesWithKey("DisablingReplacementAutoGeneratedMipmap").size(), 1u);

	// An image with levels uploads each of them.
	image.mips.push_back({2, 2, 8, std::vector<uint8_t>(8, 0)});
	// Even a level of 1 x 1 takes a full 8-byte block. Base, 2 x 2 and 1 x 1 make the three levels
	// expected below.
	image.mips.push_back({1, 1, 8, std::vector<uint8_t>(8, 0)});
	device.ClearCalls();
	GSTexture* t = CreateTextureFromImage(image, true);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->Levels(), 3);
	GSDevice::RecycleTexture(t);
}

TEST_F(TextureReplacementWorker, PriorityJobsRunInTheirOwnOrderBeforeNormalOnes)
{
	LaunchWorker();
	std::vector<std::string> order;
	{
		// The worker is held while the five jobs go in. The end of the scope opens the gate, so
		// the order they run in depends on the queue alone and not on timing.
		WorkerGate gate;
		for (const char* job : {"n1", "p1", "n2", "p2", "p3"})
		{
			const bool priority = job[0] == 'p';
			QueueWorkerJob([&order, job] { order.push_back(job); }, priority);
		}
	}
	// The worker writes to order without a lock, so this thread reads it only once the queue has
	// run dry.
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "p3", "n1", "n2"}));

	// Teardown joins the worker; jobs queued without a worker are dropped with the queue.
	Teardown();
	EXPECT_FALSE(IsWorkerRunning());
	bool ran = false;
	QueueWorkerJob([&ran] { ran = true; }, false);
	CancelPendingJobs();
	EXPECT_EQ(QueuedJobCount(), 0u);
	// Starting a worker now would run the job if it were merely waiting, so ran staying false
	// proves that the cancel removed it.
	LaunchWorker();
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_FALSE(ran);
}

TEST_F(TextureReplacementWorker, AForegroundRequestTakesOverABackgroundLoad)
{
	// The background load reads a pipe, so it blocks until the test writes its picture; the
	// foreground load finds a regular file with another picture in the pipe's place.
	MakeFolders(env.ReplacementFolder());
	const ReplacementName name = DirectName(0x80);
	const std::string path = env.ReplacementFolder() + "/" + name.DumpFileName();
	ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
	RegisterReplacementFile(name, {path, -1});
	GSActiveOptions.LoadTextureReplacementsAsync = true;
	LaunchWorker();

	QueuePrecacheLoads();
	bool background = false;
	ASSERT_TRUE(IsLoadPending(name, &background));
	EXPECT_TRUE(background);
	// Opening for writing returns once the background load opened the pipe for reading.
	const int toBackground = open(path.c_str(), O_WRONLY);
	ASSERT_GE(toBackground, 0);

	bool pending = false;
	std::pair<uint8_t, uint8_t> alpha{};
	EXPECT_EQ(FindReplacementTexture(name.ToKey(), false, pending, alpha), nullptr);
	EXPECT_TRUE(pending);
	ASSERT_TRUE(IsLoadPending(name, &background));
	EXPECT_FALSE(background) << "the draw's request took the entry over";
	// The job blocked on the pipe has left the queue already; the one counted is the new priority
	// load.
	EXPECT_EQ(QueuedJobCount(), 1u) << "queued again with priority";

	// Unlinking takes away the name only. The background load keeps its open pipe, while the path
	// is free for a regular file; without this WriteFile would write into the pipe.
	ASSERT_EQ(unlink(path.c_str()), 0);
	WriteFile(path, MakeRgbaPng(2, 2, Solid(4, 0x80FFFFFFu)));
	const std::string stale = MakeRgbaPng(2, 2, Solid(4, 0x11111111u));
	ASSERT_EQ(write(toBackground, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
	// Closing the only writer ends the pipe for its reader; a load that reads up to the end of the
	// file would wait on without it.
	close(toBackground);
	TextureReplacementEnvironment::DrainWorker();

	// The background load finished first and dropped its picture; the foreground one is kept and
	// waits for the vsync.
	EXPECT_EQ(CompletedLoadCount(), 1u);
	ASSERT_TRUE(IsLoadPending(name, &background));
	EXPECT_FALSE(background);
	EXPECT_EQ(LoadedCount(), 1u);
	GSTexture* t = FindReplacementTexture(name.ToKey(), false, pending, alpha);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(TexelWordAt(t, 0, 0), 0x80FFFFFFu);
	GSDevice::RecycleTexture(t);
}

TEST_F(TextureReplacementWorker, DumpingKeepsTheWorkerWhenLoadingIsSwitchedOff)
{
	MakeFolders(env.ReplacementFolder());
	WriteFile(env.ReplacementFolder() + "/" + DirectName(0x90).DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0)));
	GSActiveOptions.DumpReplaceableTextures = true;
	Startup();
	ASSERT_TRUE(IsWorkerRunning());
	ASSERT_TRUE(HasReplacements());
	bool background = false;
	{
		// Held back, the precache load and the plain job are both still queued when loading is
		// switched off.
		WorkerGate gate;
		QueuePrecacheLoads();
		ASSERT_TRUE(IsLoadPending(DirectName(0x90), &background));
		bool ran = false;
		QueueWorkerJob([&ran] { ran = true; }, false);

		// OnOptionsChanged is given the options from before and finds the new ones in
		// GSActiveOptions, so the copy is taken first and the global is changed before the call.
		const OlvixConfig::GraphicsOptions previous = GSActiveOptions;
		GSActiveOptions.LoadTextureReplacements = false;
		OnOptionsChanged(previous);
		EXPECT_TRUE(IsWorkerRunning());
		EXPECT_EQ(QueuedJobCount(), 0u);
		EXPECT_FALSE(IsLoadPending(DirectName(0x90)));
		EXPECT_FALSE(HasReplacements());
		// Draining would never end while the worker sits in the gate, so it has to open before the
		// scope does it.
		gate.Open();
		TextureReplacementEnvironment::DrainWorker();
		EXPECT_FALSE(ran);
	}
	EXPECT_EQ(LoadedCount(), 0u);

	// Dumping off too: the worker stops.
	const OlvixConfig::GraphicsOptions previous = GSActiveOptions;
	// Loading is off already from the step above, so with this nothing is left that wants the
	// worker.
	GSActiveOptions.DumpReplaceableTextures = false;
	OnOptionsChanged(previous);
	EXPECT_FALSE(IsWorkerRunning());
}

// ------------------------------------------------------------------------------------------
// Asynchronous loads into the texture cache

namespace
{
	class TextureReplacementCache : public GSTextureCacheTest
	{
	protected:
		TextureReplacementEnvironment env{device};
	};
} // namespace

TEST_F(TextureReplacementCache, AnAsyncLoadReachesTheSourcesAtTheNextVsync)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 4, 4);
	// The key hashes the texels in GS memory, so they are filled before Compute; the file name
	// follows from the key, and the file has to exist before Startup scans the folder.
	FillBufferPattern(host.memory, {0x0, 1, GSPsm::C_32}, {0, 0, 16, 16}, 7);
	host.options.LoadTextureReplacements = true;
	const GSTextureCache::HashCacheKey key = GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, nullptr, {});
	const ReplacementName name = ReplacementName::FromKey(key, 0);
	MakeFolders(env.ReplacementFolder());
	// 32 x 32 against the GS texture's 16 x 16 lets the width tell the two apart.
	WriteFile(env.ReplacementFolder() + "/" + name.DumpFileName(), MakeRgbaPng(32, 32, Solid(32 * 32, 0x20C0B0A0u)));
	GSActiveOptions.LoadTextureReplacementsAsync = true;
	Startup();

	bool gpuPalette = false;
	GSTextureCache::HashCacheItem* item = cache->FindOrCreateHashCacheEntry(TEX0, {}, gpuPalette, nullptr, {});
	ASSERT_NE(item, nullptr) << "the GS texture stands in while the replacement loads";
	EXPECT_TRUE(IsLoadPending(name));
	GSTexture* gsTexture = item->texture;
	EXPECT_EQ(gsTexture->Width(), 16);
	Source* s = MakeSource(TEX0);
	ASSERT_NE(s, nullptr);
	s->SetTexture(item->texture, 1.0f, {16, 16}, item, false);
	item->user_count--;

	TextureReplacementEnvironment::DrainWorker();
	EXPECT_EQ(CompletedLoadCount(), 1u);
	EXPECT_EQ(item->texture, gsTexture) << "nothing changes before the vsync";
	// This is the step done at vsync: it takes the finished load, puts its texture into the entry
	// and the source using it, and clears the pending mark.
	UploadPendingTextures();
	EXPECT_FALSE(IsLoadPending(name));
	EXPECT_EQ(CompletedLoadCount(), 0u);
	ASSERT_NE(item->texture, gsTexture);
	EXPECT_EQ(item->texture->Width(), 32);
	EXPECT_EQ(s->host_texture, item->texture) << "the source samples the replacement";
	EXPECT_EQ(TexelWordAt(s->host_texture, 31, 31), 0x20C0B0A0u);
	EXPECT_EQ(item->texel_alpha_low, 0x20);
	EXPECT_TRUE(CountersExact());
}

TEST_F(TextureReplacementCache, ACompletedBackgroundLoadKeepsItsImageAndHandsNoTextureOver)
{
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0x0, 1, GSPsm::C_32, 4, 4);
	const GSTextureCache::HashCacheKey key = GSTextureCache::HashCacheKey::Compute(*cache, TEX0, {}, nullptr, {});
	const ReplacementName name = ReplacementName::FromKey(key, 0);
	MakeFolders(env.ReplacementFolder());
	WriteFile(env.ReplacementFolder() + "/" + name.DumpFileName(), MakeRgbaPng(4, 4, Solid(16, 0xFF000000u)));
	GSActiveOptions.LoadTextureReplacementsAsync = true;
	GSActiveOptions.PrecacheTextureReplacements = true;
	Startup();
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_EQ(CompletedLoadCount(), 1u);
	// No draw asked for the precached image, so the upload clears the pending mark but adds
	// nothing to the hash cache; the decoded image stays for later lookups.
	UploadPendingTextures();
	EXPECT_EQ(inspector->HashCacheSize(), 0u);
	EXPECT_FALSE(IsLoadPending(name));
	EXPECT_TRUE(IsImageLoaded(name));

	bool pending = true;
	std::pair<uint8_t, uint8_t> alpha{};
	GSTexture* t = FindReplacementTexture(key, false, pending, alpha);
	ASSERT_NE(t, nullptr) << "the next lookup finds the image";
	EXPECT_FALSE(pending);
	GSDevice::RecycleTexture(t);
}

// ------------------------------------------------------------------------------------------
// Dumps

namespace
{
	class TextureDump : public TextureReplacementTest
	{
	protected:
		GSLocalMemory memory;

		// The data folders exist before anything is dumped.
		void SetUp() override { MakeFolders(env.TexturesFolder()); }

		// The dumped PNG of the name, read back.
		RGBA8Image ReadDump(const ReplacementName& name)
		{
			RGBA8Image image;
			EXPECT_TRUE(image.ReadFile((env.DumpFolder() + "/" + name.DumpFileName()).c_str())) << name.DumpFileName();
			return image;
		}
	};

	GSTextureCache::HashCacheKey KeyOf(const GIFRegTEX0& TEX0, uint64_t hash, uint64_t clut, uint16_t w = 0, uint16_t h = 0)
	{
		GSTextureCache::HashCacheKey key{};
		key.texel_hash = hash;
		key.clut_hash = clut;
		// PSM starts at bit 20 of TEX0, TW at 26 and TH at 30, up to bit 33: 6 + 4 + 4 = 14 bits,
		// the mask 0x3FFF. For 64 x 64 texels that is PSM | (6 << 6) | (6 << 10).
		key.format_bits = (TEX0.U64 >> 20) & 0x3FFF;
		key.extent_x = w;
		key.extent_y = h;
		return key;
	}
} // namespace

TEST_F(TextureDump, ThePngHoldsTheGsTexelsOfTheRegion)
{
	GSActiveOptions.DumpReplaceableTextures = true;
	Startup();
	// No two pixels get the same word: the low 24 bits grow with x and never carry into the top
	// byte, and y times 0x3F leaves a different top byte for each of the 64 rows. Pixel (3, 5)
	// holds 0x3B03060E, where 5 * 0x3F = 0x13B wraps to 0x3B.
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++)
			GSPsmTable[GSPsm::C_32].writePixelXY(memory, x, y, static_cast<uint32_t>(x) * 0x010203u + static_cast<uint32_t>(y) * 0x3F000000u + 5u, 0, 1);
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 1, GSPsm::C_32, 6, 6);
	GSTextureCache::SourceRegion region;
	// The end is exclusive: columns 3 to 22 and rows 5 to 13, so 20 x 9 texels. The key carries
	// the same extent.
	region.SetX(3, 3 + 20);
	region.SetY(5, 5 + 9);
	const ReplacementName name = ReplacementName::FromKey(KeyOf(TEX0, 0x1234, 0, 20, 9), 0);
	DumpTexture(KeyOf(TEX0, 0x1234, 0, 20, 9), TEX0, {}, region, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	const RGBA8Image image = ReadDump(name);
	ASSERT_EQ(image.GetWidth(), 20u);
	ASSERT_EQ(image.GetHeight(), 9u);
	const GSPsmInfo& info = GSPsmInfoFor(GSPsm::C_32);
	// The image starts at the region's corner, so its (0, 0) is texel (3, 5) of the texture.
	for (uint32_t y = 0; y < 9; y++)
		for (uint32_t x = 0; x < 20; x++)
			ASSERT_EQ(image.GetPixel(x, y), info.readTexelXY(memory, static_cast<int>(x + 3), static_cast<int>(y + 5), TEX0, {}))
				<< x << "," << y;

	// A 4-bit palette texture comes out in its CLUT's colours.
	for (uint32_t i = 0; i < 16; i++)
		GSPsmTable[GSPsm::C_32].writePixelXY(memory, static_cast<int>(i % 8), static_cast<int>(i / 8), 0x01000000u * (i + 1) + i * 0x10101, 100, 1);
	// Blocks 64 and 100 lie beyond the first pattern: 64 x 64 pixels of 32 bits are 16384 bytes,
	// or blocks 0 to 63 of 256 bytes.
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 32; x++)
			GSPsmTable[GSPsm::P_4].writePixelXY(memory, x, y, static_cast<uint32_t>(x * 3 + y) & 15, 64, 1);
	GIFRegTEX0 palette = MakeBufferTEX0(64, 1, GSPsm::P_4, 5, 4);
	palette.CBP = 100;
	// A CLD of 1 makes the CLUT load; with 0 the write below would leave the palette buffer as it
	// is.
	palette.CLD = 1;
	GIFRegTEXCLUT TEXCLUT;
	TEXCLUT.U64 = 0;
	// The texels take their colours from the CLUT held by memory, so it is loaded and expanded
	// before the dump is asked for.
	memory.Clut().Write(palette, TEXCLUT);
	memory.Clut().ExpandPalette32(palette, {});
	const ReplacementName paletteName = ReplacementName::FromKey(KeyOf(palette, 0x99, 0x77), 0);
	DumpTexture(KeyOf(palette, 0x99, 0x77), palette, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	const RGBA8Image paletteImage = ReadDump(paletteName);
	ASSERT_EQ(paletteImage.GetWidth(), 32u);
	ASSERT_EQ(paletteImage.GetHeight(), 16u);
	for (uint32_t y = 0; y < 16; y++)
		for (uint32_t x = 0; x < 32; x++)
		{
			const uint32_t i = (x * 3 + y) & 15;
			ASSERT_EQ(paletteImage.GetPixel(x, y), 0x01000000u * (i + 1) + i * 0x10101) << x << "," << y;
		}
	EXPECT_EQ(DumpedTextureCount(), 2u);
}

TEST_F(TextureDump, ANameIsDumpedOnceAndNeverOverAFileOrAReplacement)
{
	GSActiveOptions.DumpReplaceableTextures = true;
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 1, GSPsm::C_32, 3, 3);
	const ReplacementName replaced = ReplacementName::FromKey(KeyOf(TEX0, 0x5, 0), 0);
	MakeFolders(env.ReplacementFolder());
	WriteFile(env.ReplacementFolder() + "/" + replaced.DumpFileName(), MakeRgbaPng(1, 1, Solid(1, 0)));
	Startup();
	EXPECT_TRUE(FileSystem::IsDirectory(env.ReplacementFolder()));

	// Never with a replacement; counted all the same.
	DumpTexture(KeyOf(TEX0, 0x5, 0), TEX0, {}, {}, memory, 0);
	// Once per name, mip levels under their own names.
	DumpTexture(KeyOf(TEX0, 0x6, 0), TEX0, {}, {}, memory, 0);
	DumpTexture(KeyOf(TEX0, 0x6, 0), TEX0, {}, {}, memory, 0);
	// Level 2 goes with the base texture's key but a TEX0 of its own, 4 x 4 texels, so the file
	// name differs by the level and the picture by its size.
	DumpTexture(KeyOf(TEX0, 0x6, 0), MakeBufferTEX0(0, 1, GSPsm::C_32, 2, 2), {}, {}, memory, 2);
	TextureReplacementEnvironment::DrainWorker();
	// Hash 0x6 at level 0 and at level 2 make the two; the repeated call adds nothing.
	EXPECT_EQ(DumpedTextureCount(), 2u) << "the replaced name does not count; the mip level does";
	EXPECT_FALSE(FileSystem::IsFile(env.DumpFolder() + "/" + replaced.DumpFileName()));
	const ReplacementName dumped = ReplacementName::FromKey(KeyOf(TEX0, 0x6, 0), 0);
	const ReplacementName mip = ReplacementName::FromKey(KeyOf(TEX0, 0x6, 0), 2);
	EXPECT_TRUE(FileSystem::IsFile(env.DumpFolder() + "/" + dumped.DumpFileName()));
	const RGBA8Image mipImage = ReadDump(mip);
	EXPECT_EQ(mipImage.GetWidth(), 4u);

	// After a game change the name is dumped again, but an existing file is kept.
	WriteFile(env.DumpFolder() + "/" + dumped.DumpFileName(), "kept");
	// Without this the name would still be remembered and the call below would stop there, before
	// it reached the check for an existing file.
	ForgetDumpedTextures();
	DumpTexture(KeyOf(TEX0, 0x6, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_EQ(ReadFile(env.DumpFolder() + "/" + dumped.DumpFileName()), "kept");
	// The count started again from zero, and the name counts although its file was left alone.
	EXPECT_EQ(DumpedTextureCount(), 1u);
}

TEST_F(TextureDump, WithoutASerialNothingIsWrittenButTheNameCounts)
{
	VMManager::SetGameInfoForTest({});
	GSActiveOptions.DumpReplaceableTextures = true;
	Startup();
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 1, GSPsm::C_32, 3, 3);
	DumpTexture(KeyOf(TEX0, 0x7, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_EQ(DumpedTextureCount(), 1u);
	EXPECT_TRUE(FileSystem::IsEmptyDirectory(env.TexturesFolder()));

	// A serial with separators stays one folder.
	VMManager::SetGameInfoForTest({"../x/y", "", "", 0});
	OnGameChanged();
	EXPECT_EQ(DumpedTextureCount(), 0u) << "a new game forgets the dumped names";
	DumpTexture(KeyOf(TEX0, 0x7, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	std::vector<FoundFileInfo> found;
	// The folder's name begins with a dot, so the search has to include hidden entries to find it.
	FileSystem::FindMatchingFiles(env.TexturesFolder(), "*", FileSystem::FindFolders | FileSystem::FindHiddenFiles, &found);
	ASSERT_EQ(found.size(), 1u);
	// Each slash of "../x/y" becomes an underscore, which leaves no parent folder to climb to:
	// .._x_y is a plain name.
	EXPECT_EQ(Path::FileNameOf(found[0].FileName), ".._x_y");
	EXPECT_TRUE(FileSystem::IsDirectory(env.TexturesFolder() + "/.._x_y/dumps"));
	EXPECT_TRUE(FileSystem::IsDirectory(env.TexturesFolder() + "/.._x_y/replacements"));
}

TEST_F(TextureDump, QueuedDumpsDroppedWithTheQueueFreeTheirTexels)
{
	// No worker: the dump waits in the queue until the teardown drops it (the sanitizer build
	// reports a buffer that is not freed). Replacement loading would want the worker, and an idle
	// worker takes the job as soon as it is queued, so loading is off here.
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 4, GSPsm::C_32, 8, 8);
	GSActiveOptions.LoadTextureReplacements = false;
	Startup();
	ASSERT_FALSE(IsWorkerRunning());
	DumpTexture(KeyOf(TEX0, 0x8, 0), TEX0, {}, {}, memory, 0);
	// The texels were read during the call; the queued job holds them until it writes them or is
	// dropped.
	EXPECT_EQ(QueuedJobCount(), 1u);
	Teardown();
	EXPECT_EQ(QueuedJobCount(), 0u);
	EXPECT_FALSE(FileSystem::IsFile(env.DumpFolder() + "/" + ReplacementName::FromKey(KeyOf(TEX0, 0x8, 0), 0).DumpFileName()));

	// A write that fails is reported and leaves nothing behind: here a folder stands where the
	// file would go.
	LaunchWorker();
	GSActiveOptions.DumpReplaceableTextures = true;
	// The new serial has its own folder, so the path is put together here by hand.
	VMManager::SetGameInfoForTest({"SLUS-00001", "", "", 0});
	OnGameChanged();
	const std::string blocked = env.TexturesFolder() + "/SLUS-00001/dumps/" + ReplacementName::FromKey(KeyOf(TEX0, 0x9, 0), 0).DumpFileName();
	MakeFolders(blocked);
	LogCapture log;
	DumpTexture(KeyOf(TEX0, 0x9, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_TRUE(log.contains("Failed to dump texture to '" + blocked + "'.")) << log.text();
	EXPECT_EQ(DumpedTextureCount(), 1u) << "counted although it failed";
	EXPECT_FALSE(SavePNG(env.Data().file("missing/x.png"), 1, 1, reinterpret_cast<const uint8_t*>("abcd"), 4, 1));
	EXPECT_FALSE(FileSystem::IsFile(env.Data().file("missing/x.png")));
}

// The "Textures" folder need not exist before the first dump: it is made with its parents. With
// no "Textures" folder set the dumps go under the data root's "textures".
TEST_F(TextureDump, TheTexturesFolderIsMadeOnDemandUnderTheDataFolder)
{
	GSActiveOptions.DumpReplaceableTextures = true;
	Startup();
	const GIFRegTEX0 TEX0 = MakeBufferTEX0(0, 1, GSPsm::C_32, 3, 3);
	const ReplacementName name = ReplacementName::FromKey(KeyOf(TEX0, 0x11, 0), 0);

	// Both paths are globals shared with the other tests. The body uses EXPECT only, so the lines
	// that restore them at the end are reached even after a failed check.
	const std::string savedTextures = DataFolders::Textures;
	DataFolders::Textures = env.Data().file("not/made/yet/textures");
	DumpTexture(KeyOf(TEX0, 0x11, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_TRUE(FileSystem::IsFile(env.DumpFolder() + "/" + name.DumpFileName()));
	EXPECT_TRUE(FileSystem::IsDirectory(env.ReplacementFolder()));

	const std::string savedRoot = DataFolders::DataRoot;
	DataFolders::Textures.clear();
	DataFolders::DataRoot = env.Data().file("root");
	// The key is the same as before, so the name has to be forgotten or the second dump would be
	// skipped.
	ForgetDumpedTextures();
	DumpTexture(KeyOf(TEX0, 0x11, 0), TEX0, {}, {}, memory, 0);
	TextureReplacementEnvironment::DrainWorker();
	EXPECT_TRUE(FileSystem::IsFile(env.Data().file("root/textures/") + TextureReplacementEnvironment::Serial + "/dumps/" +
									name.DumpFileName()));
	DataFolders::DataRoot = savedRoot;
	DataFolders::Textures = savedTextures;
}
