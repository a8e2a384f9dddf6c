// vorn-tune: checks tuning files with the daemon's own start-up load over the built-in profile and
// shows the tables the daemon would run with. It reads only the files named and writes only to its
// standard output and error.
#include "vorn_device.h"
#include "vorn_info.h"
#include "vorn_tuning.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char USAGE[] =
	"usage: vorn-tune check [--allow-warnings] FILE...\n"
	"       vorn-tune show FILE\n"
	"check: one 'FILE:LINE: error: ...' line for each thing the daemon refuses (the whole file, or\n"
	"       a part of it that it does not apply) and one 'FILE:LINE: warning: ...' line for each\n"
	"       table it applies but that is very likely wrong. Exit 0 when there is nothing to report,\n"
	"       1 otherwise; with --allow-warnings, warnings alone exit 0.\n"
	"show:  first whether the daemon applies the file, applies it in part (and what it leaves out)\n"
	"       or refuses it; then the sensor thresholds and the limit records of every mode and level\n"
	"       it would run with (before the device's old-hardware, booting and charging offsets).\n"
	"       Exit 0 when the file is applied whole, 1 otherwise.\n"
	"Exit 2 on bad usage.\n";

const char *kind_word(vorn_tuning_kind kind)
{
	return kind == VORN_TUNING_WARNING ? "warning" : "error";
}

const char *load_error(int result)
{
	return result == -2 ? "cannot open" : result == -5 ? "cannot read" : "refused";
}

// Prints every problem of the load as FILE:LINE: KIND: MESSAGE.
void print_problems(const char *path, const vorn_tuning_report &report)
{
	for (int i = 0; i < report.count && i < VORN_TUNING_PROBLEM_MAX; i++)
		printf("%s:%d: %s: %s\n", path, report.problems[i].line, kind_word(report.problems[i].kind),
		       report.problems[i].message);
	if (report.count > VORN_TUNING_PROBLEM_MAX)
		printf("%s: %d more problems\n", path, report.count - VORN_TUNING_PROBLEM_MAX);
	if (report.result != 0 && report.refusal.line == 0)
		printf("%s:0: error: %s (%d)\n", path, load_error(report.result), report.result);
}

// The verdict, first line of show; a file applied in part lists what is left out.
void print_verdict(const char *path, vorn_tuning_verdict verdict, const vorn_tuning_report &report)
{
	if (verdict == VORN_TUNING_APPLIED) {
		printf("%s: applied", path);
		if (report.kinds[VORN_TUNING_WARNING])
			printf(" (%d warnings: see vorn-tune check)", report.kinds[VORN_TUNING_WARNING]);
		printf("\n");
	} else if (verdict == VORN_TUNING_APPLIED_IN_PART) {
		printf("%s: applied in part; not applied:\n", path);
		for (int i = 0; i < report.count && i < VORN_TUNING_PROBLEM_MAX; i++)
			if (report.problems[i].kind == VORN_TUNING_SKIPPED)
				printf("  line %d: %s\n", report.problems[i].line, report.problems[i].message);
	} else if (report.refusal.line > 0) {
		printf("%s: refused at line %d: %s; the daemon runs with the built-in tables\n", path,
		       report.refusal.line, report.refusal.message);
	} else {
		printf("%s: refused: %s (%d); the daemon runs with the built-in tables\n", path,
		       load_error(report.result), report.result);
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
		fputs(USAGE, stdout);
		return 0;
	}
	bool check = argc >= 2 && !strcmp(argv[1], "check");
	bool allow_warnings = check && argc >= 3 && !strcmp(argv[2], "--allow-warnings");
	int first = allow_warnings ? 3 : 2;
	bool options_ok = true; // a file named like an option is given as ./NAME
	for (int i = first; i < argc; i++)
		options_ok = options_ok && !(argv[i][0] == '-' && argv[i][1]);
	if (!options_ok || (!(check && argc > first) && !(argc == 3 && !strcmp(argv[1], "show")))) {
		fputs(USAGE, stderr);
		return 2;
	}
	// The loader's own log lines are the daemon's, never this tool's: they go nowhere.
	setenv("JOTLOG_FILE", "/dev/null", 1);
	vorn_info_t *info = vorn_get_info();
	vorn_init_profile(info);
	vorn_tuning_snapshot builtin;
	vorn_tuning_save(info, &builtin);

	if (!check) {
		vorn_tuning_report report;
		vorn_tuning_verdict verdict = vorn_tuning_apply(info, argv[2], &report);
		print_verdict(argv[2], verdict, report);
		vorn_tuning_print(stdout, info);
		return verdict == VORN_TUNING_APPLIED ? 0 : 1;
	}
	bool errors = false, warnings = false;
	for (int i = first; i < argc; i++) {
		vorn_tuning_restore(info, &builtin);
		vorn_tuning_report report;
		vorn_tuning_apply(info, argv[i], &report);
		print_problems(argv[i], report);
		errors = errors || report.result != 0 || report.kinds[VORN_TUNING_REFUSED] || report.kinds[VORN_TUNING_SKIPPED];
		warnings = warnings || report.kinds[VORN_TUNING_WARNING];
	}
	return errors || (warnings && !allow_warnings) ? 1 : 0;
}
