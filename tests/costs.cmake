# The longest tests first. ctest starts the tests in the order of their cost,
# highest first, and takes each test's cost from the times it recorded in
# earlier runs (Testing/Temporary/CTestCostData.txt). A build folder that has
# no record yet, a fresh one as CI has, would start the tests in the order
# they are defined, and a long one defined late would still run when all
# the others are done. The tests below carry their usual time in seconds as
# their COST, so that such a run starts them at once, as a later one does.
#
# test_costs(DIR EXECUTABLE TEST SECONDS [TEST SECONDS]...): the tests of a
# GoogleTest EXECUTABLE of the folder tests/DIR, under the names that
# gtest_discover_tests finds. A name the executable no longer has (a test
# renamed or removed) stops the test run, with the name to put right here.
function(test_costs dir target)
  set(costs ${CMAKE_CURRENT_BINARY_DIR}/${dir}/${target}_costs.cmake)
  set(text "# The costs of ${target}'s longest tests (tests/costs.cmake).\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name seconds)
    string(APPEND text
      "list(FIND ${target}_TESTS [==[${name}]==] at)\n"
      "if(at EQUAL -1)\n"
      "  message(FATAL_ERROR \"tests/costs.cmake names ${name}, which ${target} does not have (or it was not built)\")\n"
      "endif()\n"
      "set_tests_properties([==[${name}]==] PROPERTIES COST ${seconds})\n")
  endwhile()
  file(WRITE ${costs} "${text}")
  # After the file of gtest_discover_tests that defines the tests.
  set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${costs})
endfunction()

# The fleet test and the collection's lint are plain tests: tests/ansible
# gives them their cost.

test_costs(link peer_tests
  PeerStream.every_transfer_reaches_the_emulated_keyboard_whole_and_its_log_matches_the_keyboards 19
  PeerStream.keys_typed_on_the_emulated_keyboard_reach_the_program_that_listens 4)
test_costs(link serio_tests
  SerioStream.a_keyboard_stuck_sending_status_bytes_ends_the_query_within_its_bound 7
  SerioStream.the_utility_queries_the_peer_as_it_queries_the_keyboard 6
  SerioStream.two_utility_runs_at_once_on_one_keyboard_both_get_their_answers 6
  SerioBinding.a_bind_without_device_node_costs_one_wait_and_is_given_back 2)
test_costs(protocol protocol_tests
  WireTime.an_upload_takes_its_silence_and_its_bytes 9
  WireTime.a_download_takes_its_two_silences_and_its_bytes 8
  WireTime.a_query_takes_its_silence_and_its_bytes 3.5)
test_costs(profile profile_tests
  TextForm.every_valid_image_survives_export_and_import_byte_for_byte 4
  ProfileFile.one_flipped_bit_anywhere_is_refused_with_the_lrc_outcome 3.5)
test_costs(dialog dialog_screen_tests
  DialogScreen.viewer_pages_scrolls_and_moves_by_its_keys 5.5
  DialogScreen.viewer_shows_short_and_empty_files_at_100_percent 5
  DialogScreen.input_box_focus_moves_and_every_result_code 3
  DialogScreen.box_larger_than_the_terminal_answers_escape_without_drawing 2)
test_costs(editor editor_tests
  KeyboardCommands.code_update_shows_its_progress_on_a_blank_screen 13
  KeyboardCommands/SlowKeyboardCommands.an_enter_typed_while_the_keyboard_works_leaves_the_result_standing/upload 11.5
  KeyboardCommands/SlowKeyboardCommands.an_enter_typed_while_the_keyboard_works_leaves_the_result_standing/download 10
  CaptureBox.the_seventeenth_key_is_refused_and_held_modifiers_can_still_be_let_go 5
  TextProfileLoad.a_save_keeps_the_kind_of_file_it_replaces 5
  KeyboardCommands/SlowKeyboardCommands.an_enter_typed_while_the_keyboard_works_leaves_the_result_standing/query 4.5
  Stops/EditorStopDuringQuery.waits_for_the_keyboard_to_be_given_back_and_fg_brings_the_screen_back/ctrl_z 3.5
  Stops/EditorStopDuringQuery.waits_for_the_keyboard_to_be_given_back_and_fg_brings_the_screen_back/sigtstp 3.5
  MainScreen.a_long_file_name_shows_its_end_behind_a_mark_and_a_blank_before_the_border 3.5
  TerminalSize.a_box_due_while_the_terminal_is_too_small_waits_for_80x25 3.5
  Signals/EditorSignalDuringQuery.gives_the_keyboard_back_and_restores_the_terminal/SIGPIPE 3.5
  Signals/EditorSignalDuringQuery.gives_the_keyboard_back_and_restores_the_terminal/SIGXFSZ 3.5
  CaptureBox.the_box_opens_with_the_field_and_shows_the_end_of_a_long_one 3
  CaptureBox.cursor_left_deletes_keystrokes_until_the_field_is_empty_and_is_a_change 3
  EditCommands.group_and_degroup_mark_the_labels_and_refuse_what_does_not_fit 2.5
  EditCommands.the_delay_takes_0_to_255_and_is_a_change 2.5
  EditCommands.field_numbers_outside_1_to_39_are_refused 2.5
  KeyboardCommands.download_after_a_late_guard_answer_reports_what_the_keyboard_holds 2.5
  CaptureBox.a_grouped_pair_holds_one_sequence_and_the_prompt_names_both_keys 2
  EditCommands.help_opens_and_closes_and_a_missing_help_file_keeps_the_image 2)
test_costs(cli cli_stop_tests
  UtilityStops.a_stop_in_a_transfer_waits_for_the_keyboard_to_be_given_back 15)
test_costs(cli cli_tests
  Signals.every_signal_that_would_end_the_utility_gives_the_keyboard_back_and_keeps_what_it_printed 7.5
  OneAtATime.a_second_run_waits_for_the_first_and_finds_the_keyboard_as_it_left_it 7.5
  Signals.a_killed_utility_gives_the_keyboard_back_and_leaves_no_half_written_file 7.5
  TrueResults.a_device_that_sends_noise_is_never_a_keyboard 3)
test_costs(faults fault_tests
  FaultMatrix.download_action_reports_every_fault 4.5
  FaultMatrix.upload_action_writes_its_file_only_on_success 4.5
  FaultMatrix.codeupdate_action_reports_every_fault 3.5
  FaultMatrix.query_action_reports_every_fault 3)
