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

struct ProbeInfo {
    bool isVideo = false;
    QString error;
    double durationSec = 0;
    double fps = 0;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    QString codec;
};
QStringList probeArgs(const QString& absolutePath);
ProbeInfo readProbe(const QByteArray& json);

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
QStringList asrExtractArgs(const QList<Segment>& audio, const QString& outPath);
QStringList asrArgs(const QString& wavPath, const QString& modelDir);
QString readAsrOutput(const QByteArray& stdoutText);

struct RenderPlan {
    QList<Segment> video;
    QList<Segment> audio;
    int width = 0;
    int height = 0;
    double fps = 0;
    double durationSec = 0;
};
QStringList renderArgs(const RenderPlan& plan, const QString& outPath);

struct ByteRange {
    bool valid = false;    // false: the header cannot be satisfied (416)
    bool partial = false;  // false: no Range header, send the whole file
    qint64 first = 0;
    qint64 last = -1;
};
ByteRange parseRange(const QByteArray& header, qint64 size);

}  // namespace zelkor
