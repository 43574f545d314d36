/*
 * Turns recorded clip changes into the Chinese phrases shown to the human. One routine picks the
 * verb and figures for a change, with or without the clip's name; the list, set and last-change
 * texts are built on it.
 */
#include "controller/changetexts.h"

#include <QStringList>

namespace zelkor {

namespace {

QString sec(qint64 ticks)
{
    return QString::number(ticksToSeconds(ticks), 'f', 2);
}

QString span(qint64 from, qint64 to)
{
    return QStringLiteral("%1→%2 s").arg(sec(from), sec(to));
}

QString nameOf(const ClipChange &c)
{
    // Relies on at least one side being set. The newer label wins, and a clip without a label is
    // named by its id.
    const ClipDto &clip = c.after ? *c.after : *c.before;
    const QString label = clip.label.toString();
    return QStringLiteral("「%1」").arg(label.isEmpty() ? c.clipId : label);
}

// The verb and the figures, with `name` put where the verb's object goes.
QString describe(const ClipChange &c, const QString &name)
{
    // A quoted name parts verb and figures by itself; without one a space does, as in 移动 3.00→5.20
    // s.
    const QString sep = name.isEmpty() ? QStringLiteral(" ") : QString();
    // Removed and Added must be handled first: one has no after and the other no before, and the
    // lines below read both.
    if (c.kinds & ClipChangeKind::Removed)
        return QStringLiteral("删除%1").arg(name);
    if (c.kinds & ClipChangeKind::Added)
        return QStringLiteral("添加%1于 %2 s").arg(name, sec(c.after->tlStart));
    const ClipDto &a = *c.before;
    const ClipDto &b = *c.after;
    // One phrase is given even for several kinds, and Trimmed goes before Moved: a clip cut at its
    // head reads as 剪短 with its lengths, not as a move.
    if (c.kinds & ClipChangeKind::Trimmed) {
        if (a.tlDur != b.tlDur)
            return QStringLiteral("%1%2%3%4").arg(b.tlDur < a.tlDur ? QStringLiteral("剪短") : QStringLiteral("拉长"),
                                                   name, sep, span(a.tlDur, b.tlDur));
        return QStringLiteral("改入点%1%2%3").arg(name, sep, span(a.srcStart, b.srcStart));
    }
    if (c.kinds & ClipChangeKind::Moved) {
        // The times follow the track only when the start changed as well, so a pure track change
        // shows no figures.
        if (!(a.trackId == b.trackId))
            return QStringLiteral("移动%1到 %2%3").arg(name, b.trackId,
                                                   a.tlStart == b.tlStart ? QString() : QStringLiteral(" ") + span(a.tlStart, b.tlStart));
        return QStringLiteral("移动%1%2%3").arg(name, sep, span(a.tlStart, b.tlStart));
    }
    if (c.kinds & ClipChangeKind::Relinked)
        return (b.linkId.isEmpty() ? QStringLiteral("解除音画绑定%1") : QStringLiteral("音画绑定%1")).arg(name);
    // Both labels are written out and name is not used, since it would only repeat the new label.
    if (c.kinds & ClipChangeKind::Relabelled)
        return QStringLiteral("改名「%1」→「%2」").arg(a.label.toString(), b.label.toString());
    return QStringLiteral("改动%1").arg(name);
}

} // namespace

QString describeChange(const ClipChange &change)
{
    return describe(change, nameOf(change));
}

QString describeChangeBare(const ClipChange &change)
{
    return describe(change, QString());
}

QString describeChanges(const QList<ClipChange> &changes, qsizetype limit)
{
    // A linked picture and sound that changed alike read the same: one mention says it.
    QStringList named;
    bool more = false;
    for (const ClipChange &c : changes) {
        const QString text = describeChange(c);
        if (named.contains(text))
            continue;
        // The limit counts distinct texts, and a negative one means no limit. With limit 2, the
        // texts A, A, B, C give A；B…, while A, B, A gives no ellipsis because nothing new was left
        // out.
        if (limit >= 0 && named.size() >= limit) {
            more = true;
            break;
        }
        named.append(text);
    }
    if (more && !named.isEmpty())
        named.last() += QStringLiteral("…");
    return named.join(QStringLiteral("；"));
}

QString describeChangeSet(const ChangeSet &set, const QString &timelineName)
{
    const QString where = timelineName.isEmpty() ? QString() : QStringLiteral("（%1）").arg(timelineName);
    if (set.changes.size() == 1)
        return describeChange(set.changes.first()) + where;
    // The count is of changed clips, not of phrases: a linked pair that reads alike counts as 2
    // but is mentioned once.
    return QStringLiteral("改了 %1 个片段：%2%3")
        .arg(set.changes.size())
        .arg(describeChanges(set.changes, changetexts::kNamedInOneLine), where);
}

// Uses the bare form, so the text does not say which clip it belongs to; the place that shows it
// has to.
QString describeLastChange(const ChangeSet &set, const ClipChange &change)
{
    return QStringLiteral("上次修改：%1 · %2")
        .arg(set.author == ChangeAuthor::Agent ? changetexts::kAgentAuthor : changetexts::kYouAuthor,
             describeChangeBare(change));
}

} // namespace zelkor
