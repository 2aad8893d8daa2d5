#include "core/EE/IrxExportNames.h"

#include <gtest/gtest.h>

#include <string>

TEST(IrxExportNames, ListedNamesAndTheDefaultRule)
{
	const struct
	{
		const char* Library;
		std::uint16_t Index;
		const char* Name;
	} cases[] = {
		{"ioman", 4, "open"},
		{"ioman", 34, "ioctl2"},
		// iomanx is not listed: only the default rule.
		{"iomanx", 0, "start"},
		{"iomanx", 2, "shutdown"},
		{"iomanx", 4, ""},
		{"sysmem", 14, "Kprintf"},
		{"sysmem", 11, ""},
		// A listed library that does not list 0 or 2 still has the defaults there.
		{"sysmem", 0, "start"},
		{"sysmem", 2, "shutdown"},
		{"sysmem", 1, ""},
		{"sysmem", 3, ""},
		// Listed names of 0 and 2 win over the defaults.
		{"libsd", 2, "sceSdQuit"},
		{"libsd", 3, ""},
		{"libsd", 0, "start"},
		{"ilink", 0, "sce1394SetupModule"},
		{"ilink", 2, "sce1394ReleaseModule"},
		{"ilsocket", 22, "sce1394GetCycleTimeV"},
		{"cdvdman", 114, "_sceCdRE"},
		{"cdvdman", 0xFFFF, ""},
		{"vblank", 0, "start"},
		{"vblank", 1, ""},
		{"vblank", 2, "shutdown"},
		{"vblank", 9, "ReleaseVblankHandler"},
		{"vblank", 10, ""},
		// Names compare exactly, length included.
		{"Ioman", 4, ""},
		{"ioma", 4, ""},
		{"iomanx", 5, ""},
		{"", 0, "start"},
		{"unknown", 2, "shutdown"},
		{"unknown", 7, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.Library) + " " + std::to_string(c.Index));
		const char* name = GetIrxExportName(c.Library, c.Index);
		ASSERT_NE(name, nullptr);
		EXPECT_STREQ(name, c.Name);
	}
}

// The table as data: 47 libraries, 714 entries, all but two named, and every entry found again
// through the lookup.
TEST(IrxExportNames, TableHoldsEveryLibraryAndEntry)
{
	std::size_t entries = 0;
	std::size_t named = 0;
	for (const IrxExportLibrary& library : IrxExportLibraries())
	{
		for (const IrxExportName& e : library.Exports)
		{
			entries++;
			ASSERT_NE(e.Name, nullptr);
			if (e.Name[0] != 0)
				named++;
			EXPECT_EQ(GetIrxExportName(library.Name, e.Index), e.Name) << library.Name << " " << e.Index;
		}
	}
	EXPECT_EQ(IrxExportLibraries().size(), 47u);
	EXPECT_EQ(entries, 714u);
	EXPECT_EQ(named, 712u);
}
