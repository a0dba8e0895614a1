# The LV2 plug-in: a bundle trelm.lv2 (manifest.ttl, trelm.ttl and trelm.so) in <build>/lv2,
# built from the same core as the VST modules. The description is written at build time by
# trelm-lv2-ttl from the effect's own names, defaults and display texts.
#
# cmake --install puts the bundle into <prefix>/${TRELM_LV2_INSTALL_DIR}; for one user only,
# configure with -DTRELM_LV2_INSTALL_DIR=$HOME/.lv2 (an absolute folder ignores the prefix).
#
# TRELM_LV2 is AUTO (built when the LV2 headers are found), ON (required) or OFF; see
# cmake/Parts.cmake. There is no LV2 bundle in Windows builds.
trelm_part(TRELM_LV2 "Build the LV2 bundle trelm.lv2 (LV2 headers)")
set(TRELM_LV2_INSTALL_DIR "lib/lv2" CACHE STRING
    "Folder the LV2 bundle is installed into, relative to the prefix or absolute")
if(NOT TRELM_LV2 OR WIN32)
  return()
endif()
find_path(TRELM_LV2_INCLUDE_DIR lv2/core/lv2.h)
trelm_part_auto(TRELM_LV2 _trelm_auto)
if(_trelm_auto)
  trelm_settle_part(TRELM_LV2 TRELM_LV2_INCLUDE_DIR "trelm.lv2" "the LV2 headers (lv2-dev)" lv2)
  if(NOT TRELM_LV2)
    return()
  endif()
elseif(NOT TRELM_LV2_INCLUDE_DIR)
  message(FATAL_ERROR "LV2 headers not found: trelm.lv2 cannot be built (bash scripts/setup.sh "
                      "lv2 installs them; -DTRELM_LV2=OFF leaves the bundle out)")
endif()

set(TRELM_LV2_BUNDLE ${CMAKE_BINARY_DIR}/lv2/trelm.lv2)

add_executable(trelm-lv2-ttl plugin/lv2/TtlWriter.cpp)
target_link_libraries(trelm-lv2-ttl PRIVATE trelm_core)
target_include_directories(trelm-lv2-ttl PRIVATE ${TRELM_LV2_INCLUDE_DIR})

set(TRELM_LV2_TTL ${TRELM_LV2_BUNDLE}/manifest.ttl ${TRELM_LV2_BUNDLE}/trelm.ttl)
if(NOT PROJECT_VERSION_PATCH)
  set(PROJECT_VERSION_PATCH 0)
endif()
add_custom_command(OUTPUT ${TRELM_LV2_TTL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TRELM_LV2_BUNDLE}
  COMMAND trelm-lv2-ttl ${TRELM_LV2_BUNDLE} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
  DEPENDS trelm-lv2-ttl
  COMMENT "Describing the LV2 plug-in in ${TRELM_LV2_BUNDLE}")
add_custom_target(trelm_lv2_ttl ALL DEPENDS ${TRELM_LV2_TTL})

add_library(trelm_lv2 MODULE plugin/lv2/Lv2Entry.cpp)
target_include_directories(trelm_lv2 PRIVATE ${TRELM_LV2_INCLUDE_DIR})
target_link_libraries(trelm_lv2 PRIVATE trelm_core)
set_target_properties(trelm_lv2 PROPERTIES PREFIX "" OUTPUT_NAME trelm
  LIBRARY_OUTPUT_DIRECTORY ${TRELM_LV2_BUNDLE} CXX_VISIBILITY_PRESET hidden)
target_link_options(trelm_lv2 PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/plugin/lv2/trelm.map -Wl,--no-undefined)
add_dependencies(trelm_lv2 trelm_lv2_ttl)

install(TARGETS trelm_lv2 LIBRARY DESTINATION ${TRELM_LV2_INSTALL_DIR}/trelm.lv2)
install(FILES ${TRELM_LV2_TTL} DESTINATION ${TRELM_LV2_INSTALL_DIR}/trelm.lv2)

# The profile's lv2 case loads the bundle's binary as an LV2 host does.
if(TARGET trelm_profile)
  target_compile_definitions(trelm_profile PRIVATE
                             TRELM_PROFILE_LV2_BINARY="${TRELM_LV2_BUNDLE}/trelm.so")
  target_include_directories(trelm_profile PRIVATE ${TRELM_LV2_INCLUDE_DIR})
  target_link_libraries(trelm_profile PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(trelm_profile trelm_lv2)
endif()
