// The Vulkan shader cache on lavapipe: the compiler linked in and its load failures, the shader
// and driver cache files with their layouts, the files it refuses and recreates, the driver
// cache's write-back, the debug and disabled variants, bad-shader files, blobs that are not
// SPIR-V and a second user of the same cache folder.

#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKShadercLibrary.h"

#include "core/Config/DataFolders.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MD5Digest.h"

#include "FreshProcess.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "VKDeviceTestUtil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using kvex::test::LogCapture;
using kvex::test::ReadFile;
using kvex::test::WriteFile;
using ShaderKind = VKShaderCache::ShaderKind;

namespace
{
	// The index identifies a shader by the MD5 and length of its source together with its kind, so
	// an edit to one of these texts makes a different entry. Expected sizes and digests are
	// computed from the texts and need no change.
	constexpr const char* kVertexSource = R"(#version 450
layout(location = 0) out vec2 v_uv;
void main()
{
	v_uv = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
	gl_Position = vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
}
)";
	constexpr const char* kFragmentSource = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
void main()
{
	vec4 colour = vec4(v_uv, 0.25, 1.0);
	for (int i = 0; i < 3; i++)
		colour.b += 0.125 * float(i);
	o_col = colour;
}
)";
	constexpr const char* kComputeSource = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] *= 2u; }
)";
	// Another fragment shader, never stored before the test asks for it.
	constexpr const char* kOtherFragmentSource = R"(#version 450
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(0.5); }
)";
	// The undeclared name is looked for again in the compiler's message, so the two must stay the
	// same.
	constexpr const char* kBadSource = R"(#version 450
