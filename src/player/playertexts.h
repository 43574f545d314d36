#pragma once

#include "style/palette.h"

#include <QString>

namespace zelkor::playertext {

// The player's own user-visible and logged texts.
inline const QString kGap = QStringLiteral("播放头在空隙（无画面段）。");
inline const QString kNoClip = QStringLiteral("播放头不在任何片段上，先拖到片段内。");
// %1 = codec
inline const QString kProxyMissing =
    QStringLiteral("本机解不了该编码（%1）。先点工具栏「转剪辑格式」生成剪辑代理再播放。");
// %1 = codec
inline const QString kNativeFailed =
    QStringLiteral("原生解码失败（%1）。有剪辑代理时点「转剪辑格式」后自动切换。");
// %1 = the file's path
inline const QString kMissingFile = QStringLiteral("文件不存在：%1");
// %1 = asset id, %2 = codec, %3 = the media player's error text
inline const QString kClientLogFailure =
    QStringLiteral("播放失败 asset=%1 source=native codec=%2 err=%3");
inline const QString kClientLogProxyFailure =
    QStringLiteral("播放失败 asset=%1 source=proxy codec=%2 err=%3");
// %1 = the media player's error text, when even the proxy cannot be played
inline const QString kProxyFailed = QStringLiteral("播放失败：%1");
inline const QString kClientLogLevel = QStringLiteral("ERROR");
inline const QString kOverlayStyle =
    QStringLiteral("background: %1; color: %2; padding: 12px; border-radius: 6px;")
        .arg(palette::cssAlpha(palette::kBackground, 200), palette::css(palette::kMuted));

} // namespace zelkor::playertext
