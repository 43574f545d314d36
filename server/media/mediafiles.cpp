/*
 * Holds the file handling that media jobs share: bounded reads, writes that appear in one step,
 * cache trimming, and the choice of import and render paths. A producer asks temporarySibling for
 * a name, writes there, then calls moveIntoPlace, so the final name holds either the old content
 * or the complete new content. The leading dot of those temporary names is also what the import
 * listing and the cache trimming pass over. Failures come back as return values, and nothing is
 * kept between calls.
 */
#include "media/mediafiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cstdio>

namespace zelkor {

bool readSmallFile(const QString& path, QByteArray* out, qint64 limit)
{
    QFile f(path);
    // An empty file counts as a failure, so callers never get true with no bytes; a file of
    // exactly `limit` bytes is still accepted.
    if (!f.open(QIODevice::ReadOnly) || f.size() > limit || f.size() == 0)
        return false;
    *out = f.readAll();
    return out->size() == f.size();
}

QString temporarySibling(const QString& path)
{
    // For /r/a.mp4 this gives /r/.a.mp4.<random hex>.part. Staying in the same folder keeps both
    // names on one filesystem, which the later rename needs.
    const QFileInfo fi(path);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName()
           + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

bool moveIntoPlace(const QString& from, const QString& to)
{
    // std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses when
    // the new name is taken.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(data);
    // The result of write() needs no check here: QSaveFile remembers a write error, and commit()
    // then returns false and leaves the old file untouched.
    return f.commit();
}

int pruneCache(const QString& dir, qint64 maxBytes)
{
    // Time order alone is newest first; Reversed puts the oldest files at the front, where removal
    // starts.
    QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo& fi : files)
        total += fi.size();
    if (total <= maxBytes)
        return 0;
    int removed = 0;
    for (const QFileInfo& fi : files) {
        // Stopping at three quarters leaves room, so the next few writes do not trigger another
        // pass. With maxBytes 1000, removal starts above 1000 and ends at 750 or less.
        if (total <= maxBytes / 4 * 3)
            break;
        if (fi.fileName().startsWith(QLatin1Char('.')))
            continue;  // a file still being written
        if (QFile::remove(fi.absoluteFilePath())) {
            total -= fi.size();
            ++removed;
        }
    }
    return removed;
}

QStringList importCandidates(const QString& canonicalDir, QStringList* skipped, int limit)
{
    QStringList out;
    // The closing slash matters for the prefix test: without it, /a/b would also match
    // /a/bc/x.mp4.
    const QString prefix = canonicalDir.endsWith(QLatin1Char('/')) ? canonicalDir : canonicalDir + QLatin1Char('/');
    // QDir::System brings in broken links and special files, so they end up in `skipped` instead
    // of vanishing silently.
    const QFileInfoList entries =
        QDir(canonicalDir).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        if (fi.fileName().startsWith(QLatin1Char('.')))
            continue;
        const QString target = fi.canonicalFilePath();
        if (target.isEmpty() || !target.startsWith(prefix) || !QFileInfo(target).isFile()) {
            skipped->append(fi.fileName());
            continue;
        }
        if (out.size() >= limit) {
            skipped->append(fi.fileName());
            continue;
        }
        // A link and the file it points to resolve to the same path, which is listed once.
        if (!out.contains(target))
            out.append(target);
    }
    return out;
}

QString resolveRenderTarget(const QString& rendersDir, const QString& out, const QString& timelineName,
                            QString* path)
{
    const QString dir = QFileInfo(rendersDir).canonicalFilePath();
    if (dir.isEmpty())
        return QStringLiteral("无法创建渲染目录");
    QString name;
    if (out.trimmed().isEmpty()) {
        QString base;
        // Anything but letters, digits, '-' and '_' becomes '_', so no separator gets through:
        // "a/b c" turns into "a_b_c".
        for (const QChar c : timelineName)
            base += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c : QLatin1Char('_');
        if (base.isEmpty())
            base = QStringLiteral("render");
        name = base.left(80) + QLatin1Char('_')
               + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".mp4");
    } else {
        const QString given = QDir::isAbsolutePath(out) ? out : dir + QLatin1Char('/') + out;
        const QFileInfo fi(QDir::cleanPath(given));
        // Comparing the resolved parent with the resolved folder accepts other spellings of the
        // renders folder, but refuses subfolders and paths that climb out of it.
        const QString parent = QFileInfo(fi.absolutePath()).canonicalFilePath();
        if (parent != dir || fi.fileName().isEmpty() || fi.fileName() == QLatin1String("..")
            || fi.fileName() == QLatin1String("."))
            return QStringLiteral("out 必须是渲染目录（%1）里的文件").arg(dir);
        if (fi.isSymLink() || fi.isDir())
            return QStringLiteral("out 不能是目录或链接");
        name = fi.fileName();
    }
    *path = dir + QLatin1Char('/') + name;
    return {};
}

}  // namespace zelkor
