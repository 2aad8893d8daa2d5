#pragma once

#include "GLTestUtil.h"
#include "ImGuiTestSupport.h"
#include "TempDir.h"

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <memory>

// The whole of a source texture, in normalised coordinates.
inline constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};

// An OpenGL device created on llvmpipe as the GS front creates it: surfaceless, with the debug
// device on, the build tree's shaders, a cache folder of its own and the device active. The GL
// error watch runs from creation to teardown.
class GSDeviceOGLFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		KVEX_REQUIRE_OPENGL();
		m_savedCache = DataFolders::Cache;
		DataFolders::Cache = m_cache.path();
		if (m_deferCreation)
			return;
		ASSERT_TRUE(CreateDevice());
		m_watch = std::make_unique<kvex::test::GLErrorWatch>();
	}

	void TearDown() override
	{
		m_watch.reset();
		DestroyDevice();
		DataFolders::Cache = m_savedCache;
	}

	// Options a test wants before creation.
	virtual void AdjustOptions(OlvixConfig::GraphicsOptions& options) { static_cast<void>(options); }

	bool CreateDevice()
	{
		m_device = std::make_unique<GSDeviceOGL>();
		OlvixConfig::GraphicsOptions options;
		options.UseDebugDevice = true;
		AdjustOptions(options);
		m_device->SetOptions(options);
		GSActiveDevice = m_device.get();
		return m_device->Initialise(GSVSyncMode::Disabled, false);
	}

	void DestroyDevice()
	{
		if (!m_device)
			return;
		m_device->Teardown();
		m_device.reset();
		GSActiveDevice = nullptr;
	}

	// Tests that set the scene first (a fresh process, a log capture) create the device themselves.
	bool m_deferCreation = false;
	kvex::test::StagedResources m_resources;
	kvex::test::TempDir m_cache;
	std::string m_savedCache;
	std::unique_ptr<GSDeviceOGL> m_device;
	std::unique_ptr<kvex::test::GLErrorWatch> m_watch;
};
