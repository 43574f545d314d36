#pragma once

#include <QString>
#include <QtGlobal>

// The window's colours, in one table: the style sheet names them (see expandPalette), and
// widgets with a colour of their own take them from here.
namespace zelkor::palette {

// 0xRRGGBB
inline constexpr quint32 kBackground = 0x171A20;
inline constexpr quint32 kPanel = 0x1D2129;
inline constexpr quint32 kRaised = 0x232833;
inline constexpr quint32 kBorder = 0x2F3542;
inline constexpr quint32 kText = 0xDDE3EC;
inline constexpr quint32 kMuted = 0x8B93A1;
inline constexpr quint32 kAccent = 0x4FC3F7;
inline constexpr quint32 kAgent = 0x26A69A;
inline constexpr quint32 kError = 0xE91E63;

// "#RRGGBB", upper case, as style sheets write it.
QString css(quint32 rgb);
// "rgba(r, g, b, alpha)"
QString cssAlpha(quint32 rgb, int alpha);
// Replaces each "@name" of the table (background, panel, raised, border, text, muted, accent,
// agent, error) in a style sheet by its colour, and "@name/alpha" by its rgba form; other text,
// unknown names included, is left as it is.
QString expandPalette(const QString &sheet);

} // namespace zelkor::palette
