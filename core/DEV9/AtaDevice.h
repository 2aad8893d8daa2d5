#pragma once

#include "common/FileSystem.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One DMA write the IO thread is to put into the image. The queue is a singly linked list that
// always ends in one empty node: the producer fills the last node, appends a fresh one and sets
// `ready` last; the consumer takes nodes from the front while `ready` is set.
struct HddWriteRequest
{
	std::atomic<std::uint8_t> ready{0};
	HddWriteRequest* next = nullptr;
	std::unique_ptr<std::uint8_t[]> data;
	std::int32_t length = 0;
	std::int64_t lba = 0;
};

// The single hard disk (drive 0) behind the SPEED chip's ATA interface: its task file, status and
// error bits, the command set with SMART and IDENTIFY DEVICE, 28- and 48-bit addressing, and the
// image file behind it. Reads run on the emulation thread; DMA writes go through a queue that an
// IO thread ("HDD IO") drains, and the DEV9 tick (RunAsyncWork) completes what waits for it.
class AtaDevice
{
public:
	// The image's writes and hole punching go through these; tests put failing ones in.
	struct FileSeams
	{
		std::size_t (*write)(const void* data, std::size_t size, std::FILE* stream) = nullptr;
		int (*punchHole)(int fd, std::uint64_t offset, std::uint64_t length) = nullptr;
	};
	// Null members restore the system's own calls. Set while no image is open.
	static void SetFileSeams(const FileSeams& seams);

	AtaDevice();
	~AtaDevice();
	AtaDevice(const AtaDevice&) = delete;
	AtaDevice& operator=(const AtaDevice&) = delete;

	// 0 when the image is open, -1 when it is missing or cannot be opened.
	int Open(const std::string& path);
	// Writes what is queued, then closes the image; data commands fail with IDNF afterwards.
	void Close();
	bool IsOpen() const { return m_image != nullptr; }
	const std::string& ImagePath() const { return m_imagePath; }
	std::uint64_t ImageSize() const { return m_imageSize; }

	// The task file at 0x10000040-0x1000005F by access width (8 or 16).
	std::uint16_t ReadRegister(std::uint32_t address, int width);
	void WriteRegister(std::uint32_t address, std::uint16_t value, int width);
	// IF_CTRL bit 6 written as 0.
	void SoftReset();
	// The DEV9 tick: starts queued writes and completes commands that waited for them.
	void RunAsyncWork();

	// DMA data path through the SPEED FIFO: whether data may flow now; the bytes delivered into
	// `destination` / taken from `source`, at most `bytes`.
	bool IsDmaDataReady() const { return m_dmaDataReady; }
	std::uint32_t DmaReadToFifo(std::uint8_t* destination, std::uint32_t bytes);
	std::uint32_t DmaWriteFromFifo(const std::uint8_t* source, std::uint32_t bytes);

	// True after an image error that stops the emulation, until the image is reopened.
	bool HasFailed() const { return m_fatal.load(); }

private:
	using Continuation = void (AtaDevice::*)();
	enum class DmaDirection
	{
		None,
		Read,
		Write,
	};

	// Registers and resets (AtaRegisters.cpp).
	std::uint16_t ReadStatus(bool alternate);
	void WriteControl(std::uint16_t value);
	void WriteDevice(std::uint8_t value);
	bool DriveOneSelected() const;
	bool LbaMode() const;
	void EnterBusy();
	void FinishReset(bool interrupt);
	void ResetModes(bool keepDmaModes);
	void SignalInterrupt();
	bool BeginCommand();
	void FinishCommand();
	void AbortCommand();
	std::int64_t GetLba();
	void SetLba(std::int64_t lba);
	void SetTransferCount(bool lba48);
	bool CanAccess(std::int32_t& sectors);
	bool CanSeek();
	bool CheckTransferRange();
	void FailTransferEnd();
	std::uint64_t SectorCount() const { return m_imageSize / 512; }

	// Command set (AtaCommands.cpp).
	void ExecuteCommand(std::uint16_t code);
	void CmdUnknown();
	void CmdNop();
	void CmdRecalibrate();
	void CmdReadVerifySectors(bool lba48);
	void CmdSeek();
	void CmdInitDeviceParameters();
	void CmdSmart();
	void CmdSetMultipleMode();
	void CmdIdleImmediate();
	void CmdIdle();
	void CmdFlushCache();
	void CmdIdentifyDevice();
	void CmdSetFeatures();
	void BuildIdentifyData(std::uint64_t sectors);

