#include "engine/Names.h"

namespace Names {

QString Upper(const QString &name)
{
    // Most names are capitals already: those come back shared, without a copy.
    qsizetype first = 0;
    while (first < name.size()) {
        const char16_t c = name.at(first).unicode();
        if (c >= 0x80 || (c >= u'a' && c <= u'z'))
            break;
        ++first;
    }
    if (first == name.size())
        return name;
    QString out;
    out.reserve(name.size());
    out.append(QStringView(name).left(first));
    for (qsizetype i = first; i < name.size();) {
        char32_t c = name.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            width = 2;
        }
        // QChar::toUpper is the simple (one-character) mapping; keep the
        // original when the capital would need another number of code units.
        char32_t u = QChar::toUpper(c);
        if (QChar::requiresSurrogates(u) != QChar::requiresSurrogates(c))
            u = c;
        if (QChar::requiresSurrogates(u)) {
            out.append(QChar(QChar::highSurrogate(u)));
            out.append(QChar(QChar::lowSurrogate(u)));
        } else {
            out.append(QChar(char16_t(u)));
        }
        i += width;
    }
    return out;
}

bool SameFolded(const QString &a, const QString &b)
{
    return a.size() == b.size() && Upper(a) == Upper(b);
}

Match Find(const QStringList &existing, const QString &name)
{
    Match m;
    for (int i = 0; i < existing.size(); ++i)
        if (existing.at(i) == name) {
            m.index = i;
            m.candidates = {i};
            return m;
        }
    const QString folded = Upper(name);
    for (int i = 0; i < existing.size(); ++i)
        if (existing.at(i).size() == name.size() && Upper(existing.at(i)) == folded)
            m.candidates.append(i);
    if (m.candidates.size() == 1)
        m.index = m.candidates.first();
    return m;
}


namespace {
constexpr char16_t kEscapeBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at p (at most n bytes), or 0.
int validSequence(const unsigned char *p, int n)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < len; ++i)
        if (!isContinuation(p[i]))
            return 0;
    return len;
}

bool isEscape(char16_t u)
{
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}
}

QString FromBytes(const char *bytes, int size)
{
    if (!bytes || size <= 0)
        return QString();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = 0;
    while (i < size && p[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes, size);
    QString out = QString::fromLatin1(bytes, i);
    out.reserve(size);
    while (i < size) {
        const int len = validSequence(p + i, size - i);
        if (len == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
        } else {
            out.append(QString::fromUtf8(bytes + i, len));
            i += len;
        }
    }
    return out;
}

QByteArray ToBytes(const QString &text)
{
    bool escaped = false;
    for (const QChar c : text)
        escaped = escaped || isEscape(c.unicode());
    if (!escaped)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // A lone low surrogate only: after a high surrogate it is half of a character.
        if (isEscape(u) && !(i > 0 && text.at(i - 1).isHighSurrogate())) {
            out.append(QStringView(text).mid(runStart, i - runStart).toUtf8());
            out.append(char(u - kEscapeBase));
            runStart = i + 1;
        }
    }
    out.append(QStringView(text).mid(runStart).toUtf8());
    return out;
}

QString Shown(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isEscape(out.at(i).unicode()) && !(i > 0 && out.at(i - 1).isHighSurrogate()))
            out[i] = QChar::ReplacementCharacter;
    return out;
}

Match FindShown(const QStringList &names, const QString &name)
{
    Match m = Find(names, name);
    if (m.index >= 0 || m.ambiguous())
        return m;
    QStringList shown;
    for (const QString &n : names)
        shown << Shown(n);
    return Find(shown, Shown(name));
}

}
