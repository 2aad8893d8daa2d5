// The libcurl back end against a server of the test's own on 127.0.0.1.

#include "common/Error.h"
#include "common/HTTPDownloader.h"
#include "common/Logging.h"

#include "LocalHttpServer.h"
#include "ProgressRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kvex::test::HttpConnection;
using kvex::test::HttpRequestSeen;
using kvex::test::HttpResponse;
using kvex::test::LocalHttpServer;
using kvex::test::ProgressRecorder;
using kvex::test::RefusingPort;

namespace
{
	// Handed to each downloader the fixture makes, and compared with the header the server
	// receives.
	constexpr const char* USER_AGENT = "kvex-test/1.0 (loopback)";

	// What the completion callback delivered for one request. It starts at zero calls, so a
	// callback that never ran and one that ran twice both show in the count.
	struct Result
	{
		int calls = 0;
		std::int32_t status = 0;
		std::string content_type;
		std::string body;
		// Capacity of the delivered buffer itself, taken because the copy in body has an
		// allocation of its own.
		std::size_t capacity = 0;
		std::thread::id thread;
	};

	// Makes a callback that writes into the given Result. The lambda keeps only the pointer, so
	// the Result has to outlive the request, including one that is cancelled when the downloader
	// is destroyed.
	HTTPDownloader::CompletionCallback Into(Result* result)
	{
		return [result](std::int32_t status, const std::string& content_type, HTTPDownloader::Data data) {
			result->calls++;
			result->status = status;
			result->content_type = content_type;
			result->body.assign(data.begin(), data.end());
			result->capacity = data.capacity();
			result->thread = std::this_thread::get_id();
		};
	}

	// Gives each test a downloader of its own, so limits and time-outs set in one test do not
	// carry over to the next.
	class HTTPDownloaderCurlTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			Error error;
			dl = HTTPDownloader::MakeDownloader(USER_AGENT, &error);
			ASSERT_TRUE(dl) << error.GetDescription();
		}

		// Polls until the condition holds. The limit only keeps a broken test from hanging.
		bool PollUntil(const std::function<bool()>& condition)
		{
			const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
			// The condition is tested before each poll, so one that already holds returns true
			// without servicing anything.
			while (!condition())
			{
				if (std::chrono::steady_clock::now() > limit)
					return false;
				// Transfers advance when the downloader is polled, so waiting without this call
				// would not move them on. The short sleep keeps the loop from taking a whole core.
				dl->ServiceRequests();
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			return true;
		}

		std::unique_ptr<HTTPDownloader> dl;
	};

	std::string ReadAll(const std::string& path)
	{
		return kvex::test::ReadFile(path);
	}
} // namespace

TEST_F(HTTPDownloaderCurlTest, GetAndPostCompleteOnceOnThePollingThread)
{
	// A request with the wrong method or target gets the 404, so a mistake on the client's side
	// shows up in the status.
	LocalHttpServer server([](const HttpRequestSeen& req, HttpConnection& conn) {
		if (req.method == "GET" && req.target == "/hello?x=1")
			conn.Respond({200, "text/plain; charset=utf-8", "hello there"});
		else if (req.method == "POST" && req.target == "/form")
			conn.Respond({201, "application/json", "{\"got\":" + std::to_string(req.body.size()) + "}"});
		else
			conn.Respond({404, "text/plain", "no"});
	});

	// The text is 17 + 2000 = 2017 bytes long, so the reply must say {"got":2017}. The escape %20
	// must arrive as written, neither decoded nor escaped again.
	const std::string form = "user=a%20b&token=" + std::string(2000, 'z');
	Result get, post;
	dl->QueueGet(server.Url("/hello?x=1"), Into(&get));
	dl->QueuePost(server.Url("/form"), form, Into(&post));
	dl->WaitUntilIdle();

	EXPECT_EQ(get.calls, 1);
	EXPECT_EQ(get.status, 200);
	EXPECT_EQ(get.content_type, "text/plain; charset=utf-8");
	EXPECT_EQ(get.body, "hello there");
	EXPECT_EQ(get.thread, std::this_thread::get_id());

	EXPECT_EQ(post.calls, 1);
	EXPECT_EQ(post.status, 201);
	EXPECT_EQ(post.content_type, "application/json");
	EXPECT_EQ(post.body, "{\"got\":" + std::to_string(form.size()) + "}");
	EXPECT_EQ(post.thread, std::this_thread::get_id());

	const std::vector<HttpRequestSeen> seen = server.Requests();
	ASSERT_EQ(seen.size(), 2u);
	for (const HttpRequestSeen& req : seen)
	{
		EXPECT_EQ(req.Header("User-Agent"), USER_AGENT);
		// The two requests may arrive in either order, so the POST is picked out by its method and
		// not by its place in the list.
		if (req.method != "POST")
			continue;
		EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(req.body, form);
		// libcurl can add "Expect: 100-continue" to larger posts and then wait for the server's
		// go-ahead before it sends the body.
		EXPECT_FALSE(req.Header("Expect").has_value());
	}

	// One more poll after completion must not deliver the results a second time.
	dl->ServiceRequests();
	EXPECT_EQ(get.calls, 1);
	EXPECT_EQ(post.calls, 1);
}

