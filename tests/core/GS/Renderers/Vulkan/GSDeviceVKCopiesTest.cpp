// GSDeviceVK's copies between textures on lavapipe with the validation layer: whole, partial and
// self copies through the general layout, depth, and sources with a pending clear. The expected
// texels are moved on the CPU from the uploaded bytes.

#include "VKDeviceTestUtil.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// Uploads known 4-byte texels into 16 by 16 textures, calls CopyRegion and compares the texels
	// read back exactly with a prediction made on the CPU. The fixture supplies the textures, the
	// patterns, the readback and the CPU's copy, while the tests vary the rectangle, the texture
	// kind and the state of the source. The copy counter tells a recorded copy from one that was
	// skipped or replaced by a clear. Counters, layouts and states are checked before the
	// readback, so that they show what CopyRegion alone left behind.
	constexpr int32_t kSize = 16;

	class GSDeviceVKCopiesTest : public GSDeviceVKFixture
	{
	protected:
		std::unique_ptr<GSTextureVK> Make(uint8_t kind, GSTextureFormat format = GSTextureFormat::RGBA8)
		{
			std::unique_ptr<GSTextureVK> texture = GSTextureVK::Create(*m_device, kind, format, kSize, kSize, 1);
			// EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that
			// returns a value; after a failure the null pointer still reaches the caller.
			EXPECT_NE(texture, nullptr);
			return texture;
		}

		// Texels of 4 bytes, every one different.
		static std::vector<uint32_t> Pattern(uint32_t seed)
		{
			std::vector<uint32_t> texels(kSize * kSize);
			// Multiplying by an odd constant is one-to-one modulo 2^32 and the XOR keeps it so,
			// hence no two texels are equal and a texel that lands in the wrong place shows.
			for (size_t i = 0; i < texels.size(); i++)
				texels[i] = static_cast<uint32_t>(i * 2654435761u) ^ seed;
			return texels;
		}

		std::vector<uint32_t> Read(GSTextureVK* texture)
		{
			const std::vector<uint8_t> bytes = ReadBackTexture(*m_device, texture, {0, 0, kSize, kSize});
			// Sized by what came back, so a short readback yields a shorter vector and fails the
			// comparison instead of being read past its end.
			std::vector<uint32_t> texels(bytes.size() / 4);
			std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
			return texels;
		}

		// The CPU's copy of rect from source to (dx, dy) of destination.
		static void CopyOnCpu(const std::vector<uint32_t>& source, std::vector<uint32_t>& destination, const GSRect& rect,
			int32_t dx, int32_t dy)
		{
			// The snapshot allows source and destination to be the same vector; without it an
			// overlapping move would read texels it had already overwritten.
			const std::vector<uint32_t> from = source;
			// With rect {3, 2, 11, 9} going to (5, 7), texel (3, 2) at index 35 lands at 7 x 16 +
			// 5 = 117 and the last one, (10, 8), lands at (12, 13). Nothing is clipped here, so
			// the moved rectangle has to fit the destination.
			for (int32_t y = rect.top; y < rect.bottom; y++)
				for (int32_t x = rect.left; x < rect.right; x++)
					destination[(dy + y - rect.top) * kSize + dx + x - rect.left] = from[y * kSize + x];
		}
	};
} // namespace

TEST_F(GSDeviceVKCopiesTest, CopiesMoveTheTexelsOfTheirRectangle)
{
	ASSERT_TRUE(Create());
	const struct
	{
		const char* name;
		GSRect rect;
		int32_t dx, dy;
		bool self;
	} cases[] = {
		{"whole", {0, 0, kSize, kSize}, 0, 0, false},
		{"partial", {3, 2, 11, 9}, 5, 7, false},
		{"self, apart", {0, 0, 6, 5}, 9, 10, true},
		{"empty", {4, 4, 4, 9}, 0, 0, false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint32_t> sourceTexels = Pattern(0x1234);
		std::vector<uint32_t> expected = Pattern(0xABCD0000);
		std::unique_ptr<GSTextureVK> source = Make(KindRenderTarget);
		std::unique_ptr<GSTextureVK> destination = Make(KindRenderTarget);
		ASSERT_TRUE(source->Upload({0, 0, kSize, kSize}, sourceTexels.data(), kSize * 4, 0));
		ASSERT_TRUE(destination->Upload({0, 0, kSize, kSize}, expected.data(), kSize * 4, 0));
		GSTextureVK* target = c.self ? source.get() : destination.get();
		// A self copy starts from the source's own texels, so the prediction must too.
		if (c.self)
			expected = sourceTexels;

		const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		m_device->CopyRegion(source.get(), target, c.rect, c.dx, c.dy);
		// The empty case {4, 4, 4, 9} has five rows but no columns; one collapsed side is enough
		// for nothing to be counted or moved.
		const bool empty = c.rect.left >= c.rect.right || c.rect.top >= c.rect.bottom;
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + (empty ? 0 : 1));
		if (c.self)
		{
			EXPECT_EQ(target->GetLayout(), GSTextureVK::Layout::TransferSelf);
		}
		CopyOnCpu(sourceTexels, expected, c.rect, c.dx, c.dy);
		EXPECT_EQ(Read(target), expected);
	}
}

