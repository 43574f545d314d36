/*
 * Turns one event of the stream into an EventAction that says what to show, without touching any
 * widget. The event type picks the branch; messages are built from the plain arguments, the other
 * types from the data object, whose numbers pass through a saturating conversion before they are
 * printed or put on a bar. Job progress fills the progress row, and job ends hide that row and
 * carry a log line. An event that matches no branch, or lacks the data its branch needs, leaves
 * the action at its default kind, Ignore.
 */
#include "controller/eventrules.h"

#include "model/reader.h"
#include "model/saturate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelkor {

namespace {

// Numbers in event data are numbers or numeric strings; both arrive here as doubles.
double eventNumber(const QJsonObject &data, QLatin1StringView key)
{
    // NaN becomes 0 here, so neither the whole-number conversion nor the playhead's seconds ever
    // see it.
    const double v = jsonDouble(data, key);
    return std::isnan(v) ? 0.0 : v;
}

// Clamps before narrowing, because a plain cast would wrap a huge count into an unrelated,
// possibly negative, bar value.
int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// Goes through the whole number, so a count that arrives as the double 12.0 prints as "12" and one
// of 12.7 also as "12".
QString wholeText(const QJsonObject &data, QLatin1StringView key)
{
    return QString::number(eventWholeNumber(data, key));
}

// "a.txt（无法读取）、b.mp4（没有视频流）" for the first few files an import skipped.
QString skippedNames(const QJsonObject &data, qint64 count)
{
    using namespace Qt::StringLiterals;
    constexpr int kShown = 3;
    QStringList names;
    for (const QJsonValue &v : jsonArray(data, "skipped"_L1)) {
        if (names.size() == kShown)
            break;
        const QJsonObject f = v.toObject();
        const QString name = jsonString(f, "name"_L1);
        // A nameless entry is passed over without using up one of the shown places.
        if (name.isEmpty())
            continue;
        const QString why = jsonString(f, "why"_L1);
        // Both values go in through one arg call, so a file name that itself contains "%2" is not
        // taken for a placeholder.
        names << (why.isEmpty() ? name : QStringLiteral("%1（%2）").arg(name, why));
    }
    QString text = names.join(QStringLiteral("、"));
    // The count is the event's own figure, not the array's length: with 5 skipped and 3 names
    // listed, the text ends in the "and others" mark.
    if (count > names.size())
        text += QStringLiteral(" 等");
    return text;
}

// A job's share done, 0 to 100, on a bar of 100.
EventAction percentProgress(const QString &label, const QJsonObject &data)
{
    using namespace Qt::StringLiterals;
    EventAction a;
    a.kind = EventAction::Kind::Progress;
    a.progressVisible = true;
    // Clamped while still 64 bits wide, so the cast to int cannot overflow; a percent of 130 gives
    // 100 in both text and bar.
    const int percent = int(std::clamp<qint64>(eventWholeNumber(data, "percent"_L1), 0, 100));
    a.progressText = QStringLiteral("%1 %2%").arg(label).arg(percent);
    a.barMaximum = 100;
    a.barValue = percent;
    return a;
}

// Kind stays Progress with the row hidden, so a single action both ends the progress display and
// logs the outcome.
EventAction hideWithLog(const QString &author, const QString &text)
{
    EventAction a;
    a.kind = EventAction::Kind::Progress;
    a.progressVisible = false;
    a.logAuthor = author;
    a.logText = text;
    return a;
}

} // namespace

qint64 eventWholeNumber(const QJsonObject &data, QLatin1StringView key)
{
    return saturatingInt64(eventNumber(data, key));
}

EventAction eventAction(const QString &type, const QString &text, const QString &author,
                        const QString &id, const QJsonObject &data, bool hasData)
{
    using namespace Qt::StringLiterals;
    EventAction a;
    if (type == u"message") {
        a.kind = EventAction::Kind::Message;
        a.message.id = id;
        a.message.author = author;
        a.message.text = text;
        return a;
    }
    // Messages are handled above this check because they need no data object; the branches below
    // all read from it.
    if (!hasData)
        return a;

    if (type == u"playhead") {
        a.timelineId = jsonString(data, "timelineId"_L1);
        // Without a timeline there is nowhere to move the view, and the kind is still Ignore at
        // this point.
        if (a.timelineId.isEmpty())
            return a;
        a.kind = EventAction::Kind::Playhead;
        a.seconds = eventNumber(data, "sec"_L1);
        return a;
    }
    if (type == u"import_progress") {
        const qint64 index = eventWholeNumber(data, "index"_L1);
        const qint64 total = eventWholeNumber(data, "total"_L1);
        a.kind = EventAction::Kind::Progress;
        a.progressVisible = true;
        a.progressText = QStringLiteral("导入 %1/%2").arg(index).arg(total);
        // At least 1, since a QProgressBar whose minimum and maximum are both 0 shows a busy
        // indicator; it also keeps the clamp below valid for a negative total.
        a.barMaximum = clampToInt(std::max<qint64>(total, 1));
        // The bar ignores values outside its range; an index past the total shows a full bar.
        a.barValue = std::clamp(clampToInt(index), 0, *a.barMaximum);
        return a;
    }
    if (type == u"import_done") {
        if (jsonBool(data, "ok"_L1)) {
            QString text = QStringLiteral("导入完成：%1 条落地").arg(wholeText(data, "count"_L1));
            if (const qint64 skipped = eventWholeNumber(data, "skippedCount"_L1); skipped > 0)
                text += QStringLiteral("；跳过 %1 个：%2").arg(skipped).arg(skippedNames(data, skipped));
            return hideWithLog(u"system"_s, text);
        }
        return hideWithLog(u"error"_s, QStringLiteral("导入失败：%1").arg(jsonString(data, "error"_L1)));
    }
    if (type == u"asr_progress")
        return percentProgress(QStringLiteral("语音索引"), data);
    if (type == u"render_progress")
        return percentProgress(QStringLiteral("渲染"), data);
    if (type == u"asr_done")
        return hideWithLog(u"system"_s,
                           QStringLiteral("语音索引完成：%1 条").arg(wholeText(data, "total"_L1)));
    // Only the label carries numbers here; barMaximum and barValue stay without a value.
    if (type == u"proxy_progress") {
        a.kind = EventAction::Kind::Progress;
        a.progressVisible = true;
        a.progressText = QStringLiteral("转剪辑格式 %1/%2")
                             .arg(wholeText(data, "index"_L1), wholeText(data, "total"_L1));
        return a;
    }
    if (type == u"proxy_done")
        return hideWithLog(u"system"_s, QStringLiteral("剪辑代理完成：成功 %1 / 共 %2")
                                            .arg(wholeText(data, "count"_L1),
                                                 wholeText(data, "total"_L1)));
    if (type == u"render_done") {
        if (jsonBool(data, "ok"_L1))
            return hideWithLog(u"system"_s, QStringLiteral("渲染完成 → %1").arg(jsonString(data, "out"_L1)));
        return hideWithLog(u"error"_s, QStringLiteral("渲染失败：%1").arg(jsonString(data, "error"_L1)));
    }
    return a;
}

} // namespace zelkor
