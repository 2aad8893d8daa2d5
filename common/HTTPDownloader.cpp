/*
 * Queues HTTP GET and POST requests, limits how many run at once and delivers each result through
 * its completion callback. A request starts at once when a slot is free; otherwise it waits in
 * m_requests until ServiceRequests finds room. Progress therefore depends on the caller invoking
 * ServiceRequests or WaitUntilIdle regularly, since polling, time-outs, cancellation and delivery
 * of finished transfers happen there. The back end supplies creating, starting, polling and
 * closing of records. m_lock guards the list and is released around completion and progress
 * callbacks, so these may queue further requests. A separate lookup turns MIME types into file
 * extensions.
 */
#include "common/HTTPDownloader.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/ProgressCallback.h"
#include "common/Timer.h"

#include <algorithm>
#include <array>
#include <utility>

// Messages that carry a URL are written at verbose level only: request URLs can hold user
// names and session tokens in their query, and the lower levels reach the console.

HTTPDownloader::HTTPDownloader() = default;

HTTPDownloader::~HTTPDownloader()
{
	// Records have the back end's type; only the back end can release them, which it does
	// through CancelAllRequests before this runs.
	KVEX_ASSERT_MSG(m_requests.empty(), "HTTP requests still listed at destruction");
}

// Read afresh on every service pass, so a new value also applies to requests already running. The
// comparison is inclusive: with 0, a running request times out at the next pass.
void HTTPDownloader::SetRequestTimeout(float seconds)
{
	m_timeout = seconds;
}

// Lowering the limit stops nothing that already runs; it only holds back new starts. With 0 every
// request is listed and none is started.
void HTTPDownloader::SetMaxActiveRequests(std::uint32_t count)
{
	m_max_active_requests = count;
}

// The progress object is kept as a bare pointer and called during service passes, so it must
// outlive the request. It may be null.
void HTTPDownloader::QueueGet(std::string url, CompletionCallback callback, ProgressCallback* progress)
{
	Request* req = CreateRequest();
	req->owner = this;
	req->type = RequestType::Get;
	req->url = std::move(url);
	req->callback = std::move(callback);
	req->progress = progress;
	req->start_time = Stopwatch::NowTicks();
	// The record must not be touched after this call: if the start fails, it has already been
	// closed, and the callback has run on this thread.
	QueueRequest(req);
}

void HTTPDownloader::QueuePost(std::string url, std::string post_data, CompletionCallback callback, ProgressCallback* progress)
{
	Request* req = CreateRequest();
	req->owner = this;
	req->type = RequestType::Post;
	req->url = std::move(url);
	// The body has to be in place before QueueRequest, which may start the transfer immediately.
	req->post_data = std::move(post_data);
	req->callback = std::move(callback);
	req->progress = progress;
	req->start_time = Stopwatch::NowTicks();
	QueueRequest(req);
}

// StartRequest is called with m_lock held, and std::mutex is not recursive, so a back end must not
// call the queueing or servicing methods from it.
void HTTPDownloader::QueueRequest(Request* request)
{
	std::unique_lock lock(m_lock);
	if (CountActiveRequests() >= m_max_active_requests)
	{
		m_requests.push_back(request);
		return;
	}

	if (StartRequest(request))
		m_requests.push_back(request);
	else
		CompleteUnstarted(lock, request);
}

// Needs m_lock held by the caller. Completed requests still waiting for delivery are not counted,
// so a finished transfer frees its slot before its callback has run.
std::uint32_t HTTPDownloader::CountActiveRequests() const
{
	std::uint32_t active = 0;
	for (const Request* req : m_requests)
	{
		const RequestState state = req->state.load();
		active += (state == RequestState::Started || state == RequestState::Receiving) ? 1 : 0;
	}
	return active;
}

// The request must not be in m_requests when this is called, because it is closed here. The lock
// is held on entry and again on return.
void HTTPDownloader::CompleteUnstarted(std::unique_lock<std::mutex>& lock, Request* request)
{
	// The lock is released so that the callback may queue again (a retry, say).
	request->status_code = HTTP_STATUS_ERROR;
	request->state.store(RequestState::Complete);
	lock.unlock();
	if (request->callback)
		request->callback(HTTP_STATUS_ERROR, request->content_type, std::move(request->data));
	CloseRequest(request);
	lock.lock();
}

// Expects the lock held and a valid index. Returns with the lock held again, but the list may have
// grown meanwhile, so callers must reread its size.
void HTTPDownloader::FinishRequest(std::unique_lock<std::mutex>& lock, std::size_t index, std::int32_t status_code)
{
	Request* req = m_requests[index];
	// Unlisted before the lock is released, so no other walk of the list can finish it a second
	// time, and HasPendingRequests called from the last callback returns false.
	m_requests.erase(m_requests.begin() + static_cast<std::ptrdiff_t>(index));
	lock.unlock();

	if (req->callback)
	{
		// Time-outs and cancellations deliver nothing; a finished transfer delivers what arrived,
		// even when it failed part way.
		if (status_code == HTTP_STATUS_TIMEOUT || status_code == HTTP_STATUS_CANCELLED)
			req->callback(status_code, std::string(), Data());
		else
			req->callback(status_code, req->content_type, std::move(req->data));
	}
	// Closed only after the callback, which is handed the record's own content type and data.
	CloseRequest(req);
	lock.lock();
}

