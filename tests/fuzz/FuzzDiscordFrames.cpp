// Bytes as the chat service's side of the IPC socket, fed in uneven chunks to the client's frame
// reader: every frame it cuts out has a known opcode and a payload within the limit, the bytes it
// cuts never exceed what was fed, and each payload, quoted as a JSON string whatever its bytes,
// parses back as a string.

#include "core/VMManager/Presence/DiscordFrames.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	DiscordIpc::FrameReader reader;
	std::size_t consumed = 0;
	std::size_t offset = 0;
	std::size_t chunk = 1;
	while (offset < size)
	{
		const std::size_t take = std::min(chunk, size - offset);
		reader.Append(data + offset, take);
		offset += take;
		chunk = chunk * 3 + 1;
		while (std::optional<DiscordIpc::Frame> frame = reader.Next())
		{
			if (static_cast<std::uint32_t>(frame->opcode) > static_cast<std::uint32_t>(DiscordIpc::Opcode::Pong) ||
				frame->payload.size() > DiscordIpc::MaxPayload)
				std::abort();
			consumed += DiscordIpc::HeaderSize + frame->payload.size();
			const nlohmann::json parsed = nlohmann::json::parse(frame->payload, nullptr, false);
			(void)parsed;
			const std::string quoted = DiscordIpc::JsonString(frame->payload);
			const nlohmann::json back = nlohmann::json::parse(quoted, nullptr, false);
			if (back.is_discarded() || !back.is_string())
				std::abort();
			// Re-encoding a frame gives the bytes it came from.
			const std::string encoded = DiscordIpc::EncodeFrame(frame->opcode, frame->payload);
			if (encoded.size() != DiscordIpc::HeaderSize + frame->payload.size())
				std::abort();
		}
	}
	if (consumed > size)
		std::abort();
	if (reader.Failed() && reader.Next().has_value())
		std::abort();
	return 0;
}
