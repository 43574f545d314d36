#pragma once

#include <QJsonObject>
#include <QString>

// A small project for the operation tests, at 25 frames per second:
//   v1 (video)  P 1-2 (linked aP)   Q 4-5 (source in-point 0.5)
//   v2 (main)   A 0-2 (linked aA)   B 2-5 (linked aB)   C 5-6
//   a1 (audio)  aP 1-2              U 4-5 (same source as Q, unlinked)
//   a2 (audio)  aA 0-2              aB 2-5
// Media: m1 10 s, m2 4 s, m3 3 s.
QJsonObject fixtureSnapshot();

// "A@0-2~aA B@2-5" for one track: id, start and end in seconds, "~" and the linked partner.
QString trackLayout(const QJsonObject& workspace, const QString& timelineId, const QString& trackId);
// Checks every "track=layout" part of "v2=A@0-2 B@2-5; a1=" and returns the first mismatch, or empty.
QString compareLayouts(const QJsonObject& workspace, const QString& timelineId, const QString& expected);
