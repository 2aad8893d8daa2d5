#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>
#include <deque>

class D3D12StreamBufferDevice;

// A persistently mapped ring buffer in an upload heap through which the device streams data the
// GPU reads once (vertices, indices, constants, texture uploads). Reserve space at the write
// position, write at most the reserved bytes at GetCurrentHostPointer(), commit what was
// written. Space is reused only after the GPU has finished the command list that last used it,
// which the buffer learns from the device's fence values, tracked at each reservation.
//
// Optionally a device-local copy of the same size receives everything written, copied on the
// init command list at each submission (FlushToDeviceLocal); the GPU then reads that copy.
class D3D12StreamBuffer
{
public:
	// The GPU has consumed everything before offset once fenceValue has completed.
	struct TrackedFence
	{
		uint64_t fenceValue;
		uint32_t offset;
	};

	explicit D3D12StreamBuffer(D3D12StreamBufferDevice& device);
	~D3D12StreamBuffer();
	D3D12StreamBuffer(const D3D12StreamBuffer&) = delete;
	D3D12StreamBuffer& operator=(const D3D12StreamBuffer&) = delete;

	// New buffers of size bytes; the old ones go once the GPU is done with them. A failure
	// leaves the object as it was (except when only the device-local copy fails: then the new
	// upload buffer stays and false is returned).
	bool Create(uint32_t size, bool deviceLocalCopy);
	// With defer, the buffers go once the command list being recorded has completed.
	void Destroy(bool defer = true);

	// Room for bytes at a write position aligned to alignment (at least 1, any value). False
	// when the request can never fit (logged and asserted), or when only the command list being
	// recorded would free enough space: the caller submits it and reserves again.
	bool ReserveMemory(uint32_t bytes, uint32_t alignment);
	// The bytes written since ReserveMemory, at most the reserved ones.
	void CommitMemory(uint32_t bytes);
	// Records the copies of what was written since the previous flush into the device-local
	// buffer; nothing without one or when nothing was written.
	void FlushToDeviceLocal();

	bool IsValid() const { return static_cast<bool>(m_buffer); }
	ID3D12Resource* GetBuffer() const { return m_buffer.Get(); }
	ID3D12Resource* GetDeviceLocalBuffer() const { return m_device_local_buffer.Get(); }
	// Of the device-local copy when there is one, else of the upload buffer.
	D3D12_GPU_VIRTUAL_ADDRESS GetGPUPointer() const { return m_gpu_pointer; }
	D3D12_GPU_VIRTUAL_ADDRESS GetCurrentGPUPointer() const { return m_gpu_pointer + m_current_offset; }
	uint8_t* GetHostPointer() const { return m_host_pointer; }
	uint8_t* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
	uint32_t GetSize() const { return m_size; }
	uint32_t GetCurrentOffset() const { return m_current_offset; }
	uint32_t GetCurrentSpace() const { return m_current_space; }
	uint32_t GetGPUPosition() const { return m_current_gpu_position; }
	uint32_t GetCopiedOffset() const { return m_copied_offset; }
	const std::deque<TrackedFence>& GetTrackedFences() const { return m_tracked_fences; }

private:
	// Keeps one entry per command list: the newest says where the list being recorded has got.
	void UpdateCurrentFencePosition();
	// Moves G past every command list that has completed.
	void UpdateGPUPosition();
	// Waits for the oldest command list whose completion leaves room for required bytes; false
	// when there is none, or when it is the list being recorded.
	bool WaitForClearSpace(uint64_t required);
	// Moves the write position to the start of the buffer; what was written before it and not
	// yet copied to the device-local buffer is copied first.
	void RestartAtStart();

	D3D12StreamBufferDevice& m_device;
	uint32_t m_size = 0;
	uint32_t m_current_offset = 0;
	uint32_t m_copied_offset = 0;
	uint32_t m_current_space = 0;
	uint32_t m_current_gpu_position = 0;
	D3DComPtr<ID3D12Resource> m_buffer;
	D3DComPtr<ID3D12Resource> m_device_local_buffer;
	D3D12_GPU_VIRTUAL_ADDRESS m_gpu_pointer = 0;
	uint8_t* m_host_pointer = nullptr;
	std::deque<TrackedFence> m_tracked_fences;
};
