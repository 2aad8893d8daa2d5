// GSTextureVK and GSDownloadTextureVK on lavapipe with the validation layer: uploads of every
// format read back unchanged, large uploads through staging, mapping, mipmaps, deferred clears,
// layout transitions, shared framebuffers, the read-back waits and what the A8 view samples.

#include "VKDeviceTestUtil.h"

#include "LogCapture.h"

#include "core/GS/Renderers/Vulkan/GSDownloadTextureVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

using Layout = GSTextureVK::Layout;

namespace
{
	// The rows of a rectangle of one level, as the device reads them back.
	std::vector<uint8_t> ReadBack(GSDeviceVK& device, GSTexture* texture, const GSRect& rect, int32_t level = 0)
	{
		// The download texture is exactly as large as the rectangle, so the copy lands at its
		// origin and row 0 begins at the mapped pointer, wherever the rectangle lies in the source
		// level.
		std::unique_ptr<GSDownloadTexture> download =
			device.MakeDownloadTexture(static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top),
				texture->Format());
		EXPECT_NE(download, nullptr);
		// EXPECT_NE does not leave the function, and ASSERT_NE cannot be used where a value is
		// returned. The empty result makes the caller's comparison fail instead of dereferencing
		// null.
		if (!download)
			return {};
		const GSRect destination = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
		download->QueueReadback(destination, texture, rect, level, true);
		download->WaitForReadback();
		EXPECT_TRUE(download->Map());
		const GSTextureFormat format = texture->Format();
		// Sizes are counted in blocks so that compressed formats work too: a BC1 rectangle of 16 x
		// 16 gives 4 blocks of 8 bytes, 32 bytes a row, and 4 block rows. For formats with one
		// pixel to a block this is simply pixels times bytes.
		const uint32_t rowBytes = GSTexture::GetCompressedBytesPerBlock(format) *
								  GSTexture::BlocksForPixels(format, static_cast<uint32_t>(destination.right));
		const uint32_t blockRows = GSTexture::BlocksForPixels(format, static_cast<uint32_t>(destination.bottom));
		std::vector<uint8_t> rows;
		for (uint32_t y = 0; y < blockRows; y++)
		{
			// The buffer's pitch can be larger than the row, so each row is found by pitch but
			// only rowBytes of it are kept. The copying has to finish before EndMap, which
			// withdraws the pointer.
			const uint8_t* row = download->MappedPointer() + static_cast<size_t>(y) * download->CurrentPitch();
			rows.insert(rows.end(), row, row + rowBytes);
		}
		download->EndMap();
		return rows;
	}

	// Rows of rowBytes from data laid out at pitch.
	std::vector<uint8_t> Tight(const std::vector<uint8_t>& data, uint32_t pitch, uint32_t rowBytes, uint32_t rows)
	{
		// Drops the padding between rows, giving the same packed form ReadBack returns, so the two
		// can be compared directly. The data must reach at least (rows - 1) * pitch + rowBytes
		// bytes; nothing here checks it.
		std::vector<uint8_t> tight;
		for (uint32_t y = 0; y < rows; y++)
			tight.insert(tight.end(), data.begin() + y * pitch, data.begin() + y * pitch + rowBytes);
		return tight;
	}

	// One image barrier as handed to vkCmdPipelineBarrier2KHR. A call carrying several barriers
	// yields several records, in the order of its array.
	struct BarrierRecord
	{
		VkImage image;
		VkImageLayout from;
		VkImageLayout to;
		uint32_t baseLevel;
		uint32_t levels;
	};
	// One region of a vkCmdBlitImage call. The ends are the second offsets, which are exclusive,
	// so for a blit starting at the origin they equal the size of the level.
	struct BlitRecord
	{
		uint32_t fromLevel;
		VkOffset3D fromEnd;
		uint32_t toLevel;
		VkOffset3D toEnd;
	};
	// The hooks are lambdas without captures, since they must convert to plain Vulkan function
	// pointers. What they record therefore lives at namespace scope, and SetUp has to clear it for
	// each test.
	std::vector<BarrierRecord> s_barriers;
	std::vector<BlitRecord> s_blits;
	// The command buffers uploads were recorded into.
	std::vector<VkCommandBuffer> s_uploads;
	// Dedicated allocations asked for, by image; the first such request fails while set.
	std::vector<VkImage> s_dedicated;
	bool s_failDedicated = false;
	// The entry points the hooks replaced. Each hook records first and then forwards through its
	// pointer, so the commands still reach the driver and the results can be read back.
	PFN_vkCmdPipelineBarrier2KHR s_realBarrier;
	PFN_vkCmdBlitImage s_realBlit;
	PFN_vkCmdCopyBufferToImage s_realCopy;
	PFN_vkAllocateMemory s_realAllocate;

	// Wraps the Vulkan entry points for copies, allocations, barriers and blits, so that tests can
	// check which commands were recorded as well as the texels that result. Each test calls
	// Create() itself, which leaves it room to set the upload buffer's size first.
	class GSTextureVKTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			s_barriers.clear();
			s_blits.clear();
			s_uploads.clear();
			s_dedicated.clear();
			s_failDedicated = false;
			// The replacement is registered for the device stage because the device's entry points
			// do not exist yet: the tests call Create() only after SetUp. std::exchange stores the
			// real pointer and installs the hook in one step.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				s_realCopy = std::exchange(vkCmdCopyBufferToImage, [](VkCommandBuffer commands, VkBuffer buffer, VkImage image,
																	   VkImageLayout layout, uint32_t count, const VkBufferImageCopy* regions) {
					s_uploads.push_back(commands);
					s_realCopy(commands, buffer, image, layout, count, regions);
				});
				s_realAllocate = std::exchange(vkAllocateMemory, [](VkDevice device, const VkMemoryAllocateInfo* info,
																	 const VkAllocationCallbacks* callbacks, VkDeviceMemory* memory) {
					// A dedicated allocation is recognised by a VkMemoryDedicatedAllocateInfo
					// anywhere in the pNext chain, so the whole chain is walked. The request is
					// recorded even if it is then refused.
					for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
					{
						if (next->sType != VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO)
							continue;
						s_dedicated.push_back(reinterpret_cast<const VkMemoryDedicatedAllocateInfo*>(next)->image);
						// The exchange clears the flag as it reads it, so a single request is
						// refused and a later allocation goes through to the driver.
						if (std::exchange(s_failDedicated, false))
							return VK_ERROR_OUT_OF_DEVICE_MEMORY;
					}
					return s_realAllocate(device, info, callbacks, memory);
				});
				s_realBarrier = std::exchange(vkCmdPipelineBarrier2KHR, [](VkCommandBuffer commands, const VkDependencyInfo* info) {
					for (uint32_t i = 0; i < info->imageMemoryBarrierCount; i++)
					{
						const VkImageMemoryBarrier2& b = info->pImageMemoryBarriers[i];
						s_barriers.push_back({b.image, b.oldLayout, b.newLayout, b.subresourceRange.baseMipLevel,
							b.subresourceRange.levelCount});
					}
					s_realBarrier(commands, info);
				});
				s_realBlit = std::exchange(vkCmdBlitImage, [](VkCommandBuffer commands, VkImage source, VkImageLayout sourceLayout,
															   VkImage destination, VkImageLayout destinationLayout, uint32_t count,
															   const VkImageBlit* regions, VkFilter filter) {
					for (uint32_t i = 0; i < count; i++)
						s_blits.push_back({regions[i].srcSubresource.mipLevel, regions[i].srcOffsets[1],
							regions[i].dstSubresource.mipLevel, regions[i].dstOffsets[1]});
					s_realBlit(commands, source, sourceLayout, destination, destinationLayout, count, regions, filter);
				});
			});
		}

		void TearDown() override
		{
			// The size is set through a static function and not on the device, so a small buffer
			// chosen by one test must not carry over into the next.
			GSDeviceVK::SetTextureUploadBufferSizeForTest(0);
			GSDeviceVKFixture::TearDown();
		}

		// A failed creation is reported here, but the null pointer is still returned. A caller
		// that wants to stop there needs its own ASSERT_NE.
		std::unique_ptr<GSTextureVK> Make(uint8_t kind, GSTextureFormat format, int32_t width, int32_t height, int32_t levels = 1)
		{
			std::unique_ptr<GSTextureVK> texture = GSTextureVK::Create(*m_device, kind, format, width, height, levels);
			EXPECT_NE(texture, nullptr);
			return texture;
		}

		// The same seed gives the same bytes on every run, as the standard fixes the output of
		// std::mt19937, so a mismatch can be reproduced. Different seeds keep one upload's data
		// from passing for another's.
		static std::vector<uint8_t> Random(size_t size, uint32_t seed)
		{
			std::mt19937 random(seed);
			std::vector<uint8_t> bytes(size);
			for (uint8_t& b : bytes)
				b = static_cast<uint8_t>(random());
			return bytes;
		}

		VKCommandHooks m_hooks;
	};
} // namespace

