#include "GLTestUtil.h"

#include "FreshProcess.h"
#include "LogCapture.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include <cstring>
#include <numeric>
#include <vector>

namespace
{
	using kvex::test::GLCallCounter;
	using kvex::test::LogCapture;

	class GLStreamBufferTest : public GLContextFixture
	{
	protected:
		// The buffer's bytes as GL sees them.
		std::vector<uint8_t> ReadBack(const GLStreamBuffer& buffer, uint32_t offset, uint32_t size)
		{
			const auto getBufferSubData =
				reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>(m_context->GetProcAddress("glGetBufferSubData"));
			std::vector<uint8_t> bytes(size);
			buffer.Bind();
			getBufferSubData(buffer.GetTarget(), offset, size, bytes.data());
			return bytes;
		}

		// Writes a pattern through a mapping and checks that GL reads it back.
		void ExpectWrittenDataReachesGL(GLStreamBuffer& buffer, uint32_t alignment, uint32_t size, uint8_t seed)
		{
			const GLStreamBuffer::MappingResult mapping = buffer.Map(alignment, size);
			ASSERT_NE(mapping.pointer, nullptr);
			std::vector<uint8_t> pattern(size);
			std::iota(pattern.begin(), pattern.end(), seed);
			std::memcpy(mapping.pointer, pattern.data(), size);
			buffer.Unmap(size);
			glFinish();
			EXPECT_EQ(ReadBack(buffer, mapping.bufferOffset, size), pattern);
		}
	};

	TEST_F(GLStreamBufferTest, ThePersistentKindWhenBufferStorageIsThere)
	{
		ASSERT_TRUE(GLLoader::HasVersion(4, 4) || GLLoader::Has(GLFeature::ARB_buffer_storage));
		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 32u << 20);
		ASSERT_TRUE(buffer);
		EXPECT_EQ(buffer->GetChunkSize(), 2u << 20);
		EXPECT_EQ(buffer->GetTarget(), static_cast<GLenum>(GL_ARRAY_BUFFER));
		GLint bound = 0;
		glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
		EXPECT_EQ(bound, static_cast<GLint>(buffer->GetGLBufferId())) << "the new buffer stays bound";

