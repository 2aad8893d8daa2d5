// The Vulkan stream buffer: its ring over a fence source the test drives (every case of the
// reservation, the waits it asks for and the ones it refuses), and on lavapipe a buffer cycled over
// many frames whose every committed range is copied out by the GPU and checked afterwards.

#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "VKDeviceTestUtil.h"
#include "VKTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <variant>

namespace
{
	// The frame ring as the test wants it: counters it sets, waits it records (and completes).
	class FakeFences final : public VKFenceSource
	{
	public:
		// Counter 0 counts as done and frame 1 is being recorded, so nothing committed in the
		// first frame is retired until a script completes it.
		uint64_t completed = 0;
		uint64_t current = 1;
		std::vector<uint64_t> waits;
		std::vector<VkBuffer> deferred;
		VmaAllocator allocator = nullptr;
		std::vector<std::pair<VkBuffer, VmaAllocation>> pending;

		uint64_t CompletedFenceCounter() const override { return completed; }
		uint64_t CurrentFenceCounter() const override { return current; }
		// Records the request, then makes it true at once, so a caller sees the frame as finished
		// on return. The max keeps the completed counter from moving backwards when an older frame
		// is waited for.
		void WaitUntilCounterComplete(uint64_t counter) override
		{
			waits.push_back(counter);
			completed = std::max(completed, counter);
		}
		VmaAllocator MemoryAllocator() const override { return allocator; }
		// Keeps the handles instead of destroying them. Tests compare and clear the deferred list,
		// while pending is what RunDeferred destroys later, so clearing the first leaks nothing.
		void DeferBufferDestruction(VkBuffer buffer, VmaAllocation allocation) override
		{
			deferred.push_back(buffer);
			pending.emplace_back(buffer, allocation);
		}
		void RunDeferred()
		{
			for (const auto& [buffer, allocation] : pending)
				vmaDestroyBuffer(allocator, buffer, allocation);
			pending.clear();
		}
	};

	class VKStreamBufferRingTest : public VKTestDevice
	{
	protected:
		void SetUp() override
		{
			VKTestDevice::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			VmaAllocatorCreateInfo info = {};
			// Turns off the allocator's own locking, which is fine here because the test uses it
			// from one thread.
			info.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
			info.physicalDevice = m_gpu;
			info.device = m_device;
			info.instance = m_instance;
			info.vulkanApiVersion = VK_API_VERSION_1_1;
			ASSERT_EQ(vmaCreateAllocator(&info, &m_fences.allocator), VK_SUCCESS);
		}
		// Runs even when SetUp stopped early; pending is then empty and the allocator may still be
		// null, which vmaDestroyAllocator accepts. Otherwise the order matters: the allocator must
		// have no live buffers when it goes, and it needs the device that the base class destroys
		// last.
		void TearDown() override
		{
			m_fences.RunDeferred();
			vmaDestroyAllocator(m_fences.allocator);
			VKTestDevice::TearDown();
		}

		FakeFences m_fences;
	};

	// One step of a script: switch to a frame, complete one, reserve (and check the ring), commit.
	struct Frame
	{
		uint64_t counter;
	};
	struct Complete
	{
		uint64_t counter;
	};
	// The last three fields are compared with GetCurrentOffset, GetCurrentSpace and
	// GetGPUPosition. When ok is false they are not looked at.
	struct Reserve
	{
		uint32_t bytes;
		uint32_t alignment;
		bool ok;
		uint32_t offset; // O, P and G afterwards (when ok)
		uint32_t space;
		uint32_t gpu;
	};
	struct Commit
	{
		uint32_t bytes;
	};
	using Step = std::variant<Frame, Complete, Reserve, Commit>;
} // namespace

