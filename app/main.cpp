#include "app/CommandLine.h"
#include "app/DBusService.h"
#include "app/MDIMain.h"
#include "app/Main.h"
#include "seam/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
int Refuse(const QString &why)
{
    std::fprintf(stderr, "vodbeditor: %s\nTry 'vodbeditor --help'.\n", why.toLocal8Bit().constData());
    return 2;
}
}

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Help needs no display.
    if (CommandLine::AsksForHelp(argc, argv)) {
        const CommandLine::Request asked = CommandLine::Parse(args);
        if (asked.version && !asked.help)
            std::printf("vodbeditor %s\n", VODB_VERSION);
        else
            std::fputs(CommandLine::Usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Arguments that cannot be used are refused before a display is looked
    // for; Qt's own options (one dash: -platform, -style) are known only
    // once the application has taken them.
    const bool qtOptions = std::any_of(args.cbegin(), args.cend(), [](const QString &a) {
        return a.size() > 2 && a.startsWith(QLatin1Char('-')) && a.at(1) != QLatin1Char('-');
    });
    if (const CommandLine::Request early = CommandLine::Parse(args); !qtOptions && !early.error.isEmpty())
        return Refuse(early.error);
    if (!DisplayAvailable(argc, argv))
        return 1;
    std::unique_ptr<DisplayGuard> guard = std::make_unique<DisplayGuard>();
    QApplication app(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("VODBEditor"));
    QApplication::setApplicationVersion(QStringLiteral(VODB_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("vodbeditor"));

    const CommandLine::Request request = CommandLine::Parse(QApplication::arguments().mid(1));
    if (!request.error.isEmpty())
        return Refuse(request.error);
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
