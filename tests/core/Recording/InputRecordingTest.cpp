#include "InputRecordingFixture.h"

#include "core/HW/EECounters.h"
#include "core/Recording/PadSnapshot.h"
#include "core/Recording/RecordingFile.h"
#include "core/VMManager/SaveState.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

using kvex::test::InputRecordingTest;
using kvex::test::LogCapture;
using kvex::test::TempDir;

namespace
{
	using Record = PadSnapshot::Record;
	const Record IdleRecord = {0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

	Record RecordAt(const std::string& bytes, std::uint32_t frame, std::uint32_t port)
	{
		Record record = {};
		const std::size_t at = static_cast<std::size_t>(RecordingFile::RecordOffset(frame, port));
		EXPECT_GE(bytes.size(), at + record.size()) << "frame " << frame << " port " << port;
		if (bytes.size() >= at + record.size())
			std::memcpy(record.data(), bytes.data() + at, record.size());
		return record;
	}

	std::uint32_t U32At(const std::string& bytes, std::size_t at)
	{
		std::uint32_t value = 0;
		for (int i = 3; i >= 0; i--)
			value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
		return value;
	}

	// A recording file of the given size whose header claims total frames; sparse past the header.
	bool MakeRecording(const std::string& path, std::int64_t size, std::uint32_t total)
	{
		const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return false;
		std::array<std::uint8_t, 570> header = {1};
		for (int i = 0; i < 4; i++)
			header[561 + i] = static_cast<std::uint8_t>(total >> (8 * i));
		const bool ok = ::ftruncate(fd, size) == 0 &&
						::pwrite(fd, header.data(), std::min<std::int64_t>(size, 570), 0) == std::min<std::int64_t>(size, 570);
		::close(fd);
		return ok;
	}

	// Cross held at pressure 200 on a DualShock 2.
	void PressCross(PadBase& pad)
	{
		pad.SetRawPressureButton(PadDualshock2::Cross, {200, true});
	}
} // namespace

// Records land at 570 + 36 f + 18 p, with 64-bit offsets: a frame past 2^31 bytes is written and
// read back at its place.
TEST_F(InputRecordingTest, RecordOffsetsAcrossFramesAndPorts)
{
	struct Case
	{
		std::uint32_t frame;
		std::uint32_t port;
		std::int64_t offset;
	};
	const Case cases[] = {
		{0, 0, 570}, {0, 1, 588}, {1, 0, 606}, {1, 1, 624}, {1000, 1, 36588},
		// The first frame whose record starts past 2^31.
		{59652308, 0, 2147483658LL}, {59652308, 1, 2147483676LL},
		{0xFFFFFFFFu, 1, 570 + 36 * 4294967295LL + 18},
	};
	for (const Case& c : cases)
		EXPECT_EQ(RecordingFile::RecordOffset(c.frame, c.port), c.offset) << c.frame << ":" << c.port;

	// Real writes at the small offsets and past 2^31 (a sparse file).
	RecordingFile file;
	Error error;
	ASSERT_TRUE(file.OpenNew(Path(), &error)) << error.GetDescription();
	Pad(0).SetRawAnalogs({1, 2}, {3, 4});
	Pad(1).SetRawAnalogs({5, 6}, {7, 8});
	for (const Case& c : cases)
	{
		if (c.frame == 0xFFFFFFFFu)
			continue;
		ASSERT_TRUE(file.WritePadData(c.frame, PadSnapshot::FromController(c.port, 0))) << c.frame;
	}
	const int fd = ::open(Path().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	for (const Case& c : cases)
	{
		if (c.frame == 0xFFFFFFFFu)
			continue;
		Record at = {};
		ASSERT_EQ(::pread(fd, at.data(), at.size(), c.offset), static_cast<ssize_t>(at.size())) << c.frame;
		// Sticks X first: right X, right Y, left X, left Y.
		const Record expected = c.port == 0 ? Record{0xFF, 0xFF, 4, 3, 2, 1} : Record{0xFF, 0xFF, 8, 7, 6, 5};
		EXPECT_EQ(at, expected) << c.frame << ":" << c.port;
		const std::optional<PadSnapshot> read = file.ReadPadData(c.frame, c.port, 0);
		ASSERT_TRUE(read.has_value());
		EXPECT_EQ(read->ToRecord(), expected);
	}
	::close(fd);
	// Past the end nothing is read.
	EXPECT_FALSE(file.ReadPadData(59652309, 0, 0).has_value());
	EXPECT_TRUE(file.Close());
	EXPECT_FALSE(file.Close());
	EXPECT_FALSE(file.WritePadData(0, PadSnapshot::FromController(0, 0)));
}

// The idle record, the record with Cross held and the controller info lines of both.
TEST_F(InputRecordingTest, IdleAndCrossRecordsAndTheirLogText)
{
	ConsoleLogging.ControlInfo.Enabled = true;
	Start(true);
	LogCapture log;
	Frame();
	PressCross(Pad(1));
	Frame();

	const std::string bytes = FileBytes();
	EXPECT_EQ(RecordAt(bytes, 1, 0), IdleRecord);
	EXPECT_EQ(RecordAt(bytes, 1, 1), IdleRecord);
	EXPECT_EQ(RecordAt(bytes, 2, 0), IdleRecord);
	Record cross = IdleRecord;
	cross[1] = 0xFF & ~(1 << 6);
	cross[12] = 200;
	EXPECT_EQ(RecordAt(bytes, 2, 1), cross);
	EXPECT_EQ(U32At(bytes, 561), 2u);

	// Tabs are dropped by the channel's writer.
	const std::vector<std::string> expected = {
		"[PAD 0:0]", "[Buttons]: ", "[Analogs]: Left: [127, 127] | Right: [127, 127]",
		"[PAD 1:0]", "[Buttons]: ", "[Analogs]: Left: [127, 127] | Right: [127, 127]",
		"[PAD 0:0]", "[Buttons]: ", "[Analogs]: Left: [127, 127] | Right: [127, 127]",
		"[PAD 1:0]", "[Buttons]:  Cross:200", "[Analogs]: Left: [127, 127] | Right: [127, 127]",
	};
	EXPECT_EQ(log.lines(), expected);
}

// The controller info text lists the pressed pressure buttons, then the digital ones, each in
// its fixed order, and is written only while its channel is on.
TEST_F(InputRecordingTest, SnapshotLogOrderAndChannel)
{
	PadBase& pad = Pad(0);
	// Every pressure button pressed, its pressure its input number + 1.
	const std::uint32_t pressure[] = {PadDualshock2::Up, PadDualshock2::Right, PadDualshock2::Down, PadDualshock2::Left,
		PadDualshock2::Triangle, PadDualshock2::Circle, PadDualshock2::Cross, PadDualshock2::Square, PadDualshock2::L1,
		PadDualshock2::L2, PadDualshock2::R1, PadDualshock2::R2};
	for (const std::uint32_t input : pressure)
		pad.SetRawPressureButton(input, {static_cast<std::uint8_t>(input + 1), true});
	for (const std::uint32_t input : {PadDualshock2::Start, PadDualshock2::Select, PadDualshock2::L3, PadDualshock2::R3})
		pad.Set(input, 1.0f);
	pad.SetRawAnalogs({10, 20}, {30, 40});
	const PadSnapshot snapshot = PadSnapshot::FromController(0, 0);

	{
		LogCapture log;
		snapshot.Log();
		EXPECT_EQ(log.text(), "");
	}
	ConsoleLogging.ControlInfo.Enabled = true;
	LogCapture log;
	snapshot.Log();
	const std::vector<std::string> expected = {"[PAD 0:0]",
		"[Buttons]:  Square:8 Cross:7 Circle:6 Triangle:5 D-Right:2 D-Left:4 D-Up:1 D-Down:3 R1:13 L1:11 R2:14 L2:12 "
		"Start Select R3 L3",
		"[Analogs]: Left: [20, 10] | Right: [40, 30]"};
	EXPECT_EQ(log.lines(), expected);

	// All pressed: both button bytes 0.
	const Record record = snapshot.ToRecord();
	EXPECT_EQ(record[0], 0);
	EXPECT_EQ(record[1], 0);
	// The record read back gives the same text.
	LogCapture again;
	PadSnapshot::FromRecord(0, 0, record).Log();
	EXPECT_EQ(again.lines(), expected);
}

// Playing a record back sets the controller to what was recorded: the sticks, each pressure and
// the digital buttons.
TEST_F(InputRecordingTest, SnapshotAppliesToTheController)
{
	Record record = IdleRecord;
	record[0] = static_cast<std::uint8_t>(~((1 << 3) | (1 << 4))); // Start and Up
	record[1] = static_cast<std::uint8_t>(~(1 << 7)); // Square
	record[2] = 11; // right X
	record[3] = 22;
	record[4] = 33; // left X
	record[5] = 44;
	record[8] = 90; // Up
	record[13] = 120; // Square
	PadSnapshot::FromRecord(1, 0, record).ApplyToController();
	const PadDualshock2& pad = Pad(1);
	EXPECT_EQ(pad.GetRawRightAnalog(), (PadBase::AnalogPair{22, 11}));
	EXPECT_EQ(pad.GetRawLeftAnalog(), (PadBase::AnalogPair{44, 33}));
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::Up), 90);
	EXPECT_EQ(pad.GetRawInput(PadDualshock2::Square), 120);
	EXPECT_EQ(PadSnapshot::FromController(1, 0).ToRecord(), record);
	// The other port is untouched.
	EXPECT_EQ(PadSnapshot::FromController(0, 0).ToRecord(), IdleRecord);
}

