"""Closed loop on the emulated phone: the daemon's caps cool the plant that heats its sensors."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("QOR_BUILD_DIR", os.path.join(TOP, "build"))

# Ten minutes of a heavy game in a hot room.
WORKLOAD = """t,cpu_load,cpu_freq,cpu_cores,gpu_load,brightness,ambient
0,75,1400000,4,95,100,40
600,75,1400000,4,95,100,40
"""


class ClosedLoop(unittest.TestCase):
    def test_caps_cool_the_phone_and_cost_performance(self):
        with tempfile.TemporaryDirectory() as d:
            workload = os.path.join(d, "hot.csv")
            with open(workload, "w") as f:
                f.write(WORKLOAD)
            out = subprocess.run([sys.executable, os.path.join(TOP, "tools", "vorn-sim"), "--workload", workload,
                                  "--json", "--no-picture", "builtin", os.path.join(TOP, "data", "tuning", "example.conf")],
                                 capture_output=True, text=True, timeout=150)
        self.assertEqual(out.returncode, 0, out.stderr)
        builtin, example = json.loads(out.stdout)
        self.assertTrue(example["loaded"])
        self.assertGreater(builtin["ap_peak"], 75)  # the plant heats the sensors the daemon reads
        self.assertEqual(builtin["performance_retained"], 100.0)
        self.assertGreater(builtin["seconds_at_level"][3] + builtin["seconds_at_level"][4], 0)
        # The example's caps reach the plant: cooler, at a price in delivered work.
        self.assertGreater(sum(example["seconds_at_level"][2:]), 0)
        self.assertLess(example["ap_peak"], builtin["ap_peak"] - 2)
        self.assertLess(example["performance_retained"], 99)

    def test_a_bad_plant_file_is_refused_with_its_line(self):
        with tempfile.TemporaryDirectory() as d:
            plant = os.path.join(d, "bad.plant")
            with open(os.path.join(TOP, "data", "plant", "x200a.plant")) as f:
                text = f.read()
            with open(plant, "w") as f:
                f.write("# fan\nfan_w 3\n" + text)
            out = subprocess.run([os.path.join(BUILD, "qor-devsim"), "--root", d, "--no-display", "--plant", plant],
                                 capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 1)
        self.assertIn(f"{plant}:2: unknown parameter 'fan_w'", out.stderr)


if __name__ == "__main__":
    unittest.main()
