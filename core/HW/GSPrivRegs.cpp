/*
 * Keeps the GS privileged registers in one memory image and gives writes to CSR, IMR, BUSDIR and
 * some display registers their side effects. The write functions compare the unaliased address
 * first and otherwise store at the aliased offset. Acknowledging a SIGNAL involves the GIF unit,
 * whose held-back signal moves up and whose paths then run again. Changes to the display setup are
 * gathered in a flag that GSPostVsync hands to the GS thread.
 */
#include "core/HW/GSPrivRegs.h"

#include "core/HW/EECounters.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/VMManager/SaveState.h"

#include <cstring>

GSPrivilegedRegisters EEGSPrivRegs = {};

namespace
{
	// Set by 64-bit writes to PMODE, DISPFB1 and DISPFB2, even when the value stays the same.
	bool s_registersChanged = false;

	constexpr std::uint32_t PMODE_OFFSET = 0x00;
	constexpr std::uint32_t SMODE1_OFFSET = 0x10;
	constexpr std::uint32_t SMODE2_OFFSET = 0x20;
	constexpr std::uint32_t DISPFB1_OFFSET = 0x70;
	constexpr std::uint32_t DISPFB2_OFFSET = 0x90;
	constexpr std::uint32_t CSR_OFFSET = 0x1000;
	constexpr std::uint32_t SIGLBLID_OFFSET = 0x1080;

	std::uint8_t* Block()
	{
		return reinterpret_cast<std::uint8_t*>(&EEGSPrivRegs);
	}

	template <typename T>
	void Store(std::uint32_t offset, T value)
	{
		// The copy puts no alignment demand on offset, but offset plus the size of T has to stay
		// within the structure.
		std::memcpy(Block() + offset, &value, sizeof(T));
	}

	template <typename T>
	T Load(std::uint32_t offset)
	{
		T value;
		std::memcpy(&value, Block() + offset, sizeof(T));
		return value;
	}

	std::uint64_t& Csr()
	{
		return EEGSPrivRegs.CSR.value;
	}

	std::uint64_t& Imr()
	{
		return EEGSPrivRegs.IMR.value;
	}

	// CSR bit 9: the GS resets; the EE's view starts over and the GS thread resets softly.
	void ResetFromCsr()
	{
		gifUnit.signal = {};
		gifUnit.finishRaised = true;
		gifUnit.finishPending = false;
		std::memset(Block(), 0, sizeof(EEGSPrivRegs));
		// The reset values have to follow the memset, which would wipe them.
		Imr() = GSImr::ResetValue;
		Csr() = GSCsr::ResetValue;
		MTGS::ResetGS(false);
	}

	// Bits 0-4 acknowledge the interrupts. A SIGNAL held back in the GIF unit takes the place of
	// the one acknowledged, and the paths it stopped resume.
	void AcknowledgeCsr(std::uint32_t value)
	{
		if (value & GSCsr::Signal)
		{
			// Kept because the branches below change the bit, while the resume at the end depends
			// on whether a SIGNAL was set before.
			const std::uint64_t old = Csr();
			if (gifUnit.signal.waiting)
			{
				std::uint32_t& sigid = *reinterpret_cast<std::uint32_t*>(Block() + SIGLBLID_OFFSET);
				// Only bits chosen by the mask change: 0x1111 with data 0x2233 and mask 0x00ff
				// becomes 0x1133.
				sigid = (sigid & ~gifUnit.signal.mask) | (gifUnit.signal.data & gifUnit.signal.mask);
				if (!(Imr() & GSImr::SigMsk))
					RaiseGSInterrupt();
				// The bit stays set, now on behalf of the signal that was waiting.
				Csr() |= GSCsr::Signal;
			}
			else
			{
				Csr() &= ~static_cast<std::uint64_t>(GSCsr::Signal);
			}
			// Cleared before Execute, so that the resumed paths find the slot free for another
			// SIGNAL.
			gifUnit.signal = {};
			if (old & GSCsr::Signal)
				gifUnit.Execute(false);
		}
		if (value & GSCsr::Finish)
		{
			Csr() &= ~static_cast<std::uint64_t>(GSCsr::Finish);
			gifUnit.finishRaised = false;
		}
		Csr() &= ~static_cast<std::uint64_t>(value & (GSCsr::HSInt | GSCsr::VSInt | GSCsr::EdwInt));
	}

