#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A location given as keyword/value options (a server's connection
// string), read by the type that owns it.
struct ConnectionOptions {
    bool ok = false;
    QString error;                          // why it could not be read; never holds a password
    QList<QPair<QString, QString>> options; // the options it sets, in the reader's order
    QString value(const QString &keyword) const
    {
        for (const auto &[k, v] : options)
            if (k == keyword)
                return v;
        return {};
    }
    bool has(const QString &keyword) const
    {
        for (const auto &o : options)
            if (o.first == keyword)
                return true;
        return false;
    }
};
