/*
 * Exercises the device's texture pool: which fetches it answers, when pooled textures are
 * destroyed, and how its memory estimate is kept. A test fetches textures, returns them, moves the
 * frame counter with ExpireIdleTextures or SetFrameCounter, and then compares addresses or reads
 * the recorded calls. A fetched texture belongs to the test until it is returned or deleted; a
 * returned one belongs to the pool, which may destroy it. The last argument of a fetch says
 * whether a texture returned in the same frame may be handed out again.
 */
#include "GSDeviceTestUtil.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kvex::test;
using F = GSTextureFormat;

namespace
{
	class GSDevicePool : public DeviceTest
	{
	protected:
		// Returns count targets of distinct sizes (count x 1 ...) in the current frame.
		std::vector<GSTexture*> ReturnTargets(int32_t count, int32_t firstWidth = 1)
		{
			// The pointers handed back are owned by the pool, so callers may compare them but must
			// not delete or return them again.
			std::vector<GSTexture*> textures;
			for (int32_t i = 0; i < count; i++)
				textures.push_back(device.FetchRenderTarget(firstWidth + i, 1, F::RGBA8, false, true));
			for (GSTexture* t : textures)
				device.ReturnTextureToPool(t);
			return textures;
		}

		// Compares addresses and does not read through the argument, so it can be asked about a
		// texture the pool has already destroyed.
		bool Pooled(const GSTexture* texture, uint32_t list) const
		{
			for (const GSTexture* t : device.PoolList(list))
			{
				if (t == texture)
					return true;
			}
			return false;
		}
	};
} // namespace

TEST_F(GSDevicePool, SizesAreClampedToTheDeviceLimit)
{
	struct Case
	{
		int32_t width, height;
		uint32_t maxSize;
		int32_t expectedWidth, expectedHeight;
	};
	// Each side is clamped on its own to the range 1 to maxSize: 9000x5 under 8192 becomes 8192x5,
	// and -5x3 becomes 1x3.
	const Case cases[] = {
		{0, 0, 8192, 1, 1},
		{-5, 3, 8192, 1, 3},
		{9000, 5, 8192, 8192, 5},
		{100, 100, 64, 64, 64},
		{64, 65, 64, 64, 64},
	};
	for (const Case& c : cases)
	{
		device.SetMaxTextureSize(c.maxSize);
		GSTexture* t = device.FetchRenderTarget(c.width, c.height, F::A8, false, true);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->Width(), c.expectedWidth) << c.width << "x" << c.height;
		EXPECT_EQ(t->Height(), c.expectedHeight) << c.width << "x" << c.height;
		delete t;
	}
}

TEST_F(GSDevicePool, AFetchMatchesKindFormatSizeAndLevels)
{
	GSTexture* pooled = device.FetchPooledTexture(KindRenderTarget, 32, 16, 1, F::RGBA8, false, true);
	ASSERT_NE(pooled, nullptr);
	device.ReturnTextureToPool(pooled);

	struct Variant
	{
		const char* what;
		uint8_t kind;
		int32_t width, height, levels;
		GSTextureFormat format;
	};
	// Each entry differs from the pooled 32x16 target in one property. The match is exact, so a
	// texture one pixel wider than asked for, or one lacking only the feedback bit, is passed
	// over.
	const Variant misses[] = {
		{"kind", KindRenderTarget | KindFeedback, 32, 16, 1, F::RGBA8},
		{"format", KindRenderTarget, 32, 16, 1, F::RGB10A2},
		{"width", KindRenderTarget, 31, 16, 1, F::RGBA8},
		{"height", KindRenderTarget, 32, 17, 1, F::RGBA8},
		{"levels", KindRenderTarget, 32, 16, 2, F::RGBA8},
	};
	for (const Variant& v : misses)
	{
		device.ClearCalls();
		GSTexture* t = device.FetchPooledTexture(v.kind, v.width, v.height, v.levels, v.format, false, true);
		ASSERT_NE(t, nullptr);
		EXPECT_NE(t, pooled) << v.what;
		EXPECT_EQ(device.CountCalls("MakeSurface"), 1u) << v.what;
		delete t;
	}
	device.ClearCalls();
	// A hit makes no surface and takes the texture out of the pool, which leaves the test to
	// delete it.
	EXPECT_EQ(device.FetchPooledTexture(KindRenderTarget, 32, 16, 1, F::RGBA8, false, true), pooled);
	EXPECT_EQ(device.CountCalls("MakeSurface"), 0u);
	EXPECT_EQ(device.PooledTextureCount(), 0u);
	delete pooled;
}