TEST_F(GSTextureVKTest, UploadsOfEveryFormatReadBackUnchanged)
{
	ASSERT_TRUE(Create());
	// An odd width and height, with no row a round number of bytes, make mistakes in pitch or
	// alignment show up as shifted texels.
	constexpr int32_t width = 7;
	constexpr int32_t height = 5;
	// The loop relies on the numeric values of GSTextureFormat: 1 to 10 must be formats with one
	// pixel to a block, because the row size below is multiplied by the width in pixels.
	for (uint32_t f = 1; f <= 10; f++)
	{
		const GSTextureFormat format = static_cast<GSTextureFormat>(f);
		SCOPED_TRACE(f);
		// The depth format needs the depth-stencil kind; the other formats are made as plain
		// textures with no kind flags.
		const bool depth = format == GSTextureFormat::D32FS8;
		std::unique_ptr<GSTextureVK> texture = Make(depth ? KindDepthStencil : 0, format, width, height);
		ASSERT_NE(texture, nullptr);
		const uint32_t rowBytes = GSTexture::GetCompressedBytesPerBlock(format) * width;
		// Rows further apart than they are long.
		const uint32_t pitch = rowBytes + 12;
		std::vector<uint8_t> data = Random(static_cast<size_t>(pitch) * height, f);
		if (depth)
		{
			// Depth holds floats within [0, 1].
			for (int32_t y = 0; y < height; y++)
				for (int32_t x = 0; x < width; x++)
				{
					// The largest value is (4 * 7 + 6) / 64 = 0.53125, inside the range. Dividing
					// by 64 is exact in binary, so the floats can be compared byte for byte after
					// the round trip, which random bits, possibly NaN or out of range, would not
					// allow.
					const float value = static_cast<float>(y * width + x) / 64.0f;
					std::memcpy(&data[y * pitch + x * 4], &value, 4);
				}
		}
		ASSERT_TRUE(texture->Upload({0, 0, width, height}, data.data(), pitch, 0));
		EXPECT_EQ(texture->GetLayout(), Layout::ShaderReadOnly);
		EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, width, height}), Tight(data, pitch, rowBytes, height));
	}
}

