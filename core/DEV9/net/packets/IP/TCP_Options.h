/*
 * Defines TCP options as small value objects that share the BaseOption interface with the IPv4
 * ones. TCP_Packet keeps them in one list of BaseOption pointers, sums their Length to size the
 * header, then has them written in list order. Length must therefore equal the number of bytes
 * Serialize writes, or the padding and data offset go wrong.
 */
#pragma once

#include "core/DEV9/net/packets/IP/IP_Options.h"

#include <cstdint>
#include <memory>

// The TCP header options the TCP session reads and writes; any other kind is kept as an IPopUnk.
namespace PacketReader::IP::TCP
{
	// Has no class: WalkHeaderOptions stops at kind 0 without a visit, and zero padding ends a
	// written list.
	inline constexpr std::uint8_t TCP_OPTION_END = 0;
	// Must stay equal to IP_OPTION_NOP, which WalkHeaderOptions tests to recognise the kind that
	// has no length byte.
	inline constexpr std::uint8_t TCP_OPTION_NOP = 1;
	inline constexpr std::uint8_t TCP_OPTION_MSS = 2;
	inline constexpr std::uint8_t TCP_OPTION_WINDOW_SCALE = 3;
	inline constexpr std::uint8_t TCP_OPTION_TIMESTAMPS = 8;

	class TCPopNOP final : public BaseOption
	{
	public:
		std::uint8_t Length() const override { return 1; }
		std::uint8_t Code() const override { return TCP_OPTION_NOP; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;
	};

	// The constructors over (bytes, offset of the option) read the values from option offset 2.
	class TCPopMSS final : public BaseOption
	{
	public:
		explicit TCPopMSS(std::uint16_t maxSegmentSize);
		TCPopMSS(const std::uint8_t* data, int offset);

		std::uint8_t Length() const override { return 4; }
		std::uint8_t Code() const override { return TCP_OPTION_MSS; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;

		std::uint16_t maxSegmentSize;
	};

	// TCP defines the value as a shift count: 7 multiplies the window field by 128. It is stored
	// here unapplied.
	class TCPopWS final : public BaseOption
	{
	public:
		explicit TCPopWS(std::uint8_t windowScale);
		TCPopWS(const std::uint8_t* data, int offset);

		std::uint8_t Length() const override { return 3; }
		std::uint8_t Code() const override { return TCP_OPTION_WINDOW_SCALE; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;

		std::uint8_t windowScale;
	};

	class TCPopTS final : public BaseOption
	{
	public:
		TCPopTS(std::uint32_t senderTimeStamp, std::uint32_t echoTimeStamp);
		TCPopTS(const std::uint8_t* data, int offset);

		// Kind, length byte and two 32-bit stamps: 1 + 1 + 4 + 4.
		std::uint8_t Length() const override { return 10; }
		std::uint8_t Code() const override { return TCP_OPTION_TIMESTAMPS; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;

		std::uint32_t senderTimeStamp;
		std::uint32_t echoTimeStamp;
	};
} // namespace PacketReader::IP::TCP