layout(location = 0) out vec4 o_col;
void main() { o_col = undeclared_thing; }
)";

	constexpr size_t kPreamble = VKShaderCache::IndexPreambleSize;
	constexpr size_t kEntry = VKShaderCache::IndexEntrySize;

	// Copying the bytes avoids an unaligned read through a cast pointer. Nothing checks the range:
	// four bytes must remain at the offset.
	uint32_t Word(const std::string& bytes, size_t offset)
	{
		uint32_t value;
		std::memcpy(&value, bytes.data() + offset, sizeof(value));
		return value;
	}

	void PutWord(std::string& bytes, size_t offset, uint32_t value)
	{
		std::memcpy(bytes.data() + offset, &value, sizeof(value));
	}

	// Gives the 16 raw digest bytes, not hex text, because the index stores them in that form.
	std::string Md5Of(std::string_view text)
	{
		Md5Hasher hasher;
		hasher.Feed(text.data(), static_cast<uint32_t>(text.size()));
		uint8_t digest[16];
		hasher.Finish(digest);
		return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
	}

	// The offset is in bytes but the count is in 32-bit words, as in an index entry.
	std::vector<uint32_t> Words(const std::string& bytes, size_t offset, size_t count)
	{
		std::vector<uint32_t> words(count);
		std::memcpy(words.data(), bytes.data() + offset, count * sizeof(uint32_t));
		return words;
	}

	// A module of the linked compiler that does not open, or lacks one function.
	class BrokenShadercModule final : public Vulkan::Shaderc::Module
	{
	public:
		// An empty name makes Open() fail. Any other name lets Open() succeed and makes the lookup
		// of just that function return null.
		explicit BrokenShadercModule(std::string missing)
			: m_missing(std::move(missing))
		{
		}
		// Takes the linked module's name, so the load error reads as it would for the real
		// library.
		std::string FileName() const override { return Vulkan::Shaderc::LinkedModule().FileName(); }
		bool Open(Error* error) override
		{
			if (!m_missing.empty())
				return true;
			Error::StoreText(error, "Loading " + FileName() + " failed: cannot open shared object file");
			return false;
		}
		void* LookupSymbol(const char* name) const override
		{
			return m_missing == name ? nullptr : Vulkan::Shaderc::LinkedModule().LookupSymbol(name);
		}
		// Nothing to release: Open() acquires nothing, and the functions come from the linked
		// module.
		void Close() override {}

	private:
		std::string m_missing;
	};

	// Whatever a test put in place of the compiler goes again with it.
	struct ShadercModuleScope
	{
		// Only the pointer is handed over. Declare the scope after its module: locals are
		// destroyed in reverse order, so the pointer is withdrawn before the module is gone.
		explicit ShadercModuleScope(Vulkan::Shaderc::Module* module) { Vulkan::Shaderc::SetModuleForTest(module); }
		~ShadercModuleScope() { Vulkan::Shaderc::SetModuleForTest(nullptr); }
	};

	// The files of the cache hold exactly what a test compiles: a fresh folder, and devices
	// without utility pipelines.
	class VKShaderCacheTest : public GSDeviceVKFixture
	{
	protected:
		VKShaderCacheTest()
			: GSDeviceVKFixture(true)
		{
		}

		void SetUp() override
		{
			// Has to be set before a test creates its device. Otherwise the utility shaders would
			// be stored as well, and the exact entry counts and blob offsets below would no longer
			// hold.
			GSDeviceVK::SkipUtilityPipelinesForTest(true);
			GSDeviceVKFixture::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			m_index = VKShaderCache::ShaderIndexPath(false);
			m_blob = VKShaderCache::ShaderBlobPath(false);
			m_pipelines = VKShaderCache::PipelineCachePath(false);
		}

		void TearDown() override
		{
			GSDeviceVKFixture::TearDown();
			// The switch is static and outlives the fixture. Left on, it would also take the
			// utility pipelines from the devices of VKShaderCacheReopenTest in the same process.
			GSDeviceVK::SkipUtilityPipelinesForTest(false);
		}

		// Dereferences the instance without a check, so the tests use it only between Create() and
		// Destroy().
		VKShaderCache& Cache() { return *VKShaderCache::Instance(); }

		// A module of the kind, destroyed again; whether it was made.
		bool Compiles(ShaderKind kind, const char* source)
		{
			// The module may come from the cache files or from a compile; the result does not tell
			// which. Tests that need to know watch the log or put a broken compiler in place.
			// Destroying the module leaves the stored entry alone.
			const VkShaderModule module = Cache().GetShaderModule(kind, source);
			if (module)
				vkDestroyShaderModule(m_device->Device(), module, nullptr);
			return module != VK_NULL_HANDLE;
		}

		// A device run that stores the vertex shader, leaving a good pair and driver cache behind.
		VkPhysicalDeviceProperties MakeGoodFiles()
		{
			EXPECT_TRUE(Create());
			EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
			// Copied while the device exists, so that callers can compare file headers after
			// Destroy().
			const VkPhysicalDeviceProperties properties = m_device->DeviceProperties();
			Destroy();
			return properties;
		}

		std::string m_index;
		std::string m_blob;
		std::string m_pipelines;
	};
} // namespace

namespace
{
	// Devices with every utility pipeline, on a cache folder of their own.
	class VKShaderCacheReopenTest : public GSDeviceVKFixture
	{
	protected:
		VKShaderCacheReopenTest()
			: GSDeviceVKFixture(true)
		{
		}
	};
} // namespace