TEST_F(GSTextureVKTest, LargeUploadsGoThroughStagingWhileMappingThemFails)
{
	// This has to come before Create(), since the upload buffer is made along with the device.
	GSDeviceVK::SetTextureUploadBufferSizeForTest(64 * 1024);
	ASSERT_TRUE(Create());
	VKStreamBuffer& upload = m_device->TextureUploadBuffer();
	ASSERT_EQ(upload.GetCurrentSize(), 64u * 1024);

	// 128 x 128 RGBA8 is the whole upload buffer, more than half of it.
	std::unique_ptr<GSTextureVK> texture = Make(0, GSTextureFormat::RGBA8, 128, 128);
	const std::vector<uint8_t> data = Random(128 * 128 * 4, 7);
	// The offset is taken before the upload and compared after it: if it has not moved, the texels
	// did not pass through the shared upload buffer.
	const uint32_t offset = upload.GetCurrentOffset();
	ASSERT_TRUE(texture->Upload({0, 0, 128, 128}, data.data(), 128 * 4, 0));
	EXPECT_EQ(upload.GetCurrentOffset(), offset);
	EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 128, 128}), data);

	GSTextureMapping mapping = {};
	// A null rectangle stands for the whole level, here 128 * 128 * 4 = 65536 bytes.
	EXPECT_FALSE(texture->Map(mapping, nullptr, 0));
	// Exactly half does not fit a mapping either; a quarter does, and lands where it was written.
	const GSRect half = {0, 0, 128, 64};
	// 128 * 64 * 4 is 32768 bytes, half of the 65536 in the buffer.
	EXPECT_FALSE(texture->Map(mapping, &half, 0));
	// 64 * 64 * 4 is 16384 bytes. The rectangle starts at row 64, so data written at the wrong
	// place would also spoil the upper half compared at the end.
	const GSRect quarter = {0, 64, 64, 128};
	ASSERT_TRUE(texture->Map(mapping, &quarter, 0));
	EXPECT_EQ(mapping.pitch, 256u);
	const std::vector<uint8_t> mapped = Random(64 * 64 * 4, 8);
	// Rows are placed by the pitch the mapping reports, and all of them must be written before
	// Unmap, after which the pointer is no longer ours to use.
	for (uint32_t y = 0; y < 64; y++)
		std::memcpy(mapping.bits + y * mapping.pitch, &mapped[y * 256], 256);
	texture->Unmap();
	EXPECT_EQ(ReadBack(*m_device, texture.get(), quarter), mapped);
	// The upper half still holds the first upload: the two refused mappings left nothing behind,
	// and the accepted one stayed inside its rectangle.
	EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 128, 64}), std::vector<uint8_t>(data.begin(), data.begin() + 128 * 64 * 4));
}

TEST_F(GSTextureVKTest, BlockCompressedTexturesCannotBeMapped)
{
	ASSERT_TRUE(Create());
	if (!m_device->Features().dxt_textures)
		GTEST_SKIP() << "lavapipe samples no BC1 here";
	std::unique_ptr<GSTextureVK> texture = Make(0, GSTextureFormat::BC1, 16, 16);
	GSTextureMapping mapping = {};
	EXPECT_FALSE(texture->Map(mapping, nullptr, 0));
	// Uploads of whole blocks still work.
	const std::vector<uint8_t> blocks = Random(4 * 8 * 4, 3);
	// For compressed data the pitch is the length of a row of blocks: 4 blocks of 8 bytes, 32
	// bytes, with 4 such rows covering the 16 pixels of height.
	ASSERT_TRUE(texture->Upload({0, 0, 16, 16}, blocks.data(), 4 * 8, 0));
	EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 16, 16}), blocks);
}

