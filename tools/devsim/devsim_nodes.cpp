// The emulated kernel nodes: start values, write grammars and the texts reads return.
#include "devsim_nodes.h"

#include "qor_text.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

struct devsim_row {
	const char *path;
	devsim_kind kind;
	int initial;
};

// The pmqos node whose effective value caps what scaling_max_freq reads; add_rows stores its inode
// in m->cap_source when it adds this exact path.
constexpr const char DEVSIM_CAP_SOURCE[] = "/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_max";

// With kind DEVSIM_PMQOS_MAX the node reads as its largest outstanding request, with
// DEVSIM_PMQOS_MIN as its smallest; with no requests the initial value shows, so cpufreq_max reads
// INT_MAX until someone asks for less.
constexpr devsim_row devsim_rows[] = {
	{"/sys/devices/system/cpu/cpufreq/pmqos/cpufreq_min", DEVSIM_PMQOS_MAX, 0},
	{DEVSIM_CAP_SOURCE, DEVSIM_PMQOS_MIN, INT_MAX},
	{"/sys/devices/system/cpu/cpufreq/pmqos/cpu_online_min", DEVSIM_PMQOS_MAX, 1},
	{"/sys/devices/system/cpu/cpufreq/pmqos/cpu_online_max", DEVSIM_PMQOS_MIN, 4},
	{"/sys/devices/system/cpu/cpufreq/pmqos/bus_mif_freq_min", DEVSIM_PMQOS_MAX, 0},
	{"/sys/devices/system/cpu/cpufreq/pmqos/cpu_freq_up_threshold", DEVSIM_PMQOS_MAX, 0},
	{"/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", DEVSIM_FREQ_CAP, 1400000},
	{"/sys/power/gpufreq_min_limit", DEVSIM_INT, 0},
	{"/sys/power/gpufreq_max_limit", DEVSIM_INT, 0},
	{"/sys/class/power_supply/battery/vorn_level", DEVSIM_INT, 100},
	{"/sys/class/power_supply/battery/capacity", DEVSIM_INT, 80},
	{"/sys/class/xun/temperature/ap_therm", DEVSIM_SENSOR_XUN, 40},
	{"/sys/class/xun/temperature/batt_therm", DEVSIM_SENSOR_XUN, 35},
	{"/sys/class/xun/temperature/xo_therm", DEVSIM_SENSOR_XUN, 38},
	{"/sys/class/thermal/thermal_zone1/temp", DEVSIM_SENSOR_ZONE, 45000},
	{"/sys/kernel/debug/wakeup_sources_active", DEVSIM_TEXT, 0},
	{"/sys/kernel/debug/wakeup_sources", DEVSIM_TEXT, 0},
	{"/sys/kernel/debug/sleep_history", DEVSIM_TEXT, 0},
};

// Workload demand the plant reads (see devsim_plant.h for units), and its report.
constexpr devsim_row devsim_plant_rows[] = {
	{"/sys/kernel/debug/devsim/cpu_load", DEVSIM_INT, 5},
	{"/sys/kernel/debug/devsim/cpu_freq", DEVSIM_INT, 600000},
	{"/sys/kernel/debug/devsim/cpu_cores", DEVSIM_INT, 4},
	{"/sys/kernel/debug/devsim/gpu_load", DEVSIM_INT, 0},
	{"/sys/kernel/debug/devsim/brightness", DEVSIM_INT, 50},
	{"/sys/kernel/debug/devsim/ambient", DEVSIM_INT, 25},
	{"/sys/kernel/debug/devsim/plant", DEVSIM_REPORT, 0},
};
// Must equal the ambient row's path in devsim_plant_rows, since devsim_model_add_plant indexes the
// entry array with the inode devsim_find returns for it.
constexpr char DEVSIM_AMBIENT_PATH[] = "/sys/kernel/debug/devsim/ambient";

// Path of the first entry (inode 1); make_parents skips its length plus one slash, so for
// "/sys/power/x" it starts at "power".
constexpr std::string_view DEVSIM_ROOT_PATH = "/sys";

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

