#pragma once

#include <QByteArrayView>
#include <QString>

namespace zelkor::server {

// One request applies at most this many operations; its answer (one result each) stays bounded with it.
inline constexpr qsizetype kMaxOperationsPerRequest = 10000;

// The refusal text for a request with too many operations.
QString tooManyOperationsText();

// Counts the items of the array that the top-level member `key` of a JSON object text holds,
// without building the document; stops counting once past `limit`. Any input is safe to pass:
// what is not well-formed simply yields a count that the full parse then judges.
qsizetype countMemberArrayItems(QByteArrayView json, QByteArrayView key, qsizetype limit);

}  // namespace zelkor::server