// A replay plays the recorded inputs into the controllers; at its end the machine pauses and
// the recording goes on in record mode.
TEST_F(InputRecordingTest, ReplayPlaysBackPausesAtTheEndAndRecordsOn)
{
	Start(true);
	for (std::uint8_t f = 1; f <= 3; f++)
	{
		Pad(0).SetRawAnalogs({f, static_cast<std::uint8_t>(f + 10)}, {127, 127});
		Frame();
	}
	g_InputRecording.stop();
	Frame();
	ASSERT_FALSE(InputRecording::IsRunning());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Input recording stopped"}));

	// Live input that the replay overrides.
	Pad(0).SetRawAnalogs({200, 200}, {200, 200});
	Start(false);
	EXPECT_TRUE(g_InputRecording.Controls().IsReplaying());
	EXPECT_EQ(g_InputRecording.File().TotalFrames(), 3u);
	const std::uint32_t pauses = VMManager::PauseRequests().count;
	for (std::uint8_t f = 1; f <= 2; f++)
	{
		Frame();
		EXPECT_EQ(Pad(0).GetRawLeftAnalog(), (PadBase::AnalogPair{f, static_cast<std::uint8_t>(f + 10)})) << int(f);
		EXPECT_TRUE(g_InputRecording.Controls().IsReplaying());
	}
	EXPECT_EQ(VMManager::PauseRequests().count, pauses);
	// The last frame: the machine pauses and the same frame switches to recording.
	Frame();
	EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1);
	EXPECT_TRUE(VMManager::PauseRequests().last_pause);
	EXPECT_TRUE(g_InputRecording.Controls().IsRecording());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Record Mode Enabled"}));

	// Recording goes on from there; the record switch released the inputs.
	PressCross(Pad(0));
	Frame();
	EXPECT_EQ(g_InputRecording.File().TotalFrames(), 4u);
	const std::string bytes = FileBytes();
	EXPECT_EQ(RecordAt(bytes, 4, 0)[12], 200);
	EXPECT_EQ(U32At(bytes, 561), 4u);
}

