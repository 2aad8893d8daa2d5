#pragma once

#include "common/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

// Records what the GS receives into a dump file while it runs: a header with the serial, CRC,
// screenshot, GS state and registers, then transfer, FIFO-read, registers and vsync packets.
// The GS thread creates one when a dump is asked for, appends to it and destroys it once
// AppendVSync reports the dump complete. A dump that cannot be written completely (the file
// does not open, a write or the compression fails) is reported in the log, ends at the next
// vsync, and is removed from disk on destruction rather than left truncated.
class GSDumpBase
{
public:
	virtual ~GSDumpBase();
	GSDumpBase(const GSDumpBase&) = delete;
	GSDumpBase& operator=(const GSDumpBase&) = delete;

	// Each appends its extension to the name (".gs", ".gs.xz", ".gs.zst") and writes the header.
	// The header counts width * height * 4 screenshot bytes: pass 0 by 0 without a screenshot.
	// registers points to the 8192-byte privileged register block.
	static std::unique_ptr<GSDumpBase> OpenUncompressed(std::string name, std::string_view serial,
		std::uint32_t crc, std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels,
		std::span<const std::uint8_t> state, const void* registers);
	static std::unique_ptr<GSDumpBase> OpenXz(std::string name, std::string_view serial, std::uint32_t crc,
		std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels, std::span<const std::uint8_t> state,
		const void* registers);
	static std::unique_ptr<GSDumpBase> OpenZst(std::string name, std::string_view serial, std::uint32_t crc,
		std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels, std::span<const std::uint8_t> state,
		const void* registers);

	// Writes the header, state and registers; the Open functions call it.
	void WriteHeader(std::string_view serial, std::uint32_t crc, std::uint32_t width, std::uint32_t height,
		const std::uint32_t* pixels, std::span<const std::uint8_t> state, const void* registers);

	// Empty transfers and reads are not recorded.
	void AppendTransfer(std::uint8_t path, const void* data, std::uint64_t size);
	void AppendReadFifo(std::uint32_t qwords);

	// Records the registers and the vsync. True when the dump is complete and should be
	// destroyed: with last set, after at least two further frames, on an odd frame count; at
	// once when the dump has failed.
	bool AppendVSync(std::uint8_t field, bool last, const void* registers);

	const std::string& GetFileName() const { return m_fileName; }
	bool HasFailed() const { return m_failed; }

protected:
	explicit GSDumpBase(std::string fileName);

	virtual void WriteByte(std::uint8_t value) = 0;
	virtual void WriteBytes(const void* data, std::size_t size) = 0;

	// Logs the reason and stops every later write; the dump is removed when it is closed.
	void Fail(std::string_view reason);

	// Writes to the file, failing the dump on a short write. Nothing happens once failed.
	void WriteToFile(const void* data, std::size_t size);

	// Closes the file after the last write; a failed dump's file is removed. Subclasses call it
	// at the end of their destructors, once their remaining output is written.
	void Finish();

	FileSystem::OwnedStdioFile m_file;

private:
	template <typename T>
	void WriteValue(T value)
	{
		WriteBytes(&value, sizeof(value));
	}

	std::string m_fileName;
	std::uint32_t m_frames = 0;
	std::int32_t m_extraFrames = 2;
	bool m_failed = false;
};

class GSDumpUncompressed final : public GSDumpBase
{
public:
	explicit GSDumpUncompressed(std::string fileName);
	~GSDumpUncompressed() override;

protected:
	void WriteByte(std::uint8_t value) override;
	void WriteBytes(const void* data, std::size_t size) override;
};

// Collects the whole dump in memory.
class GsDumpBuffered : public GSDumpBase
{
public:
	explicit GsDumpBuffered(std::string fileName);
	~GsDumpBuffered() override;

protected:
	void WriteByte(std::uint8_t value) override;
	void WriteBytes(const void* data, std::size_t size) override;

	const std::uint8_t* BufferData() const { return m_buffer; }
	std::size_t BufferSize() const { return m_size; }
	void ReleaseBuffer();

private:
	bool Reserve(std::size_t size);

	std::uint8_t* m_buffer = nullptr;
	std::size_t m_capacity = 0;
	std::size_t m_size = 0;
};

// Compresses the collected dump into one XZ file when destroyed.
class GSDumpXz final : public GsDumpBuffered
{
public:
	explicit GSDumpXz(std::string fileName);
	~GSDumpXz() override;

private:
	void Compress();
};

// Compresses into a Zstandard stream in steps of 1 MiB of input.
class GSDumpZst final : public GSDumpBase
{
public:
	explicit GSDumpZst(std::string fileName);
	~GSDumpZst() override;

protected:
	void WriteByte(std::uint8_t value) override;
	void WriteBytes(const void* data, std::size_t size) override;

private:
	enum class Mode
	{
		Continue,
		End,
	};

	void MaybeFlush();
	void StreamOut(Mode mode);

	ZSTD_CCtx* m_stream = nullptr;
	std::vector<std::uint8_t> m_input;
	std::vector<std::uint8_t> m_output;
};
