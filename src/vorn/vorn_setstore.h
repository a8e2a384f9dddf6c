// Settings keys of the thermal side: read and write wrappers over setstore and the start-up of
// the watched keys.
#pragma once
#include "setstore.h"
#include "vorn_info.h"

// One watched key: its label (for the failure log), the key and its change callback.
struct vorn_setstore_key {
	const char *label;
	const char *key;
	setstore_changed_cb callback;
};
constexpr int VORN_SETSTORE_KEY_COUNT = 9;
// Registered in this order by vorn_setstore_init.
extern const vorn_setstore_key vorn_setstore_keys[VORN_SETSTORE_KEY_COUNT];

// 0 and the value, or the store's negative result; -1 for a null result pointer.
int vorn_setstore_get_int(const char *key, int *value);
int vorn_setstore_set_int(const char *key, int value);
// Reads the initial platform states (raising their events) and registers the key callbacks.
void vorn_setstore_init(vorn_info_t *info);

// Change callbacks: each reads its key again and raises its event or applies its setting.
void vorn_setstore_overheat_control_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_pm_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_charging_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_call_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_camera_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_pwroff_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_cp_overheat_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_emergency_call_cb(setstore_keynode_t *node, void *data);
void vorn_setstore_gate_log_cb(setstore_keynode_t *node, void *data);
