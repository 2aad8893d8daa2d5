// The Video and Picture tabs: one row per option, each widget showing the options file's value
// for its key and writing the key back as soon as the user changes it.
#include "MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSize>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
	const QString kAspectKey = QStringLiteral("KVEX_ASPECT");
	const QString kWindowSizeKey = QStringLiteral("KVEX_WINDOW_SIZE");

	// With nothing stored and 4:3 chosen, refreshWindowSizes falls back to the first size and
	// writes 1024x768 to the file. Stored values are matched against these numbers, so a size
	// removed from the list shows as a kept entry for files that hold it.
	const QList<QSize>& fourThree()
	{
		static const QList<QSize> sizes = {{1024, 768}, {1280, 960}, {1440, 1080}, {1600, 1200},
			{1920, 1440}, {2048, 1536}, {2880, 2160}, {3200, 2400}, {3840, 2880}, {4096, 3072}};
		return sizes;
	}

	// 1366x768 is only nearly 16:9, as 768 lines would need a width of 1365.33; the other sizes
	// are exact. The two tables share no size, so a switch from a 4:3 table size lands on the
	// first entry here, 960x540.
	const QList<QSize>& sixteenNine()
	{
		static const QList<QSize> sizes = {{960, 540}, {1280, 720}, {1366, 768}, {1600, 900},
			{1920, 1080}, {2048, 1152}, {2560, 1440}, {3200, 1800}, {3840, 2160}, {4096, 2304}};
		return sizes;
	}

	// Finds the first entry whose stored value matches, whatever its label, or gives -1. Null and
	// empty strings compare equal in Qt, so the null string that options.value returns for an
	// absent key matches the default entry.
	int indexOfData(const QComboBox* box, const QString& value)
	{
		for (int i = 0; i < box->count(); i++)
		{
			if (box->itemData(i).toString() == value)
				return i;
		}
		return -1;
	}
} // namespace

// More than a label: refreshWindowSizes recognises a kept window size by this ending of the box's
// text, so entries for kept values have to be built with this same string.
const QString& MainWindow::keptSuffix()
{
	static const QString suffix = QStringLiteral(" (set in kvex.ini)");
	return suffix;
}

const QString& MainWindow::unavailableSuffix()
{
	static const QString suffix = QStringLiteral(" (not available here)");
	return suffix;
}

// Returns the form that the caller adds its rows to. The stretch below it takes the spare height,
// so the rows stay together at the top of a tall window. An empty intro adds no label.
QFormLayout* MainWindow::formTab(QWidget* page, const QString& intro)
{
	auto* layout = new QVBoxLayout(page);
	if (!intro.isEmpty())
	{
		auto* label = new QLabel(intro);
		label->setWordWrap(true);
		layout->addWidget(label);
	}
	auto* form = new QFormLayout;
	layout->addLayout(form);
	layout->addStretch(1);
	return form;
}

// Without the loading check, reading a file could edit it: KVEX_OLVIX_BLENDING=2 is shown as the
// default entry, whose empty value would then remove the line.
void MainWindow::store(const QString& key, const QString& value)
{
	if (loading)
		return;
	if (!options.set(key, value))
		showWriteFailure();
}

void MainWindow::showWriteFailure()
{
	// Without a project root there is no file to name; the window says why once, above the tabs.
	if (options.fileName().isEmpty())
		return;
	const QString folder = QFileInfo(options.fileName()).absolutePath();
	QString text = QStringLiteral("Could not write ") + QDir::toNativeSeparators(options.fileName());
	if (!QFileInfo(folder).isDir())
		text += QStringLiteral(": the folder ") + QDir::toNativeSeparators(folder) + QStringLiteral(" does not exist yet (setup makes it)");
	// The game's status uses this label too, so the next statusChanged replaces the message.
	statusLabel->setText(text);
}

