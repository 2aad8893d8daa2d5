/*
 * Translates guest register accesses into changes of the two core records, through a native layout
 * and a PS1 layout that works on core 0. A table built at start-up holds one pointer per 16-bit
 * register, into a core field where one backs the offset and into the register image elsewhere.
 * Native reads go straight through it. Native writes are routed by offset to handlers that also
 * refresh derived state such as gates, slides and the play mode, and plain registers fall back to
 * the table. PS1 accesses are decoded by their own switches and share several of those handlers.
 */
#include "core/SPU2/Spu2Registers.h"

#include "common/Logging.h"
#include "core/SPU2/Spu2Voice.h"

#include <cstring>

namespace
{
	// The window holds both cores' registers, the shared volume area and the S/PDIF registers; the
	// table has one entry per two bytes.
	constexpr std::uint32_t WindowBytes = 0x800;
	constexpr std::uint32_t TableEntries = WindowBytes / 2;
	constexpr std::uint32_t CoreStride = 0x400;
	// This area lies inside core 1's stride, at 0x400 + 0x360, so offsets must be checked against
	// it before they are split by core.
	constexpr std::uint32_t SharedBase = 0x760;
	constexpr std::uint32_t SharedStride = 0x28;
	constexpr std::uint32_t SpdifBase = 0x7C0;

	// Per-core offsets.
	constexpr std::uint32_t VoiceBlockEnd = 0x180;
	constexpr std::uint32_t RegPitchModulation = 0x180;
	constexpr std::uint32_t RegNoiseEnable = 0x184;
	constexpr std::uint32_t RegDryLeft = 0x188;
	constexpr std::uint32_t RegWetLeft = 0x18C;
	constexpr std::uint32_t RegDryRight = 0x190;
	constexpr std::uint32_t RegWetRight = 0x194;
	constexpr std::uint32_t RegCoreMix = 0x198;
	constexpr std::uint32_t RegControl = 0x19A;
	constexpr std::uint32_t RegIrqAddress = 0x19C;
	constexpr std::uint32_t RegKeyOn = 0x1A0;
	constexpr std::uint32_t RegKeyOff = 0x1A4;
	constexpr std::uint32_t RegTransferAddress = 0x1A8;
	constexpr std::uint32_t RegDataPort = 0x1AC;
	constexpr std::uint32_t RegAutoDma = 0x1B0;
	constexpr std::uint32_t VoiceAddressBase = 0x1C0;
	// Three addresses of two halves each make 12 bytes per voice, and 24 voices fill 0x1C0 up to
	// 0x2E0, where the effects registers begin.
	constexpr std::uint32_t VoiceAddressStride = 12;
	constexpr std::uint32_t VoiceAddressEnd = VoiceAddressBase + Spu2VoiceCount * VoiceAddressStride;
	constexpr std::uint32_t RegEffectsStart = 0x2E0;
	// Twenty-two offsets of four bytes run from here exactly to the effects end address at 0x33C.
	constexpr std::uint32_t RegReverbOffsets = 0x2E4;
	constexpr std::uint32_t RegEffectsEnd = 0x33C;
	constexpr std::uint32_t RegEndFlags = 0x340;
	constexpr std::uint32_t RegStatus = 0x344;

	// Shared-area offsets of a core, from 0x760 + 0x28 × core.
	constexpr std::uint32_t SharedMasterVolume = 0x0;
	constexpr std::uint32_t SharedEffectVolume = 0x4;
	constexpr std::uint32_t SharedExternalVolume = 0x8;
	constexpr std::uint32_t SharedInputVolume = 0xC;
	constexpr std::uint32_t SharedMasterLevel = 0x10;
	// Ten 16-bit volumes fill the rest of the 0x28-byte shared block.
	constexpr std::uint32_t SharedReverbVolumes = 0x14;

	// Control register.
	constexpr std::uint16_t ControlIrqEnable = 1u << 6;
	constexpr std::uint16_t ControlEffectsEnable = 1u << 7;
	constexpr std::uint16_t StatusDmaReady = 1u << 7;
	constexpr std::uint16_t StatusDmaBusy = 1u << 10;

	// S/PDIF output control and mode bits that choose the play mode.
	constexpr std::uint16_t OutputBypass = 1u << 2;
	constexpr std::uint16_t OutputEncoded = 1u << 8;
	constexpr std::uint16_t OutputInputOnly = 1u << 5;
	constexpr std::uint16_t ModeRaw = 1u << 1;

	// Auto-DMA control value that silences core 1.
	constexpr std::uint16_t AutoDmaSilenceCore1 = 0x7FFF;
	constexpr std::uint32_t SilencedVoiceAddress = 0x6FFFF;
	constexpr std::uint32_t SilencedEffectsStart = 0x7FFF8;
	constexpr std::uint32_t SilencedEffectsEnd = 0x7FFFF;
	// Each core's auto-DMA input buffer is 0x400 words, with the left half first and the right
	// half 0x200 words later.
	constexpr std::uint32_t InputBufferBase = 0x2000;
	constexpr std::uint32_t InputBufferWords = 0x400;

	// PS1 register offsets (low 16 bits of the address).
	constexpr std::uint32_t Ps1VoiceBase = 0x1C00;
	constexpr std::uint32_t Ps1VoiceEnd = 0x1D80;
	// PS1 address values below this are multiplied by 4 and used directly; larger ones are moved
	// into the range from 0xC0000.
	constexpr std::uint32_t Ps1PlainRamWords = 0x200;
	constexpr std::uint32_t Ps1HighRamMask = 0x3FFFF;
	constexpr std::uint32_t Ps1HighRamBase = 0xC0000;

