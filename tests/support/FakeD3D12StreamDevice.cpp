/*
 * Plays the GPU side of a stream buffer in CPU memory and checks what the buffer does with its
 * bytes. Reported writes and recorded copies gather until Submit, which carries out the copies,
 * compares them with the writes and advances currentFence. A written byte stays owned until
 * completedFence reaches its list. Tests therefore write through the mapping, call NoteWrite or
 * NotePadding, then Submit, then Complete. The fake keeps plain pointers to its buffers, which
 * their destructors clear.
 */
#include "FakeD3D12StreamDevice.h"

#include "FakeD3D12DeviceChild.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace kvex::test
{
	// A buffer resource in CPU memory: mapping hands out its bytes, its GPU address is made up.
	class FakeD3D12StreamDevice::Buffer final : public FakeD3D12DeviceChild<ID3D12Resource>
	{
	public:
		Buffer(FakeD3D12StreamDevice& owner, uint32_t size, D3D12_HEAP_TYPE heapType, uint64_t gpuAddress)
			: memory(size, 0)
			, heapType(heapType)
			, m_owner(owner)
			, m_gpuAddress(gpuAddress)
		{
			m_owner.m_liveBuffers++;
			m_owner.m_buffers.push_back(this);
		}

		std::vector<uint8_t> memory;
		D3D12_HEAP_TYPE heapType;
		uint32_t mapCount = 0;

		~Buffer() override
		{
			m_owner.m_liveBuffers--;
			std::erase(m_owner.m_buffers, this);
			// An older buffer, released after its replacement was made, fails this comparison and
			// leaves the new pointer in place.
			if (m_owner.m_upload == this)
				m_owner.m_upload = nullptr;
			if (m_owner.m_deviceLocal == this)
				m_owner.m_deviceLocal = nullptr;
		}

		HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE*, void** data) override
		{
			if (m_owner.failMap || subresource != 0 || heapType != D3D12_HEAP_TYPE_UPLOAD)
				return E_INVALIDARG;
			mapCount++;
			*data = memory.data();
			return S_OK;
		}
		void STDMETHODCALLTYPE Unmap(UINT, const D3D12_RANGE*) override
		{
			// Keeps an unmatched Unmap from wrapping the unsigned count, which would make the
			// buffer look mapped.
			if (mapCount > 0)
				mapCount--;
		}
		D3D12_RESOURCE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_RESOURCE_DESC* desc) override
		{
			std::memset(desc, 0, sizeof(*desc));
			desc->Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
			desc->Width = memory.size();
			desc->Height = 1;
			desc->DepthOrArraySize = 1;
			desc->MipLevels = 1;
			desc->SampleDesc.Count = 1;
			desc->Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
			return desc;
		}
		D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return m_gpuAddress; }
		HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override
		{
			return E_NOTIMPL;
		}
		HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override
		{
			return E_NOTIMPL;
		}
		HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) override
		{
			if (properties)
			{
				std::memset(properties, 0, sizeof(*properties));
				properties->Type = heapType;
			}
			if (flags)
				*flags = D3D12_HEAP_FLAG_NONE;
			return S_OK;
		}

	private:
		FakeD3D12StreamDevice& m_owner;
		uint64_t m_gpuAddress;
	};

	FakeD3D12StreamDevice::FakeD3D12StreamDevice() = default;

	// deferred is declared before m_buffers and would otherwise be destroyed after it, leaving
	// ~Buffer to erase from a vector already gone.
	FakeD3D12StreamDevice::~FakeD3D12StreamDevice()
	{
		// Deferred buffers go while the fake they report to is still there.
		deferred.clear();
	}

	uint32_t FakeD3D12StreamDevice::MappedBuffers() const
	{
		return static_cast<uint32_t>(std::count_if(m_buffers.begin(), m_buffers.end(), [](const Buffer* b) { return b->mapCount > 0; }));
	}

	ID3D12Resource* FakeD3D12StreamDevice::UploadBuffer() const
	{
		return m_upload;
	}

	ID3D12Resource* FakeD3D12StreamDevice::DeviceLocalBuffer() const
	{
		return m_deviceLocal;
	}

	const std::vector<uint8_t>& FakeD3D12StreamDevice::DeviceLocalContents() const
	{
		static const std::vector<uint8_t> none;
		return m_deviceLocal ? m_deviceLocal->memory : none;
	}

	FakeD3D12StreamDevice::Buffer* FakeD3D12StreamDevice::Find(ID3D12Resource* resource) const
	{
		const auto it = std::find(m_buffers.begin(), m_buffers.end(), resource);
		return it != m_buffers.end() ? *it : nullptr;
	}

	void FakeD3D12StreamDevice::Submit()
	{
		// The init command list runs first: its copies land before the submitted list reads.
		for (const CopyRecord& copy : m_pendingCopies)
		{
			if (m_upload && m_deviceLocal && copy.toDeviceLocal)
				std::memcpy(m_deviceLocal->memory.data() + copy.dstOffset, m_upload->memory.data() + copy.srcOffset, copy.bytes);
		}
		if (m_deviceLocal)
			CheckCopiesOfList();

		// Cleared only after the check that reads them. m_owner is kept, since the submitted list
		// owns its bytes until it completes.
		std::fill(m_written.begin(), m_written.end(), 0);
		std::fill(m_padding.begin(), m_padding.end(), 0);
		m_pendingCopies.clear();
		currentFence++;
	}

	void FakeD3D12StreamDevice::Complete(uint64_t fenceValue)
	{
		// Never moves back and never passes the last submitted list: with currentFence 4 and
		// completedFence 1, Complete(9) gives 3, and Complete(2) after that leaves 3.
		completedFence = std::max(completedFence, std::min(fenceValue, currentFence - 1));
	}

	void FakeD3D12StreamDevice::CheckCopiesOfList()
	{
		std::vector<uint32_t> times(m_owner.size(), 0);
		for (const CopyRecord& copy : m_pendingCopies)
		{
			for (uint64_t i = copy.dstOffset; i < copy.dstOffset + copy.bytes; i++)
				times[i]++;
		}

		const uint64_t list = currentFence;
		for (size_t i = 0; i < times.size(); i++)
		{
			// A written byte needs exactly one copy, and a gap may have none or one. With writes
			// at [0, 16) and [32, 48) and a noted gap between, one copy of 48 bytes passes, while
			// copies of [0, 32) and [16, 48) trip the third case for bytes 16 to 31.
			if (m_written[i] && times[i] != 1)
				modelErrors.push_back(fmt::format("list {}: byte {} was written and copied {} times", list, i, times[i]));
			else if (!m_written[i] && times[i] != 0 && !m_padding[i])
				modelErrors.push_back(fmt::format("list {}: byte {} was copied but not written", list, i));
			else if (times[i] > 1)
				modelErrors.push_back(fmt::format("list {}: byte {} was copied {} times", list, i, times[i]));
			else if (m_written[i] && m_deviceLocal->memory[i] != m_expected[i])
				modelErrors.push_back(fmt::format("list {}: byte {} of the device-local copy is {}, written was {}", list, i,
					m_deviceLocal->memory[i], m_expected[i]));
			// The limit also counts errors of earlier submissions and bad copies; once it is
			// passed, each further check ends at its first byte.
			if (modelErrors.size() > 20)
				return;
		}
	}

	void FakeD3D12StreamDevice::NoteWrite(uint32_t offset, uint32_t bytes)
	{
		// Takes the expected value from the upload memory now, so the call has to follow the write
		// and come before Submit. currentFence is the value the list being recorded will signal.
		for (uint32_t i = offset; i < offset + bytes; i++)
		{
			m_owner[i] = currentFence;
			m_expected[i] = m_upload->memory[i];
			m_written[i] = 1;
		}
	}

	void FakeD3D12StreamDevice::NotePadding(uint32_t offset, uint32_t bytes)
	{
		// Leaves m_owner alone, so a gap is not held by the current list.
		std::fill_n(m_padding.begin() + offset, bytes, 1);
	}

	uint64_t FakeD3D12StreamDevice::Owner(uint32_t offset) const
	{
		// A byte owned by list 3 gives 3 while completedFence is 2, and 0 once it is 3. Bytes
		// never written hold 0 and so are free from the start.
		return m_owner[offset] > completedFence ? m_owner[offset] : 0;
	}

	std::string FakeD3D12StreamDevice::CheckFree(uint32_t offset, uint32_t bytes) const
	{
		// Added in 64 bits, as offset + bytes could wrap in 32 and pass the test.
		if (uint64_t{offset} + bytes > m_owner.size())
			return fmt::format("[{}, {}) lies past the end of the {}-byte buffer", offset, uint64_t{offset} + bytes, m_owner.size());
		for (uint32_t i = offset; i < offset + bytes; i++)
		{
			if (const uint64_t owner = Owner(i))
				return fmt::format("byte {} is still owned by list {} (completed: {})", i, owner, completedFence);
		}
		return std::string();
	}

	void FakeD3D12StreamDevice::WaitForFence(uint64_t value, bool)
	{
		waits.push_back(value);
		if (value >= currentFence)
		{
			waitedForUnsubmittedList = true;
			return;
		}
		Complete(value);
	}

	bool FakeD3D12StreamDevice::CreateBuffer(uint32_t size, D3D12_HEAP_TYPE heapType, D3DComPtr<ID3D12Resource>* buffer)
	{
		// A scripted failure leaves *buffer, the counter and the model untouched.
		if ((heapType == D3D12_HEAP_TYPE_UPLOAD && failUploadCreation) ||
			(heapType == D3D12_HEAP_TYPE_DEFAULT && failDeviceLocalCreation))
			return false;

		buffersCreated++;
		// The counter is already raised, so addresses start at 4 GiB and lie 4 GiB apart. A 32-bit
		// size thus cannot reach into the next buffer's range.
		Buffer* created = new Buffer(*this, size, heapType, 0x100000000ull * buffersCreated);
		if (heapType == D3D12_HEAP_TYPE_UPLOAD)
		{
			m_upload = created;
			// A new upload buffer starts the model afresh: owners of the old buffer's bytes are
			// forgotten, and copies not yet submitted are dropped.
			m_owner.assign(size, 0);
			m_expected.assign(size, 0);
			m_written.assign(size, 0);
			m_padding.assign(size, 0);
			m_pendingCopies.clear();
		}
		else
		{
			m_deviceLocal = created;
		}
		*buffer = D3DComPtr<ID3D12Resource>::Adopt(created);
		return true;
	}

	// Keeps the buffer alive, and counted by LiveBuffers, until the test clears deferred or the
	// fake is destroyed; Complete does not release it.
	void FakeD3D12StreamDevice::DeferResourceDestruction(D3DComPtr<ID3D12Resource> buffer)
	{
		deferred.push_back(std::move(buffer));
	}

	void FakeD3D12StreamDevice::CopyBufferRegionOnInitCommandList(ID3D12Resource* dst, uint64_t dstOffset,
		ID3D12Resource* src, uint64_t srcOffset, uint64_t bytes)
	{
		const Buffer* to = Find(dst);
		const Buffer* from = Find(src);
		const bool toDeviceLocal = to && from && to == m_deviceLocal && from == m_upload;
		const CopyRecord record = {dstOffset, srcOffset, bytes, toDeviceLocal};
		copies.push_back(record);
		// The device-local buffer mirrors the upload buffer, so both offsets must agree. A bad
		// copy stays in copies but never reaches m_pendingCopies, so Submit neither runs nor
		// counts it.
		if (!toDeviceLocal || bytes == 0 || dstOffset != srcOffset || dstOffset + bytes > to->memory.size())
		{
			modelErrors.push_back(fmt::format("bad copy: {} bytes from {} to {}{}", bytes, srcOffset, dstOffset,
				toDeviceLocal ? "" : " between buffers other than the newest pair"));
			return;
		}
		m_pendingCopies.push_back(record);
	}
} // namespace kvex::test
