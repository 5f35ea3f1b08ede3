// The panorama window against the reference server (application server and
// photo server) and, where the test must see the photo requests or control
// their answers, against a stub photo server.

#include "Application.h"
#include "ClientModuleUnit1.h"
#include "Panorama.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "core/Base64.h"
#include "core/Settings.h"
#include "support/HttpServer.h"
#include "support/Images.h"
#include "support/ServerProcess.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using support::HttpServer;
using support::PngOf;

// Drives the panorama window end to end: each fixture test logs in against a server process
// started once per suite, picks a project, loads a photo by frame name and checks what reached the
// data module, the panorama control and the progress bar, or saves the rendered view and reads the
// stored bytes back. Photo requests go to whatever port the current settings name, so a test that
// needs to see or shape those requests starts an HttpServer stub and points the settings at it.
// Every message the application would show is captured in Messages, so a test can assert on
// silence or on an exact text. Set-up order matters: settings, then client, then data module with
// login and projects, then window.
void EnsureApplication()
{
    support::TestApplication();
}

// A photo whose every column has its own colour, so two photos (or two
// views of one) are told apart pixel by pixel.
QImage MakePhoto(int width, int height, int seed)
{
    // Red follows the column and green the row, both scaled to 0..255; blue comes from the seed,
    // so seed 1 gives 60, seed 5 gives 300 % 256 = 44 and seed 9 gives 540 % 256 = 28.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / width, (y * 255) / height, (seed * 60) % 256);
    }
    return image;
}

// A photo that hardly compresses, for bodies large enough to arrive in pieces.
QImage MakeNoise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A fixed starting state makes every run produce the same pixels, so the encoded body has the
    // same size each time.
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A linear congruential step; the top 24 bits become the RGB value and alpha is forced
            // opaque, so neighbouring pixels share almost nothing and PNG cannot shrink the image
            // much.
            state = state * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    return image;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    // Creates any missing parent directories first, so a path under a directory the server process
    // has not made yet still opens.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion here only leaves this helper; the calling test keeps running and fails
    // later on the missing file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The eight-byte PNG file signature, used to check that a replaced image is still stored as PNG.
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

class PanoWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        EnsureApplication();
        // One server process serves the whole suite; it lives in a static member and is destroyed
        // in TearDownTestSuite.
        Server = std::make_unique<support::ServerProcess>();
        // Users 41 and 57 beside projects 1 to 3, and nine images of another
        // project first so that the tests' images start at 10: an upload with
        // two of its integers swapped is refused or lands where a test sees it.
        Server->Start(QStringLiteral(FPC_TEST_DATA_DIR "/seed.json"));
        {
            // Only the application server is set here, since seeding needs no photo server; each
            // test later rewrites the full settings through UsePhotoPort.
            core::Settings settings;
            settings.SetAppServerHost(Server->Host());
            settings.SetAppServerPort(Server->Port());
            core::SetCurrentSettings(settings);
            TClientModule1 client;
            TServerMethods2Client& proxy = *client.ServerMethods2Client();
            proxy.Login(Server->User().name, Server->User().password);
            // One tiny encoded image is uploaded nine times, and its UTF-8 byte count is sent
            // beside it as the length argument.
            const QString b64 = core::EncodeBase64(PngOf(MakePhoto(2, 2, 9)));
            for (int i = 0; i < 9; ++i)
                proxy.SubirImagemCortada3(QStringLiteral("Tessolin"), 0, 201, Server->User().id, 2,
                                          b64.toUtf8().size(), b64);
        }
        // Photos of the photo server (projects 1 and 2) and of the local
        // paths the application server names (project 3).
        WriteFile(Server->PhotoDir() + QStringLiteral("/quabeno_0001.png"),
                  PngOf(MakePhoto(512, 256, 1)));
        // Project 3 reads this file through a local path the application server reports, not
        // through HTTP.
        WriteFile(Server->LocalPhotoDir() + QStringLiteral("/marvelo_0001.png"),
                  PngOf(MakePhoto(400, 200, 3)));
    }
    // Resetting the pointer stops the server process after the last test of the suite.
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override
    {
        // Every message the code under test would show lands in Messages instead; the previous
        // handler is kept so TearDown can put it back.
        FOldHandler =
            app::SetMessageHandler([this](const QString& text) { Messages.append(text); });
        // Tests may point the photo port at a stub, so each test starts again from the real photo
        // server.
        UsePhotoPort(Server->PhotoPort());
        Client = std::make_unique<TClientModule1>();
        Dm = std::make_unique<TDM>(*Client);
        // Login must succeed before projects load, otherwise SelectProject finds no rows.
        ASSERT_EQ(Dm->FazerLogin(Server->User().name, Server->User().password), "OK");
        Dm->CarregarProjetos();
        // The window takes references to the data module and the client, so both must outlive it;
        // TearDown destroys them in reverse order.
        Window = std::make_unique<TfrmFoto360N>(*Dm, *Client);
    }

    void TearDown() override
    {
        // Window first, then data module, then client: the reverse of construction, so no object
        // is left holding a reference to a destroyed one.
        Window.reset();
        Dm.reset();
        Client.reset();
        app::SetMessageHandler(FOldHandler);
    }

    void UsePhotoPort(int port)
    {
        // A fresh Settings object is filled completely each time, so switching ports never leaves
        // a stale value from an earlier test.
        core::Settings settings;
        settings.SetAppServerHost(Server->Host());
        settings.SetAppServerPort(Server->Port());
        settings.SetPhotoServerHost(QStringLiteral("127.0.0.1"));
        settings.SetPhotoServerPort(port);
        core::SetCurrentSettings(settings);
    }

    // Makes the project current and the map's, as a load does.
    void SelectProject(int id)
    {
        // The loop leaves the table cursor on the matching row, and FixarProjetoMapa acts on the
        // current row, so the return must come right after it.
        TFDMemTable& t = *Dm->fdm_projetos;
        for (t.First(); !t.Eof(); t.Next()) {
            if (Dm->fdm_projetosid->AsInteger() == id) {
                Dm->FixarProjetoMapa();
                return;
            }
        }
        // Inside a void helper FAIL only returns; the test goes on without the project being
        // current.
        FAIL() << "no project " << id;
    }

    // The cut images of a parcel, as the main window lists them.
    QList<int> ImageIds(int lot)
    {
        // The parcel is set before the list is reloaded, so the table holds only that parcel's
        // images; ids are collected in table order, and tests treat the last one as the newest.
        Dm->SetLoteID(lot);
        Dm->CarregarListaFotoFachada();
        QList<int> ids;
        TFDMemTable& t = *Dm->fdm_fotos_fachada;
        for (t.First(); !t.Eof(); t.Next())
            ids.append(Dm->fdm_fotos_fachadaid->AsInteger());
        return ids;
    }

    // The stored bytes of a cut image, exactly as the server keeps them.
    QByteArray StoredImage(int id)
    {
        // The server returns the image as base64; decoding gives the exact bytes stored, so tests
        // can compare them or check the PNG signature.
        return core::DecodeBase64(
            Client->ServerMethods2Client()->RetornarImagemCortada(Dm->ServidorAt(), id));
    }

    // Static and inline so SetUpTestSuite and every test share one process without a separate
    // definition.
    static inline std::unique_ptr<support::ServerProcess> Server;
    std::unique_ptr<TClientModule1> Client;
    std::unique_ptr<TDM> Dm;
    std::unique_ptr<TfrmFoto360N> Window;
    QStringList Messages;

private:
    // Private because only SetUp and TearDown swap the message handler.
    app::MessageHandler FOldHandler;
};

// ---- layout ---------------------------------------------------------------------------

