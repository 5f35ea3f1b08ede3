/*
 * Tests the stream layer of core. It covers a memory stream that grows and zero-fills gaps, file
 * streams whose open modes and errors name the path, and adapters between QIODevice and TStream in
 * both directions. It also covers a string stream that encodes in a code page, and a text reader
 * and writer that detect and write byte order marks. One memory stream test checks that a large
 * buffer left by one stream serves the next through TLargeBlocks, but only while nothing else
 * shares it. Errors raise EInOutError or EStreamError, and the message is checked where the reason
 * matters.
 */
#include "core/Exceptions.h"
#include "core/LargeBlocks.h"
#include "core/Messages.h"
#include "core/Streams.h"
#include "core/TextReader.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace core;

TEST(MemoryStream, ReadWriteSeekAndSize)
{
    TMemoryStream s;
    s.WriteBytes("hello");
    EXPECT_EQ(s.Position(), 5);
    // Seek returns the new position: the end at 5 minus 2 gives 3. A read asking for 10 bytes then
    // returns only the 2 that are left.
    EXPECT_EQ(s.Seek(-2, SeekOrigin::End), 3);
    EXPECT_EQ(s.ReadBytes(10), QByteArray("lo"));
    EXPECT_EQ(s.Read(nullptr, 0), 0);
    s.SetPosition(7); // beyond the end: a write fills the gap with zeros
    s.WriteBytes("!");
    EXPECT_EQ(s.Data(), QByteArray("hello\0\0!", 8));
    // Shrinking below the position pulls the position back to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Data(), QByteArray("he"));
    // A seek before the beginning raises EInOutError. ReadBuffer raises EStreamError when fewer
    // bytes than asked are there, here 2 of 4.
    EXPECT_THROW(s.Seek(-1, SeekOrigin::Beginning), EInOutError);
    char buf[4];
    s.SetPosition(0);
    EXPECT_THROW(s.ReadBuffer(buf, 4), EStreamError);
}

TEST(MemoryStream, GrowsPieceByPieceAndZeroFillsGapsOverOldBytes)
{
    TMemoryStream s;
    QByteArray expected;
    // Pieces of 1 to 97 bytes make the stream grow many times by uneven amounts, and the result
    // must equal the joined pieces.
    for (int i = 0; i < 2000; ++i) {
        const QByteArray piece(1 + i % 97, char('a' + i % 26));
        s.WriteBytes(piece);
        expected += piece;
    }
    EXPECT_EQ(s.Data(), expected);
    s.SetPosition(10);
    s.WriteBytes("XYZ");
    expected.replace(10, 3, "XYZ");
    EXPECT_EQ(s.Data(), expected);
    // Cut, then written past the cut: the gap holds zeros, not the old bytes.
    s.SetSize(5);
    s.SetPosition(8);
    s.WriteBytes("!");
    EXPECT_EQ(s.Data(), expected.left(5) + QByteArray(3, '\0') + "!");
}

// Bytes that differ with the place and the seed, so that one lost, moved or
// left from another stream shows.
QByteArray Pattern(qsizetype _size, int _seed)
{
    QByteArray b(_size, Qt::Uninitialized);
    for (qsizetype i = 0; i < _size; ++i)
        b[i] = char((i * 131 + i / 251 + _seed * 7) & 0xFF);
    return b;
}

TEST(MemoryStream, ALargeRoomServesTheNextStreamButNotWhileItsBytesAreShared)
{
    TLargeBlocks::Drop();
    quintptr room = 0;
    {
        TMemoryStream first;
        // A 6 MiB write in one piece; when first is destroyed, the test expects its buffer to be
        // kept as the room.
        first.WriteBytes(Pattern(6 << 20, 1));
        room = quintptr(first.Data().constData());
    }
    QByteArray shared;
    {
        // Written in pieces: the room is taken as the stream grows large,
        // with the bytes written before it.
        TMemoryStream second;
        QByteArray expected;
        for (int i = 0; expected.size() < (3 << 20); ++i) {
            const QByteArray piece = Pattern(65536, i + 2);
            second.WriteBytes(piece);
            expected += piece;
        }
        // The second stream ends up on the first stream's buffer and still holds every earlier
        // byte in order.
        EXPECT_EQ(quintptr(second.Data().constData()), room);
        EXPECT_EQ(second.Data(), expected);
        // Copying the data keeps a reference to the stream's bytes past the stream's end. The
        // third stream must then get other memory and leave these bytes as they are.
        shared = second.Data();
    }
    // A deep copy, made by pointer and size, to compare with after the third stream has written.
    const QByteArray before(shared.constData(), shared.size());
    {
        TMemoryStream third;
        third.WriteBytes(Pattern(3 << 20, 99));
        EXPECT_NE(third.Data().constData(), shared.constData());
    }
    EXPECT_EQ(shared, before);
}