	void WriteCsr(std::uint32_t value)
	{
		if (value & GSCsr::Reset)
		{
			// A reset overrides acknowledge bits in the same write, as the whole image starts
			// over.
			ResetFromCsr();
			return;
		}
		AcknowledgeCsr(value);
	}

	// Unmasking an interrupt whose CSR bit is set raises it at once.
	void WriteImr(std::uint32_t value)
	{
		const std::uint32_t old = static_cast<std::uint32_t>(Imr());
		const std::uint32_t unmasked = (old & ~value) & GSImr::MaskBits;
		// Each mask bit lies eight above its CSR bit: clearing IMR bit 8 tests CSR bit 0.
		if ((unmasked >> 8) & static_cast<std::uint32_t>(Csr()) & GSCsr::InterruptBits)
			RaiseGSInterrupt();
		Imr() = (value & GSImr::MaskBits) | GSImr::ForcedBits;
	}

	// BUSDIR bit 0 turns the bus round for a download from the GS. The GIF unit takes transfers
	// whole, so no path holds a partial packet to hand over first.
	void WriteBusDir(std::uint64_t value)
	{
		std::uint32_t stat = EEHwRead32(GIF_STAT);
		stat = (stat & ~GIF_STAT_DIR) | ((value & 1) ? GIF_STAT_DIR : 0);
		if (stat & GIF_STAT_DIR)
			stat |= GIF_STAT_OPH;
		EEHwWrite32(GIF_STAT, stat);
		EEGSPrivRegs.BUSDIR.value = value;
	}

	// The side effects belong to the registers' own addresses, not to their aliases.
	bool IsCsrAddress(std::uint32_t address)
	{
		return (address & 0xFFFF) == (GS_PRIV_CSR & 0xFFFF);
	}

	bool IsImrAddress(std::uint32_t address)
	{
		return (address & 0xFFFF) == (GS_PRIV_IMR & 0xFFFF);
	}

	bool IsSigLblIdAddress(std::uint32_t address)
	{
		// The low four bits are ignored, so all 16 bytes from SIGLBLID on match.
		return (address & 0xFFF0) == (GS_PRIV_SIGLBLID & 0xFFF0);
	}

	// Every read but SIGLBLID's answers from the CSR area.
	std::uint32_t ReadOffset(std::uint32_t address, std::uint32_t csrMask)
	{
		// Keeps the offset within the register pair: an address ending in 0x1084 loads from
		// 0x1084.
		if (IsSigLblIdAddress(address))
			return address & 0x108F;
		// The mask keeps the position within the CSR area: with 0xC, an address ending in 0x0074
		// loads from 0x1004.
		return CSR_OFFSET + (address & csrMask);
	}
} // namespace

void GSWritePrivRegister8(std::uint32_t address, std::uint8_t value)
{
	switch (address & 0xFFFF)
	{
		// CSR is split by byte: the acknowledge bits are in byte 0 and the reset bit, shifted down
		// by eight, in byte 1. Writes to the upper two bytes are dropped.
		case 0x1000:
			AcknowledgeCsr(value);
			return;
		case 0x1001:
			if (value & (GSCsr::Reset >> 8))
				ResetFromCsr();
			return;
		case 0x1002:
		case 0x1003:
			return;
		default:
			Store(address & GS_PRIV_ALIAS_MASK, value);
			return;
	}
}

void GSWritePrivRegister16(std::uint32_t address, std::uint16_t value)
{
	if ((address & 0xFFFF) == 0x1002)
		return;
	if (IsCsrAddress(address))
		WriteCsr(value);
	else if (IsImrAddress(address))
		WriteImr(value);
	else
		Store(address & GS_PRIV_ALIAS_MASK, value);
}

void GSWritePrivRegister32(std::uint32_t address, std::uint32_t value)
{
	if (IsCsrAddress(address))
		WriteCsr(value);
	else if (IsImrAddress(address))
		WriteImr(value);
	else
		Store(address & (GS_PRIV_ALIAS_MASK & ~3u), value);
}

void GSWritePrivRegister64(std::uint32_t address, std::uint64_t value)
{
	Store(address & GS_PRIV_ALIAS_MASK, value);
}

