// Every test of this program runs inside one QApplication on a private Xvfb display, so that
// window tests see real X11 windows and process tests have an event loop.
#include "XvfbServer.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
	class QtTestEnvironment : public testing::Environment
	{
	public:
		void SetUp() override
		{
			std::string error;
			ASSERT_TRUE(m_server.start(&error)) << error;
			setenv("DISPLAY", m_server.display().c_str(), 1);
			setenv("QT_QPA_PLATFORM", "xcb", 1);
			m_app = std::make_unique<QApplication>(m_argc, m_argv);
		}

		void TearDown() override
		{
			m_app.reset();
			m_server.stop();
		}

	private:
		kvex::test::XvfbServer m_server;
		int m_argc = 1;
		char m_name[16] = "test_launcher";
		char* m_argv[2] = {m_name, nullptr};
		std::unique_ptr<QApplication> m_app;
	};

	[[maybe_unused]] testing::Environment* const kEnvironment =
		testing::AddGlobalTestEnvironment(new QtTestEnvironment);
} // namespace
