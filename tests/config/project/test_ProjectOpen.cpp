/*
 * Tests opening projects in a viewer: XML .gisproject files, INI .gisgp files, single layer paths,
 * and files handed to a registered importer. LayerXml and ProjectXml build the project text. Most
 * layers get kCS, because a layer without a coordinate system clears the viewer's. The fixture
 * registers the test layer classes and gives each test a temporary folder and a 200 by 100 viewer,
 * which tests reopen in place. The checks cover the busy callbacks, how errors are collected or
 * raised, where settings come from, the refusal of files that are not regular, and hierarchies
 * nested up to TGIS_HierarchyManager::MaxDepth, including on a small thread stack.
 */
#include "ProjectTestKit.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace projecttest;

namespace {

QByteArray LayerXml(const QByteArray& name, const QByteArray& path, const QByteArray& keys = "")
{
    // keys go into the layer's first Section. With no keys the layer has no coordinate system,
    // which ALayerOfUnknownSystemClearsTheViewers relies on.
    return "<Layer Name=\"" + name + "\" Path=\"" + path + "\"><Sections><Section>" + keys +
           "</Section></Sections></Layer>";
}

QByteArray ProjectXml(const QByteArray& viewerKeys, const QByteArray& layers)
{
    return "<GIS><Viewer>" + viewerKeys + "</Viewer><Layers>" + layers + "</Layers></GIS>";
}

// One shared system for every layer that must leave the viewer's system in place.
const QByteArray kCS = "<CS><EPSG>31983</EPSG></CS>";

class ProjectOpenTest : public ::testing::Test
{
protected:
    void SetUp() override { RegisterTestLayers(); }
    // Layer names in the viewer's order, used to compare the layers that actually opened.
    QStringList Names() const
    {
        QStringList r;
        for (TGIS_Layer* l : viewer->Items())
            r << l->Name();
        return r;
    }
    Folder dir;
    std::unique_ptr<TGIS_Viewer> viewer = MakeViewer();
};

TEST_F(ProjectOpenTest, ProgressOfFourLayersRoundsHalvesToEven)
{
    QByteArray layers;
    for (const char* n : {"a", "b", "c", "d"}) {
        dir.Points(QString::fromLatin1(n) + ".pts");
        layers += LayerXml(n, QByteArray(n) + ".pts", kCS);
    }
    const QString path = dir.Write("city.gisproject", ProjectXml("", layers));
    QString caption;
    QList<qint64> positions;
    int released = 0;
    // The callbacks record the caption, every progress position, and how many times the busy state
    // is released; each position must be reported against an end of 100.
    viewer->OnBusyPrepare = [&](void*, const QString& c) { caption = c; };
    viewer->OnBusyShake = [&](void*, qint64 pos, qint64 end, bool&) {
        EXPECT_EQ(end, 100);
        positions << pos;
    };
    viewer->OnBusyRelease = [&](void*) { ++released; };
    viewer->Open(path);
    EXPECT_EQ(caption, "Opening \"city\"");
    // After 5, the positions match 5 + 95·k/4 for k = 1 to 4, that is 28.75, 52.5, 76.25 and 100.
    // The halfway value 52.5 is rounded to the even 52.
    EXPECT_EQ(positions, (QList<qint64>{1, 5, 29, 52, 76, 100}));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(Names(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(viewer->ProjectName(), path);
    EXPECT_FALSE(viewer->IsModified());
}

TEST_F(ProjectOpenTest, StrictOpenCollectsTheUnregisteredLayer)
{
    dir.Points("data/first.pts");
    dir.Points("data/third.pts");
    // second.xyz has no registered class; first and third sit on either side of it, to show that
    // reading goes on past the failure.
    const QString path = dir.Write("city.gisproject",
                                   ProjectXml("", LayerXml("first", "data\\\\first.pts", kCS) +
                                                      LayerXml("second", "data\\\\second.xyz") +
                                                      LayerXml("third", "data\\\\third.pts", kCS)));
    struct Row
    {
        bool strict;
        bool raises;
    };
    // The same viewer opens the project twice. A strict open collects the unregistered layer into
    // one raised error; a lenient open skips it with no error. Either way the other two layers
    // open and the project file stays set.
    for (const Row r : {Row{true, true}, Row{false, false}}) {
        QString message;
        try {
            viewer->Open(path, r.strict);
        } catch (const EGIS_Exception& e) {
            message = e.Message();
        }
        if (r.raises)
            EXPECT_EQ(message, "0083 Layer(s) can not be opened: \r\n"
                               "0087 Layer \"data\\second.xyz\" format is not registered");
        else
            EXPECT_EQ(message, QString());
        EXPECT_EQ(Names(), (QStringList{"first", "third"}));
        EXPECT_NE(viewer->ProjectFile(), nullptr);
    }
}

TEST_F(ProjectOpenTest, LenientOpenLeavesMissingFilesOutStrictOpenReportsThem)
{
    dir.Points("a.pts");
    const QString path =
        dir.Write("city.gisproject",
                  ProjectXml("", LayerXml("a", "a.pts", kCS) + LayerXml("gone", "gone.pts")));
    // The lenient open drops the missing gone.pts silently. The strict open then raises, yet the
    // layer that could open is still there.
    viewer->Open(path, false);
    EXPECT_EQ(Names(), QStringList{"a"});
    try {
        viewer->Open(path, true);
        ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
        // Only the start of the message is checked, because the rest holds the missing file's
        // path.
        EXPECT_TRUE(e.Message().startsWith("0083 Layer(s) can not be opened: \r\n0084 Layer \""))
            << e.Message().toStdString();
    }
    EXPECT_EQ(Names(), QStringList{"a"});
}

TEST_F(ProjectOpenTest, TwoLayersOfOneNameReportTheSecond)
{
    dir.Points("a.pts");
    dir.Points("b.pts", "70 80\n");
    const QString path =
        dir.Write("city.gisproject",
                  ProjectXml("", LayerXml("same", "a.pts", kCS) + LayerXml("same", "b.pts", kCS) +
                                     LayerXml("other", "b.pts", kCS)));
    // The second layer named same is refused, but reading goes on and the error is raised only at
    // the end. So the first same, from a.pts, and other are both present.
    try {
        viewer->Open(path);
        ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(),
                  "0083 Layer(s) can not be opened: \r\nLayer \"same\" already exists");
    }
    EXPECT_EQ(Names(), (QStringList{"same", "other"}));
    EXPECT_EQ(viewer->Get("same")->Path(), dir.Path("a.pts"));
}

TEST_F(ProjectOpenTest, OnProjectOpenFiresTwiceForAProjectAndOnceThroughTheImporter)
{
    const QString data = dir.Points("imported.pts");
    // The reader claims any path ending in .foreignprj and adds one PointsLayer that has only a
    // path; the test expects it to show up as imported.
    TGIS_ImportProject::RegisterReader([](const QString& p) { return p.endsWith(".foreignprj"); },
                                       [data](TGIS_Viewer& v, const QString&) {
                                           auto layer = std::make_unique<PointsLayer>();
                                           layer->SetPath(data);
                                           v.Add(std::move(layer));
                                           return true;
                                       });
    int fired = 0;
    viewer->OnProjectOpen = [&](TGIS_Viewer* sender) {
        EXPECT_EQ(sender, viewer.get());
        ++fired;
    };
    const QString project = dir.Write("city.gisproject", ProjectXml("", ""));
    // The native open is expected to fire OnProjectOpen twice; the import further down fires it
    // once and leaves no project file.
    viewer->Open(project);
    EXPECT_EQ(fired, 2);

    fired = 0;
    const QString foreign = dir.Write("city.foreignprj", "anything");
    TGIS_ImportProject importer(*viewer);
    EXPECT_TRUE(importer.IsSupported(foreign));
    EXPECT_FALSE(importer.IsSupported(project));
    EXPECT_NO_THROW(viewer->Open(foreign));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(viewer->ProjectFile(), nullptr);
    EXPECT_EQ(Names(), QStringList{"imported"});
}

TEST_F(ProjectOpenTest, AnEmptyPathChangesNothing)
{
    dir.Points("a.pts");
    const QString path = dir.Write("city.gisproject", ProjectXml("", LayerXml("a", "a.pts", kCS)));
    viewer->Open(path);
    // An empty path returns without closing the project or changing its name.
    viewer->Open(QString());
    EXPECT_EQ(Names(), QStringList{"a"});
    EXPECT_EQ(viewer->ProjectName(), path);
}

TEST_F(ProjectOpenTest, ASingleLayerPathOpensThatLayer)
{
    const QString a = dir.Points("a.pts");
    // A data file path opens as one layer named after the file's base name, with no project file
    // behind it.
    viewer->Open(a);
    EXPECT_EQ(Names(), QStringList{"a"});
    EXPECT_EQ(viewer->ProjectFile(), nullptr);
    // A path no class takes opens nothing and raises nothing.
    viewer->Open(dir.Write("x.unknownkind", "?"));
    // The viewer ends up empty, so the earlier layer a is gone as well.
    EXPECT_TRUE(viewer->IsEmpty());
}

TEST_F(ProjectOpenTest, AConfigChildNamesAnotherStyleFile)
{
    dir.Points("a.pts");
    dir.Write("a.pts.ini", "[GIS Layer]\r\nTransparency=70\r\n");
    dir.Write("styles/other.ini", "[GIS Layer]\r\nTransparency=30\r\nCaption=From other\r\n");
    const QString path =
        dir.Write("city.gisproject", "<GIS><Viewer/><Layers><Layer Name=\"a\" "
                                     "Path=\"a.pts\"><Config>styles\\\\other.ini</Config>"
                                     "<Sections><Section>" +
                                         kCS + "</Section></Sections></Layer></Layers></GIS>");
    // The Config child replaces the default own file a.pts.ini. Transparency 30 and the caption
    // come from styles/other.ini, not the 70 of a.pts.ini.
    viewer->Open(path);
    const TGIS_Layer* a = viewer->Get("a");
    EXPECT_EQ(a->ConfigName(), dir.Path("styles/other.ini"));
    EXPECT_EQ(a->Transparency(), 30);
    EXPECT_EQ(a->Caption(), "From other");
}

TEST_F(ProjectOpenTest, ViewerCoordinateSystemFromTheProject)
{
    // The WKT is HTML-escaped so that it can sit inside the XML text of the WKT element.
    const QString wkt = TGIS_CSFactory::ByEPSG(31982)->FullWKT().toHtmlEscaped();
    struct Row
    {
        QByteArray keys;
        int expected; // EPSG of the viewer after ReadConfig; 31983 when unchanged
    };
    const Row rows[] = {
        {"<CS><EPSG>4326</EPSG></CS>", 4326},
        {"<CS><WKT>" + wkt.toUtf8() + "</WKT></CS>", 31982},
        {"", 31983},
    };
    for (const Row& r : rows) {
        const QString path = dir.Write("cs.gisproject", ProjectXml(r.keys, ""));
        TGIS_Viewer v;
        // The viewer starts at 31983 and the project file is set directly, so ReadConfig alone
        // decides. An EPSG or WKT key replaces the system; with no CS element the system is kept.
        v.SetCS(TGIS_CSFactory::ByEPSG(31983));
        v.SetProjectFile(CreateConfigForFile(nullptr, path));
        v.ReadConfig();
        ASSERT_NE(v.CS(), nullptr);
        EXPECT_EQ(v.CS()->EPSG(), r.expected) << r.keys.toStdString();
    }
}

TEST_F(ProjectOpenTest, ALayerOfUnknownSystemClearsTheViewers)
{
    dir.Points("a.pts");
    dir.Points("b.pts");
    struct Row
    {
        QByteArray bKeys;
        bool cleared;
    };
    // When b has no coordinate system of its own, the viewer's 4326 is cleared to null; when b has
    // kCS, the project's 4326 stays.
    for (const Row& r : {Row{kCS, false}, Row{"", true}}) {
        const QString path =
            dir.Write("city.gisproject",
                      ProjectXml("<CS><EPSG>4326</EPSG></CS>",
                                 LayerXml("a", "a.pts", kCS) + LayerXml("b", "b.pts", r.bKeys)));
        viewer->Open(path);
        if (r.cleared)
            EXPECT_EQ(viewer->CS(), nullptr);
        else
            EXPECT_EQ(viewer->CS()->EPSG(), 4326);
    }
}

TEST_F(ProjectOpenTest, VisibleExtentKeys)
{
    dir.Points("a.pts", "0 0\n400 100\n");
    struct Row
    {
        QByteArray keys;
        TGIS_Extent expected;
    };
    // The points (0,0) and (400,100) span 400 by 100. Fitted to the 2:1 canvas, the height grows
    // to 200 around the middle value 50, giving Y from -50 to 150. The two explicit extents are
    // already 2:1 and come back unchanged.
    const Row rows[] = {
        // absent: the full extent of the layers
        {"", GisExtent(0, -50, 400, 150)},
        {"<VisibleExtent><XMin>100</XMin><XMax>300</XMax><YMin>20</YMin><YMax>120</YMax>"
         "</VisibleExtent>",
         GisExtent(100, 20, 300, 120)},
        // an edge of 0 is a coordinate like any other
        {"<VisibleExtent><XMin>0</XMin><XMax>200</XMax><YMin>-50</YMin><YMax>50</YMax>"
         "</VisibleExtent>",
         GisExtent(0, -50, 200, 50)},
    };
    for (const Row& r : rows) {
        const QString path =
            dir.Write("city.gisproject", ProjectXml(r.keys, LayerXml("a", "a.pts", kCS)));
        viewer->Open(path);
        EXPECT_EQ(viewer->VisibleExtent(), r.expected) << r.keys.toStdString();
    }
}

TEST_F(ProjectOpenTest, BackgroundColourOfOlderIniProjects)
{
    struct Row
    {
        QString file;
        QByteArray text;
        TGIS_Color expected;
    };
    // The INI rows use the same text form as the XML row, yet some INI values come back as white
    // while the XML row keeps 31:0:0 as given.
    const Row rows[] = {
        {"old.gisgp", "[GIS]\r\nBackgroundColor=0:128:0:255\r\n", TGIS_Color::FromRGB(0, 128, 0)},
        {"old.gisgp", "[GIS]\r\nBackgroundColor=128:0:0:255\r\n", TGIS_Color::FromRGB(128, 0, 0)},
        {"old.gisgp", "[GIS]\r\nBackgroundColor=31:0:0:255\r\n", TGIS_Color::White},
        {"old.gisgp", "[GIS]\r\nBackgroundColor=1:1:1:255\r\n", TGIS_Color::White},
        {"new.gisproject",
         "<GIS><Viewer><BackgroundColor>31:0:0:255</BackgroundColor></Viewer></GIS>",
         TGIS_Color::FromRGB(31, 0, 0)},
    };
    for (const Row& r : rows) {
        const QString path = dir.Write(r.file, r.text);
        viewer->Open(path);
        EXPECT_EQ(viewer->Color().ARGB, r.expected.ARGB) << r.text.toStdString();
        // Close must set the colour back to white before the next row.
        viewer->Close();
        EXPECT_EQ(viewer->Color().ARGB, TGIS_Color::White.ARGB);
    }
}

TEST_F(ProjectOpenTest, CollectedErrorsWinOverAnotherLeavingTheOpen)
{
    dir.Points("b.pts");
    const QString path = dir.Write(
        "city.gisproject", ProjectXml("", LayerXml("a", "a.xyz") + LayerXml("b", "b.pts", kCS)));
    struct Row
    {
        qint64 failAt;
        QString expected;
    };
    // With failAt 100 the throw comes from the final progress call, after the layer errors were
    // collected, and the collected error is what leaves Open. With failAt 5 the display error
    // itself leaves Open.
    const Row rows[] = {
        {100, "0083 Layer(s) can not be opened: \r\n0087 Layer \"a.xyz\" format is not registered"},
        {5, "display failed"},
    };
    for (const Row& r : rows) {
        int released = 0;
        viewer->OnBusyShake = [&](void*, qint64 pos, qint64, bool&) {
            if (pos == r.failAt)
                throw std::runtime_error("display failed");
        };
        viewer->OnBusyRelease = [&](void*) { ++released; };
        QString message;
        try {
            viewer->Open(path);
        } catch (const EGIS_Exception& e) {
            message = e.Message();
        } catch (const std::runtime_error& e) {
            message = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(message, r.expected);
        // In both rows the busy state is released exactly once and the viewer is not left locked.
        EXPECT_EQ(released, 1);
        EXPECT_FALSE(viewer->IsLocked());
    }
}

TEST_F(ProjectOpenTest, AnAbortStopsAtTheLayerReadSoFar)
{
    QByteArray layers;
    for (const char* n : {"a", "b", "c"}) {
        dir.Points(QString::fromLatin1(n) + ".pts");
        layers += LayerXml(n, QByteArray(n) + ".pts", kCS);
    }
    const QString path = dir.Write("city.gisproject", ProjectXml("", layers));
    // abort is set from the first position above 40. The layers read so far, a and b, stay, c is
    // not read, and no exception is raised.
    viewer->OnBusyShake = [&](void*, qint64 pos, qint64, bool& abort) { abort = pos > 40; };
    EXPECT_NO_THROW(viewer->Open(path));
    EXPECT_EQ(Names(), (QStringList{"a", "b"}));
}

TEST_F(ProjectOpenTest, RereadConfigReadsTheLayersOwnFilesAgain)
{
    dir.Points("a.pts");
    dir.Points("b.pts");
    dir.Write("a.pts.ini", "[GIS Layer]\r\nTransparency=70\r\n");
    const QString path = dir.Write(
        "city.gisproject", ProjectXml("<Custom><Owner>x</Owner></Custom>",
                                      LayerXml("a", "a.pts", kCS) + LayerXml("b", "b.pts", kCS)));
    viewer->Open(path);
    // After b's transparency is changed and the custom data cleared, RereadConfig must do three
    // things. It loads a's new 35, leaves b's 10 since b has no own file, and brings back the
    // project's Owner.
    viewer->Get("b")->SetTransparency(10);
    viewer->CustomData().Clear();
    dir.Write("a.pts.ini", "[GIS Layer]\r\nTransparency=35\r\n");
    viewer->RereadConfig();
    EXPECT_EQ(viewer->Get("a")->Transparency(), 35);
    // Without a file of its own a layer keeps what it has.
    EXPECT_EQ(viewer->Get("b")->Transparency(), 10);
    EXPECT_EQ(viewer->CustomData().Values("Owner"), "x");
}

TEST_F(ProjectOpenTest, OpenExTakesAProjectConfigurationOnlyAndKeepsItsOwnAcrossAReopen)
{
    dir.Points("a.pts");
    const QString path = dir.Write("city.gisproject", ProjectXml("", LayerXml("a", "a.pts", kCS)));
    // OpenEx is handed a released project configuration. Reopening with the viewer's own
    // ProjectFile must keep both the project and its layer.
    viewer->OpenEx(CreateConfigForFile(nullptr, path).release(), path);
    ASSERT_NE(viewer->ProjectFile(), nullptr);
    viewer->OpenEx(viewer->ProjectFile(), path);
    EXPECT_EQ(Names(), QStringList{"a"});

    // A plain configuration stays its caller's; the path opens as one layer.
    const QString style = dir.Write("a.pts.gisstyle", "<GIS><Layer/></GIS>");
    // plain stays owned by this unique_ptr. Being a style file rather than a project, it is not
    // taken over, and the path opens as a single layer.
    auto plain = CreateConfigForFile(nullptr, style);
    viewer->OpenEx(plain.get(), dir.Path("a.pts"));
    EXPECT_EQ(viewer->ProjectFile(), nullptr);
    EXPECT_EQ(Names(), QStringList{"a"});
}

TEST_F(ProjectOpenTest, AProjectThatCannotBeParsedLeavesTheOpenOneOpen)
{
    dir.Points("a.pts");
    const QString good = dir.Write("city.gisproject", ProjectXml("", LayerXml("a", "a.pts", kCS)));
    viewer->Open(good);
    // The unclosed Viewer element fails to parse, and Open throws while the good project stays
    // open under its name.
    const QString bad = dir.Write("bad.gisproject", "<GIS><Viewer>");
    EXPECT_THROW(viewer->Open(bad), core::Exception);
    EXPECT_EQ(Names(), QStringList{"a"});
    EXPECT_EQ(viewer->ProjectName(), good);
}

// A project path that holds nothing loadable is refused, so that no save can
// replace what is there; the open project stays open.
TEST_F(ProjectOpenTest, EmptyAndSpecialProjectFilesAreRefused)
{
    dir.Points("a.pts");
    const QString good = dir.Write("city.gisproject", ProjectXml("", LayerXml("a", "a.pts", kCS)));
    struct Row
    {
        const char* name;
        std::function<QString(const QString&)> make; // makes the path, returns it
        const char* error;                           // empty: opens as an empty project
    };
    // empty writes a zero-byte file. fifo makes a named pipe and zero makes a symlink to
    // /dev/zero; neither path is a regular file.
    const auto empty = [&](const QString& p) { return dir.Write(p, ""); };
    const auto fifo = [&](const QString& p) {
        const QString path = dir.Path(p);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    };
    const auto zero = [&](const QString& p) {
        const QString path = dir.Path(p);
        EXPECT_TRUE(QFile::link("/dev/zero", path));
        return path;
    };
    // An empty XML file fails to parse, while an empty INI file opens as an empty project. Pipes
    // and the /dev/zero link are refused in both forms.
    const Row rows[] = {
        {"empty.gisproject", empty, "The document has no root element."},
        {"empty.gisgp", empty, ""},
        {"fifo.gisproject", fifo, "Not a regular file"},
        {"fifo.gisgp", fifo, "Not a regular file"},
        {"zero.gisproject", zero, "Not a regular file"},
        {"zero.gisgp", zero, "Not a regular file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from the good project, so that a refusal can be seen to leave it open.
        viewer->Open(good);
        const QString path = r.make(r.name);
        // A pipe without a writer would block a reader for good: open aside, and
        // give it a writer (so that it ends) should it block.
        std::future<QString> open = std::async(std::launch::async, [&]() -> QString {
            try {
                viewer->Open(path);
            } catch (const core::Exception& e) {
                return e.Message();
            }
            return QString();
        });
        if (open.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // Opening a write end lets a reader blocked in its open go on, and closing it gives
            // that reader end of file. O_NONBLOCK makes this open fail at once instead of waiting
            // when there is no reader.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // get waits for the open in every case, so path and viewer outlive the task that uses
        // them.
        const QString message = open.get();
        // An empty error text marks the INI row that must open as an empty project under the new
        // path.
        if (*r.error == 0) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(viewer->ProjectName(), path);
            EXPECT_EQ(Names(), QStringList());
            continue;
        }
        EXPECT_TRUE(message.contains(QString::fromUtf8(r.error))) << message.toStdString();
        EXPECT_EQ(viewer->ProjectName(), good);
        EXPECT_EQ(Names(), QStringList{"a"});
        // Nothing was replaced.
        EXPECT_EQ(QFileInfo(path).isSymLink(), QByteArray(r.name).startsWith("zero"));
        // isFile is true only for the empty rows: a pipe is not a regular file, and neither is a
        // link to /dev/zero.
        EXPECT_EQ(QFileInfo(path).isFile(), QByteArray(r.name).startsWith("empty"));
    }
}

/// An INI project of one layer inside _depth groups nested one in the other.
QByteArray DeepHierarchyProject(int _depth)
{
    // Layer a, with its coordinate system, sits in section GIS Layer1; the hierarchy items follow
    // it.
    QByteArray text =
        "\r\n[GIS]\r\n\r\n[GIS Layer1]\r\nCS.EPSG=31983\r\nName=a\r\nPath=a.pts\r\n\r\n"
        "[GIS Hierarchy]\r\n";
    for (int d = 0; d < _depth; ++d)
        text += QString("Item%1=G|%2|g%2\r\n").arg(d + 1, 6, 10, QChar('0')).arg(d).toUtf8();
    text +=
        QString("Item%1=L|%2|a\r\n\r\n").arg(_depth + 1, 6, 10, QChar('0')).arg(_depth).toUtf8();
    return text;
}

TEST_F(ProjectOpenTest, AnIniHierarchyNestsGroupsAsDeepAsTheXmlFormOnly)
{
    dir.Points("a.pts");
    const QString good = dir.Write("city.gisproject", ProjectXml("", LayerXml("a", "a.pts", kCS)));
    // Both 30000 levels and one level above MaxDepth are refused with the same message. The
    // project that was open stays open, and the file on disk keeps exactly the bytes written.
    for (const int depth : {30000, TGIS_HierarchyManager::MaxDepth + 1}) {
        SCOPED_TRACE(depth);
        viewer->Open(good);
        const QByteArray text = DeepHierarchyProject(depth);
        const QString deep = dir.Write("deep.gisgp", text);
        try {
            viewer->Open(deep);
            ADD_FAILURE() << "no error";
        } catch (const EGIS_Exception& e) {
            // The groups g0 to g9994 of the deepest allowed file make 9995 levels, the figure in
            // this message.
            EXPECT_EQ(e.Message(), "Layer groups are nested more than 9995 levels deep");
        }
        EXPECT_EQ(viewer->ProjectName(), good);
        EXPECT_EQ(Folder::Read(deep), text);
    }

    // The deepest hierarchy allowed opens, saves and opens again.
    const QString deep =
        dir.Write("deep.gisgp", DeepHierarchyProject(TGIS_HierarchyManager::MaxDepth));
    // The second round opens the file the first round saved, so the save must keep every level.
    for (int round = 0; round < 2; ++round) {
        viewer->Open(deep);
        // DeepHierarchyProject(MaxDepth) makes the groups g0 through g9994, so g9994 is the
        // innermost group and holds the layer.
        const TGIS_HierarchyGroup* g = viewer->Hierarchy().FindGroup("g9994");
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->LayersCount(), 1);
        EXPECT_EQ(g->Layers(0)->Name(), "a");
        EXPECT_EQ(g->ParentGroup()->Name(), "g9993");
        viewer->SaveProject();
    }
}

/// Runs _work on a thread of a 256 KiB stack: a walk of a group tree that
/// recurses overflows it long before MaxDepth levels.
void OnSmallStack(const std::function<void()>& _work)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // An exception cannot be carried out of the thread, so a core::Exception is turned into a
    // gtest failure inside it.
    auto run = [](void* _arg) -> void* {
        try {
            (*static_cast<const std::function<void()>*>(_arg))();
        } catch (const core::Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
        return nullptr;
    };
    // pthread_create takes a non-const void*, hence the cast; the function object is only called.
    // pthread_join below waits for the thread, so _work stays alive while the thread uses it.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&_work)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

/// The depth of _group: 1 for a top-level one.
int DepthOf(const TGIS_HierarchyGroup* _group)
{
    int depth = 0;
    for (; _group != nullptr; _group = _group->ParentGroup())
        ++depth;
    // For a top-level group the loop counts that group and the root, which is 2, and returns 1.
    return depth - 1; // the root group is no level
}

TEST_F(ProjectOpenTest, TheDeepestHierarchyHoldsThroughEveryWalkOnASmallStack)
{
    dir.Points("a.pts");
    const QByteArray text = DeepHierarchyProject(TGIS_HierarchyManager::MaxDepth);
    const QString ini = dir.Write("deep.gisgp", text);
    const QString xml = dir.Path("deep.gisproject");
    const QString again = dir.Path("again.gisgp");
    OnSmallStack([&] {
        auto deep = MakeViewer();
        // Checks that g9994 is MaxDepth levels deep, holds only layer a, and has g9993 as its
        // parent, and that no layer sits at the top level.
        auto expectDeepest = [&](const char* _form) {
            SCOPED_TRACE(_form);
            const TGIS_HierarchyGroup* g = deep->Hierarchy().FindGroup("g9994");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(DepthOf(g), TGIS_HierarchyManager::MaxDepth);
            ASSERT_EQ(g->LayersCount(), 1);
            EXPECT_EQ(g->Layers(0)->Name(), "a");
            EXPECT_EQ(g->ParentGroup()->Name(), "g9993");
            EXPECT_EQ(deep->Hierarchy().LayersCount(), 0);
        };
        // Opens the INI file, saves it as XML, reopens that, then saves it back as INI and reopens
        // that too. Reading and writing of both forms thus run on the small stack.
        deep->Open(ini);
        expectDeepest("ini");
        deep->SaveProjectAs(xml);
        deep->Open(xml);
        expectDeepest("xml");
        deep->SaveProjectAs(again);
        // The saved INI must hold the same hierarchy section as the source, from [GIS Hierarchy]
        // to the end.
        EXPECT_TRUE(Folder::Read(again).contains(text.mid(text.indexOf("[GIS Hierarchy]"))));
        deep->Open(again);
        expectDeepest("ini again");

        // Deleting a group in the middle takes the groups below and leaves the
        // layer to no group.
        deep->Hierarchy().DeleteGroup("g5000");
        // SaveProject writes to again.gisgp, the file opened last.
        deep->SaveProject();
        deep->Open(again);
        const TGIS_HierarchyGroup* g = deep->Hierarchy().FindGroup("g4999");
        ASSERT_NE(g, nullptr);
        // g4999 is now the innermost group, at 5000 levels, since g0 counts as level 1.
        EXPECT_EQ(DepthOf(g), 5000);
        EXPECT_EQ(g->GroupsCount(), 0);
        EXPECT_EQ(deep->Hierarchy().FindGroup("g5000"), nullptr);
        ASSERT_EQ(deep->Hierarchy().LayersCount(), 1);
        EXPECT_EQ(deep->Hierarchy().Layers(0)->Name(), "a");
        // The XML file saved earlier is untouched by the delete and still holds the full depth.
        deep->Open(xml);
        expectDeepest("xml again");
        deep.reset(); // the tree goes on the small stack too
    });
}

} // namespace
