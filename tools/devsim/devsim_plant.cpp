// Thermal plant of the emulated phone: heat sources from caps and demand, a three-node network
// to ambient integrated with fixed explicit steps, and the parser of its parameter file.
#include "devsim_plant.h"

#include "qor_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// GPU frequency (MHz) of each GPU max level, 0 the fastest: the phone's GPU table.
constexpr double GPU_LEVEL_MHZ[] = {450, 389, 389, 320, 320, 200, 200};
// GPU_LEVELS counts the table's entries (7); sources_of clamps gpu_max_level into 0..GPU_LEVELS-1
// with it, so an out-of-range level reads the nearest end of the table.
constexpr int GPU_LEVELS = sizeof GPU_LEVEL_MHZ / sizeof GPU_LEVEL_MHZ[0];

// One parameter of the .plant file: the name it goes by, the member it fills (null for the three
// capacities, which live in the array c), and the inclusive range its value must fall in.
struct plant_row {
	const char *name;
	double devsim_plant_params::*field;
	double lo, hi;
};

#define ROW(name, lo, hi) {#name, &devsim_plant_params::name, lo, hi}
// Row order matters twice: field_of maps rows 0..2 onto c[0..2] by index, and the
// missing-parameter check reports the first absent row in this order.
constexpr plant_row plant_rows[] = {
	{"c_ap", nullptr, 0.1, 1e9},
	{"c_xo", nullptr, 0.1, 1e9},
	{"c_batt", nullptr, 0.1, 1e9},
	ROW(r_ap_xo, 0.01, 1e4),
	ROW(r_xo_amb, 0.01, 1e4),
	ROW(r_xo_batt, 0.01, 1e4),
	ROW(r_batt_amb, 0.01, 1e4),
	ROW(cpu_max_khz, 1, 1e8),
	ROW(cpu_cores, 1, 64),
	ROW(cpu_dyn_w, 0, 100),
	ROW(cpu_leak_w, 0, 100),
	ROW(freq_exponent, 1, 4),
	ROW(gpu_dyn_w, 0, 100),
	ROW(gpu_leak_w, 0, 100),
	ROW(display_w, 0, 100),
	ROW(board_w, 0, 100),
	ROW(charge_w, 0, 100),
	ROW(ambient, -40, 80),
	ROW(step, 0.001, 60),
};
#undef ROW
constexpr int PLANT_ROWS = sizeof plant_rows / sizeof plant_rows[0];

// For null-field rows the row index doubles as the node index: row 1, "c_xo", gives &p->c[1],
// which is DEVSIM_PLANT_XO.
double *field_of(devsim_plant_params *p, int row)
{
	if (plant_rows[row].field)
		return &(p->*plant_rows[row].field);
	return &p->c[row]; // the three capacities come first, in node order
}

// Newlines never reach here because parse splits lines first; treating '\r' as blank lets files
// with CRLF line endings parse.
bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s)
{
	while (!s.empty() && is_blank(s.front()))
		s.remove_prefix(1);
	while (!s.empty() && is_blank(s.back()))
		s.remove_suffix(1);
	return s;
}

// Accepts only text that strtod consumes whole and that gives a finite value: "1e3" passes, "inf"
// fails isfinite, "3 4" fails because end stops at the space; text of 64 bytes or more is refused
// before copying.
bool parse_number(std::string_view text, double *out)
{
	char buf[64];
	if (text.empty() || text.size() >= sizeof buf)
		return false;
	QOR_COPY(buf, text);
	char *end;
	double v = strtod(buf, &end);
	if (*end || !std::isfinite(v))
		return false;
	*out = v;
	return true;
}

// Largest explicit step that keeps every node from overshooting its neighbours.
double stable_step(const devsim_plant_params *p)
{
	// Each g is a node's total conductance to its neighbours in W/K, and C/g is that node's time
	// constant; for example c_ap 10 J/K with r_ap_xo 2 K/W gives g_ap 0.5 and a 20 s bound, and
	// the smallest of the three bounds wins.
	double g_ap = 1 / p->r_ap_xo;
	double g_xo = 1 / p->r_ap_xo + 1 / p->r_xo_amb + 1 / p->r_xo_batt;
	double g_batt = 1 / p->r_xo_batt + 1 / p->r_batt_amb;
	return std::min({p->c[DEVSIM_PLANT_AP] / g_ap, p->c[DEVSIM_PLANT_XO] / g_xo, p->c[DEVSIM_PLANT_BATT] / g_batt});
}

