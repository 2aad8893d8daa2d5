// GS dumps by request through the GS front end, read back with the dump reader; the register
// text and frame-statistics dumps of the vertical sync.

#include "Dump/GSDumpTestUtil.h"
#include "GSFrontTestUtil.h"

#include "TempDir.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	constexpr uint8_t TransferId = static_cast<uint8_t>(GSDumpFormat::PacketType::Transfer);
	constexpr uint8_t VSyncId = static_cast<uint8_t>(GSDumpFormat::PacketType::VSync);
	constexpr uint8_t RegistersId = static_cast<uint8_t>(GSDumpFormat::PacketType::Registers);

	// Takes an explicit size, so zero bytes in the data are kept.
	std::string Bytes(const void* data, size_t size)
	{
		return std::string(static_cast<const char*>(data), size);
	}

	std::string ReadText(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	// The one file in a folder whose name ends so.
	std::string FileEndingIn(const std::string& folder, const std::string& suffix)
	{
		// Stays empty when nothing matches, which callers use to check that no file was written.
		// The search does not enter subfolders.
		std::string found;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			const std::string name = entry.path().string();
			if (name.ends_with(suffix))
			{
				EXPECT_TRUE(found.empty()) << "two files end in " << suffix;
				found = name;
			}
		}
		return found;
	}

	// Keeps the expected packet list in step with what is sent: Transfer and VSync each make the
	// front-end call and append the packets it should leave in the dump. A test that calls the
	// front end directly has to append its own entry, or leave it out when the dump is not yet
	// running.
	class GSFrontDump : public FrontTest
	{
	protected:
		TempDir dir;
		std::vector<ExpectedPacket> expected;

		void SetUp() override
		{
			FrontTest::SetUp();
			// The serial and CRC end up in the dump's header, where the first test reads them
			// back. They are set outside the fixture object, so TearDown clears them for the tests
			// that follow.
			VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0x1234ABCD});
		}
		void TearDown() override
		{
			FrontTest::TearDown();
			VMManager::SetGameInfoForTest({});
		}

		// Sends GIF data on a path and expects it in the dump.
		void Transfer(int path, const GifStreamBuilder& gif)
		{
			// The path number is the one stored in the packet, one below the PATH number in the
			// function names: 1 goes to PATH2 and 2 to PATH3. Sizes are passed in quadwords and
			// recorded in bytes, so 3 quadwords become 48 bytes.
			switch (path)
			{
				case 1:
					GSTransferPath2Data(gif.data(), gif.size());
					break;
				case 2:
					GSTransferPath3Data(gif.data(), gif.size());
					break;
				default:
					GSTransferQueuedData(gif.data(), gif.size());
					break;
			}
			expected.push_back({TransferId, static_cast<uint8_t>(path), Bytes(gif.data(), gif.size() * 16u)});
		}

		// A vsync is expected as two packets, registers first, matching the order in which the
		// writer stores them.
		void VSync(uint32_t field)
		{
			GSVerticalSync(field, true);
			expected.push_back({RegistersId, GSDumpFormat::kNoPath, Bytes(regs.get(), sizeof(GSPrivilegedRegisters))});
			expected.push_back({VSyncId, GSDumpFormat::kNoPath, std::string(1, static_cast<char>(field))});
		}
	};
} // namespace

