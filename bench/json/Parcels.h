#pragma once

// The generated parcel collection that the JSON benchmarks read: 100 000
// parcel polygons on a city block grid, with an integer "id" and a text "nome".

#include <QByteArray>
#include <cstdio>

namespace bench {

inline QByteArray MakeParcels()
{
    QByteArray x;
    x.reserve(40 << 20);
    x += "{\"type\":\"FeatureCollection\",\"features\":[";
    char buf[512];
    for (int i = 0; i < 100000; ++i) {
        const double x0 = -46.70 + (i % 400) * 0.00035;
        const double y0 = -23.60 + (i / 400) * 0.00030;
        const int n = std::snprintf(
            buf, sizeof buf,
            "%s{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[%.7f,%"
            ".7f],[%.7f,%.7f],[%.7f,%.7f],[%.7f,%.7f],[%.7f,%.7f]]]},\"properties\":{\"id\":%d,"
            "\"nome\":\"Lote %06d Quadra %03d\"}}",
            i ? "," : "", x0, y0, x0 + 0.0003, y0, x0 + 0.0003, y0 + 0.00025, x0, y0 + 0.00025, x0,
            y0, 100000 + i, i, i / 400);
        x.append(buf, n);
    }
    x += "]}";
    return x;
}

} // namespace bench
