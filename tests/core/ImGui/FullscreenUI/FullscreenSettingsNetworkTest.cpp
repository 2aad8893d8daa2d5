// The network and hard-disk page over listers of the test's own and a data root of its own: the
// network rows' enables, the adapter list built once, the type and device choices, the address
// prompts; the hard-disk image list over sparse files, browsing, and the creation chain with its
// refusals; background creations on sparse files with their progress, toasts (the test thread
// plays the GS thread) and the front end's teardown cancelling and joining them.

#include "FullscreenSettingsPageFixture.h"

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUIHddCreate.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <tuple>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kvex::test;
using FullscreenUI::HddCreateInProgress;
using ImGuiFullscreen::WidgetKind;

namespace
{
	namespace fs = std::filesystem;

	constexpr const char* kEth = "DEV9/Eth";
	constexpr const char* kHdd = "DEV9/Hdd";
	// Sixty-four bits wide because the image sizes go past 32 bits: 40 * kGiB is already
	// 42949672960 bytes.
	constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

	const std::string kEnableAdapter = "\uF6FF Enable Network Adapter";
	const std::string kType = "\uF1E6 Ethernet Device Type";
	const std::string kDevice = "\uF796 Ethernet Device";
	const std::string kIntercept = "\uF3ED Intercept DHCP";
	const std::string kAddress = "\uF6FF Address";
	const std::string kAutoMask = "\uF0D0 Auto Subnet Mask";
	const std::string kMask = "\uF6FF Subnet Mask";
	const std::string kAutoGateway = "\uF0D0 Auto Gateway";
	const std::string kGateway = "\uF6FF Gateway Address";
	const std::string kDns1Mode = "\uF233 DNS1 Mode";
	const std::string kDns1 = "\uF233 DNS1 Address";
	const std::string kDns2Mode = "\uF233 DNS2 Mode";
	const std::string kDns2 = "\uF233 DNS2 Address";
	const std::string kImage = "\uF0A0 HDD Image Selection";

	// The rows whose enables depend on the settings, in page order.
	const std::array<std::string, 12> kDependentRows = {
		kType, kDevice, kIntercept, kAddress, kAutoMask, kMask, kAutoGateway, kGateway, kDns1Mode, kDns1, kDns2Mode, kDns2};
	// The keys ResetEth erases between table cases. A case that stores a further key of this
	// section needs that key added here, or the value carries over into the cases after it.
	const char* const kEthKeys[] = {"EthEnable", "EthApi", "EthDevice", "InterceptDHCP", "AutoMask", "AutoGateway",
		"ModeDNS1", "ModeDNS2"};

	// Capture devices as the capture back end reports them: each under both APIs, one twice.
	std::vector<AdapterEntry> CaptureDevices()
	{
		// Each entry is API number, display name and identifier. The tests show 1 as "PCAP
		// Bridged" and 2 as "PCAP Switched". The names are out of order and "zeta again" repeats
		// eth1 under API 1, so the expected {"alpha", "zeta"} needs both the sorting and the
		// dropping of the later duplicate.
		return {{2, "zeta", "eth1"}, {1, "zeta", "eth1"}, {1, "zeta again", "eth1"}, {2, "alpha", "eth0"},
			{1, "alpha", "eth0"}};
	}
	// Listed backwards on purpose of the check: after sorting by name tapA comes first, so tap0 is
	// the device a switch to TAP falls back to.
	std::vector<AdapterEntry> TapDevices() { return {{3, "tapB", "tap1"}, {3, "tapA", "tap0"}}; }
	// "Auto" sorts before "eth0", which makes it the fallback device of the Sockets type.
	std::vector<AdapterEntry> SocketDevices() { return {{4, "eth0", "eth0"}, {4, "Auto", "Auto"}}; }

	// Replaces the three things the page would otherwise take from the machine: the adapter
	// listers, the GS thread's task queue and the free running of image creations. Workers touch
	// the fixture from their own threads, so the task queue and the gate state each have their own
	// mutex and condition variable. A typical creation test sets the observer, starts a creation,
	// lets it finish, runs the posted task here and then draws a frame to read the toast.
	class FullscreenNetworkTest : public FullscreenSettingsPageTest
	{
	protected:
		FullscreenNetworkTest()
		{
			// The position in this array is the index into m_lists and m_listCalls: 0 capture, 1
			// TAP, 2 sockets.
			const std::array listers = {HostAdapterLister::Capture, HostAdapterLister::Tap, HostAdapterLister::Sockets};
			for (std::size_t i = 0; i < listers.size(); i++)
			{
				// The lister reads m_lists when it is called, not now, so a test can exchange the
				// lists as long as it does so before the page builds its own. It holds this, which
				// is why the destructor has to take it out again.
				SetHostAdapterListerForTest(listers[i], [this, i] {
					m_listCalls[i]++;
					return m_lists[i];
				});
			}
			m_lists = {CaptureDevices(), TapDevices(), SocketDevices()};
			// The page keeps its built list beyond one fixture, so it is dropped here; otherwise
			// the first enabled frame would show the adapters of an earlier test and call no
			// lister.
			FullscreenUI::ResetNetworkAdapterListForTest();
			// The test thread plays the GS thread: posted tasks wait until the test runs them.
			MTGS::SetGSThreadStandInForTest({[this](std::function<void()> task) {
												 // Creation workers post from their own threads while
												 // the test thread may be reading the queue.
												 std::lock_guard lock(m_tasksMutex);
												 m_tasks.push_back(std::move(task));
												 m_tasksCv.notify_all();
											 },
				[] {}});
		}
		~FullscreenNetworkTest() override
		{
			// The gate has to open first. A creation held there waits for m_gateOpen alone and
			// does not notice a cancel request, so CancelAll would wait for a worker that cannot
			// go on.
			OpenGate();
			HddCreateInProgress::CancelAll();
			HddCreateInProgress::SetStageObserverForTest({});
			MTGS::SetGSThreadStandInForTest({});
			ImGuiFullscreen::CloseMessageDialog();
			for (const HostAdapterLister lister :
				{HostAdapterLister::Capture, HostAdapterLister::Tap, HostAdapterLister::Sockets})
				SetHostAdapterListerForTest(lister, {});
			// Leaves no list made from this test's adapters for the next user of the page.
			FullscreenUI::ResetNetworkAdapterListForTest();
		}