	// Holds no null pointers once built, so lookups need no check.
	std::uint16_t* s_table[TableEntries + 1];
	bool s_tableBuilt = false;

	// Table entries are 16-bit views into 32-bit fields. The low half is the first word only on a
	// little-endian host.
	std::uint16_t* Low(std::uint32_t& value)
	{
		return reinterpret_cast<std::uint16_t*>(&value);
	}

	std::uint16_t* High(std::uint32_t& value)
	{
		return reinterpret_cast<std::uint16_t*>(&value) + 1;
	}

	// For signed 32-bit fields only the low half is exposed, so a store through this pointer would
	// leave the sign bits of the upper half unchanged.
	std::uint16_t* Low(std::int32_t& value)
	{
		return reinterpret_cast<std::uint16_t*>(&value);
	}

	std::uint16_t* Half(std::int16_t& value)
	{
		return reinterpret_cast<std::uint16_t*>(&value);
	}

	// Stands in for registers that no core field backs, so a value written there can still be read
	// back.
	std::uint16_t* ImageWord(std::uint32_t byteOffset)
	{
		return &Spu2RegisterImage[(byteOffset & 0xFFFF) / 2];
	}

	// Fills a local table first and fills its gaps from the image afterwards. The result depends
	// only on the addresses of global objects, so building it again gives the same pointers.
	void BuildTable()
	{
		std::uint16_t* t[TableEntries] = {};
		auto set = [&t](std::uint32_t offset, std::uint16_t* pointer) { t[offset / 2] = pointer; };
		// Sound RAM addresses have their high half at the lower offset. The 32-bit voice masks
		// further down are the other way round, low half first.
		auto setAddress = [&set](std::uint32_t offset, std::uint32_t& address) {
			set(offset, High(address));
			set(offset + 2, Low(address));
		};

		for (std::uint32_t c = 0; c < 2; c++)
		{
			Spu2Core& core = Spu2Cores[c];
			const std::uint32_t base = c * CoreStride;
			for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
			{
				Spu2Voice& voice = core.voices[v];
				// Each voice takes 16 bytes: voice 3 of core 1 starts at 0x400 + 0x30 = 0x430.
				const std::uint32_t o = base + v * 16;
				set(o + 0x0, &voice.volumeLeft.reg);
				set(o + 0x2, &voice.volumeRight.reg);
				set(o + 0x4, &voice.pitch);
				set(o + 0x6, &voice.envelope.reg1);
				set(o + 0x8, &voice.envelope.reg2);
				set(o + 0xA, Low(voice.envelope.level));
				set(o + 0xC, Low(voice.volumeLeft.level));
				set(o + 0xE, Low(voice.volumeRight.level));

				// Voice 2 of core 0 has its start address at 0x1C0 + 24 = 0x1D8, followed by the
				// loop and next addresses.
				const std::uint32_t a = base + VoiceAddressBase + v * VoiceAddressStride;
				setAddress(a + 0, voice.startAddress);
				setAddress(a + 4, voice.loopAddress);
				setAddress(a + 8, voice.nextAddress);
			}
			set(base + RegPitchModulation, Low(core.pitchModulationReg));
			set(base + RegPitchModulation + 2, High(core.pitchModulationReg));
			set(base + RegNoiseEnable, Low(core.noiseEnableReg));
			set(base + RegNoiseEnable + 2, High(core.noiseEnableReg));
			set(base + RegDryLeft, Low(core.dryLeftReg));
			set(base + RegDryLeft + 2, High(core.dryLeftReg));
			set(base + RegWetLeft, Low(core.wetLeftReg));
			set(base + RegWetLeft + 2, High(core.wetLeftReg));
			set(base + RegDryRight, Low(core.dryRightReg));
			set(base + RegDryRight + 2, High(core.dryRightReg));
			set(base + RegWetRight, Low(core.wetRightReg));
			set(base + RegWetRight + 2, High(core.wetRightReg));
			set(base + RegCoreMix, &core.coreMixReg);
			set(base + RegControl, &core.control);
			setAddress(base + RegIrqAddress, core.irqAddress);
			set(base + RegKeyOn, Low(core.pendingKeyOn));
			set(base + RegKeyOn + 2, High(core.pendingKeyOn));
			set(base + RegKeyOff, Low(core.pendingKeyOff));
			set(base + RegKeyOff + 2, High(core.pendingKeyOff));
			setAddress(base + RegTransferAddress, core.transferAddress);
			set(base + RegAutoDma, &core.autoDmaControl);

			Spu2ReverbRegisters& r = core.reverb;
			setAddress(base + RegEffectsStart, core.effectsStart);
			// The order here is the register layout and must not be changed: entry 4,
			// comb1Source[0], is found at 0x2E4 + 16 = 0x2F4.
			std::uint32_t* offsets[] = {&r.apf1Size, &r.apf2Size, &r.sameDestination[0], &r.sameDestination[1],
				&r.comb1Source[0], &r.comb1Source[1], &r.comb2Source[0], &r.comb2Source[1], &r.sameSource[0],
				&r.sameSource[1], &r.diffDestination[0], &r.diffDestination[1], &r.comb3Source[0], &r.comb3Source[1],
				&r.comb4Source[0], &r.comb4Source[1], &r.diffSource[0], &r.diffSource[1], &r.apf1Destination[0],
				&r.apf1Destination[1], &r.apf2Destination[0], &r.apf2Destination[1]};
			for (std::uint32_t i = 0; i < 22; i++)
				setAddress(base + RegReverbOffsets + i * 4, *offsets[i]);
			setAddress(base + RegEffectsEnd, core.effectsEnd);
			set(base + RegEndFlags, Low(core.endFlags));
			set(base + RegEndFlags + 2, High(core.endFlags));
			set(base + RegStatus, &core.status);

			const std::uint32_t shared = SharedBase + c * SharedStride;
			set(shared + SharedMasterVolume, &core.masterVolumeLeft.reg);
			set(shared + SharedMasterVolume + 2, &core.masterVolumeRight.reg);
			set(shared + SharedEffectVolume, Low(core.effectVolume[0]));
			set(shared + SharedEffectVolume + 2, Low(core.effectVolume[1]));
			set(shared + SharedExternalVolume, Low(core.externalVolume[0]));
			set(shared + SharedExternalVolume + 2, Low(core.externalVolume[1]));
			set(shared + SharedInputVolume, Low(core.inputVolume[0]));
			set(shared + SharedInputVolume + 2, Low(core.inputVolume[1]));
			set(shared + SharedMasterLevel, Low(core.masterVolumeLeft.level));
			set(shared + SharedMasterLevel + 2, Low(core.masterVolumeRight.level));
			// This order is the register layout too: combVolume[0], entry 1, lies at shared offset
			// 0x16.
			std::int16_t* volumes[] = {&r.iirVolume, &r.combVolume[0], &r.combVolume[1], &r.combVolume[2],
				&r.combVolume[3], &r.wallVolume, &r.apf1Volume, &r.apf2Volume, &r.inputVolume[0], &r.inputVolume[1]};
			for (std::uint32_t i = 0; i < 10; i++)
				set(shared + SharedReverbVolumes + i * 2, Half(*volumes[i]));
		}
		for (std::uint32_t i = 0; i < Spu2SpdifRegisterCount; i++)
			set(SpdifBase + i * 2, &Spu2Spdif[i]);

		// Offsets without a field, such as the data port, get their word of the register image.
		for (std::uint32_t k = 0; k < TableEntries; k++)
			s_table[k] = t[k] ? t[k] : ImageWord(k * 2);
		// The entry past the window, for an index computed one beyond.
		s_table[TableEntries] = ImageWord(WindowBytes);
		s_tableBuilt = true;
	}

