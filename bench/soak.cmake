# A long run of scenario and application requests against the real daemon: resident size and open
# descriptors along the way. Not run by ctest.
add_executable(bench-soak ${CMAKE_CURRENT_LIST_DIR}/bench-soak.cpp)
target_compile_definitions(bench-soak PRIVATE QOR_BUILD_DIR="${CMAKE_BINARY_DIR}" QOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench-soak PRIVATE Threads::Threads)
add_dependencies(bench-soak qor-server)
