// The ISO 9660 reader over the disc the access layer serves: the volume descriptor, path
// resolution with its edge cases and hostile records, whole files, and trees written by the
// builder and by xorriso read back byte for byte.

#include "CdvdTestFixture.h"
#include "LogCapture.h"
#include "ProcessRun.h"

#include "core/CDVD/IsoReader.h"

using namespace kvex::test;

namespace
{
	using IsoReaderTest = CdvdFixture;

	// One file in the root, one a level down, one two levels down and one without data, so
	// lookups, directory walks and the empty case share a tree. FILE.BIN has 5000 bytes and takes
	// three sectors.
	DiscImage StandardDisc()
	{
		return DiscImageBuilder()
			.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\n")
			.AddFile("DATA/FILE.BIN", DiscFilePattern(5000, 1))
			.AddFile("DATA/SUB/DEEP.TXT", "deep")
			.AddFile("EMPTY.BIN", "")
			.Build();
	}

	// For lookups that must fail. Should the path be found after all, the check reports it and the
	// returned text is empty, so the caller's comparison fails too.
	std::string ErrorOf(ISOReader& iso, std::string_view path)
	{
		Error error;
		EXPECT_FALSE(iso.LocateFile(path, &error).has_value()) << path;
		return error.GetDescription();
	}

