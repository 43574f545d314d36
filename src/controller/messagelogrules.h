#pragma once

#include <QColor>
#include <QString>

// How a line of the message log looks, by author.
namespace zelkor {

inline constexpr int kMaxLogLines = 300;
// A longer text is cut to this many characters and a note of its full length: the log stays
// readable and its memory bounded, whatever an agent sends.
inline constexpr int kMaxLogTextChars = 20000;

struct LogStyle {
    QString label;
    QColor color;
};

// "human", "agent", "system", "error"; any other author gets no label and the system colour.
LogStyle logStyle(const QString &author);
// "[label] text", the text cut to kMaxLogTextChars.
QString logLineText(const QString &author, const QString &text);
// Conversation messages are logged as "human", "agent" or, for any other author, "system".
QString messageLogAuthor(const QString &messageAuthor);

} // namespace zelkor
