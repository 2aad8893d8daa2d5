// The HLSL compile front of D3DCommon over a fake of both compilers: which compiler and profile a
// shader model takes, the flags and arguments handed over, messages, bad-shader files and the
// compile statistics.

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"
#include "core/GS/Renderers/DX11/ShaderMacroList.h"

#include "FakeD3DPlatform.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/Path.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

using kvex::test::BlobBytes;
using kvex::test::FakeD3DCompiler;
using kvex::test::LogCapture;
using kvex::test::ReadFile;
using kvex::test::TempDir;
using ShaderType = D3DCommon::ShaderType;

namespace
{
	// Runs D3DCommon::CompileShader against a fake that records the requests and answers with the
	// result and messages a test sets. The tests then read back the request, the returned blob,
	// the log, the bad-shader files and the statistics. The logs folder, the compile state and the
	// statistics are global, so the fixture points the logs at a temporary folder and resets the
	// other two before and after each test. The last test leaves the fixture out and so has no
	// compiler at all.
	constexpr std::string_view kSource = "float4 ps_main() : SV_Target { return 1; }";

	class D3DCompile : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedLogs = DataFolders::Logs;
			DataFolders::Logs = m_logs.path();
			// Restarts the bad-shader numbering at 1, which the file names expected below rely on.
			D3DCommon::ResetCompileStateForTest();
			GSShaderCompileStats::Reset();
		}
		void TearDown() override
		{
			// TearDown runs while the members still exist, so Logs points back to the old folder
			// before m_logs goes away.
			DataFolders::Logs = m_savedLogs;
			D3DCommon::ResetCompileStateForTest();
			GSShaderCompileStats::Reset();
		}

		std::string BadShaderFile(int number) const { return m_logs.file("olvix_bad_shader_" + std::to_string(number) + ".txt"); }

		TempDir m_logs;
		std::string m_savedLogs;
		FakeD3DCompiler m_compiler;
	};
} // namespace

TEST_F(D3DCompile, ModelsUpTo64TakeD3DCompileWithTheirProfilesAndLaterOnesDxc)
{
	struct Case
	{
		uint32_t model;
		ShaderType type;
		FakeD3DCompiler::Path path;
		const char* target;
	};
	// Both compilers have a highest profile. The rows up to 0x64 go to D3DCompile, whose profiles
	// end at 5_1, so 0x60 gives ps_5_1; from 0x65 on DXC takes over and stays at 6_5, so 0x66
	// gives ps_6_5. 0x64 and 0x65 are the two sides of the switch.
	const std::array<Case, 12> cases = {{
		{0x40, ShaderType::Vertex, FakeD3DCompiler::Path::D3DCompile, "vs_4_0"},
		{0x40, ShaderType::Compute, FakeD3DCompiler::Path::D3DCompile, "cs_4_0"},
		{0x41, ShaderType::Pixel, FakeD3DCompiler::Path::D3DCompile, "ps_4_1"},
		{0x50, ShaderType::Vertex, FakeD3DCompiler::Path::D3DCompile, "vs_5_0"},
		{0x50, ShaderType::Pixel, FakeD3DCompiler::Path::D3DCompile, "ps_5_0"},
		{0x51, ShaderType::Compute, FakeD3DCompiler::Path::D3DCompile, "cs_5_1"},
		{0x60, ShaderType::Pixel, FakeD3DCompiler::Path::D3DCompile, "ps_5_1"},
		{0x64, ShaderType::Vertex, FakeD3DCompiler::Path::D3DCompile, "vs_5_1"},
		{0x65, ShaderType::Vertex, FakeD3DCompiler::Path::Dxc, "vs_6_5"},
		{0x65, ShaderType::Pixel, FakeD3DCompiler::Path::Dxc, "ps_6_5"},
		{0x65, ShaderType::Compute, FakeD3DCompiler::Path::Dxc, "cs_6_5"},
		{0x66, ShaderType::Pixel, FakeD3DCompiler::Path::Dxc, "ps_6_5"},
	}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.target);
		m_compiler.requests.clear();
		const D3DComPtr<ID3DBlob> blob = D3DCommon::CompileShader(c.type, c.model, false, kSource, nullptr, "main");
		ASSERT_EQ(m_compiler.requests.size(), 1u);
		EXPECT_EQ(m_compiler.requests[0].path, c.path);
		EXPECT_EQ(m_compiler.requests[0].target, c.target);
		EXPECT_EQ(BlobBytes(blob.Get()), FakeD3DCompiler::BytecodeFor(kSource, c.target));
	}

	// A type outside the three known ones gives null before a compiler is called: the one request
	// counted is still that of the last row.
	EXPECT_EQ(D3DCommon::CompileShader(static_cast<ShaderType>(3), 0x50, false, kSource, nullptr, "main").Get(), nullptr);
	EXPECT_EQ(m_compiler.requests.size(), 1u);
}

