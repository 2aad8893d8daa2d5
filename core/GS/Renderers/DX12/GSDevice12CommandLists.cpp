// GSDevice12: the device and its queue, the ring of command-list records, submission, fence waits
// and deferred destruction, GPU timing and statistics queries, root signatures and buffers with
// initial contents.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/Timer.h"
#include "common/WorkerWakeup.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace
{
	constexpr unsigned kWaitSignalled = 0; // WAIT_OBJECT_0
	// ID3D12Debug1, which the runtime's headers do not declare.
	constexpr IID kDebug1InterfaceId = {0xaffaa4ca, 0x63fe, 0x4d8e, {0xb8, 0xad, 0x15, 0x90, 0x00, 0xaf, 0x43, 0x04}};

	// Byte sizes and offsets of the query read-back buffers: two timestamps and one
	// D3D12_QUERY_DATA_PIPELINE_STATISTICS per record.
	constexpr uint32_t kTimestampBytesPerRecord = 2 * sizeof(uint64_t);
	// Eleven 64-bit counters make up the structure, 88 bytes in all. The read-back offsets are
	// multiples of this size, so the assertion below stops the build if the header's layout ever
	// differs.
	constexpr uint32_t kStatsBytesPerRecord = sizeof(D3D12_QUERY_DATA_PIPELINE_STATISTICS);
	static_assert(kStatsBytesPerRecord == 88);

	// The seconds field is fixed at zero, so the argument must stay below 1,000,000,000. A signal
	// can end the sleep early, which does no harm to a caller that checks its condition again.
	void SleepNanoseconds(long nanoseconds)
	{
		const timespec duration = {0, nanoseconds};
		nanosleep(&duration, nullptr);
	}
} // namespace