TEST_F(HTTPDownloaderCurlTest, StartsFourOfFiveAndTheFifthAfterOneCompletes)
{
	// Each request is counted on arrival and then held, so the test decides when a slot becomes
	// free.
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) {
		conn.Stall();
		conn.Respond({200, "text/plain", "ok"});
	});

	Result results[5];
	for (int i = 0; i < 5; i++)
		dl->QueueGet(server.Url("/slot/" + std::to_string(i)), Into(&results[i]));

	ASSERT_TRUE(PollUntil([&]() { return server.RequestCount() == 4; }));
	server.ReleaseStalled(1);
	// One answer frees one slot, and polling then lets the fifth request start.
	ASSERT_TRUE(PollUntil([&]() { return server.RequestCount() == 5; }));
	// Lets go of the three that are still held from the first group and of the fifth.
	server.ReleaseStalled(4);
	dl->WaitUntilIdle();

	const std::vector<HttpRequestSeen> seen = server.Requests();
	ASSERT_EQ(seen.size(), 5u);
	// The first four may arrive in any order, so their targets are not compared, only that no
	// answer had gone out before them.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(seen[i].answered_before, 0u) << seen[i].target;
	EXPECT_EQ(seen[4].target, "/slot/4");
	// This is what proves the limit: the fifth request reached the server only after at least one
	// other had been answered.
	EXPECT_GE(seen[4].answered_before, 1u);
	for (const Result& r : results)
	{
		EXPECT_EQ(r.calls, 1);
		EXPECT_EQ(r.status, 200);
	}
}

TEST_F(HTTPDownloaderCurlTest, SilentServerTimesOutAndTheUrlIsLoggedOnlyAtVerboseLevel)
{
	kvex::test::TempDir dir;
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) { conn.Stall(); });
	dl->SetRequestTimeout(0.3f);

	for (const LogLevel level : {LogLevel::Info, LogLevel::Verbose})
	{
		SCOPED_TRACE(static_cast<int>(level));
		// Each level writes to a file of its own, so what one pass logs cannot affect the search
		// in the other.
		const std::string log_path = dir.file("log" + std::to_string(static_cast<int>(level)) + ".txt");
		ASSERT_TRUE(Logging::SetFileSinkLevel(level, log_path));

		// The query stands for the kind of private value a URL can carry, which is why the address
		// must stay out of the log at Info level.
		const std::string url = server.Url("/silent?token=secret" + std::to_string(static_cast<int>(level)));
		Result result;
		dl->QueueGet(url, Into(&result));
		dl->WaitUntilIdle();
		// Turns file logging off before the log is read and before the next pass sets its own
		// level and path.
		Logging::SetFileSinkLevel(LogLevel::None, std::string());

		EXPECT_EQ(result.calls, 1);
		EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
		EXPECT_EQ(result.content_type, "");
		EXPECT_EQ(result.body, "");

		const std::string log = ReadAll(log_path);
		if (level == LogLevel::Verbose)
			EXPECT_NE(log.find("Request for '" + url + "' timed out"), std::string::npos) << log;
		else
			EXPECT_EQ(log.find(url), std::string::npos) << log;
	}
}

TEST_F(HTTPDownloaderCurlTest, TimeOutCountsFromTheLastRead)
{
	// Six pieces, 150 ms apart: the whole transfer takes longer than the time-out, no gap does.
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) {
		conn.SendHead({200, "text/plain", "abcdef"});
		for (char c : std::string("abcdef"))
		{
			conn.Pause(std::chrono::milliseconds(150));
			conn.Send(std::string(1, c));
		}
	});
	// Six pauses of 150 ms add up to 900 ms, more than the 600 ms allowed, while each single gap
	// stays well below it. A limit on the whole transfer would fail here.
	dl->SetRequestTimeout(0.6f);

	Result result;
	dl->QueueGet(server.Url("/trickle"), Into(&result));
	dl->WaitUntilIdle();

	EXPECT_EQ(result.calls, 1);
	EXPECT_EQ(result.status, 200);
	EXPECT_EQ(result.body, "abcdef");
}