TEST_F(D3DCompile, D3DCompileTakesTheSourceNameMacrosEntryAndFlags)
{
	ShaderMacroList macros;
	macros.AddMacro("PS_FST", 1);
	macros.AddMacro("PS_AREF", -3);

	for (const bool debug : {false, true})
	{
		m_compiler.requests.clear();
		D3DCommon::CompileShader(ShaderType::Pixel, 0x50, debug, kSource, macros.GetPtr(), "ps_main");
		ASSERT_EQ(m_compiler.requests.size(), 1u);
		const FakeD3DCompiler::Request& request = m_compiler.requests[0];
		EXPECT_EQ(request.source, kSource);
		EXPECT_EQ(request.sourceName, "0");
		EXPECT_EQ(request.entryPoint, "ps_main");
		EXPECT_EQ(request.macros, (std::vector<std::pair<std::string, std::string>>{{"PS_FST", "1"}, {"PS_AREF", "-3"}}));
		// The two values share no bit, so debug replaces the release flags instead of adding to
		// them.
		EXPECT_EQ(request.flags1, debug ? 0x400005u : 0x8000u);
		EXPECT_EQ(request.flags2, 0u);
	}
}

TEST_F(D3DCompile, DxcTakesItsArgumentsInOrder)
{
	ShaderMacroList macros;
	macros.AddMacro("VS_TME", 1);
	macros.AddMacro("VS_FST", 0);

	D3DCommon::CompileShader(ShaderType::Vertex, 0x65, false, kSource, macros.GetPtr(), "vs_main");
	D3DCommon::CompileShader(ShaderType::Vertex, 0x65, true, kSource, macros.GetPtr(), "vs_main");
	// Null macros and a null entry point are both accepted; each just leaves its arguments out.
	D3DCommon::CompileShader(ShaderType::Compute, 0x65, false, kSource, nullptr, nullptr);
	ASSERT_EQ(m_compiler.requests.size(), 3u);
	// Macros come first as -DNAME=value in the order they were added, then entry point and
	// profile, then the options that depend on debug.
	EXPECT_EQ(m_compiler.requests[0].arguments, (std::vector<std::string>{"-DVS_TME=1", "-DVS_FST=0", "-E", "vs_main", "-T",
													 "vs_6_5", "-O3", "-Qstrip_reflect"}));
	EXPECT_EQ(m_compiler.requests[1].arguments, (std::vector<std::string>{"-DVS_TME=1", "-DVS_FST=0", "-E", "vs_main", "-T",
													 "vs_6_5", "-Od", "-Zi", "-Zss", "-Qembed_debug"}));
	// Without an entry point there is no "-E".
	EXPECT_EQ(m_compiler.requests[2].arguments, (std::vector<std::string>{"-T", "cs_6_5", "-O3", "-Qstrip_reflect"}));
	EXPECT_EQ(m_compiler.requests[0].encoding, 65001u);
	EXPECT_EQ(m_compiler.requests[0].source, kSource);
}

