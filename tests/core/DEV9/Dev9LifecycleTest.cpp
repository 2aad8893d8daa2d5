// DEV9's lifecycle: what DEV9init leaves (empty receive descriptors), the hard-disk image path,
// DEV9open with an empty or missing image, and the settings-change cases that open, close or
// reopen the image only while DEV9 is open.
#include "Dev9TestFixture.h"
#include "LogCapture.h"

#include "core/Config/DataFolders.h"

#include <string>

namespace
{
	using namespace kvex::test;

	// Points the data root at the test's own folder and watches the drive from two sides: the log
	// shows which opens were attempted, the drive's state shows what is open now. A failed open
	// shows up only in the first.
	class Dev9Lifecycle : public Dev9Test
	{
	protected:
		void SetUp() override
		{
			// The base comes first: it resets the rig and runs DEV9init.
			Dev9Test::SetUp();
			m_savedDataRoot = DataFolders::DataRoot;
			DataFolders::DataRoot = m_dir.path();
		}
		void TearDown() override
		{
			// The data root is global and outlives the test, so it has to be put back.
			DataFolders::DataRoot = m_savedDataRoot;
			Dev9Test::TearDown();
		}

		// The image opens the drive was asked for since the capture began, as "open <path>".
		static std::vector<std::string> ImageOpens(const LogCapture& log)
		{
			// This must match the drive's log text exactly. If the wording changed, the list would
			// come back empty and rows that expect no opens would still pass.
			constexpr std::string_view prefix = "DEV9: ATA: HddFile : ";
			std::vector<std::string> opens;
			for (const std::string& line : log.lines())
			{
				if (line.starts_with(prefix))
					opens.push_back("open " + line.substr(prefix.size()));
			}
			return opens;
		}

		// The image the drive has open, or "" for none.
		static std::string OpenImage()
		{
			return dev9.ata->IsOpen() ? dev9.ata->ImagePath() : std::string();
		}

		std::string m_savedDataRoot;
	};

	TEST_F(Dev9Lifecycle, InitMarksEveryReceiveDescriptorEmpty)
	{
		for (std::uint32_t i = 0; i < 64; i++)
		{
			// Descriptors are 8 bytes apart, so the last one (i = 63) is at 0x100033f8.
			const std::uint32_t descriptor = 0x10003200 + i * 8;
			EXPECT_EQ(Dev9ReadRegister16(descriptor), 0x8000u) << i;
			EXPECT_EQ(Dev9ReadRegister16(descriptor + 4), 0u) << i;
		}
		// The transmit ring is not touched.
		EXPECT_EQ(Dev9ReadRegister16(0x10003000), 0u);
		EXPECT_EQ(Speed(0x28), 0u);
		EXPECT_EQ(dev9.dma8Buffer, nullptr);
	}

	TEST_F(Dev9Lifecycle, ImagePathJoinsRelativeNamesToTheDataRoot)
	{
		CurrentConfig.DEV9.HddFile = "disk.raw";
		EXPECT_EQ(Dev9HddImagePath(), m_dir.path() + "/disk.raw");
		CurrentConfig.DEV9.HddFile = "/srv/images/disk.raw";
		EXPECT_EQ(Dev9HddImagePath(), "/srv/images/disk.raw");
		EXPECT_TRUE(CurrentConfig.DEV9.HddEnable);
		CurrentConfig.DEV9.HddFile.clear();
		// Asking for the path has a side effect: with an empty name it also clears HddEnable,
		// which the fixture had turned on.
		EXPECT_EQ(Dev9HddImagePath(), "");
		EXPECT_FALSE(CurrentConfig.DEV9.HddEnable);
	}

