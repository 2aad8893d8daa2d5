// The OpenGL device's whole-image passes between the renderer's output and the presented frame:
// the merge of the two display circuits with the feedback write, interlacing, FXAA, shade boost
// and contrast-adaptive sharpening. Each is one full-target draw with its program.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

namespace
{
	constexpr GSRectF kWholeSource = {0.0f, 0.0f, 1.0f, 1.0f};

	GSRectF WholeOf(const GSTexture* texture)
	{
		return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
	}

	constexpr uint8_t kColorMaskRGB = GSWriteMask::R | GSWriteMask::G | GSWriteMask::B;
} // namespace

void GSDeviceOGL::MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
	GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
	uint32_t backgroundColor, bool linear)
{
	GSRegEXTBUF extbuf;
	extbuf.U64 = EXTBUF;
	GSTexture* circuit1 = sources[0];
	GSTexture* circuit2 = sources[1];
	GSTexture* feedback = sources[2];
	const bool feedbackWrite2 = PMODE.EN2 && feedback && extbuf.FBIN == 1;
	const bool feedbackWrite1 = PMODE.EN1 && feedback && extbuf.FBIN == 0;
	const GSConvertStretchWord copy = GSConvertStretchWord::Make(GSConvertShader::COPY);
	const GSConvertStretchWord yuv = GSConvertStretchWord::Make(GSConvertShader::YUV);

	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	// Where neither circuit draws, the frame shows the background; the clear happens when the
	// target is first bound.
	MarkColorClear(destination, backgroundColor);

	// With SLBG the background stands in for circuit 2, which is then drawn only to be written
	// back, into the feedback rectangle.
	if (circuit2 && (!PMODE.SLBG || feedbackWrite2))
		ConvertStretch(circuit2, sourceRects[1], destination, PMODE.SLBG ? destinationRects[2] : destinationRects[1],
			copy, linear);

	if (feedbackWrite1 || feedbackWrite2)
	{
		const GLProgram& program = ConvertProgramOf(yuv);
		program.Bind();
		program.Uniform2i(0, static_cast<int32_t>(extbuf.EMODA), static_cast<int32_t>(extbuf.EMODC));
	}

	if (feedbackWrite2)
	{
		ConvertStretch(destination, kWholeSource, feedback, destinationRects[2], yuv, linear);
		if (PMODE.SLBG)
			MarkColorClear(destination, backgroundColor);
	}

	if (circuit1)
	{
		const GLProgram& program = m_mergePrograms[PMODE.MMOD ? 1 : 0];
		if (PMODE.MMOD)
		{
			const float colour[4] = {static_cast<float>(backgroundColor & 0xFF) / 255.0f,
				static_cast<float>((backgroundColor >> 8) & 0xFF) / 255.0f,
				static_cast<float>((backgroundColor >> 16) & 0xFF) / 255.0f,
				static_cast<float>(backgroundColor >> 24) / 255.0f};
			program.Bind();
			program.Uniform4fv(0, colour);
		}
		// AMOD keeps the alpha circuit 2 or the background left.
		StretchWithProgram(circuit1, sourceRects[0], destination, destinationRects[0], program, true,
			PMODE.AMOD ? kColorMaskRGB : GLStateCache::ColorMaskAll, linear);
	}

	if (feedbackWrite1)
		ConvertStretch(destination, kWholeSource, feedback, destinationRects[2], yuv, linear);
}

void GSDeviceOGL::InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants)
{
	if (shader >= m_interlacePrograms.size())
		return;
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	const GLProgram& program = m_interlacePrograms[shader];
	program.Bind();
	program.Uniform4fv(0, constants.data());
	StretchWithProgram(source, sourceRect, destination, destinationRect, program, false, GLStateCache::ColorMaskAll, linear);
}

void GSDeviceOGL::FxaaPass(GSTexture* source, GSTexture* destination)
{
	if (!m_fxaaProgram.IsValid())
		return;
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	StretchWithProgram(source, kWholeSource, destination, WholeOf(destination), m_fxaaProgram, false,
		GLStateCache::ColorMaskAll, true);
}

void GSDeviceOGL::ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors)
{
	m_shadeBoostProgram.Bind();
	m_shadeBoostProgram.Uniform4fv(0, factors.data());
	StretchWithProgram(source, kWholeSource, destination, WholeOf(destination), m_shadeBoostProgram, false,
		GLStateCache::ColorMaskAll, false);
}

bool GSDeviceOGL::CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants)
{
	const GLProgram& program = m_casPrograms[sharpenOnly ? 1 : 0];
	// Without its programs the device does not offer CAS; a caller that asks anyway gets nothing.
	if (!program.IsValid())
		return false;
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	program.Bind();
	program.Uniform4uiv(0, constants.const0.data());
	program.Uniform4uiv(1, constants.const1.data());
	program.Uniform2iv(2, constants.sourceOffset.data());
	StretchWithProgram(source, kWholeSource, destination, WholeOf(destination), program, false,
		GLStateCache::ColorMaskAll, false);
	return true;
}
