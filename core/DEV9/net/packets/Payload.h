#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The packet classes turn Ethernet frames into objects and back into bytes. Every class follows
// the same pattern: a static Parse over a pointer and a byte count gives the object, or null when
// the bytes cannot be that packet (the caller logs and drops it); the part behind a header is a
// view into the caller's buffer, which must outlive the object. Length gives the bytes that
// Serialize then writes at buffer + *offset, advancing the offset. Header fields are held in host
// order, addresses as their network-order bytes.
namespace PacketReader
{
	class Payload
	{
	public:
		virtual ~Payload() = default;
		virtual int Length() = 0;
		virtual void Serialize(std::uint8_t* buffer, int* offset) = 0;
		// A deep copy; a copied view owns a copy of the bytes it viewed.
		virtual std::unique_ptr<Payload> Copy() const = 0;
	};

	// A view of bytes owned by someone else, as left behind a parsed header.
	class PayloadPtr final : public Payload
	{
	public:
		PayloadPtr(const std::uint8_t* data, int length);

		const std::uint8_t* Data() const { return m_data; }
		int Length() override { return m_length; }
		// Copies nothing when the view already starts the buffer (a frame serialized in place).
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

	private:
		const std::uint8_t* m_data;
		int m_length;
	};

	// Bytes of its own.
	class PayloadData final : public Payload
	{
	public:
		// length zero bytes.
		explicit PayloadData(int length);
		PayloadData(const std::uint8_t* data, int length);

		std::uint8_t* Data() { return m_bytes.data(); }
		const std::uint8_t* Data() const { return m_bytes.data(); }
		int Length() override { return static_cast<int>(m_bytes.size()); }
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

	private:
		std::vector<std::uint8_t> m_bytes;
	};

	// A view of frame bytes that are edited where they lie: serializing it writes nothing.
	class PayloadPtrEditor final : public Payload
	{
	public:
		PayloadPtrEditor(std::uint8_t* data, int length);

		std::uint8_t* Data() const { return m_data; }
		int Length() override { return m_length; }
		void Serialize(std::uint8_t* buffer, int* offset) override;
		std::unique_ptr<Payload> Copy() const override;

	private:
		std::uint8_t* m_data;
		int m_length;
	};

	// The bytes a payload stands for: those of a view or of owned bytes as they are, anything
	// else serialized into scratch.
	std::span<const std::uint8_t> PayloadBytes(Payload& payload, std::vector<std::uint8_t>& scratch);
} // namespace PacketReader
