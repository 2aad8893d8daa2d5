/*
 * Runs a small HTTP or HTTPS server on the loopback address for tests that need a real peer.
 * AcceptLoop waits on the listening socket and a wake pipe and starts one Serve thread per
 * connection; Serve does the TLS handshake, parses the request, records it and hands it to the
 * test's handler. The handler answers through HttpConnection, whose Stall waits for a token from
 * ReleaseStalled. m_mutex guards the counters, the recorded requests, the open sockets and the
 * stop flag that these threads share. The destructor sets that flag, wakes every kind of waiting
 * thread and joins them before it closes the listener.
 */
#include "LocalHttpServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvex::test
{
	namespace
	{
		// Long enough for any test request; a stuck client fails its test instead of hanging it.
		constexpr auto RELEASE_WAIT_LIMIT = std::chrono::seconds(60);
		// Tested before each read while the head is incomplete, so the buffer can pass this limit
		// by up to one 4096-byte chunk.
		constexpr std::size_t MAX_HEAD_SIZE = 64 * 1024;

		bool EqualNoCase(std::string_view a, std::string_view b)
		{
			// The sizes are compared first because std::equal reads as many characters from b as a
			// has; the casts keep negative char values away from tolower.
			return a.size() == b.size() &&
				   std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
		}

		std::string_view Trim(std::string_view s)
		{
			while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
				s.remove_prefix(1);
			while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
				s.remove_suffix(1);
			return s;
		}

		const char* ReasonPhrase(int status)
		{
			switch (status)
			{
				case 200: return "OK";
				case 201: return "Created";
				case 204: return "No Content";
				case 302: return "Found";
				case 404: return "Not Found";
				case 500: return "Internal Server Error";
				default: return "Status";
			}
		}

		std::string BuildHead(const HttpResponse& response)
		{
			std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
			if (!response.content_type.empty())
				head += "Content-Type: " + response.content_type + "\r\n";
			if (response.send_length)
				head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
			head += response.extra_headers;
			// Matches the one request per connection, and lets a body sent without Content-Length
			// end where the connection closes.
			head += "Connection: close\r\n\r\n";
			return head;
		}

		// A P-256 key and a certificate for 127.0.0.1 signed with that same key.
		SSL_CTX* MakeSelfSignedContext()
		{
			EVP_PKEY* key = EVP_EC_gen("P-256");
			X509* cert = X509_new();
			SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
			bool ok = key && cert && ctx;
			if (ok)
			{
				// X.509 versions count from zero, so 2 means version 3, the first one that can
				// carry the extension added below.
				X509_set_version(cert, 2);
				ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
				// Validity starts an hour back, which tolerates a slightly different clock, and
				// ends a day ahead.
				X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
				X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
				X509_set_pubkey(cert, key);
				X509_NAME* name = X509_get_subject_name(cert);
				X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
				X509_set_issuer_name(cert, name);
				// The name matches, so the only thing a verifying client can object to is the signer.
				X509V3_CTX v3;
				X509V3_set_ctx_nodb(&v3);
				X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
				if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1"))
				{
					X509_add_ext(cert, san, -1);
					X509_EXTENSION_free(san);
				}
				// Signing has to come after the fields and the extension, because the signature
				// covers them.
				ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
					 SSL_CTX_use_PrivateKey(ctx, key) == 1;
			}
			// The context holds its own references to the certificate and the key, so these are
			// released on success as well as on failure; the OpenSSL free functions accept null.
			X509_free(cert);
			EVP_PKEY_free(key);
			if (!ok)
			{
				SSL_CTX_free(ctx);
				return nullptr;
			}
			return ctx;
		}

		// Sends until nothing is left, since one call may take only part of the bytes.
		// MSG_NOSIGNAL turns a write to a closed plain connection into a false result instead of a
		// SIGPIPE that would end the test process.
		bool RawSend(int fd, void* tls, std::string_view bytes)
		{
			while (!bytes.empty())
			{
				long sent;
				if (tls)
					sent = SSL_write(static_cast<SSL*>(tls), bytes.data(), static_cast<int>(bytes.size()));
				else
					sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
				if (sent <= 0)
				{
					if (!tls && sent < 0 && errno == EINTR)
						continue;
					return false;
				}
				bytes.remove_prefix(static_cast<std::size_t>(sent));
			}
			return true;
		}

		// Returns the bytes read, or zero or less when the stream ended or failed; ReadRequest
		// treats those two alike.
		long RawRecv(int fd, void* tls, char* buffer, std::size_t size)
		{
			if (tls)
				return SSL_read(static_cast<SSL*>(tls), buffer, static_cast<int>(size));
			for (;;)
			{
				const long got = ::recv(fd, buffer, size, 0);
				if (got < 0 && errno == EINTR)
					continue;
				return got;
			}
		}

		std::uint16_t BindLoopback(int fd)
		{
			sockaddr_in addr = {};
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			// Port 0 lets the system pick a free port; getsockname then tells which one it was.
			addr.sin_port = 0;
			if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
				throw std::runtime_error(std::string("bind() failed: ") + std::strerror(errno));
			socklen_t len = sizeof(addr);
			::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
			return ntohs(addr.sin_port);
		}
	} // namespace

	std::optional<std::string> HttpRequestSeen::Header(std::string_view name) const
	{
		for (const auto& [key, value] : headers)
		{
			if (EqualNoCase(key, name))
				return value;
		}
		return std::nullopt;
	}

	HttpConnection::HttpConnection(LocalHttpServer& server, int fd, void* tls)
		: m_server(server)
		, m_fd(fd)
		, m_tls(tls)
	{
	}

	bool HttpConnection::Send(std::string_view bytes)
	{
		return RawSend(m_fd, m_tls, bytes);
	}

	bool HttpConnection::SendHead(const HttpResponse& response)
	{
		return Send(BuildHead(response));
	}

	bool HttpConnection::Respond(const HttpResponse& response)
	{
		return Send(BuildHead(response) + response.body);
	}

	bool HttpConnection::Stall()
	{
		return m_server.WaitForRelease();
	}

	void HttpConnection::Pause(std::chrono::milliseconds duration)
	{
		std::this_thread::sleep_for(duration);
	}

	LocalHttpServer::LocalHttpServer(Handler handler, Transport transport)
		: m_handler(std::move(handler))
		, m_transport(transport)
	{
		if (m_transport == Transport::SelfSignedTls)
		{
			m_tls_context = MakeSelfSignedContext();
			if (!m_tls_context)
				throw std::runtime_error("could not make a self-signed TLS context");
		}

		m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (m_listen_fd < 0 || ::pipe2(m_wake_pipe, O_CLOEXEC) != 0)
			throw std::runtime_error(std::string("socket() failed: ") + std::strerror(errno));
		const int one = 1;
		::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		m_port = BindLoopback(m_listen_fd);
		if (::listen(m_listen_fd, 64) != 0)
			throw std::runtime_error(std::string("listen() failed: ") + std::strerror(errno));

		// The thread starts last because AcceptLoop uses the listening socket and the wake pipe at
		// once, and Serve uses the TLS context.
		m_accept_thread = std::thread([this]() { AcceptLoop(); });
	}

	LocalHttpServer::~LocalHttpServer()
	{
		{
			std::lock_guard lock(m_mutex);
			m_stopping = true;
			// Wakes connections blocked in a read; each thread still closes its own socket.
			for (int fd : m_open_fds)
				::shutdown(fd, SHUT_RDWR);
		}
		// Wakes handlers blocked in Stall, which then return false. The lock is already released
		// here: Serve needs it to finish, so joining while holding it would deadlock.
		m_cv.notify_all();
		const char wake = 1;
		// Ends the endless poll in AcceptLoop, which would otherwise return only for a new
		// connection.
		[[maybe_unused]] const auto written = ::write(m_wake_pipe[1], &wake, 1);
		m_accept_thread.join();

		// No new connection threads after the accept loop ended.
		for (std::thread& thread : m_connection_threads)
			thread.join();

		::close(m_listen_fd);
		::close(m_wake_pipe[0]);
		::close(m_wake_pipe[1]);
		SSL_CTX_free(static_cast<SSL_CTX*>(m_tls_context));
	}

	std::string LocalHttpServer::Url(std::string_view path) const
	{
		const char* scheme = (m_transport == Transport::SelfSignedTls) ? "https" : "http";
		return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
	}

	std::vector<HttpRequestSeen> LocalHttpServer::Requests() const
	{
		std::lock_guard lock(m_mutex);
		return m_requests;
	}

	std::size_t LocalHttpServer::RequestCount() const
	{
		std::lock_guard lock(m_mutex);
		return m_requests.size();
	}

	std::size_t LocalHttpServer::ConnectionsAccepted() const
	{
		std::lock_guard lock(m_mutex);
		return m_accepted;
	}

	void LocalHttpServer::ReleaseStalled(std::size_t count)
	{
		{
			std::lock_guard lock(m_mutex);
			m_release_tokens += count;
		}
		m_cv.notify_all();
	}

	bool LocalHttpServer::WaitForRelease()
	{
		std::unique_lock lock(m_mutex);
		// Tokens are counted, so a release that comes before the Stall is not lost. With three
		// connections stalled, ReleaseStalled(2) lets two go on and the third waits for another
		// token, the stop or the time limit.
		m_cv.wait_for(lock, RELEASE_WAIT_LIMIT, [this]() { return m_stopping || m_release_tokens > 0; });
		// Stopping wins over a token that is still there, so a handler learns that the server is
		// going away.
		if (m_stopping || m_release_tokens == 0)
			return false;
		m_release_tokens--;
		return true;
	}

	void LocalHttpServer::AcceptLoop()
	{
		for (;;)
		{
			pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
			if (::poll(fds, 2, -1) < 0)
			{
				if (errno == EINTR)
					continue;
				return;
			}
			// The wake pipe is looked at before the listener, so a pending connection cannot delay
			// the stop.
			if (fds[1].revents)
				return;
			if (!(fds[0].revents & POLLIN))
				continue;

			const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				continue;

			// The stop flag is tested and the socket is recorded under one lock: either the
			// destructor finds the socket in m_open_fds and shuts it down, or the connection is
			// closed here. Without that, a thread could block in a read that nobody ends.
			std::lock_guard lock(m_mutex);
			if (m_stopping)
			{
				::close(fd);
				return;
			}
			m_accepted++;
			m_open_fds.push_back(fd);
			m_connection_threads.emplace_back([this, fd]() { Serve(fd); });
		}
	}

	// Reads the head up to the blank line, splits it into request line and headers, then reads the
	// rest of the body. On false the request may be partly filled, and Serve neither records nor
	// answers it.
	bool LocalHttpServer::ReadRequest(int fd, void* tls, HttpRequestSeen* request)
	{
		std::string buffer;
		std::size_t head_end = std::string::npos;
		char chunk[4096];
		// Searches the whole buffer after each read, because the four-byte end mark may be split
		// between two reads.
		while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
		{
			if (buffer.size() > MAX_HEAD_SIZE)
				return false;
			const long got = RawRecv(fd, tls, chunk, sizeof(chunk));
			if (got <= 0)
				return false;
			buffer.append(chunk, static_cast<std::size_t>(got));
		}

		std::string_view head(buffer.data(), head_end);
		std::size_t line_end = head.find("\r\n");
		const std::string_view request_line = head.substr(0, line_end);
		const std::size_t sp1 = request_line.find(' ');
		// First and last space frame the target: in "GET /a HTTP/1.1" they are at 3 and 6, which
		// gives the two characters "/a". With a single space both searches meet at the same place
		// and the request is refused.
		const std::size_t sp2 = request_line.rfind(' ');
		if (sp1 == std::string_view::npos || sp2 <= sp1)
			return false;
		request->method = std::string(request_line.substr(0, sp1));
		request->target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));

		std::size_t content_length = 0;
		while (line_end != std::string_view::npos)
		{
			const std::size_t start = line_end + 2;
			line_end = head.find("\r\n", start);
			// The head stops before the blank line, so its last header has no line end; find then
			// gives npos, the rest of the head is taken and the loop ends.
			const std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
			const std::size_t colon = line.find(':');
			if (colon == std::string_view::npos)
				continue;
			std::string key(Trim(line.substr(0, colon)));
			std::string value(Trim(line.substr(colon + 1)));
			if (EqualNoCase(key, "Content-Length"))
				content_length = std::stoul(value);
			request->headers.emplace_back(std::move(key), std::move(value));
		}

		// The read that completed the head may have brought the start of the body with it; only
		// the remainder is still to be received.
		request->body = buffer.substr(head_end + 4);
		while (request->body.size() < content_length)
		{
			const long got = RawRecv(fd, tls, chunk, sizeof(chunk));
			if (got <= 0)
				return false;
			request->body.append(chunk, static_cast<std::size_t>(got));
		}
		return true;
	}

	void LocalHttpServer::Serve(int fd)
	{
		SSL* tls = nullptr;
		bool ready = true;
		if (m_tls_context)
		{
			tls = SSL_new(static_cast<SSL_CTX*>(m_tls_context));
			// The handshake runs on the connection's own thread, so a client that stalls or
			// rejects the certificate does not hold up AcceptLoop. On failure the handler is not
			// called.
			ready = tls && SSL_set_fd(tls, fd) == 1 && SSL_accept(tls) == 1;
		}

		HttpRequestSeen request;
		if (ready && ReadRequest(fd, tls, &request))
		{
			{
				std::lock_guard lock(m_mutex);
				// Taken under the same lock as the push, so the count fits the request's place in
				// the recorded order.
				request.answered_before = m_answered;
				m_requests.push_back(request);
			}
			HttpConnection connection(*this, fd, tls);
			m_handler(request, connection);
			if (tls)
				SSL_shutdown(tls);
		}

		std::lock_guard lock(m_mutex);
		// The socket leaves the list and is closed under one lock. Otherwise the destructor could
		// shut down a descriptor number that the system had already given to something else.
		m_open_fds.erase(std::find(m_open_fds.begin(), m_open_fds.end(), fd));
		SSL_free(tls);
		::close(fd);
		// Connections that failed the handshake or sent no usable request are counted here too.
		m_answered++;
	}

	RefusingPort::RefusingPort()
	{
		m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (m_fd < 0)
			throw std::runtime_error(std::string("socket() failed: ") + std::strerror(errno));
		// Bound so that no one else takes the port, never listening so that connections are refused.
		m_port = BindLoopback(m_fd);
	}

	RefusingPort::~RefusingPort()
	{
		::close(m_fd);
	}

	std::string RefusingPort::Url(std::string_view path) const
	{
		return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
	}
} // namespace kvex::test
