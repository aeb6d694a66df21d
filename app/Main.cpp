#include "app/Main.h"

#include "app/MDIMain.h"
#include "seam/Forms.h"
#include "seam/Prompts.h"

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPair>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Resources of a static library are registered by hand, outside any namespace.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

const char *const NoDisplayMessage =
    "vodbeditor: no display is available (DISPLAY and WAYLAND_DISPLAY are not set or cannot be reached); "
    "start it from a desktop session, or under a virtual display with: xvfb-run vodbeditor\n";

void Main()
{
    initAppResources();
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/vodbeditor.png")));
    MDIMain *frame = Forms::get<MDIMain>();
    frame->show();
}

QString BrowseForDbFolder()
{
    MDIMain *owner = Forms::get<MDIMain>();
    return Prompts::get().BrowseForFolder(owner, QStringLiteral("Select Db Folder Name"), owner->StartFolder());
}

bool DisplayAvailable(int argc, char **argv)
{
    auto set = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform") ||
            !std::strncmp(argv[i], "-platform=", 10) || !std::strncmp(argv[i], "--platform=", 11))
            return true;
    std::fputs(NoDisplayMessage, stderr);
    return false;
}

namespace {
QtMessageHandler previousHandler = nullptr;
// What Qt said while the application object was being made, kept back in
// case it ends in the fatal "no platform plugin" error.
QList<QPair<QtMsgType, QString>> *heldBack = nullptr;

void startupHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fputs(NoDisplayMessage, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    const bool platformTalk = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (platformTalk) {
        heldBack->append({type, message});
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
}

DisplayGuard::DisplayGuard()
{
    heldBack = new QList<QPair<QtMsgType, QString>>;
    previousHandler = qInstallMessageHandler(startupHandler);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(previousHandler);
    // The display was reached after all: pass on what the platform said.
    for (const auto &held : *heldBack) {
        const QByteArray text = held.second.toLocal8Bit();
        switch (held.first) {
        case QtDebugMsg:
            qDebug("%s", text.constData());
            break;
        case QtInfoMsg:
            qInfo("%s", text.constData());
            break;
        default:
            qWarning("%s", text.constData());
            break;
        }
    }
    delete heldBack;
    heldBack = nullptr;
}
