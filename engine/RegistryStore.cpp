#include "engine/RegistryStore.h"

#include <QSettings>
#include <stdexcept>

namespace {
const QString kOrganisation = QStringLiteral("Vantrel Systems");
const QString kApplication = QStringLiteral("Orbisk");
}

RegistryKey::RegistryKey(const QString &group)
    : settings_(std::make_unique<QSettings>(QSettings::UserScope, kOrganisation, kApplication))
{
    if (!group.isEmpty())
        settings_->beginGroup(group);
}

RegistryKey::~RegistryKey() = default;

QString RegistryKey::GetValue(const QString &name) const
{
    return settings_->value(name).toString();
}

void RegistryKey::SetValue(const QString &name, const QString &text)
{
    settings_->setValue(name, text);
    settings_->sync();
}

std::unique_ptr<RegistryKey> RegistryStore::OpenKey(quint32 hive, const QString &path) const
{
    if (hive != HKEY_CURRENT_USER)
        throw std::invalid_argument("only the current user's settings can be opened");
    // The program's own key is the settings' top level; any other path is a group below it.
    QString group;
    if (path.compare(QLatin1String(AppKey), Qt::CaseInsensitive) != 0) {
        group = path;
        group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return std::make_unique<RegistryKey>(group);
}
