// The Direct3D 12 stream buffer over a device with a scripted GPU: the edge cases as one table of
// scripts, creation and destruction, and a seeded random run that the device's model of byte
// ownership and copies checks throughout.

#include "core/GS/Renderers/DX12/D3D12StreamBuffer.h"

#include "AssertionCapture.h"
#include "FakeD3D12StreamDevice.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::FakeD3D12StreamDevice;
using kvex::test::LogCapture;

namespace
{
	using TrackedFence = D3D12StreamBuffer::TrackedFence;
	constexpr int kAny = -1;

	// One step of a script.
	struct Step
	{
		enum Op
		{
			Reserve, // a = bytes, b = alignment; then ok, offset and space as expected
			Write, // a = bytes written at the current position and committed
			Submit, // flush, then hand the list to the GPU
			Complete, // a = the fence value the GPU has reached
			Flush,
			Entries, // the tracked fences are exactly entries
			Copies, // the copies recorded so far are exactly copies (offset, bytes)
			Waits, // the fence values waited for are exactly a ... (waits)
		};
		Op op;
		uint32_t a = 0;
		uint32_t b = 1;
		bool ok = true;
		int offset = kAny;
		int space = kAny;
		std::vector<TrackedFence> entries = {};
		std::vector<std::pair<uint64_t, uint64_t>> copies = {};
		std::vector<uint64_t> waits = {};
	};

	Step R(uint32_t bytes, uint32_t alignment, bool ok, int offset = kAny, int space = kAny)
	{
		return {Step::Reserve, bytes, alignment, ok, offset, space};
	}
	Step W(uint32_t bytes) { return {Step::Write, bytes}; }
	Step S() { return {Step::Submit}; }
	Step C(uint32_t fence) { return {Step::Complete, fence}; }
	Step F() { return {Step::Flush}; }
	Step E(std::vector<TrackedFence> entries)
	{
		Step s{Step::Entries};
		s.entries = std::move(entries);
		return s;
	}
	Step K(std::vector<std::pair<uint64_t, uint64_t>> copies)
	{
		Step s{Step::Copies};
		s.copies = std::move(copies);
		return s;
	}
	Step Wt(std::vector<uint64_t> waits)
	{
		Step s{Step::Waits};
		s.waits = std::move(waits);
		return s;
	}

	struct ScriptCase
	{
		const char* name;
		uint32_t size;
		bool deviceLocal;
		std::vector<Step> steps;
		const char* assertion = nullptr; // the one assertion the script reports
		const char* log = nullptr; // a line the script logs
	};

	// Drives a buffer and the fake's model: what a step writes is a pattern of its own, noted
	// with the model; alignment gaps are noted as padding.
	class Driver
	{
	public:
		Driver(uint32_t size, bool deviceLocal)
			: buffer(device)
		{
			created = buffer.Create(size, deviceLocal);
		}

		bool Reserve(uint32_t bytes, uint32_t alignment)
		{
			const uint32_t before = buffer.GetCurrentOffset();
			if (!buffer.ReserveMemory(bytes, alignment))
				return false;
			const uint32_t after = buffer.GetCurrentOffset();
			if (after > before)
				device.NotePadding(before, after - before);
			return true;
		}

		void Write(uint32_t bytes)
		{
			uint8_t* out = buffer.GetCurrentHostPointer();
			for (uint32_t i = 0; i < bytes; i++)
			{
				m_pattern++;
				out[i] = static_cast<uint8_t>(m_pattern * 7 + (m_pattern >> 8));
			}
			device.NoteWrite(buffer.GetCurrentOffset(), bytes);
			buffer.CommitMemory(bytes);
		}

		void Submit()
		{
			buffer.FlushToDeviceLocal();
			device.Submit();
		}

		FakeD3D12StreamDevice device;
		D3D12StreamBuffer buffer;
		bool created = false;

	private:
		uint32_t m_pattern = 0;
	};

