# How the folders of the tree see each other.
#
# Every folder is one library. Its headers are reached as "<folder>/Name.h" through an
# include root of its own below the build folder (a link to the folder and nothing
# else), which a target gets only by linking that library. So an include that points
# the wrong way, or into a folder the target does not link, does not compile.
#
# project_options: the compile settings of every target of ours (linked PRIVATE, so
# they do not leak into the targets of GoogleTest).

add_library(project_options INTERFACE)
# Wide-character Win32 throughout; XP is the oldest host we run on.
target_compile_definitions(project_options INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0600)
target_compile_options(project_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>)
target_compile_features(project_options INTERFACE cxx_std_17)

# publish_headers(<target> <folder>): users of <target> include "<folder>/X.h".
function(publish_headers target folder)
  string(REPLACE "/" "_" key ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
