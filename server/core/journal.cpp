/*
 * Keeps numbered changes as lines of JSON in one file. read() finds the intact prefix, and its
 * validBytes and lastSeq are what open() needs to cut off the rest and go on numbering. After that
 * append() adds lines until truncate() empties the file.
 */
#include "core/journal.h"

#include <QJsonDocument>

namespace zelkor::server {

Journal::Journal(const QString& path) : m_file(path) {}

Journal::Contents Journal::read() const
{
    Contents c;
    QFile file(m_file.fileName());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return c;
    const QByteArray all = file.readAll();
    qsizetype pos = 0;
    while (pos < all.size()) {
        const qsizetype nl = all.indexOf('\n', pos);
        const bool last = nl < 0 || nl + 1 == all.size();
        const QByteArray line = all.mid(pos, (nl < 0 ? all.size() : nl) - pos);
        QJsonParseError err{};
        // A line without its line break counts as unfinished, even if its JSON is whole.
        const QJsonDocument doc = nl < 0 ? QJsonDocument() : QJsonDocument::fromJson(line, &err);
        // A missing number reads as 0 and lastSeq starts at 0, so such a line is refused just like
        // a repeated or falling number; gaps are accepted.
        const qint64 seq = doc.object().value(QLatin1String(kSeqKey)).toInteger();
        if (nl < 0 || err.error != QJsonParseError::NoError || !doc.isObject() || seq <= c.lastSeq) {
            // Only the very last line can be cut short by a crash; anything else is damage.
            if (last)
                c.tornTail = true;
            else
                c.damage = QStringLiteral("line %1 cannot be read").arg(c.entries.size() + 1);
            break;
        }
        c.entries.append(doc.object());
        c.lastSeq = seq;
        pos = nl + 1;
        // Good lines of 20 and 30 bytes followed by a stub of 7 leave 50 here, and open() then
        // cuts the stub off.
        c.validBytes = pos;
    }
    return c;
}

// ReadWrite creates a missing file and keeps the content of an existing one, where WriteOnly alone
// would empty it. A failure leaves the file closed, so append() refuses.
bool Journal::open(qint64 validBytes, qint64 lastSeq, QString* error)
{
    m_file.close();
    m_lastSeq = lastSeq;
    // Unbuffered: every line reaches the operating system in one write, before the answer goes out.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !m_file.resize(validBytes)
        || !m_file.seek(validBytes)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(m_file.fileName(), m_file.errorString());
        m_file.close();
        return false;
    }
    m_size = validBytes;
    return true;
}

qint64 Journal::append(QJsonObject entry, QString* error)
{
    if (!m_file.isOpen()) {
        if (error)
            *error = QStringLiteral("%1 is not open").arg(m_file.fileName());
        return 0;
    }
    const qint64 seq = m_lastSeq + 1;
    entry.insert(QLatin1String(kSeqKey), seq);
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    line.append('\n');
    const qint64 written = m_file.write(line);
    if (written != line.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        if (written > 0)
            m_size += written;
        return 0;
    }
    m_size += written;
    // The number counts as used only now; after 41, a failed write leaves 42 for the next entry.
    m_lastSeq = seq;
    return seq;
}

bool Journal::truncate(QString* error)
{
    // Without seek(0) the next write would land at the old end, behind a gap.
    if (!m_file.isOpen() || !m_file.resize(0) || !m_file.seek(0)) {
        if (error)
            *error = QStringLiteral("cannot empty %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    m_size = 0;
    return true;
}

bool Journal::moveAside(const QString& suffix, QString* error)
{
    m_file.close();
    if (!QFile::exists(m_file.fileName()))
        return true;
    const QString aside = m_file.fileName() + suffix;
    // rename() does not overwrite, so an earlier file under the same suffix is kept and the call
    // fails.
    if (!QFile::rename(m_file.fileName(), aside)) {
        if (error)
            *error = QStringLiteral("cannot move %1 aside").arg(m_file.fileName());
        return false;
    }
    return true;
}

}  // namespace zelkor::server
