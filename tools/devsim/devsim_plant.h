// The emulated phone's thermal plant: a lumped network (processor, board, battery, ambient)
// heated by what the kernel lets the workload run. Pure physics and parsing, no I/O.
#pragma once
#include <cstddef>
#include <string_view>

// Thermal nodes with a temperature of their own; the ambient is a boundary, not a node.
enum devsim_plant_node { DEVSIM_PLANT_AP, DEVSIM_PLANT_XO, DEVSIM_PLANT_BATT, DEVSIM_PLANT_NODES };

// A .plant file, in its own units (see data/plant/x200a.plant).
struct devsim_plant_params {
	double c[DEVSIM_PLANT_NODES];			// heat capacity, J/K
	double r_ap_xo, r_xo_amb, r_xo_batt, r_batt_amb; // thermal resistance, K/W
	double cpu_max_khz, cpu_cores, cpu_dyn_w, cpu_leak_w, freq_exponent;
	double gpu_dyn_w, gpu_leak_w;
	double display_w, board_w, charge_w;
	double ambient; // degrees C, and the start temperature of every node
	double step;	// integration step, nominal seconds
};

// What the plant is driven by at one moment: the caps the kernel holds and the workload's demand.
struct devsim_plant_inputs {
	int cpu_cap_khz;   // effective CPU frequency limit (scaling_max_freq)
	int cpu_online_max;
	int gpu_max_level; // 0 fastest .. 6
	int brightness_cap; // the display service's maximum brightness, -1 none
	bool display_on;
	bool charger;
	int charge_level; // vorn_level, % of the full charging current
	int cpu_load;	  // % of the demanded frequency on the demanded cores
	int cpu_freq_khz; // demanded frequency
	int cpu_cores;	  // demanded cores
	int gpu_load;	  // % of the GPU's full speed
	int brightness;	  // brightness the user asks for, 0..100
	int ambient;	  // degrees C
};

// Heat per node (W) and work rates (CPU in core-GHz, GPU in GHz) for one set of inputs.
struct devsim_plant_sources {
	double power[DEVSIM_PLANT_NODES];
	double cpu_demand, cpu_done, gpu_demand, gpu_done;
};

struct devsim_plant {
	devsim_plant_params p;
	double t;	// nominal seconds integrated
	double pending; // time not yet integrated, below one step
	double temp[DEVSIM_PLANT_NODES];
	double energy_in, energy_out; // J: heat produced, heat passed to ambient
	double cpu_demand, cpu_done, gpu_demand, gpu_done; // integrated work
};

// Parses a .plant file. 0, or the number of the first bad line (with a message in why).
int devsim_plant_parse(std::string_view text, devsim_plant_params *p, char *why, size_t why_size);
void devsim_plant_init(devsim_plant *pl, const devsim_plant_params *p);
void devsim_plant_sources_of(const devsim_plant_params *p, const devsim_plant_inputs *in, devsim_plant_sources *out);
// Integrates the given sources over the given seconds at ambient degrees, in whole fixed steps;
// a remainder waits for the next call.
void devsim_plant_advance(devsim_plant *pl, const devsim_plant_sources *s, double ambient, double seconds);
// One line: "t=... ap=... xo=... batt=... power=... cpu_demand=... cpu_done=... gpu_demand=... gpu_done=...".
size_t devsim_plant_report(const devsim_plant *pl, const devsim_plant_sources *s, char *buf, size_t size);
