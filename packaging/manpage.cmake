# One program's manual page from its --help:
#   cmake -DHELP2MAN=… -DPROGRAM=… -DSUMMARY=… -DVERSION=… -DOUTPUT=… -P manpage.cmake
# help2man reads the help in the locale it is given (C, plain ASCII, unless told): the
# Japanese texts need a UTF-8 one, whatever the shell that builds the package has.
foreach(variable HELP2MAN PROGRAM SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manpage.cmake: ${variable} is not given")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
    ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --version-string=${VERSION} --name=${SUMMARY}
    --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}: ${result}")
endif()
