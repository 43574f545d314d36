/*
 * Turns the bytes of one connection into whole HTTP requests. feed() gathers a head byte by byte;
 * at the blank line endHead() parses it, checks the body limit and asks the caller's handler, and
 * a body is then copied in bulk until its declared length is reached. Finished requests wait in
 * m_ready until takeRequest() removes them. The parsing steps report through a Refusal whose
 * status 0 means success, and the first refusal feed() meets is kept and handed back on later
 * calls.
 */
#include "core/requestframer.h"

#include <algorithm>

namespace zelkor::server {

namespace {

Refusal refusal(int status, const QByteArray& text)
{
    return Refusal{status, text};
}

Refusal badRequest(const char* text)
{
    return refusal(400, text);
}

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView v)
{
    // all_of is true for an empty range, so the emptiness test is what rejects an empty method or
    // header name.
    return !v.isEmpty() && std::all_of(v.begin(), v.end(), isTokenChar);
}

bool isDigits(QByteArrayView v)
{
    // Signs and blanks fail here, so "+5" is not a number even though Qt's own conversion would
    // take it.
    return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Visible characters, blanks and bytes above ASCII; no controls (NUL, CR, LF, DEL, ...).
bool isFieldValue(QByteArrayView v)
{
    return std::all_of(v.begin(), v.end(), [](char ch) {
        // Where char is signed, bytes above 0x7f are negative; the cast makes them 0x80 to 0xff,
        // so they pass the range test.
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7f);
    });
}

QByteArrayView trimmedBlanks(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

// Whether a comma-separated header value holds `token`, case-insensitive.
bool hasToken(QByteArrayView value, QByteArrayView token)
{
    qsizetype from = 0;
    // In "keep-alive, close" the first comma is at 10, so the second item starts at 11 and is
    // trimmed to "close". Without a further comma the item runs to the end, and from then passes
    // the size and ends the loop.
    while (from <= value.size()) {
        qsizetype comma = value.indexOf(',', from);
        if (comma < 0)
            comma = value.size();
        if (trimmedBlanks(value.sliced(from, comma - from)).compare(token, Qt::CaseInsensitive) == 0)
            return true;
        from = comma + 1;
    }
    return false;
}

Refusal parseRequestLine(QByteArrayView line, RequestHead* head)
{
    const qsizetype sp1 = line.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
    // Exactly two spaces must split the line. "GET  / HTTP/1.1" with a doubled space has a third
    // one at index 6 and is refused; a leading space gives sp1 = 0 and is refused too.
    if (sp1 <= 0 || sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0)
        return badRequest("malformed request line");
    const QByteArrayView method = line.first(sp1);
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = line.sliced(sp2 + 1);
    // Only paths are served here: no proxy forms, and nothing a reader could split elsewhere.
    const bool targetOk = !target.isEmpty() && target.front() == '/'
        && std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (!isToken(method) || !targetOk)
        return badRequest("malformed request line");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A well-formed but unserved version such as "HTTP/2.0" gets 505, while "HTTP/11" or
        // "http/1.1" is merely malformed. The size test comes first because the later ones read
        // fixed positions.
        const bool looksLikeHttp = version.size() == 8 && version.startsWith("HTTP/") && isDigits(version.sliced(5, 1))
            && version[6] == '.' && isDigits(version.sliced(7, 1));
        if (looksLikeHttp)
            return refusal(505, "only HTTP/1.0 and HTTP/1.1 are served");
        return badRequest("malformed request line");
    }
    // Filled only after every check has passed. The views point into the caller's block, so the
    // head takes copies.
    head->method = method.toByteArray();
    head->target = target.toByteArray();
    head->version = version.toByteArray();
    return {};
}

}  // namespace

QByteArray RequestHead::header(QByteArrayView lowerName) const
{
    for (const auto& [name, value] : headers) {
        // The comparison is exact and stored names are lower case, so a name passed with capitals
        // finds nothing.
        if (name == lowerName)
            return value;
    }
    return {};
}

