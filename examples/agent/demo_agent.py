#!/usr/bin/env python3
"""A small rule-based agent for the ZelkorTandemcut backend.

It reads what the human writes in the window and answers a handful of intents by posting
operations, the way any agent works with the backend's HTTP API:

  GET  /api/brief?since=<id>   the new messages and the human's UI context (viewed timeline,
                               playhead, selected clip)
  GET  /api/events             server-sent events; a "message" event says something was written
  GET  /api/workspace          the whole project, to read the clips it changes
  POST /api/ops                the edits
  POST /api/messages           what it says back
  POST /api/playhead           to show a time

Only the Python standard library is used, so the file can be read and copied as it is.
It is no language model: it understands the phrases listed in HELP and says so otherwise.

    python3 examples/agent/demo_agent.py [--backend URL] [--workspace DIR] [--once]
"""

import argparse
import http.client
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_BACKEND = "http://127.0.0.1:8617"
CONTEXT_MARKER = "[界面上下文]"
TICKS_PER_SECOND = 120000
RECONNECT_DELAY_S = 1.5

HELP = ("我是按规则回应的演示 agent，不是语言模型。我听得懂："
        "“把这段剪短一秒” / “拉长 2 秒”（先选中一个片段）、“删掉这段”、“备注：…”、"
        "“做两个版本”、“跳到 12 秒”。")


# ---------------------------------------------------------------------------------------------
# Finding the backend, as the window does: ORVEX_BACKEND, else the workspace's address file,
# else the default address.