		const std::function<void()> body = Page(FullscreenUI::DrawNetworkHDDSettingsPage);

		// Brings the section back to "nothing stored" and makes the next frame with the adapter
		// enabled list again, counted from zero. m_lists stays as it is, so a test wanting other
		// adapters sets them separately.
		void ResetEth()
		{
			for (const char* key : kEthKeys)
				Erase(Base(), kEth, key);
			FullscreenUI::ResetNetworkAdapterListForTest();
			m_listCalls = {};
		}

		// The marks are appended, not replaced, so the caller passes an empty vector if its
		// positions are to match the labels.
		std::vector<std::string> OptionLabels(std::vector<bool>* marks = nullptr)
		{
			std::vector<std::string> labels;
			for (const auto& [label, marked] : DialogOptions())
			{
				labels.push_back(label);
				if (marks)
					marks->push_back(marked);
			}
			return labels;
		}
		std::string ChoiceTitle()
		{
			const std::string title = ImGuiFullscreen::ChoiceDialogForTest().title;
			// ImGui does not display what follows "##" in a label, so the comparison leaves it
			// out. Without a "##" find returns npos and substr gives the whole title.
			return title.substr(0, title.find("##"));
		}
		// Opens the row's choice dialog (one frame later its options are drawn).
		void OpenChoice(const std::string& row)
		{
			// This frame draws the rows from settings stored since the last one, so that a row
			// just enabled by a Store can take the click. The ASSERTs return from this helper
			// only; the calling test goes on after a failure.
			h.Frame(body);
			ASSERT_TRUE(h.Click(row, body)) << row;
			ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen()) << row;
			h.Frame(body);
		}
		// Needs the options drawn by an earlier frame, which OpenChoice sees to; a dialog opened
		// by another choice needs its own frames first.
		void Pick(const std::string& option)
		{
			ASSERT_TRUE(h.Click(option, body)) << option;
		}

		// The brief message of the next frame: title and text (empty when none).
		std::pair<std::string, std::string> Toast(double seconds = FullscreenHarness::FrameSeconds)
		{
			// Reading a toast draws a frame and moves the time on, so a second call may find the
			// message already gone.
			h.Frame(body, seconds);
			for (const WidgetRecord& record : h.Widgets())
			{
				if (record.kind == WidgetKind::BriefMessage)
					return {record.label, record.summary};
			}
			return {};
		}
		// How long the brief message shown stays, in steps of a quarter second.
		double ToastSeconds()
		{
			// The result is a multiple of this step, which is why callers compare with a tolerance
			// of 0.3. A ten-second message counts about 40 steps and gives about 10.0.
			constexpr double step = 0.25;
			double seconds = 0.0;
			// The time limit ends the loop for a message that does not go away; the result of 60
			// then fails the caller's comparison. On return the message is gone, so the next toast
			// read is a new one.
			while (!Toast(step).second.empty() && seconds < 60.0)
				seconds += step;
			return seconds;
		}

		// Waits until count tasks were posted to the GS thread, then runs them here.
		void RunPostedTasks(std::size_t count)
		{
			std::vector<std::function<void()>> tasks;
			{
				// The predicate is checked under the lock before waiting, so tasks posted before
				// this call are counted too.
				std::unique_lock lock(m_tasksMutex);
				// Bounded only so that a fault fails the test instead of hanging it.
				if (!m_tasksCv.wait_for(lock, std::chrono::seconds(60), [&] { return m_tasks.size() >= count; }))
					ADD_FAILURE() << "fewer than " << count << " tasks posted";
				// Takes the whole queue, even beyond count, and lets go of the mutex at the end of
				// the block. The tasks run without it because a task that posted another would
				// otherwise lock the same non-recursive mutex twice.
				tasks.swap(m_tasks);
			}
			for (auto& task : tasks)
				task();
		}
		std::size_t PostedTaskCount()
		{
			// Reads the queue without waiting. A zero proves that nothing will be posted only when
			// no creation is running any more.
			std::lock_guard lock(m_tasksMutex);
			return m_tasks.size();
		}

		// Creations that reach the stage wait there until the gate opens (or, with untilCancel,
		// until they are cancelled); what each saw at each stage is kept.
		struct Seen
		{
			std::string identifier;
			HddCreateInProgress::Stage stage;
			// Empty when no progress dialog with the creation's identifier was open at that
			// moment.
			std::optional<ImGuiFullscreen::ProgressDialogView> progress;
			// The image path in the base layer at that moment, which lets a test tell whether the
			// setting was written before the work began.
			std::optional<std::string> setting;
		};
		// Has to be called before the creation starts, or its first stages go unrecorded.
		// std::nullopt records every stage and holds none.
		void HoldCreationsAt(std::optional<HddCreateInProgress::Stage> holdAt, bool untilCancel = false)
		{
			HddCreateInProgress::SetStageObserverForTest(
				[this, holdAt, untilCancel](HddCreateInProgress& creation, HddCreateInProgress::Stage stage) {
					// Runs on the creation's own thread. The record is added and announced before
					// any holding, so WaitSeen returns while the creation stands still at that
					// stage.
					std::unique_lock lock(m_gateMutex);
					m_seen.push_back({creation.Identifier(), stage,
						ImGuiFullscreen::ProgressDialogForTest(creation.Identifier().c_str()),
						Stored(&h.BaseLayer(), kHdd, "HddFile")});
					m_gateCv.notify_all();
					// An empty optional is unequal to every stage, so with std::nullopt each call
					// returns here.
					if (holdAt != stage)
						return;
					if (!untilCancel)
					{
						// Waiting gives the mutex up, so several creations can be held at once and
						// the test can still read what they saw.
						m_gateCv.wait(lock, [this] { return m_gateOpen; });
						return;
					}
					// WaitForCancelRequest knows nothing of this mutex. Kept locked, it would stop
					// WaitSeen from returning, and the test would never reach the cancel that the
					// creation is waiting for.
					lock.unlock();
					creation.WaitForCancelRequest();
				});
		}
		// What the creations saw at one stage, in the order they saw it.
		std::vector<Seen> SeenAt(HddCreateInProgress::Stage stage)
		{
			// Works on the copy from SeenSoFar, so the filtering needs no lock and the records
			// stay for later calls. They pile up over a whole test, so the newest is at the back.
			std::vector<Seen> all = SeenSoFar();
			std::erase_if(all, [stage](const Seen& seen) { return seen.stage != stage; });
			return all;
		}
		void WaitSeen(std::size_t count)
		{
			// Counts records, not creations: one creation that reported Started and then Progress
			// already makes two. There is no time limit here, so asking for more than will be
			// recorded hangs the test.
			std::unique_lock lock(m_gateMutex);
			m_gateCv.wait(lock, [&] { return m_seen.size() >= count; });
		}
		std::vector<Seen> SeenSoFar()
		{
			std::lock_guard lock(m_gateMutex);
			// Returned as a copy because workers may go on adding records, which can move the
			// vector's elements.
			return m_seen;
		}
		void OpenGate()
		{
			std::lock_guard lock(m_gateMutex);
			// Nothing closes the gate again, so after this call no later creation of the same test
			// is held by it.
			m_gateOpen = true;
			m_gateCv.notify_all();
		}

