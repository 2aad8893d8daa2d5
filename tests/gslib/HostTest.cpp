/*
 * Checks the Host functions as they behave without a full front end: reports go to the log, and
 * dialogs, the clipboard and work for the CPU thread are declined with a definite result. What
 * happens is watched through objects that act while they live, such as a log capture, a service
 * recorder or a keyboard table. The run state of VMManager and the base settings layer are shared
 * by the whole process, so a test that changes them puts them back before it ends.
 */
#include "core/Host.h"

#include "AssertionCapture.h"
#include "HostKeyNames.h"
#include "HostServiceRecorder.h"
#include "LogCapture.h"

#include "common/MemorySettingsInterface.h"
#include "common/ProgressCallback.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/Input/InputTypes.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(Host, ReportErrorAsyncOnlyLogs)
{
	kvex::test::LogCapture log;
	Host::ReportErrorAsync("Title", "Message");
	Host::ReportErrorAsync("", "Untitled");
	// A report without a message leaves no line, while one without a title loses only the title
	// and its colon.
	Host::ReportErrorAsync("Title", "");
	EXPECT_EQ(log.text(), "ReportErrorAsync: Title: Message\nReportErrorAsync: Untitled\n");
}

TEST(Host, TranslationIsTheMessageWhenItFits)
{
	// The filler shows which bytes were written. "Hello" fills the given size of 5 exactly, and
	// the sixth byte must still be '#', so no terminator is added.
	char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "Hello", buffer, 5), 5);
	EXPECT_EQ(std::string(buffer, 6), "Hello#");
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "Hello!", buffer, 5), -1);
	// An empty message fits even in a size of 0 and returns 0, which callers must tell apart from
	// the -1 of a failure.
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "", buffer, 0), 0);
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "a", buffer, -1), -1);
}

TEST(Host, TranslationCopiesExactlyTheMessageWithoutATerminator)
{
	char buffer[12];
	std::memset(buffer, '#', sizeof(buffer));
	// The message has ten characters, so a size of 9 is one short and must fail without a partial
	// copy.
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "0123456789", buffer, 9), -1);
	EXPECT_EQ(buffer[0], '#') << "nothing is copied into a buffer that is too small";
	EXPECT_EQ(Host::CopyTranslationKey("Ctx", "0123456789", buffer, 10), 10);
	EXPECT_EQ(std::string(buffer, 11), "0123456789#");
}

TEST(Host, ReportInfoAsyncLogsAtInfoLevel)
{
	{
		kvex::test::LogCapture log(LogLevel::Info);
		Host::ReportInfoAsync("Title", "Message");
		Host::ReportInfoAsync("", "Untitled");
		Host::ReportInfoAsync("Title", "");
		EXPECT_EQ(log.text(), "ReportInfoAsync: Title: Message\nReportInfoAsync: Untitled\n");
	}
	// The first capture has ended by now. This one keeps warnings and above, so an info report
	// must leave nothing.
	kvex::test::LogCapture warnings(LogLevel::Warning);
	Host::ReportInfoAsync("Title", "Message");
	EXPECT_EQ(warnings.text(), "");
}