TEST_F(GSTextureVKTest, MipmapsBlitEachLevelFromTheOneAbove)
{
	ASSERT_TRUE(Create());
	// Each level is half the one above, rounded down but at least 1: 5 x 3, then 2 x 1, then 1 x
	// 1. The odd sizes check both the rounding and the lower bound.
	std::unique_ptr<GSTextureVK> texture = Make(0, GSTextureFormat::RGBA8, 5, 3, 3);
	// A uniform level 0 stays uniform through linear blits.
	const std::vector<uint8_t> data(5 * 3 * 4, 0x60);
	ASSERT_TRUE(texture->Upload({0, 0, 5, 3}, data.data(), 5 * 4, 0));
	EXPECT_TRUE(texture->MipmapsPending());
	// Cleared after the upload, so that the records below come from BuildMipmaps alone.
	s_blits.clear();
	texture->BuildMipmaps();
	ASSERT_EQ(s_blits.size(), 2u);
	EXPECT_EQ(s_blits[0].fromLevel, 0u);
	EXPECT_EQ((std::pair(s_blits[0].fromEnd.x, s_blits[0].fromEnd.y)), std::pair(5, 3));
	EXPECT_EQ(s_blits[0].toLevel, 1u);
	EXPECT_EQ((std::pair(s_blits[0].toEnd.x, s_blits[0].toEnd.y)), std::pair(2, 1));
	EXPECT_EQ(s_blits[1].fromLevel, 1u);
	EXPECT_EQ((std::pair(s_blits[1].fromEnd.x, s_blits[1].fromEnd.y)), std::pair(2, 1));
	EXPECT_EQ(s_blits[1].toLevel, 2u);
	EXPECT_EQ((std::pair(s_blits[1].toEnd.x, s_blits[1].toEnd.y)), std::pair(1, 1));
	EXPECT_EQ(texture->GetLayout(), Layout::ShaderReadOnly);
	EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 2, 1}, 1), std::vector<uint8_t>(2 * 4, 0x60));
	EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 1, 1}, 2), std::vector<uint8_t>(4, 0x60));
}

TEST_F(GSTextureVKTest, WholeUploadsDropAPendingClearAndPartialOnesLandOnIt)
{
	ASSERT_TRUE(Create());
	const std::vector<uint8_t> data = Random(4 * 4 * 4, 11);

	std::unique_ptr<GSTextureVK> whole = Make(KindRenderTarget, GSTextureFormat::RGBA8, 4, 4);
	// Marking only notes the clear on the texture. The upload that follows has to decide whether
	// the clear must still be carried out.
	GSDevice::MarkColorClear(whole.get(), 0x80402010);
	ASSERT_TRUE(whole->Upload({0, 0, 4, 4}, data.data(), 16, 0));
	EXPECT_EQ(whole->State(), GSTextureState::Defined);
	EXPECT_EQ(ReadBack(*m_device, whole.get(), {0, 0, 4, 4}), data);

	std::unique_ptr<GSTextureVK> part = Make(KindRenderTarget, GSTextureFormat::RGBA8, 4, 4);
	GSDevice::MarkColorClear(part.get(), 0x80402010);
	// The source pointer addresses the first texel of the rectangle, not of the texture, so data's
	// pixel (0, 0) lands on (1, 1). With a pitch of 16, only the first 8 bytes of each source row
	// are used.
	ASSERT_TRUE(part->Upload({1, 1, 3, 3}, data.data(), 16, 0));
	EXPECT_EQ(part->State(), GSTextureState::Defined);
	// Outside the rows written, the clear colour 0x80402010: red 0x10, green 0x20, blue 0x40,
	// alpha 0x80.
	std::vector<uint8_t> expected;
	for (int32_t y = 0; y < 4; y++)
		for (int32_t x = 0; x < 4; x++)
		{
			// Inside, the source is found relative to the rectangle's corner: pixel (2, 1) takes
			// bytes 4 to 7 of data. Outside, 0x10 << c yields 0x10, 0x20, 0x40 and 0x80 for the
			// four channels, which is the clear colour in memory order.
			const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
			for (int32_t c = 0; c < 4; c++)
				expected.push_back(inside ? data[(y - 1) * 16 + (x - 1) * 4 + c] : static_cast<uint8_t>(0x10 << c));
		}
	EXPECT_EQ(ReadBack(*m_device, part.get(), {0, 0, 4, 4}), expected);
}