TEST_F(VKStreamBufferRingTest, ReservationsOverAFenceSourceTheTestDrives)
{
	using Entries = std::vector<std::pair<uint64_t, uint32_t>>;
	// Cases run on a 1024 byte ring. In the alignment case 10 bytes are committed, so a multiple
	// of 12 starts at 12 with 1012 left; 5 more end at 17 and a multiple of 7 starts at 21. That
	// commit ends at 26, and the final reservation moves on to 27. The entry still says 26,
	// because it follows commits and not reservations.
	const struct
	{
		const char* label;
		// With the write offset behind G, one byte stays free so that a full ring cannot look like
		// an empty one. At offset 300 with G at 400 the space is 400 - 300 - 1 = 99: a request for
		// 98 is served directly, while 99 waits for frame 2, which moves G to 800 and the space to
		// 499.
		std::vector<Step> steps;
		// Counters passed to WaitUntilCounterComplete, in order. An empty list also matters: it
		// shows that a refusal or a retirement through Complete asked for no wait.
		std::vector<uint64_t> waits;
		// Counter and end offset of the frames still tracked at the end of the script, oldest
		// first. Retired frames have left the list.
		Entries entries;
	} cases[] = {
		{"the first reservation has the whole buffer", {Reserve{100, 4, true, 0, 1024, 0}}, {}, {}},
		{"alignment that is not a power of two",
			{Reserve{10, 1, true, 0, 1024, 0}, Commit{10}, Reserve{5, 12, true, 12, 1012, 0}, Commit{5},
				Reserve{5, 7, true, 21, 1003, 0}, Commit{5}, Reserve{1, 3, true, 27, 997, 0}},
			{}, {{1, 26}}},
		{"several commits in a frame keep one entry that follows the last",
			{Reserve{100, 1, true, 0, 1024, 0}, Commit{100}, Reserve{100, 1, true, 100, 924, 0}, Commit{50},
				Reserve{100, 1, true, 150, 874, 0}, Commit{100}, Frame{2}, Reserve{10, 1, true, 250, 774, 0}, Commit{10}},
			{}, {{1, 250}, {2, 260}}},
		{"all retired and O at the last offset: the next starts at 0 with the whole buffer",
			{Reserve{500, 1, true, 0, 1024, 0}, Commit{500}, Frame{2}, Reserve{300, 1, true, 500, 524, 0}, Commit{300},
				Frame{3}, Complete{2}, Reserve{900, 1, true, 0, 1024, 0}},
			{}, {}},
		{"retired up to an older frame: G moves there, O stays",
			{Reserve{400, 1, true, 0, 1024, 0}, Commit{400}, Frame{2}, Reserve{300, 1, true, 400, 624, 0}, Commit{300},
				Frame{3}, Complete{1}, Reserve{100, 1, true, 700, 324, 400}},
			{}, {{2, 700}}},
		{"a wrap to the start keeps one byte before G",
			{Reserve{400, 1, true, 0, 1024, 0}, Commit{400}, Frame{2}, Reserve{400, 1, true, 400, 624, 0}, Commit{400},
				Frame{3}, Complete{1}, Reserve{300, 1, true, 0, 399, 400}, Commit{300}},
			{}, {{2, 800}, {3, 300}}},
		{"space up to G is one byte less than the distance",
			{Reserve{400, 1, true, 0, 1024, 0}, Commit{400}, Frame{2}, Reserve{400, 1, true, 400, 624, 0}, Commit{400},
				Frame{3}, Complete{1}, Reserve{300, 1, true, 0, 399, 400}, Commit{300}, Reserve{98, 1, true, 300, 99, 400},
				Commit{98}},
			{}, {{2, 800}, {3, 398}}},
		{"a reservation that would reach G waits for an older frame",
			{Reserve{400, 1, true, 0, 1024, 0}, Commit{400}, Frame{2}, Reserve{400, 1, true, 400, 624, 0}, Commit{400},
				Frame{3}, Complete{1}, Reserve{300, 1, true, 0, 399, 400}, Commit{300}, Reserve{99, 1, true, 300, 499, 800}},
			{2}, {{3, 300}}},
		{"too little room at the end waits for the frame whose offset lets it wrap",
			{Reserve{400, 1, true, 0, 1024, 0}, Commit{400}, Frame{2}, Reserve{400, 1, true, 400, 624, 0}, Commit{400},
				Frame{3}, Reserve{300, 4, true, 0, 399, 400}, Commit{300}},
			{1}, {{2, 800}, {3, 300}}},
		{"when only the frame being recorded would free space, no wait",
			{Reserve{900, 1, true, 0, 1024, 0}, Commit{900}, Reserve{200, 1, false, 0, 0, 0}}, {}, {{1, 900}}},
		{"after submitting that frame, the reservation waits for it and starts over",
			{Reserve{900, 1, true, 0, 1024, 0}, Commit{900}, Frame{2}, Reserve{200, 8, true, 0, 1024, 0}}, {1}, {}},
		{"whole-buffer reservations alternate with a wait for each frame",
			{Reserve{1000, 8, true, 0, 1024, 0}, Commit{1000}, Frame{2}, Reserve{1000, 8, true, 0, 1024, 0}, Commit{1000},
				Frame{3}, Reserve{1000, 8, true, 0, 1024, 0}},
			{1, 2}, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		// The fence source is shared by the cases, so its counters and recorded waits go back to
		// their starting values; the ring itself starts fresh with a new buffer.
		m_fences.completed = 0;
		m_fences.current = 1;
		m_fences.waits.clear();
		VKStreamBuffer buffer(m_fences);
		ASSERT_TRUE(buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1024));
		int stepIndex = 0;
		for (const Step& step : c.steps)
		{
			SCOPED_TRACE(stepIndex++);
			if (const Frame* frame = std::get_if<Frame>(&step))
				m_fences.current = frame->counter;
			else if (const Complete* complete = std::get_if<Complete>(&step))
				m_fences.completed = complete->counter;
			else if (const Commit* commit = std::get_if<Commit>(&step))
				buffer.CommitMemory(commit->bytes);
			else if (const Reserve* reserve = std::get_if<Reserve>(&step))
			{
				// Stops the test on a mismatch, since the getters below describe a usable range
				// only after a successful reservation.
				ASSERT_EQ(buffer.ReserveMemory(reserve->bytes, reserve->alignment), reserve->ok);
				if (!reserve->ok)
					continue;
				EXPECT_EQ(buffer.GetCurrentOffset(), reserve->offset);
				EXPECT_EQ(buffer.GetCurrentSpace(), reserve->space);
				EXPECT_EQ(buffer.GetGPUPosition(), reserve->gpu);
				EXPECT_EQ(buffer.GetCurrentOffset() % reserve->alignment, 0u);
				EXPECT_GE(buffer.GetCurrentSpace(), reserve->bytes);
				// The host pointer has to follow the same offset that a GPU copy would use, or the
				// CPU would fill one place and the GPU read another.
				EXPECT_EQ(buffer.GetCurrentHostPointer(), buffer.GetHostPointer() + buffer.GetCurrentOffset());
			}
		}
		EXPECT_EQ(m_fences.waits, c.waits);
		Entries entries;
		for (const VKStreamBuffer::TrackedFence& entry : buffer.TrackedFences())
			entries.emplace_back(entry.counter, entry.offset);
		EXPECT_EQ(entries, c.entries);
		buffer.Destroy(false);
	}
}

