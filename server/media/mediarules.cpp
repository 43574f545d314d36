/*
 * Turns requests and timeline plans into argument lists for ffmpeg-style tools, and turns what
 * those tools print back into values. The argument builders are pure functions that run nothing;
 * they share helpers for opening a user's file, formatting numbers and building audio filter
 * chains. In the other direction a probe result is read in one go, while samples, recogniser text
 * and progress lines arrive in chunks cut at arbitrary points, so those readers keep the
 * unfinished tail between calls. Builder and reader must agree: the sample format asked for in the
 * waveform arguments is the one the peak reader decodes.
 */
#include "media/mediarules.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace zelkor {

namespace {

// Fixed notation keeps exponents out of the option values: 0.00001 becomes "0.000010", not
// "1e-05".
QString num(double v)
{
    return QString::number(v, 'f', 6);
}

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. The
// "0/0" of an unknown rate has a zero divisor and gives 0, which callers treat as "no rate".
double readRate(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    bool okA = false;
    bool okB = true;
    const double a = parts.value(0).toDouble(&okA);
    const double b = parts.size() > 1 ? parts.at(1).toDouble(&okB) : 1.0;
    if (!okA || !okB || b <= 0 || a <= 0)
        return 0;
    return a / b;
}

// The probe may write a number as JSON text, such as "12.480000", so both forms are read. A
// missing value, "N/A" or a non-finite number becomes 0.
double readNumber(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

// How the tools open a file of the user's: as a plain file, read by a container demuxer, so a
// playlist or list file under a video's name cannot make them read something else.
QStringList openUserMedia(const QString& path, bool withInputFlag = true)
{
    // These options apply to the input that follows them, so they must stay ahead of the path and
    // be repeated for each input.
    QStringList args{QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-format_whitelist"),
                     kMediaFormatWhitelist};
    // The probe takes its file as a bare argument; the other builders need "-i" before it.
    if (withInputFlag)
        args << QStringLiteral("-i");
    args << toolUrl(path);
    return args;
}

// Placed before "-i", both options limit what is read from the source. The length is therefore in
// source seconds: 4 s on the timeline at speed 2 reads 8 s.
QStringList inputArgs(const Segment& s)
{
    return QStringList{QStringLiteral("-ss"), num(s.srcStart), QStringLiteral("-t"), num(s.tlDur * s.speed)}
           + openUserMedia(s.path);
}

const QStringList kQuiet = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                            QStringLiteral("error")};

}  // namespace

// The cast cuts toward zero, so half a tick is added away from zero first to round to the nearest
// tick. One thirtieth of a second becomes 4000 ticks.
qint64 secondsToTicks(double s)
{
    const double t = s * kTicksPerSecond;
    return s >= 0 ? qint64(t + 0.5) : qint64(t - 0.5);
}

double ticksToSeconds(qint64 t)
{
    return double(t) / kTicksPerSecond;
}

QString toolUrl(const QString& absolutePath)
{
    return QStringLiteral("file:") + absolutePath;
}

QString skipReasonText(const QString& reason)
{
    if (reason == kSkipFormat)
        return QStringLiteral("格式不受支持");
    if (reason == kSkipNoVideo)
        return QStringLiteral("没有视频流");
    if (reason == kSkipLink)
        return QStringLiteral("链接指向目录之外或已失效");
    if (reason == kSkipTooMany)
        return QStringLiteral("超出一次导入的文件数");
    // Reached for kSkipUnreadable and also for a key not listed above.
    return QStringLiteral("无法读取");
}

// Depends on the tool's own wording, which reaches standard error at the "error" level set in
// probeArgs. Other text, even none, counts as unreadable.
QString probeFailureReason(const QString& stderrText)
{
    // The demuxer that recognised the file is not one a user's video is read with.
    return stderrText.contains(QLatin1String("not on whitelist")) ? kSkipFormat : kSkipUnreadable;
}

// The JSON goes to standard output for readProbe, and errors go to standard error for
// probeFailureReason.
QStringList probeArgs(const QString& absolutePath)
{
    return QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                       QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams")}
           + openUserMedia(absolutePath, false);
}

