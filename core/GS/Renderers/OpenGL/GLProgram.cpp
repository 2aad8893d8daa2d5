/*
 * Turns GLSL text or a stored driver binary into a GL program, and sets its uniforms through small
 * indices. From text the order is Compile, optionally the binary hint, then Link; a binary takes
 * one call and needs no link. Uniforms are registered after that, and the program is bound before
 * its setters run. The last bound program is shared by all objects, so that repeated binds cost no
 * GL call. Failed compiles are logged and also dumped to numbered files.
 */
#include "core/GS/Renderers/OpenGL/GLProgram.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

namespace
{
	// The program glUseProgram was last called with; 0 after ResetLastProgram.
	GLuint s_lastBoundProgram = 0;
	// Holds the number of the next dump, not the last one: fetch_add returns the old value, so the
	// first dump is number 1. Relaxed order is enough, as the counter guards no other data.
	std::atomic<uint32_t> s_nextBadShaderDump{1};

	// Where a failed compile leaves its source and log for the user to send in.
	void DumpBadShader(std::string_view source, std::string_view log)
	{
		const uint32_t number = s_nextBadShaderDump.fetch_add(1, std::memory_order_relaxed);
		// Under the data folder's logs, made on demand; never the folder the process runs in.
		const std::string logs = DataFolders::EnsureFolderForWriting(DataFolders::Logs, "logs");
		// Without a folder the dump is dropped; the compile error has already been logged by then,
		// and the number stays used up.
		if (logs.empty())
			return;
		const std::string path = Path::JoinPath(logs, fmt::format("olvix_bad_shader_{}.txt", number));
		FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "wb");
		if (!file)
			return;
		static constexpr std::string_view separator = "\n\nCompile failed, info log:\n";
		std::fwrite(source.data(), 1, source.size(), file.get());
		std::fwrite(separator.data(), 1, separator.size(), file.get());
		std::fwrite(log.data(), 1, log.size(), file.get());
	}

	// The length GL reports includes the terminating null, while the written count does not, so
	// the resize cuts the terminator off: a length of 120 leaves 119 characters. The buffer has at
	// least one byte even when the length is 0.
	std::string ShaderInfoLog(GLuint shader, GLint length)
	{
		std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
		GLsizei written = 0;
		glGetShaderInfoLog(shader, length, &written, log.data());
		log.resize(static_cast<size_t>(std::max(written, 0)));
		return log;
	}

	std::string ProgramInfoLog(GLuint program, GLint length)
	{
		std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
		GLsizei written = 0;
		glGetProgramInfoLog(program, length, &written, log.data());
		log.resize(static_cast<size_t>(std::max(written, 0)));
		return log;
	}
} // namespace

GLProgram::~GLProgram()
{
	Destroy();
}

// Zeroing the source's names passes ownership on: its destructor then has nothing to delete. The
// bind cache needs no update, because it holds the GL name and not the object.
GLProgram::GLProgram(GLProgram&& other) noexcept
	: m_programId(std::exchange(other.m_programId, 0))
	, m_vertexShaderId(std::exchange(other.m_vertexShaderId, 0))
	, m_fragmentShaderId(std::exchange(other.m_fragmentShaderId, 0))
	, m_uniformLocations(std::move(other.m_uniformLocations))
{
	// A moved-from vector has no guaranteed content; clearing it makes the source's uniform count
	// 0.
	other.m_uniformLocations.clear();
}

GLProgram& GLProgram::operator=(GLProgram&& other) noexcept
{
	// On self-assignment, Destroy would delete the very objects that are to be kept.
	if (this != &other)
	{
		Destroy();
		m_programId = std::exchange(other.m_programId, 0);
		m_vertexShaderId = std::exchange(other.m_vertexShaderId, 0);
		m_fragmentShaderId = std::exchange(other.m_fragmentShaderId, 0);
		m_uniformLocations = std::move(other.m_uniformLocations);
		other.m_uniformLocations.clear();
	}
	return *this;
}

