# cmake -DFILE=PROGRAM -P program_rpath.cmake
# Gives the build tree's program the run path "$ORIGIN": its libraries lie
# beside it. It is linked with the installed run path, which is longer, so
# the shorter one fits in its place; installing writes the installed one
# back (see CMakeLists.txt).
file(RPATH_SET FILE "${FILE}" NEW_RPATH "\$ORIGIN")
