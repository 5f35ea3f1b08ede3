// The photo server over HTTP: what it hands out, how it closes, and how it
// keeps its connections for many clients when some are hostile.

#include "ServerTestKit.h"
#include "support/SharedServerTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class PhotoServerTest : public support::SharedServerTest
{
};

TEST_F(PhotoServerTest, OnlyImagesAreHandedOutWhateverTheFolderHolds)
{
    const QString dir = server->PhotoDir();
    WriteFile(dir + QStringLiteral("/vesaro_0001.jpg"), "\xFF\xD8\xFF\xE0 jpeg");
    WriteFile(dir + QStringLiteral("/vesaro_0002.png"), kit::Png());
    WriteFile(dir + QStringLiteral("/vesaro_0003.gif"), "GIF89a gif");
    WriteFile(dir + QStringLiteral("/vesaro_0004.jpg"), "not a photo at all");
    WriteFile(dir + QStringLiteral("/notes.txt"), "the admin password is tulimo");
    ASSERT_TRUE(QFile::copy(server->DatabasePath(), dir + QStringLiteral("/copy.db")));
    struct Case
    {
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/?foto=vesaro_0001", 200, "image/jpeg"},    {"/?foto=vesaro_0002", 200, "image/png"},
        {"/?foto=vesaro_0003.gif", 200, "image/gif"}, {"/?foto=vesaro_0004", 404, nullptr},
        {"/?foto=notes.txt", 404, nullptr},           {"/?foto=copy.db", 404, nullptr},
    };
    for (const Case& c : cases) {
        const auto reply = kit::HttpRequest(server->PhotoPort(), "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.type) {
            EXPECT_TRUE(reply.headers.contains(QByteArray("Content-Type: ") + c.type)) << c.target;
        } else {
            EXPECT_FALSE(reply.body.contains("tulimo")) << c.target;
            EXPECT_FALSE(reply.body.contains("SQLite")) << c.target;
        }
    }
}

} // namespace