// Builds the objects in dependency order: factory, adapter, device, queue, allocator, fence,
// event. Any failure among these returns false and leaves the earlier ones in their members; a
// missing debug layer or adapter is only logged. vendorId stays 0 unless the adapter named in the
// options was found and could describe itself.
bool GSDevice12::CreateDevice(uint32_t* vendorId)
{
	*vendorId = 0;
	m_dxgi_factory = D3DCommon::MakeDxgiFactory(m_options.UseDebugDevice);
	if (!m_dxgi_factory)
		return false;

	// Null when there is no match, which is not an error: the adapter is then looked up from the
	// created device further down.
	m_adapter = D3DCommon::GetAdapterByName(*m_dxgi_factory, m_options.Adapter);
	if (m_adapter)
	{
		D3DAdapterSource::AdapterDesc desc;
		if (SUCCEEDED(m_adapter->GetDesc1(&desc)))
			*vendorId = desc.vendor_id;
	}

	if (m_options.UseDebugDevice)
	{
		IUnknown* debug = nullptr;
		if (FAILED(D3D12GetDebugInterface(kDebug1InterfaceId, reinterpret_cast<void**>(&debug))) || !debug)
			Logging::InfoErrorPrintf("D3D12: Debug layer requested but not available.");
		else
			debug->Release(); // no layer to enable on this runtime
	}

	// The runtime picks its Vulkan device itself: there is no DXGI adapter object to hand it.
	HRESULT hr = D3D12CreateDevice(nullptr, static_cast<D3D_FEATURE_LEVEL>(m_feature_level), D3DInterfaceId<ID3D12Device>(),
		reinterpret_cast<void**>(m_device.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: Failed to create device: %08X", static_cast<unsigned>(hr));
		return false;
	}

	if (!m_adapter)
	{
		// The LUID identifies the adapter the runtime chose, so the entry with both halves equal
		// is the one in use. The loop ends at the first index the factory cannot enumerate.
		const LUID luid = m_device->GetAdapterLuid();
		std::shared_ptr<D3DCommon::Adapter> candidate;
		for (UINT index = 0; SUCCEEDED(m_dxgi_factory->EnumAdapters1(index, &candidate)) && candidate; index++)
		{
			D3DAdapterSource::AdapterDesc desc;
			if (SUCCEEDED(candidate->GetDesc1(&desc)) && desc.luid.LowPart == luid.LowPart && desc.luid.HighPart == luid.HighPart)
			{
				m_adapter = candidate;
				break;
			}
		}
		if (!m_adapter)
			Logging::InfoErrorPrintf("D3D12: Failed to get lookup adapter by device LUID");
	}

	const D3D12_COMMAND_QUEUE_DESC queueDesc = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
	hr = m_device->CreateCommandQueue(&queueDesc, D3DInterfaceId<ID3D12CommandQueue>(), reinterpret_cast<void**>(m_command_queue.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: Failed to create command queue: %08X", static_cast<unsigned>(hr));
		return false;
	}

	// No adapter is handed over: there is none on this platform, and the allocator needs none.
	D3D12MA::ALLOCATOR_DESC allocatorDesc;
	// SINGLETHREADED turns off the allocator's own locking, so calls on it must not overlap
	// between threads. NOT_ZEROED means that fresh memory from the default pools has undefined
	// contents and must be written before it is read.
	allocatorDesc.Flags = static_cast<D3D12MA::ALLOCATOR_FLAGS>(
		D3D12MA::ALLOCATOR_FLAG_SINGLETHREADED | D3D12MA::ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED);
	allocatorDesc.pDevice = m_device.Get();
	hr = D3D12MA::CreateAllocator(&allocatorDesc, &m_allocator);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateAllocator() failed with HRESULT %08X", static_cast<unsigned>(hr));
		return false;
	}

	// The fence starts at the cached completed value, so the cache and the fence agree before
	// anything is submitted.
	hr = m_device->CreateFence(m_completed_fence_value, D3D12_FENCE_FLAG_NONE, D3DInterfaceId<ID3D12Fence>(),
		reinterpret_cast<void**>(m_fence.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: Failed to create fence: %08X", static_cast<unsigned>(hr));
		return false;
	}

	// Used only by sleeping waits. The function reports failure as a null handle without an
	// HRESULT, hence the fixed code in the message.
	m_fence_event = vkd3d_create_event();
	if (!m_fence_event)
	{
		Logging::InfoErrorPrintf("D3D12: Failed to create fence event: %08X", static_cast<unsigned>(E_OUTOFMEMORY));
		return false;
	}
	return true;
}

// Each record gets two allocator and list pairs: index 0 is the init list, index 1 the main list.
// All lists are left closed, because MoveToNextCommandList and GetInitCommandList reset them
// before use, and a reset needs a closed list. Must follow a successful CreateDevice.
bool GSDevice12::CreateCommandLists()
{
	for (CommandListRecord& record : m_command_lists)
	{
		for (size_t i = 0; i < record.lists.size(); i++)
		{
			HRESULT hr = m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, D3DInterfaceId<ID3D12CommandAllocator>(),
				reinterpret_cast<void**>(record.allocators[i].Put()));
			if (FAILED(hr))
			{
				KVEX_FAIL_MSG("Create command allocator");
				return false;
			}
			hr = m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, record.allocators[i].Get(), nullptr,
				D3DInterfaceId<ID3D12GraphicsCommandList>(), reinterpret_cast<void**>(record.lists[i].Put()));
			if (FAILED(hr))
			{
				Logging::InfoErrorPrintf("D3D12: Failed to create command list: %08X", static_cast<unsigned>(hr));
				return false;
			}
			// Lists are created open.
			if (FAILED(record.lists[i]->Close()))
			{
				KVEX_FAIL_MSG("Closing new command list failed");
				return false;
			}
		}
		// The context records into the main list for the whole life of the record; Reset reopens
		// the same list object, so the pointer stays valid.
		record.context.SetCommandList(record.lists[1].Get());
		// Recording is on exactly when pipelines are created by another GSDevice12.
		record.context.SetRecordingMode(m_pipeline_creator != this);

		if (!record.descriptor_allocator.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, m_frame_descriptor_count))
		{
			Logging::InfoErrorPrintf("D3D12: Failed to create per frame descriptor allocator");
			return false;
		}
		if (!record.sampler_allocator.Create(m_device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, m_frame_sampler_count))
		{
			Logging::InfoErrorPrintf("D3D12: Failed to create per frame sampler allocator");
			return false;
		}
	}

	// Opens the first record, so that callers find a list ready for commands. This can mark the
	// device lost, which is why the flag decides the result.
	MoveToNextCommandList();
	return !m_device_lost;
}

