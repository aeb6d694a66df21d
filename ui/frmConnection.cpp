#include "ui/frmConnection.h"

#include "engine/DbTypeCatalog.h"
#include "seam/Prompts.h"
#include "ui/Help.h"

#include <QCheckBox>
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

const QString kSslPassword = QStringLiteral("sslpassword");

const QString kTypeName = QStringLiteral("PostgreSQL Database");

// What the string shows for a password: always as long, so its length stays unseen.
const QString kMask(8, QChar(0x2022));

bool IsSecret(const QString &keyword)
{
    return keyword == kPassword || keyword == kSslPassword;
}

QString ValueOf(const QList<QPair<QString, QString>> &options, const QString &keyword)
{
    for (const auto &o : options)
        if (o.first == keyword)
            return o.second;
    return QString();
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
    chkShowPasswords = new QCheckBox(QStringLiteral("Sh&ow passwords"), this);
    chkShowPasswords->setObjectName(QStringLiteral("chkShowPasswords"));
    chkShowPasswords->setToolTip(QStringLiteral("Show the passwords in the password box and in the connection string"));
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
    grid->addWidget(chkShowPasswords, row, 1);
    txtConnection->setMinimumWidth(txtConnection->fontMetrics().averageCharWidth() * 50);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addWidget(lblProblem);
    outer->addLayout(buttons);

    for (QLineEdit *e : {txtHost, txtPort, txtDatabase, txtUser, txtPassword})
        connect(e, &QLineEdit::textChanged, this, &frmConnection::BoxChanged);
    connect(chkShowPasswords, &QCheckBox::toggled, this, &frmConnection::ShowPasswordsToggled);
    connect(txtConnection, &QLineEdit::textChanged, this, &frmConnection::ConnectionChanged);
    connect(txtConnection, &QLineEdit::editingFinished, this, &frmConnection::HideSecrets);
    connect(cmdOK, &QPushButton::clicked, this, &frmConnection::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConnection::cmdCancel_Click);
    Help::InstallF1(this, Help::ServerConnection);
}

frmConnection::~frmConnection()
{
    ForgetSecret(password_);
    ForgetSecret(sslPassword_);
    ForgetOptions();
    txtPassword->clear();
}

void frmConnection::ForgetOptions()
{
    for (auto &o : options_)
        if (IsSecret(o.first))
            ForgetSecret(o.second);
    options_.clear();
}

void frmConnection::SetLocation(const QString &conninfo)
{
    txtConnection->setText(conninfo);
    HideSecrets();
}

QString frmConnection::TakePassword()
{
    QString out = password_;
    ForgetSecret(password_);
    return out;
}

QString frmConnection::TakeSslPassword()
{
    QString out = sslPassword_;
    ForgetSecret(sslPassword_);
    return out;
}

void frmConnection::BoxChanged()
{
    if (syncing_)
        return;
    // A box stands for its keyword; the string's other options stay.
    const std::pair<QString, QLineEdit *> boxes[] = {
        {kHost, txtHost}, {kPort, txtPort}, {kDatabase, txtDatabase}, {kUser, txtUser}, {kPassword, txtPassword}};
    for (const auto &[keyword, edit] : boxes) {
        // A password is taken as typed: blanks may be part of it.
        const QString value = keyword == kPassword ? edit->text() : edit->text().trimmed();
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
    ShowConnection();
    lblProblem->clear();
}

void frmConnection::ShowConnection()
{
    QList<QPair<QString, QString>> shown = options_;
    if (!chkShowPasswords->isChecked())
        for (auto &o : shown)
            if (IsSecret(o.first))
                o.second = kMask;
    syncing_ = true;
    txtConnection->setText(ServerType().ComposeLocation(shown));
    syncing_ = false;
}

std::optional<QList<QPair<QString, QString>>> frmConnection::ReadConnection()
{
    const ConnectionOptions parsed = ServerType().ParseLocation(txtConnection->text());
    if (!parsed.ok) {
        lblProblem->setText(QStringLiteral("The connection string cannot be read: %1.").arg(parsed.error));
        return std::nullopt;
    }
    QList<QPair<QString, QString>> read = parsed.options;
    // A masked password is the one the window holds.
    for (auto &o : read)
        if (IsSecret(o.first) && o.second == kMask)
            o.second = ValueOf(options_, o.first);
    return read;
}

void frmConnection::ConnectionChanged()
{
    if (syncing_)
        return;
    const auto read = ReadConnection();
    if (!read)
        return;
    lblProblem->clear();
    ForgetOptions();
    options_ = *read;
    syncing_ = true;
    txtHost->setText(ValueOf(options_, kHost));
    txtPort->setText(ValueOf(options_, kPort));
    txtDatabase->setText(ValueOf(options_, kDatabase));
    txtUser->setText(ValueOf(options_, kUser));
    txtPassword->setText(ValueOf(options_, kPassword));
    syncing_ = false;
}

// Once the user leaves the string, a password in it is masked, as in the
// password box; a string without one stays as it was typed.
void frmConnection::HideSecrets()
{
    if (chkShowPasswords->isChecked() || !ServerType().ParseLocation(txtConnection->text()).ok)
        return;
    if (std::none_of(options_.cbegin(), options_.cend(), [](const auto &o) { return IsSecret(o.first); }))
        return;
    ShowConnection();
}

void frmConnection::ShowPasswordsToggled(bool on)
{
    txtPassword->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    if (ServerType().ParseLocation(txtConnection->text()).ok
        && std::any_of(options_.cbegin(), options_.cend(), [](const auto &o) { return IsSecret(o.first); }))
        ShowConnection();
}

void frmConnection::cmdOK_Click()
{
    const auto read = ReadConnection();
    if (!read) {
        txtConnection->setFocus();
        return;
    }
    QList<QPair<QString, QString>> kept;
    for (const auto &o : *read)
        if (!IsSecret(o.first))
            kept.append(o);
    location_ = ServerType().ComposeLocation(kept);
    password_ = ValueOf(*read, kPassword);
    sslPassword_ = ValueOf(*read, kSslPassword);
    // The boxes may hold the passwords as typed: they are emptied.
    syncing_ = true;
    txtPassword->clear();
    txtConnection->clear();
    syncing_ = false;
    ForgetOptions();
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
    syncing_ = true;
    txtPassword->clear();
    txtConnection->clear();
    syncing_ = false;
    ForgetOptions();
    QDialog::reject();
}