	const ScriptCase kScripts[] = {
		{"a whole fresh buffer fits at offset 0 whatever the alignment", 1024, false,
			{R(1024, 256, true, 0, 1024), W(1024)}},
		{"at offset 256, 768 bytes aligned to 256 need 1024 and wait", 1024, false,
			{R(256, 1, true, 0, 1024), W(256), R(768, 256, false), S(), R(768, 256, true, 0, 1024), Wt({1})}},
		{"one byte more than the buffer is refused", 1024, false, {R(1025, 1, false), E({})},
			"Stream buffer overflow", "Attempting to allocate 1025 bytes from a 1024 byte stream buffer"},
		{"at the GPU position, what does not fit before the end starts over at 0 with G bytes", 1024, false,
			{R(600, 1, true), W(600), R(1, 1, true, 600, 424), S(), C(1), R(500, 1, true, 0, 600), E({{2, 600}})}},
		{"a wait that would be for the list being recorded refuses", 1024, false,
			{R(1000, 1, true), W(1000), R(100, 1, false), Wt({}), E({{1, 1000}})}},
		{"one tracked entry per list, following the commits", 4096, false,
			{R(100, 1, true), W(100), R(50, 1, true), W(50), R(10, 1, true), E({{1, 150}}), W(10), S(), R(10, 1, true),
				E({{1, 150}, {2, 160}})}},
		{"alignment 3 moves offset 4 to 6", 1024, false, {R(4, 1, true), W(4), R(1, 3, true, 6, 1018)}},
		{"a flush after writing across the end copies the end part, then the start", 1024, true,
			{R(800, 1, true), W(800), R(1, 1, true), S(), C(1), R(100, 1, true, 800, 224), W(100), R(200, 1, true, 0, 800),
				W(200), F(), K({{0, 800}, {800, 100}, {0, 200}})}},
		{"nothing written since the previous flush copies nothing", 1024, true,
			{F(), R(16, 1, true), W(16), S(), F(), S(), K({{0, 16}})}},
		{"after a wait starts over at 0, the next flush copies from 0", 1024, true,
			{R(100, 1, true), W(100), S(), R(1000, 1, false), S(), R(1000, 1, true, 0, 1024), Wt({2}), W(1000), S(),
				K({{0, 100}, {0, 1000}})}},
	};
} // namespace

TEST(D3D12StreamBuffer, EdgeCases)
{
	for (const ScriptCase& script : kScripts)
	{
		SCOPED_TRACE(script.name);
		LogCapture log;
		AssertionCapture assertions;
		Driver driver(script.size, script.deviceLocal);
		ASSERT_TRUE(driver.created);
		D3D12StreamBuffer& buffer = driver.buffer;
		FakeD3D12StreamDevice& device = driver.device;

		for (size_t i = 0; i < script.steps.size(); i++)
		{
			const Step& step = script.steps[i];
			SCOPED_TRACE(testing::Message() << "step " << i);
			switch (step.op)
			{
				case Step::Reserve:
					ASSERT_EQ(driver.Reserve(step.a, step.b), step.ok);
					if (step.offset != kAny)
					{
						EXPECT_EQ(buffer.GetCurrentOffset(), static_cast<uint32_t>(step.offset));
					}
					if (step.space != kAny)
					{
						EXPECT_EQ(buffer.GetCurrentSpace(), static_cast<uint32_t>(step.space));
					}
					break;
				case Step::Write:
					driver.Write(step.a);
					break;
				case Step::Submit:
					driver.Submit();
					break;
				case Step::Complete:
					device.Complete(step.a);
					break;
				case Step::Flush:
					buffer.FlushToDeviceLocal();
					break;
				case Step::Entries:
				{
					std::vector<std::pair<uint64_t, uint32_t>> got;
					for (const TrackedFence& entry : buffer.GetTrackedFences())
						got.emplace_back(entry.fenceValue, entry.offset);
					std::vector<std::pair<uint64_t, uint32_t>> expected;
					for (const TrackedFence& entry : step.entries)
						expected.emplace_back(entry.fenceValue, entry.offset);
					EXPECT_EQ(got, expected);
					break;
				}
				case Step::Copies:
				{
					std::vector<std::pair<uint64_t, uint64_t>> got;
					for (const FakeD3D12StreamDevice::CopyRecord& copy : device.copies)
						got.emplace_back(copy.dstOffset, copy.bytes);
					EXPECT_EQ(got, step.copies);
					break;
				}
				case Step::Waits:
					EXPECT_EQ(device.waits, step.waits);
					break;
			}
		}

		EXPECT_FALSE(device.waitedForUnsubmittedList);
		EXPECT_EQ(device.modelErrors, std::vector<std::string>{});
		if (script.assertion)
		{
			EXPECT_EQ(assertions.messages(), std::vector<std::string>{script.assertion});
		}
		else
		{
			EXPECT_EQ(assertions.count(), 0u);
		}
		if (script.log)
		{
			EXPECT_TRUE(log.contains(script.log)) << log.text();
		}
	}
}

