# One program's manual page from its --help:
#   cmake -DHELP2MAN=… -DPROGRAM=… -DSUMMARY=… -DVERSION=… -DOUTPUT=… -P manpage.cmake
# help2man reads the help in the locale it is given (C, plain ASCII, unless told): the
# Japanese texts need a UTF-8 one, whatever the shell that builds the package has.
foreach(variable HELP2MAN PROGRAM SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manpage.cmake: ${variable} is not given")
  endif()
endforeach()
# help2man takes --name's bytes for Latin-1; a NAME section from a file is read as UTF-8.
get_filename_component(name ${PROGRAM} NAME)
set(include ${OUTPUT}.name.h2m)
file(WRITE ${include} "[NAME]\n${name} \\- ${SUMMARY}\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
    ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --version-string=${VERSION} --include=${include}
    --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE result)
file(REMOVE ${include})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}: ${result}")
endif()
