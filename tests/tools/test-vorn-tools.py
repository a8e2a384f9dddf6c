"""The trace player and the timeline tool: parsing, timing, and the series read from a recorded run
(data/heatup.*: the bundled heat-up trace at time scale 0.05 with the example tuning)."""

import os
import subprocess
import tempfile
import types
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(os.path.dirname(__file__), "data")


def load(name):
    path = os.path.join(TOP, "tools", name)
    module = types.ModuleType(name.replace("-", "_"))
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


replay = load("vorn-replay")
plot = load("vorn-plot")
chaos = load("vorn-chaos")


class ReplayTrace(unittest.TestCase):
    def test_bad_input_names_its_line(self):
        rows = [
            ("t,ap,fan\n0,40,1\n", "trace:1: unknown column 'fan'"),
            ("ap,t\n", "trace:1: the header must start with the column t"),
            ("t,ap,ap\n", "trace:1: column 'ap' appears twice"),
            ("t,ap\n0,40\n10,4x\n", "trace:3: ap must be an integer, not '4x'"),
            ("t,ap\n# c\n\n20,40\n10,41\n", "trace:5: time goes backwards"),
            ("t,ap\n-1,40\n", "trace:2: t must be a number"),
            ("t,ap\nnan,40\n", "trace:2: t must be a number"),
            ("t,ap\n0,40,41\n", "trace:2: 3 cells"),
            ("t,display\n0,dim\n", "trace:2: display must be one of"),
            ("t,memory/../etc\n", "trace:1: unknown column"),
            ("# only a comment\n", "empty trace"),
            ("t,gpu_load\n0,90%\n", "trace:2: gpu_load must be an integer"),
        ]
        for text, want in rows:
            with self.subTest(text=text):
                with self.assertRaises(replay.TraceError) as cm:
                    replay.parse_trace(text.splitlines(True))
                self.assertIn(want, str(cm.exception))

    def test_cells_become_writes(self):
        steps = replay.parse_trace(["t,ap,cpu0,call,memory/camera/state,cpu_freq\n", "0,40,,on,,1200000\n",
                                    "5.5,,-3,,2\n"])
        self.assertEqual([(t, [(k, target, v) for k, target, v, _ in acts]) for t, acts, _ in steps], [
            (0.0, [("sensor", replay.SENSOR_NODES["ap"], 40), ("key", "memory/call/state", 2),
                   ("sensor", "/sys/kernel/debug/devsim/cpu_freq", 1200000)]),
            (5.5, [("sensor", replay.SENSOR_NODES["cpu0"], -3), ("key", "memory/camera/state", 2)]),
        ])

    def test_plays_at_the_time_scale_and_refuses_before_writing(self):
        with tempfile.TemporaryDirectory() as root:
            node = root + replay.SENSOR_NODES["ap"]
            os.makedirs(os.path.dirname(node))
            with open(node, "w") as f:
                f.write("0\n")
            trace, log = os.path.join(root, "trace.csv"), os.path.join(root, "log")
            env = dict(os.environ, JOTLOG_FILE=log)

            with open(trace, "w") as f:
                f.write("t,ap\n0,41\n30,42\nx,43\n")
            bad = subprocess.run([os.path.join(TOP, "tools", "vorn-replay"), trace, "--root", root,
                                  "--time-scale", "0.01"], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(bad.returncode, 1)
            self.assertIn(f"{trace}:4:", bad.stderr)
            self.assertFalse(os.path.exists(log))
            with open(node) as f:
                self.assertEqual(f.read(), "0\n")

            with open(trace, "w") as f:
                f.write("t,ap,display\n0,41,on\n20,42,\n40,,off\n60,44,\n")
            run = subprocess.run([os.path.join(TOP, "tools", "vorn-replay"), trace, "--root", root,
                                  "--time-scale", "0.01", "-q"], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(node) as f:
                self.assertEqual(f.read(), "44\n")
            with open(os.path.join(root, "var/lib/setstore/memory/pm/state")) as f:
                self.assertEqual(f.read(), "3\n")
            with open(log) as f:
                at = {}
                for line in f:
                    t = float(line.rsplit("(t:", 1)[1].rstrip(")\n"))
                    at.setdefault(t, float(line.split()[0]))
            self.assertEqual(sorted(at), [0, 20, 40, 60])
            for t, epoch in at.items():  # never early; late by at most a loaded machine's scheduling delay
                self.assertGreaterEqual(epoch - at[0], t * 0.01 - 0.002, t)
                self.assertLess(epoch - at[0], t * 0.01 + 0.25, t)


class TuningThresholds(unittest.TestCase):
    def test_tables_the_daemon_applies(self):
        five = "0 50\n1 55\n2 60\n3 70\n4 75"
        rows = [
            ("[AP] #c\n4 99\n0 50\n1 55\n2 60\n3 70\n", {"ap": [50, 55, 60, 70, 99]}),
            ("[ap]\n0 50\n1 55\n[xo]\n" + five + "\n", {"xo": [50, 55, 60, 70, 75]}),  # ap lacks levels
            ("[ap]\n7 1\n" + five + "[batt]\n", {}),
            ("[ap]\n" + five + "\n\0[batt]\n" + five + "\n", {"ap": [50, 55, 60, 70, 75]}),
        ]
        for text, want in rows:
            with self.subTest(text=text):
                self.assertEqual(plot.parse_tuning_thresholds(text), want)


class ChaosModel(unittest.TestCase):
    """The oracle of vorn-chaos against hand-worked cases of the documented rules (built-in
    thresholds 60/65/70/75/85; the booting period ended at once unless a row says otherwise)."""

    def run_rows(self, rows):
        for steps, want in rows:
            with self.subTest(steps=steps):
                m = chaos.Model(chaos.load_tuning(""))
                for op, *arg in steps:
                    if op == "ap":
                        m.sensor["ap"] = arg[0]
                        m.cycle()
                    elif op == "boot_end":
                        m.end_booting()
                        m.cycle()
                    elif op == "force":
                        m.force(arg[0])
                    elif op == "key":
                        m.set_key(*arg)
                    else:
                        m.request(arg[0]) if op == "req" else m.app(*arg)
                self.assertEqual((m.level, m.stack), want)

    def test_levels(self):
        b = [("boot_end",)]
        self.run_rows([
            (b + [("ap", 66), ("ap", 64)], (1, [0])),  # hysteresis keeps 1 until 60
            (b + [("ap", 66), ("ap", 60)], (0, [0])),
            (b + [("ap", 90), ("ap", 86)], (4, [0])),  # at or above the top threshold
            ([("ap", 80), ("boot_end",)], (3, [0])),  # threshold change, unchanged reading
            (b + [("ap", 80), ("force", 4), ("force", -1)], (3, [0])),  # release from scratch
            (b + [("ap", 80), ("ap", "fail")], (3, [0])),  # last good reading kept
            (b + [("key", "control", 0), ("ap", 72), ("key", "control", 1), ("ap", 72)], (2, [0])),
        ])

    def test_modes(self):
        self.run_rows([
            ([("key", "display", 3), ("req", "HeavyLoadLock"), ("key", "display", 1)], (0, [0, 3])),
            ([("key", "call", 2), ("key", "display", 3), ("key", "call", 0)], (0, [0, 1])),
            ([("req", "HeavyLoadLock"), ("key", "camera", 3), ("req", "HeavyLoadUnlock")], (0, [0, 4])),
            ([("app", "launch", 9), ("app", "pause", 8), ("req", "VORNUnlock")], (0, [0, 6])),
        ])

    def test_a_seed_draws_the_same_steps(self):
        def draw(seed):
            gen = chaos.Generator(seed, chaos.Model(chaos.load_tuning(chaos.DEFAULT_TUNING)))
            steps = []
            for _ in range(200):
                steps.append(gen.step())
                gen.note(steps[-1])
            return steps
        self.assertEqual(draw(7), draw(7))
        self.assertNotEqual(draw(7), draw(8))


class Timeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(DATA, "heatup.journal")) as j, open(os.path.join(DATA, "heatup.jotlog")) as l, \
                open(os.path.join(TOP, "data/tuning/example.conf")) as t:
            cls.s = plot.extract_series(j.readlines(), l.readlines(), None, t.read())

    def at(self, name, t):
        return plot.value_at(self.s[name], t)

    def test_series_follow_the_trace(self):
        s = self.s
        self.assertEqual(s["zero"], "trace")
        self.assertAlmostEqual(s["scale"], 0.05, places=3)
        # Trace rows: 65 at 300, 70 at 360, 76 at 420, 86 at 480; a reading counts at the next poll.
        for t, level, state, cpu, cores in [(290, 0, "Release", None, None), (340, 1, "Release", 1600000, None),
                                           (400, 2, "Release", 1400000, 3), (470, 3, "LimitAction", 1200000, 2),
                                           (530, 4, "LimitAction", 1000000, 1), (600, 4, "ShutDown", 1000000, 1),
                                           (700, 1, "ShutDown", None, None), (800, 0, "ShutDown", None, None)]:
            with self.subTest(t=t):
                self.assertEqual((self.at("level", t), self.at("cooldown", t), self.at("cpu_cap", t),
                                  self.at("core_cap", t)), (level, state, cpu, cores))
        for name, t0 in (("level", 300), ("cpu_cap", 300)):
            first = s[name][1][0]
            self.assertTrue(t0 < first <= t0 + 30, (name, first))
        # The commit comes when the 60 s delay that started with level 4 runs out.
        shutdown = [t for t, v in s["cooldown_marks"] if v == "ShutDown"]
        self.assertEqual(len(shutdown), 1)
        self.assertAlmostEqual(shutdown[0] - s["level"][4][0], 60, delta=3)
        self.assertEqual([v for _, v in s["mode"]], [0, 1, 0])  # display off at 660, on at 780
        self.assertAlmostEqual(s["mode"][1][0], 660, delta=2)
        self.assertEqual(self.at("gpu_level", 530), 5)
        self.assertEqual(self.at("charging", 400), 80)
        self.assertEqual(self.at("brightness", 530), 70)
        self.assertEqual(s["thresholds"]["ap"][-1][1], [58, 63, 68, 73, 83])  # after the booting offset

    def test_account_and_pictures(self):
        text = "\n".join(plot.account(self.s))
        for want in ("level 4 (ap 86 C)", "cooldown state ShutDown", "kernel: CPU cap 1000 MHz",
                     "kernel: CPU cap 1600 MHz (at or above", "kernel: core cap none"):
            self.assertIn(want, text)
        self.assertEqual(text.count("Already Shutdown requested"), 1)
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([os.path.join(TOP, "tools", "vorn-plot"),
                                  "--journal", os.path.join(DATA, "heatup.journal"),
                                  "--jotlog", os.path.join(DATA, "heatup.jotlog"),
                                  "--tuning", os.path.join(TOP, "data/tuning/example.conf"),
                                  "-o", os.path.join(out, "t")], capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(out, "t.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(out, "t.svg")) as f:
                svg = f.read()
            self.assertIn("<svg", svg)
            self.assertIn("ShutDown", svg)
            self.assertGreater(len(svg), 10000)


if __name__ == "__main__":
    unittest.main()
