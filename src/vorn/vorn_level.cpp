// Temperature to mitigation level, the usage-mode stack, and mitigation: the limit record of
// (mode, level) carried field by field to the device.
#include "vorn_core.h"

#include "device_info.h"
#include "qor_log.h"
#include "qor_main.h"
#include "vorn_dbus.h"
#include "vorn_device.h"
#include "vorn_util.h"

#include <climits>

int mode_list[VORN_MODE_LIST_SIZE];
int mode_list_count;

namespace {

constexpr int VORN_MODE_MAX = 7;
constexpr int VORN_LEVEL_MAX = VORN_LEVEL_COUNT - 1;
constexpr int VORNLOCK_FIELDS = 3;      // cpu_freq, cpu_enable and gpu reach the kernel through "VORNLock"
constexpr int RETRY_MAX_SECONDS = 300; // a field that keeps failing is tried at least this often

int &limit_field(vorn_limit &l, int i)
{
	int *fields[VORN_LIMIT_COUNT] = {&l.cpu_freq,   &l.cpu_enable,	     &l.gpu,	      &l.brightness,
					 &l.chg_current, &l.auto_screen_tone, &l.dynamic_fps};
	return *fields[i];
}

// The level the reading points at from level after the reading prev, or -1 when it leaves the
// level as it is. An unchanged reading (thresholds moved) has no direction: up to the highest
// level it has reached, else down to the lowest whose threshold it is at or below.
int level_for(const vorn_sensor *s, int level, int prev)
{
	const int *T = s->temp_table;
	int n = s->temp_table_count;
	int t = s->temp;
	if (t >= T[n - 1])
		return n - 1;
	if (t <= T[0])
		return 0;
	if (t >= prev) {
		for (int i = n - 1; i > level; i--)
			if (T[i] <= t)
				return i;
		if (t > prev)
			return -1;
	}
	for (int i = 0; i < level && i < n; i++)
		if (t <= T[i])
			return i;
	return -1;
}

bool has_levels(const vorn_sensor *s)
{
	return s && s->temp_table && s->temp_table_count >= 1;
}

// The record mitigation applies in mode at level (both in range).
vorn_limit record_for(vorn_info_t *info, int mode, int level)
{
	vorn_limit next = info->modes[mode].limit[level];
	if (info->poweroff_charging)
		next.chg_current = 100;
	vorn_adjust_limit(info, &next);
	return next;
}

// Field i of next is not on the device as far as this process knows.
bool unapplied(vorn_info_t *info, vorn_limit &next, int i)
{
	int value = limit_field(next, i);
	if (value == -2)
		return limit_field(info->applied_limits, i) != -2;
	return value != limit_field(info->applied_limits, i) || info->limit_retry[i].pending;
}

// A value that failed waits for its retry cycle; any other value is tried at once.
bool retry_due(const vorn_info_t *info, int i, int value)
{
	const vorn_limit_retry &r = info->limit_retry[i];
	return value == -2 || r.failures == 0 || r.value != value || info->limit_cycle >= r.due;
}

// The next try of value comes after 1, 2, 4... polling cycles, at most RETRY_MAX_SECONDS apart.
void note_failure(vorn_info_t *info, int i, int value)
{
	vorn_limit_retry &r = info->limit_retry[i];
	r.failures = r.failures > 0 && r.value == value ? (r.failures < 32 ? r.failures + 1 : 32) : 1;
	r.value = value;
	r.pending = 1;
	const int period = info->poll_interval;
	int most = period > 0 && period < RETRY_MAX_SECONDS ? RETRY_MAX_SECONDS / period : 1;
	int wait = 1;
	for (int k = 1; k < r.failures && wait < most; k++)
		wait *= 2;
	r.due = info->limit_cycle + (wait < most ? wait : most);
}

} // namespace

int vorn_check_level_changed(vorn_sensor *s)
{
	// Against the reading last evaluated, whatever other paths read in between.
	if (!s || (s->level_temp == s->temp && !s->level_due))
		return 0;
	const int prev = s->level_temp;
	s->level_temp = s->temp;
	s->level_due = 0;
	vorn_info_t *info = vorn_get_info();
	int candidate = info->forced_level;
	if (candidate == -1) {
		vorn_debug_trace("[TEMP:%s] %d -> %d", s->name, prev, s->temp);
		if (!has_levels(s))
			return 0;
		candidate = level_for(s, info->level, prev);
		if (candidate == -1)
			return 0;
	}
	if (candidate == info->level)
		return 0;
	VORN_KMSG_LOG("[LEVEL:%s] %d -> %d (t:%d)\n", s->name, info->level, candidate, s->temp);
	info->level = candidate;
	return 1;
}

int vorn_change_level_force(int level)
{
	if (level < -1 || level > VORN_LEVEL_MAX) {
		VORN_LOGE("Exceed level range (%d)", level);
		return -22;
	}
	vorn_info_t *info = vorn_get_info();
	VORN_LOGI("Force set level to %d", level);
	info->forced_level = level;
	vorn_sensor *s = vorn_sensor_at(0);
	if (level == -1 && has_levels(s)) {
		// Released: the current reading decides at once, as the first reading after start does.
		level = level_for(s, -1, INT_MIN);
		s->level_temp = s->temp;
		s->level_due = 0;
		if (info->level != level)
			VORN_KMSG_LOG("[LEVEL:%s] %d -> %d (t:%d)\n", s->name, info->level, level, s->temp);
	}
	if (info->level == level)
		return 0;
	info->level = level;
	vorn_dbus_broadcast_int32(VORN_DBUS_PATH, VORN_DBUS_INTERFACE, "ChangedVorn", level);
	vorn_do_mitigation(info->mode, level);
	return 0;
}