TEST_F(D3DCompile, WarningsAreLoggedOnlyWhenThereAreAny)
{
	for (const uint32_t model : {0x50u, 0x65u})
	{
		const std::string target = model == 0x50 ? "ps_5_0" : "ps_6_5";
		SCOPED_TRACE(target);
		{
			// The second round would otherwise start with the warning set by the first. The inner
			// scope ends this capture before the next one begins.
			m_compiler.messages.clear();
			LogCapture log;
			EXPECT_TRUE(D3DCommon::CompileShader(ShaderType::Pixel, model, false, kSource, nullptr, "main"));
			EXPECT_EQ(log.text(), "");
		}
		m_compiler.messages = "x(1): warning X3206: implicit truncation";
		LogCapture log;
		EXPECT_TRUE(D3DCommon::CompileShader(ShaderType::Pixel, model, false, kSource, nullptr, "main"));
		EXPECT_EQ(log.lines(),
			(std::vector<std::string>{"'" + target + "' compiled with warnings:", "x(1): warning X3206: implicit truncation"}));
	}
	EXPECT_FALSE(FileSystem::IsFile(BadShaderFile(1)));
}

TEST_F(D3DCompile, FailuresWriteNumberedBadShaderFilesWhicheverCompilerFailed)
{
	ShaderMacroList macros;
	macros.AddMacro("A", 1);
	macros.AddMacro("B", 22);
	m_compiler.result = E_FAIL;
	m_compiler.messages = "x(3): error X3000: syntax error";

	{
		LogCapture log;
		EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x51, false, kSource, macros.GetPtr(), "main"));
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"D3D: Failed to compile 'ps_5_1':", "x(3): error X3000: syntax error"}));
	}
	// The report holds the source, a blank line, the profile with the status as a signed decimal
	// (E_FAIL, 0x80004005, reads -2147467259), the messages and one #define line for each macro.
	EXPECT_EQ(ReadFile(BadShaderFile(1)), std::string(kSource) +
											  "\n\nCompile as ps_5_1 failed: -2147467259\n"
											  "x(3): error X3000: syntax error\n"
											  "#define A 1\n"
											  "#define B 22\n");

	// A failing status of DXC, with a code of its own; no macros.
	m_compiler.result = static_cast<HRESULT>(0x80AA0009);
	m_compiler.messages = "error: unknown type";
	EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Vertex, 0x65, false, "void vs_main() {}", nullptr, "vs_main"));
	// Number 2 although the other compiler failed this time: both share one counter. The status is
	// again signed: 0x80AA0009 minus 2^32 is -2136342519.
	EXPECT_EQ(ReadFile(BadShaderFile(2)), "void vs_main() {}\n\nCompile as vs_6_5 failed: -2136342519\nerror: unknown type\n");

	// A bad-shader file of an earlier run with the same number is replaced.
	D3DCommon::ResetCompileStateForTest();
	m_compiler.result = E_FAIL;
	m_compiler.messages.clear();
	EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x40, false, "x", nullptr, "main"));
	// With no messages their line stays empty, hence the two line breaks at the end. The whole
	// file is compared, so text left over from the earlier, longer report would fail here.
	EXPECT_EQ(ReadFile(BadShaderFile(1)), "x\n\nCompile as ps_4_0 failed: -2147467259\n\n");
}

