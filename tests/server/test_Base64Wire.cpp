// The Base64 bytes that travel between the client and the server, held as
// they were when each side had an encoder of its own: the frames of an upload,
// of a cut image's answer and of a data set's blob, and what each decoder of
// the two sides takes and refuses.

#include "MethodArgs.h"
#include "ResultFrame.h"
#include "ServerMethods.h"
#include "core/Base64.h"
#include "remote/DataSets.h"
#include "remote/Wire.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Sizes around a line (57 bytes), its thirds and the chunks the server reads.
const int kSizes[] = {0,
                      1,
                      2,
                      3,
                      4,
                      55,
                      56,
                      57,
                      58,
                      59,
                      113,
                      114,
                      115,
                      171,
                      1000,
                      65536,
                      57 * 16384 + 1,
                      57 * 16384 * 2 + 5};

QByteArray Bytes(int _n)
{
    QByteArray b(_n, Qt::Uninitialized);
    for (int i = 0; i < _n; ++i)
        b[i] = char((i * 131 + _n * 7 + (i >> 8)) & 0xFF);
    return b;
}

// One digest over every size, each output behind its length.
template <class F>
QByteArray DigestOverSizes(F _make)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (int n : kSizes) {
        const QByteArray out = _make(Bytes(n), n);
        h.addData(QByteArray::number(out.size()) + ':');
        h.addData(out);
    }
    return h.result().toHex();
}

} // namespace

TEST(Base64Wire, TheBytesThatTravelStayAsTheyWere)
{
    struct Road
    {
        const char* name;
        QByteArray (*make)(const QByteArray&, int);
        const char* digest;
    };
    const Road roads[] = {
        // The client's upload of a cut image: lines of 76 and CR LF, attached.
        {"upload frame",
         [](const QByteArray& _b, int _n) {
             const QJsonArray params = {QStringLiteral("Quabeno"),   0, 1002, 7, 1, _n,
                                        QJsonValue(QJsonValue::Null)};
             return remote::wire::EncodeRequestFrame(
                 41, QStringLiteral("TServerMethods2.SubirImagemCortada3"), params,
                 {{6, core::EncodeBase64(_b)}});
         },
         "5dafb055808e6298fbb19e3fa86783950e727dbbe745b5c55d653f50fcc4b106"},
        // The server's answer with a stored cut image.
        {"image answer frame",
         [](const QByteArray& _b, int _n) {
             QByteArray copy = _b;
             QBuffer source(&copy);
             source.open(QIODevice::ReadOnly);
             return server::ResultFrame(QJsonValue(_n), server::Base64JsonText(source));
         },
         "fa7f2c5f51a42a5bcc72fee1fe9b4d1c6e22f00092971f7a235e3831b5733c5d"},
        // A blob in a data set: one line, as streams travel too.
        {"blob of a data set",
         [](const QByteArray& _b, int) {
             remote::DataSet ds;
             ds.name = QStringLiteral("fotos");
             ds.fields = {{QStringLiteral("png"), remote::FieldType::Blob, 0}};
             ds.rows = {{QVariant(_b)}};
             return QJsonDocument(remote::DataSetToJson(ds)).toJson(QJsonDocument::Compact);
         },
         "132f1c61f535770d07d5e09aa09bb74cb120736a98ea398107d8e00a79e98e0a"},
        {"one line",
         [](const QByteArray& _b, int) { return core::EncodeBase64SingleLine(_b).toUtf8(); },
         "e4c0da4911d02e26b072bea78a12d5fe04d6cf2f83c328b737722c577171c9e6"},
    };
    for (const Road& r : roads)
        EXPECT_EQ(DigestOverSizes(r.make).toStdString(), r.digest) << r.name;
}

// What each side's decoders take: the texts of uploads and answers skip
// characters of code 32 and below, blobs and streams take none.
TEST(Base64Wire, EachDecoderTakesWhatItTook)
{
    struct Case
    {
        const char* text;
        const char* lenient; // decoded bytes as hex, or "x" when refused
        const char* strict;
    };
    const Case cases[] = {
        {"", "", ""},
        {"TWFu", "4d616e", "4d616e"},
        {"TWE=", "4d61", "4d61"},
        {"TQ==", "4d", "4d"},
        {"TWE", "4d61", "4d61"},
        {"TQ", "4d", "4d"},
        // A lone last character carries no byte: streams took it as nothing.
        {"T", "x", "x"},
        {"TWFuT", "x", "x"},
        {"TQ=", "x", "x"},
        {"TQ===", "x", "x"},
        {"=TWF", "x", "x"},
        {"TQ==TQ==", "x", "x"},
        {"TWFu=", "x", "x"},
        {"TW Fu", "4d616e", "x"},
        {"TWFu\r\nTWE=", "4d616e4d61", "x"},
        {" TW\r\nFu\n\tTWE=\r\n", "4d616e4d61", "x"},
        {"TW!u", "x", "x"},
        {"TWF-", "x", "x"},
        {"TWF_", "x", "x"},
        {"TW\x7f"
         "u",
         "x", "x"},
        {"TWFu\xc3\xa9", "x", "x"},
        {"TWFu\x01", "4d616e", "x"},
    };
    const remote::MethodSignature signature{
        QStringLiteral("TServerMethods2.Subir"),
        {{QStringLiteral("ASetStream"), remote::ParamType::Stream}},
        remote::ParamType::Int32};
    const auto hex = [](const std::optional<QByteArray>& _b) {
        return _b ? _b->toHex().toStdString() : std::string("x");
    };
    for (const Case& c : cases) {
        const QByteArray text(c.text);
        const QString wide = QString::fromUtf8(text);
        SCOPED_TRACE(text.toHex().constData());
        // The client reading a cut image; the server reading an upload.
        EXPECT_EQ(hex(core::TryDecodeBase64(wide)), std::string(c.lenient));
        EXPECT_EQ(hex(core::TryDecodeBase64(QByteArrayView(text))), std::string(c.lenient));

        // A blob of a data set, on either side.
        std::optional<QByteArray> blob;
        try {
            remote::DataSet ds = remote::DataSetFromJson(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("d")},
                {QStringLiteral("fields"),
                 QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("b")},
                                        {QStringLiteral("type"), QStringLiteral("blob")}}}},
                {QStringLiteral("rows"), QJsonArray{QJsonArray{wide}}}});
            blob = ds.rows.at(0).at(0).toByteArray();
        } catch (const std::exception&) {
        }
        // A stream input of a call, inside the JSON part and attached.
        const auto stream = [&](bool _attached) -> std::optional<QByteArray> {
            const QJsonArray params = {_attached ? QJsonValue(QJsonValue::Null) : QJsonValue(wide)};
            const QMap<int, QByteArray> attached =
                _attached ? QMap<int, QByteArray>{{0, text}} : QMap<int, QByteArray>{};
            try {
                return server::MethodArgs(signature, params, attached).Bytes(0);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        EXPECT_EQ(hex(blob), std::string(c.strict)) << "blob";
        EXPECT_EQ(hex(stream(false)), std::string(c.strict)) << "stream";
        EXPECT_EQ(hex(stream(true)), std::string(c.strict)) << "attached stream";
    }
}
