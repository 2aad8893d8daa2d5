// Direct3D 12 textures on vkd3d over lavapipe with the validation layer watching: creation of every
// kind, uploads, mappings and read-backs compared byte for byte, copies between textures, pending
// clears, the sampler cache, stream uploads, presentation without a swap chain and deferred
// destruction.

#include "GSDevice12Fixture.h"

#include "core/GS/GSPerfCounters.h"

#include "AssertionCapture.h"
#include "LogCapture.h"

#include <cfloat>
#include <cstring>
#include <random>

using kvex::test::AssertionCapture;
using kvex::test::LogCapture;

namespace
{
	using State = GSTexture12::ResourceState;

	// The seed is fixed so that a failing run repeats with the same bytes, and the test that uses
	// it prints it in its trace.
	constexpr uint32_t kSeed = 0x5EED104u;

	// Takes the low byte of each draw. The generator is passed by reference and moves on, so two
	// calls in a row give different data and a stale read-back cannot pass for the second one.
	std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size)
	{
		std::vector<uint8_t> bytes(size);
		for (uint8_t& byte : bytes)
			byte = static_cast<uint8_t>(random());
		return bytes;
	}

	// Bytes in one packed row of blocks. For BC1, 12 pixels are 3 blocks of 8 bytes, so 24; for
	// RGBA8, where a block is one pixel, they are 12 * 4 = 48.
	uint32_t RowBytes(GSTextureFormat format, int32_t width)
	{
		return GSTexture::GetCompressedBytesPerBlock(format) * GSTexture::BlocksForPixels(format, static_cast<uint32_t>(width));
	}

	// Counts rows of blocks, not of pixels: 8 pixels of height are 8 rows in RGBA8 but 2 in a BC
	// format.
	uint32_t Rows(GSTextureFormat format, int32_t height)
	{
		return GSTexture::BlocksForPixels(format, static_cast<uint32_t>(height));
	}

	// Copies instead of casting the pointer, which keeps clear of aliasing rules. Up to 3 trailing
	// bytes are dropped, and an empty read gives no words, so a failed Read also fails the
	// comparison that follows.
	std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes)
	{
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		return words;
	}
} // namespace

// Adds read-back and fill helpers to the device fixture. Both work on m_device and on textures
// made from it, so a test has to call Create() first.
class GSTexture12Test : public GSDevice12Test
{
protected:
	// The rectangle of a level through a download texture of the level's size, rows packed.
	std::vector<uint8_t> Read(GSTexture12* texture, const GSRect& rect, int32_t level = 0)
	{
		// Each level halves the size but stays at least 1 pixel, so a level of a long, thin
		// texture still gets a valid download size.
		const int32_t width = std::max(1, texture->Width() >> level);
		const int32_t height = std::max(1, texture->Height() >> level);
		std::unique_ptr<GSDownloadTexture> download = m_device->MakeDownloadTexture(width, height, texture->Format());
		if (!download)
		{
			ADD_FAILURE() << "no download texture";
			return {};
		}
		// The rectangle is the same on both sides, so the pixels keep their position in the
		// level-sized download texture. With the transfer pitch off, the rows lie at the pitch of
		// the whole texture.
		download->QueueReadback(rect, texture, rect, level, false);
		// The wait has to come before Map: the copy may still sit in the list being recorded, and
		// the wait is what submits that list.
		download->WaitForReadback();
		if (!download->Map())
		{
			ADD_FAILURE() << "map failed";
			return {};
		}
		// The layout counts rows and bytes in blocks for compressed formats, so a 4x4 rectangle of
		// BC1 comes out as one row of 8 bytes. The rows are read at CurrentPitch, which is wider
		// than rowBytes when rows are padded, and appended without the padding.
		const GSDownloadTexture::Layout layout = download->TransferLayout(rect);
		std::vector<uint8_t> bytes;
		for (uint32_t row = 0; row < layout.rows; row++)
		{
			const uint8_t* start = download->MappedPointer() + layout.offset + static_cast<size_t>(row) * download->CurrentPitch();
			bytes.insert(bytes.end(), start, start + layout.rowBytes);
		}
		download->EndMap();
		return bytes;
	}

	std::vector<uint8_t> ReadAll(GSTexture12* texture) { return Read(texture, {0, 0, texture->Width(), texture->Height()}); }

	// Writes level 0 whole, at 4 bytes per pixel, so it suits 32-bit colour formats. A failed
	// assertion here leaves this helper alone: the calling test goes on and meets the old
	// contents.
	void Fill(GSTexture12* texture, uint32_t colour)
	{
		const std::vector<uint32_t> pixels(static_cast<size_t>(texture->Width()) * texture->Height(), colour);
		ASSERT_TRUE(texture->Upload({0, 0, texture->Width(), texture->Height()}, pixels.data(), texture->Width() * 4, 0));
	}
};

