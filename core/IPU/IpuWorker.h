#pragma once

#include <cstdint>

// The command worker: carries out the current command (codes 1-8) until it completes or must
// wait for input or output room; each call goes on from where the last one stopped. It runs the
// build of the vector ISA level IpuResetState picked (IpuConversion.h).
void IpuRunCommand();

// FMV detection, on every run of a VLC decode: seven runs start a movie once, and each stamps the
// EE cycle of the last decode (IpuFmvState).
void IpuCountVlcDecode();

// A command write abandons the suspended command: its start delays are forgotten, so the new
// command waits its own.
void IpuForgetStartDelays();

// The worker's own values ride in the decoder record's reserved words, so that a saved state
// resumes them: the first holds a coefficient's table entry read before its sign or escape
// fields; the second the values below.
inline constexpr std::uint32_t IPU_PRIVATE_SKIP_MASK = 0xffff; // intra decode's skipped addresses
inline constexpr std::uint32_t IPU_PRIVATE_IDEC_DELAY = 1u << 30; // intra decode's start delay taken
inline constexpr std::uint32_t IPU_PRIVATE_BDEC_DELAY = 1u << 31; // block decode's start delay taken