TEST_F(GSDevicePool, TexturesOfTheCurrentFrameWaitUnlessReuseIsAllowed)
{
	GSTexture* older = device.FetchRenderTarget(8, 8, F::RGBA8, false, true);
	GSTexture* newer = device.FetchRenderTarget(8, 8, F::RGBA8, false, true);
	device.ReturnTextureToPool(older);
	device.ReturnTextureToPool(newer);

	// Same frame: a fresh texture, unless any will do, and then the most recently returned.
	GSTexture* fresh = device.FetchRenderTarget(8, 8, F::RGBA8, false, false);
	EXPECT_NE(fresh, older);
	EXPECT_NE(fresh, newer);
	EXPECT_EQ(device.FetchRenderTarget(8, 8, F::RGBA8, false, true), newer);

	// Next frame: the pooled one.
	device.ExpireIdleTextures();
	// ExpireIdleTextures advanced the frame counter, so older now counts as returned in an earlier
	// frame and qualifies without same-frame reuse.
	EXPECT_EQ(device.FetchRenderTarget(8, 8, F::RGBA8, false, false), older);

	for (GSTexture* t : {fresh, older, newer})
		device.ReturnTextureToPool(t);
}

TEST_F(GSDevicePool, ALongListGivesUpTheSameFrameRule)
{
	// 299 other targets and one that matches, all returned this frame.
	const std::vector<GSTexture*> others = ReturnTargets(299, 100);
	GSTexture* match = device.FetchRenderTarget(5, 5, F::RGBA8, false, true);
	device.ReturnTextureToPool(match);
	ASSERT_EQ(device.PoolList(1).Size(), 300u);
	// With 300 entries in the list a same-frame match is handed out even though the fetch does not
	// allow it. Taking match out leaves 299.
	EXPECT_EQ(device.FetchRenderTarget(5, 5, F::RGBA8, false, false), match);

	// At 299 entries the rule holds again.
	device.ClearCalls();
	// 100x1 is the size of the first of the others, so a match is waiting and only the same-frame
	// rule can force a new surface.
	GSTexture* fresh = device.FetchRenderTarget(100, 1, F::RGBA8, false, false);
	EXPECT_EQ(device.CountCalls("MakeSurface"), 1u);
	EXPECT_EQ(std::find(others.begin(), others.end(), fresh), others.end());

	device.ReturnTextureToPool(match);
	device.ReturnTextureToPool(fresh);
}

TEST_F(GSDevicePool, TargetsComeOutPendingAClearOrUndefinedAndPlainTexturesKeepTheirState)
{
	GSTexture* cleared = device.FetchRenderTarget(4, 4, F::RGBA8, true, true);
	EXPECT_EQ(cleared->State(), GSTextureState::ClearPending);
	EXPECT_EQ(cleared->ClearColor(), 0u);
	GSTexture* depth = device.FetchDepthStencil(4, 4, false, true);
	EXPECT_EQ(depth->State(), GSTextureState::Undefined);

	// Kind 0 ignores the clear request: a new plain texture is Defined, and a pooled one keeps the
	// state it was returned with. The pending clear set below is the mark that shows it surviving
	// the trip through the pool.
	GSTexture* plain = device.FetchPooledTexture(0, 4, 4, 1, F::RGBA8, true, true);
	EXPECT_EQ(plain->State(), GSTextureState::Defined);
	GSDevice::MarkColorClear(plain, 0x12345678);
	device.ReturnTextureToPool(plain);
	EXPECT_EQ(device.FetchPooledTexture(0, 4, 4, 1, F::RGBA8, true, true), plain);
	EXPECT_EQ(plain->State(), GSTextureState::ClearPending);
	EXPECT_EQ(plain->ClearColor(), 0x12345678u);

	// A pooled target pending some other clear comes out as asked.
	GSDevice::MarkColorClear(cleared, 0xFFFFFFFF);
	device.ReturnTextureToPool(cleared);
	EXPECT_EQ(device.FetchRenderTarget(4, 4, F::RGBA8, false, true), cleared);
	EXPECT_EQ(cleared->State(), GSTextureState::Undefined);

	for (GSTexture* t : {cleared, depth, plain})
		device.ReturnTextureToPool(t);
}

