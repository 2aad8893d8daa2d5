#pragma once

#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// Little-endian bytes written by hand, for expected files and damaged ones.
	class ByteWriter
	{
	public:
		ByteWriter& U8(std::uint8_t value);
		ByteWriter& U32(std::uint32_t value);
		ByteWriter& Bytes(std::string_view bytes);
		ByteWriter& Fill(std::size_t count, std::uint8_t value);
		const std::string& str() const { return m_bytes; }

	private:
		std::string m_bytes;
	};

	enum class DumpKind
	{
		Raw,
		Xz,
		Zst,
	};
	inline constexpr DumpKind kAllKinds[] = {DumpKind::Raw, DumpKind::Xz, DumpKind::Zst};
	const char* DumpExtension(DumpKind kind);

	// What a dump records, and what a reader must give back from it.
	struct DumpContent
	{
		struct Step
		{
			enum class Type
			{
				Transfer,
				ReadFifo,
				VSync,
			} type;
			std::uint8_t path = 0;
			std::string data; // transfer bytes, or the registers of a vsync
			std::uint32_t value = 0; // quadwords read, or the vsync field
		};

		std::string serial;
		std::uint32_t crc = 0;
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::vector<std::uint32_t> pixels;
		std::string state;
		std::string registers;
		std::vector<Step> steps;

		// A dump of the given state size and number of frames with seeded pseudo-random bytes;
		// redundancy 0 gives incompressible data, higher values longer repeated runs.
		static DumpContent Make(std::uint64_t seed, std::size_t stateSize, int frames, std::size_t transferSize,
			int redundancy);
	};

	// Writes the content with the writer of the kind; returns the file name it was given.
	std::string WriteDump(const DumpContent& content, DumpKind kind, const std::string& nameWithoutExtension);

	// The packets a reader should return for the content (empty transfers and reads left out).
	struct ExpectedPacket
	{
		std::uint8_t id;
		std::uint8_t path;
		std::string data;
		bool operator==(const ExpectedPacket&) const = default;
	};
	std::vector<ExpectedPacket> ExpectedPackets(const DumpContent& content);
	std::vector<ExpectedPacket> PacketsOf(const GSDumpFile& dump);

	// The smallest complete dump: old form, empty state, registers of zeros, no packets.
	std::string MinimalDump();

	// Runs a shell command; its exit status.
	int RunCommand(const std::string& command);
	std::string Quoted(const std::string& path);
} // namespace kvex::test
