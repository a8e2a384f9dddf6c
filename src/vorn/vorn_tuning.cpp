// Tuning file: the loader, the section scan and the table parsers, and the start-up load that
// keeps the built-in tables whole when a file is refused.
#include "vorn_tuning.h"

#include "qor_log.h"
#include "qor_text.h"

#include <Eina.h>
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the problems of the parse in progress go; idle outside vorn_tuning_parse_text.
struct parse_context {
	const char *text;
	vorn_tuning_report *report;
	const char *section;	 // name of the section being parsed
	const char *section_pos; // its "["
};
// One file-scope context read by problem() and section_name(), so parses must not nest or run at
// once; vorn_tuning_load sets it again briefly to report a cut.
parse_context ctx;

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Unlike is_blank, also ends at the terminating zero, so a token scan stops at a line cut to NUL.
bool ends_token(char c)
{
	return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lines before pos: the scan stops at the text's first NUL, so every NUL before a reported
// position is a newline that a table parser cut.
int line_of(const char *pos)
{
	int line = 1;
	for (const char *p = ctx.text; p < pos; p++)
		if (*p == '\n' || *p == '\0')
			line++;
	return line;
}

void problem(const char *pos, vorn_tuning_kind kind, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void problem(const char *pos, vorn_tuning_kind kind, const char *fmt, ...)
{
	vorn_tuning_report *r = ctx.report;
	// Without a report or text the problem is dropped; with one, every problem is counted even
	// past VORN_TUNING_PROBLEM_MAX, which bounds only the stored list.
	if (!r || !ctx.text)
		return;
	vorn_tuning_problem p;
	p.line = line_of(pos);
	p.kind = kind;
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(p.message, sizeof p.message, fmt, ap);
	va_end(ap);
	if (n < 0)
		p.message[0] = '\0';
	// One problem, one output line: names may hold any byte.
	for (char *c = p.message; *c; c++)
		if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
			*c = '?';
	// The first refusal is kept apart so it can be named even when the stored list is full.
	if (kind == VORN_TUNING_REFUSED && r->kinds[kind] == 0)
		r->refusal = p;
	if (r->count < VORN_TUNING_PROBLEM_MAX)
		r->problems[r->count] = p;
	r->count++;
	r->kinds[kind]++;
}

const char *section_name(void)
{
	return ctx.section ? ctx.section : "?";
}

constexpr const char *FIELD_NAMES[VORN_LIMIT_COUNT] = {"cpu_freq", "cpu_enable", "gpu", "brightness",
							 "chg_current", "auto_screen_tone", "dynamic_fps"};

// Walks a section body line by line into rows of width values (level first); row_pos gets the
// start of each level's line. A level outside 0..4, a line that runs into the next section or a
// level without a line refuses the table. Returns false on a refused table.
bool parse_rows(char *start, char *end, int width, int *rows, const char **row_pos, bool limit)
{
	// A bad sensor table is only skipped, while a bad limit table refuses the whole file:
	// vorn_parse_section drops the sensor result but returns the limit one.
	const vorn_tuning_kind refusal = limit ? VORN_TUNING_REFUSED : VORN_TUNING_SKIPPED;
	char *cur = vorn_skip_space(start);
	int lines = 0;
	unsigned seen = 0;
	while (cur && cur < end && *cur) {
		// A sixth line is only warned about, and the rest of the body is not read.
		if (lines == VORN_LEVEL_COUNT) {
			problem(cur, VORN_TUNING_WARNING, "\"%s\": line ignored: a table reads five lines", section_name());
			break;
		}
		char *nl = cur;
		while (nl < end && *nl && *nl != '\n')
			nl++;
		// A line must end in '\n' before body_end, so one running into the next '[' refuses the
		// table.
		if (nl == end || *nl != '\n') {
			if (limit)
				VORN_LOGE("Err: find idx");
			problem(cur, refusal, "table of \"%s\" refused: line runs into the next section", section_name());
			return false;
		}
		*nl = '\0';
		// The newline is cut to '\0' above, so value parsing stops at the line's end; line_of
		// counts that NUL as a newline.
		const char *line = cur;
		int level = -1;
		// vorn_parse_value stores -2 for '-' and -1 for '/', so those markers are refused as
		// levels too.
		if (vorn_parse_value(&cur, &level) < 0 || level < 0 || level >= VORN_LEVEL_COUNT) {
			if (limit)
				VORN_LOGE("Err: parse level");
			problem(line, refusal, "table of \"%s\" refused: level must be 0 to 4", section_name());
			return false;
		}
		// Rows are laid out level by level: with width 7, level 2 starts at rows[14].
		int *row = rows + level * width;
		seen |= 1u << level;
		row_pos[level] = line;
		int given = 0;
		for (int i = 0; i < width; i++)
			row[i] = 0; // the last line of a level wins whole
		// given counts values read: "3 50" in a width-7 table gives 1 of 7, a warning, and the
		// other six 0.
		for (int i = 0; i < width; i++, given++) {
			if (*cur == '\0')
				break;
			if (vorn_parse_value(&cur, &row[i]) < 0) {
				if (!limit)
					return false;
				VORN_LOGE("Err: parse item value");
				break;
			}
		}
		if (given < width)
			problem(line, VORN_TUNING_WARNING, "\"%s\" level %d: %d of %d values; the rest are 0", section_name(),
				level, given, width);
		lines++;
		cur = vorn_skip_space(nl + 1);
	}
	// Every level 0..4 needs a line, so seen must hold all five low bits, 0x1f.
	if (seen == (1u << VORN_LEVEL_COUNT) - 1)
		return true;
	// missing lists absent levels, e.g. "1,3" with n 3, which makes the message plural.
	char missing[2 * VORN_LEVEL_COUNT + 1] = "";
	int n = 0;
	for (int lev = 0; lev < VORN_LEVEL_COUNT; lev++)
		if (!(seen & (1u << lev)))
			n += snprintf(missing + n, sizeof missing - static_cast<size_t>(n), n ? ",%d" : "%d", lev);
	const char *what = n > 1 ? "lines for levels" : "line for level";
	VORN_LOGE("No %s %s in section %s", what, missing, section_name());
	problem(ctx.section_pos, refusal, "table of \"%s\" refused: no %s %s", section_name(), what, missing);
	return false;
}

// Thresholds that do not rise from level to level.
void check_thresholds(const int *table, const char *const *row_pos)
{
	// Equal neighbours warn too; the table is still applied.
	for (int lev = 1; lev < VORN_LEVEL_COUNT; lev++)
		if (table[lev] <= table[lev - 1])
			problem(row_pos[lev], VORN_TUNING_WARNING,
				"\"%s\" level %d: threshold %d does not rise above level %d (%d)", section_name(), lev,
				table[lev], lev - 1, table[lev - 1]);
}

// Limit records the daemon applies but that very likely are wrong: a cap kept after cooling
// (a cooler level leaves the field untouched), a hotter level allowing more, values out of range.
void check_limits(const vorn_limit *table, const char *const *row_pos)
{
	struct range {
		int field, min, max;
	};
	// By field index: cpu_enable 1..4, brightness, chg_current and dynamic_fps 0..100; negative
	// markers skip the range test.
	constexpr range ranges[] = {{1, 1, 4}, {3, 0, 100}, {4, 0, 100}, {6, 0, 100}};
	constexpr int RISING_FIELDS = 5; // cpu_freq .. chg_current: a larger value allows more
	// Reads field f through the struct layout, which vorn_parse_limit's static_assert pins to
	// seven ints.
	auto at = [&](int lev, int f) { return (&table[lev].cpu_freq)[f]; };
	int cooler[VORN_LIMIT_COUNT]; // nearest cooler level that sets each field, -1 none
	std::fill(std::begin(cooler), std::end(cooler), -1);
	for (int lev = 0; lev < VORN_LEVEL_COUNT; lev++) {
		for (int f = 0; f < VORN_LIMIT_COUNT; f++) {
			int v = at(lev, f);
			// -2 is '-': if a hotter level sets the field to 0 or more, that cap is not lifted at
			// this level.
			if (v == -2) {
				int hot = lev + 1;
				while (hot < VORN_LEVEL_COUNT && at(hot, f) < 0)
					hot++;
				if (hot < VORN_LEVEL_COUNT)
					problem(row_pos[lev], VORN_TUNING_WARNING,
						"\"%s\" level %d leaves %s untouched (-) while level %d caps it: "
						"the cap stays after the phone cools",
						section_name(), lev, FIELD_NAMES[f], hot);
				// A '-' level is not recorded in cooler, so later comparisons use the last level
				// that set the field.
				continue;
			}
			for (const range &r : ranges)
				if (r.field == f && v >= 0 && (v < r.min || v > r.max))
					problem(row_pos[lev], VORN_TUNING_WARNING, "\"%s\" level %d: %s %d is outside %d-%d",
						section_name(), lev, FIELD_NAMES[f], v, r.min, r.max);
			int c = cooler[f] < 0 ? -1 : at(cooler[f], f);
			// Only the first five fields: if level 1 has cpu_freq 1000, level 2 at 1200 or '/'
			// (-1) warns; a cooler '/' is never compared.
			if (f < RISING_FIELDS && c >= 0 && (v == -1 || v > c)) {
				char value[16] = "no limit";
				if (v >= 0)
					snprintf(value, sizeof value, "%d", v);
				problem(row_pos[lev], VORN_TUNING_WARNING,
					"\"%s\" level %d allows more %s (%s) than cooler level %d (%d)", section_name(), lev,
					FIELD_NAMES[f], value, cooler[f], c);
			}
			cooler[f] = lev;
		}
	}
}

// Saturating conversion of a token's leading digits, like atoi without its overflow.
int token_int(const char *p)
{
	// Skips vertical tab and form feed, which is_blank leaves, then one '+'; '-' never gets here,
	// and "abc" reads as 0.
	while (!ends_token(*p) && (*p == '\v' || *p == '\f'))
		p++;
	if (*p == '+')
		p++;
	long long v = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + (*p - '0');
		// Saturates as soon as the digits pass INT_MAX: "99999999999" gives 2147483647.
		if (v > INT_MAX)
			return INT_MAX;
	}
	return static_cast<int>(v);
}

} // namespace

