// The request queue and poll of HTTPDownloader, driven through a scripted back end whose
// transfers the test moves forward by hand.

#include "common/HTTPDownloader.h"
#include "common/Timer.h"

#include "ProgressRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using Request = HTTPDownloader::Request;
	using RequestState = HTTPDownloader::RequestState;

	// A back end with no network behind it. StartRequest lists a request in running, the test
	// changes that request directly, often through Finish, and the base class finds the new state
	// at its next ServiceRequests call and ends the request through CloseRequest.
	class ScriptedDownloader final : public HTTPDownloader
	{
	public:
		explicit ScriptedDownloader(std::size_t* closed_count)
			: m_closed_count(closed_count)
		{
		}
		// Cancelling has to happen here and not in the base destructor: by then the overrides and
		// running are gone, and a virtual call would no longer reach this CloseRequest.
		~ScriptedDownloader() override { CancelAllRequests(); }

		// Records the back end has started and not yet closed, in start order.
		std::vector<Request*> running;
		// Counts calls that reach PollBackend, so a test can tell a poll that returned early from
		// one that did its work.
		std::size_t polls = 0;
		// URLs the back end refuses to start.
		std::vector<std::string> refused;

		// Gives null for a URL that is still waiting, was refused or is already closed. If two
		// running requests share a URL, the one started first is found.
		Request* Running(const std::string& url) const
		{
			const auto it = std::find_if(running.begin(), running.end(), [&](Request* r) { return r->url == url; });
			return it == running.end() ? nullptr : *it;
		}

		std::vector<std::string> RunningUrls() const
		{
			std::vector<std::string> urls;
			for (const Request* r : running)
				urls.push_back(r->url);
			return urls;
		}

	protected:
		// Allocated here and deleted in CloseRequest, so the pair must stay matched if the request
		// type changes.
		Request* CreateRequest() override { return new Request(); }
		void PollBackend() override { polls++; }
		bool StartRequest(Request* request) override
		{
			// A refusal leaves the request's state and running untouched; the false result is the
			// only sign of it. The request still ends in CloseRequest.
			if (std::find(refused.begin(), refused.end(), request->url) != refused.end())
				return false;
			// The time-out is measured from this tick, which is why a test can later move it back
			// to fake a wait.
			request->start_time = Stopwatch::NowTicks();
			request->state.store(RequestState::Started);
			running.push_back(request);
			return true;
		}
		void CloseRequest(Request* request) override
		{
			// Removed before the delete so that running never holds a dangling pointer. A request
			// that was refused or still waiting is not in the list; the erase then removes
			// nothing, but the request is still counted and deleted.
			running.erase(std::remove(running.begin(), running.end(), request), running.end());
			(*m_closed_count)++;
			delete request;
		}

	private:
		// Points outside the object so that the count can still be read after the downloader is
		// destroyed.
		std::size_t* m_closed_count;
	};

	// Plays the part of a transfer that has ended. The state is stored last, after the result is
	// filled in, because the poll goes by the state. Nothing is delivered until the next poll,
	// which also deletes the request, so the pointer must not be used after it.
	void Finish(Request* request, std::int32_t status, std::string content_type, std::string body)
	{
		request->status_code = status;
		request->content_type = std::move(content_type);
		request->data.assign(body.begin(), body.end());
		request->state.store(RequestState::Complete);
	}

	struct Delivery
	{
		std::string url;
		std::int32_t status;
		std::string content_type;
		std::string body;
	};

	class Recorder
	{
	public:
		// The URL is captured by value, but the recorder by pointer, so the recorder must outlive
		// any request that holds the callback.
		HTTPDownloader::CompletionCallback For(std::string url)
		{
			return [this, url](std::int32_t status, const std::string& content_type, HTTPDownloader::Data data) {
				deliveries.push_back({url, status, content_type, std::string(data.begin(), data.end())});
			};
		}
		std::size_t CountFor(const std::string& url) const
		{
			return static_cast<std::size_t>(std::count_if(deliveries.begin(), deliveries.end(), [&](const Delivery& d) { return d.url == url; }));
		}

		std::vector<Delivery> deliveries;
	};

	class HTTPDownloaderQueueTest : public testing::Test
	{
	protected:
		// Declared before the downloader: its destruction still delivers to them.
		std::size_t closed = 0;
		Recorder rec;
		std::unique_ptr<ScriptedDownloader> dl = std::make_unique<ScriptedDownloader>(&closed);
	};
} // namespace

