# The two loadable modules, from the same core:
# - Trelm: what the maker's host loads; exports getinterface and OrvTypeIF (one function under
#   two names) and nothing else.
# - TrelmVST: what generic VST 2.4 hosts load; exports VSTPluginMain and nothing else.
function(trelm_module name)
  add_library(${name} MODULE plugin/module/TrelmModule.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,trelm_core>")
  if(WIN32)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugin/module/${name}.def)
    target_link_options(${name} PRIVATE -static)
  else()
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/plugin/module/${name}.map
      -Wl,--no-undefined)
  endif()
endfunction()

trelm_module(Trelm)
trelm_module(TrelmVST)

# cmake --install puts both modules into <prefix>/${TRELM_MODULE_INSTALL_DIR}, where the installed
# trelm-render finds them (relative to its own folder, <prefix>/bin).
set(TRELM_MODULE_INSTALL_DIR "lib/trelm" CACHE STRING
    "Folder the two VST modules are installed into, relative to the prefix or absolute")
install(TARGETS Trelm TrelmVST LIBRARY DESTINATION ${TRELM_MODULE_INSTALL_DIR})
