// fpc-make-panoramas <outdir> [--size 8192] [--frames 6] [--step 9]
// Writes the demo's 360-degree street photos f0001.jpg, f0002.jpg, ... taken every
// step metres along one street.
//
// fpc-make-panoramas --city-seed <seed> --photos <dir> --local-photos <dir> [--size 4096]
//                    [--jobs n]
// Writes a photo for every photo point of the demo cities where the servers
// look for it (the photo server's folder for projects 1 and 2, the local
// photo folder for 3), taken on that point's street at its place along it.
// Photos already there are kept, so only the first run makes them.

#include "DemoCities.h"
#include "StreetScene.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Write beside the target and rename, so a half-written photo never replaces one.
bool WritePhoto(const QImage& _photo, const QString& _path, QString* _error)
{
    const QString temp = _path + QStringLiteral(".part");
    QImageWriter writer(temp, "jpg");
    writer.setQuality(90);
    // The steps run in order and stop at the first failure: write the part file, remove any old
    // photo (QFile::rename does not overwrite), then rename. Whichever step fails, the error
    // passed back is the writer's.
    if (!writer.write(_photo) || (QFile::exists(_path) && !QFile::remove(_path)) ||
        !QFile::rename(temp, _path)) {
        // Removing the part file on any failure leaves only whole photos in the folder.
        QFile::remove(temp);
        *_error = writer.errorString();
        return false;
    }
    return true;
}

// One photo to render: where it is written, which shared scene draws it and where along that
// scene's street it stands.
struct Job
{
    QString path;
    int street = 0;    // the scene's seed
    double along = 0;  // metres from the street's start
    double length = 0; // of the street
};