TEST_F(VKShaderCacheTest, FirstCompilesBindTheCompilerAndFillTheFilesInTheirLayouts)
{
	// Unloaded, as in a process that has not compiled yet.
	Vulkan::Shaderc::SetModuleForTest(nullptr);
	// Guards the later check: IsLoaded() turning true then has to come from the compiles in this
	// test.
	ASSERT_FALSE(Vulkan::Shaderc::IsLoaded());
	ASSERT_TRUE(Create());
	const VkPhysicalDeviceProperties properties = m_device->DeviceProperties();
	const struct
	{
		ShaderKind kind;
		const char* source;
	} shaders[] = {{ShaderKind::Vertex, kVertexSource}, {ShaderKind::Fragment, kFragmentSource}, {ShaderKind::Compute, kComputeSource}};
	std::vector<std::vector<uint32_t>> compiled;
	for (const auto& shader : shaders)
	{
		EXPECT_TRUE(Compiles(shader.kind, shader.source));
		// Compiles directly and stores nothing, which is why the index still has three entries
		// after six compiles. Its words serve as the reference for the blob.
		compiled.push_back(*Cache().CompileShaderToSPV(shader.kind, shader.source, false));
	}
	EXPECT_TRUE(Vulkan::Shaderc::IsLoaded());
	EXPECT_EQ(Cache().IndexSize(), 3u);
	// The driver cache is written at teardown, so the files are read only after this.
	Destroy();

	const std::string index = ReadFile(m_index);
	const std::string blob = ReadFile(m_blob);
	ASSERT_EQ(index.size(), kPreamble + 3 * kEntry);
	// Word 0 is the version of the index file. The 32-byte pipeline cache header follows at byte
	// 4: length at 4, header version at 8, vendor at 12, device at 16 and the UUID from 20 to 35.
	EXPECT_EQ(Word(index, 0), 122u);
	const VKShaderCache::PipelineCacheHeader expected = VKShaderCache::HeaderFor(properties);
	EXPECT_EQ(index.substr(4, 32), std::string(reinterpret_cast<const char*>(&expected), sizeof(expected)));
	EXPECT_EQ(Word(index, 4), 32u);
	EXPECT_EQ(Word(index, 8), 1u);
	EXPECT_EQ(Word(index, 12), properties.vendorID);
	EXPECT_EQ(Word(index, 16), properties.deviceID);

	uint32_t nextOffset = 0;
	for (size_t i = 0; i < std::size(shaders); i++)
	{
		SCOPED_TRACE(i);
		// Within an entry the digest takes bytes 0 to 15, then come four words: source length at
		// 16, kind at 20, blob offset in bytes at 24 and SPIR-V size in words at 28.
		const size_t at = kPreamble + i * kEntry;
		EXPECT_EQ(index.substr(at, 16), Md5Of(shaders[i].source));
		EXPECT_EQ(Word(index, at + 16), std::strlen(shaders[i].source));
		EXPECT_EQ(Word(index, at + 20), static_cast<uint32_t>(shaders[i].kind));
		EXPECT_EQ(Word(index, at + 24), nextOffset);
		EXPECT_EQ(Word(index, at + 28), compiled[i].size());
		// The blob holds each shader's SPIR-V, back to back.
		EXPECT_EQ(Words(blob, nextOffset, compiled[i].size()), compiled[i]);
		// Words become bytes here: a first shader of 100 words would put the second at blob offset
		// 400.
		nextOffset += static_cast<uint32_t>(compiled[i].size() * 4);
	}
	// The end of the last shader is the end of the blob, so there is no padding or trailer.
	EXPECT_EQ(blob.size(), nextOffset);

	// The driver cache: what the driver gave, which starts with its header.
	const std::string driver = ReadFile(m_pipelines);
	// Fatal on purpose: the copy below would read past the end of a shorter file.
	ASSERT_GE(driver.size(), 32u);
	VKShaderCache::PipelineCacheHeader header;
	std::memcpy(&header, driver.data(), sizeof(header));
	EXPECT_TRUE(VKShaderCache::ValidatePipelineCacheHeader(header, properties));
}

