#pragma once

#include <QString>
#include <memory>

class QSettings;

// A key of the current user's settings.
class RegistryKey {
public:
    explicit RegistryKey(const QString &group);
    ~RegistryKey();
    // "" when the value is absent.
    QString GetValue(const QString &name) const;
    void SetValue(const QString &name, const QString &text);

private:
    std::unique_ptr<QSettings> settings_;
};

// Settings live in QSettings, organisation "Vantrel Systems", application "Orbisk".
class RegistryStore {
public:
    static constexpr quint32 HKEY_CURRENT_USER = 0x80000001u;
    // The program's key: its settings (the recent list, the editor's size) are values under it.
    static constexpr const char *AppKey = "SOFTWARE\\Vantrel Systems\\Orbisk";
    // Throws std::invalid_argument for a hive other than the current user's.
    std::unique_ptr<RegistryKey> OpenKey(quint32 hive, const QString &path) const;
};
