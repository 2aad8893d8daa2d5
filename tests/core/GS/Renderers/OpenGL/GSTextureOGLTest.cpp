/*
 * Checks the GL texture and read-back classes against a live context: creation, the upload routes,
 * mapping, mipmaps, pending clears, read-back and destruction. The fixture fills a support
 * structure with an upload ring, three framebuffers and limits, which the texture and download
 * factories take; tests change its fields to steer a texture onto one route or another. Results
 * are judged from outside the classes, by reading texels back with GL, querying GL state, counting
 * GL calls and comparing with the state cache. Tests that need another GL version or extension set
 * run in a fresh process.
 */
#include "FreshProcess.h"
#include "GLTestUtil.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/OpenGL/GLFallbacks.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"
#include "core/GS/Renderers/OpenGL/GSDownloadTextureOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include <bit>
#include <cstring>
#include <vector>

namespace
{
	using kvex::test::GLCallCounter;

	// A small ring, so that a modest rectangle is larger than one of its chunks.
	constexpr uint32_t kRingSize = 16 * 1024;

	uint32_t BytesPerPixel(GSTextureFormat format)
	{
		// pixelShift is the base-2 logarithm of the texel size: RGBA8 has 2, so 1 << 2 = 4 bytes.
		// The fetch flag is passed as false because in the format table below only D32FS8 depends
		// on it.
		return 1u << GSTextureOGL::FormatInfo(format, false).pixelShift;
	}