TEST_F(GSDeviceVKCopiesTest, DepthCopiesGoThroughTheDepthAspect)
{
	ASSERT_TRUE(Create());
	std::vector<float> depths(kSize * kSize);
	// The depths run from 0 to 255/512, exact in a float and all below the 1.0 that fills the
	// destination, so exact equality is fair and an uncopied texel cannot pass for a copied one.
	for (size_t i = 0; i < depths.size(); i++)
		depths[i] = static_cast<float>(i) / 512.0f;
	std::unique_ptr<GSTextureVK> source = Make(KindDepthStencil, GSTextureFormat::D32FS8);
	std::unique_ptr<GSTextureVK> destination = Make(KindDepthStencil, GSTextureFormat::D32FS8);
	ASSERT_TRUE(source->Upload({0, 0, kSize, kSize}, depths.data(), kSize * 4, 0));
	ASSERT_TRUE(destination->Upload({0, 0, kSize, kSize}, std::vector<float>(kSize * kSize, 1.0f).data(), kSize * 4, 0));
	m_device->CopyRegion(source.get(), destination.get(), {0, 0, kSize, kSize}, 0, 0);
	const std::vector<uint8_t> bytes = ReadBackTexture(*m_device, destination.get(), {0, 0, kSize, kSize});
	std::vector<float> copied(kSize * kSize);
	// Fatal on purpose: the memcpy below trusts this size.
	ASSERT_EQ(bytes.size(), copied.size() * 4);
	std::memcpy(copied.data(), bytes.data(), bytes.size());
	EXPECT_EQ(copied, depths);
}

TEST_F(GSDeviceVKCopiesTest, ASourcePendingAClearCopiesItsClearOrPassesItOn)
{
	ASSERT_TRUE(Create());
	// Four different bytes, so swapped channels would show.
	constexpr uint32_t kClear = 0x80402010u;
	const std::vector<uint32_t> before = Pattern(0x5555);

	// A whole copy into a target passes the clear on: nothing is copied.
	{
		std::unique_ptr<GSTextureVK> source = Make(KindRenderTarget);
		std::unique_ptr<GSTextureVK> destination = Make(KindRenderTarget);
		ASSERT_TRUE(destination->Upload({0, 0, kSize, kSize}, before.data(), kSize * 4, 0));
		GSDevice::MarkColorClear(source.get(), kClear);
		const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		m_device->CopyRegion(source.get(), destination.get(), {0, 0, kSize, kSize}, 0, 0);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);
		EXPECT_EQ(destination->State(), GSTextureState::ClearPending);
		// The clear was still pending a line ago, so the readback has to carry it out first; none
		// of the uploaded texels may survive.
		EXPECT_EQ(Read(destination.get()), std::vector<uint32_t>(kSize * kSize, kClear));
	}
	// A partial copy writes the clear colour into its rectangle only.
	{
		std::unique_ptr<GSTextureVK> source = Make(KindRenderTarget);
		std::unique_ptr<GSTextureVK> destination = Make(KindRenderTarget);
		ASSERT_TRUE(destination->Upload({0, 0, kSize, kSize}, before.data(), kSize * 4, 0));
		GSDevice::MarkColorClear(source.get(), kClear);
		// Four by three texels moved to (6, 8) cover x 6 to 9 and y 8 to 10; the other 244 texels
		// must keep the uploaded pattern.
		const GSRect rect = {0, 0, 4, 3};
		m_device->CopyRegion(source.get(), destination.get(), rect, 6, 8);
		std::vector<uint32_t> expected = before;
		CopyOnCpu(std::vector<uint32_t>(kSize * kSize, kClear), expected, rect, 6, 8);
		EXPECT_EQ(Read(destination.get()), expected);
	}
}
