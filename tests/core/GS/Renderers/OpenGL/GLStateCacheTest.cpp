/*
 * Checks that GLStateCache passes a state change to GL once, drops repeats, and leaves GL holding
 * what the cache believes. Two views are compared throughout: GLCallCounter shows which GL calls
 * were made, and glGet reads show the state that resulted. The cache is static, so its record
 * outlives any object in a test, and GL calls made around it can leave the two out of step. The
 * fixture supplies the GL objects that the changes refer to, and a second decoder written here
 * gives the expected depth-stencil state for each selector.
 */
#include "GLTestUtil.h"

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/OpenGL/GLStateCache.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
	using kvex::test::GLCallCounter;

	// A device texture over a GL texture of the test, known to the cache by its name.
	class TestTexture final : public GSTexture
	{
	public:
		// Needs a current context, as does the destructor. glCreateTextures makes the object
		// without binding it, so no texture unit changes behind the cache's back. Storage is one
		// level of 16x16, and the inherited size and level fields are set to match.
		TestTexture(GLenum internalFormat, uint8_t kind)
		{
			glCreateTextures(GL_TEXTURE_2D, 1, &m_name);
			glTextureStorage2D(m_name, 1, internalFormat, 16, 16);
			m_width = 16;
			m_height = 16;
			m_levels = 1;
			m_kind = kind;
		}
		~TestTexture() override { glDeleteTextures(1, &m_name); }

		// The GL name travels as a pointer-sized value, not as a real address. It must be cast
		// back and never dereferenced.
		void* HostHandle() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_name)); }
		// The tests only attach and bind these textures and move no pixels, so transfers report
		// failure and the other two do nothing.
		bool Upload(const GSRect&, const void*, uint32_t, int32_t) override { return false; }
		bool Map(GSTextureMapping&, const GSRect*, int32_t) override { return false; }
		void Unmap() override {}
		void BuildMipmaps() override {}

		GLuint name() const { return m_name; }

	private:
		GLuint m_name = 0;
	};

	class GLStateCacheTest : public GLContextFixture
	{
	protected:
		void SetUp() override
		{
			GLContextFixture::SetUp();
			// A return inside the base SetUp does not leave this one, so a skip or fatal failure
			// has to be checked here before any GL call is made.
			if (IsSkipped() || HasFatalFailure())
				return;
			glGenVertexArrays(1, &m_vertexArray);
			glGenFramebuffers(1, &m_framebuffer);
			glGenSamplers(1, &m_sampler);
			m_color0 = std::make_unique<TestTexture>(GL_RGBA8, KindRenderTarget);
			m_color1 = std::make_unique<TestTexture>(GL_RGBA8, KindRenderTarget);
			m_depth = std::make_unique<TestTexture>(GL_DEPTH32F_STENCIL8, KindDepthStencil);
			for (auto& texture : m_units)
				texture = std::make_unique<TestTexture>(GL_RGBA8, 0);
		}

		void TearDown() override
		{
			// googletest runs TearDown even after SetUp skipped or failed, when there may be no
			// context to delete anything from.
			if (m_context)
			{
				glBindVertexArray(0);
				glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
				glDeleteVertexArrays(1, &m_vertexArray);
				glDeleteFramebuffers(1, &m_framebuffer);
				glDeleteSamplers(1, &m_sampler);
				// The textures delete their GL names when destroyed, so they are released here,
				// while the context still exists, and not with the fixture's members after the
				// base TearDown.
				m_color0.reset();
				m_color1.reset();
				m_depth.reset();
				for (auto& texture : m_units)
					texture.reset();
			}
			GLContextFixture::TearDown();
		}

		GLint Integer(GLenum name)
		{
			GLint value = 0;
			glGetIntegerv(name, &value);
			return value;
		}

		// count must cover all values GL writes for the name, 4 for a viewport or scissor box.
		// glGetIntegerv does not know the vector's size.
		std::vector<GLint> Integers(GLenum name, size_t count)
		{
			std::vector<GLint> values(count);
			glGetIntegerv(name, values.data());
			return values;
		}

		GLuint m_vertexArray = 0;
		GLuint m_framebuffer = 0;
		GLuint m_sampler = 0;
		std::unique_ptr<TestTexture> m_color0;
		std::unique_ptr<TestTexture> m_color1;
		std::unique_ptr<TestTexture> m_depth;
		std::array<std::unique_ptr<TestTexture>, GLStateCache::TextureUnitCount> m_units;
	};

	struct StateChange
	{
		std::string what;
		const char* entryPoint; // the one GL call the first change makes
		std::function<void()> apply;
	};

	TEST_F(GLStateCacheTest, TheFirstChangeAfterResetReachesGLAndRepeatsDoNot)
	{
		// Order matters: the draw framebuffer is bound before the attachments, because
		// glFramebufferTexture2D acts on the bound framebuffer. Each value must also differ from
		// what the cache believes after a reset, or the change would be dropped and the row would
		// count no call.
		std::vector<StateChange> changes = {
			{"vertex array", "glBindVertexArray", [&] { GLStateCache::BindVertexArray(m_vertexArray); }},
			{"draw framebuffer", "glBindFramebuffer", [&] { GLStateCache::BindDrawFramebuffer(m_framebuffer); }},
			{"viewport", "glViewport", [] { GLStateCache::SetViewport(64, 32); }},
			{"scissor", "glScissor", [] { GLStateCache::SetScissor({3, 4, 40, 30}); }},
			{"blend enable", "glEnable", [] { GLStateCache::SetBlendEnabled(true); }},
			{"blend equation", "glBlendEquationSeparate", [] { GLStateCache::SetBlendEquation(GL_FUNC_REVERSE_SUBTRACT); }},
			{"blend factors", "glBlendFuncSeparate",
				[] { GLStateCache::SetBlendFactors(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO); }},
			{"blend constant", "glBlendColor", [] { GLStateCache::SetBlendConstant(64); }},
			{"colour mask", "glColorMaski", [] { GLStateCache::SetColorMask(0x5); }},
			{"depth test", "glEnable", [] { GLStateCache::SetDepthTestEnabled(true); }},
			{"depth function", "glDepthFunc", [] { GLStateCache::SetDepthFunc(GL_GEQUAL); }},
			{"depth mask", "glDepthMask", [] { GLStateCache::SetDepthMask(true); }},
			{"stencil test", "glEnable", [] { GLStateCache::SetStencilTestEnabled(true); }},
			{"stencil function", "glStencilFunc", [] { GLStateCache::SetStencilFunc(GL_EQUAL); }},
			{"stencil pass operation", "glStencilOp", [] { GLStateCache::SetStencilPassOp(GL_ZERO); }},
			{"sampler", "glBindSampler", [&] { GLStateCache::BindSampler(m_sampler); }},
			{"colour attachment", "glFramebufferTexture2D",
				[&] { GLStateCache::AttachTexture(GLAttachment::Color0, m_color0.get()); }},
			{"second colour attachment", "glFramebufferTexture2D",
				[&] { GLStateCache::AttachTexture(GLAttachment::Color1, m_color1.get()); }},
			{"depth attachment", "glFramebufferTexture2D",
				[&] { GLStateCache::AttachTexture(GLAttachment::Depth, m_depth.get()); }},
			{"draw buffers", "glDrawBuffers", [] { GLStateCache::UpdateDrawBufferCount(2); }},
		};
		for (uint32_t unit = 0; unit < GLStateCache::TextureUnitCount; unit++)
		{
			// unit is captured by value because the lambda runs after the loop has ended; a
			// reference to it would dangle.
			changes.push_back({"texture unit " + std::to_string(unit), "glBindTextureUnit",
				[&, unit] { GLStateCache::BindTextureUnit(unit, m_units[unit]->name()); }});
		}

		GLCallCounter counter;
		for (const StateChange& change : changes)
		{
			counter.Clear();
			change.apply();
			// The named entry point must be called once, and the total of one rules out any other
			// call beside it.
			EXPECT_EQ(counter.Count(change.entryPoint), 1u) << change.what;
			EXPECT_EQ(counter.Total(), 1u) << change.what << ": " << counter.Describe();
		}
		// The second pass repeats the whole list with the same values. Each row sets its own piece
		// of state, so no row undoes another and not one call may reach GL.
		counter.Clear();
		for (const StateChange& change : changes)
			change.apply();
		EXPECT_EQ(counter.Total(), 0u) << counter.Describe();

		// What the cache sent is what GL holds.
		EXPECT_EQ(Integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(m_vertexArray));
		EXPECT_EQ(Integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(m_framebuffer));
		EXPECT_EQ(Integers(GL_VIEWPORT, 4), (std::vector<GLint>{0, 0, 64, 32}));
		// SetScissor takes edges while GL keeps origin and size: {3, 4, 40, 30} becomes x 3, y 4,
		// width 40 - 3 = 37 and height 30 - 4 = 26.
		EXPECT_EQ(Integers(GL_SCISSOR_BOX, 4), (std::vector<GLint>{3, 4, 37, 26}));
		EXPECT_EQ(Integer(GL_BLEND), GL_TRUE);
		EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_REVERSE_SUBTRACT);
		// SetBlendEquation changes the colour equation only; alpha stays on plain addition.
		EXPECT_EQ(Integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
		EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
		EXPECT_EQ(Integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
		EXPECT_EQ(Integer(GL_BLEND_SRC_ALPHA), GL_ONE);
		EXPECT_EQ(Integer(GL_BLEND_DST_ALPHA), GL_ZERO);
		std::array<GLfloat, 4> blendColor = {};
		glGetFloatv(GL_BLEND_COLOR, blendColor.data());
		// The constant 64 reads back as 0.5 in all four channels, so it is scaled by 128 and not
		// by 255.
		EXPECT_EQ(blendColor, (std::array<GLfloat, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
		// Mask 0x5 is binary 0101: bit 0 enables red and bit 2 blue, while green and alpha stay
		// off.
		EXPECT_EQ(Integers(GL_COLOR_WRITEMASK, 4), (std::vector<GLint>{GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE}));
		EXPECT_EQ(Integer(GL_DEPTH_TEST), GL_TRUE);
		EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_GEQUAL);
		EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);
		EXPECT_EQ(Integer(GL_STENCIL_TEST), GL_TRUE);
		EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_EQUAL);
		// (The reference reads back clamped to stencil bits the driver only counts at the next draw.)
		EXPECT_EQ(Integer(GL_STENCIL_VALUE_MASK), 1);
		EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), GL_ZERO);
		// Only the operation for a full pass was changed; both failure cases keep the stencil
		// value.
		EXPECT_EQ(Integer(GL_STENCIL_FAIL), GL_KEEP);
		EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_FAIL), GL_KEEP);
		// GL reports this binding for the active texture unit. glBindTextureUnit does not change
		// which unit is active, so the unit changes above do not disturb the read.
		EXPECT_EQ(Integer(GL_SAMPLER_BINDING), static_cast<GLint>(m_sampler));
		EXPECT_EQ(Integer(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
		EXPECT_EQ(Integer(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
	}

	TEST_F(GLStateCacheTest, DetachingAndForgettingUnitsFollowTheTextures)
	{
		GLStateCache::BindDrawFramebuffer(m_framebuffer);
		GLStateCache::AttachTexture(GLAttachment::Color0, m_color0.get());
		// The same texture goes into units 2 and 5 and another into 6, to show that forgetting a
		// name clears each unit holding it and no other.
		GLStateCache::BindTextureUnit(2, m_units[0]->name());
		GLStateCache::BindTextureUnit(5, m_units[0]->name());
		GLStateCache::BindTextureUnit(6, m_units[1]->name());

		GLCallCounter counter;
		// The result tells whether the attachment changed. The second detach finds nothing
		// attached, returns false and makes no call.
		EXPECT_TRUE(GLStateCache::AttachTexture(GLAttachment::Color0, nullptr));
		EXPECT_FALSE(GLStateCache::AttachTexture(GLAttachment::Color0, nullptr));
		EXPECT_EQ(counter.Count("glFramebufferTexture2D"), 1u);
		EXPECT_EQ(GLStateCache::Current().attachments[0], nullptr);

		counter.Clear();
		// Only the cache's record is cleared, without a GL call. GL unbinds a deleted texture
		// itself and may hand its name out again; a stale record would then make the cache skip a
		// bind that is needed.
		GLStateCache::ForgetTextureUnits(m_units[0]->name());
		EXPECT_EQ(counter.Total(), 0u) << counter.Describe();
		EXPECT_EQ(GLStateCache::Current().textureUnits[2], 0u);
		EXPECT_EQ(GLStateCache::Current().textureUnits[5], 0u);
		EXPECT_EQ(GLStateCache::Current().textureUnits[6], m_units[1]->name());
	}

	TEST_F(GLStateCacheTest, LineWidthAndProgramPointSizeSurviveReset)
	{
		GLStateCache::SetLineWidth(0.5f);
		GLStateCache::SetProgramPointSize(true);
		GLStateCache::SetBlendEnabled(true);
		// Reset changes the cache's beliefs about blending but keeps line width and point size, so
		// repeating those two below must be silent.
		GLStateCache::Reset();

		GLCallCounter counter;
		GLStateCache::SetLineWidth(0.5f);
		GLStateCache::SetProgramPointSize(true);
		EXPECT_EQ(counter.Total(), 0u) << counter.Describe();
		// Reset believes blending is off again.
		GLStateCache::SetBlendEnabled(true);
		EXPECT_EQ(counter.Count("glEnable"), 1u);

		GLStateCache::SetLineWidth(1.0f);
		GLStateCache::SetProgramPointSize(false);
		// The counter was not cleared, so the total is the earlier glEnable plus one call each for
		// the new line width and point size.
		EXPECT_EQ(counter.Total(), 3u) << counter.Describe();
	}

	// The 32 depth-stencil states, decoded here from the selector's fields.
	GLDepthStencilState ExpectedDepthStencil(uint32_t selector)
	{
		// Bits 0-1 hold ztst, bit 2 zwe, bit 3 date and bit 4 dateOne. Selector 0x1E is binary
		// 11110: ztst 2, with the other three set. That gives a GL_GEQUAL depth test with writes,
		// and a GL_EQUAL stencil test whose pass operation is GL_ZERO.
		const uint32_t ztst = selector & 3;
		const bool zwe = (selector & 4) != 0;
		const bool date = (selector & 8) != 0;
		const bool dateOne = (selector & 16) != 0;
		GLDepthStencilState state;
		if (date)
		{
			state.stencilEnable = true;
			state.stencilFunc = GL_EQUAL;
			// dateOne counts only together with date. Selectors with bit 4 but not bit 3 leave the
			// stencil part at its defaults.
			state.stencilPassOp = dateOne ? GL_ZERO : GL_KEEP;
		}
		// A test that always passes and writes nothing has no effect, so depth stays disabled.
		// With zwe set it must be enabled even for GL_ALWAYS, because GL writes no depth while the
		// depth test is off.
		const bool alwaysWithoutWrite = ztst == 1 && !zwe;
		if (!alwaysWithoutWrite)
		{
			state.depthEnable = true;
			// Indexed by ztst: 0 never passes, 1 always does, 2 is greater or equal and 3 is
			// greater.
			state.depthFunc = std::array<GLenum, 4>{GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER}[ztst];
			state.depthWrite = zwe;
		}
		return state;
	}

	TEST_F(GLStateCacheTest, EachDepthStencilStatePutsItsStateIntoGL)
	{
		EXPECT_EQ(GLDepthStencilState::NoDepth(), GLDepthStencilState{});
		// Fields in order: depth enable, function and write, then stencil enable, function and
		// pass operation.
		EXPECT_EQ(GLDepthStencilState::DepthWrite(), (GLDepthStencilState{true, GL_ALWAYS, true, false, GL_ALWAYS, GL_KEEP}));

		std::vector<uint8_t> order(GLDepthStencilState::DepthSelectorCount);
		for (uint8_t i = 0; i < order.size(); i++)
			order[i] = i;
		// The fixed seed repeats the same order on each run with a given standard library, so a
		// failure can be reproduced.
		std::mt19937 random(39);
		std::shuffle(order.begin(), order.end(), random);
		// Each state also after every other, so that no state relies on what came before.
		order.insert(order.end(), order.rbegin(), order.rend());

		for (const uint8_t selector : order)
		{
			const GLDepthStencilState expected = ExpectedDepthStencil(selector);
			ASSERT_EQ(GLDepthStencilState::ForDepthSelector(selector), expected) << int{selector};
			GLStateCache::ApplyDepthStencil(GLDepthStencilState::ForDepthSelector(selector));

			EXPECT_EQ(Integer(GL_DEPTH_TEST) != 0, expected.depthEnable) << int{selector};
			// Function and write mask have no effect while the depth test is off, so what GL holds
			// for them is compared only when it is on. The stencil values below are treated the
			// same way.
			if (expected.depthEnable)
			{
				EXPECT_EQ(Integer(GL_DEPTH_FUNC), static_cast<GLint>(expected.depthFunc)) << int{selector};
				EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK) != 0, expected.depthWrite) << int{selector};
			}
			EXPECT_EQ(Integer(GL_STENCIL_TEST) != 0, expected.stencilEnable) << int{selector};
			if (expected.stencilEnable)
			{
				EXPECT_EQ(Integer(GL_STENCIL_FUNC), static_cast<GLint>(expected.stencilFunc)) << int{selector};
				EXPECT_EQ(Integer(GL_STENCIL_VALUE_MASK), 1) << int{selector};
				EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), static_cast<GLint>(expected.stencilPassOp)) << int{selector};
			}
		}
	}

	TEST_F(GLStateCacheTest, ApplyingTheSameDepthStencilStateTwiceCallsGLOnce)
	{
		const GLDepthStencilState state = GLDepthStencilState::ForDepthSelector(0x1E); // GEQUAL, write, date_one
		GLCallCounter counter;
		GLStateCache::ApplyDepthStencil(state);
		// Six calls from a fresh cache: enable, function and write mask for depth, then enable,
		// function and operation for stencil.
		EXPECT_EQ(counter.Total(), 6u) << counter.Describe();
		counter.Clear();
		GLStateCache::ApplyDepthStencil(state);
		EXPECT_EQ(counter.Total(), 0u) << counter.Describe();
	}
} // namespace
