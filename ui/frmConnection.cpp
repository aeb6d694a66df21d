#include "ui/frmConnection.h"

#include "engine/DbTypeCatalog.h"
#include "seam/Prompts.h"
#include "ui/Help.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The boxes and the connection-string keywords they stand for.
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kDatabase = QStringLiteral("dbname");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("password");

const QString kTypeName = QStringLiteral("PostgreSQL Database");

bool IsSecret(const QString &keyword)
{
    return keyword == kPassword || keyword == QLatin1String("sslpassword");
}

// The type whose connection strings the window reads and writes.
const DbTypeInfo &ServerType()
{
    static const DbTypeInfo type(*DriverRegistry::Find(kTypeName));
    return type;
}
}

frmConnection::frmConnection()
{
    setObjectName(QStringLiteral("frmConnection"));
    setModal(true);
    setWindowTitle(kTypeName);

    auto box = [this](const char *name, const char *tip) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(QString::fromLatin1(tip));
        return e;
    };
    txtHost = box("txtHost", "The server's name or address, or the folder of its Unix socket");
    txtPort = box("txtPort", "The server's port; empty for the usual 5432");
    txtDatabase = box("txtDatabase", "The database's name on the server");
    txtUser = box("txtUser", "The user to connect as; empty for your own user name");
    txtPassword = box("txtPassword", "The user's password, when the server asks for one; it is never stored");
    txtPassword->setEchoMode(QLineEdit::Password);
    txtConnection = box("txtConnection", "The whole connection string: keyword=value pairs or a postgresql:// URI");
    lblProblem = new QLabel(this);
    lblProblem->setObjectName(QStringLiteral("lblProblem"));
    lblProblem->setWordWrap(true);
    lblProblem->setTextFormat(Qt::PlainText);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto *grid = new QGridLayout;
    int row = 0;
    for (const auto &[label, edit] : std::initializer_list<std::pair<const char *, QLineEdit *>>{
             {"&Host:", txtHost},
             {"P&ort:", txtPort},
             {"&Database:", txtDatabase},
             {"&User:", txtUser},
             {"Pass&word:", txtPassword},
             {"Connection &string:", txtConnection}}) {
        auto *l = new QLabel(QString::fromLatin1(label), this);
        l->setBuddy(edit);
        grid->addWidget(l, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
    }
    txtConnection->setMinimumWidth(txtConnection->fontMetrics().averageCharWidth() * 50);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addWidget(lblProblem);
    outer->addLayout(buttons);

    for (QLineEdit *e : {txtHost, txtPort, txtDatabase, txtUser})
        connect(e, &QLineEdit::textChanged, this, &frmConnection::BoxChanged);
    connect(txtConnection, &QLineEdit::textChanged, this, &frmConnection::ConnectionChanged);
    connect(txtConnection, &QLineEdit::editingFinished, this, &frmConnection::HideSecrets);
    connect(cmdOK, &QPushButton::clicked, this, &frmConnection::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConnection::cmdCancel_Click);
    Help::InstallF1(this, Help::ServerConnection);
}

frmConnection::~frmConnection()
{
    ForgetSecret(password_);
    txtPassword->clear();
}

void frmConnection::SetLocation(const QString &conninfo)
{
    txtConnection->setText(conninfo);
}

QString frmConnection::TakePassword()
{
    QString out = password_;
    ForgetSecret(password_);
    return out;
}

void frmConnection::BoxChanged()
{
    if (syncing_)
        return;
    // A box stands for its keyword; the string's other options stay.
    const std::pair<QString, QLineEdit *> boxes[] = {
        {kHost, txtHost}, {kPort, txtPort}, {kDatabase, txtDatabase}, {kUser, txtUser}};
    for (const auto &[keyword, edit] : boxes) {
        const QString value = edit->text().trimmed();
        bool found = false;
        for (int i = int(options_.size()) - 1; i >= 0; --i) {
            if (options_.at(i).first != keyword)
                continue;
            if (value.isEmpty() || found)
                options_.removeAt(i);
            else
                options_[i].second = value;
            found = true;
        }
        if (!found && !value.isEmpty())
            options_.append({keyword, value});
    }
    syncing_ = true;
    txtConnection->setText(ServerType().ComposeLocation(options_));
    syncing_ = false;
    lblProblem->clear();
}

void frmConnection::ConnectionChanged()
{
    if (syncing_)
        return;
    const ConnectionOptions parsed = ServerType().ParseLocation(txtConnection->text());
    if (!parsed.ok) {
        lblProblem->setText(QStringLiteral("The connection string cannot be read: %1.").arg(parsed.error));
        return;
    }
    lblProblem->clear();
    options_.clear();
    for (const auto &o : parsed.options)
        if (!IsSecret(o.first))
            options_.append(o);
    syncing_ = true;
    txtHost->setText(parsed.value(kHost));
    txtPort->setText(parsed.value(kPort));
    txtDatabase->setText(parsed.value(kDatabase));
    txtUser->setText(parsed.value(kUser));
    // A password typed into the string moves to its own box.
    if (parsed.has(kPassword))
        txtPassword->setText(parsed.value(kPassword));
    syncing_ = false;
}

// Once the user leaves the string, a password typed into it is shown only
// in its own, masked box (ConnectionChanged put it there).
void frmConnection::HideSecrets()
{
    const ConnectionOptions parsed = ServerType().ParseLocation(txtConnection->text());
    if (!parsed.ok || std::none_of(parsed.options.cbegin(), parsed.options.cend(),
                                   [](const auto &o) { return IsSecret(o.first); }))
        return;
    syncing_ = true;
    txtConnection->setText(ServerType().ComposeLocation(options_));
    syncing_ = false;
}

void frmConnection::cmdOK_Click()
{
    const ConnectionOptions parsed = ServerType().ParseLocation(txtConnection->text());
    if (!parsed.ok) {
        lblProblem->setText(QStringLiteral("The connection string cannot be read: %1.").arg(parsed.error));
        txtConnection->setFocus();
        return;
    }
    QList<QPair<QString, QString>> kept;
    for (const auto &o : parsed.options)
        if (!IsSecret(o.first))
            kept.append(o);
    location_ = ServerType().ComposeLocation(kept);
    password_ = txtPassword->text();
    // The boxes may hold the password as typed: they are emptied.
    syncing_ = true;
    txtPassword->clear();
    txtConnection->clear();
    syncing_ = false;
    accepted_ = true;
    accept();
}

void frmConnection::cmdCancel_Click()
{
    reject();
}

void frmConnection::reject()
{
    accepted_ = false;
    txtPassword->clear();
    QDialog::reject();
}
