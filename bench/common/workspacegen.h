#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// Deterministic synthetic workspace snapshots for benchmarks: every record kind of the snapshot,
// with realistic id lengths and field counts and the product's Chinese labels, names and notes,
// so reading, memory and presentation costs scale as in use.
namespace zelkor::bench {

struct WorkspaceGenOptions {
    int timelines = 100;
    int tracksPerTimeline = 3;
    int clipsPerTrack = 200;
    int notes = 2000;
    int messages = 1000;
    int media = 300;
    int groups = 20;      // each names up to five timelines
    int issues = 50;
    int selections = 50;
    int tasks = 10;
    quint32 seed = 1;
};

// The snapshot as the backend would send it.
QJsonObject generateWorkspaceObject(const WorkspaceGenOptions &options = {});
// The same snapshot as compact JSON text.
QByteArray generateWorkspaceJson(const WorkspaceGenOptions &options = {});

// Writes a workspace folder as the stand-in keeps it: an index naming one task and its snapshot.
bool writeStandInWorkspace(const QString &dir, const QByteArray &snapshot);

} // namespace zelkor::bench
