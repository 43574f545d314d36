#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace zelkor {

constexpr qint64 kTicksPerSecond = 120000;
qint64 secondsToTicks(double s);
double ticksToSeconds(qint64 t);

// Tools read every path through the file protocol only, so "-x.mp4" or "a:b.mp4" stays a file name.
QString toolUrl(const QString& absolutePath);

// The demuxers a user's media is read with: the containers cameras and editors write. Playlists
// (hls), list files (concat), image sequences and other indirections are not among them.
inline const QString kMediaFormatWhitelist =
    QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mxf,wav,mp3,aac,flac,ogg");

// Why a file was not imported; the keys of an import's "skipped" list.
inline const QString kSkipUnreadable = QStringLiteral("unreadable");
inline const QString kSkipFormat = QStringLiteral("format");
inline const QString kSkipNoVideo = QStringLiteral("noVideo");
inline const QString kSkipLink = QStringLiteral("link");
inline const QString kSkipTooMany = QStringLiteral("tooMany");
QString skipReasonText(const QString& reason);

struct ProbeInfo {
    bool isVideo = false;
    QString error;
    QString skipReason;  // one of the kSkip keys when not a video
    double durationSec = 0;
    double fps = 0;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    QString codec;
};
QStringList probeArgs(const QString& absolutePath);
ProbeInfo readProbe(const QByteArray& json);
// The reason for a probe that did not run to the end, from what the tool wrote on standard error.
QString probeFailureReason(const QString& stderrText);

struct StripParams {
    QString assetId;
    double start = 0;
    double interval = 0;
    int count = 0;
    int w = 0;
    int h = 0;
};
// Empty text on success; otherwise why the query is refused.
QString parseStripQuery(const QUrlQuery& query, StripParams* out);
QString stripCacheKey(const StripParams& p, const QString& sourceStamp);
QStringList stripArgs(const QString& src, const StripParams& p, double sourceDurationSec, const QString& outPath);

// 50 windows per second of 16 kHz mono signed 16-bit audio; each window gives
// [|most negative|, |most positive|] in 0..1.
constexpr int kPeakSampleRate = 16000;
constexpr int kPeaksPerSecond = 50;
QStringList waveArgs(const QString& src);
class PeakAccumulator {
public:
    // Windows past `maxWindows` are dropped: decoders may hand out a little more than the
    // container's duration, and the pairs must map onto that duration.
    explicit PeakAccumulator(qsizetype maxWindows) : m_limit(maxWindows) {}
    void feed(const QByteArray& pcm);
    QJsonArray finish();
    qsizetype windows() const { return m_peaks.size() + (m_inWindow > 0 ? 1 : 0); }

private:
    void closeWindow();
    qsizetype m_limit;
    QJsonArray m_peaks;
    QByteArray m_carry;
    int m_inWindow = 0;
    int m_min = 0;
    int m_max = 0;
};

QStringList proxyArgs(const QString& src, bool hasAudio, const QString& outPath);

// One piece of a timeline: a stretch of a source placed on the timeline.
struct Segment {
    QString path;
    double srcStart = 0;
    double tlStart = 0;
    double tlDur = 0;
    double speed = 1;
    bool hasAudio = true;
};
QString atempoChain(double speed);
// Standard output carries ffmpeg's progress lines.
QStringList asrExtractArgs(const QList<Segment>& audio, const QString& outPath);
QStringList asrArgs(const QString& wavPath, const QString& modelDir);
QString readAsrOutput(const QByteArray& stdoutText);

// The recogniser's output as it arrives: hypothesis lines make the text, and the word lines that
// follow each (word, start, end, score in seconds of the input) tell how far it has listened.
class AsrOutputReader {
public:
    void feed(const QByteArray& chunk);
    QString text() const;
    double position() const { return m_position; }

private:
    void takeLine(const QByteArray& line);
    QByteArray m_line;
    QStringList m_lines;
    double m_position = 0;
};

struct RenderPlan {
    QList<Segment> video;     // the bottom picture, in time order
    QList<Segment> overlays;  // pictures laid over it, each over the ones before it
    QList<Segment> audio;
    int width = 0;
    int height = 0;
    double fps = 0;
    double durationSec = 0;
};
// Standard output carries ffmpeg's progress lines (read with ToolProgress).
QStringList renderArgs(const RenderPlan& plan, const QString& outPath);

// Reads ffmpeg's "-progress" lines as they arrive: the share of `durationSec` written so far.
class ToolProgress {
public:
    explicit ToolProgress(double durationSec) : m_duration(durationSec) {}
    // Returns true when the share grew.
    bool feed(const QByteArray& chunk);
    double fraction() const { return m_fraction; }

private:
    double m_duration;
    double m_fraction = 0;
    QByteArray m_line;
};

struct ByteRange {
    bool valid = false;    // false: the header cannot be satisfied (416)
    bool partial = false;  // false: no Range header, send the whole file
    qint64 first = 0;
    qint64 last = -1;
};
ByteRange parseRange(const QByteArray& header, qint64 size);

}  // namespace zelkor
