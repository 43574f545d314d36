/*
 * Carries out import, proxy, speech recognition and render jobs as chains of external tool runs on
 * the event loop. The three batch jobs share one shape: a step closure handles one item, starts a
 * tool, and is called again once that item is settled, until the index reaches the total and
 * endLoop reports the job done. Results go into the host's records, are committed, and are then
 * broadcast as progress and done events. A render is a single tool run whose handle stays in
 * m_renderRun, so that endRenders can stop it and close its record.
 */
#include "media/mediafiles.h"
#include "media/mediaservice.h"
#include "media/timelineplan.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <memory>

namespace zelkor {

namespace {

// Handed to importCandidates as the most files one import takes on; regular files left out are
// then reported with the too-many reason.
constexpr int kImportLimit = 2000;
// Allowed for each probed file, whatever its length, so a file that stalls the probe costs the
// import half a minute at most.
constexpr int kProbeTimeoutMs = 30000;

// UTC in a fixed-width ISO form, so stored times do not depend on the machine's time zone.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Long enough for slow machines, short enough that a stuck tool cannot hold the queue for long.
int budgetMs(double mediaSeconds, double perSecond)
{
    // Two minutes of grace plus a share of the media length, capped at six hours. With 60 s of
    // media and perSecond 10 this gives 120 + 600 = 720 s, or 720000 ms; the cap of 21600000 ms
    // still fits an int.
    return int(std::min(6.0 * 3600, 120.0 + mediaSeconds * perSecond) * 1000);
}

constexpr int kSkippedListed = 200;  // entries of the done event's list; the count is always whole

// Here `reason` is a code, not display text: skipReasonText turns it into words, and the
// import_done event carries both forms.
struct SkippedFile {
    QString name;
    QString reason;
};

// Names the first five files with their reasons; with seven files the text lists five and ends
// with the "and others" suffix.
QString namesText(const QList<SkippedFile>& files)
{
    QStringList shown;
    for (const SkippedFile& f : files.mid(0, 5))
        shown << QStringLiteral("%1（%2）").arg(f.name, skipReasonText(f.reason));
    QString text = shown.join(QStringLiteral("、"));
    if (files.size() > shown.size())
        text += QStringLiteral(" 等");
    return text;
}

// At most a few progress events a second, however often the tools report.
class ProgressPacer {
public:
    static constexpr qint64 kSpacingMs = 250;
    // True at most once per spacing, and a true answer restarts the clock: calls at 0, 100 and 260
    // ms give true, false, true. Ask only when an event will really be sent, because a true answer
    // uses up the slot. Reports turned away are dropped, not kept for later.
    bool due()
    {
        if (m_timer.isValid() && m_timer.elapsed() < kSpacingMs)
            return false;
        m_timer.start();
        return true;
    }

private:
    QElapsedTimer m_timer;
};

int percentOf(double fraction)
{
    // Rounds down, so 0.999 gives 99 and an unfinished job does not read as 100; the clamp covers
    // fractions outside 0 to 1.
    return std::clamp(int(std::floor(fraction * 100.0)), 0, 100);
}

// Ends a self-referencing step loop: drops the loop's closure (it may be the caller) and
// only then reports the job done, touching nothing of the closure afterwards.
void endLoop(const std::shared_ptr<std::function<void()>>& step, JobQueue::Done done)
{
    // `step` may refer to the pointer captured inside the very closure that is cleared on the next
    // line, so a copy has to hold the function object meanwhile. `done` is taken by value for the
    // same reason.
    auto keep = step;
    *keep = nullptr;
    done();
}

}  // namespace

// Probes the files of a folder one after another and adds an asset with its own timeline for each
// new video. Files that cannot be used are collected with a reason and do not stop the run.
void MediaService::runImport(const QString& dir, JobQueue::Done done)
{
    // Shared by the step closure and the probe callbacks, as runImport itself returns while the
    // first probe is still going.
    struct State {
        QStringList files;
        QList<SkippedFile> skipped;
        QStringList known;
        int index = 0;
        int count = 0;
        int duplicates = 0;
    };
    auto st = std::make_shared<State>();
    QStringList left;
    st->files = importCandidates(dir, &left, kImportLimit);
    // Only names come back for the files left out, so the reason is worked out here: a symbolic
    // link gets the link reason, anything else counts as beyond the limit.
    for (const QString& name : left)
        st->skipped.append({name, QFileInfo(dir + QLatin1Char('/') + name).isSymLink() ? kSkipLink : kSkipTooMany});
    // Paths of the assets already in the project. Duplicates are found by comparing these strings
    // exactly, not by looking at file contents.
    for (const QString& id : m_host->mediaIds())
        st->known.append(m_host->media(id).value(QLatin1String("path")).toString());

    // The closure captures the pointer to itself, and this cycle keeps it and its state alive
    // between tool runs. Every way out of the loop must therefore pass through endLoop, which
    // breaks the cycle.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, st, step, done] {
        const int total = int(st->files.size());
        if (st->index >= total) {
            QStringList problems;
            if (!st->skipped.isEmpty())
                problems << QStringLiteral("跳过 %1 个文件：%2").arg(st->skipped.size()).arg(namesText(st->skipped));
            if (st->duplicates > 0)
                problems << QStringLiteral("%1 个文件已导入过").arg(st->duplicates);
            QJsonArray skipped;
            for (const SkippedFile& f : st->skipped.mid(0, kSkippedListed))
                skipped.append(QJsonObject{{QStringLiteral("name"), f.name},
                                           {QStringLiteral("reason"), f.reason},
                                           {QStringLiteral("why"), skipReasonText(f.reason)}});
            // False only when nothing was added and something was skipped. A folder holding
            // nothing but duplicates, or nothing at all, still counts as ok, so the error text
            // below can be filled in while ok is true.
            const bool ok = st->count > 0 || st->skipped.isEmpty();
            m_host->broadcast(QStringLiteral("import_done"),
                              {{QStringLiteral("ok"), ok},
                               {QStringLiteral("count"), st->count},
                               {QStringLiteral("skippedCount"), int(st->skipped.size())},
                               {QStringLiteral("skipped"), skipped},
                               {QStringLiteral("duplicates"), st->duplicates},
                               {QStringLiteral("error"), problems.join(QStringLiteral("；"))}});
            endLoop(step, done);
            return;
        }
        const QString path = st->files.at(st->index);
        ToolCall call{m_tools.ffprobe, probeArgs(path), kProbeTimeoutMs};
        runTool(call, this, [this, st, step, path, total](const ToolResult& r) {
            const ProbeInfo probe = r.ok ? readProbe(r.output) : ProbeInfo();
            if (!probe.isVideo) {
                // The order matters: a file that cannot be read also makes the probe fail, so that
                // is checked first to give the more exact reason. After that a probe that ran
                // names its own reason, and a failed one is judged by its error text.
                const QString reason = !QFileInfo(path).isReadable() ? kSkipUnreadable
                                       : r.ok                        ? probe.skipReason
                                                                     : probeFailureReason(r.errorText);
                st->skipped.append({QFileInfo(path).fileName(), reason});
            } else if (st->known.contains(path)) {
                // Reached only by files that probed as video, so a known path that no longer does
                // is listed as skipped instead.
                ++st->duplicates;
            } else {
                const QJsonObject media = importedMedia(m_host->newId(QStringLiteral("m")), path, probe);
                const QJsonObject timeline =
                    importedTimeline(media, [this](const QString& prefix) { return m_host->newId(prefix); }, nowText());
                m_host->addMediaWithTimeline(media, timeline);
                // Committed file by file, so an import cut short keeps what it has already added.
                m_host->commit();
                // Makes the same path count as a duplicate if it turns up again in this run.
                st->known.append(path);
                ++st->count;
            }
            // Moved on before the broadcast, so the event counts files dealt with: after the first
            // of three it says 1 of 3.
            ++st->index;
            m_host->broadcast(QStringLiteral("import_progress"),
                              {{QStringLiteral("index"), st->index}, {QStringLiteral("total"), total}});
            (*step)();
        });
    };
    (*step)();
}

