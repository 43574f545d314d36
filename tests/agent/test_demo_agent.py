#!/usr/bin/env python3
"""The demo agent against the stand-in backend: each intent gives the edit it names."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples", "agent"))
import demo_agent  # noqa: E402

SERVER = os.environ.get("ZELKOR_SERVER_EXE", "")
CTX = "\n[界面上下文] viewing=tl1@3.50s"


class StandIn:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        ws = os.path.join(self.dir.name, "ws")
        subprocess.run([SERVER, "-demo", ws], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc = subprocess.Popen([SERVER, "-ws", ws, "-addr", "127.0.0.1:0", "-no-journal"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on (http://\S+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("stand-in did not start: " + line)
        self.url = m.group(1)
        # Keep its stdout drained so it never blocks on a full pipe.
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=10) as r:
            return json.loads(r.read().decode("utf-8"))

    def clip(self, tl, clip_id):
        return demo_agent.find_clip(self.get("/api/workspace"), tl, clip_id)[1]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.dir.cleanup()


@unittest.skipUnless(SERVER and os.path.exists(SERVER), "ZELKOR_SERVER_EXE names no stand-in backend")
class DemoAgentAgainstStandIn(unittest.TestCase):
    def setUp(self):
        self.server = StandIn()
        self.api = demo_agent.Backend(self.server.url)
        self.agent = demo_agent.DemoAgent(self.api)

    def tearDown(self):
        self.server.close()

    def last_agent_message(self):
        msgs = [m for m in self.server.get("/api/brief")["messages"] if m["author"] == "agent"]
        return msgs[-1]["text"] if msgs else ""

    def test_length_delete_note_and_jump(self):
        cases = [
            ("把这段剪短一秒", "c3", lambda: self.server.clip("tl1", "c3")["tlDur"], 120000, "已剪短「测试图」"),
            ("拉长 1 秒", "c5", lambda: self.server.clip("tl1", "c5")["tlDur"], 480000, "已拉长「分形」"),
        ]
        for text, clip, read, expected, said in cases:
            with self.subTest(text):
                self.agent.handle(f"{text}{CTX} selectedClip={clip}")
                self.assertEqual(read(), expected)
                self.assertIn(said, self.last_agent_message())
        self.agent.handle(f"删掉这段{CTX} selectedClip=c7")
        self.assertIsNone(self.server.clip("tl1", "c7"))
        self.agent.handle(f"备注：这里换个镜头{CTX} selectedClip=c5")
        notes = self.server.get("/api/workspace").get("notes", {})
        self.assertTrue(any(n.get("content") == "这里换个镜头" and n.get("anchor", {}).get("clipId") == "c5"
                            for n in notes.values()))
        self.agent.handle(f"跳到 12 秒{CTX}")
        self.assertEqual(self.server.get("/api/brief")["playhead"], 12 * demo_agent.TICKS_PER_SECOND)

    def test_without_selection_or_understanding_it_says_so(self):
        before = self.server.get("/api/workspace")["timelines"]
        self.agent.handle(f"把这段剪短一秒{CTX}")
        self.assertIn("请先在时间线上选中一个片段", self.last_agent_message())
        self.agent.handle(f"今天天气如何{CTX}")
        self.assertIn("演示 agent", self.last_agent_message())
        self.assertEqual(self.server.get("/api/workspace")["timelines"], before)

    def test_two_versions_make_a_group(self):
        self.agent.handle(f"做两个版本{CTX}")
        ws = self.server.get("/api/workspace")
        groups = [g for g in ws.get("groups", {}).values() if g.get("title", "").startswith("两个版本")]
        self.assertEqual(len(groups), 1, self.last_agent_message())
        members = groups[0]["members"]
        self.assertEqual([m["label"] for m in members], ["原版", "紧凑版"])
        self.assertEqual(members[0]["timelineId"], "tl1")
        tight = ws["timelines"][members[1]["timelineId"]]
        self.assertLess(tight["duration"], ws["timelines"]["tl1"]["duration"])
        # Asked again, the second tighter cut is told apart from the first by its name.
        self.agent.handle(f"做两个版本{CTX}")
        names = [t["name"] for t in self.server.get("/api/workspace")["timelines"].values()]
        self.assertEqual(len(names), len(set(names)), names)

    def test_follows_the_conversation(self):
        follower = demo_agent.Follower(self.agent, self.api)
        threading.Thread(target=follower.run, daemon=True).start()
        deadline = time.time() + 10
        while follower.task is None and time.time() < deadline:
            time.sleep(0.05)
        self.api.post("/api/messages", {"author": "human", "text": f"把这段剪短一秒{CTX} selectedClip=c3"})
        while time.time() < deadline and self.server.clip("tl1", "c3")["tlDur"] != 120000:
            time.sleep(0.05)
        self.assertEqual(self.server.clip("tl1", "c3")["tlDur"], 120000)


class Reading(unittest.TestCase):
    def test_seconds(self):
        rows = [("剪短一秒", 1.0), ("剪短 2 秒", 2.0), ("拉长0.5秒", 0.5), ("跳到十二秒", 12.0), ("跳到二十秒", 20.0),
                ("剪短一秒半", 1.5), ("剪短半秒", 0.5), ("跳到 12 s", 12.0), ("剪短一点", None), ("跳到一点五秒", 1.5)]
        for text, expected in rows:
            with self.subTest(text):
                self.assertEqual(demo_agent.parse_seconds(text), expected)

    def test_context(self):
        text, ctx = demo_agent.split_context("删掉\n[界面上下文] viewing=tl@2@12.35s group=g1 selectedClip=c9")
        self.assertEqual(text, "删掉")
        self.assertEqual(ctx, {"timelineId": "tl@2", "at": 12.35, "group": "g1", "selectedClip": "c9"})

    def test_env_file(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, ".env"), "wb") as f:
                f.write("\ufeff# address\nORVEX_BACKEND=\"http://127.0.0.1:9911\"\n".encode("utf-8"))
            self.assertEqual(demo_agent.find_backend(None, d), "http://127.0.0.1:9911" if not os.environ.get("ORVEX_BACKEND")
                             else os.environ["ORVEX_BACKEND"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
