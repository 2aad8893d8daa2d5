/*
 * Carries out the drive's device calls on Linux and finds the drives there. A host object lists
 * the block devices with the optical prefix and makes back ends, each of which owns one file
 * descriptor. CD-ROM ioctls answer most queries, pread delivers user sectors and an SG_IO command
 * delivers raw ones. The kernel hands out DVD and CD tables as parsed structs, so PackDvdLayer and
 * PackCdToc turn them back into the drive's byte layout, which OpticalDrive.cpp parses.
 */
#include "core/CDVD/drive/OpticalDriveLinux.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
	constexpr const char* kBlockClassFolder = "/sys/class/block";
	constexpr std::string_view kOpticalDevicePrefix = "sr";
	constexpr std::uint32_t kDriverSpeedUnit = 177;

	// READ CD: any sector type, the sector number big-endian at bytes 2-5, one sector, with sync,
	// all headers, user data and EDC/ECC (byte 9 = 0xF8), no sub-channel.
	constexpr std::uint8_t kReadCdOpcode = 0xBE;
	constexpr std::uint8_t kReadCdWholeSector = 0xF8;
	constexpr std::size_t kReadCdCommandBytes = 12;
	constexpr unsigned int kReadCdTimeoutMs = 5000;

	constexpr std::size_t kTocDescriptorBytes = 8;

	void StoreBE32(std::uint8_t* out, std::uint32_t value)
	{
		out[0] = static_cast<std::uint8_t>(value >> 24);
		out[1] = static_cast<std::uint8_t>(value >> 16);
		out[2] = static_cast<std::uint8_t>(value >> 8);
		out[3] = static_cast<std::uint8_t>(value);
	}

	int OpenDevice(const std::string& path)
	{
		int fd;
		// O_NONBLOCK lets the open succeed on a drive without a medium; an open interrupted by a
		// signal is tried again.
		do
			fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		while (fd < 0 && errno == EINTR);
		return fd;
	}

	class LinuxBackend final : public OpticalDriveBackend
	{
	public:
		~LinuxBackend() override { Close(); }

		int Open(const std::string& devicePath) override
		{
			Close();
			m_fd = OpenDevice(devicePath);
			return m_fd < 0 ? errno : 0;
		}

		void Close() override
		{
			if (m_fd >= 0)
				::close(m_fd);
			// Marks the descriptor as gone, so a second Close, such as the destructor's, does
			// nothing.
			m_fd = -1;
		}

		bool IsOpen() const override { return m_fd >= 0; }

		int ReadDvdDescriptor(int layer, DvdLayerDescriptor& out) override
		{
			dvd_struct request = {};
			request.type = DVD_STRUCT_PHYSICAL;
			request.physical.layer_num = static_cast<__u8>(layer);
			if (::ioctl(m_fd, DVD_READ_STRUCT, &request) < 0)
				return errno;
			// The layer number doubles as the array index, so it must stay within the struct's
			// layer array; OpticalDrive asks for 0 and 1.
			out = PackDvdLayer(request.physical.layer[layer]);
			return 0;
		}

		int ReadCdToc(std::vector<std::uint8_t>& answer) override
		{
			cdrom_tochdr header = {};
			if (::ioctl(m_fd, CDROMREADTOCHDR, &header) < 0)
				return errno;
			std::vector<cdrom_tocentry> entries;
			// The track numbers come from the drive: a last below the first reads no track.
			for (unsigned int track = header.cdth_trk0; track <= header.cdth_trk1 && track <= 99; track++)
			{
				cdrom_tocentry entry = {};
				entry.cdte_track = static_cast<__u8>(track);
				entry.cdte_format = CDROM_LBA;
				if (::ioctl(m_fd, CDROMREADTOCENTRY, &entry) < 0)
					return errno;
				entries.push_back(entry);
			}
			cdrom_tocentry leadOut = {};
			leadOut.cdte_track = CDROM_LEADOUT;
			leadOut.cdte_format = CDROM_LBA;
			if (::ioctl(m_fd, CDROMREADTOCENTRY, &leadOut) < 0)
				return errno;
			entries.push_back(leadOut);
			answer = PackCdToc(header, entries);
			return 0;
		}

		int ReadDiscBytes(std::uint64_t& bytes) override
		{
			std::uint64_t size = 0;
			if (::ioctl(m_fd, BLKGETSIZE64, &size) < 0)
				return errno;
			bytes = size;
			return 0;
		}

		int ReadUser(std::uint32_t first, std::uint32_t count, std::uint8_t* destination, std::size_t& bytesRead) override
		{
			const std::size_t wanted = static_cast<std::size_t>(count) * kOpticalUserSectorBytes;
			const off_t offset = static_cast<off_t>(first) * kOpticalUserSectorBytes;
			bytesRead = 0;
			while (bytesRead < wanted)
			{
				// pread may return less than asked, so the loop goes on from where it stopped. At
				// the end of the device it returns 0, which ends the loop with success; the caller
				// detects the short read from bytesRead.
				const ssize_t got = ::pread(m_fd, destination + bytesRead, wanted - bytesRead, offset + static_cast<off_t>(bytesRead));
				if (got < 0)
				{
					if (errno == EINTR)
						continue;
					return errno;
				}
				if (got == 0)
					break;
				bytesRead += static_cast<std::size_t>(got);
			}
			return 0;
		}

		int ReadRaw(std::uint32_t sector, std::uint8_t* destination, OpticalSense& sense) override
		{
			std::uint8_t command[kReadCdCommandBytes] = {};
			command[0] = kReadCdOpcode;
			StoreBE32(&command[2], sector);
			command[8] = 1;
			command[9] = kReadCdWholeSector;

			sg_io_hdr_t io = {};
			io.interface_id = 'S';
			io.dxfer_direction = SG_DXFER_FROM_DEV;
			io.cmd_len = kReadCdCommandBytes;
			io.cmdp = command;
			io.mx_sb_len = static_cast<unsigned char>(sense.bytes.size());
			io.sbp = sense.bytes.data();
			io.dxfer_len = kOpticalRawSectorBytes;
			io.dxferp = destination;
			io.timeout = kReadCdTimeoutMs;
			const int result = ::ioctl(m_fd, SG_IO, &io);
			const int err = errno;
			sense.length = io.sb_len_wr;
			if (result < 0)
				return err;
			// A successful ioctl does not mean that the command succeeded: the three status fields
			// tell how it ended, and a non-zero resid means that the transfer was not the full
			// 2352 bytes.
			const bool complete = io.status == 0 && io.host_status == 0 && io.driver_status == 0 && io.resid == 0;
			return complete ? 0 : EIO;
		}

		int ReadQPosition(OpticalQPosition& out) override
		{
			cdrom_subchnl channel = {};
			// The format governs just the address fields, which are not used here, but the kernel
			// rejects a request without a valid one.
			channel.cdsc_format = CDROM_MSF;
			if (::ioctl(m_fd, CDROMSUBCHNL, &channel) < 0)
				return errno;
			out.adr = channel.cdsc_adr;
			out.control = channel.cdsc_ctrl;
			out.track = channel.cdsc_trk;
			out.index = channel.cdsc_ind;
			return 0;
		}

		// An open tray, a drive that is not ready and a failed ioctl count as no medium, since
		// only CDS_DISC_OK passes.
		bool MediumPresent() override { return ::ioctl(m_fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK; }

		int SetSpeed(std::uint32_t kbPerSecond) override
		{
			if (::ioctl(m_fd, CDROM_SELECT_SPEED, LinuxSpeedFactor(kbPerSecond)) < 0)
				return errno;
			return 0;
		}

	private:
		int m_fd = -1;
	};

	class LinuxHost final : public OpticalDriveHost
	{
	public:
		std::vector<std::string> ListDrives() override
		{
			std::vector<std::string> names;
			std::error_code ec;
			for (const auto& entry : std::filesystem::directory_iterator(kBlockClassFolder, ec))
			{
				std::string name = entry.path().filename().string();
				if (name.starts_with(kOpticalDevicePrefix))
					names.push_back(std::move(name));
			}
			// Directory order is unspecified; sorting gives a stable first entry, the one
			// ResolveDriveDevicePath falls back to.
			std::sort(names.begin(), names.end());
			std::vector<std::string> paths;
			for (const std::string& name : names)
				paths.push_back("/dev/" + name);
			return paths;
		}

		bool IsOpticalDrive(const std::string& path) override
		{
			const int fd = OpenDevice(path);
			if (fd < 0)
				return false;
			// Tells a CD-ROM device from another path that merely opens, on which this query
			// fails.
			const bool drive = ::ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
			::close(fd);
			return drive;
		}

		std::unique_ptr<OpticalDriveBackend> CreateBackend() override { return std::make_unique<LinuxBackend>(); }
	};
} // namespace