TEST_F(HTTPDownloaderQueueTest, EmptyDownloaderIsIdleAndNeverPollsItsBackEnd)
{
	// With nothing queued this has to return by itself; the count below shows that neither call
	// went as far as the back end.
	dl->WaitUntilIdle();
	dl->ServiceRequests();
	EXPECT_FALSE(dl->HasPendingRequests());
	EXPECT_EQ(dl->polls, 0u);
}

TEST_F(HTTPDownloaderQueueTest, StartsUpToTheMaximumAndTheNextAfterOneCompletes)
{
	// One downloader serves the three rounds, so each round must end idle with the deliveries
	// cleared before the maximum changes.
	for (const std::uint32_t max : {1u, 4u, 10u})
	{
		SCOPED_TRACE(max);
		dl->SetMaxActiveRequests(max);
		std::vector<std::string> urls;
		// Runs to max inclusive and so queues one request too many: for a maximum of 4 there are
		// five, and the fifth has to wait.
		for (std::uint32_t i = 0; i <= max; i++)
		{
			urls.push_back("http://host/" + std::to_string(max) + "/" + std::to_string(i));
			dl->QueueGet(urls.back(), rec.For(urls.back()));
		}
		ASSERT_EQ(dl->running.size(), max);
		EXPECT_EQ(dl->Running(urls.back()), nullptr);

		// Polls while all are busy start nothing and deliver nothing.
		dl->ServiceRequests();
		EXPECT_EQ(dl->running.size(), max);
		EXPECT_TRUE(rec.deliveries.empty());

		Finish(dl->Running(urls.front()), 200, "text/plain", "first");
		// A single poll does both halves: it delivers the finished request and gives the freed
		// place to the waiting one, so the running count is back at max.
		dl->ServiceRequests();
		ASSERT_EQ(rec.deliveries.size(), 1u);
		EXPECT_EQ(rec.deliveries[0].url, urls.front());
		EXPECT_EQ(rec.deliveries[0].status, 200);
		EXPECT_EQ(rec.deliveries[0].content_type, "text/plain");
		EXPECT_EQ(rec.deliveries[0].body, "first");
		EXPECT_EQ(dl->running.size(), max);
		EXPECT_NE(dl->Running(urls.back()), nullptr);

		for (Request* r : std::vector<Request*>(dl->running))
			Finish(r, 204, "", "");
		// Waits for an empty queue, so the running requests are marked complete first; no transfer
		// here finishes on its own.
		dl->WaitUntilIdle();
		EXPECT_EQ(rec.deliveries.size(), max + 1);
		rec.deliveries.clear();
	}
	// Each round closes max + 1 requests: 1 + 1, 4 + 1 and 10 + 1.
	EXPECT_EQ(closed, 2u + 5u + 11u);
}

TEST_F(HTTPDownloaderQueueTest, OnePollDeliversEveryFinishedRequestWhileCallbacksQueueMore)
{
	dl->QueueGet("a", [&](std::int32_t status, const std::string& type, HTTPDownloader::Data data) {
		rec.For("a")(status, type, std::move(data));
		// The lock is released around callbacks, so queueing from one must work.
		dl->QueueGet("late", rec.For("late"));
	});
	dl->QueueGet("b", rec.For("b"));
	dl->QueueGet("c", rec.For("c"));
	// The three are finished before any poll, so a single poll meets them together. The error
	// statuses 404 and 500 must arrive with their type and body just as 200 does.
	Finish(dl->Running("a"), 200, "t/a", "A");
	Finish(dl->Running("b"), 404, "t/b", "B");
	Finish(dl->Running("c"), 500, "t/c", "C");

	dl->ServiceRequests();

	ASSERT_EQ(rec.deliveries.size(), 3u);
	EXPECT_EQ(rec.deliveries[0].url, "a");
	EXPECT_EQ(rec.deliveries[1].url, "b");
	EXPECT_EQ(rec.deliveries[1].status, 404);
	EXPECT_EQ(rec.deliveries[1].body, "B");
	EXPECT_EQ(rec.deliveries[2].url, "c");
	EXPECT_EQ(rec.deliveries[2].content_type, "t/c");
	// The request queued from the callback is started by now, but it is not delivered or closed,
	// since nothing has completed it.
	EXPECT_EQ(dl->RunningUrls(), std::vector<std::string>{"late"});
	EXPECT_EQ(closed, 3u);

	Finish(dl->Running("late"), 200, "", "L");
	dl->WaitUntilIdle();
	EXPECT_EQ(rec.CountFor("late"), 1u);
	// The later polls must not deliver a request a second time.
	EXPECT_EQ(rec.CountFor("a"), 1u);
}

