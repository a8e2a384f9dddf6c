// Status line and gate logging: one kernel-log status line per tick, gate lines while gate
// logging is on, the gate-log wake-up alarm and the periodic wakeup-source logger.
#include "vorn_core.h"

#include "device_info.h"
#include "qor_log.h"
#include "qor_text.h"
#include "timescale.h"
#include "tollmgr.h"
#include "vorn_node_read.h"
#include "vorn_util.h"

#include <Ecore.h>
#include <climits>

namespace {

constexpr char PMQOS_CPUFREQ_MAX[] = "/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max";
constexpr char CPU0_SCALING_MAX[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
constexpr char BATTERY_CAPACITY[] = "/sys/class/power_supply/battery/capacity";
constexpr int GATE_ALARM_TYPE = 2;
constexpr int GATE_ALARM_FIRST = 1; // seconds to the first sample

// Written by tollmgr_add_alarm_withcb through the pointer it is given, and set back to 0 after
// each removal.
int gate_alarm_id; // 0: none armed

// The status line's nodes; -1 also for a read that timed out.
constexpr int STATUS_NODES = 3;
constexpr int NOT_READ = 1; // no read returns it
// Each node starts at value -1 with result NOT_READ; reset_status_nodes restores that before every
// read.
vorn_node_read status_nodes[STATUS_NODES] = {
	{PMQOS_CPUFREQ_MAX, sys_get_int, -1, NOT_READ},
	{CPU0_SCALING_MAX, sys_get_int, -1, NOT_READ},
	{BATTERY_CAPACITY, sys_get_int, -1, NOT_READ},
};
bool status_nodes_ahead; // added to the sensors' batch, and no limits applied since

void reset_status_nodes(void)
{
	for (vorn_node_read &n : status_nodes)
		n.value = -1, n.result = NOT_READ;
}

Ecore_Timer *logger_timer;

int sensor_temp(int index)
{
	// A missing sensor yields 0, so the gate line prints 0 for it.
	vorn_sensor *s = vorn_sensor_at(index);
	return s ? s->temp : 0;
}

Eina_Bool vorn_logger_cb(void *)
{
	vorn_log_wakeup_sources();
	// Returning ECORE_CALLBACK_RENEW keeps the timer firing every interval.
	return ECORE_CALLBACK_RENEW;
}

} // namespace

void vorn_print_status_log(void)
{
	vorn_info_t *info = vorn_get_info();
	char body[VORN_STATUS_BODY_SIZE] = {};
	size_t len = 0;
	auto append = [&](auto... args) { len += qor_format(body + len, sizeof body - len, args...); };

	// Readings separated by "/", the last one followed by a blank; none with an empty table.
	for (int i = 0; vorn_sensor *s = vorn_sensor_at(i); i++)
		append("%d/", s->temp);
	// Example: readings 45 and 40 give "45/40/", turned into "45/40 " before the limits.
	if (len > 0 && body[len - 1] == '/')
		body[len - 1] = ' ';
	const vorn_limit &l = info->applied_limits;
	append("[%d %d %d %d %d %d %d ]", l.cpu_freq, l.cpu_enable, l.gpu, l.brightness, l.chg_current,
	       l.auto_screen_tone, l.dynamic_fps);
	// The batched values are trusted only if the flag is set and every node was read in that
	// batch; one node still at NOT_READ makes all three be read afresh.
	bool ahead = status_nodes_ahead;
	for (const vorn_node_read &n : status_nodes)
		ahead = ahead && n.result != NOT_READ;
	vorn_read_nodes_also(nullptr, 0);
	// Cleared on every line, so a batch set up by vorn_status_nodes_with_sensors serves one status
	// line at most.
	status_nodes_ahead = false;
	if (!ahead) {
		reset_status_nodes();
		vorn_read_nodes_bounded(status_nodes, STATUS_NODES);
	}
	int cpufreq_max = status_nodes[0].value, scaling_max = status_nodes[1].value, capacity = status_nodes[2].value;
	if (cpufreq_max == INT_MAX) // no cap standing
		cpufreq_max = -1;
	// Pmqos cap, cpu0 scaling maximum, battery capacity and the charging state, slash-separated.
	append(" [%d/%d/%d/%d]", cpufreq_max, scaling_max, capacity, info->charging);

	VORN_KMSG_LOG_DEBUG("[%d] [%d/%d/%d/%s] %s\n", info->log_seq, info->mode, info->level, info->enabled,
			    info->cooldown_mode, body);
	// Advanced after each line, so consecutive status lines carry consecutive numbers.
	info->log_seq++;
}

void vorn_status_nodes_with_sensors(void)
{
	// Resetting first lets the next status line tell from the results whether this batch read
	// every node.
	reset_status_nodes();
	vorn_read_nodes_also(status_nodes, STATUS_NODES);
	status_nodes_ahead = true;
}

void vorn_status_nodes_stale(void)
{
	// The next status line then reads the nodes itself instead of using earlier values.
	status_nodes_ahead = false;
}

void vorn_gate_device_temp(void)
{
	// Only exactly 0 silences the line; a negative gate_log such as -1 still prints it.
	if (vorn_get_info()->gate_log == 0)
		return;
	VORN_GATE_LOG("DEVICETEMP_%d/%d", sensor_temp(0), sensor_temp(1));
}

void vorn_gate_overheating(void)
{
	if (vorn_get_info()->gate_log == 0)
		return;
	VORN_GATE_LOG("DEVICE_OVERHEATING");
}

void vorn_gate_log_set(int seconds)
{
	vorn_info_t *info = vorn_get_info();
	if (seconds == -1)
		VORN_KMSG_LOG("[GATE] Print log when thermal monitoring\n");
	// Any value at or below 0 removes the alarm and is stored as is; the gate functions treat only
	// 0 as off.
	if (seconds <= 0) {
		VORN_LOGI("[GATE] Stop logging: %d", seconds);
		if (gate_alarm_id)
			tollmgr_remove_alarm(gate_alarm_id);
		gate_alarm_id = 0;
		info->gate_log = seconds;
		return;
	}
	// Asking again for the running interval keeps the armed alarm untouched.
	if (seconds == info->gate_log) {
		VORN_LOGI("[GATE] alarm already set: %d", seconds);
		return;
	}
	VORN_KMSG_LOG("[GATE] Start logging every %d sec\n", seconds);
	// The old alarm goes before a new one is armed, so at most one gate alarm runs.
	if (gate_alarm_id)
		tollmgr_remove_alarm(gate_alarm_id);
	gate_alarm_id = 0;
	tollmgr_add_alarm_withcb(GATE_ALARM_TYPE, GATE_ALARM_FIRST, seconds, vorn_gate_log_alarm_cb, nullptr,
				 &gate_alarm_id);
	info->gate_log = seconds;
}

int vorn_gate_log_alarm_cb(int, void *)
{
	VORN_KMSG_LOG("[WAKEUP] gate log alarm expired (interval:%ds)\n", vorn_get_info()->gate_log);
	// Sensors are read first so the gate line carries fresh temperatures.
	vorn_read_sensors();
	vorn_gate_device_temp();
	return 0;
}

void vorn_logger_init(void)
{
	if (logger_timer) // one logger per loop
		return;
	// log_interval times qor_time_scale() gives the timer period in seconds.
	logger_timer = ecore_timer_add(vorn_get_info()->log_interval * qor_time_scale(), vorn_logger_cb, nullptr);
	if (!logger_timer)
		VORN_LOGE("Err: Failed to add logging timer");
}

void vorn_logger_stop(void)
{
	if (logger_timer)
		ecore_timer_del(logger_timer);
	// Clearing the pointer lets vorn_logger_init add a timer again later.
	logger_timer = nullptr;
}