TEST(MemoryStream, CopyFromWholeSourceOrCount)
{
    TMemoryStream src(QByteArray("abcdef"));
    src.SetPosition(4);
    TMemoryStream dst;
    // With count 0 the source is read from its beginning, whatever its position, and the number
    // copied, 6, is returned. A positive count copies from the current position.
    EXPECT_EQ(dst.CopyFrom(src, 0), 6); // 0: the whole source from its beginning
    EXPECT_EQ(dst.Data(), QByteArray("abcdef"));
    src.SetPosition(1);
    TMemoryStream part;
    part.CopyFrom(src, 3);
    EXPECT_EQ(part.Data(), QByteArray("bcd"));
    // The source is now at 4 after copying 3 bytes from 1, so asking for 10 bytes with 2 left
    // raises.
    EXPECT_THROW(part.CopyFrom(src, 10), EStreamError);
}

TEST(FileStream, ModesAndErrorsNameThePath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.bin"));
    try {
        // Opening a missing file to read raises, and the message names the path.
        TFileStream s(path, FileMode::OpenRead);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.Message().contains(path)) << qPrintable(e.Message());
    }
    {
        TFileStream s(path, FileMode::Create);
        s.WriteBytes("12345");
        // SetSize cuts the file itself to 3 bytes.
        s.SetSize(3);
        EXPECT_EQ(s.Size(), 3);
    }
    {
        // A write after ReadAll goes to the end, and reading again from 0 shows the appended
        // bytes.
        TBufferedFileStream s(path, FileMode::OpenReadWrite);
        EXPECT_EQ(s.ReadAll(), QByteArray("123"));
        s.WriteBytes("ab");
        s.Seek(0, SeekOrigin::Beginning);
        EXPECT_EQ(s.ReadAll(), QByteArray("123ab"));
    }
    {
        TFileStream s(path, FileMode::OpenWrite); // keeps the bytes it does not overwrite
        s.WriteBytes("X");
    }
    // OpenWrite overwrote only the first byte, so 123ab became X23ab.
    EXPECT_EQ(TFileStream(path, FileMode::OpenRead).ReadAll(), QByteArray("X23ab"));
    {
        TFileStream s(path, FileMode::Create); // truncates
        EXPECT_EQ(s.Size(), 0);
    }
    EXPECT_THROW(TFileStream(dir.filePath(QStringLiteral("no/such/x")), FileMode::Create),
                 EInOutError);
}

