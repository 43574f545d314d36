/*
 * Turns a one-line text into a workspace snapshot for drag tests, and turns laid-out rows back
 * into similar text, so a test can state the layout before and after a gesture as strings. Between
 * the two the canvas lays the snapshot out. The point and row lookups read that live layout, so
 * their answers can change while a drag previews.
 */
#include "dragfixture.h"

#include "timeline/canvasview.h"

#include <QRegularExpression>
#include <QStringList>

namespace zelkor::testfx {

// Links are written on both sides: P names aP and aP names P. Q and U share source m2 but carry no
// link.
const char *const kFixtureTracks =
    "v1:video P@1-2/mm1~aP Q@4-5/s0.5/mm2; "
    "v2:video A@0-2/mm1~aA B@2-5/mm2~aB C@5-6/mm3; "
    "a1:audio aP@1-2/mm1~P U@4-5/s0.5/mm2; "
    "a2:audio aA@0-2/mm1~A aB@2-5/mm2~B";

WorkspaceDto dragWorkspace(const QString &tracks, double fps)
{
    // Options must come before the link, and times take no minus sign, since '-' parts the start
    // from the end.
    static const QRegularExpression clipRe(
        QStringLiteral(R"(^(\w+)@([\d.e+]+)-([\d.e+]+)((?:/[smk][\w.]+)*)(?:~(\w+))?$)"));
    TimelineDto tl;
    tl.id = QStringLiteral("tl");
    tl.name = QStringLiteral("fixture");
    tl.fps = fps;
    double end = 0;
    for (const QString &part : tracks.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = part.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        TrackDto t;
        t.id = words.value(0).section(QLatin1Char(':'), 0, 0);
        t.kind = words.value(0).section(QLatin1Char(':'), 1, 1);
        t.name = t.id.toUpper();
        for (int i = 1; i < words.size(); ++i) {
            const auto m = clipRe.match(words[i]);
            Q_ASSERT_X(m.hasMatch(), "dragWorkspace", qPrintable(words[i]));
            ClipDto c;
            c.id = m.captured(1);
            c.trackId = t.id;
            c.kind = t.kind;
            c.tlStart = secondsToTicks(m.captured(2).toDouble());
            c.tlDur = secondsToTicks(m.captured(3).toDouble() - m.captured(2).toDouble());
            // For Q@4-5/s0.5/mm2 this group is "/s0.5/mm2", which splits into s0.5 and mm2. The
            // first letter picks the field and the rest is its value: in-point 0.5 s, source m2.
            for (const QString &opt : m.captured(4).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                const QString value = opt.mid(1);
                if (opt.startsWith(QLatin1Char('s')))
                    c.srcStart = secondsToTicks(value.toDouble());
                else if (opt.startsWith(QLatin1Char('m')))
                    c.sourceId = value;
                else
                    c.kind = value;
            }
            c.linkId = m.captured(5);
            c.label = c.id;
            // The latest end over all tracks becomes the timeline's duration, whatever order the
            // clips are written in.
            end = std::max(end, m.captured(3).toDouble());
            t.clips.append(c);
        }
        tl.tracks.append(t);
    }
    tl.duration = secondsToTicks(end);
    WorkspaceDto ws;
    ws.timelines.insert(tl.id, tl);
    ws.order = {tl.id};
    const double lengths[] = {10, 4, 3};
    for (int i = 0; i < 3; ++i) {
        MediaDto m;
        m.id = QStringLiteral("m%1").arg(i + 1);
        m.duration = secondsToTicks(lengths[i]);
        m.width = 1920;
        m.height = 1080;
        ws.media.insert(m.id, m);
    }
    return ws;
}

QString layoutText(const QList<CanvasLane *> &lanes, const QStringList &trackIds)
{
    QStringList rows;
    for (const CanvasLane *lane : lanes) {
        if (!trackIds.isEmpty() && !trackIds.contains(lane->trackId))
            continue;
        QStringList clips;
        for (const CanvasClip *c : lane->clips) {
            // Twelve significant digits drop floating-point residue, so a start of 1.04 prints as
            // 1.04 and strings can be compared exactly.
            QString s = QStringLiteral("%1@%2-%3").arg(c->id.toString()).arg(c->start(), 0, 'g', 12).arg(c->end(), 0, 'g', 12);
            // In a drag preview a clip can still sit in its old row's list while its trackId
            // already names the new track.
            if (c->trackId != lane->trackId)
                s += QLatin1Char('>') + c->trackId;
            clips << s;
        }
        rows << lane->trackId + QLatin1Char('=') + clips.join(QLatin1Char(' '));
    }
    return rows.join(QStringLiteral("; "));
}

QPointF pointAt(const CanvasState &state, double sec, int lane)
{
    const QList<CanvasLane *> &lanes = state.lanes();
    return {state.view.xAtTime(sec), laneTop(lanes, lane) + lanes[lane]->height / 2};
}

int laneIndexOf(const CanvasState &state, const QString &clipId)
{
    const CanvasLane *lane = findClipLane(state.lanes(), clipId);
    // The cast only matches the list's element type for the search; nothing is written through the
    // pointer.
    return int(state.lanes().indexOf(const_cast<CanvasLane *>(lane)));
}

} // namespace zelkor::testfx