// The window as made, before any server is asked anything.
TEST(PanoWindowLayoutTest, ComponentsAsDesigned)
{
    // No fixture and no login: the window must build with an unconnected client and data module.
    EnsureApplication();
    TClientModule1 client;
    TDM dm(client);
    TfrmFoto360N w(dm, client);
    EXPECT_EQ(w.windowTitle(), "Foto 360");
    EXPECT_EQ(w.size(), QSize(776, 480));
    EXPECT_EQ(w.windowModality(), Qt::NonModal);
    EXPECT_TRUE(w.isWindow());
    // isVisible stays false until show is called.
    EXPECT_FALSE(w.isVisible()); // made hidden

    auto* lyt = w.findChild<QWidget*>(QStringLiteral("lytGeral"));
    auto* pano = w.findChild<TPanorama3D*>(QStringLiteral("Panorama3D1"));
    auto* bar = w.findChild<QProgressBar*>(QStringLiteral("pbFoto360"));
    ASSERT_TRUE(lyt && pano && bar);
    EXPECT_EQ(pano->parentWidget(), lyt);
    // The panorama keeps a fixed 1920 by 1080 geometry inside its layout, whatever the window
    // size.
    EXPECT_EQ(pano->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_FALSE(pano->AutoAnimate());
    EXPECT_EQ(pano->Radar()->Placement(), TPanoPlacement::CenterRight);
    EXPECT_EQ(pano->Radar()->Size(), 72);
    EXPECT_FALSE(pano->Radar()->Visible());
    EXPECT_EQ(pano->Controller()->Size(), 72);
    EXPECT_FALSE(pano->Controller()->Visible());
    EXPECT_EQ(bar->property("StyleLookup").toString(), "pbFoto360Style1");
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);

    // Centred at its fixed size, the bar across the top, at every window size.
    struct Case
    {
        QSize window;
        QPoint layout;
    };
    // The layout is centred: for a 776 by 480 window, (776 - 1920) / 2 = -572 and (480 - 1080) / 2
    // = -300; a 2400 by 1200 window gives (2400 - 1920) / 2 = 240 and (1200 - 1080) / 2 = 60.
    const Case cases[] = {
        {{776, 480}, {-572, -300}},
        {{400, 300}, {-760, -390}},
        {{2400, 1200}, {240, 60}},
    };
    w.show();
    for (const Case& c : cases) {
        w.resize(c.window);
        // Processing events lets the resize reach the layout before the geometry is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(lyt->geometry(), QRect(c.layout, QSize(1920, 1080))) << c.window.width();
        // The bar always spans the full window width at a height of 9.
        EXPECT_EQ(bar->geometry(), QRect(0, 0, c.window.width(), 9)) << c.window.width();
    }
    // Visible and empty until the first load ends.
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 0);
}

// ---- loading --------------------------------------------------------------------------

TEST_F(PanoWindowTest, PhotoRequestAsThePhotoServerSeesIt)
{
    HttpServer stub;
    // The default reply answers every target, so the test sees only which target was asked for,
    // not whether a matching reply exists.
    stub.SetDefaultReply({200, PngOf(MakePhoto(64, 32, 2))});
    UsePhotoPort(stub.Port());

    struct Case
    {
        int project;
        QString frame;
        QByteArray target;
    };
    // Project 1 sends the frame name unchanged; project 2 rewrites one path segment wherever it
    // appears in the name, only for its exact spelling, so the capitalised variant passes through
    // as it is.
    const Case cases[] = {
        {1, "deravezuraz/tessolin_0001", "/?foto=deravezuraz/tessolin_0001"},
        {2, "deravezuraz/tessolin_0001", "/?foto=daduvozaduri/tessolin_0001"},
        {2, "x/deravezuraz/deravezuraz_1", "/?foto=x/daduvozaduri/daduvozaduri_1"},
        {2, "Deravezuraz/tessolin_0002", "/?foto=Deravezuraz/tessolin_0002"}, // case-sensitive
        // Characters that would end or change the query value travel encoded.
        {1, "a&b c#d+e%f", "/?foto=a%26b%20c%23d%2Be%25f"},
    };
    for (const Case& c : cases) {
        SelectProject(c.project);
        const qsizetype before = stub.Targets().size();
        Window->CarregarImagem(c.frame);
        const QList<QByteArray> targets = stub.Targets();
        // Exactly one request per load: a retry or a second fetch would make the count grow by
        // more than one.
        ASSERT_EQ(targets.size(), before + 1) << c.frame.toStdString();
        EXPECT_EQ(targets.last(), c.target) << c.frame.toStdString();
    }
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();

    // The headers of the final request only; all requests are assumed to carry the same ones.
    const QByteArray head = stub.Requests().last().Head;
    EXPECT_TRUE(head.contains(
        "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)"));
    EXPECT_FALSE(head.contains("Authorization"));
}

