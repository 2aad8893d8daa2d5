#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvex::test
{
	// Bytes through zlib's deflate, whole: a gzip stream (window bits 31) or a zlib one (15).
	std::string DeflateStream(std::span<const std::uint8_t> data, int level, int windowBits = 31);

	// What the gzip index fuzzer loads its index files beside (and its seed index is built from):
	// 5 MiB, mostly zero, with a noise sector every 97: a stream with two access points.
	std::vector<std::uint8_t> GzipIndexFuzzImage();
} // namespace kvex::test
