#include "core/VIF/VifUnpack.h"

#include "common/Logging.h"
#include "core/VIF/Vif.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>
#include <utility>

VifUnpackCache vif0UnpackCache = {};
VifUnpackCache vif1UnpackCache = {};

namespace
{
	constexpr std::uint32_t LANES = 4;
	constexpr std::uint32_t VECTOR_BYTES = 16;
	constexpr std::uint32_t MAX_VECTORS = 256;
	constexpr std::uint32_t BYTE_MASK = 0xff;
	// The UNPACK code's fields.
	constexpr std::uint32_t CODE_ADDR_MASK = 0x3ff;
	constexpr std::uint32_t CODE_VIF0_ADDR_MASK = 0xff;
	constexpr std::uint32_t CODE_USN = 1u << 14;
	constexpr std::uint32_t CODE_FLG = 1u << 15;
	constexpr std::uint32_t CODE_NUM_SHIFT = 16;
	// The command byte: format in bits 0-3, the mask bit 4.
	constexpr std::uint32_t COMMAND_FORMAT = 0xf;
	constexpr std::uint32_t COMMAND_FORMAT_AND_MASK = 0x1f;
	constexpr std::uint32_t CYCLE_WL_SHIFT = 8;
	constexpr std::uint32_t MODE_MASK = 3;
	// Vectors from write cycle 3 on share MASK's last row.
	constexpr std::uint32_t LAST_MASK_ROW = 3;
	constexpr std::uint32_t MASK_ROW_BITS = 8;
	// The V4-5 colour: three 5-bit channels shifted up by 3, and the alpha bit as 0x80.
	constexpr std::uint32_t COLOUR_CHANNEL = 0x1f;
	constexpr std::uint32_t COLOUR_SHIFT = 3;
	constexpr std::uint32_t COLOUR_ALPHA_BIT = 1u << 15;
	constexpr std::uint32_t COLOUR_ALPHA = 0x80;
	constexpr std::uint32_t FORMAT_V4_5 = 15;

	enum MaskField : std::uint32_t
	{
		MASK_DATA = 0,
		MASK_ROW = 1,
		MASK_COL = 2,
		MASK_PROTECT = 3,
	};

	// ---- The unit state an unpack works on ----

	// VIF1 unpacks on the VU thread work on the thread's copies.
	template <int Unit>
	VifState& UnpackState()
	{
		if constexpr (Unit == 1)
		{
			if (VU_Thread::OnThread())
				return vu1Thread.vifState;
		}
		return VifStateOf<Unit>();
	}

	template <int Unit>
	std::uint32_t UnpackRegister(std::uint32_t reg)
	{
		if constexpr (Unit == 1)
		{
			if (VU_Thread::OnThread())
				return vu1Thread.VifRegister(reg);
		}
		return VifRegister<Unit>(reg);
	}

	template <int Unit>
	void SetUnpackRegister(std::uint32_t reg, std::uint32_t value)
	{
		if constexpr (Unit == 1)
		{
			if (VU_Thread::OnThread())
			{
				vu1Thread.SetVifRegister(reg, value);
				return;
			}
		}
		SetVifRegister<Unit>(reg, value);
	}

	template <int Unit>
	constexpr std::uint32_t DataAddressMask()
	{
		return Unit == 0 ? VU0_MEMORY_SIZE - VECTOR_BYTES : VU1_MEMORY_SIZE - VECTOR_BYTES;
	}

	// ---- One vector ----

	template <typename T>
	T Load(const std::uint8_t* p)
	{
		T value;
		std::memcpy(&value, p, sizeof(T));
		return value;
	}