// Mode toggles wait for the next frame while the machine runs and happen at once while it is
// paused; without an active recording a queued toggle waits.
TEST_F(InputRecordingTest, TogglesQueuedWhileRunningAndAtOnceWhilePaused)
{
	ASSERT_TRUE(MakeRecording(Path(), RecordingFile::RecordOffset(100, 0), 100));
	InputRecordingControls& controls = g_InputRecording.Controls();
	controls.ToggleRecordReplay();
	Frame();
	EXPECT_TRUE(controls.IsReplaying()) << "no recording is active";
	EXPECT_TRUE(Notices().empty());

	Start(false);
	EXPECT_TRUE(controls.IsReplaying());
	Frame();
	EXPECT_TRUE(controls.IsRecording()) << "the waiting toggle runs with the first active frame";
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Record Mode Enabled"}));

	VMManager::RunStateForTest().state = VMState::Paused;
	controls.ToggleRecordReplay();
	EXPECT_TRUE(controls.IsReplaying());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Replay Mode Enabled"}));

	VMManager::RunStateForTest().state = VMState::Running;
	controls.ToggleRecordReplay();
	EXPECT_TRUE(controls.IsReplaying());
	EXPECT_TRUE(Notices().empty());
	Frame();
	EXPECT_TRUE(controls.IsRecording());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Record Mode Enabled"}));
	EXPECT_EQ(g_InputRecording.File().TotalFrames(), 2u) << "the frame after the switch was recorded";
}

