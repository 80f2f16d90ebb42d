# Runs the parse profile's training and leaves the flags file the real
# tree-sitter objects are compiled with: the profile's flags after a good
# run, nothing at all otherwise, so that a failed training only costs the
# gain. Called by ParseProfile.cmake with
#   TRAINER  the training program
#   CORPUS   its folders, "|"-separated
#   OBJECTS  per library, ","-separated: its instrumented objects, "=", its
#            real objects, each list "|"-separated and in the same order
#   FLAGS    the flags file to write
string(REPLACE "|" ";" corpus "${CORPUS}")

# The objects as one list of pairs: instrumented, real.
set(objects "")
string(REPLACE "," ";" libraries "${OBJECTS}")
foreach(library IN LISTS libraries)
  string(FIND "${library}" "=" at)
  string(SUBSTRING "${library}" 0 ${at} trained)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${library}" ${at} -1 real)
  string(REPLACE "|" ";" trained "${trained}")
  string(REPLACE "|" ";" real "${real}")
  list(LENGTH trained count)
  list(LENGTH real real_count)
  if(NOT count EQUAL real_count OR count EQUAL 0)
    message(FATAL_ERROR "parse profile: mismatched object lists: ${library}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET trained ${i} t)
    list(GET real ${i} r)
    list(APPEND objects "${t}" "${r}")
  endforeach()
endforeach()

# Counts add up over runs: every training starts from none.
set(pairs ${objects})
while(pairs)
  list(POP_FRONT pairs trained real)
  string(REGEX REPLACE "\\.o$" ".gcda" trained_counts "${trained}")
  string(REGEX REPLACE "\\.o$" ".gcda" real_counts "${real}")
  file(REMOVE "${trained_counts}" "${real_counts}")
endwhile()

execute_process(COMMAND "${TRAINER}" ${corpus} RESULT_VARIABLE result)

set(missing "")
if(result EQUAL 0)
  set(pairs ${objects})
  while(pairs)
    list(POP_FRONT pairs trained real)
    string(REGEX REPLACE "\\.o$" ".gcda" trained_counts "${trained}")
    string(REGEX REPLACE "\\.o$" ".gcda" real_counts "${real}")
    if(EXISTS "${trained_counts}")
      get_filename_component(dir "${real_counts}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(COPY_FILE "${trained_counts}" "${real_counts}")
    else()
      # An object the training never entered (a grammar without sources in
      # the corpus) has no counts and is compiled as without a profile.
      list(APPEND missing "${trained}")
    endif()
  endwhile()
  # Partial training: what the run did not reach is optimised as without a
  # profile. A profile that no longer fits a function is dropped for it.
  file(WRITE "${FLAGS}"
    "-fprofile-use -fprofile-partial-training -Wno-missing-profile -Wno-coverage-mismatch\n")
  foreach(object IN LISTS missing)
    message(STATUS "Parse profile: no counts for ${object}")
  endforeach()
else()
  message(WARNING "Parse profile: the training failed (${result}); tree-sitter is built "
    "without a profile")
  file(WRITE "${FLAGS}" "")
endif()
