// Tuning file: replaces sensor threshold tables and mode limit records of the device profile in
// place. The parser works on a text buffer; only the loader touches files.
#pragma once
#include "vorn_device.h"
#include "vorn_info.h"

#include <cstdio>

constexpr int VORN_TUNING_READ_MAX = 5118; // bytes read from a tuning file; the rest is cut
constexpr int VORN_TUNING_BUF_SIZE = 5120; // read bytes, a newline and a NUL
constexpr int VORN_TUNING_PROBLEM_MAX = 32;
constexpr char VORN_TUNING_ENV[] = "VORN_TUNING_FILE";

// What a problem does to the file: refuses it whole, leaves a part of it unapplied (a refused
// temperature table, the text after a NUL or after the read limit), or is applied but very likely
// wrong.
enum vorn_tuning_kind { VORN_TUNING_REFUSED, VORN_TUNING_SKIPPED, VORN_TUNING_WARNING };

// Problems found by one parse, with the 1-based line they are on.
struct vorn_tuning_problem {
	int line;
	vorn_tuning_kind kind;
	char message[VORN_NAME_SIZE];
};
struct vorn_tuning_report {
	int count; // all problems; the first VORN_TUNING_PROBLEM_MAX are kept
	int kinds[3]; // problems of each vorn_tuning_kind
	int result;   // of the load: 0, -2, -5 or -22
	vorn_tuning_problem refusal; // the first VORN_TUNING_REFUSED problem, line 0 when none
	vorn_tuning_problem problems[VORN_TUNING_PROBLEM_MAX];
};

// What start-up does with a file, and what vorn-tune says it does.
enum vorn_tuning_verdict { VORN_TUNING_APPLIED, VORN_TUNING_APPLIED_IN_PART, VORN_TUNING_NOT_APPLIED };

// The tables a tuning file can change, to put them back after a refused file.
struct vorn_tuning_snapshot {
	int thresholds[VORN_SENSOR_SLOTS][VORN_LEVEL_COUNT];
	vorn_mode modes[VORN_MODE_COUNT];
};
void vorn_tuning_save(const vorn_info_t *info, vorn_tuning_snapshot *snap);
void vorn_tuning_restore(vorn_info_t *info, const vorn_tuning_snapshot *snap);

// Reads the file and applies its sections: 0, -2 cannot open, -5 cannot read, -22 a section
// error (sections before it stay applied).
int vorn_init_device_info_from_conf(const char *path);
// The same, recording problems in report (may be null); a file longer than
// VORN_TUNING_READ_MAX bytes is reported as cut.
int vorn_tuning_load(const char *path, vorn_tuning_report *report);
// Applies the text of a tuning file: text[0..len) followed by a NUL, changed in place (comments
// blanked, lines cut). A NUL inside ends the text. 0 or -22, as the loader.
int vorn_tuning_parse_text(char *text, int len, vorn_tuning_report *report);
// The start-up decision: loads path over the tables of info; a file that is not accepted puts
// them back as they were. report is filled (result included) and must not be null.
vorn_tuning_verdict vorn_tuning_apply(vorn_info_t *info, const char *path, vorn_tuning_report *report);
// Prints the sensor thresholds and the limit records of every mode as vorn-tune show does.
void vorn_tuning_print(FILE *out, const vorn_info_t *info);
// Start-up: applies the file named by VORN_TUNING_FILE, if any, logging each problem once with
// its line and the verdict. Returns the load result.
int vorn_tuning_load_env(vorn_info_t *info);

// name: the section's name; the body runs from start to end. 0, -22 (null argument, unknown
// name) or the limit table's result; a temperature section always gives 0.
int vorn_parse_section(const char *name, char *start, char *end);
// A table needs a line for each of the five levels. Accepted tables are checked for values that
// are very likely wrong (warnings in the report).
// 0, -14 refused table (nothing is copied), -22 null argument.
int vorn_parse_temp(vorn_sensor *sensor, char *start, char *end);
// 0, or -14 refused table (nothing is copied).
int vorn_parse_limit(int mode_id, char *start, char *end);
// Cursor after the blanks (space, tab, CR, LF) at cursor; null stays null.
char *vorn_skip_space(char *cursor);
// Blanks out every '#' comment up to the text's NUL, newlines kept.
void vorn_strip_comment(char *text);
// Reads one token at *cursor into *value ("-..." -2, "/..." -1, else its leading digits) and
// leaves the cursor on the next token of the line or at its end; at a line's end stores nothing.
// 0, or -22 for a missing cursor or destination.
int vorn_parse_value(char **cursor, int *value);
