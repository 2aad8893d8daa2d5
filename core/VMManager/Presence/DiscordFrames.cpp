/*
 * Turns payloads into length-prefixed frames and cuts such frames back out of a byte stream. Both
 * directions build or read the header byte by byte, so the host's byte order does not matter. A
 * FrameReader is fed through Append and then asked with Next until it yields nothing; after a bad
 * header it ignores input until Reset.
 */
#include "core/VMManager/Presence/DiscordFrames.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace
{
	void PutLE32(std::string& out, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
	}

	std::uint32_t GetLE32(const char* p)
	{
		std::uint32_t value = 0;
		for (int i = 0; i < 4; i++)
			value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
		return value;
	}
} // namespace

std::string DiscordIpc::EncodeFrame(Opcode opcode, std::string_view payload)
{
	std::string out;
	out.reserve(HeaderSize + payload.size());
	PutLE32(out, static_cast<std::uint32_t>(opcode));
	PutLE32(out, static_cast<std::uint32_t>(payload.size()));
	out.append(payload);
	return out;
}

void DiscordIpc::FrameReader::Append(const std::uint8_t* data, std::size_t size)
{
	if (!m_failed)
		m_buffer.append(reinterpret_cast<const char*>(data), size);
}

std::optional<DiscordIpc::Frame> DiscordIpc::FrameReader::Next()
{
	if (m_failed || m_buffer.size() < HeaderSize)
		return std::nullopt;
	const std::uint32_t opcode = GetLE32(m_buffer.data());
	const std::uint32_t length = GetLE32(m_buffer.data() + 4);
	// Tested before the payload has arrived, so an oversized length fails at once instead of being
	// buffered.
	if (opcode > static_cast<std::uint32_t>(Opcode::Pong) || length > MaxPayload)
	{
		m_failed = true;
		m_buffer.clear();
		return std::nullopt;
	}
	// A 10-byte payload needs 18 bytes in the buffer; whatever follows them stays for the next
	// call.
	if (m_buffer.size() - HeaderSize < length)
		return std::nullopt;
	Frame frame{static_cast<Opcode>(opcode), m_buffer.substr(HeaderSize, length)};
	m_buffer.erase(0, HeaderSize + length);
	return frame;
}

void DiscordIpc::FrameReader::Reset()
{
	m_buffer.clear();
	m_failed = false;
}

std::string DiscordIpc::JsonString(std::string_view text)
{
	return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
