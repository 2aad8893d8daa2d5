#include "LiveSample.h"

#include "GifPacketWriter.h"
#include "SampleDumpWriting.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	using SampleDumpWriting::Height;
	using SampleDumpWriting::Rgba;
	using SampleDumpWriting::Width;

	constexpr std::uint32_t kAlpha = 0x80;
	constexpr std::uint32_t kTextureBlock = 0x2400;
	constexpr std::uint32_t kTextureSide = 32;
	// The textured sprites are twice the texture's size.
	constexpr std::uint32_t kSpriteSide = 2 * kTextureSide;
	// The Q of the sprites' STQ writes, which the state keeps.
	constexpr float kQ = 2.0f;

	std::uint64_t Colour(std::uint32_t rgba, float q = 1.0f)
	{
		return rgba | (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(q)) << 32);
	}

	// A position for an A+D write, and the low quadword half of a packed one (Z 0): window
	// coordinates in 1/16 pixel.
	std::uint64_t Position(std::uint32_t x, std::uint32_t y)
	{
		GIFRegXYZ XYZ{};
		XYZ.X = x * 16;
		XYZ.Y = y * 16;
		return XYZ.U64;
	}

	std::uint64_t PackedPosition(std::uint32_t x, std::uint32_t y)
	{
		return (x * 16) | (static_cast<std::uint64_t>(y * 16) << 32);
	}

	std::uint64_t Prim(bool textured)
	{
		GIFRegPRIM PRIM{};
		PRIM.PRIM = GSPrimType::Sprite;
		PRIM.TME = textured ? 1 : 0;
		return PRIM.U64;
	}

	// A flat box in the frame, by A+D writes.
	void Box(GifPacketWriter& gif, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t rgba)
	{
		gif.Registers({{GIFRegAddress::PRIM, Prim(false)}, {GIFRegAddress::RGBAQ, Colour(rgba)}, {GIFRegAddress::XYZ2, Position(x, y)},
			{GIFRegAddress::XYZ2, Position(x + w, y + h)}});
	}

	// A textured sprite whose whole texture spans it, by packed STQ (S and T times Q) and XYZ2
	// writes, with RGBA first when given.
	void TexturedSprite(GifPacketWriter& gif, std::uint32_t x, std::uint32_t y, const std::uint32_t* rgba)
	{
		const auto stq = [](float s) {
			const float st = s * kQ;
			return std::make_pair(std::bit_cast<std::uint32_t>(st) | (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(st)) << 32),
				static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(kQ)));
		};
		if (rgba)
			gif.Tag(2, GIFDataFormat::Packed, {GIFPackedRegister::STQ, GIFPackedRegister::RGBA, GIFPackedRegister::XYZ2});
		else
			gif.Tag(2, GIFDataFormat::Packed, {GIFPackedRegister::STQ, GIFPackedRegister::XYZ2});
		for (const float s : {0.0f, 1.0f})
		{
			const auto [low, high] = stq(s);
			gif.Quadword(low, high);
			if (rgba)
			{
				const std::uint32_t c = *rgba;
				gif.Quadword((c & 0xFF) | (static_cast<std::uint64_t>((c >> 8) & 0xFF) << 32),
					((c >> 16) & 0xFF) | (static_cast<std::uint64_t>(c >> 24) << 32));
			}
			const std::uint32_t offset = s == 0.0f ? 0 : kSpriteSide;
			gif.Quadword(PackedPosition(x + offset, y + offset), 0);
		}
	}

	std::vector<std::uint32_t> TexturePixels()
	{
		std::vector<std::uint32_t> pixels(kTextureSide * kTextureSide);
		for (std::uint32_t v = 0; v < kTextureSide; v++)
			for (std::uint32_t u = 0; u < kTextureSide; u++)
				pixels[v * kTextureSide + u] = Rgba(u * 8, v * 8, ((u / 4 + v / 4) & 1) ? 0xFF : 0x20, kAlpha);
		return pixels;
	}

	// The draws before the dump: a background, boxes and a textured sprite, which leave PRIM
	// textured, the texture in context 1, and the sprite's colour and Q as the current ones.
	std::vector<std::uint8_t> DrawsBefore()
	{
		GifPacketWriter gif;
		SampleDumpWriting::Upload(gif, kTextureBlock, 1, 0, 0, kTextureSide, kTextureSide, TexturePixels());
		const SampleDumpWriting::FramebufferContext c = SampleDumpWriting::DrawIntoFramebuffer();
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = kTextureBlock;
		TEX0.TBW = 1;
		TEX0.PSM = GSPsm::C_32;
		TEX0.TW = 5;
		TEX0.TH = 5;
		TEX0.TCC = 1;
		TEX0.TFX = GSTextureFunction::Modulate;
		gif.Registers({{GIFRegAddress::PRMODECONT, 1}, {GIFRegAddress::FRAME_1, c.FRAME.U64}, {GIFRegAddress::ZBUF_1, c.ZBUF.U64},
			{GIFRegAddress::XYOFFSET_1, 0}, {GIFRegAddress::SCISSOR_1, c.SCISSOR.U64}, {GIFRegAddress::TEST_1, c.TEST.U64},
			{GIFRegAddress::TEX1_1, 0}, {GIFRegAddress::CLAMP_1, c.CLAMP.U64}, {GIFRegAddress::TEX0_1, TEX0.U64}});
		Box(gif, 0, 0, Width, Height, Rgba(0x10, 0x30, 0x38, kAlpha));
		Box(gif, 40, 40, 160, 96, Rgba(0xE0, 0x40, 0x40, kAlpha));
		Box(gif, 240, 40, 160, 96, Rgba(0x40, 0xD0, 0x60, kAlpha));
		Box(gif, 440, 40, 160, 96, Rgba(0x50, 0x60, 0xE8, kAlpha));
		gif.Registers({{GIFRegAddress::PRIM, Prim(true)}});
		const std::uint32_t colour = Rgba(0x60, 0x80, 0xA0, kAlpha);
		TexturedSprite(gif, 96, 200, &colour);
		return gif.EndPacket().Bytes();
	}

	// The sprite of frame 1: positions and texture coordinates alone.
	std::vector<std::uint8_t> SpriteFromTheState()
	{
		GifPacketWriter gif;
		TexturedSprite(gif, 320, 220, nullptr);
		return gif.EndPacket().Bytes();
	}

	std::vector<std::uint8_t> Strip()
	{
		constexpr std::uint32_t kWidth = 256;
		constexpr std::uint32_t kHeight = 24;
		std::vector<std::uint32_t> pixels(kWidth * kHeight);
		for (std::uint32_t y = 0; y < kHeight; y++)
			for (std::uint32_t x = 0; x < kWidth; x++)
				pixels[y * kWidth + x] = ((x / 16) & 1) ? Rgba(0xF0, 0xF0, 0xF0, kAlpha) : Rgba(x, 0x20, 0xC0 - y, kAlpha);
		GifPacketWriter gif;
		SampleDumpWriting::Upload(gif, 0, Width / 64, 48, 380, kWidth, kHeight, pixels);
		return gif.EndPacket().Bytes();
	}
} // namespace

