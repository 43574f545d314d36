#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace zelkor {

struct PeaksRead {
    QList<std::pair<float, float>> peaks;
    QString error;  // empty when the peaks were read
};

// Reads a waveform reply, {"peaks": [[min, max], ...]}. An entry that is not a pair of numbers is
// skipped (a value that is not a number reads as 0), as the snapshot's value rules do; a text that is
// not JSON, or more than maxPairs entries, is refused whole. Safe to call on any thread.
PeaksRead readPeaks(const QByteArray &body, qsizetype maxPairs);

} // namespace zelkor