// The box holds labels as text and file values as item data. Nothing is read from the file here:
// the loader added below picks the entry on each loadOptions, and the handler stores the data of
// the entry the user picks.
QComboBox* MainWindow::optionCombo(const QString& key, const Entries& entries, const QString& tooltip,
	const QString& alias, const Entries& unavailable)
{
	auto* box = new QComboBox;
	box->setObjectName(key);
	for (const auto& [label, value] : entries)
		box->addItem(label, value);
	box->setToolTip(tooltip);
	// Entries from this index on are added by the loader, which removes them again on its next
	// run.
	const int fixedCount = box->count();

	// The loader outlives this call, so key, alias and unavailable are captured by copy.
	loaders.append([this, box, key, alias, fixedCount, unavailable]() {
		// Kept-value entries of an earlier load go first.
		while (box->count() > fixedCount)
			box->removeItem(box->count() - 1);
		// alias is the default written out in full. With an alias of 2, a line holding 2 selects
		// the default entry instead of adding a kept one, and the file stays as it is.
		QString value = options.value(key);
		if (!alias.isEmpty() && value == alias)
			value.clear();
		// A value that no entry carries gets an entry of its own, so the box still shows what the
		// file says. Outside Windows, dx11 becomes "Direct3D 11 (not available here)"; a sharpness
		// of 7 becomes "7 (set in kvex.ini)". The raw value is the item data, so coming back to
		// this entry writes it unchanged.
		if (indexOfData(box, value) < 0)
		{
			const auto known = std::find_if(unavailable.begin(), unavailable.end(), [&value](const auto& entry) { return entry.second == value; });
			box->addItem(known != unavailable.end() ? known->first + unavailableSuffix() : value + keptSuffix(), value);
		}
		box->setCurrentIndex(indexOfData(box, value));
	});

	// Connected after the entries are in: the first entry added to an empty box becomes current,
	// which would reach store like a user's choice.
	connect(box, &QComboBox::currentIndexChanged, this, [this, box, key]() {
		store(key, box->currentData().toString());
	});
	return box;
}

// Only a state that differs from the default is written; going back to the default removes the
// key, so the file holds just the deviations the user made.
QCheckBox* MainWindow::optionCheck(const QString& text, const QString& key, bool defaultState,
	const QString& tooltip)
{
	auto* box = new QCheckBox(text);
	box->setObjectName(key);
	box->setToolTip(tooltip);

	loaders.append([this, box, key, defaultState]() {
		const QString value = options.value(key);
		// An absent or empty value means the default, 0 means off, and anything else means on.
		box->setChecked(value.isEmpty() ? defaultState : value != QLatin1String("0"));
	});

	connect(box, &QCheckBox::toggled, this, [this, key, defaultState](bool checked) {
		if (checked == defaultState)
			store(key, QString());
		else
			store(key, checked ? QStringLiteral("1") : QStringLiteral("0"));
	});
	return box;
}

