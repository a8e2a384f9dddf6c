// Settings keys of the thermal side: thin wrappers over setstore, the start-up reads of the platform
// states, and the nine watched keys whose changes become thermal events or settings.
#include "vorn_setstore.h"

#include "qor_log.h"
#include "setstore.h"
#include "vorn_core.h"
#include "vorn_util.h"

#include <climits>

namespace {

// Each key is read once by vorn_setstore_init and again by its change callback. The call and
// camera keys map the raw store values through the constants below, while the emergency call key
// is read as a bool in both places.
constexpr char CALL_STATE_KEY[] = "memory/call/state";
constexpr char ECC_STATE_KEY[] = "memory/call/ecc_state";
constexpr char CAMERA_STATE_KEY[] = "memory/camera/state";
constexpr char PM_STATE_KEY[] = "memory/pm/state";
constexpr char CHARGER_KEY[] = "memory/sysman/charger_status";
constexpr char POWER_OFF_KEY[] = "memory/sysman/power_off";
constexpr char CP_NOTI_KEY[] = "memory/private/overheat/noti_type";
constexpr char GATE_LOG_KEY[] = "memory/private/overheat/gate_log";

// Only these two power-manager values raise the LCD event; any other value leaves it as it is. At
// start only PM_LCD_OFF raises one, because the info record's defaults already set lcd_on to 1.
constexpr int PM_LCD_ON = 1;
constexpr int PM_LCD_OFF = 3;
constexpr int CAMERA_RECORDING = 3;
// Voice (2) and video (4) raise the call event with 1, and 0 raises it with 0; any other value
// raises nothing. At start any non-zero value counts as calling.
constexpr int CALL_VOICE = 2, CALL_VIDEO = 4, CALL_NONE = 0;

// Raises a thermal event and logs a refusal.
void raise_event(int event, int value)
{
	// Failures are only logged, so callers go on as if the event was taken.
	int ret = vorn_handle_setstore_event(event, value);
	if (ret != 0)
		VORN_LOGE("Failed to send msg (%d)", ret);
}

// Reads an int key; a failure is logged with the callback's message.
bool read_key(const char *key, int *value, const char *failure)
{
	// This goes through the wrapper, so a null value pointer yields -1 and gets the same log line
	// as a store failure.
	int ret = vorn_setstore_get_int(key, value);
	if (ret != 0) {
		VORN_LOGE("%s (%d)\n", failure, ret);
		return false;
	}
	return true;
}

} // namespace

// vorn_setstore_init registers the keys in this order. The size is fixed by
// VORN_SETSTORE_KEY_COUNT in the header, so adding a key means raising that count too.
const vorn_setstore_key vorn_setstore_keys[VORN_SETSTORE_KEY_COUNT] = {
	{"overheat_control", VORN_CONTROL_KEY, vorn_setstore_overheat_control_cb},
	{"pm_state", PM_STATE_KEY, vorn_setstore_pm_cb},
	{"charging_state", CHARGER_KEY, vorn_setstore_charging_cb},
	{"call_state", CALL_STATE_KEY, vorn_setstore_call_cb},
	{"camera_state", CAMERA_STATE_KEY, vorn_setstore_camera_cb},
	{"power_off_status", POWER_OFF_KEY, vorn_setstore_pwroff_cb},
	{"cp_overheat_notify", CP_NOTI_KEY, vorn_setstore_cp_overheat_cb},
	{"emergency_call_state", ECC_STATE_KEY, vorn_setstore_emergency_call_cb},
	{"vorn_gate_log", GATE_LOG_KEY, vorn_setstore_gate_log_cb},
};

// Only the value pointer is checked; the key goes to the store unchecked, and its result is passed
// through.
int vorn_setstore_get_int(const char *key, int *value)
{
	if (!value) {
		VORN_LOGE("Invalid args");
		return -1;
	}
	return setstore_get_int(key, value);
}

int vorn_setstore_set_int(const char *key, int value)
{
	return setstore_set_int(key, value);
}

// These start-up reads call the store directly, so a key that cannot be read is skipped without a
// log and raises no event. The events are raised before any callback is registered.
void vorn_setstore_init(vorn_info_t *)
{
	VORN_LOGI("+++");
	int value;
	if (setstore_get_int(CALL_STATE_KEY, &value) == 0 && value != 0) {
		VORN_LOGI("Initial call state: calling(%d)", value);
		raise_event(VORN_EVENT_CALL, 1);
	}
	bool ecc = false;
	if (setstore_get_bool(ECC_STATE_KEY, &ecc) == 0 && ecc) {
		VORN_LOGI("Initial emergency call state: %d", ecc);
		raise_event(VORN_EVENT_EMERGENCY_CALL, 1);
	}
	if (setstore_get_int(CAMERA_STATE_KEY, &value) == 0 && value == CAMERA_RECORDING) {
		VORN_LOGI("Initial camera state: recording(%d)", CAMERA_RECORDING);
		raise_event(VORN_EVENT_CAMCORDING, 1);
	}
	if (setstore_get_int(PM_STATE_KEY, &value) == 0 && value == PM_LCD_OFF) {
		VORN_LOGI("Initial LCD state: lcd off(%d)", PM_LCD_OFF);
		raise_event(VORN_EVENT_LCD, 0);
	}
	// Unlike the other states, charging raises its event whatever the value: a status of 0 or
	// below gives 0, and any positive status gives 1.
	if (setstore_get_int(CHARGER_KEY, &value) == 0) {
		VORN_LOGI("Initial Charge state: %d", value);
		raise_event(VORN_EVENT_CHARGING, value > 0 ? 1 : 0);
	}
	// A key that fails to register is logged, and the loop still registers the keys after it.
	for (const vorn_setstore_key &k : vorn_setstore_keys) {
		int ret = setstore_notify_key_changed(k.key, k.callback, nullptr);
		if (ret != 0)
			VORN_LOGE("Setstore %s notify_key_chaneged failed (%d)", k.label, ret);
	}
}

