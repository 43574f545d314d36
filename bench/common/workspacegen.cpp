#include "common/workspacegen.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <iterator>

namespace zelkor::bench {

namespace {

using L1 = QLatin1StringView;

// Clip, media and playhead times are whole ticks. The divisions used below come out even: half a
// second is 60000 ticks, a frame at 25 fps is 4800.
constexpr qint64 kTicksPerSecond = 120000;

// A small fixed-sequence generator: the same options always give the same bytes.
class Rng
{
public:
    // From a state of 0 the shifts and xors would yield 0 for ever, so a seed of 0 is replaced by
    // 1.
    explicit Rng(quint32 seed) : m_state(seed ? seed : 1) {}
    quint32 next()
    {
        // A 32-bit xorshift step, which never takes a non-zero state to 0. From state 1 it goes
        // through 8193 to 270369, so a first below(28) returns 270369 % 28 = 1.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Returns 0 to n - 1. For n of 0 or less it returns 0 without drawing, which also keeps the
    // modulo away from zero.
    int below(int n) { return n > 0 ? int(next() % quint32(n)) : 0; }

private:
    quint32 m_state;
};

// Pads the number to five digits, so id("clip", 42) is "clip-00042"; larger numbers just get
// longer. Up to 99999 the ids sort as text in numeric order, which is the order QJsonObject keeps
// its keys in.
QString id(const char *prefix, int n)
{
    return QStringLiteral("%1-%2").arg(QLatin1StringView(prefix)).arg(n, 5, 10, QLatin1Char('0'));
}

// Makes four draws per stamp. Days stop at 28, and each part is padded to two digits, so the text
// has a fixed length.
QString stamp(Rng &rng)
{
    return QStringLiteral("2026-12-%1T%2:%3:%4Z")
        .arg(1 + rng.below(28), 2, 10, QLatin1Char('0'))
        .arg(rng.below(24), 2, 10, QLatin1Char('0'))
        .arg(rng.below(60), 2, 10, QLatin1Char('0'))
        .arg(rng.below(60), 2, 10, QLatin1Char('0'));
}

// The product's texts are Chinese, as in the stand-in's demo workspace: labels, names and notes
// here are built from the words an editor writes, so that text costs what it costs in use (three
// UTF-8 bytes a character in the JSON, two in memory).
const char *const kWords[] = {"镜头", "剪辑", "字幕", "节奏", "开场", "彩条", "测试图", "分形", "画中画",
                              "音乐垫", "同期声", "主序列", "备选", "这一段", "可以", "再短", "一点",
                              "海港", "黄昏", "航拍", "特写", "远景", "转场", "采访", "渐隐", "配乐",
                              "旁白", "空镜", "调色", "慢动作"};
const char *const kPlaces[] = {"海港", "码头", "灯塔", "渔村", "老街", "山谷", "车站", "集市"};

// The draw is taken modulo the size of the word list, so adding or removing a word changes the
// texts for every seed.
QString word(Rng &rng)
{
    return QString::fromUtf8(kWords[rng.below(int(std::size(kWords)))]);
}

// Chinese runs its words together; a clause of a few words ends in a comma, the sentence in a
// full stop.
QString sentence(Rng &rng, int words)
{
    QString text;
    for (int i = 0; i < words; ++i) {
        text += word(rng);
        // The last word gets its full stop without a draw; each earlier word draws once more for a
        // comma, with a chance of one in four. Three words therefore take five draws, and a count
        // of 0 gives an empty string.
        if (i + 1 == words)
            text += QStringLiteral("。");
        else if (rng.below(4) == 0)
            text += QStringLiteral("，");
    }
    return text;
}

// A short label such as a clip's: two words and a number, "特写 12".
QString label(Rng &rng, int n)
{
    return word(rng) + word(rng) + QLatin1Char(' ') + QString::number(n);
}

// The corner moves in steps of 0.001 from 0 to 0.999, while the size stays fixed at a quarter.
QJsonObject region(Rng &rng)
{
    return QJsonObject{{L1("x"), rng.below(1000) / 1000.0},
                       {L1("y"), rng.below(1000) / 1000.0},
                       {L1("w"), 0.25},
                       {L1("h"), 0.25}};
}

QJsonObject anchor(Rng &rng, const WorkspaceGenOptions &o)
{
    QJsonObject a;
    a.insert(L1("timelineId"), id("tl", rng.below(o.timelines)));
    // Half of the anchors name a clip. It is picked from the whole workspace, not from the
    // timeline chosen above; the range is the total clip count, matching the running number that
    // timeline() gives its clips.
    if (rng.below(2))
        a.insert(L1("clipId"), id("clip", rng.below(o.timelines * o.tracksPerTimeline * o.clipsPerTrack)));
    // Start falls between 0 and 299.5 and end between 300 and 599.5, both in steps of 0.5, so the
    // end is always after the start.
    a.insert(L1("start"), rng.below(600) * 0.5);
    a.insert(L1("end"), 300.0 + rng.below(600) * 0.5);
    if (rng.below(4) == 0)
        a.insert(L1("region"), region(rng));
    return a;
}

// States, codec and frame rate follow from n rather than from draws, so their mix is the same for
// every seed. Item 0, for instance, is 29.97 fps hevc without audio, not indexed, its proxy still
// building.
QJsonObject media(Rng &rng, int n)
{
    QJsonObject m;
    m.insert(L1("id"), id("media", n));
    const QString place = QString::fromUtf8(kPlaces[n % int(std::size(kPlaces))]);
    // The two-argument arg() fills in place and word together, then the number goes in with three
    // digits. The same name is used again as the end of the path.
    const QString name = QStringLiteral("%1%2_%3.mp4").arg(place, word(rng)).arg(n, 3, 10, QLatin1Char('0'));
    m.insert(L1("path"), QStringLiteral("/home/editor/素材/第%1天/%2").arg(n % 7 + 1).arg(name));
    m.insert(L1("name"), name);
    // Between 10 and 3609 seconds, stored as an integer count of ticks.
    m.insert(L1("duration"), qint64(rng.below(3600) + 10) * kTicksPerSecond);
    m.insert(L1("fps"), n % 3 ? 25.0 : 29.97);
    m.insert(L1("width"), 1920);
    m.insert(L1("height"), 1080);
    m.insert(L1("hasAudio"), n % 5 != 0);
    m.insert(L1("codec"), n % 2 ? QStringLiteral("h264") : QStringLiteral("hevc"));
    m.insert(L1("indexState"), n % 4 ? QStringLiteral("done") : QStringLiteral("none"));
    m.insert(L1("indexError"), QString());
    m.insert(L1("proxyState"), n % 3 ? QStringLiteral("done") : QStringLiteral("building"));
    m.insert(L1("proxyError"), QString());
    return m;
}

// Builds one clip. The caller supplies the start, since only it knows where the previous clip on
// the track ended, and n, which has to be unique in the workspace because the id is made from it.
QJsonObject clip(Rng &rng, const WorkspaceGenOptions &o, const QString &trackId, bool audio, int n,
                 qint64 start)
{
    QJsonObject c;
    c.insert(L1("id"), id("clip", n));
    c.insert(L1("trackId"), trackId);
    c.insert(L1("sourceId"), id("media", rng.below(o.media)));
    c.insert(L1("kind"), audio ? QStringLiteral("audio") : QStringLiteral("video"));
    c.insert(L1("label"), label(rng, n));
    // Keeps the low 24 bits and pads to six hex digits, so that small values still give a full
    // colour.
    c.insert(L1("color"), QStringLiteral("#%1").arg(rng.next() & 0xffffff, 6, 16, QLatin1Char('0')));
    c.insert(L1("opId"), QStringLiteral("op%1-%2").arg(rng.below(100000000)).arg(n));
    // About two clips in three carry a link. Flipping the lowest bit pairs neighbours: 6 names 7
    // and 7 names 6. Each clip draws for itself, so a link may exist in one direction only.
    c.insert(L1("linkId"), rng.below(3) ? id("clip", n ^ 1) : QString());
    c.insert(L1("tlStart"), start);
    // One to twenty half seconds, 60000 to 1200000 ticks. It is never 0, so each clip moves the
    // track's position forward.
    c.insert(L1("tlDur"), qint64(rng.below(20) + 1) * kTicksPerSecond / 2);
    c.insert(L1("srcStart"), qint64(rng.below(600)) * kTicksPerSecond / 4);
    c.insert(L1("speed"), rng.below(10) ? 1.0 : 1.5);
    return c;
}

// clipNo is shared by all timelines and counts on across tracks, which keeps clip ids unique in
// the workspace and gives anchor() a gapless range to pick from.
QJsonObject timeline(Rng &rng, const WorkspaceGenOptions &o, int n, int &clipNo)
{
    QJsonObject t;
    t.insert(L1("id"), id("tl", n));
    t.insert(L1("name"), QStringLiteral("第%1版：").arg(n + 1) + word(rng) + word(rng));
    t.insert(L1("createdAt"), stamp(rng));
    t.insert(L1("updatedAt"), stamp(rng));
    t.insert(L1("revision"), rng.below(500));
    t.insert(L1("fps"), 25.0);
    QJsonArray tracks;
    qint64 longest = 0;
    for (int k = 0; k < o.tracksPerTimeline; ++k) {
        // The last track holds audio unless it is the only one: of three tracks, 0 and 1 are video
        // and 2 is audio.
        const bool audio = k == o.tracksPerTimeline - 1 && k > 0;
        // Ids count tracks from 0 and the names below from 1, so the first track has the id
        // "tl-00000-V0" and a name starting with "V1".
        const QString trackId = QStringLiteral("%1-%2%3").arg(id("tl", n), audio ? L1("A") : L1("V")).arg(k);
        QJsonArray clips;
        qint64 at = 0;
        for (int c = 0; c < o.clipsPerTrack; ++c) {
            QJsonObject cl = clip(rng, o, trackId, audio, clipNo++, at);
            // Reads back the length just drawn and adds a gap of 0, 1 or 2 seconds, so clips on a
            // track never overlap. A clip at 0 lasting 180000 ticks with a gap of one second puts
            // the next at 300000.
            at += cl.value(L1("tlDur")).toInteger() + qint64(rng.below(3)) * kTicksPerSecond;
            clips.append(cl);
        }
        // The position includes the gap drawn after the last clip, so a timeline's duration can
        // run up to two seconds past its last clip.
        longest = qMax(longest, at);
        tracks.append(QJsonObject{{L1("id"), trackId},
                                  {L1("name"), audio ? QStringLiteral("A%1 同期声").arg(k + 1)
                                                       : QStringLiteral("V%1 %2").arg(k + 1).arg(k == 0 ? QStringLiteral("主轨") : QStringLiteral("叠加"))},
                                  {L1("kind"), audio ? QStringLiteral("audio") : QStringLiteral("video")},
                                  {L1("clips"), clips}});
    }
    t.insert(L1("duration"), longest);
    t.insert(L1("tracks"), tracks);
    t.insert(L1("meta"), QJsonObject{{L1("aspect"), QStringLiteral("16:9")},
                                     {L1("turn"), QString::number(n)}});
    return t;
}

QJsonObject note(Rng &rng, const WorkspaceGenOptions &o, int n)
{
    QJsonObject x;
    x.insert(L1("id"), id("note", n));
    x.insert(L1("kind"), n % 3 ? QStringLiteral("comment") : QStringLiteral("todo"));
    x.insert(L1("content"), sentence(rng, 6 + rng.below(20)));
    x.insert(L1("author"), n % 2 ? QStringLiteral("human") : QStringLiteral("agent"));
    // Every fiftieth note, starting with note 0, is marked deleted.
    x.insert(L1("status"), n % 50 ? QStringLiteral("active") : QStringLiteral("deleted"));
    x.insert(L1("createdAt"), stamp(rng));
    x.insert(L1("updatedAt"), stamp(rng));
    // History holds the revisions before the current one. A draw of 2 gives rev 3 with entries 1
    // (create) and 2 (edit); a draw of 0 gives rev 1 and an empty history.
    const int revisions = rng.below(3);
    x.insert(L1("rev"), revisions + 1);
    x.insert(L1("anchor"), anchor(rng, o));
    QJsonArray anchors;
    // Counts down so that the number of anchors is drawn once; drawn in the loop condition, it
    // would change on every pass.
    for (int i = rng.below(3); i > 0; --i)
        anchors.append(anchor(rng, o));
    x.insert(L1("anchors"), anchors);
    QJsonArray history;
    for (int r = 1; r <= revisions; ++r) {
        // Entries of a braced list are evaluated from left to right, so moving a line here also
        // moves its draws.
        history.append(QJsonObject{{L1("rev"), r},
                                   {L1("action"), r == 1 ? QStringLiteral("create") : QStringLiteral("edit")},
                                   {L1("content"), sentence(rng, 8)},
                                   {L1("status"), QStringLiteral("active")},
                                   {L1("author"), QStringLiteral("agent")},
                                   {L1("at"), stamp(rng)},
                                   {L1("summary"), sentence(rng, 3)},
                                   {L1("anchors"), QJsonArray{anchor(rng, o)}}});
    }
    x.insert(L1("history"), history);
    return x;
}

} // namespace

QJsonObject generateWorkspaceObject(const WorkspaceGenOptions &o)
{
    Rng rng(o.seed);
    QJsonObject ws;
    ws.insert(L1("name"), QStringLiteral("海港纪录片工作区"));

    QJsonObject mediaObj;
    for (int i = 0; i < o.media; ++i)
        mediaObj.insert(id("media", i), media(rng, i));
    ws.insert(L1("media"), mediaObj);

    QJsonObject timelines;
    // QJsonObject sorts by key and does not remember the order of insertion, so the sequence of
    // the timelines is kept in an array of its own; groupOrder does the same for groups.
    QJsonArray order;
    QJsonObject asr;
    int clipNo = 0;
    for (int i = 0; i < o.timelines; ++i) {
        timelines.insert(id("tl", i), timeline(rng, o, i, clipNo));
        order.append(id("tl", i));
        asr.insert(id("tl", i), QJsonObject{{L1("timelineId"), id("tl", i)},
                                            {L1("text"), sentence(rng, 40)},
                                            {L1("done"), i % 4 != 0}});
    }
    ws.insert(L1("timelines"), timelines);
    ws.insert(L1("order"), order);
    ws.insert(L1("asr"), asr);

    QJsonObject groups;
    QJsonArray groupOrder;
    for (int i = 0; i < o.groups; ++i) {
        QJsonArray members;
        // Takes up to five consecutive timelines, wrapping at the end: with 12 timelines, group 2
        // gets 10, 11, 0, 1 and 2. The bound on o.timelines prevents duplicates within a group
        // and, without timelines, skips the modulo by zero.
        for (int m = 0; m < 5 && m < o.timelines; ++m)
            members.append(QJsonObject{{L1("timelineId"), id("tl", (i * 5 + m) % o.timelines)},
                                       {L1("label"), m == 0 ? QStringLiteral("主序列") : QStringLiteral("备选%1").arg(m)}});
        groups.insert(id("grp", i), QJsonObject{{L1("id"), id("grp", i)},
                                                {L1("kind"), QStringLiteral("turn")},
                                                {L1("title"), QStringLiteral("第%1轮：").arg(i + 1) + sentence(rng, 3)},
                                                {L1("lifetime"), QStringLiteral("session")},
                                                {L1("basedOn"), id("tl", rng.below(o.timelines))},
                                                {L1("createdBy"), QStringLiteral("agent")},
                                                {L1("summary"), sentence(rng, 12)},
                                                {L1("createdAt"), stamp(rng)},
                                                {L1("members"), members}});
        groupOrder.append(id("grp", i));
    }
    ws.insert(L1("groups"), groups);
    ws.insert(L1("groupOrder"), groupOrder);

    QJsonObject notes;
    for (int i = 0; i < o.notes; ++i)
        notes.insert(id("note", i), note(rng, o, i));
    ws.insert(L1("notes"), notes);

    QJsonObject issues;
    // Every third issue is major, and open and closed alternate starting with closed; only texts,
    // times, operation ids and anchors are drawn.
    for (int i = 0; i < o.issues; ++i)
        issues.insert(id("issue", i), QJsonObject{{L1("id"), id("issue", i)},
                                                  {L1("severity"), i % 3 ? QStringLiteral("minor") : QStringLiteral("major")},
                                                  {L1("category"), QStringLiteral("连贯性")},
                                                  {L1("description"), sentence(rng, 15)},
                                                  {L1("suspectOpId"), QStringLiteral("op%1-%2").arg(rng.below(100000000)).arg(i)},
                                                  {L1("status"), i % 2 ? QStringLiteral("open") : QStringLiteral("closed")},
                                                  {L1("createdAt"), stamp(rng)},
                                                  {L1("anchor"), anchor(rng, o)}});
    ws.insert(L1("issues"), issues);

    QJsonObject selections;
    // Frame times lie on whole frames at 25 fps: a draw of 10 gives 48000 ticks, and the largest,
    // 2999, is just under two minutes.
    for (int i = 0; i < o.selections; ++i)
        selections.insert(id("sel", i), QJsonObject{{L1("id"), id("sel", i)},
                                                    {L1("kind"), QStringLiteral("frame")},
                                                    {L1("timelineId"), id("tl", rng.below(o.timelines))},
                                                    {L1("cropPath"), QStringLiteral("/home/editor/.crops/sel-%1.png").arg(i)},
                                                    {L1("label"), label(rng, i)},
                                                    {L1("createdAt"), stamp(rng)},
                                                    {L1("frameTime"), qint64(rng.below(3000)) * kTicksPerSecond / 25},
                                                    {L1("region"), region(rng)}});
    ws.insert(L1("selections"), selections);

    QJsonArray messages;
    // Authors alternate, beginning with the human, and each text has 5 to 44 words.
    for (int i = 0; i < o.messages; ++i)
        messages.append(QJsonObject{{L1("id"), id("msg", i)},
                                    {L1("author"), i % 2 ? QStringLiteral("agent") : QStringLiteral("human")},
                                    {L1("text"), sentence(rng, 5 + rng.below(40))},
                                    {L1("createdAt"), stamp(rng)}});
    ws.insert(L1("messages"), messages);

    QJsonArray tasks;
    for (int i = 0; i < o.tasks; ++i)
        tasks.append(QJsonObject{{L1("id"), id("task", i)},
                                 {L1("name"), word(rng) + word(rng) + word(rng)},
                                 {L1("description"), sentence(rng, 10)},
                                 {L1("status"), QStringLiteral("active")},
                                 {L1("createdAt"), stamp(rng)},
                                 {L1("note"), QString()}});
    // The first task is stored a second time under "task"; without tasks that key is left out.
    ws.insert(L1("tasks"), tasks);
    if (!tasks.isEmpty())
        ws.insert(L1("task"), tasks.first());

    ws.insert(L1("playheadTimelineId"), id("tl", 0));
    ws.insert(L1("playhead"), qint64(42) * kTicksPerSecond);
    // The stamp in here is the last draw, so random content added after this point leaves the
    // values before it unchanged.
    ws.insert(L1("instance"), QJsonObject{{L1("id"), QStringLiteral("inst-1")},
                                          {L1("addr"), QStringLiteral("127.0.0.1:8617")},
                                          {L1("wsRoot"), QStringLiteral("/home/editor/workspace")},
                                          {L1("activeTask"), id("task", 0)},
                                          {L1("startedAt"), stamp(rng)},
                                          {L1("ver"), QStringLiteral("0.9.3")},
                                          {L1("pid"), 4242}});
    ws.insert(L1("ui"), QJsonObject{{L1("online"), true}, {L1("headless"), false}});
    return ws;
}

// Compact output has no indentation or line breaks, so the byte size that benchmarks divide by
// reflects content alone.
QByteArray generateWorkspaceJson(const WorkspaceGenOptions &options)
{
    return QJsonDocument(generateWorkspaceObject(options)).toJson(QJsonDocument::Compact);
}

// Creates the directories as needed and replaces earlier files. Returns false at the first step
// that fails; the snapshot file is not opened unless the index was written.
bool writeStandInWorkspace(const QString &dir, const QByteArray &snapshot)
{
    if (!QDir().mkpath(dir + "/.zelkor/tasks"))
        return false;
    // The id "k1" ties the parts together: it is the task's id, the index's active task and the
    // name of the snapshot file, so all three have to change together.
    const QJsonObject task{{"id", "k1"}, {"name", "bench"}, {"status", "active"},
                           {"createdAt", "2026-01-01T00:00:00Z"}};
    QFile index(dir + "/.zelkor/index.json");
    QFile snap(dir + "/.zelkor/tasks/k1.json");
    // The index only has to write something, but the snapshot has to be accepted in full, since a
    // shortened one would no longer be valid JSON.
    return index.open(QIODevice::WriteOnly)
        && index.write(QJsonDocument(QJsonObject{{"active", "k1"}, {"tasks", QJsonArray{task}}}).toJson()) > 0
        && snap.open(QIODevice::WriteOnly) && snap.write(snapshot) == snapshot.size();
}

} // namespace zelkor::bench