// Advances the ring to its oldest record, waits until the GPU has finished with it, then reopens
// it under a new fence value. Query results left by its previous use are collected on the way, so
// they arrive one full turn of the ring late and need no extra wait.
void GSDevice12::MoveToNextCommandList()
{
	// The ring index must not change before the wait succeeds: ReleaseDeferredObjects, called from
	// the wait, starts at the record after the current one and relies on that being the oldest.
	const uint32_t next = (m_current_command_list + 1) % NumCommandListsInFlight;
	WaitForFence(m_command_lists[next].ready_fence_value, false);
	// The record may still be in use by a GPU that stopped answering: it cannot be reset.
	if (m_device_lost)
		return;

	m_current_command_list = next;
	// Every record use gets its own fence value, one higher than the last. ExecuteCommandList
	// signals it after the record's lists, so reaching it means that the GPU has finished with
	// everything the record holds.
	m_current_fence_value++;
	CommandListRecord& record = m_command_lists[next];
	record.ready_fence_value = m_current_fence_value;
	record.init_list_used = false;

	// An allocator may be reset only when the GPU no longer executes commands stored in it; the
	// fence wait above guarantees that. The init pair is left alone until GetInitCommandList needs
	// it.
	record.allocators[1]->Reset();
	record.lists[1]->Reset(record.allocators[1].Get(), nullptr);
	record.descriptor_allocator.Reset();
	record.context.ClearRecordedCalls();
	// Half the heap at most, so that the groups of a frame always find room after the reset.
	if (record.sampler_groups.size() >= std::min(MaxSamplerGroupsPerRecord, m_frame_sampler_count / 2))
	{
		// Groups are otherwise kept from one use of the record to the next. The list and the heap
		// space must be dropped together, or a kept group would refer to descriptors that get
		// overwritten.
		record.sampler_groups.clear();
		record.sampler_allocator.Reset();
	}

	ID3D12GraphicsCommandList* list = record.lists[1].Get();
	// The state is 0 with no query pending, 1 once the start stamp is recorded, and 2 once the end
	// stamp and the resolve are recorded. Only in state 2 does the buffer hold a pair to read.
	if (record.timestamp_state == 2)
	{
		// Each record owns its own slice: record 1 covers bytes 16 to 32, which hold query slots 2
		// and 3.
		const D3D12_RANGE readRange = {next * kTimestampBytesPerRecord, (next + 1) * kTimestampBytesPerRecord};
		void* mapped = nullptr;
		const HRESULT hr = m_timestamp_query_buffer->Map(0, &readRange, &mapped);
		if (SUCCEEDED(hr))
		{
			uint64_t stamps[2];
			std::memcpy(stamps, static_cast<const uint8_t*>(mapped) + readRange.Begin, sizeof(stamps));
			// The divisor is in ticks per millisecond. At 10,000,000 ticks per second it is
			// 10,000, so a difference of 25,000 ticks adds 2.5 ms.
			m_accumulated_gpu_time += static_cast<float>(static_cast<double>(stamps[1] - stamps[0]) / m_timestamp_frequency);
			// An empty written range tells the runtime that the CPU changed nothing in the buffer.
			const D3D12_RANGE writtenRange = {0, 0};
			m_timestamp_query_buffer->Unmap(0, &writtenRange);
		}
		else
		{
			Logging::InfoWarningPrintf("D3D12: Map() for timestamp query failed: %08X", static_cast<unsigned>(hr));
		}
		record.timestamp_state = 0;
	}
	// The switch is read only here, so a change made in the middle of a list takes effect with the
	// next one. The per-record state, not the switch, decides later whether an end stamp is due.
	if (m_gpu_timing_enabled)
	{
		list->EndQuery(m_timestamp_query_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, next * 2);
		record.timestamp_state = 1;
	}

	// Same states as for the timestamp: 1 while the query is open, 2 when a result is waiting. It
	// is cleared before the map, so a failed map drops this result instead of trying it again.
	if (record.stats_state == 2)
	{
		record.stats_state = 0;
		const D3D12_RANGE readRange = {next * kStatsBytesPerRecord, (next + 1) * kStatsBytesPerRecord};
		void* mapped = nullptr;
		const HRESULT hr = m_pipeline_stats_query_buffer->Map(0, &readRange, &mapped);
		if (SUCCEEDED(hr))
		{
			D3D12_QUERY_DATA_PIPELINE_STATISTICS stats;
			std::memcpy(&stats, static_cast<const uint8_t*>(mapped) + readRange.Begin, sizeof(stats));
			m_accumulated_vs_invocations += stats.VSInvocations;
			m_accumulated_ps_invocations += stats.PSInvocations;
			const D3D12_RANGE writtenRange = {0, 0};
			m_pipeline_stats_query_buffer->Unmap(0, &writtenRange);
		}
		else
		{
			Logging::InfoWarningPrintf("D3D12: Map() for pipeline statistics query failed: %08X", static_cast<unsigned>(hr));
		}
	}
	if (m_pipeline_stats_enabled)
	{
		record.stats_state = 1;
		list->BeginQuery(m_pipeline_stats_query_heap.Get(), D3D12_QUERY_TYPE_PIPELINE_STATISTICS, next);
	}

	// Resetting a list drops its heap bindings, so both heaps have to be bound again. D3D12 allows
	// one heap of each of these two types at a time.
	ID3D12DescriptorHeap* heaps[] = {record.descriptor_allocator.GetDescriptorHeap(), record.sampler_allocator.GetDescriptorHeap()};
	list->SetDescriptorHeaps(2, heaps);

	m_allocator->SetCurrentFrameIndex(m_current_fence_value);
}

