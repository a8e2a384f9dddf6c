// Levels with their hysteresis, the mode stack, mitigation and the limit setters.
#include "fake_vorn_dbus.h"
#include "qor_main.h"
#include "test-vorn-root.h"
#include "vorn_core.h"
#include "vorn_device.h"

#include <cstring>

namespace {

using Strings = std::vector<std::string>;

class VornLevel : public VornTest {
protected:
	void SetUp() override
	{
		VornTest::SetUp();
		qor_main_init();
		ASSERT_TRUE(test_request_nodes(dir.path)); // "VORNLock" reaches these
		put("/sys/class/power_supply/battery/vorn_level", ""); // a plain file: writes do not truncate
		vorn_get_info()->enabled = 1;
	}
	// Level after a reading of t following the previous one.
	static int read_ap(int t)
	{
		vorn_sensor *ap = vorn_sensor_at(0);
		ap->prev_temp = ap->temp;
		ap->temp = t;
		vorn_check_level_changed(ap);
		return vorn_get_info()->level;
	}
	static qor_scenario vorn_row()
	{
		qor_scenario row{};
		qor_scenario_get(QOR_VORN_INDEX, &row);
		return row;
	}
};

TEST_F(VornLevel, ReadingsMoveTheLevelWithOneStepOfHysteresis)
{
	// Thresholds 60, 65, 70, 75, 85; readings start from -99. 'r' a polling cycle's reading, 'o' a
	// reading by another path (an alarm), 's' a threshold shift, 'f' a forced level; then the level.
	const struct {
		char op;
		int value, level;
	} steps[] = {
		{'r', 40, 0}, {'r', 66, 1}, {'r', 64, 1}, {'r', 60, 0}, {'r', 72, 2}, {'r', 90, 4},
		{'r', 86, 4}, {'r', 80, 4}, {'r', 74, 3}, {'r', 71, 3}, {'r', 70, 2}, {'r', 20, 0},
		{'o', 72, 0}, {'r', 72, 2},               // the alarm's reading does not hide the rise
		{'s', 10, 2}, {'r', 72, 1},               // unchanged after a shift: down to 75's level
		{'s', -10, 1}, {'r', 72, 2},              // and back up to 70's
		{'f', 4, 4}, {'r', 74, 4}, {'f', -1, 2},  // released: the reading decides at once
		{'r', 64, 1},                             // and falling readings go on from there
	};
	vorn_sensor *ap = vorn_sensor_at(0);
	for (const auto &s : steps) {
		if (s.op == 'r')
			read_ap(s.value);
		else if (s.op == 'o')
			ap->prev_temp = ap->temp = s.value;
		else if (s.op == 's')
			vorn_adjust_threshold(s.value);
		else
			vorn_change_level_force(s.value);
		EXPECT_EQ(vorn_get_info()->level, s.level) << s.op << " " << s.value;
	}
	EXPECT_EQ(jot("> [thermal] [LEVEL:ap] 0 -> 1 (t:66)") + jot("> [thermal] [LEVEL:ap] 4 -> 2 (t:74)"), 2);

	// A forced level is taken at the next moving reading only.
	vorn_get_info()->forced_level = 3;
	EXPECT_EQ(read_ap(64), 1);
	EXPECT_EQ(read_ap(21), 3);
}

TEST_F(VornLevel, ForcingALevel)
{
	vorn_info_t *info = vorn_get_info();
	EXPECT_EQ(vorn_change_level_force(5), -22);
	EXPECT_EQ(vorn_change_level_force(-2), -22);
	EXPECT_EQ(jot("Exceed level range (5)") + jot("Exceed level range (-2)"), 2);
	EXPECT_EQ(info->forced_level, -1);

	EXPECT_EQ(vorn_change_level_force(3), 0);
	EXPECT_EQ(vorn_change_level_force(3), 0); // already there: recorded, nothing sent
	EXPECT_EQ(info->level, 3);
	EXPECT_EQ(fake_vorn_dbus.signals.front(), "ChangedVorn 3");
	EXPECT_EQ(std::count(fake_vorn_dbus.signals.begin(), fake_vorn_dbus.signals.end(), "ChangedVorn 3"), 1);
	EXPECT_EQ(jot("Force set level to 3"), 2);
}

TEST_F(VornLevel, ModeStack)
{
	struct {
		int mode, enter, changed, current, count;
		const char *logged;
	} steps[] = {
		{8, 1, 0, 0, 0, "Exceed mode range(8)"},
		{0, 0, 0, 0, 0, "mode_list is empty, ignore"},
		{1, 1, 1, 1, 1, "[MODE] 0 -> 1 (lv:-1, cnt:1)"},
		{4, 1, 1, 4, 2, "[MODE] 1 -> 4 (lv:-1, cnt:2)"},
		{4, 1, 0, 4, 2, "Nested mode, ignore"},
		{1, 1, 1, 1, 3, "[MODE] 4 -> 1 (lv:-1, cnt:3)"}, // 1 twice, with 4 between
		{1, 0, 1, 4, 2, "[MODE] 1 -> 4 (lv:-1, cnt:2)"}, // only the topmost 1 goes
		{3, 0, 0, 4, 2, "mode(3) history not found, ignore"},
		{1, 0, 0, 4, 1, nullptr},                        // below the top: current mode stays
		{4, 0, 1, 0, 0, "[MODE] 4 -> 0 (lv:-1, cnt:0)"},
	};
	for (const auto &s : steps) {
		fake_jotlog_clear();
		EXPECT_EQ(vorn_check_mode_changed(s.mode, s.enter), s.changed) << s.mode << "/" << s.enter;
		EXPECT_EQ(vorn_get_info()->mode, s.current);
		EXPECT_EQ(mode_list_count, s.count);
		if (s.logged) {
			EXPECT_EQ(jot(s.logged), 1) << s.logged;
		}
	}
	// 29 entries fill the stack; the next one is refused, an exit still works.
	for (int i = 0; i < 29; i++)
		vorn_check_mode_changed(1 + i % 2, 1);
	EXPECT_EQ(mode_list_count, 29);
	EXPECT_EQ(vorn_check_mode_changed(5, 1), 0);
	EXPECT_EQ(jot("Mode list is full(29)"), 1);
	EXPECT_EQ(vorn_check_mode_changed(1, 0), 1);
	EXPECT_EQ(mode_list_count, 28);
}

TEST_F(VornLevel, MitigationAppliesChangedFieldsAndRetriesFailedOnes)
{
	vorn_info_t *info = vorn_get_info();
	// A new process writes every field the first time, -1 included, whatever it finds.
	vorn_do_mitigation(0, 0);
	EXPECT_EQ(std::pair(vorn_row().cpufreq_max, vorn_row().cpu_online_max), std::pair(-1, -1));
	EXPECT_EQ(jot("old {     -1, -1, -1,  -1,  -1, -1, -1}"), 1);

	info->mode = 3;
	info->modes[3].limit[0] = {1200000, 3, 389, 80, 50, 1, 60};
	info->modes[3].limit[2] = {1000000, 2, 320, 60, -2, 1, 60};
	fake_vorn_dbus_reset();
	fake_vorn_dbus.send_result = -74; // the display service does not answer
	put("/sys/class/power_supply/battery/vorn_level", "");
	vorn_do_mitigation(3, -1); // level 0's record
	qor_scenario row = vorn_row();
	EXPECT_EQ(std::tuple(row.cpufreq_max, row.cpu_online_max, row.gpu_max_level), std::tuple(1200000, 3, 1));
	EXPECT_EQ(test_read_file(real("/sys/class/power_supply/battery/vorn_level")), "50");
	EXPECT_EQ(fake_vorn_dbus.signals, (Strings{"SetDynamicFps 60"}));
	EXPECT_EQ(jot("new {1200000,  3, 389,  80,  50,  1, 60}"), 1);

	// The display fields are tried again at cycles 1, 3, 7, 15, then every 10 (300 s), their
	// failure logged once; a mitigation pass between cycles does not hurry them.
	std::vector<int> tried;
	for (int cycle = 1; cycle <= 30; cycle++) {
		size_t calls = fake_vorn_dbus.calls.size();
		vorn_do_mitigation(3, 0);
		vorn_retry_mitigation(0);
		if (fake_vorn_dbus.calls.size() > calls)
			tried.push_back(cycle);
	}
	EXPECT_EQ(tried, (std::vector<int>{1, 3, 7, 15, 25}));
	EXPECT_EQ(jot("Failed to set: 80 (-74)") + jot("Failed to set: 1 (-74)"), 2);
	fake_vorn_dbus.send_result = 0; // it answers again: set at the next due cycle
	for (int cycle = 31; cycle <= 35; cycle++)
		vorn_retry_mitigation(0);
	EXPECT_EQ(std::pair(info->applied_limits.brightness, info->applied_limits.auto_screen_tone), std::pair(80, 1));
	fake_vorn_dbus_reset();
	fake_jotlog_clear();
	vorn_retry_mitigation(0); // all applied: silent
	EXPECT_EQ(jot("old {"), 0);

	// Level 2: -2 leaves the charging current alone; power-off charging forces 100 instead.
	vorn_do_mitigation(3, 2);
	EXPECT_EQ(info->applied_limits.chg_current, -2);
	EXPECT_EQ(vorn_row().cpufreq_max, 1000000);
	info->poweroff_charging = 1;
	vorn_do_mitigation(3, 2);
	EXPECT_EQ(test_read_file(real("/sys/class/power_supply/battery/vorn_level")), "100");

	// Out of range, or switched off: nothing happens.
	info->poweroff_charging = 0;
	fake_jotlog_clear();
	vorn_do_mitigation(3, 5);
	vorn_do_mitigation(8, 0);
	EXPECT_EQ(jot("Invalid level (5)") + jot("Invalid mode (8)"), 2);
	info->enabled = 0;
	vorn_do_mitigation(3, 0);
	EXPECT_EQ(vorn_row().cpufreq_max, 1000000);
}

TEST_F(VornLevel, GpuLevelsAndFrameRates)
{
	const std::pair<int, int> gpu[] = {{9999, 0}, {450, 0}, {449, 1}, {389, 1}, {388, 3},
					   {320, 3}, {319, 5}, {200, 5}, {199, -1}, {-1, -1}};
	for (auto [mhz, level] : gpu)
		EXPECT_EQ(vorn_gpu_pwr_level(mhz), level) << mhz;
	vorn_set_limit_gpu(389);
	EXPECT_EQ(vorn_row().gpu_max_level, 1);
	EXPECT_EQ(vorn_set_limit_gpu(-1), 0);
	EXPECT_EQ(vorn_row().gpu_max_level, 0);
	EXPECT_EQ(jot("Failed to found proper gpu pwr_level"), 1);

	for (auto [fps, result] : {std::pair{0, 0}, {100, 0}, {101, -22}, {-1, -22}}) {
		EXPECT_EQ(vorn_set_limit_dynamic_fps(fps), result) << fps;
		EXPECT_EQ(jot("Invalid fps: " + std::to_string(fps)), result ? 1 : 0) << fps;
	}
	EXPECT_EQ(fake_vorn_dbus.signals, (Strings{"SetDynamicFps 0", "SetDynamicFps 100"}));
}

} // namespace
