// Shared by the benchmarks that drive a real qor-server: requests over the activated sockets and
// the daemon's start and stop under systemd-socket-activate on a prepared root.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef QOR_BUILD_DIR
#error "QOR_BUILD_DIR must name the build directory"
#endif

inline sockaddr_un bench_unix_addr(const std::string &path)
{
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
	return a;
}

// One request: connect, send, then wait (at most 5 s) for the server to close the connection,
// which it does once the request has been applied.
inline bool bench_request(const std::string &path, const char *text)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un a = bench_unix_addr(path);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
		if (fd >= 0)
			close(fd);
		return false;
	}
	send(fd, text, strlen(text), MSG_NOSIGNAL);
	shutdown(fd, SHUT_WR);
	char c;
	pollfd p{fd, POLLIN, 0};
	bool ok = poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 0;
	close(fd);
	return ok;
}

// Starts qor-server on root with both request sockets under root/dev/socket and the given
// environment, its standard output to stdout_path; waits (at most 5 s) until the scenario socket
// serves. Returns the daemon's pid (the activator execs it), or -1.
inline pid_t bench_start_daemon(const std::string &root, const std::vector<std::pair<std::string, std::string>> &env,
				const std::string &stdout_path = "/dev/null")
{
	std::string scenario = root + "/dev/socket/scenario_info";
	pid_t pid = fork();
	if (pid == 0) {
		std::vector<std::string> args = {"systemd-socket-activate"};
		auto all = env;
		for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
			if (const char *value = getenv(name))
				all.emplace_back(name, value);
		for (const auto &[name, value] : all) {
			setenv(name.c_str(), value.c_str(), 1);
			args.push_back("-E" + name);
		}
		args.push_back("-l" + scenario);
		args.push_back("-l" + root + "/dev/socket/app_info");
		args.push_back(std::string(QOR_BUILD_DIR) + "/qor-server");
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (out >= 0)
			dup2(out, STDOUT_FILENO);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	if (pid < 0)
		return -1;
	for (int i = 0; i < 500; i++) {
		if (bench_request(scenario, ""))
			return pid;
		usleep(10000);
	}
	fprintf(stderr, "qor-server did not come up\n");
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return -1;
}

// SIGTERM, at most 3 s for the exit, then SIGKILL.
inline void bench_stop_daemon(pid_t pid)
{
	kill(pid, SIGTERM);
	int st;
	for (int i = 0; i < 300; i++) {
		if (waitpid(pid, &st, WNOHANG) == pid)
			return;
		usleep(10000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, &st, 0);
}