TEST_F(VKShaderCacheTest, StoredShadersLoadWhenTheCompilerCannotBeLoadedAndOthersReportIt)
{
	ASSERT_TRUE(Create());
	EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
	EXPECT_TRUE(Compiles(ShaderKind::Fragment, kFragmentSource));
	EXPECT_TRUE(Compiles(ShaderKind::Compute, kComputeSource));
	Destroy();

	{
		// With no function named, Open() itself fails, as for a library that is not installed.
		BrokenShadercModule module("");
		ShadercModuleScope scope(&module);
		LogCapture log;
		ASSERT_TRUE(Create());
		EXPECT_TRUE(log.contains("Read 3 entries from '" + m_index + "'"));
		EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
		EXPECT_TRUE(Compiles(ShaderKind::Fragment, kFragmentSource));
		EXPECT_TRUE(Compiles(ShaderKind::Compute, kComputeSource));
		// Finding a stored shader must not even try to load the compiler; a failed attempt would
		// have left this line.
		EXPECT_FALSE(log.contains("Failed to load shaderc"));

		// This source is not in the index, so it is the first request in this block that needs the
		// compiler.
		EXPECT_FALSE(Compiles(ShaderKind::Fragment, kOtherFragmentSource));
		EXPECT_TRUE(log.contains("Failed to load shaderc: Loading " + module.FileName() +
								 " failed: cannot open shared object file"));
		EXPECT_FALSE(Vulkan::Shaderc::IsLoaded());
		Destroy();
	}

	// One missing function is enough to refuse the whole compiler: the error names it and
	// IsLoaded() stays false. Stored shaders still load afterwards.
	for (const char* missing : {"shaderc_compiler_initialize", "shaderc_result_get_bytes", "shaderc_result_get_compilation_status"})
	{
		SCOPED_TRACE(missing);
		BrokenShadercModule module(missing);
		ShadercModuleScope scope(&module);
		LogCapture log;
		ASSERT_TRUE(Create());
		EXPECT_FALSE(Compiles(ShaderKind::Fragment, kOtherFragmentSource));
		EXPECT_TRUE(log.contains(std::string("Failed to find function ") + missing));
		EXPECT_FALSE(Vulkan::Shaderc::IsLoaded());
		EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
		Destroy();
	}

	// The linked compiler again: the next compile loads it.
	ASSERT_TRUE(Create());
	// The same source failed in each block above. That it compiles now shows that a failed load is
	// not remembered once the module is replaced.
	EXPECT_TRUE(Compiles(ShaderKind::Fragment, kOtherFragmentSource));
}

