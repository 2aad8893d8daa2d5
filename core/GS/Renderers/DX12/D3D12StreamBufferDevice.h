#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>

// What a Direct3D 12 stream buffer needs of its device: the fence values that tell it which
// command lists the GPU has finished, a wait for an older one, copies recorded on the init
// command list (executed before the current list), buffer creation, and destruction deferred
// until the GPU is done with a buffer. The Direct3D 12 device is the one implementation; tests
// stand in for it with a scripted GPU.
//
// Fence values: the command list being recorded will signal GetCurrentFenceValue(); work of
// value n has completed once GetCompletedFenceValue() >= n.
class D3D12StreamBufferDevice
{
public:
	virtual uint64_t GetCurrentFenceValue() const = 0;
	virtual uint64_t GetCompletedFenceValue() const = 0;
	// Blocks until the submitted work of that value has completed (sleeping, or spinning).
	virtual void WaitForFence(uint64_t value, bool spin) = 0;

	// A buffer of size bytes in the heap (upload: mappable, written by the CPU; default: device
	// local), in the state a buffer of that heap starts in. False leaves the result empty.
	virtual bool CreateBuffer(uint32_t size, D3D12_HEAP_TYPE heapType, D3DComPtr<ID3D12Resource>* buffer) = 0;
	// Keeps the buffer alive until the command list being recorded has completed.
	virtual void DeferResourceDestruction(D3DComPtr<ID3D12Resource> buffer) = 0;

	// Records CopyBufferRegion on the init command list.
	virtual void CopyBufferRegionOnInitCommandList(ID3D12Resource* dst, uint64_t dstOffset, ID3D12Resource* src,
		uint64_t srcOffset, uint64_t bytes) = 0;

protected:
	~D3D12StreamBufferDevice() = default;
};