	TEST_F(Dev9Lifecycle, OpenTurnsTheDiskOffWithoutAnImage)
	{
		struct Case
		{
			const char* file;
			// Whether to write a one-sector (512-byte) file before opening.
			bool create;
			bool enabled_after;
			std::vector<std::string> calls;
			std::string open_after;
		};
		const std::string root = m_dir.path();
		const Case cases[] = {
			{"", false, false, {}, ""},
			{"missing.raw", false, false, {"open " + root + "/missing.raw"}, ""},
			{"disk.raw", true, true, {"open " + root + "/disk.raw"}, root + "/disk.raw"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.file);
			if (c.create)
				WriteFile(m_dir.file(c.file), std::string(512, '\0'));
			DEV9init();
			// Set again for each row, because a failed open in the row before has cleared it.
			CurrentConfig.DEV9.HddEnable = true;
			CurrentConfig.DEV9.HddFile = c.file;
			LogCapture log;
			// The result is 0 even when no image could be opened; only the cleared HddEnable tells
			// of the failure.
			EXPECT_EQ(DEV9open(), 0);
			EXPECT_EQ(CurrentConfig.DEV9.HddEnable, c.enabled_after);
			EXPECT_EQ(ImageOpens(log), c.calls);
			EXPECT_EQ(OpenImage(), c.open_after);
			DEV9close();
			EXPECT_EQ(OpenImage(), "");
		}
	}

	TEST_F(Dev9Lifecycle, SettingsChangesOpenCloseOrReopenWhileOpen)
	{
		// Only a.raw and b.raw exist; c.raw is never made, so rows naming it test a failed open.
		WriteFile(m_dir.file("a.raw"), std::string(512, '\0'));
		WriteFile(m_dir.file("b.raw"), std::string(512, '\0'));
		const std::string root = m_dir.path();
		struct Case
		{
			const char* name;
			bool was_enabled;
			const char* was_file;
			bool enabled;
			const char* file;
			std::vector<std::string> calls;
			bool enabled_after;
			std::string open_after;
		};
		const std::string a = root + "/a.raw";
		const std::string b = root + "/b.raw";
		const Case cases[] = {
			{"same image", true, "a.raw", true, "a.raw", {}, true, a},
			{"other image", true, "a.raw", true, "b.raw", {"open " + b}, true, b},
			{"other image missing", true, "a.raw", true, "c.raw", {"open " + root + "/c.raw"}, false, ""},
			{"turned on", false, "a.raw", true, "b.raw", {"open " + b}, true, b},
			{"turned on, missing", false, "a.raw", true, "c.raw", {"open " + root + "/c.raw"}, false, ""},
			{"turned off", true, "a.raw", false, "a.raw", {}, false, ""},
			{"stays off", false, "a.raw", false, "b.raw", {}, false, ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			DEV9init();
			CurrentConfig.DEV9.HddEnable = c.was_enabled;
			CurrentConfig.DEV9.HddFile = c.was_file;
			// Ethernet keeps the window open while the disk is off.
			CurrentConfig.DEV9.EthEnable = true;
			// Opened before the capture starts, so the first open of a.raw is not counted in the
			// row's calls.
			DEV9open();
			// Copied before the new values go in, since the change is judged by comparing old
			// settings with current ones.
			const OlvixConfig::NetworkDiskOptions old = CurrentConfig.DEV9;
			CurrentConfig.DEV9.HddEnable = c.enabled;
			CurrentConfig.DEV9.HddFile = c.file;
			{
				LogCapture log;
				Dev9ApplySettingsChange(old);
				EXPECT_EQ(ImageOpens(log), c.calls);
			}
			EXPECT_EQ(CurrentConfig.DEV9.HddEnable, c.enabled_after);
			EXPECT_EQ(OpenImage(), c.open_after);

			// Closed, a change does nothing.
			DEV9close();
			EXPECT_EQ(OpenImage(), "");
			const OlvixConfig::NetworkDiskOptions closed_old = CurrentConfig.DEV9;
			// Flipping the switch makes a real change in every row. Rows that ended disabled now
			// ask for b.raw, which exists, so an open would show in the log if one were tried.
			CurrentConfig.DEV9.HddEnable = !closed_old.HddEnable;
			CurrentConfig.DEV9.HddFile = "b.raw";
			LogCapture log;
			Dev9ApplySettingsChange(closed_old);
			EXPECT_EQ(ImageOpens(log), std::vector<std::string>{});
			EXPECT_EQ(OpenImage(), "");
		}
	}
} // namespace
