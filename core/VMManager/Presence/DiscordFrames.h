#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The chat service's local IPC framing: u32 LE opcode, u32 LE payload length, then the JSON text.
namespace DiscordIpc
{
	enum class Opcode : std::uint32_t
	{
		Handshake = 0,
		Frame = 1,
		Close = 2,
		Ping = 3,
		Pong = 4,
	};

	inline constexpr std::size_t HeaderSize = 8;
	// The peer is another local process: a longer frame is a broken or hostile stream.
	inline constexpr std::uint32_t MaxPayload = 64 * 1024;

	struct Frame
	{
		Opcode opcode;
		std::string payload;
	};

	std::string EncodeFrame(Opcode opcode, std::string_view payload);

	// Collects the bytes of the stream and cuts frames out of it. A header with an unknown opcode
	// or an oversized length puts the reader into its failed state for good.
	class FrameReader
	{
	public:
		void Append(const std::uint8_t* data, std::size_t size);
		// The next whole frame, or nothing when none is complete (or the stream failed).
		std::optional<Frame> Next();
		bool Failed() const { return m_failed; }
		void Reset();

	private:
		std::string m_buffer;
		bool m_failed = false;
	};

	// JSON text of a string: quotes, backslashes and control characters escaped, invalid UTF-8
	// replaced by U+FFFD.
	std::string JsonString(std::string_view text);
} // namespace DiscordIpc
