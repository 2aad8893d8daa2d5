#pragma once

#include "GLTestSupport.h"
#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GLStateCache.h"

#include <gtest/gtest.h>

#include <memory>

// Skips the test on a machine without OpenGL through EGL, naming the package.
#define KVEX_REQUIRE_OPENGL() \
	do \
	{ \
		if (const std::string& kvexGLMissing = kvex::test::OpenGLUnavailableReason(); !kvexGLMissing.empty()) \
			GTEST_SKIP() << kvexGLMissing; \
	} while (0)

// A surfaceless context of the highest version, current for the test, with the state cache reset and
// the GL error watch on.
class GLContextFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		KVEX_REQUIRE_OPENGL();
		Error error;
		m_context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(m_context) << error.GetDescription();
		GLStateCache::Reset();
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
	}

	void TearDown() override
	{
		m_watch.reset();
		m_context.reset();
	}

	std::unique_ptr<GLContext> m_context;
	std::unique_ptr<kvex::test::GLErrorWatch> m_watch;
};
