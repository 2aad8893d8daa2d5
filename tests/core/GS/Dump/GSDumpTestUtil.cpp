/*
 * Builds GS dumps for the tests and works out what reading them back must give. A DumpContent
 * holds a dump's state, registers and steps; WriteDump plays it through the real dump writers,
 * while ExpectedPackets turns the same content into the packets a reader should find, for
 * comparison with what PacketsOf takes from a loaded file. ByteWriter lays out bytes by hand, for
 * payloads and for whole small dumps. The remaining helpers run shell commands and report their
 * exit codes.
 */
#include "GSDumpTestUtil.h"

#include "TempDir.h"

#include "core/GS/Dump/GSDumpFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/wait.h>

namespace kvex::test
{
	ByteWriter& ByteWriter::U8(std::uint8_t value)
	{
		m_bytes.push_back(static_cast<char>(value));
		return *this;
	}

	ByteWriter& ByteWriter::U32(std::uint32_t value)
	{
		// Lowest byte first, whatever the host's byte order: 0x0BADF00D goes out as 0D F0 AD 0B.
		for (int i = 0; i < 4; i++)
			U8(static_cast<std::uint8_t>(value >> (8 * i)));
		return *this;
	}

	ByteWriter& ByteWriter::Bytes(std::string_view bytes)
	{
		m_bytes.append(bytes);
		return *this;
	}

	ByteWriter& ByteWriter::Fill(std::size_t count, std::uint8_t value)
	{
		m_bytes.append(count, static_cast<char>(value));
		return *this;
	}

	const char* DumpExtension(DumpKind kind)
	{
		switch (kind)
		{
			case DumpKind::Raw:
				return ".gs";
			case DumpKind::Xz:
				return ".gs.xz";
			case DumpKind::Zst:
				return ".gs.zst";
		}
		return "";
	}

	namespace
	{
		// Fills size bytes with runs of one repeated value, so a higher redundancy gives data that
		// compresses better. Redundancy 2 gives runs of 1 to 8 bytes; 0 or less gives single
		// bytes.
		std::string RandomBytes(std::mt19937_64& rng, std::size_t size, int redundancy)
		{
			std::string bytes;
			bytes.reserve(size);
			while (bytes.size() < size)
			{
				const char value = static_cast<char>(rng());
				const std::size_t run = (redundancy > 0) ? 1 + rng() % (4 * static_cast<unsigned>(redundancy)) : 1;
				// The last run is cut to what is left, so the result has exactly size bytes.
				bytes.append(std::min(run, size - bytes.size()), value);
			}
			return bytes;
		}
	} // namespace

	// One generator feeds every field in a fixed order, so equal arguments give equal content. An
	// added or moved draw changes all the bytes after it.
	DumpContent DumpContent::Make(std::uint64_t seed, std::size_t stateSize, int frames, std::size_t transferSize,
		int redundancy)
	{
		std::mt19937_64 rng(seed);
		DumpContent content;
		content.serial = "SLUS-21964";
		content.crc = static_cast<std::uint32_t>(rng());
		content.state = RandomBytes(rng, stateSize, redundancy);
		content.registers = RandomBytes(rng, GSDumpFormat::kRegistersSize, redundancy);
		for (int frame = 0; frame < frames; frame++)
		{
			const auto path = static_cast<std::uint8_t>(frame % 4);
			content.steps.push_back({Step::Type::Transfer, path, RandomBytes(rng, transferSize, redundancy), 0});
			// The empty transfer and the zero-count read below are there to be dropped:
			// ExpectedPackets lists no packet for either.
			content.steps.push_back({Step::Type::Transfer, path, {}, 0});
			content.steps.push_back({Step::Type::ReadFifo, 0, {}, static_cast<std::uint32_t>(frame + 1)});
			content.steps.push_back({Step::Type::ReadFifo, 0, {}, 0});
			content.steps.push_back({Step::Type::VSync, 0,
				RandomBytes(rng, GSDumpFormat::kRegistersSize, redundancy), static_cast<std::uint32_t>(frame & 1)});
		}
		return content;
	}