	// Distinct texels of any uncompressed colour format; R32F gets exact small floats (random bits
	// could be NaNs, which need not survive).
	std::vector<uint8_t> Pattern(GSTextureFormat format, int32_t width, int32_t height, uint32_t seed)
	{
		const uint32_t bpp = BytesPerPixel(format);
		std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * bpp);
		for (size_t i = 0; i < bytes.size() / bpp; i++)
		{
			if (format == GSTextureFormat::R32F)
			{
				// Values are multiples of 0.25 up to 4092 * 0.25 = 1023, which a float holds
				// exactly. As 7 and 4093 share no factor, no value repeats within 4093 texels,
				// more than the 64 x 48 = 3072 of the upload test.
				const float value = static_cast<float>((i * 7 + seed) % 4093) * 0.25f;
				std::memcpy(bytes.data() + i * 4, &value, 4);
			}
			else
			{
				// The sum is cut to a byte. Since 256 * 13 is 0 modulo 256, rows four apart in a
				// 64-wide texture would be alike without the i >> 8 term; with it, texel 256
				// starts one higher than texel 0, so misplaced rows show up.
				for (uint32_t b = 0; b < bpp; b++)
					bytes[i * bpp + b] = static_cast<uint8_t>(i * 13 + b * 71 + seed * 29 + (i >> 8));
			}
		}
		return bytes;
	}

	class GSTextureOGLTest : public GLContextFixture
	{
	protected:
		void SetUp() override
		{
			GLContextFixture::SetUp();
			// Returning from the base SetUp does not end this one. If it skipped or failed there
			// may be no context, and Prepare must not call GL.
			if (IsSkipped() || HasFatalFailure())
				return;
			Prepare();
		}

		// The device's part, made by hand: the upload ring, the three framebuffers and the limits.
		void Prepare()
		{
			m_ring = GLStreamBuffer::Create(GL_PIXEL_UNPACK_BUFFER, kRingSize);
			ASSERT_TRUE(m_ring);
			// While a buffer is bound to the unpack target, GL reads an upload's pixel pointer as
			// an offset into that buffer, so uploads from client memory need the target free.
			m_ring->Unbind();
			GLuint framebuffers[3];
			glGenFramebuffers(3, framebuffers);
			m_support.uploadStream = m_ring.get();
			m_support.drawFramebuffer = framebuffers[0];
			m_support.readFramebuffer = framebuffers[1];
			m_support.writeFramebuffer = framebuffers[2];
			// Without framebuffer fetch D32FS8 carries stencil, which is why the cache is given
			// the combined depth-stencil attachment point below.
			m_support.framebufferFetch = false;
			// Buffer storage is core from GL 4.4 and an extension before that; either one allows
			// read-back through pack buffers.
			m_support.downloadBuffers = GLLoader::HasVersion(4, 4) || GLLoader::Has(GLFeature::ARB_buffer_storage);
			glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_support.maxTextureSize);
			GLStateCache::SetDepthAttachmentPoint(GL_DEPTH_STENCIL_ATTACHMENT);
			GLStateCache::BindDrawFramebuffer(m_support.drawFramebuffer);
			// Scissoring is on as the normal state of these tests; the clear test checks that
			// CommitClear leaves it on.
			glEnable(GL_SCISSOR_TEST);
		}

		void TearDown() override
		{
			// A skipped SetUp leaves nothing to release, and GL must not be called without a
			// context.
			if (m_context)
			{
				// Unbound through the cache first: GL drops a deleted framebuffer's binding on its
				// own, which would leave the cache naming a dead object.
				GLStateCache::BindDrawFramebuffer(0);
				const GLuint framebuffers[3] = {m_support.drawFramebuffer, m_support.readFramebuffer,
					m_support.writeFramebuffer};
				glDeleteFramebuffers(3, framebuffers);
				// The ring is a member and would otherwise be destroyed only after TearDown, when
				// the base class has already finished with the context.
				m_ring.reset();
			}
			GLContextFixture::TearDown();
		}

		// A refused creation is recorded as a failure but does not stop the caller, so the result
		// can be null; callers that go on to use it assert first.
		std::unique_ptr<GSTextureOGL> Make(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
		{
			std::unique_ptr<GSTextureOGL> texture = GSTextureOGL::Create(m_support, kind, width, height, levels, format);
			EXPECT_TRUE(texture);
			return texture;
		}

		// Level's texels, rows packed tightly, straight from GL.
		std::vector<uint8_t> Texels(GSTextureOGL& texture, int32_t level = 0)
		{
			const GLTextureFormatInfo& info = texture.GLFormat();
			// Each mip level halves the size, rounding down and never below 1: level 4 of a 64 x
			// 32 texture is 4 x 2.
			const int32_t width = std::max(texture.Width() >> level, 1);
			const int32_t height = std::max(texture.Height() >> level, 1);
			std::vector<uint8_t> bytes(static_cast<size_t>(width) * height << info.pixelShift);
			// At GL's default alignment of 4, a row of five one-byte texels would be padded to 8
			// bytes. The setting stays at 1 afterwards, so a test that checks the pack alignment
			// has to set it first.
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTextureImage(texture.GetID(), level, info.pixelFormat, info.pixelType, static_cast<GLsizei>(bytes.size()),
				bytes.data());
			return bytes;
		}

		// Reads a parameter of level 0. It binds on unit 6 behind the cache's back and unbinds
		// again, which is harmless only as long as no test binds that unit through the cache. Unit
		// 6 stays the active one.
		GLint LevelParameter(const GSTextureOGL& texture, GLenum name)
		{
			GLint value = 0;
			glActiveTexture(GL_TEXTURE0 + 6);
			glBindTexture(GL_TEXTURE_2D, texture.GetID());
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
			glBindTexture(GL_TEXTURE_2D, 0);
			return value;
		}

		// Does the same as LevelParameter for parameters of the whole texture, with the same use
		// of unit 6.
		GLint TextureParameter(const GSTextureOGL& texture, GLenum name)
		{
			GLint value = 0;
			glActiveTexture(GL_TEXTURE0 + 6);
			glBindTexture(GL_TEXTURE_2D, texture.GetID());
			glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
			glBindTexture(GL_TEXTURE_2D, 0);
			return value;
		}

		// Fills one texture per route with the same pattern and checks each against it: the ring
		// in strips of whole chunks, one direct upload of the whole texture (larger than a chunk),
		// and Map/Unmap strips.
		void CheckUploadRoutes(GSTextureFormat format)
		{
			SCOPED_TRACE(static_cast<int>(format));
			constexpr int32_t width = 64;
			constexpr int32_t height = 48;
			const uint32_t bpp = BytesPerPixel(format);
			const std::vector<uint8_t> pattern = Pattern(format, width, height, static_cast<uint32_t>(format));
			const uint32_t pitch = width * bpp;
			// The direct route depends on this: a whole texture that fitted a chunk could go
			// through the ring instead. The smallest case is R16UI, with 64 * 48 * 2 = 6144 bytes.
			ASSERT_GT(static_cast<uint64_t>(height) * pitch, m_ring->GetChunkSize());

			std::unique_ptr<GSTextureOGL> ring = Make(0, width, height, 1, format);
			std::unique_ptr<GSTextureOGL> direct = Make(0, width, height, 1, format);
			std::unique_ptr<GSTextureOGL> mapped = Make(KindRenderTarget, width, height, 1, format);
			ASSERT_TRUE(ring && direct && mapped);

			// Strips of rows as tall as a chunk takes; the source rows further apart than needed.
			const uint32_t stripRows = m_ring->GetChunkSize() / ring->UploadPitch(width);
			// Zero rows would keep the strip loops below from ever advancing.
			ASSERT_GT(stripRows, 0u);
			// The 12 spare bytes per row hold 0xEE, so an upload that ignores the source pitch
			// brings filler into the texture. For the 8-byte texels of RGBA16 they are one and a
			// half texels, so the pitch is not a whole number of texels.
			const uint32_t widePitch = pitch + 12;
			std::vector<uint8_t> wide(static_cast<size_t>(height) * widePitch, 0xEE);
			for (int32_t y = 0; y < height; y++)
				std::memcpy(wide.data() + y * widePitch, pattern.data() + y * pitch, pitch);
			// Counting starts after the textures are made, so that only the strips' own calls are
			// seen. Two buffer binds are expected per strip, and the strip count is rounded up:
			// 20-row strips would cover 48 rows in three uploads, making six binds.
			GLCallCounter calls;
			for (int32_t top = 0; top < height; top += static_cast<int32_t>(stripRows))
			{
				const int32_t bottom = std::min(height, top + static_cast<int32_t>(stripRows));
				// The source pointer addresses the strip's first row, not the texture's, so it
				// moves along with top.
				EXPECT_TRUE(ring->Upload({0, top, width, bottom}, wide.data() + top * widePitch, widePitch, 0));
			}
			// Every strip went through the unpack buffer.
			EXPECT_EQ(calls.Count("glBindBuffer"), 2 * ((height + stripRows - 1) / stripRows)) << calls.Describe();

			EXPECT_TRUE(direct->Upload({0, 0, width, height}, pattern.data(), pitch, 0));

			for (int32_t top = 0; top < height; top += static_cast<int32_t>(stripRows))
			{
				const int32_t bottom = std::min(height, top + static_cast<int32_t>(stripRows));
				const GSRect rect = {0, top, width, bottom};
				GSTextureMapping mapping;
				// The mapped memory starts at the rectangle's first row, hence y - top below, and
				// has a pitch of its own that may exceed the row's bytes, so rows are copied one
				// at a time.
				ASSERT_TRUE(mapped->Map(mapping, &rect, 0));
				EXPECT_EQ(mapping.pitch, mapped->UploadPitch(width));
				for (int32_t y = top; y < bottom; y++)
					std::memcpy(mapping.bits + (y - top) * mapping.pitch, pattern.data() + y * pitch, pitch);
				// Each strip is unmapped before the next is mapped, and the texels are compared
				// only after the last Unmap.
				mapped->Unmap();
			}

			// Compared after all strips are in, so a strip that spilled over an earlier one is
			// noticed too.
			EXPECT_EQ(Texels(*ring), pattern);
			EXPECT_EQ(Texels(*direct), pattern);
			EXPECT_EQ(Texels(*mapped), pattern);
		}

		// Owns the ring; m_support.uploadStream is a plain pointer to it, which tests set to null
		// to force uploads from client memory.
		std::unique_ptr<GLStreamBuffer> m_ring;
		GLTextureSupport m_support;
	};

	// One format with the GL enums and texel size expected for it, under a given framebuffer fetch
	// setting.
	struct FormatRow
	{
		GSTextureFormat format;
		bool framebufferFetch;
		GLenum internalFormat;
		GLenum pixelFormat;
		GLenum pixelType;
		uint8_t pixelShift;
		// The extension a row needs, or Nothing.
		GLFeature needs;
	};

	TEST_F(GSTextureOGLTest, FormatsMakeTheirGLTextures)
	{
		// D32FS8 appears twice because framebuffer fetch drops its stencil: 8 bytes per texel,
		// shift 3, become 4 bytes, shift 2.
		const FormatRow rows[] = {
			{GSTextureFormat::RGBA8, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 2, GLFeature::Nothing},
			{GSTextureFormat::RGB10A2, false, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 2, GLFeature::Nothing},
			{GSTextureFormat::RGBA16F, false, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 3, GLFeature::Nothing},
			{GSTextureFormat::RGBA16, false, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 3, GLFeature::Nothing},
			{GSTextureFormat::D32FS8, false, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 3,
				GLFeature::Nothing},
			{GSTextureFormat::D32FS8, true, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 2, GLFeature::Nothing},
			{GSTextureFormat::R32F, false, GL_R32F, GL_RED, GL_FLOAT, 2, GLFeature::Nothing},
			{GSTextureFormat::A8, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, GLFeature::Nothing},
			{GSTextureFormat::R16UI, false, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1, GLFeature::Nothing},
			{GSTextureFormat::R32UI, false, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 2, GLFeature::Nothing},
			{GSTextureFormat::PrimIDF32, false, GL_R32F, GL_RED, GL_INT, 2, GLFeature::Nothing},
			{GSTextureFormat::BC1, false, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
				GL_UNSIGNED_BYTE, 1, GLFeature::EXT_texture_compression_s3tc},
			{GSTextureFormat::BC2, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
				GL_UNSIGNED_BYTE, 1, GLFeature::EXT_texture_compression_s3tc},
			{GSTextureFormat::BC3, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
				GL_UNSIGNED_BYTE, 1, GLFeature::EXT_texture_compression_s3tc},
			{GSTextureFormat::BC7, false, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_UNSIGNED_BYTE, 1,
				GLFeature::VERSION_4_2},
		};
		for (const FormatRow& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(row.format) << " fetch " << row.framebufferFetch);
			const GLTextureFormatInfo info = GSTextureOGL::FormatInfo(row.format, row.framebufferFetch);
			EXPECT_EQ(info.internalFormat, row.internalFormat);
			EXPECT_EQ(info.pixelFormat, row.pixelFormat);
			EXPECT_EQ(info.pixelType, row.pixelType);
			EXPECT_EQ(info.pixelShift, row.pixelShift);
			// The table lookup above is checked on every driver, but a texture is made only where
			// the driver has the format.
			if (row.needs != GLFeature::Nothing && !GLLoader::Has(row.needs))
				continue;

			m_support.framebufferFetch = row.framebufferFetch;
			const uint8_t kind = row.format == GSTextureFormat::D32FS8 ? KindDepthStencil : 0;
			std::unique_ptr<GSTextureOGL> texture = Make(kind, 32, 16, 1, row.format);
			ASSERT_TRUE(texture);
			// Asked of GL itself, so this shows what storage was really allocated and not just
			// what the table says.
			EXPECT_EQ(static_cast<GLenum>(LevelParameter(*texture, GL_TEXTURE_INTERNAL_FORMAT)), row.internalFormat);
			EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_WIDTH), 32);
			EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_HEIGHT), 16);
			// One channel reads as alpha.
			const GLint swizzleA = TextureParameter(*texture, GL_TEXTURE_SWIZZLE_A);
			// A GL_R8 texture has no alpha, which would sample as 1, so alpha is routed to the red
			// channel. Other formats keep GL's default swizzle.
			EXPECT_EQ(swizzleA, row.format == GSTextureFormat::A8 ? GL_RED : GL_ALPHA);
		}
	}

	TEST_F(GSTextureOGLTest, SizesAndLevels)
	{
		// A width of 0 is raised to 1 and not refused.
		std::unique_ptr<GSTextureOGL> tiny = Make(0, 0, 1, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(tiny);
		EXPECT_EQ(tiny->Size(), (GSSize{1, 1}));
		EXPECT_EQ(LevelParameter(*tiny, GL_TEXTURE_WIDTH), 1);

		std::unique_ptr<GSTextureOGL> plain = Make(0, 64, 32, 5, GSTextureFormat::RGBA8);
		std::unique_ptr<GSTextureOGL> target = Make(KindRenderTarget, 64, 32, 5, GSTextureFormat::RGBA8);
		ASSERT_TRUE(plain && target);
		EXPECT_EQ(plain->Levels(), 5);
		EXPECT_EQ(TextureParameter(*plain, GL_TEXTURE_IMMUTABLE_LEVELS), 5);
		// A render target gets a single level whatever was asked for, while the plain texture
		// keeps all five, down to 4 x 2.
		EXPECT_EQ(target->Levels(), 1);
		EXPECT_EQ(TextureParameter(*target, GL_TEXTURE_IMMUTABLE_LEVELS), 1);

		// A level the target does not have: accepted, nothing reaches GL.
		const std::vector<uint8_t> before = Texels(*target);
		const std::vector<uint8_t> data(64 * 32 * 4, 0x77);
		// Made after the first Texels call and read before the second, as both of those call GL
		// themselves.
		GLCallCounter calls;
		EXPECT_TRUE(target->Upload({0, 0, 32, 16}, data.data(), 128, 1));
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(Texels(*target), before);
	}

	TEST_F(GSTextureOGLTest, OversizedTexturesAreRefusedWithoutAGLError)
	{
		// One past the limit is tried in each dimension. The limit itself must still work, and is
		// tried with a single row of one-byte texels to keep the allocation small.
		const int32_t tooLarge = m_support.maxTextureSize + 1;
		EXPECT_FALSE(GSTextureOGL::Create(m_support, 0, tooLarge, 4, 1, GSTextureFormat::RGBA8));
		EXPECT_FALSE(GSTextureOGL::Create(m_support, KindRenderTarget, 4, tooLarge, 1, GSTextureFormat::RGBA8));
		EXPECT_TRUE(GSTextureOGL::Create(m_support, 0, m_support.maxTextureSize, 1, 1, GSTextureFormat::A8));
	}

	TEST_F(GSTextureOGLTest, UploadRoutesGiveTheSameTexels)
	{
		for (GSTextureFormat format : {GSTextureFormat::RGBA8, GSTextureFormat::RGBA16, GSTextureFormat::R16UI,
				 GSTextureFormat::R32UI, GSTextureFormat::R32F})
			CheckUploadRoutes(format);
	}

	// One- and two-byte texels whose rows are not a multiple of 4 bytes apart, straight from client
	// memory and through the ring: every row lands unshifted, and the pixel store is GL's default
	// again afterwards, for the device's next upload and read.
	TEST_F(GSTextureOGLTest, NarrowRowsOfAnyPitchLandUnsheared)
	{
		struct Row
		{
			GSTextureFormat format;
			int32_t width;
			uint32_t pitch;
		};
		// The pitch is in bytes. In the first row, GL's default alignment of 4 would fetch the
		// second line from byte 8 instead of byte 5. The second and last rows also leave spare
		// bytes, with a pitch of 7 texels in both.
		const Row rows[] = {
			{GSTextureFormat::A8, 5, 5},
			{GSTextureFormat::A8, 6, 7},
			{GSTextureFormat::A8, 13, 13},
			{GSTextureFormat::R16UI, 3, 6},
			{GSTextureFormat::R16UI, 5, 14},
		};
		GLStreamBuffer* ring = m_support.uploadStream;
		for (const Row& row : rows)
		{
			for (bool throughRing : {false, true})
			{
				SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(row.format) << " width " << row.width
												<< " pitch " << row.pitch << (throughRing ? " ring" : " direct"));
				// Without a stream the upload has to read client memory directly. The pointer is
				// put back after the loop for the checks that follow.
				m_support.uploadStream = throughRing ? ring : nullptr;
				constexpr int32_t height = 7;
				const uint32_t bpp = BytesPerPixel(row.format);
				const std::vector<uint8_t> pattern = Pattern(row.format, row.width, height, row.pitch);
				std::vector<uint8_t> source(static_cast<size_t>(height) * row.pitch, 0xEE);
				for (int32_t y = 0; y < height; y++)
					std::memcpy(source.data() + y * row.pitch, pattern.data() + y * row.width * bpp, row.width * bpp);

				std::unique_ptr<GSTextureOGL> texture = Make(0, row.width, height, 1, row.format);
				ASSERT_TRUE(texture);
				EXPECT_TRUE(texture->Upload({0, 0, row.width, height}, source.data(), row.pitch, 0));
				// Starts at 0, so a query that wrote nothing could not pass for the default of 4.
				GLint alignment = 0;
				glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
				EXPECT_EQ(alignment, 4);
				EXPECT_EQ(Texels(*texture), pattern);
			}
		}
		m_support.uploadStream = ring;

		// A read-back of one-byte texels sets its own pack alignment and hands GL's default back.
		std::unique_ptr<GSTextureOGL> source = Make(KindRenderTarget, 6, 4, 1, GSTextureFormat::A8);
		const std::vector<uint8_t> pattern = Pattern(GSTextureFormat::A8, 6, 4, 9);
		ASSERT_TRUE(source->Upload({0, 0, 6, 4}, pattern.data(), 6, 0));
		std::unique_ptr<GSDownloadTextureOGL> download = GSDownloadTextureOGL::Create(m_support, 6, 4, GSTextureFormat::A8);
		ASSERT_TRUE(download);
		// Texels has left the alignment at 1, so the default is restored here; otherwise the check
		// below would not start from the state it expects to find.
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		download->QueueReadback({0, 0, 6, 4}, source.get(), {0, 0, 6, 4}, 0, false);
		// The mapped pixels may be compared only after this wait. Rows are then compared singly,
		// because the download's pitch can be wider than the 6 bytes of a row.
		download->WaitForReadback();
		GLint packAlignment = 0;
		glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
		EXPECT_EQ(packAlignment, 4);
		for (int32_t y = 0; y < 4; y++)
			EXPECT_EQ(std::memcmp(download->MappedPointer() + y * download->CurrentPitch(), pattern.data() + y * 6, 6), 0)
				<< "row " << y;
	}

	TEST_F(GSTextureOGLTest, MapIsRefusedWhereOnlyUploadWorks)
	{
		GSTextureMapping mapping;
		std::unique_ptr<GSTextureOGL> depth = Make(KindDepthStencil, 16, 16, 1, GSTextureFormat::D32FS8);
		EXPECT_FALSE(depth->Map(mapping, nullptr, 0));
		if (GLLoader::Has(GLFeature::EXT_texture_compression_s3tc))
		{
			std::unique_ptr<GSTextureOGL> bc1 = Make(0, 16, 16, 1, GSTextureFormat::BC1);
			EXPECT_FALSE(bc1->Map(mapping, nullptr, 0));
		}
		// Larger than a chunk of the ring.
		std::unique_ptr<GSTextureOGL> large = Make(0, 64, 64, 1, GSTextureFormat::RGBA8);
		// 64 * 64 * 4 = 16384 bytes is the size of the entire ring.
		EXPECT_FALSE(large->Map(mapping, nullptr, 0));
		// No ring at all.
		m_support.uploadStream = nullptr;
		std::unique_ptr<GSTextureOGL> small = Make(0, 4, 4, 1, GSTextureFormat::RGBA8);
		// Even 64 bytes cannot be mapped without a ring, but Upload still succeeds from client
		// memory.
		EXPECT_FALSE(small->Map(mapping, nullptr, 0));
		const std::vector<uint8_t> pattern = Pattern(GSTextureFormat::RGBA8, 4, 4, 3);
		EXPECT_TRUE(small->Upload({0, 0, 4, 4}, pattern.data(), 16, 0));
		EXPECT_EQ(Texels(*small), pattern);
	}

	TEST_F(GSTextureOGLTest, BuildMipmapsFillsEveryLevel)
	{
		std::unique_ptr<GSTextureOGL> texture = Make(0, 16, 16, 5, GSTextureFormat::RGBA8);
		// Averaging equal texels gives the same texel, so the expected result does not depend on
		// the driver's filter, and each level must equal the first bytes of this array: level 1
		// its first 8 * 8 * 4 = 256.
		const std::vector<uint32_t> solid(16 * 16, 0xFF336699u);
		m_support.uploadStream = nullptr;
		ASSERT_TRUE(texture->Upload({0, 0, 16, 16}, solid.data(), 64, 0));
		// Uploading level 0 only marks the smaller levels as stale; BuildMipmapsOnce fills them
		// and takes the mark away.
		EXPECT_TRUE(texture->MipmapsPending());
		texture->BuildMipmapsOnce();
		EXPECT_FALSE(texture->MipmapsPending());
		for (int32_t level = 1; level < 5; level++)
		{
			const std::vector<uint8_t> texels = Texels(*texture, level);
			const int32_t edge = 16 >> level;
			ASSERT_EQ(texels.size(), static_cast<size_t>(edge * edge * 4));
			EXPECT_EQ(texels, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(solid.data()),
								  reinterpret_cast<const uint8_t*>(solid.data()) + texels.size()))
				<< "level " << level;
		}
	}

	TEST_F(GSTextureOGLTest, PendingClearsAreCarriedOutOnFirstUse)
	{
		struct Row
		{
			const char* name;
			uint8_t kind;
			GSTextureFormat format;
			uint32_t clearBits;
			std::vector<uint8_t> expected; // one texel, as Texels gives it
		};
		// Gives a value's bytes as they lie in memory, the form in which Texels returns them.
		const auto bytes = [](auto value) {
			std::vector<uint8_t> out(sizeof(value));
			std::memcpy(out.data(), &value, sizeof(value));
			return out;
		};
		const Row rows[] = {
			// Red and alpha full: FF 00 00 FF in memory.
			{"colour", KindRenderTarget, GSTextureFormat::RGBA8, 0xFF0000FFu, {0xFF, 0x00, 0x00, 0xFF}},
			{"depth as colour", KindRenderTarget, GSTextureFormat::R32F, std::bit_cast<uint32_t>(0.375f), bytes(0.375f)},
			// Integer targets take the stored word's value, cut to their width.
			{"16-bit integer", KindRenderTarget, GSTextureFormat::R16UI, 0x0001ABCDu, bytes(uint16_t{0xABCD})},
			{"32-bit integer", KindRenderTarget, GSTextureFormat::R32UI, 0x89ABCDEFu, bytes(uint32_t{0x89ABCDEF})},
		};
		// Both ways of clearing must give the same texels: with true through the separate write
		// framebuffer, with false through the draw framebuffer, where the texture stays attached.
		for (bool writeFramebuffer : {true, false})
		{
			for (const Row& row : rows)
			{
				SCOPED_TRACE(testing::Message() << row.name << (writeFramebuffer ? " through the write framebuffer" : ""));
				std::unique_ptr<GSTextureOGL> texture = Make(row.kind, 8, 4, 1, row.format);
				texture->SetClearValueBits(row.clearBits);
				// Setting the bits and the state only records the clear; CommitClear carries it
				// out and moves the state to Defined.
				texture->SetState(GSTextureState::ClearPending);
				texture->CommitClear(writeFramebuffer);
				EXPECT_EQ(texture->State(), GSTextureState::Defined);
				const std::vector<uint8_t> texels = Texels(*texture);
				for (size_t at = 0; at < texels.size(); at += row.expected.size())
					ASSERT_EQ(std::vector<uint8_t>(texels.begin() + at, texels.begin() + at + row.expected.size()), row.expected);
				// The cache still describes GL: the write framebuffer is gone again, scissoring on.
				GLint drawFramebuffer = 0;
				// Asked of GL and compared with the cache, because a cache that disagreed would
				// later skip a bind that is needed.
				glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
				EXPECT_EQ(static_cast<GLuint>(drawFramebuffer), GLStateCache::Current().drawFramebuffer);
				EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
			}
		}

		// A depth target with the cached depth mask off: cleared all the same, the mask left off.
		std::unique_ptr<GSTextureOGL> depth = Make(KindDepthStencil, 8, 4, 1, GSTextureFormat::D32FS8);
		GSDevice::MarkDepthClear(depth.get(), 0.625f);
		depth->CommitClear(false);
		// Starts as GL_TRUE, so the check passes only if the query really wrote GL_FALSE. GL's
		// depth clears obey this mask, so CommitClear has to lift it and then put it back.
		GLboolean depthMask = GL_TRUE;
		glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
		EXPECT_EQ(depthMask, GL_FALSE);
		std::vector<float> values(8 * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTextureImage(depth->GetID(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, static_cast<GLsizei>(values.size() * 4), values.data());
		// 0.625 is 5/8, exact in a 32-bit float, so equality can be tested without a tolerance.
		for (float value : values)
			ASSERT_EQ(value, 0.625f);
		// Clearing through the draw framebuffer leaves the texture attached there, and the cache
		// has to know.
		EXPECT_EQ(GLStateCache::Current().attachments[static_cast<size_t>(GLAttachment::Depth)], depth.get());
	}

	TEST_F(GSTextureOGLTest, DiscardingContentsTellsTheDriverFrom43On)
	{
		std::unique_ptr<GSTextureOGL> depth = Make(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8);
		depth->SetState(GSTextureState::Undefined);
		GLCallCounter calls;
		// Undefined contents need no clear, yet the texture still becomes Defined.
		depth->CommitClear(true);
		EXPECT_EQ(depth->State(), GSTextureState::Defined);
		// glInvalidateFramebuffer is core from GL 4.3, so on older contexts a count of zero is the
		// right result.
		EXPECT_EQ(calls.Count("glInvalidateFramebuffer"), GLLoader::HasVersion(4, 3) ? 1u : 0u) << calls.Describe();
	}

	TEST_F(GSTextureOGLTest, DiscardingOnGL42MakesNoCall)
	{
		// Mesa reads the override when a context is created, and SetUp has already created one in
		// this process.
		KVEX_TEST_IN_FRESH_PROCESS({{"MESA_GL_VERSION_OVERRIDE", "4.2"}});
		// Confirms that the override took hold; on a newer context the test would not exercise the
		// older path.
		ASSERT_FALSE(GLLoader::HasVersion(4, 3));
		std::unique_ptr<GSTextureOGL> depth = Make(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8);
		depth->SetState(GSTextureState::Undefined);
		GLCallCounter calls;
		depth->CommitClear(true);
		EXPECT_EQ(depth->State(), GSTextureState::Defined);
		// Stricter than the test above: not even a framebuffer bind is allowed when there is
		// nothing to tell the driver.
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
	}

	TEST_F(GSTextureOGLTest, ReadBackInBothModes)
	{
		constexpr int32_t width = 40;
		constexpr int32_t height = 24;
		std::unique_ptr<GSTextureOGL> source = Make(KindRenderTarget, width, height, 1, GSTextureFormat::RGBA8);
		const std::vector<uint8_t> pattern = Pattern(GSTextureFormat::RGBA8, width, height, 5);
		m_support.uploadStream = nullptr;
		ASSERT_TRUE(source->Upload({0, 0, width, height}, pattern.data(), width * 4, 0));

		for (bool buffers : {true, false})
		{
			// The client memory mode runs on every driver, the pack buffer mode only where buffer
			// storage exists.
			if (buffers && !m_support.downloadBuffers)
				continue;
			SCOPED_TRACE(buffers ? "pack buffer" : "client memory");
			m_support.downloadBuffers = buffers;
			std::unique_ptr<GSDownloadTextureOGL> download =
				GSDownloadTextureOGL::Create(m_support, width, height, GSTextureFormat::RGBA8);
			ASSERT_TRUE(download);
			EXPECT_EQ(download->UsesBuffer(), buffers);
			ASSERT_TRUE(download->IsMapped());

			// The counter is shared by the whole process, so only its increase is checked.
			const double readbacks = GSLivePerfCounters[GSPerfCounters::Readbacks];
			download->QueueReadback({0, 0, width, height}, source.get(), {0, 0, width, height}, 0, false);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Readbacks], readbacks + 1);
			// Without buffers the pixels are there at once.
			EXPECT_EQ(download->CopyQueued(), buffers);
			download->WaitForReadback();
			EXPECT_FALSE(download->CopyQueued());
			const uint32_t pitch = download->CurrentPitch();
			EXPECT_EQ(pitch, 192u); // 160 bytes raised to 64
			for (int32_t y = 0; y < height; y++)
				ASSERT_EQ(std::memcmp(download->MappedPointer() + y * pitch, pattern.data() + y * width * 4, width * 4), 0)
					<< "row " << y;

			// A sub-rectangle with the transfer pitch lands where TransferLayout says.
			const GSRect destination = {8, 4, 24, 12};
			// Both rectangles are 16 x 8, so texels are copied one to one. The first comes from
			// row 9, column 3 of the source, byte (9 * 40 + 3) * 4 = 1452 of the pattern.
			const GSRect from = {3, 9, 19, 17};
			download->QueueReadback(destination, source.get(), from, 0, true);
			download->WaitForReadback();
			// 16 texels of 4 bytes make 64, already a multiple of 64. The data then starts at 4 *
			// 64 + 8 * 4 = 288, and row r at 288 + r * 64.
			EXPECT_EQ(download->CurrentPitch(), 64u);
			const GSDownloadTexture::Layout layout = download->TransferLayout(destination);
			EXPECT_EQ(layout.offset, 4u * 64 + 8 * 4);
			for (int32_t row = 0; row < 8; row++)
				ASSERT_EQ(std::memcmp(download->MappedPointer() + layout.offset + row * 64,
							  pattern.data() + ((from.top + row) * width + from.left) * 4, 16 * 4),
					0)
					<< "row " << row;
		}
	}

	TEST_F(GSTextureOGLTest, DestroyingATextureLeavesNoTraceInTheCache)
	{
		std::unique_ptr<GSTextureOGL> colour = Make(KindRenderTarget, 8, 8, 1, GSTextureFormat::RGBA8);
		std::unique_ptr<GSTextureOGL> depth = Make(KindDepthStencil, 8, 8, 1, GSTextureFormat::D32FS8);
		GLStateCache::BindDrawFramebuffer(m_support.drawFramebuffer);
		// The colour texture sits at two attachment points and on two units, so clearing just the
		// first match would fail. The depth texture is the control whose entries must survive.
		GLStateCache::AttachTexture(GLAttachment::Color0, colour.get());
		GLStateCache::AttachTexture(GLAttachment::Color1, colour.get());
		GLStateCache::AttachTexture(GLAttachment::Depth, depth.get());
		GLStateCache::BindTextureUnit(0, colour->GetID());
		GLStateCache::BindTextureUnit(3, colour->GetID());
		GLStateCache::BindTextureUnit(2, depth->GetID());
		// Destruction works whichever framebuffer is bound.
		GLStateCache::BindDrawFramebuffer(0);

		// GL detaches a deleted texture only from the framebuffers bound at that moment.
		// Framebuffer 0 is bound here, so the destructor has to see to drawFramebuffer itself.
		colour.reset();
		const GLStateCache::State& state = GLStateCache::Current();
		EXPECT_EQ(state.attachments[0], nullptr);
		EXPECT_EQ(state.attachments[1], nullptr);
		EXPECT_EQ(state.attachments[2], depth.get());
		EXPECT_EQ(state.textureUnits[0], 0u);
		EXPECT_EQ(state.textureUnits[3], 0u);
		EXPECT_EQ(state.textureUnits[2], depth->GetID());

		for (GLenum point : {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1})
		{
			// This relies on the destruction having left drawFramebuffer bound. With framebuffer 0
			// these points are not valid, the query would write nothing, and the -1 would fail the
			// check.
			GLint type = -1;
			glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
			EXPECT_EQ(type, GL_NONE);
		}
	}

	// Contexts without direct state access: the bind-on-unit-7 forms (llvmpipe has no
	// EXT_direct_state_access) give the same texels, and unit 7's binding is in the cache.
	TEST_F(GSTextureOGLTest, BindToEditFallbacksMatchDirectStateAccess)
	{
		// Direct state access is core from GL 4.5, so the version is lowered as well as the
		// extension removed.
		KVEX_TEST_IN_FRESH_PROCESS(
			{{"MESA_GL_VERSION_OVERRIDE", "4.3"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_direct_state_access"}});
		ASSERT_FALSE(GLLoader::Has(GLFeature::ARB_direct_state_access));
		ASSERT_FALSE(GLLoader::Has(GLFeature::EXT_direct_state_access));
		GLFallbacks::InstallDirectStateAccess(false);
		// Prepare overwrites the ring and the framebuffer names, so what SetUp made is released
		// first or the old names would be lost.
		m_ring.reset();
		const GLuint framebuffers[3] = {m_support.drawFramebuffer, m_support.readFramebuffer, m_support.writeFramebuffer};
		glDeleteFramebuffers(3, framebuffers);
		Prepare();

		for (GSTextureFormat format : {GSTextureFormat::RGBA8, GSTextureFormat::RGBA16, GSTextureFormat::R16UI,
				 GSTextureFormat::R32UI, GSTextureFormat::R32F})
			CheckUploadRoutes(format);

		std::unique_ptr<GSTextureOGL> texture = Make(0, 4, 4, 1, GSTextureFormat::RGBA8);
		const std::vector<uint8_t> pattern = Pattern(GSTextureFormat::RGBA8, 4, 4, 9);
		texture->Upload({0, 0, 4, 4}, pattern.data(), 16, 0);
		// The upload leaves the texture bound on the edit unit. The cache must record that, or a
		// later bind on this unit could be skipped wrongly.
		EXPECT_EQ(GLStateCache::Current().textureUnits[GLFallbacks::EditTextureUnit], texture->GetID());
		GLint bound = 0;
		// GL reports the 2D binding of the active unit only, so the edit unit is selected before
		// asking.
		glActiveTexture(GL_TEXTURE0 + GLFallbacks::EditTextureUnit);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		EXPECT_EQ(static_cast<GLuint>(bound), texture->GetID());
		texture.reset();
		// Destroying the texture must clear this entry as well, since GL may hand the same name to
		// a new texture.
		EXPECT_EQ(GLStateCache::Current().textureUnits[GLFallbacks::EditTextureUnit], 0u);
	}
} // namespace