void vorn_setstore_overheat_control_cb(setstore_keynode_t *, void *)
{
	// This callback reads no key itself; vorn_check_onoff decides from the control key.
	vorn_check_onoff();
}

void vorn_setstore_pm_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(PM_STATE_KEY, &value, "Fail to get setstore value for pm state"))
		return;
	if (value == PM_LCD_OFF)
		raise_event(VORN_EVENT_LCD, 0);
	else if (value == PM_LCD_ON)
		raise_event(VORN_EVENT_LCD, 1);
}

void vorn_setstore_charging_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(CHARGER_KEY, &value, "Fail to get setstore value for charging state"))
		return;
	vorn_handle_setstore_event(VORN_EVENT_CHARGING, value > 0 ? 1 : 0);
}

void vorn_setstore_call_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(CALL_STATE_KEY, &value, "Fail to get setstore value for call state"))
		return;
	if (value == CALL_VOICE || value == CALL_VIDEO)
		raise_event(VORN_EVENT_CALL, 1);
	else if (value == CALL_NONE)
		raise_event(VORN_EVENT_CALL, 0);
}

void vorn_setstore_camera_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(CAMERA_STATE_KEY, &value, "Fail to get setstore value for camera state"))
		return;
	raise_event(VORN_EVENT_CAMCORDING, value == CAMERA_RECORDING ? 1 : 0);
}

void vorn_setstore_pwroff_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(POWER_OFF_KEY, &value, "Fail to get setstore value for pwroff state"))
		return;
	// The system requests (4 to 7) close their tag with a brace: kernel-log readers match it so.
	switch (value) {
	// Only direct power-off (2) and restart (3) raise the power-off event; the popup and the
	// system requests are logged only.
	case 1:
		VORN_KMSG_LOG("[SETSTORE] Power off popup\n");
		break;
	case 2:
		VORN_KMSG_LOG("[SETSTORE] Power off direct\n");
		raise_event(VORN_EVENT_POWER_OFF, 1);
		break;
	case 3:
		VORN_KMSG_LOG("[SETSTORE] Power off restart\n");
		raise_event(VORN_EVENT_POWER_OFF, 1);
		break;
	case 4:
		VORN_KMSG_LOG("[SETSTORE} System power off\n");
		break;
	case 5:
		VORN_KMSG_LOG("[SETSTORE} System restart\n");
		break;
	case 6:
		VORN_KMSG_LOG("[SETSTORE} System restart recovery\n");
		break;
	case 7:
		VORN_KMSG_LOG("[SETSTORE} System restart fota\n");
		break;
	default:
		break;
	}
}

void vorn_setstore_cp_overheat_cb(setstore_keynode_t *, void *)
{
	int value;
	if (!read_key(CP_NOTI_KEY, &value, "Failed to get setstore value for cp overheat state"))
		return;
	// The raw value is passed through, not folded to 0 or 1 as the other events are.
	vorn_handle_setstore_event(VORN_EVENT_CP_OVERHEAT, value);
}

void vorn_setstore_emergency_call_cb(setstore_keynode_t *, void *)
{
	bool active = false;
	int ret = setstore_get_bool(ECC_STATE_KEY, &active);
	if (ret != 0) {
		VORN_LOGE("Failed to get setstore value for emergency_call state (%d)\n", ret);
		return;
	}
	vorn_handle_setstore_event(VORN_EVENT_EMERGENCY_CALL, active ? 1 : 0);
}

void vorn_setstore_gate_log_cb(setstore_keynode_t *, void *)
{
	int minutes;
	if (!read_key(GATE_LOG_KEY, &minutes, "Failed to get setstore value for gate_log"))
		return;
	// Minutes to seconds; a period too long to count in seconds is capped rather than overflowed.
	constexpr int MAX_MINUTES = INT_MAX / 60;
	// For example, 5 minutes gives 300 seconds, and any negative value gives -1. With a 32-bit
	// int, MAX_MINUTES is 35791394, so 40000000 minutes is capped at 2147483640 seconds.
	vorn_gate_log_set(minutes < 0 ? -1 : (minutes > MAX_MINUTES ? MAX_MINUTES : minutes) * 60);
}