	// Element i of a format's width, extended to 32 bits.
	template <std::uint32_t Width, bool Unsigned>
	std::uint32_t Element(const std::uint8_t* source, std::uint32_t i)
	{
		if constexpr (Width == 0)
			return Load<std::uint32_t>(source + 4 * i);
		else if constexpr (Width == 1)
			return Unsigned ? Load<std::uint16_t>(source + 2 * i)
							: static_cast<std::uint32_t>(static_cast<std::int32_t>(Load<std::int16_t>(source + 2 * i)));
		else
			return Unsigned ? source[i] : static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(source[i])));
	}

	// The four fields of a format: S repeats e0, V2 repeats e0 e1, V3 and V4 take four elements
	// (V3's fourth is the first of the next vector).
	template <std::uint32_t Format, bool Unsigned>
	void ReadFields(const std::uint8_t* source, std::uint32_t (&f)[LANES])
	{
		if constexpr (Format == FORMAT_V4_5)
		{
			const std::uint32_t v = Load<std::uint16_t>(source);
			f[0] = (v & COLOUR_CHANNEL) << COLOUR_SHIFT;
			f[1] = ((v >> 5) & COLOUR_CHANNEL) << COLOUR_SHIFT;
			f[2] = ((v >> 10) & COLOUR_CHANNEL) << COLOUR_SHIFT;
			f[3] = (v & COLOUR_ALPHA_BIT) ? COLOUR_ALPHA : 0;
		}
		else
		{
			constexpr std::uint32_t width = Format & 3;
			constexpr std::uint32_t count = (Format >> 2) + 1;
			for (std::uint32_t lane = 0; lane < LANES; lane++)
			{
				const std::uint32_t i = count == 1 ? 0 : count == 2 ? lane & 1 : lane;
				f[lane] = Element<width, Unsigned>(source, i);
			}
		}
	}

	template <std::uint32_t Mode>
	std::uint32_t ApplyMode(std::uint32_t& row, std::uint32_t d)
	{
		if constexpr (Mode == 1)
			return d + row;
		else if constexpr (Mode == 2)
			return row = row + d;
		else if constexpr (Mode == 3)
			row = d;
		return d;
	}

	template <int Unit, std::uint32_t Mode, bool Unsigned, bool Masked, std::uint32_t Format>
	void UnpackVector(std::uint32_t* destination, const std::uint8_t* source)
	{
		std::uint32_t f[LANES];
		ReadFields<Format, Unsigned>(source, f);
		if constexpr (!Masked && Mode == 0)
		{
			// Plain data: no unit state, so one routine serves both units.
			std::memcpy(destination, f, sizeof(f));
		}
		else
		{
			VifState& vif = UnpackState<Unit>();
			const std::uint32_t r = std::min(vif.writeCycle, LAST_MASK_ROW);
			const std::uint32_t fields = Masked ? (UnpackRegister<Unit>(VIF_REG_MASK) >> (MASK_ROW_BITS * r)) & BYTE_MASK : 0;
			for (std::uint32_t lane = 0; lane < LANES; lane++)
			{
				switch ((fields >> (2 * lane)) & 3)
				{
					case MASK_DATA: destination[lane] = ApplyMode<Mode>(vif.row[lane], f[lane]); break;
					case MASK_ROW: destination[lane] = vif.row[lane]; break;
					case MASK_COL: destination[lane] = vif.col[r]; break;
					case MASK_PROTECT: break;
				}
			}
		}
	}

	// ---- The routine table ----

	constexpr std::uint32_t INVALID_ROUTINE = 0xffffffff;

	constexpr bool IsInvalidFormat(std::uint32_t format)
	{
		return (format & 3) == 3 && format != FORMAT_V4_5;
	}

	// Parameter sets that behave alike share a routine: the unmasked MODE 0 routines serve both
	// units, the 32-bit formats and V4-5 both usn values, V3 and V4 of a width one routine (both
	// read four elements), and V4-5 every MODE.
	constexpr std::uint32_t CanonicalIndex(std::uint32_t index)
	{
		std::uint32_t unit = index >> 8;
		std::uint32_t mode = (index >> 6) & 3;
		std::uint32_t usn = (index >> 5) & 1;
		const std::uint32_t masked = (index >> 4) & 1;
		std::uint32_t format = index & COMMAND_FORMAT;
		if (IsInvalidFormat(format))
			return INVALID_ROUTINE;
		if (format >= 8 && format < 12)
			format += 4;
		if ((format & 3) == 0 || format == FORMAT_V4_5)
			usn = 0;
		if (format == FORMAT_V4_5)
			mode = 0;
		if (!masked && mode == 0)
			unit = 0;
		return (unit << 8) | (mode << 6) | (usn << 5) | (masked << 4) | format;
	}

	template <std::uint32_t C>
	constexpr VifUnpackRoutine RoutineFor()
	{
		if constexpr (C == INVALID_ROUTINE)
			return &VifUnpackInvalid;
		else
			return &UnpackVector<static_cast<int>(C >> 8), (C >> 6) & 3, ((C >> 5) & 1) != 0, ((C >> 4) & 1) != 0, C & COMMAND_FORMAT>;
	}

	template <std::size_t... I>
	constexpr std::array<VifUnpackRoutine, 512> BuildRoutineTable(std::index_sequence<I...>)
	{
		return {RoutineFor<CanonicalIndex(I)>()...};
	}

	// ---- The interpreted loops ----

	template <int Unit, bool ModeNonZero, bool Fill>
	void UnpackLoop(const std::uint8_t* data)
	{
		VifState& vif = UnpackState<Unit>();
		const std::uint32_t command = vif.command;
		const std::uint32_t vb = VifUnpackVectorBytes[command & COMMAND_FORMAT];
		const std::uint32_t mode = ModeNonZero ? UnpackRegister<Unit>(VIF_REG_MODE) & MODE_MASK : 0;
		const VifUnpackRoutine routine =
			VifUnpackFunctionTable[Unit * 256 + mode * 64 + (vif.unsignedUnpack ? 32 : 0) + (command & COMMAND_FORMAT_AND_MASK)];
		const std::uint32_t cycle = UnpackRegister<Unit>(VIF_REG_CYCLE);
		const std::uint32_t cl = cycle & BYTE_MASK;
		const std::uint32_t wl = (cycle >> CYCLE_WL_SHIFT) & BYTE_MASK;
		std::uint8_t* const memory = VuRecord<Unit>().dataMem;

		std::uint32_t num = UnpackRegister<Unit>(VIF_REG_NUM);
		while (num != 0)
		{
			routine(reinterpret_cast<std::uint32_t*>(memory + (vif.cmdAddress & DataAddressMask<Unit>())), data);
			vif.cmdAddress += VECTOR_BYTES;
			num--;
			vif.writeCycle++;
			if constexpr (Fill)
			{
				// The filler vectors of a write cycle read the next data without consuming it.
				if (vif.writeCycle <= cl)
					data += vb;
				else if (vif.writeCycle == wl)
					vif.writeCycle = 0;
			}
			else
			{
				// After each WL written vectors the destination skips CL - WL quadwords.
				data += vb;
				if (vif.writeCycle >= wl)
				{
					vif.cmdAddress += (cl - wl) * VECTOR_BYTES;
					vif.writeCycle = 0;
				}
			}
		}
		SetUnpackRegister<Unit>(VIF_REG_NUM, 0);
	}

	// The bytes the unpack loop reads from its data: a V3 vector's fourth element is the next
	// vector's first, and in filling mode the filler vectors read the next data without consuming
	// it. The VU thread gets these bytes, so that its unpack reads what the EE's would.
	std::uint32_t BytesRead(std::uint32_t command, std::uint32_t num, std::uint32_t write_cycle, std::uint32_t cycle, bool fill)
	{
		constexpr std::uint32_t FORMAT_V3_32 = 8;
		constexpr std::uint32_t FORMAT_V3_8 = 10;
		const std::uint32_t format = command & COMMAND_FORMAT;
		const std::uint32_t vb = VifUnpackVectorBytes[format];
		if (vb == 0)
			return 0;
		const std::uint32_t read = format >= FORMAT_V3_32 && format <= FORMAT_V3_8 ? vb + vb / 3 : vb;
		const std::uint32_t cl = cycle & BYTE_MASK;
		const std::uint32_t wl = (cycle >> CYCLE_WL_SHIFT) & BYTE_MASK;
		std::uint32_t offset = 0;
		std::uint32_t end = 0;
		for (std::uint32_t i = 0; i < num; i++)
		{
			end = std::max(end, offset + read);
			write_cycle++;
			if (fill)
			{
				if (write_cycle <= cl)
					offset += vb;
				else if (write_cycle == wl)
					write_cycle = 0;
			}
			else
			{
				offset += vb;
				if (write_cycle >= wl)
					write_cycle = 0;
			}
		}
		return end;
	}

	// ---- Set-up and data ----

	std::uint32_t VectorsOfCode(std::uint32_t code)
	{
		const std::uint32_t n = (code >> CODE_NUM_SHIFT) & BYTE_MASK;
		return n == 0 ? MAX_VECTORS : n;
	}

	template <int Unit>
	void UnpackSetup()
	{
		VifState& vif = VifStateOf<Unit>();
		if (vif.unpackCount++ >= 3)
			VifRunQueuedProgram(Unit);

		const std::uint32_t code = VifRegister<Unit>(VIF_REG_CODE);
		vif.unsignedUnpack = (code & CODE_USN) ? 1 : 0;
		std::uint32_t n = VectorsOfCode(code);
		SetVifRegister<Unit>(VIF_REG_NUM, n);

		// Filling: only the first CL vectors of each write cycle consume data.
		const std::uint32_t cycle = VifRegister<Unit>(VIF_REG_CYCLE);
		const std::uint32_t cl = cycle & BYTE_MASK;
		std::uint32_t wl = (cycle >> CYCLE_WL_SHIFT) & BYTE_MASK;
		if (wl == 0)
			wl = MAX_VECTORS;
		if (wl > cl)
			n = cl * (n / wl) + std::min(n % wl, cl);
		vif.cmdWordsLeft = (n * VifUnpackVectorBytes[vif.command & COMMAND_FORMAT] + 3) / 4;

		if constexpr (Unit == 0)
		{
			vif.cmdAddress = (code & CODE_VIF0_ADDR_MASK) * VECTOR_BYTES;
		}
		else
		{
			const std::uint32_t tops = (code & CODE_FLG) ? VifRegister<1>(VIF_REG_TOPS) : 0;
			vif.cmdAddress = (((code & CODE_ADDR_MASK) + tops) & CODE_ADDR_MASK) * VECTOR_BYTES;
		}
		vif.cmdCode = vif.command;
		vif.phase = 1;
		vif.writeCycle = 0;
		// Read by compiled unpacks only: where the data begins inside its quadword.
		const std::uint8_t words_left = static_cast<std::uint8_t>(vif.wordsLeft);
		vif.startWord = static_cast<std::uint8_t>(4 - ((words_left - 1) & 3));
	}

	template <int Unit>
	std::uint32_t UnpackPartial(const std::uint32_t* data)
	{
		VifState& vif = VifStateOf<Unit>();
		VifUnpackCache& cache = VifUnpackCacheOf(Unit);
		const std::uint32_t take = std::min(vif.cmdWordsLeft, vif.wordsLeft);
		const std::uint32_t bytes = take * 4;
		const std::uint32_t cycle = VifRegister<Unit>(VIF_REG_CYCLE);
		const std::uint32_t cl = cycle & BYTE_MASK;
		const std::uint32_t wl = (cycle >> CYCLE_WL_SHIFT) & BYTE_MASK;
		// CL < WL, with a WL of 0 counting as 256.
		const bool fill = ((wl - 1) & BYTE_MASK) >= cl;

		if (vif.cmdWordsLeft > vif.wordsLeft)
		{
			// The data continues in a later block: keep what came, and let NUM follow it.
			std::memcpy(cache.partialBuffer + cache.partialBytes, data, bytes);
			cache.partialBytes += bytes;
			vif.cmdWordsLeft -= take;
			const std::int32_t vb = VifUnpackVectorBytes[vif.command & COMMAND_FORMAT];
			const std::int32_t d = static_cast<std::int32_t>(bytes) / vb;
			std::int32_t num = static_cast<std::int32_t>(VifRegister<Unit>(VIF_REG_NUM)) - d;
			if (fill && cl != 0)
				num += (static_cast<std::int32_t>(cl) - static_cast<std::int32_t>(wl)) * (d / static_cast<std::int32_t>(cl));
			SetVifRegister<Unit>(VIF_REG_NUM, static_cast<std::uint32_t>(num));
			return take;
		}

		const std::uint8_t* source = reinterpret_cast<const std::uint8_t*>(data);
		std::uint32_t size = bytes;
		if (cache.partialBytes != 0)
		{
			std::memcpy(cache.partialBuffer + cache.partialBytes, data, bytes);
			cache.partialBytes += bytes;
			vif.writeCycle = 0;
			SetVifRegister<Unit>(VIF_REG_NUM, VectorsOfCode(VifRegister<Unit>(VIF_REG_CODE)));
			source = cache.partialBuffer;
			size = cache.partialBytes;
		}
		if (Unit == 1 && IsVu1ThreadOn())
		{
			const std::uint32_t read = BytesRead(vif.command, VifRegister<Unit>(VIF_REG_NUM), vif.writeCycle, cycle, fill);
			vu1Thread.ExecuteVifUnpack(vif, &EEHardwareRegisters[VIF1_PAGE - EE_HW_BASE], source, std::max(size, read));
		}
		else
			RecompiledVifUnpack(Unit, source, fill);

		vif.cmdWordsLeft = 0;
		vif.command = 0;
		vif.phase = 0;
		SetVifRegister<Unit>(VIF_REG_NUM, 0);
		cache.partialBytes = 0;
		return take;
	}
} // namespace

