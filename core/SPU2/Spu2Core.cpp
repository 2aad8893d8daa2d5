/*
 * Defines the SPU2's global state and the operations that act on a whole core: resetting it,
 * raising its interrupt and dropping decoded ADPCM blocks. An address under test is compared with
 * both cores' IRQ addresses, and a match goes through Spu2RaiseCoreIrq, which latches a bit in the
 * S/PDIF info register and signals the IOP. Cached blocks are decoded from sound RAM, so a write
 * there has to clear the entries it touches.
 */
#include "core/SPU2/Spu2Core.h"

#include "core/IOP/IopHw.h"
#include "core/SPU2/Spu2Registers.h"

#include <cstring>

Spu2Core Spu2Cores[2];
std::uint16_t Spu2SoundRam[Spu2SoundRamWords];
std::uint16_t Spu2RegisterImage[Spu2RegisterImageBytes / 2];
Spu2AdpcmCacheEntry Spu2AdpcmCache[Spu2BlockCount];
std::uint16_t Spu2Spdif[Spu2SpdifRegisterCount];
std::int32_t Spu2PlayMode = 0;
std::uint8_t Spu2DmaIrqPending[2] = {};
std::uint16_t Spu2OutputPosition = 0;
std::uint32_t Spu2SampleCounter = 0;

namespace
{
	constexpr std::int32_t AllOnes = -1;
	constexpr std::uint32_t ResetIrqAddress = 0x800;
	constexpr std::uint32_t ResetVoiceAddress = 0x2800;
	constexpr std::uint16_t ResetPitch = 0x3FFF;
	constexpr std::int32_t ResetOpenVolume = 0x7FFF;
	constexpr std::uint32_t ResetMixRegisters = 0xFFFFFF;
	constexpr std::uint32_t ResetEndFlags = 0xFFFFFF;
	constexpr std::uint16_t ResetStatus = 0x80;
	constexpr std::uint16_t ResetCoreMix[2] = {0xFF0, 0xFFC};
	constexpr std::uint32_t ResetEffectsStart[2] = {0xEFFF8, 0xFFFF8};
	constexpr std::uint32_t ResetEffectsEnd[2] = {0xEFFFF, 0xFFFFF};
	// In the target-half encoding this is the upper half with its left side still empty, not the
	// 0xFFFF that stands for none, so an auto-DMA write of 256 words or more right after a reset
	// copies at once.
	constexpr std::uint32_t NoTargetHalf = 0x100;

	// IRQ-info bit of a core.
	constexpr std::uint16_t IrqInfoBit(std::uint32_t core)
	{
		return static_cast<std::uint16_t>(1u << (2 + core));
	}
} // namespace