// Trimming needs both a list longer than 300 and entries that have been idle for maxIdle frames,
// which is 20 for render targets and 10 for plain textures. The steps meet first the length alone,
// then both.
TEST_F(GSDevicePool, ReturningTrimsALongListOfOldTextures)
{
	struct Case
	{
		uint8_t kind;
		uint32_t list;
		uint32_t maxIdle;
	};
	for (const Case& c : {Case{KindRenderTarget, 1, 20}, Case{0, 0, 10}})
	{
		SCOPED_TRACE(c.list);
		device.EmptyPool();
		device.SetFrameCounter(1000);
		std::vector<GSTexture*> textures;
		for (int32_t i = 0; i < 303; i++)
			textures.push_back(device.FetchPooledTexture(c.kind, 1 + i, 1, 1, F::RGBA8, false, true));
		const std::vector<std::string> oldest = {"DestroyTexture(" + TextureName(textures[0]) + ")",
			"DestroyTexture(" + TextureName(textures[1]) + ")", "DestroyTexture(" + TextureName(textures[2]) + ")"};
		for (int32_t i = 0; i < 301; i++)
			device.ReturnTextureToPool(textures[i]);
		ASSERT_EQ(device.PoolList(c.list).Size(), 301u);

		// The oldest was returned maxIdle - 1 frames ago: nothing goes.
		device.SetFrameCounter(1000 + c.maxIdle - 1);
		device.ClearCalls();
		device.ReturnTextureToPool(textures[301]);
		EXPECT_EQ(device.PoolList(c.list).Size(), 302u);
		EXPECT_EQ(device.CountCalls("DestroyTexture"), 0u);

		// maxIdle frames: the oldest go until the list is back at 300.
		device.SetFrameCounter(1000 + c.maxIdle);
		// This return makes 303 entries, so three must go, and they go in the order in which they
		// were returned.
		device.ReturnTextureToPool(textures[302]);
		EXPECT_EQ(device.PoolList(c.list).Size(), 300u);
		EXPECT_EQ(device.CallTexts("DestroyTexture"), oldest);
		EXPECT_TRUE(Pooled(textures[301], c.list));
		EXPECT_TRUE(Pooled(textures[302], c.list));
	}
}

TEST_F(GSDevicePool, IdleTexturesExpireAfterTenOrTwentyFrames)
{
	device.ExpireIdleTextures();
	EXPECT_EQ(device.FrameCounter(), 1u);

	GSTexture* plain = device.AllocateTexture(4, 4, 1, F::RGBA8, true);
	GSTexture* target = device.FetchRenderTarget(4, 4, F::RGBA8, false, true);
	device.ReturnTextureToPool(plain);
	device.ReturnTextureToPool(target);
	for (int frame = 1; frame <= 20; frame++)
	{
		device.ExpireIdleTextures();
		// After pass n of the loop both textures have been idle for n frames. The plain one is
		// still there after pass 9 and gone after pass 10, the target after 19 and 20.
		EXPECT_EQ(Pooled(plain, 0), frame < 10) << frame;
		EXPECT_EQ(Pooled(target, 1), frame < 20) << frame;
	}
	EXPECT_EQ(device.PooledTextureCount(), 0u);
	EXPECT_EQ(device.PoolMemoryEstimate(), 0u);
}

