/*
 * Counts the operations of a request in its raw text, so that an oversized batch can be noticed
 * without building a JSON document. A single pass tracks strings, escapes and nesting depth. An
 * item counts at the first character of a value that follows the opening bracket or a comma of the
 * wanted array.
 */
#include "core/opsbatch.h"

#include <algorithm>

namespace zelkor::server {

QString tooManyOperationsText()
{
    return QStringLiteral("too many operations in one request (at most %1); nothing was applied")
        .arg(kMaxOperationsPerRequest);
}

// For {"ops":[1,{"a":[2,3]}]} and the key ops, target is 2. The 1 and the inner brace are met at
// depth 2 and count, while 2 and 3 sit at depth 4 and do not, so the result is 2.
qsizetype countMemberArrayItems(QByteArrayView json, QByteArrayView key, qsizetype limit)
{
    int depth = 0;
    bool inString = false, escape = false, afterColon = false;
    qsizetype stringStart = 0;
    QByteArrayView lastString, memberKey;
    int target = -1;  // depth inside the array being counted, -1 while none
    bool wantItem = false;
    qsizetype count = 0, best = 0;
    auto item = [&] {
        if (target >= 0 && depth == target && wantItem) {
            ++count;
            // Cleared at the first character, so 123 counts once and an empty array or a trailing
            // comma adds nothing.
            wantItem = false;
        }
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"') {
                inString = false;
                if (depth == 1)
                    lastString = json.sliced(stringStart, i - stringStart);
            }
            continue;
        }
        switch (c) {
        case ' ': case '\t': case '\r': case '\n':
            break;
        case '"':
            item();
            inString = true;
            stringStart = i + 1;
            break;
        case ':':
            if (depth == 1) {
                memberKey = lastString;
                afterColon = true;
            }
            break;
        case '{': case '[':
            item();
            if (c == '[' && depth == 1 && afterColon && memberKey == key && target < 0) {
                target = depth + 1;
                wantItem = true;
                count = 0;
            }
            afterColon = false;
            ++depth;
            break;
        case '}': case ']':
            if (depth == target) {
                // If the key appears more than once, the largest array decides.
                best = std::max(best, count);
                target = -1;
            }
            // Surplus closing brackets must not take depth to -1, which would match the idle value
            // of target.
            depth = std::max(0, depth - 1);
            break;
        case ',':
            if (depth == target)
                wantItem = true;
            if (depth == 1)
                afterColon = false;
            break;
        default:
            item();
            break;
        }
        // The count grows by one at a time, so stopping here returns limit + 1, enough to show
        // that the limit is passed.
        if (std::max(best, count) > limit)
            return std::max(best, count);
    }
    return std::max(best, target >= 0 ? count : 0);
}

}  // namespace zelkor::server