void HTTPDownloader::ServiceRequests()
{
	std::unique_lock lock(m_lock);
	ServiceRequestsLocked(lock);
}

void HTTPDownloader::ServiceRequestsLocked(std::unique_lock<std::mutex>& lock)
{
	if (m_requests.empty())
		return;

	// Polled before the walk so that state changes made by the back end are acted on in this same
	// pass. It runs with m_lock held.
	PollBackend();

	const std::uint64_t now = Stopwatch::NowTicks();
	std::uint32_t active = 0;
	std::uint32_t pending = 0;

	// Walked by position: a removal leaves the next record at the same index, and callbacks
	// (run with the lock released) may only append.
	for (std::size_t i = 0; i < m_requests.size();)
	{
		Request* req = m_requests[i];
		const RequestState state = req->state.load();
		const bool running = (state == RequestState::Started || state == RequestState::Receiving);

		if (state == RequestState::Pending)
		{
			// Waiting requests are only counted: neither the time-out nor the progress object's
			// cancellation is checked until they have started.
			pending++;
			i++;
			continue;
		}

		// A callback earlier in this walk may have queued and started a request after now was
		// read. Its start time is then later, and without the first test the unsigned subtraction
		// would wrap to a huge value and time it out at once.
		if (running && now >= req->start_time &&
			Stopwatch::TicksToSeconds(now - req->start_time) >= static_cast<double>(m_timeout))
		{
			Logging::VerboseErrorPrintf("Request for '%s' timed out", req->url.c_str());
			req->state.store(RequestState::Cancelled);
			FinishRequest(lock, i, HTTP_STATUS_TIMEOUT);
			continue;
		}

		if (running && req->progress)
		{
			// Released because the progress object runs foreign code, which would deadlock if it
			// queued a request while m_lock was held.
			lock.unlock();
			const bool cancelled = req->progress->WasCancelled();
			lock.lock();
			if (cancelled)
			{
				Logging::VerboseErrorPrintf("Request for '%s' cancelled", req->url.c_str());
				req->state.store(RequestState::Cancelled);
				FinishRequest(lock, i, HTTP_STATUS_CANCELLED);
				continue;
			}
		}

		if (state == RequestState::Complete)
		{
			Logging::VerbosePrintf("Request for '%s' complete, returned status code %d and %zu bytes", req->url.c_str(),
				req->status_code, req->data.size());
			FinishRequest(lock, i, req->status_code);
			continue;
		}

		if (req->progress)
		{
			const std::uint32_t size = static_cast<std::uint32_t>(req->data.size());
			// Reports only when the byte count has changed since the last report, so an idle
			// transfer causes no repeated updates.
			if (size != req->last_progress_update)
			{
				req->last_progress_update = size;
				const std::uint32_t range = req->content_length;
				lock.unlock();
				req->progress->SetRange(range);
				req->progress->SetPosition(size);
				lock.lock();
			}
		}

		active++;
		i++;
	}

	if (pending == 0 || active >= m_max_active_requests || m_requests.empty())
		return;

	// Starts waiting requests in list order, so the oldest goes first. With a limit of 4, 3 active
	// and 2 pending, the first start raises active to 4 and ends the loop; the other waits for a
	// later pass.
	for (std::size_t i = 0; i < m_requests.size();)
	{
		Request* req = m_requests[i];
		if (req->state.load() != RequestState::Pending)
		{
			i++;
			continue;
		}

		if (StartRequest(req))
		{
			i++;
			if (++active >= m_max_active_requests)
				break;
			continue;
		}

		// Unlisted first, since CompleteUnstarted closes the record. The index stays, as the next
		// record moves into this place, and a failed start uses up no slot.
		m_requests.erase(m_requests.begin() + static_cast<std::ptrdiff_t>(i));
		CompleteUnstarted(lock, req);
	}
}

// Callbacks run on the calling thread, and requests they queue are waited for as well.
void HTTPDownloader::WaitUntilIdle()
{
	std::unique_lock lock(m_lock);
	while (!m_requests.empty())
	{
		Threading::SleepMilliseconds(1);
		ServiceRequestsLocked(lock);
	}
}

// Counts every listed request, including running ones and completed ones not yet delivered, not
// just those in the Pending state.
bool HTTPDownloader::HasPendingRequests()
{
	std::unique_lock lock(m_lock);
	return !m_requests.empty();
}

