#pragma once

#include <cstddef>
#include <cstdint>

// The IPU's records: the FIFO pair, the bit-stream buffer, the decoder, the command state and
// the wait flags. They are global, reset together by IpuResetState and frozen together as the
// "IPU" section, whose byte layout these structs are. EE thread only.

// The IPU's registers in the EE hardware block: a 64-bit slot each, data in the low word.
inline constexpr std::uint32_t IPU_CMD = 0x10002000;
inline constexpr std::uint32_t IPU_CTRL = 0x10002010;
inline constexpr std::uint32_t IPU_BP = 0x10002020;
inline constexpr std::uint32_t IPU_TOP = 0x10002030;
// The high word of a slot: the busy word of the command and top registers.
inline constexpr std::uint32_t IPU_BUSY_WORD = 4;
inline constexpr std::uint32_t IPU_BUSY = 0x80000000u;

// Control register fields.
inline constexpr std::uint32_t IPU_CTRL_IFC_MASK = 0x0000000fu;
inline constexpr std::uint32_t IPU_CTRL_OFC_SHIFT = 4;
inline constexpr std::uint32_t IPU_CTRL_OFC_MASK = 0x000000f0u;
inline constexpr std::uint32_t IPU_CTRL_CBP_SHIFT = 8;
inline constexpr std::uint32_t IPU_CTRL_CBP_MASK = 0x00003f00u;
inline constexpr std::uint32_t IPU_CTRL_ECD = 1u << 14;
inline constexpr std::uint32_t IPU_CTRL_SCD = 1u << 15;
inline constexpr std::uint32_t IPU_CTRL_IDP_SHIFT = 16;
inline constexpr std::uint32_t IPU_CTRL_IDP_MASK = 3u << 16;
inline constexpr std::uint32_t IPU_CTRL_AS = 1u << 20;
inline constexpr std::uint32_t IPU_CTRL_IVF = 1u << 21;
inline constexpr std::uint32_t IPU_CTRL_QST = 1u << 22;
inline constexpr std::uint32_t IPU_CTRL_MP1 = 1u << 23;
inline constexpr std::uint32_t IPU_CTRL_PCT_SHIFT = 24;
inline constexpr std::uint32_t IPU_CTRL_PCT_MASK = 7u << 24;
inline constexpr std::uint32_t IPU_CTRL_RST = 1u << 30;
inline constexpr std::uint32_t IPU_CTRL_BUSY = 1u << 31;
// What a control write takes from the written value, and what an IPU reset keeps.
inline constexpr std::uint32_t IPU_CTRL_WRITE_MASK = 0x47f30000u;
inline constexpr std::uint32_t IPU_CTRL_RESET_KEEP = 0x07F33F00u;
// What a 32-bit read keeps of the stored control value (FIFO count and pattern come live).
inline constexpr std::uint32_t IPU_CTRL_READ_KEEP = 0xFFFFC0F0u;

// INTC line of the IPU.
inline constexpr std::uint32_t INTC_IPU = 8;

inline constexpr std::uint32_t IPU_FIFO_WORDS = 32;
inline constexpr std::uint32_t IPU_FIFO_QUADWORDS = 8;

struct IpuFifo
{
	alignas(16) std::uint32_t data[IPU_FIFO_WORDS];
	std::int32_t readPos;
	std::int32_t writePos;
	std::uint8_t reserved[8];
};

struct IpuFifoPair
{
	IpuFifo in;
	IpuFifo out;
};
static_assert(sizeof(IpuFifoPair) == 288);

struct IpuBitstreamBuffer
{
	alignas(16) std::uint8_t buffer[32];
	std::uint32_t bitPointer;
	std::uint32_t inputCount;
	std::uint32_t fill;
	std::uint32_t reserved;
};
static_assert(sizeof(IpuBitstreamBuffer) == 48);

// Macroblock mode flags.
inline constexpr std::int32_t MACROBLOCK_INTRA = 1;
inline constexpr std::int32_t MACROBLOCK_PATTERN = 2;
inline constexpr std::int32_t MACROBLOCK_MOTION_BACKWARD = 4;
inline constexpr std::int32_t MACROBLOCK_MOTION_FORWARD = 8;
inline constexpr std::int32_t MACROBLOCK_QUANT = 16;
inline constexpr std::int32_t DCT_TYPE_INTERLACED = 32;
inline constexpr std::int32_t MOTION_TYPE_SHIFT = 6;

inline constexpr std::int32_t PICTURE_STRUCTURE_FRAME = 3;