// Bytes allowed after a value, so "42\n" as written by echo parses the same as "42".
bool is_trailer(char c)
{
	return is_blank(c) || c == '\n';
}

// Reads an optionally signed decimal at text[*i], advancing *i; false without digits or on overflow.
bool take_number(std::string_view text, size_t *i, long long lo, long long hi, long long *out)
{
	size_t p = *i;
	bool negative = false;
	if (p < text.size() && (text[p] == '+' || text[p] == '-'))
		negative = text[p++] == '-';
	size_t digits = p;
	long long v = 0;
	for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; p++) {
		v = v * 10 + (text[p] - '0');
		// With lo = 0 and hi = INT_MAX, "2147483648" fails on its last digit; with
		// INT_MIN..INT_MAX the bound is 2^32 - 1, so v never nears the long long limit.
		if (v > hi - lo) // bounds the magnitude before it can overflow
			return false;
	}
	// A lone sign or a non-digit fails here, and *i is left unmoved on every failure because p is
	// only committed below.
	if (p == digits)
		return false;
	v = negative ? -v : v;
	// Catches values within the magnitude bound but outside the range, e.g. "-5" when lo is 0.
	if (v < lo || v > hi)
		return false;
	*i = p;
	*out = v;
	return true;
}

bool only_trailers(std::string_view text, size_t i)
{
	for (; i < text.size(); i++)
		if (!is_trailer(text[i]))
			return false;
	return true;
}

// Inodes are 1-based indexes into entry[]; 0 and anything past count give null.
devsim_entry *entry_at(devsim_model *m, int ino)
{
	return ino >= 1 && ino <= m->count ? &m->entry[ino - 1] : nullptr;
}

// Returns the new entry's inode (count after the increment) or -ENOSPC; the memset starts state,
// nreq and len at zero.
int add_entry(devsim_model *m, int parent, std::string_view name, std::string_view path, devsim_kind kind)
{
	if (m->count >= DEVSIM_ENTRY_MAX)
		return -ENOSPC;
	devsim_entry *e = &m->entry[m->count++];
	memset(e, 0, sizeof *e);
	QOR_COPY(e->name, name);
	QOR_COPY(e->path, path);
	e->parent = parent;
	e->kind = kind;
	return m->count;
}

// Returns the inode of the directory holding path's last component, creating directories on the way.
int make_parents(devsim_model *m, std::string_view path)
{
	// For "/sys/class/xun/temperature/ap_therm" this finds or creates class, xun and temperature
	// as DEVSIM_DIR entries with paths like "/sys/class", and returns temperature's inode; the
	// last component is left to the caller.
	int dir = DEVSIM_ROOT_INO;
	size_t start = DEVSIM_ROOT_PATH.size() + 1;
	for (size_t slash = path.find('/', start); slash != std::string_view::npos;
	     start = slash + 1, slash = path.find('/', start)) {
		std::string_view name = path.substr(start, slash - start);
		int child = devsim_lookup(m, dir, name);
		// devsim_lookup gives 0 when absent; a negative add_entry result (full table) is passed
		// back unchanged.
		if (!child)
			child = add_entry(m, dir, name, path.substr(0, slash), DEVSIM_DIR);
		if (child < 0)
			return child;
		dir = child;
	}
	return dir;
}

// Per-kind behaviour: what a read shows and what a write does.
struct devsim_node_ops {
	// Returns the byte count placed in buf or a negative errno.
	int (*show)(const devsim_model *m, const devsim_entry *e, char *buf, size_t size);
	int (*store)(devsim_entry *e, std::string_view text); // null: read-only
};

int show_int(const devsim_model *, const devsim_entry *e, char *buf, size_t size)
{
	// Set by writing "stall" through store_int; reads keep failing with EAGAIN until a number is
	// written.
	if (e->state == DEVSIM_SENSOR_STALL)
		return -EAGAIN;
	return static_cast<int>(qor_format(buf, size, "%d\n", e->value));
}

int show_pmqos(const devsim_model *, const devsim_entry *e, char *buf, size_t size)
{
	return static_cast<int>(qor_format(buf, size, "%d\n", devsim_pmqos_effective(e)));
}

