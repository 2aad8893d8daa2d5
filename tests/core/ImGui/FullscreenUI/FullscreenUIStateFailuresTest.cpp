// The reports of failed state loads and saves: queued to the GS thread, a dialog titled by slot,
// backup and kind that holds a running game paused until it is closed, and the on-screen report
// when the user turned the prompts off.
#include "FullscreenUITestFixture.h"

#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/OnScreenMessages.h"

#include <optional>

using namespace kvex::test;

namespace
{
	class FullscreenUIStateFailuresTest : public FullscreenUITest
	{
	protected:
		FullscreenUIStateFailuresTest()
		{
			Start();
			ImGuiManager::TakePendingOSDMessages();
		}
		~FullscreenUIStateFailuresTest() override
		{
			ImGuiFullscreen::CloseMessageDialog();
			ImGuiManager::TakePendingOSDMessages();
		}

		struct Report
		{
			bool load;
			std::optional<std::int32_t> slot;
			bool backup;
		};

		// Presses the dialog's button once it is on screen.
		bool CloseDialog()
		{
			h.Frame();
			h.Frame();
			return h.Click("\uF2D3 Close", {});
		}

		static void Send(const Report& report, std::string_view message)
		{
			if (report.load)
				FullscreenUI::ReportStateLoadError(message, report.slot, report.backup);
			else
				FullscreenUI::ReportStateSaveError(message, report.slot);
		}
	};
} // namespace

TEST_F(FullscreenUIStateFailuresTest, DialogTitlesFollowSlotBackupAndKind)
{
	const struct
	{
		Report report;
		const char* title;
	} cases[] = {
		{{true, 4, false}, "\uF071 Failed to Load State From Slot 4"},
		{{true, 7, true}, "\uF071 Failed to Load State From Backup Slot 7"},
		{{true, std::nullopt, true}, "\uF071 Failed to Load State"},
		{{false, 10, false}, "\uF071 Failed to Save State To Slot 10"},
		{{false, std::nullopt, false}, "\uF071 Failed to Save State"},
	};
	SetVM(VMState::Paused);
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.title);
		Send(test.report, "The file is unreadable.");
		// Nothing happens before the GS thread runs the report.
		EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
		EXPECT_EQ(host.GsTaskCount(), 1u);
		host.RunGsTasks();
		const ImGuiFullscreen::MessageDialogView dialog = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(dialog.title, test.title);
		EXPECT_EQ(dialog.message, "The file is unreadable.");
		EXPECT_EQ(dialog.buttons[0], "\uF2D3 Close");
		EXPECT_TRUE(dialog.buttons[1].empty());
		// A paused game is left as it is.
		EXPECT_EQ(host.CpuTaskCount(), 0u);
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
		ImGuiFullscreen::CloseMessageDialog();
	}
}

TEST_F(FullscreenUIStateFailuresTest, ARunningGameWaitsBehindTheDialog)
{
	SetVM(VMState::Running);
	FullscreenUI::ReportStateSaveError("The disk is full.", 2);
	host.RunGsTasks();
	ASSERT_TRUE(ImGuiFullscreen::IsMessageDialogOpen());
	const std::uint32_t before = VMManager::PauseRequests().count;
	ASSERT_EQ(host.CpuTaskCount(), 1u);
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::PauseRequests().count, before + 1);
	EXPECT_TRUE(VMManager::PauseRequests().last_pause);
	SetVM(VMState::Paused);

	ASSERT_TRUE(CloseDialog());
	EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
	ASSERT_EQ(host.CpuTaskCount(), 1u);
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::PauseRequests().count, before + 2);
	EXPECT_FALSE(VMManager::PauseRequests().last_pause);

	// Without a machine there is nothing to pause or resume.
	SetVM(VMState::Shutdown);
	FullscreenUI::ReportStateLoadError("Hardcore mode is active.", 1, false);
	host.RunGsTasks();
	ASSERT_TRUE(ImGuiFullscreen::IsMessageDialogOpen());
	ASSERT_TRUE(CloseDialog());
	EXPECT_EQ(host.CpuTaskCount(), 0u);
}

