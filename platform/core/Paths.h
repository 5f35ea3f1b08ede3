#pragma once

// Path routines of the GIS pack and file operations of the class library.
//
// Path rule. Paths in project files are Windows-shaped ("..\data\x.shp",
// "C:\GIS\x.shp", "\quabeno3.gisproject"). Here both "\" and "/" are read as
// separators (so a file name cannot contain "\"); paths handed to the file
// system use "/". A path starting with a drive letter ("C:\", "c:/", "C:") has no
// meaning here: it is never resolved and stays exactly as written. Relative paths
// that MakeRelativePath produces for storing in files use "\" so that project
// files stay exchangeable with existing installations. Server paths (see
// IsServerPath) pass every routine unchanged. Nothing here changes the process's
// current folder; relative paths are expanded against it by reading it only.
// No path aliases are defined.

#include <QByteArray>
#include <QString>
#include <functional>

namespace core {

class TStream;

/// True for a path holding "://", a CR, a ":" after its second character, or a
/// storage text (IsStorageText).
bool IsServerPath(const QString& path);
/// The text, read as name=value lines (CR LF, CR or LF), has a non-empty "Storage"
/// value (name compared ignoring ASCII case).
bool IsStorageText(const QString& text);
/// True for a server path or an existing file.
bool IsServerPathOrFileExists(const QString& path);
/// True for a path that starts with a drive letter and ":".
bool IsDrivePath(const QString& path);

/// Separators unified to "/" (drive-letter and server paths unchanged).
QString NormalizeSeparators(const QString& path);
/// Separators unified to "\" (for texts stored in files; server paths unchanged).
QString ToStoredSeparators(const QString& path);
/// Separators unified, made a full path against the current folder, "." and ".."
/// removed. Server and drive-letter paths unchanged; empty stays empty.
QString ExpandPath(const QString& path);
/// The path made absolute against folder (the current folder when folder is empty),
/// cleaned. A "?" suffix is carried over unchanged. Server paths, drive-letter paths
/// and empty paths come back unchanged; an absolute path is only cleaned.
QString MakeAbsolutePath(const QString& path, const QString& folder);
/// The path relative to folder, with "\" separators and "..\" per level up
/// ("..\data\x.shp"); a "?" suffix is carried over. Server paths, empty paths and
/// drive-letter paths on another drive than folder's (compared ignoring case) come
/// back unchanged; the folder itself gives ".".
QString MakeRelativePath(const QString& path, const QString& folder);

/// The folder (without trailing separator) of a path whose file exists, else empty.
QString FolderOfExistingFile(const QString& path);
/// The folder part of a path without trailing separator ("a/b/c.txt" → "a/b"), as
/// written (separators not changed); "" when there is none.
QString FileFolder(const QString& path);
/// The last component ("a\b\c.txt" → "c.txt").
QString FileNameOf(const QString& path);
/// The last component without its extension ("a/b/c.txt" → "c").
QString FileNameWithoutExtension(const QString& path);
/// The extension with its dot, from the last "." of the last component ("" when none).
QString PathExtension(const QString& path);
/// The path without the extension of its last component.
QString PathWithoutExtension(const QString& path);
/// The path with its extension replaced by ext (given with its dot, or empty).
QString ChangePathExtension(const QString& path, const QString& ext);
/// The path without its extension, ".~", the extension without its dot:
/// "a.ini" → "a.~ini", "a" → "a.~".
QString BackupFileName(const QString& path);
/// The path followed by "~tmp".
QString TempFileName(const QString& path);
/// A new, not yet existing file name in the same folder as path (for atomic writes).
QString UniqueTempFileName(const QString& path);

/// True when a regular file exists at the path; False on any error or for server paths.
bool SafeFileExists(const QString& path);
/// True when a folder exists at the path; False on any error.
bool SafeFolderExists(const QString& path);
/// True when anything exists at the path (a file, a folder, a device, a pipe;
/// links followed); False on any error or for server and drive-letter paths.
/// Nothing is opened: a pipe never blocks.
bool SafePathExists(const QString& path);
/// The file that symbolic links at the path finally name (also when it does not
/// exist yet); the path unchanged when it is no link. EInOutError for a loop.
QString ResolveLinks(const QString& path);
/// Can the path, its backup name and its temporary name be written (existing ones
/// writable, missing ones creatable in a writable folder)?
bool CanWriteLayerFiles(const QString& path);

/// Copies a file (overwriting by default); EInOutError naming the paths and the
/// system's reason. The target is written atomically.
void CopyFileOrRaise(const QString& source, const QString& target, bool overwrite = true);
/// Renames or moves a file over the target; EInOutError on failure.
void MoveFileOrRaise(const QString& source, const QString& target);
/// Deletes a file; a missing file is no error; EInOutError when it cannot be deleted.
void DeleteFileOrRaise(const QString& path);
/// Creates a folder and its parents; EInOutError on failure.
void ForceFolders(const QString& path);
/// A file's bytes; EInOutError naming the path.
QByteArray ReadFileBytes(const QString& path);

/// Writes a file atomically: writer fills a temporary file in the same folder, which
/// is flushed to disk and renamed over the target. A target that is a symbolic
/// link is written through it: the link stays, the file it names is replaced. When writer raises or
/// any step fails the temporary is removed, the old file stays as it was, and the error is raised
/// (EInOutError naming the path for file errors).
void AtomicWriteFile(const QString& path, const std::function<void(TStream&)>& writer);
void AtomicWriteFile(const QString& path, const QByteArray& data);

} // namespace core
