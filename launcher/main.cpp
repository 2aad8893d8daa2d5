/*
 * Creates the application before its window, then runs Qt's event loop.
 */
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
	QApplication app(argc, argv);
	QApplication::setApplicationName(QStringLiteral("Ostravelle Launcher"));
	MainWindow window;
	window.show();
	return app.exec();
}