Refusal parseRequestHead(QByteArrayView block, RequestHead* head)
{
    *head = RequestHead{};
    bool keepAlive = false, close = false, sawLength = false, sawHost = false;
    QByteArray expect;
    qsizetype from = 0;
    // The last line carries no CR LF, since the caller cuts it off, and runs to the end of the
    // block. A block that still ended in CR LF would give an empty last line, which is refused for
    // lack of a colon.
    for (int lineNo = 0; from <= block.size(); ++lineNo) {
        qsizetype end = block.indexOf('\n', from);
        if (end < 0)
            end = block.size();
        else if (end == from || block[end - 1] != '\r')
            return badRequest("line ends in a request head must be CR LF");
        // Leaves out the CR as well. In "GET / HTTP/1.1" plus CR LF the LF is at 15, so the line
        // is 14 bytes long and the next starts at 16.
        const QByteArrayView line = block.sliced(from, (end < block.size() ? end - 1 : end) - from);
        from = end + 1;
        if (line.contains('\r'))
            return badRequest("line ends in a request head must be CR LF");
        if (lineNo == 0) {
            if (Refusal r = parseRequestLine(line, head))
                return r;
            continue;
        }
        if (!line.isEmpty() && isBlank(line.front()))
            return badRequest("folded header lines are not accepted");
        const qsizetype colon = line.indexOf(':');
        // The token test also refuses a blank between name and colon, as in "Host : a".
        if (colon <= 0 || !isToken(line.first(colon)))
            return badRequest("malformed header line");
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = trimmedBlanks(line.sliced(colon + 1));
        if (!isFieldValue(value))
            return badRequest("malformed header line");
        if (name == "transfer-encoding")
            return refusal(411, "a request body needs a Content-Length");
        if (name == "content-length") {
            // Eighteen digits stay far inside qint64; a second length could be read either way.
            if (sawLength || !isDigits(value) || value.size() > 18)
                return badRequest("invalid Content-Length");
            sawLength = true;
            head->contentLength = value.toLongLong();
        } else if (name == "host") {
            // Which of two names the loopback check would look at is anyone's guess.
            if (sawHost)
                return badRequest("more than one Host header");
            sawHost = true;
        } else if (name == "connection") {
            // Several Connection headers add up, so the outcome is settled only after the last
            // line.
            close = close || hasToken(value, "close");
            keepAlive = keepAlive || hasToken(value, "keep-alive");
        } else if (name == "expect") {
            expect = value.toByteArray().toLower();
        }
        head->headers.append({name, value.toByteArray()});
    }
    // "close" wins over "keep-alive". HTTP/1.1 stays open by default, HTTP/1.0 only when asked.
    head->close = close || (head->version == "HTTP/1.0" && !keepAlive);
    head->expectContinue = head->contentLength > 0 && expect == "100-continue";
    return {};
}

ParsedRequest RequestFramer::takeRequest()
{
    // Call only while hasRequest() is true; front() of an empty deque is undefined.
    ParsedRequest r = std::move(m_ready.front());
    m_ready.pop_front();
    return r;
}

Refusal RequestFramer::endHead(const HeadHandler& onHead)
{
    // Drops the CR LF of the last line together with that of the blank line, the form
    // parseRequestHead() expects.
    const QByteArray block = m_header.chopped(4);
    m_header.clear();
    RequestHead head;
    if (Refusal r = parseRequestHead(block, &head))
        return r;
    if (head.contentLength > m_maxBody) {
        Refusal r = refusal(413, "request body too large (limit " + QByteArray::number(m_maxBody) + " bytes)");
        r.drain = head.contentLength;
        return r;
    }
    if (onHead) {
        if (Refusal r = onHead(head)) {
            // Overwrites whatever drain the handler set: none of the body has been read at this
            // point.
            r.drain = head.contentLength;
            return r;
        }
    }
    ++m_heads;
    m_current = ParsedRequest{std::move(head), {}};
    // A request without a body is queued here, as feed() would otherwise complete it only once
    // further bytes arrived.
    if (m_current.head.contentLength == 0) {
        m_ready.push_back(std::move(m_current));
        ++m_completed;
    } else {
        m_inBody = true;
    }
    return {};
}

Refusal RequestFramer::feed(QByteArrayView data, const HeadHandler& onHead, qsizetype* consumed)
{
    qsizetype pos = 0;
    // Each return of feed() goes through here, so the refusal is remembered and consumed is set on
    // all paths.
    auto stop = [&](const Refusal& r) {
        if (r)
            m_refused = r;
        if (consumed)
            *consumed = pos;
        return r;
    };
    if (m_refused)
        return stop(m_refused);
    while (pos < data.size()) {
        if (m_inBody) {
            // Never takes more than the body still lacks. With 10 bytes left and 25 at hand, 10
            // are appended and the other 15 are read as the next head.
            const qint64 take = std::min<qint64>(bodyLeft(), data.size() - pos);
            m_current.body.append(data.data() + pos, qsizetype(take));
            pos += take;
            if (bodyLeft() == 0) {
                m_inBody = false;
                m_ready.push_back(std::move(m_current));
                ++m_completed;
            }
            continue;
        }
        // Byte by byte, so that where a head ends, and whether its line ends are CR LF, cannot
        // depend on where a read stopped.
        const char c = data[pos];
        // Taken from the stored head rather than from data, so a CR that ended the previous read
        // is still seen.
        const char prev = m_header.isEmpty() ? '\0' : m_header.back();
        if ((c == '\n' && prev != '\r') || (prev == '\r' && c != '\n'))
            return stop(badRequest("line ends in a request head must be CR LF"));
        // A head of exactly the limit may still end with the next bytes.
        if (m_header.size() >= m_maxHeader + 4)
            return stop(refusal(431, "request header too large"));
        m_header.append(c);
        ++pos;
        if (c != '\n')
            continue;
        // Two bytes ending in LF can only be CR LF: an empty line where the request line belongs.
        if (m_header.size() == 2)
            return stop(badRequest("malformed request line"));
        if (m_header.endsWith("\r\n\r\n")) {
            if (Refusal r = endHead(onHead))
                return stop(r);
        }
    }
    return stop({});
}

}  // namespace zelkor::server