// Builds the missing proxies one asset at a time. A failed asset is marked with its error and the
// run goes on, so proxy_done can report 3 of 4.
void MediaService::runProxy(const QStringList& assets, JobQueue::Done done)
{
    auto index = std::make_shared<int>(0);
    auto count = std::make_shared<int>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, assets, index, count, step, done] {
        const int total = int(assets.size());
        if (*index >= total) {
            m_host->broadcast(QStringLiteral("proxy_done"),
                              {{QStringLiteral("count"), *count}, {QStringLiteral("total"), total}});
            endLoop(step, done);
            return;
        }
        const QString id = assets.at(*index);
        const QJsonObject media = m_host->media(id);
        // The one way to settle an asset: it stores the outcome, commits, moves the index on and
        // re-enters the loop. Each path through the step must call it exactly once, or the job
        // would stall or pass over an asset. Paths that need no tool call it directly.
        auto finishOne = [this, id, index, count, step, total](bool ok, const QString& error) {
            m_host->setMediaFields(id, {{QStringLiteral("proxyState"), ok ? QStringLiteral("done") : QStringLiteral("error")},
                                        {QStringLiteral("proxyError"), error}});
            m_host->commit();
            if (ok)
                ++*count;
            ++*index;
            m_host->broadcast(QStringLiteral("proxy_progress"),
                              {{QStringLiteral("index"), *index}, {QStringLiteral("total"), total}});
            (*step)();
        };
        const QString src = media.value(QLatin1String("path")).toString();
        if (media.isEmpty() || !QFileInfo(src).isFile())
            return finishOne(false, QStringLiteral("素材文件不存在"));
        const QString out = proxyPathFor(id);
        // The stored state alone is not enough: if the proxy has been removed from disk, it is
        // built again.
        if (media.value(QLatin1String("proxyState")).toString() == QLatin1String("done") && QFileInfo(out).isFile())
            return finishOne(true, {});  // built before; sources are not edited in place
        m_host->setMediaFields(id, {{QStringLiteral("proxyState"), QStringLiteral("running")},
                                    {QStringLiteral("proxyError"), QString()}});
        m_host->commit();
        // ffmpeg writes under a temporary name, so `out` only ever receives a finished proxy from
        // here.
        const QString tmp = temporarySibling(out);
        // Durations are stored in ticks, 120000 to the second: 7200000 ticks are 60 s, which gives
        // ffmpeg a budget of 720 s.
        const double seconds = ticksToSeconds(qint64(media.value(QLatin1String("duration")).toDouble()));
        ToolCall call{m_tools.ffmpeg, proxyArgs(src, media.value(QLatin1String("hasAudio")).toBool(), tmp),
                      budgetMs(seconds, 10)};
        runTool(call, this, [tmp, out, finishOne](const ToolResult& r) {
            // The rename is tried only after a good run. The removal that follows clears up after
            // a failure and finds nothing to do once the file has been moved.
            const bool placed = r.ok && moveIntoPlace(tmp, out);
            QFile::remove(tmp);
            finishOne(placed, placed ? QString() : (r.ok ? QStringLiteral("代理文件写入失败") : r.error));
        });
    };
    (*step)();
}

