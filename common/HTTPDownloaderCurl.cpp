#include "common/HTTPDownloader.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Timer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace
{
	// A transfer may be slow to connect, or stall once connected, for this long before libcurl
	// gives up on it (reported as a failure); the owner's own inactivity time-out may come first.
	constexpr long CONNECT_TIMEOUT_MS = 15000;
	constexpr long STALL_TIMEOUT_SECONDS = 15;
	constexpr long MAX_REDIRECTS = 10;

	// The body buffer is reserved from the peer's Content-Length only up to this much; larger
	// bodies grow as they arrive, so a lying header cannot make us allocate gigabytes up front.
	constexpr std::size_t MAX_INITIAL_RESERVE = 8 * 1024 * 1024;

	// Sizes are carried as 32-bit values; longer bodies are refused.
	constexpr std::uint64_t MAX_BODY_SIZE = std::numeric_limits<std::uint32_t>::max();

	class HTTPDownloaderCurl final : public HTTPDownloader
	{
	public:
		~HTTPDownloaderCurl() override;

		bool Initialize(std::string user_agent, Error* error);

	protected:
		Request* CreateRequest() override;
		void PollBackend() override;
		bool StartRequest(Request* request) override;
		void CloseRequest(Request* request) override;

	private:
		struct CurlRequest : Request
		{
			CURL* handle = nullptr;
			curl_slist* headers = nullptr;
			bool in_multi = false;
			bool too_large = false;
		};

		static std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t count, void* userdata);
		static std::size_t WriteCallback(char* buffer, std::size_t size, std::size_t count, void* userdata);
		static bool IsSupportedUrl(const std::string& url, bool* https);
		void FinishTransfer(CurlRequest* req, CURLcode result);

		CURLM* m_multi = nullptr;
		std::string m_user_agent;
	};
} // namespace

std::unique_ptr<HTTPDownloader> HTTPDownloader::MakeDownloader(std::string user_agent, Error* error)
{
	auto downloader = std::make_unique<HTTPDownloaderCurl>();
	if (!downloader->Initialize(std::move(user_agent), error))
		return {};
	return downloader;
}

HTTPDownloaderCurl::~HTTPDownloaderCurl()
{
	// Requests still listed are ended here, while CloseRequest can still reach the handles.
	CancelAllRequests();
	if (m_multi)
		curl_multi_cleanup(m_multi);
}

bool HTTPDownloaderCurl::Initialize(std::string user_agent, Error* error)
{
	// Process-wide set-up of libcurl and its TLS library, done once and kept until exit.
	static std::once_flag s_global_init_flag;
	static CURLcode s_global_init_result = CURLE_OK;
	std::call_once(s_global_init_flag, []() { s_global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
	if (s_global_init_result != CURLE_OK)
	{
		Error::StoreText(error, std::string("curl_global_init() failed: ") + curl_easy_strerror(s_global_init_result));
		return false;
	}

	m_multi = curl_multi_init();
	if (!m_multi)
	{
		Error::StoreText(error, "curl_multi_init() failed");
		return false;
	}

	m_user_agent = std::move(user_agent);
	return true;
}

HTTPDownloader::Request* HTTPDownloaderCurl::CreateRequest()
{
	return new CurlRequest();
}

bool HTTPDownloaderCurl::IsSupportedUrl(const std::string& url, bool* https)
{
	CURLU* parsed = curl_url();
	if (!parsed)
		return false;

	bool supported = false;
	char* scheme = nullptr;
	char* host = nullptr;
	if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
		curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
		curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0')
	{
		*https = (std::strcmp(scheme, "https") == 0);
		supported = *https || std::strcmp(scheme, "http") == 0;
	}

	curl_free(host);
	curl_free(scheme);
	curl_url_cleanup(parsed);
	return supported;
}

bool HTTPDownloaderCurl::StartRequest(Request* request)
{
	CurlRequest* req = static_cast<CurlRequest*>(request);

	bool https = false;
	if (!IsSupportedUrl(req->url, &https))
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "HTTP request not started: the URL is not a valid http or https URL");
		Logging::VerbosePrintf("Failed to start HTTP request for '%s'", req->url.c_str());
		return false;
	}

	req->handle = curl_easy_init();
	if (!req->handle)
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "curl_easy_init() failed");
		return false;
	}

	CURL* h = req->handle;
	curl_easy_setopt(h, CURLOPT_URL, req->url.c_str());
	curl_easy_setopt(h, CURLOPT_PRIVATE, req);
	curl_easy_setopt(h, CURLOPT_USERAGENT, m_user_agent.c_str());
	curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
	// Redirects are followed, but never from https down to plain http.
	curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
	curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
	curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
	curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_SECONDS);
	curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
	curl_easy_setopt(h, CURLOPT_HEADERDATA, req);
	curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
	curl_easy_setopt(h, CURLOPT_WRITEDATA, req);

	if (req->type == RequestType::Post)
	{
		// Form data, sent in one go: no "Expect: 100-continue" round trip for larger bodies.
		curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
		if (headers)
		{
			req->headers = headers;
			if ((headers = curl_slist_append(headers, "Expect:")))
				req->headers = headers;
		}
		curl_easy_setopt(h, CURLOPT_POST, 1L);
		curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->post_data.size()));
		curl_easy_setopt(h, CURLOPT_POSTFIELDS, req->post_data.c_str());
		curl_easy_setopt(h, CURLOPT_HTTPHEADER, req->headers);
	}
	else
	{
		curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
	}

	const CURLMcode added = curl_multi_add_handle(m_multi, h);
	if (added != CURLM_OK)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "curl_multi_add_handle() failed: {}", curl_multi_strerror(added));
		return false;
	}
	req->in_multi = true;

	Logging::VerbosePrintf("Started HTTP request for '%s'", req->url.c_str());
	req->start_time = Stopwatch::NowTicks();
	req->state.store(RequestState::Started);
	return true;
}