// On failure isVideo is false and both error and skipReason are set. Other fields may already be
// filled by then, so callers must test isVideo first.
ProbeInfo readProbe(const QByteArray& json)
{
    ProbeInfo info;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Broken JSON gives a null document, so this one test covers both a parse error and a top
    // level that is not an object.
    if (!doc.isObject()) {
        info.error = QStringLiteral("无法读取探测结果");
        info.skipReason = kSkipUnreadable;
        return info;
    }
    const QJsonObject format = doc.object().value(QLatin1String("format")).toObject();
    const QString formatName = format.value(QLatin1String("format_name")).toString();
    // Still images and image sequences probe as a video stream; they are not videos to edit.
    if (formatName.endsWith(QLatin1String("_pipe")) || formatName.startsWith(QLatin1String("image2"))
        || formatName == QLatin1String("gif")) {
        info.error = QStringLiteral("不是视频文件");
        info.skipReason = kSkipFormat;
        return info;
    }
    double streamDuration = 0;
    for (const QJsonValue& v : doc.object().value(QLatin1String("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        // Cover art is listed as a video stream with this flag. Without the check, a song with a
        // cover picture would count as a video.
        const bool attachedPic =
            s.value(QLatin1String("disposition")).toObject().value(QLatin1String("attached_pic")).toInt() != 0;
        // The first real video stream wins; later ones do not overwrite its size, codec or rate.
        if (type == QLatin1String("video") && !attachedPic && !info.isVideo) {
            info.isVideo = true;
            info.codec = s.value(QLatin1String("codec_name")).toString();
            info.width = s.value(QLatin1String("width")).toInt();
            info.height = s.value(QLatin1String("height")).toInt();
            info.fps = readRate(s.value(QLatin1String("avg_frame_rate")).toString());
            // The average rate can be missing ("0/0") or implausibly high, and then the stream's
            // base rate is used. fps may still end as 0, since the final check covers only
            // duration and size.
            if (info.fps <= 0 || info.fps > 1000)
                info.fps = readRate(s.value(QLatin1String("r_frame_rate")).toString());
            streamDuration = readNumber(s.value(QLatin1String("duration")));
        } else if (type == QLatin1String("audio")) {
            info.hasAudio = true;
        }
    }
    info.durationSec = readNumber(format.value(QLatin1String("duration")));
    // Some containers carry no overall duration; the chosen video stream's own duration stands in
    // for it.
    if (info.durationSec <= 0)
        info.durationSec = streamDuration;
    if (!info.isVideo) {
        info.error = QStringLiteral("没有视频流");
        info.skipReason = kSkipNoVideo;
    } else if (info.durationSec <= 0 || info.width <= 0 || info.height <= 0) {
        info.isVideo = false;
        info.error = QStringLiteral("视频时长或画面尺寸无效");
        info.skipReason = kSkipUnreadable;
    }
    return info;
}

// Stops at the first problem and writes *out only when every field has passed, so a refused query
// leaves the caller's value untouched. A missing number reads as empty text, fails to convert and
// is refused.
QString parseStripQuery(const QUrlQuery& query, StripParams* out)
{
    StripParams p;
    p.assetId = query.queryItemValue(QStringLiteral("assetId"), QUrl::FullyDecoded);
    if (p.assetId.isEmpty())
        return QStringLiteral("缺少 assetId");
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false, ok5 = false;
    p.start = query.queryItemValue(QStringLiteral("start")).toDouble(&ok1);
    p.interval = query.queryItemValue(QStringLiteral("interval")).toDouble(&ok2);
    p.count = query.queryItemValue(QStringLiteral("count")).toInt(&ok3);
    p.w = query.queryItemValue(QStringLiteral("w")).toInt(&ok4);
    p.h = query.queryItemValue(QStringLiteral("h")).toInt(&ok5);
    if (!ok1 || !std::isfinite(p.start) || p.start < 0)
        return QStringLiteral("start 必须是不小于 0 的秒数");
    if (!ok2 || !std::isfinite(p.interval) || p.interval <= 0 || p.interval > 86400)
        return QStringLiteral("interval 必须是大于 0 的秒数");
    if (!ok3 || p.count < 1 || p.count > 48)
        return QStringLiteral("count 必须在 1 到 48 之间");
    if (!ok4 || !ok5 || p.w < 4 || p.w > 1024 || p.h < 4 || p.h > 1024)
        return QStringLiteral("w 和 h 必须在 4 到 1024 之间");
    *out = p;
    return {};
}

// Each input that shapes the picture is in the key, plus the source stamp, so a new stamp leads to
// a new key. Line breaks keep neighbours apart: w=12, h=3 differs from w=1, h=23. Start is rounded
// to milliseconds, so 1.0001 and 1.0004 share an entry.
QString stripCacheKey(const StripParams& p, const QString& sourceStamp)
{
    const QString text = QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n%7")
                             .arg(p.assetId, sourceStamp, QString::number(p.start, 'f', 3),
                                  QString::number(p.interval, 'f', 6))
                             .arg(p.count)
                             .arg(p.w)
                             .arg(p.h);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Produces one JPEG holding p.count frames side by side, each scaled to exactly w by h without
// keeping the aspect ratio.
QStringList stripArgs(const QString& src, const StripParams& p, double sourceDurationSec, const QString& outPath)
{
    // Seeking past the end decodes nothing; start near the end so the last frame repeats instead.
    double start = p.start;
    // For a 10 s source, a start of 12 becomes 9.9; a source shorter than 0.1 s starts at 0. With
    // an unknown duration (0) the start is used as given.
    if (sourceDurationSec > 0 && start > sourceDurationSec - 0.1)
        start = std::max(0.0, sourceDurationSec - 0.1);
    // The rate is written as a fraction over whole microseconds, so an interval of 0.5 gives
    // fps=1000000/500000, or 2 frames per second. The minimum of 1 prevents a zero divisor for
    // tiny intervals.
    const qint64 intervalUs = std::max<qint64>(1, qint64(std::llround(p.interval * 1e6)));
    // Repeats the last frame long enough to fill each tile even if the source yields one frame: 10
    // tiles at 0.5 s pad by 6 s, with one second to spare.
    const double pad = p.count * p.interval + 1.0;
    const QString filter = QStringLiteral("tpad=stop_mode=clone:stop_duration=%1,fps=fps=1000000/%2:round=down,"
                                          "scale=%3:%4,setsar=1,tile=%5x1")
                               .arg(num(pad))
                               .arg(intervalUs)
                               .arg(p.w)
                               .arg(p.h)
                               .arg(p.count);
    return kQuiet
           + QStringList{QStringLiteral("-ss"), num(start)} + openUserMedia(src)
           + QStringList{QStringLiteral("-an"), QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-vf"), filter,
                         QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("4"),
                         QStringLiteral("-f"), QStringLiteral("mjpeg"), QStringLiteral("-y"), toolUrl(outPath)};
}

// Writes headerless mono 16-bit little-endian samples to standard output, exactly what
// PeakAccumulator::feed expects. Changing the rate or format here means changing it there.
QStringList waveArgs(const QString& src)
{
    return kQuiet
           + openUserMedia(src)
           + QStringList{QStringLiteral("-vn"), QStringLiteral("-sn"), QStringLiteral("-dn"),
                         QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"), QStringLiteral("1"),
                         QStringLiteral("-ar"), QString::number(kPeakSampleRate), QStringLiteral("-c:a"),
                         QStringLiteral("pcm_s16le"), QStringLiteral("-f"), QStringLiteral("s16le"),
                         QStringLiteral("pipe:1")};
}

void PeakAccumulator::feed(const QByteArray& pcm)
{
    // 16000 / 50 gives 320 samples, or 20 ms, per window.
    constexpr int perWindow = kPeakSampleRate / kPeaksPerSecond;
    if (m_peaks.size() >= m_limit)
        return;
    // A chunk can end in the middle of a two-byte sample; the odd byte waits in m_carry and is put
    // in front of the next chunk.
    QByteArray data = m_carry + pcm;
    const qsizetype samples = data.size() / 2;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    for (qsizetype i = 0; i < samples; ++i) {
        // Builds the sample low byte first, whatever the host's byte order: bytes 00 80 give
        // 0x8000, which is -32768.
        const int v = qint16(quint16(p[2 * i]) | (quint16(p[2 * i + 1]) << 8));
        // The first sample seeds both extremes, so nothing from the previous window leaks into
        // this one.
        if (m_inWindow == 0) {
            m_min = v;
            m_max = v;
        } else {
            m_min = std::min(m_min, v);
            m_max = std::max(m_max, v);
        }
        if (++m_inWindow == perWindow) {
            closeWindow();
            // The limit can be reached in mid-chunk. The rest is dropped and the partial state
            // cleared, so windows() stays at the limit.
            if (m_peaks.size() >= m_limit) {
                m_inWindow = 0;
                m_carry.clear();
                return;
            }
        }
    }
    m_carry = data.mid(samples * 2);
}

// Each side has its own divisor because 16-bit samples run from -32768 to 32767, and so both can
// reach 1. A minimum of -16384 gives 0.5; a window with no negative sample gives 0 on that side.
// Values are rounded to four decimals.
void PeakAccumulator::closeWindow()
{
    auto mag = [](int v, double scale) { return std::clamp(std::round(v / scale * 10000.0) / 10000.0, 0.0, 1.0); };
    m_peaks.append(QJsonArray{m_min < 0 ? mag(-m_min, 32768.0) : 0.0, m_max > 0 ? mag(m_max, 32767.0) : 0.0});
    m_inWindow = 0;
}

// Call after the last feed: it closes a window that is only partly filled, so the tail of the
// audio still gets a pair.
QJsonArray PeakAccumulator::finish()
{
    if (m_inWindow > 0 && m_peaks.size() < m_limit)
        closeWindow();
    m_carry.clear();
    return m_peaks;
}

// The width is capped and rounded down to even, and h=-2 picks the matching even height: 1920x1080
// becomes 1280x720, while a width of 641 becomes 640. The escaped comma belongs to min() and must
// not split the filter chain. The container is named outright, so it does not depend on the
// extension of outPath.
QStringList proxyArgs(const QString& src, bool hasAudio, const QString& outPath)
{
    QStringList args = kQuiet + openUserMedia(src) + QStringList{QStringLiteral("-map"), QStringLiteral("0:v:0")};
    // Mapping an audio stream that does not exist would make the whole run fail, hence the flag.
    if (hasAudio)
        args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-c:a") << QStringLiteral("aac")
             << QStringLiteral("-b:a") << QStringLiteral("128k") << QStringLiteral("-ac") << QStringLiteral("2");
    // Edit proxies stay at most 1280 wide with even sides: what every H.264 decoder accepts.
    args << QStringLiteral("-vf") << QStringLiteral("scale=w=trunc(min(1280\\,iw)/2)*2:h=-2,setsar=1")
         << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("23") << QStringLiteral("-pix_fmt")
         << QStringLiteral("yuv420p") << QStringLiteral("-movflags") << QStringLiteral("+faststart")
         << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("-y") << toolUrl(outPath);
    return args;
}

// The factors multiply back to the speed: 5 gives 2, 2 and 1.25, and 0.2 gives 0.5, 0.5 and 0.8.
// Speed 1 gives an empty string, which audioChain leaves out. Zero or a negative speed counts as
// 1.
QString atempoChain(double speed)
{
    // atempo takes factors 0.5..2 only; larger changes are chained.
    QStringList parts;
    double s = speed > 0 ? speed : 1.0;
    while (s > 2.0) {
        parts << QStringLiteral("atempo=2");
        s /= 2.0;
    }
    while (s < 0.5) {
        parts << QStringLiteral("atempo=0.5");
        s /= 0.5;
    }
    if (std::abs(s - 1.0) > 1e-9)
        parts << QStringLiteral("atempo=%1").arg(num(s));
    return parts.join(QLatin1Char(','));
}

namespace {

// Yields exactly tlDur seconds: apad adds endless silence after a source that ends early, and
// atrim then cuts to length, so atrim must come last. The chain has no output label; callers
// append further filters or a label.
QString audioChain(int input, const Segment& s, int rate, const QString& layout)
{
    QString chain = QStringLiteral("[%1:a]asetpts=PTS-STARTPTS").arg(input);
    const QString tempo = atempoChain(s.speed);
    if (!tempo.isEmpty())
        chain += QLatin1Char(',') + tempo;
    chain += QStringLiteral(",aresample=%1,aformat=sample_fmts=fltp:channel_layouts=%2,apad,atrim=duration=%3")
                 .arg(rate)
                 .arg(layout, num(s.tlDur));
    return chain;
}

}  // namespace

// Joins the pieces back to back, ignoring tlStart, so gaps on the timeline are absent and times in
// the result are not timeline times. The list must not be empty, and each segment's file needs an
// audio stream.
QStringList asrExtractArgs(const QList<Segment>& audio, const QString& outPath)
{
    QStringList args = kQuiet;
    for (const Segment& s : audio)
        args += inputArgs(s);
    QStringList graph;
    QString labels;
    // Input number i is segment i because the inputs were added in this same order.
    for (int i = 0; i < audio.size(); ++i) {
        graph << audioChain(i, audio.at(i), kPeakSampleRate, QStringLiteral("mono")) + QStringLiteral("[a%1]").arg(i);
        labels += QStringLiteral("[a%1]").arg(i);
    }
    graph << labels + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(audio.size());
    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';')) << QStringLiteral("-map")
         << QStringLiteral("[out]") << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar")
         << QString::number(kPeakSampleRate) << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le")
         << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats")
         << QStringLiteral("-f") << QStringLiteral("wav") << QStringLiteral("-y") << toolUrl(outPath);
    return args;
}

// "-time yes" makes the recogniser print the word timings that AsrOutputReader turns into a
// position.
QStringList asrArgs(const QString& wavPath, const QString& modelDir)
{
    return {QStringLiteral("-infile"), wavPath,
            QStringLiteral("-hmm"), modelDir + QStringLiteral("/en-us"),
            QStringLiteral("-lm"), modelDir + QStringLiteral("/en-us.lm.bin"),
            QStringLiteral("-dict"), modelDir + QStringLiteral("/cmudict-en-us.dict"),
            QStringLiteral("-time"), QStringLiteral("yes")};
}

void AsrOutputReader::feed(const QByteArray& chunk)
{
    m_line += chunk;
    qsizetype nl;
    // Only complete lines are taken; an unfinished one stays in m_line for the next chunk.
    while ((nl = m_line.indexOf('\n')) >= 0) {
        takeLine(m_line.left(nl));
        m_line.remove(0, nl + 1);
    }
}

void AsrOutputReader::takeLine(const QByteArray& raw)
{
    const QString line = QString::fromUtf8(raw).simplified();
    if (line.isEmpty())
        return;
    const QStringList parts = line.split(QLatin1Char(' '));
    // Four fields with numbers in the last three make a timing line: "hello 0.35 0.71 0.99" moves
    // the position to 0.71 and adds no text. A four-word phrase fails the number test and is kept
    // as text.
    if (parts.size() == 4) {
        bool a = false, b = false, c = false;
        parts.at(1).toDouble(&a);
        const double end = parts.at(2).toDouble(&b);
        parts.at(3).toDouble(&c);
        if (a && b && c) {
            // Taking the maximum keeps the position from moving backwards.
            m_position = std::max(m_position, end);
            return;
        }
    }
    m_lines << line;
}

QString AsrOutputReader::text() const
{
    // Works on a copy, so the text can be read while output is still arriving; an unfinished last
    // line is included.
    QStringList lines = m_lines;
    const QString rest = QString::fromUtf8(m_line).simplified();
    if (!rest.isEmpty())
        lines << rest;
    return lines.join(QLatin1Char(' '));
}

QString readAsrOutput(const QByteArray& stdoutText)
{
    AsrOutputReader reader;
    reader.feed(stdoutText);
    return reader.text();
}

// Builds one filter graph: bottom pieces and black gaps are joined into [v0], overlays are stacked
// on it in order, and audio pieces are mixed over a silent base. Lengths of picture are counted in
// frames so that rounding does not add up from piece to piece.
QStringList renderArgs(const RenderPlan& plan, const QString& outPath)
{
    // 4:2:0 video needs even sides, so 1081 becomes 1080, with 2 as the smallest.
    const int w = std::max(2, plan.width - plan.width % 2);
    const int h = std::max(2, plan.height - plan.height % 2);
    const double rate = plan.fps > 0 ? plan.fps : 30.0;
    const QString fps = QString::number(rate, 'g', 10);
    const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
    // Every cut lies on the output's frame grid: pieces are counted in frames, not seconds.
    auto frameAt = [rate](double sec) { return qint64(std::llround(sec * rate)); };
    const qint64 totalFrames = std::max<qint64>(1, frameAt(plan.durationSec));
    QStringList args = kQuiet;
    // This order fixes the input numbers used in the graph. The loops below must walk video,
    // overlays and audio in the same order.
    for (const QList<Segment>* list : {&plan.video, &plan.overlays, &plan.audio})
        for (const Segment& s : *list)
            args += inputArgs(s);

    // One piece of picture scaled into the frame, `frames` long; `alpha` keeps what the scaling
    // leaves free transparent, so a lower track shows there.
    auto picture = [&](int input, const Segment& s, qint64 frames, bool alpha) {
        // The alpha format has to come before pad, or the transparent fill would have no alpha
        // plane to go into.
        const QString pad = alpha ? QStringLiteral("format=yuva420p,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black@0")
                                  : QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2,format=yuv420p");
        // Scales to fit, centres the result, then forces the exact frame count: tpad repeats the
        // last frame of a short source and trim cuts a long one. Each literal numbers its
        // placeholders from 1, so each is filled before they are joined.
        return QStringLiteral("[%1:v]setpts=(PTS-STARTPTS)/%2,fps=%3,scale=%4:%5:force_original_aspect_ratio=decrease,")
                   .arg(input)
                   .arg(num(s.speed), fps)
                   .arg(w)
                   .arg(h)
               + pad.arg(w).arg(h)
               + QStringLiteral(",setsar=1,tpad=stop_mode=clone:stop=%1,trim=end_frame=%1,setpts=PTS-STARTPTS").arg(frames);
    };

    QStringList graph;
    QString pieces;
    int count = 0;
    // The first output frame not yet covered by the bottom picture.
    qint64 cursor = 0;
    auto addGap = [&](qint64 frames) {
        if (frames <= 0)
            return;
        graph << QStringLiteral("color=c=black:s=%1:r=%2,format=yuv420p,setsar=1,trim=end_frame=%3[p%4]")
                     .arg(size, fps)
                     .arg(frames)
                     .arg(count);
        pieces += QStringLiteral("[p%1]").arg(count++);
        cursor += frames;
    };
    int input = 0;
    for (const Segment& s : plan.video) {
        // An overlap goes to the earlier piece. At 30 fps a piece from 1 s to 3 s covers frames 30
        // to 90; if the one before ends at frame 35, it starts there and gets 55 frames. Rounding
        // the end, not the length, makes adjoining pieces meet.
        const qint64 first = std::max(cursor, frameAt(s.tlStart));
        const qint64 frames = frameAt(s.tlStart + s.tlDur) - first;
        // Counted before the skip, because a piece too short for a frame still occupies an input.
        ++input;
        if (frames <= 0)
            continue;
        addGap(first - cursor);
        graph << picture(input - 1, s, frames, false) + QStringLiteral("[p%1]").arg(count);
        pieces += QStringLiteral("[p%1]").arg(count++);
        cursor += frames;
    }
    // Fills up to the end with black. With no usable video this is the whole picture, so concat
    // has at least one piece.
    addGap(totalFrames - cursor);
    graph << pieces + QStringLiteral("concat=n=%1:v=1:a=0[v0]").arg(count);

    // Each upper piece is laid over what lies below from its first frame to its last; outside it
    // the picture below passes unchanged.
    QString below = QStringLiteral("[v0]");
    int layer = 0;
    for (const Segment& s : plan.overlays) {
        const qint64 first = frameAt(s.tlStart);
        const qint64 frames = frameAt(s.tlStart + s.tlDur) - first;
        const int in = input++;
        if (frames <= 0)
            continue;
        ++layer;
        // The suffix extends the closing setpts of picture(). After the fps filter one timestamp
        // unit is one frame, so adding `first` moves the piece to its starting frame.
        graph << picture(in, s, frames, true) + QStringLiteral("+%1[o%2]").arg(first).arg(layer);
        graph << below + QStringLiteral("[o%1]overlay=eof_action=pass:repeatlast=0:format=yuv420[v%1]").arg(layer);
        below = QStringLiteral("[v%1]").arg(layer);
    }
    graph << below + QStringLiteral("format=yuv420p[vout]");

    // Silence of full length gives the output an audio track even without audio segments.
    graph << QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=duration=%1[abase]").arg(num(plan.durationSec));
    QString mix = QStringLiteral("[abase]");
    for (int j = 0; j < plan.audio.size(); ++j) {
        const Segment& s = plan.audio.at(j);
        // The delay is in samples, so 1.5 s is 72000. This holds because audioChain has already
        // resampled the piece to 48000 Hz.
        const qint64 delaySamples = qint64(std::llround(s.tlStart * 48000.0));
        // By now `input` has passed all video and overlay inputs, so it is the number of the first
        // audio input.
        graph << audioChain(input + j, s, 48000, QStringLiteral("stereo"))
                     + QStringLiteral(",adelay=delays=%1S:all=1[a%2]").arg(delaySamples).arg(j);
        mix += QStringLiteral("[a%1]").arg(j);
    }
    // duration=first ties the mix to the silent base, which must therefore stay first. normalize=0
    // keeps adding inputs from lowering the level of the others.
    graph << mix + QStringLiteral("amix=inputs=%1:duration=first:normalize=0[aout]").arg(plan.audio.size() + 1);

    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';')) << QStringLiteral("-map")
         << QStringLiteral("[vout]") << QStringLiteral("-map") << QStringLiteral("[aout]") << QStringLiteral("-c:v")
         << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("veryfast")
         << QStringLiteral("-crf") << QStringLiteral("23") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-r") << fps << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
         << QStringLiteral("128k") << QStringLiteral("-t") << num(plan.durationSec) << QStringLiteral("-movflags")
         << QStringLiteral("+faststart") << QStringLiteral("-progress") << QStringLiteral("pipe:1")
         << QStringLiteral("-nostats") << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("-y")
         << toolUrl(outPath);
    return args;
}