// Opens the init list on first use within a record; later calls return the same open list. Its
// commands run before the whole main list, however late they are recorded, so it suits uploads
// that the main list reads. The pointer must not be used after the next submission, which closes
// the list.
ID3D12GraphicsCommandList* GSDevice12::GetInitCommandList()
{
	CommandListRecord& record = m_command_lists[m_current_command_list];
	if (!record.init_list_used)
	{
		record.allocators[0]->Reset();
		record.lists[0]->Reset(record.allocators[0].Get(), nullptr);
		record.init_list_used = true;
	}
	return record.lists[0].Get();
}

GSDevice12::WaitMode GSDevice12::ReadbackWaitMode() const
{
	return m_options.HWSpinCPUForReadbacks ? WaitMode::Spin : WaitMode::Sleep;
}

// Closes and submits the current record, signals its fence value and opens the next record. With a
// wait mode other than None it returns only after the GPU has finished the submitted work or the
// device is given up as lost. False means that the work cannot be counted on.
bool GSDevice12::ExecuteCommandList(WaitMode wait)
{
	// A lost device runs nothing more; what it recorded is dropped at teardown.
	if (m_device_lost)
		return false;

	const uint32_t index = m_current_command_list;
	CommandListRecord& record = m_command_lists[index];

	// This has to precede the closing of the init list, since a copy a buffer records there
	// through CopyBufferRegionOnInitCommandList must be part of this submission.
	for (D3D12StreamBuffer* buffer : {&m_vertex_stream_buffer, &m_index_stream_buffer, &m_expand_index_stream_buffer,
			 &m_vertex_constant_buffer, &m_pixel_constant_buffer})
		buffer->FlushToDeviceLocal();

	ID3D12GraphicsCommandList* list = record.lists[1].Get();
	if (record.timestamp_state == 1)
	{
		// The resolve below is a copy and may not be recorded inside a render pass, so an open
		// pass is ended first.
		EndRenderPass();
		list->EndQuery(m_timestamp_query_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, index * 2 + 1);
		// Copies both stamps from the query heap to the record's slice of the read-back buffer.
		// The GPU does this when the list runs, so the CPU may read them only after the record's
		// fence value is reached.
		list->ResolveQueryData(m_timestamp_query_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, index * 2, 2,
			m_timestamp_query_buffer.Get(), index * kTimestampBytesPerRecord);
		record.timestamp_state = 2;
	}
	if (record.stats_state == 1 || record.stats_state == 2)
	{
		if (record.stats_state == 1)
		{
			list->EndQuery(m_pipeline_stats_query_heap.Get(), D3D12_QUERY_TYPE_PIPELINE_STATISTICS, index);
			record.stats_state = 2;
		}
		list->ResolveQueryData(m_pipeline_stats_query_heap.Get(), D3D12_QUERY_TYPE_PIPELINE_STATISTICS, index, 1,
			m_pipeline_stats_query_buffer.Get(), index * kStatsBytesPerRecord);
	}

	HRESULT hr;
	// hr gets a value here only if the init list was used; the main list's Close assigns it in
	// either case.
	if (record.init_list_used && FAILED(hr = record.lists[0]->Close()))
	{
		Logging::InfoErrorPrintf("D3D12: Closing init command list failed with HRESULT %08X", static_cast<unsigned>(hr));
		return false;
	}
	if (FAILED(hr = list->Close()))
	{
		Logging::InfoErrorPrintf("D3D12: Closing main command list failed with HRESULT %08X", static_cast<unsigned>(hr));
		return false;
	}

	// Submission order on the queue is what makes the init list's uploads visible to the main
	// list.
	if (record.init_list_used)
	{
		ID3D12CommandList* init = record.lists[0].Get();
		m_command_queue->ExecuteCommandLists(1, &init);
	}
	ID3D12CommandList* main = list;
	m_command_queue->ExecuteCommandLists(1, &main);

	// The flag stands in for one failed signal, so the loss path can be exercised without a real
	// failure. It is cleared whether or not it was set.
	hr = m_fail_next_signal ? E_FAIL : m_command_queue->Signal(m_fence.Get(), record.ready_fence_value);
	m_fail_next_signal = false;
	if (FAILED(hr))
	{
		// The next switch would wait for a value that is never signalled.
		Logging::InfoErrorPrintf("D3D12: Signal fence failed: %08X, the device is lost.", static_cast<unsigned>(hr));
		m_device_lost = true;
		return false;
	}

	MoveToNextCommandList();
	if (m_device_lost)
		return false;

	// The reference still names the submitted record, although the current index has moved on.
	// Waiting for the new record's value would never succeed, because nothing has signalled it
	// yet.
	if (wait != WaitMode::None)
		WaitForFence(record.ready_fence_value, wait == WaitMode::Spin);

	// Root constants do not carry over from one command list to another, so they have to be set
	// again on the new list.
	m_dirty_flags |= DirtyExpandConstants;
	return !m_device_lost;
}