// Checks each kind against a table, then follows its descriptor slots through destruction. A slot
// must stay taken after the texture is gone, because commands in the current record may still
// refer to it, and must be free once that record has completed.
TEST_F(GSTexture12Test, EveryKindGetsItsFlagsStateAndDescriptors)
{
	ASSERT_TRUE(Create());
	struct Case
	{
		const char* name;
		uint8_t kind;
		GSTextureFormat format;
		int32_t levels;
		D3D12_RESOURCE_FLAGS flags;
		State state;
		GSTexture12::WriteDescriptorKind write;
		// Whether an unordered access descriptor is expected beside the shader resource one that
		// every kind has.
		bool uav;
	};
	using W = GSTexture12::WriteDescriptorKind;
	// A plain texture with a second level gains the render target flag, but BC2 does not, since
	// block-compressed formats cannot be render targets. The storage target also starts out
	// readable by pixel shaders instead of in the render target state.
	const Case cases[] = {
		{"plain, one level", 0, GSTextureFormat::RGBA8, 1, D3D12_RESOURCE_FLAG_NONE, State::CopyDestination, W::None, false},
		{"plain, two levels", 0, GSTextureFormat::RGBA8, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, State::CopyDestination, W::None, false},
		{"plain BC2, two levels", 0, GSTextureFormat::BC2, 2, D3D12_RESOURCE_FLAG_NONE, State::CopyDestination, W::None, false},
		{"colour target", KindRenderTarget, GSTextureFormat::RGBA16F, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, State::RenderTarget,
			W::RenderTarget, false},
		{"depth target", KindDepthStencil, GSTextureFormat::D32FS8, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL, State::DepthWrite,
			W::DepthStencil, false},
		{"storage colour target", KindRenderTarget | KindStorage, GSTextureFormat::RGBA8, 1,
			D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, State::PixelShaderResource,
			W::RenderTarget, true},
		{"feedback colour target", KindRenderTarget | KindFeedback, GSTextureFormat::RGBA8, 1,
			D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS, State::RenderTarget,
			W::RenderTarget, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		TexturePtr texture = Make(c.kind, 16, 16, c.levels, c.format);
		ASSERT_TRUE(texture);
		const D3D12_RESOURCE_DESC desc = texture->GetResource()->GetDesc();
		EXPECT_EQ(desc.Flags, c.flags);
		EXPECT_EQ(desc.MipLevels, c.levels);
		EXPECT_EQ(texture->GetResourceState(), c.state);
		EXPECT_EQ(texture->GetWriteDescriptorKind(), c.write);
		EXPECT_EQ(texture->IsSimultaneousAccess(), (c.kind & KindFeedback) != 0);
		EXPECT_FALSE(texture->GetSRVDescriptor().IsEmpty());
		EXPECT_EQ(texture->GetWriteDescriptor().IsEmpty(), c.write == W::None);
		EXPECT_EQ(texture->GetReadOnlyDepthDescriptor().IsEmpty(), c.write != W::DepthStencil);
		EXPECT_EQ(texture->GetUAVDescriptor().IsEmpty(), !c.uav);
		// Only the feedback kind has a second resource, and with it a second shader resource
		// descriptor.
		EXPECT_EQ(texture->GetSecondResource() != nullptr, (c.kind & KindFeedback) != 0);
		EXPECT_EQ(texture->GetSecondSRVDescriptor().IsEmpty(), (c.kind & KindFeedback) == 0);
		// Without casting, depth is typeless so that its depth plane can be sampled.
		if (c.format == GSTextureFormat::D32FS8)
		{
			EXPECT_EQ(desc.Format, m_device->CastingFullyTypedFormats() ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : DXGI_FORMAT_R32G8X24_TYPELESS);
		}

		// The slots, each in its own heap, come back only once the record's fence has passed.
		struct Slot
		{
			D3D12DescriptorHeapManager* heap;
			uint32_t index;
		};
		// Heap and index are copied out now, because the texture that holds the handles is
		// destroyed before the later checks.
		std::vector<Slot> slots = {{&m_device->GetShaderResourceHeap(), texture->GetSRVDescriptor().index}};
		if (c.write == W::RenderTarget)
			slots.push_back({&m_device->GetRenderTargetHeap(), texture->GetWriteDescriptor().index});
		if (c.write == W::DepthStencil)
		{
			// A depth target takes two slots in the same heap, one for the writable view and one
			// for the read-only view. Both have to come back.
			slots.push_back({&m_device->GetDepthStencilHeap(), texture->GetWriteDescriptor().index});
			slots.push_back({&m_device->GetDepthStencilHeap(), texture->GetReadOnlyDepthDescriptor().index});
		}
		if (c.uav)
			slots.push_back({&m_device->GetShaderResourceHeap(), texture->GetUAVDescriptor().index});
		if (c.kind & KindFeedback)
			slots.push_back({&m_device->GetShaderResourceHeap(), texture->GetSecondSRVDescriptor().index});
		for (const Slot& slot : slots)
			EXPECT_FALSE(slot.heap->IsFree(slot.index));
		// Destroying the texture must not release the slots yet, which the next loop proves by
		// finding them still taken.
		texture.reset();
		for (const Slot& slot : slots)
			EXPECT_FALSE(slot.heap->IsFree(slot.index));
		// Submits the record and sleeps until its fence has passed, after which the deferred
		// releases have run.
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
		for (const Slot& slot : slots)
			EXPECT_TRUE(slot.heap->IsFree(slot.index));
	}
}

// Sends random bytes through both ways of writing a texture, Upload and Map, for each format and
// several rectangles, and compares only the rectangle written.
TEST_F(GSTexture12Test, UploadsAndMappingsReadBackTheSameBytes)
{
	ASSERT_TRUE(Create());
	std::mt19937 random(kSeed);
	SCOPED_TRACE(testing::Message() << "seed " << kSeed);
	// Depth (format 5) takes no uploads: its contents come from clears and draws.
	const GSTextureFormat formats[] = {GSTextureFormat::RGBA8, GSTextureFormat::RGB10A2, GSTextureFormat::RGBA16F,
		GSTextureFormat::RGBA16, GSTextureFormat::R32F, GSTextureFormat::A8, GSTextureFormat::R16UI, GSTextureFormat::R32UI,
		GSTextureFormat::PrimIDF32, GSTextureFormat::BC1, GSTextureFormat::BC2, GSTextureFormat::BC3, GSTextureFormat::BC7};
	// The edges are multiples of 4, so the same rectangles lie on block borders for the compressed
	// formats. They cover the whole texture, an inner part and the lower half.
	const GSRect rects[] = {{0, 0, 12, 8}, {4, 4, 8, 8}, {0, 4, 12, 8}};
	for (const GSTextureFormat format : formats)
	{
		SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format));
		TexturePtr texture = Make(0, 12, 8, 1, format);
		ASSERT_TRUE(texture);
		for (const GSRect& rect : rects)
		{
			SCOPED_TRACE(testing::Message() << "rect " << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
			const uint32_t rowBytes = RowBytes(format, rect.right - rect.left);
			// A source pitch wider than the rows, as callers pass.
			const uint32_t pitch = rowBytes + 8;
			// The 8 bytes of padding after each row are random too, so an upload that ignored the
			// pitch would shift later rows and fail. For RGBA8 and the whole texture this is 48 +
			// 8 = 56 bytes a row, 448 in total.
			const std::vector<uint8_t> data = RandomBytes(random, static_cast<size_t>(pitch) * Rows(format, rect.bottom - rect.top));
			ASSERT_TRUE(texture->Upload(rect, data.data(), pitch, 0));
			std::vector<uint8_t> expected;
			// Strips the padding, because Read returns packed rows.
			for (uint32_t row = 0; row < Rows(format, rect.bottom - rect.top); row++)
				expected.insert(expected.end(), data.begin() + row * pitch, data.begin() + row * pitch + rowBytes);
			EXPECT_EQ(Read(texture.get(), rect), expected);

			if (GSTexture::IsCompressedFormat(format))
			{
				// Compressed textures refuse a mapping, whatever the rectangle, so their part of
				// the test ends here.
				GSTextureMapping mapping;
				EXPECT_FALSE(texture->Map(mapping, &rect, 0));
				continue;
			}
			GSTextureMapping mapping = {};
			ASSERT_TRUE(texture->Map(mapping, &rect, 0));
			// D3D12 requires rows in a buffer used for texture copies to start at multiples of 256
			// bytes, so the mapping's pitch is usually wider than the rows.
			EXPECT_EQ(mapping.pitch % 256, 0u);
			// Fresh bytes, so that the comparison cannot succeed on what the upload left behind.
			const std::vector<uint8_t> mapped = RandomBytes(random, expected.size());
			for (uint32_t row = 0; row < Rows(format, rect.bottom - rect.top); row++)
				std::memcpy(mapping.bits + row * mapping.pitch, mapped.data() + row * rowBytes, rowBytes);
			// Unmapping comes before the read, so that the read-back is recorded after the mapping
			// has been finished.
			texture->Unmap();
			EXPECT_EQ(Read(texture.get(), rect), mapped);
		}
	}
}