TEST_F(VKStreamBufferRingTest, OverflowCountsTheAlignmentAndIsReported)
{
	VKStreamBuffer buffer(m_fences);
	ASSERT_TRUE(buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1024));
	{
		kvex::test::AssertionCapture assertions;
		kvex::test::LogCapture log;
		// 1000 bytes alone would fit in 1024; the alignment makes it 1000 + 32 = 1032, which does
		// not. The whole alignment is counted even though the offset is 0 and needs no padding.
		EXPECT_FALSE(buffer.ReserveMemory(1000, 32));
		EXPECT_EQ(log.lines(), std::vector<std::string>({"Attempting to allocate 1000 bytes from a 1024 byte stream buffer"}));
		ASSERT_EQ(assertions.count(), 1u);
		EXPECT_EQ(assertions.records()[0].message, "Stream buffer overflow");
		EXPECT_EQ(assertions.records()[0].function, "VKStreamBuffer::ReserveMemory");
		// Sizes near the top of the range do not wrap around into a small request.
		EXPECT_FALSE(buffer.ReserveMemory(0xFFFFFFF0u, 32));
		// In 32 bits 0xFFFFFFF0 + 32 would be 16, which fits easily. A second assertion shows that
		// the sum was not cut down that way.
		EXPECT_EQ(assertions.count(), 2u);
	}
	// 992 + 32 is exactly 1024, so the limit itself is still accepted, and the earlier refusals
	// have left the buffer usable.
	EXPECT_TRUE(buffer.ReserveMemory(992, 32));
	// A request that can't ever fit must not wait for a frame, as no finished frame would make
	// room for it.
	EXPECT_TRUE(m_fences.waits.empty());
}

TEST_F(VKStreamBufferRingTest, RecreatingOrDestroyingDefersTheOldBufferAndWrittenBytesStay)
{
	VKStreamBuffer buffer(m_fences);
	ASSERT_TRUE(buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1024));
	const VkBuffer first = buffer.GetBuffer();
	ASSERT_TRUE(buffer.ReserveMemory(16, 1));
	// The text has 15 characters; the terminating zero is the sixteenth byte.
	std::memcpy(buffer.GetCurrentHostPointer(), "sixteen bytes!!", 16);
	buffer.CommitMemory(16);
	EXPECT_EQ(std::memcmp(buffer.GetHostPointer(), "sixteen bytes!!", 16), 0);

	ASSERT_TRUE(buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 2048));
	// The GPU could still be reading the old buffer when a new one replaces it, so its handle must
	// reach the fence source. The new ring starts empty, without the old offset or fences.
	EXPECT_EQ(m_fences.deferred, std::vector<VkBuffer>({first}));
	EXPECT_EQ(buffer.GetCurrentSize(), 2048u);
	EXPECT_EQ(buffer.GetCurrentOffset(), 0u);
	EXPECT_TRUE(buffer.TrackedFences().empty());

	const VkBuffer second = buffer.GetBuffer();
	m_fences.deferred.clear();
	buffer.Destroy(true);
	EXPECT_FALSE(buffer.IsValid());
	EXPECT_EQ(buffer.GetCurrentSize(), 0u);
	EXPECT_EQ(buffer.GetHostPointer(), nullptr);
	EXPECT_EQ(m_fences.deferred, std::vector<VkBuffer>({second}));

	// The destructor defers too.
	m_fences.deferred.clear();
	// Declared outside the block so that the handle can still be compared once its owner is gone.
	// It is not used as a live buffer after that.
	VkBuffer third = VK_NULL_HANDLE;
	{
		VKStreamBuffer other(m_fences);
		ASSERT_TRUE(other.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 64));
		third = other.GetBuffer();
	}
	EXPECT_EQ(m_fences.deferred, std::vector<VkBuffer>({third}));
}

