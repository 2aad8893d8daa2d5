#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Error;
class ProgressCallback;

namespace Host
{
	// The program's user-agent text, which the configuration layer supplies (core/Config/HostSettings.h);
	// only a downloader made without an agent of its own needs it.
	std::string HttpAgentString();
} // namespace Host

// Asynchronous HTTP client for small transfers. The owner queues GET and POST requests and polls
// the downloader from its own thread; every completion callback runs exactly once, on that thread,
// with the lock released, so a callback may queue further requests. The network work is done by
// a back end derived from this class.
class HTTPDownloader
{
public:
	enum class RequestType : std::int32_t
	{
		Get = 0,
		Post = 1,
	};

	enum class RequestState : std::int32_t
	{
		Pending = 0,
		Cancelled = 1,
		Started = 2,
		Receiving = 3,
		Complete = 4,
	};

	// Negative status codes handed to completion callbacks instead of an HTTP status.
	static constexpr std::int32_t HTTP_STATUS_ERROR = -1;
	static constexpr std::int32_t HTTP_STATUS_TIMEOUT = -2;
	static constexpr std::int32_t HTTP_STATUS_CANCELLED = -3;

	using Data = std::vector<std::uint8_t>;
	using CompletionCallback = std::function<void(std::int32_t status_code, const std::string& content_type, Data data)>;

	// The part every back-end record begins with. While a request runs, only the back end writes
	// it; the poll reads the result fields once the state is Complete or the record is unlisted.
	struct Request
	{
		HTTPDownloader* owner = nullptr;
		CompletionCallback callback;
		ProgressCallback* progress = nullptr;
		std::string url;
		std::string post_data;
		std::string content_type;
		Data data;
		std::uint64_t start_time = 0;
		std::int32_t status_code = 0;
		std::uint32_t content_length = 0;
		std::uint32_t last_progress_update = 0;
		RequestType type = RequestType::Get;
		std::atomic<RequestState> state{RequestState::Pending};
	};

	HTTPDownloader();
	virtual ~HTTPDownloader();

	HTTPDownloader(const HTTPDownloader&) = delete;
	HTTPDownloader& operator=(const HTTPDownloader&) = delete;

	// Creates the platform back end (libcurl) with the given user-agent text, by default the
	// program's own; null with the reason in error when it cannot be set up.
	static std::unique_ptr<HTTPDownloader> MakeDownloader(
		std::string user_agent = Host::HttpAgentString(), Error* error = nullptr);

	// Extension (without a dot) for a MIME type, compared without case; empty when unknown.
	static std::string ExtensionForMimeType(std::string_view mime_type);

	void SetRequestTimeout(float seconds);
	void SetMaxActiveRequests(std::uint32_t count);

	void QueueGet(std::string url, CompletionCallback callback, ProgressCallback* progress = nullptr);
	void QueuePost(std::string url, std::string post_data, CompletionCallback callback, ProgressCallback* progress = nullptr);

	// One poll: starts waiting requests, enforces the time-out and cancellation, and delivers
	// finished requests.
	void ServiceRequests();

	// Polls until no request is left.
	void WaitUntilIdle();

	bool HasPendingRequests();

protected:
	virtual Request* CreateRequest() = 0;
	virtual void PollBackend() = 0;
	// Starts the transfer. False when it cannot be started: the record is then completed with
	// HTTP_STATUS_ERROR by the caller and released through CloseRequest, never by the back end.
	virtual bool StartRequest(Request* request) = 0;
	// Abandons the transfer if it still runs and releases the record.
	virtual void CloseRequest(Request* request) = 0;

	// Ends every listed request: finished ones are delivered, the others cancelled. A back end
	// calls this from its destructor, while CloseRequest can still reach it.
	void CancelAllRequests();

private:
	void QueueRequest(Request* request);
	void ServiceRequestsLocked(std::unique_lock<std::mutex>& lock);
	std::uint32_t CountActiveRequests() const;
	// Removes the record at index, then delivers it with the lock released and closes it.
	void FinishRequest(std::unique_lock<std::mutex>& lock, std::size_t index, std::int32_t status_code);
	void CompleteUnstarted(std::unique_lock<std::mutex>& lock, Request* request);

	float m_timeout = 30.0f;
	std::uint32_t m_max_active_requests = 4;
	std::mutex m_lock;
	std::vector<Request*> m_requests;
};
