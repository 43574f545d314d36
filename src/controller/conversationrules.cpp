/*
 * Computes, from plain values and without widgets, the context text of an intent, the anchor of a
 * note and the timelines a job covers. Both job variants build on jobTargetTimelines and differ in
 * how they read an empty result: speech indexing takes the whole display order, proxies set the
 * all flag.
 */
#include "controller/conversationrules.h"

namespace zelkor {

QString uiContextText(const UiView &view)
{
    QString text = convtexts::kContextHeader;
    if (!view.timelineId.isEmpty())
        text += QStringLiteral(" viewing=%1@%2s")
                    .arg(view.timelineId, QString::number(view.playheadSeconds, 'f', 2));
    if (!view.groupId.isEmpty())
        text += QStringLiteral(" group=%1").arg(view.groupId);
    if (!view.primaryClipId.isEmpty())
        text += QStringLiteral(" selectedClip=%1").arg(view.primaryClipId);
    return text;
}

AnchorDto noteAnchor(const UiView &view, bool clipLaidOut)
{
    AnchorDto anchor;
    if (view.timelineId.isEmpty())
        return anchor;
    anchor.timelineId = view.timelineId;
    anchor.frameTime = secondsToTicks(view.playheadSeconds);
    if (!view.primaryClipId.isEmpty() && clipLaidOut) {
        anchor.clipId = view.primaryClipId;
        anchor.frameTime = qMax<qint64>(anchor.frameTime, 0);
    }
    return anchor;
}

QStringList jobTargetTimelines(const WorkspaceDto &ws, const QString &timelineId,
                               const QString &groupId)
{
    QStringList ids;
    if (!groupId.isEmpty()) {
        const auto group = ws.groups.constFind(groupId);
        if (group != ws.groups.cend()) {
            for (const GroupMemberDto &member : group->members)
                ids.append(member.timelineId);
            // A known group without members returns the empty list here; it does not fall through
            // to the timeline.
            return ids;
        }
    }
    if (!timelineId.isEmpty())
        ids.append(timelineId);
    return ids;
}

QStringList asrTimelineIds(const WorkspaceDto &ws, const QString &timelineId,
                           const QString &groupId)
{
    const QStringList targets = jobTargetTimelines(ws, timelineId, groupId);
    return targets.isEmpty() ? QStringList(ws.order) : targets;
}

ProxyRequest proxyRequest(const WorkspaceDto &ws, const QString &timelineId,
                          const QString &groupId)
{
    ProxyRequest request;
    request.timelineIds = jobTargetTimelines(ws, timelineId, groupId);
    request.all = request.timelineIds.isEmpty();
    return request;
}

} // namespace zelkor
