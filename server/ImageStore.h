#pragma once

// The folder of uploaded cut images. Each upload becomes a new file with a
// random name, so a replacement never overwrites the file a committed row
// still names; files no row names are removed at start.

#include <QByteArray>
#include <QSet>
#include <QString>

namespace server {

class ImageStore
{
public:
    explicit ImageStore(QString folder);

    QString Folder() const { return FFolder; }

    // Writes bytes to a temporary file in the folder, flushed to disk; returns its path.
    QString WriteTemporary(const QByteArray& bytes) const;
    // Renames a temporary file to a new image name in the folder; returns the name.
    QString Publish(const QString& temporaryPath) const;
    // Reads a stored image by its file name; raises std::runtime_error when unreadable.
    QByteArray Read(const QString& fileName) const;
    // Removes a stored image or temporary; a missing file is no error.
    void Remove(const QString& fileName) const;
    // Deletes temporaries and images that `referenced` does not name; returns how many.
    int CleanUp(const QSet<QString>& referenced) const;

    // True for the names Publish gives.
    static bool IsImageName(const QString& fileName);

private:
    QString FFolder;
};

// True when bytes are a PNG (signature) that decodes to a non-empty image.
bool IsPngImage(const QByteArray& bytes);

} // namespace server