		ExpectWrittenDataReachesGL(*buffer, 32, 4096, 7);
		ExpectWrittenDataReachesGL(*buffer, 64, 2u << 20, 100);
	}

	// One map and unmap of a walk through a ring.
	struct MapStep
	{
		uint32_t alignment;
		uint32_t minSize;
		uint32_t used; // unmapped afterwards
		bool granted;
		uint32_t offset;
		uint32_t indexAligned;
		uint32_t spaceAligned;
		uint32_t fences; // glFenceSync calls of the map
		uint32_t waits; // glClientWaitSync calls of the map
	};

	// Maps and unmaps the steps in order, checking each result and the fences and waits it cost.
	template <size_t N>
	void WalkRing(GLStreamBuffer& buffer, const MapStep (&steps)[N])
	{
		LogCapture log;
		GLCallCounter counter;
		size_t step = 0;
		for (const MapStep& expected : steps)
		{
			SCOPED_TRACE("step " + std::to_string(step++));
			counter.Clear();
			const GLStreamBuffer::MappingResult mapping = buffer.Map(expected.alignment, expected.minSize);
			EXPECT_EQ(counter.Count("glFenceSync"), expected.fences);
			EXPECT_EQ(counter.Count("glClientWaitSync"), expected.waits);
			if (!expected.granted)
			{
				EXPECT_EQ(mapping.pointer, nullptr);
				EXPECT_TRUE(log.contains("201 bytes refused")) << log.text();
				continue;
			}
			ASSERT_NE(mapping.pointer, nullptr);
			EXPECT_EQ(mapping.bufferOffset, expected.offset);
			EXPECT_EQ(mapping.indexAligned, expected.indexAligned);
			EXPECT_EQ(mapping.spaceAligned, expected.spaceAligned);
			std::memset(mapping.pointer, 0xA5, expected.used);
			buffer.Unmap(expected.used);
		}
	}

	TEST_F(GLStreamBufferTest, TheRingWalksTheEdgeCases)
	{
		// A 3200-byte ring: 16 blocks of 200 bytes.
		constexpr MapStep kSteps[] = {
			// At position 0 of the first pass nothing is waited for: the whole buffer is free.
			{4, 100, 100, true, 0, 0, 800, 0, 0},
			// The position (100) rises to the next multiple of the alignment.
			{32, 128, 128, true, 128, 4, 96, 0, 0},
			// Alignments need not be powers of two; block 0 is behind the position now and is fenced.
			{20, 100, 100, true, 260, 13, 147, 1, 0},
			// More than a block at once is refused, and the ring stays where it was.
			{1, 201, 0, false, 0, 0, 0, 0, 0},
			{1, 200, 200, true, 360, 360, 2840, 0, 0},
			// A mapping may use all the room it was given.
			{1, 10, 2500, true, 560, 560, 2640, 1, 0},
			// 3060 + 200 does not fit: the tail is fenced (blocks 2-15), block 0 and the next one are
			// waited for, and the mapping starts over at offset 0.
			{1, 200, 200, true, 0, 0, 400, 14, 2},
			{1, 150, 150, true, 200, 200, 200, 1, 0},
			// Crossing into block 2 waits for its fence from the last pass.
			{1, 100, 100, true, 350, 350, 250, 0, 1},
		};

		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 3200);
		ASSERT_TRUE(buffer);
		ASSERT_EQ(buffer->GetChunkSize(), 200u);
		WalkRing(*buffer, kSteps);
	}

	// The same ring with 4 blocks of 200 bytes: the chunk stays a block, fences and waits follow
	// the 4 blocks.
	TEST_F(GLStreamBufferTest, AFourBlockRingKeepsItsChunkAndFencesItsBlocks)
	{
		constexpr MapStep kSteps[] = {
			{1, 200, 200, true, 0, 0, 800, 0, 0},
			{1, 201, 0, false, 0, 0, 0, 0, 0},
			// Block 0 is behind the position now and is fenced.
			{1, 200, 200, true, 200, 200, 600, 1, 0},
			{1, 200, 400, true, 400, 400, 400, 1, 0},
			// At the end: blocks 2 and 3 are fenced, and the mapping starts over once block 0 is free.
			{1, 100, 100, true, 0, 0, 200, 2, 1},
			// Crossing into block 1 waits for its fence from the last pass.
			{1, 200, 200, true, 100, 100, 300, 0, 1},
		};
		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 800, 4);
		ASSERT_TRUE(buffer);
		ASSERT_EQ(buffer->GetChunkSize(), 200u);
		WalkRing(*buffer, kSteps);

		LogCapture log;
		EXPECT_FALSE(GLStreamBuffer::Create(GL_ARRAY_BUFFER, 800, 0));
		EXPECT_FALSE(GLStreamBuffer::Create(GL_ARRAY_BUFFER, 800, GLStreamBuffer::BlockCount + 1));
		EXPECT_TRUE(log.contains("the block count is outside 1 to 16")) << log.text();
		EXPECT_FALSE(GLStreamBuffer::Create(GL_ARRAY_BUFFER, 3, 4));
		EXPECT_TRUE(log.contains("below the block count")) << log.text();
	}

	TEST_F(GLStreamBufferTest, SizesThatAreNoMultipleOf16FenceTheirLastBlockToo)
	{
		{
			LogCapture log;
			EXPECT_FALSE(GLStreamBuffer::Create(GL_ARRAY_BUFFER, 15)) << "no byte for every block";
			EXPECT_TRUE(log.contains("below the block count")) << log.text();
		}

		// 100 bytes: blocks of 7, the 15th holds the last 2 bytes, the 16th none.
		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 100);
		ASSERT_TRUE(buffer);
		ASSERT_EQ(buffer->GetChunkSize(), 6u);

		GLStreamBuffer::MappingResult mapping = buffer->Map(1, 6);
		EXPECT_EQ(mapping.spaceAligned, 100u) << "room ends with the buffer";
		buffer->Unmap(100);

		GLCallCounter counter;
		mapping = buffer->Map(1, 6);
		EXPECT_EQ(mapping.bufferOffset, 0u);
		EXPECT_EQ(counter.Count("glFenceSync"), 15u);
		EXPECT_EQ(counter.Count("glClientWaitSync"), 1u);
		buffer->Unmap(6);

		// The next pass reaches the partial block only after its fence signalled; the empty 16th
		// block never had one.
		counter.Clear();
		for (uint32_t position = 6; position + 6 <= 96; position += 6)
		{
			mapping = buffer->Map(1, 6);
			ASSERT_EQ(mapping.bufferOffset, position);
			buffer->Unmap(6);
		}
		mapping = buffer->Map(1, 4);
		EXPECT_EQ(mapping.bufferOffset, 96u);
		EXPECT_EQ(counter.Count("glClientWaitSync"), 14u);
		buffer->Unmap(4);
	}

	// Data for the cycling test: each draw writes, at its own pixel, the number that its mapped range
	// holds. The fragment shader reads the range when the rasterizer runs, after the draw call, so a
	// block rewritten too early shows up as a later number. llvmpipe rasterises a batch completely
	// when it is flushed, which fencing does: here a ring shows that fails to fence a block before
	// handing it out again; the waits themselves are counted in the ring walk above.
	constexpr const char* kVertexShader = R"(#version 430 core