// Loads before the recording's start and after its end are refused with their log lines and
// switch the mode; a load inside cuts the recording there and counts an undo.
TEST_F(InputRecordingTest, StateLoadsBeforeTheStartAfterTheEndAndInside)
{
	EEFrameCount = 100;
	Start(true, true);
	LogCapture log;
	g_InputRecording.OnStateLoaded();
	EXPECT_EQ(g_InputRecording.StartFrame(), 100u);
	EXPECT_TRUE(log.contains("[REC]: Internal Starting Frame: 100"));
	for (int i = 0; i < 5; i++)
		Frame();
	EXPECT_EQ(g_InputRecording.FrameCounter(), 5u);
	EXPECT_EQ(g_InputRecording.FrameTally(), 5u);

	// Inside: the recording ends at the loaded frame, and the next recorded frame is an undo.
	EEFrameCount = 103;
	g_InputRecording.OnStateLoaded();
	EXPECT_EQ(g_InputRecording.FrameCounter(), 3u);
	EXPECT_EQ(g_InputRecording.FrameTally(), 4u);
	EXPECT_EQ(g_InputRecording.File().TotalFrames(), 3u);
	EXPECT_EQ(U32At(FileBytes(), 561), 3u);
	Frame();
	EXPECT_EQ(g_InputRecording.File().UndoCount(), 1u);
	EXPECT_EQ(U32At(FileBytes(), 565), 1u);
	Frame();
	EXPECT_EQ(g_InputRecording.File().UndoCount(), 1u);
	EXPECT_EQ(g_InputRecording.FrameCounter(), 5u);

	// Before the start, recording: counter 0, replay at the next frame's queue run.
	Notices();
	EEFrameCount = 50;
	g_InputRecording.OnStateLoaded();
	EXPECT_TRUE(log.contains("[REC]: Warning, you've loaded OLVIX emulation to a point before the start of the "
							 "original recording. This should be avoided."));
	EXPECT_TRUE(log.contains(
		"[REC]: Save state's framecount has been ignored, starting from the beginning in replay mode."));
	EXPECT_EQ(g_InputRecording.FrameCounter(), 0u);
	EXPECT_TRUE(g_InputRecording.Controls().IsRecording());
	Frame();
	EXPECT_TRUE(g_InputRecording.Controls().IsReplaying());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Replay Mode Enabled"}));

	// After the end, replaying and paused: the counter goes to the end and recording starts at once.
	VMManager::RunStateForTest().state = VMState::Paused;
	EEFrameCount = 100 + 5 + 1;
	g_InputRecording.OnStateLoaded();
	EXPECT_TRUE(log.contains("[REC]: Warning, you've loaded OLVIX emulation to a point after the end of the "
							 "original recording. This should be avoided."));
	EXPECT_TRUE(log.contains(
		"[REC]: Save state's framecount has been ignored, using the max length of the recording instead."));
	EXPECT_EQ(g_InputRecording.FrameCounter(), 5u);
	EXPECT_TRUE(g_InputRecording.Controls().IsRecording());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Record Mode Enabled"}));
}