// Output buffer positions in quadwords from the start of RAW8.
inline constexpr std::uint32_t IPU_RAW8_QUADWORDS = 24;
inline constexpr std::uint32_t IPU_OUTPUT_QUADWORDS = 168;

struct IpuDecoder
{
	std::int16_t coefficients[64];
	std::uint8_t nonIntraMatrix[64];
	std::uint8_t intraMatrix[64];
	std::uint8_t raw8[384];
	std::int16_t raw16[384];
	std::uint32_t rgba32[256];
	std::uint16_t rgb16[256];
	std::uint32_t outputCount;
	std::uint32_t outputPosition;
	std::int32_t quantiserScale;
	std::int32_t pictureCodingType;
	std::int16_t dcPredictors[3];
	std::uint8_t dcPadding[2];
	std::int32_t intraDcPrecision;
	std::int32_t pictureStructure;
	std::int32_t frameOnlyDct;
	std::int32_t reserved0; // the worker's own values (IpuWorker.h)
	std::int32_t quantiserScaleType;
	std::int32_t intraVlcFormat;
	std::int32_t reserved1; // the worker's own values (IpuWorker.h)
	std::int32_t sign;
	std::int32_t dither;
	std::int32_t outputFormat;
	std::int32_t macroblockModes;
	std::int32_t dcReset;
	std::int32_t codedBlockPattern;
	std::uint8_t alternateScan;
	std::uint8_t alternateScanPadding[3];
	std::int32_t mpeg1;
};
static_assert(sizeof(IpuDecoder) == 3028);
static_assert(offsetof(IpuDecoder, nonIntraMatrix) == 128);
static_assert(offsetof(IpuDecoder, intraMatrix) == 192);
static_assert(offsetof(IpuDecoder, raw8) == 256);
static_assert(offsetof(IpuDecoder, raw16) == 640);
static_assert(offsetof(IpuDecoder, rgba32) == 1408);
static_assert(offsetof(IpuDecoder, rgb16) == 2432);
static_assert(offsetof(IpuDecoder, outputCount) == 2944);
static_assert(offsetof(IpuDecoder, quantiserScale) == 2952);
static_assert(offsetof(IpuDecoder, dcPredictors) == 2960);
static_assert(offsetof(IpuDecoder, intraDcPrecision) == 2968);
static_assert(offsetof(IpuDecoder, frameOnlyDct) == 2976);
static_assert(offsetof(IpuDecoder, quantiserScaleType) == 2984);
static_assert(offsetof(IpuDecoder, sign) == 2996);
static_assert(offsetof(IpuDecoder, macroblockModes) == 3008);
static_assert(offsetof(IpuDecoder, codedBlockPattern) == 3016);
static_assert(offsetof(IpuDecoder, alternateScan) == 3020);
static_assert(offsetof(IpuDecoder, mpeg1) == 3024);

inline constexpr std::uint32_t IPU_NO_COMMAND = 0xFFFFFFFFu;

struct IpuCommandState
{
	std::uint32_t macroblockCounter;
	std::uint32_t position[6];
	std::uint32_t command;
};
static_assert(sizeof(IpuCommandState) == 32);

struct IpuWaitFlags
{
	bool inputWanted;
	bool outputWait;
	bool inputWait;
};
static_assert(sizeof(IpuWaitFlags) == 3);

struct IpuThresholds
{
	std::uint16_t th0;
	std::uint16_t th1;
};

struct IpuDmaFlags
{
	bool dataPending;
	bool chainFinished;
};

struct IpuVqTable
{
	std::uint16_t entries[16];
};

extern IpuFifoPair IpuFifos;
extern IpuBitstreamBuffer IpuBitstream;
extern IpuVqTable IpuVq;
extern IpuThresholds IpuThreshold;
extern std::uint32_t IpuCodedBlockPattern;
alignas(16) extern IpuDecoder IpuDecoderState;
extern IpuCommandState IpuCommand;
extern IpuWaitFlags IpuWait;
extern IpuDmaFlags IpuDma;

// Register slots in the EE hardware block.
std::uint32_t IpuRegisterLow(std::uint32_t reg);
void SetIpuRegisterLow(std::uint32_t reg, std::uint32_t value);
std::uint32_t IpuRegisterHigh(std::uint32_t reg);
void SetIpuRegisterHigh(std::uint32_t reg, std::uint32_t value);

// The output FIFO count lives only in control bits 4-7.
std::uint32_t IpuOutputFifoCount();
// A command is running (control bit 31).
bool IpuIsBusy();
// Raises the IPU's INTC line.
void IpuRaiseInterrupt();
// Event 19 in `cycles` unless it is pending already.
void IpuScheduleCommand(std::int32_t cycles);
