#pragma once

#include "VulkanTestEnvironment.h"

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureCreator.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	class FdCapture;

	// The base of every test that runs Direct3D 12 on vkd3d over lavapipe. On top of the Vulkan
	// environment (lavapipe alone, the validation layer on every instance, a private runtime
	// folder) it sets VKD3D_CONFIG=vk_debug, with which vkd3d registers its own report callback
	// with the layer; vk_debug alone loads no layer.
	//
	// The debug-report watch: vkd3d prints every message the layer hands its callback on standard
	// error as a "vkd3d_debug_report_callback" line. While a test runs, standard error goes
	// through the watch (and on to the real standard error when the test ends); a reported line
	// fails the test. vkd3d's own "fixme:" and "warn:" lines (ignored clear values, stubbed calls)
	// do not count. The layer's log, watched by VulkanTest, fails the test as well.
	//
	// A test is skipped only when lavapipe's ICD file is missing.
	class D3D12Test : public VulkanTest
	{
	protected:
		D3D12Test();
		~D3D12Test() override;

		void SetUp() override;
		void TearDown() override;

		// A device of the first adapter at feature level 11_0; null with a test failure when
		// vkd3d cannot make one.
		D3DComPtr<ID3D12Device> CreateDevice();

		// Blocks until the fence reaches the value (through an event of vkd3d's utility library:
		// vkd3d 1.2 cannot wait without one); false with a test failure when the wait fails.
		static bool WaitForFence(ID3D12Fence* fence, uint64_t value);

		// The report lines written since SetUp or the previous call; taken lines no longer fail
		// the test. For tests that provoke a report on purpose.
		std::vector<std::string> TakeDebugReports();

	private:
		// Ends the capture, keeps the report lines and passes the text on to standard error.
		void DrainCapture();

		std::unique_ptr<FdCapture> m_capture;
		std::vector<std::string> m_reports;
	};

	// The lines of vkd3d's output that carry a message of the validation layer.
	std::vector<std::string> Vkd3dDebugReportLines(std::string_view text);

	// Serialises a description at version 1 and creates the root signature on a device, as the
	// Direct3D 12 device does; failures are logged in the device's words.
	class Vkd3dRootSignatureCreator final : public D3D12RootSignatureCreator
	{
	public:
		explicit Vkd3dRootSignatureCreator(ID3D12Device* device)
			: m_device(device)
		{
		}

		D3DComPtr<ID3D12RootSignature> CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) override;

	private:
		ID3D12Device* m_device;
	};
} // namespace kvex::test
