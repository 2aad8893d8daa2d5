#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kvex::test
{
	// How a CSO or ZSO file is written.
	struct CsoOptions
	{
		// 'Z' frames are LZ4 blocks, 'C' frames raw deflate.
		bool zso = false;
		std::uint32_t frameSize = 2048;
		// Frame positions are stored divided by 2^indexShift; frames start on such boundaries.
		std::uint8_t indexShift = 0;
		std::uint8_t version = 1;
		// Frames stored as they are (bit 31) whatever they compress to.
		std::set<std::uint32_t> storedFrames;
	};

	// A written CSO or ZSO file, with setters for the damaged forms tests need.
	struct CsoImage
	{
		std::vector<std::uint8_t> bytes;
		std::uint32_t frameCount = 0;

		static constexpr std::size_t IndexOffset = 24;

		std::uint32_t IndexEntry(std::uint32_t i) const;
		void SetIndexEntry(std::uint32_t i, std::uint32_t value);
		// The frame's file position and stored length, from the index.
		std::uint64_t FramePosition(std::uint32_t i) const;
		std::uint64_t FrameLength(std::uint32_t i) const;
		bool FrameStored(std::uint32_t i) const { return (IndexEntry(i) & 0x80000000u) != 0; }

		void SetMagic(const char (&magic)[5]);
		void SetUncompressedSize(std::uint64_t size);
		void SetFrameSize(std::uint32_t size);
		void SetVersion(std::uint8_t version);
		void SetIndexShift(std::uint8_t shift);

		// Writes the bytes to a file; fails the current test on error.
		void WriteTo(const std::string& path) const;
	};

	// Cuts a plain image into frames (the last one padded with zeros), compresses each with raw
	// deflate (CSO) or LZ4_compress_default (ZSO), and stores a frame as it is when it does not
	// get smaller or when asked to. Shares no code with the reader.
	CsoImage WriteCso(std::span<const std::uint8_t> image, const CsoOptions& options = {});
} // namespace kvex::test
