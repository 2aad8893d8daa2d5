#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Creates a new zero-filled hard-disk image of a given size: sparse where the volume keeps holes
// (the length set, one megabyte of zeros written), written out in full elsewhere; with progress
// reports and cancellation. A base class: a front end derives from it for its own reports and
// runs Run on a worker thread; the base's reports only log.
class HddCreate
{
public:
	HddCreate(std::string path, std::uint64_t size);
	virtual ~HddCreate();
	HddCreate(const HddCreate&) = delete;
	HddCreate& operator=(const HddCreate&) = delete;

	// OnStart, the image, OnFinish, on the caller's thread.
	void Run();
	// Safe from any thread; the previous value of the flag.
	bool RequestCancel();
	bool CancelRequested() const { return m_cancel.load(); }
	// Blocks until a cancel is requested (tests hold a creation at a known point with it).
	void WaitForCancelRequest() const { m_cancel.wait(false); }
	// After Run: true when no image was made (failure or cancel).
	bool Errored() const { return m_errored.load(); }

	const std::string& Path() const { return m_path; }
	std::uint64_t Size() const { return m_size; }

protected:
	virtual void OnStart();
	virtual void OnFinish();
	virtual void ReportProgress(std::uint64_t bytesWritten);
	virtual void ReportFailure();

	// Seams. Whether the file at `fd`, just sized, keeps holes (it occupies almost no blocks).
	virtual bool VolumeKeepsHoles(int fd);
	// Steady-clock nanoseconds for the report pacing.
	virtual std::int64_t NowNanoseconds();

private:
	void CreateImageFile(std::uint64_t sparseTail);
	void Fail();

	std::string m_path;
	std::uint64_t m_size;
	std::atomic<bool> m_errored{false};
	std::atomic<bool> m_cancel{false};
	std::int64_t m_lastReport = 0;
};