// A failure while the dialog of an earlier one is open replaces it; the game the first paused
// goes on when the second closes.
TEST_F(FullscreenUIStateFailuresTest, ASecondFailureTakesOverTheResumeOfTheFirst)
{
	SetVM(VMState::Running);
	const std::uint32_t before = VMManager::PauseRequests().count;
	FullscreenUI::ReportStateSaveError("The disk is full.", 2);
	host.RunGsTasks();
	host.RunCpuTasks();
	SetVM(VMState::Paused);
	FullscreenUI::ReportStateLoadError("The file is unreadable.", 3, false);
	host.RunGsTasks();
	EXPECT_EQ(ImGuiFullscreen::MessageDialogForTest().title, "\uF071 Failed to Load State From Slot 3");
	EXPECT_EQ(host.CpuTaskCount(), 0u) << "the game is paused already";

	ASSERT_TRUE(CloseDialog());
	ASSERT_EQ(host.CpuTaskCount(), 1u);
	host.RunCpuTasks();
	EXPECT_EQ(VMManager::PauseRequests().count, before + 2);
	EXPECT_FALSE(VMManager::PauseRequests().last_pause);

	// Once resumed, a failure while the user holds the game paused leaves it paused.
	SetVM(VMState::Paused);
	FullscreenUI::ReportStateLoadError("The file is unreadable.", 4, false);
	host.RunGsTasks();
	ASSERT_TRUE(CloseDialog());
	EXPECT_EQ(host.CpuTaskCount(), 0u);
}

// A failure dialog that goes without its button no longer resumes anything: a later failure,
// shown while the game is held paused by something else behind a dialog of another kind, leaves
// the game paused when it closes.
TEST_F(FullscreenUIStateFailuresTest, AFailureDialogGoneWithoutItsButtonResumesNothingLater)
{
	const struct
	{
		const char* what;
		void (*gone)();
	} cases[] = {
		{"replaced by a confirm dialog", []() { ImGuiFullscreen::ShowConfirmDialog("Quit?", "Really?", [](bool) {}); }},
		{"closed, then a confirm dialog", []() {
			 ImGuiFullscreen::CloseMessageDialog();
			 ImGuiFullscreen::ShowConfirmDialog("Quit?", "Really?", [](bool) {});
		 }},
	};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.what);
		SetVM(VMState::Running);
		FullscreenUI::ReportStateSaveError("The disk is full.", 2);
		host.RunGsTasks();
		ASSERT_EQ(host.CpuTaskCount(), 1u);
		host.RunCpuTasks();
		SetVM(VMState::Paused);
		test.gone();
		ASSERT_TRUE(ImGuiFullscreen::IsMessageDialogOpen());

		const std::uint32_t before = VMManager::PauseRequests().count;
		FullscreenUI::ReportStateLoadError("The file is unreadable.", 3, false);
		host.RunGsTasks();
		EXPECT_EQ(ImGuiFullscreen::MessageDialogForTest().title, "\uF071 Failed to Load State From Slot 3");
		ASSERT_TRUE(CloseDialog());
		EXPECT_EQ(host.CpuTaskCount(), 0u) << "the game stays paused";
		host.RunCpuTasks();
		EXPECT_EQ(VMManager::PauseRequests().count, before);
	}
}

TEST_F(FullscreenUIStateFailuresTest, PromptsOffGiveTheOnScreenReport)
{
	h.BaseLayer().SetBoolValue("UI", "PromptOnStateLoadSaveFailure", false);
	SetVM(VMState::Running);
	const struct
	{
		Report report;
		const char* key;
		const char* text;
	} cases[] = {
		{{true, 3, true}, "LoadState", "Failed to load state from backup slot 3: bad"},
		{{true, std::nullopt, false}, "LoadState", "Failed to load state: bad"},
		{{false, 5, false}, "SaveState", "Failed to save state to slot 5: bad"},
		{{false, std::nullopt, false}, "SaveState", "Failed to save state: bad"},
	};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.text);
		Send(test.report, "bad");
		host.RunGsTasks();
		EXPECT_FALSE(ImGuiFullscreen::IsMessageDialogOpen());
		EXPECT_EQ(host.CpuTaskCount(), 0u) << "the game goes on";
		const std::deque<OSDMessage> shown = ImGuiManager::TakePendingOSDMessages();
		ASSERT_EQ(shown.size(), 1u);
		EXPECT_EQ(shown[0].key, test.key);
		EXPECT_EQ(shown[0].text, std::string("\uF071  ") + test.text);
	}
}
