#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// What the runner's calls leave for the GS thread within one frame: records of a 16-byte header
// (kind, payload byte count, 8 zero bytes) followed by the payload padded with zeros to a multiple
// of 16, one after the other without gaps.

enum class FrameCommandKind : std::uint32_t
{
	Path1 = 1,
	Path2 = 2,
	Path3 = 3,
	// The path text with its terminating zero byte, which the count includes.
	Snapshot = 4,
	// f32 multiplier.
	Upscale = 5,
	// u32 0 or 1.
	SoftwareRendering = 6,
	MoviePlaying = 7,
	Osd = 8,
};

struct FrameCommandHeader
{
	std::uint32_t kind;
	std::uint32_t bytes;
	std::uint64_t zero;
};
static_assert(sizeof(FrameCommandHeader) == 16);

inline constexpr std::size_t FrameCommandAlignment = 16;

constexpr std::size_t PaddedCommandBytes(std::size_t bytes)
{
	return (bytes + FrameCommandAlignment - 1) & ~(FrameCommandAlignment - 1);
}

// A growable byte array whose capacity only grows: a buffer that once held a large frame appends
// later frames without reallocating. Clearing keeps the capacity.
class FrameCommandBuffer
{
public:
	FrameCommandBuffer() = default;
	FrameCommandBuffer(FrameCommandBuffer&& other) noexcept;
	FrameCommandBuffer& operator=(FrameCommandBuffer&& other) noexcept;
	FrameCommandBuffer(const FrameCommandBuffer&) = delete;
	FrameCommandBuffer& operator=(const FrameCommandBuffer&) = delete;

	const std::uint8_t* data() const { return m_data.get(); }
	std::size_t size() const { return m_size; }
	std::size_t capacity() const { return m_capacity; }
	bool empty() const { return m_size == 0; }

	void clear() { m_size = 0; }
	void reserve(std::size_t capacity);

	// One record: the header, the payload and zeros up to the next multiple of 16.
	void Append(FrameCommandKind kind, const void* payload, std::uint32_t bytes);
	// A record of kinds 5 to 8: a 4-byte value.
	void AppendValue(FrameCommandKind kind, std::uint32_t value);
	// Every record of another buffer, after this one's.
	void AppendRecords(const FrameCommandBuffer& other);

private:
	std::unique_ptr<std::uint8_t[]> m_data;
	std::size_t m_size = 0;
	std::size_t m_capacity = 0;
};

// One record found by the walk: its kind as written and its payload.
struct FrameCommandView
{
	std::uint32_t kind;
	const std::uint8_t* payload;
	std::uint32_t bytes;
};

// Calls visit for each record from the start of data. A record is visited only when its header
// and its padded payload lie within the bytes; the first that does not fit ends the walk, so no
// header can lead the walk past the end. Returns the number of bytes walked.
template <typename Visit>
std::size_t WalkFrameCommands(const std::uint8_t* data, std::size_t size, Visit&& visit)
{
	std::size_t offset = 0;
	while (size - offset >= sizeof(FrameCommandHeader))
	{
		FrameCommandHeader header;
		__builtin_memcpy(&header, data + offset, sizeof(header));
		const std::size_t padded = PaddedCommandBytes(header.bytes);
		if (padded > size - offset - sizeof(FrameCommandHeader))
			break;
		visit(FrameCommandView{header.kind, data + offset + sizeof(FrameCommandHeader), header.bytes});
		offset += sizeof(FrameCommandHeader) + padded;
	}
	return offset;
}
