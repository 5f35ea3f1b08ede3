#pragma once

// Readable QString values in test failure messages.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}
