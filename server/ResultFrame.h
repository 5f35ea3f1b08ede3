#pragma once

// Answers whose result is too large to pass through a JSON document (a cut
// image as Base64 text): the result's JSON text is written once, into the
// bytes the frame goes out in, with no UTF-16 copy of it on the way.

#include <QByteArray>
#include <QJsonValue>

class QIODevice;

namespace server {

// The JSON string (quoted) of the Base64 text of what `source` holds, in
// lines of 76 characters and CR LF as the client reads it, behind free bytes
// for the frame's head. Raises std::runtime_error when the source cannot be
// read to its end.
QByteArray Base64JsonText(QIODevice& source);

// The frame of the JSON-RPC result to request `id` whose result is `json`
// (as Base64JsonText gives it): the bytes the whole document would give.
QByteArray ResultFrame(const QJsonValue& id, QByteArray json);

} // namespace server
