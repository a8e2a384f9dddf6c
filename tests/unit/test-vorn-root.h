// Fixture of the thermal unit tests: a temporary root with the sensor and status nodes and a plain
// file as kernel log, the log and bus fakes cleared, the thermal record, device tables and alarms reset.
#pragma once
#include "fake_jotlog.h"
#include "test_ecore.h"

class VornTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// A clean thermal record, device tables, mode stack and alarms; the log is kept.
	static void reset();
	std::string real(const std::string &dev_path) const { return dir.path + dev_path; }
	void put(const std::string &dev_path, const std::string &text);
	// Kernel-log text written since the last call (one write at a time: the file is emptied).
	std::string kmsg_take();
	static int jot(const std::string &needle) { return fake_jotlog_count(needle); }
	// One cooldown step with steady ap and batt readings (no rise, so no warning).
	static void step(int ap, int batt = 35);
	// The ap, batt and xo threshold tables, one after the other.
	static std::vector<int> thresholds();

	test_tmpdir dir;
};
