// Tuning files: the lexer, section dispatch, table parsing and checks, the start-up load that keeps
// the built-in tables when a file is refused, and vorn-tune showing what the daemon runs with.
#include "test-vorn-root.h"
#include "vorn_device.h"
#include "vorn_tuning.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class VornTuning : public VornTest {
protected:
	void TearDown() override
	{
		unsetenv(VORN_TUNING_ENV);
		VornTest::TearDown();
	}
	static int parse(std::string text, vorn_tuning_report *report = nullptr)
	{
		text.push_back('\0');
		return vorn_tuning_parse_text(text.data(), static_cast<int>(text.size()) - 1, report);
	}
	static int *ap() { return vorn_sensor_at(0)->temp_table; }
	static std::vector<int> lim(int mode, int level)
	{
		const vorn_limit &l = vorn_get_info()->modes[mode].limit[level];
		return {l.cpu_freq, l.cpu_enable, l.gpu, l.brightness, l.chg_current, l.auto_screen_tone, l.dynamic_fps};
	}
	static int mode(const char *name) { return vorn_get_mode_by_name(vorn_get_info()->mode_name_map, name); }
};

TEST_F(VornTuning, ValueTokens)
{
	struct {
		const char *text;
		int ret, value;
		char next; // character under the cursor afterwards
	} cases[] = {
		{"-5 x", 0, -2, 'x'}, {"- x", 0, -2, 'x'},	{"/abc 7", 0, -1, '7'},	     {"/", 0, -1, '\0'},
		{"12ab\t3", 0, 12, '3'}, {"abc", 0, 0, '\0'},	{"99999999999", 0, INT_MAX, '\0'}, {"  \n1", 0, 42, '\n'},
	};
	for (auto &c : cases) {
		std::string s = c.text;
		char *cur = s.data();
		int v = 42;
		EXPECT_EQ(vorn_parse_value(&cur, &v), c.ret) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
		EXPECT_EQ(*cur, c.next) << c.text;
	}
	char *null = nullptr;
	int v;
	EXPECT_EQ(vorn_parse_value(&null, &v), -22);
	std::string s = "a # b [x]\n#\nc";
	vorn_strip_comment(s.data());
	EXPECT_EQ(s, "a        \n \nc");
}

// A HeavyLoad section of five rows, the last one given as last.
std::string heavy_load(const std::string &last = "4 1000000 1 200 / 50 0 100\n")
{
	return "[HeavyLoad]\n0 / / / / 100 0 100\n1 1200000 / 389 / 100 0 100\n2 1000000 2 320 / 100 0 100\n"
	       "3 1000000 2 200 / 50 0 100\n" +
	       last;
}

TEST_F(VornTuning, SectionsAndTables)
{
	int heavy = mode("HeavyLoad");
	ASSERT_GT(heavy, 0);
	// Sensor names in any case; levels in any order; comments anywhere.
	EXPECT_EQ(parse("[AP] # c\n4 99\n1 56\n2 60\n3 70\n0 50\n" + heavy_load()), 0);
	EXPECT_EQ(std::vector<int>(ap(), ap() + 5), (std::vector<int>{50, 56, 60, 70, 99}));
	EXPECT_EQ(lim(heavy, 2), (std::vector<int>{1000000, 2, 320, -1, 100, 0, 100}));
	// "default..." renames mode 0.
	EXPECT_EQ(parse("[defaultX]\n0 / - 1 2 3 4 5\n1 / - 1 2 3 4 5\n2 / - 1 2 3 4 5\n3 / - 1 2 3 4 5\n"
			"4 / - 1 2 3 4 5\n"),
		  0);
	EXPECT_STREQ(vorn_get_info()->modes[0].name, "defaultX");
	EXPECT_EQ(lim(0, 0), (std::vector<int>{-1, -2, 1, 2, 3, 4, 5}));
}

