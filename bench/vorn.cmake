# Cost of the thermal polling cycle with mitigation, on a tmpfs root; the D-Bus module is the
# recording stand-in, so no bus and no display service are involved.
if(QOR_TESTS)
  add_executable(bench-vorn-cycle ${CMAKE_CURRENT_LIST_DIR}/bench-vorn-cycle.cpp)
  target_compile_definitions(bench-vorn-cycle PRIVATE QOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench-vorn-cycle PRIVATE qor_vorn qor_platform fake_vorn_dbus)
endif()
# The phone's root in plain files for the idle benchmark on tmpfs.
add_executable(bench-phone-root ${CMAKE_CURRENT_LIST_DIR}/bench-phone-root.cpp)
