# Runs the parse profile's training and leaves, for each library, the flags
# file its real objects are compiled with: the profile's flags when the run
# left counts for it, nothing at all otherwise, so that a failed or partial
# training only costs the gain. Called by ParseProfile.cmake with
#   TRAINER  the training program
#   CORPUS   its folders, "|"-separated
#   LIBRARIES per library, ","-separated: its flags file, "=", its
#            instrumented objects, "=", its real objects, each object list
#            "|"-separated and in the same order
string(REPLACE "|" ";" corpus "${CORPUS}")

# A library's fields; a failed split means ParseProfile.cmake and this file
# disagree, which is our bug, not the machine's.
macro(split_library library)
  string(REPLACE "=" ";" fields "${library}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 3)
    message(FATAL_ERROR "parse profile: malformed library: ${library}")
  endif()
  list(GET fields 0 flags)
  list(GET fields 1 trained)
  list(GET fields 2 real)
  string(REPLACE "|" ";" trained "${trained}")
  string(REPLACE "|" ";" real "${real}")
  list(LENGTH trained count)
  list(LENGTH real real_count)
  if(NOT count EQUAL real_count OR count EQUAL 0)
    message(FATAL_ERROR "parse profile: mismatched object lists: ${library}")
  endif()
  math(EXPR last "${count} - 1")
endmacro()

function(counts_of object out_var)
  string(REGEX REPLACE "\\.o$" ".gcda" counts "${object}")
  set(${out_var} "${counts}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" libraries "${LIBRARIES}")

# Counts add up over runs: every training starts from none.
foreach(library IN LISTS libraries)
  split_library("${library}")
  foreach(object IN LISTS trained real)
    counts_of("${object}" counts)
    file(REMOVE "${counts}")
  endforeach()
endforeach()

execute_process(COMMAND "${TRAINER}" ${corpus} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(WARNING "Parse profile: the training failed (${result}); tree-sitter is built "
    "without a profile")
endif()

# Partial training: what the run did not reach is optimised as without a
# profile. A profile that no longer fits a function is dropped for it.
set(profile_flags
  "-fprofile-use -fprofile-partial-training -Wno-missing-profile -Wno-coverage-mismatch\n")
foreach(library IN LISTS libraries)
  split_library("${library}")
  set(trained_any FALSE)
  if(result EQUAL 0)
    foreach(i RANGE ${last})
      list(GET trained ${i} t)
      list(GET real ${i} r)
      counts_of("${t}" t_counts)
      counts_of("${r}" r_counts)
      if(EXISTS "${t_counts}")
        get_filename_component(dir "${r_counts}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${t_counts}" "${r_counts}")
        set(trained_any TRUE)
      endif()
    endforeach()
  endif()
  if(trained_any)
    file(WRITE "${flags}" "${profile_flags}")
  else()
    # The run never entered it (no sources of its language in the corpus):
    # compiled exactly as without a profile.
    if(result EQUAL 0)
      message(STATUS "Parse profile: no counts for ${flags}; built without a profile")
    endif()
    file(WRITE "${flags}" "")
  endif()
endforeach()
