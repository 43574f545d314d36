/*
 * Turns 24-bit colours into style sheet text and fills in the colour placeholders of a sheet.
 * expandPalette goes through the sheet once, copies the text between placeholders unchanged and
 * looks each name up in kNamed; a hit is written by css, or by cssAlpha when an alpha follows. A
 * further placeholder name needs its entry in kNamed.
 */
#include "style/palette.h"

#include <QRegularExpression>

namespace zelkor::palette {

namespace {

struct Named {
    QLatin1StringView name;
    quint32 rgb;
};

constexpr Named kNamed[] = {
    {QLatin1StringView("background"), kBackground}, {QLatin1StringView("panel"), kPanel},
    {QLatin1StringView("raised"), kRaised},         {QLatin1StringView("border"), kBorder},
    {QLatin1StringView("text"), kText},             {QLatin1StringView("muted"), kMuted},
    {QLatin1StringView("accent"), kAccent},         {QLatin1StringView("agent"), kAgent},
    {QLatin1StringView("error"), kError},
};

} // namespace

QString css(quint32 rgb)
{
    // The mask drops bits above the 24 colour bits, and zero padding keeps six digits: 0x00000F
    // gives "#00000F".
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QString cssAlpha(quint32 rgb, int alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg((rgb >> 16) & 0xFF)
        .arg((rgb >> 8) & 0xFF)
        .arg(rgb & 0xFF)
        .arg(alpha);
}

QString expandPalette(const QString &sheet)
{
    static const QRegularExpression placeholder(QStringLiteral("@([a-z]+)(?:/([0-9]{1,3}))?"));
    QString out;
    out.reserve(sheet.size());
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(sheet).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        // The pattern takes the whole run of lower-case letters, so "@textual" is an unknown name,
        // not "@text" with a tail.
        const QStringView name = m.capturedView(1);
        bool known = false;
        for (const Named &entry : kNamed) {
            if (name == entry.name) {
                const QStringView alpha = m.capturedView(2);
                // "@error/200" becomes "rgba(233, 30, 99, 200)", plain "@error" becomes "#E91E63".
                out += alpha.isEmpty() ? css(entry.rgb) : cssAlpha(entry.rgb, alpha.toInt());
                known = true;
                break;
            }
        }
        if (!known)
            out += m.capturedView(0);
    }
    out += QStringView(sheet).mid(from);
    return out;
}

} // namespace zelkor::palette