// Walks through the limits of Upload and Map in separate blocks, each with its own textures: block
// rounding, pending clears, the size of the stream buffer and the mipmap flag.
TEST_F(GSTexture12Test, UploadEdgeCases)
{
	ASSERT_TRUE(Create());

	// Compressed rectangles round to the 4x4 block: 2x2 at x = 1 fills the block at 0.
	{
		TexturePtr bc1 = Make(0, 8, 8, 1, GSTextureFormat::BC1);
		ASSERT_TRUE(bc1);
		// An 8x8 BC1 level is 2 rows of 2 blocks, 8 bytes each, which gives a pitch of 16 and 32
		// bytes in all.
		std::vector<uint8_t> zero(16 * 2, 0);
		ASSERT_TRUE(bc1->Upload({0, 0, 8, 8}, zero.data(), 16, 0));
		const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
		// The rectangle from 1 to 3 rounds outwards to 0 to 4, so one block of 8 bytes is
		// consumed. The block to its right must keep its zeros.
		ASSERT_TRUE(bc1->Upload({1, 0, 3, 2}, block.data(), 8, 0));
		EXPECT_EQ(Read(bc1.get(), {0, 0, 4, 4}), block);
		EXPECT_EQ(Read(bc1.get(), {4, 0, 8, 4}), std::vector<uint8_t>(8, 0));
	}

	// A partial upload lands on the pending clear; a whole one replaces it.
	{
		TexturePtr target = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(target);
		// The clear is only noted on the texture here. The partial upload has to carry it out
		// first, or the 12 pixels outside the rectangle would be undefined.
		GSDevice::MarkColorClear(target.get(), 0xFF00FF00u);
		const std::vector<uint32_t> part(4, 0x11223344u);
		ASSERT_TRUE(target->Upload({0, 0, 2, 2}, part.data(), 8, 0));
		EXPECT_EQ(target->State(), GSTextureState::Defined);
		std::vector<uint32_t> expected(16, 0xFF00FF00u);
		// In a target 4 pixels wide, the 2x2 corner is pixels 0 and 1 of the first row and 4 and 5
		// of the second.
		expected[0] = expected[1] = expected[4] = expected[5] = 0x11223344u;
		EXPECT_EQ(Words(ReadAll(target.get())), expected);

		// Another colour than the first clear, so that either clear surviving the whole upload
		// would show. The state must drop the pending clear too, or a later use would wipe the new
		// data.
		GSDevice::MarkColorClear(target.get(), 0xFF0000FFu);
		const std::vector<uint32_t> whole(16, 0x55667788u);
		ASSERT_TRUE(target->Upload({0, 0, 4, 4}, whole.data(), 16, 0));
		EXPECT_EQ(target->State(), GSTextureState::Defined);
		EXPECT_EQ(Words(ReadAll(target.get())), whole);
	}

	// Above half the upload buffer, a staging buffer carries the data; a mapping cannot.
	{
		constexpr int32_t kWidth = 4096;
		// One row more than half the buffer holds. A row is 4096 * 4 = 16384 bytes and half the
		// buffer 33554432, which makes 2048 rows, plus 1.
		constexpr int32_t kHeight = GSDevice12::TextureStreamBufferSize / 2 / (kWidth * 4) + 1;
		TexturePtr big = Make(0, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(big);
		// The multiplier is odd, so no two pixels get the same 32-bit value and a misplaced row
		// cannot go unnoticed.
		std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
		for (size_t i = 0; i < pixels.size(); i++)
			pixels[i] = static_cast<uint32_t>(i * 2654435761u);
		// Whatever earlier work deferred goes first.
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
		// The baseline is taken after the texture itself was allocated, so the difference below is
		// the staging buffer alone.
		const uint32_t allocations = m_device->GetAllocator()->GetAllocationCount();
		ASSERT_TRUE(big->Upload({0, 0, kWidth, kHeight}, pixels.data(), kWidth * 4, 0));
		// The staging buffer lives until its record has completed.
		EXPECT_EQ(m_device->GetAllocator()->GetAllocationCount(), allocations + 1);
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
		EXPECT_EQ(m_device->GetAllocator()->GetAllocationCount(), allocations);
		// The last two rows include the one that goes past the half, where a copy cut short would
		// show.
		const std::vector<uint32_t> lastRows(pixels.end() - 2 * kWidth, pixels.end());
		EXPECT_EQ(Words(Read(big.get(), {0, kHeight - 2, kWidth, kHeight})), lastRows);
		GSTextureMapping mapping;
		// A null rectangle asks for the whole level, which is too large for the stream buffer, and
		// a mapping has no staging buffer to fall back on.
		EXPECT_FALSE(big->Map(mapping, nullptr, 0));
	}

	// Uploads of exactly half the buffer go through it; the third finds it full and executes.
	{
		constexpr int32_t kWidth = 4096;
		constexpr int32_t kHeight = GSDevice12::TextureStreamBufferSize / 2 / (kWidth * 4);
		TexturePtr half = Make(0, kWidth, kHeight, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(half);
		const std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0x0F0E0D0Cu);
		LogCapture log;
		// The first two uploads take up the whole buffer between them. The third can only get its
		// 33554432 bytes after the list using them has been submitted, and the log names that wait
		// as the reason.
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(half->Upload({0, 0, kWidth, kHeight}, pixels.data(), kWidth * 4, 0));
		EXPECT_TRUE(log.contains("D3D12: Executing command buffer due to 'While waiting for 33554432 bytes in texture upload buffer'"))
			<< log.text();
		EXPECT_EQ(Words(Read(half.get(), {kWidth - 4, kHeight - 1, kWidth, kHeight})), std::vector<uint32_t>(4, 0x0F0E0D0Cu));
	}

	// Levels that do not exist; level 0 of a plain texture makes its mipmaps due again.
	{
		// With 2 levels the valid ones are 0, at 8x8, and 1, at 4x4. Level 2 and level -1 are one
		// step outside at either end.
		TexturePtr mipped = Make(0, 8, 8, 2, GSTextureFormat::RGBA8);
		ASSERT_TRUE(mipped);
		const std::vector<uint32_t> pixels(64, 0xABCDEF01u);
		GSTextureMapping mapping;
		EXPECT_FALSE(mipped->Upload({0, 0, 8, 8}, pixels.data(), 32, 2));
		EXPECT_FALSE(mipped->Upload({0, 0, 8, 8}, pixels.data(), 32, -1));
		EXPECT_FALSE(mipped->Map(mapping, nullptr, 2));
		// Cleared by hand so that the uploads below show which of them sets it. Writing level 1
		// supplies a mipmap and leaves the flag alone, while writing level 0 makes the other
		// levels stale.
		mipped->SetMipmapsPending(false);
		ASSERT_TRUE(mipped->Upload({0, 0, 4, 4}, pixels.data(), 16, 1));
		EXPECT_FALSE(mipped->MipmapsPending());
		EXPECT_EQ(Words(Read(mipped.get(), {0, 0, 4, 4}, 1)), std::vector<uint32_t>(16, 0xABCDEF01u));
		ASSERT_TRUE(mipped->Upload({0, 0, 8, 8}, pixels.data(), 32, 0));
		EXPECT_TRUE(mipped->MipmapsPending());
		EXPECT_EQ(Words(Read(mipped.get(), {0, 0, 8, 8}, 0)), pixels);
	}
}

// Tells by the record's flag which list an upload went to, then shows by contents why the choice
// matters: the init list runs ahead of the whole main list, whatever the order of the calls.
TEST_F(GSTexture12Test, UploadsOfTexturesUnusedThisFrameGoToTheInitList)
{
	ASSERT_TRUE(Create());
	TexturePtr texture = Make(0, 4, 4, 1, GSTextureFormat::RGBA8);
	TexturePtr target = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(texture && target);
	// Starts a new record, so that neither texture counts as used in it. The record's index
	// changes with each execution and has to be asked for again.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	uint32_t record = m_device->GetCurrentCommandListIndex();

	// A target always goes on the main list.
	Fill(target.get(), 0x01010101u);
	EXPECT_FALSE(m_device->GetCommandListRecord(record).init_list_used);
	// A plain texture nothing in this frame used yet: ahead of the frame, on the init list, which
	// runs before the main list's copy from it.
	Fill(texture.get(), 0x02020202u);
	EXPECT_TRUE(m_device->GetCommandListRecord(record).init_list_used);
	m_device->CopyRegion(texture.get(), target.get(), {0, 0, 4, 4}, 0, 0);
	// The copy stamps the texture with the current fence, which is how a later upload can tell
	// that this frame already uses it.
	EXPECT_EQ(texture->GetUseFenceCounter(), m_device->GetCurrentFenceValue());
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));

	// Used by this frame's main list: the upload has to follow that use, on the main list.
	record = m_device->GetCurrentCommandListIndex();
	m_device->CopyRegion(texture.get(), target.get(), {0, 0, 4, 4}, 0, 0);
	// On the init list this upload would run before the copy above, and the target would end up
	// with 0x03030303. The target holding 0x02020202 proves the order was kept.
	Fill(texture.get(), 0x03030303u);
	EXPECT_FALSE(m_device->GetCommandListRecord(record).init_list_used);
	EXPECT_EQ(Words(ReadAll(target.get())), std::vector<uint32_t>(16, 0x02020202u));
	EXPECT_EQ(Words(ReadAll(texture.get())), std::vector<uint32_t>(16, 0x03030303u));
}

