// The Direct3D 12 test environment itself: its watch must see what the validation layer reports
// through vkd3d, or every Direct3D 12 test on it would pass unchecked.

#include "D3D12TestEnvironment.h"

#include <gtest/gtest.h>

using kvex::test::D3D12Test;


// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class D3D12Environment : public D3D12Test
{
};

// Provokes one known mistake on a real device and expects it to be reported. The texture is
// created as a render target and copied into without a transition to the copy destination state.
TEST_F(D3D12Environment, WatchSeesACopyIntoATextureLeftInTheRenderTargetState)
{
	const D3DComPtr<ID3D12Device> device = CreateDevice();
	ASSERT_TRUE(device);

	D3D12_COMMAND_QUEUE_DESC queueDesc = {};
	// Queue, allocator and list must share one type, and a direct queue is one that accepts
	// copies.
	queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
	D3DComPtr<ID3D12CommandQueue> queue;
	ASSERT_EQ(device->CreateCommandQueue(&queueDesc, D3DInterfaceId<ID3D12CommandQueue>(), reinterpret_cast<void**>(queue.Put())), S_OK);
	D3DComPtr<ID3D12CommandAllocator> allocator;
	ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, D3DInterfaceId<ID3D12CommandAllocator>(),
				  reinterpret_cast<void**>(allocator.Put())),
		S_OK);
	D3DComPtr<ID3D12GraphicsCommandList> list;
	// A new command list is already open for recording, so no Reset is needed before the copy.
	ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
				  D3DInterfaceId<ID3D12GraphicsCommandList>(), reinterpret_cast<void**>(list.Put())),
		S_OK);

	constexpr UINT kSize = 16;
	D3D12_HEAP_PROPERTIES defaultHeap = {};
	defaultHeap.Type = D3D12_HEAP_TYPE_DEFAULT;
	D3D12_RESOURCE_DESC textureDesc = {};
	textureDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
	textureDesc.Width = kSize;
	textureDesc.Height = kSize;
	textureDesc.DepthOrArraySize = 1;
	textureDesc.MipLevels = 1;
	textureDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	textureDesc.SampleDesc.Count = 1;
	// Without this flag the texture could not be created in the render target state, and the
	// mistake could not be set up.
	textureDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
	D3DComPtr<ID3D12Resource> texture;
	ASSERT_EQ(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &textureDesc, D3D12_RESOURCE_STATE_RENDER_TARGET,
				  nullptr, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(texture.Put())),
		S_OK);

	D3D12_HEAP_PROPERTIES uploadHeap = {};
	uploadHeap.Type = D3D12_HEAP_TYPE_UPLOAD;
	D3D12_RESOURCE_DESC bufferDesc = {};
	bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
	// A row of 16 texels at 4 bytes is 64 bytes, but rows in a buffer must start 256 bytes apart.
	// That gives 16 * 256 = 4096 bytes for the whole image.
	bufferDesc.Width = kSize * D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
	bufferDesc.Height = 1;
	bufferDesc.DepthOrArraySize = 1;
	bufferDesc.MipLevels = 1;
	bufferDesc.SampleDesc.Count = 1;
	bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
	D3DComPtr<ID3D12Resource> buffer;
	// Direct3D 12 requires resources in an upload heap to start in the generic read state, so the
	// source side of the copy is correct.
	ASSERT_EQ(device->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_GENERIC_READ,
				  nullptr, D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(buffer.Put())),
		S_OK);

	// Nothing has been reported so far.
	EXPECT_EQ(TakeDebugReports(), std::vector<std::string>{});

	// The missing barrier: the copy's destination is still a render target.
	D3D12_TEXTURE_COPY_LOCATION dst = {};
	dst.pResource = texture.Get();
	dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	D3D12_TEXTURE_COPY_LOCATION src = {};
	src.pResource = buffer.Get();
	src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	src.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, kSize, kSize, 1, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT};
	list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
	// Recording succeeds in spite of the wrong state, so the return codes alone would not reveal
	// it.
	ASSERT_EQ(list->Close(), S_OK);
	ID3D12CommandList* lists[] = {list.Get()};
	queue->ExecuteCommandLists(1, lists);

	D3DComPtr<ID3D12Fence> fence;
	ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, D3DInterfaceId<ID3D12Fence>(), reinterpret_cast<void**>(fence.Put())), S_OK);
	// The signal is queued behind the list, so once the fence reaches 1 the copy has been
	// executed. Reading the reports before that could miss some.
	ASSERT_EQ(queue->Signal(fence.Get(), 1), S_OK);
	ASSERT_TRUE(WaitForFence(fence.Get(), 1));

	const std::vector<std::string> reports = TakeDebugReports();
	ASSERT_FALSE(reports.empty());
	// Both words must stand in the same line. One matching line is enough, and other reports may
	// surround it.
	bool layoutError = false;
	for (const std::string& line : reports)
		layoutError |= line.find("Validation Error") != std::string::npos && line.find("Layout") != std::string::npos;
	EXPECT_TRUE(layoutError) << reports[0];
	// The layer's own log has it as well; taken, since it was provoked.
	EXPECT_NE(TakeValidationMessages(), "");
}

// Needs no device: it feeds fixed text to the filter that picks report lines out of a log.
TEST(D3D12EnvironmentLines, OnlyReportLinesCount)
{
	const std::string text = "fixme:d3d12_command_list_ClearRenderTargetView: Ignoring clear value.\n"
							 "warn:vkd3d_create_instance: stub\n"
							 "fixme:vkd3d_debug_report_callback: \"Validation Error: [ X ] something\"\n"
							 "plain line\n"
							 "fixme:vkd3d_debug_report_callback: \"second\"";
	// Two of the five lines remain, in their order. The callback's name decides, not the words of
	// the message, so the line "second" counts. It also has no newline at its end, which must not
	// lose it.
	EXPECT_EQ(kvex::test::Vkd3dDebugReportLines(text),
		(std::vector<std::string>{"fixme:vkd3d_debug_report_callback: \"Validation Error: [ X ] something\"",
			"fixme:vkd3d_debug_report_callback: \"second\""}));
}
