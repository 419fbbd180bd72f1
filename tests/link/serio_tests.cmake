# The serio link on a pseudo-terminal and the default choice on fake sysfs
# trees. kbd_peer is the keyboard on the far side of the terminal.
add_executable(kbd_peer kbd_peer.cpp)

add_executable(serio_tests serio_test.cpp)
target_link_libraries(serio_tests PRIVATE link test_process GTest::gtest_main)
target_compile_definitions(serio_tests PRIVATE KBD_PEER_PATH="$<TARGET_FILE:kbd_peer>"
                                               CVELDAUT_PATH="$<TARGET_FILE:CVELDAUT>")
add_dependencies(serio_tests kbd_peer CVELDAUT)
gtest_discover_tests(serio_tests)