	std::string WriteDump(const DumpContent& content, DumpKind kind, const std::string& nameWithoutExtension)
	{
		const std::span<const std::uint8_t> state(
			reinterpret_cast<const std::uint8_t*>(content.state.data()), content.state.size());
		// data() of an empty vector need not be null, so the lack of pixels is passed as an
		// explicit null.
		const std::uint32_t* pixels = content.pixels.empty() ? nullptr : content.pixels.data();
		std::unique_ptr<GSDumpBase> dump;
		switch (kind)
		{
			case DumpKind::Raw:
				dump = GSDumpBase::OpenUncompressed(nameWithoutExtension, content.serial, content.crc, content.width,
					content.height, pixels, state, content.registers.data());
				break;
			case DumpKind::Xz:
				dump = GSDumpBase::OpenXz(nameWithoutExtension, content.serial, content.crc, content.width,
					content.height, pixels, state, content.registers.data());
				break;
			case DumpKind::Zst:
				dump = GSDumpBase::OpenZst(nameWithoutExtension, content.serial, content.crc, content.width,
					content.height, pixels, state, content.registers.data());
				break;
		}
		for (const DumpContent::Step& step : content.steps)
		{
			switch (step.type)
			{
				case DumpContent::Step::Type::Transfer:
					dump->AppendTransfer(step.path, step.data.data(), step.data.size());
					break;
				case DumpContent::Step::Type::ReadFifo:
					dump->AppendReadFifo(step.value);
					break;
				case DumpContent::Step::Type::VSync:
					// The registers go as a bare pointer with no length, so a VSync step's data
					// must hold a whole register block.
					EXPECT_FALSE(dump->AppendVSync(static_cast<std::uint8_t>(step.value), false, step.data.data()));
					break;
			}
		}
		EXPECT_FALSE(dump->HasFailed());
		// Copied out first, because the reset destroys the writer that supplies the name.
		std::string name = dump->GetFileName();
		dump.reset();
		return name;
	}

	// A VSync step becomes two packets, Registers and then VSync. With a non-zero transfer size,
	// each frame from Make therefore yields four: transfer, FIFO read, registers, vsync.
	std::vector<ExpectedPacket> ExpectedPackets(const DumpContent& content)
	{
		using GSDumpFormat::PacketType;
		std::vector<ExpectedPacket> packets;
		for (const DumpContent::Step& step : content.steps)
		{
			switch (step.type)
			{
				case DumpContent::Step::Type::Transfer:
					if (!step.data.empty())
						packets.push_back({static_cast<std::uint8_t>(PacketType::Transfer), step.path, step.data});
					break;
				case DumpContent::Step::Type::ReadFifo:
					if (step.value != 0)
						packets.push_back({static_cast<std::uint8_t>(PacketType::ReadFIFO), GSDumpFormat::kNoPath,
							ByteWriter().U32(step.value).str()});
					break;
				case DumpContent::Step::Type::VSync:
					packets.push_back({static_cast<std::uint8_t>(PacketType::Registers), GSDumpFormat::kNoPath, step.data});
					packets.push_back({static_cast<std::uint8_t>(PacketType::VSync), GSDumpFormat::kNoPath,
						ByteWriter().U8(static_cast<std::uint8_t>(step.value)).str()});
					break;
			}
		}
		return packets;
	}

	std::vector<ExpectedPacket> PacketsOf(const GSDumpFile& dump)
	{
		std::vector<ExpectedPacket> packets;
		for (const GSDumpPacket& packet : dump.GetPackets())
		{
			// Data is null exactly when the length is 0; the copy below relies on this.
			EXPECT_EQ(packet.data == nullptr, packet.length == 0);
			std::string data;
			if (packet.data)
				data.assign(reinterpret_cast<const char*>(packet.data), static_cast<std::size_t>(packet.length));
			packets.push_back({packet.id, packet.path, std::move(data)});
		}
		return packets;
	}

	// Two words and 8192 zero bytes, 8200 in all, with no packet after them.
	std::string MinimalDump()
	{
		return ByteWriter().U32(0x0BADF00D).U32(0).Fill(8192, 0).str();
	}

	int RunCommand(const std::string& command)
	{
		// system() returns a wait status, not the exit code. A failed launch or a command ended by
		// a signal both give -1.
		const int status = std::system(command.c_str());
		return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
	}

	// Single quotes keep the shell from splitting or expanding the path, which must itself contain
	// none.
	std::string Quoted(const std::string& path)
	{
		return "'" + path + "'";
	}
} // namespace kvex::test