		fs::path Root() const { return DataFolders::DataRoot; }
		static void SparseFile(const fs::path& path, std::uint64_t size)
		{
			// Opening the stream makes the file, which resize_file needs to exist, and the
			// temporary closes it before the resize. On a file system that keeps holes, even a 200
			// GB image then takes up next to no space.
			std::ofstream(path).flush();
			fs::resize_file(path, size);
		}

		// Indexed capture, TAP, sockets, as in the constructor. A change shows only after the
		// page's list has been reset.
		std::array<std::vector<AdapterEntry>, 3> m_lists;
		std::array<int, 3> m_listCalls{};

	private:
		// Guards m_tasks. The gate's mutex is a separate one, so a creation standing in the
		// observer does not block others from posting.
		std::mutex m_tasksMutex;
		std::condition_variable m_tasksCv;
		std::vector<std::function<void()>> m_tasks;
		std::mutex m_gateMutex;
		std::condition_variable m_gateCv;
		bool m_gateOpen = false;
		std::vector<Seen> m_seen;
	};
} // namespace

// Each case starts from an empty section and compares the twelve dependent rows with a table. The
// switch row itself has to stay enabled in each case, as it would otherwise be impossible to turn
// the adapter on again.
TEST_F(FullscreenNetworkTest, NetworkRowsEnableFromTheEffectiveSettings)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<const char*, const char*>> settings;
		// kDependentRows in order.
		std::array<bool, 12> enabled;
	};
	// "off" leaves its array empty, which means twelve times false, although Sockets and a manual
	// DNS are stored. In "tap without dhcp" AutoMask is off, yet the mask row stays grey because
	// interception is off. In "tap intercepting" it is enabled, while the gateway stays grey as
	// AutoGateway is unset, and so does the second DNS address as its mode is Internal. Sockets
	// greys interception and the address rows but leaves the two DNS modes.
	const Case cases[] = {
		{"off", {{"EthApi", "Sockets"}, {"InterceptDHCP", "true"}, {"ModeDNS1", "Manual"}}, {}},
		{"unset", {{"EthEnable", "true"}}, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"tap without dhcp", {{"EthEnable", "true"}, {"EthApi", "TAP"}, {"AutoMask", "false"}, {"ModeDNS1", "Manual"}},
			{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"tap intercepting",
			{{"EthEnable", "true"}, {"EthApi", "TAP"}, {"InterceptDHCP", "true"}, {"AutoMask", "false"},
				{"ModeDNS1", "Manual"}, {"ModeDNS2", "Internal"}},
			{1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0}},
		{"sockets", {{"EthEnable", "true"}, {"EthApi", "Sockets"}, {"AutoMask", "false"}, {"AutoGateway", "false"}},
			{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
		{"sockets manual dns",
			{{"EthEnable", "true"}, {"EthApi", "Sockets"}, {"ModeDNS1", "Manual"}, {"ModeDNS2", "Manual"}},
			{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ResetEth();
		for (const auto& [key, value] : c.settings)
			Store(Base(), kEth, key, value);
		h.Frame(body);
		h.Frame(body);
		EXPECT_TRUE(Row(kEnableAdapter).enabled);
		for (std::size_t i = 0; i < kDependentRows.size(); i++)
			EXPECT_EQ(Row(kDependentRows[i]).enabled, c.enabled[i]) << kDependentRows[i];
		if (std::string(c.name) == "off")
		{
			// A type is stored in this case, but with the adapter off no back end is asked, so the
			// type row shows "Unset" and the device row nothing.
			EXPECT_EQ(m_listCalls, (std::array<int, 3>{0, 0, 0})) << "never listed while off";
			EXPECT_EQ(Row(kType).value, "Unset");
			EXPECT_EQ(Row(kDevice).value, "");
		}
	}
}

// Pins the order in which the page reads its settings within a frame. The adapter switch is
// handled before the rows below it are judged; the two auto switches are handled after their
// dependent row's state was read, so that row follows one frame later.
TEST_F(FullscreenNetworkTest, EnableAppliesInTheSameFrameAutoSwitchesFromTheNext)
{
	h.Frame(body);
	ASSERT_TRUE(PressOnly(kEnableAdapter, body));
	EXPECT_EQ(StoredBool(Base(), kEth, "EthEnable"), true);
	EXPECT_TRUE(Row(kType).enabled) << "read after the switch";
	EXPECT_EQ(m_listCalls, (std::array<int, 3>{1, 1, 1})) << "listed in the frame that enabled the adapter";

	// TAP with interception is needed for the next part, since otherwise the mask and gateway rows
	// stay grey whatever their auto switch says.
	Store(Base(), kEth, "EthApi", "TAP");
	Store(Base(), kEth, "InterceptDHCP", "true");
	for (const auto& [toggle, dependant, key] : {std::tuple{kAutoMask, kMask, "AutoMask"},
			 std::tuple{kAutoGateway, kGateway, "AutoGateway"}})
	{
		SCOPED_TRACE(key);
		h.Frame(body);
		EXPECT_FALSE(Row(dependant).enabled);
		ASSERT_TRUE(PressOnly(toggle, body));
		// The unset auto switch counts as on, so the first press stores false.
		EXPECT_EQ(StoredBool(Base(), kEth, key), false);
		EXPECT_FALSE(Row(dependant).enabled) << "read before the switch";
		h.Frame(body);
		EXPECT_TRUE(Row(dependant).enabled);
	}

	// The mode is written through its dialog, so the address row is looked at after one more
	// frame. Before the choice no mode is stored, which leaves the address grey.
	for (const auto& [mode, address] : {std::pair{kDns1Mode, kDns1}, std::pair{kDns2Mode, kDns2}})
	{
		EXPECT_FALSE(Row(address).enabled);
		OpenChoice(mode);
		Pick("Manual");
		h.Frame(body);
		EXPECT_TRUE(Row(address).enabled) << address;
	}
	EXPECT_EQ(Stored(Base(), kEth, "ModeDNS1"), "Manual");
}

// Covers which layer the type row reads and which one a choice writes. The row reads the open game
// file alone, and the target is settled when the choice is made, not when the dialog opens.
TEST_F(FullscreenNetworkTest, GameFileWithoutApiShowsTheFirstTypeAndClosedFilesAreNeverWritten)
{
	Store(Base(), kEth, "EthEnable", "true");
	Store(Base(), kEth, "EthApi", "Sockets");
	Store(Base(), kEth, "EthDevice", "eth0");
	INISettingsInterface* game = OpenGame();
	ASSERT_NE(game, nullptr);
	h.Frame(body);
	EXPECT_EQ(Row(kType).value, "Unset");
	EXPECT_FALSE(Row(kDevice).enabled);
	// With Sockets in effect this row would be grey, as the "sockets" case of the enable table
	// shows.
	EXPECT_TRUE(Row(kIntercept).enabled) << "the game file's type, not the global Sockets";

	// A choice made while the game file is open goes into it.
	OpenChoice(kType);
	Pick("TAP");
	EXPECT_EQ(Stored(game, kEth, "EthApi"), "TAP");
	// The global device eth0 is no TAP adapter, so the first TAP adapter by name, tapA with the
	// identifier tap0, is written.
	EXPECT_EQ(Stored(game, kEth, "EthDevice"), "tap0");
	EXPECT_EQ(Stored(Base(), kEth, "EthApi"), "Sockets");
	EXPECT_TRUE(FullscreenUI::State().gameSettingsChanged);

	// The dialog outlives the file: its choice then goes to the base layer.
	OpenChoice(kType);
	DropGame();
	// Cleared so that the flag checked below can only come from the choice made after the file was
	// closed.
	ClearFlags();
	// Index 1 is "PCAP Bridged", the option after "Unset". Its adapters include eth0, so the
	// device stored in the base layer is kept.
	ImGuiFullscreen::ChooseForTest(1);
	EXPECT_EQ(Stored(Base(), kEth, "EthApi"), "PCAP Bridged");
	EXPECT_EQ(Stored(Base(), kEth, "EthDevice"), "eth0");
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
}

// Checks how the listers' results become the type and device choices: entries are split by API,
// sorted by name and freed of repeated identifiers, and a type without adapters is not offered.
TEST_F(FullscreenNetworkTest, AdapterListIsBuiltOnceSplitSortedAndWithoutEmptyBackEnds)
{
	struct Case
	{
		const char* name;
		// Capture, TAP, sockets.
		std::vector<std::vector<AdapterEntry>> lists;
		std::vector<std::string> types;
		// The device labels of each type but "Unset", in type order.
		std::vector<std::vector<std::string>> devices;
	};
	const Case cases[] = {
		{"every back end", {CaptureDevices(), TapDevices(), SocketDevices()},
			{"Unset", "PCAP Bridged", "PCAP Switched", "TAP", "Sockets"},
			{{"alpha", "zeta"}, {"alpha", "zeta"}, {"tapA", "tapB"}, {"Auto", "eth0"}}},
		{"no capture library", {{}, TapDevices(), SocketDevices()}, {"Unset", "TAP", "Sockets"},
			{{"tapA", "tapB"}, {"Auto", "eth0"}}},
		{"switched only", {{{2, "b", "e2"}, {2, "a", "e1"}, {2, "a twice", "e1"}}, {}, {}}, {"Unset", "PCAP Switched"},
			{{"a", "b"}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ResetEth();
		// Done after the reset and before the adapter is enabled, as the first enabled frame
		// builds the list from whatever is here.
		std::copy(c.lists.begin(), c.lists.end(), m_lists.begin());
		h.Frame(body);
		// Drawing the page with the adapter off asks no lister; the list is built on demand.
		EXPECT_EQ(m_listCalls, (std::array<int, 3>{0, 0, 0}));
		Store(Base(), kEth, "EthEnable", "true");
		h.Frame(body);
		EXPECT_EQ(m_listCalls, (std::array<int, 3>{1, 1, 1}));

		OpenChoice(kType);
		EXPECT_EQ(ChoiceTitle(), kType);
		std::vector<bool> marks;
		EXPECT_EQ(OptionLabels(&marks), c.types);
		EXPECT_TRUE(marks.at(0)) << "nothing stored: the first type";
		ImGuiFullscreen::CloseChoiceDialog();
		// Starts at 1 because "Unset" has no devices; the devices of type t are therefore at t -
		// 1. Choosing by index also covers labels that appear in more than one list.
		for (std::size_t t = 1; t < c.types.size(); t++)
		{
			OpenChoice(kType);
			ImGuiFullscreen::ChooseForTest(static_cast<std::int32_t>(t));
			EXPECT_EQ(Stored(Base(), kEth, "EthApi"), c.types[t]);
			OpenChoice(kDevice);
			EXPECT_EQ(ChoiceTitle(), kDevice);
			EXPECT_EQ(OptionLabels(), c.devices[t - 1]) << c.types[t];
			ImGuiFullscreen::CloseChoiceDialog();
		}
		// Later frames, and the adapter switched off and on again, never list again.
		Store(Base(), kEth, "EthEnable", "false");
		h.Frame(body);
		Store(Base(), kEth, "EthEnable", "true");
		h.Frame(body);
		EXPECT_EQ(m_listCalls, (std::array<int, 3>{1, 1, 1}));
	}
}

TEST_F(FullscreenNetworkTest, TypeChoiceKeepsTheDeviceItsAdaptersListElseTheirFirst)
{
	struct Case
	{
		const char* device;
		const char* type;
		const char* api;
		const char* expectedDevice;
	};
	// eth1 is a switched adapter too and stays. It is no TAP adapter, so tap0 takes its place.
	// "Unset" empties the device. An empty or missing device gives the first adapter of the type:
	// eth0, shown as "alpha", for the bridged type and "Auto" for Sockets.
	const Case cases[] = {
		{"eth1", "PCAP Switched", "PCAP Switched", "eth1"},
		{"eth1", "TAP", "TAP", "tap0"},
		{"eth0", "Unset", "Unset", ""},
		{"", "PCAP Bridged", "PCAP Bridged", "eth0"},
		{"eth0", "Sockets", "Sockets", "eth0"},
		{nullptr, "Sockets", "Sockets", "Auto"},
	};
	Store(Base(), kEth, "EthEnable", "true");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.device ? c.device : "(none)") + " -> " + c.type);
		// Every case starts from TAP, including the one that picks TAP again: choosing the current
		// type still writes and still sets the changed flag.
		Store(Base(), kEth, "EthApi", "TAP");
		if (c.device)
			Store(Base(), kEth, "EthDevice", c.device);
		else
			Erase(Base(), kEth, "EthDevice");
		ClearFlags();
		OpenChoice(kType);
		Pick(c.type);
		EXPECT_EQ(Stored(Base(), kEth, "EthApi"), c.api);
		EXPECT_EQ(Stored(Base(), kEth, "EthDevice"), c.expectedDevice);
		EXPECT_TRUE(FullscreenUI::State().settingsChanged);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	}

	// An index past the options writes nothing and leaves the dialog open.
	OpenChoice(kType);
	ClearFlags();
	// The five options have the indices 0 to 4, so 5 is the first one out of range. "Sockets" is
	// what the last case of the table left.
	ImGuiFullscreen::ChooseForTest(5);
	EXPECT_EQ(Stored(Base(), kEth, "EthApi"), "Sockets");
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
}

TEST_F(FullscreenNetworkTest, DeviceRowShowsNameOrIdentifierAndWritesTheTypeSeenAtOpening)
{
	struct Case
	{
		const char* api;
		const char* device;
		const char* shown;
	};
	// An identifier no adapter has is shown as it is, so a device that is absent at the moment
	// stays readable. A type that is "Unset" or unknown has no adapters to look in, and the row
	// stays blank even though eth0 is stored.
	const Case cases[] = {
		{"PCAP Bridged", "", "Not Selected"},
		{"PCAP Bridged", "eth0", "alpha"},
		{"PCAP Bridged", "ghost", "ghost"},
		{"Unset", "eth0", ""},
		{"No Such Back End", "eth0", ""},
	};
	Store(Base(), kEth, "EthEnable", "true");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.api) + "/" + c.device);
		Store(Base(), kEth, "EthApi", c.api);
		Store(Base(), kEth, "EthDevice", c.device);
		h.Frame(body);
		EXPECT_EQ(Row(kDevice).value, c.shown);
	}

	Store(Base(), kEth, "EthApi", "PCAP Bridged");
	Store(Base(), kEth, "EthDevice", "eth0");
	OpenChoice(kDevice);
	std::vector<bool> marks;
	EXPECT_EQ(OptionLabels(&marks), (std::vector<std::string>{"alpha", "zeta"}));
	EXPECT_EQ(marks, (std::vector<bool>{true, false}));
	// The type changes behind the open dialog: the choice writes the one it opened with.
	Store(Base(), kEth, "EthApi", "TAP");
	Pick("zeta");
	// The choice writes the type together with the device. Writing eth1 alone would leave TAP
	// stored with a device that belongs to the bridged list.
	EXPECT_EQ(Stored(Base(), kEth, "EthApi"), "PCAP Bridged");
	EXPECT_EQ(Stored(Base(), kEth, "EthDevice"), "eth1");
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
}

