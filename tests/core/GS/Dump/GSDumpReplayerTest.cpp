// GS dumps replayed through the GS front on the calling thread (the Direct machine) over the null
// device and the null renderer: passes and repeat counts, frame ranges, pacing on a counter the
// test moves, the PATH1 block rule, FIFO reads, statistics, the overlay lines, load failures, and
// a dump the front records replaying to the state it recorded.

#include "GSDumpTestUtil.h"
#include "../GSFrontTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// What the replayer asked of the machine, in order.
	struct MachineLog
	{
		std::vector<std::string> events;
		// The replayer's frame number at each vertical sync.
		std::vector<std::uint32_t> vsyncFrames;
		// The packet being handled at each transfer.
		std::vector<std::uint32_t> transferPackets;
		std::vector<std::uint32_t> fifoReads;
		int stops = 0;
		int stateLoads = 0;
	};

	// The pacing clock: sleeps and spins move it, as does the work of each transfer.
	struct FakeCounter
	{
		std::uint64_t now = 0;
		std::vector<std::uint32_t> sleeps;
		int spins = 0;
		// Ticks each transfer costs, in turn; 0 once they run out.
		std::vector<std::uint64_t> transferCosts;
		std::size_t nextCost = 0;
		std::vector<std::uint64_t> vsyncTimes;
	};

	constexpr std::uint64_t kFrequency = 1'000'000;
	constexpr std::uint64_t kTicksPerMillisecond = kFrequency / 1000;
	constexpr std::uint64_t kSpinTicks = 100;

	class Replayer : public FrontTest
	{
	protected:
		TempDir dir;
		MachineLog log;
		FakeCounter counter;
		float targetSpeed = 0.0f;

		void SetUp() override
		{
			FrontTest::SetUp();
			// The real null device and null renderer.
			GSSetDeviceFactoryForTest(nullptr);
			GSSetRendererFactoryForTest(nullptr);
			ASSERT_TRUE(Open());
			GSDumpReplayer::SetMachine(Observed());
		}

		void TearDown() override
		{
			if (GSDumpReplayer::IsActive())
				GSDumpReplayer::StopReplay();
			GSDumpReplayer::LimitFrames(false, 0, 0);
			GSDumpReplayer::SetMachine({});
			FrontTest::TearDown();
		}

		// The Direct machine over the test's register block, every call logged on its way.
		GSDumpReplayer::Machine Observed()
		{
			GSDumpReplayer::Machine direct = GSDumpReplayer::DirectMachine(*regs);
			GSDumpReplayer::Machine m = direct;
			m.transfer = [this, direct](std::uint8_t path, std::span<const std::uint8_t> data) {
				log.events.push_back("transfer " + std::to_string(path) + " " + std::to_string(data.size()));
				log.transferPackets.push_back(GSDumpReplayer::CurrentPacket());
				if (counter.nextCost < counter.transferCosts.size())
					counter.now += counter.transferCosts[counter.nextCost++];
				direct.transfer(path, data);
			};
			m.loadState = [this, direct](std::span<const std::uint8_t> state) {
				log.stateLoads++;
				return direct.loadState(state);
			};
			m.verticalSync = [this, direct](std::uint8_t field, bool written) {
				log.events.push_back("vsync " + std::to_string(field));
				log.vsyncFrames.push_back(GSDumpReplayer::ReplayedFrames());
				counter.vsyncTimes.push_back(counter.now);
				direct.verticalSync(field, written);
			};
			m.readFifo = [this, direct](std::uint8_t* destination, std::uint32_t qwords) {
				log.fifoReads.push_back(qwords);
				direct.readFifo(destination, qwords);
			};
			m.requestStop = [this]() { log.stops++; };
			m.targetSpeed = [this]() { return targetSpeed; };
			m.counterNow = [this]() { return counter.now; };
			m.counterFrequency = []() { return kFrequency; };
			m.sleepMilliseconds = [this](std::uint32_t ms) {
				counter.sleeps.push_back(ms);
				counter.now += ms * kTicksPerMillisecond;
			};
			m.spinPause = [this]() {
				counter.spins++;
				counter.now += kSpinTicks;
			};
			return m;
		}

		std::string Registers() const { return std::string(reinterpret_cast<const char*>(regs.get()), sizeof(GSPrivilegedRegisters)); }

		// A dump that starts from the open GS's state, of frames frames, each one PATH2 packet
		// writing FOGCOL with the frame's number, then the vertical sync (none with vsyncs false).
		std::string FrameDump(int frames, bool vsyncs = true)
		{
			DumpContent content;
			const std::vector<uint8_t> state = Freeze();
			content.state.assign(state.begin(), state.end());
			content.registers = Registers();
			for (int frame = 0; frame < frames; frame++)
			{
				GifStreamBuilder gif;
				gif.WriteRegisters({{GIFRegAddress::FOGCOL, static_cast<uint64_t>(frame)}}, true);
				content.steps.push_back({DumpContent::Step::Type::Transfer, GSDumpReplayer::PathByte::Path2,
					std::string(reinterpret_cast<const char*>(gif.data()), gif.size() * 16u)});
				if (vsyncs)
					content.steps.push_back({DumpContent::Step::Type::VSync, 0, Registers(), static_cast<uint32_t>(frame & 1)});
			}
			return WriteDump(content, DumpKind::Raw, dir.path() + "/frames" + std::to_string(frames));
		}

		void Load(const std::string& path)
		{
			Error error;
			ASSERT_TRUE(GSDumpReplayer::Load(path, &error)) << error.GetDescription();
		}

		// Frame numbers 1 to last, then first + 1 to last for every further pass.
		static std::vector<std::uint32_t> RangePasses(std::uint32_t first, std::uint32_t last, int passes)
		{
			std::vector<std::uint32_t> frames;
			for (std::uint32_t f = 1; f <= last; f++)
				frames.push_back(f);
			for (int pass = 1; pass < passes; pass++)
				for (std::uint32_t f = first + 1; f <= last; f++)
					frames.push_back(f);
			return frames;
		}
	};

	TEST_F(Replayer, RepeatCountsPlayThatManyPassesThenAskToStop)
	{
		constexpr int kFrames = 3;
		Load(FrameDump(kFrames));
		const std::uint32_t packets = GSDumpReplayer::PacketCount();
		EXPECT_EQ(GSDumpReplayer::RepeatCount(), -1) << "a load repeats forever";

		for (const int option : {1, 2, 3})
		{
			SCOPED_TRACE(option);
			log = {};
			GSDumpReplayer::SetRepeatCount(option);
			GSDumpReplayer::Reset();
			GSDumpReplayer::Execute();
			EXPECT_EQ(log.stops, 1);
			EXPECT_EQ(GSDumpReplayer::RepeatCount(), 0);
			EXPECT_EQ(log.vsyncFrames, RangePasses(0, kFrames, option));
			EXPECT_EQ(log.transferPackets.size(), static_cast<size_t>(kFrames * option));
			EXPECT_EQ(log.stateLoads, 1) << "the state loads once per reset, not per pass";
		}

		// Option 0 repeats forever: five passes stepped by hand ask nothing to stop.
		log = {};
		GSDumpReplayer::SetRepeatCount(0);
		GSDumpReplayer::Reset();
		for (std::uint32_t i = 0; i < 5 * packets; i++)
			GSDumpReplayer::ReplayPacket();
		EXPECT_EQ(log.stops, 0);
		EXPECT_EQ(GSDumpReplayer::RepeatCount(), -1);
		EXPECT_EQ(log.vsyncFrames, RangePasses(0, kFrames, 5));
		EXPECT_EQ(GSDumpReplayer::CurrentPacket(), 0u);
	}

	TEST_F(Replayer, AFrameRangeJumpsBackToThePacketAfterItsFirstFrame)
	{
		Load(FrameDump(30));
		GSDumpReplayer::SetRepeatCount(3);
		GSDumpReplayer::LimitFrames(true, 10, 20);
		GSDumpReplayer::Reset();
		GSDumpReplayer::Execute();

		EXPECT_EQ(log.vsyncFrames, RangePasses(10, 20, 3));
		// Each frame is a transfer then a vertical sync (with its registers packet before it), so
		// frame 11's transfer is the packet after the vsync that made the frame number 10.
		ASSERT_EQ(log.transferPackets.size(), 40u);
		const std::uint32_t afterTenth = log.transferPackets[10];
		EXPECT_EQ(log.transferPackets[20], afterTenth) << "the jump lands on the packet after the tenth vsync";
		EXPECT_EQ(log.transferPackets[30], afterTenth);
		EXPECT_EQ(log.stops, 1);
	}

	TEST_F(Replayer, ARangeWhoseLastFrameIsNotAboveItsFirstPlaysTheWholeDumpEveryPass)
	{
		constexpr int kFrames = 8;
		Load(FrameDump(kFrames));
		// Every pass plays the whole dump: the range never loops, so the passes after the first
		// start from the dump's first packet too.
		for (const auto& [first, last] : {std::pair{5, 5}, std::pair{6, 3}})
		{
			for (const int passes : {1, 3})
			{
				SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last) + ", passes " + std::to_string(passes));
				log = {};
				GSDumpReplayer::SetRepeatCount(passes);
				GSDumpReplayer::LimitFrames(true, first, last);
				GSDumpReplayer::Reset();
				GSDumpReplayer::Execute();
				EXPECT_EQ(log.vsyncFrames, RangePasses(0, kFrames, passes));
				EXPECT_EQ(log.transferPackets.size(), static_cast<size_t>(kFrames * passes));
			}
		}
	}

	TEST_F(Replayer, ResetKeepsTheRepeatCountAndTheRange)
	{
		Load(FrameDump(8));
		GSDumpReplayer::SetRepeatCount(2);
		GSDumpReplayer::LimitFrames(true, 2, 4);
		GSDumpReplayer::Reset();
		for (int i = 0; i < 7; i++)
			GSDumpReplayer::ReplayPacket();
		ASSERT_GT(GSDumpReplayer::ReplayedFrames(), 0u);

		log = {};
		GSDumpReplayer::Reset();
		EXPECT_EQ(GSDumpReplayer::RepeatCount(), 1);
		EXPECT_EQ(GSDumpReplayer::ReplayedFrames(), 0u);
		EXPECT_EQ(GSDumpReplayer::CurrentPacket(), 0u);
		GSDumpReplayer::Execute();
		EXPECT_EQ(log.vsyncFrames, RangePasses(2, 4, 2));
		EXPECT_EQ(log.stateLoads, 1) << "a reset loads the state again";
	}

	TEST_F(Replayer, PacingSleepsOnlyWhenMoreThanAMillisecondRemainsThenSpins)
	{
		// 60 frames a second on a 1 MHz counter: (1,000,000 + 30) / 60 = 16,667 ticks a frame.
		struct Frame
		{
			std::uint64_t cost; // ticks of work before the vsync
			std::uint64_t vsyncAt; // when the vertical sync is posted
			std::vector<std::uint32_t> sleeps;
		};
		const Frame frames[] = {
			{0, 0, {}}, // the first frame is due at once
			// 14,667 ticks beyond the next millisecond: 14 ms asleep, then 17 spins past 16,667.
			{1'000, 16'700, {14}},
			// Due at 33,334; at 32,500 less than a millisecond is left beyond the next one: spin only.
			{15'800, 33'400, {}},
			// Late by 23,400 ticks: no wait, and the next frame is due a frame after the vsync.
			{40'000, 73'400, {}},
			// Right on time (next due at 90,067).
			{0, 73'400, {}},
			// Exactly one millisecond beyond the next: not more than one, so spin.
			{14'667, 90'067, {}},
		};
		targetSpeed = 1.0f;
		Load(FrameDump(static_cast<int>(std::size(frames))));
		for (const Frame& f : frames)
			counter.transferCosts.push_back(f.cost);
		GSDumpReplayer::SetRepeatCount(1);
		GSDumpReplayer::Reset();
		GSDumpReplayer::Execute();

		std::vector<std::uint64_t> expectedTimes;
		std::vector<std::uint32_t> expectedSleeps;
		for (const Frame& f : frames)
		{
			expectedTimes.push_back(f.vsyncAt);
			expectedSleeps.insert(expectedSleeps.end(), f.sleeps.begin(), f.sleeps.end());
		}
		EXPECT_EQ(counter.vsyncTimes, expectedTimes);
		EXPECT_EQ(counter.sleeps, expectedSleeps);

		// Speed 0 is unlimited: the same work is never held back.
		counter = {};
		log = {};
		targetSpeed = 0.0f;
		for (const Frame& f : frames)
			counter.transferCosts.push_back(f.cost);
		GSDumpReplayer::SetRepeatCount(1);
		GSDumpReplayer::Reset();
		GSDumpReplayer::Execute();
		std::vector<std::uint64_t> unpaced;
		std::uint64_t t = 0;
		for (const Frame& f : frames)
			unpaced.push_back(t += f.cost);
		EXPECT_EQ(counter.vsyncTimes, unpaced);
		EXPECT_TRUE(counter.sleeps.empty());
		EXPECT_EQ(counter.spins, 0);
	}

	TEST_F(Replayer, ADumpWithoutVerticalSyncsNeitherPacesNorSyncs)
	{
		targetSpeed = 1.0f;
		Load(FrameDump(4, false));
		GSDumpReplayer::SetRepeatCount(2);
		GSDumpReplayer::Reset();
		GSDumpReplayer::Execute();
		EXPECT_TRUE(log.vsyncFrames.empty());
		EXPECT_EQ(log.transferPackets.size(), 8u);
		EXPECT_TRUE(counter.sleeps.empty());
		EXPECT_EQ(counter.spins, 0);
		EXPECT_EQ(log.stops, 1);
	}

	// An IMAGE upload of 8-pixel rows of C_32 at block 0 with width 1, filling exactly size bytes
	// (128, then steps of 32): five register quadwords, the IMAGE tag, the pixels.
	std::string Path1Upload(std::size_t size, uint32_t seed)
	{
		const std::size_t pixelQwords = size / 16 - 6;
		GifStreamBuilder gif;
		gif.WriteRegisters({{GIFRegAddress::BITBLTBUF, (uint64_t{1} << 48)},
			{GIFRegAddress::TRXPOS, 0}, {GIFRegAddress::TRXREG, (static_cast<uint64_t>(pixelQwords / 2) << 32) | 8},
			{GIFRegAddress::TRXDIR, 0}});
		std::vector<uint8_t> pixels(pixelQwords * 16);
		for (size_t i = 0; i < pixels.size(); i++)
			pixels[i] = static_cast<uint8_t>(seed + i * 7);
		gif.Image(pixels, true);
		return std::string(reinterpret_cast<const char*>(gif.data()), gif.size() * 16u);
	}

	TEST_F(Replayer, Path1BlocksUpTo16KBArriveWithTheirOwnBytes)
	{
		struct Case
		{
			std::size_t size;
			bool sent;
		};
		// A short packet's bytes once came from the 16 KB that follow its start.
		const Case cases[] = {{128, true}, {16384, true}, {16385, false}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.size);
			std::string bytes = Path1Upload(c.size - c.size % 16, static_cast<uint32_t>(c.size));
			bytes.resize(c.size, '\x55');
			DumpContent content;
			const std::vector<uint8_t> state = Freeze();
			content.state.assign(state.begin(), state.end());
			content.registers = Registers();
			content.steps.push_back({DumpContent::Step::Type::Transfer, GSDumpReplayer::PathByte::Path1Block, bytes});
			Load(WriteDump(content, DumpKind::Raw, dir.path() + "/path1-" + std::to_string(c.size)));

			LogCapture capture;
			GSDumpReplayer::Reset();
			GSDumpReplayer::ReplayPacket();
			EXPECT_EQ(capture.contains("GSDumpReplayer: Path1Old transfer exceeds 16KB buffer. Skipping transfer"), !c.sent);

			// The pixels are in GS memory exactly when the packet was sent.
			const GSLocalMemory& memory = GSActiveRenderer->LocalMemory();
			const size_t pixelCount = (c.size - c.size % 16) / 4 - 24;
			size_t matching = 0;
			for (size_t i = 0; i < pixelCount; i++)
			{
				uint32_t expected;
				std::memcpy(&expected, bytes.data() + 96 + i * 4, 4);
				const uint32_t address = GSLocalMemory::PixelAddress32(static_cast<int>(i % 8), static_cast<int>(i / 8), 0, 1);
				matching += memory.ReadPixel32(address) == expected;
			}
			EXPECT_EQ(matching, c.sent ? pixelCount : 0u);
			GSDumpReplayer::StopReplay();
		}
	}

	TEST_F(Replayer, FifoReadsLargerThanTheGSMemoryAreRefused)
	{
		// 262,144 quadwords are the whole 4 MB; one more, or a count whose bytes overflow 32 bits, is not.
		const std::uint32_t counts[] = {4, 262'144, 262'145, 0x10000000, 0xFFFFFFFF};
		DumpContent content;
		const std::vector<uint8_t> state = Freeze();
		content.state.assign(state.begin(), state.end());
		content.registers = Registers();
		for (const std::uint32_t count : counts)
			content.steps.push_back({DumpContent::Step::Type::ReadFifo, 0, {}, count});
		Load(WriteDump(content, DumpKind::Raw, dir.path() + "/fifo"));
		LogCapture capture;
		GSDumpReplayer::Reset();
		for (size_t i = 0; i < std::size(counts); i++)
			GSDumpReplayer::ReplayPacket();
		EXPECT_EQ(log.fifoReads, (std::vector<std::uint32_t>{4, 262'144}));
		EXPECT_TRUE(capture.contains("FIFO read of 262145 quadwords exceeds the GS memory"));
	}

	TEST_F(Replayer, TransferPathBytesAboveThreeAreSkipped)
	{
		const std::string gs = ByteWriter()
								   .U32(0x0BADF00D)
								   .U32(0)
								   .Fill(GSDumpFormat::kRegistersSize, 0)
								   .U8(0)
								   .U8(4)
								   .U32(16)
								   .Fill(16, 0)
								   .U8(0)
								   .U8(255)
								   .U32(16)
								   .Fill(16, 0)
								   .str();
		WriteFile(dir.path() + "/paths.gs", gs);
		Load(dir.path() + "/paths.gs");
		GSDumpReplayer::Reset();
		GSDumpReplayer::ReplayPacket();
		GSDumpReplayer::ReplayPacket();
		EXPECT_TRUE(log.events.empty());
	}

	TEST_F(Replayer, ADumpTheFrontRecordsReplaysToTheStateItRecorded)
	{
		options.GSDumpCompression = 2;
		GSCloseFrontEnd();
		ASSERT_TRUE(Open());
		const std::string base = dir.path() + "/recorded";
		GSRequestSnapshot(base + ".png", 2);
		GSVerticalSync(0, true);
		ASSERT_TRUE(GSActiveRenderer->DumpInProgress());

		// Every path, packets split across calls and frames; each path is left inside a packet of
		// its own length, so that a path taken for another shows in the state.
		alignas(16) uint8_t vu1[16384] = {};
		int vsyncs = 0;
		while (GSActiveRenderer->DumpInProgress() && vsyncs < 20)
		{
			GifStreamBuilder path2;
			path2.Tag(static_cast<uint32_t>(3 + vsyncs), GIFDataFormat::Packed, {GIFPackedRegister::AD});
			path2.PackedAD(static_cast<uint32_t>(GIFRegAddress::FOGCOL), 0x10 + vsyncs);
			GSTransferPath2Data(path2.data(), path2.size());
			GifStreamBuilder path3;
			path3.Tag(static_cast<uint32_t>(5 + vsyncs), GIFDataFormat::Packed, {GIFPackedRegister::AD});
			path3.PackedAD(static_cast<uint32_t>(GIFRegAddress::TEXA), 0x20 + vsyncs);
			GSTransferPath3Data(path3.data(), path3.size());
			GifStreamBuilder queued;
			queued.Tag(static_cast<uint32_t>(7 + vsyncs), GIFDataFormat::Packed, {GIFPackedRegister::AD});
			queued.PackedAD(static_cast<uint32_t>(GIFRegAddress::DTHE), vsyncs & 1);
			GSTransferQueuedData(queued.data(), queued.size());
			GifStreamBuilder path1;
			path1.WriteRegisters({{GIFRegAddress::COLCLAMP, static_cast<uint64_t>(vsyncs & 1)}}, true);
			std::memcpy(vu1 + 0x3FE0, path1.data(), path1.size() * 16u);
			GSTransferPath1Block(vu1, 0x3FE0);
			regs->BGCOLOR.value.R = static_cast<uint64_t>(vsyncs);
			GSVerticalSync(static_cast<uint32_t>(vsyncs & 1), true);
			vsyncs++;
		}
		ASSERT_FALSE(GSActiveRenderer->DumpInProgress());
		const std::vector<uint8_t> recorded = Freeze();
		const std::string recordedRegisters = Registers();
		GSCloseFrontEnd();

		std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
		ASSERT_TRUE(Open());
		Load(base + ".gs.zst");
		GSDumpReplayer::SetRepeatCount(1);
		GSDumpReplayer::Reset();
		GSDumpReplayer::Execute();
		EXPECT_EQ(log.vsyncFrames.size(), static_cast<size_t>(vsyncs));
		EXPECT_EQ(Registers(), recordedRegisters);
		const std::vector<uint8_t> replayed = Freeze();
		ASSERT_EQ(replayed.size(), recorded.size());
		EXPECT_TRUE(replayed == recorded) << "the replayed GS state differs from the recorded one";
	}

	TEST_F(Replayer, LoadFailuresNameTheFileAndLeaveNoDump)
	{
		WriteFile(dir.path() + "/empty.gs", MinimalDump());
		WriteFile(dir.path() + "/cut.gs", MinimalDump().substr(0, 100));
		struct Case
		{
			std::string name;
			std::string reason;
		};
		const Case cases[] = {
			{"empty.gs", "the dump holds no packets"},
			{"cut.gs", ""},
			{"missing.gs.zst", ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Error error;
			EXPECT_FALSE(GSDumpReplayer::Load(dir.path() + "/" + c.name, &error));
			EXPECT_FALSE(GSDumpReplayer::IsActive());
			const std::string prefix = "Failed to open or read '" + c.name + "': ";
			EXPECT_EQ(error.GetDescription().substr(0, prefix.size()), prefix);
			EXPECT_GT(error.GetDescription().size(), prefix.size()) << "the reader's reason follows";
			if (!c.reason.empty())
			{
				EXPECT_EQ(error.GetDescription(), prefix + c.reason);
			}
			GSDumpReplayer::ReplayPacket(); // nothing loaded: nothing to do
		}
		// A failed load drops the dump loaded before.
		Load(FrameDump(1));
		EXPECT_FALSE(GSDumpReplayer::Load(dir.path() + "/empty.gs", nullptr));
		EXPECT_FALSE(GSDumpReplayer::IsActive());
	}

	TEST_F(Replayer, TheSerialComesFromTheDumpOrTheGameListByCRC)
	{
		DumpContent content;
		content.registers = Registers();
		content.crc = 0x1234ABCD;
		content.steps.push_back({DumpContent::Step::Type::VSync, 0, Registers(), 0});
		const std::string nameless = WriteDump(content, DumpKind::Raw, dir.path() + "/nameless");
		content.serial = "SLUS-21964";
		const std::string named = WriteDump(content, DumpKind::Raw, dir.path() + "/named");

		GSDumpReplayer::Machine machine = Observed();
		machine.serialForCrc = [](std::uint32_t crc) { return crc == 0x1234ABCD ? std::string("SLUS-00001") : std::string(); };
		GSDumpReplayer::SetMachine(machine);
		Load(nameless);
		EXPECT_EQ(GSDumpReplayer::DumpCRC(), 0x1234ABCDu);
		EXPECT_EQ(GSDumpReplayer::DumpSerial(), "SLUS-00001");
		Load(named);
		EXPECT_EQ(GSDumpReplayer::DumpSerial(), "SLUS-21964");
	}

	TEST_F(Replayer, StatisticsSumTheCountersAcrossAResetOfThem)
	{
		Load(FrameDump(1));
		GSDumpReplayer::Reset();
		GSPerfCounters& live = GSLivePerfCounters;
		live.Reset();
		// Frame 1: first frame, always active. Frame 2: nothing drawn or uploaded, not active.
		// Frame 3: the renderer cleared its counters, which count again from 0: their values are
		// the frame's own. Frame 4: more draws, active.
		struct Step
		{
			double draw, drawCalls, uploads, barriers;
		};
		const Step steps[] = {{5, 4, 2, 1}, {5, 6, 2, 1}, {1, 3, 0, 0}, {4, 7, 0, 2}};
		for (const Step& s : steps)
		{
			live[GSPerfCounters::Draw] = s.draw;
			live[GSPerfCounters::DrawCalls] = s.drawCalls;
			live[GSPerfCounters::TextureUploads] = s.uploads;
			live[GSPerfCounters::Barriers] = s.barriers;
			GSDumpReplayer::AccumulateStats();
		}
		live.Reset();

		// Draw calls 4 + 2 + 3 + 4 = 13, uploads 2, barriers 1 + 2 = 3 over 3 active frames.
		LogCapture capture(LogLevel::Info);
		GSDumpReplayer::PrintHardwareStats();
		std::vector<std::string> lines;
		for (const std::string& line : capture.lines())
			if (line.starts_with("@HWSTAT@ ") && line.find("(avg") != std::string::npos)
				lines.push_back(line);
		const std::vector<std::string> expected = {
			"@HWSTAT@ Draw Calls: 13 (avg 5)",
			"@HWSTAT@ Render Passes: 0 (avg 0)",
			"@HWSTAT@ Barriers: 3 (avg 1)",
			"@HWSTAT@ Copies: 0 (avg 0)",
			"@HWSTAT@ Uploads: 2 (avg 1)",
			"@HWSTAT@ Readbacks: 0 (avg 0)",
			"@HWSTAT@ Copies (ROV): 0 (avg 0)",
			"@HWSTAT@ Draws Calls (ROV): 0 (avg 0)",
			"@HWSTAT@ Barriers (ROV): 0 (avg 0)",
		};
		EXPECT_EQ(lines, expected);
		EXPECT_TRUE(capture.contains("======= HW STATISTICS FOR 4 (3) FRAMES ========"));
		EXPECT_TRUE(capture.contains(std::string(44, '=')));

		// With no active frame the averages are 0, not a division by zero.
		GSDumpReplayer::Reset();
		LogCapture empty(LogLevel::Info);
		GSDumpReplayer::PrintHardwareStats();
		EXPECT_TRUE(empty.contains("======= HW STATISTICS FOR 0 (0) FRAMES ========"));
		EXPECT_TRUE(empty.contains("@HWSTAT@ Draw Calls: 0 (avg 0)"));
	}

	TEST_F(Replayer, TheOverlayShowsTheFrameAndThePacket)
	{
		options.OsdMargin = 7.0f;
		options.OsdMessagesPos = 1;
		GSCloseFrontEnd();
		ASSERT_TRUE(Open());
		Load(FrameDump(2));
		GSDumpReplayer::Reset();
		OverlayRecorder recorder;
		// The transfer, the registers, then the vsync that presents frame 1.
		GSDumpReplayer::ReplayPacket();
		GSDumpReplayer::ReplayPacket();
		GSDumpReplayer::ReplayPacket();
		std::vector<OverlayDrawing::Record> lines;
		for (const OverlayDrawing::Record& r : recorder.Texts())
			if (r.text.starts_with("Dump Frame") || r.text.starts_with("Packet Number"))
				lines.push_back(r);
		ASSERT_EQ(lines.size(), 4u) << "two lines, each with its shadow";
		EXPECT_EQ(lines[0].text, "Dump Frame: 1");
		EXPECT_EQ(lines[2].text, "Packet Number: 2/" + std::to_string(GSDumpReplayer::PacketCount()));
		const float scale = ImGuiManager::ScaleFactor();
		const float margin = std::ceil(7.0f * scale);
		const float shadow = std::ceil(scale);
		const float lineHeight = OverlayDrawing::MeasureText(lines[1].font, lines[1].size, lines[1].text).y;
		for (int i = 0; i < 2; i++)
		{
			const OverlayDrawing::Record& back = lines[2 * i];
			const OverlayDrawing::Record& front = lines[2 * i + 1];
			EXPECT_EQ(back.colour, IM_COL32(0, 0, 0, 100));
			EXPECT_EQ(front.colour, IM_COL32(255, 255, 255, 255));
			EXPECT_EQ(front.text, back.text);
			EXPECT_EQ(front.font, ImGuiManager::OverlayFont());
			EXPECT_EQ(front.size, ImGuiManager::ScaledBaseUnit());
			EXPECT_EQ(back.position.x, front.position.x + shadow);
			EXPECT_EQ(back.position.y, front.position.y + shadow);
			EXPECT_EQ(front.position.x, margin) << "top left";
		}
		EXPECT_EQ(lines[1].position.y, margin);
		EXPECT_EQ(lines[3].position.y, margin + lineHeight + std::ceil(5.0f * scale));
	}
} // namespace
