#include "api/peaksreader.h"

#include <simdjson.h>

namespace zelkor {

namespace {

float number(simdjson::dom::element e)
{
    double v = 0;
    if (e.get_double().get(v) != simdjson::SUCCESS)
        return 0;
    return float(v);
}

} // namespace

PeaksRead readPeaks(const QByteArray &body, qsizetype maxPairs)
{
    PeaksRead out;
    // simdjson's index of the text is a fraction of what a document of Qt's containers would take.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body.constData(), size_t(body.size()), true).get(root) != simdjson::SUCCESS) {
        out.error = QStringLiteral("the waveform is not JSON");
        return out;
    }
    simdjson::dom::array peaks;
    if (root["peaks"].get_array().get(peaks) != simdjson::SUCCESS)
        return out;  // no peaks: an empty waveform
    // size() saturates at 0xFFFFFF, far above any bound that is used.
    if (qsizetype(peaks.size()) > maxPairs) {
        out.error = QStringLiteral("the waveform holds more than %1 peaks").arg(maxPairs);
        return out;
    }
    out.peaks.reserve(qsizetype(peaks.size()));
    for (simdjson::dom::element v : peaks) {
        simdjson::dom::array pair;
        if (v.get_array().get(pair) != simdjson::SUCCESS || pair.size() < 2)
            continue;
        out.peaks.append({number(pair.at(0).value_unsafe()), number(pair.at(1).value_unsafe())});
    }
    return out;
}

} // namespace zelkor