TEST_F(FullscreenNetworkTest, AddressRowsPromptByTheirKind)
{
	// These values together enable all five address rows at the same time: interception for
	// address, mask and gateway, both auto switches off, and both DNS modes on Manual.
	for (const auto& [key, value] : {std::pair{"EthEnable", "true"}, std::pair{"EthApi", "TAP"},
			 std::pair{"InterceptDHCP", "true"}, std::pair{"AutoMask", "false"}, std::pair{"AutoGateway", "false"},
			 std::pair{"ModeDNS1", "Manual"}, std::pair{"ModeDNS2", "Manual"}})
		Store(Base(), kEth, key, value);
	const std::pair<std::string, const char*> rows[] = {{kAddress, "Enter the PS2 IP address"},
		{kMask, "Enter the Subnet Mask"}, {kGateway, "Enter the Gateway address"},
		{kDns1, "Enter the DNS server address"}, {kDns2, "Enter the DNS server address"}};
	for (const auto& [row, prompt] : rows)
	{
		h.Frame(body);
		ASSERT_TRUE(h.Click(row, body)) << row;
		EXPECT_EQ(ImGuiFullscreen::InputDialogForTest().message, prompt) << row;
		// No address is stored, so the prompt starts from the all-zero address instead of an empty
		// field.
		EXPECT_EQ(ImGuiFullscreen::InputDialogForTest().text, "0.0.0.0") << row;
		ImGuiFullscreen::CloseInputDialog();
	}
}

