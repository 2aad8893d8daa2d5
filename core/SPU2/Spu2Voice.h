#pragma once

#include "core/SPU2/Spu2Core.h"

#include <cstdint>

// Voices: key-on and key-off, the envelope (ADSR) and volume-slide steps, and ADPCM block
// decoding through the shared decoded-block cache.

// Rebuilds the envelope's phase table from its two registers.
void Spu2AdsrUpdateFromRegisters(Spu2Envelope& envelope);
// One envelope step of the current phase (1..4); false when the voice has ended.
bool Spu2AdsrStep(Spu2Envelope& envelope);
void Spu2AdsrAttack(Spu2Envelope& envelope);
void Spu2AdsrRelease(Spu2Envelope& envelope);
// Level 0, phase 0.
void Spu2VoiceStop(Spu2Voice& voice);

void Spu2VolumeSlideSetRegister(Spu2VolumeSlide& slide, std::uint16_t value);
void Spu2VolumeSlideUpdate(Spu2VolumeSlide& slide);

// Starts voice v of a core (its end flag already cleared).
void Spu2KeyOnVoice(Spu2Core& core, std::uint32_t v);
// Moves the voices of the mask that play into release.
void Spu2KeyOffVoices(Spu2Core& core, std::uint32_t mask);
// Applies and clears a core's pending key-off and then key-on masks, as before each sample.
void Spu2ApplyPendingKeys(Spu2Core& core);

// Decodes the 16-byte block at a word address (its low three bits ignored) with the predictor
// (previous1, previous2), which it leaves as the block's last two samples.
void Spu2DecodeAdpcmBlock(std::uint32_t address, std::int32_t& previous1, std::int32_t& previous2, std::int16_t* samples);
// Makes sure the voice's current block is decoded, reusing the cache entry when it was decoded
// from the voice's predictor.
void Spu2VoiceFetchBlock(Spu2Voice& voice);
