# Where the program's own files are (no Qt): the media-device layer's driver loader and the program
# use it. The private library folder's place relative to the bin folder comes from the install layout.
add_library(taluvo_programfolders STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgramFolders.cpp)
target_compile_definitions(taluvo_programfolders
  PRIVATE TALUVO_PRIVATE_LIBDIR_FROM_BINDIR="${TALUVO_PRIVATE_LIBDIR_FROM_BINDIR}")
target_link_libraries(taluvo_programfolders PUBLIC ${CMAKE_DL_LIBS})