TEST_F(FullscreenNetworkTest, ImageRowListsRawImagesOfTheDataRootWithTheirSizeAndMode)
{
	SparseFile(Root() / "a.raw", 40 * kGiB);
	SparseFile(Root() / "b.raw", 120 * kGiB);
	// One byte past 120 GB is the boundary: b.raw at exactly 120 GB is still LBA28, this one is
	// LBA48. The size shown is in whole gigabytes, so both read "120 GB".
	SparseFile(Root() / "c.raw", 120 * kGiB + 1);
	SparseFile(Root() / ".hidden.raw", 200 * kGiB);
	// An image of length zero is left out of the list, as are the text file and the .raw file in
	// the subfolder. The hidden file with its leading dot is listed.
	SparseFile(Root() / "empty.raw", 0);
	SparseFile(Root() / "notes.txt", kGiB);
	fs::create_directories(Root() / "sub");
	SparseFile(Root() / "sub" / "d.raw", kGiB);

	// Off: disabled, still showing the stored image.
	Store(Base(), kHdd, "HddFile", (Root() / "b.raw").string().c_str());
	h.Frame(body);
	EXPECT_FALSE(Row(kImage).enabled);
	EXPECT_EQ(Row(kImage).value, "b.raw");
	Store(Base(), kHdd, "HddEnable", "true");

	OpenChoice(kImage);
	EXPECT_EQ(ChoiceTitle(), "HDD Image Selection");
	std::vector<bool> marks;
	std::vector<std::string> labels = OptionLabels(&marks);
	// "None", four images, "Browse..." and "Create New...". The fixed entries are checked by
	// position, the images between them as a set.
	ASSERT_EQ(labels.size(), 7u);
	EXPECT_EQ(labels.front(), "None");
	EXPECT_EQ(std::vector<std::string>(labels.end() - 2, labels.end()),
		(std::vector<std::string>{"Browse...", "Create New..."}));
	// In the order the search returns them.
	const std::set<std::string> images(labels.begin() + 1, labels.end() - 2);
	EXPECT_EQ(images, (std::set<std::string>{"a.raw (40 GB, LBA28)", "b.raw (120 GB, LBA28)", "c.raw (120 GB, LBA48)",
						  ".hidden.raw (200 GB, LBA48)"}));
	// Exactly the stored image is marked. c.raw has the same size in its label, so the mark has to
	// come from the path.
	for (std::size_t i = 0; i < labels.size(); i++)
		EXPECT_EQ(marks[i], labels[i] == "b.raw (120 GB, LBA28)") << labels[i];

	ClearFlags();
	Pick("a.raw (40 GB, LBA28)");
	EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), (Root() / "a.raw").string());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

	OpenChoice(kImage);
	Pick("None");
	EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), "") << "the key stays, empty";
	h.Frame(body);
	EXPECT_EQ(Row(kImage).value, "None");

	// A game file without the key shows "None" whatever the global image, and "None" goes into it.
	Store(Base(), kHdd, "HddFile", (Root() / "a.raw").string().c_str());
	INISettingsInterface* game = OpenGame();
	ASSERT_NE(game, nullptr);
	Store(game, kHdd, "HddEnable", "true");
	h.Frame(body);
	EXPECT_EQ(Row(kImage).value, "None");
	OpenChoice(kImage);
	Pick("None");
	EXPECT_EQ(Stored(game, kHdd, "HddFile"), "");
	EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), (Root() / "a.raw").string());
}

