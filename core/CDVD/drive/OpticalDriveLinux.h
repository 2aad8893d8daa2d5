#pragma once

#include "core/CDVD/drive/OpticalDrive.h"

#include <linux/cdrom.h>

#include <span>
#include <vector>

// The Linux back end of OpticalDrive: the sr block devices, the cdrom driver's ioctls and SCSI
// pass-through (SG_IO) for raw sectors. The driver hands over parsed structures; they are packed
// back into the drive's own answer bytes here so that one parser serves every host.

OpticalDriveHost& LinuxOpticalDriveHost();

// The physical-format descriptor of the layer DVD_READ_STRUCT filled.
DvdLayerDescriptor PackDvdLayer(const dvd_layer& layer);
// A READ TOC answer (LBA form) from the header and the entries read, lead-out included.
std::vector<std::uint8_t> PackCdToc(const cdrom_tochdr& header, std::span<const cdrom_tocentry> entries);
// CDROM_SELECT_SPEED counts in the driver's CD speed unit of 177 KB/s; 0 is the maximum.
int LinuxSpeedFactor(std::uint32_t kbPerSecond);