	// Gates of the voices from a 32-bit mix register: low word voices 0-15, high word bits 0-7
	// voices 16-23.
	void GatesFromMix(Spu2Core& core, std::uint32_t mix, std::int32_t Spu2VoiceGates::*gate)
	{
		// The all-ones mask lets the mixer gate a sample with a plain AND. A mix value of
		// 0x00010002 opens voices 1 and 16.
		for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
			core.voiceGates[v].*gate = ((mix >> v) & 1) ? -1 : 0;
	}

	// Replaces one half of a mix register and rebuilds one gate of all voices from the full 32
	// bits, so the other half keeps its effect.
	void WriteMixHalf(Spu2Core& core, std::uint32_t& reg, bool high, std::uint16_t value, std::int32_t Spu2VoiceGates::*gate)
	{
		const std::uint32_t before = reg;
		*(high ? High(reg) : Low(reg)) = value;
		// An unchanged register means the gates already match. This holds only while the register
		// and its gates change together, so code that writes the register elsewhere must rebuild
		// the gates itself.
		if (reg != before)
			GatesFromMix(core, reg, gate);
	}

	std::int32_t Gate(std::uint32_t value, std::uint32_t bit)
	{
		return ((value >> bit) & 1) ? -1 : 0;
	}

	// Spreads the 12 mix bits over the core's wet and dry gates, which the mixer applies to the
	// voices, the DMA input and the external input.
	void WriteCoreMix(Spu2Core& core, std::uint16_t value)
	{
		core.coreMixReg = value;
		// Core 0 has no external input, so bits 0-3 are dropped from its gates: 0xFFF acts as
		// 0xFF0. The register still keeps the full value for reading back.
		const std::uint32_t v = value & (core.index == 0 ? 0xFF0u : 0xFFFu);
		core.wetGate.externalRight = Gate(v, 0);
		core.wetGate.externalLeft = Gate(v, 1);
		core.dryGate.externalRight = Gate(v, 2);
		core.dryGate.externalLeft = Gate(v, 3);
		core.wetGate.inputRight = Gate(v, 4);
		core.wetGate.inputLeft = Gate(v, 5);
		core.dryGate.inputRight = Gate(v, 6);
		core.dryGate.inputLeft = Gate(v, 7);
		core.wetGate.voicesRight = Gate(v, 8);
		core.wetGate.voicesLeft = Gate(v, 9);
		core.dryGate.voicesRight = Gate(v, 10);
		core.dryGate.voicesLeft = Gate(v, 11);
	}

	// One half is stored, then every voice's flag is taken from the combined register, so two half
	// writes in either order end in the same state.
	void WritePitchModulation(Spu2Core& core, bool high, std::uint16_t value)
	{
		*(high ? High(core.pitchModulationReg) : Low(core.pitchModulationReg)) = value;
		// Voice 0 has nothing to be modulated by: bit 0 of the low word is not used.
		for (std::uint32_t v = 1; v < Spu2VoiceCount; v++)
			core.voices[v].pitchModulation = (core.pitchModulationReg >> v) & 1;
	}

