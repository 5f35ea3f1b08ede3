// Service addresses: parameters taken out and decoded, joining of request
// texts, layer-list encoding, credentials kept out of what is shown, and the
// number texts of the requests.

#include "GisFileWMS.h"
#include "core/Text.h"

#include <QUrl>
#include <cmath>

namespace gis::detail {

namespace {

// Returns the value 0 to 15 of one hexadecimal digit in either case, or -1 for any other
// character, so callers can test a digit and read its value with the same call.
int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// The name of one name=value part (all of it when it has no "=").
QString PartName(const QString& _part)
{
    const int eq = _part.indexOf(QLatin1Char('='));
    return eq < 0 ? _part : _part.left(eq);
}

// The name is trimmed and compared without regard to case, so " user", "Pass" and "PASSWORD" all
// count as credentials.
bool IsCredentialName(const QString& _name)
{
    const QString n = core::Trim(_name);
    return core::SameText(n, QStringLiteral("USER")) || core::SameText(n, QStringLiteral("PASS")) ||
           core::SameText(n, QStringLiteral("PASSWORD"));
}

} // namespace

// Each "%hh" with two valid hex digits becomes one byte and each "+" a space; any other character,
// including a "%" without two digits after it, is kept as its UTF-8 bytes. The byte string is
// decoded as UTF-8 at the end, so "%C3%A9" gives one character.
QString PercentDecode(const QString& _text)
{
    QByteArray bytes;
    bytes.reserve(_text.size());
    for (int i = 0; i < _text.size(); ++i) {
        const QChar c = _text.at(i);
        if (c == QLatin1Char('%') && i + 2 < _text.size() && HexDigit(_text.at(i + 1)) >= 0 &&
            HexDigit(_text.at(i + 2)) >= 0) {
            bytes.append(char(HexDigit(_text.at(i + 1)) * 16 + HexDigit(_text.at(i + 2))));
            i += 2;
        } else if (c == QLatin1Char('+')) {
            bytes.append(' ');
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    return QString::fromUtf8(bytes);
}

QString TakeUrlParameter(QString& _url, const QString& _name, bool* _found)
{
    if (_found)
        *_found = false;
    const int q = _url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return QString();
    QStringList parts = _url.mid(q + 1).split(QLatin1Char('&'));
    for (int i = 0; i < parts.size(); ++i) {
        if (!core::SameText(core::Trim(PartName(parts[i])), _name))
            continue;
        const int eq = parts[i].indexOf(QLatin1Char('='));
        const QString value = eq < 0 ? QString() : PercentDecode(parts[i].mid(eq + 1));
        parts.removeAt(i);
        _url = _url.left(q + 1) + parts.join(QLatin1Char('&'));
        if (_found)
            *_found = true;
        return value;
    }
    return QString();
}

QString UrlParameter(const QString& _url, const QString& _name)
{
    // Works on a copy, so the caller's address keeps the parameter.
    QString copy = _url;
    return TakeUrlParameter(copy, _name);
}

QString RedactCredentials(const QString& _url)
{
    QString url = _url;
    const int q = url.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        QStringList parts = url.mid(q + 1).split(QLatin1Char('&'));
        QStringList kept;
        for (const QString& p : parts)
            if (!IsCredentialName(PartName(p)))
                kept.append(p);
        url = url.left(q + 1) + kept.join(QLatin1Char('&'));
    }
    QString user, pass;
    // User and password are taken out only to drop them; the returned address keeps neither.
    TakeUserInfo(url, user, pass);
    return url;
}

bool TakeUserInfo(QString& _url, QString& _user, QString& _pass)
{
    const int scheme = _url.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return false;
    const int start = scheme + 3;
    int end = _url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = _url.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    const int at = _url.lastIndexOf(QLatin1Char('@'), end - 1);
    // Also catches the case of no "@" at all, where lastIndexOf gives -1.
    if (at < start)
        return false;
    const QString info = _url.mid(start, at - start);
    const int colon = info.indexOf(QLatin1Char(':'));
    _user = QUrl::fromPercentEncoding(info.left(colon < 0 ? info.size() : colon).toUtf8());
    _pass = colon < 0 ? QString() : QUrl::fromPercentEncoding(info.mid(colon + 1).toUtf8());
    _url.remove(start, at - start + 1);
    return true;
}

QString WithoutCredentialParameters(const QString& _url)
{
    const int q = _url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return _url;
    QStringList kept;
    for (const QString& p : _url.mid(q + 1).split(QLatin1Char('&')))
        if (!IsCredentialName(PartName(p)))
            kept.append(p);
    return _url.left(q + 1) + kept.join(QLatin1Char('&'));
}

QString UrlOrigin(const QString& _url)
{
    if (_url.indexOf(QStringLiteral("://")) < 0)
        return QString();
    const QUrl url(_url);
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}

QString WmsNumberText(double _value)
{
    // The class library's text switches to the exponent form below 0.0001; the
    // requests keep fixed notation down to 0.00001, so values in between are
    // written out from the same 15 significant digits.
    const double mag = std::fabs(_value);
    if (mag >= 0.00001 && mag < 0.0001) {
        const QString exp = core::DotFloatToStr(_value); // d.dddE-5 (or E-4 after rounding)
        const int e = exp.indexOf(QLatin1Char('E'));
        if (e < 0)
            return exp;
        // For "-1.5E-5" the power is -5 and the digits "15", so the result is "-0." plus four
        // zeros plus "15", giving "-0.000015"; "1E-4" after rounding gives "0.0001".
        const int power = exp.mid(e + 1).toInt();
        QString mantissa = exp.left(e);
        const bool negative = mantissa.startsWith(QLatin1Char('-'));
        if (negative)
            mantissa.remove(0, 1);
        mantissa.remove(QLatin1Char('.'));
        return (negative ? QStringLiteral("-0.") : QStringLiteral("0.")) +
               QString(-power - 1, QLatin1Char('0')) + mantissa;
    }
    return core::DotFloatToStr(_value);
}

bool WmsBoolean(const QString& _text, bool _def)
{
    // Trimming and upper-casing make " yes " and "t" match as well; text that is neither a listed
    // word nor a number returns _def.
    const QString t = core::UpperCaseAscii(core::Trim(_text));
    if (t == QLatin1String("TRUE") || t == QLatin1String("Y") || t == QLatin1String("T") ||
        t == QLatin1String("YES"))
        return true;
    if (t == QLatin1String("FALSE") || t == QLatin1String("N") || t == QLatin1String("F") ||
        t == QLatin1String("NO"))
        return false;
    // Any number, integral or not: "1.0" and "2.5" are true, "0.0" false.
    double n = 0;
    if (core::TryDotStrToFloat(t, n))
        return n != 0;
    return _def;
}

// Decodes the body as UTF-8, replaces control characters other than CR, LF and tab by "?", keeps
// at most MaxMessageBody characters and drops trailing line breaks. The " ... (cut)" mark depends
// on the length of the decoded text, not of what was kept.
QString ReadableBody(const QByteArray& _body)
{
    QString text = QString::fromUtf8(_body);
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), MaxMessageBody));
    for (const QChar c : text) {
        if (out.size() >= MaxMessageBody)
            break;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t') ||
            c.unicode() >= 32)
            out.append(c);
        else
            out.append(QLatin1Char('?'));
    }
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\r'))))
        out.chop(1);
    if (text.size() > MaxMessageBody)
        out += QStringLiteral(" ... (cut)");
    return out;
}

} // namespace gis::detail

