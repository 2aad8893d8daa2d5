#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kvex::test
{
	// The driver and layer every Vulkan test runs on.
	inline constexpr const char* kLavapipeIcdFile = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
	inline constexpr const char* kValidationLayerManifest = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

	// Under the sanitizers, loads lavapipe and the validation layer never to be unloaded, and
	// links this file's suppressions into the program. The Vulkan loader unloads a driver when its
	// instance ends: the address sanitizer's leak check could then not name the module that owns
	// the driver's leftovers, and the thread sanitizer refuses to see an ignored library unloaded.
	// Without a sanitizer it does nothing. VulkanTest calls it.
	void PinDriverLibraries();
	// PinDriverLibraries, and under the address sanitizer also the Vulkan loader, every installed
	// Vulkan driver and implicit layer, and Mesa's EGL: what the GS front's renderer probe loads
	// and unloads. A program that opens drivers that way calls it before the first test (not the
	// Vulkan programs, whose loader tests watch the loader go away).
	void PinProbedDriverLibraries();

	// The base of every test that calls Vulkan on the machine's driver (and of the Direct3D 12
	// tests, which reach Vulkan through vkd3d). Before the first such test of a program it points
	// the Vulkan loader at lavapipe alone, turns the Khronos validation layer on for every
	// instance and gives the program a private XDG_RUNTIME_DIR (mode 0700).
	//
	// The validation watch: the layer writes every message it reports (errors, warnings,
	// performance warnings) to the program's log, and a test fails when its part of the log is
	// not empty. Each test's messages are kept in a log file of its own.
	//
	// A test is skipped only when lavapipe is missing; a missing validation layer fails it.
	// Derived fixtures call VulkanTest::SetUp first and return when it skipped or failed
	// (IsSkipped(), HasFatalFailure()).
	class VulkanTest : public testing::Test
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		// Everything the layer reported since SetUp or the previous call. Taken messages no
		// longer fail the test: for tests that provoke a report on purpose.
		std::string TakeValidationMessages();
		// This test's validation log.
		const std::string& ValidationLogPath() const { return m_logPath; }

	private:
		std::string m_logPath;
		bool m_watching = false;
	};
} // namespace kvex::test
