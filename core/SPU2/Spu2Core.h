#pragma once

#include <cstdint>

// The SPU2's state: two cores of 24 voices sharing 2 MB of sound RAM (addressed in 16-bit words),
// the 64 KB register image, and the globals beside the cores. One SPU2 per process; everything is
// touched on the thread that runs the IOP. Plain arrays throughout: the per-ISA mixer reads these
// records and must not pull in out-of-line library templates.

inline constexpr std::uint32_t Spu2VoiceCount = 24;
inline constexpr std::uint32_t Spu2SoundRamWords = 0x100000;
inline constexpr std::uint32_t Spu2AddressMask = 0xFFFFF;
inline constexpr std::uint32_t Spu2RegisterImageBytes = 0x10000;
// Only blocks from here on are kept in the decoded-block cache.
inline constexpr std::uint32_t Spu2CachedFrom = 0x2800;
inline constexpr std::uint32_t Spu2BlockCount = Spu2SoundRamWords / 8;

// A volume register with its slide state.
struct Spu2VolumeSlide
{
	std::uint16_t reg;
	std::uint32_t counter;
	std::int32_t level;
};

struct Spu2EnvelopePhase
{
	std::uint8_t decreasing;
	std::uint8_t exponential;
	std::uint8_t shift;
	std::int8_t step;
	std::int32_t target;
};

// Phases: 0 off, 1 attack, 2 decay, 3 sustain, 4 release. Entry 0 of phases is never filled.
struct Spu2Envelope
{
	std::uint16_t reg1;
	std::uint16_t reg2;
	Spu2EnvelopePhase phases[5];
	std::uint32_t counter;
	std::int32_t level;
	std::uint8_t phase;
};

struct Spu2Voice
{
	Spu2VolumeSlide volumeLeft;
	Spu2VolumeSlide volumeRight;
	Spu2Envelope envelope;
	std::uint16_t pitch;
	std::uint32_t loopAddress;
	std::uint32_t startAddress;
	std::uint32_t nextAddress;
	// The ADPCM decoder's predictor history.
	std::int32_t previous1;
	std::int32_t previous2;
	std::uint8_t pitchModulation;
	std::uint8_t noise;
	// The loop address was set by register since the last key-on.
	std::uint8_t customLoop;
	// The flag byte of the current block's header.
	std::uint8_t loopFlags;
	// The 12-bit fraction between buffered samples.
	std::uint32_t pitchCounter;
	// The last sample after the envelope, before the volumes (the next voice's modulator).
	std::int32_t output;
	// The 28 decoded samples of the block that holds the next address; null for none.
	const std::int16_t* currentBlock;
	std::int32_t ring[32];
	std::uint32_t ringWrite;
	std::uint32_t ringRead;
};

// Masks that are 0 or all ones.
struct Spu2VoiceGates
{
	std::int32_t dryLeft;
	std::int32_t dryRight;
	std::int32_t wetLeft;
	std::int32_t wetRight;
};

struct Spu2CoreGates
{
	std::int32_t inputLeft;
	std::int32_t inputRight;
	std::int32_t voicesLeft;
	std::int32_t voicesRight;
	std::int32_t externalLeft;
	std::int32_t externalRight;
};

// Sizes and offsets in words relative to the work area; [0] left, [1] right.
struct Spu2ReverbRegisters
{
	std::int16_t inputVolume[2];
	std::uint32_t apf1Size;
	std::uint32_t apf2Size;
	std::int16_t apf1Volume;
	std::int16_t apf2Volume;
	std::uint32_t sameSource[2];
	std::uint32_t diffSource[2];
	std::uint32_t sameDestination[2];
	std::uint32_t diffDestination[2];
	std::int16_t iirVolume;
	std::int16_t wallVolume;
	std::uint32_t comb1Source[2];
	std::uint32_t comb2Source[2];
	std::uint32_t comb3Source[2];
	std::uint32_t comb4Source[2];
	std::int16_t combVolume[4];
	std::uint32_t apf1Destination[2];
	std::uint32_t apf2Destination[2];
};

