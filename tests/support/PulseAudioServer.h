#pragma once

#include "TempDir.h"

#include <string>
#include <sys/types.h>

namespace kvex::test
{
	// A private PulseAudio server for sound tests: no configuration of its own (-n), one null sink
	// named "nul" and the native protocol on a socket in a temporary folder, with anonymous access.
	// Clients reach it through PULSE_SERVER, which start() sets for this process and server()
	// gives; the server ends with the object. A pacat client stays connected meanwhile, so that the
	// sink serves new streams at once.
	class PulseAudioServer
	{
	public:
		PulseAudioServer() = default;
		~PulseAudioServer();
		PulseAudioServer(const PulseAudioServer&) = delete;
		PulseAudioServer& operator=(const PulseAudioServer&) = delete;

		// The server binary, or empty when the pulseaudio package is missing.
		static std::string Binary();

		// False with the reason in error when it does not come up.
		bool start(std::string* error = nullptr);
		void stop();

		// "unix:<socket>"
		const std::string& server() const { return m_server; }
		// Runs pactl against the server; its standard output, or empty on failure.
		std::string pactl(const std::string& arguments) const;

	private:
		// The latency pactl reports for the null sink; -1 when it cannot be read.
		long long SinkLatencyMicroseconds() const;

		TempDir m_dir;
		pid_t m_pid = -1;
		pid_t m_keepAlive = -1;
		std::string m_server;
	};
} // namespace kvex::test