	void WriteNoiseEnable(Spu2Core& core, bool high, std::uint16_t value)
	{
		*(high ? High(core.noiseEnableReg) : Low(core.noiseEnableReg)) = value;
		// Unlike pitch modulation, the noise switch applies to voice 0 as well.
		for (std::uint32_t v = 0; v < Spu2VoiceCount; v++)
			core.voices[v].noise = (core.noiseEnableReg >> v) & 1;
	}

	// Splits the control word into the fields the mixer and the DMA code use, then updates the
	// status and interrupt bits that depend on what changed.
	void WriteControl(Spu2Core& core, std::uint16_t value)
	{
		// The old mode and interrupt state must be read before the fields below are overwritten,
		// since the later steps react to the transitions.
		const std::uint8_t previousMode = core.dmaMode;
		const bool irqWasEnabled = core.irqEnable != 0;
		core.controlBit0 = value & 1;
		core.dmaBits = static_cast<std::int8_t>((value >> 1) & 7);
		// As an example, 0x1FE0 gives DMA mode 2, interrupts and effects on, and noise clock 31.
		core.dmaMode = static_cast<std::uint8_t>((value >> 4) & 3);
		core.irqEnable = (value & ControlIrqEnable) ? 1 : 0;
		core.effectsEnable = (value & ControlEffectsEnable) ? 1 : 0;
		core.noiseClock = static_cast<std::uint8_t>((value >> 8) & 0x3F);
		// Every control write clears the mute flag, whatever the value; bits 14 and 15 are kept
		// only in the stored word.
		core.mute = 0;
		core.control = value;
		// Ready is set when the mode leaves 0 and cleared when it is 0 and no transfer is busy. A
		// change from one non-zero mode to another leaves it alone.
		if (core.dmaMode != 0 && previousMode == 0)
			core.status |= StatusDmaReady;
		else if (core.dmaMode == 0 && (core.status & StatusDmaBusy) == 0)
			core.status &= static_cast<std::uint16_t>(~StatusDmaReady);
		// A control write restarts the active address from the programmed one.
		core.activeTransferAddress = core.transferAddress;

		// Only a change of the enable bit matters here. Rewriting the same state does not clear an
		// interrupt that is already flagged.
		if (irqWasEnabled != (core.irqEnable != 0))
		{
			if (!core.irqEnable)
			{
				// Disabling interrupts also withdraws this core's flag: bit 2 for core 0, bit 3
				// for core 1.
				Spu2Spdif[Spu2SpdifIrqInfo] &= static_cast<std::uint16_t>(~(1u << (2 + core.index)));
			}
			else if (core.irqAddress > Spu2AddressMask)
			{
				// Only a warning: the address is kept as the guest wrote it.
				Logging::VerboseWarningPrintf("SPU2: Core %d IRQA Outside of SPU2 memory, Addr %x",
					static_cast<int>(core.index), core.irqAddress);
			}
		}
	}

	// Writes one word to sound RAM by hand and steps the transfer address, so consecutive writes
	// fill consecutive words.
	void WriteDataPort(Spu2Core& core, std::uint16_t value)
	{
		core.activeTransferAddress = core.transferAddress;
		// Either core may be watching this address, so both are compared before the word changes.
		for (std::uint32_t c = 0; c < 2; c++)
		{
			if (Spu2Cores[c].irqEnable && Spu2Cores[c].irqAddress == core.transferAddress)
				Spu2RaiseCoreIrq(c);
		}
		const std::uint32_t address = core.transferAddress & Spu2AddressMask;
		// Voices play from decoded blocks, not from the RAM words, so the block containing this
		// word has to be invalidated when it is written.
		Spu2InvalidateBlock(address);
		Spu2SoundRam[address] = value;
		// The address wraps at the end of sound RAM, and the active copy follows it.
		core.transferAddress = (core.transferAddress + 1) & Spu2AddressMask;
		core.activeTransferAddress = core.transferAddress;
	}

	void WriteAutoDmaControl(Spu2Core& core, std::uint16_t value)
	{
		// This value is a command rather than a setting: it silences core 1 whichever core
		// receives it, and returns without storing the value as the control word.
		if (value == AutoDmaSilenceCore1)
		{
			Spu2Core& target = Spu2Cores[1];
			target.effectsEnable = 0;
			// The area is reduced to the last eight words of this range while the effects are
			// switched off.
			target.effectsStart = SilencedEffectsStart;
			target.effectsEnd = SilencedEffectsEnd;
			for (Spu2Voice& voice : target.voices)
			{
				voice.volumeLeft.reg = 0;
				voice.volumeLeft.level = 0;
				voice.volumeRight.reg = 0;
				voice.volumeRight.level = 0;
				// Clearing level and phase together ends the voice at once, without a release; the
				// mixer skips voices in phase 0.
				voice.envelope.level = 0;
				voice.envelope.phase = 0;
				voice.pitch = 0;
				voice.startAddress = SilencedVoiceAddress;
				voice.loopAddress = SilencedVoiceAddress;
				voice.nextAddress = SilencedVoiceAddress;
				voice.pitchModulation = 0;
			}
			return;
		}
		core.autoDmaControl = value;
		// Clearing both enable bits during a transfer abandons it. With no transfer running, only
		// the control word changes.
		if ((value & 3) == 0 && core.autoDmaInProgress)
		{
			core.autoDmaInProgress = 0;
			core.autoDmaDataLeft = 0;
			core.autoDmaHandedOver = 0;
			core.dmaInterruptCounter = 0;
			// The mixer goes on reading this buffer, so data left in it would be heard over and
			// over. Only this core's 0x400 words are cleared.
			std::memset(&Spu2SoundRam[InputBufferBase + InputBufferWords * core.index], 0, InputBufferWords * sizeof(std::uint16_t));
		}
	}

