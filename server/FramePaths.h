#pragma once

// Maps a photo's frame name to a file inside one folder, refusing any name
// that could reach outside it.

#include <QString>
#include <optional>

namespace server {

// True when the name has only plain relative components: no "..", no NUL, no
// drive ("C:"), no leading slash or backslash, no empty name. Backslashes count
// as separators.
bool IsSafeRelativeName(const QString& name);

// The canonical path of the regular file the frame names under `root`: the
// name itself, or the name with ".jpg", ".jpeg" or ".png" appended. Empty when
// the name is unsafe, the file is missing, or its real path (symbolic links
// resolved) lies outside the real path of `root`.
std::optional<QString> ResolveFrame(const QString& root, const QString& frame);

} // namespace server
