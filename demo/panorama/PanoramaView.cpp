// panorama-view <photo> [--heading h] [--pitch p] [--zoom z] [--size WxH]
//               [--hide-overlays] [--screenshot out.png]
// Shows a photo in the panorama control; with --screenshot it saves the window's
// picture and quits.

#include "Panorama.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImageReader>
#include <QTimer>
#include <cstdio>

// Loads the photo and checks --size, then sets up the panorama control. With --screenshot it saves
// the window once the event loop is running and exits with 0 on success, 1 otherwise.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows a 360-degree photo."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("photo"), QStringLiteral("Equirectangular photo."));
    const QCommandLineOption heading(QStringLiteral("heading"), QStringLiteral("Heading, degrees."),
                                     QStringLiteral("deg"));
    const QCommandLineOption pitch(QStringLiteral("pitch"), QStringLiteral("Pitch, degrees."),
                                   QStringLiteral("deg"));
    const QCommandLineOption zoom(QStringLiteral("zoom"), QStringLiteral("Zoom, 0 to 100."),
                                  QStringLiteral("z"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size WxH."),
                                  QStringLiteral("size"), QStringLiteral("960x540"));
    const QCommandLineOption hide(QStringLiteral("hide-overlays"),
                                  QStringLiteral("No radar, no controller."));
    const QCommandLineOption shot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save a PNG and quit."), QStringLiteral("png"));
    parser.addOptions({heading, pitch, zoom, size, hide, shot});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    QImageReader reader(parser.positionalArguments().front());
    reader.setAllocationLimit(0); // an 8192 x 4096 photo is above Qt's default limit
    const QImage photo = reader.read();
    if (photo.isNull()) {
        std::fprintf(stderr, "panorama-view: %s\n", qPrintable(reader.errorString()));
        return 1;
    }
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    // "960x540" gives w 960, h 540. Anything that does not split into exactly two parts, or that
    // parses to zero or less, ends with code 2.
    const int w = wh.size() == 2 ? wh[0].toInt() : 0, h = wh.size() == 2 ? wh[1].toInt() : 0;
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "panorama-view: bad --size\n");
        return 2;
    }

    TPanorama3D view;
    view.setWindowTitle(QStringLiteral("panorama-view"));
    // Auto-animation is off only when a screenshot is asked for.
    view.SetAutoAnimate(!parser.isSet(shot));
    view.Radar()->SetVisible(!parser.isSet(hide));
    view.Controller()->SetVisible(!parser.isSet(hide));
    view.resize(w, h);
    view.SetBitmap(photo);
    // Heading sets the camera's Y and pitch its X; options left unset keep the control's own
    // values.
    if (parser.isSet(heading))
        view.SetCameraY(parser.value(heading).toFloat());
    if (parser.isSet(pitch))
        view.SetCameraX(parser.value(pitch).toFloat());
    if (parser.isSet(zoom))
        view.SetZoom(parser.value(zoom).toFloat());
    view.show();
    if (parser.isSet(shot)) {
        // A zero-delay timer fires only after exec() starts, so the grab comes after the window
        // has been shown.
        QTimer::singleShot(0, &view, [&] {
            const bool saved = view.grab().save(parser.value(shot), "PNG");
            if (!saved)
                std::fprintf(stderr, "panorama-view: cannot write %s\n",
                             qPrintable(parser.value(shot)));
            app.exit(saved ? 0 : 1);
        });
    }
    // Returns the code given to app.exit, or the loop's own code when the window is closed.
    return app.exec();
}