	// Writes the low byte first whatever the host's byte order: 4096 is 0x1000 and becomes 00 10
	// 00 00.
	void StoreLE32(std::uint8_t* at, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			at[i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	// A directory record written by hand: its length, extent, data length, flags and name.
	std::size_t PutRecord(std::span<std::uint8_t> sector, std::size_t at, std::string_view name, std::uint32_t extent,
		std::uint32_t length, std::uint8_t flags = 0, std::size_t recordLength = 0)
	{
		// Without a given length the record is 33 fixed bytes plus the name, padded to an even
		// size: a one-byte name gives 34, "LAST" gives 33 + 4 + 1 = 38. A given length may be
		// longer than that, or reach past the sector.
		if (recordLength == 0)
			recordLength = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
		// Clearing and copying stop at the sector's end, so a record that claims to cross it can
		// be written without touching memory beyond the span. The start must leave room for the 33
		// fixed bytes.
		std::memset(sector.data() + at, 0, std::min(recordLength, sector.size() - at));
		sector[at] = static_cast<std::uint8_t>(recordLength);
		// ISO 9660 stores these numbers in both byte orders. Only the little-endian half is filled
		// and the big-endian half stays zero, so a reader has to use the first.
		StoreLE32(sector.data() + at + 2, extent);
		StoreLE32(sector.data() + at + 10, length);
		sector[at + 25] = flags;
		sector[at + 32] = static_cast<std::uint8_t>(name.size());
		std::memcpy(sector.data() + at + 33, name.data(), std::min(name.size(), sector.size() - at - 33));
		// Where the next record starts. For a crossing record this lies past the sector's end and
		// is no longer a place to write to.
		return at + recordLength;
	}
} // namespace

TEST_F(IsoReaderTest, PathsResolveWithoutCaseAndVersion)
{
	const DiscImage disc = StandardDisc();
	MountImage(disc);
	ISOReader iso;
	ASSERT_TRUE(iso.Open(nullptr));

	// Case, either kind of slash and any leading slashes make no difference; all five spellings
	// must lead to the same extent.
	for (const char* path : {"SYSTEM.CNF", "system.cnf", "\\SYSTEM.CNF", "//SYSTEM.CNF", "/System.Cnf"})
	{
		Error error;
		const auto entry = iso.LocateFile(path, &error);
		ASSERT_TRUE(entry.has_value()) << path << ": " << error.GetDescription();
		EXPECT_EQ(entry->ExtentSector(), disc.Find("SYSTEM.CNF").extent);
		EXPECT_FALSE(entry->IsDirectory());
	}
	const auto deep = iso.LocateFile("data\\sub/DEEP.TXT", nullptr);
	ASSERT_TRUE(deep.has_value());
	EXPECT_EQ(deep->DataLength(), 4u);
	const auto dir = iso.LocateFile("DATA/", nullptr);
	ASSERT_TRUE(dir.has_value());
	EXPECT_TRUE(dir->IsDirectory());

	// Leading separators are skipped, but an empty component inside a path is an error. The
	// message shows the rest of the path still to be resolved, here after "DATA/".
	EXPECT_EQ(ErrorOf(iso, "DATA//FILE.BIN"), "Empty path component in /FILE.BIN");
	EXPECT_EQ(ErrorOf(iso, "SYSTEM.CNF/X"), "Looking for directory 'SYSTEM.CNF' but got file");
	EXPECT_EQ(ErrorOf(iso, "DATA/NOPE.BIN"), "Path component 'NOPE.BIN' not found");
	// The name asked for is a prefix of a real one, so this fails only if whole names are
	// compared.
	EXPECT_EQ(ErrorOf(iso, "SYSTEM.CN"), "Path component 'SYSTEM.CN' not found");

	// An empty path and a lone separator name the root itself, which has no record in a parent
	// directory to be found by.
	for (const char* root : {"", "/", "\\"})
	{
		const auto entry = iso.LocateFile(root, nullptr);
		ASSERT_TRUE(entry.has_value());
		EXPECT_TRUE(entry->IsDirectory());
		EXPECT_EQ(entry->ExtentSector(), disc.Find("").extent);
	}
	// LocateFile finds directories, but FileExists answers true for files only, and ReadWholeFile
	// refuses a directory with its own message.
	EXPECT_FALSE(iso.FileExists("/", nullptr));
	EXPECT_TRUE(iso.FileExists("DATA/FILE.BIN", nullptr));
	EXPECT_FALSE(iso.FileExists("DATA", nullptr));
	std::vector<std::uint8_t> data;
	Error error;
	EXPECT_FALSE(iso.ReadWholeFile("/", data, &error));
	EXPECT_EQ(error.GetDescription(), "File is a directory");

	EXPECT_EQ(StripIsoFileVersion("SLXS_123.45;1"), "SLXS_123.45");
	EXPECT_EQ(StripIsoFileVersion("FILE"), "FILE");
	// The cut is at the first semicolon, not the last.
	EXPECT_EQ(StripIsoFileVersion("A;1;2"), "A");
}

TEST_F(IsoReaderTest, WholeFilesReadExactly)
{
	DiscImage disc = StandardDisc();
	ScriptedDiscState().LoadDisc(disc);
	MountScripted();
	ISOReader iso;
	ASSERT_TRUE(iso.Open(nullptr));

	// Opening reads the volume descriptor, so the record of reads is cleared to hold only what the
	// file read causes.
	ScriptedDiscState().syncReads.clear();
	// Starts with foreign content and the wrong size, to show that the result replaces the vector
	// and is not appended to it.
	std::vector<std::uint8_t> data(3, 0xEE);
	ASSERT_TRUE(iso.ReadWholeFile("DATA/FILE.BIN", data, nullptr));
	EXPECT_EQ(data, DiscFilePattern(5000, 1));
	// Root, DATA, then the file's three sectors, all in mode 3.
	const auto& reads = ScriptedDiscState().syncReads;
	const std::uint32_t extent = disc.Find("DATA/FILE.BIN").extent;
	// 5000 bytes need three sectors, the last with 904 of them. Exactly three reads in this range
	// means that none is read twice.
	EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [&](const auto& r) { return r.first >= extent && r.first < extent + 3; }), 3);
	EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](const auto& r) { return r.second == CDVD_MODE_2048; }));

	// An empty file is a success with an empty result, and the 5000 bytes of the read before must
	// be gone.
	EXPECT_TRUE(iso.ReadWholeFile("EMPTY.BIN", data, nullptr));
	EXPECT_TRUE(data.empty());

	// A sector that cannot be read.
	ScriptedDiscState().failingSectors = {extent + 1};
	Error error;
	EXPECT_FALSE(iso.ReadWholeFile("DATA/FILE.BIN", data, &error));
	EXPECT_EQ(error.GetDescription(), "Failed to read sector LSN #" + std::to_string(extent + 1));
}

