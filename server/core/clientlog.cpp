/*
 * Writes each report as a single UTF-8 line with a UTC time, escaping line breaks so a message
 * can't pose as several reports, and moves a full log aside before appending.
 */
#include "core/clientlog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace zelkor::server {

bool ClientLog::append(const QString& level, const QString& message, QString* error)
{
    QString text = message.left(kMaxMessageChars);
    text.replace('\r', QStringLiteral("\\r")).replace('\n', QStringLiteral("\\n"));
    const QString lvl = level.left(16).simplified();
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + ' '
                             + (lvl.isEmpty() ? QStringLiteral("INFO") : lvl) + ' ' + text + '\n').toUtf8();
    // A missing log counts as size 0. The old backup goes first because QFile::rename doesn't
    // overwrite.
    if (QFileInfo(m_path).size() + line.size() > kMaxBytes) {
        const QString old = m_path + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(m_path, old);
    }
    QFile file(m_path);
    if (!file.open(QIODevice::Append) || file.write(line) != line.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace zelkor::server
