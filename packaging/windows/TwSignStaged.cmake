# Run by CPack after it staged (and stripped) the programs, before it packs
# them: with TWR52_SIGN_CERT and TWR52_SIGN_KEY in the environment (PEM files,
# set by scripts/package-windows.sh), each .exe gets an Authenticode signature,
# so the programs inside the installer and the zip are signed as well as the
# installer itself. TWR52_SIGN_TIMESTAMP names a time-stamp server (optional).
if(NOT DEFINED ENV{TWR52_SIGN_CERT} OR "$ENV{TWR52_SIGN_CERT}" STREQUAL "")
  return()
endif()
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(program ${programs})
  set(timestamp "")
  if(NOT "$ENV{TWR52_SIGN_TIMESTAMP}" STREQUAL "")
    set(timestamp -ts "$ENV{TWR52_SIGN_TIMESTAMP}")
  endif()
  execute_process(COMMAND ${OSSLSIGNCODE} sign -certs "$ENV{TWR52_SIGN_CERT}"
      -key "$ENV{TWR52_SIGN_KEY}" -h sha256 -n "TwR52Update" ${timestamp}
      -in "${program}" -out "${program}.signed"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE "${program}.signed")
    message(FATAL_ERROR "cannot sign ${program}: ${output}")
  endif()
  file(RENAME "${program}.signed" "${program}")
  message(STATUS "signed ${program}")
endforeach()
