/*
 * Runs GLProgram and its on-disk cache against a live GL context and checks them from the outside,
 * through counted GL calls, captured log lines and the raw bytes of the index and blob files. A
 * program goes from source through compile and link into the cache, and later requests must come
 * back from the stored binary without a compile. The cache tests share one file layout: a 4-byte
 * version word, then fixed-size entries whose offset and size words point into the blob. Several
 * tests write damage into that layout by byte offset, so a change to the entry format has to be
 * carried into those offsets too.
 */
#include "FreshProcess.h"
#include "GLTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/MD5Digest.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/ShaderCacheFiles.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
	using kvex::test::GLCallCounter;
	using kvex::test::LogCapture;
	using kvex::test::ReadFile;
	using kvex::test::TempDir;
	using kvex::test::WriteFile;

	constexpr std::string_view kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

	// uniform "tint" is used, so it keeps a location.
	constexpr std::string_view kFragmentSource = R"(#version 330 core
uniform vec4 tint;
layout(location = 0) out vec4 colour;
void main() { colour = tint; }
)";

	// The trailing comment leaves the shader's behaviour alone but changes its text, and so its
	// digest and length. Each n therefore gives a separate cache entry. Variant 0 also differs
	// from the plain kFragmentSource.
	std::string FragmentVariant(int n)
	{
		return fmt::format("{}// variant {}\n", kFragmentSource, n);
	}

	// Gives -1 when stat fails, so a missing file can be told from an empty one, which gives 0.
	long FileSize(const std::string& path)
	{
		struct stat st;
		return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
	}

	// Reads four bytes in the machine's own byte order. The copy avoids an unaligned read, and
	// there is no range check: offset + 4 must not pass the end of bytes.
	uint32_t Word(const std::string& bytes, size_t offset)
	{
		uint32_t value = 0;
		std::memcpy(&value, bytes.data() + offset, sizeof(value));
		return value;
	}

	// Hashes exactly the characters of the view, with no terminator, so the result can be compared
	// byte for byte with the digests in the index.
	GLProgramCache::Digest Md5(std::string_view text)
	{
		GLProgramCache::Digest digest;
		Md5Hasher hasher;
		hasher.Feed(text.data(), static_cast<uint32_t>(text.size()));
		hasher.Finish(digest);
		return digest;
	}

	// Asks GL for the link status only if the program is valid. Otherwise status keeps its initial
	// GL_FALSE and the answer is false.
	bool Linked(const GLProgram& program)
	{
		GLint status = GL_FALSE;
		if (program.IsValid())
			glGetProgramiv(program.ProgramID(), GL_LINK_STATUS, &status);
		return status == GL_TRUE;
	}

	// googletest builds a new fixture object for each test, so each gets its own m_folder and no
	// cache files carry over from one test to the next.
	class GLProgramTest : public GLContextFixture
	{
	protected:
		std::string IndexPath() const { return m_folder.file(GLProgramCache::IndexFileName); }
		std::string BlobPath() const { return m_folder.file(GLProgramCache::BlobFileName); }

		// A cache in the test's folder that has stored the given fragment variants.
		void FillCache(std::initializer_list<int> variants)
		{
			// The cache is local to this helper, so it is gone before the caller edits the files
			// or opens them again. A cache that stayed open would keep the next one from using
			// them, as ASecondCacheOnTheSameFilesRunsWithoutThem shows. Variants are stored in the
			// order given, which decides their order in the blob.
			GLProgramCache cache;
			ASSERT_TRUE(cache.Open(m_folder.path()));
			ASSERT_TRUE(cache.IsOpen());
			for (int variant : variants)
				ASSERT_TRUE(cache.GetProgram(kVertexSource, FragmentVariant(variant)));
		}

		TempDir m_folder;
	};

	TEST_F(GLProgramTest, FailedCompilesAreLoggedAndDumpedWithRisingNumbers)
	{
		// The dump numbers count from the start of the process.
		KVEX_TEST_IN_FRESH_PROCESS({});
		KVEX_REQUIRE_OPENGL();
		TempDir logs;
		const std::string savedLogs = DataFolders::Logs;
		// Failed compiles write their dumps into this folder, so pointing it at a temporary one
		// lets the test find them by name.
		DataFolders::Logs = logs.path();

		// Two different errors, so that a dump holding the other shader's source or log would not
		// match.
		const std::string broken[] = {"#version 330 core\nvoid main() { undefined_a(); }\n",
			"#version 330 core\nout vec4 c;\nvoid main() { c = undefined_b; }\n"};
		for (size_t i = 0; i < 2; i++)
		{
			LogCapture log;
			GLProgram program;
			EXPECT_FALSE(program.Compile(kVertexSource, broken[i]));
			EXPECT_FALSE(program.IsValid());
			m_watch->Forget();
			const std::string text = log.text();
			const size_t at = text.find("Shader failed to compile:\n");
			ASSERT_NE(at, std::string::npos) << text;
			// The info log follows the header line; the dump holds source, separator and log.
			std::string infoLog = text.substr(at + std::strlen("Shader failed to compile:\n"));
			// Dump numbers start at 1 while i starts at 0: broken[0] is expected in
			// olvix_bad_shader_1.txt and broken[1] in olvix_bad_shader_2.txt.
			const std::string dump = ReadFile(logs.file(fmt::format("olvix_bad_shader_{}.txt", i + 1)));
			const std::string prefix = broken[i] + "\n\nCompile failed, info log:\n";
			ASSERT_EQ(dump.substr(0, prefix.size()), prefix);
			const std::string dumpedLog = dump.substr(prefix.size());
			EXPECT_FALSE(dumpedLog.empty());
			// Only the first line of the dumped log is searched for in the captured text. If it
			// has no line break, find gives npos and the whole dumped log is used.
			EXPECT_NE(infoLog.find(dumpedLog.substr(0, dumpedLog.find('\n'))), std::string::npos) << infoLog;
		}
		// Two dumps were written as 1 and 2, so the next free number is 3.
		EXPECT_EQ(GLProgram::NextBadShaderDumpNumber(), 3u);
		DataFolders::Logs = savedLogs;
	}

	TEST_F(GLProgramTest, UniformSettersSkipUniformsTheDriverDropped)
	{
		GLProgram program;
		ASSERT_TRUE(program.Compile(kVertexSource, kFragmentSource));
		ASSERT_TRUE(program.Link());
		const uint32_t tint = program.RegisterUniform("tint");
		const uint32_t missing = program.RegisterUniform("not_in_the_program");
		// Indices are handed out in order of registration, also to a uniform without a location.
		// Callers can thus use fixed indices whatever the driver dropped.
		EXPECT_EQ(tint, 0u);
		EXPECT_EQ(missing, 1u);
		EXPECT_GE(program.UniformLocation(tint), 0);
		EXPECT_EQ(program.UniformLocation(missing), -1);
		program.Bind();

		const uint32_t u[4] = {1, 2, 3, 4};
		const int32_t i[2] = {5, 6};
		// Sixteen floats because UniformMatrix4fv reads a whole 4x4 matrix from it; the shorter
		// vector setters use only the front.
		const float f[16] = {};
		const std::function<void(uint32_t)> setters[] = {
			[&](uint32_t index) { program.Uniform1ui(index, 1); },
			[&](uint32_t index) { program.Uniform3ui(index, 1, 2, 3); },
			[&](uint32_t index) { program.Uniform1i(index, 1); },
			[&](uint32_t index) { program.Uniform2i(index, 1, 2); },
			[&](uint32_t index) { program.Uniform1f(index, 1.0f); },
			[&](uint32_t index) { program.Uniform4uiv(index, u); },
			[&](uint32_t index) { program.Uniform2iv(index, i); },
			[&](uint32_t index) { program.Uniform2fv(index, f); },
			[&](uint32_t index) { program.Uniform4fv(index, f); },
			[&](uint32_t index) { program.UniformMatrix4fv(index, f); },
		};
		// Created after Bind, so that glUseProgram does not count against the expected zero calls.
		GLCallCounter calls;
		for (const auto& setter : setters)
			setter(missing);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();

		// These values are exact in binary floating point, so the memcmp with what GL returns
		// needs no tolerance.
		const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
		program.Uniform4fv(tint, colour);
		EXPECT_EQ(calls.Count("glUniform4fv"), 1u) << calls.Describe();
		float read[4] = {};
		m_watch->Finish();
		GLint location = program.UniformLocation(tint);
		// Read back what reached the program.
		using GetUniformfv = void(KHRONOS_APIENTRY*)(GLuint, GLint, GLfloat*);
		// The entry point is fetched by hand for this one check, with its type declared just
		// above.
		const auto getUniformfv = reinterpret_cast<GetUniformfv>(m_context->GetProcAddress("glGetUniformfv"));
		ASSERT_NE(getUniformfv, nullptr);
		getUniformfv(program.ProgramID(), location, read);
		EXPECT_EQ(std::memcmp(read, colour, sizeof(colour)), 0);
	}

	TEST_F(GLProgramTest, BindSkipsTheProgramBoundLast)
	{
		GLProgram a, b;
		ASSERT_TRUE(a.Compile(kVertexSource, kFragmentSource) && a.Link());
		ASSERT_TRUE(b.Compile(kVertexSource, FragmentVariant(1)) && b.Link());
		// The record of the program bound last is static and shared by all GLProgram objects.
		// Clearing it makes the first Bind below reach GL whatever ran before.
		GLProgram::ResetLastProgram();
		GLCallCounter calls;
		a.Bind();
		a.Bind();
		b.Bind();
		// The first a.Bind() and the b.Bind() each call GL, and the repeated a.Bind() is skipped:
		// two calls out of three. After the next reset b is bound again although GL still has it,
		// which makes three.
		EXPECT_EQ(calls.Count("glUseProgram"), 2u);
		GLProgram::ResetLastProgram();
		b.Bind();
		EXPECT_EQ(calls.Count("glUseProgram"), 3u);
	}

	TEST_F(GLProgramTest, CacheStoresProgramsAndServesThemFromBinaries)
	{
		GLProgramCache cache;
		ASSERT_TRUE(cache.Open(m_folder.path()));
		ASSERT_TRUE(cache.BinariesSupported()) << "llvmpipe lists binary formats with its shader cache on";
		ASSERT_TRUE(cache.IsOpen());
		// A fresh folder: the version word alone, and an empty blob file.
		EXPECT_EQ(ReadFile(IndexPath()), std::string("\x7A\x00\x00\x00", 4));
		// Nothing has been stored yet, so the blob exists but has no bytes.
		EXPECT_EQ(FileSize(BlobPath()), 0);

		bool callbackRan = false;
		std::optional<GLProgram> first = cache.GetProgram(kVertexSource, kFragmentSource, [&](GLProgram& program) {
			callbackRan = true;
			EXPECT_TRUE(program.IsValid());
		});
		ASSERT_TRUE(first && Linked(*first));
		EXPECT_TRUE(callbackRan);

		const std::string index = ReadFile(IndexPath());
		// One stored program adds exactly one entry behind the version word. Within the entry the
		// vertex digest is at 0 and its source length at 16, the fragment digest at 20 and its
		// length at 36, then offset at 40, size at 44 and format at 48.
		ASSERT_EQ(index.size(), GLProgramCache::VersionSize + GLProgramCache::EntrySize);
		const GLProgramCache::Digest vertexDigest = Md5(kVertexSource);
		const GLProgramCache::Digest fragmentDigest = Md5(kFragmentSource);
		EXPECT_EQ(std::memcmp(index.data() + 4, vertexDigest.data(), 16), 0);
		EXPECT_EQ(Word(index, 4 + 16), kVertexSource.size());
		EXPECT_EQ(std::memcmp(index.data() + 4 + 20, fragmentDigest.data(), 16), 0);
		EXPECT_EQ(Word(index, 4 + 36), kFragmentSource.size());
		EXPECT_EQ(Word(index, 4 + 40), 0u); // offset
		// With a single entry at offset 0, its size must be the length of the whole blob file.
		EXPECT_EQ(static_cast<long>(Word(index, 4 + 44)), FileSize(BlobPath())); // size
		EXPECT_NE(Word(index, 4 + 48), 0u); // format

		// The same pair again in this run: straight from the blob.
		{
			// Counts only this request: no compile, and one glProgramBinary that loads the stored
			// bytes.
			GLCallCounter calls;
			std::optional<GLProgram> again = cache.GetProgram(kVertexSource, kFragmentSource);
			ASSERT_TRUE(again && Linked(*again));
			EXPECT_EQ(calls.Count("glCompileShader"), 0u) << calls.Describe();
			EXPECT_EQ(calls.Count("glProgramBinary"), 1u) << calls.Describe();
		}

		// A fragment-only program keys its vertex half as zeros.
		ASSERT_TRUE(cache.GetProgram({}, FragmentVariant(2)));
		const std::string grown = ReadFile(IndexPath());
		ASSERT_EQ(grown.size(), GLProgramCache::VersionSize + 2 * GLProgramCache::EntrySize);
		const char* second = grown.data() + 4 + GLProgramCache::EntrySize;
		// Twenty bytes are the 16 of the vertex digest plus the 4 of the vertex source length.
		EXPECT_EQ(std::string(second, 20), std::string(20, '\0'));
		// Binaries are appended without a gap, so the second offset equals the first size.
		EXPECT_EQ(Word(grown, 4 + GLProgramCache::EntrySize + 40), Word(index, 4 + 44)); // right after the first
		// The files have to be released before another cache opens the same folder, or that one
		// would run without them.
		cache.Close();

		// The next run compiles nothing.
		LogCapture log;
		GLProgramCache next;
		ASSERT_TRUE(next.Open(m_folder.path()));
		EXPECT_TRUE(log.contains(fmt::format("Read 2 entries from '{}'", IndexPath()))) << log.text();
		GLCallCounter calls;
		EXPECT_TRUE(next.GetProgram(kVertexSource, kFragmentSource));
		EXPECT_TRUE(next.GetProgram({}, FragmentVariant(2)));
		EXPECT_EQ(calls.Count("glCompileShader"), 0u) << calls.Describe();
	}

	TEST_F(GLProgramTest, ProgramsThatDoNotBuildAreNotStored)
	{
		GLProgramCache cache;
		ASSERT_TRUE(cache.Open(m_folder.path()));
		TempDir logs;
		// The failing compile below writes a dump, which is kept out of the real log folder.
		const std::string savedLogs = DataFolders::Logs;
		DataFolders::Logs = logs.path();
		EXPECT_FALSE(cache.GetProgram(kVertexSource, "#version 330 core\nvoid main() { nope(); }\n"));
		m_watch->Forget();
		DataFolders::Logs = savedLogs;
		// A program that fails to build must leave both the entry count and the index file as they
		// were after Open.
		EXPECT_EQ(cache.EntryCount(), 0u);
		EXPECT_EQ(ReadFile(IndexPath()).size(), GLProgramCache::VersionSize);
	}

	// Damaged or foreign files: each is reported, replaced by a new pair, and the program built.
	struct BadFiles
	{
		const char* name;
		// Gets the index path first and the blob path second, and changes the files in place.
		std::function<void(const std::string& index, const std::string& blob)> damage;
		// What is logged, with the file's path for %s.
		const char* message;
		bool blobPathInMessage;
		// The damage shows only when a program is asked for.
		bool atFirstRequest;
	};

	TEST_F(GLProgramTest, BadFilesAreReportedAndRecreated)
	{
		const BadFiles rows[] = {
			{"foreign version",
				[](const std::string& index, const std::string&) {
					std::string bytes = ReadFile(index);
					// The version word of a fresh index begins with 0x7A, which is 122, so 121
					// makes it a different version.
					bytes[0] = 121;
					WriteFile(index, bytes);
				},
				"Bad file/data version in '{}'", false, false},
			{"entry one byte past the blob",
				[](const std::string& index, const std::string& blob) {
					std::string bytes = ReadFile(index);
					// The only entry starts at offset 0 and covers the whole blob, so one more
					// byte of size reaches just past its end.
					const uint32_t size = Word(bytes, 4 + 44) + 1;
					std::memcpy(bytes.data() + 4 + 44, &size, sizeof(size));
					WriteFile(index, bytes);
					(void)blob;
				},
				"Failed to read entry from '{}', corrupt file?", false, false},
			{"short entry",
				[](const std::string& index, const std::string&) {
					std::string bytes = ReadFile(index);
					// The version word and most of the entry remain, so the read of the entry
					// itself comes up short.
					bytes.resize(bytes.size() - 1);
					WriteFile(index, bytes);
				},
				"Failed to read entry from '{}', corrupt file?", false, false},
			{"missing blob file", [](const std::string&, const std::string& blob) { unlink(blob.c_str()); },
				"Blob file '{}' is missing", true, false},
			{"truncated blob read", [](const std::string&, const std::string& blob) { truncate(blob.c_str(), 10); },
				"Read blob from file failed", false, true},
		};
		for (const BadFiles& row : rows)
		{
			SCOPED_TRACE(row.name);
			// Each row starts from new files holding only variant 0. On the first pass there is
			// nothing to remove and unlink simply fails.
			unlink(IndexPath().c_str());
			unlink(BlobPath().c_str());
			FillCache({0});

			LogCapture log;
			GLProgramCache cache;
			// Damage to be found by Open goes in before it. The truncated blob has to be cut after
			// Open, because an entry reaching past the blob's end is already refused there, as the
			// second row shows, and the failing read would never be reached.
			if (!row.atFirstRequest)
				row.damage(IndexPath(), BlobPath());
			ASSERT_TRUE(cache.Open(m_folder.path()));
			if (row.atFirstRequest)
				row.damage(IndexPath(), BlobPath());
			std::optional<GLProgram> program = cache.GetProgram(kVertexSource, FragmentVariant(0));
			EXPECT_TRUE(program && Linked(*program));

			const std::string path = row.blobPathInMessage ? BlobPath() : IndexPath();
			// The format string comes from the table at run time, hence fmt::runtime. The last
			// message has no placeholder, and fmt ignores the unused path.
			EXPECT_TRUE(log.contains(fmt::format(fmt::runtime(row.message), path))) << log.text();
			// A new pair holding the one program just built.
			EXPECT_TRUE(cache.IsOpen());
			// One entry at offset 0 shows that the old contents are gone and the rebuilt program
			// was stored in an empty blob.
			EXPECT_EQ(cache.EntryCount(), 1u);
			EXPECT_EQ(ReadFile(IndexPath()).size(), GLProgramCache::VersionSize + GLProgramCache::EntrySize);
			EXPECT_EQ(Word(ReadFile(IndexPath()), 4 + 40), 0u);
		}
	}

	TEST_F(GLProgramTest, ARejectedBinaryRecreatesTheWholeCache)
	{
		FillCache({0, 1});
		// A flipped byte inside the first stored binary.
		std::string blob = ReadFile(BlobPath());
		// Entry 0 belongs to variant 0 and its binary starts at offset 0, so firstSize / 2 falls
		// inside it and variant 1's binary stays untouched. XOR with a nonzero value is sure to
		// change the byte.
		const uint32_t firstSize = Word(ReadFile(IndexPath()), 4 + 44);
		blob[firstSize / 2] = static_cast<char>(blob[firstSize / 2] ^ 0x5A);
		WriteFile(BlobPath(), blob);

		LogCapture log;
		GLProgramCache cache;
		ASSERT_TRUE(cache.Open(m_folder.path()));
		// The flipped byte changes no offset or size, so Open still accepts both entries. The
		// damage shows only when the binary is requested.
		EXPECT_EQ(cache.EntryCount(), 2u);
		std::optional<GLProgram> program = cache.GetProgram(kVertexSource, FragmentVariant(0));
		EXPECT_TRUE(program && Linked(*program));
		m_watch->Forget();

		size_t warnings = 0;
		// Each matching line adds one, so a second recreation during the same request would be
		// noticed.
		for (const std::string& line : log.lines())
			warnings += line.find("Failed to create program from binary, this may be due to a driver or GPU Change. "
								  "Recreating cache.") != std::string::npos;
		EXPECT_EQ(warnings, 1u) << log.text();
		// The other stored program went with the old files; the rebuilt one is the only entry.
		EXPECT_EQ(cache.EntryCount(), 1u);
		EXPECT_EQ(ReadFile(IndexPath()).size(), GLProgramCache::VersionSize + GLProgramCache::EntrySize);
		// The rebuilt program must have been stored again, so asking for it a second time compiles
		// nothing.
		GLCallCounter calls;
		EXPECT_TRUE(cache.GetProgram(kVertexSource, FragmentVariant(0)));
		EXPECT_EQ(calls.Count("glCompileShader"), 0u);
	}

	TEST_F(GLProgramTest, ASecondCacheOnTheSameFilesRunsWithoutThem)
	{
		// Stays open to the end of the test, which is what keeps the second cache from the files.
		GLProgramCache owner;
		ASSERT_TRUE(owner.Open(m_folder.path()));
		ASSERT_TRUE(owner.GetProgram(kVertexSource, FragmentVariant(0)));

		LogCapture log;
		GLProgramCache second;
		EXPECT_TRUE(second.Open(m_folder.path()));
		EXPECT_TRUE(log.contains("Failed to open shader cache index with EACCES, are you running two instances?"))
			<< log.text();
		// Open returned true although no files are in use: the second cache remains usable and
		// builds programs from source.
		EXPECT_FALSE(second.IsOpen());
		EXPECT_TRUE(second.GetProgram(kVertexSource, FragmentVariant(1)));
		// Nothing of the second reached the owner's files.
		EXPECT_EQ(ReadFile(IndexPath()).size(), GLProgramCache::VersionSize + GLProgramCache::EntrySize);
	}

	TEST_F(GLProgramTest, WithoutDriverBinariesNoFilesAreWritten)
	{
		// The variable has to be in the environment before Mesa starts up, which a process that
		// already has a context cannot arrange.
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_SHADER_CACHE_DISABLE", "true"}});
		KVEX_REQUIRE_OPENGL();
		LogCapture log;
		GLProgramCache cache;
		EXPECT_TRUE(cache.Open(m_folder.path()));
		EXPECT_FALSE(cache.BinariesSupported());
		EXPECT_TRUE(log.contains("Your GL driver does not support program binaries. Hopefully it has a built-in cache."))
			<< log.text();
		std::optional<GLProgram> program = cache.GetProgram(kVertexSource, kFragmentSource);
		EXPECT_TRUE(program && Linked(*program));
		// A size of -1 means that stat found no file at all, not merely an empty one.
		EXPECT_EQ(FileSize(IndexPath()), -1);
		EXPECT_EQ(FileSize(BlobPath()), -1);
	}
} // namespace