// Each text's first problem: its line and kind, and a part of its message; the problems of a file
// the daemon refuses, applies in part (a temperature table, the text after a NUL) or applies with
// warnings.
TEST_F(VornTuning, ProblemsByKind)
{
	const std::string ap5 = "[ap]\n0 50\n1 55\n2 60\n3 65\n4 75\n";
	constexpr auto R = VORN_TUNING_REFUSED, S = VORN_TUNING_SKIPPED, W = VORN_TUNING_WARNING;
	struct {
		std::string text;
		int ret, line;
		vorn_tuning_kind kind;
		const char *message;
		int ap0; // ap level 0 threshold afterwards
	} cases[] = {
		{"[browser]\n0 1\n", -22, 1, R, "unknown section name \"browser\"", 60},
		{"\n[ap\n0 1\n", -22, 2, R, "no ']'", 60},
		{"junk\n[ap]\n0 1\n", -22, 1, R, "text outside", 60},
		{heavy_load("- 1\n"), -22, 6, R, "level must be 0 to 4", 60},
		{"[HeavyLoad]\n0 / / / / 100 0 100\n1 1200000 / 389 / 100 0 100\n", -22, 1, R,
		 "refused: no lines for levels 2,3,4", 60},
		{"[ap]\n0 58\n1 63\n" + heavy_load(), 0, 1, S, "\"ap\" refused: no lines for levels 2,3,4", 60},
		{"[ap]\n[batt]\n", 0, 1, S, "no lines for levels 0,1,2,3,4", 60},
		{"[ap]\n7 1\n" + heavy_load(), 0, 2, S, "level must be 0 to 4", 60},
		{"[cpu0]\n0 1\n", 0, 1, S, "the sensor has no thresholds", 60},
		{"[ap]\n0 50\n1 55\n2 60\n3 65\n4 75" + heavy_load(), 0, 6, S, "runs into the next section", 60},
		// A NUL ends the text: a line it cuts is whole, the rest is not read.
		{ap5 + std::string(1, '\0') + "\n[nope]\n", 0, 7, S, "a NUL byte ends the file", 50},
		{"[ap]\n0 50\n1 55\n2 60\n3 65\n4 75" + std::string(1, '\0') + " 1\n[nope]\n", 0, 6, S, "NUL byte", 50},
		// Applied, but very likely wrong.
		{"[HeavyLoad]\n0 / / - - 100 0 100\n" + heavy_load().substr(32), 0, 2, W,
		 "level 0 leaves gpu untouched (-) while level 1 caps it", 60},
		{"[ap]\n0 50\n1 55\n2 55\n3 65\n4 75\n", 0, 4, W, "threshold 55 does not rise above level 1 (55)", 50},
		{heavy_load("4 1100000 1 200 / 50 0 100\n"), 0, 6, W,
		 "level 4 allows more cpu_freq (1100000) than cooler level 3 (1000000)", 60},
		{heavy_load("4 1000000 / 200 / 50 0 100\n"), 0, 6, W,
		 "allows more cpu_enable (no limit) than cooler level 3 (2)", 60},
		{heavy_load("4 1000000 0 200 / 50 0 100\n"), 0, 6, W, "cpu_enable 0 is outside 1-4", 60},
		{heavy_load("4 1000000 1 200 101 50 0 100\n"), 0, 6, W, "brightness 101 is outside", 60},
		{heavy_load("4 1000000 1 200\n"), 0, 6, W, "level 4: 3 of 7 values; the rest are 0", 60},
		{ap5 + "4 80\n", 0, 7, W, "line ignored", 50},
	};
	for (auto &c : cases) {
		reset();
		vorn_tuning_report r;
		EXPECT_EQ(parse(c.text, &r), c.ret) << c.text;
		ASSERT_GE(r.count, 1) << c.text;
		EXPECT_EQ(r.problems[0].line, c.line) << c.text;
		EXPECT_EQ(r.problems[0].kind, c.kind) << c.text;
		EXPECT_NE(std::string(r.problems[0].message).find(c.message), std::string::npos) << r.problems[0].message;
		EXPECT_EQ(ap()[0], c.ap0) << c.text;
	}
	// The missing level is named in the log too.
	EXPECT_EQ(jot("No lines for levels 2,3,4 in section HeavyLoad"), 1);
}