void GSWritePrivRegister64Display(std::uint32_t address, std::uint64_t value)
{
	const std::uint32_t offset = address & GS_PRIV_ALIAS_MASK;
	if ((address & 0xFFFF) == PMODE_OFFSET || (address & 0xFFFF) == DISPFB1_OFFSET || (address & 0xFFFF) == DISPFB2_OFFSET)
		s_registersChanged = true;
	const bool modeRegister = (address & 0xFFFF) == SMODE1_OFFSET || (address & 0xFFFF) == SMODE2_OFFSET;
	// Compared before the store overwrites the old value. A guest that rewrites the same mode does
	// not cause a new rate calculation.
	const bool changed = Load<std::uint64_t>(offset) != value;
	Store(offset, value);
	if (modeRegister && changed)
		UpdateVSyncRate(false);
}

void GSWritePrivRegister64Csr(std::uint32_t address, std::uint64_t value)
{
	if (IsCsrAddress(address))
		WriteCsr(static_cast<std::uint32_t>(value));
	else if (IsImrAddress(address))
		WriteImr(static_cast<std::uint32_t>(value));
	else if ((address & 0xFFFF) == (GS_PRIV_BUSDIR & 0xFFFF))
		WriteBusDir(value);
	else
		Store(address & GS_PRIV_ALIAS_MASK, value);
}

void GSWritePrivRegister128Display(std::uint32_t address, const std::uint64_t* value)
{
	// Rounds down to 16 bytes and copies without setting the change flag or updating the vsync
	// rate.
	std::memcpy(Block() + (address & GS_PRIV_ALIAS_MASK & ~15u), value, 16);
}

void GSWritePrivRegister128Csr(std::uint32_t address, const std::uint64_t* value)
{
	if (IsCsrAddress(address))
		WriteCsr(static_cast<std::uint32_t>(value[0]));
	else if (IsImrAddress(address))
		WriteImr(static_cast<std::uint32_t>(value[0]));
	else
		GSWritePrivRegister128Display(address, value);
}

std::uint8_t GSReadPrivRegister8(std::uint32_t address)
{
	return Load<std::uint8_t>(ReadOffset(address, 0xF));
}

std::uint16_t GSReadPrivRegister16(std::uint32_t address)
{
	return Load<std::uint16_t>(ReadOffset(address, 0x7));
}

std::uint32_t GSReadPrivRegister32(std::uint32_t address)
{
	return Load<std::uint32_t>(ReadOffset(address, 0xC));
}

std::uint64_t GSReadPrivRegister64(std::uint32_t address)
{
	if (IsSigLblIdAddress(address))
		return Load<std::uint64_t>(address & 0x108F);
	return Load<std::uint64_t>(CSR_OFFSET + (address & 8));
}

void GSReadPrivRegister128(std::uint32_t address, std::uint64_t* out)
{
	std::memcpy(out, Block() + (address & GS_PRIV_ALIAS_MASK & ~15u), 16);
}

void ResetGSPrivRegs()
{
	MTGS::ResetGS(true);
	RestoreGSVideoMode(GSVideoMode::Uninitialized);
	std::memset(Block(), 0, sizeof(EEGSPrivRegs));
	s_registersChanged = false;
	// Comes last, when the video mode and the image are back at their starting state.
	UpdateVSyncRate(true);
}

void GSPostVsync()
{
	// Copied and cleared before the post, so each change is reported with one vsync.
	const bool changed = s_registersChanged;
	s_registersChanged = false;
	MTGS::PostVsync(changed);
}

void RaiseGSInterrupt()
{
	RaiseIntcInterrupt(INTC_GS);
}

bool FreezeGSRegs(SaveStateBase& state)
{
	// The mode goes through a local: saving writes the current one, loading replaces it. The order
	// of image and mode is part of the state's layout.
	std::uint32_t mode = static_cast<std::uint32_t>(GetGSVideoMode());
	state.FreezeMem(Block(), static_cast<std::int32_t>(sizeof(EEGSPrivRegs)));
	state.Freeze(mode);
	// Checked before the mode is applied, so a failed load does not set a video mode from bad
	// data.
	if (state.HasError())
		return false;
	if (!state.IsSaving())
		RestoreGSVideoMode(static_cast<GSVideoMode>(mode));
	return true;
}

bool GSPrivRegistersChanged()
{
	return s_registersChanged;
}
