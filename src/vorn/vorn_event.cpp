// Platform state events: display, charger, camcording, calls, emergency calls, power-off, modem
// overheat and emergency callback mode, turned into state flags, mode changes and cooldown steps.
#include "vorn_core.h"

#include "qor_log.h"
#include "tollmgr.h"
#include "vorn_setstore.h"
#include "vorn_util.h"

#include <unistd.h>

namespace {

constexpr int EVENT_MAX = 14;
constexpr int MODE_SCREEN_OFF = 1, MODE_SCREEN_OFF_IN_CALL = 2, MODE_CAMCORDING = 4;
constexpr int CP_SENSOR = 2; // "xo" in the built-in sensor table
constexpr int EMERGENCY_ALARM_TYPE = 2;
constexpr char CP_TEMP_KEY[] = "memory/private/overheat/current_temp";

// The display-off mode this handler entered (ScreenOff or ScreenOffInCall), 0 while the display
// is on. Display on leaves exactly that mode, so a mode stacked above it while the display was off
// (a recording, a scenario) stays current, and ScreenOff never outlives the display-off period.
int lcd_off_mode;

const char *enter_exit(int c)
{
	return c ? "enter" : "exit";
}

void cooldown_step(void)
{
	vorn_check_cooldown_mode();
	vorn_print_status_log();
}

int handle_lcd(vorn_info_t *info, int v)
{
	const int on = v != 0;
	if (on == info->lcd_on)
		return 0;
	VORN_LOGI("[MODE] LCD %s", on ? "on" : "off");
	info->lcd_on = on;
	if (on) {
		vorn_init_data_proc();
		const int mode = lcd_off_mode ? lcd_off_mode : info->mode;
		lcd_off_mode = 0;
		return vorn_check_mode_changed(mode, 0);
	}
	lcd_off_mode = info->in_call ? MODE_SCREEN_OFF_IN_CALL : MODE_SCREEN_OFF;
	return vorn_check_mode_changed(lcd_off_mode, 1);
}

void handle_charging(vorn_info_t *info, int v)
{
	VORN_KMSG_LOG("charging_now: %d\n", v);
	// Kept as 0 or 1: a second "connected" of another value must not shift the thresholds twice.
	const int c = v != 0;
	if (c == info->charging)
		return;
	info->charging = c;
	vorn_adjust_threshold(c ? info->charging_offset : -info->charging_offset);
}

int handle_camcording(vorn_info_t *info, int v)
{
	if (v) {
		info->camcording = 1;
		if (info->mode == MODE_CAMCORDING)
			return 0;
		VORN_LOGI("[MODE] Camcording %s", "start");
		return vorn_check_mode_changed(MODE_CAMCORDING, 1);
	}
	if (!info->camcording)
		return 0;
	info->camcording = 0;
	VORN_LOGI("[MODE] Camcording %s", "end");
	return vorn_check_mode_changed(MODE_CAMCORDING, 0);
}

int handle_call(vorn_info_t *info, int v)
{
	const int c = v != 0;
	if (c == info->in_call)
		return 0;
	VORN_LOGI("[MODE] call %s", enter_exit(c));
	info->in_call = c;
	int changed = 0;
	if (!c && info->mode == MODE_SCREEN_OFF_IN_CALL && !info->lcd_on) {
		// Either step may be the one that moves the mode (ScreenOff may stand below already):
		// one mitigation pass follows when either did.
		changed = vorn_check_mode_changed(MODE_SCREEN_OFF_IN_CALL, 0);
		changed |= vorn_check_mode_changed(MODE_SCREEN_OFF, 1);
		lcd_off_mode = MODE_SCREEN_OFF;
	}
	if (info->ecm_call && !info->ecm) {
		info->ecm_call = 0;
		VORN_LOGI("[MODE] ECM calling %s after ECM_OFF", enter_exit(c));
		cooldown_step();
	} else if (info->ecm) {
		info->ecm_call = c;
		VORN_LOGI("[MODE] ECM calling %s during ECM", enter_exit(c));
	}
	return changed;
}

void remove_alarm(int *id, const char *line)
{
	if (*id <= 0)
		return;
	VORN_LOGI("%s", line);
	tollmgr_remove_alarm(*id);
	*id = 0;
}

void handle_emergency_call(vorn_info_t *info, int v)
{
	VORN_LOGI("[MODE] emergency call %s", enter_exit(v));
	remove_alarm(&vorn_emergency_alarm_id, "Remove exist emergcall alarm");
	remove_alarm(&vorn_shutdown_delay_alarm_id, "Remove exist shutdown delay alarm");
	if (v) {
		info->emergency_call = 1;
		return;
	}
	if (!info->emergency_call)
		return;
	if (info->emergency_hold == 0) {
		vorn_emergency_alarm_cb(0, nullptr);
		return;
	}
	VORN_KMSG_LOG_WARN("Do not check cooldown mode for %ds\n", info->emergency_hold);
	int ret = tollmgr_add_alarm_withcb(EMERGENCY_ALARM_TYPE, info->emergency_hold, 0, vorn_emergency_alarm_cb,
					   nullptr, &vorn_emergency_alarm_id);
	if (ret != 0) {
		VORN_LOGE("Err: Failed to add emergency call timer: %d", ret);
		// No alarm would ever end the hold: protection resumes now instead.
		vorn_emergency_alarm_id = 0;
		vorn_emergency_alarm_cb(0, nullptr);
	}
}

void handle_power_off(vorn_info_t *info, int v)
{
	if (v && !info->poweroff_charging) {
		vorn_save_log("/sys/kernel/debug/sleep_history", "/var/log/sleep_history");
		vorn_save_log("/sys/kernel/debug/wakeup_sources", "/var/log/wakeup_sources");
		sync();
	}
	vorn_print_status_log();
}

void handle_cp_overheat(int n)
{
	int t;
	if (vorn_setstore_get_int(CP_TEMP_KEY, &t) < 0) {
		VORN_LOGE("Failed to get setstore value for cp temp\n");
		return;
	}
	if (n == 0 && t == 0)
		return;
	VORN_KMSG_LOG("[SETSTORE] cp noti_type:%d, temp:%d\n", n, t);
	if (vorn_sensor *s = vorn_sensor_at(CP_SENSOR)) {
		s->prev_temp = s->temp;
		s->temp = t;
	}
	if (n == 0) {
		vorn_polling_timer_reset();
		cooldown_step();
	} else if (n == 6 || n == 7) {
		cooldown_step();
	}
}

void handle_ecm(vorn_info_t *info, int v)
{
	info->ecm = v != 0;
	VORN_LOGI("[MODE] ECM STATE %s", enter_exit(info->ecm));
	if (!info->ecm)
		cooldown_step();
}

} // namespace

int vorn_handle_setstore_event(int event, int value)
{
	if (event < 0 || event > EVENT_MAX)
		return -22;
	vorn_info_t *info = vorn_get_info();
	int changed = 0;
	switch (event) {
	case VORN_EVENT_LCD:
		changed = handle_lcd(info, value);
		break;
	case VORN_EVENT_CHARGING:
		handle_charging(info, value);
		break;
	case VORN_EVENT_CAMCORDING:
		changed = handle_camcording(info, value);
		break;
	case VORN_EVENT_CALL:
		changed = handle_call(info, value);
		break;
	case VORN_EVENT_EMERGENCY_CALL:
		handle_emergency_call(info, value);
		break;
	case VORN_EVENT_POWER_OFF:
		handle_power_off(info, value);
		break;
	case VORN_EVENT_CP_OVERHEAT:
		handle_cp_overheat(value);
		break;
	case VORN_EVENT_ECM:
		handle_ecm(info, value);
		break;
	default:
		VORN_LOGI("[MODE] Unknown setstore");
		break;
	}
	if (changed)
		vorn_do_mitigation(info->mode, info->level);
	return 0;
}