int show_freq_cap(const devsim_model *m, const devsim_entry *e, char *buf, size_t size)
{
	// Shows the smaller of the cap source's effective value and this node's start value; with
	// cpufreq_max requests at 1000000 it reads 1000000, with none it reads 1400000. A missing cap
	// source counts as INT_MAX.
	const devsim_entry *source = devsim_get(m, m->cap_source);
	int cap = source ? devsim_pmqos_effective(source) : INT_MAX;
	return static_cast<int>(qor_format(buf, size, "%d\n", cap < e->value ? cap : e->value));
}

// Copies at most size bytes with no terminator or added newline, so a short buffer gets a
// truncated text.
int show_verbatim(const devsim_entry *e, char *buf, size_t size)
{
	size_t n = e->len < size ? e->len : size;
	memcpy(buf, e->text, n);
	return static_cast<int>(n);
}

int show_text(const devsim_model *, const devsim_entry *e, char *buf, size_t size)
{
	return show_verbatim(e, buf, size);
}

int show_sensor(const devsim_model *, const devsim_entry *e, char *buf, size_t size)
{
	switch (e->state) {
	case DEVSIM_SENSOR_FAIL:
		return -EIO;
	case DEVSIM_SENSOR_STALL:
		return -EAGAIN;
	case DEVSIM_SENSOR_VERBATIM:
		return show_verbatim(e, buf, size);
	case DEVSIM_SENSOR_NUMBER:
	case DEVSIM_SENSOR_MODEL:
		break;
	}
	// ap_therm at 40 reads "temp: 40\n", while thermal_zone1 at 45000 reads "45000\n".
	const char *fmt = e->kind == DEVSIM_SENSOR_XUN ? "temp: %d\n" : "%d\n";
	return static_cast<int>(qor_format(buf, size, fmt, e->value));
}

bool is_stall(std::string_view text)
{
	// "stall\n" matches; "stalled" does not, since only blanks and newlines may follow.
	return text.starts_with("stall") && only_trailers(text, 5);
}

int store_int(devsim_entry *e, std::string_view text)
{
	int v;
	if (is_stall(text)) {
		e->state = DEVSIM_SENSOR_STALL;
		return 0;
	}
	if (!devsim_parse_int(text, &v))
		return -EINVAL;
	e->value = v;
	e->state = DEVSIM_SENSOR_NUMBER;
	return 0;
}

// Requests are keyed by id; value -1 drops one by moving the last slot into its place, which is
// harmless because the effective value is a min or max. Dropping an unknown id succeeds as a
// no-op, and an existing id is overwritten even when all DEVSIM_PMQOS_SLOTS are taken.
int store_pmqos(devsim_entry *e, std::string_view text)
{
	int value, id;
	if (!devsim_parse_pmqos(text, &value, &id))
		return -EINVAL;
	int slot = 0;
	while (slot < e->nreq && e->req[slot].id != id)
		slot++;
	if (value == -1) {
		if (slot < e->nreq)
			e->req[slot] = e->req[--e->nreq];
		return 0;
	}
	if (slot == e->nreq) {
		if (e->nreq == DEVSIM_PMQOS_SLOTS)
			return -ENOSPC;
		e->nreq++;
	}
	e->req[slot] = {id, value};
	return 0;
}

int store_text(devsim_entry *e, std::string_view text)
{
	// Keeps the raw bytes, newline included; the callers in this file check the size against
	// DEVSIM_TEXT_MAX first.
	memcpy(e->text, text.data(), text.size());
	e->len = text.size();
	return 0;
}

int store_sensor(devsim_entry *e, std::string_view text)
{
	int v;
	// The order matters: a number wins, then "fail" and "stall"; anything else, e.g. "garbage", is
	// read back verbatim, so a sensor write never fails.
	if (devsim_parse_int(text, &v)) {
		e->value = v;
		e->state = DEVSIM_SENSOR_NUMBER;
	} else if (text.starts_with("fail") && only_trailers(text, 4)) {
		e->state = DEVSIM_SENSOR_FAIL;
	} else if (is_stall(text)) {
		e->state = DEVSIM_SENSOR_STALL;
	} else {
		store_text(e, text);
		e->state = DEVSIM_SENSOR_VERBATIM;
	}
	return 0;
}

