// Temperature to mitigation level, the usage-mode stack, and mitigation: the limit record of
// (mode, level) carried field by field to the device.
#include "vorn_core.h"

#include "qor_log.h"
#include "qor_main.h"
#include "vorn_dbus.h"
#include "vorn_device.h"
#include "vorn_util.h"

int mode_list[VORN_MODE_LIST_SIZE];
int mode_list_count;

namespace {

constexpr int VORN_MODE_MAX = 7;
constexpr int VORN_LEVEL_MAX = VORN_LEVEL_COUNT - 1;

int &limit_field(vorn_limit &l, int i)
{
	int *fields[VORN_LIMIT_COUNT] = {&l.cpu_freq,   &l.cpu_enable,	     &l.gpu,	      &l.brightness,
					 &l.chg_current, &l.auto_screen_tone, &l.dynamic_fps};
	return *fields[i];
}

// The level a reading points at, or -1 when it leaves the level as it is.
int level_for(const vorn_sensor *s, int level)
{
	const int *T = s->temp_table;
	int n = s->temp_table_count;
	int t = s->temp;
	if (t >= T[n - 1])
		return n - 1;
	if (t <= T[0])
		return 0;
	if (t > s->prev_temp) {
		for (int i = n - 1; i > level; i--)
			if (T[i] <= t)
				return i;
	} else {
		for (int i = 0; i < level && i < n; i++)
			if (t <= T[i])
				return i;
	}
	return -1;
}

} // namespace

int vorn_check_level_changed(vorn_sensor *s)
{
	if (!s || s->prev_temp == s->temp)
		return 0;
	vorn_info_t *info = vorn_get_info();
	int candidate = info->forced_level;
	if (candidate == -1) {
		vorn_debug_trace("[TEMP:%s] %d -> %d", s->name, s->prev_temp, s->temp);
		if (!s->temp_table || s->temp_table_count < 1)
			return 0;
		candidate = level_for(s, info->level);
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
	vorn_limit next = info->modes[mode].limit[level];
	if (info->poweroff_charging)
		next.chg_current = 100;
	vorn_adjust_limit(info, &next);
	vorn_limit &applied = info->applied_limits;
	bool same = true;
	for (int i = 0; i < VORN_LIMIT_COUNT; i++)
		same = same && limit_field(next, i) == limit_field(applied, i);
	if (same)
		return;
	vorn_print_limit_info("old", &applied);
	vorn_print_limit_info("new", &next);
	int count = info->limit_count < VORN_LIMIT_COUNT ? info->limit_count : VORN_LIMIT_COUNT;
	for (int i = 0; i < count; i++) {
		int value = limit_field(next, i);
		int &was = limit_field(applied, i);
		if (value == -2)
			was = -2;
		else if (value != was && info->limit_setters && info->limit_setters[i] && info->limit_setters[i](value) == 0)
			was = value;
	}
	vorn_status_nodes_stale(); // the caps change under the status line's reads
	Vexel_Resource_Manager("VORNLock");
}

void vorn_print_limit_info(const char *tag, const vorn_limit *l)
{
	if (!tag || !l)
		return;
	VORN_LOGI("%s {%7d, %2d, %2d, %3d, %3d, %2d, %2d}", tag, l->cpu_freq, l->cpu_enable, l->gpu, l->brightness,
		  l->chg_current, l->auto_screen_tone, l->dynamic_fps);
}
