/*
 * Checks how core reports failures. EGIS_Exception fills a message template with a reference text
 * and a code, and other exception types carry fixed default texts. The GIS_ASSERT macros throw,
 * and TGIS_Logger keeps log entries in memory until Clear is called.
 */
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Messages.h"

#include <gtest/gtest.h>

using namespace core;

TEST(EGIS_Exception, FormatsTemplateWithReferenceTextAndCode)
{
    // The template puts the reference text in quotes and the code in parentheses. what() must give
    // the same text as Message(), and the template and code stay readable on their own.
    const EGIS_Exception a(GIS_RS_ERR_FILEWRITE, QStringLiteral("/tmp/x~tmp"), 13);
    EXPECT_EQ(a.Message(),
              QStringLiteral("0032 Error during writing file \"/tmp/x~tmp\" (code 13)"));
    EXPECT_STREQ(a.what(), "0032 Error during writing file \"/tmp/x~tmp\" (code 13)");
    EXPECT_EQ(a.Template(), GIS_RS_ERR_FILEWRITE);
    EXPECT_EQ(a.RefCode(), 13);

    // An empty reference leaves its slot blank, which is why two spaces come before "at"; here the
    // code fills the position slot.
    const EGIS_Exception b(GIS_RS_ERR_GEOMETRYPARSE, QString(), 42);
    EXPECT_EQ(
        b.Message(),
        QStringLiteral("0139 Parse error  at position 42 within geometry text representation"));

    // A plain message (no placeholders) is the message; a reference holding "%d" stays.
    const EGIS_Exception c(QStringLiteral("Unexpected character."), QStringLiteral("a.xml"), 1);
    EXPECT_EQ(c.Message(), QStringLiteral("Unexpected character."));
    // Format marks inside the reference are left as written: the reference is put into the
    // template once and not formatted again.
    const EGIS_Exception d(GIS_RS_ERR_BADPARAM, QStringLiteral("%d%s"), 7);
    EXPECT_EQ(d.Message(), QStringLiteral("0110 Invalid parameter \"%d%s\""));
}

TEST(Exceptions, DefaultTextsAndAssertions)
{
    EXPECT_EQ(EArgumentOutOfRange().Message(), QStringLiteral("Argument out of range"));
    EXPECT_EQ(EListError(MsgListIsNil).Message(), QStringLiteral("Cannot read. List is nil"));
    try {
        // FAIL is reached only if GIS_ASSERT does not throw. The caught exception records a
        // positive source line.
        GIS_ASSERT(1 + 1 == 3);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Assertion failure"));
        EXPECT_GT(e.Line(), 0);
    }
    EXPECT_NO_THROW(GIS_ASSERT(true));
    try {
        GIS_ASSERT_MSG(false, QStringLiteral("_list must be assigned"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("_list must be assigned"));
    }
    EXPECT_THROW(Abort(), EAbort);
}

TEST(Logger, RecordsAndClears)
{
    // The logger state is shared, so echo to Qt is turned off and earlier entries are dropped
    // first; both are restored at the end.
    TGIS_Logger::SetEchoToQt(false);
    TGIS_Logger::Clear();
    TGIS_Logger::AsWarning(QStringLiteral("Params"), QStringLiteral("Bad Color"));
    // An empty title is still recorded. Texts lists only the message of each entry, in the order
    // logged.
    TGIS_Logger::AsError(QString(), QStringLiteral("boom"));
    const auto entries = TGIS_Logger::Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Kind, TGIS_Logger::Level::Warning);
    EXPECT_EQ(entries[0].Title, QStringLiteral("Params"));
    EXPECT_EQ(TGIS_Logger::Texts(),
              (QStringList{QStringLiteral("Bad Color"), QStringLiteral("boom")}));
    TGIS_Logger::Clear();
    EXPECT_TRUE(TGIS_Logger::Entries().empty());
    TGIS_Logger::SetEchoToQt(true);
}
