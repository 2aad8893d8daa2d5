#pragma once

#include "core/VMManager/SaveState.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The second freeze stream: a reader or writer of fixed-width little-endian values,
// length-prefixed strings and text markers over an abstract byte stream. The serial ports, the
// controllers, USB and the achievements blob save through it.
//
// Failure is sticky: a short read or write sets the error flag, after which reads deliver zeros
// and writes are skipped. A marker that does not match only makes CheckMarker false; the caller
// decides what that means.
class StateWrapper
{
public:
	class IStream
	{
	public:
		virtual ~IStream() = default;
		// Both return how many bytes were copied.
		virtual std::uint32_t Read(void* destination, std::uint32_t n) = 0;
		virtual std::uint32_t Write(const void* source, std::uint32_t n) = 0;
		virtual std::uint32_t GetPosition() = 0;
		// A seek outside [0, size] fails and leaves the position where it was.
		virtual bool SeekAbsolute(std::uint32_t position) = 0;
		virtual bool SeekRelative(std::int32_t delta) = 0;
	};

	// Reads bytes it does not own; writes nothing.
	class ReadOnlyMemoryStream final : public IStream
	{
	public:
		ReadOnlyMemoryStream(const void* data, std::uint32_t size);

		std::uint32_t Read(void* destination, std::uint32_t n) override;
		std::uint32_t Write(const void* source, std::uint32_t n) override;
		std::uint32_t GetPosition() override { return m_position; }
		bool SeekAbsolute(std::uint32_t position) override;
		bool SeekRelative(std::int32_t delta) override;

	private:
		const std::uint8_t* m_data;
		std::uint32_t m_size;
		std::uint32_t m_position = 0;
	};

	// Reads and writes a byte vector of its own, which writes past the end grow.
	class VectorMemoryStream final : public IStream
	{
	public:
		VectorMemoryStream() = default;
		explicit VectorMemoryStream(std::uint32_t reserve);

		std::uint32_t Read(void* destination, std::uint32_t n) override;
		std::uint32_t Write(const void* source, std::uint32_t n) override;
		std::uint32_t GetPosition() override { return m_position; }
		bool SeekAbsolute(std::uint32_t position) override;
		bool SeekRelative(std::int32_t delta) override;

		const std::vector<std::uint8_t>& GetBuffer() const { return m_buffer; }

	private:
		std::vector<std::uint8_t> m_buffer;
		std::uint32_t m_position = 0;
	};

	enum class Mode : std::uint32_t
	{
		Read = 0,
		Write = 1,
	};

	StateWrapper(IStream* stream, Mode mode, std::uint32_t version = SaveStateVersion)
		: m_stream(stream), m_mode(mode), m_version(version)
	{
	}

	IStream* GetStream() const { return m_stream; }
	Mode GetMode() const { return m_mode; }
	bool IsReading() const { return m_mode == Mode::Read; }
	bool IsWriting() const { return m_mode == Mode::Write; }
	std::uint32_t GetVersion() const { return m_version; }
	bool HasError() const { return m_error; }

	// A fixed-width value (integer, enumeration or float), little-endian in the stream; a failed
	// read gives 0.
	template <typename T>
		requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) && (!std::is_same_v<T, bool>)
	void Transfer(T& value)
	{
		static_assert(std::endian::native == std::endian::little, "values are stored in host order");
		TransferBytes(&value, sizeof(T));
	}

	// One byte; as a bool, any non-zero byte reads as true and true writes as 1.
	void TransferByte(std::uint8_t& value);
	void TransferByte(bool& value);
	// A block of bytes; a failed read leaves it zero-filled.
	void TransferBytes(void* data, std::uint32_t length);
	// A u32 length, then that many bytes without a terminator. In both modes the string is then
	// cut at its first NUL.
	void TransferString(std::string& value);
	// Writes the marker as a string, or reads one and compares. A difference logs "Marker
	// mismatch at offset <position after it>: found '<text>' expected '<marker>'" and is false,
	// with the error flag left clear; a failed wrapper is false too.
	bool CheckMarker(std::string_view marker);

private:
	IStream* m_stream;
	Mode m_mode;
	std::uint32_t m_version;
	bool m_error = false;
};
