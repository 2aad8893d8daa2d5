#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The freeze stream through which every device saves and restores its state: a cursor over one
// byte buffer owned by the caller. The same device code serves both directions: it freezes its
// own variables, and the stream decides whether bytes go out (memSavingState) or come in
// (memLoadingState). Sections open with a 32-byte tag: the name, NUL, zero padding.
//
// A failure is sticky: once a read runs past the end or a tag does not match, every later
// FreezeMem of a loader yields zeros and every tag check fails, so a load ends at its next check.
// So far the stream itself; the frame of the internal-structures entry is not built yet.

inline constexpr std::uint32_t SaveStateVersion = 0x9A590000;
inline constexpr std::uint32_t SaveStateTagSize = 32;

class SaveStateBase
{
public:
	virtual ~SaveStateBase() = default;

	virtual void FreezeMem(void* data, std::int32_t size) = 0;
	virtual bool IsSaving() const = 0;
	bool IsLoading() const { return !IsSaving(); }

	// Writes the tag of a section, or reads one and checks it against the name (cut to 31
	// characters). A mismatch logs "Savestate data corruption detected while reading tag: <name>"
	// and fails the stream; a failed stream fails every check.
	bool MatchSectionTag(const char* name);

	template <typename T>
	void Freeze(T& value)
	{
		FreezeMem(&value, static_cast<std::int32_t>(sizeof(T)));
	}

	// The last pipeline state of VU0, then of VU1, 96 bytes each (the microVU recompiler's).
	// Saving waits for the VU thread first; a short stream changes neither. False on a stream
	// error.
	bool FreezeMicroVUPipeline();

	bool HasError() const { return m_error; }
	std::uint32_t GetVersion() const { return m_version; }
	std::int32_t GetCurrentPos() const { return m_offset; }

protected:
	SaveStateBase() = default;

	std::uint32_t m_version = SaveStateVersion;
	std::int32_t m_offset = 0;
	bool m_error = false;
};

// Appends to the caller's buffer from its start, growing it as needed.
class memSavingState final : public SaveStateBase
{
public:
	explicit memSavingState(std::vector<std::uint8_t>& buffer) : m_buffer(buffer) {}

	void FreezeMem(void* data, std::int32_t size) override;
	bool IsSaving() const override { return true; }

private:
	std::vector<std::uint8_t>& m_buffer;
};

// Reads the caller's buffer from its start; never reads outside it.
class memLoadingState final : public SaveStateBase
{
public:
	explicit memLoadingState(const std::vector<std::uint8_t>& buffer) : m_buffer(buffer) {}

	void FreezeMem(void* data, std::int32_t size) override;
	bool IsSaving() const override { return false; }

private:
	const std::vector<std::uint8_t>& m_buffer;
};

// The screenshot a state file carries ("Screenshot.png" in the state archive) as 32-bit RGBA
// pixels, rows top to bottom. False, with a log line, when the archive cannot be opened or has no
// readable screenshot.
bool SaveState_ExtractScreenshot(const std::string& path, std::uint32_t* width, std::uint32_t* height,
	std::vector<std::uint32_t>* pixels);
