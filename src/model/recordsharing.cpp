#include "model/recordsharing.h"

namespace zelkor::records {

RecordSharing::RecordSharing(const WorkspaceDto *previous) : m_previous(previous)
{
    if (!previous)
        return;
    for (const TimelineDto &timeline : previous->timelines) {
        for (const TrackDto &track : timeline.tracks)
            m_clips.insert(track.id, &track.clips);
    }
}

void RecordSharing::shareClips(const QString &trackId, QList<ClipDto> &clips) const
{
    // Track ids need not be unique across timelines: only an equal list is ever taken.
    if (const auto it = m_clips.constFind(trackId); it != m_clips.cend())
        share(clips, **it);
}

} // namespace zelkor::records
