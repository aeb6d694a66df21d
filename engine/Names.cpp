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

}