// The stored image lies outside the data root, which shows that the selector's start folder does
// not follow the setting.
TEST_F(FullscreenNetworkTest, BrowseStartsInTheDataRootWritesTheChoiceAndCloses)
{
	SparseFile(Root() / "disk.raw", kGiB);
	SparseFile(Root() / "notes.txt", 1);
	Store(Base(), kHdd, "HddEnable", "true");
	Store(Base(), kHdd, "HddFile", "/old.raw");

	OpenChoice(kImage);
	Pick("Browse...");
	ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	EXPECT_EQ(ImGuiFullscreen::FileSelectorDirectory(), Root().string());
	h.Frame(body);
	// "*" as well as "*.raw": any file is offered.
	std::set<std::string> files;
	for (const ImGuiFullscreen::FileSelectorEntry& entry : ImGuiFullscreen::FileSelectorEntries())
		if (entry.isFile)
			files.insert(entry.display);
	// Both disk.raw and notes.txt, so the filter does not hide files without the .raw ending.
	EXPECT_EQ(files.size(), 2u);

	// Cancelling writes nothing.
	ClearFlags();
	// Press and release each get a frame, so the dialog sees a complete key stroke and no key is
	// left held for the next step.
	h.Key(ImGuiCompat::Key::Escape, true);
	h.Frame(body);
	h.Key(ImGuiCompat::Key::Escape, false);
	h.Frame(body);
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), "/old.raw");
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);

	OpenChoice(kImage);
	Pick("Browse...");
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF15B disk.raw", body));
	EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), (Root() / "disk.raw").string());
	EXPECT_TRUE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	EXPECT_EQ(Toast(), (std::pair<std::string, std::string>{"\uF0A0", "Selected HDD image: disk.raw"}));
	EXPECT_NEAR(ToastSeconds(), 10.0, 0.3);
}

TEST_F(FullscreenNetworkTest, SizePresetsNameTheImageWriteTheSettingFirstAndCreateIt)
{
	struct Case
	{
		const char* preset;
		const char* file;
		std::uint64_t size;
	};
	const Case cases[] = {
		{"40 GB (Recommended)", "DEV9hdd_40GB_LBA28.raw", 40 * kGiB},
		{"80 GB", "DEV9hdd_80GB_LBA28.raw", 80 * kGiB},
		{"120 GB (Max LBA28)", "DEV9hdd_120GB_LBA28.raw", 120 * kGiB},
		{"200 GB", "DEV9hdd_200GB_LBA48.raw", 200 * kGiB},
	};
	// Holds nothing and only records, so that the setting seen at the start of each creation can
	// be checked afterwards.
	HoldCreationsAt(std::nullopt);
	Store(Base(), kHdd, "HddEnable", "true");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.preset);
		const std::string path = (Root() / c.file).string();
		OpenChoice(kImage);
		Pick("Create New...");
		h.Frame(body);
		h.Frame(body);
		EXPECT_EQ(ChoiceTitle(), "+ Select HDD Size");
		std::vector<bool> marks;
		EXPECT_EQ(OptionLabels(&marks), (std::vector<std::string>{"40 GB (Recommended)", "80 GB",
											"120 GB (Max LBA28)", "200 GB", "Custom..."}));
		EXPECT_EQ(marks, std::vector<bool>(5, false));
		Pick(c.preset);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		// Waits for the worker's final post and runs it here, which queues the toast the next line
		// reads.
		RunPostedTasks(1);
		EXPECT_EQ(Toast().second, fmt::format("HDD image ({} GB) created successfully.", c.size / kGiB));
		EXPECT_EQ(fs::file_size(path), c.size);
		EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), path);
		// The worker posts after its run: what it saw when it started is in.
		const std::vector<Seen> started = SeenAt(HddCreateInProgress::Stage::Started);
		ASSERT_FALSE(started.empty());
		// The records of earlier cases are still there, so the last one belongs to this preset.
		EXPECT_EQ(started.back().setting, path) << "written before the creation started";
		// Keeps the next case's image list and disk use free of this file.
		fs::remove(path);
	}
}

