# Writes the thumbnailer entry when installing, the only time the program's
# absolute path is known (cmake --install --prefix may move it). Set before
# it runs: MORVANE_ENTRY_IN, MORVANE_ENTRY_OUT and MORVANE_BINDIR.
set(program "${CMAKE_INSTALL_PREFIX}/${MORVANE_BINDIR}/morvane-thumb")

# Exec is split into arguments as a shell would split it: a path holding a
# reserved character goes in double quotes, with ", `, $ and \ escaped inside
# them. Then both keys get the entry file's own string escaping (\ as \\).
set(exec "${program}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" MORVANE_THUMB_EXEC "${exec}")
string(REPLACE "\\" "\\\\" MORVANE_THUMB_PROGRAM "${program}")
configure_file("${MORVANE_ENTRY_IN}" "${MORVANE_ENTRY_OUT}" @ONLY)
