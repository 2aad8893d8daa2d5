// The host drive access: the DVD layer and CD table arithmetic from the drive's bytes, drive
// discovery, opening with its spindle speeds, the medium test, the sub-channel position and the
// read failures, over the fake host; and what the Linux back end does on its own.

#include "FakeOpticalDrive.h"
#include "FdCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/CDVD/drive/OpticalDrive.h"
#include "core/CDVD/drive/OpticalDriveLinux.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <unistd.h>

using namespace kvex::test;

namespace
{
	class OpticalDriveTest : public testing::Test
	{
	protected:
		void SetUp() override { SetOpticalDriveHostForTest(&m_host); }
		void TearDown() override { SetOpticalDriveHostForTest(nullptr); }

		std::unique_ptr<OpticalDrive> OpenDrive()
		{
			auto drive = std::make_unique<OpticalDrive>("/dev/sr0", m_host.CreateBackend());
			Error error;
			EXPECT_TRUE(drive->Reopen(&error)) << error.GetDescription();
			return drive;
		}

		FakeOpticalDriveHost m_host;
	};

	struct LayoutCase
	{
		const char* name;
		FakeMedium medium;
		std::int32_t mediaType;
		std::uint32_t sectors;
		std::uint32_t layerBreak;
	};
} // namespace

// The same descriptors parsed directly and through an opened drive; a layer whose end lies below
// its start is no medium, not a wrapped count.
TEST_F(OpticalDriveTest, DvdLayoutsFromTheDescriptors)
{
	const std::vector<LayoutCase> cases = {
		{"single", FakeMedium::SingleLayerDvd(0x30000, 0x30000 + 0x1FFFFF), 0, 2097152, 0},
		{"parallel", FakeMedium::ParallelDvd(0x30000, 0x1FFFFF), 1, 3801088, 0x1FFFFF - 0x30000},
		{"opposite", FakeMedium::OppositeDvd(0x30000, 0x1FFFFF, ~0x30000u & 0xFFFFFF), 2, 3801088, 0x1FFFFF - 0x30000},
		{"single, end below start", FakeMedium::SingleLayerDvd(0x30000, 0x2FFFF), 0, 0, 0},
		{"opposite, layer 0 ends below its start", FakeMedium::OppositeDvd(0x30000, 0x20000, 0xFCFFFF), 0, 0, 0},
		{"opposite, layer 1 ends below its start", FakeMedium::OppositeDvd(0x30000, 0x1FFFFF, 0xDFFFFF), 0, 0, 0},
	};
	for (const LayoutCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::optional<DvdLayout> parsed =
			ParseDvdLayout(c.medium.layer0, DvdNeedsLayer1(c.medium.layer0) ? &c.medium.layer1 : nullptr);
		if (c.sectors == 0)
		{
			EXPECT_FALSE(parsed);
		}
		else
		{
			ASSERT_TRUE(parsed);
			EXPECT_EQ(parsed->mediaType, c.mediaType);
			EXPECT_EQ(parsed->sectorCount, c.sectors);
			EXPECT_EQ(parsed->layerBreak, c.layerBreak);
		}

		m_host.Insert(c.medium);
		FdCapture out(STDOUT_FILENO);
		auto drive = OpenDrive();
		EXPECT_EQ(drive->SectorCount(), c.sectors);
		EXPECT_EQ(drive->LayerBreak(), c.layerBreak);
		EXPECT_EQ(drive->MediaType(), c.mediaType);
		EXPECT_TRUE(drive->Toc().empty());
		// No usable medium: the speed stays as it was and the medium test says none.
		EXPECT_EQ(drive->MediaPresent(), c.sectors != 0);
		drive.reset();
		out.finish();
	}
	// Parallel tracks with layer 1 ending below its start.
	FakeMedium broken = FakeMedium::ParallelDvd(0x30000, 0x1FFFFF);
	broken.layer1 = FakeMedium::SingleLayerDvd(0x30000, 0x2FFFF).layer0;
	EXPECT_FALSE(ParseDvdLayout(broken.layer0, &broken.layer1));
	EXPECT_FALSE(ParseDvdLayout(broken.layer0, nullptr));
}

TEST_F(OpticalDriveTest, CdTableSkipsTheLeadOutAndSwapsTheNibbles)
{
	const FakeMedium cd = FakeMedium::Cd({{1, 0, true}, {2, 5000, false}}, 9000);
	const std::vector<DriveTocEntry> expected = {{0, 1, 0x41}, {5000, 2, 0x01}};
	EXPECT_EQ(ParseCdToc(cd.toc), expected);

	m_host.Insert(cd);
	FdCapture out(STDOUT_FILENO);
	auto drive = OpenDrive();
	EXPECT_EQ(drive->MediaType(), OPTICAL_MEDIA_CD);
	EXPECT_EQ(drive->SectorCount(), 9000u);
	EXPECT_EQ(drive->LayerBreak(), 0u);
	EXPECT_EQ(drive->Toc(), expected);
	drive.reset();
	out.finish();

	// A length field past the answer reads only what is there; one below 2 reads nothing.
	std::vector<std::uint8_t> answer = cd.toc;
	answer[0] = 0xFF;
	answer[1] = 0xFF;
	EXPECT_EQ(ParseCdToc(answer), expected);
	answer[0] = 0;
	answer[1] = 1;
	EXPECT_TRUE(ParseCdToc(answer).empty());
	EXPECT_TRUE(ParseCdToc(std::span(answer).first(3)).empty());
}