void main()
{
	vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
	gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

	constexpr const char* kFragmentShader = R"(#version 430 core
layout(std430, binding = 0) readonly buffer Range { uint number; };
layout(location = 0) out uint result;
void main()
{
	result = number;
}
)";

	GLuint CompileShader(GLenum stage, const char* source)
	{
		const GLuint shader = glCreateShader(stage);
		glShaderSource(shader, 1, &source, nullptr);
		glCompileShader(shader);
		GLint status = GL_FALSE;
		glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
		if (status != GL_TRUE)
		{
			char log[1024] = {};
			glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
			ADD_FAILURE() << log;
		}
		return shader;
	}

	TEST_F(GLStreamBufferTest, CyclingNeverRewritesABlockBeforeItsFenceSignalled)
	{
		constexpr uint32_t kSize = 64u << 10;
		constexpr uint32_t kRange = 1000;
		constexpr int32_t kEdge = 64;
		constexpr uint32_t kDraws = kEdge * kEdge;

		const GLuint vertexShader = CompileShader(GL_VERTEX_SHADER, kVertexShader);
		const GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
		const GLuint program = glCreateProgram();
		glAttachShader(program, vertexShader);
		glAttachShader(program, fragmentShader);
		glLinkProgram(program);
		glDeleteShader(vertexShader);
		glDeleteShader(fragmentShader);
		GLint linked = GL_FALSE;
		glGetProgramiv(program, GL_LINK_STATUS, &linked);
		ASSERT_EQ(linked, GL_TRUE);

		GLuint target = 0;
		glCreateTextures(GL_TEXTURE_2D, 1, &target);
		glTextureStorage2D(target, 1, GL_R32UI, kEdge, kEdge);
		GLuint framebuffer = 0;
		glGenFramebuffers(1, &framebuffer);
		GLStateCache::BindDrawFramebuffer(framebuffer);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
		GLuint vertexArray = 0;
		glGenVertexArrays(1, &vertexArray);
		GLStateCache::BindVertexArray(vertexArray);
		glUseProgram(program);

		GLint alignment = 0;
		glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
		// The full ring and one of 4 blocks of the same chunk size.
		for (const uint32_t blocks : {GLStreamBuffer::BlockCount, 4u})
		{
			SCOPED_TRACE(blocks);
			std::unique_ptr<GLStreamBuffer> buffer =
				GLStreamBuffer::Create(GL_SHADER_STORAGE_BUFFER, kSize / GLStreamBuffer::BlockCount * blocks, blocks);
			ASSERT_TRUE(buffer);

			uint32_t wraps = 0;
			uint32_t lastOffset = 0;
			for (uint32_t draw = 0; draw < kDraws; draw++)
			{
				const GLStreamBuffer::MappingResult mapping = buffer->Map(static_cast<uint32_t>(alignment), kRange);
				ASSERT_NE(mapping.pointer, nullptr);
				wraps += mapping.bufferOffset < lastOffset ? 1 : 0;
				lastOffset = mapping.bufferOffset;
				const uint32_t number = draw + 1;
				std::memset(mapping.pointer, 0xEE, kRange);
				std::memcpy(mapping.pointer, &number, sizeof(number));
				buffer->Unmap(kRange);

				glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, buffer->GetGLBufferId(), mapping.bufferOffset, sizeof(number));
				glViewport(static_cast<GLint>(draw % kEdge), static_cast<GLint>(draw / kEdge), 1, 1);
				glDrawArrays(GL_TRIANGLES, 0, 3);
			}
			EXPECT_GT(wraps, 50u);

			std::vector<uint32_t> drawn(kDraws);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
			glReadPixels(0, 0, kEdge, kEdge, GL_RED_INTEGER, GL_UNSIGNED_INT, drawn.data());
			uint32_t wrong = 0;
			for (uint32_t draw = 0; draw < kDraws; draw++)
			{
				if (drawn[draw] != draw + 1 && wrong++ < 5)
					ADD_FAILURE() << "draw " << draw << " read " << drawn[draw];
			}
			EXPECT_EQ(wrong, 0u);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
		}

		glUseProgram(0);
		glDeleteProgram(program);
		glDeleteTextures(1, &target);
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteVertexArrays(1, &vertexArray);
	}

	TEST_F(GLStreamBufferTest, AFailedPersistentMappingGivesNoBuffer)
	{
		const PFNGLMAPBUFFERRANGEPROC real = glMapBufferRange;
		glMapBufferRange = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
		LogCapture log;
		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, 1u << 20);
		glMapBufferRange = real;
		EXPECT_FALSE(buffer);
		EXPECT_TRUE(log.contains("the persistent mapping failed")) << log.text();
		GLint bound = -1;
		glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
		EXPECT_EQ(bound, 0);
	}

	// Without buffer storage (GL 4.3 without the extension) the vendor string picks the CPU-copy kind.
	void CheckCpuCopyKind(const char* uploadCall, const char* otherCall)
	{
		KVEX_REQUIRE_OPENGL();
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		ASSERT_FALSE(GLLoader::HasVersion(4, 4));
		ASSERT_FALSE(GLLoader::Has(GLFeature::ARB_buffer_storage));
		kvex::test::GLErrorWatch watch;

		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 4096);
		ASSERT_TRUE(buffer);
		EXPECT_EQ(buffer->GetChunkSize(), 4096u);

		GLCallCounter counter;
		GLStreamBuffer::MappingResult mapping = buffer->Map(16, 64);
		EXPECT_EQ(mapping.bufferOffset, 0u);
		EXPECT_EQ(mapping.indexAligned, 0u);
		EXPECT_EQ(mapping.spaceAligned, 4096u / 16);
		buffer->Unmap(0);
		EXPECT_EQ(counter.Total(), 0u) << "an empty unmap uploads nothing: " << counter.Describe();

		for (uint32_t round = 0; round < 2; round++)
		{
			mapping = buffer->Map(4, 256);
			ASSERT_NE(mapping.pointer, nullptr);
			EXPECT_EQ(mapping.bufferOffset, 0u) << "each mapping starts over";
			std::vector<uint8_t> pattern(256);
			std::iota(pattern.begin(), pattern.end(), static_cast<uint8_t>(round * 50));
			std::memcpy(mapping.pointer, pattern.data(), pattern.size());
			counter.Clear();
			buffer->Unmap(256);
			EXPECT_EQ(counter.Count(uploadCall), 1u);
			EXPECT_EQ(counter.Count(otherCall), 0u);

			const auto getBufferSubData =
				reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>(context->GetProcAddress("glGetBufferSubData"));
			std::vector<uint8_t> read(256);
			getBufferSubData(GL_ARRAY_BUFFER, 0, 256, read.data());
			EXPECT_EQ(read, pattern);
		}

		LogCapture log;
		EXPECT_EQ(buffer->Map(1, 4097).pointer, nullptr);
		EXPECT_TRUE(log.contains("4097 bytes refused")) << log.text();
	}

	TEST(GLStreamBufferVendor, NvidiaWithoutBufferStorageGetsSubDataUploads)
	{
		KVEX_REQUIRE_OPENGL();
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_GL_VERSION_OVERRIDE", "4.3"},
			{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_buffer_storage"}, {"force_gl_vendor", "NVIDIA Corporation"}});
		CheckCpuCopyKind("glBufferSubData", "glBufferData");
	}

	TEST(GLStreamBufferVendor, OtherVendorsWithoutBufferStorageGetDataUploads)
	{
		KVEX_REQUIRE_OPENGL();
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_GL_VERSION_OVERRIDE", "4.3"},
			{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_buffer_storage"}, {"force_gl_vendor", "ATI Technologies Inc."}});
		CheckCpuCopyKind("glBufferData", "glBufferSubData");
	}
} // namespace