char *vorn_skip_space(char *cursor)
{
	while (cursor && is_blank(*cursor))
		cursor++;
	return cursor;
}

void vorn_strip_comment(char *text)
{
	bool in_comment = false;
	// A '#' blanks the rest of its line into spaces and keeps the newline, so offsets and line
	// numbers stay the same.
	for (char *p = text; p && *p; p++) {
		if (*p == '\n')
			in_comment = false;
		else if (*p == '#')
			in_comment = true;
		if (in_comment)
			*p = ' ';
	}
}

int vorn_parse_value(char **cursor, int *value)
{
	if (!cursor || !*cursor || !value)
		return -22;
	char *p = *cursor;
	while (*p == ' ' || *p == '\t' || *p == '\r')
		p++;
	// At a line's end nothing is stored yet 0 is returned; callers test *cursor, not the result.
	if (*p == '\0' || *p == '\n') {
		*cursor = p;
		return 0;
	}
	*value = *p == '-' ? -2 : *p == '/' ? -1 : token_int(p);
	while (!ends_token(*p))
		p++;
	while (*p == ' ' || *p == '\t' || *p == '\r')
		p++;
	*cursor = p;
	return 0;
}

int vorn_parse_temp(vorn_sensor *sensor, char *start, char *end)
{
	if (!sensor || !start || !end) {
		VORN_LOGE("Invalid argument");
		return -22;
	}
	int table[VORN_LEVEL_COUNT] = {};
	const char *row_pos[VORN_LEVEL_COUNT] = {};
	bool ok;
	// A sensor without a threshold array has its table skipped, not refused.
	if (!sensor->temp_table || sensor->temp_table_count < 1) {
		problem(ctx.section_pos, VORN_TUNING_SKIPPED, "table of \"%s\" refused: the sensor has no thresholds",
			section_name());
		ok = false;
	} else {
		ok = parse_rows(start, end, 1, table, row_pos, false);
	}
	if (!ok) {
		VORN_LOGE("temp table parsing error");
		return -14;
	}
	check_thresholds(table, row_pos);
	for (int lev = 0; lev < VORN_LEVEL_COUNT; lev++)
		VORN_LOGI("lev:%d temp:%d\n", lev, table[lev]);
	// Only the levels the sensor's array holds are copied: with temp_table_count 3, levels 3 and 4
	// are parsed and checked, then dropped.
	int count = sensor->temp_table_count < VORN_LEVEL_COUNT ? sensor->temp_table_count : VORN_LEVEL_COUNT;
	memcpy(sensor->temp_table, table, sizeof(int) * static_cast<size_t>(count));
	return 0;
}