bool LiveSample::Write(const std::string& path, Error* error)
{
	const VectorIsa level = GetHostCpuFeatures().vectorIsa;
	GSFillVertexConverters(level);
	GSStateOptions options;
	options.softwareRenderer = true;
	std::unique_ptr<GSRenderer> gs(GSCreateRendererSW(level, options, 0, error));
	if (!gs)
		return false;
	auto regs = std::make_unique<GSPrivilegedRegisters>();
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	SampleDumpWriting::SetDisplay(*regs, true, 0);
	gs->SetPrivilegedRegisters(regs.get());

	const std::vector<std::uint8_t> before = DrawsBefore();
	gs->TransferPath3(before.data(), static_cast<std::uint32_t>(before.size() / 16));
	// The state is frozen after a flush; the draws reach memory once the rasterizer is done.
	gs->FlushWithReason(GSFlushContextChange);
	static_cast<GSRendererSW&>(*gs).Sync();
	const std::vector<std::uint8_t> state = SampleDumpWriting::Freeze(*gs);
	if (state.empty())
	{
		Error::StoreText(error, "cannot save the state of the GS after its draws");
		return false;
	}

	std::unique_ptr<GSDumpBase> dump = SampleDumpWriting::OpenWriter(path, state, *regs, error);
	if (!dump)
		return false;
	// What the GS takes in from here is what the dump records.
	const auto feed = [&](std::uint8_t pathByte, const std::vector<std::uint8_t>& bytes) {
		const auto qwords = static_cast<std::uint32_t>(bytes.size() / 16);
		if (pathByte == GSDumpReplayer::PathByte::Path2)
			gs->TransferPath2(bytes.data(), qwords);
		else
			gs->TransferPath3(bytes.data(), qwords);
		dump->AppendTransfer(pathByte, bytes.data(), bytes.size());
	};
	const std::vector<std::uint8_t> sprite = SpriteFromTheState();
	const std::vector<std::uint8_t> strip = Strip();
	for (std::uint32_t frame = 0; frame < FrameCount; frame++)
	{
		if (frame == 1)
			feed(GSDumpReplayer::PathByte::Path3, sprite);
		if (frame == 2)
			feed(GSDumpReplayer::PathByte::Path2, strip);
		dump->AppendVSync(static_cast<std::uint8_t>(frame & 1), false, regs.get());
	}
	static_cast<GSRendererSW&>(*gs).Sync();
	return SampleDumpWriting::FinishWriter(std::move(dump), path, error);
}