def backend_from_env_file(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8-sig", errors="replace")
    except OSError:
        return None
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("#") or "=" not in line:
            continue
        key, value = line.split("=", 1)
        value = value.strip().strip('"')
        if key.strip().upper() == "ORVEX_BACKEND" and value.lower().startswith("http"):
            return value
    return None


def find_backend(explicit, workspace):
    if explicit:
        return explicit
    env = os.environ.get("ORVEX_BACKEND", "").strip()
    if env:
        return env
    if workspace:
        found = backend_from_env_file(os.path.join(workspace, ".env"))
        if found:
            return found
    return DEFAULT_BACKEND


# ---------------------------------------------------------------------------------------------
# The HTTP API.

class Backend:
    def __init__(self, base):
        self.base = base.rstrip("/")
        parts = urllib.parse.urlsplit(self.base)
        if parts.hostname not in ("127.0.0.1", "localhost", "::1"):
            raise SystemExit(f"demo agent: {self.base} is not a loopback address")
        self.host, self.port = parts.hostname, parts.port or 80
        self.serial = 0

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as r:
            return json.loads(r.read().decode("utf-8"))

    def post(self, path, body):
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data, method="POST",
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                raw = r.read().decode("utf-8")
                return json.loads(raw) if raw.strip() else {}
        except urllib.error.HTTPError as e:
            return {"httpError": e.code, "reason": e.read().decode("utf-8", errors="replace")}

    def ops(self, operations):
        for op in operations:
            self.serial += 1
            op.setdefault("id", f"demo-{int(time.time() * 1000)}-{self.serial}")
        reply = self.post("/api/ops", {"author": "agent", "operations": operations})
        return reply.get("results", []), reply.get("reason", "")

    def say(self, text):
        self.post("/api/messages", {"author": "agent", "text": text})

    def events(self):
        """Yields the type of each event of the stream; returns when the stream ends."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=60)
        conn.request("GET", "/api/events", headers={"Accept": "text/event-stream"})
        resp = conn.getresponse()
        if resp.status != 200:
            conn.close()
            raise OSError(f"event stream answered {resp.status}")
        kind = ""
        try:
            while True:
                line = resp.readline()
                if not line:
                    return
                line = line.rstrip(b"\r\n")
                if line.startswith(b"event:"):
                    kind = line[6:].strip().decode("utf-8", errors="replace")
                elif not line:
                    if kind:
                        yield kind
                    kind = ""
        finally:
            conn.close()


# ---------------------------------------------------------------------------------------------
# Reading what the human wrote.

DIGITS = {"零": 0, "一": 1, "二": 2, "两": 2, "三": 3, "四": 4, "五": 5, "六": 6, "七": 7, "八": 8, "九": 9}
NUMBER = r"(\d+(?:\.\d+)?|[零一二两三四五六七八九十]+(?:点[零一二三四五六七八九]+)?|半)(?:个)?(半)?"


def chinese_number(text):
    """一 → 1, 十二 → 12, 二十 → 20, 一点五 → 1.5, 半 → 0.5."""
    if text == "半":
        return 0.5
    whole, _, frac = text.partition("点")
    if "十" in whole:
        tens, _, ones = whole.partition("十")
        value = (DIGITS.get(tens, 1) if tens else 1) * 10 + (DIGITS.get(ones, 0) if ones else 0)
    else:
        value = 0
        for ch in whole:
            value = value * 10 + DIGITS[ch]
    if frac:
        value += float("0." + "".join(str(DIGITS[ch]) for ch in frac))
    return float(value)


def parse_seconds(text):
    """The first "N 秒" (or "N s") of the text in seconds, None without one."""
    m = re.search(NUMBER + r"\s*(?:秒|s\b|sec)(半)?", text)
    if not m:
        return None
    raw = m.group(1)
    value = float(raw) if re.fullmatch(r"\d+(?:\.\d+)?", raw) else chinese_number(raw)
    return value + (0.5 if m.group(2) or m.group(3) else 0.0)


def split_context(text):
    """The message without its context, and the context's values (viewing, at, selectedClip)."""
    at = text.find(CONTEXT_MARKER)
    if at < 0:
        return text.strip(), {}
    ctx = {}
    for token in text[at + len(CONTEXT_MARKER):].split():
        key, _, value = token.partition("=")
        if key == "viewing" and "@" in value:
            tl, _, sec = value.rpartition("@")
            ctx["timelineId"] = tl
            try:
                ctx["at"] = float(sec.rstrip("s"))
            except ValueError:
                pass
        elif key in ("group", "selectedClip"):
            ctx[key] = value
    return text[:at].strip(), ctx


# ---------------------------------------------------------------------------------------------
# The intents.

def sec(ticks):
    return ticks / TICKS_PER_SECOND


def find_clip(ws, timeline_id, clip_id):
    tl = ws.get("timelines", {}).get(timeline_id)
    if not tl:
        return None, None
    for track in tl.get("tracks", []):
        for clip in track.get("clips", []):
            if clip.get("id") == clip_id:
                return tl, clip
    return tl, None


def clip_name(clip):
    return clip.get("label") or clip.get("id")


def failure_text(results, reason):
    for r in results:
        if not r.get("ok"):
            return r.get("error") or "未知原因"
    return reason or "后端没有回答"


class DemoAgent:
    def __init__(self, backend):
        self.api = backend

    def handle(self, text):
        intent, ctx = split_context(text)
        if not intent:
            return
        try:
            reply = self.dispatch(intent, ctx)
        except (OSError, ValueError, KeyError) as e:
            reply = f"出错了：{e}"
        if reply:
            self.api.say(reply)

    def dispatch(self, intent, ctx):
        if re.search(r"两个版本|两版|两个方案|两种剪法", intent):
            return self.two_versions(ctx)
        if re.search(r"跳到|跳至|定位到", intent):
            return self.jump(intent, ctx)
        if re.search(r"剪短|缩短|短一点|短些", intent):
            return self.change_length(intent, ctx, -1)
        if re.search(r"拉长|加长|延长|长一点|长些", intent):
            return self.change_length(intent, ctx, +1)
        if re.search(r"删掉|删除|删了|去掉", intent):
            return self.delete(intent, ctx)
        m = re.search(r"(?:备注|注释|标注|记一下)[：:\s]*(.*)", intent, re.S)
        if m:
            return self.note(m.group(1).strip(), ctx)
        if re.search(r"你能做什么|帮助|help", intent, re.I):
            return HELP
        return f"没听懂「{intent}」。" + HELP

    def selected(self, ctx):
        tl_id, clip_id = ctx.get("timelineId"), ctx.get("selectedClip")
        if not tl_id or not clip_id:
            return None, None, "请先在时间线上选中一个片段。"
        tl, clip = find_clip(self.api.get("/api/workspace"), tl_id, clip_id)
        if not clip:
            return None, None, f"时间线上找不到片段 {clip_id}。"
        return tl, clip, None

    def change_length(self, intent, ctx, sign):
        tl, clip, problem = self.selected(ctx)
        if problem:
            return problem
        delta = parse_seconds(intent) or 1.0
        old = sec(clip["tlDur"])
        new = old + sign * delta
        if new <= 0:
            return f"「{clip_name(clip)}」只有 {old:.2f} 秒，剪不短 {delta:g} 秒。"
        results, reason = self.api.ops([{"type": "clip.trim", "timelineId": tl["id"], "clipId": clip["id"],
                                          "dur": new, "srcStart": sec(clip.get("srcStart", 0))}])
        if not results or not results[0].get("ok"):
            return f"没能改「{clip_name(clip)}」的长度：{failure_text(results, reason)}"
        verb = "剪短" if sign < 0 else "拉长"
        return f"已{verb}「{clip_name(clip)}」：{old:.2f}→{new:.2f} s。"

    def delete(self, intent, ctx):
        tl, clip, problem = self.selected(ctx)
        if problem:
            return problem
        ripple = "波纹" in intent or "合拢" in intent
        results, reason = self.api.ops([{"type": "clip.delete", "timelineId": tl["id"], "clipId": clip["id"],
                                          "ripple": ripple}])
        if not results or not results[0].get("ok"):
            return f"没能删除「{clip_name(clip)}」：{failure_text(results, reason)}"
        return f"已删除「{clip_name(clip)}」{'（后面的片段已前移）' if ripple else ''}。"

    def note(self, content, ctx):
        if not content:
            return "备注写什么？例如“备注：这里换个镜头”。"
        anchor = {}
        if ctx.get("timelineId"):
            anchor["timelineId"] = ctx["timelineId"]
            if "at" in ctx:
                anchor["frameTime"] = max(0.0, ctx["at"])
        if ctx.get("selectedClip"):
            anchor["clipId"] = ctx["selectedClip"]
        results, reason = self.api.ops([{"type": "note.add", "content": content, "anchor": anchor}])
        if not results or not results[0].get("ok"):
            return f"没能加备注：{failure_text(results, reason)}"
        return f"已加备注：{content}"

    def jump(self, intent, ctx):
        target = parse_seconds(intent)
        if target is None:
            return "跳到第几秒？例如“跳到 12 秒”。"
        if not ctx.get("timelineId"):
            return "请先打开一条时间线。"
        reply = self.api.post("/api/playhead", {"timelineId": ctx["timelineId"], "sec": target, "author": "agent"})
        if reply.get("httpError"):
            return f"没能移动播放头：{reply.get('reason', '')}"
        return f"播放头已到 {target:g} 秒。"

    def two_versions(self, ctx):
        tl_id = ctx.get("timelineId")
        if not tl_id:
            return "请先打开一条时间线，我再做两个版本。"
        ws = self.api.get("/api/workspace")
        tl = ws.get("timelines", {}).get(tl_id)
        if not tl:
            return f"找不到时间线 {tl_id}。"
        name = tl.get("name") or tl_id
        # Each tighter cut gets a name of its own, so the timeline list tells them apart.
        taken = {t.get("name") for t in ws.get("timelines", {}).values()}
        tight_name = f"{name}·紧凑版"
        n = 2
        while tight_name in taken:
            tight_name = f"{name}·紧凑版 {n}"
            n += 1
        results, reason = self.api.ops([{"type": "timeline.duplicate", "timelineId": tl_id, "name": tight_name}])
        if not results or not results[0].get("ok"):
            return f"没能复制时间线：{failure_text(results, reason)}"
        tight_id = results[0].get("timelineId")
        tight = self.api.get("/api/workspace").get("timelines", {}).get(tight_id)
        if not tight:
            return "复制出的时间线没有出现在工作区里。"

        # The tighter cut: every clip of the main track (the last video track) loses a fifth of
        # its length, at most 2 s and never below one second; linked sound follows its picture.
        video = [t for t in tight.get("tracks", []) if t.get("kind", "video") == "video"]
        trims, saved = [], 0.0
        for clip in (video[-1].get("clips", []) if video else []):
            old = sec(clip["tlDur"])
            cut = min(2.0, old * 0.2, max(0.0, old - 1.0))
            if cut >= 0.04:
                trims.append({"type": "clip.trim", "timelineId": tight_id, "clipId": clip["id"],
                              "dur": old - cut, "srcStart": sec(clip.get("srcStart", 0))})
                saved += cut
        if trims:
            results, reason = self.api.ops(trims)
            if not all(r.get("ok") for r in results):
                return f"紧凑版没能剪完：{failure_text(results, reason)}"
        # Whatever ran on past the shortened picture (a music bed, an upper layer) ends with it.
        tight = self.api.get("/api/workspace").get("timelines", {}).get(tight_id, tight)
        main_track = [t for t in tight.get("tracks", []) if t.get("kind", "video") == "video"][-1:]
        main_end = max((c["tlStart"] + c["tlDur"] for t in main_track for c in t.get("clips", [])), default=0)
        tails = []
        for track in tight.get("tracks", []):
            if track in main_track:
                continue
            for clip in track.get("clips", []):
                if clip.get("linkId"):
                    continue  # trimmed with its picture already
                if clip["tlStart"] < main_end < clip["tlStart"] + clip["tlDur"]:
                    tails.append({"type": "clip.trim", "timelineId": tight_id, "clipId": clip["id"],
                                  "dur": sec(main_end - clip["tlStart"]), "srcStart": sec(clip.get("srcStart", 0))})
        if tails:
            results, reason = self.api.ops(tails)
            if not all(r.get("ok") for r in results):
                return f"紧凑版没能剪完：{failure_text(results, reason)}"
        summary = f"原版与紧凑版（主轨每段剪掉尾部约两成，共短 {saved:.1f} 秒）"
        results, reason = self.api.ops([{"type": "group.create", "title": f"两个版本：{name}", "summary": summary,
                                          "members": [{"timelineId": tl_id, "label": "原版"},
                                                      {"timelineId": tight_id, "label": "紧凑版"}]}])
        if not results or not results[0].get("ok"):
            return f"没能建立版本组：{failure_text(results, reason)}"
        return f"做好了两个版本：原版「{name}」和紧凑版「{tight_name}」（短 {saved:.1f} 秒），已放进一个版本组。"


# ---------------------------------------------------------------------------------------------
# Following the conversation.

class Follower:
    def __init__(self, agent, api):
        self.agent, self.api = agent, api
        self.cursor, self.task = None, None

    def start(self):
        brief = self.api.get("/api/brief")
        self.cursor = brief.get("cursor") or None
        self.task = (brief.get("taskInfo") or {}).get("id")

    def catch_up(self):
        path = "/api/brief" + (f"?since={urllib.parse.quote(self.cursor)}" if self.cursor else "")
        brief = self.api.get(path)
        task = (brief.get("taskInfo") or {}).get("id")
        if task != self.task:
            # Another task is active: its conversation is not ours to answer from the start.
            self.task, self.cursor = task, brief.get("cursor") or None
            return
        self.cursor = brief.get("cursor") or self.cursor
        for msg in brief.get("messages", []):
            if msg.get("author") == "human":
                print(f"demo agent: {msg.get('text', '')!r}", flush=True)
                self.agent.handle(msg.get("text", ""))

    def run(self):
        while True:
            try:
                if self.cursor is None and self.task is None:
                    self.start()
                self.catch_up()
                for kind in self.api.events():
                    if kind == "message":
                        self.catch_up()
            except (OSError, http.client.HTTPException, ValueError) as e:
                print(f"demo agent: {e}; trying again", file=sys.stderr, flush=True)
            time.sleep(RECONNECT_DELAY_S)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="A rule-based demo agent for the ZelkorTandemcut backend.")
    parser.add_argument("--backend", help="backend address (default: ORVEX_BACKEND, the workspace's .env, "
                                          + DEFAULT_BACKEND + ")")
    parser.add_argument("--workspace", default=os.path.join(here, "..", "..", "stage", "workspace"),
                        help="workspace folder whose .env names the backend")
    parser.add_argument("--say", help="handle this one text (with its context) and exit")
    args = parser.parse_args()
    api = Backend(find_backend(args.backend, args.workspace))
    agent = DemoAgent(api)
    if args.say is not None:
        agent.handle(args.say)
        return
    print(f"demo agent: following {api.base}", flush=True)
    try:
        Follower(agent, api).run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
