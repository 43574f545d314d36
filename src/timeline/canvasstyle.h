#pragma once

#include "style/palette.h"
#include "timeline/canvaslane.h"
#include "timeline/linkrules.h"

#include <QColor>
#include <QHash>
#include <QRectF>
#include <QString>

namespace zelkor {

namespace canvascolor {
inline constexpr QColor background{23, 26, 32};
inline constexpr QColor rowEven{27, 30, 36};
inline constexpr QColor rowOdd{25, 28, 34};
inline constexpr QColor header{27, 30, 36};  // header column, ruler and corner
inline constexpr QColor headerText{139, 147, 161};  // also the ruler labels
inline constexpr QColor separator{34, 38, 46};
inline constexpr QColor edgeLine{46, 52, 64};  // ruler base line, header edge line
inline constexpr QColor rulerTick{52, 58, 70};
inline constexpr QColor accent{79, 195, 247};
inline constexpr QColor emptyText{92, 100, 112};
inline constexpr QColor badgeText{23, 26, 32};
inline constexpr QColor dropLine{47, 125, 91};
inline constexpr QColor ghost{139, 147, 161, 160};
inline constexpr QColor refusal{233, 30, 99};
inline constexpr QColor markerStrip{233, 30, 99, 115};
inline constexpr QColor clipOutline{0, 0, 0, 110};
// Labels sit on saturated fills; the outline's translucent black is unreadable there.
inline constexpr QColor clipLabel{int((palette::kText >> 16) & 0xFF), int((palette::kText >> 8) & 0xFF),
                                  int(palette::kText & 0xFF)};
inline constexpr QColor mockOutline{179, 157, 219};
inline constexpr QColor linkHint{255, 183, 77};
inline constexpr QColor primaryFill{79, 195, 247, 36};
inline constexpr QColor issueBadge{255, 112, 67};
inline constexpr QColor kindAudio{47, 125, 91};
inline constexpr QColor kindMarker{233, 30, 99};
inline constexpr QColor kindSubtitle{90, 98, 112};
inline constexpr QColor kindMock{107, 91, 140};
inline constexpr QColor kindOther{46, 94, 140};
// What an agent changed: its outline, its ghost and its mark.
inline constexpr QColor agentChange{0x26, 0xA6, 0x9A};
// Group view: a member's clip that the first member does not have.
inline constexpr QColor notInFirst{255, 213, 79};
inline constexpr QColor snapGuide{255, 255, 255, 200};
inline constexpr QColor readoutFill{15, 17, 21, 230};
inline constexpr QColor bandFill{79, 195, 247, 40};
} // namespace canvascolor

namespace canvastext {
inline const QString fontFamily = QStringLiteral("Microsoft YaHei");
inline constexpr int fontPointSize = 8;
inline const QString noTimeline = QStringLiteral("从左侧选择一条时间线");
inline const QString emptyGroup = QStringLiteral("组视图为空");
inline const QString cornerTitle = QStringLiteral("时间线/组");
inline const QString mainTrackMark = QStringLiteral("主");
inline const QString groupHeader = QStringLiteral("%1 · %2标记");
inline const QString refusedRow = QStringLiteral("不能落到此轨");
inline const QString noGap = QStringLiteral("目标轨没有能容纳的空隙");
inline const QString refusedDrop = QStringLiteral("不能落到此轨：%1");
} // namespace canvastext

// How a clip box is filled; the media hooks run between the fill and the tint.
struct ClipFill {
    int alpha = 230;
    bool waveform = false;
    bool thumbnails = false;
    int tintAlpha = 0;  // 0 = no tint
};

inline constexpr double kLabelMinWidth = 30;
inline constexpr double kLabelInset = 4;

ClipFill clipFillFor(const QString &kind, double boxWidth);
// The clip's own colour when it parses, else its kind's colour; alpha 255.
QColor clipBaseColor(const CanvasClip &clip);
// The clip box on a row: cut at the header edge, 1 px inside the row vertically.
QRectF clipBox(double x0, double x1, double rowTop, double rowHeight);
QString clipLabel(const CanvasClip &clip);
QString laneHeaderText(const CanvasLane &lane, bool groupView);

} // namespace zelkor
