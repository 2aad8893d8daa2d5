/*
 * Turns the setup script's printed text into plain values and keeps no state between calls. The
 * machine check parses its whole output as one JSON object and falls back to the disc check's
 * cleaning when that yields nothing. Run output is read line by line: the prefix picks the kind,
 * and a line that breaks its rule keeps the default Ignored.
 */
#include "SetupProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace SetupProtocol
{
	namespace
	{
		// Whole numbers only: a missing key, text, or a number with a fraction reads as 0.
		QString wholeNumber(const QJsonObject& object, const char* key)
		{
			return QString::number(object.value(QLatin1String(key)).toInteger(0));
		}
	} // namespace

	MachineCheck readMachineCheck(const QString& output)
	{
		// Text that does not parse gives a null document, whose object() is empty, so it takes the
		// same branch as an array or {}.
		const QJsonObject object = QJsonDocument::fromJson(output.toUtf8()).object();
		MachineCheck check;
		if (object.isEmpty())
		{
			// Read as the disc check's text is, so that no protocol marker reaches the player.
			check.folderProblem = QStringLiteral("Setup's own check failed:\n") + discMessage(output);
			return check;
		}

		check.tools = object.value(QLatin1String("tools")).toString();
		check.folderProblem = object.value(QLatin1String("folderProblem")).toString();
		if (!check.tools.isEmpty())
			check.machineLine = QStringLiteral("Build tools ready: %1.").arg(check.tools);
		else
			check.machineLine = QStringLiteral("Setup downloads its build tools first (about %1 MB, internet needed).")
									.arg(wholeNumber(object, "toolsDownloadMb"));
		// The numbers are filled in before the append, so a "%1" within the tools text is left
		// alone.
		check.machineLine += QStringLiteral(" %1 GB free here, about %2 GB needed.")
								 .arg(wholeNumber(object, "freeGb"), wholeNumber(object, "needGb"));
		return check;
	}

	QString lineBreaks(const QString& text)
	{
		QString result = text;
		return result.replace(QLatin1String("\\n"), QLatin1String("\n"));
	}

	QString discMessage(const QString& output)
	{
		QString text = output;
		return lineBreaks(text.remove(QLatin1String("@error ")));
	}

	RunLine readRunLine(const QString& line)
	{
		RunLine result;
		if (line.startsWith(QLatin1String("@step ")))
		{
			// "@step 2 5 Copy files" splits into five parts and becomes "Step 2 of 5: Copy files";
			// keeping empty parts preserves double spaces in the title.
			const QStringList parts = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
			if (parts.size() < 4)
				return result;
			result.kind = RunLine::Kind::Step;
			// One pass over the pattern: a title holding "%1" stays as written.
			result.text =
				QStringLiteral("Step %1 of %2: %3").arg(parts[1], parts[2], parts.mid(3).join(QLatin1Char(' ')));
			return result;
		}
		if (line.startsWith(QLatin1String("@progress ")))
		{
			bool ok = false;
			// Skips the ten characters of the prefix: "@progress 42" gives 42, while text that is
			// no number counts as 0.
			int value = line.mid(10).toInt(&ok, 10);
			if (!ok)
				value = 0;
			if (value < 0 || value > 100)
				return result;
			result.kind = RunLine::Kind::Progress;
			result.value = value;
			return result;
		}
		if (line.startsWith(QLatin1String("@error ")))
		{
			result.kind = RunLine::Kind::Error;
			result.text = lineBreaks(line.mid(7));
			return result;
		}
		if (!line.isEmpty())
		{
			result.kind = RunLine::Kind::Log;
			result.text = line;
		}
		return result;
	}
} // namespace SetupProtocol
