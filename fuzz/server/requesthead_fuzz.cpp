#include "core/requestframer.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zelkor::server;

namespace {

constexpr qint64 kMaxHeader = 1024;
constexpr qint64 kMaxBody = 4096;
constexpr qint64 kBudget = 6000;

// A request written back in the one form the reader accepts without doubt.
QByteArray canonical(const ParsedRequest& r)
{
    QByteArray out = r.head.method + ' ' + r.head.target + ' ' + r.head.version + "\r\n";
    for (const auto& [name, value] : r.head.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n" + r.body;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Outcome {
    QList<QByteArray> requests;  // canonical forms, in order
    qint64 completed = 0;
    int status = 0;
    qint64 reserved = 0;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once), with a body budget as a connection
// keeps it.
Outcome frame(QByteArrayView bytes, qsizetype chunk, qint64 maxHeader = kMaxHeader)
{
    RequestFramer framer(maxHeader, kMaxBody);
    Outcome out;
    const auto onHead = [&out](const RequestHead& head) -> Refusal {
        check(head.contentLength >= 0 && head.contentLength <= kMaxBody);
        if (out.reserved + head.contentLength > kBudget)
            return Refusal{503, "busy", 0};
        out.reserved += head.contentLength;
        return {};
    };
    const qsizetype step = chunk > 0 ? chunk : std::max<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        qsizetype consumed = -1;
        const QByteArrayView piece = bytes.sliced(at, std::min(step, bytes.size() - at));
        const qint64 completedBefore = framer.completedRequests();
        const Refusal r = framer.feed(piece, onHead, &consumed);
        check(consumed >= 0 && consumed <= piece.size() && framer.completedRequests() >= completedBefore);
        while (framer.hasRequest()) {
            const ParsedRequest req = framer.takeRequest();
            // Nothing past the limits, and nothing in a head that another reader could split.
            check(req.body.size() == req.head.contentLength && req.body.size() <= kMaxBody);
            check(!req.head.method.isEmpty() && req.head.target.startsWith('/'));
            for (const auto& [name, value] : req.head.headers)
                check(!name.isEmpty() && !name.contains('\r') && !name.contains('\n') && !value.contains('\r')
                      && !value.contains('\n'));
            out.requests << canonical(req);
        }
        if (r) {
            check(!r.text.isEmpty() && r.drain >= 0);
            out.status = r.status;
            // A refusal is final.
            check(framer.feed("GET / HTTP/1.1\r\n\r\n", onHead).status == r.status);
            break;
        }
    }
    out.completed = framer.completedRequests();
    check(out.completed == out.requests.size());
    return out;
}

}  // namespace

// Arbitrary bytes as what a client sends on one connection. The requests read must come out the
// same however the bytes are split into reads, never pass the limits, and read back the same when
// written out again in plain form (what is accepted has one reading); any head must be read
// without a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = data[0] % 17;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    RequestHead head;
    (void)parseRequestHead(bytes, &head);
    const Outcome whole = frame(bytes, 0);
    const Outcome split = frame(bytes, chunk == 0 ? 1 : chunk);
    check(whole.requests == split.requests && whole.status == split.status && whole.reserved == split.reserved);
    const QByteArray written = whole.requests.join();
    // The plain form may be longer by a blank per header line.
    const Outcome again = frame(written, 0, 2 * kMaxHeader + 4);
    check(again.requests == whole.requests && again.status == 0);
    return 0;
}