TEST_F(PanoWindowTest, PhotoFromThePhotoServerReachesThePanorama)
{
    SelectProject(1);
    Window->show();
    Window->CarregarImagem(QStringLiteral("quabeno_0001"));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
    // Decoded PNGs may come back in another pixel format, so both sides are converted to ARGB32
    // before comparing.
    const QImage expected = MakePhoto(512, 256, 1).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(Dm->Imagem360().convertToFormat(QImage::Format_ARGB32), expected);
    EXPECT_EQ(Window->Panorama3D1->Bitmap().convertToFormat(QImage::Format_ARGB32), expected);
    EXPECT_TRUE(Window->Panorama3D1->ViewPort()->isVisible());
    EXPECT_FALSE(Window->Panorama3D1->Playing()); // no autoplay on a new photo
    // The progress bar hides once a load finishes.
    EXPECT_FALSE(Window->pbFoto360->isVisible());
}

TEST_F(PanoWindowTest, PhotoIsHeldOnceFromTheDecoderToTheRenderer)
{
    // The opaque photo is sent twice, as JPEG and as PNG; the translucent one differs by a single
    // half-transparent pixel.
    const QImage opaque = MakePhoto(96, 48, 5).convertToFormat(QImage::Format_RGB32);
    QImage translucent = MakePhoto(96, 48, 6);
    translucent.setPixel(3, 3, qRgba(0, 0, 0, 128));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(opaque.save(&buffer, "JPEG", 90));
    }
    HttpServer stub;
    stub.SetReply("/?foto=jpeg", {200, jpeg});
    stub.SetReply("/?foto=png", {200, PngOf(opaque)});
    stub.SetReply("/?foto=alpha", {200, PngOf(translucent)});
    UsePhotoPort(stub.Port());
    SelectProject(1);
    Window->show();
    struct Case
    {
        const char* frame;
        QImage::Format format; // one the renderer samples as it is
    };
    // An opaque photo must stay RGB32 and a photo with alpha must arrive premultiplied, whatever
    // the file format.
    for (const Case& c : {Case{"jpeg", QImage::Format_RGB32}, Case{"png", QImage::Format_RGB32},
                          Case{"alpha", QImage::Format_ARGB32_Premultiplied}}) {
        SCOPED_TRACE(c.frame);
        Window->CarregarImagem(QLatin1String(c.frame));
        ASSERT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
        const QImage& photo = Dm->Imagem360();
        EXPECT_EQ(photo.size(), QSize(96, 48));
        EXPECT_EQ(photo.format(), c.format);
        // The data module, the control and the scene share one set of pixels.
        EXPECT_EQ(Window->Panorama3D1->Bitmap().constBits(), photo.constBits());
        EXPECT_EQ(Window->Panorama3D1->SkyMat()->Texture().constBits(), photo.constBits());
    }
    // The last case leaves the translucent photo loaded; black survives premultiplication exactly,
    // so the pixel reads back as alpha 128 with zero colour.
    EXPECT_EQ(Dm->Imagem360().pixel(3, 3), qRgba(0, 0, 0, 128));
}

TEST_F(PanoWindowTest, ProjectThreeReadsTheLocalPathWithoutHttp)
{
    // The stub is the configured photo server, so any HTTP request project 3 made would show up in
    // its targets.
    HttpServer stub;
    stub.SetDefaultReply({200, PngOf(MakePhoto(64, 32, 2))});
    UsePhotoPort(stub.Port());
    SelectProject(3);
    Window->show();

    Window->CarregarImagem(QStringLiteral("marvelo_0001"));
    EXPECT_TRUE(stub.Targets().isEmpty());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
    EXPECT_EQ(Window->Panorama3D1->Bitmap().convertToFormat(QImage::Format_ARGB32),
              MakePhoto(400, 200, 3));
    EXPECT_FALSE(Window->pbFoto360->isVisible());

    // A photo that is not there fails as on the photo server's road, and the
    // panorama keeps its photo: a frame the server has no path for, an empty
    // file, a file that is no image.
    const QImage shown = Window->Panorama3D1->Bitmap();
    // An empty file and a text file both exist on disk but decode to no image.
    WriteFile(Server->LocalPhotoDir() + QStringLiteral("/marvelo_vazia.png"), QByteArray());
    WriteFile(Server->LocalPhotoDir() + QStringLiteral("/marvelo_texto.png"), "no image here");
    for (const char* frame : {"marvelo_9999", "marvelo_vazia", "marvelo_texto"}) {
        Messages.clear();
        Window->CarregarImagem(QLatin1String(frame));
        // Each failure shows the same single message, and the panorama keeps the photo it had.
        EXPECT_EQ(Messages, QStringList{"Erro ao carregar imagem 360!"}) << frame;
        EXPECT_EQ(Window->Panorama3D1->Bitmap(), shown) << frame;
        EXPECT_FALSE(Window->pbFoto360->isVisible()) << frame;
    }
    EXPECT_TRUE(stub.Targets().isEmpty());

    // Nor is a panorama that shows nothing saved as a blank facade.
    const QList<int> before = ImageIds(301);
    // Clearing and then failing a load leaves the control empty, so a save must be refused rather
    // than store a blank image.
    Window->LimparImagem();
    Window->CarregarImagem(QStringLiteral("marvelo_9999"));
    EXPECT_THROW(Window->SalvarImagem(0, 301), core::Exception);
    EXPECT_EQ(ImageIds(301), before);
}

