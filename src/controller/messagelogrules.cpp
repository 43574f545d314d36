#include "controller/messagelogrules.h"

namespace zelkor {

LogStyle logStyle(const QString &author)
{
    if (author == u"human")
        return {QStringLiteral("你"), QColor(0x4F, 0xC3, 0xF7)};
    if (author == u"agent")
        return {QStringLiteral("A"), QColor(0x26, 0xA6, 0x9A)};
    if (author == u"system")
        return {QStringLiteral("系"), QColor(0x8B, 0x93, 0xA1)};
    if (author == u"error")
        return {QStringLiteral("!"), QColor(0xE9, 0x1E, 0x63)};
    return {QString(), QColor(0x8B, 0x93, 0xA1)};
}

QString logLineText(const QString &author, const QString &text)
{
    return QStringLiteral("[%1] %2").arg(logStyle(author).label, text);
}

QString messageLogAuthor(const QString &messageAuthor)
{
    if (messageAuthor == u"human" || messageAuthor == u"agent")
        return messageAuthor;
    return QStringLiteral("system");
}

} // namespace zelkor
