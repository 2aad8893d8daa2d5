#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Error;

// The freeze stream through which every device saves and restores its state: a cursor over one
// byte buffer owned by the caller. The same device code serves both directions: it freezes its
// own variables, and the stream decides whether bytes go out (memSavingState) or come in
// (memLoadingState). Sections open with a 32-byte tag: the name, NUL, zero padding.
//
// A failure is sticky: once a read runs past the end or a tag does not match, every later
// FreezeMem of a loader yields zeros and every tag check fails, so a load ends at its next check.
//
// FreezeBios and FreezeInternals write and read the entry "OLVIX Internal Structures.dat" of a
// state archive: the BIOS identification, then every device's section in one fixed order
// (SaveStateSections.h).

inline constexpr std::uint32_t SaveStateVersion = 0x9A590000;
inline constexpr std::uint32_t SaveStateTagSize = 32;
// The BIOS description field of the "BIOS" section.
inline constexpr std::uint32_t SaveStateBiosDescriptionSize = 256;

class SaveStateBase
{
public:
	virtual ~SaveStateBase() = default;

	virtual void FreezeMem(void* data, std::int32_t size) = 0;
	virtual bool IsSaving() const = 0;
	bool IsLoading() const { return !IsSaving(); }

	// Makes sure size bytes from the current position exist, for a caller that writes or reads
	// them in place (GetBlockPtr) and then moves on with CommitBlock. A saver grows the buffer;
	// a loader whose buffer is too short logs "(SaveStateBase) Buffer overflow in PrepBlock(),
	// expected <end> got <size>" and fails. Nothing happens on a failed stream.
	void PrepBlock(std::int32_t size);
	std::uint8_t* GetBlockPtr();
	void CommitBlock(std::int32_t size) { m_offset += size; }

	// Writes the tag of a section, or reads one and checks it against the name (cut to 31
	// characters). A mismatch logs "Savestate data corruption detected while reading tag: <name>"
	// and fails the stream; a failed stream fails every check.
	bool MatchSectionTag(const char* name);

	template <typename T>
	void Freeze(T& value)
	{
		FreezeMem(&value, static_cast<std::int32_t>(sizeof(T)));
	}

	// Section "BIOS": the loaded BIOS's checksum and description. A state made with another BIOS
	// loads with a warning. False only on a failed stream.
	bool FreezeBios();
	// Every device's section in order; the first that fails ends it. Only the memory section
	// describes its failure in the error.
	bool FreezeInternals(Error* error);

	// The last pipeline state of VU0, then of VU1, 96 bytes each (the microVU recompiler's).
	// Saving waits for the VU thread first; a short stream changes neither. False on a stream
	// error.
	bool FreezeMicroVUPipeline();

	bool HasError() const { return m_error; }
	// Sections that check what they loaded fail the stream through this.
	void SetError() { m_error = true; }
	std::uint32_t GetVersion() const { return m_version; }
	std::int32_t GetCurrentPos() const { return m_offset; }
	// Bytes from the current position to the end of the buffer.
	std::size_t GetBytesLeft() const;
	// The buffer from the current position on (what a loader has still to read).
	std::span<const std::uint8_t> RemainingBytes() const;

protected:
	explicit SaveStateBase(std::vector<std::uint8_t>& buffer) : m_buffer(&buffer) {}

	// Grows the saver's buffer to hold end bytes, by at least half its capacity at a time.
	void GrowBuffer(std::size_t end);

	std::vector<std::uint8_t>* m_buffer;
	std::uint32_t m_version = SaveStateVersion;
	std::int32_t m_offset = 0;
	bool m_error = false;
};

// Appends to the caller's buffer from its start, growing it as needed.
class memSavingState final : public SaveStateBase
{
public:
	explicit memSavingState(std::vector<std::uint8_t>& buffer) : SaveStateBase(buffer) {}

	void FreezeMem(void* data, std::int32_t size) override;
	bool IsSaving() const override { return true; }
};

// Reads the caller's buffer from its start; never reads outside it, and never changes it.
class memLoadingState final : public SaveStateBase
{
public:
	explicit memLoadingState(const std::vector<std::uint8_t>& buffer)
		: SaveStateBase(const_cast<std::vector<std::uint8_t>&>(buffer))
	{
	}

	void FreezeMem(void* data, std::int32_t size) override;
	bool IsSaving() const override { return false; }
};

// The screenshot a state file carries ("Screenshot.png" in the state archive) as 32-bit RGBA
// pixels, rows top to bottom. False, with a log line, when the archive cannot be opened or has no
// readable screenshot.
bool SaveState_ExtractScreenshot(const std::string& path, std::uint32_t* width, std::uint32_t* height,
	std::vector<std::uint32_t>* pixels);
