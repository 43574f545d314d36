/*
 * Turns a workspace snapshot into the texts, list rows and indexes the window displays. The
 * functions keep no state and touch no widget: each result depends only on the snapshot and the
 * ids or clip passed in. The list builders walk the snapshot's order lists, look each id up and
 * leave the wording to the row text functions, which format durations through ticksText. An id
 * without an entry is skipped or leads to a fallback text.
 */
#include "controller/presentationrules.h"

#include <cmath>
#include <limits>

namespace zelkor {

namespace {

// The leading spaces belong to the mark, because the row pattern joins the marks with nothing in
// between.
const QString kAsrMark = QStringLiteral("  ASR✓");
const QString kProxyMark = QStringLiteral("  代理✓");
constexpr qsizetype kNoteContentChars = 80;
constexpr qsizetype kAsrPanelChars = 2000;

QString twoDigits(qint64 v)
{
    // Two is the least width, not a limit: 7 gives "07" and 123 stays "123".
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// seconds >= 0
QString secondsText(double seconds)
{
    const double cut = std::trunc(seconds);
    // Converting a double beyond the integer's range is undefined, so huge values are capped
    // first.
    const qint32 s = cut >= double(std::numeric_limits<qint32>::max())
                         ? std::numeric_limits<qint32>::max()
                         : qint32(cut);
    const qint32 h = s / 3600;
    const qint32 m = (s % 3600) / 60;
    const qint32 sec = s % 60;
    if (h > 0)
        return twoDigits(h) + u':' + twoDigits(m) + u':' + twoDigits(sec);
    // Tenths are cut, not rounded, so they cannot spill over into the next second: 125.47 gives 2
    // minutes, 5 seconds and 4 tenths, "02:05.4". From an hour on they are dropped, and 3725.9
    // reads "01:02:05".
    const qint64 tenths = qint64(std::trunc((seconds - s) * 10));
    return twoDigits(m) + u':' + twoDigits(sec) + u'.' + QString::number(tenths);
}

} // namespace

QString ticksText(qint64 ticks)
{
    const double seconds = ticksToSeconds(ticks);
    // The sign is split off here because secondsText accepts only values from zero up.
    if (seconds < 0)
        return u'-' + secondsText(-seconds);
    return secondsText(seconds);
}

bool timelineHasProxy(const WorkspaceDto &ws, const TimelineDto &timeline)
{
    for (const TrackDto &track : timeline.tracks) {
        if (track.kind != kinds::kVideo)
            continue;
        for (const ClipDto &clip : track.clips) {
            if (clip.kind != kinds::kVideo)
                continue;
            // The first video clip settles the answer, whatever follows it; if its media is
            // unknown, the timeline counts as having no proxy.
            const auto media = ws.media.constFind(clip.sourceId);
            return media != ws.media.constEnd() && media->proxyState == u"done";
        }
    }
    return false;
}

QString timelineRowText(const WorkspaceDto &ws, const TimelineDto &timeline)
{
    const auto asr = ws.asr.constFind(timeline.id);
    const bool asrDone = asr != ws.asr.constEnd() && asr->done;
    // All texts go into one arg call, which fills the places in a single pass, so a name
    // containing "%2" is not itself filled in.
    return QStringLiteral("%1 · %2%3%4")
        .arg(timeline.name, ticksText(timeline.duration), asrDone ? kAsrMark : QString(),
             timelineHasProxy(ws, timeline) ? kProxyMark : QString());
}

QString groupRowText(const GroupDto &group)
{
    // A group without a title is listed under its id.
    return QStringLiteral("%1（%2 · %3 条）")
        .arg(group.title.isEmpty() ? group.id : group.title, group.kind,
             QString::number(group.members.size()));
}

QList<ListRow> timelineRows(const WorkspaceDto &ws, const QString &currentTimelineId)
{
    QList<ListRow> rows;
    rows.reserve(ws.order.size());
    for (const QString &id : ws.order) {
        const auto timeline = ws.timelines.constFind(id);
        // Ids without a timeline give no row, so a row's position can differ from its position in
        // ws.order; the id in the row is the link back.
        if (timeline == ws.timelines.constEnd())
            continue;
        rows.append({timelineRowText(ws, *timeline), id, id == currentTimelineId});
    }
    return rows;
}

QList<ListRow> groupRows(const WorkspaceDto &ws, const QString &currentGroupId)
{
    QList<ListRow> rows;
    rows.reserve(ws.groupOrder.size());
    for (const QString &id : ws.groupOrder) {
        const auto group = ws.groups.constFind(id);
        if (group == ws.groups.constEnd())
            continue;
        rows.append({groupRowText(*group), id, id == currentGroupId});
    }
    return rows;
}

int activeTaskIndex(const WorkspaceDto &ws)
{
    if (!ws.task)
        return -1;
    // The search runs to the end so that a later match replaces an earlier one: for ids a, b, a
    // with a active, the result is 2.
    int found = -1;
    for (int i = 0; i < ws.tasks.size(); ++i) {
        if (ws.tasks.at(i).id == ws.task->id)
            found = i;
    }
    return found;
}

QString windowTitleText(const WorkspaceDto &ws)
{
    if (!ws.instance)
        return texts::kBaseTitle;
    const InstanceDto &in = *ws.instance;
    // The arg call with several values takes only strings, hence the conversion of the pid.
    return texts::kBaseTitle
           + QStringLiteral(" · %1 · %2 · pid %3 · #%4 · v%5")
                 .arg(in.wsRoot, in.addr, QString::number(in.pid), in.id, in.ver);
}

std::optional<QString> statusLabelText(const WorkspaceDto &ws)
{
    if (!ws.instance)
        return std::nullopt;
    return QStringLiteral("活动任务 ") + (ws.task ? ws.task->name : QStringLiteral("-"));
}

QString inspectorText(const WorkspaceDto &ws, const std::optional<InspectedClip> &clip,
                      const QString &currentTimelineId)
{
    // The clip has priority, then the viewed timeline; the fixed text remains when neither is
    // found.
    if (clip) {
        return QStringLiteral("%1 · %2 → %3\n起点 %4 · 时长 %5 · 源入点 %6 · 速度 %7")
            .arg(clip->id, clip->kind, clip->label.isEmpty() ? QStringLiteral("-") : clip->label,
                 ticksText(clip->tlStart), ticksText(clip->tlDur), ticksText(clip->srcStart),
                 QString::asprintf("%g", clip->speed));
    }
    if (!currentTimelineId.isEmpty()) {
        const auto timeline = ws.timelines.constFind(currentTimelineId);
        if (timeline != ws.timelines.constEnd()) {
            return QStringLiteral("%1 · r%2 · %3")
                .arg(timeline->name, QString::number(timeline->revision),
                     ticksText(timeline->duration));
        }
    }
    return texts::kNothingSelected;
}

QStringList noteLines(const WorkspaceDto &ws, const QString &currentTimelineId,
                      const std::optional<QString> &clipId)
{
    // An anchor counts when it names the viewed timeline or, if a clip is inspected, that clip.
    const auto names = [&](const AnchorDto &a) {
        return a.timelineId == currentTimelineId || (clipId && a.clipId == *clipId);
    };
    QStringList lines;
    for (const NoteDto &note : ws.notes) {
        if (note.status == u"deleted")
            continue;
        bool listed = names(note.anchor);
        // Stops at the first match, and is skipped if the main anchor already matched, so a note
        // appears once however many anchors fit.
        for (qsizetype i = 0; !listed && i < note.anchors.size(); ++i)
            listed = names(note.anchors.at(i));
        if (!listed)
            continue;
        // Revisions below 1 are written as r1.
        lines.append(QStringLiteral("r%1 [%2] %3 %4")
                         .arg(QString::number(note.rev > 0 ? note.rev : 1), note.status,
                              note.content.left(kNoteContentChars), note.author));
    }
    return lines;
}

QString asrPanelText(const WorkspaceDto &ws, const QString &currentTimelineId)
{
    if (!currentTimelineId.isEmpty()) {
        const auto asr = ws.asr.constFind(currentTimelineId);
        // An entry with empty text leaves the panel empty; the fixed text is for a timeline
        // without an entry.
        if (asr != ws.asr.constEnd())
            return asr->text.left(kAsrPanelChars);
    }
    return texts::kNoAsr;
}

} // namespace zelkor
