#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class kissfft;

// Turns stereo into 3, 5, 6 or 8 channels in the frequency domain. Blocks of N stereo frames
// overlap by half; each frequency bin is placed on a sound field (x from left -1 to right +1, y
// from back -1 to front +1) from the two sides' amplitude and phase differences, the position is
// reshaped by the user's controls, and each output channel gets the share of the bin's total
// amplitude that its gain map gives at that position, with the phase of the nearer input side.
// Low frequencies can be moved into the LFE channel, which is always the last.
//
// The window is applied on analysis and on synthesis and the transforms are unnormalised, so a
// bin that passes unchanged comes back at unity gain. The output lags the input by N/2 frames.
class SurroundUpmixer
{
public:
	enum class ChannelSetup : std::uint8_t
	{
		StereoLFE = 0, // L, R, LFE
		Quadraphonic = 1, // FL, FR, BL, BR, LFE
		Surround51 = 2, // FL, FC, FR, BL, BR, LFE
		Surround71 = 3, // FL, FC, FR, SL, SR, BL, BR, LFE
	};

	// Rows (y) and columns (x) of a gain map: one per 0.1 of the field.
	static constexpr std::uint32_t MapSize = 21;
	using GainMap = float[MapSize][MapSize];

	// blockSize: a power of two of 128 to 8192.
	SurroundUpmixer(ChannelSetup setup, std::uint32_t blockSize);
	~SurroundUpmixer();
	SurroundUpmixer(const SurroundUpmixer&) = delete;
	SurroundUpmixer& operator=(const SurroundUpmixer&) = delete;

	// Channels including the LFE.
	static std::uint32_t ChannelCount(ChannelSetup setup);
	// The side each channel other than the LFE sits on: -1 left, 0 centre, +1 right.
	static int ChannelSide(ChannelSetup setup, std::uint32_t channel);
	// The gain map of a channel, row index from y (row 0 at the back), column index from x (column
	// 0 on the left); all zeros for the LFE.
	static const GainMap& ChannelMap(ChannelSetup setup, std::uint32_t channel);

	std::uint32_t BlockSize() const { return m_blockSize; }
	std::uint32_t Channels() const { return m_channels; }

	void SetBassRedirection(bool enabled) { m_bassRedirection = enabled; }
	void SetCircularWrap(float degrees) { m_circularWrap = degrees; }
	void SetShift(float shift) { m_shift = shift; }
	void SetDepth(float depth) { m_depth = depth; }
	void SetFocus(float focus) { m_focus = focus; }
	// Kept for the settings' sake; the decoder does not use it.
	void SetCenterImage(float image) { m_centerImage = image; }
	void SetFrontSeparation(float separation) { m_frontSeparation = separation; }
	void SetRearSeparation(float separation) { m_rearSeparation = separation; }
	// Normalised frequencies (cutoff Hz x 2 / rate), kept as FFT bin positions.
	void SetLowCutoff(float frequency);
	void SetHighCutoff(float frequency);

	// N interleaved stereo frames in; the first N frames of the result (Channels() interleaved
	// floats each) stay valid until the next call.
	const float* Decode(const float* input);
	// The next block starts from silence.
	void Flush();

private:
	void DecodeHalfBlock(const float* frames);

	ChannelSetup m_setup;
	std::uint32_t m_channels;
	std::uint32_t m_blockSize;

	bool m_bassRedirection = false;
	float m_circularWrap = 90.0f;
	float m_shift = 0.0f;
	float m_depth = 1.0f;
	float m_focus = 0.0f;
	float m_centerImage = 1.0f;
	float m_frontSeparation = 1.0f;
	float m_rearSeparation = 1.0f;
	float m_lowCutoff;
	float m_highCutoff;

	std::vector<double> m_window;
	std::vector<double> m_left;
	std::vector<double> m_right;
	std::vector<std::complex<double>> m_packed;
	std::vector<std::complex<double>> m_leftSpectrum;
	std::vector<std::complex<double>> m_rightSpectrum;
	// One full N-point spectrum per output channel, and the inverse transform's result.
	std::vector<std::vector<std::complex<double>>> m_channelSpectra;
	std::vector<std::complex<double>> m_inverse;
	std::vector<float> m_input;
	std::vector<float> m_output;
	std::unique_ptr<kissfft<double>> m_forward;
	std::unique_ptr<kissfft<double>> m_backward;
};