// Collects a job for each missing photo of projects 1 to 3, builds each distinct street scene
// once, then renders and writes the jobs on a thread pool. Returns 0 when every write succeeded, 1
// when any failed.
int MakeCityPhotos(const QString& _seed, const QString& _photos, const QString& _local, int _width,
                   int _jobs)
{
    std::vector<Job> jobs;
    int kept = 0;
    for (int project : {1, 2, 3}) {
        const wmsdemo::CityData city = democities::DemoCity(_seed, project);
        for (const wmsdemo::Photo& p : city.photos) {
            // The street the point lies on: the nearest across the city.
            int street = 0;
            double best = 1e300;
            for (int s = 0; s < city.streets.size(); ++s) {
                const QVector<QPointF>& l = city.streets[s].line;
                // Only streets whose first two points share a y, so that they run along x, are
                // candidates. If none qualifies, street stays 0. On a tie the earlier street wins,
                // since the test is strict.
                if (l.size() < 2 || l[0].y() != l[1].y())
                    continue;
                // The distance is the vertical gap to the line, e.g. a photo at y 40 and a street
                // at y 35 give 5.
                const double d = std::abs(p.at.y() - l[0].y());
                if (d < best) {
                    best = d;
                    street = s;
                }
            }
            const QVector<QPointF>& line = city.streets[street].line;
            QString frame = p.frame;
            // For project 2 one fixed part of the frame name is swapped for another before the
            // path is built.
            if (project == 2)
                frame.replace(QStringLiteral("deravezuraz"), QStringLiteral("daduvozaduri"));
            // Projects 1 and 2 go to the photo server's folder, project 3 to the local one.
            const QString path = (project >= 3 ? _local : _photos) + QLatin1Char('/') + frame +
                                 QStringLiteral(".jpg");
            // An existing file is counted and skipped, so a rerun renders only what is missing.
            if (QFileInfo::exists(path)) {
                ++kept;
                continue;
            }
            // The key project * 1000 + street keeps streets of different projects apart, e.g.
            // project 2, street 7 gives 2007. along is the photo's x minus the street's start x,
            // e.g. 145 - 100 = 45 metres.
            jobs.push_back(
                {path, project * 1000 + street, p.at.x() - line[0].x(), line[1].x() - line[0].x()});
        }
    }
    std::fprintf(stderr, "fpc-make-panoramas: %zu photo(s) of %d x %d to make, %d kept\n",
                 jobs.size(), _width, _width / 2, kept);
    QElapsedTimer t;
    t.start();
    // One photo a thread, each rendered and written whole by it: streets are
    // made once and shared, read only.
    std::map<int, std::unique_ptr<demo::StreetScene>> scenes;
    // All scenes are built here, before the pool starts. Inside the workers the map is only read
    // through at(), which never inserts.
    for (const Job& j : jobs)
        if (!scenes.count(j.street))
            scenes[j.street] = std::make_unique<demo::StreetScene>(quint32(j.street), j.length);
    QThreadPool pool;
    // A --jobs of 0 means one thread per ideal thread count.
    pool.setMaxThreadCount(_jobs > 0 ? _jobs : QThread::idealThreadCount());
    std::atomic<int> failed{0}, done{0};
    QtConcurrent::blockingMap(&pool, jobs, [&](const Job& _job) {
        QDir().mkpath(QFileInfo(_job.path).path());
        // Each pool thread keeps one image across its jobs. It is allocated only when the width
        // differs, which is always true on first use since a null image has width 0. Height is
        // half the width, e.g. 4096 x 2048.
        thread_local QImage photo;
        if (photo.width() != _width)
            photo = QImage(_width, _width / 2, QImage::Format_RGB32);
        scenes.at(_job.street)->RenderInto(photo, _job.along, false);
        QString error;
        if (!WritePhoto(photo, _job.path, &error)) {
            std::fprintf(stderr, "fpc-make-panoramas: cannot write %s: %s\n", qPrintable(_job.path),
                         qPrintable(error));
            ++failed;
        }
        // done is atomic, so the count is exact across threads. Progress is printed every 50
        // photos.
        const int n = ++done;
        if (n % 50 == 0)
            std::fprintf(stderr, "fpc-make-panoramas: %d of %zu\n", n, jobs.size());
    });
    std::fprintf(stderr, "fpc-make-panoramas: %zu photo(s) in %.1f s\n", jobs.size(),
                 double(t.elapsed()) / 1000);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fpc-make-panoramas"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes equirectangular street photos."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("outdir"),
                                 QStringLiteral("Folder for the photos."));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Width in pixels (4096 or 8192)."),
                                  QStringLiteral("width"));
    const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Number of photos."),
                                    QStringLiteral("n"), QStringLiteral("6"));
    const QCommandLineOption step(QStringLiteral("step"), QStringLiteral("Metres between photos."),
                                  QStringLiteral("m"), QStringLiteral("9"));
    const QCommandLineOption citySeed(QStringLiteral("city-seed"),
                                      QStringLiteral("Photos of the demo cities of this seed."),
                                      QStringLiteral("seed"));
    const QCommandLineOption photos(QStringLiteral("photos"),
                                    QStringLiteral("The photo server's folder."),
                                    QStringLiteral("dir"));
    const QCommandLineOption local(QStringLiteral("local-photos"),
                                   QStringLiteral("The local photo folder."),
                                   QStringLiteral("dir"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
                                  QStringLiteral("Photos made at once (default: one a core)."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({size, frames, step, citySeed, photos, local, jobs});
    parser.process(app);

    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    const bool city = parser.isSet(citySeed);
    // Without --size the width is 4096 in city mode and 8192 otherwise.
    const int width =
        parser.value(size).isEmpty() ? (city ? 4096 : 8192) : parser.value(size).toInt(&ok1);
    // An empty --size counts as valid, since toInt was never called to set ok1.
    ok1 = ok1 || parser.value(size).isEmpty();
    const int count = parser.value(frames).toInt(&ok2);
    const double metres = parser.value(step).toDouble(&ok3);
    const int threads = parser.value(jobs).toInt(&ok4);
    // The width must be even and within 256 to 16384, so the height of width / 2 is whole.
    // --frames and --step are checked even in city mode, where they go unused.
    if (!ok1 || width < 256 || width > 16384 || width % 2 != 0 || !ok2 || count < 1 ||
        count > 9999 || !ok3 || !ok4 || threads < 0) {
        std::fprintf(stderr, "fpc-make-panoramas: bad --size, --frames, --step or --jobs\n");
        return 2;
    }
    if (city) {
        // City mode needs both folders; showHelp(2) prints the help and exits with code 2.
        if (!parser.isSet(photos) || !parser.isSet(local))
            parser.showHelp(2);
        // Exceptions thrown while reading the seed or rendering end the run with code 1 and the
        // message.
        try {
            return MakeCityPhotos(parser.value(citySeed), parser.value(photos), parser.value(local),
                                  width, threads);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fpc-make-panoramas: %s\n", e.what());
            return 1;
        }
    }
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QDir out(parser.positionalArguments().front());
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "fpc-make-panoramas: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    const demo::StreetScene scene;
    for (int i = 1; i <= count; ++i) {
        // Names run f0001.jpg, f0002.jpg and so on. Photo i is rendered at (i - 1) * metres, e.g.
        // with step 9 the third is at 18 m.
        const QString path =
            out.filePath(QStringLiteral("f%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QString error;
        // The first failed write ends the run with 1, leaving the photos written before it.
        if (!WritePhoto(scene.Render((i - 1) * metres, width), path, &error)) {
            std::fprintf(stderr, "fpc-make-panoramas: cannot write %s: %s\n", qPrintable(path),
                         qPrintable(error));
            return 1;
        }
        // Each written path goes to stdout, so stdout holds only the list of photos.
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