// Turns the sound of each timeline into text in two tool runs: ffmpeg extracts a temporary wav,
// then the recogniser reads it. One timeline's failure does not stop the others.
void MediaService::runAsr(const QStringList& timelines, JobQueue::Done done)
{
    auto index = std::make_shared<int>(0);
    auto finished = std::make_shared<int>(0);
    auto lastError = std::make_shared<QString>();
    auto pacer = std::make_shared<ProgressPacer>();
    auto step = std::make_shared<std::function<void()>>();
    const int total = int(timelines.size());
    // The share of the whole job: timelines count alike; within one, taking the sound out is the
    // first tenth and listening to it the rest.
    auto report = [this, index, total, pacer](double withinTimeline) {
        // Every progress report of the loop shares this one pacer, so a report can be swallowed
        // when another went out just before it, even at the start of a timeline.
        if (!pacer->due())
            return;
        // With four timelines, the second one at 0.55 gives (1 + 0.55) / 4 = 0.3875, sent as index
        // 2 and percent 38. The cap at 99 leaves 100 to the closing event.
        const double share = total > 0 ? (*index + std::clamp(withinTimeline, 0.0, 1.0)) / total : 1.0;
        m_host->broadcast(QStringLiteral("asr_progress"), {{QStringLiteral("index"), *index + 1},
                                                           {QStringLiteral("total"), total},
                                                           {QStringLiteral("percent"), std::min(99, percentOf(share))}});
    };
    *step = [this, timelines, index, finished, lastError, step, done, report, total] {
        if (*index >= total) {
            // Sent without asking the pacer, so the closing 100 is not lost to the spacing.
            m_host->broadcast(QStringLiteral("asr_progress"), {{QStringLiteral("index"), total},
                                                               {QStringLiteral("total"), total},
                                                               {QStringLiteral("percent"), 100}});
            // Here `total` is the number of timelines that succeeded, not the number asked for;
            // the rest are in `failed`. Only the last error is kept.
            m_host->broadcast(QStringLiteral("asr_done"),
                              {{QStringLiteral("total"), *finished},
                               {QStringLiteral("failed"), total - *finished},
                               {QStringLiteral("error"), *lastError}});
            endLoop(step, done);
            return;
        }
        const QString tl = timelines.at(*index);
        QStringList assets;
        // Also fills `assets` with the ids whose index state follows this timeline. It has to run
        // before setState is made, since that closure copies the list.
        const QList<Segment> audio =
            audioSegments(m_host->timeline(tl), [this](const QString& id) { return m_host->media(id); }, &assets);
        // The state lives on the asset, not on the timeline, so an asset used by several timelines
        // shows the result of the one handled last.
        auto setState = [this, assets](const QString& state, const QString& error) {
            for (const QString& id : assets)
                m_host->setMediaFields(id, {{QStringLiteral("indexState"), state},
                                            {QStringLiteral("indexError"), error}});
        };
        // Settles one timeline and starts the next; call it once per timeline. The recognised text
        // is stored only on success, and a failure leaves whatever text the timeline had.
        auto finishOne = [this, tl, index, finished, lastError, step, setState](bool ok, const QString& text,
                                                                                const QString& error) {
            if (ok) {
                m_host->setAsr(tl, text, true);
                setState(QStringLiteral("done"), QString());
                ++*finished;
            } else {
                setState(QStringLiteral("error"), error);
                *lastError = error;
            }
            m_host->commit();
            ++*index;
            (*step)();
        };
        if (m_host->timeline(tl).isEmpty())
            return finishOne(false, {}, QStringLiteral("时间线不存在：%1").arg(tl));
        // A timeline without sound is a success with empty text, so it is marked done and not
        // reported as failed.
        if (audio.isEmpty())
            return finishOne(true, QString(), QString());  // nothing to hear
        setState(QStringLiteral("running"), QString());
        m_host->commit();
        report(0);

        // The total length of sound, used for both time budgets and as the scale for progress.
        // Pieces of 20 s and 40 s make 60 s, which allows 240 s for the extraction and 720 s for
        // the recogniser.
        double seconds = 0;
        for (const Segment& s : audio)
            seconds += s.tlDur;
        // Only the folder and the unique name made from this path matter; audio.wav itself is not
        // written here.
        const QString wav = temporarySibling(cacheDir(QStringLiteral("asr")) + QStringLiteral("/audio.wav"));
        ToolCall extract{m_tools.ffmpeg, asrExtractArgs(audio, wav), budgetMs(seconds, 2)};
        auto extracted = std::make_shared<ToolProgress>(seconds);
        extract.sink = [extracted, report](const QByteArray& chunk) {
            if (extracted->feed(chunk))
                report(0.1 * extracted->fraction());
        };
        runTool(extract, this, [this, wav, seconds, finishOne, report](const ToolResult& r) {
            if (!r.ok) {
                QFile::remove(wav);
                return finishOne(false, {}, r.error);
            }
            ToolCall recognise{m_tools.asr, asrArgs(wav, m_tools.asrModelDir), budgetMs(seconds, 10)};
            auto heard = std::make_shared<AsrOutputReader>();
            recognise.sink = [heard, seconds, report](const QByteArray& chunk) {
                // Reports only when the recogniser's position moves forward. At 30 s of 60 s the
                // share is 0.1 + 0.9 * 0.5 = 0.55. The test on `seconds` keeps the division from
                // meeting zero.
                const double before = heard->position();
                heard->feed(chunk);
                if (heard->position() > before && seconds > 0)
                    report(0.1 + 0.9 * heard->position() / seconds);
            };
            runTool(recognise, this, [wav, finishOne, heard](const ToolResult& r2) {
                // The wav goes before finishOne, which may at once start on the next timeline.
                QFile::remove(wav);
                finishOne(r2.ok, r2.ok ? heard->text() : QString(), r2.error);
            });
        });
    };
    (*step)();
}

