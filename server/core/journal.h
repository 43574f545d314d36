#pragma once

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace zelkor::server {

// An append-only file of changes, one compact JSON object per line, each numbered ("seq") and ending
// in a checksum ("sum"). A line is handed to the operating system before the change is answered, so a
// crash of the process loses nothing that was acknowledged; the snapshot files are the checkpoint
// after which it is emptied.
class Journal {
public:
    static constexpr const char* kSeqKey = "seq";

    explicit Journal(const QString& path);

    struct Contents {
        QList<QJsonObject> entries;  // complete lines, in order
        qint64 lastSeq = 0;
        bool tornTail = false;       // the last line was cut short (a crash while writing it)
        QString damage;              // a complete line could not be read or failed its checksum; reading stopped there
        int lostLines = 0;           // that line and the complete ones after it
        qint64 validBytes = 0;       // length of the readable prefix
    };
    // Reads what is there; a missing file reads as empty.
    Contents read() const;

    // Opens for appending after `validBytes` (anything behind them is cut off); numbering goes on after `lastSeq`.
    bool open(qint64 validBytes, qint64 lastSeq, QString* error);
    bool isOpen() const { return m_file.isOpen(); }
    // Writes one line with the next number; returns that number, or 0 when the write failed. A failed
    // line is cut off again, so the file keeps ending with a whole line unless tornTail() says otherwise.
    qint64 append(QJsonObject entry, QString* error);
    bool tornTail() const { return m_tornTail; }
    // The line append() writes for an entry that already holds its number.
    static QByteArray encode(const QJsonObject& entry);
    // Empties the file once everything in it is in a checkpoint; numbering goes on.
    bool truncate(QString* error);
    // Moves an unreadable journal aside so that it is kept but never replayed again.
    bool moveAside(const QString& suffix, QString* error);

    qint64 lastSeq() const { return m_lastSeq; }
    // Numbering for a journal that is not written (its number still goes into the checkpoints).
    void continueAfter(qint64 seq) { m_lastSeq = seq; }
    qint64 size() const { return m_size; }
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
    qint64 m_lastSeq = 0;
    qint64 m_size = 0;
    bool m_tornTail = false;
};

}  // namespace zelkor::server
