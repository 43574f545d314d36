#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace zelkor::server {

// What the guard needs to know of one request head.
struct RequestHead {
    qint64 contentLength = 0;
    bool close = false;           // "Connection: close", or HTTP/1.0 without keep-alive
    bool expectContinue = false;  // "Expect: 100-continue" with a body
};

// Why a request is refused before the HTTP parser sees it; status 0 means not refused.
struct Refusal {
    int status = 0;
    QByteArray reason;  // the reason phrase of the status line
    QByteArray text;    // the body, one line
    qint64 drain = 0;   // body bytes of the refused request still to be read and dropped

    explicit operator bool() const { return status != 0; }
};

// Reads a header block (the request line and header lines, without the blank line that ends it).
// Strict where the HTTP parser behind the guard would read the framing differently: one plain
// decimal Content-Length, no Transfer-Encoding.
Refusal parseRequestHead(QByteArrayView block, RequestHead* head);

// Follows the framing of the requests on one connection as bytes arrive, without a socket, so
// that every byte is seen once and an oversized head or body is refused before it is buffered.
class RequestFramer {
public:
    // Called for each complete head; a refusal it returns refuses the request.
    using HeadHandler = std::function<Refusal(const RequestHead&)>;

    RequestFramer(qint64 maxHeader, qint64 maxBody) : m_maxHeader(maxHeader), m_maxBody(maxBody) {}

    // Consumes `data`; returns the refusal that stopped it (then nothing more is consumed).
    // `consumed` tells how many bytes belong to requests that were let through.
    Refusal feed(QByteArrayView data, const HeadHandler& onHead, qsizetype* consumed = nullptr);

    bool inHead() const { return !m_header.isEmpty(); }
    bool inBody() const { return m_bodyLeft > 0; }
    qint64 bodyLeft() const { return m_bodyLeft; }
    // Requests let through whose body is complete.
    qint64 completedRequests() const { return m_completed; }

private:
    qint64 m_maxHeader;
    qint64 m_maxBody;
    QByteArray m_header;
    qint64 m_bodyLeft = 0;
    qint64 m_completed = 0;
};

}  // namespace zelkor::server