TEST_F(HTTPDownloaderCurlTest, ProgressThatCancelsEndsTheRequest)
{
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) {
		// Announces 100 bytes, but only 40 follow, so the transfer is still open when the test
		// cancels it.
		conn.SendHead({200, "text/plain", std::string(100, 'x')});
		conn.Send(std::string(40, 'x'));
		conn.Stall();
	});

	ProgressRecorder progress;
	Result result;
	dl->QueueGet(server.Url("/big"), Into(&result), &progress);
	ASSERT_TRUE(PollUntil([&]() { return progress.LastPosition() == 40; }));
	EXPECT_EQ(progress.range, 100u);

	progress.cancel = true;
	// A single poll has to notice the cancellation, run the callback and drop the request from the
	// list. The 40 bytes already received are not delivered.
	dl->ServiceRequests();
	EXPECT_EQ(result.calls, 1);
	EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	EXPECT_EQ(result.body, "");
	EXPECT_FALSE(dl->HasPendingRequests());
}

TEST_F(HTTPDownloaderCurlTest, UnusableUrlsFailAtOnceAndAreNeverListed)
{
	// Covers an empty string, text that is no URL, a missing host, a missing scheme and schemes
	// other than HTTP. libcurl can be built to handle ftp and file itself, and the last of these
	// would read a local file, so such addresses have to be refused explicitly.
	const char* urls[] = {"", "not a url", "http://", "ftp://127.0.0.1/file", "file:///etc/hostname", "127.0.0.1:80/no-scheme"};
	for (const char* url : urls)
	{
		SCOPED_TRACE(url);
		Result result;
		dl->QueueGet(url, Into(&result));
		// Checked without polling: the callback has already run by the time QueueGet returns.
		EXPECT_EQ(result.calls, 1);
		EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_ERROR);
		EXPECT_FALSE(dl->HasPendingRequests());
	}
}

TEST_F(HTTPDownloaderCurlTest, RefusedConnectionCompletesOnceWithError)
{
	RefusingPort port;
	Result get, post;
	dl->QueueGet(port.Url("/x"), Into(&get));
	dl->QueuePost(port.Url("/y"), "a=b", Into(&post));
	dl->WaitUntilIdle();

	// No response was ever received, so the status is the downloader's own error value and not an
	// HTTP code.
	for (const Result* r : {&get, &post})
	{
		EXPECT_EQ(r->calls, 1);
		EXPECT_EQ(r->status, HTTPDownloader::HTTP_STATUS_ERROR);
		EXPECT_EQ(r->body, "");
	}
}

TEST_F(HTTPDownloaderCurlTest, MissingLengthOrTypeHeaders)
{
	struct Case
	{
		bool send_length;
		const char* content_type;
	};
	// All four combinations of a present or missing length and type. Without a length, the end of
	// the body is marked by the connection closing.
	const Case cases[] = {{true, "image/png"}, {false, "image/png"}, {true, ""}, {false, ""}};
	const std::string first_half(3000, 'a');
	const std::string second_half(5000, 'b');

	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.send_length ? "length, " : "no length, ") + c.content_type);
		LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& conn) {
			HttpResponse response{200, c.content_type, first_half + second_half, c.send_length};
			conn.SendHead(response);
			conn.Send(first_half);
			// Holds the transfer at exactly 3000 bytes, so the progress can be read at a known
			// point before the rest is sent.
			conn.Stall();
			conn.Send(second_half);
		});

		ProgressRecorder progress;
		Result result;
		dl->QueueGet(server.Url("/file"), Into(&result), &progress);
		ASSERT_TRUE(PollUntil([&]() { return progress.LastPosition() == first_half.size(); }));
		// With a length the range is 3000 + 5000 = 8000; without one the total is unknown and the
		// range stays 0.
		EXPECT_EQ(progress.range, c.send_length ? first_half.size() + second_half.size() : 0u);
		server.ReleaseStalled();
		dl->WaitUntilIdle();

		EXPECT_EQ(result.calls, 1);
		EXPECT_EQ(result.status, 200);
		EXPECT_EQ(result.content_type, c.content_type);
		EXPECT_EQ(result.body, first_half + second_half);
	}
}

