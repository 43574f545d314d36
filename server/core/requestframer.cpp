/*
 * Splits the byte stream of a connection into HTTP requests and refuses what it will not serve.
 * feed() gathers a head up to its blank line, has parseRequestHead read it, checks the body limit,
 * asks onHead and then counts the body off by its length without keeping it. The state lives
 * between calls, so data may come in pieces of any size, and one piece may hold several requests.
 * A refusal ends the call at once.
 */
#include "core/requestframer.h"

#include <QList>

#include <algorithm>

namespace zelkor::server {

namespace {

Refusal refusal(int status, const char* reason, const QByteArray& text)
{
    return Refusal{status, QByteArray(reason), text};
}

bool isDigits(QByteArrayView v)
{
    // Plain digits only: toLongLong on its own would also take a sign, as in "+5".
    return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a comma-separated header value holds `token`, case-insensitive.
bool hasToken(QByteArrayView value, QByteArrayView token)
{
    for (const QByteArray& part : value.toByteArray().split(',')) {
        // Compares whole items, so "Keep-Alive, Close" holds close but "closed" does not.
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

Refusal parseRequestHead(QByteArrayView block, RequestHead* head)
{
    *head = RequestHead{};
    // Splitting at the line feed leaves a carriage return at the end of each line; the trimming
    // below removes it.
    const QList<QByteArray> lines = block.toByteArray().split('\n');
    const QByteArray requestLine = lines.value(0).trimmed();
    // Splits at every single space, so a doubled space gives more than three parts and the line is
    // refused.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return refusal(400, "Bad Request", "malformed request line");
    const QByteArray version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refusal(505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are served");
    bool keepAlive = false, close = false, sawLength = false;
    QByteArray expect;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Covers both a line without a colon and one with an empty name.
        if (colon <= 0)
            return refusal(400, "Bad Request", "malformed header line");
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // feed() finds the end of a body only by its declared length, so any other transfer coding
        // is turned down here.
        if (name == "transfer-encoding")
            return refusal(411, "Length Required", "a request body needs a Content-Length");
        if (name == "content-length") {
            // Eighteen digits stay far inside qint64; a second length could be read either way.
            if (sawLength || !isDigits(value) || value.size() > 18)
                return refusal(400, "Bad Request", "invalid Content-Length");
            sawLength = true;
            head->contentLength = value.toLongLong();
        } else if (name == "connection") {
            // Combined with || so that several Connection headers add up instead of the last one
            // winning.
            close = close || hasToken(value, "close");
            keepAlive = keepAlive || hasToken(value, "keep-alive");
        } else if (name == "expect") {
            expect = value.toLower();
        }
    }
    // HTTP/1.1 stays open by default and HTTP/1.0 closes unless it asks for keep-alive. When both
    // tokens are sent, close wins.
    head->close = close || (version == "HTTP/1.0" && !keepAlive);
    head->expectContinue = head->contentLength > 0 && expect == "100-continue";
    return {};
}

Refusal RequestFramer::feed(QByteArrayView data, const HeadHandler& onHead, qsizetype* consumed)
{
    qsizetype pos = 0;
    auto stop = [&](Refusal r) {
        if (consumed)
            *consumed = pos;
        return r;
    };
    while (pos < data.size()) {
        // Body bytes are only counted: with 10 left and 4 arriving, 6 stay open for the next call.
        // Whatever follows the body in the same data is read as the next head.
        if (m_bodyLeft > 0) {
            const qint64 take = std::min<qint64>(m_bodyLeft, data.size() - pos);
            m_bodyLeft -= take;
            pos += take;
            if (m_bodyLeft == 0)
                ++m_completed;
            continue;
        }
        const qsizetype before = m_header.size();
        // Only the new bytes (and the three before them) can complete the blank line, so a head
        // that arrives one byte at a time is not searched over and over.
        const qsizetype room = qsizetype(m_maxHeader) + 4 - before;
        // Never lets m_header grow past the limit plus four bytes. With a limit of 100 it holds at
        // most 104, which is just enough for a head of 100 and its blank line.
        const qsizetype add = std::min<qsizetype>(data.size() - pos, std::max<qsizetype>(room, 0));
        m_header.append(data.data() + pos, add);
        const qsizetype end = m_header.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
        if (end < 0) {
            // A head of exactly the limit may still end with the next bytes.
            if (m_header.size() >= m_maxHeader + 4)
                return stop(refusal(431, "Request Header Fields Too Large", "request header too large"));
            pos += add;
            continue;
        }
        // end counts from the start of m_header, of which the first `before` bytes came with
        // earlier calls. With 10 bytes held and the blank line found at 12, pos moves by 12 + 4 -
        // 10 = 6.
        pos += end + 4 - before;
        const QByteArray block = m_header.left(end);
        m_header.clear();
        if (block.size() > m_maxHeader)
            return stop(refusal(431, "Request Header Fields Too Large", "request header too large"));
        RequestHead head;
        if (Refusal r = parseRequestHead(block, &head))
            return stop(r);
        if (head.contentLength > m_maxBody) {
            Refusal r = refusal(413, "Payload Too Large",
                                "request body too large (limit " + QByteArray::number(m_maxBody) + " bytes)");
            // Carries the declared body length to the caller, as the client may still be sending
            // those bytes after the refusal.
            r.drain = head.contentLength;
            return stop(r);
        }
        if (onHead) {
            // Asked before any of the body is counted, so a request can be turned down on its head
            // alone.
            if (Refusal r = onHead(head)) {
                r.drain = head.contentLength;
                return stop(r);
            }
        }
        m_bodyLeft = head.contentLength;
        // A request without a body is complete right here, because the body branch above runs only
        // while bytes are left.
        if (m_bodyLeft == 0)
            ++m_completed;
    }
    return stop({});
}

}  // namespace zelkor::server