	// The start, loop or next address half: high takes value bits 0-3 as bits 16-19, low the
	// block-aligned rest.
	std::uint32_t AddressHalf(std::uint32_t address, bool high, std::uint16_t value)
	{
		// Writing 5 to the high half of 0x12348 gives 0x52348; writing 0x1237 to the low half
		// gives 0x11230. Both ways clear the lowest three bits, so the result is the start of a
		// block.
		if (high)
			return (address & 0xFFF8) + ((value & 0xFu) << 16);
		return (address & 0xF0000) + (value & 0xFFF8u);
	}

	// Handles the registers from 0x0 to 0xE of one voice. The volume and envelope registers go
	// through functions because their values also drive state that a plain store would leave
	// stale.
	void WriteVoiceRegister(Spu2Voice& voice, std::uint32_t reg, std::uint16_t value)
	{
		switch (reg)
		{
			case 0x0: Spu2VolumeSlideSetRegister(voice.volumeLeft, value); break;
			case 0x2: Spu2VolumeSlideSetRegister(voice.volumeRight, value); break;
			case 0x4: voice.pitch = value; break;
			case 0x6:
				voice.envelope.reg1 = value;
				Spu2AdsrUpdateFromRegisters(voice.envelope);
				break;
			case 0x8:
				voice.envelope.reg2 = value;
				Spu2AdsrUpdateFromRegisters(voice.envelope);
				break;
			// The value is zero-extended, so the level becomes 0 to 0xFFFF and is never negative.
			case 0xA: voice.envelope.level = value; break;
			default: break; // the volume levels read back; writes change nothing
		}
	}

	void WriteVoiceAddress(Spu2Voice& voice, std::uint32_t reg, std::uint16_t value)
	{
		// Within each four-byte pair the high half comes first, so bit 1 of the offset is clear
		// for it.
		const bool high = (reg & 2) == 0;
		switch (reg & ~3u)
		{
			case 0: voice.startAddress = AddressHalf(voice.startAddress, high, value); break;
			case 4:
				voice.loopAddress = AddressHalf(voice.loopAddress, high, value);
				// From now on RunVoice no longer replaces the loop address when it meets a
				// loop-start flag in a block header.
				voice.customLoop = 1;
				break;
			// The next address points at a data word, one past the header. AddressHalf removes the
			// earlier offset with the low bits, so adding 1 again does not build up over two half
			// writes.
			default: voice.nextAddress = AddressHalf(voice.nextAddress, high, value) + 1; break;
		}
	}

	// Derives the play mode in order of priority: bypass wins over encoded output, and the
	// input-only bit counts only when neither is set. The readers and the mixer test the result
	// partly as bits: 2 mutes core 0's input, 4 its output, and 8 makes core 1 a pass-through.
	void UpdatePlayMode()
	{
		const std::uint16_t output = Spu2Spdif[Spu2SpdifOutputControl];
		if (output & OutputBypass)
			Spu2PlayMode = 8;
		else if (output & OutputEncoded)
			Spu2PlayMode = (Spu2Spdif[Spu2SpdifMode] & ModeRaw) ? 2 : 4;
		else
			Spu2PlayMode = (output & OutputInputOnly) ? 1 : 0;
	}

	// Covers the shared volume area and the S/PDIF registers behind it.
	void WriteShared(std::uint32_t offset, std::uint16_t value)
	{
		if (offset < SharedBase + 2 * SharedStride)
		{
			// Offset 0x79C is 0x3C into the area, which gives core 1 and register 0x14, its first
			// reverb volume.
			const std::uint32_t c = (offset - SharedBase) / SharedStride;
			const std::uint32_t o = (offset - SharedBase) % SharedStride;
			Spu2Core& core = Spu2Cores[c];
			// The volume fields are 32 bits wide, so the sign has to be extended here: 0x8000
			// becomes -32768. A store through the table would set only the lower half.
			const std::int32_t signedValue = static_cast<std::int16_t>(value);
			switch (o)
			{
				case SharedMasterVolume: Spu2VolumeSlideSetRegister(core.masterVolumeLeft, value); return;
				case SharedMasterVolume + 2: Spu2VolumeSlideSetRegister(core.masterVolumeRight, value); return;
				case SharedEffectVolume: core.effectVolume[0] = signedValue; return;
				case SharedEffectVolume + 2: core.effectVolume[1] = signedValue; return;
				case SharedExternalVolume: core.externalVolume[0] = signedValue; return;
				case SharedExternalVolume + 2: core.externalVolume[1] = signedValue; return;
				case SharedInputVolume: core.inputVolume[0] = signedValue; return;
				case SharedInputVolume + 2: core.inputVolume[1] = signedValue; return;
				// The current master levels belong to the volume slides; guest writes to them are
				// ignored.
				case SharedMasterLevel:
				case SharedMasterLevel + 2: return;
				// The reverb volumes are 16-bit fields, so a store through the table sets them
				// completely.
				default: *s_table[offset / 2] = value; return;
			}
		}
		switch (offset)
		{
			case SpdifBase + Spu2SpdifOutputControl * 2:
			case SpdifBase + Spu2SpdifIrqInfo * 2:
			case SpdifBase + Spu2SpdifMode * 2:
			case SpdifBase + Spu2SpdifMedia * 2:
			case SpdifBase + Spu2SpdifProtection * 2:
				*s_table[offset / 2] = value;
				// Must follow the store, because the mode is computed from the registers
				// themselves.
				UpdatePlayMode();
				return;
			default: *s_table[offset / 2] = value; return;
		}
	}

