#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QString>

#include <optional>

// Where the snapshot reader's strict JSON parsing must give what Qt's parser gives. The reader
// parses strict JSON at memory speed; text beyond it (a backslash before a byte that starts no
// escape, raw control characters in strings, numbers such as "1." or ".5") is what Qt's parser
// has always read, and a backend writing it is broken but not hostile, so it still loads, through
// Qt's parser. The rules below keep the two readings one.
namespace zelkor::jsontext {

inline constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

// Readable bytes the strict parser may touch past the end of a text; text without them is
// copied first.
inline constexpr qsizetype kPadding = 64;

// A byte order mark before the top value is no text: both parsers skip it.
QByteArrayView withoutLeadingBom(QByteArrayView text);

// Invalid UTF-8 reads as U+FFFD in both; a byte order mark inside the text is text. The strict
// parser refuses such bytes, so they are replaced first.
QByteArray replaceInvalidUtf8(QByteArrayView bytes);

// Qt's parser refuses a number that is not zero but rounds to zero, which the strict parser reads
// as 0. Such a number needs a negative exponent or a long run of zeros; a part that has either
// (a label such as "1e-3" will do) is left to the reading of the whole that Qt's parser may do.
bool mayUnderflow(QByteArrayView text);

// Qt's parser drops a byte order mark that starts a text as raw bytes but keeps one written as
// an escape, which the strict parser's unescaped text cannot tell apart; and it sorts an object's
// members by name, so of two whose names read the same once a leading mark is dropped, the one
// sorting last counts, not the last in the text. Text with a string that may start with a mark
// of either kind is left to Qt's parser.
bool mayStartTextWithBom(QByteArrayView text);
// mayUnderflow || mayStartTextWithBom, in fewer passes: a part with either is not read on its own.
bool leftToQtParser(QByteArrayView text);
// Whether a quoted member name starts with a byte order mark as raw bytes (see above).
bool startsWithRawBom(QByteArrayView quoted);

// Qt's parser as the reader uses it: text with invalid UTF-8 is decoded (invalid bytes read as
// U+FFFD) and parsed again. On a refusal *error is Qt's reason.
std::optional<QJsonDocument> parseLenient(QByteArrayView text, QString *error);

// A JSON string's text as a member name reads, from its quoted text as it stands in the JSON;
// nothing when neither parser accepts it. Names of records in a collection (timelines by id)
// read as text does, which drops a byte order mark written as raw bytes at the start; the
// snapshot's own members (notes, timelines...) are told apart by their exact bytes, so for those
// `keepLeadingBom` keeps it.
std::optional<QString> readJsonString(QByteArrayView quoted, bool keepLeadingBom = false);

} // namespace zelkor::jsontext