TEST_F(GSFrontDump, ADumpByRequestReadsBackWithWhatWasSent)
{
	// The value 9 stands for a setting out of range, which is treated like 2. The number is part
	// of the file name, so the two Zstandard rounds do not overwrite each other.
	const std::pair<uint8_t, const char*> compressions[] = {{0, ".gs"}, {1, ".gs.xz"}, {2, ".gs.zst"}, {9, ".gs.zst"}};
	for (const auto& [compression, extension] : compressions)
	{
		SCOPED_TRACE(extension);
		options.GSDumpCompression = compression;
		ASSERT_TRUE(Open());
		expected.clear();
		const std::string base = dir.path() + "/dump" + std::to_string(compression);
		GifStreamBuilder setup;
		setup.WriteRegisters({{GIFRegAddress::FOGCOL, 0x010203}});
		// Sent before the dump starts, so it must show up in the frozen state and not as a packet.
		// That is why it bypasses Transfer and adds nothing to the expected list.
		GSTransferPath2Data(setup.data(), setup.size());

		// Two frames; the request is taken at the next vsync, which freezes the state the dump starts from.
		GSRequestSnapshot(base + ".PNG", 2);
		GSVerticalSync(0, true);
		ASSERT_TRUE(GSActiveRenderer->DumpInProgress());
		// Has to be taken before anything else is sent, because it is compared byte for byte with
		// the state stored in the dump.
		const std::vector<uint8_t> start = Freeze();
		const auto started = TakeMessages();
		const auto saving = std::find_if(started.begin(), started.end(), [](const auto& m) { return m.first == "GSDump"; });
		ASSERT_NE(saving, started.end());
		const char* kinds[] = {"with no compression", "with LZMA compression", "with Zstandard compression"};
		EXPECT_EQ(saving->second, fmt::format("Saving multi-frame GS dump {} to 'dump{}{}'", kinds[std::min<int>(compression, 2)],
									  int{compression}, extension));

		// Every path, split packets, PATH1 from VU1 memory ending at the block's last quadword.
		GifStreamBuilder a;
		a.WriteRegisters({{GIFRegAddress::TEXA, 0x80007F00}});
		Transfer(1, a);
		GifStreamBuilder image;
		// The tag announces three quadwords that follow in a transfer of their own. The dump must
		// keep the two transfers apart, as they were sent, instead of joining them into one GIF
		// packet.
		image.Tag(3, GIFDataFormat::Image, {});
		Transfer(2, image);
		GifStreamBuilder rest;
		rest.Qword(1, 2).Qword(3, 4).Qword(5, 6);
		Transfer(2, rest);
		GifStreamBuilder queued;
		queued.WriteRegisters({{GIFRegAddress::FOGCOL, 0x0A0B0C}});
		Transfer(3, queued);
		alignas(16) uint8_t vu1[16384] = {};
		GifStreamBuilder last;
		last.Tag(0, GIFDataFormat::Packed, {}, true);
		// 0x3FF0 is the last quadword of the 16384-byte block. The call gets no size, so the dump
		// has to work out from the tag, whose count is 0, that 16 bytes belong to the packet.
		std::memcpy(vu1 + 0x3FF0, last.data(), 16);
		GSTransferPath1Block(vu1, 0x3FF0);
		expected.push_back({TransferId, 0, Bytes(vu1 + 0x3FF0, 16)});

		// The bound of 20 turns a dump that never ends into a failed check instead of an endless
		// loop.
		int vsyncs = 0;
		while (GSActiveRenderer->DumpInProgress() && vsyncs < 20)
		{
			VSync(static_cast<uint32_t>(vsyncs & 1));
			vsyncs++;
		}
		EXPECT_FALSE(GSActiveRenderer->DumpInProgress());
		// Two frames, then at least two more ending on an odd count.
		EXPECT_EQ(vsyncs, 6);
		const auto finished = TakeMessages();
		ASSERT_FALSE(finished.empty());
		EXPECT_EQ(finished.back(), (std::pair<std::string, std::string>{"GSDump", fmt::format("Saved GS dump to 'dump{}{}'.", int{compression}, extension)}));
		GSCloseFrontEnd();

		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(base + extension, &error);
		ASSERT_TRUE(dump) << error.GetDescription();
		ASSERT_TRUE(dump->ParseAll(&error)) << error.GetDescription();
		EXPECT_EQ(dump->GetSerial(), "SLUS-21964");
		EXPECT_EQ(dump->GetCRC(), 0x1234ABCDu);
		EXPECT_TRUE(std::equal(start.begin(), start.end(), dump->GetState().begin(), dump->GetState().end()));
		EXPECT_EQ(PacketsOf(*dump), expected);
		// The request was named ".PNG", yet the screenshot ends in ".png" and the dump's name
		// carries neither, so the extension is stripped whatever its case.
		EXPECT_TRUE(FileSystem::IsFile(base + ".png")) << "the request's screenshot";
	}
}

