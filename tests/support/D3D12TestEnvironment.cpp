/*
 * Runs Direct3D 12 tests on vkd3d with standard error captured, so that a message of the
 * validation layer turns into a test failure. SetUp starts the capture; TearDown and
 * TakeDebugReports end it through DrainCapture, which echoes the text and files the tagged lines
 * in m_reports. Whatever is still in m_reports at TearDown fails the test. The device, fence and
 * root signature helpers take no part in the capture.
 */
#include "D3D12TestEnvironment.h"

#include "FdCapture.h"

#include "common/Logging.h"

#include <vkd3d_utils.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		constexpr std::string_view kReportTag = "vkd3d_debug_report_callback";
	} // namespace

	std::vector<std::string> Vkd3dDebugReportLines(std::string_view text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size())
		{
			size_t end = text.find('\n', start);
			if (end == std::string_view::npos)
				end = text.size();
			const std::string_view line = text.substr(start, end - start);
			if (line.find(kReportTag) != std::string_view::npos)
				lines.emplace_back(line);
			// Steps over the newline. For "a\nb" the starts are 0, 2 and 4, and 4 lies past the
			// size of 3, so a last line without a newline is still read once.
			start = end + 1;
		}
		return lines;
	}

	D3D12Test::D3D12Test() = default;
	D3D12Test::~D3D12Test() = default;

	void D3D12Test::SetUp()
	{
		VulkanTest::SetUp();
		// GoogleTest calls TearDown even after a skipped or failed SetUp, so m_capture may still
		// be null there; DrainCapture allows for it.
		if (IsSkipped() || HasFatalFailure())
			return;
		setenv("VKD3D_CONFIG", "vk_debug", 1);
		m_capture = std::make_unique<FdCapture>(STDERR_FILENO);
	}

	void D3D12Test::TearDown()
	{
		DrainCapture();
		for (const std::string& line : m_reports)
			ADD_FAILURE() << "vkd3d reported: " << line;
		m_reports.clear();
		VulkanTest::TearDown();
	}

	void D3D12Test::DrainCapture()
	{
		if (!m_capture)
			return;
		const std::string text = m_capture->finish();
		// The capture object goes before the text is written, so the echo is not captured a second
		// time.
		m_capture.reset();
		if (!text.empty())
		{
			std::fwrite(text.data(), 1, text.size(), stderr);
			std::fflush(stderr);
		}
		for (std::string& line : Vkd3dDebugReportLines(text))
			m_reports.push_back(std::move(line));
	}

	std::vector<std::string> D3D12Test::TakeDebugReports()
	{
		DrainCapture();
		// A new capture starts at once, and the exchange leaves m_reports empty, so TearDown sees
		// only lines written after this call.
		m_capture = std::make_unique<FdCapture>(STDERR_FILENO);
		return std::exchange(m_reports, {});
	}

	D3DComPtr<ID3D12Device> D3D12Test::CreateDevice()
	{
		D3DComPtr<ID3D12Device> device;
		const HRESULT hr = D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, D3DInterfaceId<ID3D12Device>(),
			reinterpret_cast<void**>(device.Put()));
		if (FAILED(hr))
		{
			ADD_FAILURE() << "D3D12CreateDevice on lavapipe failed: " << std::hex << static_cast<uint32_t>(hr);
			device.Reset();
		}
		return device;
	}

	bool D3D12Test::WaitForFence(ID3D12Fence* fence, uint64_t value)
	{
		// vkd3d 1.2's timed wait is broken (it returns at once and leaves the event to a signal
		// after its destruction), so the wait has no limit of its own; ctest's timeout bounds it.
		constexpr unsigned kInfinite = 0xFFFFFFFFu;
		constexpr unsigned kSignalled = 0; // WAIT_OBJECT_0
		HANDLE event = vkd3d_create_event();
		if (!event)
		{
			ADD_FAILURE() << "vkd3d_create_event failed";
			return false;
		}
		// The wait runs only if the fence accepted the event: after a refusal nothing would signal
		// it, and this wait has no time limit.
		bool reached = SUCCEEDED(fence->SetEventOnCompletion(value, event)) && vkd3d_wait_event(event, kInfinite) == kSignalled;
		vkd3d_destroy_event(event);
		if (!reached)
			ADD_FAILURE() << "waiting for the fence to reach " << value << " failed";
		return reached;
	}

	D3DComPtr<ID3D12RootSignature> Vkd3dRootSignatureCreator::CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc)
	{
		D3DComPtr<ID3DBlob> blob;
		D3DComPtr<ID3DBlob> errors;
		HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(), errors.Put());
		if (FAILED(hr))
		{
			Logging::InfoErrorPrintf("D3D12SerializeRootSignature() failed: %08X", static_cast<unsigned>(hr));
			if (errors)
				Logging::InfoErrorPrintf("%.*s", static_cast<int>(errors->GetBufferSize()), static_cast<const char*>(errors->GetBufferPointer()));
			return nullptr;
		}

		D3DComPtr<ID3D12RootSignature> rootSignature;
		hr = m_device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
			D3DInterfaceId<ID3D12RootSignature>(), reinterpret_cast<void**>(rootSignature.Put()));
		if (FAILED(hr))
		{
			Logging::InfoErrorPrintf("D3D12: CreateRootSignature() failed: %08X", static_cast<unsigned>(hr));
			return nullptr;
		}
		return rootSignature;
	}
} // namespace kvex::test
