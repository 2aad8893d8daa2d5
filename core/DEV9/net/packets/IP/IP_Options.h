#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP
{
	// An option of an IPv4 or TCP header or of a DHCP message. Length is the option's whole size
	// in bytes, kind (code) and length bytes included.
	class BaseOption
	{
	public:
		virtual ~BaseOption() = default;
		virtual std::uint8_t Length() const = 0;
		virtual std::uint8_t Code() const = 0;
		virtual void Serialize(std::uint8_t* buffer, int* offset) const = 0;
		virtual std::unique_ptr<BaseOption> Copy() const = 0;
	};

	// The options of an IPv4 header.
	class IPOption : public BaseOption
	{
	};

	inline constexpr std::uint8_t IP_OPTION_END = 0;
	inline constexpr std::uint8_t IP_OPTION_NOP = 1;
	inline constexpr std::uint8_t IP_OPTION_ROUTER_ALERT = 148;

	class IPopNOP final : public IPOption
	{
	public:
		std::uint8_t Length() const override { return 1; }
		std::uint8_t Code() const override { return IP_OPTION_NOP; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;
	};

	class IPopRouterAlert final : public IPOption
	{
	public:
		explicit IPopRouterAlert(std::uint16_t value);
		// The value at option offset 2.
		IPopRouterAlert(const std::uint8_t* data, int offset);

		std::uint8_t Length() const override { return 4; }
		std::uint8_t Code() const override { return IP_OPTION_ROUTER_ALERT; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;

		std::uint16_t value;
	};

	// An option kept as it was read: kind, length byte and the bytes behind them. Serves unknown
	// IPv4 and TCP options alike.
	class IPopUnk final : public IPOption
	{
	public:
		// The option at data + offset, whose length byte is at least 2.
		IPopUnk(const std::uint8_t* data, int offset);

		std::uint8_t Length() const override { return m_length; }
		std::uint8_t Code() const override { return m_code; }
		void Serialize(std::uint8_t* buffer, int* offset) const override;
		std::unique_ptr<BaseOption> Copy() const override;

	private:
		std::uint8_t m_code;
		std::uint8_t m_length;
		std::vector<std::uint8_t> m_data;
	};

	// Walks the options of an IPv4 or TCP header, from byte 20 to the header length: kind 0 ends
	// the list, kind 1 is one byte long, any other kind has a length byte counting the whole
	// option. A length byte below 2 or an option that runs past the header ends the list without
	// reading further. visit(kind, offset, length) gets each option and returns false to end the
	// list there.
	template <typename Visit>
	void WalkHeaderOptions(const std::uint8_t* header, int headerLength, Visit&& visit)
	{
		int offset = 20;
		while (offset < headerLength)
		{
			const std::uint8_t kind = header[offset];
			if (kind == IP_OPTION_END)
				return;
			if (kind == IP_OPTION_NOP)
			{
				if (!visit(kind, offset, 1))
					return;
				offset++;
				continue;
			}
			if (offset + 1 >= headerLength)
				return;
			const int length = header[offset + 1];
			if (length < 2 || offset + length > headerLength)
				return;
			if (!visit(kind, offset, length))
				return;
			offset += length;
		}
	}

	// Options padded with zeros to whole 32-bit words behind a 20-byte header.
	template <typename Options>
	int HeaderLengthFor(const Options& options)
	{
		int length = 20;
		for (const auto& option : options)
			length += option->Length();
		return (length + 3) & ~3;
	}
} // namespace PacketReader::IP