OpticalDriveHost& LinuxOpticalDriveHost()
{
	static LinuxHost host;
	return host;
}

DvdLayerDescriptor PackDvdLayer(const dvd_layer& layer)
{
	DvdLayerDescriptor d = {};
	d[0] = static_cast<std::uint8_t>((layer.book_type << 4) | layer.book_version);
	d[1] = static_cast<std::uint8_t>((layer.disc_size << 4) | layer.min_rate);
	// With nlayers, track_path and layer_type all 1 this gives 0x20 | 0x10 | 0x01 = 0x31, the byte
	// from which DvdNeedsLayer1 and ParseDvdLayout tell the layer arrangement.
	d[2] = static_cast<std::uint8_t>((layer.nlayers << 5) | (layer.track_path << 4) | layer.layer_type);
	d[3] = static_cast<std::uint8_t>((layer.linear_density << 4) | layer.track_density);
	StoreBE32(&d[4], layer.start_sector);
	StoreBE32(&d[8], layer.end_sector);
	StoreBE32(&d[12], layer.end_sector_l0);
	d[16] = static_cast<std::uint8_t>(layer.bca << 7);
	return d;
}

std::vector<std::uint8_t> PackCdToc(const cdrom_tochdr& header, std::span<const cdrom_tocentry> entries)
{
	std::vector<std::uint8_t> answer(4 + entries.size() * kTocDescriptorBytes);
	// Leaves out the length field's own two bytes: three entries give 26 in a 28-byte answer.
	const std::size_t length = 2 + entries.size() * kTocDescriptorBytes;
	answer[0] = static_cast<std::uint8_t>(length >> 8);
	answer[1] = static_cast<std::uint8_t>(length);
	answer[2] = header.cdth_trk0;
	answer[3] = header.cdth_trk1;
	for (std::size_t i = 0; i < entries.size(); i++)
	{
		const cdrom_tocentry& e = entries[i];
		std::uint8_t* d = answer.data() + 4 + i * kTocDescriptorBytes;
		// ADR goes in the high nibble, where ParseCdToc expects it: ADR 1 with control 4 gives
		// 0x14, which is swapped there to 0x41.
		d[1] = static_cast<std::uint8_t>((e.cdte_adr << 4) | e.cdte_ctrl);
		d[2] = e.cdte_track;
		StoreBE32(&d[4], static_cast<std::uint32_t>(e.cdte_addr.lba));
	}
	return answer;
}

int LinuxSpeedFactor(std::uint32_t kbPerSecond)
{
	if (kbPerSecond == kMaximumSpindleSpeed)
		return 0;
	// Adding half the unit rounds to the nearest factor: 3600 gives 3688 / 177 = 20 and 5540 gives
	// 5628 / 177 = 31. Low speeds are raised to 1, because 0 asks for the maximum: 50 would
	// otherwise give 138 / 177 = 0.
	return static_cast<int>(std::max<std::uint32_t>(1, (kbPerSecond + kDriverSpeedUnit / 2) / kDriverSpeedUnit));
}