TEST_F(VKShaderCacheTest, BadFilesAreReportedAndRecreatedAndCompilingGoesOn)
{
	// spoil changes copies of the two files in memory, or clears keepBlob to have the blob
	// deleted. lines are the messages the next open must log.
	struct Case
	{
		const char* name;
		std::function<void(std::string& index, std::string& blob, bool& keepBlob)> spoil;
		std::vector<std::string> lines;
	};
	const auto header = [](size_t field, uint32_t value) {
		// Turns a header field number into its place in the index: the header starts at byte 4, so
		// field 2, the vendor ID, is the word at byte 12.
		return [field, value](std::string& index, std::string&, bool&) { PutWord(index, 4 + field * 4, value); };
	};
	// Filled in once the device is known.
	VkPhysicalDeviceProperties device = MakeGoodFiles();
	// The header cases write the ID plus one, so the file's value in the message is one above the
	// device's.
	const std::string vendor = fmt::format("(file: 0x{:X}, device: 0x{:X})", device.vendorID + 1, device.vendorID);
	const std::string deviceId = fmt::format("(file: 0x{:X}, device: 0x{:X})", device.deviceID + 1, device.deviceID);
	const std::string mismatched = "Mismatched pipeline cache header in '" + m_index + "' (GPU/driver changed?)";
	const std::string corrupt = "Failed to read entry from '" + m_index + "', corrupt file?";
	// Byte 20 + 7 lies in the UUID. Cutting four bytes off the blob leaves its only entry reaching
	// past the end. The 20 appended bytes are less than a whole entry, so reading the second entry
	// stops midway.
	const Case cases[] = {
		{"foreign version", [](std::string& index, std::string&, bool&) { PutWord(index, 0, 121); },
			{"Bad file/data version in '" + m_index + "'"}},
		{"header length", header(0, 31), {"Pipeline cache failed validation: Invalid header length", mismatched}},
		{"header version", header(1, 2), {"Pipeline cache failed validation: Invalid header version", mismatched}},
		{"vendor", header(2, device.vendorID + 1), {"Pipeline cache failed validation: Incorrect vendor ID " + vendor, mismatched}},
		{"device", header(3, device.deviceID + 1), {"Pipeline cache failed validation: Incorrect device ID " + deviceId, mismatched}},
		{"uuid", [](std::string& index, std::string&, bool&) { index[20 + 7] ^= 0x40; },
			{"Pipeline cache failed validation: Incorrect UUID", mismatched}},
		{"entry past the blob's end", [](std::string&, std::string& blob, bool&) { blob.resize(blob.size() - 4); }, {corrupt}},
		{"short entry", [](std::string& index, std::string&, bool&) { index.append(20, '\x01'); }, {corrupt}},
		{"missing blob", [](std::string&, std::string&, bool& keepBlob) { keepBlob = false; },
			{"Blob file '" + m_blob + "' is missing"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The previous case leaves a valid pair with the same vertex shader, so this finds or
		// restores exactly one entry and every case spoils the same starting point.
		MakeGoodFiles();
		std::string index = ReadFile(m_index);
		std::string blob = ReadFile(m_blob);
		bool keepBlob = true;
		c.spoil(index, blob, keepBlob);
		WriteFile(m_index, index);
		if (keepBlob)
			WriteFile(m_blob, blob);
		else
			std::filesystem::remove(m_blob);

		{
			// Starts before Create(), since the files are read and refused while the device is
			// being created.
			LogCapture log;
			ASSERT_TRUE(Create());
			for (const std::string& line : c.lines)
				EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
			EXPECT_TRUE(log.contains("Removing existing index file '" + m_index + "'"));
		}
		EXPECT_TRUE(Cache().HasShaderFiles());
		EXPECT_EQ(Cache().IndexSize(), 0u);
		// Checked with the device still open: the new preamble is already in the file and does not
		// wait for teardown.
		EXPECT_EQ(std::filesystem::file_size(m_index), kPreamble);
		EXPECT_EQ(std::filesystem::file_size(m_blob), 0u);
		EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
		EXPECT_EQ(Cache().IndexSize(), 1u);
		Destroy();
		// The shader compiled after the recreation has reached the file, so the new pair is in
		// full use.
		EXPECT_EQ(std::filesystem::file_size(m_index), kPreamble + kEntry);
	}
}

TEST_F(VKShaderCacheTest, BadDriverCacheFilesAreReplacedByAnEmptyCacheWrittenAtTeardown)
{
	const VkPhysicalDeviceProperties device = MakeGoodFiles();
	const std::string good = ReadFile(m_pipelines);
	std::string otherGpu = good;
	// The driver's file has no version word in front, so its UUID starts at byte 16, four bytes
	// earlier than in the index. Flipping one bit of byte 19 makes it another GPU's file.
	otherGpu[16 + 3] ^= 0x01;
	// The header takes 32 bytes, so 31 is the longest file that is still too short.
	const struct
	{
		const char* name;
		std::string file;
		std::string line;
	} cases[] = {
		{"too short", good.substr(0, 31), "Pipeline cache at '" + m_pipelines + "' is too small"},
		{"another GPU", otherGpu, "Pipeline cache failed validation: Incorrect UUID"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteFile(m_pipelines, c.file);
		LogCapture log;
		ASSERT_TRUE(Create());
		EXPECT_TRUE(log.contains(c.line)) << log.text();
		EXPECT_TRUE(log.contains("Removing existing pipeline cache '" + m_pipelines + "'"));
		// The refused file goes at once. Nothing replaces it until teardown, which writes because
		// the new cache starts out dirty.
		EXPECT_FALSE(std::filesystem::exists(m_pipelines));
		EXPECT_TRUE(Cache().PipelineCacheDirty());
		// Compiling is not held up by the driver cache.
		EXPECT_TRUE(Compiles(ShaderKind::Fragment, kFragmentSource));
		Destroy();
		EXPECT_TRUE(log.contains(fmt::format("Writing {} bytes to '{}'", good.size(), m_pipelines)));
		// The bytes match although a different shader was compiled this time: making shader
		// modules adds nothing to the driver cache, and no pipeline was built.
		EXPECT_EQ(ReadFile(m_pipelines), good);
	}
	(void)device;
}

TEST_F(VKShaderCacheTest, DriverCacheIsWrittenUnlessTheFileHoldsTheSameBytes)
{
	// A new cache is dirty and written at teardown.
	{
		LogCapture log;
		ASSERT_TRUE(Create());
		EXPECT_TRUE(Cache().PipelineCacheDirty());
		Destroy();
		EXPECT_TRUE(log.contains("Writing "));
	}
	const std::string written = ReadFile(m_pipelines);

	// Read back it is clean; new data of the same bytes leaves the file alone.
	{
		LogCapture log;
		ASSERT_TRUE(Create());
		EXPECT_FALSE(Cache().PipelineCacheDirty());
		// False means there was nothing to do, as the cache is clean.
		EXPECT_FALSE(Cache().FlushPipelineCache());
		// The argument true marks the cache dirty, as for a caller about to add pipelines; the
		// flush below then has work.
		EXPECT_NE(Cache().GetPipelineCache(true), VK_NULL_HANDLE);
		// True even though the file is left alone: the data was fetched, compared with the file
		// and found equal. That also clears the dirty mark, so teardown does not write.
		EXPECT_TRUE(Cache().FlushPipelineCache());
		EXPECT_TRUE(log.contains("Skipping updating pipeline cache '" + m_pipelines + "' due to no changes."));
		EXPECT_FALSE(Cache().PipelineCacheDirty());
		Destroy();
		EXPECT_FALSE(log.contains("Writing "));
	}

	// A file of the same size with other bytes (another process wrote it meanwhile) is replaced.
	{
		LogCapture log;
		ASSERT_TRUE(Create());
		// Without the dirty mark teardown would not look at the file, and the foreign bytes would
		// stay.
		Cache().GetPipelineCache(true);
		std::string other = written;
		// Only the last byte differs, so neither the size nor the header gives the change away;
		// the whole content has to be compared.
		other.back() ^= 0x5A;
		WriteFile(m_pipelines, other);
		Destroy();
		EXPECT_TRUE(log.contains(fmt::format("Writing {} bytes to '{}'", written.size(), m_pipelines)));
		EXPECT_EQ(ReadFile(m_pipelines), written);
	}
}

TEST_F(VKShaderCacheTest, DisabledCacheTouchesNoFile)
{
	ASSERT_TRUE(Create([](auto& o) { o.DisableShaderCache = true; }));
	// Pipelines still get a cache object to work with; it just has no file behind it.
	EXPECT_NE(Cache().GetPipelineCache(), VK_NULL_HANDLE);
	EXPECT_TRUE(Cache().PipelineCacheFileName().empty());
	EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
	// The second request has no index to find the shader in and must still succeed.
	EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
	EXPECT_FALSE(Cache().HasShaderFiles());
	Destroy();
	// Looked at after teardown, the point at which a driver cache would be written.
	EXPECT_TRUE(std::filesystem::is_empty(m_folders.Cache()));
}

TEST_F(VKShaderCacheTest, DebugDeviceUsesItsOwnFilesAndUnoptimisedCode)
{
	ASSERT_TRUE(Create([](auto& o) { o.UseDebugDevice = true; }));
	EXPECT_TRUE(Compiles(ShaderKind::Fragment, kFragmentSource));
	// The last argument selects the debug build. Both variants come from the same device, so only
	// that argument can make them differ.
	const std::vector<uint32_t> debug = *Cache().CompileShaderToSPV(ShaderKind::Fragment, kFragmentSource, true);
	const std::vector<uint32_t> optimised = *Cache().CompileShaderToSPV(ShaderKind::Fragment, kFragmentSource, false);
	Destroy();

	EXPECT_FALSE(std::filesystem::exists(m_index));
	EXPECT_FALSE(std::filesystem::exists(m_pipelines));
	EXPECT_TRUE(std::filesystem::exists(VKShaderCache::PipelineCachePath(true)));
	EXPECT_EQ(VKShaderCache::PipelineCachePath(true), m_folders.Cache() + "/vulkan_pipelines_debug.bin");
	EXPECT_EQ(VKShaderCache::ShaderIndexPath(true), m_folders.Cache() + "/vulkan_shaders_debug.idx");
	const std::string blob = ReadFile(VKShaderCache::ShaderBlobPath(true));
	// Comparing the whole blob shows two things: the debug device stored the debug variant, and
	// the two direct compiles above added nothing.
	EXPECT_EQ(Words(blob, 0, blob.size() / 4), debug);
	EXPECT_NE(debug, optimised);

	// The debug build keeps the source's lines (OpLine, opcode 8); the optimised one does not.
	const auto hasLines = [](const std::vector<uint32_t>& spirv) {
		// Instructions begin after the five header words. The high half of an instruction's first
		// word is its length in words and the low half its opcode: 0x00040008 is an OpLine of four
		// words. A length of zero steps by one, so the loop ends even on malformed words.
		for (size_t i = 5; i < spirv.size();)
		{
			const uint32_t count = spirv[i] >> 16;
			if ((spirv[i] & 0xFFFF) == 8)
				return true;
			i += count ? count : 1;
		}
		return false;
	};
	EXPECT_TRUE(hasLines(debug));
	EXPECT_FALSE(hasLines(optimised));
}

TEST_F(VKShaderCacheTest, SourcesThatDoNotCompileGoToNumberedFilesFromOne)
{
	// The file numbers count up within a process, so a failed compile in an earlier test would
	// shift them. A process of its own makes the first file number 1.
	KVEX_TEST_IN_FRESH_PROCESS({});
	ASSERT_TRUE(Create());
	LogCapture log;
	EXPECT_FALSE(Compiles(ShaderKind::Fragment, kBadSource));
	EXPECT_FALSE(Compiles(ShaderKind::Vertex, kBadSource));
	EXPECT_TRUE(log.contains("Failed to compile shader to SPIR-V: compilation_error"));

	const std::string first = ReadFile(m_folders.Logs() + "/olvix_bad_shader_1.txt");
	const std::string separator = "\n\n**** ERRORS ****\n";
	// The file holds the unchanged source, the separator and then the compiler's message. This is
	// fatal because the substr() below relies on that length.
	ASSERT_EQ(first.substr(0, std::strlen(kBadSource) + separator.size()), kBadSource + separator);
	const std::string message = first.substr(std::strlen(kBadSource) + separator.size());
	EXPECT_NE(message.find("undeclared_thing"), std::string::npos) << message;
	// The log line carries the same message.
	EXPECT_TRUE(log.contains(message.substr(0, message.find('\n'))));
	EXPECT_TRUE(std::filesystem::exists(m_folders.Logs() + "/olvix_bad_shader_2.txt"));
	EXPECT_FALSE(std::filesystem::exists(m_folders.Logs() + "/olvix_bad_shader_3.txt"));
	// Nothing of it was stored.
	EXPECT_EQ(Cache().IndexSize(), 0u);
}

TEST_F(VKShaderCacheTest, StoredWordsThatAreNotSpirvAreCompiledAgain)
{
	// Both cases stay inside the blob's range, so the open accepts the entry and the damage shows
	// only when the shader is requested. A SPIR-V header has five words, so a size of four cannot
	// hold one.
	const struct
	{
		const char* name;
		std::function<void(std::string& index, std::string& blob)> spoil;
	} cases[] = {
		{"magic", [](std::string&, std::string& blob) { PutWord(blob, 0, 0xDEADBEEF); }},
		{"shorter than a header", [](std::string& index, std::string&) { PutWord(index, kPreamble + 28, 4); }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The previous case has left its spoiled entry and a recompiled shader in the files.
		// Removing both lets MakeGoodFiles() start again with one entry at the front of the index.
		std::filesystem::remove(m_index);
		std::filesystem::remove(m_blob);
		MakeGoodFiles();
		std::string index = ReadFile(m_index);
		std::string blob = ReadFile(m_blob);
		c.spoil(index, blob);
		WriteFile(m_index, index);
		WriteFile(m_blob, blob);

		LogCapture log;
		ASSERT_TRUE(Create());
		// The entry is still counted, unlike in the cases where the open refuses the files and
		// starts at zero.
		EXPECT_EQ(Cache().IndexSize(), 1u);
		EXPECT_TRUE(Compiles(ShaderKind::Vertex, kVertexSource));
		EXPECT_TRUE(log.contains("Read blob from file failed, recompiling"));
		Destroy();
	}
}

TEST_F(VKShaderCacheTest, ASecondUserOfTheCacheFolderRunsWithoutFiles)
{
	MakeGoodFiles();
	const auto indexSize = std::filesystem::file_size(m_index);
	// A flock() lock belongs to the open file description, so a descriptor opened here conflicts
	// with the cache's own even within one process and can play the second instance.
	const int other = open(m_index.c_str(), O_RDWR);
	ASSERT_GE(other, 0);
	// Non-blocking, so a lock held by someone else fails the test and does not hang it.
	ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

	LogCapture log;
	ASSERT_TRUE(Create());
	EXPECT_TRUE(log.contains("Failed to open shader cache index with EACCES, are you running two instances?"));
	// The open goes on without files. Unlike damaged files, locked ones are not removed, since the
	// other user still works with them.
	EXPECT_FALSE(Cache().HasShaderFiles());
	EXPECT_TRUE(Compiles(ShaderKind::Fragment, kOtherFragmentSource));
	Destroy();
	close(other);
	// The shader compiled meanwhile was not added to the other user's index.
	EXPECT_EQ(std::filesystem::file_size(m_index), indexSize);
}

TEST_F(VKShaderCacheReopenTest, AWarmOpenCompilesNothingAndAnOptionThatChangesTheShadersCompilesThem)
{
	ASSERT_TRUE(Create());
	// Taken after the open and before any request by the test, so it counts the utility shaders
	// alone.
	const size_t stored = VKShaderCache::Instance()->IndexSize();
	EXPECT_GT(stored, 50u);
	Destroy();

	// Every shader comes from the cache files twice over: a compiler that cannot be loaded fails
	// any compile (and with it the open), so an open without one compiled nothing.
	const auto withoutBarriers = [](OlvixConfig::GraphicsOptions& options) { options.OverrideTextureBarriers = 0; };
	{
		BrokenShadercModule module("");
		ShadercModuleScope scope(&module);
		LogCapture log;
		// The second round shows that a warm open and its teardown leave the files as usable as
		// they were.
		for (int open = 0; open < 2; open++)
		{
			SCOPED_TRACE(open);
			ASSERT_TRUE(Create());
			EXPECT_EQ(VKShaderCache::Instance()->IndexSize(), stored);
			Destroy();
		}
		EXPECT_FALSE(log.contains("Failed to load shaderc"));

		// Without texture barriers every utility shader's header differs: none is in the cache.
		EXPECT_FALSE(Create(withoutBarriers));
		EXPECT_TRUE(log.contains("Failed to load shaderc"));
		Destroy();
	}

	// With the compiler they are compiled and stored beside the others; then neither set compiles.
	ASSERT_TRUE(Create(withoutBarriers));
	const size_t both = VKShaderCache::Instance()->IndexSize();
	// The sum shows that the new variants were added and the old entries kept; replacing them
	// would have left the count near the first one.
	EXPECT_GT(both, stored + 50);
	Destroy();
	BrokenShadercModule module("");
	ShadercModuleScope scope(&module);
	LogCapture log;
	// Both settings now open without a compiler and leave the count alone, so switching the option
	// back and forth costs no compile.
	for (const bool barriers : {false, true})
	{
		SCOPED_TRACE(barriers);
		ASSERT_TRUE(barriers ? Create() : Create(withoutBarriers));
		EXPECT_EQ(VKShaderCache::Instance()->IndexSize(), both);
		Destroy();
	}
	EXPECT_FALSE(log.contains("Failed to load shaderc"));
}
