// The CDVD access layer: the lock, source selection, the empty drive, reads with their block-dump
// copies, disc type detection over scripted sources and builder images, block dumps and the
// removable-drive notice.

#include "CdvdTestFixture.h"
#include "FreshProcess.h"
#include "LogCapture.h"

#include "core/CDVD/images/IsoFile.h"
#include "core/CDVD/images/OutputIsoFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	using CdvdAccess = CdvdFixture;

	// The one file in a folder, or empty.
	std::string OnlyFileIn(const std::string& folder)
	{
		std::vector<std::string> files;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			if (entry.is_regular_file() && entry.path().extension() == ".dump")
				files.push_back(entry.path().string());
		}
		// This is EXPECT and not ASSERT because a fatal gtest assertion can only be used in a
		// function that returns void. The test therefore goes on after a failure: an empty folder
		// gives an empty string, and with several dumps the first one in directory order, which is
		// unspecified.
		EXPECT_EQ(files.size(), 1u);
		return files.empty() ? std::string() : files[0];
	}
} // namespace

TEST_F(CdvdAccess, SecondLockFailsAndChangesNothing)
{
	ASSERT_TRUE(CdvdTryLockAccess(nullptr));
	Error error;
	// The second attempt comes from the thread that already holds the lock, so this also shows
	// that the lock is not recursive.
	EXPECT_FALSE(CdvdTryLockAccess(&error));
	EXPECT_EQ(error.GetDescription(), "The CDVD system is currently in use.");
	EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::NoDisc);
	CdvdUnlockAccess();
	// One unlock is enough to free the lock: the failed attempt above must not have counted as a
	// second hold.
	EXPECT_TRUE(CdvdTryLockAccess(nullptr));
	CdvdUnlockAccess();
}

TEST(CdvdAccessFirstSelection, ClosesNothing)
{
	// The current source is null only until the first selection in a process. Any earlier test
	// that selects a source would spoil that state, so the body runs in a process of its own.
	KVEX_TEST_IN_FRESH_PROCESS({});
	ResetScriptedDisc();
	CdvdSetSourceTableForTest(CdvdSourceType::Disc, &ScriptedSource);
	EXPECT_EQ(CdvdCurrentSource(), nullptr);
	EXPECT_EQ(CdvdSelectSource(CdvdSourceType::Disc), &ScriptedSource);
	EXPECT_EQ(ScriptedDiscState().closes, 0);
	// A selection closes the source chosen before it. The first one had no predecessor and left
	// the count at 0, while this one replaces the scripted source and brings it to 1.
	CdvdSelectSource(CdvdSourceType::NoDisc);
	EXPECT_EQ(ScriptedDiscState().closes, 1);
	CdvdSetSourceTableForTest(CdvdSourceType::Disc, nullptr);
}

TEST(CdvdAccessFirstSelection, ReadsFailWhileNoSourceIsSelected)
{
	// A save state with a read in flight can be loaded before a source is selected.
	KVEX_TEST_IN_FRESH_PROCESS({});
	// Precondition for the three reads below: with no source there is no function table to call
	// through, so each entry point has to answer with an error by itself.
	ASSERT_EQ(CdvdCurrentSource(), nullptr);
	std::vector<std::uint8_t> sector(2352);
	EXPECT_NE(CdvdStartRead(16, CDVD_MODE_2048), 0);
	EXPECT_NE(CdvdFetchSector(sector.data()), 0);
	EXPECT_NE(CdvdReadSectorSync(sector.data(), 16, CDVD_MODE_2048), 0);
}