TEST_F(FullscreenNetworkTest, CustomSizeIsParsedAndRefusedWithItsToast)
{
	constexpr const char* kInvalid = "Invalid size. Please enter a number between 40 and 2000.";
	constexpr const char* kRange = "HDD size must be between 40 GB and 2000 GB.";
	struct Case
	{
		const char* text;
		// The refusal, or the image made.
		const char* toast;
		const char* file;
	};
	// Empty text closes the prompt without a word. The eleven-digit number fails to parse, which
	// gives the "invalid" message, while 39 and 2001 parse and miss the range. 40 and 2000 are the
	// accepted ends, and between 120 and 121 the file name changes from LBA28 to LBA48.
	const Case cases[] = {
		{"", nullptr, nullptr},
		{"abc", kInvalid, nullptr},
		{"99999999999", kInvalid, nullptr},
		{"39", kRange, nullptr},
		{"2001", kRange, nullptr},
		{"40", nullptr, "DEV9hdd_40GB_LBA28.raw"},
		{"120", nullptr, "DEV9hdd_120GB_LBA28.raw"},
		{"121", nullptr, "DEV9hdd_121GB_LBA48.raw"},
		{"2000", nullptr, "DEV9hdd_2000GB_LBA48.raw"},
	};
	Store(Base(), kHdd, "HddEnable", "true");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// A recognisable old value: a refused size has to leave it, an accepted one has to replace
		// it.
		Store(Base(), kHdd, "HddFile", "/old.raw");
		OpenChoice(kImage);
		Pick("Create New...");
		h.Frame(body);
		h.Frame(body);
		Pick("Custom...");
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		const ImGuiFullscreen::InputDialogView input = ImGuiFullscreen::InputDialogForTest();
		EXPECT_EQ(input.title, "\uF044 Custom HDD Size");
		EXPECT_EQ(input.message, "Enter custom HDD size in gigabytes (40–2000):");
		EXPECT_EQ(input.confirmText, "\uF00C Create");
		EXPECT_EQ(input.text, "40");
		EXPECT_EQ(input.filter, ImGuiFullscreen::InputFilterDigits);
		// Hands the text straight to the prompt's callback, past the digits filter, which is how
		// "abc" gets to the parser at all.
		ImGuiFullscreen::SubmitInputForTest(c.text);
		if (c.file)
		{
			RunPostedTasks(1);
			const fs::path path = Root() / c.file;
			EXPECT_TRUE(fs::exists(path));
			EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), path.string());
			fs::remove(path);
			continue;
		}
		const std::pair<std::string, std::string> toast = Toast();
		EXPECT_EQ(toast.second, c.toast ? c.toast : "");
		if (c.toast)
		{
			EXPECT_EQ(toast.first, "\uF071");
			// Measuring also lets the message run out, so the next case cannot take this toast for
			// its own.
			EXPECT_NEAR(ToastSeconds(), 10.0, 0.3);
		}
		EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), "/old.raw");
		EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
	}
}

TEST_F(FullscreenNetworkTest, ExistingImageAsksFirstAndNoLeavesSettingAndFile)
{
	const fs::path path = Root() / "DEV9hdd_80GB_LBA28.raw";
	std::ofstream(path) << "old";
	Store(Base(), kHdd, "HddEnable", "true");
	Store(Base(), kHdd, "HddFile", "/old.raw");
	// "No" has to come first: it needs the old three-byte file, which "Yes" then replaces.
	for (const bool overwrite : {false, true})
	{
		SCOPED_TRACE(overwrite);
		OpenChoice(kImage);
		Pick("Create New...");
		h.Frame(body);
		h.Frame(body);
		Pick("80 GB");
		const ImGuiFullscreen::MessageDialogView ask = ImGuiFullscreen::MessageDialogForTest();
		EXPECT_EQ(ask.title, "\uF071 File Already Exists");
		EXPECT_EQ(ask.message, "HDD image 'DEV9hdd_80GB_LBA28.raw' already exists. Do you want to overwrite it?");
		EXPECT_EQ(ask.buttons[0], "\uF00C Yes");
		EXPECT_EQ(ask.buttons[1], "\uF00D No");
		h.Frame(body);
		ASSERT_TRUE(h.Click(overwrite ? "\uF00C Yes" : "\uF00D No", body));
		if (!overwrite)
		{
			EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), "/old.raw");
			EXPECT_EQ(fs::file_size(path), 3u);
			// Nothing was started after "No", so reading the queue without waiting is enough here.
			EXPECT_EQ(PostedTaskCount(), 0u);
			continue;
		}
		RunPostedTasks(1);
		EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), path.string());
		EXPECT_EQ(fs::file_size(path), 80 * kGiB);
	}
}

TEST_F(FullscreenNetworkTest, SizeOutsideItsModeWritesTheSettingAndCreatesNothing)
{
	// The mode follows from the size, and each mode has its own range in the message: 39 counts as
	// LBA28 with 40 to 120, 2001 as LBA48 with 100 to 2000.
	const std::tuple<std::int32_t, const char*, const char*> cases[] = {
		{39, "DEV9hdd_39GB_LBA28.raw", "Invalid HDD size. Size must be between 40 and 120 GB."},
		{2001, "DEV9hdd_2001GB_LBA48.raw", "Invalid HDD size. Size must be between 100 and 2000 GB."},
	};
	for (const auto& [size, file, message] : cases)
	{
		SCOPED_TRACE(size);
		FullscreenUI::CreateHddImage(size, false);
		// The setting is written before the size is checked, so it names an image that does not
		// exist after the refusal.
		EXPECT_EQ(Stored(Base(), kHdd, "HddFile"), (Root() / file).string());
		EXPECT_EQ(Toast(), (std::pair<std::string, std::string>{"\uF071", message}));
		EXPECT_FALSE(fs::exists(Root() / file));
		EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
		EXPECT_EQ(PostedTaskCount(), 0u);
	}
}

