#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class Error;

// A host CD/DVD drive opened as a raw device: the kind of medium with its sector count and DVD
// layer layout, the CD table of contents, 2048-byte and raw 2352-byte sector reads, the current
// sub-channel Q position, a medium test and spindle speed. The device calls sit behind
// OpticalDriveBackend (one per host system); the answers arrive as the drive's own bytes (the DVD
// physical-format descriptor, the READ TOC answer), which this class turns into the layout.

inline constexpr std::uint32_t kOpticalUserSectorBytes = 2048;
inline constexpr std::uint32_t kOpticalRawSectorBytes = 2352;
// Sense bytes asked for with a raw read.
inline constexpr std::size_t kOpticalSenseBytes = 20;
// Spindle speeds asked for by medium, in KB/s; 0 is the drive's maximum (its default).
inline constexpr std::uint32_t kCdSpindleSpeed = 3600;
inline constexpr std::uint32_t kDvdSpindleSpeed = 5540;
inline constexpr std::uint32_t kMaximumSpindleSpeed = 0;

// Media types as the drive reports them.
enum OpticalMediaType : std::int32_t
{
	OPTICAL_MEDIA_CD = -1,
	OPTICAL_MEDIA_DVD_SINGLE = 0,
	OPTICAL_MEDIA_DVD_PARALLEL = 1,
	OPTICAL_MEDIA_DVD_OPPOSITE = 2,
};

// One CD track: the control nibble in the high half of controlAdr, the ADR nibble in the low half
// (a data track with ADR 1 reads 0x41, an audio track 0x01).
struct DriveTocEntry
{
	std::uint32_t start = 0;
	std::uint8_t track = 0;
	std::uint8_t controlAdr = 0;

	bool operator==(const DriveTocEntry&) const = default;
};

// The physical-format descriptor of one DVD layer (READ DVD STRUCTURE format 0, after its
// 4-byte header); multi-byte fields big-endian.
inline constexpr std::size_t kDvdDescriptorBytes = 17;
using DvdLayerDescriptor = std::array<std::uint8_t, kDvdDescriptorBytes>;

// The largest READ TOC answer: the 4-byte header and 100 track descriptors of 8 bytes.
inline constexpr std::size_t kCdTocAnswerBytes = 804;

// What the descriptors of a DVD give.
struct DvdLayout
{
	std::int32_t mediaType = 0;
	std::uint32_t sectorCount = 0;
	std::uint32_t layerBreak = 0;
};

// A descriptor's layer count says whether a second descriptor (layer 1) is needed.
bool DvdNeedsLayer1(const DvdLayerDescriptor& layer0);
// The layout from layer 0's descriptor and, for parallel tracks, layer 1's. Nothing when a
// layer's end lies below its start (no usable medium) or layer 1 is needed but missing.
std::optional<DvdLayout> ParseDvdLayout(const DvdLayerDescriptor& layer0, const DvdLayerDescriptor* layer1);
// The tracks of a READ TOC answer (LBA form) without the lead-out; descriptors past the end of
// the answer are not read, whatever its length field says.
std::vector<DriveTocEntry> ParseCdToc(std::span<const std::uint8_t> answer);

// Where a raw read failed: the sense bytes the drive returned.
struct OpticalSense
{
	std::uint32_t length = 0;
	std::array<std::uint8_t, kOpticalSenseBytes> bytes = {};
};

// The current sub-channel Q position.
struct OpticalQPosition
{
	std::uint8_t adr = 0;
	std::uint8_t control = 0;
	std::uint8_t track = 0;
	std::uint8_t index = 0;
};

// The device calls of one host system. Results are 0 or an errno value.
class OpticalDriveBackend
{
public:
	virtual ~OpticalDriveBackend() = default;

	virtual int Open(const std::string& devicePath) = 0;
	virtual void Close() = 0;
	virtual bool IsOpen() const = 0;

	virtual int ReadDvdDescriptor(int layer, DvdLayerDescriptor& out) = 0;
	// A READ TOC answer in LBA form, lead-out included.
	virtual int ReadCdToc(std::vector<std::uint8_t>& answer) = 0;
	virtual int ReadDiscBytes(std::uint64_t& bytes) = 0;
	// Whole 2048-byte sectors into destination; bytesRead tells a short read.
	virtual int ReadUser(std::uint32_t first, std::uint32_t count, std::uint8_t* destination, std::size_t& bytesRead) = 0;
	// One raw 2352-byte sector; on failure the sense bytes say why.
	virtual int ReadRaw(std::uint32_t sector, std::uint8_t* destination, OpticalSense& sense) = 0;
	virtual int ReadQPosition(OpticalQPosition& out) = 0;
	virtual bool MediumPresent() = 0;
	// KB/s; kMaximumSpindleSpeed asks for the drive's maximum.
	virtual int SetSpeed(std::uint32_t kbPerSecond) = 0;
};

// The host's optical drives and a back end to open one with.
class OpticalDriveHost
{
public:
	virtual ~OpticalDriveHost() = default;
	// Device paths in the system's order.
	virtual std::vector<std::string> ListDrives() = 0;
	virtual bool IsOpticalDrive(const std::string& path) = 0;
	virtual std::unique_ptr<OpticalDriveBackend> CreateBackend() = 0;
};

// The host in use: the system's unless a test set another (null restores the system's).
OpticalDriveHost& CurrentOpticalDriveHost();
void SetOpticalDriveHostForTest(OpticalDriveHost* host);

std::vector<std::string> EnumerateOpticalDrives();
// Keeps a path naming an optical drive, else takes the first drive, or empties the path when
// there is none (and prints nothing); prints the drive it opens.
void ResolveDriveDevicePath(std::string& path);

class OpticalDrive
{
public:
	OpticalDrive(std::string devicePath, std::unique_ptr<OpticalDriveBackend> backend);
	// Gives the drive back its maximum speed.
	~OpticalDrive();

	OpticalDrive(const OpticalDrive&) = delete;
	OpticalDrive& operator=(const OpticalDrive&) = delete;

	// (Re)opens the device and reads the medium; true also without a medium.
	bool Reopen(Error* error);

	std::int32_t MediaType() const { return m_mediaType.load(std::memory_order_acquire); }
	std::uint32_t SectorCount() const { return m_sectorCount.load(std::memory_order_acquire); }
	// Sectors of layer 0 minus one; 0 for a single layer and a CD.
	std::uint32_t LayerBreak() const { return m_layerBreak.load(std::memory_order_acquire); }
	std::vector<DriveTocEntry> Toc() const;
	const std::string& DevicePath() const { return m_devicePath; }

	bool ReadUserSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* destination);
	bool ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* destination);
	// Replaces the high nibble of byte 0 (ADR) and bytes 1 and 2 (track, index) of the record.
	bool ReadCurrentQ(std::uint8_t* record);
	// A removed medium clears the layout; a new one is read in.
	bool MediaPresent();

private:
	bool ReopenLocked(Error* error);
	bool ReadDvdInformation();
	bool ReadCdInformation();
	void ClearMedium();
	void SetSpindleSpeed(std::uint32_t kbPerSecond);

	std::string m_devicePath;
	std::unique_ptr<OpticalDriveBackend> m_backend;
	// Guards the device (reads, queries, reopening) and the table; the layout fields are atomic
	// so that other threads can read them while a read runs.
	mutable std::mutex m_readMutex;
	std::atomic<std::int32_t> m_mediaType{0};
	std::atomic<std::uint32_t> m_sectorCount{0};
	std::atomic<std::uint32_t> m_layerBreak{0};
	std::vector<DriveTocEntry> m_toc;
};