int vorn_parse_limit(int mode_id, char *start, char *end)
{
	vorn_info_t *info = vorn_get_info();
	vorn_limit table[VORN_LEVEL_COUNT] = {};
	const char *row_pos[VORN_LEVEL_COUNT] = {};
	static_assert(sizeof(vorn_limit) == sizeof(int) * VORN_LIMIT_COUNT);
	if (!info->modes || mode_id < 0 || mode_id >= info->mode_count || !start || !end ||
	    !parse_rows(start, end, VORN_LIMIT_COUNT, &table[0].cpu_freq, row_pos, true)) {
		VORN_LOGE("limit table parsing error");
		return -14;
	}
	check_limits(table, row_pos);
	for (const vorn_limit &l : table)
		VORN_LOGI("mode: %d limit {%7d, %d, %d, %3d, %3d, %d %d}\n", mode_id, l.cpu_freq, l.cpu_enable, l.gpu,
			  l.brightness, l.chg_current, l.auto_screen_tone, l.dynamic_fps);
	// Written only after all rows parsed, so a refused table leaves the mode's previous table
	// whole.
	memcpy(info->modes[mode_id].limit, table, sizeof table);
	return 0;
}

int vorn_parse_section(const char *name, char *start, char *end)
{
	if (!name || !start || !end) {
		VORN_LOGE("Invalid argument");
		return -22;
	}
	vorn_info_t *info = vorn_get_info();
	for (int i = 0; info->sensors && i < info->sensor_count && info->sensors[i].id != -1; i++) {
		vorn_sensor &s = info->sensors[i];
		// Sensors are matched first and case-blind, so a section named like both a sensor and a
		// mode sets only the sensor's thresholds.
		if (s.name && strcasecmp(s.name, name) == 0) {
			// The result is not passed on: a bad sensor table is reported as skipped and the scan
			// goes on.
			vorn_parse_temp(&s, start, end);
			return 0;
		}
	}
	int id = vorn_get_mode_by_name(info->mode_name_map, name);
	if (id < 0 || id >= info->mode_count || !info->modes) {
		VORN_LOGE("Failed to find mode by name(%s): %d", name, id);
		problem(ctx.section_pos, VORN_TUNING_REFUSED, "unknown section name \"%s\" (neither a sensor nor a mode)", name);
		return -22;
	}
	char *mode_name = info->modes[id].name;
	// The section's spelling replaces the mode's name, at most VORN_STATE_NAME_SIZE - 2 bytes plus
	// its zero.
	size_t n = strnlen(name, VORN_STATE_NAME_SIZE - 2);
	memcpy(mode_name, name, n);
	mode_name[n] = '\0';
	return vorn_parse_limit(id, start, end);
}

