#include "core/SPU2/Spu2Dma.h"
#include "core/SPU2/Spu2Mix.h"

#include <algorithm>

// The mixer's two readers of a core's DMA input buffer, with the auto-DMA bookkeeping they drive:
// the bytes handed over are reported to the IOP channel a few hundred at a time, and at the half
// boundaries of the output position the next block is pulled in (or, with nothing left, the end
// marker the guest polls is set).
namespace
{
	constexpr std::uint32_t InputLeft = 0x2000;
	constexpr std::uint32_t InputRight = 0x2200;
	constexpr std::uint32_t InputCoreStride = 0x400;
	constexpr std::int32_t PlayCore0NoInput = 1 << 1;
	constexpr std::int32_t PlayDoubleRate = 2;
	// Bytes reported to the IOP channel per sample at most.
	constexpr std::uint32_t ReportedPerSample = 384;
	constexpr std::uint32_t UnitWords = 256;
	constexpr std::uint16_t EndMarker = 0xFFFC;

	void ReportHandedOver(std::uint32_t core)
	{
		Spu2Core& k = Spu2Cores[core];
		if (k.autoDmaHandedOver == 0)
			return;
		const std::uint32_t reported = std::min(k.autoDmaHandedOver, ReportedPerSample);
		const bool last = k.autoDmaHandedOver <= ReportedPerSample;
		k.autoDmaHandedOver -= reported;
		Spu2SetChannelAddress(core, Spu2ChannelAddress(core) + reported);
		if (last && k.autoDmaDataLeft == 0)
			Spu2CompleteIopChannel(core);
	}

	// At a half boundary: the next block when there is one, otherwise the end marker.
	void TransferOrMark(std::uint32_t core)
	{
		Spu2Core& k = Spu2Cores[core];
		if (k.autoDmaDataLeft >= UnitWords)
		{
			Spu2AutoDmaTransferBlock(core);
			k.autoDmaInProgress = 1;
			if (k.autoDmaDataLeft < UnitWords)
				k.autoDmaDataLeft = 0;
		}
		else if ((k.autoDmaControl >> core) & 1)
		{
			k.autoDmaControl |= EndMarker;
		}
	}
} // namespace

Spu2StereoSample Spu2ReadInput(std::uint32_t core)
{
	const std::uint32_t pos = Spu2OutputPosition;
	const std::uint32_t left = InputLeft + InputCoreStride * core + pos;
	Spu2TestInputIrq(left);
	Spu2StereoSample sample = {static_cast<std::int16_t>(Spu2SoundRam[left]),
		static_cast<std::int16_t>(Spu2SoundRam[InputRight + InputCoreStride * core + pos])};
	if (core == 0 && (Spu2PlayMode & PlayCore0NoInput))
		sample = {0, 0};

	ReportHandedOver(core);

	const std::uint32_t p = (core == 0 && Spu2PlayMode == PlayDoubleRate) ? (pos & 0xFF) * 2 : pos;
	if ((p & 0x7F) == 0)
	{
		Spu2Core& k = Spu2Cores[core];
		if (p == 0)
			k.autoDmaTargetHalf = 0x100;
		else if (p == 256)
			k.autoDmaTargetHalf = 0;
		TransferOrMark(core);
	}
	return sample;
}

Spu2StereoSample Spu2ReadInputHiFi(std::uint32_t core)
{
	const std::uint32_t pos = Spu2OutputPosition;
	const std::uint32_t p = (pos & 0xFF) * 2;
	const std::uint32_t left = InputLeft + InputCoreStride * core + p;
	const std::uint32_t right = InputRight + InputCoreStride * core + p;
	std::int32_t l = static_cast<std::int32_t>(Spu2SoundRam[left] | (static_cast<std::uint32_t>(Spu2SoundRam[left + 1]) << 16));
	std::int32_t r = static_cast<std::int32_t>(Spu2SoundRam[right] | (static_cast<std::uint32_t>(Spu2SoundRam[right + 1]) << 16));
	if (core == 1)
	{
		l >>= 16;
		r >>= 16;
	}

	ReportHandedOver(core);

	Spu2Core& k = Spu2Cores[core];
	if ((pos & 0x7F) == 0x40)
	{
		TransferOrMark(core);
	}
	else if (p == 0 || p == 0x100)
	{
		k.autoDmaTargetHalf = (p == 0) ? 0x100 : 0;
		TransferOrMark(core);
	}
	return {l, r};
}
