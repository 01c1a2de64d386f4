# DropGTestSkipPattern.cmake: run after a test program's discovery (cmake -P, with TestsDir and
# Target). gtest_discover_tests gives every test GoogleTest's own skip pattern, "[  SKIPPED ]", and
# CTest adds rather than replaces a second pattern. GoogleTest prints that text also for the tests
# of a suite whose set-up failed, so CTest showed those failures as skips; the pattern is taken out
# of the discovered tests' file, leaving only the one TestMain.cpp's line matches.
file(GLOB Files "${TestsDir}/${Target}*_tests.cmake")
if(NOT Files)
  message(FATAL_ERROR "no discovered tests' file for ${Target} in ${TestsDir}")
endif()
foreach(File IN LISTS Files)
  file(READ "${File}" Text)
  string(REPLACE [===[SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]===] "" Patched "${Text}")
  if(Text MATCHES "SKIPPED" AND Patched MATCHES "SKIPPED")
    message(FATAL_ERROR "${File}: GoogleTest's skip pattern is written in a way this script does not know")
  endif()
  file(WRITE "${File}" "${Patched}")
endforeach()