	// Expects an even offset inside the window. The shared area is taken out first, then the
	// offset is split into a core and its register.
	void WriteCoreOffset(std::uint32_t offset, std::uint16_t value)
	{
		if (offset >= SharedBase)
		{
			WriteShared(offset, value);
			return;
		}
		const std::uint32_t c = offset / CoreStride;
		const std::uint32_t o = offset % CoreStride;
		Spu2Core& core = Spu2Cores[c];
		if (o < VoiceBlockEnd)
		{
			// Each voice block is 16 bytes, so 0x34 is register 4, the pitch, of voice 3.
			WriteVoiceRegister(core.voices[o / 16], o % 16, value);
			return;
		}
		if (o >= VoiceAddressBase && o < VoiceAddressEnd)
		{
			const std::uint32_t rel = o - VoiceAddressBase;
			WriteVoiceAddress(core.voices[rel / VoiceAddressStride], rel % VoiceAddressStride, value);
			return;
		}
		switch (o)
		{
			case RegPitchModulation: WritePitchModulation(core, false, value); return;
			case RegPitchModulation + 2: WritePitchModulation(core, true, value); return;
			case RegNoiseEnable: WriteNoiseEnable(core, false, value); return;
			case RegNoiseEnable + 2: WriteNoiseEnable(core, true, value); return;
			case RegDryLeft: WriteMixHalf(core, core.dryLeftReg, false, value, &Spu2VoiceGates::dryLeft); return;
			case RegDryLeft + 2: WriteMixHalf(core, core.dryLeftReg, true, value, &Spu2VoiceGates::dryLeft); return;
			case RegWetLeft: WriteMixHalf(core, core.wetLeftReg, false, value, &Spu2VoiceGates::wetLeft); return;
			case RegWetLeft + 2: WriteMixHalf(core, core.wetLeftReg, true, value, &Spu2VoiceGates::wetLeft); return;
			case RegDryRight: WriteMixHalf(core, core.dryRightReg, false, value, &Spu2VoiceGates::dryRight); return;
			case RegDryRight + 2: WriteMixHalf(core, core.dryRightReg, true, value, &Spu2VoiceGates::dryRight); return;
			case RegWetRight: WriteMixHalf(core, core.wetRightReg, false, value, &Spu2VoiceGates::wetRight); return;
			case RegWetRight + 2: WriteMixHalf(core, core.wetRightReg, true, value, &Spu2VoiceGates::wetRight); return;
			case RegCoreMix: WriteCoreMix(core, value); return;
			case RegControl: WriteControl(core, value); return;
			case RegDataPort: WriteDataPort(core, value); return;
			case RegAutoDma: WriteAutoDmaControl(core, value); return;
			// The low half of the effects end address cannot be written; only the high half
			// reaches the field, through the default case.
			case RegEffectsEnd + 2: return;
			// Any write clears this half's end flags, whatever the value; the mask keeps the flags
			// of voices 16-23.
			case RegEndFlags: core.endFlags &= 0xFF0000; return;
			case RegEndFlags + 2: core.endFlags &= 0x00FFFF; return;
			// Registers without side effects are stored directly, including both halves of the key
			// masks, which then wait for Spu2ProduceSample to apply them.
			default: *s_table[offset / 2] = value; return;
		}
	}
} // namespace

void Spu2InitRegisterTable()
{
	BuildTable();
}

namespace
{
	// The table is built before anything can touch the registers.
	const bool s_tableAtStart = (BuildTable(), true);
} // namespace

// The offset wraps into the window and bit 0 is dropped. A write through the returned pointer
// bypasses the handlers, so gates, slides and the play mode would not follow it.
std::uint16_t* Spu2RegisterPointer(std::uint32_t offset)
{
	return s_table[(offset & (WindowBytes - 2)) / 2];
}

std::uint16_t Spu2ReadRegisterCore(std::uint32_t address)
{
	const std::uint32_t offset = address & 0xFFFF;
	// Offsets past the window have no table entry and come from the register image, folded to 8
	// KB.
	if (offset >= WindowBytes)
		return Spu2RegisterImage[(address & 0x1FFF) / 2];
	return *s_table[(address & 0xFFFE) / 2];
}

void Spu2WriteRegisterCore(std::uint32_t address, std::uint16_t value)
{
	WriteCoreOffset(address & (WindowBytes - 2), value);
}

// PS1 address values count units of four words. For example, 0x100 becomes 0x400, while 0x1000 is
// moved to 0xC4000.
std::uint32_t Spu2Ps1ToWordAddress(std::uint16_t value)
{
	const std::uint32_t a = value;
	return (a < Ps1PlainRamWords) ? a * 4 : ((a * 4) & Ps1HighRamMask) + Ps1HighRamBase;
}