TEST_F(HTTPDownloaderQueueTest, TimeOutCountsFromTheLastActivity)
{
	struct Case
	{
		// How far start_time is moved into the past before the poll.
		double idle_seconds;
		bool times_out;
	};
	// Against a limit of 10 seconds, 11 is past it, while 9 leaves a second to spare for a slow
	// test run.
	const Case cases[] = {{11.0, true}, {9.0, false}, {0.0, false}};

	dl->SetRequestTimeout(10.0f);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.idle_seconds);
		rec.deliveries.clear();
		dl->QueueGet("slow", rec.For("slow"));
		Request* req = dl->Running("slow");
		ASSERT_NE(req, nullptr);
		// A partial body and a type are put in place so that the time-out case can show that
		// neither is handed to the callback.
		req->data.assign(3, 'x');
		req->content_type = "text/plain";
		req->state.store(RequestState::Receiving);
		// Moving the start back replaces a real wait: with 11.0 the request looks 11 seconds old
		// at once.
		req->start_time = Stopwatch::NowTicks() - Stopwatch::SecondsToTicks(c.idle_seconds);

		dl->ServiceRequests();
		if (c.times_out)
		{
			ASSERT_EQ(rec.deliveries.size(), 1u);
			EXPECT_EQ(rec.deliveries[0].status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
			EXPECT_EQ(rec.deliveries[0].content_type, "");
			EXPECT_EQ(rec.deliveries[0].body, "");
			EXPECT_FALSE(dl->HasPendingRequests());
		}
		else
		{
			EXPECT_TRUE(rec.deliveries.empty());
			// The request survived the poll, so the pointer is still valid. It has to be completed
			// here, or it would still be listed when the next case queues the same URL.
			Finish(req, 200, "text/plain", "xyz");
			dl->WaitUntilIdle();
			ASSERT_EQ(rec.deliveries.size(), 1u);
			EXPECT_EQ(rec.deliveries[0].status, 200);
		}
	}
}

TEST_F(HTTPDownloaderQueueTest, CancellationIsAskedOnlyOfStartedRequests)
{
	kvex::test::ProgressRecorder first;
	kvex::test::ProgressRecorder second;
	// Asks for cancellation from the start, so a poll that consulted waiting requests would end
	// this one too early.
	second.cancel = true;

	dl->SetMaxActiveRequests(1);
	dl->QueueGet("first", rec.For("first"), &first);
	dl->QueueGet("second", rec.For("second"), &second);

	dl->ServiceRequests();
	dl->ServiceRequests();
	EXPECT_EQ(second.cancel_checks, 0);
	EXPECT_TRUE(rec.deliveries.empty());
	EXPECT_GT(first.cancel_checks, 0);

	Finish(dl->Running("first"), 200, "", "");
	dl->ServiceRequests(); // delivers "first", starts "second"
	ASSERT_EQ(rec.deliveries.size(), 1u);
	EXPECT_NE(dl->Running("second"), nullptr);

	// The poll that started "second" did not cancel it; the next poll asks its recorder and ends
	// it.
	dl->ServiceRequests();
	ASSERT_EQ(rec.deliveries.size(), 2u);
	EXPECT_EQ(rec.deliveries[1].url, "second");
	EXPECT_EQ(rec.deliveries[1].status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	EXPECT_FALSE(dl->HasPendingRequests());
	EXPECT_EQ(closed, 2u);
}

TEST_F(HTTPDownloaderQueueTest, ReportsProgressOnlyWhenTheReceivedSizeChanges)
{
	kvex::test::ProgressRecorder progress;
	dl->QueueGet("p", rec.For("p"), &progress);
	Request* req = dl->Running("p");
	req->content_length = 100;
	req->state.store(RequestState::Receiving);

	dl->ServiceRequests(); // nothing received yet: size 0 equals the last report
	// Changes the received size directly, as arriving data would.
	req->data.assign(10, 0);
	dl->ServiceRequests();
	dl->ServiceRequests();
	req->data.assign(60, 0);
	dl->ServiceRequests();

	// Each pair is the total and the received size. The four polls see sizes 0, 10, 10 and 60, and
	// just the two changes are reported.
	const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{100, 10}, {100, 60}};
	EXPECT_EQ(progress.positions, expected);
}