QString MergeRequestUrl(const QString& _query, const QString& _path)
{
    if (_path.isEmpty())
        return QString();
    QString path = _path;
    QString query = _query;
    const int q = path.indexOf(QLatin1Char('?'));
    // An address ending in a bare "?" skips the merge and gets the query joined with "?" once that
    // "?" is chopped below.
    if (!query.isEmpty() && q >= 0 && q + 1 < path.size()) {
        auto split = [](const QString& text) {
            QStringList out;
            for (const QString& p : text.split(QLatin1Char('&'))) {
                const QString t = core::Trim(p);
                if (!t.isEmpty())
                    out.append(t);
            }
            return out;
        };
        QStringList pathParts = split(path.mid(q + 1));
        const QStringList queryParts = split(query);
        for (const QString& qp : queryParts) {
            const QString name = gis::detail::PartName(qp);
            // Only the first address part with that name is removed for each query part.
            for (int i = 0; i < pathParts.size(); ++i)
                if (core::SameText(gis::detail::PartName(pathParts[i]), name)) {
                    pathParts.removeAt(i);
                    break;
                }
        }
        path = path.left(q + 1) + pathParts.join(QLatin1Char('&'));
        query = queryParts.join(QLatin1Char('&'));
    }
    while (path.endsWith(QLatin1Char('?')))
        path.chop(1);
    while (path.endsWith(QLatin1Char('&')))
        path.chop(1);
    // A "?" at index 0 does not count as a query separator, so such a path still gets "?" added.
    if (path.indexOf(QLatin1Char('?')) >= 1)
        return path + QLatin1Char('&') + query;
    return path + QLatin1Char('?') + query;
}

// Percent-encodes each entry's UTF-8 bytes, keeping only letters, digits and "-._~", and joins
// entries with bare commas. A comma inside a name becomes "%2C" and so cannot split it: ["roads",
// "a b,c"] gives "roads,a%20b%2Cc".
QString EncodeLayerList(const QStringList& _list)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const QString& entry : _list) {
        if (!out.isEmpty())
            out += QLatin1Char(',');
        for (const char ch : entry.toUtf8()) {
            const auto b = static_cast<unsigned char>(ch);
            if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                b == '-' || b == '.' || b == '_' || b == '~')
                out += QLatin1Char(char(b));
            else {
                out += QLatin1Char('%');
                out += QLatin1Char(hex[b >> 4]);
                out += QLatin1Char(hex[b & 15]);
            }
        }
    }
    return out;
}