// Merges `fields` into the stored record, so values not named, such as startedAt, survive later
// updates. An unknown id starts from an empty record. Nothing is committed here; callers do that,
// which lets several updates share one commit.
void MediaService::updateRender(const QString& renderId, const QJsonObject& fields)
{
    QJsonObject record = m_host->renders().value(renderId).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    // Set after the merge, so the record's id matches its key whatever `fields` holds.
    record.insert(QStringLiteral("id"), renderId);
    m_host->setRender(renderId, record);
}

void MediaService::runRender(const QString& renderId, const QString& timelineId, const QString& outPath,
                             JobQueue::Done done)
{
    // The common end of a render, also for failures before ffmpeg starts, so the record does not
    // stay queued and the job queue moves on. The handle is cleared first because the run is over,
    // and `done` comes last, after the record is committed and the events are sent.
    auto finish = [this, renderId, timelineId, outPath, done](bool ok, const QString& error) {
        m_renderRun.clear();
        updateRender(renderId, {{QStringLiteral("state"), ok ? QStringLiteral("done") : QStringLiteral("error")},
                                {QStringLiteral("error"), error},
                                {QStringLiteral("partial"), QString()},
                                {QStringLiteral("endedAt"), nowText()}});
        m_host->commit();
        if (ok)
            m_host->broadcast(QStringLiteral("render_progress"), {{QStringLiteral("renderId"), renderId},
                                                                  {QStringLiteral("timelineId"), timelineId},
                                                                  {QStringLiteral("percent"), 100}});
        m_host->broadcast(QStringLiteral("render_done"), {{QStringLiteral("ok"), ok},
                                                          {QStringLiteral("out"), ok ? outPath : QString()},
                                                          {QStringLiteral("error"), error},
                                                          {QStringLiteral("renderId"), renderId},
                                                          {QStringLiteral("timelineId"), timelineId}});
        done();
    };
    // Read when the job starts, not when it was queued, so edits made while it waited are part of
    // the render.
    const QJsonObject timeline = m_host->timeline(timelineId);
    if (timeline.isEmpty())
        return finish(false, QStringLiteral("时间线不存在：%1").arg(timelineId));
    RenderPlan plan;
    const QString planError = buildRenderPlan(timeline, [this](const QString& id) { return m_host->media(id); }, &plan);
    if (!planError.isEmpty())
        return finish(false, planError);
    const QString tmp = temporarySibling(outPath);
    // The partial file is on record, so that a start after a crash can remove it.
    updateRender(renderId, {{QStringLiteral("state"), QStringLiteral("running")},
                            {QStringLiteral("partial"), tmp},
                            {QStringLiteral("startedAt"), nowText()}});
    m_host->commit();
    m_host->broadcast(QStringLiteral("render_progress"), {{QStringLiteral("renderId"), renderId},
                                                          {QStringLiteral("timelineId"), timelineId},
                                                          {QStringLiteral("percent"), 0}});
    // Allows 20 s of work per second of output: a 90 s timeline gets 120 + 1800 = 1920 s.
    ToolCall call{m_tools.ffmpeg, renderArgs(plan, tmp), budgetMs(plan.durationSec, 20)};
    auto progress = std::make_shared<ToolProgress>(plan.durationSec);
    auto pacer = std::make_shared<ProgressPacer>();
    // The pacer is asked last because a true answer restarts its clock; asked first, it would
    // spend slots on chunks that bring no new progress.
    call.sink = [this, progress, pacer, renderId, timelineId](const QByteArray& chunk) {
        // 100 is said once the file is in place.
        if (progress->feed(chunk) && progress->fraction() < 1.0 && pacer->due())
            m_host->broadcast(QStringLiteral("render_progress"),
                              {{QStringLiteral("renderId"), renderId},
                               {QStringLiteral("timelineId"), timelineId},
                               {QStringLiteral("percent"), std::min(99, percentOf(progress->fraction()))}});
    };
    // Kept so that endRenders can stop the tool. The callback renames first and reports after, so
    // render_done with ok means the file is at outPath.
    m_renderRun = runTool(call, this, [tmp, outPath, finish](const ToolResult& r) {
        const bool placed = r.ok && moveIntoPlace(tmp, outPath);
        QFile::remove(tmp);
        finish(placed, placed ? QString() : (r.ok ? QStringLiteral("渲染文件写入失败") : r.error));
    });
}