std::uint16_t Spu2WordToPs1Address(std::uint32_t address)
{
	// Cutting to 16 bits also removes the high base: 0xC4000 >> 2 is 0x31000, which becomes 0x1000
	// again.
	return static_cast<std::uint16_t>(address >> 2);
}

// Applies a PS1 register write to core 0, converting addresses and volumes to the native fields.
void Spu2WriteRegisterPs1(std::uint32_t address, std::uint16_t value)
{
	const std::uint32_t offset = address & 0xFFFF;
	// Every write lands in the image first, so registers that the switches do not handle can still
	// be read back.
	Spu2RegisterImage[(address & 0x1FFF) / 2] = value;
	Spu2Core& core = Spu2Cores[0];
	Spu2ReverbRegisters& r = core.reverb;

	if (offset >= Ps1VoiceBase && offset < Ps1VoiceEnd)
	{
		// Voices take 16 bytes each here too, but the start and loop addresses sit inside the
		// block as single 16-bit values.
		Spu2Voice& voice = core.voices[(offset - Ps1VoiceBase) / 16];
		switch (offset & 0xF)
		{
			case 0x0: Spu2VolumeSlideSetRegister(voice.volumeLeft, value); break;
			case 0x2: Spu2VolumeSlideSetRegister(voice.volumeRight, value); break;
			case 0x4: voice.pitch = value; break;
			case 0x6: voice.startAddress = Spu2Ps1ToWordAddress(value); break;
			case 0x8:
				voice.envelope.reg1 = value;
				Spu2AdsrUpdateFromRegisters(voice.envelope);
				break;
			case 0xA:
				voice.envelope.reg2 = value;
				Spu2AdsrUpdateFromRegisters(voice.envelope);
				break;
			case 0xC: voice.envelope.level = value; break;
			case 0xE: voice.loopAddress = Spu2Ps1ToWordAddress(value); break;
			default: break;
		}
		return;
	}

	// Effect volumes are signed and need the same sign extension as in the native layout.
	const std::int32_t signedValue = static_cast<std::int16_t>(value);
	switch (offset)
	{
		case 0x1D80: Spu2VolumeSlideSetRegister(core.masterVolumeLeft, value); break;
		case 0x1D82: Spu2VolumeSlideSetRegister(core.masterVolumeRight, value); break;
		case 0x1D84: core.effectVolume[0] = signedValue; break;
		case 0x1D86: core.effectVolume[1] = signedValue; break;
		// The key masks are only collected here; the voices react at the next produced sample.
		case 0x1D88: *Low(core.pendingKeyOn) = value; break;
		case 0x1D8A: *High(core.pendingKeyOn) = value; break;
		case 0x1D8C: *Low(core.pendingKeyOff) = value; break;
		case 0x1D8E: *High(core.pendingKeyOff) = value; break;
		case 0x1D90: WritePitchModulation(core, false, value); break;
		case 0x1D92: WritePitchModulation(core, true, value); break;
		case 0x1D94: WriteNoiseEnable(core, false, value); break;
		case 0x1D96: WriteNoiseEnable(core, true, value); break;
		// The PS1 layout has one reverb switch per voice, so the same value goes to the left and
		// right wet gates.
		case 0x1D98:
			WriteMixHalf(core, core.wetLeftReg, false, value, &Spu2VoiceGates::wetLeft);
			WriteMixHalf(core, core.wetRightReg, false, value, &Spu2VoiceGates::wetRight);
			break;
		case 0x1D9A:
			WriteMixHalf(core, core.wetLeftReg, true, value, &Spu2VoiceGates::wetLeft);
			WriteMixHalf(core, core.wetRightReg, true, value, &Spu2VoiceGates::wetRight);
			break;
		case 0x1DA2: core.effectsStart = Spu2Ps1ToWordAddress(value); break;
		case 0x1DA4: core.irqAddress = Spu2Ps1ToWordAddress(value); break;
		case 0x1DA6: core.transferAddress = Spu2Ps1ToWordAddress(value); break;
		case 0x1DA8:
		{
			core.activeTransferAddress = core.transferAddress;
			if (core.irqEnable && core.irqAddress <= core.transferAddress)
				Spu2RaiseCoreIrq(0);
			const std::uint32_t target = core.transferAddress & Spu2AddressMask;
			// As with the native data port, the decoded block is invalidated, one word is stored,
			// and the address moves on and wraps.
			Spu2InvalidateBlock(target);
			Spu2SoundRam[target] = value;
			core.transferAddress = (core.transferAddress + 1) & Spu2AddressMask;
			core.activeTransferAddress = core.transferAddress;
			break;
		}
		case 0x1DAA: WriteControl(core, value); break;
		case 0x1DAC: core.ps1TransferControl = value; break;
		// Reverb offsets use the same four-word unit as addresses but are relative to the work
		// area, so they are scaled without being moved: 0x7D becomes 0x1F4.
		case 0x1DC0: r.apf1Size = value * 4u; break;
		case 0x1DC2: r.apf2Size = value * 4u; break;
		// The cast keeps negative volumes: 0x8000 is -32768.
		case 0x1DC4: r.iirVolume = static_cast<std::int16_t>(value); break;
		case 0x1DC6: r.combVolume[0] = static_cast<std::int16_t>(value); break;
		case 0x1DC8: r.combVolume[1] = static_cast<std::int16_t>(value); break;
		case 0x1DCA: r.combVolume[2] = static_cast<std::int16_t>(value); break;
		case 0x1DCC: r.combVolume[3] = static_cast<std::int16_t>(value); break;
		case 0x1DCE: r.wallVolume = static_cast<std::int16_t>(value); break;
		case 0x1DD0: r.apf1Volume = static_cast<std::int16_t>(value); break;
		case 0x1DD2: r.apf2Volume = static_cast<std::int16_t>(value); break;
		// From here the offsets come in pairs, index 0 and then 1, matching the two sides
		// Spu2ReverbStep alternates between.
		case 0x1DD4: r.sameDestination[0] = value * 4u; break;
		case 0x1DD6: r.sameDestination[1] = value * 4u; break;
		case 0x1DD8: r.comb1Source[0] = value * 4u; break;
		case 0x1DDA: r.comb1Source[1] = value * 4u; break;
		case 0x1DDC: r.comb2Source[0] = value * 4u; break;
		case 0x1DDE: r.comb2Source[1] = value * 4u; break;
		case 0x1DE0: r.sameSource[0] = value * 4u; break;
		case 0x1DE2: r.sameSource[1] = value * 4u; break;
		case 0x1DE4: r.diffDestination[0] = value * 4u; break;
		case 0x1DE6: r.diffDestination[1] = value * 4u; break;
		case 0x1DE8: r.comb3Source[0] = value * 4u; break;
		case 0x1DEA: r.comb3Source[1] = value * 4u; break;
		case 0x1DEC: r.comb4Source[0] = value * 4u; break;
		case 0x1DEE: r.comb4Source[1] = value * 4u; break;
		case 0x1DF0: r.diffSource[0] = value * 4u; break;
		case 0x1DF2: r.diffSource[1] = value * 4u; break;
		case 0x1DF4: r.apf1Destination[0] = value * 4u; break;
		case 0x1DF6: r.apf1Destination[1] = value * 4u; break;
		case 0x1DF8: r.apf2Destination[0] = value * 4u; break;
		case 0x1DFA: r.apf2Destination[1] = value * 4u; break;
		case 0x1DFC: r.inputVolume[0] = static_cast<std::int16_t>(value); break;
		case 0x1DFE: r.inputVolume[1] = static_cast<std::int16_t>(value); break;
		default: break; // the image only
	}
}