// Refills the size box for the current aspect ratio. During a load the file decides which size is
// wanted; after the user changes the ratio, the box's own selection does. Going from 4:3 to 16:9
// with 1280x960 selected finds no such entry, so 960x540 is selected and stored.
void MainWindow::refreshWindowSizes()
{
	const QString stored = options.value(kWindowSizeKey);
	// Taken before the box is cleared, as the selection is gone afterwards.
	const QString wanted = loading ? stored : windowSizeBox->currentData().toString();
	// Any value other than the empty default gets the widescreen sizes, even a kept one such as
	// 21:9.
	const QList<QSize>& table = aspectBox->currentData().toString().isEmpty() ? fourThree() : sixteenNine();
	// On a load, a stored size is kept even if the table lacks it. After a change of ratio only a
	// size already shown as kept survives; an ordinary size of the old table gives way to the new
	// one.
	const bool keep = loading ? !stored.isEmpty() : windowSizeBox->currentText().endsWith(keptSuffix());

	{
		// The box's own handler is for the user's choices; this rebuild writes below, once.
		const QSignalBlocker blocker(windowSizeBox);
		// With signals on, clearing would move the index to -1, and after a user's change the
		// handler would store an empty size, removing the key.
		windowSizeBox->clear();
		for (const QSize& size : table)
		{
			// The label carries a multiplication sign, the stored value a plain x, as in 1280x720.
			windowSizeBox->addItem(QStringLiteral("%1 \u00d7 %2").arg(size.width()).arg(size.height()),
				QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
		}
		if (keep && indexOfData(windowSizeBox, wanted) < 0)
			windowSizeBox->addItem(wanted + keptSuffix(), wanted);
		// A wanted size that is not in the box gives -1, which max turns into the first entry.
		windowSizeBox->setCurrentIndex(std::max(indexOfData(windowSizeBox, wanted), 0));
	}

	// Written even while loading: the runner must find the size the box shows. A failure is told
	// only when the user changed something: before setup the folder does not exist yet.
	const QString selected = windowSizeBox->currentData().toString();
	// A size equal to the stored one writes nothing, so a second call during the same load leaves
	// the file alone.
	if (selected != stored && !options.fileName().isEmpty())
	{
		if (!options.set(kWindowSizeKey, selected) && !loading)
			showWriteFailure();
	}
}

QWidget* MainWindow::buildVideoTab()
{
	auto* page = new QWidget;
	QFormLayout* form = formTab(page, QString());

	aspectBox = optionCombo(kAspectKey, {{QStringLiteral("4:3"), QString()}, {QStringLiteral("16:9"), QStringLiteral("16:9")}},
		QStringLiteral("Widescreen. The 3D view shows more at the sides; menus stay a centred 4:3 layout."), QString());
	// Qt calls slots in the order they were connected, so optionCombo's handler stores the ratio
	// before this one stores the matching size. The slot uses windowSizeBox, so the index of
	// aspectBox must not change until that box exists.
	connect(aspectBox, &QComboBox::currentIndexChanged, this, &MainWindow::refreshWindowSizes);
	form->addRow(QStringLiteral("Aspect Ratio"), aspectBox);

	windowSizeBox = new QComboBox;
	windowSizeBox->setObjectName(kWindowSizeKey);
	windowSizeBox->setToolTip(QStringLiteral("The game window's size when it opens. It can still be resized."));
	// Loaders run in build order, so the aspect box is already set when this one runs. The
	// connection above is not enough for a load, since an aspect index that stays the same emits
	// no signal.
	loaders.append([this]() { refreshWindowSizes(); });
	connect(windowSizeBox, &QComboBox::currentIndexChanged, this, [this]() {
		store(kWindowSizeKey, windowSizeBox->currentData().toString());
	});
	form->addRow(QStringLiteral("Window Size"), windowSizeBox);

	form->addRow(QStringLiteral("Full Screen"),
		optionCheck(QStringLiteral("On"), QStringLiteral("KVEX_FULLSCREEN"), false,
			QStringLiteral("Starts covering the main monitor at its current resolution. F11 switches between full "
						   "screen and a window of the size above while playing.")));

	Entries scales;
	// 2x is the default, so it carries the empty value and choosing it removes the key; 3x is
	// stored as 3.
	for (int scale = 1; scale <= 8; scale++)
		scales.append({QStringLiteral("%1x").arg(scale), scale == 2 ? QString() : QString::number(scale)});
	form->addRow(QStringLiteral("Internal Resolution"),
		optionCombo(QStringLiteral("KVEX_OLVIX_UPSCALE"), scales,
			QStringLiteral("The resolution the game is drawn at, as a multiple of the PS2's. F5 steps through them "
						   "while playing."),
			QString()));

	form->addRow(QStringLiteral("Fog Distance"),
		optionCombo(QStringLiteral("KVEX_DRAW_DISTANCE"),
			{{QStringLiteral("Original"), QString()}, {QStringLiteral("2x (experimental)"), QStringLiteral("2")},
				{QStringLiteral("3x (experimental)"), QStringLiteral("3")},
				{QStringLiteral("5x (experimental)"), QStringLiteral("5")}},
			QStringLiteral("Pushes the fog back in ground missions. Objects can appear suddenly and the level's edge "
						   "may show."),
			QString()));

	form->addRow(QStringLiteral("Sharpening"),
		optionCombo(QStringLiteral("KVEX_OLVIX_SHARPNESS"),
			{{QStringLiteral("Off"), QString()}, {QStringLiteral("Normal"), QStringLiteral("1")},
				{QStringLiteral("Strong"), QStringLiteral("2")}},
			QStringLiteral("Sharpening and anisotropic filtering."), QString()));

	// Direct3D exists only on Windows; a file written there keeps its choice, shown as unavailable.
	const Entries direct3d = {{QStringLiteral("Direct3D 11"), QStringLiteral("dx11")}, {QStringLiteral("Direct3D 12"), QStringLiteral("dx12")}};
	// Put together in steps so that the Direct3D entries, where offered, sit between Automatic and
	// Vulkan.
	Entries renderers = {{QStringLiteral("Automatic"), QString()}};
#ifdef Q_OS_WIN
	renderers += direct3d;
#endif
	renderers += {{QStringLiteral("Vulkan"), QStringLiteral("vulkan")}, {QStringLiteral("OpenGL"), QStringLiteral("opengl")},
		{QStringLiteral("Software (slow, most accurate)"), QStringLiteral("software")}};
#ifdef Q_OS_WIN
	// Empty because both Direct3D values are among the offered entries here.
	const Entries unavailableRenderers;
#else
	const Entries unavailableRenderers = direct3d;
#endif
	form->addRow(QStringLiteral("Renderer"),
		optionCombo(QStringLiteral("KVEX_OLVIX_RENDERER"), renderers, QStringLiteral("Sets graphics API"), QString(),
			unavailableRenderers));

	form->addRow(QStringLiteral("Detail"),
		optionCheck(QStringLiteral("Full-Height Picture"), QStringLiteral("KVEX_PROGRESSIVE"), false,
			QStringLiteral("Shows the game's full 480-line frame instead of its 224-line copy for TVs. The biggest "
						   "gain in detail.")));
	return page;
}

// Each combo box here passes its default's number as the alias, and no entry carries that number.
// An entry that did would be shown as the default on the next load, since the loader clears the
// alias before it searches.
QWidget* MainWindow::buildPictureTab()
{
	auto* page = new QWidget;
	QFormLayout* form = formTab(page, QString());
	const QString upscalingFix = QStringLiteral("Upscaling fix.");

	// The values run 0, 1, 3, 4, 5; the missing 2 is the default, given as the alias.
	form->addRow(QStringLiteral("Blending Accuracy"),
		optionCombo(QStringLiteral("KVEX_OLVIX_BLENDING"),
			{{QStringLiteral("Minimum"), QStringLiteral("0")}, {QStringLiteral("Basic"), QStringLiteral("1")},
				{QStringLiteral("Medium (Default)"), QString()}, {QStringLiteral("High"), QStringLiteral("3")},
				{QStringLiteral("Full"), QStringLiteral("4")}, {QStringLiteral("Maximum"), QStringLiteral("5")}},
			QStringLiteral("Higher is more accurate and slower."), QStringLiteral("2")));

	form->addRow(QStringLiteral("Texture Filtering"),
		optionCombo(QStringLiteral("KVEX_OLVIX_TEXTURE_FILTER"),
			{{QStringLiteral("Nearest"), QStringLiteral("0")}, {QStringLiteral("Bilinear, always"), QStringLiteral("1")},
				{QStringLiteral("Set by Game (Default)"), QString()},
				{QStringLiteral("Bilinear, except sprites"), QStringLiteral("3")}},
			QString(), QStringLiteral("2")));

	// The default sits at 1 here, between Off and Forced, so the alias is 1.
	form->addRow(QStringLiteral("Trilinear Filtering"),
		optionCombo(QStringLiteral("KVEX_OLVIX_TRILINEAR"),
			{{QStringLiteral("Off"), QStringLiteral("0")}, {QStringLiteral("Set by Game (Default)"), QString()},
				{QStringLiteral("Forced"), QStringLiteral("2")}},
			QString(), QStringLiteral("1")));

	form->addRow(QStringLiteral("Dithering"),
		optionCombo(QStringLiteral("KVEX_OLVIX_DITHERING"),
			{{QStringLiteral("Off"), QStringLiteral("0")}, {QStringLiteral("Scaled"), QStringLiteral("1")},
				{QStringLiteral("Unscaled (Default)"), QString()}, {QStringLiteral("Forced 32-bit"), QStringLiteral("3")}},
			QString(), QStringLiteral("2")));

	form->addRow(QStringLiteral("Half-Pixel Offset"),
		optionCombo(QStringLiteral("KVEX_OLVIX_HALF_PIXEL"),
			{{QStringLiteral("Off"), QStringLiteral("0")}, {QStringLiteral("Normal (vertex)"), QStringLiteral("1")},
				{QStringLiteral("Special (texture) (Default)"), QString()},
				{QStringLiteral("Special (texture, aggressive)"), QStringLiteral("3")},
				{QStringLiteral("Align to native"), QStringLiteral("4")},
				{QStringLiteral("Align to native, with texture offset"), QStringLiteral("5")}},
			upscalingFix, QStringLiteral("2")));

	// For this option and the next, Off is the default, so 0 is the alias and the entries start at
	// 1.
	form->addRow(QStringLiteral("Round Sprite"),
		optionCombo(QStringLiteral("KVEX_OLVIX_ROUND_SPRITE"),
			{{QStringLiteral("Off (Default)"), QString()}, {QStringLiteral("Half"), QStringLiteral("1")},
				{QStringLiteral("Full"), QStringLiteral("2")}},
			upscalingFix, QStringLiteral("0")));

	form->addRow(QStringLiteral("Native Scaling"),
		optionCombo(QStringLiteral("KVEX_OLVIX_NATIVE_SCALING"),
			{{QStringLiteral("Off (Default)"), QString()}, {QStringLiteral("Normal"), QStringLiteral("1")},
				{QStringLiteral("Aggressive"), QStringLiteral("2")}, {QStringLiteral("Normal (upscaled)"), QStringLiteral("3")},
				{QStringLiteral("Aggressive (upscaled)"), QStringLiteral("4")}},
			upscalingFix, QStringLiteral("0")));

	form->addRow(QStringLiteral("Align Sprite"),
		optionCheck(QStringLiteral("On"), QStringLiteral("KVEX_OLVIX_ALIGN_SPRITE"), false, upscalingFix));
	// On by default, unlike the row above: unticking stores 0, and ticking again removes the key.
	form->addRow(QStringLiteral("Merge Sprite"),
		optionCheck(QStringLiteral("On"), QStringLiteral("KVEX_OLVIX_MERGE_SPRITE"), true, upscalingFix));
	return page;
}
