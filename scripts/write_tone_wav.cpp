// Writes a short tone as a 16-bit mono PCM WAVE file: the achievements sounds the build stages
// into resources/sounds/achievements/.
//
//   write_tone_wav OUTPUT MILLISECONDS FREQUENCY [FREQUENCY...]
//
// Each frequency (Hz) plays for MILLISECONDS in turn, as a sine with a short fade at both ends so
// that the notes do not click.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace
{
	constexpr std::uint32_t kSampleRate = 22050;
	constexpr std::uint16_t kBitsPerSample = 16;
	constexpr std::uint16_t kChannels = 1;
	// About 11468 at the peak, so a rounded sample always fits in 16 bits.
	constexpr double kAmplitude = 0.35 * 32767.0;
	constexpr double kFadeSeconds = 0.008;
	constexpr double kPi = 3.14159265358979323846;

	// Low byte first, the order WAVE files use, whatever the byte order of the machine running
	// this.
	void Put16(std::vector<char>& out, std::uint16_t value)
	{
		out.push_back(static_cast<char>(value & 0xFF));
		out.push_back(static_cast<char>(value >> 8));
	}

	void Put32(std::vector<char>& out, std::uint32_t value)
	{
		for (int shift = 0; shift < 32; shift += 8)
			out.push_back(static_cast<char>((value >> shift) & 0xFF));
	}

	// Copies exactly four characters without the terminator, so tag must hold at least four; "fmt
	// " needs its trailing space.
	void PutTag(std::vector<char>& out, const char* tag)
	{
		out.insert(out.end(), tag, tag + 4);
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc < 4)
	{
		std::fprintf(stderr, "usage: %s OUTPUT MILLISECONDS FREQUENCY [FREQUENCY...]\n", argv[0]);
		return 1;
	}
	const double noteSeconds = std::atof(argv[2]) / 1000.0;
	// The fraction is dropped: 250 ms is 5512.5 samples and gives 5512.
	const std::uint32_t noteSamples = static_cast<std::uint32_t>(noteSeconds * kSampleRate);
	const std::uint32_t fadeSamples = static_cast<std::uint32_t>(kFadeSeconds * kSampleRate);
	// Both fades must fit without meeting. Each takes 176 samples, so 16 ms (352 samples) is
	// refused and 17 ms (374) passes; text that is no number reads as 0 and is refused too.
	if (noteSamples <= 2 * fadeSamples)
	{
		std::fprintf(stderr, "%s: notes must be longer than %.0f ms\n", argv[0], 2000.0 * kFadeSeconds);
		return 1;
	}

	std::vector<std::int16_t> samples;
	for (int note = 3; note < argc; note++)
	{
		const double frequency = std::atof(argv[note]);
		for (std::uint32_t i = 0; i < noteSamples; i++)
		{
			// Distance to the nearer end of the note: 0 at its first and last sample, so both are
			// silent, and 88 gives a fade of 0.5. As i stays below noteSamples, the unsigned
			// subtraction cannot wrap.
			const std::uint32_t edge = std::min(i, noteSamples - 1 - i);
			const double fade = edge < fadeSamples ? static_cast<double>(edge) / fadeSamples : 1.0;
			const double value = std::sin(2.0 * kPi * frequency * i / kSampleRate) * kAmplitude * fade;
			samples.push_back(static_cast<std::int16_t>(std::lround(value)));
		}
	}

	const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
	const std::uint16_t blockAlign = kChannels * kBitsPerSample / 8;
	std::vector<char> file;
	PutTag(file, "RIFF");
	// The size counts what follows this field: 4 bytes for "WAVE", 24 for the fmt chunk with its
	// header, 8 for the data header, then the samples.
	Put32(file, 36 + dataBytes);
	PutTag(file, "WAVE");
	PutTag(file, "fmt ");
	Put32(file, 16);
	Put16(file, 1); // PCM
	Put16(file, kChannels);
	Put32(file, kSampleRate);
	// Bytes per second: 22050 x 2 = 44100.
	Put32(file, kSampleRate * blockAlign);
	Put16(file, blockAlign);
	Put16(file, kBitsPerSample);
	PutTag(file, "data");
	Put32(file, dataBytes);
	for (const std::int16_t sample : samples)
		Put16(file, static_cast<std::uint16_t>(sample));

	// Binary mode keeps Windows from expanding sample bytes that equal a line feed, which would
	// break the sizes in the header.
	std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
	out.write(file.data(), static_cast<std::streamsize>(file.size()));
	if (!out)
	{
		std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
		return 1;
	}
	return 0;
}
