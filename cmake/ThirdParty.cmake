# Lua 5.1 and luabind, compiled from the Debian source packages that scripts/fetch-sources.sh unpacks.
set(_lua "${VELISTO_DEBSRC}/lua5.1/src")
set(_luabind "${VELISTO_DEBSRC}/luabind")
if(NOT EXISTS "${_lua}/lvm.c" OR NOT EXISTS "${_luabind}/src/class.cpp")
  message(FATAL_ERROR "Lua/luabind sources missing in ${VELISTO_DEBSRC}: run scripts/fetch-sources.sh")
endif()

set(_lua_core lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring
              ltable ltm lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib ltablib
              lstrlib loadlib linit)
list(TRANSFORM _lua_core PREPEND "${_lua}/")
list(TRANSFORM _lua_core APPEND ".c")
add_library(velisto_lua51 STATIC EXCLUDE_FROM_ALL ${_lua_core})
target_include_directories(velisto_lua51 SYSTEM PUBLIC "${_lua}")
target_compile_definitions(velisto_lua51 PRIVATE LUA_USE_POSIX LUA_USE_DLOPEN)
target_link_libraries(velisto_lua51 PUBLIC m ${CMAKE_DL_LIBS})
set_target_properties(velisto_lua51 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)

# The Lua benchmark loads two modules side by side: the same Lua without our patches, and ours built the
# same way. Each is bound to its own symbols, so neither build's functions stand in for the other's.
function(velisto_lua_module name src)
  string(REPLACE "${_lua}/" "${src}/" _sources "${_lua_core}")
  add_library(${name} MODULE EXCLUDE_FROM_ALL ${_sources})
  target_include_directories(${name} SYSTEM PRIVATE "${src}")
  target_compile_definitions(${name} PRIVATE LUA_USE_POSIX LUA_USE_DLOPEN)
  target_link_libraries(${name} PRIVATE m ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
endfunction()
if(EXISTS "${VELISTO_DEBSRC}/lua5.1-stock/src/lvm.c")
  velisto_lua_module(velisto_lua51_stock "${VELISTO_DEBSRC}/lua5.1-stock/src")
  velisto_lua_module(velisto_lua51_module "${_lua}")
endif()

file(GLOB _luabind_src CONFIGURE_DEPENDS "${_luabind}/src/*.cpp")
set(_luabind_gen "${CMAKE_BINARY_DIR}/generated/luabind")
file(MAKE_DIRECTORY "${_luabind_gen}/luabind")
file(WRITE "${_luabind_gen}/luabind/build_information.hpp.tmp"
  "#ifndef VELISTO_LUABIND_BUILD_INFORMATION\n#define VELISTO_LUABIND_BUILD_INFORMATION\n#endif\n")
configure_file("${_luabind_gen}/luabind/build_information.hpp.tmp"
               "${_luabind_gen}/luabind/build_information.hpp" COPYONLY)
add_library(velisto_luabind STATIC EXCLUDE_FROM_ALL ${_luabind_src})
target_include_directories(velisto_luabind SYSTEM PUBLIC "${_luabind}" "${_luabind_gen}")
target_compile_definitions(velisto_luabind PUBLIC BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_compile_options(velisto_luabind PRIVATE -w)
# In batches of files, as our own libraries: Boost's headers, most of its compile time, are parsed once a batch.
set_target_properties(velisto_luabind PROPERTIES UNITY_BUILD ON)
target_link_libraries(velisto_luabind PUBLIC velisto_lua51 Boost::headers)

# LuaSocket's core, linked statically against our Lua.
add_library(velisto_luasocket INTERFACE)
target_link_libraries(velisto_luasocket INTERFACE "${VELISTO_LUASOCKET_LIB}" velisto_lua51)