// Makes sure that the GPU has passed the value, then releases what that allows. The value must
// belong to work already submitted; otherwise the wait runs to its limit and marks the device
// lost. The cached value avoids asking the fence about work known to be done.
void GSDevice12::WaitForFence(uint64_t value, bool spin)
{
	if (m_completed_fence_value >= value)
		return;
	if (m_device_lost)
		return;

	uint64_t completed;
	if (!WaitForFenceValue(value, spin, &completed))
	{
		Logging::InfoErrorPrintf("D3D12: The GPU has not reached fence value %llu in %u steps, the device is lost.",
			static_cast<unsigned long long>(value), m_fence_wait_steps);
		m_device_lost = true;
		return;
	}
	// The fence may be further along than requested. Storing the actual value lets later waits
	// return at once and frees the objects of more than one record where possible.
	m_completed_fence_value = completed;
	ReleaseDeferredObjects();
}

// Polls the fence until it reaches the value or the step limit runs out, which takes about
// m_fence_wait_steps times m_fence_wait_step_ns. It changes neither the loss flag nor the cached
// value; that is left to the caller.
bool GSDevice12::WaitForFenceValue(uint64_t value, bool spin, uint64_t* completed)
{
	*completed = m_fence->GetCompletedValue();
	if (*completed >= value)
		return true;

	// The event tells a sleeping wait when to look again; the fence's value decides. vkd3d's
	// timed wait returns at once, so each look sleeps a little (up to a millisecond) and the
	// wait gives up in steps measured on the clock.
	bool armed = false;
	if (!spin)
	{
		// If arming fails, the loop still works: it sleeps between looks without consulting the
		// event. A signal left over from an earlier wait only causes an early look, since the
		// fence's value decides.
		armed = SUCCEEDED(m_fence->SetEventOnCompletion(value, m_fence_event));
		if (!armed)
			KVEX_FAIL_MSG("Set fence event on completion");
	}

	const uint64_t stepTicks = Stopwatch::NanosecondsToTicks(static_cast<double>(m_fence_wait_step_ns));
	uint64_t deadline = Stopwatch::NowTicks() + stepTicks;
	uint32_t step = 0;
	// The pause doubles from 20 microseconds: 20, 40, 80, 160, 320, 640, then 1000 from there on.
	// Short waits thus end promptly and long ones cost little CPU time.
	long sleepNs = 20'000;
	for (;;)
	{
		if (spin)
		{
			Threading::SpinBriefly();
		}
		else if (!armed || vkd3d_wait_event(m_fence_event, 0) != kWaitSignalled)
		{
			SleepNanoseconds(sleepNs);
			sleepNs = std::min<long>(sleepNs * 2, 1'000'000);
		}

		*completed = m_fence->GetCompletedValue();
		if (*completed >= value)
			return true;

		// The fence is read before the clock, so a value reached just at the deadline still counts
		// as success.
		if (Stopwatch::NowTicks() >= deadline)
		{
			if (++step >= m_fence_wait_steps)
				return false;
			Logging::InfoWarningPrintf("D3D12: Still waiting for the GPU to reach fence value %llu (step %u).",
				static_cast<unsigned long long>(value), step);
			// Advancing from the old deadline, not from the present time, keeps late wake-ups from
			// stretching the total limit.
			deadline += stepTicks;
		}
	}
}

// Calls WaitForFenceValue directly because WaitForFence returns at once on a lost device. The new
// value is one above both the last value handed out and the fence's present value, so it cannot
// already be satisfied by earlier work. A failure is only logged, and teardown goes on.
void GSDevice12::DrainQueueAfterLoss()
{
	// The fence may not have been signalled for the last submissions: one more signal after
	// them, waited for within the usual limit, tells when the GPU has let go of everything.
	const uint64_t value = std::max<uint64_t>(m_current_fence_value, m_fence->GetCompletedValue()) + 1;
	uint64_t completed;
	if (FAILED(m_command_queue->Signal(m_fence.Get(), value)) || !WaitForFenceValue(value, false, &completed))
		Logging::InfoErrorPrintf("D3D12: The GPU did not finish its work before teardown.");
}