TEST_F(CdvdAccess, SelectingAndClosingCloseTheDumpAndForgetTheType)
{
	ScriptedDiscState().LoadDisc(DiscImageBuilder().AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n").Build());
	// The option is set before mounting because the dump is created when the source is opened.
	CurrentConfig.CdvdDumpBlocks = true;
	MountScripted("select.iso");
	// Detection reads sectors through the source, and the scripted source lists those reads in
	// syncReads. The rest of the test uses the length of that list to tell a fresh detection from
	// a cached answer: it grows only when the type had been forgotten.
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
	EXPECT_TRUE(CdvdBlockDumpOutput().IsOpen());
	EXPECT_EQ(ScriptedDiscState().opened, (std::vector<std::string>{"select.iso"}));

	// Cached: no more reads.
	const std::size_t reads = ScriptedDiscState().syncReads.size();
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
	EXPECT_EQ(ScriptedDiscState().syncReads.size(), reads);

	// Selecting again closes the source and the dump and forgets the type.
	CdvdSelectSource(CdvdSourceType::Disc);
	EXPECT_EQ(ScriptedDiscState().closes, 1);
	EXPECT_FALSE(CdvdBlockDumpOutput().IsOpen());
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
	EXPECT_GT(ScriptedDiscState().syncReads.size(), reads);

	// Selecting did not reopen anything. The dump option is still on, so opening the source starts
	// a new dump, which gives the explicit close below something to end.
	ASSERT_TRUE(CdvdOpenCurrentSource(nullptr));
	EXPECT_TRUE(CdvdBlockDumpOutput().IsOpen());
	const std::size_t before = ScriptedDiscState().syncReads.size();
	CdvdCloseSource();
	// The count is a running total: one close came from selecting the source again, the second
	// from this explicit call.
	EXPECT_EQ(ScriptedDiscState().closes, 2);
	EXPECT_FALSE(CdvdBlockDumpOutput().IsOpen());
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
	EXPECT_GT(ScriptedDiscState().syncReads.size(), before);

	// A media change forgets it too.
	ASSERT_NE(ScriptedDiscState().mediaChangeCallback, nullptr);
	const std::size_t atChange = ScriptedDiscState().syncReads.size();
	// Calls the function that the access layer handed to the source, as a drive would on a disc
	// swap. The source stays selected and nothing is reopened, so only the remembered type is
	// affected.
	ScriptedDiscState().mediaChangeCallback();
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
	EXPECT_GT(ScriptedDiscState().syncReads.size(), atChange);
}

TEST_F(CdvdAccess, EmptyDriveAnswers)
{
	const CdvdSourceOps& empty = *CdvdSelectSource(CdvdSourceType::NoDisc);
	EXPECT_EQ(&empty, &NoDiscSource);
	std::uint8_t buffer[2448];
	CdvdSubchannelQ q;
	CdvdTrackRange range;
	CdvdTrackStart start;
	std::int32_t kind = 7;
	std::uint32_t layer = 7;
	empty.Close();
	EXPECT_TRUE(empty.Open("anything", nullptr));
	EXPECT_TRUE(empty.Precache(nullptr, nullptr));
	// These calls go straight to the source's own table, not through the access layer. Anything
	// that would have to deliver data answers -1, while opening, precaching and the tray and media
	// queries succeed or answer 0, so an empty drive can be opened like any other.
	EXPECT_EQ(empty.BeginRead(0, 0), -1);
	EXPECT_EQ(empty.FinishRead(buffer), -1);
	EXPECT_EQ(empty.ReadSubchannelQ(0, &q), -1);
	EXPECT_EQ(empty.GetTrackRange(&range), -1);
	EXPECT_EQ(empty.GetTrackStart(0, &start), -1);
	EXPECT_EQ(empty.ReadToc(buffer), -1);
	EXPECT_EQ(empty.GetMediaType(), 0);
	EXPECT_EQ(empty.GetTrayState(), 0);
	EXPECT_EQ(empty.OpenTray(), 0);
	EXPECT_EQ(empty.CloseTray(), 0);
	empty.SetMediaChangeCallback(nullptr);
	EXPECT_EQ(empty.ReadSectorNow(buffer, 0, 0), -1);
	EXPECT_EQ(empty.GetLayerInfo(&kind, &layer), -1);

	// Detection answers at once, and no dump is made.
	CurrentConfig.CdvdDumpBlocks = true;
	// Opening the empty drive succeeds even with dumping switched on, so the missing dump below is
	// a decision about this source and not the result of a failed open.
	ASSERT_TRUE(CdvdOpenCurrentSource(nullptr));
	EXPECT_EQ(CdvdDetectDiscType(), 0);
	EXPECT_FALSE(CdvdBlockDumpOutput().IsOpen());
}

TEST_F(CdvdAccess, ReadsPassTheSourcesResultsThrough)
{
	ScriptedDisc& disc = ScriptedDiscState();
	disc.SetSectorCount(100);
	disc.sectors[20] = std::vector<std::uint8_t>(2048, 0x42);
	disc.failingSectors = {21};
	MountScripted();

	std::vector<std::uint8_t> out(2352, 0);
	EXPECT_EQ(CdvdReadSectorSync(out.data(), 20, CDVD_MODE_2048), 0);
	EXPECT_EQ(out[0], 0x42);
	EXPECT_EQ(CdvdReadSectorSync(out.data(), 21, CDVD_MODE_2048), -1);
	// A 2340-byte read leaves out the 12 sync bytes of the raw sector. The buffer then starts with
	// the three address bytes, the mode byte is at index 3 (2 here), and after the 8 sub-header
	// bytes the user data begins at 4 + 8 = 12, which is byte 24 of the raw sector.
	EXPECT_EQ(CdvdStartRead(20, CDVD_MODE_2340), 0);
	EXPECT_EQ(CdvdFetchSector(out.data()), 0);
	EXPECT_EQ(out[3], 2);
	EXPECT_EQ(out[12], 0x42);
	// Starting a read of a bad sector still succeeds; the failure only shows when the sector is
	// fetched. The synchronous read above reports the same failure in its single result.
	EXPECT_EQ(CdvdStartRead(21, CDVD_MODE_2048), 0);
	EXPECT_EQ(CdvdFetchSector(out.data()), -1);
}

// The byte count of a started read is kept for modes 0 to 3 only: a raw dump re-reads the sector
// raw when the last kept count is not a raw sector's.
TEST_F(CdvdAccess, StartReadKeepsTheByteCountOfModesZeroToThree)
{
	ScriptedDisc& disc = ScriptedDiscState();
	disc.SetSectorCount(100);
	// The medium is reported as a CD, which gives the dump raw records of 2448 bytes. The re-read
	// tested here belongs to such raw dumps.
	disc.mediaType = CDVD_TYPE_PS2CD;
	CurrentConfig.CdvdDumpBlocks = true;
	MountScripted("counts.iso");
	ASSERT_EQ(CdvdBlockDumpOutput().BlockSize(), 2448u);

	std::vector<std::uint8_t> out(2352);
	struct Step
	{
		std::uint32_t sector;
		int mode;
		bool rereadRaw;
	};
	// The order of the steps matters, since each may depend on the count left by the one before.
	// Sector 31 in mode 2368 keeps the 2048 of sector 30 and is read again. Sector 33 uses the
	// same mode, but follows a 2352 read, so the kept count is a raw sector's and no second read
	// happens. Mode 2340 then replaces that count and brings the re-read back.
	const Step steps[] = {
		{30, CDVD_MODE_2048, true},
		{31, CDVD_MODE_2368, true},
		{32, CDVD_MODE_2352, false},
		{33, CDVD_MODE_2368, false},
		{34, CDVD_MODE_2340, true},
	};
	for (const Step& step : steps)
	{
		disc.syncReads.clear();
		ASSERT_EQ(CdvdStartRead(step.sector, step.mode), 0);
		ASSERT_EQ(CdvdFetchSector(out.data()), 0);
		// The raw re-read is a synchronous read of the same sector in mode 0. The list was cleared
		// at the start of the step, so exactly one such entry means that this fetch caused it.
		const bool reread = std::count(disc.syncReads.begin(), disc.syncReads.end(), std::pair{step.sector, 0}) == 1;
		EXPECT_EQ(reread, step.rereadRaw) << "sector " << step.sector;
	}
}

namespace
{
	struct DetectionCase
	{
		const char* name;
		std::function<void(ScriptedDisc&)> setup;
		int type;
		// Lines that must each appear complete in the log, leading blanks and asterisks included.
		// Other lines may appear as well, and an empty list checks nothing.
		std::vector<std::string> logged;
	};

	DiscImage DiscWith(const std::vector<std::pair<std::string, std::string>>& files)
	{
		DiscImageBuilder builder;
		for (const auto& [name, text] : files)
			builder.AddFile(name, text);
		return builder.Build();
	}

	// Sector 16's bytes 166 and 171 differ on a DVD.
	DiscImage DvdDisc(const std::vector<std::pair<std::string, std::string>>& files)
	{
		DiscImage disc = DiscWith(files);
		// The builder's plain discs are detected as CDs, as the cases below show. Flipping one bit
		// in the finished volume descriptor makes the two bytes differ and leaves the files and
		// the sector count alone.
		disc.Sector(disc.PvdSector())[171] ^= 0x01;
		return disc;
	}

	void TwoTracks(ScriptedDisc& disc, std::uint8_t secondType)
	{
		// Entry 0 of the track table holds the end of the disc, so it must be read before it is
		// overwritten below, and the disc must already be loaded. With a 20-sector disc, track 1
		// covers sectors 0 to 19, track 2 starts at 20 and the new end is 1020, which gives the
		// logged lengths of 20 and 1000.
		const std::uint32_t count = disc.tracks[0].sector;
		disc.range = {1, 2};
		disc.tracks[1] = {0, CDVD_TRACK_MODE1};
		disc.tracks[2] = {count, secondType};
		disc.tracks[0] = {count + 1000, 0};
	}
} // namespace

TEST_F(CdvdAccess, DetectionOverScriptedSources)
{
	const std::pair<std::string, std::string> boot2{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\n"};
	const std::pair<std::string, std::string> boot{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\n"};
	const DetectionCase cases[] = {
		{"cd ps2", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({boot2})); }, CDVD_TYPE_PS2CD,
			{" * CDVD Disk Open: CD, 1 tracks (1 to 1):"}},
		{"dvd by bytes 166 and 171", [&](ScriptedDisc& d) { d.LoadDisc(DvdDisc({boot2})); }, CDVD_TYPE_PS2DVD,
			{" * CDVD Disk Open: DVD, Single layer or unknown:"}},
		{"dvd by size, two layers",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({boot2}));
				// This replaces the count set by loading the disc, so it has to come second. The
				// descriptor bytes still say CD; the size alone makes this a DVD, and 452850 is
				// the first count that does. The next case has one sector less and stays a CD.
				d.SetSectorCount(452850);
				d.layerKind = 1;
				d.layer1Start = 300000;
			},
			CDVD_TYPE_PS2DVD, {" * CDVD Disk Open: DVD, Double layer:", " * * Track 1: Data (Mode 1) (452850 sectors)"}},
		{"452849 sectors is still a CD",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({boot2}));
				d.SetSectorCount(452849);
			},
			CDVD_TYPE_PS2CD, {" * CDVD Disk Open: CD, 1 tracks (1 to 1):"}},
		{"failing layer info is single",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DvdDisc({boot2}));
				d.layerResult = -1;
				// The same value means a double layer in the case above. Here the query itself
				// fails, so what it left in the layer kind must be ignored.
				d.layerKind = 1;
			},
			CDVD_TYPE_PS2DVD, {" * CDVD Disk Open: DVD, Single layer or unknown:"}},
		{"boot of four bytes", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"SYSTEM.CNF", "BOOT"}})); }, CDVD_TYPE_PSCD, {}},
		{"three bytes", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"SYSTEM.CNF", "BOO"}})); }, CDVD_TYPE_ILLEGAL, {}},
		{"no boot key", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"SYSTEM.CNF", "VER = 1.00\n"}})); },
			CDVD_TYPE_ILLEGAL, {}},
		{"ps1", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({boot})); }, CDVD_TYPE_PSCD, {}},
		{"dvd-rom file", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"P2L_0100.02", "x"}})); }, CDVD_TYPE_PS2DVD, {}},
		{"psx.exe", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"PSX.EXE", "x"}})); }, CDVD_TYPE_PSCD, {}},
		{"video dvd", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"VIDEO_TS/VIDEO_TS.IFO", "x"}})); }, CDVD_TYPE_DVDV,
			{}},
		{"nothing known", [&](ScriptedDisc& d) { d.LoadDisc(DiscWith({{"README.TXT", "x"}})); }, CDVD_TYPE_ILLEGAL, {}},
		{"not iso 9660", [&](ScriptedDisc& d) { d.SetSectorCount(400); }, CDVD_TYPE_ILLEGAL, {}},
		{"ps1 with audio",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({boot}));
				TwoTracks(d, CDVD_TRACK_AUDIO);
			},
			CDVD_TYPE_PSCDDA,
			{" * CDVD Disk Open: CD, 2 tracks (1 to 2):", " * * Track 1: Data (Mode 1) (20 sectors)",
				" * * Track 2: Audio (1000 sectors)"}},
		{"ps2 cd with audio",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({boot2}));
				TwoTracks(d, CDVD_TRACK_AUDIO);
			},
			CDVD_TYPE_PS2CDDA, {}},
		{"dvd-rom file with audio",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({{"P2L_0100.02", "x"}}));
				// The same disc without audio is a PS2 DVD. Once an audio track is present, only
				// the PS1 and PS2 boot types found on a CD have an audio variant here, and this
				// one falls back to plain CD audio.
				TwoTracks(d, CDVD_TRACK_AUDIO);
			},
			CDVD_TYPE_CDDA, {}},
		{"ps2 dvd with an audio track",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DvdDisc({boot2}));
				d.SetSectorCount(500000);
				// Even a BOOT2 line does not keep the PS2 type on a DVD with an audio track,
				// whereas the CD with the same boot file becomes the PS2 type with audio.
				d.tracks[1].type = CDVD_TRACK_AUDIO;
			},
			CDVD_TYPE_CDDA, {" * CDVD Disk Open: DVD, Single layer or unknown:"}},
		{"mode 2 data track",
			[&](ScriptedDisc& d) {
				d.LoadDisc(DiscWith({boot2}));
				// This track type is logged as Mode 2 data. It is not audio, so the disc stays a
				// plain PS2 CD although it has two tracks.
				TwoTracks(d, 0x61);
			},
			CDVD_TYPE_PS2CD, {" * * Track 2: Data (Mode 2) (1000 sectors)"}},
		{"audio only",
			[&](ScriptedDisc& d) {
				d.SetSectorCount(3000);
				d.tracks[1].type = CDVD_TRACK_AUDIO;
			},
			CDVD_TYPE_CDDA, {" * * Track 1: Audio (3000 sectors)"}},
		{"unreadable file system with audio",
			[&](ScriptedDisc& d) {
				d.SetSectorCount(400);
				// With one data track, an unreadable file system gives the illegal type. The added
				// audio track is what turns the answer into CD audio.
				TwoTracks(d, CDVD_TRACK_AUDIO);
			},
			CDVD_TYPE_CDDA, {}},
		{"tray open", [&](ScriptedDisc& d) { d.trayState = 1; }, CDVD_TYPE_NODISC, {}},
		{"no media", [&](ScriptedDisc& d) { d.mediaType = 0; }, CDVD_TYPE_NODISC, {}},
	};
	for (const DetectionCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The scripted disc is global state, and cases change fields such as the tray state or the
		// layer result that later ones do not set again. The reset must come before the case's own
		// setup.
		ResetScriptedDisc();
		c.setup(ScriptedDiscState());
		LogCapture log;
		MountScripted();
		EXPECT_EQ(CdvdDetectDiscType(), c.type);
		for (const std::string& line : c.logged)
		{
			const auto lines = log.lines();
			EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << log.text();
		}
		// Closing also forgets the detected type; otherwise the next case could be answered from
		// the cache.
		CdvdCloseSource();
	}
}

