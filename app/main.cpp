#include "app/CommandLine.h"
#include "app/DBusService.h"
#include "app/MDIMain.h"
#include "app/Main.h"
#include "seam/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // Help needs no display.
    if (CommandLine::AsksForHelp(argc, argv)) {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        if (CommandLine::Parse(args).version && !CommandLine::Parse(args).help)
            std::printf("vodbeditor %s\n", VODB_VERSION);
        else
            std::fputs(CommandLine::Usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!DisplayAvailable(argc, argv))
        return 1;
    std::unique_ptr<DisplayGuard> guard = std::make_unique<DisplayGuard>();
    QApplication app(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("VODBEditor"));
    QApplication::setApplicationVersion(QStringLiteral(VODB_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("vodbeditor"));

    const CommandLine::Request request = CommandLine::Parse(QApplication::arguments().mid(1));
    if (!request.error.isEmpty()) {
        std::fprintf(stderr, "vodbeditor: %s\nTry 'vodbeditor --help'.\n", request.error.toLocal8Bit().constData());
        return 2;
    }
    // A second start hands its database to the editor that runs already.
    if (!request.location.isEmpty() && HandOffToRunningEditor(request.type, request.location))
        return 0;

    Main();
    StartAutomationService();
    if (!request.location.isEmpty())
        QTimer::singleShot(0, Forms::get<MDIMain>(), [request] {
            Forms::get<MDIMain>()->OpenGiven(request.type, request.location);
        });
    return app.exec();
}
