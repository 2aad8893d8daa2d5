#pragma once

#include "core/GS/Renderers/DX12/D3D12StreamBufferDevice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvex::test
{
	// A stand-in for the Direct3D 12 device behind a stream buffer, with a scripted GPU: the
	// command list being recorded signals CurrentFence; Submit() hands it to the GPU, and lists
	// complete only when the test says (Complete) or when the buffer waits for them.
	//
	// Buffers are CPU memory. Copies recorded on the init command list are carried out at
	// Submit(), before the submitted list would run, as the device's init list is.
	//
	// The model: the test reports what it wrote (NoteWrite) and the alignment gaps the buffer
	// skipped (NotePadding). The fake then knows which command list owns each byte of the upload
	// buffer until that list completes (Owner, CheckFree), and at each Submit() checks the
	// copies of the list against what was written: every written byte copied once with the
	// value written, and nothing copied but written bytes and gaps. Mismatches are collected in
	// modelErrors.
	class FakeD3D12StreamDevice final : public D3D12StreamBufferDevice
	{
	public:
		struct CopyRecord
		{
			uint64_t dstOffset;
			uint64_t srcOffset;
			uint64_t bytes;
			bool toDeviceLocal; // from the upload buffer into the device-local one
		};

		FakeD3D12StreamDevice();
		~FakeD3D12StreamDevice();

		// The scripted GPU.
		uint64_t currentFence = 1;
		uint64_t completedFence = 0;
		// Every value WaitForFence was asked for, in order.
		std::vector<uint64_t> waits;
		// Set when a wait was for a list not yet submitted, which would never end.
		bool waitedForUnsubmittedList = false;

		void Submit();
		void Complete(uint64_t fenceValue);
		void CompleteAll() { Complete(currentFence - 1); }

		// Failures to script.
		bool failUploadCreation = false;
		bool failDeviceLocalCreation = false;
		bool failMap = false;

		// What the buffer did.
		std::vector<CopyRecord> copies;
		std::vector<D3DComPtr<ID3D12Resource>> deferred;
		uint32_t buffersCreated = 0;
		uint32_t LiveBuffers() const { return m_liveBuffers; }
		uint32_t MappedBuffers() const;

		// The newest upload and device-local buffers (null before any).
		ID3D12Resource* UploadBuffer() const;
		ID3D12Resource* DeviceLocalBuffer() const;
		const std::vector<uint8_t>& DeviceLocalContents() const;

		// The model, over the newest upload buffer.
		void NoteWrite(uint32_t offset, uint32_t bytes);
		void NotePadding(uint32_t offset, uint32_t bytes);
		// The fence value of the list that owns the byte until it completes; 0 when free.
		uint64_t Owner(uint32_t offset) const;
		// Empty when no byte of the range is owned by a list the GPU may still be running;
		// otherwise the first such byte and its owner.
		std::string CheckFree(uint32_t offset, uint32_t bytes) const;
		std::vector<std::string> modelErrors;

		uint64_t GetCurrentFenceValue() const override { return currentFence; }
		uint64_t GetCompletedFenceValue() const override { return completedFence; }
		void WaitForFence(uint64_t value, bool spin) override;
		bool CreateBuffer(uint32_t size, D3D12_HEAP_TYPE heapType, D3DComPtr<ID3D12Resource>* buffer) override;
		void DeferResourceDestruction(D3DComPtr<ID3D12Resource> buffer) override;
		void CopyBufferRegionOnInitCommandList(ID3D12Resource* dst, uint64_t dstOffset, ID3D12Resource* src,
			uint64_t srcOffset, uint64_t bytes) override;

	private:
		class Buffer;
		friend class Buffer;

		Buffer* Find(ID3D12Resource* resource) const;
		void CheckCopiesOfList();

		Buffer* m_upload = nullptr;
		Buffer* m_deviceLocal = nullptr;
		std::vector<Buffer*> m_buffers; // every buffer alive
		uint32_t m_liveBuffers = 0;

		// Per byte of the upload buffer: the owning list, the value written, and what the list
		// being recorded did with it since the previous submission.
		std::vector<uint64_t> m_owner;
		std::vector<uint8_t> m_expected;
		std::vector<uint8_t> m_written;
		std::vector<uint8_t> m_padding;
		// The copies recorded since the previous submission.
		std::vector<CopyRecord> m_pendingCopies;
	};
} // namespace kvex::test