void GSDevice12::ReleaseDeferredObjects()
{
	// Begins with the oldest record and ends with the current one. Fence values rise in that
	// order, so the first record not yet finished ends the walk: with completed value 7, records
	// at 6 and 7 are released and the one at 8 stops it.
	uint32_t index = (m_current_command_list + 1) % NumCommandListsInFlight;
	for (uint32_t i = 0; i < NumCommandListsInFlight; i++)
	{
		CommandListRecord& record = m_command_lists[index];
		if (record.ready_fence_value > m_completed_fence_value)
			break;
		ReleasePendingObjects(record);
		index = (index + 1) % NumCommandListsInFlight;
	}
}

// Drops the references taken by DeferResourceDestruction and returns the descriptor indices to
// their managers. Call it only when the GPU has finished with the record.
void GSDevice12::ReleasePendingObjects(CommandListRecord& record)
{
	for (const PendingDescriptor& pending : record.pending_descriptors)
		pending.manager->FreeIndex(pending.index);
	record.pending_descriptors.clear();

	for (const PendingResource& pending : record.pending_resources)
	{
		pending.resource->Release();
		if (pending.allocation)
			pending.allocation->Release();
	}
	record.pending_resources.clear();
}

// Takes its own references on both objects, so the caller still has to drop the ones it holds. The
// current record is used because its lists are the last that can refer to the resource. A null
// resource is ignored, and the allocation may be null.
void GSDevice12::DeferResourceDestruction(D3D12MA::Allocation* allocation, ID3D12DeviceChild* resource)
{
	if (!resource)
		return;
	resource->AddRef();
	if (allocation)
		allocation->AddRef();
	m_command_lists[m_current_command_list].pending_resources.push_back({allocation, resource});
}

// For buffers made by CreateBuffer, whose allocation is found through the resource pointer. The
// map entry is erased right away, so a later resource at the same address cannot match it.
void GSDevice12::DeferResourceDestruction(D3DComPtr<ID3D12Resource> buffer)
{
	if (!buffer)
		return;
	D3D12MA::Allocation* allocation = nullptr;
	if (const auto it = m_stream_allocations.find(buffer.Get()); it != m_stream_allocations.end())
	{
		allocation = it->second;
		m_stream_allocations.erase(it);
	}
	DeferResourceDestruction(allocation, buffer.Get());
	// Drops the reference that the map held; the pending entry now has its own.
	if (allocation)
		allocation->Release();
}

// The index stays taken until the record's fence value is reached, so it cannot be handed out
// again while submitted work may depend on it. The handle is cleared at once, which makes a second
// call harmless. The manager is kept by address and must outlive the pending entry.
void GSDevice12::DeferDescriptorDestruction(D3D12DescriptorHeapManager& manager, D3D12DescriptorHandle* handle)
{
	if (handle->IsEmpty())
		return;
	m_command_lists[m_current_command_list].pending_descriptors.push_back({&manager, handle->index});
	handle->Clear();
}

void GSDevice12::BeginRenderPass(std::span<const D3D12CommandContext::RenderTarget> targets,
	const D3D12CommandContext::DepthStencil* depth)
{
	EndRenderPass();
	GetCommandList().BeginRenderPass(targets, depth);
	m_in_render_pass = true;
	// Kept so that a submission in the middle of the pass can open it again on the next list.
	m_render_pass_targets.assign(targets.begin(), targets.end());
	m_render_pass_depth.reset();
	if (depth)
		m_render_pass_depth = *depth;
}

// Does nothing without an open pass, so it can be called before any command that is not allowed
// inside one. Marking the render targets dirty makes later drawing set them up again.
void GSDevice12::EndRenderPass()
{
	if (!m_in_render_pass)
		return;
	m_in_render_pass = false;
	m_dirty_flags |= DirtyRenderTargets;
	GSLivePerfCounters[GSPerfCounters::RenderPasses] += 1;
	GetCommandList().EndRenderPass();
}