struct Spu2Core
{
	std::uint32_t index;
	Spu2VoiceGates voiceGates[Spu2VoiceCount];
	Spu2CoreGates dryGate;
	Spu2CoreGates wetGate;
	Spu2VolumeSlide masterVolumeLeft;
	Spu2VolumeSlide masterVolumeRight;
	std::int32_t externalVolume[2];
	std::int32_t inputVolume[2];
	std::int32_t effectVolume[2];
	Spu2Voice voices[Spu2VoiceCount];
	std::uint32_t irqAddress;
	std::uint32_t transferAddress;
	// Where the running transfer has got to.
	std::uint32_t activeTransferAddress;
	std::uint8_t irqEnable;
	std::uint8_t effectsEnable;
	std::uint8_t mute;
	std::uint8_t autoDmaInProgress;
	// Control-register bits 1-3.
	std::int8_t dmaBits;
	// Control-register bits 8-13.
	std::uint8_t noiseClock;
	std::uint32_t noiseCounter;
	std::uint32_t noiseOutput;
	std::uint16_t autoDmaControl;
	// IOP cycles until the running transfer's chunk completes.
	std::int32_t dmaInterruptCounter;
	std::uint64_t lastDmaClock;
	// Auto-DMA: words left, bytes handed over but not yet reported, the half waiting for data
	// (0xFFFF none; bit 8 the half, bit 7 its left side filled), words consumed from the source.
	std::uint32_t autoDmaDataLeft;
	std::uint32_t autoDmaHandedOver;
	std::uint32_t autoDmaTargetHalf;
	std::uint32_t autoDmaProgress;
	Spu2ReverbRegisters reverb;
	std::int16_t reverbDown[2][128];
	std::int16_t reverbUp[2][128];
	std::uint32_t reverbPosition;
	std::uint32_t effectsStart;
	std::uint32_t effectsEnd;
	// Register copies; the low word is the register at the lower offset.
	std::uint32_t pitchModulationReg;
	std::uint32_t noiseEnableReg;
	std::uint32_t dryLeftReg;
	std::uint32_t dryRightReg;
	std::uint32_t wetLeftReg;
	std::uint32_t wetRightReg;
	std::uint32_t endFlags;
	std::uint16_t coreMixReg;
	std::uint16_t status;
	std::uint16_t control;
	std::int32_t lastEffectOutput[2];
	std::uint8_t controlBit0;
	// Control-register bits 4-5.
	std::uint8_t dmaMode;
	std::uint16_t* dmaWritePointer;
	std::uint16_t* dmaReadPointer;
	// 16-bit words still to move.
	std::int32_t readSize;
	std::uint8_t dmaIsRead;
	std::uint32_t pendingKeyOn;
	std::uint32_t pendingKeyOff;
	std::uint16_t ps1TransferControl;
};

// One decoded 16-byte ADPCM block and the predictor it was decoded from.
struct Spu2AdpcmCacheEntry
{
	std::uint8_t valid;
	std::int16_t samples[28];
	std::int32_t previous1;
	std::int32_t previous2;
};

// S/PDIF registers at shared offsets 0x7C0-0x7CC.
enum Spu2SpdifRegister : std::uint32_t
{
	Spu2SpdifOutputControl = 0,
	Spu2SpdifIrqInfo = 1,
	Spu2SpdifMode = 3,
	Spu2SpdifMedia = 4,
	Spu2SpdifProtection = 6,
	Spu2SpdifRegisterCount = 7,
};

extern Spu2Core Spu2Cores[2];
extern std::uint16_t Spu2SoundRam[Spu2SoundRamWords];
extern std::uint16_t Spu2RegisterImage[Spu2RegisterImageBytes / 2];
extern Spu2AdpcmCacheEntry Spu2AdpcmCache[Spu2BlockCount];
extern std::uint16_t Spu2Spdif[Spu2SpdifRegisterCount];
// Bit 1: core 0's input buffer is not read; bit 2: core 0's output is silent; bit 3: core 1's input
// is not mixed and its output comes from the 32-bit input reader; exactly 2 also steps core 0's
// input halves at twice the rate.
extern std::int32_t Spu2PlayMode;
// An IRQ hit inside a transfer, waiting for the transfer's completion.
extern std::uint8_t Spu2DmaIrqPending[2];
// Index 0..511 into the 512-word output areas.
extern std::uint16_t Spu2OutputPosition;
// Samples produced; bit 0 selects the reverb's side.
extern std::uint32_t Spu2SampleCounter;

// Raises a core's interrupt, once until its IRQ-info bit is cleared.
void Spu2RaiseCoreIrq(std::uint32_t core);
// Tests both cores' IRQ addresses against a word address.
void Spu2TestIrq(std::uint32_t address);
// Tests the input-buffer form: the IRQ address with bit 9 cleared.
void Spu2TestInputIrq(std::uint32_t address);

inline std::uint16_t* Spu2SoundRamWord(std::uint32_t address)
{
	return &Spu2SoundRam[address & Spu2AddressMask];
}

// Clears the decoded-block cache entry of the block holding a word address (only cached blocks).
void Spu2InvalidateBlock(std::uint32_t address);
void Spu2ClearBlockCache();
