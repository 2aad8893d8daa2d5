#pragma once

#include "core/DEV9/net/packets/DNS/DNS_Entries.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PacketReader::IP::UDP::DNS
{
	inline constexpr std::uint16_t DNS_TYPE_A = 1;
	inline constexpr std::uint16_t DNS_TYPE_AAAA = 28;
	inline constexpr std::uint16_t DNS_CLASS_IN = 1;

	// A DNS message: the 12-byte header and its four sections. The counts of the header are
	// written from the sizes of the lists.
	class DNS_Packet final : public Payload
	{
	public:
		static constexpr int HeaderLength = 12;

		// Every field 0, the lists empty.
		DNS_Packet() = default;

		// Null when the header, an entry or a name runs past length, or a name cannot be read.
		static std::unique_ptr<DNS_Packet> Parse(const std::uint8_t* data, int length);

		// The flag fields, read and set in place without touching the others.
		bool GetQR() const { return flags1 & 0x80; }
		void SetQR(bool value) { SetBit(flags1, 0x80, value); }
		std::uint8_t GetOPCode() const { return (flags1 >> 3) & 0x0F; }
		void SetOPCode(std::uint8_t value) { flags1 = static_cast<std::uint8_t>((flags1 & ~0x78) | ((value & 0x0F) << 3)); }
		bool GetAA() const { return flags1 & 0x04; }
		void SetAA(bool value) { SetBit(flags1, 0x04, value); }
		bool GetTC() const { return flags1 & 0x02; }
		void SetTC(bool value) { SetBit(flags1, 0x02, value); }
		bool GetRD() const { return flags1 & 0x01; }
		void SetRD(bool value) { SetBit(flags1, 0x01, value); }
		bool GetRA() const { return flags2 & 0x80; }
		void SetRA(bool value) { SetBit(flags2, 0x80, value); }
		std::uint8_t GetZ() const { return (flags2 >> 6) & 1; }
		bool GetAD() const { return flags2 & 0x20; }
		void SetAD(bool value) { SetBit(flags2, 0x20, value); }
		bool GetCD() const { return flags2 & 0x10; }
		void SetCD(bool value) { SetBit(flags2, 0x10, value); }
		std::uint8_t GetRCode() const { return flags2 & 0x0F; }
		void SetRCode(std::uint8_t value) { flags2 = static_cast<std::uint8_t>((flags2 & ~0x0F) | (value & 0x0F)); }

		// 12 and the bytes every entry writes.
		int Length() override;
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

		std::uint16_t id = 0;
		// QR bit 7, OPCODE bits 3 to 6, AA bit 2, TC bit 1, RD bit 0.
		std::uint8_t flags1 = 0;
		// RA bit 7, Z bit 6, AD bit 5, CD bit 4, RCODE bits 0 to 3.
		std::uint8_t flags2 = 0;
		std::vector<DNS_QuestionEntry> questions;
		std::vector<DNS_ResponseEntry> answers;
		std::vector<DNS_ResponseEntry> authorities;
		std::vector<DNS_ResponseEntry> additional;

	private:
		static void SetBit(std::uint8_t& flags, std::uint8_t bit, bool value)
		{
			flags = value ? static_cast<std::uint8_t>(flags | bit) : static_cast<std::uint8_t>(flags & ~bit);
		}
	};
} // namespace PacketReader::IP::UDP::DNS
