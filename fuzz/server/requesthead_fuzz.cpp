#include "core/requestframer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zelkor::server;

namespace {

struct Outcome {
    qint64 completed = 0;
    int status = 0;
    qint64 reserved = 0;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once), with a body budget as the guard keeps it.
Outcome frame(QByteArrayView bytes, qsizetype chunk)
{
    RequestFramer framer(1024, 4096);
    Outcome out;
    const auto onHead = [&out](const RequestHead& head) -> Refusal {
        if (head.contentLength < 0 || head.contentLength > 4096)
            std::abort();  // the framer let an impossible length through
        if (out.reserved + head.contentLength > 6000)
            return Refusal{503, "Service Unavailable", "busy", 0};
        out.reserved += head.contentLength;
        return {};
    };
    const qsizetype step = chunk > 0 ? chunk : std::max<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        qsizetype consumed = -1;
        const QByteArrayView piece = bytes.sliced(at, std::min(step, bytes.size() - at));
        const qint64 completedBefore = framer.completedRequests();
        const Refusal r = framer.feed(piece, onHead, &consumed);
        if (consumed < 0 || consumed > piece.size() || framer.completedRequests() < completedBefore)
            std::abort();
        if (r) {
            if (r.text.isEmpty() || r.reason.isEmpty() || r.drain < 0)
                std::abort();
            out.status = r.status;
            break;
        }
    }
    out.completed = framer.completedRequests();
    return out;
}

}  // namespace

// Arbitrary bytes as what a client sends on one connection: the guard's framing must come out the
// same however the bytes are split into reads, never accept a head or body past the limits, and
// read any head without a crash.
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
    if (whole.completed != split.completed || whole.status != split.status || whole.reserved != split.reserved)
        std::abort();
    return 0;
}