TEST_F(IsoReaderTest, VolumeDescriptorSearch)
{
	{
		// The boot record takes sector 16, so the primary descriptor is the second one looked at,
		// index 1 in the log.
		MountImage(DiscImageBuilder().BootRecord(true).AddFile("A.BIN", "a").Build(), kLayout2048, "boot.iso");
		LogCapture log;
		ISOReader iso;
		ASSERT_TRUE(iso.Open(nullptr));
		EXPECT_TRUE(log.contains("ISOReader: PVD found at index 1")) << log.text();
		EXPECT_TRUE(iso.FileExists("A.BIN", nullptr));
		CdvdCloseSource();
	}

	// A disc with sectors but no descriptor in them: the search has to end with an error of its
	// own.
	ScriptedDiscState().SetSectorCount(300);
	MountScripted();
	ISOReader none;
	Error error;
	EXPECT_FALSE(none.Open(&error));
	EXPECT_EQ(error.GetDescription(), "Failed to find the Primary Volume Descriptor.");

	// Sector 16 can be read but is no primary descriptor, so the search moves on to 17. A failed
	// read there ends it and is reported as such, not as a missing descriptor.
	ScriptedDiscState().failingSectors = {17};
	EXPECT_FALSE(none.Open(&error));
	EXPECT_EQ(error.GetDescription(), "Failed to read sector LSN #17");
}