// Directories get null, which devsim_show and devsim_store turn into -EISDIR; a null store
// (frequency cap, report) gives -EACCES.
const devsim_node_ops *ops_of(devsim_kind kind)
{
	static constexpr devsim_node_ops pmqos_ops = {show_pmqos, store_pmqos};
	static constexpr devsim_node_ops int_ops = {show_int, store_int};
	static constexpr devsim_node_ops sensor_ops = {show_sensor, store_sensor};
	static constexpr devsim_node_ops cap_ops = {show_freq_cap, nullptr};
	static constexpr devsim_node_ops text_ops = {show_text, store_text};
	static constexpr devsim_node_ops report_ops = {show_text, nullptr};
	switch (kind) {
	case DEVSIM_PMQOS_MAX:
	case DEVSIM_PMQOS_MIN:
		return &pmqos_ops;
	case DEVSIM_INT:
		return &int_ops;
	case DEVSIM_SENSOR_XUN:
	case DEVSIM_SENSOR_ZONE:
		return &sensor_ops;
	case DEVSIM_FREQ_CAP:
		return &cap_ops;
	case DEVSIM_TEXT:
		return &text_ops;
	case DEVSIM_REPORT:
		return &report_ops;
	case DEVSIM_DIR:
		break;
	}
	return nullptr;
}

template <size_t N> int add_rows(devsim_model *m, const devsim_row (&rows)[N])
{
	for (const devsim_row &row : rows) {
		std::string_view path = row.path;
		int dir = make_parents(m, path);
		if (dir < 0)
			return dir;
		// The name is the text after the last slash; the start value goes into value for every
		// kind, text nodes included.
		int ino = add_entry(m, dir, path.substr(path.rfind('/') + 1), path, row.kind);
		if (ino < 0)
			return ino;
		m->entry[ino - 1].value = row.initial;
		if (path == DEVSIM_CAP_SOURCE)
			m->cap_source = ino;
	}
	return 0;
}

bool is_sensor(const devsim_entry *e)
{
	return e->kind == DEVSIM_SENSOR_XUN || e->kind == DEVSIM_SENSOR_ZONE;
}

} // namespace

int devsim_model_init(devsim_model *m)
{
	m->count = 0;
	m->cap_source = 0;
	m->plant = false;
	// The root takes entry 0, inode 1, with its parent set to DEVSIM_ROOT_INO; devsim_lookup and
	// devsim_next_child skip it by starting at index 1.
	add_entry(m, DEVSIM_ROOT_INO, DEVSIM_ROOT_PATH.substr(1), DEVSIM_ROOT_PATH, DEVSIM_DIR);
	return add_rows(m, devsim_rows);
}

int devsim_model_add_plant(devsim_model *m, int ambient)
{
	// Plant rows come after the base rows; every sensor then switches to DEVSIM_SENSOR_MODEL so
	// plant values show, and the ambient value overrides the row's start of 25.
	int r = add_rows(m, devsim_plant_rows);
	if (r < 0)
		return r;
	m->entry[devsim_find(m, DEVSIM_AMBIENT_PATH) - 1].value = ambient;
	for (int i = 0; i < m->count; i++)
		if (is_sensor(&m->entry[i]))
			m->entry[i].state = DEVSIM_SENSOR_MODEL;
	m->plant = true;
	return 0;
}

void devsim_publish_value(devsim_model *m, int ino, int value)
{
	devsim_entry *e = entry_at(m, ino);
	// A sensor written with a number, "fail", "stall" or other text keeps that until "model" is
	// written, and ignores published values meanwhile.
	if (e && is_sensor(e) && e->state == DEVSIM_SENSOR_MODEL)
		e->value = value;
}

void devsim_publish_text(devsim_model *m, int ino, std::string_view text)
{
	devsim_entry *e = entry_at(m, ino);
	// Oversized text is dropped silently, leaving the previous report.
	if (e && e->kind == DEVSIM_REPORT && text.size() <= DEVSIM_TEXT_MAX)
		store_text(e, text);
}

