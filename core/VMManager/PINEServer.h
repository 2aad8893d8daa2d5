#pragma once

#include <cstdint>
#include <span>

// The PINE server: outside tools on this machine read and write EE memory, ask for the running
// game's title, serial, CRC and disc version and the machine's status, and save or load state
// slots, over TCP on 127.0.0.1. One listening socket, one thread ("PINE Server"), one client at a
// time; each request carries a batch of operations and gets one reply.
//
// Wire format, all integers little-endian: a request is a u32 total length (length field
// included, 4 to MaxRequestSize) followed by operations, each a u8 opcode and its arguments; a
// reply is a u32 total length, a u8 result, and on success the operations' results in order. A
// failed reply is the 5 bytes (5, Fail). Strings are a u32 of the text's length plus one, the
// text and a NUL.
enum class PineOpcode : std::uint8_t
{
	Read8 = 0,
	Read16 = 1,
	Read32 = 2,
	Read64 = 3,
	Write8 = 4,
	Write16 = 5,
	Write32 = 6,
	Write64 = 7,
	Version = 8,
	SaveState = 9,
	LoadState = 10,
	Title = 11,
	Id = 12,
	Uuid = 13,
	GameVersion = 14,
	Status = 15,
};

enum class PineResult : std::uint8_t
{
	Ok = 0,
	Fail = 0xFF,
};

// What Status answers.
enum class PineEmuStatus : std::uint32_t
{
	Running = 0,
	Paused = 1,
	Shutdown = 2,
};

namespace PINEServer
{
	// A request's length field may say at most this; a reply is at most MaxReplySize bytes, in a
	// buffer of ReplyBufferSize.
	inline constexpr std::uint32_t MaxRequestSize = 650'000;
	inline constexpr std::uint32_t ReplyBufferSize = 450'000;
	inline constexpr std::uint32_t MaxReplySize = ReplyBufferSize - 1;
	// Length field and result byte.
	inline constexpr std::uint32_t ReplyHeaderSize = 5;

	// Opens the listening socket on 127.0.0.1 at the slot as TCP port (0: a port the system
	// picks) and starts the server thread. False, logged, with the server left closed, when the
	// slot is outside 0 to 65535 or a socket call fails. The server must be closed first.
	bool OpenListener(std::int32_t slot);
	// Stops the server: wakes its thread out of accept or receive, joins it, closes both
	// sockets. Nothing happens when it is closed. Never from the server thread.
	void CloseListener();
	// Follows the settings ("EnablePINE", "PINESlot"), as the VM manager does whenever it refreshes
	// the disc information: when the server's listening state differs from enable, or it was
	// opened on another slot, it is closed and, with enable, opened on the slot. Returns whether
	// it listens afterwards.
	bool ApplySettings(bool enable, std::int32_t slot);
	// Between a successful open and the next close.
	bool IsListening();
	// The slot of the last open, successful or not; 0 before any.
	std::int32_t ListeningSlot();

	// Runs one whole request (from its length field up to the length it declares) and writes the
	// reply into reply, which holds at least ReplyBufferSize bytes; returns the reply's length.
	// Memory operations go to the EE's direct pages only (reads elsewhere give 0, writes there
	// are dropped); save and load are posted to the CPU thread and not waited for.
	std::uint32_t ExecuteRequest(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply);

	// Tests: the TCP port the listening socket is bound to; 0 while there is none.
	std::uint16_t BoundPortForTest();
} // namespace PINEServer
