// Lays out DIR as the phone the thermal side needs, in plain files (no emulated kernel), for
// bench-vorn-idle.sh: bench-phone-root DIR
#include "bench_root.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: bench-phone-root DIR\n");
		return 2;
	}
	bench_lay_out_phone(argv[1]);
	return 0;
}