TEST_F(GSDevicePool, TheEstimateCountsFourBytesAPixelExceptForA8)
{
	GSTexture* wide = device.FetchRenderTarget(10, 10, F::RGBA16F, false, true);
	GSTexture* narrow = device.FetchRenderTarget(10, 10, F::A8, false, true);
	GSTexture* depth = device.FetchDepthStencil(3, 7, false, true);
	device.ReturnTextureToPool(wide);
	// RGBA16F takes eight bytes a pixel, yet the estimate counts four: 10 x 10 x 4 = 400.
	EXPECT_EQ(device.PoolMemoryEstimate(), 400u);
	device.ReturnTextureToPool(narrow);
	device.ReturnTextureToPool(depth);
	EXPECT_EQ(device.PoolMemoryEstimate(), 400u + 100u + 84u);

	EXPECT_EQ(device.FetchRenderTarget(10, 10, F::RGBA16F, false, true), wide);
	EXPECT_EQ(device.PoolMemoryEstimate(), 184u);
	device.ReturnTextureToPool(wide);

	device.EmptyPool();
	EXPECT_EQ(device.PoolMemoryEstimate(), 0u);
	EXPECT_EQ(device.PooledTextureCount(), 0u);
	EXPECT_EQ(device.PoolList(0).Capacity(), 4u);
	EXPECT_EQ(device.PoolList(1).Capacity(), 4u);
	EXPECT_EQ(device.CountCalls("DestroyTexture"), 3u);
}

TEST_F(GSDevicePool, AFailedAllocationPurgesThePoolAndRetriesOnce)
{
	LogCapture log;
	ReturnTargets(3);
	ASSERT_GT(device.PoolMemoryEstimate(), 0u);

	// Armed after ReturnTargets, whose own fetches must succeed. The first attempt and the retry
	// both fail, so the fetch gives null, and the pool stays emptied by the purge.
	device.FailMakeSurface(1, 2);
	EXPECT_EQ(device.FetchRenderTarget(640, 480, F::RGBA8, true, false), nullptr);
	EXPECT_EQ(device.PoolMemoryEstimate(), 0u);
	EXPECT_EQ(device.PooledTextureCount(), 0u);
	const std::vector<std::string> lines = log.lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_NE(lines[0].find("GS: Memory allocation failure for 640x480 texture. Purging pool and retrying."), std::string::npos);
	EXPECT_NE(lines[1].find("GS: Memory allocation failure for 640x480 texture after purging pool."), std::string::npos);

	// One failure: the retry after the purge gives the texture.
	ReturnTargets(2);
	device.FailMakeSurface(1);
	GSTexture* t = device.FetchRenderTarget(640, 480, F::RGBA8, true, false);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->State(), GSTextureState::ClearPending);
	EXPECT_EQ(device.PooledTextureCount(), 0u);
	EXPECT_EQ(log.lines().size(), 3u);
	device.ReturnTextureToPool(t);
}

TEST_F(GSDevicePool, FetchFrontsAskForTheirKinds)
{
	GSTexture* like = device.FetchRenderTarget(7, 3, F::RGB10A2, false, true);
	device.ClearCalls();
	// The pool is empty and the elements of a braced list are evaluated left to right, so each
	// fetch makes a surface and the numbers follow this order, after #1 for like.
	std::vector<GSTexture*> made = {
		device.FetchRenderTarget(8, 4, F::RGBA8, false, true),
		device.FetchRenderTargetWithFeedback(8, 4, F::R32F, false, true),
		device.FetchDepthStencil(8, 4, false, true),
		device.FetchDepthStencilOfSize({9, 4}, false, true),
		device.FetchLike(KindStorage, {8, 4}, 1, F::RGBA8, false, true),
		device.FetchLikeTexture(like, false, true),
		device.FetchWithKindOf(like, 5, 6, false, true),
		device.FetchForCopy(like, {6, 5}, false, true),
		device.AllocateTexture(1000, 10, -1, F::RGBA8, true),
		device.AllocateTexture(100, 3, -1, F::RGBA8, true),
		device.AllocateTexture(1, 1, -1, F::RGBA8, true),
	};
	device.EditFeatures().depth_feedback = true;
	made.push_back(device.FetchDepthStencil(8, 4, false, true));
	EXPECT_EQ(device.DepthKind(), KindDepthStencil | KindFeedback);

	// The first number is the kind as bits: 1 depth stencil, 2 render target, 4 feedback, 8
	// storage, so 6 is 2 + 4. The fourth is the level count. A request of -1 gives the full chain
	// up to seven levels: 100 halves to 50, 25, 12, 6, 3 and 1, which makes seven, while 1000
	// would need ten and is held at seven.
	EXPECT_EQ(device.CallTexts("MakeSurface"), (std::vector<std::string>{
		"MakeSurface(2, 8, 4, 1, RGBA8) -> #2",
		"MakeSurface(6, 8, 4, 1, R32F) -> #3",
		"MakeSurface(1, 8, 4, 1, D32FS8) -> #4",
		"MakeSurface(1, 9, 4, 1, D32FS8) -> #5",
		"MakeSurface(8, 8, 4, 1, RGBA8) -> #6",
		"MakeSurface(2, 7, 3, 1, RGB10A2) -> #7",
		"MakeSurface(2, 5, 6, 1, RGB10A2) -> #8",
		"MakeSurface(2, 6, 5, 1, RGB10A2) -> #9",
		"MakeSurface(0, 1000, 10, 7, RGBA8) -> #10",
		"MakeSurface(0, 100, 3, 7, RGBA8) -> #11",
		"MakeSurface(0, 1, 1, 1, RGBA8) -> #12",
		"MakeSurface(5, 8, 4, 1, D32FS8) -> #13",
	}));
	for (GSTexture* t : made)
		device.ReturnTextureToPool(t);
	device.ReturnTextureToPool(like);
}

