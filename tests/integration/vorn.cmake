# The thermal thread of the real daemon on the emulated phone (tools/qor-emu).
add_executable(test-vorn-phone ${CMAKE_CURRENT_SOURCE_DIR}/test-vorn.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test-vornctl.cpp)
target_link_libraries(test-vorn-phone PRIVATE test_support GTest::gtest_main)
target_include_directories(test-vorn-phone PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(test-vorn-phone PRIVATE QOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(test-vorn-phone qor-server qor-devsim qor-send vornctl vorn-tune)
gtest_discover_tests(test-vorn-phone DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
