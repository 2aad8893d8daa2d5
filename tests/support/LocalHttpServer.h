#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kvex::test
{
	struct HttpRequestSeen
	{
		std::string method;
		std::string target;
		std::vector<std::pair<std::string, std::string>> headers;
		std::string body;
		// Connections the server had finished answering when this request arrived.
		std::size_t answered_before = 0;

		// Value of the first header of this name, compared without case.
		std::optional<std::string> Header(std::string_view name) const;
	};

	struct HttpResponse
	{
		HttpResponse(int status_, std::string content_type_, std::string body_, bool send_length_ = true, std::string extra_headers_ = {})
			: status(status_)
			, content_type(std::move(content_type_))
			, body(std::move(body_))
			, send_length(send_length_)
			, extra_headers(std::move(extra_headers_))
		{
		}

		int status = 200;
		std::string content_type = "text/plain"; // empty: no Content-Type header
		std::string body;
		bool send_length = true; // false: no Content-Length, closing the connection ends the body
		std::string extra_headers; // whole lines, each ending in "\r\n"
	};

	class LocalHttpServer;

	// The accepted connection a handler answers on; the server closes it when the handler returns.
	class HttpConnection
	{
	public:
		bool Send(std::string_view bytes);
		bool Respond(const HttpResponse& response);
		// Status line and headers of the response only; the body is left to Send.
		bool SendHead(const HttpResponse& response);
		// Blocks until the test releases a stalled connection (true) or the server stops (false).
		bool Stall();
		void Pause(std::chrono::milliseconds duration);

	private:
		friend class LocalHttpServer;
		HttpConnection(LocalHttpServer& server, int fd, void* tls);

		LocalHttpServer& m_server;
		int m_fd;
		void* m_tls;
	};

	// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port: one thread and one request per
	// connection, answered by the handler. With SelfSignedTls it speaks TLS with a certificate for
	// 127.0.0.1 made at start and signed by nobody a client trusts.
	class LocalHttpServer
	{
	public:
		using Handler = std::function<void(const HttpRequestSeen& request, HttpConnection& connection)>;
		enum class Transport
		{
			Plain,
			SelfSignedTls,
		};

		explicit LocalHttpServer(Handler handler, Transport transport = Transport::Plain);
		~LocalHttpServer();
		LocalHttpServer(const LocalHttpServer&) = delete;
		LocalHttpServer& operator=(const LocalHttpServer&) = delete;

		std::uint16_t Port() const { return m_port; }
		// "http://127.0.0.1:<port>" (or https) followed by path.
		std::string Url(std::string_view path) const;

		std::vector<HttpRequestSeen> Requests() const;
		std::size_t RequestCount() const;
		std::size_t ConnectionsAccepted() const;
		// Lets count stalled (or future) Stall calls return.
		void ReleaseStalled(std::size_t count = 1);

	private:
		friend class HttpConnection;

		void AcceptLoop();
		void Serve(int fd);
		bool ReadRequest(int fd, void* tls, HttpRequestSeen* request);
		bool WaitForRelease();

		Handler m_handler;
		Transport m_transport;
		void* m_tls_context = nullptr;
		int m_listen_fd = -1;
		int m_wake_pipe[2] = {-1, -1};
		std::uint16_t m_port = 0;

		mutable std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_stopping = false;
		std::size_t m_release_tokens = 0;
		std::size_t m_accepted = 0;
		std::size_t m_answered = 0;
		std::vector<HttpRequestSeen> m_requests;
		std::vector<int> m_open_fds;
		std::vector<std::thread> m_connection_threads;
		std::thread m_accept_thread;
	};

	// A port on 127.0.0.1 that is bound but not listening, so every connection to it is refused.
	class RefusingPort
	{
	public:
		RefusingPort();
		~RefusingPort();
		RefusingPort(const RefusingPort&) = delete;
		RefusingPort& operator=(const RefusingPort&) = delete;

		std::uint16_t Port() const { return m_port; }
		std::string Url(std::string_view path) const;

	private:
		int m_fd = -1;
		std::uint16_t m_port = 0;
	};
} // namespace kvex::test
