/*
 * Reads a project's plan from JSON and lays it out as a regular city: parcel rings, street lines
 * and photo points. PlanOf takes missing keys from CityPlan's defaults and throws on values out of
 * range. LayOut walks the blocks row by row; in each block it places two rows of parcels whose
 * uneven widths come from RowWidths, seeded by the block and side. It then adds the streets with
 * their photo points and the avenues. Parcel ids and frame numbers count up in layout order, so a
 * change to the grid's size renumbers everything that follows.
 */
#include "CityPlan.h"

#include "MarveloWms.h"

#include <QJsonArray>
#include <stdexcept>

namespace wmsdemo {

namespace {

[[noreturn]] void Bad(const QString& _what)
{
    throw std::runtime_error(QStringLiteral("city plan: %1").arg(_what).toStdString());
}

const char* const kStreetNames[] = {
    "Rua das Flores",    "Rua do Comércio", "Rua da Matriz",    "Rua do Porto",
    "Rua das Palmeiras", "Rua da Aurora",   "Rua dos Andradas", "Rua do Sol",
    "Rua da Liberdade",  "Rua das Acácias", "Rua do Mercado",   "Rua da Ponte",
};
const char* const kAvenueNames[] = {
    "Avenida da Orla",     "Avenida Central",    "Avenida dos Pioneiros", "Avenida Brasil",
    "Avenida do Contorno", "Avenida das Nações", "Avenida Atlântica",     "Avenida da Serra",
    "Avenida dos Ipês",    "Avenida Beira-Rio",  "Avenida do Farol",      "Avenida Norte",
};

// Names cycle through the 12 in the table, and from the 13th on they get a round suffix: index 12
// gives "Rua das Flores 2", index 25 gives the second name with " 3".
QString NameOf(const char* const (&_names)[12], int _i)
{
    const QString base = QString::fromUtf8(_names[_i % 12]);
    return _i < 12 ? base : base + QStringLiteral(" %1").arg(_i / 12 + 1);
}

// Widths of one row of parcels: uneven, as lots are, but summing to the
// row's length so that the blocks stay aligned. From a fixed generator, so
// the same block always gets the same lots.
QVector<double> RowWidths(const CityPlan& _plan, quint32 _seed)
{
    QVector<double> w(_plan.parcelsPerSide);
    // The seed is scrambled first so that neighbouring blocks, whose seeds differ by 1, do not
    // start the generator close together.
    quint32 s = _seed * 2654435761u + 12345u;
    double sum = 0;
    for (double& v : w) {
        // A linear congruential step; the unsigned arithmetic wraps modulo 2^32.
        s = s * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give [0, 1), so each raw width lies in [0.7, 1.3).
        v = 0.7 + 0.6 * double(s >> 8) / double(1u << 24);
        sum += v;
    }
    for (double& v : w)
        v *= _plan.parcelWidth * _plan.parcelsPerSide / sum;
    return w;
}

} // namespace

// "blocks" is required: a missing or non-number entry reads as 0 and fails the range check. The
// other keys fall back to the defaults already in p.
CityPlan PlanOf(const QJsonObject& _plan)
{
    CityPlan p;
    const QJsonArray blocks = _plan.value(QStringLiteral("blocks")).toArray();
    if (blocks.size() != 2)
        Bad(QStringLiteral("\"blocks\" must be [across, down]"));
    p.blocksAcross = blocks.at(0).toInt();
    p.blocksDown = blocks.at(1).toInt();
    p.parcelsPerSide = _plan.value(QStringLiteral("parcelsPerSide")).toInt(p.parcelsPerSide);
    p.parcelWidth = _plan.value(QStringLiteral("parcelWidth")).toDouble(p.parcelWidth);
    p.parcelDepth = _plan.value(QStringLiteral("parcelDepth")).toDouble(p.parcelDepth);
    p.streetWidth = _plan.value(QStringLiteral("streetWidth")).toDouble(p.streetWidth);
    p.photoStep = _plan.value(QStringLiteral("photoStep")).toDouble(p.photoStep);
    p.firstParcel = _plan.value(QStringLiteral("firstParcel")).toInt(p.firstParcel);
    p.framePattern = _plan.value(QStringLiteral("frames")).toString();
    if (p.blocksAcross < 1 || p.blocksDown < 1 || p.blocksAcross > 100 || p.blocksDown > 100 ||
        p.parcelsPerSide < 1 || p.parcelsPerSide > 100)
        Bad(QStringLiteral("between 1 and 100 blocks each way and parcels a side"));
    if (!(p.parcelWidth >= 1 && p.parcelDepth >= 1 && p.streetWidth >= 6 && p.photoStep >= 5))
        Bad(QStringLiteral("sizes of at least 1 m, streets of 6 m, photo steps of 5 m"));
    // LayOut fills %1 with each photo's frame number, so the pattern has to contain it.
    if (p.firstParcel < 1 || !p.framePattern.contains(QLatin1String("%1")))
        Bad(QStringLiteral("\"firstParcel\" from 1 and \"frames\" with %1"));
    return p;
}

void LayOut(const CityPlan& _plan, const QPointF& _origin, CityData& _city)
{
    // A block is one row of parcels wide and two parcels deep; pitch adds one street. The city's
    // width and height leave off the street after the last block.
    const double blockW = _plan.parcelWidth * _plan.parcelsPerSide;
    const double blockH = 2 * _plan.parcelDepth;
    const double s = _plan.streetWidth;
    const double pitchX = blockW + s, pitchY = blockH + s;
    const double width = _plan.blocksAcross * pitchX - s, height = _plan.blocksDown * pitchY - s;
    int id = _plan.firstParcel;
    for (int j = 0; j < _plan.blocksDown; ++j) {
        for (int i = 0; i < _plan.blocksAcross; ++i) {
            const QPointF corner = _origin + QPointF(i * pitchX, j * pitchY);
            // The row facing the street below, then the row facing the one above.
            for (int side = 0; side < 2; ++side) {
                const QVector<double> widths =
                    RowWidths(_plan, quint32((j * _plan.blocksAcross + i) * 2 + side));
                double x = 0;
                const double y0 = side * _plan.parcelDepth, y1 = y0 + _plan.parcelDepth;
                for (const double w : widths) {
                    Parcel p;
                    p.id = id++;
                    p.ring = {corner + QPointF(x, y0), corner + QPointF(x + w, y0),
                              corner + QPointF(x + w, y1), corner + QPointF(x, y1),
                              corner + QPointF(x, y0)};
                    _city.parcels.append(p);
                    x += w;
                }
            }
        }
    }
    // Streets run along the middle of the gaps and round the city; the photo
    // car drove the long ones, its points a quarter of the street off the
    // centre line so that a click on a point never finds the street first.
    int frame = 1;
    // blocksDown + 1 streets, one in each gap and one outside each edge; the first lies at −s/2,
    // below the city.
    for (int k = 0; k <= _plan.blocksDown; ++k) {
        const double y = k * pitchY - s / 2;
        _city.streets.append({NameOf(kStreetNames, k),
                              {_origin + QPointF(-s / 2, y), _origin + QPointF(width + s / 2, y)}});
        // Points start half a step in and stop before the far edge: width 120 and step 45 give x =
        // 22.5, 67.5 and 112.5. Frames count across all streets and are zero-padded to four
        // digits, so frame 7 becomes "0007".
        for (double x = _plan.photoStep / 2; x < width; x += _plan.photoStep)
            _city.photos.append({_plan.framePattern.arg(frame++, 4, 10, QLatin1Char('0')),
                                 _origin + QPointF(x, y + s / 4)});
    }
    // Avenues run the full height plus half a street at each end, so they cross every street line.
    for (int m = 0; m <= _plan.blocksAcross; ++m) {
        const double x = m * pitchX - s / 2;
        _city.streets.append(
            {NameOf(kAvenueNames, m),
             {_origin + QPointF(x, -s / 2), _origin + QPointF(x, height + s / 2)}});
    }
}

} // namespace wmsdemo