TEST_F(CdvdAccess, UnreadableSectorSixteenIsDetectedAgain)
{
	ScriptedDisc& disc = ScriptedDiscState();
	disc.LoadDisc(DiscImageBuilder().AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n").Build());
	disc.failingSectors = {16};
	MountScripted();
	EXPECT_EQ(CdvdDetectDiscType(), -1);
	// Nothing is reopened or selected between the two detections, so a cached -1 would come back
	// here. A failed read of sector 16 must therefore leave the type undetermined.
	disc.failingSectors.clear();
	EXPECT_EQ(CdvdDetectDiscType(), CDVD_TYPE_PS2CD);
}

TEST_F(CdvdAccess, DetectionOverImages)
{
	struct Case
	{
		const char* name;
		DiscImage disc;
		DiscLayout layout;
		int type;
	};
	const Case cases[] = {
		{"ps2 cd", DiscImageBuilder().AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n").Build(), kLayout2352,
			CDVD_TYPE_PS2CD},
		{"ps2 dvd", DvdDisc({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n"}}), kLayout2048, CDVD_TYPE_PS2DVD},
		{"ps1", DiscImageBuilder().AddFile("SYSTEM.CNF", "BOOT = cdrom:\\A.EXE;1\n").Build(), kLayout2448LeadIn,
			CDVD_TYPE_PSCD},
		{"video", DiscImageBuilder().AddFile("VIDEO_TS/VIDEO_TS.IFO", "ifo").RootSectors(2).Build(), kLayout2048,
			CDVD_TYPE_DVDV},
		// The image source reports a data track even for an audio image, whose file system then
		// cannot be read.
		{"audio", DiscImageBuilder().SectorCount(40).Build(), kLayoutMode1Raw, CDVD_TYPE_ILLEGAL},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MountImage(c.disc, c.layout, std::string(c.name) + ".iso");
		EXPECT_EQ(CdvdDetectDiscType(), c.type);
		CdvdCloseSource();
	}
}

// The dump holds every sector the run read, mounts as an image, and keeps raw records raw.
TEST_F(CdvdAccess, BlockDumpOfARun)
{
	struct Case
	{
		const char* name;
		bool dvd;
		std::uint32_t blockSize;
	};
	for (const Case& c : {Case{"cd", false, 2448}, Case{"dvd", true, 2048}})
	{
		SCOPED_TRACE(c.name);
		// Each case gets a folder of its own so that exactly one dump can be found in it
		// afterwards. The folder has to exist before mounting, because a dump cannot be created in
		// a missing one.
		const std::string folder = m_dir.file(c.name);
		std::filesystem::create_directory(folder);
		CdvdBlockDumpFolder = folder;
		CurrentConfig.CdvdDumpBlocks = true;
		const DiscImage disc = c.dvd ? DvdDisc({{"SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n"}, {"A.ELF", std::string(9000, 'e')}})
									 : DiscImageBuilder()
										   .AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n")
										   .AddFile("A.ELF", std::string(9000, 'e'))
										   .Build();
		LogCapture log;
		MountImage(disc, c.dvd ? kLayout2048 : kLayout2352, std::string("Game ") + c.name + ".iso");
		ASSERT_TRUE(CdvdBlockDumpOutput().IsOpen());
		EXPECT_EQ(CdvdBlockDumpOutput().BlockSize(), c.blockSize);

		// A file's sectors, synchronous and started; a CD in every mode (a DVD is read for its user
		// data). The caller's buffer holds other bytes past what a mode delivers.
		const std::uint32_t extent = disc.Find("A.ELF").extent;
		const int whole = c.dvd ? CDVD_MODE_2048 : CDVD_MODE_2352;
		const int part = c.dvd ? CDVD_MODE_2048 : CDVD_MODE_2328;
		std::vector<std::uint8_t> out(2448, 0xAA);
		ASSERT_EQ(CdvdReadSectorSync(out.data(), 16, CDVD_MODE_2048), 0);
		ASSERT_EQ(CdvdReadSectorSync(out.data(), extent, CDVD_MODE_2048), 0);
		// A whole-sector read fills only the first 2352 bytes, while a CD record has 2448.
		// Refilling the buffer first puts known non-zero bytes in the last 96, so that copying
		// them into the dump by mistake would show in the zero check at the end.
		std::fill(out.begin(), out.end(), 0xAA);
		ASSERT_EQ(CdvdReadSectorSync(out.data(), extent + 1, whole), 0);
		std::fill(out.begin(), out.end(), 0xAA);
		ASSERT_EQ(CdvdStartRead(extent + 2, whole), 0);
		ASSERT_EQ(CdvdFetchSector(out.data()), 0);
		// On the CD this read and the next deliver less than a raw sector, so the dump cannot be
		// filled from the caller's buffer and has to fetch the raw sector itself. The started read
		// before them delivers all 2352 bytes.
		ASSERT_EQ(CdvdStartRead(extent + 3, part), 0);
		ASSERT_EQ(CdvdFetchSector(out.data()), 0);
		ASSERT_EQ(CdvdStartRead(extent + 4, CDVD_MODE_2048), 0);
		ASSERT_EQ(CdvdFetchSector(out.data()), 0);
		// The dump must be closed before it is opened as an image below, so that all its records
		// are in the file.
		CdvdCloseSource();

		const std::string dump = OnlyFileIn(folder);
		const std::regex name(std::string("Game ") + c.name + R"( \(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\)\.dump)");
		EXPECT_TRUE(std::regex_match(std::filesystem::path(dump).filename().string(), name)) << dump;
		EXPECT_TRUE(log.contains("OSD [BlockDumpCreate]: Saving CDVD block dump to '" + dump + "'.")) << log.text();

		IsoFile image;
		Error error;
		ASSERT_TRUE(image.Open(dump, &error)) << error.GetDescription();
		EXPECT_EQ(image.GetBlockSize(), c.blockSize);
		// The block count comes from the dump's header and is that of the whole disc, although
		// only a few sectors were recorded.
		EXPECT_EQ(image.GetBlockCount(), disc.SectorCount());
		std::vector<std::uint8_t> raw(IsoFile::MaxBlockBytes);
		for (std::uint32_t lsn : {16u, extent, extent + 1, extent + 2, extent + 3, extent + 4})
		{
			ASSERT_EQ(image.ReadBlock(raw, lsn), static_cast<int>(c.blockSize)) << lsn;
			const auto user = disc.SectorData(lsn);
			// The user data is at byte 24 for both kinds: in the raw CD sector it follows 12 sync,
			// 4 header and 8 sub-header bytes, and the image places a DVD's 2048-byte block at the
			// same offset.
			EXPECT_TRUE(std::equal(user.begin(), user.end(), raw.begin() + 24)) << lsn;
			if (!c.dvd)
			{
				// The raw sector as the image holds it, then sub-channel zeros (never the caller's
				// bytes past the raw sector).
				const auto stored = disc.StoredBlock(lsn, kLayout2352);
				EXPECT_TRUE(std::equal(stored.begin(), stored.end(), raw.begin())) << lsn;
				EXPECT_TRUE(std::all_of(raw.begin() + 2352, raw.begin() + 2448, [](std::uint8_t b) { return b == 0; })) << lsn;
			}
		}
		// This sector was never read during the run, so the dump has no record of it and the read
		// comes back short.
		EXPECT_LT(image.ReadBlock(raw, extent + 5), static_cast<int>(c.blockSize));
	}
}

TEST_F(CdvdAccess, BlockDumpIntoTheCurrentDirectoryAsUntitled)
{
	// The working directory belongs to the whole process, so it is remembered here and put back at
	// the end for the tests that follow.
	const std::string before = std::filesystem::current_path().string();
	ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
	CdvdBlockDumpFolder.clear();
	CurrentConfig.CdvdDumpBlocks = true;
	ScriptedDiscState().SetSectorCount(100);
	MountScripted("");
	EXPECT_TRUE(CdvdBlockDumpOutput().IsOpen());
	// An empty folder setting is not just treated as the current directory: creating the dump also
	// stores that directory in the setting.
	EXPECT_EQ(CdvdBlockDumpFolder, m_dir.path());
	CdvdCloseSource();
	const std::string dump = OnlyFileIn(m_dir.path());
	// Searching backwards from position 0 can only match at the start, so this is a prefix test.
	// The rest of the name is a time stamp that the test cannot know.
	EXPECT_EQ(std::filesystem::path(dump).filename().string().rfind("Untitled (", 0), 0u) << dump;
	ASSERT_EQ(::chdir(before.c_str()), 0);
}

TEST_F(CdvdAccess, FailedDumpCreationStillOpensTheDisc)
{
	CdvdBlockDumpFolder = m_dir.file("missing");
	CurrentConfig.CdvdDumpBlocks = true;
	ScriptedDiscState().SetSectorCount(100);
	MountScripted("x.iso");
	EXPECT_FALSE(CdvdBlockDumpOutput().IsOpen());
	std::vector<std::uint8_t> out(2048);
	// Dumping is still switched on but no dump is open, so the read has to succeed without a copy
	// being written.
	EXPECT_EQ(CdvdReadSectorSync(out.data(), 5, CDVD_MODE_2048), 0);
}

TEST_F(CdvdAccess, RemovableDriveNotice)
{
	struct Case
	{
		const char* path;
		// What the query answers: removable, fixed, or nothing when it cannot tell. An unknown
		// drive is treated like a fixed one and gives no notice.
		std::optional<bool> removable;
		bool notice;
	};
	const Case cases[] = {
		{"/media/stick/game.iso", true, true},
		{"/home/game.iso", false, false},
		{"/unknown/game.iso", std::nullopt, false},
		{"relative/game.iso", true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		std::vector<std::string> asked;
		// The query holds references to this iteration's locals. The next iteration replaces it,
		// and after the loop it is reset before another path is set, so it is not called once they
		// are gone.
		CdvdSetRemovableQueryForTest([&](std::string_view path) {
			asked.emplace_back(path);
			return c.removable;
		});
		LogCapture log;
		CdvdSetSourcePath(CdvdSourceType::Iso, c.path);
		EXPECT_EQ(CdvdSourcePathFor(CdvdSourceType::Iso), c.path);
		EXPECT_EQ(log.contains("OSD [RemovableDriveWarning]: Game disc location is on a removable drive, performance issues "
							   "such as jittering and freezing may occur."),
			c.notice)
			<< log.text();
		// A relative path must not reach the query at all. Its case would answer true, so the
		// absence of a notice there comes from the path check and not from the answer.
		EXPECT_EQ(asked.size(), c.path[0] == '/' ? 1u : 0u);
	}
	// The system's answer for a file on this machine: no crash, whatever the disk.
	CdvdSetRemovableQueryForTest(nullptr);
	CdvdSetSourcePath(CdvdSourceType::Iso, m_dir.path());
	CdvdSetSourcePath(CdvdSourceType::Iso, "/no/such/path.iso");
}