void Spu2CoreReset(Spu2Core& core, std::uint32_t index)
{
	core.index = index;
	for (Spu2VoiceGates& gates : core.voiceGates)
		gates = {AllOnes, AllOnes, AllOnes, AllOnes};
	core.dryGate = {AllOnes, AllOnes, AllOnes, AllOnes, 0, 0};
	// After a reset the external input feeds the wet mix on core 1 but not on core 0, and the dry
	// mix on neither.
	core.wetGate = {AllOnes, AllOnes, AllOnes, AllOnes, index == 0 ? 0 : AllOnes, index == 0 ? 0 : AllOnes};
	core.masterVolumeLeft.reg = 0;
	core.masterVolumeLeft.level = 0;
	core.masterVolumeRight.reg = 0;
	core.masterVolumeRight.level = 0;
	core.externalVolume[0] = core.externalVolume[1] = ResetOpenVolume;
	core.inputVolume[0] = core.inputVolume[1] = ResetOpenVolume;
	core.effectVolume[0] = core.effectVolume[1] = 0;

	for (Spu2Voice& voice : core.voices)
	{
		voice.volumeLeft.reg = 0;
		voice.volumeLeft.level = 0;
		voice.volumeRight.reg = 0;
		voice.volumeRight.level = 0;
		voice.envelope.counter = 0;
		voice.envelope.level = 0;
		voice.envelope.phase = 0;
		voice.pitch = ResetPitch;
		voice.startAddress = ResetVoiceAddress;
		voice.loopAddress = ResetVoiceAddress;
		// One past the block's header word; a next address that is a multiple of 8 is refused when
		// a saved state is loaded.
		voice.nextAddress = ResetVoiceAddress + 1;
		std::memset(voice.ring, 0, sizeof(voice.ring));
		voice.ringWrite = 0;
		voice.ringRead = 0;
	}

	core.irqAddress = ResetIrqAddress;
	core.irqEnable = 0;
	core.effectsEnable = 0;
	core.mute = 0;
	core.autoDmaInProgress = 0;
	core.dmaBits = 0;
	core.noiseClock = 0;
	core.noiseCounter = 0;
	core.noiseOutput = 0;
	core.autoDmaControl = 0;
	core.dmaInterruptCounter = 0;
	core.autoDmaDataLeft = 0;
	core.autoDmaHandedOver = 0;
	core.autoDmaTargetHalf = NoTargetHalf;
	core.autoDmaProgress = 0;
	std::memset(core.reverbDown, 0, sizeof(core.reverbDown));
	std::memset(core.reverbUp, 0, sizeof(core.reverbUp));
	core.reverbPosition = 0;
	core.effectsStart = ResetEffectsStart[index & 1];
	core.effectsEnd = ResetEffectsEnd[index & 1];
	core.dryLeftReg = core.dryRightReg = core.wetLeftReg = core.wetRightReg = ResetMixRegisters;
	core.endFlags = ResetEndFlags;
	core.coreMixReg = ResetCoreMix[index & 1];
	core.status = ResetStatus;
	core.control = 0;
	core.lastEffectOutput[0] = core.lastEffectOutput[1] = 0;
	core.controlBit0 = 0;
	core.dmaMode = 0;
	core.dmaWritePointer = nullptr;
	core.pendingKeyOn = 0;
	core.ps1TransferControl = 0;
	// Shared by both cores, so resetting either one rewinds it for the two.
	Spu2OutputPosition = 0;
}

void Spu2RaiseCoreIrq(std::uint32_t core)
{
	const std::uint16_t bit = IrqInfoBit(core);
	// irqEnable is tested again because a hit marked during a DMA is raised only when the chunk's
	// time runs out, and the enable may have been cleared by then.
	if ((Spu2Spdif[Spu2SpdifIrqInfo] & bit) == 0 && Spu2Cores[core].irqEnable)
	{
		Spu2Spdif[Spu2SpdifIrqInfo] |= bit;
		RaiseIopSpu2Interrupt();
	}
}

void Spu2TestIrq(std::uint32_t address)
{
	for (std::uint32_t c = 0; c < 2; c++)
	{
		if (Spu2Cores[c].irqEnable && Spu2Cores[c].irqAddress == address)
			Spu2RaiseCoreIrq(c);
	}
}

void Spu2TestInputIrq(std::uint32_t address)
{
	constexpr std::uint32_t InputHalfBit = 0x200;
	for (std::uint32_t c = 0; c < 2; c++)
	{
		// Left and right input areas lie 0x200 words apart, so one test covers both: an IRQ
		// address of 0x2010 or 0x2210 matches address 0x2010. The address passed in must have bit
		// 9 clear, or nothing can match.
		if (Spu2Cores[c].irqEnable && (Spu2Cores[c].irqAddress & ~InputHalfBit) == address)
			Spu2RaiseCoreIrq(c);
	}
}

void Spu2InvalidateBlock(std::uint32_t address)
{
	address &= Spu2AddressMask;
	// Eight words make one block, so any word from 0x2800 to 0x2807 clears entry 0x500.
	if (address >= Spu2CachedFrom)
		Spu2AdpcmCache[address >> 3].valid = 0;
}

void Spu2ClearBlockCache()
{
	for (Spu2AdpcmCacheEntry& entry : Spu2AdpcmCache)
		entry.valid = 0;
}