// A reset after the start plays from the beginning; the first one only marks the start.
TEST_F(InputRecordingTest, ResetReturnsToTheStart)
{
	Start(true);
	Frame();
	Frame();
	VMManager::RunStateForTest().state = VMState::Paused;
	g_InputRecording.HandleReset();
	EXPECT_EQ(g_InputRecording.FrameCounter(), 2u) << "the first reset is the recording's own start";
	g_InputRecording.HandleReset();
	EXPECT_EQ(g_InputRecording.FrameCounter(), 0u);
	EXPECT_TRUE(g_InputRecording.Controls().IsReplaying());
}

// A stop while running waits for the next frame; a stop without a file is refused; the frame
// limit stops the recording with its notice.
TEST_F(InputRecordingTest, DeferredStopRefusedStopAndFrameLimit)
{
	Start(true);
	Frame();
	g_InputRecording.stop();
	EXPECT_TRUE(InputRecording::IsRunning());
	EXPECT_TRUE(Notices().empty());
	Frame();
	EXPECT_FALSE(InputRecording::IsRunning());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Input recording stopped"}));
	EXPECT_EQ(g_InputRecording.File().FileName(), "");

	// Active without a file: the stop is refused and the recording stays.
	VMManager::RunStateForTest().state = VMState::Paused;
	InputRecording::SetRunningForTest(true);
	g_InputRecording.stop();
	EXPECT_TRUE(InputRecording::IsRunning());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Unable to stop input recording"}));
	InputRecording::SetRunningForTest(false);

	// A recording holding the last frame number, reached through a state load.
	VMManager::RunStateForTest().state = VMState::Running;
	if (!MakeRecording(Path(), RecordingFile::RecordOffset(0xFFFFFFFFu, 0), 0xFFFFFFFFu))
		GTEST_SKIP() << "the temporary folder's file system holds no sparse file of 155 GB";
	Start(false);
	ASSERT_EQ(g_InputRecording.File().TotalFrames(), 0xFFFFFFFFu);
	EEFrameCount = 0xFFFFFFFFu;
	g_InputRecording.OnStateLoaded();
	ASSERT_EQ(g_InputRecording.FrameCounter(), 0xFFFFFFFFu);
	Notices();
	Frame();
	EXPECT_TRUE(InputRecording::IsRunning()) << "the stop waits for the next frame";
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Congratulations, you've been playing for far too long and thus "
													"have reached the limit of input recording! Stopping recording "
													"now...",
							 "Record Mode Enabled"}));
	Frame();
	EXPECT_FALSE(InputRecording::IsRunning());
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Input recording stopped"}));
}

// With the recording tools off the input poll does nothing for recording, not even the log.
TEST_F(InputRecordingTest, NothingWithRecordingToolsOff)
{
	ConsoleLogging.ControlInfo.Enabled = true;
	Start(true);
	Frame();
	const std::string before = FileBytes();
	CurrentConfig.EnableRecordingTools = false;
	g_InputRecording.Controls().ToggleRecordReplay();
	g_InputRecording.stop();
	LogCapture log;
	PressCross(Pad(0));
	for (int i = 0; i < 3; i++)
		Frame();
	EXPECT_EQ(log.text(), "");
	EXPECT_EQ(FileBytes(), before);
	EXPECT_EQ(g_InputRecording.FrameCounter(), 1u);
	EXPECT_TRUE(g_InputRecording.Controls().IsRecording());
	EXPECT_TRUE(InputRecording::IsRunning());
	EXPECT_TRUE(Notices().empty());
}