// One heap and one read-back buffer serve the whole ring, with two slots and 16 bytes for each
// record. Must succeed before timing is enabled, as MoveToNextCommandList uses both without
// checking them.
bool GSDevice12::CreateTimestampQuery()
{
	const D3D12_QUERY_HEAP_DESC desc = {D3D12_QUERY_HEAP_TYPE_TIMESTAMP, NumCommandListsInFlight * 2, 0};
	HRESULT hr = m_device->CreateQueryHeap(&desc, D3DInterfaceId<ID3D12QueryHeap>(), reinterpret_cast<void**>(m_timestamp_query_heap.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateQueryHeap() for timestamp failed with %08X", static_cast<unsigned>(hr));
		return false;
	}

	const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_READBACK, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC buffer = {D3D12_RESOURCE_DIMENSION_BUFFER, 0, NumCommandListsInFlight * kTimestampBytesPerRecord, 1, 1,
		1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
	// Resources in a read-back heap have to be created in the COPY_DEST state and stay in it.
	hr = m_allocator->CreateResource(&allocation, &buffer, D3D12_RESOURCE_STATE_COPY_DEST, nullptr, &m_timestamp_query_allocation,
		D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(m_timestamp_query_buffer.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateResource() for timestamp failed with %08X", static_cast<unsigned>(hr));
		return false;
	}

	uint64_t frequency = 0;
	hr = m_command_queue->GetTimestampFrequency(&frequency);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: GetTimestampFrequency() failed: %08X", static_cast<unsigned>(hr));
		return false;
	}
	// Stored as ticks per millisecond, so dividing a tick difference by it gives milliseconds
	// directly.
	m_timestamp_frequency = static_cast<double>(frequency) / 1000.0;
	return true;
}

bool GSDevice12::CreatePipelineStatsQuery()
{
	const D3D12_QUERY_HEAP_DESC desc = {D3D12_QUERY_HEAP_TYPE_PIPELINE_STATISTICS, NumCommandListsInFlight, 0};
	HRESULT hr = m_device->CreateQueryHeap(&desc, D3DInterfaceId<ID3D12QueryHeap>(),
		reinterpret_cast<void**>(m_pipeline_stats_query_heap.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateQueryHeap() for pipeline statistics failed with %08X", static_cast<unsigned>(hr));
		return false;
	}

	const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_READBACK, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC buffer = {D3D12_RESOURCE_DIMENSION_BUFFER, 0, NumCommandListsInFlight * kStatsBytesPerRecord, 1, 1, 1,
		DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
	hr = m_allocator->CreateResource(&allocation, &buffer, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
		&m_pipeline_stats_query_allocation, D3DInterfaceId<ID3D12Resource>(),
		reinterpret_cast<void**>(m_pipeline_stats_query_buffer.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateResource() for pipeline statistics failed with %08X", static_cast<unsigned>(hr));
		return false;
	}
	return true;
}

// Only sets the switch. Lists already carrying a start stamp still finish and deliver their time
// after timing is turned off.
bool GSDevice12::EnableGpuTiming(bool enable)
{
	m_gpu_timing_enabled = enable;
	return true;
}

// Returns the milliseconds gathered since the last call and starts again from zero. Work still in
// the ring is not included yet.
float GSDevice12::TakeGpuTime()
{
	return std::exchange(m_accumulated_gpu_time, 0.0f);
}

bool GSDevice12::EnableInvocationStats(bool enable)
{
	m_pipeline_stats_enabled = enable;
	return true;
}

GSShaderInvocationStats GSDevice12::TakeInvocationStats()
{
	return {std::exchange(m_accumulated_vs_invocations, 0), std::exchange(m_accumulated_ps_invocations, 0)};
}

// Returns null on failure, after logging the serializer's own message if there is one.
D3DComPtr<ID3D12RootSignature> GSDevice12::CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc)
{
	D3DComPtr<ID3DBlob> blob;
	D3DComPtr<ID3DBlob> errors;
	HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(), errors.Put());
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12SerializeRootSignature() failed: %08X", static_cast<unsigned>(hr));
		// The blob's size limits the print, so the text need not end in a null character.
		if (errors)
			Logging::InfoErrorPrintf("%.*s", static_cast<int>(errors->GetBufferSize()),
				static_cast<const char*>(errors->GetBufferPointer()));
		return nullptr;
	}

	D3DComPtr<ID3D12RootSignature> rootSignature;
	hr = m_device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), D3DInterfaceId<ID3D12RootSignature>(),
		reinterpret_cast<void**>(rootSignature.Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: CreateRootSignature() failed: %08X", static_cast<unsigned>(hr));
		return nullptr;
	}
	return rootSignature;
}

// Passes the request on when another GSDevice12 is the creator, so the pipeline then belongs to
// that object's ID3D12Device.
HRESULT GSDevice12::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
	D3DComPtr<ID3D12PipelineState>* pipeline)
{
	if (m_pipeline_creator != this)
		return m_pipeline_creator->CreateGraphicsPipelineState(desc, pipeline);
	return m_device->CreateGraphicsPipelineState(&desc, D3DInterfaceId<ID3D12PipelineState>(),
		reinterpret_cast<void**>(pipeline->Put()));
}

