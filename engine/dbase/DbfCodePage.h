#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace Dbf {

// The character set a table's field names are written in. A table declares
// it in a ".cpg" file beside it (read first) or in the code page byte of its
// header (the language driver id). For a table that declares none, its text
// decides (DbfCharset.h): UTF-8 when all of it is, otherwise Latin-1, which
// keeps every byte and takes new names in ASCII only.
struct CodePage {
    QByteArray codec; // the converter's name; empty when the table declares no code page we know
    QString label;    // how a sentence names it: "UTF-8", "code page 1252"
    QString unknown;  // a declaration that names no code page we know, as a sentence names it

    bool known() const { return !codec.isEmpty(); }

    QString decode(const QByteArray &bytes) const;
    // The bytes of `text` in this code page. Fails, giving the first
    // character that has no place in it, when one cannot be written.
    std::optional<QByteArray> encode(const QString &text, QString *badCharacter) const;
};

// `cpg` is the text of the table's .cpg file, if it has one; `languageDriver`
// the code page byte of its header.
CodePage codePageOf(const std::optional<QByteArray> &cpg, std::uint8_t languageDriver);

}