// Transfers already complete are still delivered with their real status. Requests queued by the
// callbacks are cancelled too, so the loop ends only once callbacks stop queueing.
void HTTPDownloader::CancelAllRequests()
{
	std::unique_lock lock(m_lock);
	while (!m_requests.empty())
	{
		Request* req = m_requests.front();
		if (req->state.load() == RequestState::Complete)
		{
			FinishRequest(lock, 0, req->status_code);
			continue;
		}

		Logging::VerboseErrorPrintf("Request for '%s' cancelled", req->url.c_str());
		req->state.store(RequestState::Cancelled);
		FinishRequest(lock, 0, HTTP_STATUS_CANCELLED);
	}
}

namespace
{
	// Both views point at string literals, so they stay valid for the whole run. Extensions carry
	// no leading dot.
	struct MimeExtension
	{
		std::string_view type;
		std::string_view extension;
	};

	// Looked up in order; the first equal type wins.
	constexpr std::array<MimeExtension, 75> s_mime_extensions = {{
		{"audio/aac", "aac"},
		{"application/x-abiword", "abw"},
		{"application/x-freearc", "arc"},
		{"image/avif", "avif"},
		{"video/x-msvideo", "avi"},
		{"application/vnd.amazon.ebook", "azw"},
		{"application/octet-stream", "bin"},
		{"image/bmp", "bmp"},
		{"application/x-bzip", "bz"},
		{"application/x-bzip2", "bz2"},
		{"application/x-cdf", "cda"},
		{"application/x-csh", "csh"},
		{"text/css", "css"},
		{"text/csv", "csv"},
		{"application/msword", "doc"},
		{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
		{"application/vnd.ms-fontobject", "eot"},
		{"application/epub+zip", "epub"},
		{"application/gzip", "gz"},
		{"image/gif", "gif"},
		{"text/html", "htm"},
		{"image/vnd.microsoft.icon", "ico"},
		{"text/calendar", "ics"},
		{"application/java-archive", "jar"},
		{"image/jpeg", "jpg"},
		{"text/javascript", "js"},
		{"application/json", "json"},
		{"application/ld+json", "jsonld"},
		{"audio/midi audio/x-midi", "mid"},
		{"text/javascript", "mjs"},
		{"audio/mpeg", "mp3"},
		{"video/mp4", "mp4"},
		{"video/mpeg", "mpeg"},
		{"application/vnd.apple.installer+xml", "mpkg"},
		{"application/vnd.oasis.opendocument.presentation", "odp"},
		{"application/vnd.oasis.opendocument.spreadsheet", "ods"},
		{"application/vnd.oasis.opendocument.text", "odt"},
		{"audio/ogg", "oga"},
		{"video/ogg", "ogv"},
		{"application/ogg", "ogx"},
		{"audio/opus", "opus"},
		{"font/otf", "otf"},
		{"image/png", "png"},
		{"application/pdf", "pdf"},
		{"application/x-httpd-php", "php"},
		{"application/vnd.ms-powerpoint", "ppt"},
		{"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
		{"application/vnd.rar", "rar"},
		{"application/rtf", "rtf"},
		{"application/x-sh", "sh"},
		{"image/svg+xml", "svg"},
		{"application/x-tar", "tar"},
		{"image/tiff", "tif"},
		{"video/mp2t", "ts"},
		{"font/ttf", "ttf"},
		{"text/plain", "txt"},
		{"application/vnd.visio", "vsd"},
		{"audio/wav", "wav"},
		{"audio/webm", "weba"},
		{"video/webm", "webm"},
		{"image/webp", "webp"},
		{"font/woff", "woff"},
		{"font/woff2", "woff2"},
		{"application/xhtml+xml", "xhtml"},
		{"application/vnd.ms-excel", "xls"},
		{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
		{"application/xml", "xml"},
		{"text/xml", "xml"},
		{"application/vnd.mozilla.xul+xml", "xul"},
		{"application/zip", "zip"},
		{"video/3gpp", "3gp"},
		{"audio/3gpp", "3gp"},
		{"video/3gpp2", "3g2"},
		{"audio/3gpp2", "3g2"},
		{"application/x-7z-compressed", "7z"},
	}};

	bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
	{
		const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
		// Sizes are compared first, because std::equal with three iterators would otherwise read
		// past the end of a shorter b.
		return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
	}
} // namespace

// Matches the whole string, ignoring ASCII case: "Image/PNG" gives "png", while "text/html;
// charset=utf-8" equals no row and gives an empty string. "text/javascript" is listed twice and
// gives "js", the earlier row.
std::string HTTPDownloader::ExtensionForMimeType(std::string_view mime_type)
{
	for (const MimeExtension& row : s_mime_extensions)
	{
		if (EqualIgnoringAsciiCase(row.type, mime_type))
			return std::string(row.extension);
	}
	return {};
}
