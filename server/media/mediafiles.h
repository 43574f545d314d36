#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zelkor {

// Reads a whole file of at most `limit` bytes; false when missing, unreadable or larger.
bool readSmallFile(const QString& path, QByteArray* out, qint64 limit = 256 * 1024 * 1024);
// A unique hidden name next to `path`, for writing before the rename into place.
QString temporarySibling(const QString& path);
// Renames over `to` in one step, so readers never see half a file.
bool moveIntoPlace(const QString& from, const QString& to);
bool writeFileAtomically(const QString& path, const QByteArray& data);
// Keeps a cache folder within `maxBytes`: when it is over, the oldest files go until it is
// at three quarters. Returns how many files were removed.
int pruneCache(const QString& dir, qint64 maxBytes);

// The files of one folder to try importing, in name order: plain entries only, no
// subfolders, no hidden names. A symbolic link counts only when it resolves to a file
// inside the folder; `skipped` collects the names left out for that reason.
QStringList importCandidates(const QString& canonicalDir, QStringList* skipped, int limit);

// Where a render goes: `out` (a file name, or a path naming a file directly inside the
// renders folder) or, when empty, a name made from the timeline's name. Empty text on success.
QString resolveRenderTarget(const QString& rendersDir, const QString& out, const QString& timelineName,
                            QString* path);

}  // namespace zelkor