// Covers both ways a wait can find its copy, in the list still being recorded and in a list
// already submitted, along with the two row layouts a read-back can use.
TEST_F(GSTexture12Test, ReadbacksWaitForTheirCopies)
{
	ASSERT_TRUE(Create());
	TexturePtr texture = Make(0, 16, 8, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(texture);
	std::vector<uint32_t> pixels(16 * 8);
	// Puts the index in both the top and the bottom byte: pixel 33 is 0x21000021. All 128 pixels
	// differ, so a wrong row or column shows.
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = static_cast<uint32_t>(0x01000000u * i + i);
	ASSERT_TRUE(texture->Upload({0, 0, 16, 8}, pixels.data(), 64, 0));

	std::unique_ptr<GSDownloadTexture> download = m_device->MakeDownloadTexture(16, 8, GSTextureFormat::RGBA8);
	ASSERT_TRUE(download);
	// Without a queued read-back there is nothing to map.
	EXPECT_FALSE(download->Map());

	// A copy in the list being recorded: the wait executes the list.
	const GSRect rect = {2, 1, 5, 3};
	download->QueueReadback(rect, texture.get(), rect, 0, true);
	// The copy carries the fence value of the list it was recorded in. That list is not submitted
	// yet, so this is still the current value.
	const uint64_t copyFence = static_cast<GSDownloadTexture12*>(download.get())->GetCopyFenceValue();
	EXPECT_EQ(copyFence, m_device->GetCurrentFenceValue());
	download->WaitForReadback();
	// The current value moving past the copy's shows that the wait submitted the list itself.
	EXPECT_GT(m_device->GetCurrentFenceValue(), copyFence);
	EXPECT_GE(m_device->GetCompletedFenceValue(), copyFence);

	// With the transfer pitch, the rectangle's rows are 256 bytes apart at TransferLayout's offset.
	ASSERT_TRUE(download->Map());
	EXPECT_EQ(download->CurrentPitch(), 256u);
	const GSDownloadTexture::Layout layout = download->TransferLayout(rect);
	// Row 1 at a pitch of 256 and column 2 at 4 bytes per pixel give 264. The next row of the
	// rectangle starts at 520.
	EXPECT_EQ(layout.offset, 1u * 256 + 2 * 4);
	for (int32_t y = rect.top; y < rect.bottom; y++)
	{
		std::vector<uint32_t> row(3);
		// A row of the rectangle is 3 pixels, so 12 bytes. The source is 16 pixels wide, which is
		// why the expected row starts at y * 16 + left.
		std::memcpy(row.data(), download->MappedPointer() + layout.offset + (y - rect.top) * 256, 12);
		EXPECT_EQ(row, std::vector<uint32_t>(pixels.begin() + y * 16 + rect.left, pixels.begin() + y * 16 + rect.right));
	}

	// A copy in a submitted list: the wait only waits for its fence.
	download->QueueReadback({0, 0, 16, 8}, texture.get(), {0, 0, 16, 8}, 0, false);
	EXPECT_FALSE(download->IsMapped());
	const uint64_t secondFence = static_cast<GSDownloadTexture12*>(download.get())->GetCopyFenceValue();
	// Submits without waiting, so that the wait below has a fence to wait for but no list to
	// execute.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	const uint64_t current = m_device->GetCurrentFenceValue();
	download->WaitForReadback();
	// An unchanged value shows that the wait made no second submission.
	EXPECT_EQ(m_device->GetCurrentFenceValue(), current);
	EXPECT_GE(m_device->GetCompletedFenceValue(), secondFence);
	ASSERT_TRUE(download->Map());
	EXPECT_EQ(download->CurrentPitch(), 256u);
	// Only the first 64 bytes of each 256-byte row are pixels (16 * 4), so the padding is left out
	// of the comparison.
	for (int32_t y = 0; y < 8; y++)
		EXPECT_EQ(std::memcmp(download->MappedPointer() + y * 256, pixels.data() + y * 16, 64), 0) << "row " << y;
}

// A read-back has to carry out the pending clear before it copies, after which the target counts
// as defined. It returns the depth plane alone, 4 bytes per pixel.
TEST_F(GSTexture12Test, ADepthTargetReadsBackItsClearedDepth)
{
	ASSERT_TRUE(Create());
	TexturePtr depth = Make(KindDepthStencil, 8, 4, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(depth);
	// 0.375 is an exact binary fraction, so the values can be compared for equality. The same
	// holds for the other depths used in these tests.
	GSDevice::MarkDepthClear(depth.get(), 0.375f);
	const std::vector<uint8_t> bytes = ReadAll(depth.get());
	std::vector<float> values(bytes.size() / 4);
	std::memcpy(values.data(), bytes.data(), bytes.size());
	EXPECT_EQ(values, std::vector<float>(32, 0.375f));
	EXPECT_EQ(depth->State(), GSTextureState::Defined);
	// vkd3d names both aspects in a depth-stencil buffer copy; that is the only report allowed.
	for (const std::string& line : TakeDebugReports())
		EXPECT_NE(line.find("VUID-VkBufferImageCopy-aspectMask-00212"), std::string::npos) << line;
}

// Runs CopyRegion over a table of colour copies and then over depth. A source with a pending clear
// is not copied: its colour is applied to the destination, so the copy counter stays put.
TEST_F(GSTexture12Test, CopyRegionCases)
{
	ASSERT_TRUE(Create());
	struct Case
	{
		const char* name;
		GSRect rect;
		int32_t x, y;
		bool sourceClear;
		// Expected destination over a 4x4 target holding 0xD for each pixel, source 0x5 or its
		// clear 0xC: one hex digit per pixel, row by row.
		const char* expected;
		// By how much the texture copy counter must grow.
		int copies;
	};
	// In the third case, a 2x2 region lands at x = 1, y = 2, so rows 2 and 3 read D55D. In the
	// fourth, the source is 2 wide and 1 high and lands at the origin.
	const Case cases[] = {
		{"empty rectangle", {2, 2, 2, 4}, 0, 0, false, "DDDDDDDDDDDDDDDD", 0},
		{"whole texture", {0, 0, 4, 4}, 0, 0, false, "5555555555555555", 1},
		{"region at an offset", {0, 0, 2, 2}, 1, 2, false, "DDDDDDDDD55DD55D", 1},
		{"region of the source", {2, 1, 4, 2}, 0, 0, false, "55DDDDDDDDDDDDDD", 1},
		{"pending clear, partial", {0, 0, 2, 2}, 2, 0, true, "DDCCDDCCDDDDDDDD", 0},
		{"pending clear, whole", {0, 0, 4, 4}, 0, 0, true, "CCCCCCCCCCCCCCCC", 0},
	};
	// Repeats the digit's value in each byte: '5' becomes 0x05050505 and 'C' becomes 0x0C0C0C0C.
	const auto colourOf = [](char digit) { return 0x01010101u * static_cast<uint32_t>(digit >= 'A' ? digit - 'A' + 10 : digit - '0'); };
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		TexturePtr source = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
		TexturePtr destination = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(source && destination);
		// The source gets real contents even when a clear is marked over them afterwards, so a
		// copy that overlooked the clear would bring in fives instead of Cs.
		Fill(source.get(), colourOf('5'));
		Fill(destination.get(), colourOf('D'));
		if (c.sourceClear)
			GSDevice::MarkColorClear(source.get(), colourOf('C'));
		// The counter keeps growing over the test, so only the difference is checked.
		const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		m_device->CopyRegion(source.get(), destination.get(), c.rect, c.x, c.y);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + c.copies);
		std::vector<uint32_t> expected;
		for (const char* digit = c.expected; *digit; digit++)
			expected.push_back(colourOf(*digit));
		EXPECT_EQ(Words(ReadAll(destination.get())), expected);
		EXPECT_EQ(destination->State(), GSTextureState::Defined);
	}

	// Whole textures of the same size but other levels copy level 0 alone.
	{
		// A whole-resource copy in D3D12 needs the same number of levels on both sides. With 3
		// against 1 the copy has to name level 0, even though the rectangle covers it fully.
		TexturePtr mipped = Make(0, 4, 4, 3, GSTextureFormat::RGBA8);
		TexturePtr target = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(mipped && target);
		Fill(mipped.get(), 0x0B0B0B0Bu);
		m_device->CopyRegion(mipped.get(), target.get(), {0, 0, 4, 4}, 0, 0);
		EXPECT_EQ(Words(ReadAll(target.get())), std::vector<uint32_t>(16, 0x0B0B0B0Bu));
	}

	// Depth of another size cannot be copied in part without programmable sample positions.
	ASSERT_FALSE(m_device->ProgrammableSamplePositions());
	TexturePtr depth = Make(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8);
	TexturePtr smaller = Make(KindDepthStencil, 4, 4, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(depth && smaller);
	GSDevice::MarkDepthClear(depth.get(), 1.0f);
	GSDevice::MarkDepthClear(smaller.get(), 0.5f);
	const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
	// The source is 8x8 and the destination 4x4, so the copy is refused. The smaller target must
	// keep its own pending clear of 0.5, not take over the source's 1.0.
	m_device->CopyRegion(depth.get(), smaller.get(), {0, 0, 4, 4}, 0, 0);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);
	EXPECT_EQ(smaller->State(), GSTextureState::ClearPending);
	EXPECT_EQ(smaller->ClearDepth(), 0.5f);
	// Of the same size, the pending clear is passed on whole.
	TexturePtr same = Make(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(same);
	// The rectangle covers 2x2 only, but between depth targets of equal size the whole clear moves
	// across and stays pending on the destination.
	m_device->CopyRegion(depth.get(), same.get(), {0, 0, 2, 2}, 0, 0);
	EXPECT_EQ(same->State(), GSTextureState::ClearPending);
	EXPECT_EQ(same->ClearDepth(), 1.0f);
}

// Checks how texture creation answers failures. Running out of memory purges the pool, submits the
// list so that deferred releases can run, and tries again without logging a failure; invalid
// requests are logged and give no texture.
TEST_F(GSTexture12Test, OutOfMemoryPurgesThePoolAndRetriesOnce)
{
	ASSERT_TRUE(Create());
	// Gives the pool one texture, so that the purge has something to remove.
	m_device->ReturnTextureToPool(m_device->MakeSurface(0, 8, 8, 1, GSTextureFormat::RGBA8));
	ASSERT_EQ(m_device->PooledTextureCount(), 1u);
	const uint64_t fence = m_device->GetCurrentFenceValue();
	{
		LogCapture log;
		// The injected failure hits the next allocation once, so the retry succeeds.
		D3D12MA::InjectFailureForTest(0, E_OUTOFMEMORY);
		TexturePtr texture = Make(KindRenderTarget, 8, 8, 1, GSTextureFormat::RGBA8);
		EXPECT_TRUE(texture);
		EXPECT_EQ(m_device->PooledTextureCount(), 0u);
		EXPECT_GT(m_device->GetCurrentFenceValue(), fence);
		// Counted line by line because a search of the log would not tell one execution from two.
		// None of the lines may report a failed creation.
		size_t executions = 0;
		for (const std::string& line : log.lines())
		{
			EXPECT_EQ(line.find("Create texture failed"), std::string::npos) << line;
			executions += line.find("D3D12: Executing command buffer due to 'Couldn't allocate texture.'") != std::string::npos;
		}
		EXPECT_EQ(executions, 1u) << log.text();
	}
	{
		// Any other failure is logged, and one that persists gives no texture.
		LogCapture log;
		// This failure also strikes just once: its code, 0x80004005, is logged and the texture is
		// still made.
		D3D12MA::InjectFailureForTest(0, E_FAIL);
		TexturePtr texture = Make(0, 8, 8, 1, GSTextureFormat::RGBA8);
		EXPECT_TRUE(texture);
		EXPECT_TRUE(log.contains("Create texture failed: 0x80004005")) << log.text();
	}
	// Hostile sizes fail cleanly.
	struct Hostile
	{
		GSSize size;
		int32_t levels;
	};
	// Zero, negative and oversized dimensions, then bad level counts. An 8x8 texture has at most 4
	// levels (8, 4, 2, 1), so 5 is the first count too many.
	const Hostile hostile[] = {{{0, 8}, 1}, {{8, 0}, 1}, {{-4, 8}, 1}, {{1 << 20, 8}, 1}, {{16384, 1 << 20}, 1},
		{{INT32_MIN, INT32_MIN}, 1}, {{8, 8}, 0}, {{8, 8}, 5}, {{8, 8}, -1}};
	for (const Hostile& h : hostile)
	{
		SCOPED_TRACE(testing::Message() << h.size.width << "x" << h.size.height << ", " << h.levels << " levels");
		for (const uint8_t kind : {uint8_t{0}, uint8_t{KindRenderTarget}, uint8_t{KindDepthStencil}})
		{
			LogCapture log;
			EXPECT_FALSE(Make(kind, h.size.width, h.size.height, h.levels, kind == KindDepthStencil ? GSTextureFormat::D32FS8 :
																										  GSTextureFormat::RGBA8));
			// 0x80070057 is E_INVALIDARG. Each kind must report it, since the kinds differ in
			// flags and format.
			EXPECT_TRUE(log.contains("Create texture failed: 0x80070057")) << log.text();
		}
	}
	// No format, or one past the last.
	for (const GSTextureFormat format : {GSTextureFormat::Invalid, static_cast<GSTextureFormat>(GSTextureFormatCount)})
	{
		LogCapture log;
		EXPECT_FALSE(Make(0, 8, 8, 1, format));
		EXPECT_TRUE(log.contains("Create texture failed")) << log.text();
	}
	// The largest size is fine.
	EXPECT_TRUE(Make(0, 16384, 4, 15, GSTextureFormat::BC1));
	// Download textures are checked apart because they are buffers with a creation path and a
	// message of their own. The product of 1 << 20 by 1 << 20 at 4 bytes each does not fit in 32
	// bits.
	for (const GSSize& size : {GSSize{0, 8}, GSSize{8, 0}, GSSize{1 << 20, 1 << 20}, GSSize{-1, -1}})
	{
		LogCapture log;
		EXPECT_FALSE(m_device->MakeDownloadTexture(size.width, size.height, GSTextureFormat::RGBA8));
		EXPECT_TRUE(log.contains("(GSDownloadTexture12::Create) CreateResource() failed with HRESULT 80070057")) << log.text();
	}
	// Turns the injection off again, so that it cannot reach into a later test.
	D3D12MA::InjectFailureForTest(-1, S_OK);
}

// Goes through all 128 selectors and works out the expected description independently. It needs no
// device, because SamplerDescFor is static.
TEST_F(GSTexture12Test, SamplerDescriptionsFollowTheSelector)
{
	// Written against the named filters rather than the bit layout the device builds them from.
	static const D3D12_FILTER kFilters[2][2][2] = {// [min][mag][mip]
		{{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_FILTER_MIN_MAG_POINT_MIP_LINEAR},
			{D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D12_FILTER_MIN_POINT_MAG_MIP_LINEAR}},
		{{D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT, D3D12_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR},
			{D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_FILTER_MIN_MAG_MIP_LINEAR}}};
	// triln: 0 Nearest, 1 Linear, 2 Nearest_Mipmap_Nearest, 3 Nearest_Mipmap_Linear,
	// 4 Linear_Mipmap_Nearest, 5 Linear_Mipmap_Linear (6 and 7 unused).
	for (uint32_t selector = 0; selector < 128; selector++)
	{
		SCOPED_TRACE(testing::Message() << "selector " << selector);
		// Bits 0 and 1 choose wrapping for U and V, bit 2 is biln, bits 3 to 5 are triln and bit 6
		// is the lod clamp.
		const bool biln = selector & 4;
		const uint32_t triln = (selector >> 3) & 7;
		const bool mipmapped = triln >= 2;
		// From triln 2 up, triln decides the minifying filter and biln only the magnifying one.
		// Below that biln decides both, so triln 1 on its own still gives point filtering.
		const bool min = mipmapped ? (triln == 4 || triln == 5) : biln;
		const bool mip = triln == 3 || triln == 5;
		const D3D12_SAMPLER_DESC desc = GSDevice12::SamplerDescFor(selector);
		EXPECT_EQ(desc.Filter, kFilters[min][biln][mip]);
		EXPECT_EQ(desc.AddressU, (selector & 1) ? D3D12_TEXTURE_ADDRESS_MODE_WRAP : D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
		EXPECT_EQ(desc.AddressV, (selector & 2) ? D3D12_TEXTURE_ADDRESS_MODE_WRAP : D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
		EXPECT_EQ(desc.AddressW, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
		EXPECT_EQ(desc.MipLODBias, 0.0f);
		EXPECT_EQ(desc.MaxAnisotropy, 1u);
		EXPECT_EQ(desc.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
		EXPECT_EQ(desc.MinLOD, 0.0f);
		// Without mipmapping the mip filter is point, and a LOD of at most 0.25 rounds to level 0.
		// A limit of 0 would also hold level 0, but then the minifying filter would never be
		// chosen.
		EXPECT_EQ(desc.MaxLOD, ((selector & 64) || !mipmapped) ? 0.25f : FLT_MAX);
	}
	// The examples: triln 5 with biln, with and without lodclamp; triln 1 without biln.
	EXPECT_EQ(GSDevice12::SamplerDescFor(5 << 3 | 4).Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
	EXPECT_EQ(GSDevice12::SamplerDescFor(5 << 3 | 4).MaxLOD, D3D12_FLOAT32_MAX);
	// The selector is 64 + 40 + 4 = 108. The clamp lowers the limit even though triln 5 uses
	// mipmaps.
	EXPECT_EQ(GSDevice12::SamplerDescFor(64 | 5 << 3 | 4).MaxLOD, 0.25f);
	EXPECT_EQ(GSDevice12::SamplerDescFor(1 << 3).Filter, D3D12_FILTER_MIN_MAG_MIP_POINT);
	EXPECT_EQ(GSDevice12::SamplerDescFor(1 << 3).MaxLOD, 0.25f);
	// With anisotropy the anisotropic filter of that many samples, the rest as before.
	const D3D12_SAMPLER_DESC aniso = GSDevice12::SamplerDescFor(5 << 3 | 4 | 1, 8);
	EXPECT_EQ(aniso.Filter, D3D12_FILTER_ANISOTROPIC);
	EXPECT_EQ(aniso.MaxAnisotropy, 8u);
	EXPECT_EQ(aniso.AddressU, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
	EXPECT_EQ(aniso.MaxLOD, D3D12_FLOAT32_MAX);
}

// Fills the cache, resets it, then uses up the descriptor heap behind it to see a lookup fail and
// recover.
TEST_F(GSTexture12Test, SamplerCacheFillsUpAndResets)
{
	ASSERT_TRUE(Create());
	D3D12DescriptorHandle handle;
	for (uint32_t selector = 1; selector < 8; selector++)
		ASSERT_TRUE(m_device->LookupSampler(&handle, selector));
	// Seven lookups lead to 8 entries, so the cache was not empty after Create.
	EXPECT_EQ(m_device->SamplerCacheSize(), 8u);
	const uint32_t lastIndex = handle.index;

	const uint64_t fence = m_device->GetCurrentFenceValue();
	// Cleared first, so that the samplers flag seen below can only come from the reset.
	m_device->ClearDirtyFlags();
	m_device->ResetSamplers();
	// The reset submits the current list, since commands already recorded may refer to the
	// descriptors it is about to free.
	EXPECT_GT(m_device->GetCurrentFenceValue(), fence);
	// The two entries left are the point and linear samplers of the device itself, which must be
	// usable straight after the reset. The slot of the last lookup is free again.
	EXPECT_EQ(m_device->SamplerCacheSize(), 2u);
	EXPECT_TRUE(m_device->GetSamplerHeap().IsFree(lastIndex));
	EXPECT_FALSE(m_device->GetPointSampler().IsEmpty());
	EXPECT_FALSE(m_device->GetLinearSampler().IsEmpty());
	EXPECT_NE(m_device->GetDirtyFlags() & GSDevice12::DirtySamplers, 0u);

	// A full sampler heap answers false.
	std::vector<D3D12DescriptorHandle> taken;
	{
		// Running the heap dry raises an assertion, which the capture catches and counts. Both the
		// loop and the failing lookup have to stay within its scope.
		AssertionCapture assertions;
		D3D12DescriptorHandle slot;
		while (m_device->GetSamplerHeap().Allocate(&slot))
			taken.push_back(slot);
		// Selector 100 has not been looked up before, so it needs a slot and cannot be answered
		// from the cache.
		EXPECT_FALSE(m_device->LookupSampler(&handle, 100));
		EXPECT_GE(assertions.count(), 1u);
	}
	for (D3D12DescriptorHandle& slot : taken)
		m_device->GetSamplerHeap().Free(&slot);
	// The same selector works once slots are free, which shows that the failed lookup left no bad
	// entry in the cache.
	EXPECT_TRUE(m_device->LookupSampler(&handle, 100));
}

// Views span the whole stream buffer, so a further upload only moves the start of the range and
// needs no new binding. This holds as long as the stride or index format stays the same.
TEST_F(GSTexture12Test, StreamUploadsShareTheirViewsAndFlushWhenFull)
{
	ASSERT_TRUE(Create());
	std::vector<uint8_t> vertices(4 * 32, 0x42);
	m_device->IASetVertexBuffer(vertices.data(), 32, 4);
	const uint32_t first = m_device->VertexRange().start;
	const D3D12_VERTEX_BUFFER_VIEW view = m_device->GetVertexBufferView();
	EXPECT_EQ(view.StrideInBytes, 32u);
	EXPECT_EQ(view.SizeInBytes, GSDevice12::VertexBufferSize);
	m_device->ClearDirtyFlags();
	m_device->IASetVertexBuffer(vertices.data(), 32, 4);
	// Ranges count vertices, not bytes: 4 more vertices move the start by 4 and the data by 4 * 32
	// = 128 bytes.
	EXPECT_EQ(m_device->VertexRange().start, first + 4);
	EXPECT_EQ(m_device->VertexRange().count, 4u);
	EXPECT_EQ(m_device->GetDirtyFlags() & GSDevice12::DirtyVertexBuffer, 0u);
	// Looks into the buffer itself, at the byte offset that start and stride give, to show that
	// the data really lies where a draw would fetch it.
	EXPECT_EQ(std::memcmp(m_device->GetVertexBuffer().GetHostPointer() + (first + 4) * 32, vertices.data(), vertices.size()), 0);

	const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
	m_device->UploadIndices(indices.data(), 6);
	const uint32_t firstIndex = m_device->IndexRange().start;
	EXPECT_EQ(m_device->GetIndexBufferView().Format, DXGI_FORMAT_R16_UINT);
	m_device->ClearDirtyFlags();
	m_device->UploadIndices(indices.data(), 6);
	EXPECT_EQ(m_device->IndexRange().start, firstIndex + 6);
	EXPECT_EQ(m_device->GetDirtyFlags() & GSDevice12::DirtyIndexBuffer, 0u);

	// Filling a buffer executes the list with the reason and the retry lands at the start.
	struct Stream
	{
		const char* reason;
		uint32_t size;
		// Takes the chunk as raw bytes, and each entry converts its size into vertices of 32 bytes
		// or indices of 2.
		std::function<void(const std::vector<uint8_t>&)> upload;
	};
	const Stream streams[] = {
		{"Uploading to vertex buffer", GSDevice12::VertexBufferSize,
			[&](const std::vector<uint8_t>& data) { m_device->IASetVertexBuffer(data.data(), 32, static_cast<uint32_t>(data.size() / 32)); }},
		{"Uploading bytes to index buffer", GSDevice12::IndexBufferSize,
			[&](const std::vector<uint8_t>& data) {
				m_device->UploadIndices(reinterpret_cast<const uint16_t*>(data.data()), static_cast<uint32_t>(data.size() / 2));
			}},
	};
	for (const Stream& stream : streams)
	{
		SCOPED_TRACE(stream.reason);
		// Five chunks of a quarter of the buffer less 64 bytes exceed its size, so at least one
		// upload finds no room, while each chunk fits easily on its own.
		const std::vector<uint8_t> chunk(stream.size / 4 - 64, 0x17);
		LogCapture log;
		AssertionCapture assertions;
		const uint64_t fence = m_device->GetCurrentFenceValue();
		for (int i = 0; i < 5; i++)
			stream.upload(chunk);
		// Running out of space is a normal event here: it must lead to a submission, not to an
		// assertion.
		EXPECT_EQ(assertions.count(), 0u);
		EXPECT_GT(m_device->GetCurrentFenceValue(), fence);
		EXPECT_TRUE(log.contains(std::string("D3D12: Executing command buffer due to '") + stream.reason + "'")) << log.text();
	}
}

// With no swap chain a present still has to submit the recorded work, or it would pile up without
// end. It reports the frame as skipped with either value of the argument.
TEST_F(GSTexture12Test, PresentingWithoutASwapChainSubmitsAndSkips)
{
	ASSERT_TRUE(Create());
	EXPECT_FALSE(m_device->OwnsSurface());
	for (const bool skip : {false, true})
	{
		const uint64_t fence = m_device->GetCurrentFenceValue();
		m_device->ClearDirtyFlags();
		EXPECT_EQ(m_device->BeginPresent(skip), GSDevice::PresentResult::FrameSkipped);
		// Exactly one submission. The new list starts without any bound state, so every dirty flag
		// has to be set.
		EXPECT_EQ(m_device->GetCurrentFenceValue(), fence + 1);
		EXPECT_EQ(m_device->GetDirtyFlags(), GSDevice12::DirtyAll);
	}
	EXPECT_EQ(m_device->DescribeDriver(), "D3D_FEATURE_LEVEL_11_0\n");

	auto adapter = m_adapters.AddAdapter(u"Stand-in GPU \u00e9", 0x1234);
	adapter->desc.luid = {};
	adapter->desc.device_id = 0xBEEF;
	ASSERT_TRUE(Create());
	// With an adapter found, the vendor and device IDs follow in hexadecimal, then the name,
	// converted from UTF-16.
	EXPECT_EQ(m_device->DescribeDriver(), "D3D_FEATURE_LEVEL_11_0\nVID: 0x1234 PID: 0xBEEF\nStand-in GPU \u00e9\n");
}

// A feedback texture is two resources over the same memory, so a shader can read through one what
// is drawn through the other. The test clears through the first and reads the second back by hand,
// because the usual helper goes through the texture object.
TEST_F(GSTexture12Test, FeedbackTexturesAliasTwoResources)
{
	ASSERT_TRUE(Create());
	TexturePtr feedback = Make(KindRenderTarget | KindFeedback, 4, 4, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(feedback);
	ID3D12Resource* second = feedback->GetSecondResource();
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, feedback->GetResource());
	EXPECT_NE(feedback->GetSecondSRVDescriptor().index, feedback->GetSRVDescriptor().index);
	// vkd3d cannot place the 64 KiB swizzled layout: both alias in the default one.
	EXPECT_EQ(feedback->GetResource()->GetDesc().Layout, D3D12_TEXTURE_LAYOUT_UNKNOWN);
	EXPECT_EQ(second->GetDesc().Layout, D3D12_TEXTURE_LAYOUT_UNKNOWN);

	// A clear through the first resource is what a copy from the second finds.
	ID3D12GraphicsCommandList* list = m_device->GetCommandList().GetCommandList();
	GSDevice::MarkColorClear(feedback.get(), 0x80402010u);
	// Records the clear now instead of at the next use. Submitting it before the copy is recorded
	// puts the two uses of the shared memory in separate lists.
	feedback->CommitClear(list);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));

	TestBuffer readback;
	// Four rows, each padded to the 256-byte pitch that D3D12 requires, although a row of pixels
	// is just 16 bytes.
	ASSERT_TRUE(MakeBuffer(*m_device, 256 * 4, D3D12_HEAP_TYPE_READBACK, &readback));
	// The earlier pointer belongs to the list that was submitted, so the current one has to be
	// fetched again.
	list = m_device->GetCommandList().GetCommandList();
	// The second resource rests in the pixel shader resource state. The barrier takes it to the
	// copy source state, and the swapped one after the copy returns it, which leaves the texture
	// as the device expects it.
	D3D12_RESOURCE_BARRIER barrier = GSTexture12::TransitionBarrier(second, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
		D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_SOURCE);
	list->ResourceBarrier(1, &barrier);
	D3D12_TEXTURE_COPY_LOCATION to = {};
	to.pResource = readback.resource.Get();
	to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	to.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 256};
	D3D12_TEXTURE_COPY_LOCATION from = {};
	from.pResource = second;
	from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
	std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
	list->ResourceBarrier(1, &barrier);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	const std::vector<uint8_t> bytes = MapBytes(readback.resource.Get(), 256 * 4);
	ASSERT_FALSE(bytes.empty());
	for (int y = 0; y < 4; y++)
	{
		std::vector<uint32_t> row(4);
		std::memcpy(row.data(), bytes.data() + y * 256, 16);
		EXPECT_EQ(row, std::vector<uint32_t>(4, 0x80402010u)) << "row " << y;
	}
}

// Commands may still use a texture when its owner lets go of it, so its memory must outlive the
// record. The allocation count and the reference count both show when it goes.
TEST_F(GSTexture12Test, DestructionWaitsForTheFence)
{
	ASSERT_TRUE(Create());
	TexturePtr texture = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(texture);
	Fill(texture.get(), 0x01020304u);
	ID3D12Resource* resource = texture->GetResource();
	// A reference of the test's own keeps the pointer valid after the texture object is gone.
	resource->AddRef();
	// Whatever creation deferred goes first.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	const uint32_t allocations = m_device->GetAllocator()->GetAllocationCount();
	texture.reset();
	// Still held by the record that used it.
	EXPECT_EQ(m_device->GetAllocator()->GetAllocationCount(), allocations);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	EXPECT_EQ(m_device->GetAllocator()->GetAllocationCount(), allocations - 1);
	// Release returns the references left. Zero means the test's was the last one, so neither the
	// texture nor the deferred list still holds any.
	EXPECT_EQ(resource->Release(), 0u);
}

// Moves a storage target through the unordered access states, checking tracked state, special
// layout and both barrier counters at each step.
TEST_F(GSTexture12Test, UnorderedAccessStatesMeetWithAnAccessBarrier)
{
	ASSERT_TRUE(Create());
	TexturePtr storage = Make(KindRenderTarget | KindStorage, 4, 4, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(storage);
	Fill(storage.get(), 0x0A0B0C0Du);
	struct Step
	{
		State state;
		bool special;
		// How much both the general and the rasterizer-ordered counter grow at this step.
		int rovBarriers;
	};
	// Into and out of the rasterizer-ordered state a target counts its barriers.
	const Step steps[] = {{State::PixelUnorderedAccess, true, 1}, {State::ComputeUnorderedAccess, false, 1},
		{State::PixelUnorderedAccess, true, 1}, {State::PixelShaderResource, false, 1}, {State::RenderTarget, false, 0}};
	for (const Step& step : steps)
	{
		SCOPED_TRACE(static_cast<int>(step.state));
		const double barriers = GSLivePerfCounters[GSPerfCounters::Barriers];
		const double rov = GSLivePerfCounters[GSPerfCounters::BarriersROV];
		storage->TransitionToState(step.state);
		EXPECT_EQ(storage->GetResourceState(), step.state);
		EXPECT_EQ(storage->HasSpecialLayout(), step.special);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers], barriers + step.rovBarriers);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::BarriersROV], rov + step.rovBarriers);
	}
	// The layer follows every state on the way and the contents stay.
	EXPECT_EQ(Words(ReadAll(storage.get())), std::vector<uint32_t>(16, 0x0A0B0C0Du));
}

// Offers rectangles that do not fit to each entry point that takes one: uploads, mappings,
// read-backs and copies. A refusal must leave no copy queued or counted and the target unchanged.
TEST_F(GSTexture12Test, RectanglesOutsideTheTexturesAreRefused)
{
	ASSERT_TRUE(Create());
	TexturePtr texture = Make(0, 8, 8, 2, GSTextureFormat::RGBA8);
	TexturePtr target = Make(KindRenderTarget, 8, 8, 1, GSTextureFormat::RGBA8);
	TexturePtr bc = Make(0, 8, 8, 2, GSTextureFormat::BC3);
	ASSERT_TRUE(texture && target && bc);
	Fill(target.get(), 0x44444444u);
	// 16384 bytes at a pitch of 256 would be plenty for any valid rectangle here, so a refusal
	// comes from the rectangle and not from the data.
	const std::vector<uint8_t> data(64 * 64 * 4, 0x99);
	struct Case
	{
		GSRect rect;
		int32_t level;
	};
	// Besides edges one pixel too far there are an empty and a reversed rectangle, two that fit
	// level 0 but not the 4x4 level 1, and one whose width overflows 32 bits when computed as
	// right minus left.
	const Case outside[] = {{{0, 0, 9, 8}, 0}, {{0, 0, 8, 9}, 0}, {{-1, 0, 4, 4}, 0}, {{4, 4, 4, 8}, 0}, {{0, 0, 8, 8}, 1},
		{{0, 0, 4, 5}, 1}, {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0}, {{6, 6, 2, 2}, 0}};
	for (const Case& c : outside)
	{
		SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom
										<< " level " << c.level);
		GSTextureMapping mapping;
		EXPECT_FALSE(texture->Upload(c.rect, data.data(), 256, c.level));
		EXPECT_FALSE(texture->Map(mapping, &c.rect, c.level));
		EXPECT_FALSE(bc->Upload(c.rect, data.data(), 256, c.level));

		std::unique_ptr<GSDownloadTexture> download = m_device->MakeDownloadTexture(8, 8, GSTextureFormat::RGBA8);
		ASSERT_TRUE(download);
		download->QueueReadback(c.rect, target.get(), c.rect, c.level, false);
		EXPECT_FALSE(download->CopyQueued());
		EXPECT_FALSE(download->Map());

		// CopyRegion takes no level, so the cases for level 1 do not apply to it.
		if (c.level == 0)
		{
			const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
			m_device->CopyRegion(texture.get(), target.get(), c.rect, 0, 0);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);
		}
	}
	// Copies whose destination would reach past the target.
	for (const GSSize at : {GSSize{5, 0}, GSSize{0, 5}, GSSize{-1, 0}, GSSize{INT32_MAX, INT32_MAX}})
	{
		const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		m_device->CopyRegion(texture.get(), target.get(), {0, 0, 4, 4}, at.width, at.height);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);
	}
	// A pitch shorter than the rows.
	EXPECT_FALSE(texture->Upload({0, 0, 8, 8}, data.data(), 31, 0));
	EXPECT_FALSE(texture->Upload({0, 0, 8, 8}, data.data(), 0, 0));
	EXPECT_FALSE(bc->Upload({0, 0, 8, 8}, data.data(), 16, 0));
	EXPECT_TRUE(bc->Upload({0, 0, 8, 8}, data.data(), 32, 0));

	// Blocks of a small compressed level reach past its edge and are accepted.
	const std::vector<uint8_t> block(16, 0x5A);
	EXPECT_TRUE(bc->Upload({0, 0, 4, 4}, block.data(), 16, 1));
	// The refused copies and read-backs must have left the target's fill as it was.
	EXPECT_EQ(Words(ReadAll(target.get())), std::vector<uint32_t>(64, 0x44444444u));
}

