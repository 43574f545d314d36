/*
 * Maps an author to a label and a colour, and builds the text of a log line from them. Names are
 * compared exactly, including case.
 */
#include "controller/messagelogrules.h"

#include "style/palette.h"

namespace zelkor {

LogStyle logStyle(const QString &author)
{
    if (author == u"human")
        return {QStringLiteral("你"), QColor(QRgb(palette::kAccent))};
    if (author == u"agent")
        return {QStringLiteral("A"), QColor(QRgb(palette::kAgent))};
    if (author == u"system")
        return {QStringLiteral("系"), QColor(QRgb(palette::kMuted))};
    if (author == u"error")
        return {QStringLiteral("!"), QColor(QRgb(palette::kError))};
    // The null label leaves empty brackets in front of the text.
    return {QString(), QColor(QRgb(palette::kMuted))};
}

QString logLineText(const QString &author, const QString &text)
{
    const QString label = logStyle(author).label;
    // A text of exactly kMaxLogTextChars is still shown whole. Sizes count UTF-16 units.
    if (text.size() <= kMaxLogTextChars)
        return QStringLiteral("[%1] %2").arg(label, text);
    return QStringLiteral("[%1] %2…（共 %3 字，只显示前 %4 字）")
        .arg(label, QStringView(text).left(kMaxLogTextChars))
        .arg(text.size())
        .arg(kMaxLogTextChars);
}

QString messageLogAuthor(const QString &messageAuthor)
{
    if (messageAuthor == u"human" || messageAuthor == u"agent")
        return messageAuthor;
    // A conversation message by "error" ends up here too, so it never gets the error label or
    // colour.
    return QStringLiteral("system");
}

} // namespace zelkor
