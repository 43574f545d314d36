/*
 * Runs the four kinds of media job: import, proxy building, speech recognition and rendering. The
 * first three walk a list with a shared `step` closure that handles one item, starts a tool, and
 * is called again from the tool's callback, so the event loop stays free in between. State that
 * must survive between steps sits in shared pointers captured by the closures. Results go to the
 * host as field changes followed by commit(), while progress and the final outcome are broadcast.
 * Each job has to reach its `done` call, because the queue starts nothing else until then.
 */
#include "media/mediafiles.h"
#include "media/mediaservice.h"
#include "media/timelineplan.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <memory>

namespace zelkor {

namespace {

constexpr int kImportLimit = 2000;
constexpr int kProbeTimeoutMs = 30000;

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Long enough for slow machines, short enough that a stuck tool cannot hold the queue for long.
int budgetMs(double mediaSeconds, double perSecond)
{
    // Two minutes of base time plus a share per media second, capped at six hours: 60 seconds at
    // 10 per second gives 720 s, or 720000 ms. The cap is applied before the conversion, so the
    // value always fits an int.
    return int(std::min(6.0 * 3600, 120.0 + mediaSeconds * perSecond) * 1000);
}

QString namesText(const QStringList& names)
{
    // At most five names are shown; a sixth or later one is only hinted at by the suffix, which
    // keeps the message short for large folders.
    QStringList shown = names.mid(0, 5);
    QString text = shown.join(QStringLiteral("、"));
    if (names.size() > shown.size())
        text += QStringLiteral(" 等");
    return text;
}

// Ends a self-referencing step loop: drops the loop's closure (it may be the caller) and
// only then reports the job done, touching nothing of the closure afterwards.
void endLoop(const std::shared_ptr<std::function<void()>>& step, JobQueue::Done done)
{
    // `step` may refer to a member of the very closure destroyed on the next line, so this copy
    // keeps the function object alive through the assignment. Clearing it also breaks the cycle of
    // a closure that holds a pointer to itself, which would otherwise never be freed.
    auto keep = step;
    *keep = nullptr;
    done();
}

}  // namespace

void MediaService::runImport(const QString& dir, JobQueue::Done done)
{
    // One instance is shared by the step closure and every probe callback, so the counters and
    // lists carry over from file to file.
    struct State {
        QStringList files;
        QStringList skipped;
        QStringList known;
        int index = 0;
        int count = 0;
        int duplicates = 0;
    };
    auto st = std::make_shared<State>();
    // Names that cannot be used are already in `skipped` before the first probe, so the final
    // message covers them together with files that fail probing.
    st->files = importCandidates(dir, &st->skipped, kImportLimit);
    // Paths of the assets present at the start. Duplicates are found by exact path comparison, not
    // by file content.
    for (const QString& id : m_host->mediaIds())
        st->known.append(m_host->media(id).value(QLatin1String("path")).toString());

    auto step = std::make_shared<std::function<void()>>();
    *step = [this, st, step, done] {
        const int total = int(st->files.size());
        // Also true at once for a folder without candidates, so even then import_done is sent and
        // the queue moves on.
        if (st->index >= total) {
            QStringList problems;
            if (!st->skipped.isEmpty())
                problems << QStringLiteral("跳过 %1 个无法识别的文件：%2")
                                .arg(st->skipped.size())
                                .arg(namesText(st->skipped));
            if (st->duplicates > 0)
                problems << QStringLiteral("%1 个文件已导入过").arg(st->duplicates);
            // The import fails only when nothing was added and something was skipped. Three files
            // that are all known already give ok with count 0; two unreadable files and no import
            // give false. The error text can be filled even when ok is true.
            const bool ok = st->count > 0 || st->skipped.isEmpty();
            m_host->broadcast(QStringLiteral("import_done"),
                              {{QStringLiteral("ok"), ok},
                               {QStringLiteral("count"), st->count},
                               {QStringLiteral("error"), problems.join(QStringLiteral("；"))}});
            endLoop(step, done);
            return;
        }
        const QString path = st->files.at(st->index);
        ToolCall call{m_tools.ffprobe, probeArgs(path), kProbeTimeoutMs};
        runTool(call, this, [this, st, step, path, total](const ToolResult& r) {
            // A failed or timed-out probe yields a default ProbeInfo and takes the same path as a
            // file that is not a video: it is noted as skipped and the import goes on.
            const ProbeInfo probe = r.ok ? readProbe(r.output) : ProbeInfo();
            if (!probe.isVideo) {
                st->skipped.append(QFileInfo(path).fileName());
            } else if (st->known.contains(path)) {
                ++st->duplicates;
            } else {
                const QJsonObject media = importedMedia(m_host->newId(QStringLiteral("m")), path, probe);
                const QJsonObject timeline =
                    importedTimeline(media, [this](const QString& prefix) { return m_host->newId(prefix); }, nowText());
                m_host->addMediaWithTimeline(media, timeline);
                // Committed per file, so the assets already imported are kept and visible while
                // the rest are still being probed.
                m_host->commit();
                st->known.append(path);
                ++st->count;
            }
            // Raised before the broadcast, so progress runs from 1 to total and counts skipped and
            // duplicate files too.
            ++st->index;
            m_host->broadcast(QStringLiteral("import_progress"),
                              {{QStringLiteral("index"), st->index}, {QStringLiteral("total"), total}});
            (*step)();
        });
    };
    (*step)();
}

void MediaService::runProxy(const QStringList& assets, JobQueue::Done done)
{
    // The counters live on the heap because the step closure returns long before the tool
    // callbacks change them.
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
        // The single exit for an asset: it stores the state, commits, counts, reports progress and
        // starts the next step. Every branch below must call it exactly once; a missed call would
        // stall the queue and a second one would skip an asset.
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
        // The recorded state alone is not enough: if the proxy file has been deleted from the
        // cache, it is built again.
        if (media.value(QLatin1String("proxyState")).toString() == QLatin1String("done") && QFileInfo(out).isFile())
            return finishOne(true, {});  // built before; sources are not edited in place
        // Committed before the tool starts, so clients see the running state during a long build,
        // and an earlier error text is cleared.
        m_host->setMediaFields(id, {{QStringLiteral("proxyState"), QStringLiteral("running")},
                                    {QStringLiteral("proxyError"), QString()}});
        m_host->commit();
        // The tool writes to a hidden name, so a half-written proxy never appears under the path
        // that is served.
        const QString tmp = temporarySibling(out);
        const double seconds = ticksToSeconds(qint64(media.value(QLatin1String("duration")).toDouble()));
        ToolCall call{m_tools.ffmpeg, proxyArgs(src, media.value(QLatin1String("hasAudio")).toBool(), tmp),
                      budgetMs(seconds, 10)};
        runTool(call, this, [tmp, out, finishOne](const ToolResult& r) {
            const bool placed = r.ok && moveIntoPlace(tmp, out);
            // After a successful move there is nothing left under this name and the call has no
            // effect; after a failure it clears the partial output.
            QFile::remove(tmp);
            finishOne(placed, placed ? QString() : (r.ok ? QStringLiteral("代理文件写入失败") : r.error));
        });
    };
    (*step)();
}