TEST_F(PanoWindowTest, FailedLoadShowsTheMessageAndKeepsThePhoto)
{
    HttpServer stub;
    const QImage good = MakePhoto(128, 64, 4);
    stub.SetReply("/?foto=good", {200, PngOf(good)});
    // Error statuses carry a body; the load must fail on the status, not try to decode the body.
    stub.SetReply("/?foto=missing", {404, "Not found"});
    stub.SetReply("/?foto=broken", {500, "Server error"});
    stub.SetReply("/?foto=garbage", {200, "this is no image"});
    UsePhotoPort(stub.Port());
    SelectProject(1);
    Window->show();
    Window->CarregarImagem(QStringLiteral("good"));
    ASSERT_TRUE(Messages.isEmpty());
    const QImage shown = Window->Panorama3D1->Bitmap();

    struct Case
    {
        const char* name;
        int photoPort; // 0: the stub
        QString frame;
    };
    // A port where nothing listens: the stub's listener is bound, so take
    // another free port by opening and closing a second stub.
    int deadPort = 0;
    {
        HttpServer gone;
        deadPort = gone.Port();
    }
    const Case cases[] = {
        {"404", 0, "missing"},
        {"500", 0, "broken"},
        {"not an image", 0, "garbage"},
        {"no answer", deadPort, "good"},
    };
    for (const Case& c : cases) {
        // A photoPort of 0 means the stub's own port.
        UsePhotoPort(c.photoPort == 0 ? stub.Port() : c.photoPort);
        Messages.clear();
        Window->CarregarImagem(c.frame);
        EXPECT_EQ(Messages, QStringList{"Erro ao carregar imagem 360!"}) << c.name;
        EXPECT_EQ(Window->Panorama3D1->Bitmap(), shown) << c.name;
        // Not only the control but the data module's photo stays the last good one after each
        // failure.
        EXPECT_EQ(Dm->Imagem360().convertToFormat(QImage::Format_ARGB32),
                  good.convertToFormat(QImage::Format_ARGB32))
            << c.name;
        EXPECT_FALSE(Window->pbFoto360->isVisible()) << c.name;
    }
}

TEST_F(PanoWindowTest, FailingRemoteCallShowsTheMessage)
{
    SelectProject(3);
    // Closing the connection makes the remote call that resolves project 3's local path fail
    // before any photo is read.
    Client->SQLConnection1().Close(); // the call that asks for the path fails
    Window->CarregarImagem(QStringLiteral("marvelo_0001"));
    EXPECT_EQ(Messages, QStringList{"Erro ao carregar imagem 360!"});
    // No photo was ever loaded, so the bitmap stays null rather than showing an earlier one.
    EXPECT_TRUE(Window->Panorama3D1->Bitmap().isNull());
}