// Moves a cleared depth target between writing, read-only depth and sampling, and back again. The
// depth must survive each transition, and the validation layer must report nothing beyond the
// known message.
TEST_F(GSTexture12Test, DepthMovesThroughReadOnlyDepth)
{
	ASSERT_TRUE(Create());
	TexturePtr depth = Make(KindDepthStencil, 8, 4, 1, GSTextureFormat::D32FS8);
	ASSERT_TRUE(depth);
	// vkd3d keeps both planes in one subresource: the stencil plane moves with the depth plane,
	// where a second barrier would name a layout the image is not in.
	EXPECT_FALSE(m_device->SeparateStencilPlane());
	GSDevice::MarkDepthClear(depth.get(), 0.25f);
	// Carries the clear out first, so that the transitions work on real contents instead of a
	// clear that is still pending.
	depth->CommitClear(m_device->GetCommandList().GetCommandList());
	for (const State state : {State::DepthReadStencilWrite, State::PixelShaderResource, State::DepthReadStencilWrite, State::DepthWrite})
	{
		depth->TransitionToState(state);
		EXPECT_EQ(depth->GetResourceState(), state);
	}
	const std::vector<uint8_t> bytes = ReadAll(depth.get());
	std::vector<float> values(bytes.size() / 4);
	std::memcpy(values.data(), bytes.data(), bytes.size());
	EXPECT_EQ(values, std::vector<float>(32, 0.25f));
	for (const std::string& line : TakeDebugReports())
		EXPECT_NE(line.find("VUID-VkBufferImageCopy-aspectMask-00212"), std::string::npos) << line;
}