TEST(D3D12StreamBuffer, CreateAndDestroy)
{
	FakeD3D12StreamDevice device;
	{
		D3D12StreamBuffer buffer(device);
		device.failMap = true;
		EXPECT_FALSE(buffer.Create(1024, false));
		EXPECT_FALSE(buffer.IsValid());
		EXPECT_EQ(device.LiveBuffers(), 0u);
		device.failMap = false;

		ASSERT_TRUE(buffer.Create(1024, false));
		EXPECT_EQ(buffer.GetSize(), 1024u);
		EXPECT_EQ(buffer.GetGPUPointer(), buffer.GetBuffer()->GetGPUVirtualAddress());
		EXPECT_EQ(device.MappedBuffers(), 1u);
		ASSERT_TRUE(buffer.ReserveMemory(100, 1));
		buffer.CommitMemory(100);

		// A failed creation leaves the working buffer as it was.
		device.failUploadCreation = true;
		EXPECT_FALSE(buffer.Create(2048, true));
		EXPECT_EQ(buffer.GetSize(), 1024u);
		EXPECT_EQ(buffer.GetCurrentOffset(), 100u);
		device.failUploadCreation = false;

		// A new one replaces it: the old buffer is unmapped and waits for the GPU.
		ID3D12Resource* const old = buffer.GetBuffer();
		ASSERT_TRUE(buffer.Create(2048, true));
		EXPECT_EQ(buffer.GetCurrentOffset(), 0u);
		ASSERT_EQ(device.deferred.size(), 1u);
		EXPECT_EQ(device.deferred[0].Get(), old);
		EXPECT_EQ(device.MappedBuffers(), 1u);
		// The GPU reads the device-local copy.
		ASSERT_NE(buffer.GetDeviceLocalBuffer(), nullptr);
		EXPECT_EQ(buffer.GetGPUPointer(), buffer.GetDeviceLocalBuffer()->GetGPUVirtualAddress());
		EXPECT_NE(buffer.GetGPUPointer(), buffer.GetBuffer()->GetGPUVirtualAddress());

		// Without the device-local copy the upload buffer stays and the GPU reads it.
		device.failDeviceLocalCreation = true;
		EXPECT_FALSE(buffer.Create(512, true));
		EXPECT_EQ(buffer.GetSize(), 512u);
		EXPECT_EQ(buffer.GetDeviceLocalBuffer(), nullptr);
		EXPECT_EQ(buffer.GetGPUPointer(), buffer.GetBuffer()->GetGPUVirtualAddress());
		EXPECT_EQ(device.deferred.size(), 3u);

		buffer.Destroy(false);
		EXPECT_FALSE(buffer.IsValid());
		EXPECT_EQ(device.MappedBuffers(), 0u);
		EXPECT_EQ(device.deferred.size(), 3u);
		device.deferred.clear();
		EXPECT_EQ(device.LiveBuffers(), 0u);

		ASSERT_TRUE(buffer.Create(256, false));
	}
	// The destructor defers.
	EXPECT_EQ(device.deferred.size(), 1u);
	EXPECT_EQ(device.MappedBuffers(), 0u);
}

TEST(D3D12StreamBuffer, RandomRunKeepsOwnedBytesAndCopiesEveryWrite)
{
	const uint32_t alignments[] = {1, 3, 4, 16, 64, 256};
	for (const uint32_t seed : {1u, 2u, 3u, 4u})
	{
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		std::mt19937 random(seed);
		AssertionCapture assertions;
		const uint32_t size = 4096 + 8 * (random() % 512);
		// Even seeds keep a device-local copy, whose copies the model checks as well.
		Driver driver(size, seed % 2 == 0);
		ASSERT_TRUE(driver.created);
		D3D12StreamBuffer& buffer = driver.buffer;
		FakeD3D12StreamDevice& device = driver.device;

		uint32_t refusals = 0;
		for (int op = 0; op < 20000; op++)
		{
			const uint32_t choice = random() % 100;
			if (choice < 70)
			{
				const uint32_t alignment = alignments[random() % std::size(alignments)];
				const uint32_t bytes = (random() % 8 == 0) ? random() % (size - alignment) : 1 + random() % (size / 6);
				bool ok = driver.Reserve(bytes, alignment);
				if (!ok)
				{
					// Only the list being recorded stands in the way: submit it and try again.
					refusals++;
					driver.Submit();
					ok = driver.Reserve(bytes, alignment);
					ASSERT_TRUE(ok) << "op " << op << ": " << bytes << " bytes aligned to " << alignment << " refused after a submission";
				}
				const uint32_t offset = buffer.GetCurrentOffset();
				ASSERT_EQ(offset % alignment, 0u) << "op " << op;
				ASSERT_GE(buffer.GetCurrentSpace(), bytes) << "op " << op;
				ASSERT_EQ(device.CheckFree(offset, buffer.GetCurrentSpace()), "") << "op " << op;
				driver.Write(random() % (bytes + 1));
			}
			else if (choice < 85)
			{
				driver.Submit();
			}
			else if (device.currentFence > 1)
			{
				// The GPU moves on by a random number of lists.
				const uint64_t pending = device.currentFence - 1 - device.completedFence;
				if (pending > 0)
					device.Complete(device.completedFence + 1 + random() % pending);
			}
			ASSERT_FALSE(device.waitedForUnsubmittedList) << "op " << op;
			ASSERT_EQ(device.modelErrors, std::vector<std::string>{}) << "op " << op;
		}
		driver.Submit();
		EXPECT_EQ(device.modelErrors, std::vector<std::string>{});
		EXPECT_GT(refusals, 0u);
		EXPECT_GT(device.waits.size(), 0u);
		EXPECT_EQ(assertions.count(), 0u);
	}
}