bool ToolProgress::feed(const QByteArray& chunk)
{
    const double before = m_fraction;
    m_line += chunk;
    qsizetype nl;
    while ((nl = m_line.indexOf('\n')) >= 0) {
        const QByteArray line = m_line.left(nl).trimmed();
        m_line.remove(0, nl + 1);
        // "out_time_ms" is in microseconds too, whatever its name says.
        if (line.startsWith("out_time_us=") || line.startsWith("out_time_ms=")) {
            bool ok = false;
            // Both keys are 12 characters long with the equals sign. For a 10 s job, 2500000 gives
            // 0.25. A value such as "N/A" fails to convert and leaves the share as it was.
            const qint64 us = line.mid(12).toLongLong(&ok);
            if (ok && us >= 0 && m_duration > 0)
                m_fraction = std::max(m_fraction, std::min(1.0, us / 1e6 / m_duration));
        } else if (line == "progress=end") {
            // The closing line counts as complete even if the last reported time fell short of the
            // duration.
            m_fraction = 1.0;
        }
    }
    if (m_line.size() > 4096)
        m_line.clear();  // no line is that long; whatever it was is not progress
    return m_fraction > before;
}

// With a size of 1000, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999 and
// "bytes=-200" gives 800 to 999. A malformed header falls back to the whole file. For an empty
// file without a range, last is -1, so last - first + 1 is still the right length.
ByteRange parseRange(const QByteArray& header, qint64 size)
{
    ByteRange r;
    r.valid = true;
    r.first = 0;
    r.last = size - 1;
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes="))
        return r;  // absent or of a unit we do not know: the whole file
    // Of several ranges only the first is answered.
    const QByteArray rangeSpec = h.mid(6).split(',').value(0).trimmed();
    const qsizetype dash = rangeSpec.indexOf('-');
    if (dash < 0)
        return r;
    const QByteArray a = rangeSpec.left(dash).trimmed();
    const QByteArray b = rangeSpec.mid(dash + 1).trimmed();
    bool okA = false, okB = false;
    const qint64 first = a.toLongLong(&okA);
    const qint64 last = b.toLongLong(&okB);
    if (a.isEmpty()) {
        if (!okB || last <= 0)
            return r;
        r.partial = true;
        // A suffix longer than the file starts at 0 and so covers all of it.
        r.first = std::max<qint64>(0, size - last);
    } else {
        if (!okA || first < 0 || (!b.isEmpty() && (!okB || last < first)))
            return r;
        r.partial = true;
        r.first = first;
        if (!b.isEmpty())
            r.last = std::min(last, size - 1);
    }
    // Only a start at or past the end makes the range unsatisfiable; an end past it was already
    // cut to the last byte. Any range on an empty file fails here.
    r.valid = r.first < size;
    return r;
}

}  // namespace zelkor