TEST_F(OpticalDriveTest, OpeningSetsTheSpeedByMediumAndClosingRestoresTheMaximum)
{
	struct Case
	{
		const char* name;
		std::optional<FakeMedium> medium;
		std::vector<std::uint32_t> speeds;
		const char* printed;
	};
	const std::vector<Case> cases = {
		{"cd", FakeMedium::Cd({{1, 0, true}}, 1000), {kCdSpindleSpeed, kMaximumSpindleSpeed},
			" * CDVD: setSpindleSpeed success (3600KB/s)\n"},
		{"dvd", FakeMedium::SingleLayerDvd(0x30000, 0x40000), {kDvdSpindleSpeed, kMaximumSpindleSpeed},
			" * CDVD: setSpindleSpeed success (5540KB/s)\n"},
		{"no medium", std::nullopt, {kMaximumSpindleSpeed}, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		FakeOpticalDriveHost host;
		if (c.medium)
			host.Insert(*c.medium);
		FdCapture out(STDOUT_FILENO);
		auto drive = std::make_unique<OpticalDrive>("/dev/sr0", host.CreateBackend());
		ASSERT_TRUE(drive->Reopen(nullptr));
		EXPECT_TRUE(host.BackendOpen());
		drive.reset();
		EXPECT_EQ(out.finish(), c.printed);
		EXPECT_EQ(host.Speeds(), c.speeds);
		EXPECT_FALSE(host.BackendOpen());
	}

	// A device that cannot be opened: the errno in the error, and nothing to restore.
	m_host.SetOpenError(EACCES);
	OpticalDrive drive("/dev/sr0", m_host.CreateBackend());
	Error error;
	EXPECT_FALSE(drive.Reopen(&error));
	EXPECT_NE(error.GetDescription().find("Permission denied"), std::string::npos) << error.GetDescription();
	EXPECT_NE(error.GetDescription().find("/dev/sr0"), std::string::npos);
}

TEST_F(OpticalDriveTest, EjectClearsTheMediumAndInsertionReopens)
{
	m_host.Insert(FakeMedium::SingleLayerDvd(0x30000, 0x30000 + 999));
	FdCapture out(STDOUT_FILENO);
	auto drive = OpenDrive();
	EXPECT_TRUE(drive->MediaPresent());
	const int opens = m_host.Opens();

	m_host.Remove();
	EXPECT_FALSE(drive->MediaPresent());
	EXPECT_EQ(drive->SectorCount(), 0u);
	EXPECT_EQ(drive->MediaType(), 0);
	EXPECT_EQ(m_host.Opens(), opens);

	m_host.Insert(FakeMedium::Cd({{1, 0, true}, {2, 700, false}}, 1500));
	EXPECT_TRUE(drive->MediaPresent());
	EXPECT_EQ(m_host.Opens(), opens + 1);
	EXPECT_EQ(drive->MediaType(), OPTICAL_MEDIA_CD);
	EXPECT_EQ(drive->SectorCount(), 1500u);
	EXPECT_EQ(drive->Toc().size(), 2u);
	drive.reset();
	out.finish();

	// Without an open device there is no medium.
	OpticalDrive closed("/dev/sr0", m_host.CreateBackend());
	EXPECT_FALSE(closed.MediaPresent());
}

TEST_F(OpticalDriveTest, CurrentPositionAndReadFailures)
{
	m_host.Insert(FakeMedium::Cd({{1, 0, true}}, 100));
	FdCapture out(STDOUT_FILENO);
	auto drive = OpenDrive();

	m_host.SetQPosition(OpticalQPosition{2, 4, 7, 3});
	std::uint8_t q[10] = {0x35, 0xEE, 0xEE, 0x44};
	ASSERT_TRUE(drive->ReadCurrentQ(q));
	EXPECT_EQ(q[0], 0x25);
	EXPECT_EQ(q[1], 7);
	EXPECT_EQ(q[2], 3);
	EXPECT_EQ(q[3], 0x44);
	m_host.SetQPosition(std::nullopt);
	{
		LogCapture log;
		EXPECT_FALSE(drive->ReadCurrentQ(q));
		EXPECT_TRUE(log.contains("SUB CHANNEL READ ERROR: ")) << log.text();
	}

	// Raw reads: sector by sector; the first failure prints the sector and the sense bytes.
	out.finish();
	FdCapture raw(STDOUT_FILENO);
	std::vector<std::uint8_t> buffer(3 * kOpticalRawSectorBytes);
	EXPECT_TRUE(drive->ReadRawSectors(97, 0, buffer.data()));
	EXPECT_TRUE(drive->ReadRawSectors(97, 3, buffer.data()));
	EXPECT_EQ(std::vector(buffer.begin() + 2 * kOpticalRawSectorBytes, buffer.end()),
		FakeRawSector(FakeMedium::Cd({{1, 0, true}}, 100), 99));
	m_host.FailSector(98);
	EXPECT_FALSE(drive->ReadRawSectors(97, 3, buffer.data()));
	EXPECT_EQ(raw.finish(), " * CDVD: SPTI failed reading sector 98; SENSE 18 - 70 00 03 00 00 00 00 00 00 00 00 00 11 00 00 00 00 00 "
							"00 00\n");

	// 2048-byte reads: an error and a short read at the end of the disc.
	LogCapture log;
	std::vector<std::uint8_t> user(4 * kOpticalUserSectorBytes);
	EXPECT_FALSE(drive->ReadUserSectors(97, 2, user.data()));
	EXPECT_TRUE(log.contains(" * CDVD ReadFile failed: sectors 97-98: error errno 5: ")) << log.text();
	EXPECT_FALSE(drive->ReadUserSectors(99, 4, user.data()));
	EXPECT_TRUE(log.contains(" * CDVD ReadFile: sectors 99-102: 2048 bytes read, 8192 bytes expected")) << log.text();
	EXPECT_TRUE(drive->ReadUserSectors(95, 2, user.data()));
	EXPECT_EQ(std::vector(user.begin(), user.begin() + kOpticalUserSectorBytes), FakeUserSector(95));
	drive.reset();
}

TEST_F(OpticalDriveTest, DrivePathResolution)
{
	struct Case
	{
		std::vector<std::string> drives;
		std::string given;
		std::string resolved;
	};
	const std::vector<Case> cases = {
		{{"/dev/sr0", "/dev/sr1"}, "/dev/sr1", "/dev/sr1"},
		{{"/dev/sr0", "/dev/sr1"}, "/dev/sda", "/dev/sr0"},
		{{"/dev/sr0"}, "", "/dev/sr0"},
		{{}, "/dev/sda", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.given);
		m_host.SetDrives(c.drives);
		EXPECT_EQ(EnumerateOpticalDrives(), c.drives);
		std::string path = c.given;
		FdCapture out(STDOUT_FILENO);
		ResolveDriveDevicePath(path);
		const std::string printed = out.finish();
		EXPECT_EQ(path, c.resolved);
		EXPECT_EQ(printed, c.resolved.empty() ? "" : " * CDVD: Opening drive '" + c.resolved + "'...\n");
	}
}

// The Linux back end on its own: the driver's speed unit, the packing of what the driver
// parsed, and the drive test on what is not a drive.
TEST(OpticalDriveLinuxTest, SpeedsPackingAndDriveTest)
{
	EXPECT_EQ(LinuxSpeedFactor(kMaximumSpindleSpeed), 0);
	EXPECT_EQ(LinuxSpeedFactor(kCdSpindleSpeed), 20);
	EXPECT_EQ(LinuxSpeedFactor(kDvdSpindleSpeed), 31);
	EXPECT_EQ(LinuxSpeedFactor(1), 1);

	dvd_layer layer = {};
	layer.book_type = 1;
	layer.book_version = 2;
	layer.disc_size = 0;
	layer.min_rate = 2;
	layer.nlayers = 1;
	layer.track_path = 1;
	layer.layer_type = 1;
	layer.linear_density = 1;
	layer.track_density = 0;
	layer.start_sector = 0x030000;
	layer.end_sector = 0xFCFFFF;
	layer.end_sector_l0 = 0x1FFFFF;
	layer.bca = 1;
	const DvdLayerDescriptor d = PackDvdLayer(layer);
	const DvdLayerDescriptor expected = {0x12, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0xFF, 0x00, 0x1F, 0xFF, 0xFF, 0x80};
	EXPECT_EQ(d, expected);

	OpticalDriveHost& linux = LinuxOpticalDriveHost();
	TempDir dir;
	const std::string file = dir.file("not-a-drive");
	std::ofstream(file) << "data";
	EXPECT_FALSE(linux.IsOpticalDrive(file));
	EXPECT_FALSE(linux.IsOpticalDrive("/dev/null"));
	EXPECT_FALSE(linux.IsOpticalDrive(dir.file("missing")));
	for (const std::string& path : linux.ListDrives())
		EXPECT_TRUE(path.starts_with("/dev/sr")) << path;

	// A back end on something that is not a drive fails its questions instead of answering.
	auto backend = linux.CreateBackend();
	ASSERT_EQ(backend->Open(file), 0);
	DvdLayerDescriptor descriptor;
	EXPECT_NE(backend->ReadDvdDescriptor(0, descriptor), 0);
	std::vector<std::uint8_t> toc;
	EXPECT_NE(backend->ReadCdToc(toc), 0);
	EXPECT_FALSE(backend->MediumPresent());
	backend->Close();
	EXPECT_FALSE(backend->IsOpen());
}
