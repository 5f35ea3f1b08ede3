// fpc-make-panoramas <outdir> [--size 8192] [--frames 6] [--step 9]
// Writes the demo's 360-degree street photos f0001.jpg, f0002.jpg, ... taken every
// step metres along one street.

#include "StreetScene.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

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
                                  QStringLiteral("width"), QStringLiteral("8192"));
    const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Number of photos."),
                                    QStringLiteral("n"), QStringLiteral("6"));
    const QCommandLineOption step(QStringLiteral("step"), QStringLiteral("Metres between photos."),
                                  QStringLiteral("m"), QStringLiteral("9"));
    parser.addOptions({size, frames, step});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    bool ok1 = false, ok2 = false, ok3 = false;
    const int width = parser.value(size).toInt(&ok1);
    const int count = parser.value(frames).toInt(&ok2);
    const double metres = parser.value(step).toDouble(&ok3);
    if (!ok1 || width < 256 || width > 16384 || width % 2 != 0 || !ok2 || count < 1 ||
        count > 9999 || !ok3) {
        std::fprintf(stderr, "fpc-make-panoramas: bad --size, --frames or --step\n");
        return 2;
    }
    const QDir out(parser.positionalArguments().front());
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "fpc-make-panoramas: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    const demo::StreetScene scene;
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("f%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        const QImage photo = scene.Render((i - 1) * metres, width);
        // Write beside the target and rename, so a half-written photo never replaces one.
        const QString path = out.filePath(name);
        const QString temp = path + QStringLiteral(".part");
        QImageWriter writer(temp, "jpg");
        writer.setQuality(90);
        if (!writer.write(photo) || (QFile::exists(path) && !QFile::remove(path)) ||
            !QFile::rename(temp, path)) {
            QFile::remove(temp);
            std::fprintf(stderr, "fpc-make-panoramas: cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