	// Data path (AtaDataPath.cpp).
	void CmdReadDma(bool lba48);
	void CmdWriteDma(bool lba48);
	void CmdReadSectors(bool lba48);
	void CmdReadMultiple(bool lba48);
	void BeginPioRead(std::int32_t sectorsPerBlock, bool lba48);
	bool RefuseDataCommand();
	void RejectInvalidLba();
	void ReadForCommand(Continuation continuation);
	bool ReadSectorsFromImage();
	void StartDmaRead();
	void StartPioRead();
	void ContinuePioRead();
	std::uint16_t ReadPioData();
	void QueueWrite(std::unique_ptr<std::uint8_t[]> data, std::int32_t length, std::int64_t lba);
	bool QueueEmpty() const { return m_queued.load() == 0; }

	// Image, IO thread and sparse writes (AtaImage.cpp).
	void ProbeSparseFile();
	void IoThread();
	bool WriteQueuedSectors();
	bool WriteOneRequest();
	void WriteRequest(const HddWriteRequest& request);
	bool WriteSparseZeros(std::uint64_t position, std::uint64_t length);
	bool LoadSparseBlock(std::uint64_t blockStart);
	bool WritePlain(std::uint64_t position, const std::uint8_t* data, std::uint64_t length);
	void ForgetStreamPosition();
	void PauseIoThread(bool& wasPending);
	void ResumeIoThread(bool wasPending);
	void Fatal(const char* message);
	void ReportFatal();

	// Task file.
	std::uint8_t m_features = 0, m_featuresPrevious = 0;
	std::uint8_t m_sectorCount = 0, m_sectorCountPrevious = 0;
	std::uint8_t m_lbaLow = 0, m_lbaLowPrevious = 0;
	std::uint8_t m_lbaMid = 0, m_lbaMidPrevious = 0;
	std::uint8_t m_lbaHigh = 0, m_lbaHighPrevious = 0;
	std::uint8_t m_device = 0;
	std::uint16_t m_command = 0;
	std::uint8_t m_status = 0;
	std::uint8_t m_error = 0;
	std::int8_t m_seekOverride = 0;
	bool m_hobRead = false;
	bool m_interruptsEnabled = false;
	bool m_interruptPending = false;
	bool m_lba48 = false;
	bool m_lba48Supported = false;
	std::int32_t m_transferCount = 0;
	std::int32_t m_pioMode = 4;
	std::int32_t m_mdmaMode = 2;
	std::int32_t m_udmaMode = -1;
	std::uint8_t m_heads = 16;
	std::uint8_t m_sectorsPerTrack = 63;
	std::uint16_t m_cylinders = 0;
	std::uint8_t m_multipleCount = 128;
	bool m_smartEnabled = true;
	bool m_writeCacheEnabled = true;
	std::array<std::uint8_t, 512> m_identify = {};

	// Transfers.
	std::vector<std::uint8_t> m_readBuffer;
	std::int32_t m_sectorsInBuffer = 0;
	std::int32_t m_readPosition = 0;
	std::int32_t m_writePosition = 0;
	std::unique_ptr<std::uint8_t[]> m_writeBuffer;
	std::int32_t m_writeLength = 0;
	std::int64_t m_writeLba = 0;
	bool m_dmaDataReady = false;
	DmaDirection m_dmaDirection = DmaDirection::None;
	std::array<std::uint16_t, 256> m_pioBuffer = {};
	std::int32_t m_pioIndex = 0;
	std::int32_t m_pioSize = 0;
	Continuation m_pioContinuation = nullptr;
	std::int32_t m_sectorsPerBlock = 1;
	bool m_finishPending = false;

	// Image.
	std::string m_imagePath;
	FileSystem::OwnedStdioFile m_image;
	std::uint64_t m_imageSize = 0;
	bool m_sparse = false;
	std::uint64_t m_sparseBlockSize = 4096;
	std::vector<std::uint8_t> m_blockCache;
	std::uint64_t m_cacheStart = 0;
	bool m_cacheValid = false;

	// Write queue and IO thread. m_queueHead belongs to whoever drains: the IO thread, or the
	// emulation thread while the IO thread is paused.
	HddWriteRequest* m_queueHead;
	std::atomic<HddWriteRequest*> m_queueTail;
	// Requests queued and not yet written.
	std::atomic<std::int32_t> m_queued{0};
	std::thread m_ioThread;
	bool m_ioThreadStarted = false;
	std::mutex m_lock;
	bool m_idle = false;
	bool m_writePending = false;
	std::atomic<bool> m_exitRequested{false};
	std::condition_variable m_idleSignal;
	std::condition_variable m_workSignal;

	// Image failures that stop the emulation; the IO thread's are reported by the next tick.
	std::atomic<bool> m_fatal{false};
	std::mutex m_fatalLock;
	std::string m_fatalMessage;
	bool m_fatalReported = false;
};