// D3D12 requires these values for a buffer: the width is the size in bytes, height, depth and mip
// count are 1, the format is unknown and the layout row-major.
D3D12_RESOURCE_DESC GSDevice12::BufferResourceDesc(uint64_t size)
{
	return {D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
		D3D12_RESOURCE_FLAG_NONE};
}

bool GSDevice12::CreateBuffer(uint32_t size, D3D12_HEAP_TYPE heapType, D3DComPtr<ID3D12Resource>* buffer)
{
	const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_COMMITTED, heapType, D3D12_HEAP_FLAG_NONE};
	const D3D12_RESOURCE_DESC desc = BufferResourceDesc(size);
	// Upload heap resources must start in GENERIC_READ. In COMMON, a buffer is promoted implicitly
	// by its first use, so default heap buffers need no explicit barrier for that.
	const D3D12_RESOURCE_STATES state = heapType == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COMMON;
	D3D12MA::Allocation* created = nullptr;
	const HRESULT hr = m_allocator->CreateResource(&allocation, &desc, state, nullptr, &created, D3DInterfaceId<ID3D12Resource>(),
		reinterpret_cast<void**>(buffer->Put()));
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D12: Creating a %u byte stream buffer failed: %08X", size, static_cast<unsigned>(hr));
		return false;
	}
	// The map keeps the allocation's only reference taken here, until DeferResourceDestruction
	// finds it by the buffer's address.
	m_stream_allocations.emplace(buffer->Get(), created);
	return true;
}

void GSDevice12::CopyBufferRegionOnInitCommandList(ID3D12Resource* dst, uint64_t dstOffset, ID3D12Resource* src,
	uint64_t srcOffset, uint64_t bytes)
{
	GetInitCommandList()->CopyBufferRegion(dst, dstOffset, src, srcOffset, bytes);
}

// Fills an upload buffer through the callback and records a copy to a default heap buffer on the
// init list, so the contents are there for the current main list. On success the caller owns one
// reference to the buffer and one to the allocation; on failure the outputs are untouched. The
// callback must write all size bytes, as the memory is not cleared.
bool GSDevice12::CreateBufferWithData(uint32_t size, D3DComPtr<ID3D12Resource>* buffer, D3D12MA::Allocation** allocation,
	const std::function<void(void*)>& fill)
{
	const D3D12_RESOURCE_DESC desc = BufferResourceDesc(size);

	const D3D12MA::ALLOCATION_DESC uploadAllocation = {D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE};
	D3DComPtr<ID3D12Resource> upload;
	D3D12MA::Allocation* uploadMemory = nullptr;
	if (FAILED(m_allocator->CreateResource(&uploadAllocation, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &uploadMemory,
			D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(upload.Put()))))
		return false;

	// The upload buffer goes once the init list that reads it has run, whatever happens below.
	struct UploadRelease
	{
		GSDevice12& device;
		D3D12MA::Allocation* memory;
		ID3D12Resource* resource;
		~UploadRelease()
		{
			// The deferred entry takes its own references first, and then the creation reference
			// on the memory is dropped. The resource pointer is still valid here because upload
			// was declared earlier and is therefore destroyed later.
			device.DeferResourceDestruction(memory, resource);
			memory->Release();
		}
	} uploadRelease{*this, uploadMemory, upload.Get()};

	// An empty read range declares that the CPU will not read the buffer's old contents.
	const D3D12_RANGE readRange = {0, 0};
	void* mapped = nullptr;
	if (FAILED(upload->Map(0, &readRange, &mapped)))
		return false;
	fill(mapped);
	const D3D12_RANGE writtenRange = {0, size};
	upload->Unmap(0, &writtenRange);

	const D3D12MA::ALLOCATION_DESC deviceAllocation = {D3D12MA::ALLOCATION_FLAG_COMMITTED, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE};
	D3DComPtr<ID3D12Resource> destination;
	D3D12MA::Allocation* destinationMemory = nullptr;
	if (FAILED(m_allocator->CreateResource(&deviceAllocation, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr, &destinationMemory,
			D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(destination.Put()))))
		return false;

	ID3D12GraphicsCommandList* list = GetInitCommandList();
	list->CopyBufferRegion(destination.Get(), 0, upload.Get(), 0, size);
	D3D12_RESOURCE_BARRIER barrier = {};
	barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	barrier.Transition.pResource = destination.Get();
	barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
	// The buffer was created in COMMON, but the copy above promoted it implicitly to COPY_DEST, so
	// that is the state the barrier has to name.
	barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
	barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_INDEX_BUFFER;
	list->ResourceBarrier(1, &barrier);

	*buffer = std::move(destination);
	*allocation = destinationMemory;
	return true;
}