TEST_F(IsoReaderTest, HostileRecordsFailCleanly)
{
	struct Case
	{
		const char* name;
		std::function<void(DiscImage&)> damage;
		const char* path;
		std::string error;
	};
	const DiscImage base = StandardDisc();
	const std::uint32_t rootExtent = base.Find("").extent;
	// Each case damages one record and then looks up a path that leads through it. The expected
	// text is compared as a prefix, since the last two messages go on with a sector number. In the
	// third case SYSTEM.CNF itself is intact but is no longer reached once the walk meets the
	// short DATA record.
	const Case cases[] = {
		{"root of size 0", [](DiscImage& d) { d.SetRecordDataLength("", 0); }, "SYSTEM.CNF",
			"Directory entry record size 0 while looking for 'SYSTEM.CNF'"},
		{"directory of size 0", [](DiscImage& d) { d.SetRecordDataLength("DATA", 0); }, "DATA/FILE.BIN",
			"Directory entry record size 0 while looking for 'FILE.BIN'"},
		{"record length below 33", [](DiscImage& d) { d.SetRecordLength("DATA", 32); }, "SYSTEM.CNF",
			"Path component 'SYSTEM.CNF' not found"},
		{"directory past the disc", [](DiscImage& d) { d.SetRecordDataLength("DATA", 0xFFFFFFFFu); }, "DATA/FILE.BIN",
			"File data runs past the end of the disc (LSN #"},
		{"directory extent past the disc", [](DiscImage& d) { d.SetRecordExtent("DATA", 0xFFFFFFF0u); }, "DATA/FILE.BIN",
			"File data runs past the end of the disc (LSN #"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The damage is done to a fresh copy, so the cases do not add up.
		DiscImage disc = base;
		c.damage(disc);
		ScriptedDiscState().LoadDisc(disc);
		MountScripted();
		ISOReader iso;
		// Opening must still succeed with a damaged record, and the failure appear only when the
		// path is looked up.
		ASSERT_TRUE(iso.Open(nullptr));
		Error error;
		EXPECT_FALSE(iso.LocateFile(c.path, &error).has_value());
		EXPECT_EQ(error.GetDescription().substr(0, c.error.size()), c.error);
		CdvdCloseSource();
	}

	// A file whose length is 2^32 - 1 asks for no memory.
	{
		DiscImage disc = base;
		disc.SetRecordDataLength("DATA/FILE.BIN", 0xFFFFFFFFu);
		ScriptedDiscState().LoadDisc(disc);
		MountScripted();
		ISOReader iso;
		ASSERT_TRUE(iso.Open(nullptr));
		std::vector<std::uint8_t> data;
		Error error;
		EXPECT_FALSE(iso.ReadWholeFile("DATA/FILE.BIN", data, &error));
		// 4294967295 bytes round up to 2097152 sectors, so the last one is the extent plus
		// 2097151. The error names that last sector, which shows that the end is checked before
		// anything is read or allocated.
		const std::uint32_t extent = disc.Find("DATA/FILE.BIN").extent;
		EXPECT_EQ(error.GetDescription(),
			"File data runs past the end of the disc (LSN #" + std::to_string(extent + 2097151) + ")");
		EXPECT_TRUE(data.empty());
		CdvdCloseSource();
	}

	// A directory whose extent is its parent's: paths through it stay finite.
	{
		DiscImage disc = base;
		// DATA now lists the root again, so each further DATA leads back to the same place. The
		// walk still ends because it takes one step per path component, and FILE.BIN is not found
		// because the root does not hold it.
		disc.SetRecordExtent("DATA", rootExtent);
		disc.SetRecordDataLength("DATA", 2048);
		ScriptedDiscState().LoadDisc(disc);
		MountScripted();
		ISOReader iso;
		ASSERT_TRUE(iso.Open(nullptr));
		EXPECT_TRUE(iso.FileExists("DATA/DATA/DATA/SYSTEM.CNF", nullptr));
		EXPECT_FALSE(iso.FileExists("DATA/FILE.BIN", nullptr));
		CdvdCloseSource();
	}
}

// Records walk from byte 0 of each directory sector: one may start as late as byte 2014 when its
// name fits; one that would cross into the next sector is passed over, and the next sector is
// walked from its start.
TEST_F(IsoReaderTest, RecordsAtTheEndOfASector)
{
	// The builder is used only for the extents and the two-sector root; both directory sectors are
	// then cleared and written again by hand.
	DiscImage disc = DiscImageBuilder().RootSectors(2).AddFile("A.BIN", "a").AddFile("B.BIN", "b").Build();
	const std::uint32_t root = disc.Find("").extent;
	const std::uint32_t a = disc.Find("A.BIN").extent;
	const std::uint32_t b = disc.Find("B.BIN").extent;

	std::span<std::uint8_t> first = disc.Sector(root);
	std::memset(first.data(), 0, first.size());
	// The names 0 and 1 are the directory itself and its parent, and flag 2 marks a directory. The
	// length is given to the view because a zero byte would otherwise end the string at once.
	std::size_t at = PutRecord(first, 0, std::string_view("\0", 1), root, 4096, 2);
	at = PutRecord(first, at, std::string_view("\1", 1), root, 4096, 2);
	// Fillers up to byte 2014.
	int filler = 0;
	// A record's length is a single byte, so one filler cannot span the gap. From byte 68, nine
	// records of 200 leave 146 bytes, which the next record takes up to land exactly on 2014.
	while (2014 - at > 254)
		at = PutRecord(first, at, "F" + std::to_string(filler++), a, 1, 0, 200);
	at = PutRecord(first, at, "LAST", a, 1, 0, 2014 - at);
	ASSERT_EQ(at, 2014u);
	// 33 + 1 = 34 bytes from 2014 end exactly at 2048, the latest start at which a record still
	// fits.
	PutRecord(first, 2014, "Z", a, 1);

	std::span<std::uint8_t> second = disc.Sector(root + 1);
	std::memset(second.data(), 0, second.size());
	// The stored name has a version suffix and is looked up without it below.
	PutRecord(second, 0, "NEXT.BIN;1", b, 1);

	ScriptedDiscState().LoadDisc(disc);
	MountScripted();
	ISOReader iso;
	ASSERT_TRUE(iso.Open(nullptr));
	EXPECT_TRUE(iso.FileExists("Z", nullptr));
	EXPECT_TRUE(iso.FileExists("LAST", nullptr));
	EXPECT_TRUE(iso.FileExists("NEXT.BIN", nullptr));

	// Now the last record of the first sector would cross its end.
	PutRecord(first, 2014, "CROSSING.BIN;1", a, 1, 0, 48);
	ScriptedDiscState().LoadDisc(disc);
	CdvdCloseSource();
	MountScripted();
	ISOReader crossing;
	ASSERT_TRUE(crossing.Open(nullptr));
	Error error;
	// That record claims 48 bytes from byte 2014 and would end at 2062, so it is not offered as an
	// entry. NEXT.BIN must still be found, as a crossing record ends only the walk of its own
	// sector.
	EXPECT_FALSE(crossing.FileExists("CROSSING.BIN", &error));
	EXPECT_EQ(error.GetDescription(), "Path component 'CROSSING.BIN' not found");
	EXPECT_TRUE(crossing.FileExists("NEXT.BIN", nullptr));
}

// The builder packs records across sector ends when asked: the reader passes over those and still
// finds every record that lies wholly in a sector.
TEST_F(IsoReaderTest, PackedRecordsAcrossSectorEnds)
{
	DiscImageBuilder builder;
	builder.CrossSectorRecords(true);
	std::vector<std::string> names;
	for (int i = 0; i < 80; i++)
	{
		// Numbers padded to three digits give all names 12 characters, so the records are of equal
		// size and 80 of them run well past one sector.
		names.push_back(fmt::format("FILE_{:03d}.BIN", i));
		builder.AddFile(names.back(), DiscFilePattern(10, static_cast<std::uint32_t>(i)));
	}
	const DiscImage disc = builder.Build();
	ScriptedDiscState().LoadDisc(disc);
	MountScripted();
	ISOReader iso;
	ASSERT_TRUE(iso.Open(nullptr));
	int crossing = 0;
	for (const std::string& name : names)
	{
		const DiscImage::Entry& entry = disc.Find(name);
		std::vector<std::uint8_t> data;
		const bool found = iso.ReadWholeFile(name, data, nullptr);
		// Works out from the builder's own position whether the record crosses: 33 fixed bytes,
		// the name and 2 for a version suffix. With 12 characters that is 47 bytes, so a start
		// after byte 2001 crosses. Records in the first root sector that do not cross must be
		// found, as no crossing record comes before them.
		if (entry.recordOffset + 33 + name.size() + 2 > 2048)
		{
			crossing++;
			EXPECT_FALSE(found) << name;
		}
		else if (entry.recordSector == disc.Find("").extent)
		{
			EXPECT_TRUE(found) << name;
		}
		// Past a crossing record the next sector starts with its tail, which the walk reads as
		// records of its own: what it still finds must be right.
		if (found)
		{
			EXPECT_EQ(data, disc.FileBytes(name)) << name;
		}
	}
	// Makes sure the builder did produce a crossing record, or the checks above would pass without
	// testing anything.
	EXPECT_GT(crossing, 0);
}

// The same tree written by the builder and by xorriso reads back the same bytes for every file.
TEST_F(IsoReaderTest, XorrisoAndBuilderTreesReadAlike)
{
	// The sizes sit around the sector boundary: 0, 1, 2048 and 2049 bytes, besides one file of
	// many sectors. Padding that leaks into a result, or a last sector left out, would show.
	const std::map<std::string, std::vector<std::uint8_t>> files = {
		{"SYSTEM.CNF", Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\r\nVER = 1.00\r\n")},
		{"SLUS_000.01", DiscFilePattern(70001, 3)},
		{"DATA/A.BIN", DiscFilePattern(2048, 4)},
		{"DATA/B.BIN", DiscFilePattern(1, 5)},
		{"DATA/SUB/C.BIN", DiscFilePattern(2049, 6)},
		{"DATA/SUB/EMPTY.BIN", {}},
	};
	WriteDiscTree(m_dir.file("tree"), files);
	const std::string made = m_dir.file("xorriso.iso");
	const ProcessRun run = RunProcess({"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "2", "-o", made, m_dir.file("tree")});
	if (!run.started)
		GTEST_SKIP() << "xorriso is not installed (Debian package xorriso): " << run.error;
	ASSERT_TRUE(run.ExitedWith(0)) << run.output;

	DiscImageBuilder builder;
	for (const auto& [name, data] : files)
		builder.AddFile(name, data);
	const std::string built = m_dir.file("builder.iso");
	builder.Build().Write(built, kLayout2048);

	// Both images go through the access layer as ordinary disc images, and each is compared with
	// the source bytes rather than with the other image.
	for (const std::string& image : {made, built})
	{
		SCOPED_TRACE(image);
		CdvdSetSourcePath(CdvdSourceType::Iso, image);
		CdvdSelectSource(CdvdSourceType::Iso);
		ASSERT_TRUE(CdvdOpenCurrentSource(nullptr));
		ISOReader iso;
		ASSERT_TRUE(iso.Open(nullptr));
		for (const auto& [name, data] : files)
		{
			std::vector<std::uint8_t> read;
			Error error;
			ASSERT_TRUE(iso.ReadWholeFile(name, read, &error)) << name << ": " << error.GetDescription();
			EXPECT_EQ(read, data) << name;
		}
		// Closes the source before the next round points the layer at the other image.
		CdvdCloseSource();
	}
}