GLuint GLProgram::CompileShader(GLenum stage, std::string_view source)
{
	const GLuint shader = glCreateShader(stage);
	const GLchar* text = source.data();
	// The length is passed explicitly because a string_view need not end in a null.
	const GLint length = static_cast<GLint>(source.size());
	glShaderSource(shader, 1, &text, &length);
	glCompileShader(shader);

	GLint status = GL_FALSE;
	GLint logLength = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
	// An empty log may be reported as length 0, or as 1 for the terminator alone; from 2 on there
	// is text worth logging.
	if (status == GL_TRUE && logLength < 2)
		return shader;

	const std::string log = ShaderInfoLog(shader, logLength);
	if (status == GL_TRUE)
	{
		Logging::InfoWarningPrintf("Shader compiled with warnings:\n%s", log.c_str());
		return shader;
	}

	Logging::InfoErrorPrintf("Shader failed to compile:\n%s", log.c_str());
	DumpBadShader(source, log);
	glDeleteShader(shader);
	return 0;
}

// The program object is created only after every given stage has compiled, so a failure leaves
// IsValid false. An empty source just omits its stage.
bool GLProgram::Compile(std::string_view vertexSource, std::string_view fragmentSource)
{
	Destroy();
	if (!vertexSource.empty())
	{
		m_vertexShaderId = CompileShader(GL_VERTEX_SHADER, vertexSource);
		if (m_vertexShaderId == 0)
			return false;
	}
	if (!fragmentSource.empty())
	{
		m_fragmentShaderId = CompileShader(GL_FRAGMENT_SHADER, fragmentSource);
		if (m_fragmentShaderId == 0)
		{
			// The vertex shader may already exist and would otherwise linger after the failure.
			Destroy();
			return false;
		}
	}

	m_programId = glCreateProgram();
	if (m_vertexShaderId != 0)
		glAttachShader(m_programId, m_vertexShaderId);
	if (m_fragmentShaderId != 0)
		glAttachShader(m_programId, m_fragmentShaderId);
	return true;
}