TEST_F(PanoWindowTest, EmptyBodyWhitensAPhotoThatHadASize)
{
    HttpServer stub;
    stub.SetReply("/?foto=good", {200, PngOf(MakePhoto(96, 48, 5))});
    stub.SetReply("/?foto=empty", {200, QByteArray()});
    UsePhotoPort(stub.Port());
    SelectProject(1);

    // No photo yet: stays empty.
    Window->CarregarImagem(QStringLiteral("empty"));
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(Dm->Imagem360().isNull());
    EXPECT_TRUE(Window->Panorama3D1->Bitmap().isNull());
    // isVisibleTo is used because the window is never shown, so plain isVisible would be false
    // regardless.
    EXPECT_FALSE(Window->Panorama3D1->ViewPort()->isVisibleTo(Window->Panorama3D1));

    Window->CarregarImagem(QStringLiteral("good"));
    Window->CarregarImagem(QStringLiteral("empty"));
    EXPECT_TRUE(Messages.isEmpty());
    // After a good photo, an empty body keeps the previous size, 96 by 48, but fills it with
    // opaque white; every seventh pixel on both axes is sampled.
    const QImage white = Window->Panorama3D1->Bitmap();
    ASSERT_EQ(white.size(), QSize(96, 48));
    for (int y = 0; y < white.height(); y += 7)
        for (int x = 0; x < white.width(); x += 7)
            ASSERT_EQ(white.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(PanoWindowTest, ProgressBarFollowsTheDownload)
{
    HttpServer stub;
    // Noise is used so the PNG stays above 20000 bytes and arrives over several work events.
    const QByteArray body = PngOf(MakeNoise(256, 256));
    ASSERT_GT(body.size(), 20000);
    const qint64 hold = 10000;
    // The stub sends the first 10000 bytes and then waits until Release is called.
    stub.SetDefaultReply({200, body, hold});
    UsePhotoPort(stub.Port());
    SelectProject(1);
    Window->show();
    QProgressBar* bar = Window->pbFoto360;
    ASSERT_TRUE(bar->isVisible());

    struct Seen
    {
        qint64 count;
        int value;
        int maximum;
        bool visible;
    };
    QList<Seen> seen;
    // The window's own handlers are kept and called first, so the bar is read after the window has
    // updated it.
    auto onWork = Window->IdHTTP1.OnWork;
    Window->IdHTTP1.OnWork = [&](http::HttpClient& s, http::WorkMode m, qint64 count) {
        onWork(s, m, count);
        seen.append({count, bar->value(), bar->maximum(), bar->isVisible()});
        // Releasing once the held part has arrived lets the rest come in, which gives at least one
        // more work event.
        if (count >= hold)
            stub.Release();
    };
    int endValue = -1;
    auto onEnd = Window->IdHTTP1.OnWorkEnd;
    Window->IdHTTP1.OnWorkEnd = [&](http::HttpClient& s, http::WorkMode m) {
        onEnd(s, m);
        endValue = bar->value();
    };

    Window->CarregarImagem(QStringLiteral("big"));
    EXPECT_TRUE(Messages.isEmpty());
    ASSERT_GE(seen.size(), 2);
    for (const Seen& s : seen) {
        // The bar's value tracks the byte count exactly, and its maximum is the whole body size
        // from the start.
        EXPECT_EQ(s.value, s.count);
        EXPECT_EQ(s.maximum, body.size());
        EXPECT_TRUE(s.visible);
    }
    // The last work event reports the whole body, and the bar is still full when the end event
    // runs.
    EXPECT_EQ(seen.last().count, body.size());
    EXPECT_EQ(endValue, body.size());
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(PanoWindowTest, LoadStartedDuringADownloadRunsToItsEndFirst)
{
    HttpServer stub;
    const QImage outer = MakePhoto(1024, 512, 7);
    const QImage inner = MakePhoto(200, 100, 8);
    // The outer body is held after 4096 bytes, so its download cannot finish until the queued call
    // has released it.
    stub.SetReply("/?foto=outer", {200, PngOf(outer), 4096});
    stub.SetReply("/?foto=inner", {200, PngOf(inner)});
    UsePhotoPort(stub.Port());
    SelectProject(1);
    Window->show();

    // Queued like an operator's click: it can run only inside a work event,
    // because the outer body is held until it has run.
    bool ranInside = false;
    bool barShownOutside = false;
    // A queued call runs only when events are processed; while the outer body is held that happens
    // only inside the download's work events, so the nested load starts mid-download.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            barShownOutside = Window->pbFoto360->isVisible();
            Window->CarregarImagem(QStringLiteral("inner"));
            // Both targets in this order prove the inner request went out while the outer one was
            // still open.
            ranInside = stub.Targets() == QList<QByteArray>{"/?foto=outer", "/?foto=inner"};
            // The inner photo is already shown when the nested load returns, before the outer
            // download resumes.
            EXPECT_EQ(Window->Panorama3D1->Bitmap().size(), inner.size());
            stub.Release();
        },
        Qt::QueuedConnection);
    Window->CarregarImagem(QStringLiteral("outer"));

    EXPECT_TRUE(ranInside);
    EXPECT_TRUE(barShownOutside);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
    // The photo asked for last is the one shown.
    EXPECT_EQ(Window->Panorama3D1->Bitmap().convertToFormat(QImage::Format_ARGB32), inner);
    EXPECT_EQ(Dm->Imagem360().convertToFormat(QImage::Format_ARGB32), inner);
    EXPECT_FALSE(Window->pbFoto360->isVisible());
}

TEST_F(PanoWindowTest, EveryAdapterRefreshResetsTheView)
{
    SelectProject(1);
    Window->CarregarImagem(QStringLiteral("quabeno_0001"));
    ASSERT_TRUE(Messages.isEmpty());
    TPanorama3D* pano = Window->Panorama3D1;
    // The camera is moved away from its reset position so the refresh has something to undo.
    pano->SetCameraY(10);
    pano->SetCameraX(20);
    ASSERT_NEAR(pano->CameraY(), 10, 1e-3);
    Dm->AdapterBindSource1->Refresh();
    // A refresh of the adapter's source puts the camera back at 270 on Y and 0 on X.
    EXPECT_NEAR(pano->CameraY(), 270, 1e-3);
    EXPECT_NEAR(pano->CameraX(), 0, 1e-3);
}

// ---- saving ---------------------------------------------------------------------------

// The empty control would be stored as a blank facade: before any photo, and
// after the photo was dropped, nothing is sent.
TEST_F(PanoWindowTest, SaveWithoutAPhotoIsRefused)
{
    SelectProject(1);
    Window->show();
    const QList<int> before = ImageIds(101);
    const QString refusal = QStringLiteral(
        "Nenhuma foto 360 aberta: clique num ponto de foto no mapa antes de salvar.");
    // Round 0 tries before any load; round 1 tries after a photo was loaded and then dropped with
    // LimparImagem.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never loaded" : "dropped");
        // Both a new image, id 0, and a replacement of id 10 are refused.
        for (int id : {0, 10}) {
            try {
                Window->SalvarImagem(id, 101);
                ADD_FAILURE() << "saved image " << id;
            } catch (const core::Exception& e) {
                // The refusal comes only as an exception; the message handler must stay silent.
                EXPECT_EQ(e.Message(), refusal);
            }
        }
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
        EXPECT_EQ(ImageIds(101), before);
        Window->CarregarImagem(QStringLiteral("quabeno_0001"));
        ASSERT_TRUE(Messages.isEmpty());
        Window->LimparImagem();
    }
}

