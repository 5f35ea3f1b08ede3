#pragma once

// Loads users, projects, observation texts, parcels and photo points from a
// JSON seed file into the database (passwords are stored hashed). Running it
// again updates what is there.

#include "Database.h"

#include <QString>

namespace server {

struct SeedCounts
{
    int users = 0, projects = 0, observations = 0, parcels = 0, photos = 0;
};

// Raises std::invalid_argument for an unreadable or malformed file; the
// database is left as it was then.
SeedCounts SeedDatabase(Database& db, const QString& seedFile);

} // namespace server