const devsim_entry *devsim_get(const devsim_model *m, int ino)
{
	return ino >= 1 && ino <= m->count ? &m->entry[ino - 1] : nullptr;
}

int devsim_lookup(const devsim_model *m, int parent, std::string_view name)
{
	for (int i = 1; i < m->count; i++) // entry 0 is the root, nobody's child
		if (m->entry[i].parent == parent && name == m->entry[i].name)
			return i + 1;
	return 0;
}

int devsim_find(const devsim_model *m, std::string_view path)
{
	for (int i = 0; i < m->count; i++)
		if (path == m->entry[i].path)
			return i + 1;
	return 0;
}

// Pass the previously returned inode as after: since inode k is index k - 1, scanning from index k
// resumes just past it; after below 1 starts at the first non-root entry.
int devsim_next_child(const devsim_model *m, int dir, int after)
{
	for (int i = after < 1 ? 1 : after; i < m->count; i++)
		if (m->entry[i].parent == dir)
			return i + 1;
	return 0;
}

bool devsim_writable(const devsim_entry *e)
{
	const devsim_node_ops *ops = ops_of(e->kind);
	return ops && ops->store;
}

int devsim_show(const devsim_model *m, int ino, char *buf, size_t size)
{
	const devsim_entry *e = devsim_get(m, ino);
	if (!e)
		return -ENOENT;
	const devsim_node_ops *ops = ops_of(e->kind);
	if (!ops)
		return -EISDIR;
	return ops->show(m, e, buf, size);
}

int devsim_store(devsim_model *m, int ino, std::string_view text)
{
	devsim_entry *e = entry_at(m, ino);
	if (!e)
		return -ENOENT;
	const devsim_node_ops *ops = ops_of(e->kind);
	if (!ops)
		return -EISDIR;
	if (!ops->store)
		return -EACCES;
	// Checked before the "model" keyword; without a plant, "model" on a sensor falls through to
	// store_sensor and is shown verbatim.
	if (text.size() > DEVSIM_TEXT_MAX)
		return -EINVAL;
	if (m->plant && is_sensor(e) && text.starts_with("model") && only_trailers(text, 5)) {
		e->state = DEVSIM_SENSOR_MODEL; // the plant's next value shows
		return 0;
	}
	return ops->store(e, text);
}

// With no requests the row's start value shows.
int devsim_pmqos_effective(const devsim_entry *e)
{
	if (e->nreq == 0)
		return e->value;
	int v = e->req[0].value;
	for (int i = 1; i < e->nreq; i++) {
		int r = e->req[i].value;
		if (e->kind == DEVSIM_PMQOS_MIN ? r < v : r > v)
			v = r;
	}
	return v;
}

bool devsim_parse_int(std::string_view text, int *out)
{
	// " -7\n" gives -7; "7 8" and the empty string fail.
	size_t i = 0;
	while (i < text.size() && is_blank(text[i]))
		i++;
	long long v;
	if (!take_number(text, &i, INT_MIN, INT_MAX, &v) || !only_trailers(text, i))
		return false;
	*out = static_cast<int>(v);
	return true;
}

// Accepts "<value> id<N>", e.g. "800000 id3\n" gives value 800000 and id 3; at least one blank is
// needed before "id", and the id digits must follow it directly with no sign.
bool devsim_parse_pmqos(std::string_view text, int *value, int *id)
{
	size_t i = 0;
	while (i < text.size() && is_blank(text[i]))
		i++;
	long long v, n;
	if (!take_number(text, &i, INT_MIN, INT_MAX, &v))
		return false;
	size_t gap = i;
	while (i < text.size() && is_blank(text[i]))
		i++;
	if (i == gap || text.substr(i, 2) != "id")
		return false;
	i += 2;
	if (i < text.size() && (text[i] == '+' || text[i] == '-'))
		return false;
	if (!take_number(text, &i, 0, INT_MAX, &n) || !only_trailers(text, i))
		return false;
	*value = static_cast<int>(v);
	*id = static_cast<int>(n);
	return true;
}