TEST_F(HTTPDownloaderQueueTest, UnstartableRequestCompletesOnceWithErrorAndIsNeverListed)
{
	dl->refused = {"bad", "bad-later"};

	// Refused at once: delivered inside the queue call, with the lock released so that the
	// callback can queue a replacement.
	dl->QueueGet("bad", [&](std::int32_t status, const std::string& type, HTTPDownloader::Data data) {
		rec.For("bad")(status, type, std::move(data));
		dl->QueueGet("good", rec.For("good"));
	});
	// No poll has run yet, so this delivery can only have come from inside QueueGet.
	ASSERT_EQ(rec.deliveries.size(), 1u);
	EXPECT_EQ(rec.deliveries[0].status, HTTPDownloader::HTTP_STATUS_ERROR);
	EXPECT_EQ(closed, 1u);
	EXPECT_EQ(dl->RunningUrls(), std::vector<std::string>{"good"});

	// Refused when a poll starts it after waiting.
	dl->SetMaxActiveRequests(1);
	// With a maximum of 1 and "good" running, this request and "after" both wait.
	dl->QueuePost("bad-later", "k=v", rec.For("bad-later"));
	dl->QueueGet("after", rec.For("after"));
	Finish(dl->Running("good"), 200, "", "");
	// One poll delivers "good", tries "bad-later", reports its refusal and goes on to start
	// "after": a refused request must not use up the free place.
	dl->ServiceRequests();
	EXPECT_EQ(rec.CountFor("bad-later"), 1u);
	EXPECT_EQ(rec.deliveries.back().url, "bad-later");
	EXPECT_EQ(rec.deliveries.back().status, HTTPDownloader::HTTP_STATUS_ERROR);
	EXPECT_EQ(dl->RunningUrls(), std::vector<std::string>{"after"});
	// Counts "bad", "good" and "bad-later"; "after" is still running.
	EXPECT_EQ(closed, 3u);
}

TEST_F(HTTPDownloaderQueueTest, DestructionEndsEveryListedRequestOnce)
{
	dl->SetMaxActiveRequests(2);
	dl->QueueGet("running", rec.For("running"));
	dl->QueueGet("finished", rec.For("finished"));
	dl->QueueGet("waiting", rec.For("waiting"));
	// Complete but not yet polled, so its result is still undelivered when the downloader goes.
	Finish(dl->Running("finished"), 200, "text/plain", "done");

	// Runs CancelAllRequests through the destructor, while rec and closed are still alive to take
	// the results.
	dl.reset();

	// Delivered in queue order. The request that had already completed keeps its own status and
	// body; the running and the waiting one are reported as cancelled.
	ASSERT_EQ(rec.deliveries.size(), 3u);
	EXPECT_EQ(rec.deliveries[0].url, "running");
	EXPECT_EQ(rec.deliveries[0].status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	EXPECT_EQ(rec.deliveries[1].url, "finished");
	EXPECT_EQ(rec.deliveries[1].status, 200);
	EXPECT_EQ(rec.deliveries[1].body, "done");
	EXPECT_EQ(rec.deliveries[2].url, "waiting");
	EXPECT_EQ(rec.deliveries[2].status, HTTPDownloader::HTTP_STATUS_CANCELLED);
	EXPECT_EQ(closed, 3u);
}

TEST(HTTPDownloaderMimeTest, ExtensionForMimeType)
{
	struct Case
	{
		const char* type;
		const char* extension;
	};
	// The whole string must match, ignoring case: a parameter after the type, a missing letter or
	// an extra one gives an empty extension. "audio/midi audio/x-midi" is matched as one entry,
	// space included.
	const Case cases[] = {
		{"image/png", "png"},
		{"IMAGE/PNG", "png"},
		{"Image/Jpeg", "jpg"},
		{"image/png; charset=binary", ""},
		{"image/pn", ""},
		{"image/pngx", ""},
		{"text/javascript", "js"},
		{"text/xml", "xml"},
		{"application/xml", "xml"},
		{"audio/3gpp2", "3g2"},
		{"application/x-7z-compressed", "7z"},
		{"audio/aac", "aac"},
		{"audio/midi audio/x-midi", "mid"},
		{"", ""},
		{"application/unknown", ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(HTTPDownloader::ExtensionForMimeType(c.type), c.extension) << c.type;
}