TEST_F(PanoWindowTest, SaveUploadsTheWholeViewWhateverTheWindowSize)
{
    SelectProject(1);
    Window->CarregarImagem(QStringLiteral("quabeno_0001"));
    ASSERT_TRUE(Messages.isEmpty());
    // A camera turn that is not the default, so the stored image shows a real view.
    Window->Panorama3D1->SetCameraY(300);

    struct Case
    {
        QSize window;
        bool shown;
        bool fresh; // a new window that was never shown
    };
    // Shown small, shown large, hidden, and a fresh window that was never shown; the saved image
    // must be the same full view in each.
    const Case cases[] = {{{400, 300}, true, false},
                          {{2400, 1300}, true, false},
                          {{776, 480}, false, false},
                          {{776, 480}, false, true}};
    for (const Case& c : cases) {
        if (c.fresh) {
            // Assigning destroys the old window; the new control starts at its default camera, so
            // the turn is set again.
            Window = std::make_unique<TfrmFoto360N>(*Dm, *Client);
            Window->Panorama3D1->SetCameraY(300);
        }
        Window->resize(c.window);
        Window->setVisible(c.shown);
        QCoreApplication::processEvents();
        const QList<int> before = ImageIds(102);
        // Id 0 adds a new image, so the parcel's list must grow by exactly one.
        Window->SalvarImagem(0, 102);
        const QList<int> after = ImageIds(102);
        ASSERT_EQ(after.size(), before.size() + 1) << c.window.width();

        const QImage image = QImage::fromData(StoredImage(after.last()), "PNG");
        ASSERT_EQ(image.size(), QSize(1920, 1080)) << c.window.width();
        // Exactly the view the control renders at that size, not a part of it.
        const QImage view = Window->Panorama3D1->ViewPort()->RenderFrame(QSize(1920, 1080));
        // Pixels near the left and right edges must differ, so a uniform fill cannot pass the
        // comparison.
        ASSERT_NE(image.pixel(100, 540), image.pixel(1820, 540)) << "a view, not a fill";
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32),
                  view.convertToFormat(QImage::Format_ARGB32))
            << c.window.width() << (c.shown ? " shown" : " hidden");
    }
}

