# Included by CTest (through a test program's generated include file): one
# test per GoogleTest suite of the program, listed from the program itself.
# A suite runs its cases in one process, so a sanitized program starts once
# per suite instead of once per case. Reads _trelvo_program, _trelvo_area and
# _trelvo_tmp.
if(NOT EXISTS "${_trelvo_program}")
  # Not built: a test that fails and names it.
  add_test("${_trelvo_area}.NOT_BUILT" "${_trelvo_program}")
  return()
endif()
execute_process(COMMAND "${_trelvo_program}" --gtest_list_tests
  OUTPUT_VARIABLE _trelvo_list RESULT_VARIABLE _trelvo_rc TIMEOUT 60)
if(NOT _trelvo_rc EQUAL 0)
  add_test("${_trelvo_area}.LIST_FAILED" "${_trelvo_program}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" _trelvo_lines "${_trelvo_list}")
foreach(_trelvo_line IN LISTS _trelvo_lines)
  # Suite lines start at column 0 and end with "." (a typed suite adds a
  # comment); case lines are indented.
  if(_trelvo_line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(_trelvo_suite "${CMAKE_MATCH_1}")
    set(_trelvo_name "${_trelvo_area}.${_trelvo_suite}")
    # Each suite has a temporary folder of its own: suites run side by side,
    # and one that expires log documents must not remove another's.
    set(_trelvo_suite_tmp "${_trelvo_tmp}/${_trelvo_suite}")
    file(MAKE_DIRECTORY "${_trelvo_suite_tmp}")
    add_test("${_trelvo_name}" "${_trelvo_program}" "--gtest_filter=${_trelvo_suite}.*")
    set_tests_properties("${_trelvo_name}" PROPERTIES TIMEOUT 300
      ENVIRONMENT "TMPDIR=${_trelvo_suite_tmp}")
    if(_trelvo_area STREQUAL "cluster")
      # A suite that needs a program the machine lacks skips with the reason.
      set_tests_properties("${_trelvo_name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endif()
  endif()
endforeach()