int vorn_check_mode_changed(int mode, int enter)
{
	if (mode < 0 || mode > VORN_MODE_MAX) {
		VORN_LOGE("Exceed mode range(%d)", mode);
		return 0;
	}
	enter = enter ? 1 : 0;
	if (mode_list_count + enter >= VORN_MODE_LIST_SIZE) {
		VORN_LOGE("Mode list is full(%d)", mode_list_count);
		return 0;
	}
	if (enter) {
		if (mode_list[mode_list_count] == mode) {
			VORN_LOGI("Nested mode, ignore");
			return 0;
		}
		mode_list[++mode_list_count] = mode;
	} else {
		if (mode_list_count < 1) {
			VORN_LOGI("mode_list is empty, ignore");
			mode_list_count = 0;
			return 0;
		}
		// Only the topmost occurrence goes, so the count stays the number of stacked entries.
		int found = mode_list_count;
		while (found >= 1 && mode_list[found] != mode)
			found--;
		if (found < 1) {
			VORN_LOGI("mode(%d) history not found, ignore", mode);
			return 0;
		}
		for (int i = found; i < mode_list_count; i++)
			mode_list[i] = mode_list[i + 1];
		mode_list[mode_list_count--] = 0;
	}
	vorn_info_t *info = vorn_get_info();
	int top = mode_list[mode_list_count];
	if (top == info->mode)
		return 0;
	VORN_LOGI("[MODE] %d -> %d (lv:%d, cnt:%d)", info->mode, top, info->level, mode_list_count);
	info->mode = top;
	return 1;
}

void vorn_do_mitigation(int mode, int level)
{
	if (level > VORN_LEVEL_MAX) {
		VORN_LOGE("Invalid level (%d)", level);
		return;
	}
	if (level < 0)
		level = 0;
	vorn_info_t *info = vorn_get_info();
	if (mode < 0 || mode > VORN_MODE_MAX || mode >= info->mode_count || !info->modes) {
		VORN_LOGE("Invalid mode (%d)", mode);
		return;
	}
	if (!info->enabled)
		return;
	vorn_limit next = record_for(info, mode, level);
	vorn_limit &applied = info->applied_limits;
	vorn_limit before = applied;
	int count = info->limit_count < VORN_LIMIT_COUNT ? info->limit_count : VORN_LIMIT_COUNT;
	bool due = false;
	for (int i = 0; i < count; i++)
		due = due || (unapplied(info, next, i) && retry_due(info, i, limit_field(next, i)));
	if (!due) // all applied, or only values waiting for their retry
		return;
	// Every pass writes the same nodes: they stay open on this thread, for the pass's own writes.
	sys_kept_nodes_check();
	sys_keep_nodes_open(true);
	struct keep_during_pass {
		~keep_during_pass() { sys_keep_nodes_open(false); }
	} pass;
	vorn_print_limit_info("old", &applied);
	vorn_print_limit_info("new", &next);
	bool set[VORN_LIMIT_COUNT] = {};
	for (int i = 0; i < count; i++) {
		int value = limit_field(next, i);
		vorn_limit_retry &r = info->limit_retry[i];
		if (!unapplied(info, next, i) || value == -2) {
			limit_field(applied, i) = value;
			r = {};
		} else if (retry_due(info, i, value) && info->limit_setters && info->limit_setters[i]) {
			vorn_set_limit_quiet(r.failures > 0 && r.value == value);
			if (info->limit_setters[i](value) == 0) {
				limit_field(applied, i) = value;
				r = {};
				set[i] = true;
			} else {
				note_failure(info, i, value);
			}
		}
	}
	vorn_set_limit_quiet(0);
	vorn_status_nodes_stale(); // the caps change under the status line's reads
	if (Vexel_Resource_Manager("VORNLock") == 0)
		return;
	// The values set here did not all reach the kernel: they stay unapplied.
	for (int i = 0; i < VORNLOCK_FIELDS && i < count; i++) {
		if (!set[i])
			continue;
		limit_field(applied, i) = limit_field(before, i);
		note_failure(info, i, limit_field(next, i));
	}
}

void vorn_retry_mitigation(int pass_ran)
{
	vorn_info_t *info = vorn_get_info();
	info->limit_cycle++;
	if (!pass_ran)
		vorn_do_mitigation(info->mode, info->level);
}

void vorn_print_limit_info(const char *tag, const vorn_limit *l)
{
	if (!tag || !l)
		return;
	VORN_LOGI("%s {%7d, %2d, %2d, %3d, %3d, %2d, %2d}", tag, l->cpu_freq, l->cpu_enable, l->gpu, l->brightness,
		  l->chg_current, l->auto_screen_tone, l->dynamic_fps);
}