TEST_F(GSFrontDump, ASingleFrameDumpAndRequestsDuringADump)
{
	options.GSDumpCompression = 0;
	ASSERT_TRUE(Open());
	GSRequestSnapshot(dir.path() + "/one.png", 1);
	GSVerticalSync(0, true);
	const auto messages = TakeMessages();
	EXPECT_NE(std::find(messages.begin(), messages.end(),
				  std::pair<std::string, std::string>{"GSDump", "Saving single frame GS dump with no compression to 'one.gs'"}),
		messages.end());

	// A request while the dump runs takes only a screenshot.
	GSRequestSnapshot(dir.path() + "/two.png", 1);
	// This vsync takes the second request while the first dump is still running, so two.gs must
	// not appear, though two.png must.
	GSVerticalSync(1, true);
	EXPECT_FALSE(FileSystem::IsFile(dir.path() + "/two.gs"));
	int vsyncs = 0;
	while (GSActiveRenderer->DumpInProgress() && vsyncs < 20)
	{
		GSVerticalSync(0, true);
		vsyncs++;
	}
	EXPECT_FALSE(GSActiveRenderer->DumpInProgress());
	GSCloseFrontEnd();
	EXPECT_TRUE(FileSystem::IsFile(dir.path() + "/one.gs"));
	EXPECT_TRUE(FileSystem::IsFile(dir.path() + "/two.png"));
}

