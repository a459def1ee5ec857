# Writes the kts(1) manual page from the tool's own help, so that the page
# says what `kts COMMAND --help` says. Run at build time:
#   cmake -DKTS=path/to/kts -DOUTPUT=kts.1 -DVERSION=X.Y.Z -P make_man_page.cmake

# Help text as roff: no fill, backslashes and leading dots escaped, and
# "-" as the minus sign that options need.
function(kts_help_as_roff out)
  execute_process(COMMAND "${KTS}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KTS} ${ARGN} --help failed")
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commands, as the tool's help lists them (a build may lack some).
execute_process(COMMAND "${KTS}" --help OUTPUT_VARIABLE main_help)
string(REGEX MATCH "Subcommands:\n(  [^\n]*\n)+" listing "${main_help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" commands "${listing}")
list(TRANSFORM commands REPLACE "^\n  " "")

kts_help_as_roff(main)
set(page ".TH KTS 1 \"\" \"kts ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nkts \\- look into, check and write KTS 10.01 result files\n")
string(APPEND page ".SH SYNOPSIS\n.B kts\n.I COMMAND\n[\\fIOPTIONS\\fR] \\fIFILE\\fR...\n")
string(APPEND page ".br\n.B kts \\-\\-version\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${main}.fi\n.SH COMMANDS\n")
foreach(command IN LISTS commands)
  kts_help_as_roff(help ${command})
  string(APPEND page ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
# The exit statuses as the main help ends with them, its lines joined.
string(REGEX MATCH "Exit status: [^\n]*(\n[^\n]+)*" statuses "${main_help}")
string(REGEX REPLACE "^Exit status: " "" statuses "${statuses}")
string(REPLACE "\n" " " statuses "${statuses}")
if(statuses STREQUAL "")
  message(FATAL_ERROR "${KTS} --help names no exit status")
endif()
string(APPEND page ".SH EXIT STATUS\n${statuses}\n")
string(APPEND page ".SH SEE ALSO\nThe README of kts_io and its guide to the tool, docs/tool.md.\n")
file(WRITE "${OUTPUT}" "${page}")