TEST_F(GSTextureVKTest, ClearsWriteTheValueInTheFormatsOwnTerms)
{
	ASSERT_TRUE(Create());
	// Each texel is given in memory order, lowest byte first. 0xFF8000FF is alpha 0xFF, blue 0x80,
	// green 0x00, red 0xFF; 0.75f has the bits 0x3F400000 and so reads back as 00 00 40 3F.
	const struct
	{
		GSTextureFormat format;
		uint32_t clear;
		std::vector<uint8_t> texel;
	} cases[] = {
		{GSTextureFormat::RGBA8, 0xFF8000FF, {0xFF, 0x00, 0x80, 0xFF}},
		// Integer targets take the word itself, cut to their width.
		{GSTextureFormat::R32UI, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
		{GSTextureFormat::R16UI, 0x12345678, {0x78, 0x56}},
		// Depth as colour holds a float.
		{GSTextureFormat::R32F, std::bit_cast<uint32_t>(0.75f), {0x00, 0x00, 0x40, 0x3F}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		std::unique_ptr<GSTextureVK> texture = Make(KindRenderTarget, c.format, 2, 2);
		// Setting the bits alone makes no clear pending; the state has to be set too.
		// CommitPendingClear then carries the clear out without waiting for a draw or an upload.
		texture->SetClearValueBits(c.clear);
		texture->SetState(GSTextureState::ClearPending);
		texture->CommitPendingClear();
		EXPECT_EQ(texture->State(), GSTextureState::Defined);
		std::vector<uint8_t> expected;
		for (int i = 0; i < 4; i++)
			expected.insert(expected.end(), c.texel.begin(), c.texel.end());
		EXPECT_EQ(ReadBack(*m_device, texture.get(), {0, 0, 2, 2}), expected);
	}

	// 0.5f has the bits 0x3F000000. The read-back holds 4 bytes per texel, the depth alone, so
	// four texels make the 16 bytes expected.
	std::unique_ptr<GSTextureVK> depth = Make(KindDepthStencil, GSTextureFormat::D32FS8, 2, 2);
	GSDevice::MarkDepthClear(depth.get(), 0.5f);
	depth->CommitPendingClear();
	const std::vector<uint8_t> half = {0x00, 0x00, 0x00, 0x3F};
	std::vector<uint8_t> expected;
	for (int i = 0; i < 4; i++)
		expected.insert(expected.end(), half.begin(), half.end());
	EXPECT_EQ(ReadBack(*m_device, depth.get(), {0, 0, 2, 2}), expected);
}

TEST_F(GSTextureVKTest, AStorageImageReachesShaderReadThroughTheAttachmentLayout)
{
	ASSERT_TRUE(Create());
	std::unique_ptr<GSTextureVK> texture = Make(KindRenderTarget | KindStorage, GSTextureFormat::RGBA8, 4, 4);
	texture->TransitionToLayout(Layout::ReadWriteImage);
	EXPECT_TRUE(texture->HasSpecialLayout());
	// The transition into the storage layout recorded barriers of its own, which must not be
	// counted with the ones under test.
	s_barriers.clear();
	texture->TransitionToLayout(Layout::ShaderReadOnly);
	EXPECT_FALSE(texture->HasSpecialLayout());
	// Leaving the general layout for shader reading takes two steps, and the second must start
	// from the layout the first ended in.
	ASSERT_EQ(s_barriers.size(), 2u);
	EXPECT_EQ(s_barriers[0].from, VK_IMAGE_LAYOUT_GENERAL);
	EXPECT_EQ(s_barriers[0].to, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
	EXPECT_EQ(s_barriers[1].from, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
	EXPECT_EQ(s_barriers[1].to, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	// Going to the attachment layout itself needs one barrier.
	texture->TransitionToLayout(Layout::ReadWriteImage);
	s_barriers.clear();
	texture->TransitionToLayout(Layout::ColorAttachment);
	EXPECT_EQ(s_barriers.size(), 1u);
	// Nothing is recorded for the layout it is in.
	s_barriers.clear();
	texture->TransitionToLayout(Layout::ColorAttachment);
	EXPECT_TRUE(s_barriers.empty());
}

TEST_F(GSTextureVKTest, AColourAndDepthPairShareOneFramebufferUntilEitherGoes)
{
	ASSERT_TRUE(Create());
	// Either texture may be destroyed first, and the survivor must then forget the shared
	// framebuffer, or it would keep a handle to an image view that is gone.
	for (const bool colourFirst : {true, false})
	{
		SCOPED_TRACE(colourFirst);
		std::unique_ptr<GSTextureVK> colour = Make(KindRenderTarget, GSTextureFormat::RGBA8, 8, 8);
		std::unique_ptr<GSTextureVK> depth = Make(KindDepthStencil, GSTextureFormat::D32FS8, 8, 8);
		const VkFramebuffer pair = colour->GetLinkedFramebuffer(depth.get(), false, false);
		ASSERT_NE(pair, VK_NULL_HANDLE);
		// Asking again for the same pair returns the same handle, so no second framebuffer is
		// made.
		EXPECT_EQ(colour->GetLinkedFramebuffer(depth.get(), false, false), pair);
		const VkFramebuffer alone = colour->GetFramebuffer(false);
		EXPECT_NE(alone, pair);
		// The colour texture lists two framebuffers, the pair and its own, while the depth texture
		// lists just the pair.
		EXPECT_EQ(colour->LinkedFramebufferCount(), 2u);
		EXPECT_EQ(depth->LinkedFramebufferCount(), 1u);
		if (colourFirst)
		{
			colour.reset();
			EXPECT_EQ(depth->LinkedFramebufferCount(), 0u);
		}
		else
		{
			depth.reset();
			EXPECT_EQ(colour->LinkedFramebufferCount(), 1u);
			// Losing the partner takes away only the shared framebuffer; the one without depth
			// keeps its handle.
			EXPECT_EQ(colour->GetFramebuffer(false), alone);
		}
	}
}

TEST_F(GSTextureVKTest, ReadbackOfTheCurrentFrameExecutesItAndOfASubmittedOneWaitsForIt)
{
	ASSERT_TRUE(Create());
	std::unique_ptr<GSTextureVK> texture = Make(KindRenderTarget, GSTextureFormat::RGBA8, 4, 4);
	GSDevice::MarkColorClear(texture.get(), 0xFF00FF00);
	std::unique_ptr<GSDownloadTexture> download = m_device->MakeDownloadTexture(4, 4, GSTextureFormat::RGBA8);
	ASSERT_NE(download, nullptr);
	auto* vkDownload = static_cast<GSDownloadTextureVK*>(download.get());

	// Queued in the frame being recorded: the wait executes that frame and waits for it.
	download->QueueReadback({0, 0, 4, 4}, texture.get(), {0, 0, 4, 4}, 0, false);
	// The fence counter kept with the copy names the frame it was recorded in. WaitForReadback
	// compares against it to tell a frame still being recorded from one already submitted.
	uint64_t counter = vkDownload->CopyFenceCounter();
	EXPECT_EQ(counter, m_device->CurrentFenceCounter());
	download->WaitForReadback();
	EXPECT_GT(m_device->CurrentFenceCounter(), counter);
	EXPECT_GE(m_device->CompletedFenceCounter(), counter);
	ASSERT_TRUE(download->Map());
	// The clear 0xFF00FF00 sets green and alpha, so the bytes run 00 FF 00 FF. The length is
	// passed explicitly because the literal contains zero bytes.
	EXPECT_EQ(std::memcmp(download->MappedPointer(), "\x00\xFF\x00\xFF", 4), 0);
	download->EndMap();

	// Queued in a frame submitted since: the wait is for its fence, nothing new is submitted.
	download->QueueReadback({0, 0, 4, 4}, texture.get(), {0, 0, 4, 4}, 0, false);
	counter = vkDownload->CopyFenceCounter();
	// Submits without waiting, so the copy may still be in flight when the read-back is waited
	// for. Recording moves on to a new counter, which the wait must leave unchanged.
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::None);
	const uint64_t recording = m_device->CurrentFenceCounter();
	ASSERT_GT(recording, counter);
	download->WaitForReadback();
	EXPECT_EQ(m_device->CurrentFenceCounter(), recording);
	EXPECT_GE(m_device->CompletedFenceCounter(), counter);
	// Nothing more to wait for.
	download->WaitForReadback();
	EXPECT_EQ(m_device->CurrentFenceCounter(), recording);
}

TEST_F(GSTextureVKTest, MappingInvalidatesOnlyTheCopiedRange)
{
	ASSERT_TRUE(Create());
	std::unique_ptr<GSTextureVK> texture = Make(KindRenderTarget, GSTextureFormat::RGBA8, 16, 16);
	GSDevice::MarkColorClear(texture.get(), 0x01020304);
	std::unique_ptr<GSDownloadTexture> download = m_device->MakeDownloadTexture(16, 16, GSTextureFormat::RGBA8);
	auto* vkDownload = static_cast<GSDownloadTextureVK*>(download.get());
	// The destination does not begin at the origin while the source does, so a range computed from
	// the source rectangle would fail the check below.
	download->QueueReadback({4, 2, 12, 6}, texture.get(), {0, 0, 8, 4}, 0, false);
	download->WaitForReadback();
	ASSERT_TRUE(download->Map());
	// Rows of 16 pixels (64 bytes, at the device's row alignment); the rectangle starts 2 rows and
	// 4 pixels in and covers 3 whole rows and 8 pixels of the fourth.
	const size_t pitch = download->CurrentPitch();
	const size_t alignment = m_device->DeviceProperties().limits.optimalBufferCopyRowPitchAlignment;
	// The row length is rounded up to a multiple of the alignment. With an alignment of 64 the
	// pitch stays 64, so the range starts at 2 * 64 + 16 = 144 and is 3 * 64 + 32 = 224 bytes
	// long, ending with the last pixel copied and not with its row.
	EXPECT_EQ(pitch, (64 + alignment - 1) / alignment * alignment);
	EXPECT_EQ(vkDownload->LastInvalidatedRange().offset, 2 * pitch + 4 * 4);
	EXPECT_EQ(vkDownload->LastInvalidatedRange().size, 3 * pitch + 8 * 4);
	EXPECT_EQ(std::memcmp(download->MappedPointer() + 2 * pitch + 4 * 4, "\x04\x03\x02\x01", 4), 0);
	// The buffer stays mapped; ending the map only withdraws the pointer.
	download->EndMap();
	EXPECT_EQ(download->MappedPointer(), nullptr);
}

TEST_F(GSTextureVKTest, A8TexturesAreSampledAsAlpha)
{
	ASSERT_TRUE(Create());
	std::unique_ptr<GSTextureVK> texture = Make(0, GSTextureFormat::A8, 1, 1);
	const uint8_t value = 0x80;
	ASSERT_TRUE(texture->Upload({0, 0, 1, 1}, &value, 1, 0));

	VKShaderCache& cache = *VKShaderCache::Instance();
	// Vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3): one triangle that covers the whole
	// viewport and needs no vertex buffer.
	const VkShaderModule vertex = cache.GetVertexShader(R"(#version 450
void main()
{
	vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
	gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)");
	const VkShaderModule fragment = cache.GetFragmentShader(R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D samp0;
layout(location = 0) out vec4 o_col;
void main() { o_col = texture(samp0, vec2(0.5)); }
)");
	ASSERT_NE(vertex, VK_NULL_HANDLE);
	ASSERT_NE(fragment, VK_NULL_HANDLE);
	Vulkan::GraphicsPipelineBuilder builder;
	builder.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex, "main");
	builder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main");
	builder.SetNoCullRasterizationState();
	// Viewport and scissor are left out of the pipeline, so they must be set in the command buffer
	// before the draw.
	builder.SetDynamicViewportAndScissorState();
	builder.SetPipelineLayout(m_device->UtilityPipelineLayout());
	builder.SetRenderPass(m_device->GetFixedRenderPass(GSDeviceVK::FixedRenderPass::UtilityColourClear), 0);
	const VkPipeline pipeline = builder.Create(m_device->Device(), cache.GetPipelineCache(true));
	ASSERT_NE(pipeline, VK_NULL_HANDLE);
	VkSamplerCreateInfo samplerInfo = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
	samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
	VkSampler sampler = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateSampler(m_device->Device(), &samplerInfo, nullptr, &sampler), VK_SUCCESS);

	VKTestTarget target(*m_device);
	target.Record(m_device->CurrentCommandBuffer(), pipeline, [&](VkCommandBuffer commands) {
		const VkViewport viewport = {0, 0, VKTestTarget::Size, VKTestTarget::Size, 0, 1};
		const VkRect2D scissor = {{0, 0}, {VKTestTarget::Size, VKTestTarget::Size}};
		vkCmdSetViewport(commands, 0, 1, &viewport);
		vkCmdSetScissor(commands, 0, 1, &scissor);
		Vulkan::DescriptorSetUpdateBuilder writes;
		// The descriptor is pushed straight into the command buffer, so there is no set to name
		// and the handle is null. The layout given has to be the one the image is in when the draw
		// runs.
		writes.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, texture->GetView(), sampler, texture->GetVkLayout());
		writes.PushUpdate(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_device->UtilityPipelineLayout(), 0);
		vkCmdDraw(commands, 3, 1, 0, 0);
	});
	// Sleeping until the frame is done is needed twice over: the pixels are read by the CPU next,
	// and the pipeline and sampler may be destroyed only once no pending work uses them.
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::Sleep);
	// Red, green and blue zero, the channel in alpha: 0x80 is 128/255, written back as 0x80.
	EXPECT_EQ(target.Pixels()[0], 0x80000000u);

	// The frame has completed: nothing uses them any more.
	vkDestroyPipeline(m_device->Device(), pipeline, nullptr);
	vkDestroySampler(m_device->Device(), sampler, nullptr);
	vkDestroyShaderModule(m_device->Device(), vertex, nullptr);
	vkDestroyShaderModule(m_device->Device(), fragment, nullptr);
}

TEST_F(GSTextureVKTest, PlainTexturesNotYetUsedAreFilledAheadOfTheFramesDraws)
{
	ASSERT_TRUE(Create());
	const std::vector<uint8_t> data = Random(4 * 4 * 4, 5);
	std::unique_ptr<GSTextureVK> plain = Make(0, GSTextureFormat::RGBA8, 4, 4);
	std::unique_ptr<GSTextureVK> target = Make(KindRenderTarget, GSTextureFormat::RGBA8, 4, 4);

	ASSERT_TRUE(plain->Upload({0, 0, 4, 4}, data.data(), 16, 0));
	// Exactly one copy since SetUp cleared the list, so s_uploads[0] is this upload's command
	// buffer.
	ASSERT_EQ(s_uploads.size(), 1u);
	const VkCommandBuffer setup = s_uploads[0];
	EXPECT_NE(setup, m_device->CurrentCommandBuffer());

	// Once recorded draws use it, or for any target, the upload goes between the draws.
	plain->SetUseCounter(m_device->CurrentFenceCounter());
	ASSERT_TRUE(plain->Upload({0, 0, 2, 2}, data.data(), 16, 0));
	ASSERT_TRUE(target->Upload({0, 0, 4, 4}, data.data(), 16, 0));
	ASSERT_EQ(s_uploads.size(), 3u);
	EXPECT_EQ(s_uploads[1], m_device->CurrentCommandBuffer());
	EXPECT_EQ(s_uploads[2], m_device->CurrentCommandBuffer());
	EXPECT_EQ(ReadBack(*m_device, target.get(), {0, 0, 4, 4}), data);
}

TEST_F(GSTextureVKTest, LargeTargetsAskForMemoryOfTheirOwnAndTakeSharedMemoryWithout)
{
	ASSERT_TRUE(Create());
	const struct
	{
		uint8_t kind;
		int32_t width;
		int32_t height;
		bool dedicated;
	} cases[] = {
		{KindRenderTarget, 512, 448, true},
		{KindDepthStencil, 640, 480, true},
		{KindRenderTarget, 511, 448, false},
		{KindRenderTarget, 512, 447, false},
		{0, 1024, 1024, false},
	};
	// 512 x 448 is the smallest target here given its own memory: one pixel less in either
	// direction is enough to lose it, and a plain texture does not get it even at 1024 x 1024.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << int(c.kind));
		s_dedicated.clear();
		const GSTextureFormat format = (c.kind & KindDepthStencil) ? GSTextureFormat::D32FS8 : GSTextureFormat::RGBA8;
		std::unique_ptr<GSTextureVK> texture = Make(c.kind, format, c.width, c.height);
		ASSERT_NE(texture, nullptr);
		// Comparing the whole list also shows that the request was made once and for this very
		// image.
		EXPECT_EQ(s_dedicated, c.dedicated ? std::vector<VkImage>{texture->GetImage()} : std::vector<VkImage>{});
	}

	// Refused memory of its own, a target is made in the shared heaps.
	s_dedicated.clear();
	s_failDedicated = true;
	std::unique_ptr<GSTextureVK> texture = Make(KindRenderTarget, GSTextureFormat::RGBA8, 512, 448);
	ASSERT_NE(texture, nullptr);
	// One dedicated request was made and refused; the retry carried no dedicated info, or it would
	// have been recorded as well. The cleared flag shows that the refusal did happen.
	EXPECT_EQ(s_dedicated.size(), 1u);
	EXPECT_FALSE(s_failDedicated);
}