void MediaService::runAsr(const QStringList& timelines, JobQueue::Done done)
{
    auto index = std::make_shared<int>(0);
    auto finished = std::make_shared<int>(0);
    auto lastError = std::make_shared<QString>();
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, timelines, index, finished, lastError, step, done] {
        if (*index >= timelines.size()) {
            // Here "total" carries the timelines that succeeded, not the number requested: with
            // three timelines and one failure it is 2 and "failed" is 1. Only the most recent
            // error text is kept.
            m_host->broadcast(QStringLiteral("asr_done"),
                              {{QStringLiteral("total"), *finished},
                               {QStringLiteral("failed"), int(timelines.size()) - *finished},
                               {QStringLiteral("error"), *lastError}});
            endLoop(step, done);
            return;
        }
        const QString tl = timelines.at(*index);
        QStringList assets;
        // Also fills `assets`, so it has to run before setState below copies that list.
        const QList<Segment> audio =
            audioSegments(m_host->timeline(tl), [this](const QString& id) { return m_host->media(id); }, &assets);
        // The state is stored per asset although the work is per timeline, so an asset used by two
        // timelines ends with the state of the one handled last.
        auto setState = [this, assets](const QString& state, const QString& error) {
            for (const QString& id : assets)
                m_host->setMediaFields(id, {{QStringLiteral("indexState"), state},
                                            {QStringLiteral("indexError"), error}});
        };
        auto finishOne = [this, tl, index, finished, lastError, step, setState](bool ok, const QString& text,
                                                                                const QString& error) {
            if (ok) {
                m_host->setAsr(tl, text, true);
                setState(QStringLiteral("done"), QString());
                ++*finished;
            } else {
                // The timeline's stored text is not touched on failure; only the assets and the
                // job's error text change.
                setState(QStringLiteral("error"), error);
                *lastError = error;
            }
            m_host->commit();
            ++*index;
            (*step)();
        };
        if (m_host->timeline(tl).isEmpty())
            return finishOne(false, {}, QStringLiteral("时间线不存在：%1").arg(tl));
        if (audio.isEmpty())
            return finishOne(true, QString(), QString());  // nothing to hear
        setState(QStringLiteral("running"), QString());
        m_host->commit();

        // The time limits follow the summed length of the audio segments rather than the length of
        // the timeline.
        double seconds = 0;
        for (const Segment& s : audio)
            seconds += s.tlDur;
        // "audio.wav" only serves as a stem; the random part of the temporary name keeps separate
        // runs apart.
        const QString wav = temporarySibling(cacheDir(QStringLiteral("asr")) + QStringLiteral("/audio.wav"));
        ToolCall extract{m_tools.ffmpeg, asrExtractArgs(audio, wav), budgetMs(seconds, 2)};
        runTool(extract, this, [this, wav, seconds, finishOne](const ToolResult& r) {
            if (!r.ok) {
                QFile::remove(wav);
                return finishOne(false, {}, r.error);
            }
            ToolCall recognise{m_tools.asr, asrArgs(wav, m_tools.asrModelDir), budgetMs(seconds, 10)};
            // The recogniser starts only after extraction has succeeded, as it reads the wav. From
            // here on this callback owns the clean-up and removes the file whatever the result.
            runTool(recognise, this, [wav, finishOne](const ToolResult& r2) {
                QFile::remove(wav);
                finishOne(r2.ok, r2.ok ? readAsrOutput(r2.output) : QString(), r2.error);
            });
        });
    };
    (*step)();
}

