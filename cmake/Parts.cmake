# Parts of the build that need packages beyond the compiler and CMake: the tests, the benchmarks,
# the command-line tools and the LV2 bundle. Each has a choice AUTO (the default), ON or OFF:
# AUTO builds the part when its packages are found and says at configure time what is left out
# and why; ON requires the packages (configuring fails without them); OFF leaves the part out.

# Declares the choice <var>, AUTO unless the cache or the command line holds another value.
macro(trelm_part var help)
  set(${var} AUTO CACHE STRING "${help}: AUTO (when its packages are found), ON or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
endmacro()

# True in <out> when the choice <var> is AUTO.
macro(trelm_part_auto var out)
  string(TOUPPER "${${var}}" _trelm_choice)
  if(_trelm_choice STREQUAL "AUTO")
    set(${out} TRUE)
  else()
    set(${out} FALSE)
  endif()
endmacro()

# Settles an AUTO choice <var> as ON or OFF for this configure run by <found> (the cached choice
# stays AUTO, so a later run picks up packages installed since). When the part is left out the
# reason and the remedy are printed; <packages> names what is missing, <group> the package group
# of scripts/setup.sh that installs it.
macro(trelm_settle_part var found what packages group)
  string(TOUPPER "${${var}}" _trelm_choice)
  if(_trelm_choice STREQUAL "AUTO")
    if(${found})
      set(${var} ON)
    else()
      set(${var} OFF)
      message(STATUS "${what} not built: ${packages} not found "
                     "(bash scripts/setup.sh ${group} installs it; -D${var}=ON requires it)")
    endif()
  endif()
endmacro()