namespace
{
	class VKStreamBufferDeviceTest : public GSDeviceVKFixture
	{
	};
} // namespace

// Sends random chunks through a small ring and lets the GPU copy them out in order. If space were
// reused too early, a later chunk would overwrite bytes not yet copied and the final comparison
// would differ.
TEST_F(VKStreamBufferDeviceTest, SpaceIsReusedOnlyAfterTheGpuHasReadIt)
{
	ASSERT_TRUE(Create());
	constexpr uint32_t kBufferSize = 4096;
	constexpr int kFrames = 40;
	VKStreamBuffer stream(*m_device);
	ASSERT_TRUE(stream.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kBufferSize));

	// Every committed range is copied by the GPU into its own place in this buffer.
	std::mt19937 random(44);
	// The chunks are made before any recording, because the size of the destination buffer is
	// their sum and the originals are needed for the check at the end.
	std::vector<std::vector<uint8_t>> chunks;
	for (int frame = 0; frame < kFrames; frame++)
	{
		for (int i = 0; i < 3; i++)
		{
			std::vector<uint8_t> chunk(std::uniform_int_distribution<uint32_t>(200, 1500)(random));
			for (uint8_t& byte : chunk)
				byte = static_cast<uint8_t>(random());
			chunks.push_back(std::move(chunk));
		}
	}
	size_t total = 0;
	for (const auto& chunk : chunks)
		total += chunk.size();
	HostBuffer copies = MakeHostBuffer(total, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
	std::memset(copies.mapped, 0, total);

	size_t chunk = 0;
	size_t written = 0;
	int refusals = 0;
	for (int frame = 0; frame < kFrames; frame++)
	{
		// The chunk index runs on across frames, while i just counts the three of this frame.
		for (int i = 0; i < 3; i++, chunk++)
		{
			const std::vector<uint8_t>& data = chunks[chunk];
			// Covers alignments that are not powers of two as well.
			const uint32_t alignment = std::uniform_int_distribution<uint32_t>(1, 16)(random);
			const uint32_t bytes = static_cast<uint32_t>(data.size());
			// As the device's own users do: a refusal means the frame being recorded is in the way.
			while (!stream.ReserveMemory(bytes, alignment))
			{
				// The flush submits the copies recorded so far and starts another frame without
				// waiting. The next try can then wait for the submitted frame, and a chunk of at
				// most 1500 bytes plus 16 fits in 4096, so the loop ends.
				refusals++;
				m_device->FlushCommandBuffer(GSDeviceVK::WaitType::None);
			}
			ASSERT_EQ(stream.GetCurrentOffset() % alignment, 0u);
			std::memcpy(stream.GetCurrentHostPointer(), data.data(), bytes);
			// The source offset has to be read before CommitMemory moves it past this chunk. The
			// destination is packed without gaps, whatever padding the ring added.
			const VkBufferCopy copy = {stream.GetCurrentOffset(), written, bytes};
			// The command buffer is asked for here, after the reservation loop, because a flush in
			// that loop changes which one is being recorded.
			vkCmdCopyBuffer(m_device->CurrentCommandBuffer(), stream.GetBuffer(), copies.buffer, 1, &copy);
			stream.CommitMemory(bytes);
			written += bytes;
		}
		m_device->FlushCommandBuffer(GSDeviceVK::WaitType::None);
	}
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::Sleep);
	// The copies must have finished before the CPU reads them.
	ASSERT_EQ(m_device->WaitForDeviceIdle(), VK_SUCCESS);

	size_t offset = 0;
	for (size_t i = 0; i < chunks.size(); i++)
	{
		EXPECT_EQ(std::memcmp(copies.mapped + offset, chunks[i].data(), chunks[i].size()), 0) << "chunk " << i;
		offset += chunks[i].size();
	}
	// The ring came round many times, and sometimes had to give up the frame being recorded.
	EXPECT_GT(written, 10u * kBufferSize);
	// Three chunks can add up to 4500 bytes, more than the ring holds, so a single frame can block
	// itself. How often that happens depends on the random sizes.
	EXPECT_GT(refusals, 0);
	stream.Destroy(true);
	DestroyBuffer(copies);
}
