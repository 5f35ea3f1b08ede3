#pragma once

// The folder of uploaded cut images. Each upload becomes a new file with a
// random name, so a replacement never overwrites the file a committed row
// still names. An upload is first written as a temporary of the same random
// part (".upload-<hex>.tmp" for "img-<hex>.png") and renamed once its row is
// committed; start-up finishes or discards what a crash interrupted. The
// store never deletes an image that its database did not ask it to delete.
// A store holds its folder's lock for its whole life: a second server on the
// same folder would take another server's fresh temporaries for leftovers.

#include "FolderLock.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <memory>

namespace server {

class ImageStore
{
public:
    // Raises std::runtime_error naming the folder when another process holds it.
    explicit ImageStore(QString folder);

    QString Folder() const { return FFolder; }

    // A fresh image name ("img-<32 hex>.png").
    static QString NewImageName();
    // Writes bytes to the temporary of an image name, flushed to disk with its name.
    void WriteTemporary(const QString& imageName, const QByteArray& bytes) const;
    // Renames the temporary of an image name into place (Recover repeats a lost rename).
    void Publish(const QString& imageName) const;
    // Removes the temporary of an image name; a missing file is no error.
    void DiscardTemporary(const QString& imageName) const;
    // Reads a stored image by its file name; raises std::runtime_error when unreadable.
    QByteArray Read(const QString& fileName) const;
    // The stored image opened for reading; raises std::runtime_error when unreadable.
    std::unique_ptr<QFile> Open(const QString& fileName) const;
    // Removes a stored image; a missing file is no error.
    void Remove(const QString& fileName) const;

    struct Recovery
    {
        int published = 0; // temporaries of committed rows, renamed into place
        int discarded = 0; // temporaries of uploads that never committed
        int unnamed = 0;   // images no row names: left in place
    };
    // After a restart: renames the temporaries whose image `referenced` names,
    // deletes the other temporaries, and leaves (and logs) images it does not name.
    Recovery Recover(const QSet<QString>& referenced) const;

    // True for the names NewImageName gives.
    static bool IsImageName(const QString& fileName);

private:
    QString PathOf(const QString& fileName) const;
    QString TemporaryOf(const QString& imageName) const;

    QString FFolder;
    FolderLock FLock;
};

// True when bytes are one whole PNG: the signature, then well-formed chunks
// with matching CRCs, starting with a header of a non-empty image and ending
// with IEND, and nothing after it.
bool IsPngImage(const QByteArray& bytes);

} // namespace server
