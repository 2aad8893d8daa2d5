/*
 * Loads real shared libraries through LoadableModule and checks what can be resolved, what is
 * refused and what stays mapped. zlib is the usual sample; where its file is needed, ZlibFile asks
 * the loader for the path and the tests work on copies in a temporary folder. A module that has
 * let go of a library cannot tell whether it is still mapped, so that question goes to the loader
 * or to the list of loaded paths.
 */
#include "common/Error.h"
#include "common/LoadableModule.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace
{
	using ZlibVersionFn = const char* (*)();

	// Where the system keeps libz.so.1, found through the loader rather than assumed.
	std::string ZlibFile()
	{
		void* handle = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
		if (!handle)
			return {};
		// The link map belongs to the loader and can go with the handle, so the path is copied
		// into a string before dlclose.
		link_map* map = nullptr;
		std::string file;
		if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
			file = map->l_name;
		dlclose(handle);
		return file;
	}
} // namespace

TEST(LoadableModule, MissingLibraryFails)
{
	LoadableModule module;
	Error error;
	EXPECT_FALSE(module.LoadFromFile("libkvex-not-there.so.9", &error));
	EXPECT_FALSE(module.IsLoaded());
	EXPECT_EQ(module.LookupSymbol("zlibVersion"), nullptr);
	const std::string& message = error.GetDescription();
	// rfind with position 0 can match only at the start, so a result of 0 means the message begins
	// with this text.
	EXPECT_EQ(message.rfind("Loading libkvex-not-there.so.9 failed: ", 0), 0u) << message;
	EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST(LoadableModule, ResolvesSymbolsAndUnloadsTwice)
{
	LoadableModule module;
	module.Unload();
	ASSERT_TRUE(module.LoadFromFile(LoadableModule::VersionedFileName("z", 1, -1)));
	ASSERT_TRUE(module.IsLoaded());

	const auto zlibVersion = reinterpret_cast<ZlibVersionFn>(module.LookupSymbol("zlibVersion"));
	ASSERT_NE(zlibVersion, nullptr);
	EXPECT_EQ(std::string(zlibVersion()).rfind("1.", 0), 0u);
	EXPECT_EQ(module.LookupSymbol("kvexNoSuchSymbol"), nullptr);

	module.Unload();
	EXPECT_FALSE(module.IsLoaded());
	// A null handle must not turn into a search of every loaded library.
	EXPECT_EQ(module.LookupSymbol("zlibVersion"), nullptr);
	module.Unload();
	EXPECT_FALSE(module.IsLoaded());
}

TEST(LoadableModule, OutsideNamesMustBeAbsolutePaths)
{
	const std::string zlib = ZlibFile();
	ASSERT_FALSE(zlib.empty());

	LoadableModule module;
	// The loader would find the first name by its own search, so the refusal has to come from the
	// path check. A leading backslash does not make a path absolute here.
	for (const char* name : {"libz.so.1", "./libz.so.1", "lib/libz.so.1", "\\lib\\libz.so.1", ""})
	{
		Error error;
		EXPECT_FALSE(module.LoadFromAbsolutePath(name, &error)) << name;
		EXPECT_FALSE(module.IsLoaded()) << name;
		EXPECT_EQ(error.GetDescription(), std::string("Loading ") + name + " failed: not an absolute path");
	}

	// A non-ASCII file name reaches the loader intact.
	kvex::test::TempDir dir;
	const std::string copy = dir.file("libz\xC3\xA9t\xC3\xA9.so");
	std::filesystem::copy_file(zlib, copy);
	Error error;
	ASSERT_TRUE(module.LoadFromAbsolutePath(copy, &error)) << error.GetDescription();
	EXPECT_NE(module.LookupSymbol("zlibVersion"), nullptr);
}

TEST(LoadableModule, VersionedFileNames)
{
	// A negative part is left out, while zero is a real version: 0 and 0 give libx.so.0.0. Without
	// a major the minor is dropped too, so -1 and 7 give plain libshaderc.so.
	const struct
	{
		const char* base;
		int major, minor;
		const char* expected;
	} cases[] = {
		{"lib", 1, 2, "liblib.so.1.2"},
		{"avcodec", 59, -1, "libavcodec.so.59"},
		{"swscale", 6, -1, "libswscale.so.6"},
		{"vulkan", 1, -1, "libvulkan.so.1"},
		{"x", 0, 0, "libx.so.0.0"},
		{"shaderc", -1, 7, "libshaderc.so"},
		{"shaderc", -1, -1, "libshaderc.so"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(LoadableModule::VersionedFileName(c.base, c.major, c.minor), c.expected) << c.base;
}

TEST(LoadableModule, ExecutablePathInsideALibraryIsTheLibrary)
{
	LoadableModule module;
	Error error;
	ASSERT_TRUE(module.LoadFromAbsolutePath(KVEX_TEST_MODULE, &error)) << error.GetDescription();
	using ProbeFn = const char* (*)();
	const auto probe = reinterpret_cast<ProbeFn>(module.LookupSymbol("kvex_probe_executable_path"));
	ASSERT_NE(probe, nullptr);
	// The probe must report the library's file, not the test program's. canonical resolves
	// symbolic links, so the reported path has to be resolved as well.
	EXPECT_EQ(std::string(probe()), std::filesystem::canonical(KVEX_TEST_MODULE).string());
}

TEST(LoadableModule, AKeptLibraryStaysMappedAfterTheModuleGoes)
{
	const std::string zlib = ZlibFile();
	ASSERT_FALSE(zlib.empty());
	// Private copies, so that nothing else in the process holds them.
	kvex::test::TempDir dir;
	const std::string dropped = dir.file("libz-dropped.so");
	const std::string kept = dir.file("libz-kept.so");
	std::filesystem::copy_file(zlib, dropped);
	std::filesystem::copy_file(zlib, kept);
	// RTLD_NOLOAD gives a handle only if the file is loaded already. That handle counts as a
	// reference, so it is closed at once; otherwise the check itself would keep the library
	// mapped.
	const auto isMapped = [](const std::string& file) {
		void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (handle)
			dlclose(handle);
		return handle != nullptr;
	};

	{
		LoadableModule module;
		ASSERT_TRUE(module.LoadFromAbsolutePath(dropped));
		EXPECT_TRUE(isMapped(dropped));
	}
	EXPECT_FALSE(isMapped(dropped));

	{
		LoadableModule module;
		ASSERT_TRUE(module.LoadFromAbsolutePath(kept));
		// Called while the module still holds the library. The module then lets go as usual and
		// reports nothing loaded, yet the file stays mapped.
		module.KeepLoadedUntilExit();
		module.Unload();
		EXPECT_FALSE(module.IsLoaded());
		EXPECT_EQ(module.LookupSymbol("zlibVersion"), nullptr);
	}
	EXPECT_TRUE(isMapped(kept));
}

// A library loaded after the snapshot stays mapped once kept, whatever unloads it later; one that
// is not kept goes with its last handle.
TEST(LoadableModule, LibrariesLoadedSinceASnapshotAreKept)
{
	struct Row
	{
		const char* name;
		bool keep;
	};
	for (const Row& row : {Row{"libbz2.so.1", true}, Row{"liblzo2.so.2", false}})
	{
		SCOPED_TRACE(row.name);
		const auto mapped = [&row]() {
			for (const std::string& path : LoadableModule::LoadedLibraryPaths())
			{
				if (path.find(row.name) != std::string::npos)
					return true;
			}
			return false;
		};
		// If something else has the library mapped, unloading it here would prove nothing.
		// GTEST_SKIP returns from the whole test, so a skip in the first row leaves the second one
		// unrun.
		if (mapped())
			GTEST_SKIP() << row.name << " is mapped already";
		const std::vector<std::string> before = LoadableModule::LoadedLibraryPaths();
		EXPECT_FALSE(before.empty());
		LoadableModule module;
		if (!module.LoadFromFile(row.name))
			GTEST_SKIP() << row.name << " is not installed";
		EXPECT_TRUE(mapped());
		if (row.keep)
			LoadableModule::KeepLoadedSince(before);
		module.Unload();
		EXPECT_EQ(mapped(), row.keep);
	}
}
