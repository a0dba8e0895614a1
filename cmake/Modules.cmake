# The loadable module the maker's host finds by its factory: it exports getinterface and
# OrvTypeIF (one function under two names) and nothing else.
add_library(Trelm MODULE plugin/module/TrelmModule.cpp)
set_target_properties(Trelm PROPERTIES PREFIX "")
target_link_libraries(Trelm PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,trelm_core>")
if(WIN32)
  target_sources(Trelm PRIVATE plugin/module/Trelm.def)
  target_link_options(Trelm PRIVATE -static)
else()
  set_target_properties(Trelm PROPERTIES CXX_VISIBILITY_PRESET hidden)
  target_link_options(Trelm PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/plugin/module/Trelm.map -Wl,--no-undefined)
endif()