// The report lands under the data folder whatever the settings left unset: a logs folder that
// does not exist yet is made, an unset one is the data root's "logs", and with neither known
// nothing is written (never into the folder the process runs in).
TEST_F(D3DCompile, BadShaderFilesGoUnderTheDataFolderMadeOnDemand)
{
	// The fixture puts back only Logs; the data root and the process's working folder are this
	// test's to restore.
	const std::string savedRoot = DataFolders::DataRoot;
	TempDir root;
	TempDir workingFolder;
	const std::filesystem::path savedWorkingFolder = std::filesystem::current_path();
	std::filesystem::current_path(workingFolder.path());
	m_compiler.result = E_FAIL;
	m_compiler.messages = "error";

	struct Case
	{
		const char* name;
		std::string logs;
		std::string dataRoot;
		std::string expectedFolder; // empty: no report anywhere
	};
	// In the first row two levels are missing, deep and logs below it, and both have to be made.
	const Case cases[] = {
		{"a logs folder not made yet", root.file("deep/logs"), root.path(), root.file("deep/logs")},
		{"no logs folder set", "", root.path(), root.file("logs")},
		{"no data folder at all", "", "", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each row expects report number 1, so the counter starts over.
		D3DCommon::ResetCompileStateForTest();
		DataFolders::Logs = c.logs;
		DataFolders::DataRoot = c.dataRoot;
		LogCapture log;
		EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x50, false, kSource, nullptr, "main"));
		if (!c.expectedFolder.empty())
			EXPECT_TRUE(FileSystem::IsFile(Path::JoinPath(c.expectedFolder, "olvix_bad_shader_1.txt")));
		else
			EXPECT_TRUE(log.contains("No data folder is set for 'logs'.")) << log.text();
		EXPECT_TRUE(FileSystem::IsEmptyDirectory(workingFolder.path()));
		FileSystem::RemoveFile(Path::JoinPath(c.expectedFolder, "olvix_bad_shader_1.txt"));
	}
	// Goes back while workingFolder is still alive, so the process does not stay in a temporary
	// folder. The loop checks with EXPECT, not ASSERT, so a failed row still reaches these two
	// lines.
	std::filesystem::current_path(savedWorkingFolder);
	DataFolders::DataRoot = savedRoot;
}

TEST_F(D3DCompile, ADxcThatCannotRunFailsWithoutABadShaderFile)
{
	// The call into DXC itself fails here, unlike a result of E_FAIL, which means that DXC ran and
	// rejected the source. Only a rejected source gets a bad-shader file.
	m_compiler.dxcCallResult = E_OUTOFMEMORY;
	{
		LogCapture log;
		EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x65, false, kSource, nullptr, "main"));
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"Compiler Failed"}));
	}
	m_compiler.dxcCallResult = S_OK;
	m_compiler.dxcCreateResult = E_NOINTERFACE;
	{
		LogCapture log;
		EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x65, false, kSource, nullptr, "main"));
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"Compiler Failed"}));
	}
	// The failed call was recorded; the failed creation did not get as far as a request.
	EXPECT_EQ(m_compiler.requests.size(), 1u);
	EXPECT_TRUE(FileSystem::IsDirectory(m_logs.path()));
	EXPECT_FALSE(FileSystem::IsFile(BadShaderFile(1)));

	// The counter was not used: the next failure is number 1.
	m_compiler.dxcCreateResult = S_OK;
	m_compiler.result = E_FAIL;
	D3DCommon::CompileShader(ShaderType::Pixel, 0x65, false, kSource, nullptr, "main");
	EXPECT_TRUE(FileSystem::IsFile(BadShaderFile(1)));
}

TEST_F(D3DCompile, EveryCompileReachesTheStatisticsFailedOnesToo)
{
	D3DCommon::CompileShader(ShaderType::Pixel, 0x50, false, kSource, nullptr, "main");
	m_compiler.result = E_FAIL;
	D3DCommon::CompileShader(ShaderType::Pixel, 0x50, false, kSource, nullptr, "main");
	D3DCommon::CompileShader(ShaderType::Pixel, 0x65, false, kSource, nullptr, "main");
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 3u);
}

// A plain TEST, so no FakeD3DCompiler exists and both compile paths end at the same message. The
// reset at the start lets the once-only message appear even if it was logged before; the one at
// the end lets it appear again later.
TEST(D3DCompileWithoutCompiler, ReturnsNullAndSaysSoOnce)
{
	D3DCommon::ResetCompileStateForTest();
	LogCapture log;
	EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Pixel, 0x50, false, kSource, nullptr, "main"));
	EXPECT_FALSE(D3DCommon::CompileShader(ShaderType::Vertex, 0x65, false, kSource, nullptr, "main"));
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"D3D: No HLSL compiler on this platform"}));
	D3DCommon::ResetCompileStateForTest();
}
