// A server's image answer: Base64 text decoded, then the image decoded as the
// client decodes photos and cut images. The first byte picks what the rest is:
// even, the Base64 text of an answer; odd, the bytes of an image.
// Held: the decoder accepts exactly the texts of the Base64 rule and gives the
// bytes they carry (a one-line text refuses blanks); bytes encode to lines of
// 76 characters that decode back, as the single-line form does; an image that
// decodes gives the pixels a plain decode of the same bytes gives (where the
// decoder writes them all), in a render format, within the bound of the
// largest photo, and one that fails leaves the target as it was.

#include "Bitmap.h"
#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Streams.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The rule, written plainly: blanks (code 32 and below) anywhere; then the
// alphabet, then optionally the "=" that complete the last quantum; no lone
// last character.
std::optional<QByteArray> ModelDecode(const QString& text)
{
    QByteArray s;
    for (const QChar c : text) {
        if (c.unicode() <= 32)
            continue;
        if (c.unicode() > 127)
            return std::nullopt;
        s += char(c.unicode());
    }
    const qsizetype eq = s.indexOf('=');
    const QByteArray body = eq < 0 ? s : s.left(eq);
    const qsizetype pad = s.size() - body.size();
    for (char c : s.mid(body.size()))
        if (c != '=')
            return std::nullopt;
    for (char c : body)
        if (!(std::isalnum(uchar(c)) || c == '+' || c == '/'))
            return std::nullopt;
    if (body.size() % 4 == 1)
        return std::nullopt;
    // "=" completes a last quantum of 2 or 3 characters, and only such a one.
    if (pad > 0 && (body.size() % 4 < 2 || pad != 4 - body.size() % 4))
        return std::nullopt;
    return QByteArray::fromBase64(body);
}

void CheckBase64Text(const QString& text)
{
    const std::optional<QByteArray> got = core::TryDecodeBase64(text);
    const std::optional<QByteArray> want = ModelDecode(text);
    if (got.has_value() != want.has_value())
        Fail("Base64 text accepted or refused against the rule");
    if (got && *got != *want)
        Fail("Base64 text decoded to other bytes");
    if (core::TryDecodeBase64(text.toUtf8()) != got)
        Fail("Base64 bytes decode otherwise than their text");
    // Streams and blobs travel on one line: a blank in them is refused.
    const bool blank = std::any_of(text.begin(), text.end(), [](QChar c) { return c <= u' '; });
    if (core::TryDecodeBase64(text, core::Base64Blanks::Refuse) != (blank ? std::nullopt : got))
        Fail("one-line Base64 refused or took blanks against the rule");
    try {
        if (core::DecodeBase64(text) != got.value_or(QByteArray("\x01")))
            Fail("DecodeBase64 differs from TryDecodeBase64");
    } catch (const core::EConvertError&) {
        if (got)
            Fail("DecodeBase64 raised on a good text");
    }
}

void CheckBase64Bytes(const QByteArray& bytes)
{
    const QString lines = core::EncodeBase64(bytes);
    const QString one = core::EncodeBase64SingleLine(bytes);
    if (one != QString::fromLatin1(bytes.toBase64()))
        Fail("single-line Base64 is not the standard text");
    const QStringList parts = lines.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i].size() > 76 || (i + 1 < parts.size() && parts[i].size() != 76) ||
            (i + 1 == parts.size() && parts[i].isEmpty() && !bytes.isEmpty()))
            Fail("Base64 lines are not of 76 characters");
    if (parts.join(QString()) != one)
        Fail("Base64 lines differ from the single line");
    if (core::TryDecodeBase64(lines) != bytes || core::TryDecodeBase64(one) != bytes)
        Fail("Base64 does not decode back");
    if (core::EncodeBase64Text(bytes) != lines.toLatin1())
        Fail("the Base64 bytes differ from the Base64 text");
    if (core::TryDecodeBase64(one, core::Base64Blanks::Refuse) != bytes)
        Fail("one-line Base64 does not decode back");
}

void CheckImage(const QByteArray& bytes)
{
    QImage before(2, 1, QImage::Format_RGB32);
    before.setPixel(0, 0, 0xFF112233);
    before.setPixel(1, 0, 0xFF445566);
    QImage target = before;
    const qint64 key = target.cacheKey();
    core::TMemoryStream stream(bytes);
    stream.SetPosition(0);
    try {
        app::LoadBitmapFromStream(target, stream);
    } catch (const app::EBitmapError&) {
        if (target.cacheKey() != key || target != before)
            Fail("a failed decode changed the target");
        return;
    }
    if (target.format() != QImage::Format_RGB32 &&
        target.format() != QImage::Format_ARGB32_Premultiplied)
        Fail("decoded image is not in a render format");
    if (qint64(target.width()) * target.height() > app::kMaxBitmapPixels)
        Fail("decoded an image larger than the bound");
    // The plain decode, given the room for the largest photo at 8 bytes a pixel,
    // twice: into pixels set to 0 and into pixels set to 1. A truncated image
    // leaves some unwritten; their bytes are whatever the memory held.
    const auto plainInto = [&bytes](uint fill) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(int(app::kMaxBitmapPixels * 8 / (1024 * 1024)));
        QImage image;
        if (reader.size().isValid() && reader.imageFormat() != QImage::Format_Invalid) {
            image = QImage(reader.size(), reader.imageFormat());
            image.fill(fill);
        }
        return reader.read(&image) ? image : QImage();
    };
    const QImage plain = plainInto(0);
    if (plain.isNull())
        Fail("decoded an image that a plain decode refuses");
    if (plainInto(~0u) != plain)
        return;
    if (plain.convertToFormat(target.format()) != target)
        Fail("decoded pixels differ from a plain decode");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const QString text = QString::fromUtf8(rest);
        CheckBase64Text(text);
        if (const std::optional<QByteArray> bytes = core::TryDecodeBase64(text))
            CheckImage(*bytes);
    } else {
        CheckBase64Bytes(rest);
        CheckImage(rest);
    }
    return 0;
}