int vorn_tuning_parse_text(char *text, int len, vorn_tuning_report *report)
{
	// Cleared before the argument checks, so a caller reads a zeroed report on -22 too.
	if (report)
		*report = {};
	if (!text || len < 0)
		return -22;
	// Comments go first, so a '[' or ']' after '#' neither opens nor closes a section.
	vorn_strip_comment(text);
	ctx = {text, report, nullptr, nullptr};
	char *end = text + len;
	// Example: a 100-byte text with a NUL at offset 40 is parsed as its first 40 bytes and a
	// newline.
	if (char *nul = static_cast<char *>(memchr(text, '\0', static_cast<size_t>(len)))) {
		problem(nul, VORN_TUNING_SKIPPED, "a NUL byte ends the file here: the rest is not read");
		*nul = '\n'; // the text ends as a file of the bytes before it would
		end = nul + 1;
	}
	int code = 0;
	char *cur = text;
	while (cur < end && *cur) {
		if (is_blank(*cur)) {
			cur = vorn_skip_space(cur);
			continue;
		}
		// Anything other than blanks or '[' between sections refuses the whole file.
		if (*cur != '[') {
			VORN_LOGE("Text outside a section");
			problem(cur, VORN_TUNING_REFUSED, "text outside any section");
			code = -22;
			break;
		}
		// The search runs to end, so ']' may stand on a later line; a NUL before it counts as no
		// ']'.
		char *close = static_cast<char *>(memchr(cur + 1, ']', static_cast<size_t>(end - cur - 1)));
		char *nul = static_cast<char *>(memchr(cur + 1, '\0', static_cast<size_t>(end - cur - 1)));
		if (!close || (nul && nul < close)) {
			VORN_LOGE("Not found end of section']'");
			problem(cur, VORN_TUNING_REFUSED, "no ']' closing the section");
			code = 1;
			break;
		}
		char name[VORN_STATE_NAME_SIZE];
		size_t n = static_cast<size_t>(close - cur - 1);
		// Longer names are cut to VORN_STATE_NAME_SIZE - 1 bytes before lookup.
		if (n > VORN_STATE_NAME_SIZE - 1)
			n = VORN_STATE_NAME_SIZE - 1;
		memcpy(name, cur + 1, n);
		name[n] = '\0';
		char *body = close + 1;
		// The body runs to the next '[' anywhere, even mid-line, or to end.
		char *body_end = static_cast<char *>(memchr(body, '[', static_cast<size_t>(end - body)));
		if (!body_end)
			body_end = end;
		ctx.section = name;
		ctx.section_pos = cur;
		int ret = vorn_parse_section(name, body, body_end);
		// ctx.section points into this loop's local name, so it is cleared right after the call.
		ctx.section = nullptr;
		if (ret != 0) {
			VORN_LOGE("Failed to parse section: %d", ret);
			code = ret;
			break;
		}
		cur = body_end;
	}
	ctx = {};
	if (report) // in line order: a table's checks come after the problems of its lines
		std::stable_sort(report->problems, report->problems + std::min(report->count, VORN_TUNING_PROBLEM_MAX),
				 [](const vorn_tuning_problem &a, const vorn_tuning_problem &b) { return a.line < b.line; });
	// Every failure, whatever code it carried, is returned as -22.
	if (code == 0)
		return 0;
	VORN_LOGE("conf parsing error1: %d", code);
	return -22;
}