TEST_F(VornTuning, StartUpLoadIsWholeOrNothing)
{
	std::string good = dir.path + "/good.conf", bad = dir.path + "/bad.conf", big = dir.path + "/big.conf";
	test_write_file(good, "[ap]\n0 40\n1 45\n2 50\n3 55\n4 65\n");
	test_write_file(bad, "[ap]\n0 40\n1 45\n2 50\n3 55\n4 65\n" + heavy_load() + "[nope]\n");
	test_write_file(big, "[ap]\n0 41\n1 45\n2 50\n3 55\n4 65\n" + std::string(6000, ' ') + "[ap]\n0 1\n");
	int heavy = mode("HeavyLoad");
	std::vector<int> before = lim(heavy, 0);

	setenv(VORN_TUNING_ENV, bad.c_str(), 1);
	EXPECT_EQ(vorn_init_device_info(vorn_get_info()), 0);
	EXPECT_EQ(ap()[0], 60);
	EXPECT_EQ(lim(heavy, 0), before);
	EXPECT_EQ(jot("refused (-22) at line 13"), 1);

	setenv(VORN_TUNING_ENV, (dir.path + "/missing").c_str(), 1);
	EXPECT_EQ(vorn_init_device_info(vorn_get_info()), 0);
	EXPECT_EQ(jot("refused (-2): cannot open"), 1);

	// A FIFO that nobody writes in place of the file must not hold up the start-up.
	std::string fifo = dir.path + "/fifo.conf";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	pid_t child = fork();
	if (child == 0)
		_exit(vorn_tuning_load(fifo.c_str(), nullptr) == -5 ? 1 : 0);
	int status = -1;
	bool ended = test_wait_for([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(5));
	if (!ended)
		kill(child, SIGKILL), waitpid(child, &status, 0);
	EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);

	vorn_tuning_report r;
	EXPECT_EQ(vorn_tuning_apply(vorn_get_info(), big.c_str(), &r), VORN_TUNING_APPLIED_IN_PART);
	ASSERT_EQ(r.count, 1);
	EXPECT_NE(std::string(r.problems[0].message).find("cut at 5118"), std::string::npos);
	EXPECT_EQ(ap()[0], 41);

	// Tuned thresholds are installed before the old-hardware offset, so a re-init starts from the
	// file again and the offset is added once.
	put("/proc/cpuinfo", "Hardware\t: X200A\n");
	setenv(VORN_TUNING_ENV, good.c_str(), 1);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(vorn_init_device_info(vorn_get_info()), 0);
		EXPECT_EQ(ap()[0], 50) << i;
	}
}

// vorn-tune show against the daemon's start-up over every file of the fuzz corpus and the example:
// the same verdict and the same tables, field by field. The tool writes neither the kernel log nor
// a log file.
TEST_F(VornTuning, ShowPrintsWhatTheDaemonRuns)
{
	std::vector<std::string> files = {QOR_SOURCE_DIR "/data/tuning/example.conf"};
	for (const auto &e : std::filesystem::directory_iterator(QOR_SOURCE_DIR "/fuzz/corpus/tuning"))
		files.push_back(e.path());
	const std::string out = dir.path + "/show.out", tool_log = dir.path + "/tool.jot";
	for (const std::string &file : files) {
		fake_jotlog_clear();
		setenv(VORN_TUNING_ENV, file.c_str(), 1);
		reset(); // the daemon's start-up
		const char *verdict = jot(" applied in part") ? ": applied in part" : jot(" applied") ? ": applied" : ": refused";
		char *tables = nullptr;
		size_t size = 0;
		FILE *f = open_memstream(&tables, &size);
		vorn_tuning_print(f, vorn_get_info());
		fclose(f);
		kmsg_take();
		EXPECT_EQ(test_run({test_build_dir() + "/vorn-tune", "show", file},
				   {"QOR_SYSROOT=" + dir.path, "JOTLOG_FILE=" + tool_log}, out),
			  verdict == std::string(": applied") ? 0 : 1);
		std::string shown = test_read_file(out);
		EXPECT_EQ(shown.rfind(file + verdict, 0), 0u) << shown;
		EXPECT_EQ(shown.substr(shown.find("\n[") + 1), tables) << file;
		free(tables);
		EXPECT_EQ(kmsg_take(), "") << file;
	}
	EXPECT_NE(access(tool_log.c_str(), F_OK), 0);
	EXPECT_GE(files.size(), 10u);
}

} // namespace