TEST_F(PanoWindowTest, SaveIncludesTheVisibleOverlays)
{
    SelectProject(1);
    Window->show();
    Window->CarregarImagem(QStringLiteral("quabeno_0001"));
    ASSERT_TRUE(Messages.isEmpty());
    TPanorama3D* pano = Window->Panorama3D1;
    // The radar is hidden by default; it is turned on so the saved image must include it.
    pano->Radar()->SetVisible(true);
    QCoreApplication::processEvents();

    Window->SalvarImagem(0, 101);
    // The saved image is taken to be the last in the parcel's list.
    const QImage image = QImage::fromData(StoredImage(ImageIds(101).last()), "PNG")
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1920, 1080));
    const QImage view =
        pano->ViewPort()->RenderFrame(QSize(1920, 1080)).convertToFormat(QImage::Format_ARGB32);
    // The radar sits at the centre right; the rest is the bare view.
    const QRect radar = pano->GetControlRect(pano->Radar()).toAlignedRect();
    // The radar must sit on the right and span the middle row, as its centre-right placement
    // gives.
    ASSERT_TRUE(radar.right() > 1700 && radar.top() < 540 && radar.bottom() > 540);
    int differing = 0;
    for (int y = radar.top(); y <= radar.bottom(); ++y)
        for (int x = radar.left(); x <= radar.right(); ++x)
            differing += image.pixel(x, y) != view.pixel(x, y);
    // More than a quarter of the radar's pixels must differ from the bare render, so the overlay
    // really appears in the save.
    EXPECT_GT(differing, radar.width() * radar.height() / 4);
    // A sparse grid left of x = 1600, clear of the radar, must match the bare render exactly.
    for (int y = 0; y < 1080; y += 37)
        for (int x = 0; x < 1600; x += 41)
            ASSERT_EQ(image.pixel(x, y), view.pixel(x, y)) << x << "," << y;
}

TEST_F(PanoWindowTest, SaveWithAnImageIdReplacesThatImage)
{
    SelectProject(3);
    const QList<int> before = ImageIds(301);
    Window->show();
    Window->CarregarImagem(QStringLiteral("marvelo_0001"));
    Window->SalvarImagem(0, 301);
    const QList<int> added = ImageIds(301);
    ASSERT_EQ(added.size(), before.size() + 1);
    const int id = added.last();
    // The seed's nine images come first, so a test image id is at least 10.
    ASSERT_GT(id, 9); // after the seed's images: no project, user or parcel has it
    const QByteArray first = StoredImage(id);

    // A different camera turn makes the replacement's bytes differ from the first save.
    Window->Panorama3D1->SetCameraY(90); // another view of the same photo
    Messages.clear();
    Window->SalvarImagem(id, 301);
    // A replacement reports success with the image id in the message.
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Imagem %1 substituída com sucesso!").arg(id)});
    // Replacing changes neither the number of rows nor their ids.
    EXPECT_EQ(ImageIds(301), added); // same rows, same ids
    const QByteArray second = StoredImage(id);
    EXPECT_TRUE(second.startsWith(kPngSignature));
    EXPECT_NE(second, first);
    EXPECT_EQ(QImage::fromData(second, "PNG").size(), QSize(1920, 1080));
}

TEST_F(PanoWindowTest, RefusedUploadRaisesAndShowsNothing)
{
    SelectProject(1);
    Window->CarregarImagem(QStringLiteral("quabeno_0001"));
    ASSERT_TRUE(Messages.isEmpty());
    const QList<int> before = ImageIds(101);
    // Parcel 0 does not exist; an image id of another parcel is refused too.
    EXPECT_THROW(Window->SalvarImagem(0, 0), std::exception);
    EXPECT_THROW(Window->SalvarImagem(999999, 101), std::exception);
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_EQ(ImageIds(101), before);
}

} // namespace
