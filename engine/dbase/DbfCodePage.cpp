#include "engine/dbase/DbfCodePage.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace Dbf {

namespace {

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A Windows or DOS code page number as a converter name.
QByteArray codecOfNumber(int n)
{
    if ((n >= 1250 && n <= 1258) || n == 874)
        return "windows-" + QByteArray::number(n);
    switch (n) {
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    case 10000:
        return "macintosh";
    case 10006:
        return "x-mac-greek";
    case 10007:
        return "x-mac-cyrillic";
    case 10029:
        return "x-mac-centraleurroman";
    case 65001:
        return "UTF-8";
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 858:
    case 860: case 861: case 862: case 863: case 864: case 865: case 866: case 869:
        return "IBM" + QByteArray::number(n);
    default:
        return {};
    }
}

// The code pages that dBASE, FoxPro and ESRI writers put in the header's
// language driver byte, as dbfread and GDAL read them.
int codePageOfDriver(std::uint8_t id)
{
    switch (id) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
        return 437;
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25:
    case 0x37:
        return 850;
    case 0x03: case 0x57: case 0x58: case 0x59:
        return 1252;
    case 0x04:
        return 10000;
    case 0x08: case 0x17: case 0x66:
        return 865;
    case 0x13: case 0x7B:
        return 932;
    case 0x1C: case 0x6C:
        return 863;
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: case 0x87:
        return 852;
    case 0x24:
        return 860;
    case 0x26: case 0x65:
        return 866;
    case 0x4D: case 0x7A:
        return 936;
    case 0x4E: case 0x79:
        return 949;
    case 0x4F: case 0x78:
        return 950;
    case 0x50: case 0x7C:
        return 874;
    case 0x67:
        return 861;
    case 0x6A: case 0x86:
        return 737;
    case 0x6B: case 0x88:
        return 857;
    case 0x7D:
        return 1255;
    case 0x7E:
        return 1256;
    case 0x96:
        return 10007;
    case 0x97:
        return 10029;
    case 0x98:
        return 10006;
    case 0xC8:
        return 1250;
    case 0xC9:
        return 1251;
    case 0xCA:
        return 1254;
    case 0xCB:
        return 1253;
    case 0xCC:
        return 1257;
    default:
        return 0;
    }
}

// A code page that writes ASCII as ASCII, as dBASE names need (not UTF-16,
// UTF-7 or EBCDIC, whatever a .cpg file says).
bool usable(const QByteArray &codec)
{
    if (codec.isEmpty() || !QStringDecoder(codec.constData()).isValid())
        return false;
    static const QByteArray ascii = "AZaz09_+-";
    QStringEncoder e(codec.constData(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = e(QString::fromLatin1(ascii));
    return !e.hasError() && bytes == ascii;
}

// What a .cpg file says, as a converter name: "UTF-8", "1252", "ANSI 1252",
// "CP1252", "OEM 866", "88591" (ISO-8859-1), or a name the converter knows.
QByteArray codecOfCpg(const QByteArray &text)
{
    const QString t = QString::fromLatin1(text).trimmed();
    static const QRegularExpression numbered(QStringLiteral("^(?:ANSI|OEM|CP|WINDOWS|IBM|MS|DOS)?[ _-]?(\\d+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto m = numbered.match(t);
    if (m.hasMatch()) {
        const QString digits = m.captured(1);
        if (digits.startsWith(QLatin1String("8859")) && digits.size() > 4)
            return "ISO-8859-" + digits.mid(4).toLatin1();
        return codecOfNumber(digits.toInt());
    }
    if (t.isEmpty() || t.size() > 40)
        return {};
    return t.toLatin1();
}

} // namespace

QString CodePage::decode(const QByteArray &bytes) const
{
    if (!known() || isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder d(codec.constData(), QStringConverter::Flag::Stateless);
    return d(bytes);
}

std::optional<QByteArray> CodePage::encode(const QString &text, QString *badCharacter) const
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    if (!known()) {
        for (QChar c : text)
            if (c.unicode() >= 0x80) {
                *badCharacter = QString(c);
                break;
            }
        return std::nullopt;
    }
    // One character at a time, so the refusal can name the one that fails.
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, width);
        QStringEncoder e(codec.constData(), QStringConverter::Flag::Stateless);
        const QByteArray bytes = e(ch);
        // A converter that cannot write a character puts a substitute in its
        // place; reading back tells.
        if (e.hasError() || bytes.isEmpty() || decode(bytes) != ch) {
            *badCharacter = ch;
            return std::nullopt;
        }
        out += bytes;
        i += width;
    }
    return out;
}

CodePage codePageOf(const std::optional<QByteArray> &cpg, std::uint8_t languageDriver)
{
    CodePage cp;
    if (cpg) {
        const QByteArray codec = codecOfCpg(*cpg);
        if (usable(codec)) {
            cp.codec = QStringDecoder(codec.constData()).name();
            if (cp.codec.isEmpty())
                cp.codec = codec;
            cp.label = QString::fromLatin1(cp.codec);
            return cp;
        }
        cp.unknown = QStringLiteral("its .cpg file names \"%1\", a code page this program does not know")
                         .arg(QString::fromLatin1(cpg->trimmed().left(40)));
    }
    const int number = codePageOfDriver(languageDriver);
    if (number > 0 && usable(codecOfNumber(number))) {
        cp.codec = codecOfNumber(number);
        cp.label = QStringLiteral("code page %1").arg(number);
        cp.unknown.clear();
    } else if (languageDriver != 0 && cp.unknown.isEmpty()) {
        cp.unknown = QStringLiteral("its code page byte (0x%1) names no code page this program knows")
                         .arg(int(languageDriver), 2, 16, QLatin1Char('0'));
    }
    return cp;
}

}