// Reads core 0 in the PS1 layout, turning native addresses back into 16-bit values. Reading the
// data port changes state; the other cases have no side effect.
std::uint16_t Spu2ReadRegisterPs1(std::uint32_t address)
{
	const std::uint32_t offset = address & 0xFFFF;
	Spu2Core& core = Spu2Cores[0];
	// Odd offsets are kept out of the voice decoding and fall through to the image at the end.
	if (offset >= Ps1VoiceBase && offset < Ps1VoiceEnd && (offset & 1) == 0)
	{
		const Spu2Voice& voice = core.voices[(offset - Ps1VoiceBase) / 16];
		switch (offset & 0xF)
		{
			case 0x0: return voice.volumeLeft.reg;
			case 0x2: return voice.volumeRight.reg;
			case 0x4: return voice.pitch;
			case 0x6: return Spu2WordToPs1Address(voice.startAddress);
			case 0x8: return voice.envelope.reg1;
			case 0xA: return voice.envelope.reg2;
			case 0xC: return static_cast<std::uint16_t>(voice.envelope.level);
			// Offsets here are even, so only 0xE is left for the default case.
			default: return Spu2WordToPs1Address(voice.loopAddress);
		}
	}
	switch (offset)
	{
		// The master volumes return the current slide level, while the voice volumes above return
		// the register as it was written.
		case 0x1D80: return static_cast<std::uint16_t>(core.masterVolumeLeft.level);
		case 0x1D82: return static_cast<std::uint16_t>(core.masterVolumeRight.level);
		case 0x1D84: return static_cast<std::uint16_t>(core.effectVolume[0]);
		case 0x1D86: return static_cast<std::uint16_t>(core.effectVolume[1]);
		// The key registers read as 0, even though the image holds the last value written.
		case 0x1D88:
		case 0x1D8A:
		case 0x1D8C:
		case 0x1D8E: return 0;
		case 0x1D90: return *Low(core.pitchModulationReg);
		case 0x1D92: return *High(core.pitchModulationReg);
		case 0x1D94: return *Low(core.noiseEnableReg);
		case 0x1D96: return *High(core.noiseEnableReg);
		// The left register can answer for both sides, since PS1 writes give the right one the
		// same value.
		case 0x1D98: return *Low(core.wetLeftReg);
		case 0x1D9A: return *High(core.wetLeftReg);
		case 0x1D9C: return *Low(core.endFlags);
		case 0x1D9E: return *High(core.endFlags);
		case 0x1DA2: return Spu2WordToPs1Address(core.effectsStart);
		case 0x1DA4: return Spu2WordToPs1Address(core.irqAddress);
		case 0x1DA6: return Spu2WordToPs1Address(core.transferAddress);
		case 0x1DA8:
		{
			// Each read steps the address, so successive reads return successive words and a
			// repeated read does not return the same one.
			const std::uint16_t word = Spu2SoundRam[core.transferAddress & Spu2AddressMask];
			core.transferAddress = (core.transferAddress + 1) & Spu2AddressMask;
			return word;
		}
		case 0x1DAA: return core.control;
		case 0x1DAC: return core.ps1TransferControl;
		case 0x1DAE: return core.status;
		// Whatever has no case returns the last value written to the image.
		default: return Spu2RegisterImage[(address & 0x1FFF) / 2];
	}
}