TEST(Host, FormatPluralCountReplacesEveryPercentN)
{
	struct Row
	{
		const char* message;
		std::int32_t count;
		const char* expected;
	};
	// There is no escape for the percent sign: in "%%n" the first one is copied and the "%n" after
	// it becomes 2, giving "%2". A percent sign without an n stays.
	const Row rows[] = {
		{"%n of %n frames", 3, "3 of 3 frames"},
		{"no count here", 7, "no count here"},
		{"%n", -12, "-12"},
		{"100%", 1, "100%"},
		{"%%n", 2, "%2"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(Host::FormatPluralCount("Ctx", row.message, "", row.count), row.expected) << row.message;
}

TEST(Host, FileSelectionEndsAtOnceWithNothingSelected)
{
	int calls = 0;
	// The starting text tells a callback given an empty path from one that never ran. The checks
	// follow directly, so the callback must have run before the call returns.
	std::string selected = "unchanged";
	Host::DeclineFileSelection("Pick", false, [&](const std::string& path) {
		calls++;
		selected = path;
	}, {"*.png"});
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(selected, "");
	// A null callback must be accepted as well.
	Host::DeclineFileSelection("Pick", true, nullptr, {});
	// The library shows no selection dialogs of its own.
	EXPECT_FALSE(Host::HasNativeFileSelector());
}

TEST(Host, ServicesOfAFullFrontEndAreRefusedInOrder)
{
	// Work for the CPU thread is dropped with a logged error: no assertion, which under the
	// default policy would end the runner's process.
	kvex::test::AssertionCapture assertions;
	bool ran = false;
	{
		kvex::test::LogCapture log;
		Host::RunOnCPUThread([&] { ran = true; }, true);
		EXPECT_TRUE(log.contains("Host::RunOnCPUThread: this library runs no CPU thread; the work is dropped.")) << log.text();
	}
	EXPECT_FALSE(ran);
	EXPECT_TRUE(assertions.messages().empty());

	std::unique_ptr<ProgressCallback> progress = Host::MakeProgressReporter();
	ASSERT_NE(progress, nullptr);
	// The caller gets a real object that it can report to without a null check; the cast shows
	// that it is the kind that does nothing.
	EXPECT_NE(dynamic_cast<NullProgressCallbacks*>(progress.get()), nullptr);
	EXPECT_FALSE(Host::KeyboardCodeFromName("Escape").has_value());
	EXPECT_FALSE(Host::SetClipboardText("text"));
	Host::PumpMessagesOnCPUThread();
}

TEST(Host, WithoutAWindowTheDeviceIsToldOfNone)
{
	GSWindowInfo info;
	// A nonzero id is put in first, so the 0 below shows that the call overwrote it. The call
	// still returns true, since having no surface is a valid answer and not a failure.
	info.windowId = 42;
	EXPECT_TRUE(Host::DescribeGsWindow(info));
	EXPECT_EQ(info.kind, GSWindowInfo::Kind::Surfaceless);
	EXPECT_EQ(info.windowId, 0u);
	EXPECT_EQ(info.surfaceWidth, 0u);
	EXPECT_EQ(info.surfaceHeight, 0u);
	EXPECT_EQ(info.surfaceScale, 1.0f);
}
TEST(Host, AskingTheMachineToStopStopsItWhenNoQuestionIsAsked)
{
	// Without a question asked for, or with "Confirm Shutdown" off, the stop is at once; the
	// question itself is the full-screen front end's.
	MemorySettingsInterface settings;
	settings.SetBoolValue("UI", "ConfirmShutdown", false);
	{
		// The layer is changed under the settings lock, which this block releases before the
		// machine is asked to stop.
		const auto lock = Host::LockSettings();
		Host::Internal::SetBaseSettingsLayer(&settings);
	}
	for (const bool confirm : {false, true})
	{
		// The state is set again on each pass. Otherwise the second pass would find the machine
		// already Stopping from the first and prove nothing.
		VMManager::RunStateForTest().state = VMState::Running;
		Host::AskVMToStop(confirm, true, true);
		EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping) << confirm;
	}
	VMManager::RunStateForTest().state = VMState::Shutdown;
	const auto lock = Host::LockSettings();
	// The layer points to a local object, so it has to be removed before that object goes. The
	// lock was declared later and is therefore released first.
	Host::Internal::SetBaseSettingsLayer(nullptr);
}

TEST(Host, AServiceRecorderSeesTheNoticeableCallsInOrderAndTheyStillWork)
{
	using Call = kvex::test::HostServiceRecorder::Call;
	VMManager::RunStateForTest().state = VMState::Running;
	kvex::test::LogCapture log;
	kvex::test::HostServiceRecorder recorder;

	Host::ReportErrorAsync("Memory Card", "Card 1 is missing.");
	Host::ReportInfoAsync("", "Saved.");
	Host::InputDeviceAttached("SDL-0", "Pad One");
	Host::ApplyMouseMode(true, false);
	// Reports from another thread join the record in their place.
	std::thread([] { Host::ReportInfoAsync("Input", "Profile loaded."); }).join();
	// The record shows the key as one 64-bit number in hex. Its upper half is data, 0x41; its
	// lower half is 0x21, the source type 1 plus the source index 2 times 16.
	const InputBindingKey pad{.source_type = 1, .source_index = 2, .source_subtype = 0, .modifier = 0, .invert = 0,
		.needs_migration = 0, .unused = 0, .data = 0x41};
	Host::InputDeviceDetached(pad, "SDL-0");
	FullscreenUI::RefreshGlyphStyle();
	Host::AskVMToStop(false, true, false);

	const std::vector<Call> expected = {
		{"ReportErrorAsync", {"Memory Card", "Card 1 is missing."}},
		{"ReportInfoAsync", {"", "Saved."}},
		{"InputDeviceAttached", {"SDL-0", "Pad One"}},
		{"ApplyMouseMode", {"true", "false"}},
		{"ReportInfoAsync", {"Input", "Profile loaded."}},
		{"InputDeviceDetached", {"0000004100000021", "SDL-0"}},
		{"FullscreenUI::RefreshGlyphStyle", {}},
		{"AskVMToStop", {"false", "true", "false"}},
	};
	EXPECT_EQ(recorder.Calls(), expected);
	// What they do goes on: the reports log, the machine stops.
	EXPECT_EQ(log.text(), "ReportErrorAsync: Memory Card: Card 1 is missing.\nReportInfoAsync: Saved.\n"
						  "ReportInfoAsync: Input: Profile loaded.\n");
	EXPECT_EQ(VMManager::CurrentState(), VMState::Stopping);
	// The stop request left the state at Stopping, so it is set back for the tests that follow.
	VMManager::RunStateForTest().state = VMState::Shutdown;

	recorder.Clear();
	EXPECT_TRUE(recorder.Calls().empty());
}

TEST(Host, WithoutARecorderNothingIsKept)
{
	{
		// The recorder listens only within this block; its destruction is what ends the recording.
		kvex::test::HostServiceRecorder first;
		Host::ApplyMouseMode(false, true);
		EXPECT_EQ(first.Services(), std::vector<std::string>{"ApplyMouseMode"});
	}
	// Calls between two recorders reach neither.
	Host::ApplyMouseMode(true, true);
	Host::InputDeviceAttached("Keyboard", "Keyboard");
	kvex::test::HostServiceRecorder second;
	FullscreenUI::RefreshGlyphStyle();
	EXPECT_EQ(second.Services(), std::vector<std::string>{"FullscreenUI::RefreshGlyphStyle"});
}

TEST(Host, KeysHaveNamesAndGlyphsOnlyWithAKeyboardTable)
{
	const auto rows = kvex::test::HostKeyNames::Rows();
	// With an empty table the loops below would pass without checking a single key.
	ASSERT_FALSE(rows.empty());
	// Run both before and after the keyboard object lives, so it also shows that the table goes
	// away with that object.
	auto expect_no_keyboard = [&] {
		for (const Host::Internal::KeyNameRow& row : rows)
		{
			EXPECT_FALSE(Host::KeyboardCodeFromName(row.name).has_value()) << row.name;
			EXPECT_FALSE(Host::KeyCodeToName(row.code).has_value()) << row.name;
			EXPECT_EQ(Host::KeyCodeToIcon(row.code), nullptr) << row.name;
		}
	};
	expect_no_keyboard();

	{
		kvex::test::HostKeyNames keyboard;
		for (const Host::Internal::KeyNameRow& row : rows)
		{
			const std::optional<std::uint32_t> code = Host::KeyboardCodeFromName(row.name);
			ASSERT_TRUE(code.has_value()) << row.name;
			EXPECT_EQ(*code, row.code);
			EXPECT_EQ(Host::KeyCodeToName(*code), std::string(row.name));
			EXPECT_EQ(Host::KeyCodeToIcon(*code), row.icon) << row.name;
		}
		// Made into a std::string so that the text is compared and not the address.
		EXPECT_EQ(std::string(Host::KeyCodeToIcon(*Host::KeyboardCodeFromName("Escape"))), "\xe2\x90\x9b");
		// A key can have a code and a name but no icon, so callers must expect null even for a
		// known key.
		EXPECT_EQ(Host::KeyCodeToIcon(*Host::KeyboardCodeFromName("F1")), nullptr);
		EXPECT_FALSE(Host::KeyboardCodeFromName("NoSuchKey").has_value());
		EXPECT_FALSE(Host::KeyboardCodeFromName("escape").has_value()) << "names are matched exactly";
		EXPECT_FALSE(Host::KeyCodeToName(0x7fffffff).has_value());
	}
	expect_no_keyboard();
}