TEST_F(GSTextureVKTest, AFullUploadBufferExecutesTheFrameAndTheUploadGoesOn)
{
	GSDeviceVK::SetTextureUploadBufferSizeForTest(64 * 1024);
	ASSERT_TRUE(Create());
	// Four uploads of 16 KiB fill the ring before the fourth: the frame is executed once.
	std::vector<std::unique_ptr<GSTextureVK>> textures;
	// The source bytes are kept for each texture, since the comparison takes place only after all
	// four uploads.
	std::vector<std::vector<uint8_t>> data;
	kvex::test::LogCapture log;
	const uint64_t before = m_device->CurrentFenceCounter();
	// Each upload is 64 * 64 * 4 = 16384 bytes, a quarter of the buffer and so small enough to go
	// through the ring. The first three take 49152 of its 65536 bytes.
	for (uint32_t i = 0; i < 4; i++)
	{
		textures.push_back(Make(KindRenderTarget, GSTextureFormat::RGBA8, 64, 64));
		data.push_back(Random(64 * 64 * 4, 20 + i));
		ASSERT_TRUE(textures.back()->Upload({0, 0, 64, 64}, data.back().data(), 64 * 4, 0));
	}
	EXPECT_TRUE(log.contains("VK: Executing command buffer due to 'While waiting for 16384 bytes in texture upload buffer'"))
		<< log.text();
	// One step of the counter means one submission. The contents are compared after it, which
	// covers the uploads recorded before the frame was executed as well as the one that went on
	// afterwards.
	EXPECT_EQ(m_device->CurrentFenceCounter(), before + 1);
	for (uint32_t i = 0; i < 4; i++)
		EXPECT_EQ(ReadBack(*m_device, textures[i].get(), {0, 0, 64, 64}), data[i]) << i;
}