// Puts the message into why and hands back the line number, so each failure in parse is a single
// return; b feeds the %.3g of the step message.
int refuse(int line, char *why, size_t size, const char *fmt, const char *a, double b = 0)
{
	qor_format(why, size, fmt, a, b);
	return line;
}

} // namespace

// Lines are counted from 1, blank and comment-only lines included, so a returned number points at
// the file's own line; text after '#' is dropped, the first blank-free word is the name and the
// trimmed rest the value.
int devsim_plant_parse(std::string_view text, devsim_plant_params *p, char *why, size_t why_size)
{
	bool seen[PLANT_ROWS] = {};
	int line = 0;
	while (!text.empty()) {
		line++;
		size_t nl = text.find('\n');
		std::string_view raw = text.substr(0, nl);
		// Without a final newline the last line is taken whole and the loop ends.
		text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
		std::string_view body = trim(raw.substr(0, raw.find('#')));
		if (body.empty())
			continue;
		size_t gap = 0;
		while (gap < body.size() && !is_blank(body[gap]))
			gap++;
		std::string_view name = body.substr(0, gap), value = trim(body.substr(gap));
		int row = 0;
		while (row < PLANT_ROWS && name != plant_rows[row].name)
			row++;
		// The name is copied into a char buffer so the messages can print it with %s.
		char name_buf[64];
		QOR_COPY(name_buf, name);
		if (row == PLANT_ROWS)
			return refuse(line, why, why_size, "unknown parameter '%s'", name_buf);
		if (seen[row])
			return refuse(line, why, why_size, "'%s' given twice", name_buf);
		double v;
		if (!parse_number(value, &v))
			return refuse(line, why, why_size, "'%s' needs one number", name_buf);
		if (v < plant_rows[row].lo || v > plant_rows[row].hi)
			return refuse(line, why, why_size, "'%s' out of range", name_buf);
		*field_of(p, row) = v;
		seen[row] = true;
	}
	// Every row must appear exactly once; a missing one is reported at the line after the last,
	// since no line of the file holds it.
	for (int row = 0; row < PLANT_ROWS; row++)
		if (!seen[row])
			return refuse(line + 1, why, why_size, "missing '%s'", plant_rows[row].name);
	// Checked only once every value is in, because the bound depends on all capacities and
	// resistances.
	double most = stable_step(p);
	if (p->step > most)
		return refuse(line + 1, why, why_size, "'%s' too long for this network: at most %.3g s", "step", most);
	return 0;
}

void devsim_plant_init(devsim_plant *pl, const devsim_plant_params *p)
{
	*pl = {};
	pl->p = *p;
	for (double &t : pl->temp)
		t = p->ambient;
}

void devsim_plant_sources_of(const devsim_plant_params *p, const devsim_plant_inputs *in, devsim_plant_sources *out)
{
	*out = {};
	// CPU: the governor runs the demanded frequency within the cap, on the cores allowed.
	double f_max = p->cpu_max_khz;
	// The CPU runs at the lower of demanded frequency and cap, and on at least one core; demand
	// uses the uncapped figures. Example: load 100, 2000000 kHz demanded, 4 cores, cap 1000000
	// kHz: demand 8 core-GHz, capacity 4, done 4, util 1.
	double f_run = std::clamp(std::min<double>(in->cpu_freq_khz, in->cpu_cap_khz), 0.0, f_max);
	double cores = std::clamp<double>(std::min(in->cpu_cores, in->cpu_online_max), 1, p->cpu_cores);
	double load = std::clamp(in->cpu_load, 0, 100) / 100.0;
	out->cpu_demand = load * std::clamp<double>(in->cpu_freq_khz, 0, f_max) / 1e6 *
			  std::clamp<double>(in->cpu_cores, 0, p->cpu_cores);
	double capacity = f_run / 1e6 * cores;
	out->cpu_done = std::min(out->cpu_demand, capacity);
	double util = capacity > 0 ? out->cpu_done / capacity : 0;
	// Leakage per running core plus dynamic power scaled by (f_run/f_max)^exponent and by
	// utilisation: with cpu_dyn_w 1, exponent 2, half of f_max and util 1, each core adds 0.25 W.
	out->power[DEVSIM_PLANT_AP] =
		cores * (p->cpu_leak_w + p->cpu_dyn_w * std::pow(f_run / f_max, p->freq_exponent) * util);
	// GPU: its governor runs just fast enough for the load, up to the level's frequency.
	double gpu_cap = GPU_LEVEL_MHZ[std::clamp(in->gpu_max_level, 0, GPU_LEVELS - 1)];
	// GPU work is in GHz of the fastest level: gpu_load 50 gives 0.5 * 450 / 1000 = 0.225; at
	// level 5 (200 MHz) done is capped at 0.2.
	out->gpu_demand = std::clamp(in->gpu_load, 0, 100) / 100.0 * GPU_LEVEL_MHZ[0] / 1000;
	out->gpu_done = std::min(out->gpu_demand, gpu_cap / 1000);
	out->power[DEVSIM_PLANT_AP] +=
		p->gpu_leak_w + p->gpu_dyn_w * std::pow(out->gpu_done * 1000 / GPU_LEVEL_MHZ[0], p->freq_exponent);
	// Display and the rest of the board heat the board; charging losses heat the battery.
	double brightness = std::clamp(in->brightness, 0, 100);
	// A negative cap means none. The battery heats only on a charger; otherwise its power stays 0
	// from the reset above.
	if (in->brightness_cap >= 0)
		brightness = std::min<double>(brightness, in->brightness_cap);
	out->power[DEVSIM_PLANT_XO] = p->board_w + (in->display_on ? p->display_w * brightness / 100 : 0);
	if (in->charger)
		out->power[DEVSIM_PLANT_BATT] = p->charge_w * std::clamp(in->charge_level, 0, 100) / 100;
}

