// Ecore helpers, header-only: for test executables that link Ecore (the support library does not).
#pragma once
#include "test_support.h"

#include <Ecore.h>
#include <csignal>
#include <gtest/gtest.h>

// Runs this thread's Ecore loop until cond holds or timeout passes; with a false cond, lets
// queued events run for that long.
inline bool test_loop_until(const std::function<bool()> &cond,
			    std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
	return test_wait_for([&] { return ecore_main_loop_iterate_may_block(0), cond(); }, timeout);
}

// Ecore up for the whole program, as registrations outlive a test. SIGCHLD goes back to its
// default: the tests reap their own children, and Ecore's handler would reap them first.
struct test_ecore_env : ::testing::Environment {
	void SetUp() override
	{
		ecore_app_no_system_modules();
		ecore_init();
		signal(SIGCHLD, SIG_DFL);
	}
};