int vorn_tuning_load(const char *path, vorn_tuning_report *report)
{
	if (report)
		*report = {};
	if (!path) {
		VORN_LOGE("Invalid argument");
		return -22;
	}
	VORN_LOGI("Init from %s", path);
	// Non-blocking: a FIFO in place of the file must not hold up the thermal start-up.
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return -2;
	char buf[VORN_TUNING_BUF_SIZE] = {};
	// One read of at most VORN_TUNING_READ_MAX bytes; the two bytes after n get the added '\n' and
	// zero.
	ssize_t n = read(fd, buf, VORN_TUNING_READ_MAX);
	struct stat st;
	// A cut is reported only when the read filled the limit, fstat shows a longer file and no NUL
	// came first; a FIFO's size does not qualify.
	bool cut = n == VORN_TUNING_READ_MAX && fstat(fd, &st) == 0 && st.st_size > VORN_TUNING_READ_MAX &&
		   !memchr(buf, '\0', VORN_TUNING_READ_MAX); // a NUL ends the text before the cut
	close(fd);
	if (n < 0) {
		VORN_LOGE("Failed to read config file");
		return -5;
	}
	// The added newline lets the last table line end like the others, so parse_rows does not
	// refuse it.
	buf[n] = '\n';
	buf[n + 1] = '\0';
	VORN_LOGI("Config file read (%d bytes)", static_cast<int>(n));
	int ret = vorn_tuning_parse_text(buf, static_cast<int>(n) + 1, report);
	// Reported after the parse, which reset ctx and sorted the list, so this problem always comes
	// last.
	if (cut && report) {
		ctx = {buf, report, nullptr, nullptr};
		problem(buf + n, VORN_TUNING_SKIPPED, "file cut at %d bytes: the rest is not read", VORN_TUNING_READ_MAX);
		ctx = {};
	}
	return ret;
}

int vorn_init_device_info_from_conf(const char *path)
{
	// Without a report, problems reach only the parsers' own log lines.
	return vorn_tuning_load(path, nullptr);
}

void vorn_tuning_save(const vorn_info_t *info, vorn_tuning_snapshot *snap)
{
	*snap = {};
	// Same bounds as vorn_tuning_restore: at most VORN_SENSOR_SLOTS sensors and VORN_LEVEL_COUNT
	// levels each.
	for (int i = 0; info->sensors && i < info->sensor_count && i < VORN_SENSOR_SLOTS; i++) {
		const vorn_sensor &s = info->sensors[i];
		for (int lev = 0; s.temp_table && lev < s.temp_table_count && lev < VORN_LEVEL_COUNT; lev++)
			snap->thresholds[i][lev] = s.temp_table[lev];
	}
	// Mode records are copied whole by assignment.
	for (int m = 0; info->modes && m < info->mode_count && m < VORN_MODE_COUNT; m++)
		snap->modes[m] = info->modes[m];
}