TEST_F(HTTPDownloaderCurlTest, HugeDeclaredLengthsNeitherAllocateNorSucceed)
{
	// The length is text because it goes into the header as it stands; the other two say how many
	// bytes really follow and how many must reach the callback.
	struct Case
	{
		const char* length;
		std::size_t body_sent;
		std::size_t body_delivered;
	};
	// A body of 4 GiB or more is refused when its length arrives; one just below is read as it
	// comes, without reserving what the header claims, and fails when the peer hangs up early.
	const Case cases[] = {{"5000000000", 64, 0}, {"4294967296", 64, 0}, {"4294967295", 64, 64}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.length);
		LocalHttpServer server([&](const HttpRequestSeen&, HttpConnection& conn) {
			// The server's own length header is switched off, so the one written by hand is the
			// only one the client sees.
			HttpResponse response{200, "application/octet-stream", "", false, std::string("Content-Length: ") + c.length + "\r\n"};
			conn.SendHead(response);
			conn.Send(std::string(c.body_sent, 'q'));
		});

		Result result;
		dl->QueueGet(server.Url("/huge"), Into(&result));
		dl->WaitUntilIdle();

		EXPECT_EQ(result.calls, 1);
		EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_ERROR);
		// 4294967296 is 2 to the power of 32 and is refused with an empty body. One less is
		// accepted, and the 64 bytes that did arrive are delivered along with the error status, so
		// a nonempty body does not mean success.
		EXPECT_EQ(result.body.size(), c.body_delivered);
		// The bound lies far below the nearly 4 GiB the header claims, so reserving that amount up
		// front would fail the check.
		EXPECT_LE(result.capacity, std::size_t{64} * 1024 * 1024);
	}
}

TEST_F(HTTPDownloaderCurlTest, FollowsRedirects)
{
	LocalHttpServer server([](const HttpRequestSeen& req, HttpConnection& conn) {
		if (req.target == "/old")
			conn.Respond({302, "text/html", "moved", true, "Location: /new\r\n"});
		else
			conn.Respond({200, "image/webp", "the image"});
	});

	Result result;
	dl->QueueGet(server.Url("/old"), Into(&result));
	dl->WaitUntilIdle();

	EXPECT_EQ(result.calls, 1);
	EXPECT_EQ(result.status, 200);
	// The type and body belong to the final answer; nothing of the 302 response, such as its
	// text/html, may be left in them.
	EXPECT_EQ(result.content_type, "image/webp");
	EXPECT_EQ(result.body, "the image");
	EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(HTTPDownloaderCurlTest, UntrustedCertificateFailsBeforeAnyRequestIsSent)
{
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) { conn.Respond({200, "text/plain", "secret"}); },
		LocalHttpServer::Transport::SelfSignedTls);

	Result result;
	dl->QueueGet(server.Url("/secure"), Into(&result));
	dl->WaitUntilIdle();

	EXPECT_EQ(result.calls, 1);
	EXPECT_EQ(result.status, HTTPDownloader::HTTP_STATUS_ERROR);
	EXPECT_EQ(result.body, "");
	// Shows that the client did reach the server. Without this check, zero requests could also
	// mean that it never connected.
	EXPECT_GE(server.ConnectionsAccepted(), 1u);
	EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HTTPDownloaderCurlTest, DestroyingWithRequestsListedCancelsThem)
{
	LocalHttpServer server([](const HttpRequestSeen&, HttpConnection& conn) { conn.Stall(); });

	// With a single slot the second request stays queued, so both a running and a waiting one are
	// listed at the end.
	dl->SetMaxActiveRequests(1);
	Result running, waiting;
	dl->QueueGet(server.Url("/running"), Into(&running));
	dl->QueueGet(server.Url("/waiting"), Into(&waiting));
	// Polls until the first request has reached the server, so that it is really in progress when
	// the downloader goes away.
	ASSERT_TRUE(PollUntil([&]() { return server.RequestCount() == 1; }));

	// Both callbacks have to run inside the destructor, as nothing polls afterwards. The Results
	// they write to are still alive at this point.
	dl.reset();

	for (const Result* r : {&running, &waiting})
	{
		EXPECT_EQ(r->calls, 1);
		EXPECT_EQ(r->status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	}
}