void MediaService::runRender(const QString& timelineId, const QString& outPath, JobQueue::Done done)
{
    // Every way out of the render goes through this closure, which pairs the render_done event
    // with the call that releases the queue. The path is sent only on success.
    auto report = [this, done, outPath](bool ok, const QString& error) {
        m_host->broadcast(QStringLiteral("render_done"), {{QStringLiteral("ok"), ok},
                                                          {QStringLiteral("out"), ok ? outPath : QString()},
                                                          {QStringLiteral("error"), error}});
        done();
    };
    // The timeline is read when the job runs, so edits made while it waited in the queue are part
    // of the render.
    const QJsonObject timeline = m_host->timeline(timelineId);
    if (timeline.isEmpty())
        return report(false, QStringLiteral("时间线不存在：%1").arg(timelineId));
    RenderPlan plan;
    const QString planError = buildRenderPlan(timeline, [this](const QString& id) { return m_host->media(id); }, &plan);
    if (!planError.isEmpty())
        return report(false, planError);
    const QString tmp = temporarySibling(outPath);
    ToolCall call{m_tools.ffmpeg, renderArgs(plan, tmp), budgetMs(plan.durationSec, 20)};
    runTool(call, this, [tmp, outPath, report](const ToolResult& r) {
        // An earlier render under the same name stays intact until the new one is complete, and
        // survives if the tool or the move fails.
        const bool placed = r.ok && moveIntoPlace(tmp, outPath);
        QFile::remove(tmp);
        report(placed, placed ? QString() : (r.ok ? QStringLiteral("渲染文件写入失败") : r.error));
    });
}

}  // namespace zelkor
