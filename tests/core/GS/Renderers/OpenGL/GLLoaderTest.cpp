/*
 * Checks the entry point table and feature flags that GLLoader fills against what the driver
 * reports. EntryPoints() expands the loader's own list into rows, and a pointer is expected to be
 * set exactly when its version or its extension is present. Pointers and flags are global to the
 * process, so each check sees the result of the last load. The override tests run in fresh
 * processes because Mesa takes its settings from the environment.
 */
#include "GLTestUtil.h"

#include "FreshProcess.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <set>
#include <string>

namespace
{
	struct EntryPoint
	{
		const char* name;
		bool loaded;
		GLFeature version;
		GLFeature extension;
	};

	// The rows are a snapshot: loaded is worked out during this call, so the list must be built
	// again after each load.
	std::vector<EntryPoint> EntryPoints()
	{
		return {
#define KVEX_GL_TEST_ENTRY(type, name, version, extension) \
	{#name, name != nullptr, GLFeature::version, GLFeature::extension},
			KVEX_GL_ENTRY_POINTS(KVEX_GL_TEST_ENTRY)
#undef KVEX_GL_TEST_ENTRY
		};
	}

	class GLLoaderTest : public GLContextFixture
	{
	protected:
		// The context's extensions, asked through the driver's own entry points.
		std::set<std::string> DriverExtensions()
		{
			// Asks the driver directly, so the expected set owes nothing to the loader under test.
			// A core profile lists extensions only one by one, through glGetStringi.
			const auto getIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(m_context->GetProcAddress("glGetIntegerv"));
			const auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(m_context->GetProcAddress("glGetStringi"));
			GLint count = 0;
			getIntegerv(GL_NUM_EXTENSIONS, &count);
			std::set<std::string> extensions;
			for (GLint i = 0; i < count; i++)
				extensions.insert(reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
			return extensions;
		}
	};

	TEST_F(GLLoaderTest, FlagsFollowTheContext)
	{
		const GLContext::Version version = m_context->GetVersion();
		for (const auto& [major, minor] : {std::pair{1, 0}, {2, 1}, {3, 3}, {4, 0}, {4, 4}, {4, 5}, {4, 6}})
		{
			// With a 4.5 context, 3.3 holds because 4 > 3 and 4.5 because the minors are equal,
			// while 4.6 does not.
			const bool expected = version.major > major || (version.major == major && version.minor >= minor);
			EXPECT_EQ(GLLoader::HasVersion(major, minor), expected) << major << "." << minor;
		}
		EXPECT_FALSE(GLLoader::HasVersion(3, 7)) << "no such version";

		const std::set<std::string> extensions = DriverExtensions();
		uint32_t present = 0;
		// Relies on the enum's order: the extensions stand after VERSION_4_6 and before Count.
		for (size_t i = static_cast<size_t>(GLFeature::VERSION_4_6) + 1; i < static_cast<size_t>(GLFeature::Count); i++)
		{
			const GLFeature feature = static_cast<GLFeature>(i);
			const bool expected = extensions.count(GLLoader::FeatureName(feature)) != 0;
			EXPECT_EQ(GLLoader::Has(feature), expected) << GLLoader::FeatureName(feature);
			present += expected ? 1 : 0;
		}
		// Without a single match, wrong feature names could pass as extensions that are absent on
		// both sides.
		EXPECT_GT(present, 0u);
		EXPECT_FALSE(GLLoader::Has(GLFeature::Nothing));
	}

	TEST_F(GLLoaderTest, EntryPointsAreLoadedExactlyWhenAProviderIsPresent)
	{
		uint32_t missing = 0;
		for (const EntryPoint& entry : EntryPoints())
		{
			const bool provided = GLLoader::Has(entry.version) || GLLoader::Has(entry.extension);
			EXPECT_EQ(entry.loaded, provided) << entry.name;
			missing += provided ? 0 : 1;
		}
		// The driver's lookup hands out a stub even for what it lacks; the table does not take it.
		ASSERT_FALSE(GLLoader::Has(GLFeature::EXT_direct_state_access));
		EXPECT_NE(m_context->GetProcAddress("glBindMultiTextureEXT"), nullptr);
		EXPECT_EQ(glBindMultiTextureEXT, nullptr);
		// Shows that the null case was really met, not just the loaded one.
		EXPECT_GT(missing, 0u);
	}

	TEST_F(GLLoaderTest, LoadingWithoutACurrentContextFailsAndEmptiesTheTable)
	{
		// The lambda captures nothing, so it reaches the context through a static.
		static GLContext* context = nullptr;
		context = m_context.get();
		const GLLoader::ProcAddressFn lookup = [](const char* name) { return context->GetProcAddress(name); };
		m_watch.reset();

		ASSERT_TRUE(m_context->DoneCurrent());
		EXPECT_FALSE(GLLoader::Load(lookup));
		for (const EntryPoint& entry : EntryPoints())
			EXPECT_FALSE(entry.loaded) << entry.name;
		EXPECT_FALSE(GLLoader::HasVersion(1, 0));

		// Loads again so that the global table is not left empty after this test.
		ASSERT_TRUE(m_context->MakeCurrent());
		ASSERT_TRUE(GLLoader::Load(lookup));
		EXPECT_NE(glGetString, nullptr);
	}

	TEST(GLLoaderOverride, AnExtensionTheDriverHidesClearsItsFlag)
	{
		KVEX_REQUIRE_OPENGL();
		// The leading minus makes Mesa hide the extension.
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_buffer_storage"}});
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_FALSE(GLLoader::Has(GLFeature::ARB_buffer_storage));
		// Still core from 4.4 on.
		EXPECT_EQ(glBufferStorage != nullptr, GLLoader::HasVersion(4, 4));
	}

	TEST(GLLoaderOverride, AnEntryPointWithoutProviderStaysNull)
	{
		KVEX_REQUIRE_OPENGL();
		// Takes away both providers of glBufferStorage: 4.3 is below the 4.4 that made it core,
		// and the extension is hidden.
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_GL_VERSION_OVERRIDE", "4.3"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_buffer_storage"}});
		Error error;
		std::unique_ptr<GLContext> context = GLContext::Create(GSWindowInfo{}, &error);
		ASSERT_TRUE(context) << error.GetDescription();
		EXPECT_EQ(context->GetVersion(), (GLContext::Version{4, 3}));
		EXPECT_FALSE(GLLoader::HasVersion(4, 4));
		EXPECT_EQ(glBufferStorage, nullptr);
		// Core since 4.3, so it shows that the table was loaded and the null above is no general
		// failure.
		EXPECT_NE(glCopyImageSubData, nullptr);
	}
} // namespace
