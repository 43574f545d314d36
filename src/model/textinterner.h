#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <string_view>

namespace zelkor {

// Texts that many records repeat (a clip's kind, track and source) as one QString each: every
// record holds a copy of the same implicitly shared string instead of characters of its own.
// One interner serves the reading of one snapshot; it starts out holding the kinds, so a clip's
// default kind and a read "video" are the same string.
class TextInterner
{
public:
    TextInterner();
    QString intern(QStringView text);
    // The same from UTF-8 bytes (invalid bytes read as U+FFFD), without decoding a text met before.
    QString internUtf8(std::string_view bytes);

private:
    QHash<QStringView, QString> m_texts;  // each key views its own value's characters
    QHash<QByteArray, QString> m_utf8;
};

// The text rule for a field whose value usually repeats from one record to the next: an equal
// value gives the previous text without a lookup.
class RepeatedText
{
public:
    explicit RepeatedText(TextInterner &interner) : m_interner(interner) {}
    QString utf8(std::string_view bytes);
    QString text(const QString &text);

private:
    TextInterner &m_interner;
    std::string_view m_lastBytes;  // valid while the bytes read from are
    bool m_haveBytes = false;
    QString m_last;
};

} // namespace zelkor
