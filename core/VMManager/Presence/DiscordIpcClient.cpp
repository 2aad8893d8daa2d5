/*
 * Keeps one non-blocking Unix socket to the chat service and shows the latest activity over it.
 * RunCallbacks drives the work: it connects when there is no socket, reads and answers what has
 * arrived, then writes what is queued. Update and Clear only replace the pending activity and try
 * to send it, so they never open a connection. The handshake is the first frame of a connection,
 * and an activity waits until the service has answered with READY. A fault closes the socket, and
 * a later RunCallbacks starts over.
 */
#include "core/VMManager/Presence/DiscordFrames.h"
#include "core/VMManager/Presence/RichPresenceClient.h"

#include "common/Logging.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
	constexpr int MaxSocketIndex = 10;

	// The folder the service puts its sockets in: the first variable set, else /tmp.
	std::string SocketFolder()
	{
		for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
		{
			const char* value = std::getenv(name);
			// A variable that is set but empty is passed over, otherwise the sockets would be
			// looked for in the root folder.
			if (value && value[0] != '\0')
				return value;
		}
		return "/tmp";
	}

	// Connects without blocking to the first socket that answers; -1 when none does.
	int ConnectToService()
	{
		const std::string folder = SocketFolder();
		for (int index = 0; index < MaxSocketIndex; index++)
		{
			const std::string path = folder + "/discord-ipc-" + std::to_string(index);
			sockaddr_un address = {};
			address.sun_family = AF_UNIX;
			// The path must be shorter than the field: copy writes no NUL, so the last byte has to
			// remain from the zeroed address.
			if (path.size() >= sizeof(address.sun_path))
				continue;
			path.copy(address.sun_path, path.size());
			const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
			if (fd < 0)
				return -1;
			// A connection still in progress is kept too. Receive and Flush treat EAGAIN and
			// ENOTCONN as "not yet" and leave the queued bytes for a later tick.
			if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EINPROGRESS)
				return fd;
			close(fd);
		}
		return -1;
	}

	class DiscordIpcClient final : public RichPresenceClient
	{
	public:
		~DiscordIpcClient() override { Disconnect(); }

		void Initialize(std::string_view application_id) override
		{
			m_applicationId = std::string(application_id);
			m_initialized = true;
			m_reportedNoServer = false;
			RunCallbacks();
		}

		void Update(const RichPresenceActivity& activity) override
		{
			nlohmann::json assets = nlohmann::json::object();
			if (!activity.large_image_key.empty())
				assets["large_image"] = activity.large_image_key;
			if (!activity.large_image_text.empty())
				assets["large_text"] = activity.large_image_text;
			nlohmann::json json = nlohmann::json::object();
			if (!activity.details.empty())
				json["details"] = activity.details;
			if (!activity.state.empty())
				json["state"] = activity.state;
			json["assets"] = assets;
			// With a start of 0 the key is left out altogether, so no timer is requested.
			if (activity.start_timestamp != 0)
				json["timestamps"] = {{"start", activity.start_timestamp}};
			m_pendingActivity = std::move(json);
			m_activityPending = true;
			Flush();
		}

		void Clear() override
		{
			// Sent as a JSON null, which takes the activity down. Flush then clears
			// m_activitySent, so a reconnect does not bring the old one back.
			m_pendingActivity = nullptr;
			m_activityPending = true;
			Flush();
		}

		void RunCallbacks() override
		{
			if (!m_initialized)
				return;
			if (m_fd < 0 && !Connect())
				return;
			Receive();
			Flush();
		}

		void Shutdown() override
		{
			Disconnect();
			m_initialized = false;
			m_activityPending = false;
		}

	private:
		bool Connect()
		{
			m_fd = ConnectToService();
			if (m_fd < 0)
			{
				// Logged once per outage, since RunCallbacks may try again on each tick; a
				// successful connection arms the message again.
				if (!m_reportedNoServer)
					Logging::InfoPrintf("Discord: no IPC socket found, presence stays off until one appears.");
				m_reportedNoServer = true;
				return false;
			}
			m_reportedNoServer = false;
			// State of the previous connection must not leak into this one: READY has to be
			// received anew, and half a frame left in either direction would garble the stream.
			// Clearing the output also puts the handshake first.
			m_ready = false;
			m_reader.Reset();
			m_output.clear();
			const nlohmann::json handshake = {{"v", 1}, {"client_id", m_applicationId}};
			Queue(DiscordIpc::Opcode::Handshake, handshake.dump());
			// The activity is sent again on the new connection.
			m_activityPending = m_activityPending || m_activitySent;
			return true;
		}

		void Disconnect()
		{
			if (m_fd >= 0)
				close(m_fd);
			// The value -1 makes a second call harmless and stops the loops in Receive and Flush.
			// m_activitySent is left alone because Connect uses it to send the activity again.
			m_fd = -1;
			m_ready = false;
			m_output.clear();
			m_reader.Reset();
		}

		// Any fault of the peer drops the connection; a later tick connects again.
		void Drop(const char* why)
		{
			Logging::VerbosePrintf("Discord: connection dropped (%s).", why);
			Disconnect();
		}

		void Queue(DiscordIpc::Opcode opcode, std::string_view payload)
		{
			m_output += DiscordIpc::EncodeFrame(opcode, payload);
		}

		void Receive()
		{
			std::uint8_t buffer[4096];
			// The socket is emptied before frames are cut, as one frame may span several reads and
			// one read may hold several frames.
			while (m_fd >= 0)
			{
				const ssize_t got = recv(m_fd, buffer, sizeof(buffer), 0);
				if (got > 0)
				{
					m_reader.Append(buffer, static_cast<std::size_t>(got));
					continue;
				}
				if (got == 0)
					return Drop("closed by the peer");
				if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)
					break;
				if (errno == EINTR)
					continue;
				return Drop("read error");
			}
			// Handle can drop the connection, so the descriptor is tested again before the next
			// frame.
			while (m_fd >= 0)
			{
				std::optional<DiscordIpc::Frame> frame = m_reader.Next();
				if (!frame)
				{
					// Next returns nothing both for an incomplete frame and for a failed stream;
					// only the second ends the connection.
					if (m_reader.Failed())
						Drop("malformed frame");
					return;
				}
				Handle(*frame);
			}
		}

		void Handle(const DiscordIpc::Frame& frame)
		{
			switch (frame.opcode)
			{
				case DiscordIpc::Opcode::Ping:
					// The pong carries the ping's payload back. It is only queued here and goes
					// out in the Flush that follows Receive.
					Queue(DiscordIpc::Opcode::Pong, frame.payload);
					break;
				case DiscordIpc::Opcode::Close:
					Drop("closed by the service");
					break;
				case DiscordIpc::Opcode::Frame:
				{
					const nlohmann::json json = nlohmann::json::parse(frame.payload, nullptr, false);
					if (json.is_discarded() || !json.is_object())
						return Drop("unreadable reply");
					if (json.value("evt", "") == "READY" && json.value("cmd", "") == "DISPATCH")
						m_ready = true;
					break;
				}
				default:
					break;
			}
		}

		void Flush()
		{
			if (m_fd < 0)
				return;
			if (m_ready && m_activityPending)
			{
				const nlohmann::json command = {{"cmd", "SET_ACTIVITY"},
					{"args", {{"pid", static_cast<std::int64_t>(getpid())}, {"activity", m_pendingActivity}}},
					{"nonce", std::to_string(++m_nonce)}};
				Queue(DiscordIpc::Opcode::Frame,
					command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
				// Cleared once the command is queued, not once it is written. If the connection
				// breaks in between, m_activitySent makes Connect request a shown activity again,
				// which is why m_pendingActivity keeps its value.
				m_activityPending = false;
				m_activitySent = !m_pendingActivity.is_null();
			}
			while (m_fd >= 0 && !m_output.empty())
			{
				// MSG_NOSIGNAL turns a write to a closed peer into an error return; the default
				// SIGPIPE would end the process.
				const ssize_t sent = send(m_fd, m_output.data(), m_output.size(), MSG_NOSIGNAL);
				if (sent > 0)
				{
					// A send may take only part: of 300 queued bytes with 100 accepted, the other
					// 200 move to the front and are tried next.
					m_output.erase(0, static_cast<std::size_t>(sent));
					continue;
				}
				if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN))
					return;
				if (sent < 0 && errno == EINTR)
					continue;
				return Drop("write error");
			}
		}

		std::string m_applicationId;
		bool m_initialized = false;
		bool m_reportedNoServer = false;
		int m_fd = -1;
		bool m_ready = false;
		DiscordIpc::FrameReader m_reader;
		std::string m_output;
		nlohmann::json m_pendingActivity;
		bool m_activityPending = false;
		bool m_activitySent = false;
		std::uint64_t m_nonce = 0;
	};
} // namespace

std::unique_ptr<RichPresenceClient> RichPresence::CreateDiscordIpcClient()
{
	return std::make_unique<DiscordIpcClient>();
}
