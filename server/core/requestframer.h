#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <deque>
#include <functional>

namespace zelkor::server {

// One request head, read strictly: every line ends in CR LF, no folded lines, one plain decimal
// Content-Length, no Transfer-Encoding. Anything a more lenient reader could frame differently is
// refused instead of guessed at.
struct RequestHead {
    QByteArray method;
    QByteArray target;   // as sent: the path, then '?' and the query if any
    QByteArray version;  // "HTTP/1.1" or "HTTP/1.0"
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, values without surrounding blanks
    qint64 contentLength = 0;
    bool close = false;           // "Connection: close", or HTTP/1.0 without keep-alive
    bool expectContinue = false;  // "Expect: 100-continue" with a body

    // The first value of the header `lowerName`; empty when absent.
    QByteArray header(QByteArrayView lowerName) const;
};

struct ParsedRequest {
    RequestHead head;
    QByteArray body;
};

// Why a request is refused before it is answered; status 0 means not refused.
struct Refusal {
    int status = 0;
    QByteArray text;  // the body, one line
    qint64 drain = 0;   // body bytes of the refused request still to be read and dropped

    explicit operator bool() const { return status != 0; }
};

// Reads a header block (the request line and header lines, without the blank line that ends it).
Refusal parseRequestHead(QByteArrayView block, RequestHead* head);

// The one reader of the requests on a connection: it finds where each head and body ends and
// parses them, as bytes arrive, so framing and parsing cannot disagree, whatever the reads.
// An oversized head or body is refused before it is buffered.
class RequestFramer {
public:
    // Called for each complete head before its body is read; a refusal it returns refuses the request.
    using HeadHandler = std::function<Refusal(const RequestHead&)>;

    RequestFramer(qint64 maxHeader, qint64 maxBody) : m_maxHeader(maxHeader), m_maxBody(maxBody) {}

    // Consumes `data`; returns the refusal that stopped it. A refusal is final: later calls return
    // it again and consume nothing. `consumed` tells how many bytes belong to requests let through.
    Refusal feed(QByteArrayView data, const HeadHandler& onHead, qsizetype* consumed = nullptr);

    // Complete requests, oldest first.
    bool hasRequest() const { return !m_ready.empty(); }
    ParsedRequest takeRequest();
    qsizetype readyCount() const { return qsizetype(m_ready.size()); }

    bool inHead() const { return !m_header.isEmpty(); }
    bool inBody() const { return m_inBody; }
    qint64 bodyLeft() const { return m_inBody ? m_current.head.contentLength - m_current.body.size() : 0; }
    // The head whose body is being read (valid while inBody()).
    const RequestHead& currentHead() const { return m_current.head; }
    // Requests let through whose body is complete.
    qint64 completedRequests() const { return m_completed; }
    // Heads let through, their bodies complete or not.
    qint64 headsSeen() const { return m_heads; }

private:
    Refusal endHead(const HeadHandler& onHead);

    qint64 m_maxHeader;
    qint64 m_maxBody;
    QByteArray m_header;
    ParsedRequest m_current;
    bool m_inBody = false;
    std::deque<ParsedRequest> m_ready;
    Refusal m_refused;
    qint64 m_completed = 0;
    qint64 m_heads = 0;
};

}  // namespace zelkor::server