// Belongs between Compile, which creates the program, and Link. The entry point is loaded only
// with GL 4.1 or ARB_get_program_binary.
void GLProgram::SetBinaryRetrievableHint()
{
	glProgramParameteri(m_programId, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
}

bool GLProgram::Link()
{
	// Deleting an attached shader only marks it; GL frees it once the program that holds it is
	// gone.
	glLinkProgram(m_programId);
	// The program keeps the compiled code; the shader objects are of no more use.
	if (m_vertexShaderId != 0)
		glDeleteShader(std::exchange(m_vertexShaderId, 0));
	if (m_fragmentShaderId != 0)
		glDeleteShader(std::exchange(m_fragmentShaderId, 0));

	GLint status = GL_FALSE;
	GLint logLength = 0;
	glGetProgramiv(m_programId, GL_LINK_STATUS, &status);
	glGetProgramiv(m_programId, GL_INFO_LOG_LENGTH, &logLength);
	if (status == GL_TRUE && logLength < 2)
		return true;

	const std::string log = ProgramInfoLog(m_programId, logLength);
	if (status == GL_TRUE)
	{
		Logging::InfoErrorPrintf("Program linked with warnings:\n%s", log.c_str());
		return true;
	}

	Logging::InfoErrorPrintf("Program failed to link:\n%s", log.c_str());
	glDeleteProgram(std::exchange(m_programId, 0));
	return false;
}

// The new name stays local until the driver accepts the binary, so a rejection leaves this object
// empty. The former program is gone in either case, and uniforms must be registered again.
bool GLProgram::CreateFromBinary(std::span<const uint8_t> binary, GLenum format)
{
	Destroy();
	const GLuint program = glCreateProgram();
	glProgramBinary(program, format, binary.data(), static_cast<GLsizei>(binary.size()));

	GLint status = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	if (status != GL_TRUE)
	{
		Logging::InfoErrorPrintf("Failed to create GL program from binary: status %d", status);
		glDeleteProgram(program);
		return false;
	}
	m_programId = program;
	return true;
}

// The format is written only on success, but the buffer may already have been resized when the
// call returns false.
bool GLProgram::GetBinary(std::vector<uint8_t>& binary, GLenum& format) const
{
	GLint length = 0;
	glGetProgramiv(m_programId, GL_PROGRAM_BINARY_LENGTH, &length);
	if (length <= 0)
	{
		Logging::InfoWarningPrintf("glGetProgramiv(GL_PROGRAM_BINARY_LENGTH) returned 0");
		return false;
	}

	binary.resize(static_cast<size_t>(length));
	GLsizei written = 0;
	GLenum binaryFormat = 0;
	glGetProgramBinary(m_programId, length, &written, &binaryFormat, binary.data());
	if (written <= 0)
	{
		Logging::InfoWarningPrintf("glGetProgramBinary() failed");
		return false;
	}
	// The driver may write less than it announced: with 5000 bytes announced and 4800 written, the
	// buffer shrinks to 4800, so no padding is kept as part of the binary.
	if (static_cast<size_t>(written) != binary.size())
	{
		Logging::InfoWarningPrintf("Size changed from %zu to %d after glGetProgramBinary()", binary.size(), written);
		binary.resize(static_cast<size_t>(written));
	}

	format = binaryFormat;
	Logging::VerbosePrintf("Program binary retrieved, %zu bytes, format %u", binary.size(), binaryFormat);
	return true;
}

void GLProgram::Destroy()
{
	if (m_vertexShaderId != 0)
		glDeleteShader(std::exchange(m_vertexShaderId, 0));
	if (m_fragmentShaderId != 0)
		glDeleteShader(std::exchange(m_fragmentShaderId, 0));
	if (m_programId != 0)
	{
		// A new program may get the same name; it must not be taken for the bound one.
		if (s_lastBoundProgram == m_programId)
			s_lastBoundProgram = 0;
		glDeleteProgram(std::exchange(m_programId, 0));
	}
	// Locations belong to the deleted program, so indices handed out earlier are no longer valid.
	m_uniformLocations.clear();
}

void GLProgram::Bind() const
{
	if (s_lastBoundProgram == m_programId)
		return;
	glUseProgram(m_programId);
	s_lastBoundProgram = m_programId;
}

// Needed after glUseProgram was called elsewhere, as the cache would then skip a bind that is
// required. GL never names a program 0, so no valid program matches the reset value.
void GLProgram::ResetLastProgram()
{
	s_lastBoundProgram = 0;
}

// Needs a linked program. A location of -1 is stored too, so indices follow the order of
// registration: three names get 0, 1 and 2 even if the second is not active.
uint32_t GLProgram::RegisterUniform(const char* name)
{
	const uint32_t index = static_cast<uint32_t>(m_uniformLocations.size());
	m_uniformLocations.push_back(glGetUniformLocation(m_programId, name));
	return index;
}

uint32_t GLProgram::NextBadShaderDumpNumber()
{
	return s_nextBadShaderDump.load(std::memory_order_relaxed);
}

// Declares the location and leaves the calling setter when it is negative. The index is not
// range-checked; it must come from RegisterUniform on this same program.
#define KVEX_GL_UNIFORM_LOCATION() \
	const GLint location = m_uniformLocations[index]; \
	if (location < 0) \
		return

// GL writes to the program in use, not to this object, so Bind has to come first here and in the
// setters below.
void GLProgram::Uniform1ui(uint32_t index, uint32_t x) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform1ui(location, x);
}

void GLProgram::Uniform3ui(uint32_t index, uint32_t x, uint32_t y, uint32_t z) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform3ui(location, x, y, z);
}

void GLProgram::Uniform1i(uint32_t index, int32_t x) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform1i(location, x);
}

void GLProgram::Uniform2i(uint32_t index, int32_t x, int32_t y) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform2i(location, x, y);
}

void GLProgram::Uniform1f(uint32_t index, float x) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform1f(location, x);
}

// The count of 1 means one vector, so v must point to four values.
void GLProgram::Uniform4uiv(uint32_t index, const uint32_t* v) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform4uiv(location, 1, v);
}

void GLProgram::Uniform2iv(uint32_t index, const int32_t* v) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform2iv(location, 1, v);
}

void GLProgram::Uniform2fv(uint32_t index, const float* v) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform2fv(location, 1, v);
}

void GLProgram::Uniform4fv(uint32_t index, const float* v) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniform4fv(location, 1, v);
}

// Reads 16 floats in column-major order, since GL_FALSE asks for no transpose.
void GLProgram::UniformMatrix4fv(uint32_t index, const float* v) const
{
	KVEX_GL_UNIFORM_LOCATION();
	glUniformMatrix4fv(location, 1, GL_FALSE, v);
}

#undef KVEX_GL_UNIFORM_LOCATION