void HTTPDownloaderCurl::CloseRequest(Request* request)
{
	CurlRequest* req = static_cast<CurlRequest*>(request);
	if (req->handle)
	{
		if (req->in_multi)
			curl_multi_remove_handle(m_multi, req->handle);
		curl_easy_cleanup(req->handle);
	}
	curl_slist_free_all(req->headers);
	delete req;
}

void HTTPDownloaderCurl::PollBackend()
{
	// All transfer work, and with it the header and body callbacks, runs here on the owner's
	// thread; the records are therefore never written concurrently with the poll.
	int running = 0;
	const CURLMcode res = curl_multi_perform(m_multi, &running);
	if (res != CURLM_OK)
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "curl_multi_perform() failed: {}", curl_multi_strerror(res));

	int queued = 0;
	while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued))
	{
		if (msg->msg != CURLMSG_DONE)
			continue;

		CurlRequest* req = nullptr;
		curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &req);
		if (req)
			FinishTransfer(req, msg->data.result);
	}
}

void HTTPDownloaderCurl::FinishTransfer(CurlRequest* req, CURLcode result)
{
	if (result == CURLE_OK)
	{
		long code = 0;
		curl_easy_getinfo(req->handle, CURLINFO_RESPONSE_CODE, &code);
		req->status_code = static_cast<std::int32_t>(code);

		// Read from the response that ended the transfer, whatever the header hook saw before.
		const char* content_type = nullptr;
		if (curl_easy_getinfo(req->handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
			req->content_type = content_type;
	}
	else
	{
		if (req->too_large)
			Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "HTTP response body is too large (4 GiB or more)");
		else
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "HTTP transfer failed: {}", curl_easy_strerror(result));
		Logging::VerbosePrintf("HTTP request for '%s' failed: %s", req->url.c_str(), curl_easy_strerror(result));
		req->status_code = HTTP_STATUS_ERROR;
	}

	// The transfer is over; the handle stays attached until CloseRequest releases it.
	req->state.store(RequestState::Complete);
}

std::size_t HTTPDownloaderCurl::HeaderCallback(char* buffer, std::size_t size, std::size_t count, void* userdata)
{
	CurlRequest* req = static_cast<CurlRequest*>(userdata);
	const std::size_t length = size * count;

	// Only the blank line that ends a header block matters: by then libcurl has parsed the
	// status, length and type of that response. Once the delivered response has begun, later
	// blank lines (after trailers) change nothing.
	const bool end_of_headers = (length == 2 && buffer[0] == '\r' && buffer[1] == '\n') || (length == 1 && buffer[0] == '\n');
	if (!end_of_headers || req->state.load() == RequestState::Receiving)
		return length;

	long code = 0;
	curl_easy_getinfo(req->handle, CURLINFO_RESPONSE_CODE, &code);
	if (code >= 100 && code < 200)
		return length;

	// A redirect that libcurl is about to follow is not the response we deliver.
	const char* redirect = nullptr;
	if (code >= 300 && code < 400 && curl_easy_getinfo(req->handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
		return length;

	curl_off_t content_length = -1;
	curl_easy_getinfo(req->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
	if (content_length > 0 && static_cast<std::uint64_t>(content_length) > MAX_BODY_SIZE)
	{
		req->too_large = true;
		return CURL_WRITEFUNC_ERROR;
	}

	const char* content_type = nullptr;
	curl_easy_getinfo(req->handle, CURLINFO_CONTENT_TYPE, &content_type);

	req->status_code = static_cast<std::int32_t>(code);
	req->content_length = content_length > 0 ? static_cast<std::uint32_t>(content_length) : 0;
	req->content_type = content_type ? content_type : "";
	req->data.clear();
	try
	{
		req->data.reserve(std::min<std::size_t>(req->content_length, MAX_INITIAL_RESERVE));
	}
	catch (const std::bad_alloc&)
	{
		return CURL_WRITEFUNC_ERROR;
	}
	req->start_time = Stopwatch::NowTicks();
	req->state.store(RequestState::Receiving);
	return length;
}

std::size_t HTTPDownloaderCurl::WriteCallback(char* buffer, std::size_t size, std::size_t count, void* userdata)
{
	CurlRequest* req = static_cast<CurlRequest*>(userdata);
	const std::size_t length = size * count;
	if (req->data.size() + static_cast<std::uint64_t>(length) > MAX_BODY_SIZE)
	{
		req->too_large = true;
		return CURL_WRITEFUNC_ERROR;
	}

	try
	{
		req->data.insert(req->data.end(), reinterpret_cast<const std::uint8_t*>(buffer),
			reinterpret_cast<const std::uint8_t*>(buffer) + length);
	}
	catch (const std::bad_alloc&)
	{
		return CURL_WRITEFUNC_ERROR;
	}

	// Every read is activity: the inactivity time-out starts over.
	req->start_time = Stopwatch::NowTicks();
	return length;
}