// Closes every render still queued or running as failed, giving `running` or `waiting` as the
// reason by its state, and then sweeps up partial files. Finished records are left alone.
void MediaService::endRenders(const QString& running, const QString& waiting)
{
    if (m_renderRun)
        delete m_renderRun.data();  // stops ffmpeg; its callback does not run
    // With the run deleted, its finish closure is not called, so the loop below has to write the
    // failed state and send render_done itself.
    m_renderRun.clear();
    // A copy, so the loop is not disturbed when updateRender stores changed records.
    const QJsonObject records = m_host->renders();
    bool changed = false;
    for (auto it = records.begin(); it != records.end(); ++it) {
        const QJsonObject r = it->toObject();
        const QString state = r.value(QLatin1String("state")).toString();
        if (state != QLatin1String("queued") && state != QLatin1String("running"))
            continue;
        const QString partial = r.value(QLatin1String("partial")).toString();
        // The path comes from a stored record, so it is deleted only if it lies directly in the
        // renders folder.
        if (!partial.isEmpty() && QFileInfo(partial).absolutePath() == QFileInfo(rendersDir()).absoluteFilePath())
            QFile::remove(partial);
        const QString reason = state == QLatin1String("running") ? running : waiting;
        updateRender(it.key(), {{QStringLiteral("state"), QStringLiteral("error")},
                                {QStringLiteral("error"), reason},
                                {QStringLiteral("partial"), QString()},
                                {QStringLiteral("endedAt"), nowText()}});
        // Only for the announcement, which falls back to the timeline's id when the timeline is
        // gone or has no name.
        const QString name = m_host->timeline(r.value(QLatin1String("timelineId")).toString())
                                 .value(QLatin1String("name")).toString();
        m_host->announce(QStringLiteral("渲染失败（%1）：%2").arg(name.isEmpty() ? r.value(QLatin1String("timelineId")).toString() : name, reason));
        m_host->broadcast(QStringLiteral("render_done"), {{QStringLiteral("ok"), false},
                                                          {QStringLiteral("out"), QString()},
                                                          {QStringLiteral("error"), reason},
                                                          {QStringLiteral("renderId"), it.key()},
                                                          {QStringLiteral("timelineId"), r.value(QLatin1String("timelineId"))}});
        changed = true;
    }
    // Partial files of work that will not finish: renders nobody has on record any more (a crash
    // before the record was written), proxies and sound taken out for the recogniser.
    for (const QString& folder : {rendersDir(), QFileInfo(proxyPathFor(QStringLiteral("-"))).absolutePath(),
                                  cacheDir(QStringLiteral("asr"))}) {
        // The names start with a dot, which Qt leaves out of a listing on Unix unless Hidden is
        // asked for. The proxy folder in the list above is found by taking the parent of a made-up
        // asset's path.
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden))
            QFile::remove(dir.absoluteFilePath(name));
    }
    // One commit covers all the records changed above, and none is made when no render was open.
    if (changed)
        m_host->commit();
}

void MediaService::shutdown()
{
    endRenders(QStringLiteral("后端关闭，渲染中断，未完成的文件已删除"), QStringLiteral("后端关闭，渲染未开始"));
}

}  // namespace zelkor
