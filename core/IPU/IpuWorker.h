#pragma once

// The command worker: carries out the current command (codes 1-8) until it completes or must
// wait for input or output room; each call goes on from where the last one stopped. It runs the
// build of the vector ISA level IpuResetState picked (IpuConversion.h).
void IpuRunCommand();

// FMV detection, on every run of a VLC decode: seven runs start a movie once, and each stamps the
// EE cycle of the last decode (IpuFmvState).
void IpuCountVlcDecode();
