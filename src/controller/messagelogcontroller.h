#pragma once

#include "model/workspace.h"

#include <QObject>
#include <QSet>
#include <QString>

class QListWidget;

namespace zelkor {

// The message log: client notices and the conversation, one coloured line each, newest last,
// at most kMaxLogLines lines.
class MessageLogController : public QObject {
    Q_OBJECT
public:
    explicit MessageLogController(QListWidget *log, QObject *parent = nullptr);

    void appendLog(const QString &author, const QString &text);
    // Shows a conversation message once per id; messages without an id are never shown.
    void appendMessage(const MessageDto &msg);
    // Task switch: the log is emptied and every message may be shown again.
    void reset();

private:
    QListWidget *m_log;
    QSet<QString> m_seenMessageIds;
};

} // namespace zelkor