// Notices are queued whether or not the recording channel is on; lines only while it is.
TEST_F(InputRecordingTest, NoticeAlwaysQueuedLineOnlyWithTheChannel)
{
	ConsoleLogging.RecordingConsole.Enabled = false;
	LogCapture log;
	Start(true);
	g_InputRecording.Controls().setReplayMode(false);
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Replay Mode Enabled"}));
	EXPECT_FALSE(log.contains("[REC]"));
	ConsoleLogging.RecordingConsole.Enabled = true;
	g_InputRecording.Controls().setRecordMode(false);
	EXPECT_EQ(Notices(), (std::vector<std::string>{"Record Mode Enabled"}));
	EXPECT_TRUE(log.contains("[REC]: Record Mode Enabled"));
}

// A new file has its header region, zero counts and byte 569; a short file is refused; a count
// above the frames the file holds is cut to them with a warning.
TEST_F(InputRecordingTest, StartChecksTheFile)
{
	Start(true);
	std::string bytes = FileBytes();
	ASSERT_EQ(bytes.size(), 570u);
	EXPECT_EQ(bytes[0], 1);
	EXPECT_EQ(bytes.find_first_not_of('\0', 1), std::string::npos);
	EXPECT_TRUE(g_InputRecording.Controls().IsRecording());
	Error busy;
	EXPECT_FALSE(g_InputRecording.Create(Path(), false, false, &busy));
	EXPECT_NE(busy.GetDescription(), "");
	g_InputRecording.ResetForTest();

	for (const std::int64_t size : {0, 1, 569})
	{
		ASSERT_TRUE(MakeRecording(Path(), size, 0));
		Error error;
		EXPECT_FALSE(g_InputRecording.Create(Path(), false, false, &error)) << size;
		EXPECT_NE(error.GetDescription(), "");
		EXPECT_FALSE(InputRecording::IsRunning());
	}
	Error missing;
	EXPECT_FALSE(g_InputRecording.Create(m_dir.file("none.p2m2"), false, false, &missing));

	// 2 whole frames and a piece, claiming 1000 frames.
	ASSERT_TRUE(MakeRecording(Path(), 570 + 2 * 36 + 10, 1000));
	LogCapture log;
	Start(false);
	EXPECT_EQ(g_InputRecording.File().TotalFrames(), 2u);
	EXPECT_TRUE(log.contains("claims 1000 frames but holds 2"));
	// Playing it through never writes past the records it reaches.
	for (int i = 0; i < 3; i++)
		Frame();
	EXPECT_LE(FileBytes().size(), static_cast<std::size_t>(RecordingFile::RecordOffset(4, 0)));
}

// The "InputRecording" section carries the machine's frame count.
TEST_F(InputRecordingTest, SaveStateSectionRoundTripsTheFrameCount)
{
	std::vector<std::uint8_t> buffer;
	EEFrameCount = 0x12345678;
	{
		memSavingState saver(buffer);
		EXPECT_TRUE(FreezeInputRecording(saver));
	}
	EXPECT_EQ(buffer.size(), SaveStateTagSize + 4);
	EEFrameCount = 0;
	{
		memLoadingState loader(buffer);
		EXPECT_TRUE(FreezeInputRecording(loader));
	}
	EXPECT_EQ(EEFrameCount, 0x12345678u);

	// Another section's tag, or a cut section, fails.
	buffer[0] = 'X';
	memLoadingState wrong(buffer);
	EXPECT_FALSE(FreezeInputRecording(wrong));
	buffer[0] = 'I';
	buffer.resize(SaveStateTagSize + 2);
	memLoadingState cut(buffer);
	EXPECT_FALSE(FreezeInputRecording(cut));
}
