/*
 * Holds the conversation's rules apart from widgets and network: the view suffix of a message and
 * its removal, the anchor of a note, and the timelines a job covers. These functions work from
 * their arguments alone. SentIntents is the part with state: it pairs the reply to a send with the
 * stored copy of the same text, whichever comes first, using three lists matched by exact text.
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

QString withoutUiContext(const QString &text)
{
    // Cuts at the last header only if no line break follows it, so a header quoted above further
    // lines stays. Searching from at + 1 skips the header's own first character.
    const qsizetype at = text.lastIndexOf(convtexts::kContextHeader);
    if (at < 0 || text.indexOf(QLatin1Char('\n'), at + 1) >= 0)
        return text;
    return text.left(at);
}

void SentIntents::remember(QStringList &list, const QString &text)
{
    list.append(text);
    // Drops the oldest first, so texts whose counterpart does not arrive cannot pile up.
    while (list.size() > kMaxPending)
        list.removeFirst();
}

void SentIntents::sending(const QString &text)
{
    remember(m_sending, text);
}

// For a text sent once, answered and stored return true for whichever comes first and false for
// the other. Reply first: the text moves to m_answered, and stored then takes it out and returns
// false.
bool SentIntents::answered(const QString &text)
{
    m_sending.removeOne(text);
    if (m_stored.removeOne(text))
        return false;
    remember(m_answered, text);
    return true;
}

void SentIntents::failed(const QString &text)
{
    m_sending.removeOne(text);
    m_stored.removeOne(text);
}

bool SentIntents::stored(const QString &text)
{
    if (m_answered.removeOne(text))
        return false;
    // Stored copy first: the text waits in m_stored for its reply. A text not being sent from here
    // also returns true but is not remembered.
    if (m_sending.removeOne(text))
        remember(m_stored, text);
    return true;
}

void SentIntents::clear()
{
    m_sending.clear();
    m_answered.clear();
    m_stored.clear();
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
        // Only an anchor with a clip is held at zero or later: a playhead of -0.5 s gives 0.
        anchor.frameTime = qMax<qint64>(anchor.frameTime, 0);
    }
    return anchor;
}

QStringList jobTargetTimelines(const WorkspaceDto &ws, const QString &timelineId,
                               const QString &groupId)
{
    QStringList ids;
    if (!groupId.isEmpty()) {
        // A known group decides alone, even with no members, which gives an empty list. An unknown
        // group id falls through to the timeline.
        const auto group = ws.groups.constFind(groupId);
        if (group != ws.groups.cend()) {
            for (const GroupMemberDto &member : group->members)
                ids.append(member.timelineId);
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
    // No targets means every timeline in the workspace's order.
    return targets.isEmpty() ? QStringList(ws.order) : targets;
}

ProxyRequest proxyRequest(const WorkspaceDto &ws, const QString &timelineId,
                          const QString &groupId)
{
    ProxyRequest request;
    request.timelineIds = jobTargetTimelines(ws, timelineId, groupId);
    // Here the list stays empty and the flag stands for all timelines.
    request.all = request.timelineIds.isEmpty();
    return request;
}

} // namespace zelkor
