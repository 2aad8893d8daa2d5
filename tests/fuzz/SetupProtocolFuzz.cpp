// The setup script's output is read as it comes: any bytes must give a machine line or a failed
// check, a disc message, and run lines whose percentages stay within the bar's range.
#include "SetupProtocol.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace
{
	void Require(bool condition)
	{
		if (!condition)
			std::abort();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const QString output =
		QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).trimmed();

	const SetupProtocol::MachineCheck check = SetupProtocol::readMachineCheck(output);
	Require(!check.shown().isEmpty());

	Require(!SetupProtocol::discMessage(output).contains(QLatin1String("\\n")));

	using Kind = SetupProtocol::RunLine::Kind;
	for (const QString& raw : output.split(QLatin1Char('\n')))
	{
		const QString line = raw.trimmed();
		const SetupProtocol::RunLine read = SetupProtocol::readRunLine(line);
		switch (read.kind)
		{
			case Kind::Step:
				Require(read.text.startsWith(QLatin1String("Step ")));
				break;
			case Kind::Progress:
				Require(read.value >= 0 && read.value <= 100);
				break;
			case Kind::Error:
				Require(line.startsWith(QLatin1String("@error ")));
				break;
			case Kind::Log:
				Require(read.text == line && !line.isEmpty());
				break;
			case Kind::Ignored:
				break;
		}
	}
	return 0;
}