TEST_F(GSFrontDump, RegisterTextAndFrameStatisticsDumps)
{
	options.DumpGSData = true;
	options.SaveInfo = true;
	options.SaveFrameStats = true;
	options.HWDumpDirectory = dir.path();
	// The null renderer counts as hardware, so its files belong in the first folder. A file
	// written to the software folder by mistake would not be found, as the search stays out of
	// subfolders.
	options.SWDumpDirectory = dir.path() + "/sw";
	regs->PMODE.value.U64 = 0x0000A563; // EN1, EN2, CRTMD 0, MMOD 1, AMOD 1, SLBG 0, ALP 0xA5 (bit 8 up)
	// The page number 0x1FF is printed as a block address: 0x1FF x 32 = 0x3FE0. Most fields here
	// get values of their own, so that a swapped pair or a wrong shift shows in the text, which
	// lists many registers' fields in another order than their bits.
	regs->DISPFB1.value.U64 = uint64_t{0x1FF} | uint64_t{10} << 9 | uint64_t{2} << 15 | uint64_t{5} << 32 | uint64_t{7} << 43;
	regs->DISPLAY1.value.U64 = uint64_t{100} | uint64_t{50} << 12 | uint64_t{3} << 23 | uint64_t{1} << 27 | uint64_t{2559} << 32 |
							   uint64_t{223} << 44;
	regs->DISPFB2.value.U64 = uint64_t{1} << 9;
	regs->SMODE1.value.U64 = uint64_t{4} | uint64_t{32} << 3 | uint64_t{1} << 10 | uint64_t{2} << 13 | uint64_t{1} << 36;
	regs->SMODE2.value.U64 = 0b1011;
	regs->SRFSH.value = 0x0000000500000004ull;
	regs->SYNCV.value.U64 = uint64_t{1} | uint64_t{2} << 10 | uint64_t{3} << 20 | uint64_t{4} << 32 | uint64_t{5} << 42 | uint64_t{6} << 53;
	regs->CSR.value = 0x1B;
	// Red is the lowest byte, so 0x332211 prints as R 17, G 34 and B 51.
	regs->BGCOLOR.value.U64 = 0x332211;
	regs->EXTBUF.value.U64 = uint64_t{0x3FFF} | uint64_t{2} << 14 | uint64_t{1} << 20 | uint64_t{1} << 22 | uint64_t{9} << 32;
	regs->EXTDATA.value.U64 = uint64_t{7} | uint64_t{8} << 12 | uint64_t{639} << 32;
	regs->EXTWRITE.value.U64 = 1;
	ASSERT_TRUE(Open());
	// The counters are set after opening and just before the vsync, so the statistics file holds
	// these numbers and zeros for the rest.
	GSLivePerfCounters.Reset();
	GSLivePerfCounters[GSPerfCounters::Prim] = 12;
	GSLivePerfCounters[GSPerfCounters::Draw] = 3;

	GSVerticalSync(0, true);
	const std::string reg = FileEndingIn(dir.path(), "_vsync_gs_reg.txt");
	ASSERT_FALSE(reg.empty());
	EXPECT_EQ(ReadText(reg),
		"DISPFB0: { BP: 0x03fe0, BW: 10, PSM: 2, DBX: 5, DBY: 7 }\n"
		"DISPLAY0: { DX: 100, DY: 50, DW: 2559, DH: 223, MAGH: 3, MAGV: 1 }\n"
		"DISPFB1: { BP: 0x00000, BW: 1, PSM: 0, DBX: 0, DBY: 0 }\n"
		"DISPLAY1: { DX: 0, DY: 0, DW: 0, DH: 0, MAGH: 0, MAGV: 0 }\n"
		"PMODE: { EN1: 1, EN2: 1, CRTMD: 0, MMOD: 1, AMOD: 1, SLBG: 0, ALP: 165 }\n"
		"SMODE1: { CLKSEL: 0, CMOD: 2, EX: 0, GCONT: 0, LC: 32, NVCK: 0, PCK2: 0, PEHS: 0, PEVS: 0, PHS: 0, PRST: 0, PVS: 0, RC: 4, "
		"SINT: 0, SLCK: 0, SLCK2: 0, SPML: 0, T1248: 1, VCKSEL: 0, VHP: 1, XPCK: 0 }\n"
		"SMODE2: { INT: 1, FFMD: 1, DPMS: 2 }\n"
		"SRFSH: { U32_0: 0x00000004, U32_1: 0x00000005 }\n"
		"SYNCH1: { U32_0: 0x00000000, U32_1: 0x00000000 }\n"
		"SYNCH2: { U32_0: 0x00000000, U32_1: 0x00000000 }\n"
		"SYNCV: { VBP: 3, VBPE: 4, VDP: 5, VFP: 1, VFPE: 2, VS: 6 }\n"
		"CSR: { U32_0: 0x0000001b, U32_1: 0x00000000 }\n"
		"BGCOLOR: { B: 51, G: 34, R: 17 }\n"
		"EXTBUF: { BP: 0x03fff, BW: 2, FBIN: 1, WFFMD: 1, EMODA: 0, EMODC: 0, WDX: 9, WDY: 0 }\n"
		"EXTDATA: { SX: 7, SY: 8, SMPH: 0, SMPV: 0, WW: 639, WH: 0 }\n"
		"EXTWRITE: { EN: 1 }\n");
	EXPECT_FALSE(FileEndingIn(dir.path(), "_context.txt").empty());

	const std::string stats = FileEndingIn(dir.path(), "_frame_stats.txt");
	ASSERT_FALSE(stats.empty());
	const std::string text = ReadText(stats);
	EXPECT_TRUE(text.starts_with("Prim: 12\nDraw: 3\nDrawCalls: 0\n")) << text;
	EXPECT_NE(text.find("BarriersROV: 0\n"), std::string::npos) << "the hardware wording";

	// Outside the range nothing is written.
	GSUpdateConfig([&] {
		OlvixConfig::GraphicsOptions o = options;
		o.SaveFrameCount = 0;
		return o;
	}());
	// The first file is removed so that finding none after the next vsync proves that nothing new
	// was written. A frame count of 0 leaves the range empty.
	std::filesystem::remove(reg);
	GSVerticalSync(0, true);
	EXPECT_TRUE(FileEndingIn(dir.path(), "_vsync_gs_reg.txt").empty());
}
