#include "core/Audio/SurroundUpmixer.h"

#include <array>
#include <cmath>

// The gain maps. Each channel's map is fixed at nine points (the corners, the edge midpoints and
// the centre of the field) and filled in between by interpolating the squared gains bilinearly:
// the power then moves smoothly from one speaker to the next, and a point midway between a
// speaker (gain 1) and a neighbouring one (gain 0) gets 1/sqrt(2).
namespace
{
	// Gains at x = -1, 0, +1 of the front (y = +1), middle (y = 0) and back (y = -1) rows.
	struct ControlGrid
	{
		float front[3];
		float middle[3];
		float back[3];
	};

	constexpr ControlGrid Silent = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

	// Stereo with LFE: L, R.
	constexpr ControlGrid StereoLeft = {{1, 0.707f, 0}, {0.949f, 0.642f, 0.316f}, {0.894f, 0.708f, 0.447f}};
	constexpr ControlGrid StereoRight = {{0, 0.707f, 1}, {0.316f, 0.642f, 0.949f}, {0.447f, 0.707f, 0.894f}};

	// Quadraphonic: FL, FR, BL, BR; the back pair also serves 5.1.
	constexpr ControlGrid QuadFrontLeft = {{1, 0.707f, 0}, {0.707f, 0.318f, 0}, {0, 0, 0}};
	constexpr ControlGrid QuadFrontRight = {{0, 0.707f, 1}, {0, 0.318f, 0.707f}, {0, 0, 0}};
	constexpr ControlGrid QuadBackLeft = {{0, 0, 0}, {0.707f, 0.319f, 0}, {1, 0.708f, 0}};
	constexpr ControlGrid QuadBackRight = {{0, 0, 0}, {0, 0.318f, 0.707f}, {0, 0.706f, 1}};

	// 5.1: FL, FC, FR.
	constexpr ControlGrid FiveFrontLeft = {{1, 0, 0}, {0.707f, 0.224f, 0}, {0, 0, 0}};
	constexpr ControlGrid FiveCentre = {{0, 1, 0}, {0, 0.134f, 0}, {0, 0, 0}};
	constexpr ControlGrid FiveFrontRight = {{0, 0, 1}, {0, 0.224f, 0.707f}, {0, 0, 0}};

	// 7.1: FL, FC, FR, SL, SR, BL, BR.
	constexpr ControlGrid SevenFrontLeft = {{1, 0, 0}, {0, 0.131f, 0}, {0, 0, 0}};
	constexpr ControlGrid SevenCentre = {{0, 1, 0}, {0, 0.134f, 0}, {0, 0, 0}};
	constexpr ControlGrid SevenFrontRight = {{0, 0, 1}, {0, 0.131f, 0}, {0, 0, 0}};
	constexpr ControlGrid SevenSideLeft = {{0, 0, 0}, {1, 0.131f, 0}, {0, 0, 0}};
	constexpr ControlGrid SevenSideRight = {{0, 0, 0}, {0, 0.131f, 1}, {0, 0, 0}};
	constexpr ControlGrid SevenBackLeft = {{0, 0, 0}, {0, 0.226f, 0}, {1, 0.708f, 0}};
	constexpr ControlGrid SevenBackRight = {{0, 0, 0}, {0, 0.226f, 0}, {0, 0.706f, 1}};

	constexpr std::uint32_t MaxChannels = 8;
	constexpr std::uint32_t SetupCount = 4;

	// The LFE is the last channel of each setup and takes the silent grid.
	constexpr std::array<std::array<const ControlGrid*, MaxChannels>, SetupCount> Grids = {{
		{&StereoLeft, &StereoRight, &Silent},
		{&QuadFrontLeft, &QuadFrontRight, &QuadBackLeft, &QuadBackRight, &Silent},
		{&FiveFrontLeft, &FiveCentre, &FiveFrontRight, &QuadBackLeft, &QuadBackRight, &Silent},
		{&SevenFrontLeft, &SevenCentre, &SevenFrontRight, &SevenSideLeft, &SevenSideRight, &SevenBackLeft,
			&SevenBackRight, &Silent},
	}};

	// Control value at control row r (0 back, 1 middle, 2 front) and column c (0 left).
	float Control(const ControlGrid& grid, std::uint32_t r, std::uint32_t c)
	{
		const float* row = (r == 0) ? grid.back : (r == 1) ? grid.middle : grid.front;
		return row[c];
	}

	void FillMap(const ControlGrid& grid, SurroundUpmixer::GainMap& map)
	{
		constexpr std::uint32_t Half = (SurroundUpmixer::MapSize - 1) / 2;
		for (std::uint32_t i = 0; i < SurroundUpmixer::MapSize; i++)
		{
			const std::uint32_t r0 = (i < Half) ? 0 : (i < 2 * Half) ? 1 : 2;
			const std::uint32_t r1 = (r0 < 2) ? r0 + 1 : r0;
			const double fy = (r0 < 2) ? static_cast<double>(i - r0 * Half) / Half : 0.0;
			for (std::uint32_t j = 0; j < SurroundUpmixer::MapSize; j++)
			{
				const std::uint32_t c0 = (j < Half) ? 0 : (j < 2 * Half) ? 1 : 2;
				const std::uint32_t c1 = (c0 < 2) ? c0 + 1 : c0;
				const double fx = (c0 < 2) ? static_cast<double>(j - c0 * Half) / Half : 0.0;
				auto sq = [&grid](std::uint32_t r, std::uint32_t c) {
					const double g = Control(grid, r, c);
					return g * g;
				};
				const double power = (1 - fy) * (1 - fx) * sq(r0, c0) + (1 - fy) * fx * sq(r0, c1) +
					fy * (1 - fx) * sq(r1, c0) + fy * fx * sq(r1, c1);
				map[i][j] = static_cast<float>(std::sqrt(power));
			}
		}
	}

	struct MapTable
	{
		SurroundUpmixer::GainMap maps[SetupCount][MaxChannels];

		MapTable()
		{
			for (std::uint32_t s = 0; s < SetupCount; s++)
			{
				for (std::uint32_t c = 0; c < MaxChannels; c++)
					FillMap(Grids[s][c] ? *Grids[s][c] : Silent, maps[s][c]);
			}
		}
	};

	const MapTable& Maps()
	{
		static const MapTable table;
		return table;
	}
} // namespace

const SurroundUpmixer::GainMap& SurroundUpmixer::ChannelMap(ChannelSetup setup, std::uint32_t channel)
{
	return Maps().maps[static_cast<std::uint32_t>(setup)][channel];
}