void devsim_plant_advance(devsim_plant *pl, const devsim_plant_sources *s, double ambient, double seconds)
{
	const devsim_plant_params &p = pl->p;
	// Time below one step is carried in pending: with step 0.5, three calls of 0.2 s integrate one
	// step on the third and leave 0.1 s.
	pl->pending += seconds;
	double *t = pl->temp;
	double in = s->power[0] + s->power[1] + s->power[2];
	// Explicit Euler: all four flows come from the temperatures before any node moves, and the
	// sources stay fixed for the whole call.
	while (pl->pending >= p.step) {
		double dt = p.step;
		double ap_xo = (t[DEVSIM_PLANT_AP] - t[DEVSIM_PLANT_XO]) / p.r_ap_xo;
		double xo_amb = (t[DEVSIM_PLANT_XO] - ambient) / p.r_xo_amb;
		double xo_batt = (t[DEVSIM_PLANT_XO] - t[DEVSIM_PLANT_BATT]) / p.r_xo_batt;
		double batt_amb = (t[DEVSIM_PLANT_BATT] - ambient) / p.r_batt_amb;
		t[DEVSIM_PLANT_AP] += (s->power[DEVSIM_PLANT_AP] - ap_xo) * dt / p.c[DEVSIM_PLANT_AP];
		t[DEVSIM_PLANT_XO] += (s->power[DEVSIM_PLANT_XO] + ap_xo - xo_amb - xo_batt) * dt / p.c[DEVSIM_PLANT_XO];
		t[DEVSIM_PLANT_BATT] += (s->power[DEVSIM_PLANT_BATT] + xo_batt - batt_amb) * dt / p.c[DEVSIM_PLANT_BATT];
		// The internal flows cancel, so energy_in minus energy_out equals the heat the three nodes
		// have gained since init.
		pl->energy_in += in * dt;
		pl->energy_out += (xo_amb + batt_amb) * dt;
		pl->cpu_demand += s->cpu_demand * dt;
		pl->cpu_done += s->cpu_done * dt;
		pl->gpu_demand += s->gpu_demand * dt;
		pl->gpu_done += s->gpu_done * dt;
		pl->t += dt;
		pl->pending -= dt;
	}
}

size_t devsim_plant_report(const devsim_plant *pl, const devsim_plant_sources *s, char *buf, size_t size)
{
	// Power is the sum of the sources passed in; the work figures are integrals since init, in
	// core-GHz·s and GHz·s.
	return qor_format(buf, size,
			  "t=%.1f ap=%.2f xo=%.2f batt=%.2f power=%.3f cpu_demand=%.2f cpu_done=%.2f "
			  "gpu_demand=%.2f gpu_done=%.2f\n",
			  pl->t, pl->temp[DEVSIM_PLANT_AP], pl->temp[DEVSIM_PLANT_XO], pl->temp[DEVSIM_PLANT_BATT],
			  s->power[0] + s->power[1] + s->power[2], pl->cpu_demand, pl->cpu_done, pl->gpu_demand,
			  pl->gpu_done);
}
