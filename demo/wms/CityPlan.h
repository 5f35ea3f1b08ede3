#pragma once

// A demo city laid out from a few numbers: a grid of blocks, each a row of
// parcels facing the street below it and a row facing the street above,
// streets between the blocks, and photo points at even steps along the
// streets that run across the city. The same numbers always give the same
// city, so the seed names it instead of listing thousands of parcels.

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QVector>

namespace wmsdemo {

struct CityData;

struct CityPlan
{
    int blocksAcross = 1;
    int blocksDown = 1;
    int parcelsPerSide = 10; ///< parcels in each of a block's two rows
    double parcelWidth = 12; ///< metres along the street
    double parcelDepth = 30; ///< metres back from the street
    double streetWidth = 12; ///< metres between blocks
    double photoStep = 45;   ///< metres between photo points along a street
    int firstParcel = 1;     ///< parcel ids count up from here
    QString framePattern;    ///< the frame name with %1 for the photo's number
};

/// The plan of a seed's "plan" object ("blocks": [across, down], "parcelsPerSide",
/// "parcelWidth", "parcelDepth", "streetWidth", "photoStep", "firstParcel",
/// "frames"); raises std::runtime_error for a plan it cannot lay out.
CityPlan PlanOf(const QJsonObject& _plan);

/// Lays the plan out into _city's parcels, photo points and streets, at
/// _origin (the city's lower left corner).
void LayOut(const CityPlan& _plan, const QPointF& _origin, CityData& _city);

} // namespace wmsdemo