TEST(FileStream, RefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    // The .json name does not matter, because the check looks at the file's type.
    const QString pipe = dir.filePath(QStringLiteral("p.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString missing = dir.filePath(QStringLiteral("none.json"));
    struct Case
    {
        QString path;
        QString reason;
    } cases[] = {
        {dir.path(), MsgNotRegularFile},
        {QStringLiteral("/dev/null"), MsgNotRegularFile},
        {pipe, MsgNotRegularFile},
        {missing, QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const Case& c : cases) {
        try {
            TBufferedFileStream s(c.path, FileMode::OpenRead);
            ADD_FAILURE() << qPrintable(c.path);
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Cannot open file \"%1\". %2").arg(c.path, c.reason));
        }
    }
}

TEST(StreamAdapters, DeviceAndStreamViews)
{
    QByteArray backing("xyz");
    QBuffer buffer(&backing);
    buffer.open(QIODevice::ReadWrite);
    // The stream reads and writes through the open buffer, which writes into backing.
    TDeviceStream ds(buffer);
    EXPECT_EQ(ds.Size(), 3);
    ds.Seek(0, SeekOrigin::End);
    ds.WriteBytes("12");
    EXPECT_EQ(backing, QByteArray("xyz12"));

    TMemoryStream ms(QByteArray("line1\nline2\n"));
    ms.SetPosition(3);
    // The device starts at offset 0 although the stream was left at 3, and it seeks by absolute
    // offset.
    TStreamDevice dev(ms);
    ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
    EXPECT_EQ(dev.readLine(), QByteArray("line1\n"));
    ASSERT_TRUE(dev.seek(6));
    EXPECT_EQ(dev.readAll(), QByteArray("line2\n"));
}

TEST(StringStream, EncodesInItsCodePage)
{
    // In code page 1252 each accented letter takes one byte, so four characters give four bytes.
    // DataString decodes them back in the same page.
    TStringStream s(QString::fromUtf8("ação"), 1252);
    EXPECT_EQ(s.Data(), QByteArray("a\xe7\xe3o"));
    s.Seek(0, SeekOrigin::End);
    s.WriteString(QStringLiteral("!"));
    EXPECT_EQ(s.DataString(), QString::fromUtf8("ação!"));
}

struct ReaderCase
{
    QByteArray bytes;
    int codePage;
};

TEST(TextStreamReader, DetectsMarksAndSplitsLines)
{
    // The text mixes CR LF, a lone CR, a lone LF and an empty line, with one two-byte UTF-8
    // character.
    const QString text = QString::fromUtf8("a\r\nçb\rc\n\nd");
    QByteArray utf16le("\xFF\xFE", 2);
    QByteArray utf16be("\xFE\xFF", 2);
    // The UTF-16 forms are built by hand after their marks, low byte first for little-endian and
    // high byte first for big-endian.
    for (QChar c : text) {
        utf16le += char(c.unicode() & 0xFF);
        utf16le += char(c.unicode() >> 8);
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xFF);
    }
    // Each case gives the code page the reader should report from its mark. 0 means no mark was
    // found, so the caller must set one.
    const ReaderCase cases[] = {
        {QByteArray("\xEF\xBB\xBF") + text.toUtf8(), 65001},
        {utf16le, 1200},
        {utf16be, 1201},
        {text.toUtf8(), 0},
    };
    for (const auto& c : cases) {
        for (int block : {16, 3}) { // 3: CR LF and characters split between blocks
            SCOPED_TRACE(testing::Message() << c.codePage << "/" << block);
            TMemoryStream s(c.bytes);
            TextStreamReader r(s, block);
            EXPECT_EQ(r.CodePage(), c.codePage);
            if (r.CodePage() == 0)
                r.SetCodePage(65001);
            QStringList lines;
            while (!r.Eof())
                lines << r.ReadLine();
            EXPECT_EQ(lines, (QStringList{"a", QString::fromUtf8("çb"), "c", "", "d"}));
        }
    }
    // Two bytes only: too short for the mark to count.
    TMemoryStream shortStream(QByteArray("\xFF\xFE", 2));
    EXPECT_EQ(TextStreamReader(shortStream).CodePage(), 0);
}

TEST(TextStreamReader, ReadBufferKeepsLineEnds)
{
    TMemoryStream s(QByteArray("x\r\ny"));
    TextStreamReader r(s);
    r.SetCodePage(65001);
    // ReadBuffer returns the decoded block as is, CR LF included, and then an empty string once
    // the stream is spent.
    EXPECT_EQ(r.ReadBuffer(), QStringLiteral("x\r\ny"));
    EXPECT_EQ(r.ReadBuffer(), QString());
    EXPECT_TRUE(r.Eof());
}

TEST(TextStreamWriter, WritesMarkAndEncoding)
{
    TMemoryStream s;
    // With code page 1200 and the mark flag true, FF FE comes first, then each character in two
    // bytes with the low byte first, and lines end in CR LF.
    TextStreamWriter w(s, 1200, true);
    w.WriteLine(QStringLiteral("A"));
    // Finish comes before Data is read, so all written text has reached the stream.
    w.Finish();
    EXPECT_EQ(s.Data(), QByteArray("\xFF\xFE"
                                   "A\0\r\0\n\0",
                                   8));
}
