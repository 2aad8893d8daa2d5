#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// One linked GL program of the device: a vertex stage, a fragment stage or both, compiled from
// GLSL text or created from a driver binary, with the uniform locations registered by name. The
// shader objects live only until the link. Movable, not copyable; GS thread only.
class GLProgram
{
public:
	GLProgram() = default;
	~GLProgram();
	GLProgram(GLProgram&& other) noexcept;
	GLProgram& operator=(GLProgram&& other) noexcept;
	GLProgram(const GLProgram&) = delete;
	GLProgram& operator=(const GLProgram&) = delete;

	GLuint ProgramID() const { return m_programId; }
	bool IsValid() const { return m_programId != 0; }

	// Compiles each non-empty source and attaches it to a new program; false when a stage fails
	// to compile (logged, with the source and log written to the next "olvix_bad_shader_N.txt").
	bool Compile(std::string_view vertexSource, std::string_view fragmentSource);
	// Asks the driver to keep the binary retrievable; only effective before Link.
	void SetBinaryRetrievableHint();
	// Links and drops the shader objects; false (logged, the program deleted) when linking fails.
	bool Link();
	// Creates the program from a binary of GetBinary; false (logged) when the driver rejects it.
	bool CreateFromBinary(std::span<const uint8_t> binary, GLenum format);
	// The driver's binary of the linked program and its format.
	bool GetBinary(std::vector<uint8_t>& binary, GLenum& format) const;

	// Deletes whatever objects exist and forgets the uniforms.
	void Destroy();

	// glUseProgram, skipped when this program is the last one bound.
	void Bind() const;
	// Makes the next Bind of any program reach GL.
	static void ResetLastProgram();

	// The location of a uniform, appended to the list; the returned index addresses it below.
	uint32_t RegisterUniform(const char* name);
	uint32_t UniformCount() const { return static_cast<uint32_t>(m_uniformLocations.size()); }
	GLint UniformLocation(uint32_t index) const { return m_uniformLocations[index]; }

	// Setters of the program bound now. A uniform the driver dropped (location -1) is skipped.
	void Uniform1ui(uint32_t index, uint32_t x) const;
	void Uniform3ui(uint32_t index, uint32_t x, uint32_t y, uint32_t z) const;
	void Uniform1i(uint32_t index, int32_t x) const;
	void Uniform2i(uint32_t index, int32_t x, int32_t y) const;
	void Uniform1f(uint32_t index, float x) const;
	void Uniform4uiv(uint32_t index, const uint32_t* v) const;
	void Uniform2iv(uint32_t index, const int32_t* v) const;
	void Uniform2fv(uint32_t index, const float* v) const;
	void Uniform4fv(uint32_t index, const float* v) const;
	void UniformMatrix4fv(uint32_t index, const float* v) const;

	// The number the next failed-shader dump takes (1 at start-up).
	static uint32_t NextBadShaderDumpNumber();

private:
	static GLuint CompileShader(GLenum stage, std::string_view source);

	GLuint m_programId = 0;
	GLuint m_vertexShaderId = 0;
	GLuint m_fragmentShaderId = 0;
	std::vector<GLint> m_uniformLocations;
};
