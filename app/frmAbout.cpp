#include "app/frmAbout.h"

#include "ui/Help.h"
#include "seam/Prompts.h"

#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#ifndef VODB_VERSION_MAJOR
#define VODB_VERSION_MAJOR 0
#define VODB_VERSION_MINOR 0
#define VODB_VERSION_PATCH 0
#endif
#ifndef VODB_COPYRIGHT
#define VODB_COPYRIGHT ""
#endif

static void initAboutResources()
{
    Q_INIT_RESOURCE(app);
}

frmAbout::frmAbout(QWidget *owner) : FormWindow(owner)
{
    initAboutResources();
    setWindowTitle(QStringLiteral("About ") + Prompts::appTitle());

    picIcon = new QLabel(this);
    picIcon->setPixmap(QPixmap(QStringLiteral(":/app/vodbeditor-48.png")));
    picIcon->setFixedSize(48, 48);
    imgLogo = new QLabel(this);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/app/logo.png")));
    imgLogo->setCursor(Qt::PointingHandCursor);
    imgLogo->installEventFilter(this);
    lblTitle = new QLabel(QStringLiteral("Application Title"), this);
    lblVersion = new QLabel(QStringLiteral("Version"), this);
    lblCopyright = new QLabel(QStringLiteral("Copyright"), this);
    lblCopyright->setWordWrap(true);
    lblBeta = new QLabel(this);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setDefault(true);
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(10);
    lblVersion->setFont(arial);
    lblCopyright->setFont(arial);
    arial.setPointSize(16);
    arial.setBold(true);
    lblTitle->setFont(arial);

    auto *text = new QVBoxLayout;
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(picIcon);
    titleRow->addWidget(lblTitle, 1);
    text->addLayout(titleRow);
    text->addWidget(lblVersion);
    text->addSpacing(8);
    text->addWidget(lblCopyright);
    text->addWidget(lblBeta);
    text->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);
    auto *layout = new QGridLayout(this);
    layout->addWidget(imgLogo, 0, 0, 2, 1, Qt::AlignTop);
    layout->addLayout(text, 0, 1);
    layout->addLayout(buttons, 1, 1);
    layout->setColumnStretch(1, 1);

    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
    Help::InstallF1(this, Help::About);

    Form_Load();
}

frmAbout::~frmAbout() = default;

QString frmAbout::VersionText(int major, int minor, int revision)
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(major)
        .arg(minor, 2, 10, QLatin1Char('0'))
        .arg(revision, 3, 10, QLatin1Char('0'));
}

void frmAbout::Form_Load()
{
    // A sunken one-pixel frame in the system's 3-D colours around the logo.
    imgLogo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    imgLogo->setLineWidth(1);
    lblVersion->setText(VersionText(VODB_VERSION_MAJOR, VODB_VERSION_MINOR, VODB_VERSION_PATCH));
    lblTitle->setText(QStringLiteral("Database Manager"));
    lblCopyright->setText(QStringLiteral(VODB_COPYRIGHT));
}

void frmAbout::cmdOK_Click()
{
    Unload(UnloadMode::Code);
}

void frmAbout::imgLogo_Click()
{
    Unload(UnloadMode::Code);
}

void frmAbout::cmdSysInfo_Click()
{
    StartSysInfo();
}

void frmAbout::StartSysInfo()
{
    QString path;
    bool started = false;
    if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                    QStringLiteral("PATH"), path)) {
        started = QProcess::startDetached(path, {});
    } else if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                           QStringLiteral("MSINFO"), path)) {
        path += QStringLiteral("/MSINFO32.EXE");
        if (QFileInfo(path).isFile())
            started = QProcess::startDetached(path, {});
    }
    if (!started)
        MsgBox(QStringLiteral("System Information Is Unavailable At This Time"));
}

bool frmAbout::GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef, QString &KeyVal)
{
    KeyVal.clear();
    if (KeyRoot != HKEY_LOCAL_MACHINE)
        return false;
    QStringList parts = KeyName.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QStringLiteral("SOFTWARE"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.size() < 2)
        return false;
    const QString organisation = parts.takeFirst();
    const QString application = parts.takeFirst();
    // System scope only, and nothing is ever written.
    const QSettings settings(QSettings::SystemScope, organisation, application);
    QString name = parts.join(QLatin1Char('/'));
    name = name.isEmpty() ? SubKeyRef : name + QLatin1Char('/') + SubKeyRef;
    const QVariant value = settings.value(name);
    if (!value.isValid())
        return false;
    KeyVal = value.toString();
    // Cut at a NUL, as a stored C string would end there.
    if (const int nul = int(KeyVal.indexOf(QChar(0))); nul >= 0)
        KeyVal.truncate(nul);
    return true;
}

void frmAbout::reject()
{
    Unload(UnloadMode::Code);
}

bool frmAbout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == imgLogo && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        imgLogo_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