void vorn_tuning_restore(vorn_info_t *info, const vorn_tuning_snapshot *snap)
{
	for (int i = 0; info->sensors && i < info->sensor_count && i < VORN_SENSOR_SLOTS; i++) {
		vorn_sensor &s = info->sensors[i];
		for (int lev = 0; s.temp_table && lev < s.temp_table_count && lev < VORN_LEVEL_COUNT; lev++)
			s.temp_table[lev] = snap->thresholds[i][lev];
	}
	for (int m = 0; info->modes && m < info->mode_count && m < VORN_MODE_COUNT; m++)
		info->modes[m] = snap->modes[m];
}

vorn_tuning_verdict vorn_tuning_apply(vorn_info_t *info, const char *path, vorn_tuning_report *report)
{
	// Taken first because a failed load may already have changed earlier sections; the snapshot is
	// written back over all of them. report must not be null.
	vorn_tuning_snapshot snap;
	vorn_tuning_save(info, &snap);
	report->result = vorn_tuning_load(path, report);
	if (report->result == 0)
		return report->kinds[VORN_TUNING_SKIPPED] ? VORN_TUNING_APPLIED_IN_PART : VORN_TUNING_APPLIED;
	vorn_tuning_restore(info, &snap);
	return VORN_TUNING_NOT_APPLIED;
}

void vorn_tuning_print(FILE *out, const vorn_info_t *info)
{
	// Prints the tables in the same "lev:" and "mode:" lines the parsers log.
	for (int i = 0; i < info->sensor_count && info->sensors[i].id != -1; i++) {
		const vorn_sensor &s = info->sensors[i];
		if (!s.temp_table)
			continue;
		fprintf(out, "[%s]\n", s.name);
		for (int lev = 0; lev < s.temp_table_count && lev < VORN_LEVEL_COUNT; lev++)
			fprintf(out, "lev:%d temp:%d\n", lev, s.temp_table[lev]);
	}
	for (int m = 0; m < info->mode_count; m++) {
		fprintf(out, "[%s]\n", info->modes[m].name);
		for (const vorn_limit &l : info->modes[m].limit)
			fprintf(out, "mode: %d limit {%7d, %d, %d, %3d, %3d, %d %d}\n", m, l.cpu_freq, l.cpu_enable, l.gpu,
				l.brightness, l.chg_current, l.auto_screen_tone, l.dynamic_fps);
	}
}

int vorn_tuning_load_env(vorn_info_t *info)
{
	const char *path = getenv(VORN_TUNING_ENV);
	// An unset or empty variable keeps the built-in tables and returns 0.
	if (!info || !path || !*path)
		return 0;
	vorn_tuning_report report;
	vorn_tuning_verdict verdict = vorn_tuning_apply(info, path, &report);
	// Only stored problems are printed one by one; the rest are counted in one line.
	for (int i = 0; i < report.count && i < VORN_TUNING_PROBLEM_MAX; i++)
		VORN_LOGE("Tuning file %s:%d: %s: %s", path, report.problems[i].line,
			  report.problems[i].kind == VORN_TUNING_WARNING ? "warning" : "error", report.problems[i].message);
	if (report.count > VORN_TUNING_PROBLEM_MAX)
		VORN_LOGE("Tuning file %s: %d more problems", path, report.count - VORN_TUNING_PROBLEM_MAX);
	int ret = report.result;
	if (verdict == VORN_TUNING_APPLIED)
		VORN_LOGI("Tuning file %s applied", path);
	else if (verdict == VORN_TUNING_APPLIED_IN_PART)
		VORN_LOGE("Tuning file %s applied in part: %d part(s) not applied", path,
			  report.kinds[VORN_TUNING_SKIPPED]);
	else if (report.refusal.line > 0)
		VORN_LOGE("Tuning file %s refused (%d) at line %d: %s; built-in tables kept", path, ret,
			  report.refusal.line, report.refusal.message);
	else
		VORN_LOGE("Tuning file %s refused (%d): %s; built-in tables kept", path, ret,
			  ret == -2 ? "cannot open" : ret == -5 ? "cannot read" : "invalid");
	return ret;
}
