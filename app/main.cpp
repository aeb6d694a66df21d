#include "app/DBusService.h"
#include "app/Main.h"

#include <QApplication>
#include <QGuiApplication>
#include <memory>

int main(int argc, char **argv)
{
    if (!DisplayAvailable(argc, argv))
        return 1;
    std::unique_ptr<DisplayGuard> guard = std::make_unique<DisplayGuard>();
    QApplication app(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("VODBEditor"));
    QApplication::setApplicationVersion(QStringLiteral(VODB_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("vodbeditor"));

    Main();
    StartAutomationService();
    return app.exec();
}
