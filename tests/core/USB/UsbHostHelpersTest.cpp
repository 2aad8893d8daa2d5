// The host helpers: the audio lists over the shared cubeb context (through the seam over the cubeb
// calls, and once through the library itself), the camera list and the printer model table.
#include "core/USB/UsbCubebCalls.h"
#include "core/USB/UsbDescriptors.h"
#include "core/USB/UsbHostHelpers.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace kvex::test
{
	namespace
	{
		// A cubeb that counts its calls: one input device; input or output enumeration may fail.
		struct FakeCubeb
		{
			// Atomic, because ListsFromManyThreads reaches these counters from four threads.
			// Everything here is static, since the seam takes plain function pointers that carry
			// no object.
			static inline std::atomic<int> inits, enumerations, collectionsDestroyed, destroys;
			// The two switches are plain bools: tests set them while no other thread is running.
			static inline bool failInit = false;
			static inline bool failOutputs = true;
			// Lends its address as the context handle; nothing reads its value.
			static inline int context = 0;
			static inline cubeb_device_info device{};

			// Static members outlive a test, so SetUp calls this to start each one from the same
			// counts and switches.
			static void Reset()
			{
				inits = enumerations = collectionsDestroyed = destroys = 0;
				failInit = false;
				failOutputs = true;
				device.device_id = "hw:1,0";
				device.friendly_name = "USB Microphone";
			}

			static int Init(cubeb** out, const char* name, const char* backend)
			{
				EXPECT_STREQ(name, "OLVIX_USB");
				EXPECT_EQ(backend, nullptr);
				// Counted before the failure check, so a failed attempt counts as well.
				inits++;
				if (failInit)
					return CUBEB_ERROR;
				*out = reinterpret_cast<cubeb*>(&context);
				return CUBEB_OK;
			}

			static int Enumerate(cubeb*, cubeb_device_type type, cubeb_device_collection* collection)
			{
				// Counts failed enumerations too, so one new context adds two: inputs and outputs.
				enumerations++;
				if (type == CUBEB_DEVICE_TYPE_OUTPUT && failOutputs)
				{
					// A failing back end may leave anything behind.
					collection->device = reinterpret_cast<cubeb_device_info*>(0x10);
					collection->count = 5;
					return CUBEB_ERROR;
				}
				collection->device = &device;
				collection->count = 1;
				return CUBEB_OK;
			}

			static int DestroyCollection(cubeb*, cubeb_device_collection* collection)
			{
				// Rejects the leftover pointer of a failed output enumeration: only a collection
				// that was filled successfully may come back here.
				EXPECT_EQ(collection->device, &device);
				collectionsDestroyed++;
				return CUBEB_OK;
			}

			static void Destroy(cubeb* context)
			{
				// The parameter hides the static member of the same name, hence the qualified
				// name.
				EXPECT_EQ(context, reinterpret_cast<cubeb*>(&FakeCubeb::context));
				destroys++;
			}
		};

		// The entries follow the member order of UsbCubebCalls. At namespace scope the table
		// outlives each test, so the pointer given to the seam stays valid.
		constexpr UsbCubebCalls FAKE_CALLS = {FakeCubeb::Init, FakeCubeb::Enumerate, FakeCubeb::DestroyCollection,
			FakeCubeb::Destroy};

		class UsbHostHelpers : public testing::Test
		{
		protected:
			void SetUp() override
			{
				FakeCubeb::Reset();
				UsbSetCubebCallsForTest(&FAKE_CALLS);
			}
			// Puts the library's own calls back, which the UsbHostHelpersLibrary tests in this
			// program need.
			void TearDown() override { UsbSetCubebCallsForTest(nullptr); }
		};

		// Pairs of stored value and label, in the order in which the lists have to begin.
		const UsbDeviceList FIXED_INPUTS = {{"", "Not Connected"}, {"cubeb_default", "Default Input Device"}};
		const UsbDeviceList FIXED_OUTPUTS = {{"", "Not Connected"}, {"cubeb_default", "Default Output Device"}};
	} // namespace

	TEST_F(UsbHostHelpers, ListsStartWithTheFixedEntries)
	{
		UsbDeviceList expected = FIXED_INPUTS;
		expected.emplace_back("hw:1,0", "USB Microphone");
		EXPECT_EQ(UsbAudioListInputDevices(), expected);
		// Output enumeration failed: only the fixed entries, and the leftovers are never freed.
		EXPECT_EQ(UsbAudioListOutputDevices(), FIXED_OUTPUTS);
		// Outside an acquisition each list call opens a context and closes it again: two calls,
		// two inits, two destroys.
		EXPECT_EQ(FakeCubeb::inits, 2);
		EXPECT_EQ(FakeCubeb::destroys, 2);
		// One per context, for the inputs; the failed output collections are not handed back.
		EXPECT_EQ(FakeCubeb::collectionsDestroyed, 2);

		FakeCubeb::failInit = true;
		LogCapture log;
		EXPECT_EQ(UsbAudioListInputDevices(), FIXED_INPUTS);
		EXPECT_EQ(UsbAudioListOutputDevices(), FIXED_OUTPUTS);
		// One line for each failed call, with the value of CUBEB_ERROR.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"cubeb_init() failed: -1", "cubeb_init() failed: -1"}));
		// Still 2, as a failed init leaves no context to destroy.
		EXPECT_EQ(FakeCubeb::destroys, 2);
	}

	TEST_F(UsbHostHelpers, NestedAcquisitionsShareOneContext)
	{
		cubeb* first = UsbAudioAcquireContext();
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(UsbAudioAcquireContext(), first);
		EXPECT_EQ(FakeCubeb::inits, 1);
		// The first acquisition enumerates inputs and outputs once each; the second adds none.
		EXPECT_EQ(FakeCubeb::enumerations, 2);
		// A list inside the acquisitions uses the same context and collections.
		EXPECT_EQ(UsbAudioListInputDevices().size(), 3u);
		EXPECT_EQ(FakeCubeb::inits, 1);
		UsbAudioReleaseContext();
		// One acquisition is still open, so the context has to stay alive.
		EXPECT_EQ(FakeCubeb::destroys, 0);
		UsbAudioReleaseContext();
		EXPECT_EQ(FakeCubeb::destroys, 1);
		// Just the input collection, as the outputs still fail in this test.
		EXPECT_EQ(FakeCubeb::collectionsDestroyed, 1);
		// An unmatched release does nothing.
		UsbAudioReleaseContext();
		EXPECT_EQ(FakeCubeb::destroys, 1);
	}

	TEST_F(UsbHostHelpers, ListsFromManyThreads)
	{
		// With both directions working, each list has three entries, the two fixed ones and the
		// fake device, so one size check fits inputs and outputs.
		FakeCubeb::failOutputs = false;
		std::vector<std::thread> threads;
		std::atomic<int> wrong = 0;
		for (int t = 0; t < 4; t++)
		{
			// t is captured by value, because the loop changes it while the threads run.
			threads.emplace_back([&, t] {
				for (int i = 0; i < 50; i++)
				{
					// The parity of t + i makes each thread alternate between the two directions,
					// with neighbouring threads starting on opposite ones.
					if (UsbAudioListDevices((t + i) % 2 == 0).size() != 3)
						wrong++;
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
		EXPECT_EQ(wrong, 0);
		// How many of the 200 calls share a context depends on timing, so the totals are not
		// fixed; what must hold is that each init has its destroy.
		EXPECT_EQ(FakeCubeb::inits, FakeCubeb::destroys);
		EXPECT_EQ(FakeCubeb::collectionsDestroyed, 2 * FakeCubeb::destroys);
	}

	TEST(UsbHostHelpersLibrary, RealCubebListsKeepTheFixedEntries)
	{
		// Whatever the machine's audio, the two fixed entries come first.
		const UsbDeviceList inputs = UsbAudioListInputDevices();
		// Stops the test here if the list is short, since begin() + 2 below would otherwise run
		// past its end.
		ASSERT_GE(inputs.size(), 2u);
		EXPECT_EQ(UsbDeviceList(inputs.begin(), inputs.begin() + 2), FIXED_INPUTS);
		const UsbDeviceList outputs = UsbAudioListOutputDevices();
		ASSERT_GE(outputs.size(), 2u);
		EXPECT_EQ(UsbDeviceList(outputs.begin(), outputs.begin() + 2), FIXED_OUTPUTS);
	}

	constexpr const char* kNoCameraWarning = "Camera: You have no video capture hardware";

	TEST(UsbHostHelpersLibrary, CamerasAreListedByCardNameOrTheirAbsenceIsReported)
	{
		LogCapture log;
		const UsbDeviceList cameras = UsbCameraListDevices();
		// Holds on machines with and without a camera: the warning appears exactly when the list
		// is empty.
		EXPECT_EQ(log.contains(kNoCameraWarning), cameras.empty()) << log.text();
		for (const auto& [value, label] : cameras)
		{
			EXPECT_FALSE(value.empty());
			// The card name serves as both value and label, so no node path shows up in the list.
			EXPECT_EQ(value, label);
		}
	}

	TEST(UsbHostHelpersLibrary, NodesThatAreNoVideoCaptureDeviceListNothingAndWarnOnce)
	{
		TempDir dir;
		const std::string empty = dir.file("empty");
		ASSERT_TRUE(std::filesystem::create_directory(empty));
		// Named like capture devices, but a plain file, a pipe and a device that is no camera.
		const std::string nodes = dir.file("nodes");
		ASSERT_TRUE(std::filesystem::create_directory(nodes));
		WriteFile(nodes + "/video0", "not a device");
		// A pipe without a writer: a plain blocking open for reading would wait here forever, so
		// this node also checks that the listing comes back.
		ASSERT_EQ(mkfifo((nodes + "/video1").c_str(), 0600), 0);
		// This one opens without trouble and is a character device, so it can be turned down only
		// by what it answers.
		std::filesystem::create_symlink("/dev/null", nodes + "/video2");
		WriteFile(nodes + "/audio0", "not looked at");
		struct Case
		{
			const char* what;
			std::string folder;
		};
		const Case cases[] = {
			{"no such folder", dir.file("missing")},
			{"an empty folder", empty},
			{"nodes without a camera", nodes},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			LogCapture log;
			EXPECT_TRUE(UsbCameraListDevices(c.folder).empty());
			const std::vector<std::string> lines = log.lines();
			// One warning for the whole call, not one for each rejected node.
			EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoCameraWarning), 1) << log.text();
		}
	}

	TEST(UsbHostHelpersLibrary, PrinterModelTable)
	{
		const std::span<const UsbPrinterModel> models = UsbPrinterModels();
		// Fatal on a mismatch, because models[0] is read next.
		ASSERT_EQ(models.size(), 1u);
		const UsbPrinterModel& printer = models[0];
		EXPECT_STREQ(printer.modelName, "Sony DPP-MP1");
		EXPECT_EQ(printer.deviceDescriptor, (std::array<std::uint8_t, 18>{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08,
												0x4C, 0x05, 0x65, 0x00, 0x04, 0x02, 0x01, 0x02, 0x00, 0x01}));
		EXPECT_EQ(printer.configurationDescriptor,
			(std::array<std::uint8_t, 32>{0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x00, 0x09, 0x04, 0x00, 0x00, 0x02,
				0x07, 0x01, 0x02, 0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00}));
		EXPECT_STREQ(printer.strings[0], "");
		EXPECT_STREQ(printer.strings[1], "SONY");
		EXPECT_STREQ(printer.strings[2], "USB printer");
		// The slots behind the last string are null, so code that walks the table has to check
		// each entry before using it.
		for (std::size_t i = 3; i < printer.strings.size(); i++)
			EXPECT_EQ(printer.strings[i], nullptr) << i;
		EXPECT_STREQ(printer.ieee1284DeviceId, "MFG:SONY;MDL:DPP-MP1;DES:SONYDPP-MP1;CMD:SONY-Original;CLS:PRINTER");
	}
} // namespace kvex::test