TEST_F(GSDevicePool, PlainTexturesAreReusedInTheSameFrameUnlessTheDevicePrefersFreshOnes)
{
	GSTexture* plain = device.AllocateTexture(16, 16, 1, F::RGBA8, false);
	device.ReturnTextureToPool(plain);
	EXPECT_EQ(device.AllocateTexture(16, 16, 1, F::RGBA8, false), plain);
	device.ReturnTextureToPool(plain);

	// With this feature on, a plain fetch follows the same-frame rule as a target does, so only an
	// explicit true still gets plain back.
	device.EditFeatures().prefer_fresh_textures = true;
	GSTexture* fresh = device.AllocateTexture(16, 16, 1, F::RGBA8, false);
	EXPECT_NE(fresh, plain);
	EXPECT_EQ(device.AllocateTexture(16, 16, 1, F::RGBA8, true), plain);
	device.ReturnTextureToPool(plain);
	device.ReturnTextureToPool(fresh);
}

TEST_F(GSDevicePool, RecyclingGoesToTheActiveDeviceOrDeletes)
{
	GSDevice::RecycleTexture(nullptr);
	device.ReturnTextureToPool(nullptr);
	EXPECT_EQ(device.PooledTextureCount(), 0u);

	GSTexture* t = device.FetchRenderTarget(4, 4, F::RGBA8, false, true);
	// The call is static and reaches the pool through the active device, which the list check
	// shows to be the fixture's.
	GSDevice::RecycleTexture(t);
	EXPECT_TRUE(Pooled(t, 1));

	GSTexture* orphan = device.FetchRenderTarget(5, 4, F::RGBA8, false, true);
	{
		// With no active device there is no pool to go to, so the texture is deleted. It is #2
		// because a 5x4 fetch cannot reuse the pooled 4x4 texture.
		ActiveDeviceScope none(nullptr);
		GSDevice::RecycleTexture(orphan);
	}
	EXPECT_EQ(device.CallTexts("DestroyTexture"), std::vector<std::string>{"DestroyTexture(#2)"});
}

TEST(GSDeviceLifetime, TexturesMayOutliveTheirDeviceAndTheActivePointer)
{
	GSTexture* depth = nullptr;
	GSTexture* colour = nullptr;
	{
		RecordingDevice device;
		ActiveDeviceScope active(&device);
		depth = device.FetchDepthStencil(8, 8, true, true);
		colour = device.FetchRenderTarget(8, 8, F::RGBA8, true, true);
		device.ReturnTextureToPool(device.FetchRenderTarget(2, 2, F::RGBA8, true, true));
		ASSERT_TRUE(depth && colour);
		// The two held textures and the one in the pool; being pooled does not end a texture's
		// life.
		EXPECT_EQ(device.LiveTextureCount(), 3u);
	}
	// The device took its pooled texture with it; the held ones remain usable and deletable.
	EXPECT_EQ(GSActiveDevice, nullptr);
	EXPECT_EQ(colour->Width(), 8);
	delete depth;
	delete colour;

	// A device destroyed while active clears the pointer.
	auto* device = new RecordingDevice();
	// Set by hand, without a scope object that would restore the pointer, so the null below is the
	// destructor's doing.
	GSActiveDevice = device;
	delete device;
	EXPECT_EQ(GSActiveDevice, nullptr);
}