constinit const std::array<VifUnpackRoutine, 512> VifUnpackFunctionTable = BuildRoutineTable(std::make_index_sequence<512>());

constinit const std::array<VifUnpackLoop, 8> VifUnpackLoopTable = {
	&UnpackLoop<0, false, false>,
	&UnpackLoop<0, false, true>,
	&UnpackLoop<0, true, false>,
	&UnpackLoop<0, true, true>,
	&UnpackLoop<1, false, false>,
	&UnpackLoop<1, false, true>,
	&UnpackLoop<1, true, false>,
	&UnpackLoop<1, true, true>,
};

VifState& VifUnpackState(int unit)
{
	return unit == 0 ? UnpackState<0>() : UnpackState<1>();
}

std::uint32_t VifUnpackRegister(int unit, std::uint32_t reg)
{
	return unit == 0 ? UnpackRegister<0>(reg) : UnpackRegister<1>(reg);
}

void VifUnpackInvalid(std::uint32_t*, const std::uint8_t*)
{
	Logging::InfoWarningPrintf("Vpu/Vif: Invalid Unpack");
}

void VifCallUnpackEntry(int unit, const std::uint8_t* data, std::uint32_t mode, bool fill)
{
	VifUnpackLoopTable[unit * 4 + (mode != 0 ? 2 : 0) + (fill ? 1 : 0)](data);
}

void Vif0UnpackSetup(const std::uint32_t*)
{
	UnpackSetup<0>();
}

void Vif1UnpackSetup(const std::uint32_t*)
{
	UnpackSetup<1>();
}

std::uint32_t Vif0UnpackPartial(const std::uint32_t* data)
{
	return UnpackPartial<0>(data);
}

std::uint32_t Vif1UnpackPartial(const std::uint32_t* data)
{
	return UnpackPartial<1>(data);
}

void VifUnpackCacheReset(int unit)
{
	VifUnpackCache& cache = VifUnpackCacheOf(unit);
	std::memset(cache.partialBuffer, 0, sizeof(cache.partialBuffer));
	cache.partialBytes = 0;
	cache.unit = static_cast<std::uint32_t>(unit);
	HashBucket::reset(unit);
}
