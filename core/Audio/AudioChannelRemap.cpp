/*
 * Turns ring frames into device frames by picking, for each device channel, the ring channel that
 * feeds it. The layout masks, copy functions and source lists sit in parallel tables with one row
 * per expansion mode, so a new mode needs a row at the same place in all of them. ModeIndex makes
 * the row number that the three lookups share.
 */
#include "core/Audio/AudioChannelRemap.h"

namespace
{
	// Cubeb's channel bits.
	constexpr std::uint32_t FrontLeft = 0x1;
	constexpr std::uint32_t FrontRight = 0x2;
	constexpr std::uint32_t FrontCenter = 0x4;
	constexpr std::uint32_t LowFrequency = 0x8;
	constexpr std::uint32_t BackLeft = 0x10;
	constexpr std::uint32_t BackRight = 0x20;
	constexpr std::uint32_t SideLeft = 0x200;
	constexpr std::uint32_t SideRight = 0x400;

	constexpr std::uint32_t LayoutMasks[] = {
		FrontLeft | FrontRight,
		FrontLeft | FrontRight | LowFrequency,
		FrontLeft | FrontRight | BackLeft | BackRight,
		FrontLeft | FrontRight | LowFrequency | BackLeft | BackRight,
		FrontLeft | FrontRight | FrontCenter | LowFrequency | BackLeft | BackRight,
		FrontLeft | FrontRight | FrontCenter | LowFrequency | BackLeft | BackRight | SideLeft | SideRight,
	};

	// Ring orders: StereoLFE L R LFE; quadraphonic FL FR BL BR LFE; 5.1 FL FC FR BL BR LFE; 7.1 FL
	// FC FR SL SR BL BR LFE.
	constexpr std::uint8_t StereoSources[] = {0, 1};
	constexpr std::uint8_t StereoLfeSources[] = {0, 1, 2};
	// Ring channel 4, the LFE, is left out: four device channels are taken from a frame of five.
	constexpr std::uint8_t QuadSources[] = {0, 1, 2, 3};
	constexpr std::uint8_t QuadLfeSources[] = {0, 1, 4, 2, 3};
	// Device channel 2, the centre, takes ring channel 1; device channel 3, the LFE, takes ring
	// channel 5.
	constexpr std::uint8_t Surround51Sources[] = {0, 2, 1, 5, 3, 4};
	constexpr std::uint8_t Surround71Sources[] = {0, 2, 1, 7, 5, 6, 3, 4};

	template <std::uint32_t RingChannels, std::uint32_t DeviceChannels, const std::uint8_t* Sources>
	void RemapFrames(float* dest, const float* src, std::uint32_t frames)
	{
		for (std::uint32_t i = 0; i < frames; i++)
		{
			for (std::uint32_t c = 0; c < DeviceChannels; c++)
				dest[c] = src[Sources[c]];
			dest += DeviceChannels;
			src += RingChannels;
		}
	}

	constexpr AudioStream::FrameRemapFn RemapFunctions[] = {
		&AudioStream::CopyStereoFrames,
		&RemapFrames<3, 3, StereoLfeSources>,
		&RemapFrames<5, 4, QuadSources>,
		&RemapFrames<5, 5, QuadLfeSources>,
		&RemapFrames<6, 6, Surround51Sources>,
		&RemapFrames<8, 8, Surround71Sources>,
	};

	constexpr const std::uint8_t* SourceTables[] = {
		StereoSources, StereoLfeSources, QuadSources, QuadLfeSources, Surround51Sources, Surround71Sources};

	std::size_t ModeIndex(AudioExpansionMode mode)
	{
		const std::size_t index = static_cast<std::size_t>(mode);
		// An unknown mode falls back to row 0, plain stereo. The bound comes from LayoutMasks but
		// guards the other two tables as well, so neither may be shorter.
		return (index < std::size(LayoutMasks)) ? index : 0;
	}
} // namespace

std::uint32_t AudioChannelRemap::CubebLayoutMask(AudioExpansionMode mode)
{
	return LayoutMasks[ModeIndex(mode)];
}

AudioStream::FrameRemapFn AudioChannelRemap::ForMode(AudioExpansionMode mode)
{
	return RemapFunctions[ModeIndex(mode)];
}

const std::uint8_t* AudioChannelRemap::SourceChannels(AudioExpansionMode mode)
{
	return SourceTables[ModeIndex(mode)];
}
