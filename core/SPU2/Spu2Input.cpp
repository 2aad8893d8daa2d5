#include "core/SPU2/Spu2Mix.h"

namespace
{
	constexpr std::uint32_t InputLeft = 0x2000;
	constexpr std::uint32_t InputRight = 0x2200;
	constexpr std::uint32_t InputCoreStride = 0x400;
	constexpr std::int32_t PlayCore0NoInput = 1 << 1;
} // namespace

Spu2StereoSample Spu2ReadInput(std::uint32_t core)
{
	const std::uint32_t pos = Spu2OutputPosition;
	const std::uint32_t left = InputLeft + InputCoreStride * core + pos;
	Spu2TestInputIrq(left);
	if (core == 0 && (Spu2PlayMode & PlayCore0NoInput))
		return {0, 0};
	return {static_cast<std::int16_t>(Spu2SoundRam[left]),
		static_cast<std::int16_t>(Spu2SoundRam[InputRight + InputCoreStride * core + pos])};
}

Spu2StereoSample Spu2ReadInputHiFi(std::uint32_t core)
{
	const std::uint32_t p = (Spu2OutputPosition & 0xFF) * 2;
	const std::uint32_t left = InputLeft + InputCoreStride * core + p;
	const std::uint32_t right = InputRight + InputCoreStride * core + p;
	std::int32_t l = static_cast<std::int32_t>(Spu2SoundRam[left] | (static_cast<std::uint32_t>(Spu2SoundRam[left + 1]) << 16));
	std::int32_t r = static_cast<std::int32_t>(Spu2SoundRam[right] | (static_cast<std::uint32_t>(Spu2SoundRam[right + 1]) << 16));
	if (core == 1)
	{
		l >>= 16;
		r >>= 16;
	}
	return {l, r};
}
