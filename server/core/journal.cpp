#include "core/journal.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace zelkor::server {

namespace {

// Every line ends in `,"sum":"<8 hex>"}`: the first bytes of the MD5 of the line without that member.
// Lines written before there was a sum carry none and are read as they are.
constexpr QByteArrayView kSumHead = ",\"sum\":\"";
constexpr qsizetype kSumHex = 8;
constexpr qsizetype kSumTail = kSumHead.size() + kSumHex + 2;

QByteArray sumOf(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex().left(kSumHex);
}

enum class LineState { Ok, Unreadable, BadSum };

LineState parseLine(const QByteArray& line, QJsonObject* out)
{
    QByteArray body = line;
    const bool summed = line.size() > kSumTail + 1 && line.endsWith("\"}")
                        && QByteArrayView(line).sliced(line.size() - kSumTail, kSumHead.size()) == kSumHead;
    if (summed) {
        body = line.left(line.size() - kSumTail) + '}';
        if (sumOf(body) != QByteArrayView(line).sliced(line.size() - kSumHex - 2, kSumHex))
            return LineState::BadSum;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return LineState::Unreadable;
    *out = doc.object();
    // A sum member that is not where it belongs means the line was altered.
    if (out->contains(QLatin1String("sum")))
        return LineState::BadSum;
    return LineState::Ok;
}

}  // namespace

Journal::Journal(const QString& path) : m_file(path) {}

QByteArray Journal::encode(const QJsonObject& entry)
{
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    const QByteArray sum = sumOf(line);
    line.chop(1);
    line.append(kSumHead.data(), kSumHead.size()).append(sum).append("\"}\n");
    return line;
}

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
        if (nl < 0) {
            // Only a line still being written when the process died lacks its line feed.
            c.tornTail = true;
            break;
        }
        QJsonObject entry;
        const LineState state = parseLine(all.mid(pos, nl - pos), &entry);
        const qint64 seq = entry.value(QLatin1String(kSeqKey)).toInteger();
        if (state != LineState::Ok || seq <= c.lastSeq) {
            const int line = int(c.entries.size()) + 1;
            const int after = int(all.mid(nl + 1).count('\n'));
            c.damage = QStringLiteral("line %1 %2").arg(line).arg(state == LineState::BadSum ? QStringLiteral("fails its checksum")
                                                                 : state == LineState::Unreadable ? QStringLiteral("cannot be read")
                                                                                                  : QStringLiteral("is out of order"));
            c.lostLines = 1 + after;
            break;
        }
        c.entries.append(entry);
        c.lastSeq = seq;
        pos = nl + 1;
        c.validBytes = pos;
    }
    return c;
}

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
    m_tornTail = false;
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
    const QByteArray line = encode(entry);
    qint64 written = m_file.write(line);
    if (written > 0 && written < line.size()) {
        // A short write reports no reason; the next attempt fails with the system's one (ENOSPC, EFBIG).
        const qint64 more = m_file.write(line.constData() + written, line.size() - written);
        if (more > 0)
            written += more;
    }
    if (written == line.size()) {
        m_size += written;
        m_lastSeq = seq;
        return seq;
    }
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
    // The part of the line that did reach the file is cut off again, so the next line follows whole ones.
    if (written > 0 && !(m_file.resize(m_size) && m_file.seek(m_size)))
        m_tornTail = true;
    return 0;
}

bool Journal::truncate(QString* error)
{
    if (!m_file.isOpen() || !m_file.resize(0) || !m_file.seek(0)) {
        if (error)
            *error = QStringLiteral("cannot empty %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    m_size = 0;
    m_tornTail = false;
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