// A submission ends the render pass that was open. One form of the call opens it again with the
// contents kept, the other leaves it closed and the state to be bound anew.
TEST_F(GSTexture12Test, ASubmissionInsideARenderPassOpensItAgainOverTheSameTargets)
{
	ASSERT_TRUE(Create());
	TexturePtr target = Make(KindRenderTarget, 4, 4, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(target);
	std::vector<uint8_t> vertices(4 * 32, 0);
	// Gives the device a vertex buffer, so that its dirty flag after the submission says something
	// about rebinding.
	m_device->IASetVertexBuffer(vertices.data(), 32, 4);

	// A pass that cleared its target to red, then green drawn over it inside the pass.
	D3D12CommandContext::RenderTarget rt;
	rt.descriptor = target->GetWriteDescriptor().cpu;
	rt.resource = target->GetResource();
	rt.access = D3D12CommandContext::BeginningAccess::Clear;
	// Red and alpha are set to 1. The colour appears in the result only if the pass is reopened
	// with its clear, which would wipe out the green.
	rt.clearColor[0] = rt.clearColor[3] = 1.0f;
	m_device->BeginRenderPass(std::span(&rt, 1), nullptr);
	const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
	// Stands in for a draw inside the pass without needing a pipeline. The target is fresh from
	// creation and so already in the render target state.
	m_device->GetCommandList().GetCommandList()->ClearRenderTargetView(rt.descriptor, green, 0, nullptr);

	const uint64_t fence = m_device->GetCurrentFenceValue();
	LogCapture log;
	m_device->ExecuteCommandListForReason(false, "Testing");
	EXPECT_TRUE(log.contains("D3D12: Executing command buffer due to 'Testing'")) << log.text();
	EXPECT_GT(m_device->GetCurrentFenceValue(), fence);
	EXPECT_TRUE(m_device->InRenderPass());
	// The reopened pass has its targets and the vertex buffer bound in the new list, so neither
	// may be marked dirty.
	EXPECT_EQ(m_device->GetDirtyFlags() & (GSDevice12::DirtyVertexBuffer | GSDevice12::DirtyRenderTargets), 0u);
	// Opened again without its clear: green stays.
	m_device->EndRenderPass();
	// Green with full alpha is 0xFF00FF00, as red lies in the lowest byte.
	EXPECT_EQ(Words(ReadAll(target.get())), std::vector<uint32_t>(16, 0xFF00FF00u));

	// The formatted form leaves the pass closed.
	m_device->BeginRenderPass(std::span(&rt, 1), nullptr);
	m_device->ExecuteCommandListFormatted(false, "While waiting for %u bytes", 7u);
	EXPECT_FALSE(m_device->InRenderPass());
	// With the pass closed nothing has been carried into the new list, so the next draw must bind
	// everything again.
	EXPECT_EQ(m_device->GetDirtyFlags(), GSDevice12::DirtyAll);
}