TEST_F(FullscreenNetworkTest, ConcurrentCreationsHaveTheirOwnIdentifiersAndProgress)
{
	constexpr int kCreations = 4;
	// Holding every creation at its start makes sure that all four run at the same time when they
	// are counted.
	HoldCreationsAt(HddCreateInProgress::Stage::Started);
	std::vector<std::thread> starters;
	for (int i = 0; i < kCreations; i++)
	{
		// Started from separate threads so that the handing out of identifiers is itself exercised
		// concurrently.
		starters.emplace_back([this, i] {
			EXPECT_TRUE(HddCreateInProgress::StartCreation((Root() / fmt::format("disk{}.raw", i)).string(), 40));
		});
	}
	for (std::thread& starter : starters)
		starter.join();
	// Each creation is held at its first record, so four records mean that four different
	// creations have arrived.
	WaitSeen(kCreations);
	EXPECT_EQ(HddCreateInProgress::RunningCount(), static_cast<std::size_t>(kCreations));
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), static_cast<std::size_t>(kCreations));
	std::set<std::string> identifiers;
	for (const Seen& seen : SeenSoFar())
	{
		EXPECT_TRUE(std::regex_match(seen.identifier, std::regex("hdd_create_[0-9]+"))) << seen.identifier;
		identifiers.insert(seen.identifier);
		ASSERT_TRUE(seen.progress.has_value());
		// The dialog counts in MiB: 40 GB are 40 * 1024 = 40960.
		EXPECT_EQ(seen.progress->message, "\uF0A0 Creating HDD Image\n0 / 40960 MiB");
		EXPECT_EQ(std::tuple(seen.progress->minimum, seen.progress->maximum, seen.progress->value),
			std::tuple(0, 40960, 0));
	}
	EXPECT_EQ(identifiers.size(), static_cast<std::size_t>(kCreations));

	OpenGate();
	// Waiting for the four final posts also guarantees that the progress records read next are
	// complete.
	RunPostedTasks(kCreations);
	const std::vector<Seen> progress = SeenAt(HddCreateInProgress::Stage::Progress);
	EXPECT_GE(progress.size(), static_cast<std::size_t>(kCreations));
	for (const Seen& seen : progress)
	{
		// The writer reports the bytes it wrote: on a volume that keeps holes only the last megabyte.
		ASSERT_TRUE(seen.progress.has_value());
		EXPECT_GT(seen.progress->value, 0) << "updated from the worker";
		EXPECT_EQ(seen.progress->message, fmt::format("\uF0A0 Creating HDD Image\n{} / 40960 MiB", seen.progress->value));
		EXPECT_EQ(seen.progress->maximum, 40960);
	}
	const std::pair<std::string, std::string> toast = Toast();
	EXPECT_EQ(toast, (std::pair<std::string, std::string>{"\uF058", "HDD image (40 GB) created successfully."}));
	// Four creations report the same text, yet it is shown for about three seconds in all, not for
	// three seconds each.
	EXPECT_NEAR(ToastSeconds(), 3.0, 0.3);
	// A worker posts its result before it has quite ended, so the counts below are certain only
	// after CancelAll has waited for the workers.
	HddCreateInProgress::CancelAll();
	EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u) << "closed after success";
	for (int i = 0; i < kCreations; i++)
		EXPECT_EQ(fs::file_size(Root() / fmt::format("disk{}.raw", i)), 40 * kGiB);
}

TEST_F(FullscreenNetworkTest, StartRefusesBadArgumentsAndUndeletableFiles)
{
	const std::pair<std::string, std::int32_t> refused[] = {{"x.raw", 0}, {"x.raw", -5}, {"", 40}};
	for (const auto& [name, size] : refused)
	{
		SCOPED_TRACE(size);
		// The empty name stays an empty path; joined to the root it would name the data folder and
		// test something else.
		const std::string path = name.empty() ? std::string() : (Root() / name).string();
		EXPECT_FALSE(HddCreateInProgress::StartCreation(path, size));
		EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
		EXPECT_EQ(Toast().second, "");
		EXPECT_FALSE(fs::exists(Root() / "x.raw"));
	}
	EXPECT_EQ(PostedTaskCount(), 0u);

	// A file no one may delete, whoever runs the test.
	ASSERT_TRUE(fs::is_regular_file("/proc/version"));
	EXPECT_FALSE(HddCreateInProgress::StartCreation("/proc/version", 40));
	EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
	EXPECT_EQ(Toast(), (std::pair<std::string, std::string>{"\uF071 HDD Creation Failed",
						   "Failed to delete existing HDD image file 'version'. Please check file permissions and try again."}));
	EXPECT_NEAR(ToastSeconds(), 5.0, 0.3);
	// The refusal shows its toast directly from the call, with no worker and no task for the GS
	// thread.
	EXPECT_EQ(PostedTaskCount(), 0u);
}

TEST_F(FullscreenNetworkTest, FailedCreationClosesItsDialogAndReportsOnTheGSThread)
{
	// The arguments are fine, so the start succeeds; the worker fails later because the folder
	// "missing" does not exist.
	ASSERT_TRUE(HddCreateInProgress::StartCreation((Root() / "missing" / "disk.raw").string(), 40));
	RunPostedTasks(1);
	EXPECT_EQ(Toast(), (std::pair<std::string, std::string>{"\uF071", "Failed to create HDD image."}));
	EXPECT_NEAR(ToastSeconds(), 3.0, 0.3);
	HddCreateInProgress::CancelAll();
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u);
}

TEST_F(FullscreenNetworkTest, TeardownCancelsAndJoinsARunningCreation)
{
	const fs::path path = Root() / "disk.raw";
	// Held at its last progress report, before its cancel check: the image is there at full length.
	HoldCreationsAt(HddCreateInProgress::Stage::Progress, true);
	ASSERT_TRUE(HddCreateInProgress::StartCreation(path.string(), 40));
	// The first record is Started, which is not held, and the second is the Progress report at
	// which the creation now waits for its cancel.
	WaitSeen(2);
	EXPECT_EQ(fs::file_size(path), 40 * kGiB);
	EXPECT_EQ(HddCreateInProgress::RunningCount(), 1u);

	// The worker is blocked until it is asked to cancel, so this call returns only if the teardown
	// requests the cancel before it joins.
	FullscreenUI::TearDown(false);
	// Joined: nothing runs any more, the partial image is gone and its dialog closed.
	EXPECT_EQ(HddCreateInProgress::RunningCount(), 0u);
	EXPECT_FALSE(fs::exists(path));
	EXPECT_EQ(ImGuiFullscreen::ProgressDialogCount(), 0u);
	// The failure toast is still queued (its text is the failure test's); no frame is drawn after
	// the teardown.
	EXPECT_EQ(PostedTaskCount(), 1u);
}
